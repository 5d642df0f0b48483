// The archive engine: builds archives, extracts members under an overwrite rule,
// copies an archive onto a disk set and copies plain files, reporting progress
// through its events.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "archive/TCompressionStream.h"
#include "archive/TFileHeaders.h"
#include "version/cmp_TVersion.h"
#include "runtime/Classes.h"

struct z_stream_s;

namespace kv {

struct TAheadMember;
class TReplacingFile;

enum TlzhCommand { lzcOverwrite, lzcOnlyAdd };

extern const TEnumInfo TCompressionLevelInfo;

class TKvlnCompress;
using TlzhFileStatsEvent = TEvent<TKvlnCompress*, const TlzhFileStats&>;
// On entry Path is a folder; the handler brings the disk in and returns the
// folder in which the disk's file is found or created.
using TlzhNewDiskEvent = TEvent<TKvlnCompress*, int32_t, std::string&>;

class TKvlnCompress : public TComponent {
    KV_CLASS(TKvlnCompress, TComponent)
public:
    static constexpr int FileIdCount = 2000;

    explicit TKvlnCompress(TComponent* Owner);
    ~TKvlnCompress() override;

    // ---- published ----
    bool Abort() const { return FAbort; }
    void SetAbort(bool v) { FAbort = v; }
    const std::string& CompressedFile() const { return FCompressedFile; }
    void SetCompressedFile(const std::string& Value);
    TCompressionLevel CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(TCompressionLevel v) { FCompressionLevel = v; }
    const std::string& ExtractDirectory() const { return FExtractDirectory; }
    void SetExtractDirectory(const std::string& v) { FExtractDirectory = v; }
    TStrings* FilesToProcess() const { return FFilesToProcess.get(); }
    // Removes the blank entries from Value itself, then copies the rest.
    void SetFilesToProcess(TStrings* Value);
    int32_t Offset() const { return FOffset; }
    void SetOffset(int32_t v) { FOffset = v; }
    TOverwriteType Overwrite() const { return FOverwrite; }
    void SetOverwrite(TOverwriteType v) { FOverwrite = v; }

    // While one lives, the archive stays open from one Extract to the next as long as
    // the next reads the same file and disk with the same table: a container's files
    // need not open it each. The caller holds it across a run of extractions in which
    // nothing replaces the archive without the table being read again.
    class TKeepArchiveOpen {
    public:
        explicit TKeepArchiveOpen(TKvlnCompress& engine) : FEngine(engine) { ++FEngine.FKeepArchive; }
        ~TKeepArchiveOpen() {
            if (--FEngine.FKeepArchive == 0) FEngine.CloseArchive();
        }
        TKeepArchiveOpen(const TKeepArchiveOpen&) = delete;
        TKeepArchiveOpen& operator=(const TKeepArchiveOpen&) = delete;

    private:
        TKvlnCompress& FEngine;
    };

private:
    struct TPlan;

public:
    // While one lives, Extract calls of one member each, asking for members it names in
    // its order (some may be left out), find the next members inflated ahead by a worker.
    // What was read ahead stands only for the member, archive file and table it was read
    // from: a member asked for otherwise is extracted as without it. Held together with a
    // TKeepArchiveOpen, as an archive opened again makes what was read ahead of no use.
    // Plans nest: the one made last serves until it goes.
    class TExtractPlan {
    public:
        TExtractPlan(TKvlnCompress& engine, std::vector<std::string> entries);
        ~TExtractPlan();
        TExtractPlan(const TExtractPlan&) = delete;
        TExtractPlan& operator=(const TExtractPlan&) = delete;

    private:
        TKvlnCompress& FEngine;
        std::unique_ptr<TPlan> FOuter;
    };

    TNotifyEvent OnAborted;
    TlzhFileStatsEvent OnAfterAdding;
    TlzhFileStatsEvent OnBeforeAdding;
    TlzhFileStatsEvent OnAfterExtracting;  // raised after each member extracted
    TlzhFileStatsEvent OnBeforeExtracting;
    TNotifyEvent OnFullDisk;
    TlzhFileStatsEvent OnListing;  // declared for definitions; nothing raises it
    TlzhNewDiskEvent OnNewDisk;
    TlzhFileStatsEvent OnReplace;
    TlzhFileStatsEvent OnStatus;

    // ---- public state for callers and handlers ----
    std::string DestFileName;  // name for the next extracted member; empty: its own

    // The file the last member extracted was written to: its path, and its size and
    // date (DOS stamp, -1 for none) read through its own handle just before it was
    // closed. Path is empty when no file was written, or it was no handle's.
    struct TWritten {
        std::string Path;
        int64_t Size = 0;
        int32_t Age = -1;
    };
    const TWritten& Written() const { return FWritten; }
    bool SkipFile = false;
    int32_t CurrentDisk = 0;

    int FileCount();
    TlzhFileStats GetFileStats(int Index);
    int IndexOfFileId(int32_t FileId);
    const std::array<int32_t, FileIdCount>& FileIdTable() const { return FFileIdTable; }
    // The table as loaded (FileCount loads it).
    const TFileHeaders& FileHeaders() const { return FHeaders; }

    void Add(TlzhCommand Command, int32_t FileId);
    void Extract();
    // Extract, told that the caller's look just before found nothing at AbsentPath: the
    // member that goes to that very path is written as a new file without a look of its
    // own, unless OnBeforeExtracting runs first (a handler may change what is there). A
    // file that another program puts there meanwhile is then not replaced: the member
    // fails with the message for a destination that cannot be made.
    // Journaled: the active undo journal holds that the path was absent, so a run killed
    // while writing it is rolled back from there; the member is then created under its
    // own name instead of a temporary name moved there. Should that creation fail, the
    // journal is told, so that a rollback leaves alone what another program put there.
    void Extract(const std::string& absentPath, bool journaled = false);
    void CopyToDisks(const std::string& DestDir, const std::string& DiskFileName);
    void CopyFile(const std::string& Source, std::string Dest);
    // Inflates member Index without writing it anywhere and checks its size.
    void TestFile(int Index);

    // A write came up short: OnFullDisk when assigned, else EkcDiskFull.
    virtual void FullDisk();
    // The compression stream's progress step.
    void AddStatus();

protected:
    // Every file the engine opens or creates goes through here.
    virtual std::unique_ptr<TStream> OpenStream(const std::string& path, uint16_t mode);
    void OpenDisk(std::unique_ptr<TStream>& Stream, int32_t DiskNumber, uint16_t Mode, std::string& FileName);

private:
    enum TMode { kmNone, kmAdding, kmExtracting };

    void ReadHeaders();
    void LoadIfNeeded();
    // Closes the archive extraction reads from.
    void CloseArchive();

    // Adding (TKvlnCompressAdd.cpp).
    struct TAddAhead;
    void OpenArchiveForAdd(TlzhCommand Command, const std::vector<std::string>& entries, bool tableKept);
    // Whether the file ends as this engine's last add left it: the preamble, the size
    // and the last record are those of the table in memory.
    bool EndsAsWritten(TStream& archive) const;
    void AddMember(TFileHeader& h, int index, int32_t FileId);
    int64_t AppendData(TStream& data, int64_t packed);
    void RepairAfterFailedAdd();

    // Extracting (TKvlnCompressExtract.cpp).
    struct TExtractAhead;
    void ExtractMember(const std::string& entry, int position);
    // The plan's position of Entry asked for now, -1 when it has none; the members
    // passed over are let go.
    int PlannedPosition(const std::string& entry);
    // ExtractDirectory + the file-name part of DestFileName; raises EKvlnCompress
    // naming Member when that name would not stay inside the folder.
    std::string Destination(const std::string& member) const;
    // How a member's file is made: new under a temporary name, replacing Dest from a
    // temporary name, or new under Dest's own name (an absence the journal holds).
    enum TWriteWay { wwNew, wwReplace, wwInPlace };
    // Whether the member is to be written to Dest (the overwrite rule, OnReplace,
    // SkipFile), and how.
    bool DecideExtract(const THeaderRecord& h, std::string& dest, TWriteWay& way);
    void CreateOutput(TReplacingFile& out, const std::string& dest, TWriteWay way);
    void WriteMember(const THeaderRecord& h, int index, int position, const TAheadMember* ahead,
                     const std::string& dest, TWriteWay way);
    // Inflates the current member from FArchive into Dest; false when its zlib
    // stream did not end.
    bool Decompress(const THeaderRecord& h, TStream& Dest);
    bool InflateInto(const THeaderRecord& h, z_stream_s& z, uint8_t* in, uint8_t* out, bool ended);
    // Hands N bytes of a member's output to Dest at a progress point: the abort
    // check, messages, the write and OnStatus (N may be 0: the last point).
    void EmitOutput(const THeaderRecord& h, TStream& Dest, const uint8_t* data, int64_t n);
    int64_t ReadMemberInput(const THeaderRecord& h, uint8_t* buffer, int64_t size);

    // Work ahead (TKvlnCompressAhead.cpp).
    // Reads the small files to add after Index and has workers compress them,
    // within a memory budget.
    void CompressAhead(int index);
    // The whole source of table entry Index when it is one to compress ahead.
    bool ReadSourceAhead(int index, std::string& bytes);
    // Reads members after Position (that lie on the disk open now) and has a worker
    // inflate them, within a memory budget.
    void InflateAhead(int position);
    std::unique_ptr<TAheadMember> ReadAhead(int position);

    // Disk sets (TKvlnCompressDisks.cpp).
    bool CopyChunk(THeaderRecord& h, TStream& source, std::unique_ptr<TStream>& disk, std::string& folder,
                   const std::string& diskFileName);
    std::string CheckedDiskName(const std::string& folder, const std::string& diskFileName);

    bool FAbort = false;
    std::string FCompressedFile;
    TCompressionLevel FCompressionLevel = colMax;
    std::string FExtractDirectory;
    std::unique_ptr<TStringList> FFilesToProcess;
    int32_t FOffset = 0;
    TOverwriteType FOverwrite = owAlways;
    std::string FFoundAbsent;  // handed over by the caller of Extract (empty: nothing)
    bool FAbsenceJournaled = false;
    TWritten FWritten;

    TFileHeaders FHeaders;
    bool FHeadersLoaded = false;
    TMode FMode = kmNone;
    TlzhFileStats FStats;
    std::unique_ptr<TStream> FArchive;
    int32_t FArchiveDisk = 0;  // while extracting: the disk whose file FArchive holds
    std::string FArchiveName;  // while extracting: the file FArchive was opened as
    uint32_t FTableReads = 0;      // tables read so far
    uint32_t FArchiveTable = 0;    // FTableReads when FArchive was opened
    int FKeepArchive = 0;      // TKeepArchiveOpen objects alive
    uint32_t FArchiveGeneration = 0;  // changes whenever FArchive or the table may change
    std::unique_ptr<TExtractAhead> FAhead;  // while extracting several members
    std::unique_ptr<TPlan> FPlan;           // the extraction plan in force
    std::unique_ptr<TAddAhead> FAddAhead;   // while adding several files
    TStream* FSource = nullptr;  // while adding: the file being compressed
    TStream* FDest = nullptr;    // while adding: the temporary file
    std::array<int32_t, FileIdCount> FFileIdTable{};
    // The file whose table FHeaders holds as this engine's last add left it, all members
    // stored (empty when FHeaders holds anything else): a further add to it goes on from
    // that table instead of reading every record back, so that adding files one by one
    // costs each file its own work only.
    std::string FWrittenTable;
    // While adding: what the archive holds for certain, to repair it after a failure.
    int FStoredCount = 0;
    int64_t FStoredEnd = 0;
};

}  // namespace kv
