// Copying a plain file under the overwrite rule, with the engine's progress events.
#include <algorithm>
#include <climits>

#include "archive/KvlnEngine.h"
#include "archive/TKvlnCompress.h"
#include "archive/TReplacingFile.h"
#include "platform/Files.h"

namespace kv {

using namespace kvln;

void TKvlnCompress::CopyFile(const std::string& Source, std::string Dest) {
    FAbort = false;
    FOffset = 0;
    FExtractDirectory = WithoutBackslash(ExtractFilePath(Dest));
    DestFileName = ExtractFileName(Dest);
    TlzhFileStats stats;
    stats.FileName = Source;
    bool copy = true;
    if (FileExists(Dest)) {
        switch (TVersionResource::IsFileNewerByName(Source, Dest, FOverwrite)) {
            case 0: throw EKvlnCompress("Error comparing file versions in TKvlnCompress");
            case 2: break;
            default: copy = false;
        }
        if (copy && OnReplace) {
            OnReplace(this, stats);
            Dest = Destination(Source);
        }
    }
    if (SkipFile || !copy) return;

    int32_t stamp = FileAge(Source);
    std::unique_ptr<TStream> in;
    try {
        in = OpenStream(Source, kSharedRead);
    } catch (const Exception&) {
        throw EKvlnCompress("Cannot open the file %s", {Source});
    }
    int64_t size = in->Size();
    stats.FileSize = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    stats.TotalSize = size;
    // Written beside Dest and moved over it when whole: an abort or a failure
    // leaves Dest as it was.
    TReplacingFile out;
    if (!out.Create(Dest, [this](const std::string& path, uint16_t mode) { return OpenStream(path, mode); }))
        throw EKvlnCompress(kCannotCreate, {Dest});
    uint8_t buffer[kCopyBuffer];
    for (;;) {
        if (FAbort) return;
        int64_t r = in->Read(buffer, kCopyBuffer);
        if (r < 0) r = 0;
        if (out.Stream().Write(buffer, r) < r) FullDisk();
        stats.FilePosition += static_cast<int32_t>(r);
        stats.TotalPosition += r;
        stats.FilePercent = Percentage(stats.FilePosition, stats.FileSize);
        stats.TotalPercent = Percentage(stats.FilePosition, stats.FileSize);
        OnStatus(this, stats);
        ProcessMessages();
        if (r < kCopyBuffer) break;
    }
    in.reset();
    if (stamp != -1) SetDateAndClose(out.StreamSlot(), out.WritingName(), stamp);
    if (!out.Commit(true)) throw EKvlnCompress(kCannotCreate, {Dest});
    stats.FileDone = true;
    OnStatus(this, stats);
}

}  // namespace kv
