// File-related install objects: objects with an archive, and the file containers that
// hold install files and further containers (file groups, the install driver). A
// container runs the three bulk operations over its files (compress at build time,
// install at run time, plain copy), keeps the byte counts of the progress display and
// passes every report of its files on to its own container.
#pragma once

#include <cstdint>

#include "archive/TKvlnCompress.h"
#include "net/TNetInstallLocation.h"
#include "objects/TFileRecordKeys.h"
#include "objects/TInstallContainer.h"
#include "objects/TInstallParameters.h"

namespace kv {

// The install record of this run: a key under HKEY_LOCAL_MACHINE, empty when there is
// none. Its sub key named after a component keeps that component's downloaded archive.
extern std::string InstallRecordKey;

extern const TEnumInfo TlzhCommandInfo;

enum TInstallFileState : uint8_t { ifsNone, ifsCompress, ifsInstall, ifsCopying };

// How Compress lays out the archives of a build.
enum TCompressOption : uint8_t { coRelocateArchives, coForceNetFilesLocal, coForceFilesNet, coIncludeExcluded };
using TCompressOptions = uint8_t;
constexpr TCompressOptions CompressOptionBit(TCompressOption o) { return static_cast<TCompressOptions>(1u << o); }
constexpr bool InOptions(TCompressOptions set, TCompressOption o) { return (set & CompressOptionBit(o)) != 0; }

// Folder of a net location's archives when the location names no directory.
constexpr const char* kFtpRootFolder = "FTP Root directory";
constexpr const char* kHttpRootFolder = "HTTP Root directory";

// The archive engine that the files of the main archive share; created on first use.
TKvlnCompress& SharedArchiveEngine();
// The driver's distribution type; dtTraditionalNet without a driver.
TDistributeType CurrentDistributeType();

class TFileRelated : public TInstallObject {
    KV_CLASS(TFileRelated, TInstallObject)
public:
    explicit TFileRelated(TComponent* owner);

    bool ArchiveFileTypeSet = false;
    bool DefaultArchiveFileType = false;
    bool InfoRead = false;
    std::string LocalArchive;  // this object's archive as a copy on this machine
    TlzhCommand AddToArchive = lzcOverwrite;
    TDataReceivedEvent OnDataReceived;

    const std::string& ArchiveFile() const { return FArchiveFile; }
    virtual void SetArchiveFile(const std::string& value);
    TCustomPathSpecifier* ArchiveFileType() const { return FArchiveFileType; }
    virtual void SetArchiveFileType(TCustomPathSpecifier* value);
    bool Net() const { return FNet; }
    virtual void SetNet(bool value) { FNet = value; }
    // The server of a network install, or nullptr.
    TCustomNetInstallLocation* NetLocation() const { return FNetLocation; }
    virtual void SetNetLocation(TCustomNetInstallLocation* value);
    // Outside of loading the object is inserted again at its new place among its
    // container's helpers; without a container the value is not taken.
    void SetOrder(int32_t value);

    // Download progress, while this object downloads its archive.
    virtual void DataReceived(TObject* sender, const std::string& fileName, int32_t bytes, int32_t totalBytes,
                              int32_t fileSize, const char* buffer);
    // Fetches this object's archive from its net location into a local file; an archive
    // an earlier run downloaded (before a reboot, say) is used again.
    virtual void DownloadArchive();
    virtual bool HasLocalArchive();
    // Records Path as this object's downloaded archive in the install record.
    virtual void SaveLocalFile(const std::string& path);
    // The archive an earlier run downloaded for this object, when it still exists.
    bool FindLocalFile(std::string& path);
    // ArchiveFileType's path for this object followed by ArchiveFile, no trailing backslash.
    std::string GetArchivePath() override;
    // The folder, relative to a build or server root, of this object's net archives.
    std::string GetNetArchiveDir();
    // The object's own location, else its file container's (for install files), else
    // the driver's.
    static TCustomNetInstallLocation* NetLocationOf(TFileRelated* obj);

    void AfterConstruction() override;
    void Loaded() override;
    void SetContainer(TInstallContainer* value) override;
    void Notification(TComponent* component, TOperation operation) override;

protected:
    // Stores ArchiveFileType and ArchiveFile without the setters' rules.
    void StoreArchive(TCustomPathSpecifier* type, const std::string& file);

private:
    std::string FArchiveFile;
    TCustomPathSpecifier* FArchiveFileType = nullptr;
    TCustomNetInstallLocation* FNetLocation = nullptr;
    bool FNet = true;
};

class TFileContainer : public TFileRelated {
    KV_CLASS(TFileContainer, TFileRelated)
public:
    explicit TFileContainer(TComponent* owner);
    ~TFileContainer() override;

    // Bytes the running operation processes, and bytes of its finished files.
    int64_t TotalSize = 0;
    int64_t BytesDone = 0;
    bool AllowChangeDir = true;
    bool AllowChoice = true;
    std::string GroupName;
    TInstallFileStatusEvent OnStatus;
    TInstallFileNewDiskEvent OnNewDisk;
    TInstallFileNotifyEvent OnReplacing;
    TInstallContainerNotifyEvent OnBeforeInstallObjects;
    TAfterInstallObjectsEvent OnAfterInstallObjects;

    TInstallFileState State() const { return FState; }
    // ifsCompress compresses, ifsInstall processes, ifsCopying copies; the state is
    // ifsNone again afterwards.
    virtual void SetState(TInstallFileState value);
    TStrings* Description() { return &FDescription; }
    void SetDescription(const TStrings* value) { FDescription.Assign(value); }

    virtual void DoNewDisk(TCustomInstallFile* file, TDiskParameter* disk);
    virtual void DoReplacing(TCustomInstallFile* file);
    virtual void DoStatus(TCustomInstallFile* file, TFileStatusParameter* status);
    // FileSize of the (selected) files, with the sub-containers' totals when Recursive.
    virtual int64_t GetSize(bool includeUnselected, bool recursive);
    virtual void CopyFiles();
    virtual void ClearFiles();
    // The build pass: compresses every file below into its archive.
    virtual void Compress(TCompressOptions options);
    // The file among the helpers whose source is SourcePath, or nullptr.
    virtual TCustomInstallFile* FindFile(const std::string& sourcePath);
    virtual int64_t GetCompressedSize(bool includeUnselected);
    virtual std::string GetLocalArchivePath();
    virtual int64_t GetFilesSize(bool includeUnselected) { return GetSize(includeUnselected, false); }
    virtual int64_t GetTotalSize(bool includeUnselected) { return GetSize(includeUnselected, true); }
    // Reads the archive information of the files and of the sub-containers.
    virtual void ReadArchiveInfo();
    // Reads sizes, dates and versions of the source files, here and below.
    virtual void ReadFileInfo();
    virtual bool NeedsArchiveDownload();

    int FileCount() const;
    TCustomInstallFile* Files(int index) const;
    bool HasNetFiles() const;

    void DoInformationEventControl(TObject* sender, int32_t code, TObject* po) override;
    void Install() override;
    int32_t RegisteredType() const override { return rtFileContainer; }
    std::string PathGroupName() const override { return GroupName; }
    // The uninstall record keys of the install running now, or nullptr.
    TFileRecordKeys* RecordKeys() const { return FRecordKeys; }

protected:
    TInstallFileState FState = ifsNone;
    struct TBulkOperationEnd {
        TFileContainer& C;
        ~TBulkOperationEnd();
    };

private:
    // The rules that decide where a helper is compressed during a build.
    void PlaceForBuild(TFileRelated* helper, TCompressOptions options, const std::string& buildDir);
    // The archive members the files install, in the order they come: a plan for the
    // archive engine, which inflates the next ones ahead while a file is installed.
    std::vector<std::string> PlannedMembers() const;
    // Handles a progress or skip report, then adds a finished file's bytes.
    void RouteStatus(TCustomInstallFile* file, TFileStatusParameter* status);
    TStringList FDescription;
    TFileRecordKeys* FRecordKeys = nullptr;
};

// A file container the user can choose on the component selection page.
class TInstallFileGroup : public TFileContainer {
    KV_CLASS(TInstallFileGroup, TFileContainer)
public:
    explicit TInstallFileGroup(TComponent* owner);
    // Frees every install file whose source file does not exist.
    virtual void RemoveMissingFiles();
    void AfterConstruction() override;
};

}  // namespace kv
