/*
 * Keeps a product's install files and nested containers as helpers and works on them as one unit.
 * It sums their sizes and has each file read its info, from the archive or from its source file,
 * files first and nested containers after. Reports from files arrive through
 * DoInformationEventControl, which adds the container's running byte total, calls its own handlers
 * and helpers, and passes every report on to the parent container. Install runs the inherited
 * install inside batched registry writes, a kept-open archive and an extraction plan, then
 * notifies helpers and rethrows the first failure. TInstallFileGroup registers its streamed
 * properties with their defaults and can drop files whose source is gone.
 */
#include "objects/TFileContainer.h"

#include "forms/Forms.h"
#include "objects/TCustomInstallFile.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace kv {

namespace {

// Shows the hourglass for the length of an operation and restores the cursor after it.
class THourGlass {
public:
    // With no Screen nothing is changed, and the destructor checks Screen again, so the saved
    // crDefault is never applied.
    THourGlass() : FSaved(Screen ? Screen->Cursor() : crDefault) {
        if (Screen) Screen->SetCursor(crHourGlass);
    }
    ~THourGlass() {
        if (Screen) Screen->SetCursor(FSaved);
    }

private:
    TCursor FSaved;
};

// The items of a list report, checked as the routing requires.
TParameterList* CheckedList(TObject* po) {
    // Callers read Items[0] and Items[1], so anything that is not a TParameterList, or holds fewer
    // than two items, throws before that.
    auto* list = dynamic_cast<TParameterList*>(po);
    if (!list) throw IEFileContainer("DoInformationEventControl--PO is not a TList object");
    if (list->Count() < 2) throw IEFileContainer("DoInformationEventControl--Not engouh parameters for status event");
    return list;
}

}  // namespace

KV_REGISTER_CLASS(TFileContainer, TFileRelated) {}

TFileContainer::TFileContainer(TComponent* owner) : TFileRelated(owner) {}

TFileContainer::~TFileContainer() { ClearFiles(); }

// The guard's destructor sets FState back to ifsNone when the operation returns or throws.
void TFileContainer::SetState(TInstallFileState value) {
    struct TReset {
        TInstallFileState& State;
        ~TReset() { State = ifsNone; }
    } reset{FState};
    switch (value) {
        case ifsCompress: Compress(0); break;
        case ifsInstall: Process(); break;
        case ifsCopying: CopyFiles(); break;
        case ifsNone: break;
    }
}

int TFileContainer::FileCount() const { return CompCount<TCustomInstallFile>(); }
TCustomInstallFile* TFileContainer::Files(int index) const { return Comp<TCustomInstallFile>(index); }

// Only direct helpers with AutoProcess count, in helper order; Install hands this list to the
// extraction plan.
std::vector<std::string> TFileContainer::PlannedMembers() const {
    std::vector<std::string> members;
    for (int i = 0; i < HelperCount(); ++i)
        if (auto* file = dynamic_cast<TCustomInstallFile*>(Helpers(i)); file && file->AutoProcess)
            members.push_back(file->GetSourcePath());
    return members;
}

// Looks only at direct helpers; files in nested containers are not checked.
bool TFileContainer::HasNetFiles() const {
    for (int i = 0; i < HelperCount(); ++i)
        if (auto* file = dynamic_cast<TCustomInstallFile*>(Helpers(i)); file && file->Net()) return true;
    return false;
}

void TFileContainer::ClearFiles() { FreeHelpers(TCustomInstallFile::StaticClass()); }

// The match ignores case through SameText; the first matching helper wins, and nullptr means none
// matched.
TCustomInstallFile* TFileContainer::FindFile(const std::string& sourcePath) {
    for (int i = 0; i < HelperCount(); ++i)
        if (auto* file = dynamic_cast<TCustomInstallFile*>(Helpers(i)); file && SameText(file->GetSourcePath(), sourcePath))
            return file;
    return nullptr;
}

// ---- sizes ---------------------------------------------------------------------------------------

int64_t TFileContainer::GetSize(bool includeUnselected, bool recursive) {
    int64_t size = 0;
    for (int i = 0; i < HelperCount(); ++i) {
        TInstallObject* h = Helpers(i);
        if (!includeUnselected && !h->IsSelected()) continue;
        if (auto* file = dynamic_cast<TCustomInstallFile*>(h)) size += file->FileSize;
        else if (auto* sub = dynamic_cast<TFileContainer*>(h); sub && recursive) size += sub->GetTotalSize(includeUnselected);
    }
    return size;
}

// Unlike GetSize, this always descends into nested containers.
int64_t TFileContainer::GetCompressedSize(bool includeUnselected) {
    int64_t size = 0;
    for (int i = 0; i < HelperCount(); ++i) {
        TInstallObject* h = Helpers(i);
        if (!includeUnselected && !h->IsSelected()) continue;
        if (auto* file = dynamic_cast<TCustomInstallFile*>(h)) size += file->CompressedSize;
        else if (auto* sub = dynamic_cast<TFileContainer*>(h)) size += sub->GetCompressedSize(includeUnselected);
    }
    return size;
}

// The path exists only after FindLocalFile finds the archive, so calling this before the download
// throws with the container's name.
std::string TFileContainer::GetLocalArchivePath() {
    std::string path;
    if (!FindLocalFile(path))
        throw IEFileContainer(
            "%s has not yet downloaded the archive file and therefore cannot retrieve the path of the archive file",
            {Name()});
    return path;
}

// Traditional distribution never downloads. Otherwise a download is needed when an included net
// file has no net location of its own and must come from this container's archive.
bool TFileContainer::NeedsArchiveDownload() {
    if (CurrentDistributeType() == dtTraditional) return false;
    for (int i = 0; i < HelperCount(); ++i) {
        auto* file = dynamic_cast<TCustomInstallFile*>(Helpers(i));
        if (file && file->Net() && file->Include && !file->NetLocation()) return true;
    }
    return false;
}

// ---- reading the files' info ---------------------------------------------------------------------

void TFileContainer::ReadArchiveInfo() {
    // InfoRead is set only after the whole subtree has been read without an exception.
    THourGlass hourGlass;
    for (int i = 0; i < HelperCount(); ++i)
        if (auto* file = dynamic_cast<TCustomInstallFile*>(Helpers(i))) file->ReadInfoFromArchive();
    for (int i = 0; i < HelperCount(); ++i)
        if (auto* sub = dynamic_cast<TFileContainer*>(Helpers(i))) sub->ReadArchiveInfo();
    InfoRead = true;
}

void TFileContainer::ReadFileInfo() {
    THourGlass hourGlass;
    for (int i = 0; i < HelperCount(); ++i)
        if (auto* file = dynamic_cast<TCustomInstallFile*>(Helpers(i))) file->ReadInfoFromFile();
    for (int i = 0; i < HelperCount(); ++i)
        if (auto* sub = dynamic_cast<TFileContainer*>(Helpers(i))) sub->ReadFileInfo();
}

// ---- reports from below --------------------------------------------------------------------------

void TFileContainer::DoNewDisk(TCustomInstallFile* file, TDiskParameter* disk) {
    // Without a handler the disk path stays as it is and the file's tag is left alone. The handler
    // may change the path, which is then written back to the disk parameter.
    if (!OnNewDisk.Assigned()) return;
    std::string path = disk->Path;
    OnNewDisk(file, disk->NewDisk, path);
    file->SetTag(1);
    disk->Path = path;
}

void TFileContainer::DoReplacing(TCustomInstallFile* file) {
    OnReplacing(file);
    NotifyHelpers(file, ncReplacing, file);
}

void TFileContainer::DoStatus(TCustomInstallFile* file, TFileStatusParameter* status) {
    OnStatus(file, status->FilePercentDone, status->TotalPercentDone);
    NotifyHelpers(file, ncFileStatus, status);
}

void TFileContainer::RouteStatus(TCustomInstallFile* file, TFileStatusParameter* status) {
    // The file's own bytes are added to those of earlier finished files. Example: BytesDone 1000,
    // status BytesDone 250 and TotalSize 5000 give TotalBytesDone 1250 and a percentage for 1250
    // of 5000.
    status->TotalBytesDone = BytesDone + status->BytesDone;
    status->TotalPercentDone = PercentOf(status->TotalBytesDone, TotalSize);
    DoStatus(file, status);
}

void TFileContainer::DoInformationEventControl(TObject*, int32_t code, TObject* po) {
    // Reports that arrive while no operation runs are dropped and are not passed to the parent
    // either.
    if (FState == ifsNone) return;
    auto needPO = [&] {
        if (!po) throw IEFileContainer("%s got a nil PO parameter", {Name()});
    };
    switch (code) {
        case icFileReplacing: {
            needPO();
            auto* file = dynamic_cast<TCustomInstallFile*>(po);
            if (!file) throw IEFileContainer("DoInformationEventControl parameter is not TInstallFile");
            DoReplacing(file);
            break;
        }
        case icInstallProgress:
        case icCompressProgress:
        case icCopyProgress: {
            needPO();
            TParameterList* list = CheckedList(po);
            auto* file = dynamic_cast<TCustomInstallFile*>(list->Items[0]);
            if (!file) throw IEFileContainer("DoInformationEventControl says bad first parameter");
            auto* status = dynamic_cast<TFileStatusParameter*>(list->Items[1]);
            if (!status) throw IEFileContainer("DoInformationEventControl says bad second parameter");
            RouteStatus(file, status);
            // BytesDone grows only when the engine reports the file done, so the next file's
            // progress builds on the full size of this one.
            if (status->FileStats.FileDone) BytesDone += status->FileStats.FileSize;
            break;
        }
        case icNewDisk: {
            needPO();
            TParameterList* list = CheckedList(po);
            auto* file = dynamic_cast<TCustomInstallFile*>(list->Items[0]);
            if (!file) throw IEFileContainer("DoInformationEventControl says bad %d parameter", {1});
            auto* disk = dynamic_cast<TDiskParameter*>(list->Items[1]);
            if (!disk) throw IEFileContainer("DoInformationEventControl says bad %d parameter", {2});
            DoNewDisk(file, disk);
            NotifyHelpers(file, ncNewDisk, list);
            break;
        }
        case icDownloadProgress: {
            needPO();
            auto* status = dynamic_cast<TDownloadStatusParameter*>(po);
            if (!status) throw IEFileContainer("The PO object passed to %s is not a TDownloadStatusParameter object", {Name()});
            // Download progress is reported with the container as the sender, not a file.
            OnDataReceived(this, status->FileName, status->Bytes, status->TotalBytes, status->FileSize, nullptr);
            NotifyHelpers(this, ncDownloadStatus, status);
            break;
        }
        case icFileSkippedByAbort:
        case icFileNotReplaced: {
            needPO();
            auto* file = dynamic_cast<TCustomInstallFile*>(po);
            if (!file) throw IEFileContainer("DoInformationEventControl says bad first parameter");
            // A skipped or unreplaced file still counts at full size, so the running total can
            // reach TotalSize.
            TFileStatusParameter status;
            status.BytesDone = file->FileSize;
            status.FilePercentDone = 100;
            status.FileName = file->FileName();
            RouteStatus(file, &status);
            BytesDone += file->FileSize;
            break;
        }
        default: break;
    }
    // Handled codes and unknown codes alike go up to the parent, with this container as the
    // sender.
    if (Container()) Container()->DoInformationEventControl(this, code, po);
}

// ---- installing ----------------------------------------------------------------------------------

void TFileContainer::Install() {
    FState = ifsInstall;
    // The first failure is kept so that the helpers and the after-install handler still run before
    // it is rethrown.
    std::exception_ptr failure;
    {
        THourGlass hourGlass;
        try {
            std::string found;
            // LocalArchive changes only when a local archive is found; otherwise it keeps its
            // earlier value.
            if (FindLocalFile(found)) LocalArchive = found;
            ReadArchiveInfo();
            NotifyHelpers(this, ncInstallHelpers, nullptr);
            if (Container()) Container()->DoInformationEventControl(this, icContainerStart, this);
            // Unselected helpers are left out, so progress percentages are measured against
            // selected content only.
            TotalSize = GetTotalSize(false);
            BytesDone = 0;
            OnBeforeInstallObjects(this);
            {
                // Each file's uninstall record takes a few registry writes: gathered into
                // few transactions they cost little beside the copy.
                TRegistryBatch batch;
                // The kept-open archive and the extraction plan live only for the inner install
                // and are released before icContainerDone is sent.
                TKvlnCompress::TKeepArchiveOpen keepArchive(SharedArchiveEngine());
                TKvlnCompress::TExtractPlan plan(SharedArchiveEngine(), PlannedMembers());
                TFileRecordKeys records;
                struct TForget {
                    TFileRecordKeys*& Keys;
                    ~TForget() { Keys = nullptr; }
                } forget{FRecordKeys};
                // FRecordKeys points at a local, and TForget clears it when the scope ends, even
                // on an exception.
                FRecordKeys = &records;
                TInstallContainer::Install();
            }
            if (Container()) Container()->DoInformationEventControl(this, icContainerDone, this);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The abort flag is read after the hourglass is gone and is passed to OnAfterInstallObjects.
    const bool wasAborted = SharedArchiveEngine().Abort();
    try {
        NotifyHelpers(this, ncOperationDone, nullptr);
        OnAfterInstallObjects(this, wasAborted);
    } catch (...) {
        // If the after-install handlers throw, the earlier install failure is rethrown in
        // preference to theirs.
        FState = ifsNone;
        if (failure) std::rethrow_exception(failure);
        throw;
    }
    FState = ifsNone;
    if (failure) std::rethrow_exception(failure);
}

// ---- TInstallFileGroup ---------------------------------------------------------------------------

KV_REGISTER_CLASS(TInstallFileGroup, TFileContainer) {
    // The last argument of each registration is the default value for that property.
    b.Enum<TlzhCommand>("AddToArchive", TlzhCommandInfo, [](const TInstallFileGroup& g) { return g.AddToArchive; },
                        [](TInstallFileGroup& g, TlzhCommand v) { g.AddToArchive = v; }, lzcOverwrite);
    b.Boolean("AllowChangeDir", &TInstallFileGroup::AllowChangeDir, &TInstallFileGroup::AllowChangeDir, true);
    b.Boolean("AllowChoice", &TInstallFileGroup::AllowChoice, &TInstallFileGroup::AllowChoice, true);
    b.String("ArchiveFile", &TInstallFileGroup::ArchiveFile, &TInstallFileGroup::SetArchiveFile);
    b.Reference<TCustomPathSpecifier>("ArchiveFileType", &TInstallFileGroup::ArchiveFileType,
                                      &TInstallFileGroup::SetArchiveFileType);
    b.Reference<TInstallContainer>("Container", &TInstallFileGroup::Container, &TInstallFileGroup::SetContainer);
    b.Object<TStrings>("Description", &TInstallFileGroup::Description);
    b.String("DestDir", &TInstallFileGroup::DestDir, &TInstallFileGroup::SetDestDir);
    b.Reference<TCustomPathSpecifier>("DestDirType", &TInstallFileGroup::DestDirType, &TInstallFileGroup::SetDestDirType);
    b.String("GroupName", [](const TInstallFileGroup& g) { return g.GroupName; },
             [](TInstallFileGroup& g, const std::string& v) { g.GroupName = v; });
    b.Boolean("Include", &TInstallFileGroup::Include, &TInstallFileGroup::Include, true);
    b.Set("InstallTypes", InstallTypeInfo, &TInstallFileGroup::InstallTypes,
          [](TInstallFileGroup& g, uint32_t v) { g.SetInstallTypes(static_cast<TInstallTypeSet>(v)); },
          InstallTypeBit(itAlways));
    b.Reference<TCustomNetInstallLocation>("NetLocation", &TInstallFileGroup::NetLocation,
                                           &TInstallFileGroup::SetNetLocation);
    b.Integer("Order", &TInstallFileGroup::Order, &TInstallFileGroup::SetOrder, -1);
    b.Event("OnAfterInstallObjects", &TInstallFileGroup::OnAfterInstallObjects);
    b.Event("OnAfterProcess", &TInstallFileGroup::OnAfterProcess);
    b.Event("OnBeforeInstallObjects", &TInstallFileGroup::OnBeforeInstallObjects);
    b.Event("OnBeforeProcess", &TInstallFileGroup::OnBeforeProcess);
    b.Event("OnDataReceived", &TInstallFileGroup::OnDataReceived);
    b.Event("OnNewDisk", &TInstallFileGroup::OnNewDisk);
    b.Event("OnReplacing", &TInstallFileGroup::OnReplacing);
    b.Event("OnStatus", &TInstallFileGroup::OnStatus);
}

TInstallFileGroup::TInstallFileGroup(TComponent* owner) : TFileContainer(owner) {
    // These values match the defaults registered for AutoProcess-free properties above: Include
    // true and the group name set before AfterConstruction may replace it.
    AutoProcess = true;
    Include = true;
    GroupName = "Unnamed File Group";
}

void TInstallFileGroup::AfterConstruction() {
    inherited::AfterConstruction();
    // Only a group created inside a container is renamed, using that container's count of file
    // containers.
    if (Container()) GroupName = "Group #" + IntToStr(Container()->FileContainerCount());
}

void TInstallFileGroup::RemoveMissingFiles() {
    // Walks backwards so a deletion does not shift files still to be visited. The bound check
    // skips an index that no longer exists if the count drops by more than one.
    for (int i = FileCount() - 1; i >= 0; --i) {
        if (i >= FileCount()) continue;
        TCustomInstallFile* file = Files(i);
        if (!FileExists(file->GetSourcePath())) delete file;
    }
}

}  // namespace kv
