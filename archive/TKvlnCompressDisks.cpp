// Copying an archive onto a disk set: the table goes at the front of disk 1, the
// members' data follows across as many disks as it needs.
#include <algorithm>

#include "archive/KvlnEngine.h"
#include "archive/TKvlnCompress.h"
#include "platform/Files.h"

namespace kv {

using namespace kvln;

std::string TKvlnCompress::CheckedDiskName(const std::string& folder, const std::string& diskFileName) {
    if (CurrentDisk > kMaxDisk) throw EKvlnCompress("A disk set cannot have more than %d disks", {kMaxDisk});
    return WithBackslash(folder) + ChangeFileExt(ExtractFileName(diskFileName), "." + IntToStr(CurrentDisk));
}

bool TKvlnCompress::CopyChunk(THeaderRecord& h, TStream& source, std::unique_ptr<TStream>& disk,
                              std::string& folder, const std::string& diskFileName) {
    if (FAbort) throw EkcAborted(kAborted);
    int64_t pos = source.Position();
    int64_t last = static_cast<int64_t>(h.LastBytePos) + FOffset;
    if (pos > last) return false;
    uint8_t buffer[kCopyBuffer];
    int64_t n = std::min<int64_t>(kCopyBuffer, last - pos + 1);
    if (source.Read(buffer, n) != n)
        throw EKvlnCompress("The compressed file %s ends inside the data of %s", {FCompressedFile, h.FileName});
    ProcessMessages();
    int64_t w = disk->Write(buffer, n);
    if (w < n) {
        disk.reset();
        ++CurrentDisk;
        if (!OnNewDisk)
            throw EKvlnCompress(
                "There was no event handler for the OnNewDisk event, therefore no new disk could be inserted");
        OnNewDisk(this, CurrentDisk, folder);
        std::string name = CheckedDiskName(folder, diskFileName);
        try {
            disk = OpenStream(name, fmCreate);
        } catch (const Exception&) {
            throw EKvlnCompress("Cannot create the file %s", {name});
        }
        if (disk->Write(buffer + w, n - w) < n - w)
            throw EKvlnCompress("There is too little space on this disk to operate");
    }
    FStats.FilePosition += static_cast<int32_t>(n);
    FStats.FilePercent = Percentage(FStats.FilePosition, FStats.CompressedSize);
    FStats.TotalPosition += n;
    FStats.TotalPercent = Percentage(FStats.TotalPosition, FStats.TotalCompressedSize);
    OnStatus(this, FStats);
    return true;
}

void TKvlnCompress::CopyToDisks(const std::string& DestDir, const std::string& DiskFileName) {
    FAbort = false;
    std::unique_ptr<TStream> source, disk;
    try {
        if (!FHeadersLoaded) ReadHeaders();
        // Positions of a disk set name other files; copying them as one would garble the set.
        if (FHeaders.MultiDisk) throw EKvlnCompress("The compressed file %s is already a disk set", {FCompressedFile});
        CurrentDisk = 1;
        FHeaders.MultiDisk = 1;
        FWrittenTable.clear();
        FHeaders.InitStats(FStats);
        try {
            // Read only: the source is usually the running self-extracting program,
            // which the system lets no one open for writing.
            source = OpenStream(FCompressedFile, kSharedRead);
        } catch (const Exception&) {
            throw EKvlnCompress("Cannot open the compressed file %s", {FCompressedFile});
        }
        std::string diskName = WithBackslash(DestDir) + ExtractFileName(DiskFileName);
        try {
            disk = OpenStream(diskName, fmCreate);
        } catch (const Exception&) {
            throw EKvlnCompress("Cannot create the file %s", {diskName});
        }
        FHeaders.SaveToStream(*disk);
        std::string folder = DestDir;
        for (int i = 0; i < FHeaders.Count(); ++i) {
            TFileHeader& h = FHeaders.GetFileHeaders(i);
            h.ToStats(FStats);
            source->SetPosition(static_cast<int64_t>(h.HeaderRecord.DataPos) + FOffset);
            int64_t start = disk->Position();
            int startDisk = CurrentDisk;
            while (CopyChunk(h.HeaderRecord, *source, disk, folder, DiskFileName)) {
            }
            h.HeaderRecord.DataPos = static_cast<int32_t>(start);
            h.HeaderRecord.StartDisk = static_cast<uint8_t>(startDisk);
            h.HeaderRecord.LastBytePos = static_cast<int32_t>(disk->Position() - 1);
            h.HeaderRecord.EndDisk = static_cast<uint8_t>(CurrentDisk);
        }
        std::string last = CurrentDisk == 1 ? diskName : CheckedDiskName(folder, DiskFileName);
        OpenDisk(disk, 1, kSharedReadWrite, last);
        FHeaders.SaveToStream(*disk);
    } catch (const EkcAborted&) {
        // Half rewritten, the table describes neither the archive nor a disk set.
        FHeadersLoaded = false;
        OnAborted(this);
    } catch (...) {
        FHeadersLoaded = false;
        FAbort = true;
        throw;
    }
}

}  // namespace kv
