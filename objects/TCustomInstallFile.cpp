// The install file as the definition describes it: identifiers, the design-time rules,
// streaming, reading its info, the build and the plain copy.
#include "objects/TCustomInstallFile.h"

#include "archive/ArchiveDigests.h"

#include <cstdio>
#include <set>

#include "version/cmp_TVersion.h"
#include "paths/TPathSpecifier.h"
#include "platform/Files.h"
#include "platform/PEImage.h"
#include "routines/routines_Strings.h"
#include "runtime/Streaming.h"

namespace kv {

// The names follow the enumerators' order.
const TEnumInfo InstallFileTypeInfo{
    "TInstallFileType",
    {"iftNormal", "iftJustADLL", "iftApplicationSpecificDLL", "iftVendorSharedDLL", "iftSystemWideDLL"}};
const TEnumInfo InstallFileStateInfo{"TInstallFileState", {"ifsNone", "ifsCompress", "ifsInstall", "ifsCopying"}};

namespace {

// The identifiers in use. A set, not 2000 flags: past 2,000 files the numbers go on.
// Every identifier below Free is taken, so a new one is searched from there, not from 0.
struct TUsedIdentifiers {
    std::set<int32_t> Used;
    // The search start: no identifier below it is free.
    int32_t Free = 0;
    void Clear() {
        Used.clear();
        Free = 0;
    }
};
TUsedIdentifiers& UsedIdentifiers() {
    static TUsedIdentifiers used;
    return used;
}
// The identifiers the constructors take while a definition loads are provisional: the
// first loaded file clears the table once and every loaded file marks its stored one.
bool gIdentifiersReset = false;

// Reads the file's version resource and takes its first translation: two little-endian 16-bit
// words, language then code page. From these it builds the string-table key, for example bytes 09
// 04 B0 04 give "040904B0". It answers whether that table has an OLESelfRegister entry. Any
// missing piece yields false.
bool SelfRegisterMarked(const std::string& sourcePath) {
    uint32_t handle = 0;
    const uint32_t size = GetFileVersionInfoSizeA(sourcePath, &handle);
    if (size == 0) return false;
    std::string block(size, '\0');
    if (!GetFileVersionInfoA(sourcePath, handle, size, block.data())) return false;
    void* buffer = nullptr;
    uint32_t len = 0;
    // Four bytes are needed for the two words read below.
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &buffer, &len) || !buffer || len < 4) return false;
    const auto* pair = static_cast<const uint8_t*>(buffer);
    char code[9];
    std::snprintf(code, sizeof code, "%04X%04X", pair[0] | pair[1] << 8, pair[2] | pair[3] << 8);
    return VerQueryValueA(block.data(), std::string("\\StringFileInfo\\") + code + "\\OLESelfRegister", &buffer, &len);
}

// Exact, case-sensitive comparison; the caller upper-cases the text first.
bool OneOf(const std::string& text, std::initializer_list<const char*> options) {
    for (const char* o : options)
        if (text == o) return true;
    return false;
}

}  // namespace

// Walks the sorted set from Free past consecutive taken numbers. Example: Used {0,1,2,5} with Free
// 0 gives id 3 and Free 4. The next call sees 5 is not 4, so it returns 4 with Free 5. The call
// after that skips 5 and returns 6.
int32_t TakeFileIdentifier() {
    auto& ids = UsedIdentifiers();
    int32_t id = ids.Free;
    for (auto it = ids.Used.lower_bound(id); it != ids.Used.end() && *it == id; ++it) ++id;
    ids.Used.insert(id);
    ids.Free = id + 1;
    return id;
}

// Free is left alone; if Free itself gets marked, TakeFileIdentifier skips it.
void MarkFileIdentifier(int32_t id) { UsedIdentifiers().Used.insert(id); }
void ReleaseFileIdentifier(int32_t id) {
    auto& ids = UsedIdentifiers();
    // Free moves down only for an identifier that was in use and below it. Example: releasing 1
    // with Free 4 sets Free to 1, so the gap is reused next.
    if (ids.Used.erase(id) && id >= 0 && id < ids.Free) ids.Free = id;
}

int IndexOfMemberId(TKvlnCompress& engine, int32_t id) {
    if (engine.FileCount() <= 0) return -1;  // loads the table when not yet loaded
    return engine.FileHeaders().IndexOfId(id);
}

// ---- construction --------------------------------------------------------------------------------

KV_REGISTER_CLASS(TCustomInstallFile, TFileRelated) {}

// Each file joins InstallFileList and takes a provisional identifier. When the file is loaded from
// a definition, Loaded replaces it with the stored one.
TCustomInstallFile::TCustomInstallFile(TComponent* owner) : TFileRelated(owner) {
    Include = true;
    SetNet(false);
    InstallFileList().Add(this);
    UniqueID = TakeFileIdentifier();
}

// The folder is stored without a trailing backslash and the name on its own.
TCustomInstallFile::TCustomInstallFile(TComponent* owner, const std::string& sourcePath)
    : TCustomInstallFile(owner) {
    std::string folder;
    RemoveBackslash(ExtractFilePath(sourcePath), folder);
    SetIncludeFromDir(folder);
    SetFileName(ExtractFileName(sourcePath));
}

TCustomInstallFile::TCustomInstallFile(TComponent* owner, TInstallContainer* container, const std::string& sourcePath)
    : TCustomInstallFile(owner, sourcePath) {
    SetContainer(container);
}

// Besides leaving both lists, the file gives back its identifier for reuse.
TCustomInstallFile::~TCustomInstallFile() {
    InstallFileList().Remove(this);
    DeferredRegistrations().Remove(this);
    ReleaseFileIdentifier(UniqueID);
}

// The one-time Clear drops the provisional identifiers every constructor took. Free returns to 0,
// so files made later search from 0, skipping the stored identifiers marked here.
void TCustomInstallFile::Loaded() {
    if (!gIdentifiersReset) {
        UsedIdentifiers().Clear();
        gIdentifiersReset = true;
    }
    MarkFileIdentifier(UniqueID);
    inherited::Loaded();
}

void TCustomInstallFile::DefineProperties(TFiler& filer) {
    inherited::DefineProperties(filer);
    filer.DefineProperty(
        "UniqueID",
        [this](const TValue& v) {
            // Only integers from 0 to INT32_MAX are accepted; anything else raises an error naming
            // the component.
            if (v.Kind != TValue::vaInt || v.Int < 0 || v.Int > INT32_MAX)
                throw IECustomInstallFile("%s has an invalid UniqueID; it must be a whole number from 0", {Name()});
            UniqueID = static_cast<int32_t>(v.Int);
        },
        [this] { return TValue::Integer(UniqueID); }, true);
}

// ---- paths -----------------------------------------------------------------------------------------

std::string TCustomInstallFile::GetSourcePath() const {
    std::string folder;
    AddBackslash(FIncludeFromDir, folder);
    return folder + FFileName;
}

std::string TCustomInstallFile::GetFullDestPath() {
    std::string folder;
    AddBackslash(GetDestDir(), folder);
    return folder + FDestName;
}

// A file needs its own archive when it has a net location, or when overwriting compares version,
// date or both.
bool TCustomInstallFile::NeedsOwnArchive() const {
    return NetLocation() || OverwriteMode == owVersion || OverwriteMode == owDate || OverwriteMode == owVersionDate;
}

// ---- the design-time rules -----------------------------------------------------------------------

void TCustomInstallFile::SetActiveX(bool value) {
    // Every setter follows this pattern. While loading, the stored value is kept as it is.
    // Otherwise Configure runs with the one new value and all the current others, so the design
    // rules see the change as a whole.
    if (InState(csLoading)) FActiveX = value;
    else Configure(Container(), FIncludeFromDir, value, FFileType, DestDirType(), FDestName, DestDir(), FFileName);
}

void TCustomInstallFile::SetDestName(const std::string& value) {
    if (InState(csLoading)) FDestName = value;
    else Configure(Container(), FIncludeFromDir, FActiveX, FFileType, DestDirType(), value, DestDir(), FFileName);
}

void TCustomInstallFile::SetFileName(const std::string& value) {
    if (InState(csLoading)) FFileName = value;
    else Configure(Container(), FIncludeFromDir, FActiveX, FFileType, DestDirType(), FDestName, DestDir(), value);
}

void TCustomInstallFile::SetFileType(TInstallFileType value) {
    if (InState(csLoading)) FFileType = value;
    else Configure(Container(), FIncludeFromDir, FActiveX, value, DestDirType(), FDestName, DestDir(), FFileName);
}

void TCustomInstallFile::SetIncludeFromDir(const std::string& value) {
    if (InState(csLoading)) FIncludeFromDir = value;
    else Configure(Container(), value, FActiveX, FFileType, DestDirType(), FDestName, DestDir(), FFileName);
}

void TCustomInstallFile::SetDestDir(const std::string& value) {
    if (InState(csLoading)) return TInstallContainer::SetDestDir(value);
    Configure(Container(), FIncludeFromDir, FActiveX, FFileType, DestDirType(), FDestName, value, FFileName);
}

void TCustomInstallFile::SetDestDirType(TCustomPathSpecifier* value) {
    // The flag is recorded even while loading.
    DestDirTypeSet = true;
    if (InState(csLoading)) return TInstallContainer::SetDestDirType(value);
    Configure(Container(), FIncludeFromDir, FActiveX, FFileType, value, FDestName, DestDir(), FFileName);
}

void TCustomInstallFile::SetContainer(TInstallContainer* value) {
    ContainerSet = true;
    if (InState(csLoading)) return TFileRelated::SetContainer(value);
    Configure(value, FIncludeFromDir, FActiveX, FFileType, DestDirType(), FDestName, DestDir(), FFileName);
}

void TCustomInstallFile::Configure(TInstallContainer* container, const std::string& includeFromDir, bool activeX,
                                   TInstallFileType fileType, TCustomPathSpecifier* destDirType,
                                   const std::string& destName, const std::string& destDir,
                                   const std::string& fileName) {
    // The container type is checked before anything is changed.
    if (container && !dynamic_cast<TFileContainer*>(container))
        throw IECustomInstallFile(
            "The following TInstallFile component %s requires the Container property to be a component descended "
            "from the TFileContainer component",
            {Name()});
    // Duplicates are looked up only when the container or source changes. The full source path is
    // searched in the container, and finding this same file is allowed.
    const bool containerChanges = container != Container();
    const bool sourceChanges = fileName != FFileName || includeFromDir != FIncludeFromDir;
    std::string newDestName = destName, newDestDir = destDir;
    if (container && (containerChanges || sourceChanges)) {
        std::string folder;
        AddBackslash(includeFromDir, folder);
        const std::string source = folder + fileName;
        TCustomInstallFile* other = static_cast<TFileContainer*>(container)->FindFile(source);
        if (other && other != this) throw IEfcDuplicateFile("There is already a file with the name :%s", {source});
    }
    // A new non-blank file name becomes the destination name too; a blank one leaves the
    // destination name as it was.
    if (fileName != FFileName && !Trim(fileName).empty()) newDestName = fileName;
    // Upper-cased with its dot, for example "Lib.ocx" gives ".OCX".
    const std::string ext = UpperCase(ExtractFileExt(fileName));
    // On a source change the file type decides, overriding the ActiveX value passed in. Help and
    // contents files register as help. An .OCX is ActiveX. Any other file is ActiveX only when its
    // version resource marks it self-registering; a failed read counts as not marked.
    if (sourceChanges) {
        RegisterAsHelp = ext == ".HLP" || ext == ".CNT";
        if (ext == ".OCX") {
            activeX = true;
        } else {
            std::string folder;
            AddBackslash(includeFromDir, folder);
            try {
                activeX = SelfRegisterMarked(folder + fileName);
            } catch (const std::exception&) {
                activeX = false;
            }
        }
    }
    // Only switching ActiveX on makes the file a system-wide DLL; a file already ActiveX keeps the
    // type passed.
    if (activeX && activeX != FActiveX) fileType = iftSystemWideDLL;
    // For executable-like extensions, a new destination type picks the rules. Windows or BDE DLL
    // folders compare version and date. The system folder makes the file a system-wide DLL.
    if (destDirType != DestDirType() && ext.size() == 4 && OneOf(ext, {".DLL", ".OCX", ".BLL", ".EXE"})) {
        if (IsSpecifierOf(destDirType, "TpsWindow") || IsSpecifierOf(destDirType, "TpsBDEDLL"))
            OverwriteMode = owVersionDate;
        else if (IsSpecifierOf(destDirType, "TpsSystem"))
            fileType = iftSystemWideDLL;
    }
    // These follow only a change of type. Every DLL type compares version and date; shared and
    // system-wide DLLs also update the DLL counter.
    if (fileType != FFileType) {
        if (fileType == iftJustADLL || fileType == iftApplicationSpecificDLL) {
            OverwriteMode = owVersionDate;
        } else if (fileType == iftVendorSharedDLL || fileType == iftSystemWideDLL) {
            UpdateDLLCounter = true;
            OverwriteMode = owVersionDate;
        }
    }
    TInstallContainer::SetDestDirType(destDirType);
    TFileRelated::SetContainer(container);
    // A new container resets the destination to its own folder.
    if (containerChanges) newDestDir = DestDir();
    // A DLL type overrides both the chosen specifier and the folder. Example: an
    // application-specific DLL goes to TpsMainInstall with "\System"; a system-wide DLL goes to
    // TpsSystem with no folder.
    auto fixDestination = [&](const char* specifier, const char* dir) {
        TInstallContainer::SetDestDirType(FindStandardSpecifier(specifier));
        newDestDir = dir;
    };
    if (fileType == iftApplicationSpecificDLL) fixDestination("TpsMainInstall", "\\System");
    else if (fileType == iftVendorSharedDLL) fixDestination("TpsCommonFiles", "\\System");
    else if (fileType == iftSystemWideDLL) fixDestination("TpsSystem", "");
    // The fields are assigned last, because every comparison above has to read the old values.
    FIncludeFromDir = includeFromDir;
    FFileName = fileName;
    TInstallContainer::SetDestDir(newDestDir);
    FDestName = newDestName;
    FFileType = fileType;
    FActiveX = activeX;
}

bool TCustomInstallFile::IsOLESelfRegister() { return SelfRegisterMarked(GetSourcePath()); }

// ---- the file's info -------------------------------------------------------------------------------

void TCustomInstallFile::ReadInfoFromFile() {
    // The date comes from the last-write time. The version is cut to the header's maximum length
    // so that it matches what the archive can hold.
    const std::string path = GetSourcePath();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw IECustomInstallFile(
            "Could not open or find the following file when trying to read the Size, Date, and Version :%s", {path});
    FILETIME written{};
    GetFileTime(h, nullptr, nullptr, &written);
    FileDate = FileTimeToDateTime(written);
    FileSize = static_cast<int32_t>(GetFileSize(h, nullptr));
    CloseHandle(h);
    FileVersion = FileVersionOf(path).substr(0, THeaderRecord::MaxFileVersion);
}

void TCustomInstallFile::ReadInfoFromArchive() {
    IInstallDriver* driver = CurrentInstallDriver();
    // While a driver runs, info already read is not read again.
    if (driver && driver->DriverRunning() && InfoRead) return;
    const TDistributeType type = CurrentDistributeType();
    // Traditional distributions, and non-net files of a traditional net one, read from the archive
    // path itself.
    if (type == dtTraditional || (type == dtTraditionalNet && !Net())) return ReadInfoFrom(TFileRelated::GetArchivePath());
    std::string local;
    if (NeedsOwnArchive() && HasLocalArchive()) {
        // A blank LocalArchive is located first, then read.
        if (Trim(LocalArchive).empty()) FindLocalFile(LocalArchive);
        return ReadInfoFrom(LocalArchive);
    }
    auto* container = dynamic_cast<TFileContainer*>(Container());
    if (!container)
        throw IECustomInstallFile(
            "%s cannot perform ReadInfoFromArchive because either no container is assigned or the container is not "
            "TFileContainer",
            {Name()});
    // A container without a local archive leaves the info unread, with no error.
    if (!container->HasLocalArchive()) return;
    ReadInfoFrom(Trim(container->LocalArchive).empty() ? container->GetLocalArchivePath() : container->LocalArchive);
}

void TCustomInstallFile::ReadInfoFrom(const std::string& path) {
    if (Trim(path).empty())
        throw IECustomInstallFile(
            "Cannot either compress or decompress the following file because it's archive file property is blank. "
            "File is :%s",
            {FFileName});
    IInstallDriver* driver = CurrentInstallDriver();
    std::unique_ptr<TKvlnCompress> own;
    TKvlnCompress* engine = &SharedArchiveEngine();
    // The shared engine is reused only for the running driver's own archive, compared
    // case-insensitively. Any other archive gets a private engine, freed when this method returns.
    if (!driver || !SameText(driver->DriverContainer()->GetArchivePath(), path)) {
        own = std::make_unique<TKvlnCompress>(nullptr);
        engine = own.get();
    }
    VerifyLocalArchive(path);
    engine->SetCompressedFile(path);
    // The member is found by the file's identifier, not its name, matching what CompressFile
    // stored.
    const int index = IndexOfMemberId(*engine, UniqueID);
    if (index < 0)
        throw IECustomInstallFile("%s (%s) is not in the archive %s: no member carries its identifier %d",
                                  {Name(), FFileName, path, UniqueID});
    const THeaderRecord& h = engine->FileHeaders().GetFileHeaders(index).HeaderRecord;
    CompressedSize = h.CompressedSize;
    FileDate = h.FileDate;
    FileSize = h.FileSize;
    FileVersion = h.FileVersion.substr(0, THeaderRecord::MaxFileVersion);
    InfoRead = true;
}

// ---- the build and the plain copy --------------------------------------------------------------------

void TCustomInstallFile::SetState(TInstallFileState value) {
    // FState returns to ifsNone on every way out, thrown or not.
    struct TReset {
        TInstallFileState& State;
        ~TReset() { State = ifsNone; }
    } reset{FState};
    switch (value) {
        case ifsCompress: CompressFile(); break;
        case ifsInstall: Process(); break;
        case ifsCopying: CopyFile(); break;
        case ifsNone: break;
    }
}

void TCustomInstallFile::CompressFile() {
    FState = ifsCompress;
    TKvlnCompress& engine = SharedArchiveEngine();
    // At the end, the shared engine's handlers are cleared so it no longer calls back into this
    // file. The helpers' end report is sent, and any failure it raises is swallowed.
    struct TEnd {
        TCustomInstallFile& F;
        TKvlnCompress& E;
        ~TEnd() {
            E.OnStatus.Clear();
            E.OnAborted.Clear();
            F.FState = ifsNone;
            try {
                F.NotifyHelpers(&F, ncOperationDone, nullptr);
            } catch (...) {
                // An end report must not replace the failure that ended the build.
            }
        }
    } end{*this, engine};
    // The before events run even for an excluded file. A blank archive path then raises even when
    // the file is excluded.
    OnBeforeCompress(this);
    if (Container()) Container()->DoInformationEventControl(this, icFileCompressing, this);
    const std::string archive = GetArchivePath();
    if (Trim(archive).empty())
        throw IECustomInstallFile(
            "Cannot either compress or decompress the following file because it's archive file property is blank. "
            "File is :%s",
            {FFileName});
    // An excluded file stops here: no after events, though the end report is still sent.
    if (!Include) return;
    std::string folder;
    RemoveBackslash(ExtractFilePath(archive), folder);
    if (!folder.empty()) ForceDirectories(folder);
    engine.SetCompressedFile(archive);
    engine.OnAborted = TNotifyEvent([this](TObject*) { Aborted(); });
    engine.OnStatus = TlzhFileStatsEvent([this](TKvlnCompress*, const TlzhFileStats& s) { StatusHandler(s); });
    TStringList files;
    files.Add(GetSourcePath());
    engine.SetFilesToProcess(&files);
    // The member is stored under UniqueID, which ReadInfoFrom later searches for.
    engine.Add(AddToArchive, UniqueID);
    CompressInfo.Status = 2;
    CompressInfo.Archive = engine.CompressedFile();
    OnAfterCompress(this);
    if (Container()) Container()->DoInformationEventControl(this, icFileCompressed, this);
}

void TCustomInstallFile::CopyFile() {
    FState = ifsCopying;
    TKvlnCompress& engine = SharedArchiveEngine();
    struct TEnd {
        TCustomInstallFile& F;
        TKvlnCompress& E;
        ~TEnd() {
            E.OnStatus.Clear();
            F.FState = ifsNone;
            try {
                F.NotifyHelpers(&F, ncOperationDone, nullptr);
            } catch (...) {
                // An end report must not replace the failure that ended the copy.
            }
        }
    } end{*this, engine};
    // An EAbort raised anywhere in here ends only this file's copy, silently. Other failures
    // propagate after the end report.
    try {
        OnBeforeCopy(this);
        if (Container()) Container()->DoInformationEventControl(this, icFileCopying, this);
        if (!Include) return;
        // A blank destination is refused before any folder is created.
        if (Trim(GetDestDir()).empty())
            throw IECustomInstallFile(
                "Cannot compress,copy, or install the following file because it's destination directory is blank. "
                "File is :%s",
                {Name()});
        ForceDirectories(GetDestDir());
        engine.OnStatus = TlzhFileStatsEvent([this](TKvlnCompress*, const TlzhFileStats& s) { StatusHandler(s); });
        engine.CopyFile(GetSourcePath(), GetFullDestPath());
        OnAfterCopy(this);
        if (Container()) Container()->DoInformationEventControl(this, icFileCopied, this);
    } catch (const EAbort&) {
        // The silent abort ends the copy of this file only.
    }
}

}  // namespace kv
