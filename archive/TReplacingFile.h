// A file written under a temporary name in its destination's folder and moved
// over the destination only once it is complete, so that a failure part way
// (corrupt data, a short disk, an abort, a crash) leaves the old file as it was.
// A destination known to be absent, whose absence the undo journal holds, may
// instead be written in place: a run killed while writing it is rolled back from
// the journal, and any other failure deletes the file again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runtime/Classes.h"

namespace kv {

class TReplacingFile {
public:
    // How a file is created: the engine's own opening, which callers may wrap.
    using TOpen = std::function<std::unique_ptr<TStream>(const std::string& path, uint16_t mode)>;

    TReplacingFile() = default;
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;
    // Removes the temporary file unless it was put in place.
    ~TReplacingFile() { Discard(); }

    // Creates a new, empty temporary file in Dest's folder; false when the folder
    // takes none (it may be missing). Nothing is overwritten: the name is new.
    bool Create(const std::string& dest, const TOpen& open);
    // Creates Dest itself, exclusively; false when that fails (a file is there, or
    // the folder is missing). Nothing is overwritten, and only a file made here is
    // ever deleted again.
    bool CreateInPlace(const std::string& dest, const TOpen& open);
    bool IsOpen() const { return FStream != nullptr; }
    TStream& Stream() { return *FStream; }
    // For giving the file its date through its handle and closing it.
    std::unique_ptr<TStream>& StreamSlot() { return FStream; }
    // The name the file is written under now.
    const std::string& WritingName() const { return FTemp; }

    // Closes the file and moves it to Dest; Replace lets it take the place of an
    // existing Dest. False when the move fails; the temporary file is then gone.
    // A file written in place is only closed.
    bool Commit(bool replace);
    // Closes and removes the file being written (nothing when there is none).
    void Discard();

private:
    std::string FDest, FTemp;  // FTemp: the file made and not yet committed
    bool FInPlace = false;
    std::unique_ptr<TStream> FStream;
};

}  // namespace kv
