// One file of the product: compressed into an archive as a member carrying its
// UniqueID at build time; at run time extracted to its destination under its overwrite
// rule, diverted to a numbered name when the destination is in use, counted as a
// shared DLL, registered as a help file or ActiveX server, and recorded for the
// uninstaller. While the definition is edited it derives its file type, overwrite mode
// and destination from its name and destination type.
#pragma once

#include "objects/TFileContainer.h"

namespace kv {

enum TInstallFileType : uint8_t {
    iftNormal, iftJustADLL, iftApplicationSpecificDLL, iftVendorSharedDLL, iftSystemWideDLL
};
extern const TEnumInfo InstallFileTypeInfo;
extern const TEnumInfo InstallFileStateInfo;

// What the build records of a file: Status 2 when compressed in this build; NetArchive
// when the file has an archive of its own on the server; the archive last written.
struct TCompressInfo {
    uint8_t Status = 0;
    bool NetArchive = false;
    std::string Archive;
};

// Identifiers 0..1999 are handed out first, as always; past 2,000 live files the next
// free number above is taken (the archive field is 32 bits).
constexpr int32_t kFirstIdentifierRange = 2000;
// Marks and frees install-file identifiers in the process-wide table.
int32_t TakeFileIdentifier();
void MarkFileIdentifier(int32_t id);
void ReleaseFileIdentifier(int32_t id);

class TCustomInstallFile : public TFileRelated {
    KV_CLASS(TCustomInstallFile, TFileRelated)
public:
    explicit TCustomInstallFile(TComponent* owner);
    // The plain constructor, then the source folder and name of SourcePath.
    TCustomInstallFile(TComponent* owner, const std::string& sourcePath);
    // As above, then placed in Container.
    TCustomInstallFile(TComponent* owner, TInstallContainer* container, const std::string& sourcePath);
    ~TCustomInstallFile() override;

    bool Diverted = false;  // installed under a numbered name; replaces the destination at reboot
    bool Replace = false;   // outcome of the overwrite decision of the last install
    int32_t CompressedSize = 0;
    TCompressInfo CompressInfo;
    TDateTime FileDate = 0;
    int32_t FileSize = 0;
    std::string FileVersion;  // at most 20 characters
    TOverwriteType OverwriteMode = owAlways;
    bool RegisterAsHelp = false;
    bool RunAfterInstall = false;  // the driver starts the installed file after the run
    bool UpdateDLLCounter = false;
    int32_t UniqueID = 0;
    TInstallFileNotifyEvent OnAfterCompress, OnAfterCopy, OnAfterInstall;
    TInstallFileNotifyEvent OnBeforeCompress, OnBeforeCopy, OnBeforeInstall;
    TInstallFileStatusEvent OnStatus;
    TInstallFileNewDiskEvent OnNewDisk;
    TInstallFileNotifyEvent OnReplacing;

    bool ActiveX() const { return FActiveX; }
    virtual void SetActiveX(bool value);
    const std::string& DestName() const { return FDestName; }
    virtual void SetDestName(const std::string& value);
    const std::string& FileName() const { return FFileName; }
    virtual void SetFileName(const std::string& value);
    TInstallFileType FileType() const { return FFileType; }
    virtual void SetFileType(TInstallFileType value);
    const std::string& IncludeFromDir() const { return FIncludeFromDir; }
    virtual void SetIncludeFromDir(const std::string& value);
    TInstallFileState State() const { return FState; }
    virtual void SetState(TInstallFileState value);

    // Raises EAIUserAbort: the engine's handler for a cancelled operation.
    virtual void Aborted();
    virtual void RegisterActiveXDLL();
    virtual void RegisterActiveXEXE();
    // The destination is about to be replaced; diverts the file when it is in use.
    virtual void PrepareReplace();
    virtual void CompressFile();
    virtual void CopyFile();
    virtual void ReadInfoFromArchive();
    virtual void ReadInfoFromFile();
    virtual bool IsOLESelfRegister();
    virtual bool IncrementSharedDLLCount();

    // IncludeFromDir with a trailing backslash, then FileName.
    std::string GetSourcePath() const;
    // GetDestDir with a trailing backslash, then DestName.
    std::string GetFullDestPath();
    // The file has a net location of its own, or its overwrite rule needs the archived
    // version or date before anything is downloaded.
    bool NeedsOwnArchive() const;
    void RegisterActiveX();

    int32_t RegisteredType() const override { return rtInstallFile; }
    void SetDestDir(const std::string& value) override;
    void SetDestDirType(TCustomPathSpecifier* value) override;
    void SetContainer(TInstallContainer* value) override;
    void Process() override;
    void Install() override;
    void FinishAfterReboot() override;
    void WriteUninstallInfo(const std::string& key) override;
    std::string GetArchivePath() override;
    std::string PathLinkTarget() override { return GetFullDestPath(); }
    void Loaded() override;
    void DefineProperties(TFiler& filer) override;

protected:
    // The design-time rules: every setter passes the current values with one replaced.
    void Configure(TInstallContainer* container, const std::string& includeFromDir, bool activeX,
                   TInstallFileType fileType, TCustomPathSpecifier* destDirType, const std::string& destName,
                   const std::string& destDir, const std::string& fileName);
    void StatusHandler(const TlzhFileStats& stats);
    void NewDiskHandler(TKvlnCompress* engine, int32_t diskNumber, std::string& path);
    TInstallFileState FState = ifsNone;

private:
    // Reads the info of this file's member from the archive at Path.
    void ReadInfoFrom(const std::string& path);
    // Picks the engine, downloads what is needed and extracts the file into DestDir.
    void Extract(const std::string& destDir);
    void RunExtraction(TKvlnCompress& engine, const std::string& destDir);
    // PrepareReplace found the destination in DestDir free and nothing has run since.
    bool LookStands(const std::string& destDir) const;
    // Help registration, shared-DLL count, reboot work or ActiveX registration.
    void AfterInstall();
    void ArrangeReplaceAtReboot(const std::string& destPath, const std::string& tempName);
    void CheckDestination();

    bool FActiveX = false;
    // What PrepareReplace of the install running now found at the destination: whether a
    // file stood there (for the install log), and whether it found FPlacedDir + FDestName
    // free and its folder there. That spares the extraction a second look while nothing
    // has run in between that may change it: no handler (the count of handlers called
    // then, in 32 bits), no wait for a disk or a download (they clear it). Kept in the
    // padding after FActiveX: a product has thousands of install files.
    bool FLookKnown : 1 = false;
    bool FLookExisted : 1 = false;
    bool FLookFree : 1 = false;
    bool FLookFolder : 1 = false;
    uint32_t FLookHandlers = 0;
    // The folder the install running now puts the file in: worked out after the
    // replacing handlers, which may change it, and used by the extraction and the
    // uninstall record. Empty outside a run of Process.
    std::string FPlacedDir;
    std::string FDestName;
    std::string FFileName;
    TInstallFileType FFileType = iftNormal;
    std::string FIncludeFromDir;
};

class TInstallFile : public TCustomInstallFile {
    KV_CLASS(TInstallFile, TCustomInstallFile)
public:
    using TCustomInstallFile::TCustomInstallFile;
};

// The index of the first member of the engine's archive whose identifier is Id, or -1.
int IndexOfMemberId(TKvlnCompress& engine, int32_t id);

}  // namespace kv
