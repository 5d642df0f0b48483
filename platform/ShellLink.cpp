/*
 * Implements the shell link COM object in process. TShellLink keeps one TShellLinkData record: the
 * IShellLinkA setters check and fill it, and IPersistFile turns it into .lnk bytes with
 * EncodeShellLink or back with DecodeShellLink. Setters run their change through Change or
 * Guarded, so an allocation failure becomes E_OUTOFMEMORY and the dirty flag is set only once the
 * change has completed. Save works on a copy of the record, adding the relative path and a
 * normalized show command, and writes through a temporary file that is renamed over the target. In
 * this file objects are made only by CoCreateInstance, and ShellLinkData leads from an interface
 * pointer back to the record.
 */
#include "platform/ShellLink.h"

#include <cstring>
#include <new>

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/ShellLinkFile.h"

namespace kv {

const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Runs Body, turning an exhausted heap into the COM result.
template <class F>
HRESULT Guarded(F body) {
    // Only std::bad_alloc is caught; any other exception thrown by the body passes on to the
    // caller.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CopyOut(const std::string& text, char* buffer, int size) {
    if (!buffer || size < 1) return E_INVALIDARG;
    // Truncates to what fits and keeps room for the NUL: "hello world" into a buffer of size 5
    // gives "hell" and still answers S_OK.
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return S_OK;
}

// Any byte below 0x20 counts, so tabs and line breaks make a path unusable as well.
bool HasControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20) return true;
    return false;
}

// A path the object may store: shorter than MAX_PATH, no control characters.
bool PlainPath(const char* p) { return p && std::strlen(p) < MAX_PATH && !HasControl(p); }

// The full form of a path, or "" when Windows would refuse it.
std::string FullPath(const std::string& path) {
    TWinPath w;
    if (ParseWinPath(path, w, true) != ERROR_SUCCESS) return "";
    std::string full = w.Full();
    // A full form of MAX_PATH characters or more is treated like an unparsable path, so callers
    // only need to test for "".
    return full.size() < MAX_PATH ? full : "";
}

// A serial number for the volume that stays the same for the same drive.
DWORD VolumeSerial(char drive) {
    const TDrive* d = Machine().FindDrive(drive);
    uint32_t h = 2166136261u;
    // Mixes the drive letter and then each byte of the drive's host folder into the hash. The same
    // letter on the same host folder always gives the same serial, and a letter with no drive is
    // hashed alone.
    for (char c : std::string(1, drive) + (d ? d->HostDir : std::string())) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h;
}

// "..\..\App\tool.exe" style path of Target seen from folder Base; "" across roots.
std::string RelativeTo(const std::string& base, const std::string& target) {
    TWinPath b, t;
    // ParseWinPath answers nonzero on failure, so a path that does not parse gives "", the same as
    // paths on different roots.
    if (ParseWinPath(base, b, false) || ParseWinPath(target, t, false) || !SameText(b.Root(), t.Root())) return "";
    size_t common = 0;
    while (common < b.Parts.size() && common < t.Parts.size() && SameText(b.Parts[common], t.Parts[common])) ++common;
    // When the base lies wholly inside the target's path, the result starts with ".". For base
    // C:\App and target C:\App\tool.exe this gives ".\tool.exe". For base C:\Links the common
    // count is 0, so one ".." is added per remaining base part: "..\App\tool.exe".
    std::string rel = common == b.Parts.size() ? "." : "";
    for (size_t i = common; i < b.Parts.size(); ++i) rel += rel.empty() ? ".." : "\\..";
    for (size_t i = common; i < t.Parts.size(); ++i) rel += "\\" + t.Parts[i];
    return rel;
}

class TShellLink final : public IShellLinkA, public IPersistFile {
public:
    // IUnknown, answered alike through both interfaces.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_POINTER;
        // IUnknown is always handed out as the IShellLinkA pointer, so both interfaces report the
        // same identity.
        if (iid == IID_IUnknown || iid == IID_IShellLinkA) *object = static_cast<IShellLinkA*>(this);
        else if (iid == IID_IPersistFile) *object = static_cast<IPersistFile*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++FRefs; }
    ULONG Release() override {
        ULONG n = --FRefs;
        // The destructor is private, so the object can be destroyed only here, when the last
        // reference is released.
        if (n == 0) delete this;
        return n;
    }

    // IShellLinkA
    HRESULT SetPath(const char* file) override;
    HRESULT GetPath(char* file, int size, WIN32_FIND_DATAA* data, DWORD flags) override;
    HRESULT SetArguments(const char* args) override {
        // The length is checked before Change runs, so an overlong argument string leaves the
        // stored one as it was and the dirty flag unset.
        if (!args || std::strlen(args) > kMaxLinkString) return E_INVALIDARG;
        return Change([&] { FLink.Arguments = args; });
    }
    HRESULT GetArguments(char* args, int size) override { return CopyOut(FLink.Arguments, args, size); }
    HRESULT SetWorkingDirectory(const char* dir) override {
        if (!PlainPath(dir)) return E_INVALIDARG;
        return Change([&] { FLink.WorkingDir = dir; });
    }
    HRESULT GetWorkingDirectory(char* dir, int size) override { return CopyOut(FLink.WorkingDir, dir, size); }
    HRESULT SetDescription(const char* name) override {
        if (!name || std::strlen(name) > INFOTIPSIZE) return E_INVALIDARG;
        return Change([&] { FLink.Description = name; });
    }
    HRESULT GetDescription(char* name, int size) override { return CopyOut(FLink.Description, name, size); }
    HRESULT SetHotkey(WORD hotkey) override {
        return Change([&] { FLink.HotKey = hotkey; });
    }
    HRESULT GetHotkey(WORD* hotkey) override {
        if (!hotkey) return E_POINTER;
        *hotkey = FLink.HotKey;
        return S_OK;
    }
    HRESULT SetShowCmd(int showCmd) override {
        return Change([&] { FLink.ShowCommand = static_cast<DWORD>(showCmd); });
    }
    HRESULT GetShowCmd(int* showCmd) override {
        if (!showCmd) return E_POINTER;
        *showCmd = static_cast<int>(FLink.ShowCommand);
        return S_OK;
    }
    HRESULT SetIconLocation(const char* iconPath, int icon) override {
        if (!PlainPath(iconPath)) return E_INVALIDARG;
        return Change([&] {
            FLink.IconLocation = iconPath;
            FLink.IconIndex = icon;
        });
    }
    HRESULT GetIconLocation(char* iconPath, int size, int* icon) override {
        // The icon index is written out before CopyOut checks the buffer, so a bad buffer still
        // sets *icon.
        if (!icon) return E_POINTER;
        *icon = FLink.IconIndex;
        return CopyOut(FLink.IconLocation, iconPath, size);
    }
    HRESULT SetRelativePath(const char* pathRel, DWORD /*reserved*/) override {
        if (!PlainPath(pathRel)) return E_INVALIDARG;
        // An empty string clears the base. A non-empty one is stored in its full form, so Save can
        // compare its folder with the target's full path.
        std::string full = *pathRel ? FullPath(pathRel) : "";
        if (*pathRel && full.empty()) return E_INVALIDARG;
        return Change([&] { FRelativeBase = full; });
    }

    // IPersistFile
    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = CLSID_ShellLink;
        return S_OK;
    }
    HRESULT IsDirty() override { return FDirty ? S_OK : S_FALSE; }
    HRESULT Load(const WCHAR* fileName, DWORD mode) override;
    HRESULT Save(const WCHAR* fileName, BOOL remember) override;
    HRESULT SaveCompleted(const WCHAR* /*fileName*/) override { return S_OK; }

    const TShellLinkData& Data() const { return FLink; }

private:
    ~TShellLink() = default;
    template <class F>
    HRESULT Change(F change) {
        // The dirty flag is set only after the change returns; if the change throws bad_alloc, the
        // object stays as clean as it was.
        return Guarded([&]() -> HRESULT {
            change();
            FDirty = true;
            return S_OK;
        });
    }
    // The file name of a Load or Save in ANSI, or "" when it cannot be a path.
    static std::string FileNameOf(const WCHAR* fileName);
    HRESULT WriteWhole(const std::string& path, const std::string& bytes);

    ULONG FRefs = 1;
    TShellLinkData FLink;
    std::string FRelativeBase;  // full path given to SetRelativePath
    std::string FCurFile;
    bool FDirty = false;
};

HRESULT TShellLink::SetPath(const char* file) {
    if (!PlainPath(file)) return E_INVALIDARG;
    return Guarded([&]() -> HRESULT {
        // The new target is built on a copy and assigned only at the end, so a refused path or an
        // allocation failure leaves the old target and all its details in place.
        TShellLinkData link = FLink;
        link.HasLinkInfo = false;
        link.LocalBasePath.clear();
        link.NetName.clear();
        link.CommonPathSuffix.clear();
        link.VolumeLabel.clear();
        // Details of the previous target are cleared first, so an empty path or a target that is
        // not found keeps none of its old attributes, dates or size.
        link.DriveType = link.DriveSerialNumber = link.FileAttributes = link.FileSize = 0;
        link.CreationTime = link.AccessTime = link.WriteTime = FILETIME{};
        if (*file) {
            TWinPath w;
            if (ParseWinPath(file, w, true) != ERROR_SUCCESS || w.FullSize() >= MAX_PATH) return E_INVALIDARG;
            // The names as they are on disk, as the shell keeps them.
            TResolvedPath r;
            // The on-disk spelling is used only when it resolves and still fits under MAX_PATH;
            // otherwise the spelling as given is kept.
            if (ResolvePath(w.Full(), r) == ERROR_SUCCESS && r.Win.FullSize() < MAX_PATH) w = r.Win;
            link.HasLinkInfo = true;
            // A drive letter makes a local target. Otherwise the target is a UNC path, split into
            // the \\server\share name and the rest of the full path after the root.
            if (w.Drive) {
                link.LocalBasePath = w.Full();
                link.DriveType = GetDriveTypeA(w.Root().c_str());
                link.DriveSerialNumber = VolumeSerial(w.Drive);
            } else {
                link.NetName = "\\\\" + w.Server + "\\" + w.Share;
                std::string full = w.Full();
                link.CommonPathSuffix = full.size() > w.Root().size() ? full.substr(w.Root().size()) : "";
            }
            WIN32_FIND_DATAA fd;
            HANDLE h = FindFirstFileA(w.Full().c_str(), &fd);
            if (h != INVALID_HANDLE_VALUE) {
                FindClose(h);
                link.FileAttributes = fd.dwFileAttributes;
                link.CreationTime = fd.ftCreationTime;
                link.AccessTime = fd.ftLastAccessTime;
                link.WriteTime = fd.ftLastWriteTime;
                // Only the low 32 bits of the target's size are stored.
                link.FileSize = fd.nFileSizeLow;
            }
        }
        FLink = std::move(link);
        FDirty = true;
        return S_OK;
    });
}

HRESULT TShellLink::GetPath(char* file, int size, WIN32_FIND_DATAA* data, DWORD flags) {
    return Guarded([&]() -> HRESULT {
        std::string path = FLink.TargetPath();
        // With SLGP_SHORTPATH the short name is used when one is found; otherwise the stored long
        // path is returned as it is.
        if ((flags & SLGP_SHORTPATH) && !path.empty()) {
            std::string s = ShortPathName(path);
            if (!s.empty()) path = s;
        }
        if (data) {
            std::memset(data, 0, sizeof *data);
            data->dwFileAttributes = FLink.FileAttributes;
            data->ftCreationTime = FLink.CreationTime;
            data->ftLastAccessTime = FLink.AccessTime;
            data->ftLastWriteTime = FLink.WriteTime;
            data->nFileSizeLow = FLink.FileSize;
            std::string name = ExtractFileName(path);
            // The structure was zeroed and at most MAX_PATH - 1 bytes are copied, so cFileName
            // always ends with a NUL.
            std::strncpy(data->cFileName, name.c_str(), MAX_PATH - 1);
        }
        HRESULT hr = CopyOut(path, file, size);
        // With no target, the buffer holds an empty string and the answer is S_FALSE rather than
        // S_OK.
        if (ComSucceeded(hr) && path.empty()) return S_FALSE;  // no target
        return hr;
    });
}

std::string TShellLink::FileNameOf(const WCHAR* fileName) {
    // The count stops at MAX_PATH, so an unterminated or overlong name is refused without reading
    // past that point.
    size_t n = WideLength(fileName, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    std::string name = WideToAnsi(std::u16string(fileName, n));
    return FullPath(name);
}

HRESULT TShellLink::Load(const WCHAR* fileName, DWORD /*mode*/) {
    return Guarded([&]() -> HRESULT {
        if (!fileName) return E_INVALIDARG;
        std::string path = FileNameOf(fileName);
        if (path.empty()) return E_INVALIDARG;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return ComResultFromWin32(GetLastError());
        std::string bytes;
        char buf[8192];
        DWORD got = 0;
        BOOL ok;
        // A link file is small; one far larger than any link is refused before it fills memory.
        while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr)) && got > 0 && bytes.size() < (16u << 20))
            bytes.append(buf, got);
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(h);
        if (error) return ComResultFromWin32(error);
        TShellLinkData link;
        std::string why;
        if (bytes.size() >= (16u << 20) || !DecodeShellLink(bytes, link, why)) return E_FAIL;
        FLink = std::move(link);
        // A loaded link starts with no relative base, so a later Save does not apply a base set
        // for some earlier link.
        FRelativeBase.clear();
        FCurFile = path;
        FDirty = false;
        return S_OK;
    });
}

HRESULT TShellLink::Save(const WCHAR* fileName, BOOL remember) {
    return Guarded([&]() -> HRESULT {
        std::string path = fileName ? FileNameOf(fileName) : FCurFile;
        if (path.empty()) return E_INVALIDARG;
        TShellLinkData link = FLink;
        // The relative path is worked out at save time from the current target, and only for a
        // target that has link info; FLink itself is not changed.
        if (!FRelativeBase.empty() && link.HasLinkInfo)
            link.RelativePath = RelativeTo(ExtractFileDir(FRelativeBase), link.TargetPath());
        // Only the saved copy is normalized, so GetShowCmd still returns whatever value was set.
        if (link.ShowCommand != SW_SHOWMAXIMIZED && link.ShowCommand != SW_SHOWMINNOACTIVE)
            link.ShowCommand = SW_SHOWNORMAL;
        HRESULT hr = WriteWhole(path, EncodeShellLink(link));
        if (ComFailed(hr)) return hr;
        // A save under another name with remember false leaves the current file and the dirty flag
        // alone.
        if (remember || !fileName) {
            FCurFile = path;
            FDirty = false;
        }
        return S_OK;
    });
}

HRESULT TShellLink::WriteWhole(const std::string& path, const std::string& bytes) {
    // The folder first, so that a missing one is told as CreateFile would tell it.
    const std::string dir = ExtractFileDir(path);
    DWORD attrs = GetFileAttributesA(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        // A path that exists but is not a folder, and a missing folder that reports
        // ERROR_FILE_NOT_FOUND, are both turned into ERROR_PATH_NOT_FOUND.
        DWORD e = attrs == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_PATH_NOT_FOUND;
        return ComResultFromWin32(e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
    }
    char temp[MAX_PATH];
    // The temporary file is made in the target's own folder, so MoveFileExA renames it within that
    // folder.
    if (!GetTempFileNameA(ExtractFileDir(path).c_str(), "lnk", 0, temp)) return ComResultFromWin32(GetLastError());
    HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = ERROR_SUCCESS;
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError();
    } else {
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            error = GetLastError();
        else if (written != bytes.size())
            error = ERROR_DISK_FULL;
        if (!CloseHandle(h) && !error) error = GetLastError();
    }
    if (!error && !MoveFileExA(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING)) error = GetLastError();
    // On any failure the temporary file is deleted, so the old link file, or none, is left as it
    // was.
    if (error) {
        DeleteFileA(temp);
        return ComResultFromWin32(error);
    }
    return S_OK;
}

}  // namespace

const TShellLinkData* ShellLinkData(IUnknown* object) {
    void* link = nullptr;
    // QueryInterface adds a reference, which is released again once the implementation has been
    // found.
    if (!object || ComFailed(object->QueryInterface(IID_IShellLinkA, &link))) return nullptr;
    auto* shellLink = static_cast<IShellLinkA*>(link);
    // Another implementation of IShellLinkA fails the cast and gets nullptr.
    auto* impl = dynamic_cast<TShellLink*>(shellLink);
    const TShellLinkData* data = impl ? &impl->Data() : nullptr;
    shellLink->Release();
    return data;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Only the Explorer shell brings the shell link class.
    if (clsid != CLSID_ShellLink || !(context & CLSCTX_INPROC_SERVER) || Machine().DefaultShellFolders().empty())
        return REGDB_E_CLASSNOTREG;
    TShellLink* link = new (std::nothrow) TShellLink;
    if (!link) return E_OUTOFMEMORY;
    // The new object starts with one reference and QueryInterface adds another. The Release below
    // drops the first, so a refused interface deletes the object, and on success the caller holds
    // the only reference.
    HRESULT hr = static_cast<IShellLinkA*>(link)->QueryInterface(iid, object);
    static_cast<IShellLinkA*>(link)->Release();
    return hr;
}

}  // namespace kv
