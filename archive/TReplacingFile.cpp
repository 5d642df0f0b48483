#include "archive/TReplacingFile.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "routines/TUndoJournal.h"

namespace kv {

namespace {

// Temporary names fit 8.3 ("_KV1A2B3.TMP"), so the folder needs no alias for them,
// and hold no "~": a name with one might be another file's alias, which only a
// listing of the folder can rule out.
// The counter starts at a different place in each process, so that two programs
// writing into one folder seldom try the same names.
std::string NextTempName(const std::string& folder) {
    static std::atomic<uint32_t> counter{static_cast<uint32_t>(
        ::getpid() * 7919u + static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()))};
    char name[16];
    std::snprintf(name, sizeof name, "_KV%05X.TMP", counter.fetch_add(1) & 0xFFFFFu);
    return folder + name;
}

}  // namespace

bool TReplacingFile::Create(const std::string& dest, const TOpen& open) {
    Discard();
    FDest = dest;
    FInPlace = false;
    const std::string folder = ExtractFilePath(dest);
    // A name taken already is passed over; a folder that is missing fails at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temp = NextTempName(folder);
        UndoBeforeTempFile(temp);
        try {
            FStream = open(temp, fmCreate | fmExclusive);
            FTemp = std::move(temp);
            return true;
        } catch (const Exception&) {
            UndoTempFileNotMade(temp);
            if (attempt == 0 && !folder.empty() && !DirectoryExists(ExtractFileDir(dest))) return false;
        }
    }
    return false;
}

bool TReplacingFile::CreateInPlace(const std::string& dest, const TOpen& open) {
    Discard();
    FDest = dest;
    FInPlace = true;
    try {
        FStream = open(dest, fmCreate | fmExclusive);
    } catch (const Exception&) {
        return false;
    }
    FTemp = dest;
    return true;
}

bool TReplacingFile::Commit(bool replace) {
    FStream.reset();
    if (FTemp.empty()) return false;
    if (FInPlace) {
        FTemp.clear();
        return true;
    }
    // The temporary file is this object's own, made under a new name: the move need not
    // look up who else holds it.
    if (MoveCreatedFileA(FTemp.c_str(), FDest.c_str(), replace ? DWORD(MOVEFILE_REPLACE_EXISTING) : DWORD(0))) {
        FTemp.clear();
        return true;
    }
    Discard();
    return false;
}

void TReplacingFile::Discard() {
    FStream.reset();
    if (FTemp.empty()) return;
    DeleteFileA(FTemp.c_str());
    FTemp.clear();
}

}  // namespace kv
