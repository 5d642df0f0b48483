// The three ways a link is written: a shell link file through the shell's link object,
// an internet shortcut (an INI file), or a Program Manager item.
#include "paths/routines_ExpandPaths.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Ole.h"
#include "platform/ProgMan.h"
#include "platform/ShellLink.h"
#include "platform/WideText.h"
#include "routines/TUndoJournal.h"
#include "routines/routines_Strings.h"
#include "shell/TInstallShellLink.h"
#include "shell/TProgramManager.h"

namespace kv {

namespace {

// A failed COM call, carried to the one place that reports it.
struct TComFailure {
    HRESULT Result;
};

void Check(HRESULT result) {
    if (ComFailed(result)) throw TComFailure{result};
}

// The text a failed result is reported with.
std::string ComResultText(HRESULT result) {
    switch (result) {
        case 0: return {};
        case E_UNEXPECTED: return TranslateText("Indicates an unexpected error occurred");
        case CLASS_E_NOAGGREGATION:
            return TranslateText("Indicates this class cannot be created as part of an aggregate");
        case REGDB_E_CLASSNOTREG:
            return TranslateText("Indicates that a specified class is not registered in the registration database");
        case E_OUTOFMEMORY: return TranslateText("Out of memory");
        case E_INVALIDARG: return TranslateText("Indicates one or more arguments are invalid");
        default: return ComErrorMessage(result);
    }
}

// Releases a COM interface when it goes out of scope.
template <class I>
struct TComRef {
    I* Ptr = nullptr;
    ~TComRef() {
        if (Ptr) Ptr->Release();
    }
    void** Out() { return reinterpret_cast<void**>(&Ptr); }
};

std::string FolderOf(const std::string& path) {
    std::string folder;
    RemoveBackslash(ExtractFilePath(path), folder);
    return folder;
}

}  // namespace

void TCustomInstallShellLink::InitCom() {
    if (FComInitialised) return;
    const HRESULT result = CoInitialize(nullptr);
    if (result != S_OK && result != S_FALSE)
        throw IEInstallShellLink("Could not initialize IShellLink with following error code returned: %d",
                                 {static_cast<int32_t>(result)});
    FComInitialised = true;
}

void TCustomInstallShellLink::InstallByShellLink() {
    try {
        // The application initialised COM when it started.
        FComInitialised = true;
        UndoBeforeFolders(GetDestDir());
        ForceDirectories(GetDestDir());
        std::string arguments;
        ExpandMetaVariables(Parameters, this, arguments);
        const std::string target = GetObjectPath();
        TComRef<IShellLinkA> link;
        Check(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.Out()));
        Check(link.Ptr->SetPath(target.c_str()));
        Check(link.Ptr->SetHotkey(HotKey));
        Check(link.Ptr->SetArguments(arguments.c_str()));
        Check(link.Ptr->SetWorkingDirectory(FolderOf(target).c_str()));
        TComRef<IPersistFile> file;
        Check(link.Ptr->QueryInterface(IID_IPersistFile, file.Out()));
        UndoBeforeWrite(LinkFilePath());
        Check(file.Ptr->Save(AnsiToWide(LinkFilePath()).c_str(), true));
        UndoAfterWrite(LinkFilePath());
    } catch (const TComFailure& failure) {
        throw IEInstallShellLink(
            "The TCustomInstallShellLink %s name could not be installed. The following error was reported %s. Error "
            "code %d",
            {Name(), ComResultText(failure.Result), static_cast<int32_t>(failure.Result)});
    } catch (const Exception& e) {
        throw IEInstallShellLink(
            "The TCustomInstallShellLink %s name could not be installed. The following error was reported %s",
            {Name(), e.Message()});
    }
}

void TCustomInstallShellLink::InstallUrlLink() {
    UndoBeforeFolders(GetDestDir());
    ForceDirectories(GetDestDir());
    UndoBeforeWrite(LinkFilePath());
    TIniFile(LinkFilePath()).WriteString("InternetShortcut", "URL", ObjectLocation());
    UndoAfterWrite(LinkFilePath());
}

void TCustomInstallShellLink::InstallByProgramManager() {
    // A link in the Programs menu becomes an item, and so does a main link: its group's
    // folder below the Programs menu is the Program Manager group, or the product would
    // have no shortcuts at all on Windows NT 3.5x. Other folders have no Program Manager
    // counterpart.
    if (!IsSpecifierOf(DestDirType(), "TpsProgramMenu") && !dynamic_cast<TInstallMainLink*>(this)) return;
    const std::string group = Trim(ExtractFileName(GetDestDir()));
    if (group.empty())
        throw IEInstallShellLink("The LinkName is blank for %s and therefore could not be installed", {Name()});
    TProgramManager& pm = ProgramManager();
    UndoBeforeHostFile(ProgManStorePath());
    pm.CreateGroup(group);
    const std::string item = ChangeFileExt(LinkName(), "");
    if (pm.IndexOfItem(item) >= 0) pm.ReplaceItem(item);
    std::string arguments;
    ExpandMetaVariables(Parameters, this, arguments);
    const std::string target = GetObjectPath();
    pm.AddItem("\"" + target + "\" " + arguments, item, "", 0, "\"" + FolderOf(target) + "\"", "");
}

}  // namespace kv
