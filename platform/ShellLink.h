// The shell link object of the machine's shell (class CLSID_ShellLink): IShellLinkA to
// describe a shortcut, IPersistFile to save it as a .lnk file and load one back.
// Created with CoCreateInstance; machines without the Explorer shell (Windows NT 3.51,
// Win32s) do not have the class.
#pragma once

#include "platform/ComObjects.h"
#include "platform/Files.h"
#include "platform/WideText.h"

namespace kv {

extern const CLSID CLSID_ShellLink;  // {00021401-0000-0000-C000-000000000046}
extern const IID IID_IShellLinkA;    // {000214EE-0000-0000-C000-000000000046}
extern const IID IID_IPersistFile;   // {0000010B-0000-0000-C000-000000000046}

// GetPath flags.
enum : DWORD { SLGP_SHORTPATH = 1, SLGP_UNCPRIORITY = 2, SLGP_RAWPATH = 4 };

// Texts are the machine's ANSI strings. A buffer getter copies as much as fits with a
// NUL and answers E_INVALIDARG for no buffer or a size below 1. Paths (target, working
// folder, icon file, relative base) of MAX_PATH characters or more, or with characters
// Windows refuses in a path, answer E_INVALIDARG and change nothing; so does a
// description over INFOTIPSIZE characters or arguments over 65535.
struct IShellLinkA : IUnknown {
    // The target's full path; the target's attributes, dates and size are taken when
    // it exists. An empty path clears the target.
    virtual HRESULT SetPath(const char* file) = 0;
    virtual HRESULT GetPath(char* file, int size, WIN32_FIND_DATAA* data, DWORD flags) = 0;
    virtual HRESULT SetArguments(const char* args) = 0;
    virtual HRESULT GetArguments(char* args, int size) = 0;
    virtual HRESULT SetWorkingDirectory(const char* dir) = 0;
    virtual HRESULT GetWorkingDirectory(char* dir, int size) = 0;
    virtual HRESULT SetDescription(const char* name) = 0;
    virtual HRESULT GetDescription(char* name, int size) = 0;
    // Virtual-key code in the low byte, HOTKEYF_* modifiers in the high byte.
    virtual HRESULT SetHotkey(WORD hotkey) = 0;
    virtual HRESULT GetHotkey(WORD* hotkey) = 0;
    // SW_SHOWNORMAL, SW_SHOWMAXIMIZED or SW_SHOWMINNOACTIVE; others save as SW_SHOWNORMAL.
    virtual HRESULT SetShowCmd(int showCmd) = 0;
    virtual HRESULT GetShowCmd(int* showCmd) = 0;
    virtual HRESULT SetIconLocation(const char* iconPath, int icon) = 0;
    virtual HRESULT GetIconLocation(char* iconPath, int size, int* icon) = 0;
    // The full path the link file will have (or a file beside it): Save stores the
    // target's path relative to that file's folder, for finding a moved target.
    virtual HRESULT SetRelativePath(const char* pathRel, DWORD reserved) = 0;

protected:
    ~IShellLinkA() = default;
};

enum : DWORD { STGM_READ = 0, STGM_WRITE = 1, STGM_READWRITE = 2 };
constexpr int INFOTIPSIZE = 1024;

struct IPersistFile : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    virtual HRESULT IsDirty() = 0;  // S_OK when changed since the last load or save, else S_FALSE
    // Reads a link file. Missing: the Win32 error as a result; not a link: E_FAIL.
    virtual HRESULT Load(const WCHAR* fileName, DWORD mode) = 0;
    // Writes the link file under a temporary name in its folder and renames it over
    // the old one, so a failure leaves the old file (or none) and no half file. A name
    // of MAX_PATH characters or more, or a bad one: E_INVALIDARG. Folders that cannot
    // be written: the Win32 error as a result (ComResultFromWin32). A null name saves
    // to the file last loaded or saved with Remember.
    virtual HRESULT Save(const WCHAR* fileName, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(const WCHAR* fileName) = 0;

protected:
    ~IPersistFile() = default;
};

// The link data of the object behind an IShellLinkA or IPersistFile of CLSID_ShellLink
// (tests and tools look at it); nullptr for any other object.
struct TShellLinkData;
const TShellLinkData* ShellLinkData(IUnknown* object);

}  // namespace kv
