// Reading members ahead for the workers, and what the workers do with them.
#include "archive/TKvlnCompressAhead.h"

#include <algorithm>
#include <utility>

#include "archive/KvlnEngine.h"

namespace kv {

using namespace kvln;

// ---- extracting ahead ----------------------------------------------------------------

void TAheadMember::Inflate() {
    // Any exception here, such as a failed allocation, leaves the member unclean, so it is
    // inflated again in its turn on the engine's thread.
    try {
        TInflater inf;
        z_stream& z = inf.z;
        uint8_t none = 0;
        // One byte of room beyond FileSize shows a member that would be longer.
        Output.resize(static_cast<size_t>(Header.FileSize) + 1);
        // An empty Input still gets a valid pointer to hand to zlib; avail_in is zero then.
        z.next_in = Input.empty() ? &none : Input.data();
        z.avail_in = static_cast<uInt>(Input.size());
        z.next_out = Output.data();
        z.avail_out = static_cast<uInt>(Output.size());
        // One call with Z_FINISH: all the input and all the output room are given at once, so the
        // stream either ends within them or the result is not used.
        int rc = inflate(&z, Z_FINISH);
        // With FileSize 100 the room is 101 bytes; a stream that yields 101 bytes gives total_out
        // 101 and is not clean, and one that stops at 99 is not clean either.
        Clean = rc == Z_STREAM_END && z.total_out == static_cast<uLong>(Header.FileSize);
        Output.resize(static_cast<size_t>(z.total_out));
    } catch (...) {
        Clean = false;
    }
    Input.clear();  // its room serves the next member
}

// SpareBytes stays the sum of the capacities of the members in Spare, so a reused member's room is
// taken off it.
std::unique_ptr<TAheadMember> TKvlnCompress::TExtractAhead::NewMember() {
    if (Spare.empty()) return std::make_unique<TAheadMember>();
    std::unique_ptr<TAheadMember> m = std::move(Spare.back());
    Spare.pop_back();
    SpareBytes -= m->Input.capacity() + m->Output.capacity();
    return m;
}

void TKvlnCompress::TExtractAhead::Recycle(std::unique_ptr<TAheadMember> m) {
    const size_t room = m->Input.capacity() + m->Output.capacity();
    // A member with a buffer over 8 KiB, or one that would take SpareBytes past 1 MiB, is not kept
    // and is freed when m goes out of scope.
    if (m->Input.capacity() > SpareRoom || m->Output.capacity() > SpareRoom || SpareBytes + room > SpareBudget)
        return;
    SpareBytes += room;
    m->Input.clear();
    m->Output.clear();
    m->Clean = false;
    // Cleared so that a reused member is awaited again once it is posted.
    m->Ready.store(false);
    Spare.push_back(std::move(m));
}

std::unique_ptr<TAheadMember> TKvlnCompress::TExtractAhead::Remove(std::map<int, std::unique_ptr<TAheadMember>>::iterator it) {
    std::unique_ptr<TAheadMember> m = std::move(it->second);
    Slots.erase(it);
    // The same amount InflateAhead added to Held for this member.
    Held -= m->Header.FileSize + m->Packed();
    // The slot has left the map, but the member is handed out only after the worker has set Ready,
    // so the worker no longer touches it.
    Workers.Await(m->Ready);
    return m;
}

std::unique_ptr<TAheadMember> TKvlnCompress::TExtractAhead::Take(int position) {
    // Floor is where InflateAhead restarts after the archive is opened again, so members already
    // taken are not read ahead a second time.
    Floor = std::max(Floor, position + 1);
    auto it = Slots.find(position);
    return it == Slots.end() ? nullptr : Remove(it);
}

void TKvlnCompress::TExtractAhead::DropBefore(int position) {
    Floor = std::max(Floor, position);
    while (!Slots.empty() && Slots.begin()->first < position) Recycle(Remove(Slots.begin()));
}

void TKvlnCompress::TExtractAhead::DropAll() {
    while (!Slots.empty()) Recycle(Remove(Slots.begin()));
}

bool TKvlnCompress::TExtractAhead::ReadAt(TStream& archive, uint32_t generation, int64_t at, int64_t n, uint8_t* to) {
    // A new generation means another opening of the archive, so bytes in the window are of no use.
    if (generation != WindowGeneration) {
        Window.clear();
        LastEnd = -1;
        WindowGeneration = generation;
    }
    const bool inWindow = at >= WindowAt && at + n <= WindowAt + static_cast<int64_t>(Window.size());
    // A read counts as sequential when it starts at the previous read's end or at most 4096 bytes
    // after it.
    const bool follows = LastEnd >= 0 && at >= LastEnd && at - LastEnd <= 4096;
    LastEnd = at + n;
    // Reads that are not sequential, or larger than 64 KiB (a quarter of the window), go straight
    // to the archive.
    if (!inWindow && (!follows || n > WindowSize / 4)) {
        archive.SetPosition(at);
        return archive.Read(to, n) == n;
    }
    // For example, after a read ending at 10000, a 500-byte read at 10200 fills the window with up
    // to 256 KiB from 10200, and the reads after it are copied from there.
    if (!inWindow) {
        Window.resize(static_cast<size_t>(WindowSize));
        archive.SetPosition(at);
        int64_t got = archive.Read(Window.data(), WindowSize);
        Window.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
        WindowAt = at;
        // The window may come up short at the end of the file; this read fails only when it holds
        // fewer than N bytes.
        if (got < n) return false;
    }
    std::copy_n(Window.data() + (at - WindowAt), n, to);
    return true;
}

// Reads the compressed bytes of the member at Position into a fresh slot; null
// when the member is not one to inflate ahead (it is then done in its turn).
std::unique_ptr<TAheadMember> TKvlnCompress::ReadAhead(int position) {
    TExtractAhead& a = *FAhead;
    std::unique_ptr<TAheadMember> m = a.NewMember();
    m->Entry = a.Entry(position);
    // LastIndex + 1 is passed to IndexOf as where to look from; LastIndex is left as it was when
    // the entry is not found.
    const int index = FHeaders.IndexOf(m->Entry, a.LastIndex + 1);
    if (index < 0) return nullptr;  // reported in its turn
    a.LastIndex = index;
    const THeaderRecord& h = std::as_const(FHeaders).GetFileHeaders(index).HeaderRecord;
    m->Index = index;
    m->Header = h;
    m->Generation = FArchiveGeneration;
    const int64_t packed = m->Packed();
    // A StartDisk of 0 is taken as disk 1.
    const int32_t disk = h.StartDisk == 0 ? 1 : h.StartDisk;
    // Only members on the one disk now open, with sizes from 0 up to 1 MiB, are read ahead.
    if (h.StartDisk != h.EndDisk || disk != FArchiveDisk || h.FileSize < 0 ||
        h.FileSize > TExtractAhead::MemberLimit || packed < 0 || packed > TExtractAhead::MemberLimit)
        return nullptr;
    m->Input.resize(static_cast<size_t>(packed));
    // Room made here, where it is freed again: a block from another thread's
    // heap costs more to give back.
    m->Output.reserve(static_cast<size_t>(h.FileSize) + 1);
    try {
        if (!a.ReadAt(*FArchive, FArchiveGeneration, static_cast<int64_t>(FOffset) + h.DataPos, packed,
                      m->Input.data()))
            return nullptr;
    } catch (const Exception&) {
        return nullptr;  // read again in its turn, which reports the fault
    }
    return m;
}

void TKvlnCompress::InflateAhead(int position) {
    TExtractAhead& a = *FAhead;
    if (a.Generation != FArchiveGeneration) {
        // Read from an archive opened before (a failure closes it): of no use now.
        a.DropAll();
        // Restarts no earlier than Floor, so positions already taken are not read again.
        a.Next = std::max(a.Floor, position + 1);
        a.LastIndex = -1;
        a.Generation = FArchiveGeneration;
    }
    a.Next = std::max(a.Next, position + 1);
    // Topped up in batches, so that the worker is woken once for many members.
    if (a.Slots.size() > TExtractAhead::MaxMembers / 2) return;
    std::vector<TAheadMember*> batch;
    // Held is checked before each member is added, so it can pass Budget by the bytes of one
    // member.
    while (a.Next < a.EntryCount() && a.Slots.size() < TExtractAhead::MaxMembers &&
           a.Held < TExtractAhead::Budget) {
        const int pos = a.Next++;
        std::unique_ptr<TAheadMember> m = ReadAhead(pos);
        // Positions with no slot are done in their turn.
        if (!m) continue;
        a.Held += m->Header.FileSize + m->Packed();
        batch.push_back(m.get());
        a.Slots[pos] = std::move(m);
    }
    // The whole batch goes to the single worker as one task.
    if (!batch.empty())
        a.Workers.Post([batch = std::move(batch), &workers = a.Workers] {
            for (TAheadMember* m : batch) {
                m->Inflate();
                // Marked per member, so Take can use a member before the rest of the batch is
                // inflated.
                workers.Finished(m->Ready);
            }
        });
}

// ---- a plan across calls ------------------------------------------------------------

TKvlnCompress::TExtractPlan::TExtractPlan(TKvlnCompress& engine, std::vector<std::string> entries)
    : FEngine(engine), FOuter(std::move(engine.FPlan)) {
    auto plan = std::make_unique<TPlan>();
    plan->Ahead = std::make_unique<TExtractAhead>();
    TExtractAhead& a = *plan->Ahead;
    for (const std::string& entry : entries) a.AddEntry(entry);
    // Frees the names' memory now that Ahead holds them.
    std::vector<std::string>().swap(entries);
    // A power of two at least twice the entry count (20 entries give 64), so the table is at most
    // half full and the mask can wrap a hash.
    size_t room = 16;
    while (room < 2 * static_cast<size_t>(a.EntryCount())) room *= 2;
    plan->First.assign(room, -1);
    plan->NextSame.assign(static_cast<size_t>(a.EntryCount()), -1);
    // From the last to the first, so that each entry's chain runs forward.
    for (int i = a.EntryCount() - 1; i >= 0; --i) {
        int& first = plan->FirstSlot(a, a.Entry(i));
        plan->NextSame[static_cast<size_t>(i)] = first;
        first = i;
    }
    FEngine.FPlan = std::move(plan);
}

TKvlnCompress::TExtractPlan::~TExtractPlan() { FEngine.FPlan = std::move(FOuter); }

// Linear probing; it ends because the table always has free slots.
int& TKvlnCompress::TPlan::FirstSlot(const TExtractAhead& names, std::string_view entry) {
    const size_t mask = First.size() - 1;
    size_t p = std::hash<std::string_view>{}(entry) & mask;
    while (First[p] >= 0 && names.Entry(First[p]) != entry) p = (p + 1) & mask;
    return First[p];
}

int TKvlnCompress::PlannedPosition(const std::string& entry) {
    TPlan& plan = *FPlan;
    int& first = plan.FirstSlot(*FAhead, entry);
    int at = first;
    while (at >= 0 && at < plan.Turn) at = plan.NextSame[static_cast<size_t>(at)];
    if (at < 0) return -1;
    first = at;  // the positions passed are never asked for again
    plan.Turn = at + 1;
    // Members read ahead for positions before this one will not be asked for again.
    FAhead->DropBefore(at);
    return at;
}

// ---- adding ahead --------------------------------------------------------------------

void TKvlnCompress::TAddAhead::TFile::Compress() {
    bool progressed = false;
    try {
        TCompressionStream z(Level, Packed);
        // Any progress point means the plain path would have reported status partway through, so
        // such data is not used.
        z.OnProgress = [&progressed](TCustomZlibStream*) { progressed = true; };
        z.CopyFrom(Source, 0);
        z.Finish();
        Clean = !progressed;
    } catch (...) {
        Clean = false;
    }
}

std::unique_ptr<TKvlnCompress::TAddAhead::TFile> TKvlnCompress::TAddAhead::Take(int index) {
    auto it = Slots.find(index);
    if (it == Slots.end()) return nullptr;
    std::unique_ptr<TFile> f = std::move(it->second);
    Slots.erase(it);
    // The same amount CompressAhead added to Held for this file.
    Held -= f->Bytes();
    Workers.Await(f->Ready);
    return f;
}

// Not one to compress ahead: opened again in its turn, which reports any fault.
bool TKvlnCompress::ReadSourceAhead(int index, std::string& bytes) {
    const TFileHeader& h = std::as_const(FHeaders).GetFileHeaders(index);
    // Files already in the archive and those whose header size is over 60 KiB are left to their
    // turn.
    if (h.InArchive || h.HeaderRecord.FileSize > TAddAhead::FileLimit) return false;
    try {
        std::unique_ptr<TStream> source = OpenStream(h.HeaderRecord.FileName, kSharedRead);
        int64_t size = source->Size();
        // The size is checked again on the opened file, since it can differ from the header's.
        if (size < 0 || size > TAddAhead::FileLimit) return false;
        bytes.resize(static_cast<size_t>(size));
        return source->Read(bytes.data(), size) == size;
    } catch (const Exception&) {
        return false;
    }
}

void TKvlnCompress::CompressAhead(int index) {
    TAddAhead& a = *FAddAhead;
    a.Next = std::max(a.Next, index + 1);
    // Topped up in batches, so that the workers are woken once for many files.
    if (a.Slots.size() > TAddAhead::MaxFiles / 2) return;
    std::vector<TAddAhead::TFile*> batch;
    while (a.Next < FHeaders.Count() && a.Slots.size() < TAddAhead::MaxFiles && a.Held < TAddAhead::Budget) {
        const int i = a.Next++;
        auto f = std::make_unique<TAddAhead::TFile>();
        // Files that cannot be read whole are skipped and opened in their turn.
        if (!ReadSourceAhead(i, f->Source.Data())) continue;
        f->Name = std::as_const(FHeaders).GetFileHeaders(i).HeaderRecord.FileName;
        // AddMember uses the packed data only if the level is still this one.
        f->Level = FCompressionLevel;
        a.Held += f->Bytes();
        batch.push_back(f.get());
        a.Slots[i] = std::move(f);
    }
    // Each worker takes its own share of the batch.
    const size_t shares = std::min<size_t>(batch.size(), TWorkAhead::Cores());
    for (size_t k = 0; k < shares; ++k) {
        std::vector<TAddAhead::TFile*> share;
        // Files go round-robin: 10 files in 4 shares give 0, 4, 8 / 1, 5, 9 / 2, 6 / 3, 7.
        for (size_t j = k; j < batch.size(); j += shares) share.push_back(batch[j]);
        a.Workers.Post([share = std::move(share), &workers = a.Workers] {
            for (TAddAhead::TFile* f : share) {
                f->Compress();
                // Marked per file, so Take waits only for the file it needs.
                workers.Finished(f->Ready);
            }
        });
    }
}

}  // namespace kv
