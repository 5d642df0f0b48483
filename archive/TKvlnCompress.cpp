// The engine's core: its properties, the header table and opening disk files.
// Adding, extracting, the work ahead, disk sets and plain copies have files of
// their own (TKvlnCompressAdd.cpp, ...Extract, ...Ahead, ...Disks, ...Copy).
#include "archive/TKvlnCompress.h"

#include <set>
#include <utility>

#include "archive/KvlnEngine.h"
#include "archive/TKvlnCompressAhead.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "routines/InstallLog.h"
#include "routines/routines_Strings.h"

namespace kv {

using namespace kvln;

// Names for the CompressionLevel property registered below, listed in the order of the enum's
// values.
const TEnumInfo TCompressionLevelInfo{"TCompressionLevel", {"colNone", "colFastest", "colDefault", "colMax"}};

KV_REGISTER_CLASS(TKvlnCompress, TComponent) {
    // The defaults given here (false, colMax, 0, owAlways) match the field initializers in the
    // header. The events are registered by name only.
    b.Boolean("Abort", &TKvlnCompress::Abort, &TKvlnCompress::SetAbort, false)
        .String("CompressedFile", &TKvlnCompress::CompressedFile, &TKvlnCompress::SetCompressedFile)
        .Enum<TCompressionLevel>("CompressionLevel", TCompressionLevelInfo, &TKvlnCompress::CompressionLevel,
                                 &TKvlnCompress::SetCompressionLevel, colMax)
        .String("ExtractDirectory", &TKvlnCompress::ExtractDirectory, &TKvlnCompress::SetExtractDirectory)
        .Object<TStrings>("FilesToProcess", &TKvlnCompress::FilesToProcess)
        .Integer("Offset", &TKvlnCompress::Offset, &TKvlnCompress::SetOffset, 0)
        .Enum<TOverwriteType>("Overwrite", TOverwriteTypeInfo, &TKvlnCompress::Overwrite,
                              &TKvlnCompress::SetOverwrite, owAlways)
        .Event("OnAborted", &TKvlnCompress::OnAborted)
        .Event("OnAfterAdding", &TKvlnCompress::OnAfterAdding)
        .Event("OnBeforeAdding", &TKvlnCompress::OnBeforeAdding)
        .Event("OnAfterExtracting", &TKvlnCompress::OnAfterExtracting)
        .Event("OnBeforeExtracting", &TKvlnCompress::OnBeforeExtracting)
        .Event("OnFullDisk", &TKvlnCompress::OnFullDisk)
        .Event("OnListing", &TKvlnCompress::OnListing)
        .Event("OnNewDisk", &TKvlnCompress::OnNewDisk)
        .Event("OnReplace", &TKvlnCompress::OnReplace)
        .Event("OnStatus", &TKvlnCompress::OnStatus);
}

// The list is created here and owned for the engine's whole life, so FilesToProcess never returns
// null.
TKvlnCompress::TKvlnCompress(TComponent* Owner)
    : TComponent(Owner), FFilesToProcess(std::make_unique<TStringList>()) {}

TKvlnCompress::~TKvlnCompress() = default;

// An error from the stream's constructor propagates. ReadHeaders and OpenDisk turn it into an
// EKvlnCompress naming the file.
std::unique_ptr<TStream> TKvlnCompress::OpenStream(const std::string& path, uint16_t mode) {
    return std::make_unique<TFileStream>(path, mode);
}

namespace {
// The install log names each archive once a run, however many engines read it.
void LogArchiveRead(const std::string& path, int64_t size, int members, TDateTime started) {
    // With no log open nothing is recorded and the set is left untouched, so a log opened later
    // still gets the entry.
    if (!InstallLogOpen()) return;
    // The set is static and shared by every engine in the process. Its key joins the log path with
    // the upper-cased archive path, so a new log file names the archive again, while a change of
    // case alone does not.
    static std::set<std::string> logged;
    if (!logged.insert(InstallLogPath() + "|" + AnsiUpperCase(path)).second) return;
    // TDateTime counts days, so the difference times 86400000 is milliseconds, rounded by the
    // added half. A difference of 0.0000125 days gives 1080 ms.
    const auto ms = static_cast<int64_t>((Now() - started) * 86400000.0 + 0.5);
    LogLine("Archive %s read: %s bytes, %d members, headers in %s ms", {path, IntToStr(size), members, IntToStr(ms)});
}
}  // namespace

void TKvlnCompress::SetCompressedFile(const std::string& Value) {
    // The comparison ignores case. For the check below, "arc.3" and "arc.5" both become "arc.1",
    // so the table is kept; "other.zip" becomes "other.1" and drops it.
    if (AnsiCompareText(Value, FCompressedFile) == 0) return;
    // Moving between the disk files of one set keeps the table.
    if (FHeadersLoaded && AnsiCompareText(ChangeFileExt(Value, ".1"), ChangeFileExt(FCompressedFile, ".1")) != 0)
        FHeadersLoaded = false;
    FCompressedFile = Value;
}

void TKvlnCompress::SetFilesToProcess(TStrings* Value) {
    // A null list clears the engine's list instead of failing.
    if (!Value) {
        FFilesToProcess->Clear();
        return;
    }
    // Walking backwards keeps each Delete from shifting entries that are still to be checked.
    for (int i = Value->Count() - 1; i >= 0; --i)
        if (IsBlank(Value->Get(i))) Value->Delete(i);
    FFilesToProcess->Assign(Value);
}

// ---- the header table ---------------------------------------------------------------

void TKvlnCompress::ReadHeaders() {
    // Taken before opening, so the logged time covers opening as well as reading.
    const TDateTime started = Now();
    std::unique_ptr<TStream> stream;
    try {
        // A missing file is raised like an open failure, so both end in the same EKvlnCompress
        // message.
        if (!FileExists(FCompressedFile)) throw EFOpenError("");
        stream = OpenStream(FCompressedFile, kSharedRead);
    } catch (const Exception&) {
        throw EKvlnCompress("Cannot open the compressed file %s", {FCompressedFile});
    }
    // Cleared before loading: should LoadFromStream throw, the flag stays false and the next
    // access reads again instead of using a partial table.
    FHeadersLoaded = false;
    // The table is read again, so it is no longer the one the last add left, and a following add
    // must read it back.
    FWrittenTable.clear();
    ++FArchiveGeneration;
    ++FTableReads;
    // Identifiers with no member map to 0. An identifier outside 0..1999 is not entered, and a
    // later entry with the same identifier overwrites an earlier one.
    FFileIdTable.fill(0);
    try {
        FHeaders.LoadFromStream(*stream, FOffset);
        for (int i = 0; i < FHeaders.Count(); ++i) {
            // std::as_const picks the const overload, which keeps the cached sums that the
            // writable one drops.
            int32_t id = std::as_const(FHeaders).GetFileHeaders(i).HeaderRecord.FileId;
            if (id >= 0 && id < FileIdCount) FFileIdTable[static_cast<size_t>(id)] = i;
        }
    } catch (const Exception&) {
        // Any failure while loading becomes the corrupt-headers error, including counts and
        // positions rejected as not belonging to the stream.
        throw EKvlnCompress(kCorruptHeaders);
    }
    FHeadersLoaded = true;
    LogArchiveRead(FCompressedFile, stream->Size(), FHeaders.Count(), started);
}

void TKvlnCompress::CloseArchive() {
    // Disk 0 and an empty name mark that nothing is open, so the next extraction opens the archive
    // again.
    FArchive.reset();
    FArchiveDisk = 0;
    FArchiveName.clear();
}

void TKvlnCompress::LoadIfNeeded() {
    // While adding, the table in memory is being built, and reading the file would replace it.
    if (!FHeadersLoaded && FMode != kmAdding) ReadHeaders();
}

int TKvlnCompress::FileCount() {
    LoadIfNeeded();
    return FHeaders.Count();
}

TlzhFileStats TKvlnCompress::GetFileStats(int Index) {
    // FileCount loads the table first, so the bound is checked against the loaded count.
    if (Index < 0 || Index >= FileCount())
        throw EKvlnCompress("Tried to access the %dth file. This file is not defined", {Index});
    FHeaders.InitStats(FStats);
    std::as_const(FHeaders).GetFileHeaders(Index).ToStats(FStats);
    return FStats;
}

int TKvlnCompress::IndexOfFileId(int32_t FileId) {
    if (!FHeadersLoaded) ReadHeaders();
    // An identifier out of range gives 0, the same as an unused identifier or the first member's.
    if (FileId < 0 || FileId >= FileIdCount) return 0;
    return FFileIdTable[static_cast<size_t>(FileId)];
}

// ---- disks -------------------------------------------------------------------------

void TKvlnCompress::OpenDisk(std::unique_ptr<TStream>& Stream, int32_t DiskNumber, uint16_t Mode,
                             std::string& FileName) {
    // The generation changes because a different disk file may be opened.
    ++FArchiveGeneration;
    // At most four prompts; after them the error names the last file name tried.
    for (int attempt = 0; attempt < 4; ++attempt) {
        Stream.reset();
        // The disk number becomes the extension: disk 3 of "set.1" is "set.3". A single-file
        // archive keeps its name.
        if (FHeaders.MultiDisk) FileName = ChangeFileExt(FileName, "." + IntToStr(DiskNumber));
        if (!FileExists(FileName)) {
            if (!OnNewDisk) throw EKvlnCompress("Could not open the correct disk file %d", {DiskNumber});
            std::string path = WithoutBackslash(ExtractFilePath(FileName));
            OnNewDisk(this, DiskNumber, path);
            // A cancelled prompt is the user's abort, not a disk that failed to appear.
            if (FAbort) throw EkcAborted(kAborted);
            FileName = WithBackslash(path) + ExtractFileName(FileName);
            // Still missing: the next attempt resets the stream and builds the name again in the
            // folder returned.
            if (!FileExists(FileName)) continue;
        }
        try {
            // A file that exists but fails to open is not retried.
            Stream = OpenStream(FileName, Mode);
        } catch (const Exception&) {
            throw EKvlnCompress("Cannot open the compressed file %s", {FileName});
        }
        return;
    }
    throw EKvlnCompress("Cannot open the compressed file %s", {FileName});
}

void TKvlnCompress::FullDisk() {
    // With a handler assigned, no exception is raised here.
    if (OnFullDisk) {
        OnFullDisk(this);
        return;
    }
    throw EkcDiskFull("The disk is full");
}

}  // namespace kv
