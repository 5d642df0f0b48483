// Extracting members: each is written under a temporary name in its destination
// folder and moved over the destination only when whole and checked, so that a
// bad member never costs the file it would have replaced. A new file whose absence
// the caller's undo journal holds is written under its own name.
#include <algorithm>
#include <utility>
#include <vector>

#include "archive/KvlnEngine.h"
#include "archive/MemberPath.h"
#include "archive/TKvlnCompress.h"
#include "archive/TKvlnCompressAhead.h"
#include "archive/TReplacingFile.h"
#include "platform/Files.h"
#include "routines/TUndoJournal.h"
#include "routines/routines_Strings.h"

namespace kv {

using namespace kvln;

namespace {

// A sink that only counts, for testing members.
class TNullStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
        FSize += count;
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }

private:
    int64_t FSize = 0;
};

// Whether a member inflated ahead may stand for member Index as the table holds it now.
bool UsableAhead(const TAheadMember* ahead, int index, uint32_t generation, const THeaderRecord& h) {
    if (!ahead || !ahead->Clean || ahead->Index != index || ahead->Generation != generation) return false;
    const THeaderRecord& a = ahead->Header;
    return a.DataPos == h.DataPos && a.LastBytePos == h.LastBytePos && a.FileSize == h.FileSize &&
           a.StartDisk == h.StartDisk && a.EndDisk == h.EndDisk;
}

}  // namespace

void TKvlnCompress::Extract() { Extract(std::string()); }

void TKvlnCompress::Extract(const std::string& absentPath, bool journaled) {
    FFoundAbsent = absentPath;
    FAbsenceJournaled = journaled;
    FWritten = TWritten();
    FAbort = false;
    FMode = kmExtracting;
    // A plan serves calls of one member; its work ahead is this call's while it runs.
    const bool planned = FPlan && FPlan->Ahead && FFilesToProcess->Count() == 1;
    if (planned) FAhead = std::move(FPlan->Ahead);
    struct TFinally {
        TKvlnCompress& self;
        bool planned;
        ~TFinally() {
            if (planned) self.FPlan->Ahead = std::move(self.FAhead);
            else self.FAhead.reset();
            self.FFoundAbsent.clear();
            if (!self.FKeepArchive || self.FAbort) self.CloseArchive();
            self.FFilesToProcess->Clear();
            self.DestFileName.clear();
        }
    } finally{*this, planned};
    try {
        if (!FHeadersLoaded) ReadHeaders();
        CurrentDisk = 0;
        FHeaders.InitStats(FStats);
        FHeaders.SumSizes(FStats);
        if (planned) {
            const std::string entry = FFilesToProcess->Get(0);
            ExtractMember(entry, PlannedPosition(entry));
            return;
        }
        if (FFilesToProcess->Count() > 1) {
            FAhead = std::make_unique<TExtractAhead>();
            for (int i = 0; i < FFilesToProcess->Count(); ++i) FAhead->AddEntry(FFilesToProcess->Get(i));
        }
        for (int i = 0; i < FFilesToProcess->Count(); ++i) ExtractMember(FFilesToProcess->Get(i), i);
    } catch (const EkcAborted&) {
        OnAborted(this);
    } catch (const EAbort&) {
    } catch (...) {
        FAbort = true;
        throw;
    }
}

std::string TKvlnCompress::Destination(const std::string& member) const {
    return MemberDestination(FExtractDirectory, LastNamePart(DestFileName), member, false);
}

void TKvlnCompress::ExtractMember(const std::string& entry, int position) {
    SkipFile = false;
    FWritten = TWritten();
    std::unique_ptr<TAheadMember> ahead = FAhead ? FAhead->Take(position) : nullptr;
    struct TGiveBack {
        TKvlnCompress& self;
        std::unique_ptr<TAheadMember>& member;
        ~TGiveBack() {
            if (member && self.FAhead) self.FAhead->Recycle(std::move(member));
        }
    } giveBack{*this, ahead};
    int index = ahead && ahead->Generation == FArchiveGeneration && ahead->Entry == entry ? ahead->Index
                                                                                          : FHeaders.IndexOf(entry);
    if (index < 0)
        throw EKvlnCompress("The file <%s> was not found in the archive <%s>", {entry, FCompressedFile});
    // A copy: handlers may make the engine read another table.
    const THeaderRecord h = std::as_const(FHeaders).GetFileHeaders(index).HeaderRecord;
    std::as_const(FHeaders).GetFileHeaders(index).ToStats(FStats);
    if (IsBlank(DestFileName)) DestFileName = LastNamePart(h.FileName);
    if (OnBeforeExtracting.Assigned()) {
        FFoundAbsent.clear();  // the handler may change what is there
        OnBeforeExtracting(this, FStats);
    }
    std::string dest = Destination(h.FileName);
    TWriteWay way = wwNew;
    if (DecideExtract(h, dest, way)) {
        WriteMember(h, index, position, ahead.get(), dest, way);
    } else {
        FStats.FileDone = true;
        OnStatus(this, FStats);
    }
    DestFileName.clear();
}

bool TKvlnCompress::DecideExtract(const THeaderRecord& h, std::string& dest, TWriteWay& way) {
    // One look settles it: in a missing folder the file is missing too. The caller's
    // look serves when it found nothing at this very path.
    const bool handedOver = !FFoundAbsent.empty() && FFoundAbsent == dest;
    FFoundAbsent.clear();
    if (handedOver) {
        way = FAbsenceJournaled ? wwInPlace : wwNew;
    } else {
        way = FileExists(dest) ? wwReplace : wwNew;
    }
    if (way == wwReplace) {
        switch (TVersionResource::CompareWithArchived(h.FileVersion, dest, FOverwrite, h.FileDate)) {
            case 0: throw EKvlnCompress("Error comparing file versions in TKvlnCompress");
            case 2: break;
            default: return false;
        }
        if (OnReplace) {
            OnReplace(this, FStats);
            dest = Destination(h.FileName);
        }
    }
    return !SkipFile;
}

// Makes the file the member is written to, and Dest's folder when it is missing.
void TKvlnCompress::CreateOutput(TReplacingFile& out, const std::string& dest, TWriteWay way) {
    const TReplacingFile::TOpen open = [this](const std::string& path, uint16_t mode) { return OpenStream(path, mode); };
    auto create = [&] { return way == wwInPlace ? out.CreateInPlace(dest, open) : out.Create(dest, open); };
    if (create()) return;
    try {
        MakeFolderOf(dest);
    } catch (const Exception&) {
    }
    if (create()) return;
    // The journal holds that this run makes Dest; what is there now is not the run's.
    if (way == wwInPlace) UndoFileNotMade(dest);
    throw EKvlnCompress(kCannotCreate, {dest});
}

void TKvlnCompress::WriteMember(const THeaderRecord& h, int index, int position, const TAheadMember* ahead,
                                const std::string& dest, TWriteWay way) {
    // The archive stays open from member to member while it is the right file.
    const int32_t firstDisk = h.StartDisk == 0 ? 1 : h.StartDisk;
    if (!FArchive || FArchiveDisk != firstDisk || FArchiveName != FCompressedFile || FArchiveTable != FTableReads) {
        CloseArchive();
        OpenDisk(FArchive, firstDisk, kSharedRead, FCompressedFile);
        FArchiveDisk = firstDisk;
        FArchiveName = FCompressedFile;
        FArchiveTable = FTableReads;
    }
    CurrentDisk = h.StartDisk;
    TReplacingFile out;  // removes the file being written on every way out but the last
    CreateOutput(out, dest, way);
    if (FAhead) InflateAhead(position);
    bool ended;
    if (UsableAhead(ahead, index, FArchiveGeneration, h)) {
        // The same progress points as inflating in turn: every 4 KiB and once at the end.
        const std::vector<uint8_t>& data = ahead->Output;
        for (size_t at = 0; at < data.size(); at += kOutputBuffer)
            EmitOutput(h, out.Stream(), data.data() + at, std::min<int64_t>(kOutputBuffer, data.size() - at));
        EmitOutput(h, out.Stream(), nullptr, 0);
        ended = true;
    } else {
        FArchive->SetPosition(static_cast<int64_t>(FOffset) + h.DataPos);
        ended = Decompress(h, out.Stream());
    }
    FStats.FileDone = true;
    OnStatus(this, FStats);
    // What was written: the file was created empty.
    if (FStats.FilePosition != h.FileSize) throw EKvlnCompress(kSizeMismatch, {h.FileName});
    if (!ended) throw EKvlnCompress(kIncomplete, {h.FileName});
    // A date that a file cannot carry leaves the time of extraction, and is
    // reported once the file is in place.
    const int32_t stamp = FileDateOf(h.FileDate);
    const int dated = stamp ? SetDate(out.StreamSlot(), out.WritingName(), stamp) : -1;
    // What the file holds as it is closed, for the caller's record: read through its
    // handle, the file need not be looked up by name once it is in place.
    TWritten written;
    if (StreamSizeAndAge(out.StreamSlot().get(), written.Size, written.Age)) written.Path = dest;
    if (!out.Commit(way == wwReplace)) throw EKvlnCompress(kCannotCreate, {dest});
    FWritten = std::move(written);
    if (dated != 0) throw EKvlnCompress(kCannotDate);
    OnAfterExtracting(this, FStats);
}

int64_t TKvlnCompress::ReadMemberInput(const THeaderRecord& h, uint8_t* buffer, int64_t size) {
    int64_t n = size;
    if (CurrentDisk >= h.EndDisk) {
        int64_t left = static_cast<int64_t>(FOffset) + h.LastBytePos + 1 - FArchive->Position();
        if (left <= 0) return 0;
        n = std::min(n, left);
    }
    int64_t r = FArchive->Read(buffer, n);
    return r < 0 ? 0 : r;
}

// Fills Out with inflated bytes; true once the member's zlib stream has ended.
bool TKvlnCompress::InflateInto(const THeaderRecord& h, z_stream& z, uint8_t* in, uint8_t* out, bool ended) {
    z.next_out = out;
    z.avail_out = kOutputBuffer;
    while (z.avail_out > 0 && !ended) {
        if (z.avail_in == 0) {
            z.next_in = in;
            z.avail_in = static_cast<uInt>(ReadMemberInput(h, in, kInputBuffer));
        }
        // With no input left this still drains what inflate holds back.
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            ended = true;
        } else if (rc == Z_BUF_ERROR) {
            break;  // no progress without more input
        } else if (rc == Z_MEM_ERROR) {
            throw Exception("error");
        } else if (rc != Z_OK) {
            throw EKvlnCompress("The compressed data of the file %s is corrupt", {h.FileName});
        }
    }
    return ended;
}

bool TKvlnCompress::Decompress(const THeaderRecord& h, TStream& Dest) {
    TInflater inf;
    std::unique_ptr<uint8_t[]> in(new uint8_t[kInputBuffer]);  // not cleared: for small members that cost 3%
    uint8_t out[kOutputBuffer];
    bool ended = false;
    for (;;) {
        int64_t n;
        do {
            ended = InflateInto(h, inf.z, in.get(), out, ended);
            n = kOutputBuffer - inf.z.avail_out;
            EmitOutput(h, Dest, out, n);
        } while (n > 0);
        if (ended || CurrentDisk >= h.EndDisk) break;
        ++CurrentDisk;
        CloseArchive();
        OpenDisk(FArchive, CurrentDisk, kSharedRead, FCompressedFile);
        FArchiveDisk = CurrentDisk;
        FArchiveName = FCompressedFile;
        FArchiveTable = FTableReads;
        FArchive->SetPosition(0);
    }
    return ended;
}

void TKvlnCompress::EmitOutput(const THeaderRecord& h, TStream& Dest, const uint8_t* data, int64_t n) {
    if (FAbort) throw EkcAborted(kAborted);
    ProcessMessages();
    if (n <= 0) return;
    if (static_cast<int64_t>(FStats.FilePosition) + n > h.FileSize) throw EKvlnCompress(kSizeMismatch, {h.FileName});
    int64_t w = Dest.Write(data, n);
    if (w < n) FullDisk();
    FStats.FilePosition += static_cast<int32_t>(w);
    FStats.TotalPosition += w;
    FStats.FilePercent = Percentage(FStats.FilePosition, FStats.FileSize);
    FStats.TotalPercent = Percentage(FStats.TotalPosition, FStats.TotalSize);
    OnStatus(this, FStats);
}

void TKvlnCompress::TestFile(int Index) {
    if (Index < 0 || Index >= FileCount())
        throw EKvlnCompress("Tried to access the %dth file. This file is not defined", {Index});
    FAbort = false;
    const THeaderRecord h = std::as_const(FHeaders).GetFileHeaders(Index).HeaderRecord;
    FHeaders.InitStats(FStats);
    std::as_const(FHeaders).GetFileHeaders(Index).ToStats(FStats);
    struct TClose {
        std::unique_ptr<TStream>& s;
        ~TClose() { s.reset(); }
    } close{FArchive};
    OpenDisk(FArchive, h.StartDisk == 0 ? 1 : h.StartDisk, kSharedRead, FCompressedFile);
    CurrentDisk = h.StartDisk;
    FArchive->SetPosition(static_cast<int64_t>(FOffset) + h.DataPos);
    TNullStream sink;
    bool ended = Decompress(h, sink);
    if (sink.Size() != h.FileSize) throw EKvlnCompress(kSizeMismatch, {h.FileName});
    if (!ended) throw EKvlnCompress(kIncomplete, {h.FileName});
}

}  // namespace kv
