/*
 * Works out where a file-related object's archive lies (a path specifier's path plus a file name)
 * and which net location serves it, and fetches that archive into a local file. A download first
 * tries FindLocalFile. Otherwise it calls the location's Download, with progress sent through
 * DataReceived to OnDataReceived, the helpers and the container. The archive is then verified, and
 * SaveLocalFile records it under InstallRecordKey so a later run can use it again. The setters
 * apply their rules only outside loading. Loaded settles the default archive type and picks up an
 * archive an earlier run downloaded.
 */
#include <memory>

#include "objects/TCustomInstallFile.h"
#include "objects/TFileContainer.h"
#include "objects/NetArchiveDigests.h"
#include "paths/TPathSpecifier.h"
#include "platform/Files.h"
#include "routines/InstallLog.h"
#include "routines/routines_API.h"
#include "routines/routines_Registry.h"
#include "routines/routines_Strings.h"

namespace kv {

std::string InstallRecordKey;
const TEnumInfo TlzhCommandInfo{"TlzhCommand", {"lzcOverwrite", "lzcOnlyAdd"}};

namespace {
// Specifiers that name a complete archive: an object stored there has no file name.
bool NamesWholeArchive(const TCustomPathSpecifier* pathSpec) {
    // Objects stored under these specifiers are the archive itself, so their ArchiveFile stays
    // empty.
    return IsSpecifierOf(pathSpec, "TpsContainerArchiveFile") || IsSpecifierOf(pathSpec, "TpsMainArchiveFile");
}
}  // namespace

TKvlnCompress& SharedArchiveEngine() {
    // The engine is created on the first call and lives until the program ends.
    static TKvlnCompress engine(nullptr);
    return engine;
}

TDistributeType CurrentDistributeType() {
    IInstallDriver* driver = CurrentInstallDriver();
    return driver ? driver->DriverDistributeType() : dtTraditionalNet;
}

// ---- TFileRelated ------------------------------------------------------------------------

KV_REGISTER_CLASS(TFileRelated, TInstallObject) {}

TFileRelated::TFileRelated(TComponent* owner) : TInstallObject(owner) { AutoProcess = true; }

void TFileRelated::AfterConstruction() {
    inherited::AfterConstruction();
    if (DefaultContainer) {
        // DefaultArchiveFileType marks the type as a default, not a choice. Loaded drops it again
        // when the stream set no type.
        StoreArchive(FindStandardSpecifier("TpsContainerArchiveFile"), "");
        DefaultArchiveFileType = true;
    }
}

void TFileRelated::SetArchiveFile(const std::string& value) {
    // While loading, the stored name is kept as read. Otherwise a whole-archive type forces the
    // name to be empty.
    if (!InState(csLoading) && NamesWholeArchive(FArchiveFileType)) FArchiveFile.clear();
    else FArchiveFile = value;
}

void TFileRelated::SetArchiveFileType(TCustomPathSpecifier* value) {
    // This flag is raised even for nullptr, which is how Loaded tells a streamed type from the
    // default one.
    ArchiveFileTypeSet = true;
    if (!InState(csLoading) && value) {
        value->Validate(this);
        if (NamesWholeArchive(value)) FArchiveFile.clear();
    }
    SetReference(FArchiveFileType, value);
}

void TFileRelated::StoreArchive(TCustomPathSpecifier* type, const std::string& file) {
    SetReference(FArchiveFileType, type);
    FArchiveFile = file;
}

void TFileRelated::SetNetLocation(TCustomNetInstallLocation* value) { SetReference(FNetLocation, value); }

void TFileRelated::SetOrder(int32_t value) {
    if (InState(csLoading)) {
        StoreOrder(value);
        return;
    }
    TInstallContainer* container = Container();
    // Re-adding the object places it by its new order. When the order is unchanged, or there is no
    // container, nothing moves.
    if (value == Order() || !container) return;
    container->RemoveHelper(this);
    StoreOrder(value);
    container->AddHelper(this);
}

bool TFileRelated::FindLocalFile(std::string& path) {
    path.clear();
    if (Trim(Name()).empty() || InstallRecordKey.empty()) return false;
    std::string local;
    ReadRegString(hkLocalMachine, InstallRecordKey + "\\" + Name(), "LocalFile", local, "");
    // A recorded file that has been deleted since does not count.
    if (Trim(local).empty() || !FileExists(local)) return false;
    path = local;
    return true;
}

bool TFileRelated::HasLocalArchive() {
    // A non-blank LocalArchive counts without any check that the file exists.
    if (!Trim(LocalArchive).empty()) return true;
    std::string path;
    return FindLocalFile(path);
}

void TFileRelated::SaveLocalFile(const std::string& path) {
    if (Trim(Name()).empty() || Trim(path).empty() || InstallRecordKey.empty()) return;
    try {
        WriteRegString(hkLocalMachine, InstallRecordKey + "\\" + Name(), "LocalFile", path);
    } catch (const Exception&) {
        // Without the record a resumed run downloads the archive again.
    }
}

std::string TFileRelated::GetArchivePath() {
    // Example: a specifier path "C:\Prog\" and the file "data.1" give "C:\Prog\data.1". When the
    // file name is empty, the specifier's trailing backslash is dropped.
    std::string path = FArchiveFileType ? FArchiveFileType->GetPath(this) + FArchiveFile : FArchiveFile;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

TCustomNetInstallLocation* TFileRelated::NetLocationOf(TFileRelated* obj) {
    if (!obj) return DefaultNetLocation;
    if (obj->FNetLocation) return obj->FNetLocation;
    if (dynamic_cast<TCustomInstallFile*>(obj) && obj->Container()) {
        auto* container = dynamic_cast<TFileContainer*>(obj->Container());
        // An install file whose container is not a file container gets nullptr here, not the
        // default location.
        return container ? NetLocationOf(container) : nullptr;
    }
    return DefaultNetLocation;
}

std::string TFileRelated::GetNetArchiveDir() {
    TCustomNetInstallLocation* location = NetLocationOf(this);
    if (!location) throw IEFileRel_NoNetLocation("Could not find a net install location for %s", {Name()});
    const TCustomLoginInformation* info = location->LoginInformation();
    std::string host, folder;
    MakeFolderName(info->Hostname(), host);
    if (!Trim(info->Directory()).empty()) MakeFolderName(info->Directory(), folder);
    else folder = info->Protocol() == ipFTP ? kFtpRootFolder : kHttpRootFolder;
    return host + "\\" + folder;
}

void TFileRelated::DataReceived(TObject*, const std::string& fileName, int32_t bytes, int32_t totalBytes,
                                int32_t fileSize, const char* buffer) {
    TDownloadStatusParameter status;
    status.Bytes = bytes;
    status.FileName = fileName;
    status.FileSize = fileSize;
    status.TotalBytes = totalBytes;
    status.PercentDone = PercentOf(totalBytes, fileSize);
    OnDataReceived(this, fileName, bytes, totalBytes, fileSize, buffer);
    NotifyHelpers(this, ncDownloadStatus, &status);
    if (Container()) Container()->DoInformationEventControl(this, icDownloadProgress, &status);
}

void TFileRelated::DownloadArchive() {
    std::string found;
    // An earlier download is reused, so no network access happens.
    if (FindLocalFile(found)) {
        LocalArchive = found;
        return;
    }
    TCustomNetInstallLocation* location = NetLocationOf(this);
    if (!location) throw Exception(Format("Could not find a net install location for %s", {Name()}));
    // The message names whichever object's login is missing, this object's own location or the
    // driver's.
    if (!IsFilledIn(location->LoginInformation())) {
        if (FNetLocation)
            throw IEFileRelated(
                "%s could not install itself because the TNetLocation component's properties, in the NetLocation "
                "property, have not been filled in",
                {Name()});
        throw IEFileRelated(
            "%s could not install itself because the LoginInformation property of the TInstall component has not "
            "been properly filled in",
            {Name()});
    }
    std::string temp;
    GetTempFile(true, temp);
    // The download goes to a temp file name with the .1 extension.
    LocalArchive = ChangeFileExt(temp, ".1");
    location->OnInternalDataReceived =
        TDataReceivedEvent([this](TObject* sender, const std::string& file, int32_t bytes, int32_t total,
                                  int32_t size, const char* buffer) { DataReceived(sender, file, bytes, total, size, buffer); });
    // After a user abort the partial file is deleted and LocalArchive is cleared, so it is not
    // mistaken for an archive.
    auto cancelled = [&] {
        if (!DownloadAborted) return false;
        DeleteFileA(LocalArchive.c_str());
        LocalArchive.clear();
        return true;
    };
    const TDateTime started = Now();
    try {
        location->Download(ChangeFileExt(Name(), ".1"), LocalArchive);
    } catch (...) {
        // The handler is cleared on both paths so the location stops calling back into this
        // object.
        location->OnInternalDataReceived.Clear();
        if (cancelled()) throw EAIUserAbort();
        throw;
    }
    location->OnInternalDataReceived.Clear();
    if (cancelled()) throw EAIUserAbort();
    LogDownload(*location, ChangeFileExt(Name(), ".1"), LocalArchive, started);
    try {
        VerifyDownloadedArchive(*location, ChangeFileExt(Name(), ".1"), LocalArchive);
    } catch (...) {
        // A refused archive is not kept for a later run either.
        DeleteFileA(LocalArchive.c_str());
        LocalArchive.clear();
        throw;
    }
    // At design time the archive is not recorded for later runs.
    if (!InState(csDesigning)) SaveLocalFile(LocalArchive);
}

void TFileRelated::SetContainer(TInstallContainer* value) {
    TInstallContainer* old = Container();
    inherited::SetContainer(value);
    // Only a real change of container outside loading updates the archive type.
    if (InState(csLoading) || Container() == old) return;
    // Inside a file-related container the object goes into that container's archive. Leaving one
    // drops the container-archive type.
    if (dynamic_cast<TFileRelated*>(Container())) {
        TCustomPathSpecifier* pathSpec = FindStandardSpecifier("TpsContainerArchiveFile");
        SetArchiveFileType(pathSpec);
        FArchiveFile.clear();
    } else if (IsSpecifierOf(FArchiveFileType, "TpsContainerArchiveFile")) {
        SetArchiveFileType(nullptr);
    }
}

void TFileRelated::Loaded() {
    if (DefaultArchiveFileType && !ArchiveFileTypeSet) SetArchiveFileType(nullptr);
    DefaultArchiveFileType = false;
    inherited::Loaded();
    std::string found;
    if (FindLocalFile(found)) LocalArchive = found;
}

void TFileRelated::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation != opRemove || !component) return;
    if (component == FNetLocation) SetNetLocation(nullptr);
    // The pointer is cleared without the setter's validation or its clearing of the name.
    if (component == FArchiveFileType) SetReference(FArchiveFileType, {});
}

}  // namespace kv
