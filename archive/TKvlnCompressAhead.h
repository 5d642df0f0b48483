// The engine's work ahead: while the engine's thread writes one member, worker
// threads compress (adding) or inflate (extracting) the members after it from
// buffers the engine read for them. Internal to the engine's source files.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/TKvlnCompress.h"
#include "archive/TWorkAhead.h"

namespace kv {

// A member inflated by a worker before its turn. Only a clean result is used; any
// other (a corrupt or short stream, a wrong size) is inflated again in turn, so
// that its errors are those of the plain path.
struct TAheadMember {
    std::string Entry;
    int Index = -1;  // of Entry in the table
    THeaderRecord Header;
    uint32_t Generation = 0;  // of the archive file read
    std::vector<uint8_t> Input, Output;
    bool Clean = false;  // the stream ended after exactly FileSize bytes
    std::atomic<bool> Ready{false};

    int64_t Packed() const { return static_cast<int64_t>(Header.LastBytePos) + 1 - Header.DataPos; }
    // Runs on a worker.
    void Inflate();
};

struct TKvlnCompress::TExtractAhead {
    static constexpr int64_t MemberLimit = 1 << 20;  // larger members inflate as they are written
    static constexpr int64_t Budget = 4 << 20;       // input and output bytes held ahead
    static constexpr size_t MaxMembers = 128;        // a batch wakes the worker once
    static constexpr int64_t WindowSize = 256 << 10;

    // The members in the order asked for, one after another in one string: a plan
    // may name tens of thousands.
    std::string EntryText;
    std::vector<size_t> EntryEnds;
    void AddEntry(std::string_view entry) {
        EntryText.append(entry);
        EntryEnds.push_back(EntryText.size());
    }
    int EntryCount() const { return static_cast<int>(EntryEnds.size()); }
    std::string_view Entry(int position) const {
        const size_t begin = position ? EntryEnds[static_cast<size_t>(position) - 1] : 0;
        return std::string_view(EntryText).substr(begin, EntryEnds[static_cast<size_t>(position)] - begin);
    }
    std::map<int, std::unique_ptr<TAheadMember>> Slots;  // by position in the entries
    int Next = 0;                                        // the first position not yet looked at
    int Floor = 0;                                       // the positions before it are passed
    int LastIndex = -1;                                  // in the table, of the member looked at last
    int64_t Held = 0;
    uint32_t Generation = 0;  // of the archive the slots were read from
    // Members that follow one another in the archive are read through one window
    // of it: one read serves many of them.
    std::vector<uint8_t> Window;
    int64_t WindowAt = 0, LastEnd = -1;
    uint32_t WindowGeneration = 0;
    // Members whose turn has passed, kept with their buffers: for small members
    // allocating and freeing a few KiB each costs more than the rest of the work.
    static constexpr size_t SpareRoom = 8 << 10, SpareBudget = 1 << 20;
    std::vector<std::unique_ptr<TAheadMember>> Spare;
    size_t SpareBytes = 0;
    TWorkAhead Workers{1};  // declared last: joined before the slots go

    std::unique_ptr<TAheadMember> NewMember();
    // Takes back a member the worker is done with (one that was taken).
    void Recycle(std::unique_ptr<TAheadMember> m);
    // The member read ahead for Position, if any; its bytes no longer count.
    std::unique_ptr<TAheadMember> Take(int position);
    // Lets go of the members read ahead for positions before Position, which are passed.
    void DropBefore(int position);
    // Lets go of every member read ahead.
    void DropAll();
    // Takes the slot out once the worker is done with its member.
    std::unique_ptr<TAheadMember> Remove(std::map<int, std::unique_ptr<TAheadMember>>::iterator it);
    // Bytes [At, At + N) of Archive; false when it has fewer.
    bool ReadAt(TStream& archive, uint32_t generation, int64_t at, int64_t n, uint8_t* to);
};

// An extraction plan: where each member comes in it, how far the calls have got,
// and the work ahead (between calls it is the plan's; during one, the engine's).
struct TKvlnCompress::TPlan {
    // An open hash of the first position of each entry (the names are Ahead's; -1:
    // free), and for each position the next one of the same entry (-1: none).
    std::vector<int> First;
    std::vector<int> NextSame;
    // The slot in First for Entry: the one that holds it, or the free one it goes in.
    // Names: the plan's work ahead, wherever it is held now.
    int& FirstSlot(const TExtractAhead& names, std::string_view entry);
    int Turn = 0;  // the first position not yet asked for
    std::unique_ptr<TExtractAhead> Ahead;
};

// A file read by the engine's thread and compressed by a worker before its turn.
struct TKvlnCompress::TAddAhead {
    static constexpr int64_t FileLimit = 60 << 10;  // compresses to less than one progress point
    static constexpr int64_t Budget = 4 << 20;
    static constexpr size_t MaxFiles = 64;

    struct TFile {
        std::string Name;
        TCompressionLevel Level = colMax;
        TMemoryStream Source, Packed;
        bool Clean = false;  // no progress point fell within: the data as in turn
        std::atomic<bool> Ready{false};

        // Runs on a worker.
        void Compress();
        int64_t Bytes() const { return static_cast<int64_t>(Name.size()) + 2 * Source.Data().size(); }
    };

    std::map<int, std::unique_ptr<TFile>> Slots;  // by index in the table
    int Next = 0;
    int64_t Held = 0;
    TWorkAhead Workers{TWorkAhead::Cores()};  // declared last: joined before the slots go

    std::unique_ptr<TFile> Take(int index);
};

}  // namespace kv
