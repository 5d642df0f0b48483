// Adding files to an archive: each is compressed (ahead by workers when small)
// and stored with its header, the archive cut back to its whole members on failure.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "archive/KvlnEngine.h"
#include "archive/TKvlnCompress.h"
#include "archive/TKvlnCompressAhead.h"
#include "platform/Files.h"
#include "routines/routines_API.h"

namespace kv {

using namespace kvln;

namespace {

// Holds a member's compressed data: in memory while it is small, else in a
// temporary file (deleted with the stream). Small members thus cost no file.
class TSpillStream : public TStream {
public:
    using TCreateFile = std::function<std::unique_ptr<TStream>(std::string& name)>;
    static constexpr int64_t MemoryLimit = 8 << 20;

    explicit TSpillStream(TCreateFile create) : FCreate(std::move(create)) {}
    ~TSpillStream() override {
        if (FFile) {
            FFile.reset();
            DeleteFileA(FName.c_str());
        }
    }
    int64_t Read(void* b, int64_t n) override { return Active().Read(b, n); }
    int64_t Write(const void* b, int64_t n) override {
        if (!FFile && FMemory.Size() + n > MemoryLimit) {
            FFile = FCreate(FName);
            FFile->WriteBuffer(FMemory.Data().data(), FMemory.Size());
            FMemory.Clear();
        }
        return Active().Write(b, n);
    }
    int64_t Seek(int64_t o, TSeekOrigin origin) override { return Active().Seek(o, origin); }

private:
    TStream& Active() { return FFile ? *FFile : static_cast<TStream&>(FMemory); }

    TCreateFile FCreate;
    TMemoryStream FMemory;
    std::unique_ptr<TStream> FFile;
    std::string FName;
};

}  // namespace

void TKvlnCompress::AddStatus() {
    if (FAbort) throw EkcAborted(kAborted);
    ProcessMessages();
    if (!FDest) throw EKvlnCompress("AddStatus has Nil DestFile");
    int64_t p = FSource ? FSource->Position() : 0;
    FStats.TotalPosition += p - FStats.FilePosition - 1;
    FStats.FilePosition = static_cast<int32_t>(p - 1);
    FStats.CompressedSize = static_cast<int32_t>(std::min<int64_t>(FDest->Size(), INT32_MAX));
    FStats.FilePercent = Percentage(FStats.FilePosition, FStats.FileSize);
    FStats.TotalPercent = Percentage(FStats.TotalPosition, FStats.TotalSize);
    OnStatus(this, FStats);
}

void TKvlnCompress::Add(TlzhCommand Command, int32_t FileId) {
    FAbort = false;
    FMode = kmAdding;
    FHeaders.MultiDisk = 0;
    FOffset = 0;
    // The table is rebuilt from the entries; whatever was loaded no longer holds.
    FHeadersLoaded = false;
    FStoredCount = 0;
    FStoredEnd = 0;
    const bool tableKept = !FWrittenTable.empty() && FWrittenTable == FCompressedFile;
    FWrittenTable.clear();
    std::vector<std::string> entries;
    for (int i = 0; i < FFilesToProcess->Count(); ++i) entries.push_back(FFilesToProcess->Get(i));
    struct TFinally {
        TKvlnCompress& self;
        ~TFinally() {
            self.FAddAhead.reset();
            self.FArchive.reset();
            self.FFilesToProcess->Clear();
        }
    } finally{*this};
    try {
        OpenArchiveForAdd(Command, entries, tableKept);
        FHeaders.SaveToStream(*FArchive);
        // The old last member's NextHeaderPos: the end of what the archive holds.
        FArchive->SetPosition(FStoredEnd);
        FHeaders.InitStats(FStats);
        FStats.TotalCompressedSize = 0;
        if (FHeaders.Count() - FStoredCount > 1) FAddAhead = std::make_unique<TAddAhead>();
        // The entries before FStoredCount are the members the archive holds.
        for (int i = FStoredCount; i < FHeaders.Count(); ++i) {
            TFileHeader& h = FHeaders.GetFileHeaders(i);
            if (!h.InArchive) AddMember(h, i, FileId);
        }
        FHeadersLoaded = false;
        FWrittenTable = FCompressedFile;
    } catch (const EkcAborted&) {
        RepairAfterFailedAdd();
        OnAborted(this);
    } catch (const EAbort&) {
        RepairAfterFailedAdd();
    } catch (...) {
        FAbort = true;
        RepairAfterFailedAdd();
        throw;
    }
}

// Opens the archive to add to (appending keeps its members) and builds the table:
// the members it holds, then the entries. TableKept: FHeaders holds the table as
// this engine's last add to the file left it.
void TKvlnCompress::OpenArchiveForAdd(TlzhCommand Command, const std::vector<std::string>& entries, bool tableKept) {
    MakeFolderOf(FCompressedFile);
    if (Command != lzcOnlyAdd || !FileExists(FCompressedFile)) {
        try {
            FArchive = OpenStream(FCompressedFile, fmCreate);
        } catch (const Exception&) {
            throw EKvlnCompress(kCannotCreate, {FCompressedFile});
        }
        FStoredEnd = 5;
        FHeaders.AddFiles(entries, false);
        return;
    }
    try {
        FArchive = OpenStream(FCompressedFile, kSharedReadWrite);
    } catch (const Exception&) {
        throw EKvlnCompress(kCannotCreate, {FCompressedFile});
    }
    try {
        if (!tableKept || !EndsAsWritten(*FArchive)) FHeaders.LoadFromStream(*FArchive, 0);
    } catch (const Exception&) {
        FArchive.reset();  // leave the damaged file as it is
        throw EKvlnCompress(kCorruptHeaders);
    }
    if (FHeaders.MultiDisk) {
        FArchive.reset();
        throw EKvlnCompress("Cannot add files to the disk set %s", {FCompressedFile});
    }
    FStoredCount = FHeaders.Count();
    FStoredEnd = FStoredCount ? std::as_const(FHeaders).GetFileHeaders(FStoredCount - 1).HeaderRecord.NextHeaderPos : 5;
    FHeaders.AddFiles(entries, true);
}

bool TKvlnCompress::EndsAsWritten(TStream& archive) const {
    const int count = FHeaders.Count();
    const auto record = [&](int i) -> const THeaderRecord& { return FHeaders.GetFileHeaders(i).HeaderRecord; };
    if (FHeaders.MultiDisk != 0 || archive.Size() != (count ? record(count - 1).NextHeaderPos : 5)) return false;
    uint8_t preamble[5];
    if (archive.Seek(0, soBeginning) != 0 || archive.Read(preamble, 5) != 5) return false;
    if (preamble[4] != 0 || static_cast<uint32_t>(preamble[0] | preamble[1] << 8 | preamble[2] << 16 |
                                                  static_cast<uint32_t>(preamble[3]) << 24) != static_cast<uint32_t>(count))
        return false;
    if (count == 0) return true;
    const int64_t at = count > 1 ? record(count - 2).NextHeaderPos : 5;
    uint8_t stored[THeaderRecord::Size], kept[THeaderRecord::Size];
    if (archive.Seek(at, soBeginning) != at || archive.Read(stored, sizeof stored) != sizeof stored) return false;
    record(count - 1).Encode(kept);
    return std::memcmp(stored, kept, sizeof kept) == 0;
}

// A failed add would leave a count that promises members never written; the
// archive is cut back to the members stored completely.
void TKvlnCompress::RepairAfterFailedAdd() {
    FHeadersLoaded = false;
    if (!FArchive) return;
    try {
        FArchive->SetPosition(0);
        FArchive->WriteI32(FStoredCount);
        FArchive->WriteU8(0);
        FArchive->SetSize(FStoredEnd);
    } catch (const Exception&) {
    }
}

// Copies the Packed bytes of Data to the archive's position; the count copied.
int64_t TKvlnCompress::AppendData(TStream& data, int64_t packed) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(packed, 1), 1 << 20)));
    int64_t copied = 0;
    try {
        while (copied < packed) {
            int64_t n = data.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
            if (n <= 0) break;
            int64_t w = FArchive->Write(buffer.data(), n);
            copied += w;
            if (w < n) break;
        }
    } catch (const Exception&) {
    }
    return copied;
}

void TKvlnCompress::AddMember(TFileHeader& h, int index, int32_t FileId) {
    THeaderRecord& r = h.HeaderRecord;
    struct TCleanup {
        TKvlnCompress& self;
        ~TCleanup() { self.FSource = self.FDest = nullptr; }
    } cleanup{*this};
    std::unique_ptr<TAddAhead::TFile> ahead = FAddAhead ? FAddAhead->Take(index) : nullptr;
    if (ahead && (!ahead->Clean || ahead->Name != r.FileName)) ahead.reset();
    if (FAddAhead) CompressAhead(index);
    std::unique_ptr<TStream> source;
    if (!ahead) {
        try {
            source = OpenStream(r.FileName, kSharedRead);
        } catch (const Exception&) {
            throw EKvlnCompress("Cannot open the file %s", {r.FileName});
        }
    }
    // Small members stay in memory; larger ones spill into a temporary file.
    auto temp = std::make_unique<TSpillStream>([this](std::string& name) {
        GetTempFile(false, name);
        try {
            return OpenStream(name, fmCreate);
        } catch (const Exception&) {
            throw EKvlnCompress(kCannotCreate, {name});
        }
    });

    h.ToStats(FStats);
    FStats.CompressedSize = 0;
    OnBeforeAdding(this, FStats);
    // Compressed ahead at the level still in force: no progress point fell within.
    const bool packedAhead = ahead && ahead->Level == FCompressionLevel;
    FSource = ahead ? static_cast<TStream*>(&ahead->Source) : source.get();
    FDest = packedAhead ? static_cast<TStream*>(&ahead->Packed) : temp.get();
    if (!packedAhead) {
        TCompressionStream z(FCompressionLevel, *temp);
        z.OnProgress = [this](TCustomZlibStream*) { AddStatus(); };
        z.CopyFrom(*FSource, 0);
        z.Finish();
    }
    TStream& data = *FDest;
    int64_t packed = data.Size();
    if (packed > INT32_MAX) throw EKvlnCompress("The file %s is too large for an archive", {r.FileName});
    FStats.CompressionRatio = Percentage(packed, FStats.FileSize);
    FStats.FileDone = true;
    AddStatus();
    FStats.FileDone = false;

    data.SetPosition(0);
    int64_t headerPos = FArchive->Position();
    h.SaveToStream(*FArchive);
    r.DataPos = static_cast<int32_t>(FArchive->Position());
    const int64_t copied = AppendData(data, packed);
    if (copied < packed) FullDisk();
    FStats.TotalCompressedSize += packed;
    int64_t end = FArchive->Position();
    if (end > INT32_MAX) throw EKvlnCompress("The compressed file %s would exceed 2 GiB", {FCompressedFile});
    r.LastBytePos = static_cast<int32_t>(end - 1);
    r.NextHeaderPos = static_cast<int32_t>(end);
    r.CompressedSize = FStats.CompressedSize;
    r.FileId = FileId;
    if (FileId >= 0 && FileId < FileIdCount) FFileIdTable[static_cast<size_t>(FileId)] = index;
    FArchive->SetPosition(headerPos);
    h.SaveToStream(*FArchive);
    FArchive->SetPosition(end);
    h.InArchive = true;
    ++FStoredCount;
    FStoredEnd = end;
    OnAfterAdding(this, FStats);
}

}  // namespace kv
