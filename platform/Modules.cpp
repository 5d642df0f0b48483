/*
 * Loaded DLLs are emulated without running their code. LoadLibraryA finds the file, keeps it open
 * for reading, reads its export directory and files it under a new handle. GetProcAddress ties an
 * export to one of 512 fixed procedures through a slot table, and calling that procedure lands in
 * CallSlot, which logs the call and returns a result. FreeLibrary counts loads down and, at the
 * last one, clears the module's slots and closes its file. gLock guards the module map, the slot
 * table and both counters.
 */
#include "platform/Modules.h"

#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/PEExports.h"
#include "platform/PEFormat.h"
#include "platform/Processes.h"

namespace kv {

namespace {

// Procedures are plain function pointers, so each is one of a fixed set of functions
// that knows its slot; a slot names the module and export it stands for. Slots are
// taken in turn, so a freed module's procedure keeps pointing at nothing for a while.
constexpr size_t kSlots = 512;

// Live is false for a slot never handed out or cleared by FreeLibrary, and then its procedure
// throws.
struct TProcSlot {
    bool Live = false;
    uintptr_t Module = 0;
    std::string Path;    // the module's file
    std::string Key;     // and its identity, which machine.ini's paths are matched against
    std::string Export;  // its name, or "#ordinal"
};

// Slots is keyed by ordinal, so looking up an export by name and by ordinal yields the same
// procedure.
struct TModule {
    std::string Path, Key;
    HANDLE File = INVALID_HANDLE_VALUE;
    int Loads = 0;
    TPEImageExports Image;
    std::map<uint32_t, size_t> Slots;  // ordinal -> slot
};

std::mutex gLock;
std::map<uintptr_t, TModule> gModules;
std::array<TProcSlot, kSlots> gSlots;
// Where the search for a free slot starts; it moves past each slot taken, so a freed slot is
// reused as late as possible.
size_t gNextSlot = 0;
// Module handles stand where Windows would map the image: 64 KiB apart, never reused.
uintptr_t gNextBase = 0x10000000;

template <class T>
T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// Casting to unsigned lets negative HRESULTs shift without sign fill; shifts 28 down to 0 give
// eight digits, so E_NOTIMPL prints as 0x80004001.
std::string Hex32(HRESULT v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) s += digits[(static_cast<uint32_t>(v) >> shift) & 15];
    return s;
}

// The result machine.ini names for File in Section; S_OK when it names none.
HRESULT ConfiguredResult(const std::string& section, const std::string& path, const std::string& key) {
    // The file is read again at every call, so edits apply to the next call.
    const std::string ini = Machine().RootFile("machine.ini");
    for (const auto& [name, value] : LoadIniHost(ini).Entries(section)) {
        TResolvedPath r;
        // An entry that resolves matches by file identity, so any spelling of the same file
        // counts; one that fails to resolve is compared as text with the path. The first match
        // wins.
        bool same = ResolvePath(Trim(name), r) == ERROR_SUCCESS ? r.Key() == key : SameText(Trim(name), path);
        if (!same) continue;
        int32_t result;
        // A value that is not an integer throws, naming the file, section and entry.
        if (!TryStrToInt(Trim(value), result))
            throw Exception(ini + ": [" + section + "] " + name + " is not a result code: " + value);
        return result;
    }
    return S_OK;
}

intptr_t CallSlot(size_t index) {
    TProcSlot slot;
    {
        std::lock_guard<std::mutex> lock(gLock);
        // The slot is copied under the lock, so the lookup and journal write below run unlocked
        // while FreeLibrary may clear it.
        slot = gSlots[index];
    }
    if (!slot.Live) throw Exception("A procedure of a DLL that was freed was called");
    HRESULT result;
    std::string what;
    if (slot.Export == "DllRegisterServer") {
        result = ConfiguredResult("SelfRegistration", slot.Path, slot.Key);
        what = "self-registration";
    } else if (slot.Export == "DllUnregisterServer") {
        result = ConfiguredResult("SelfUnregistration", slot.Path, slot.Key);
        what = "self-unregistration";
    } else {
        result = E_NOTIMPL;
        what = "Windows code";
    }
    Machine().Journal("call " + slot.Export + " of " + slot.Path + " (" + what + ", not run): " + Hex32(result));
    return result;
}

// Each instantiation is a distinct plain function that knows its slot index.
template <size_t I>
intptr_t Procedure() {
    return CallSlot(I);
}

template <size_t... I>
constexpr std::array<FARPROC, sizeof...(I)> MakeProcedures(std::index_sequence<I...>) {
    return {&Procedure<I>...};
}

// Built at compile time; kProcedures[i] is the address handed out for slot i.
constexpr std::array<FARPROC, kSlots> kProcedures = MakeProcedures(std::make_index_sequence<kSlots>());

// The dot must come after the last separator: "x.d\lib" has none and so gets ".dll".
bool HasExtension(const std::string& name) {
    size_t slash = name.find_last_of("\\/:");
    size_t dot = name.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// The file LoadLibrary takes for Name, as Windows searches for it.
bool FindModuleFile(const std::string& name, TResolvedPath& found) {
    std::string n = HasExtension(name) ? name : name + ".dll";
    std::vector<std::string> tries;
    // A name with any separator or drive colon is tried only as given; a bare name goes through
    // the search order below.
    if (n.find_first_of("\\/:") != std::string::npos) {
        tries.push_back(n);
    } else {
        std::string program = ParamStr(0);
        size_t slash = program.rfind('\\');
        if (slash != std::string::npos) tries.push_back(program.substr(0, slash + 1) + n);
        // The bare name resolves against the current folder.
        tries.push_back(n);
        tries.push_back(Machine().SystemDir() + "\\" + n);
        tries.push_back(Machine().WindowsDir() + "\\" + n);
    }
    for (const std::string& t : tries) {
        TResolvedPath r;
        // The first existing file that is not a folder wins.
        if (ResolvePath(t, r) == ERROR_SUCCESS && r.Exists && !r.IsDir) {
            found = r;
            return true;
        }
    }
    return false;
}

}  // namespace

HMODULE LoadLibraryA(const char* fileName) {
    TResolvedPath r;
    if (!fileName || !*fileName || !FindModuleFile(fileName, r)) return Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
    const std::string path = r.Win.Full(), key = r.Key();
    {
        std::lock_guard<std::mutex> lock(gLock);
        // Matching by Key makes different spellings of one loaded file share its handle and count.
        for (auto& [handle, m] : gModules)
            if (m.Key == key) {
                ++m.Loads;
                return reinterpret_cast<HMODULE>(handle);
            }
    }
    // Read sharing only: other programs may read the file but not write or delete it while it is
    // loaded.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // A missing file or folder becomes ERROR_MOD_NOT_FOUND; other errors pass through.
        return Fail<HMODULE>(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ERROR_MOD_NOT_FOUND : e, nullptr);
    }
    TModule m;
    m.Path = path;
    m.Key = key;
    m.File = file;
    m.Loads = 1;
    bool image;
    {
        THandleStream s(file);
        // Only images whose export directory reads and whose machine is i386 are kept.
        image = ReadPEExports(s, m.Image) && m.Image.Machine == pe::IMAGE_FILE_MACHINE_I386;
    }
    if (!image) {
        CloseHandle(file);
        return Fail<HMODULE>(ERROR_BAD_EXE_FORMAT, nullptr);
    }
    std::lock_guard<std::mutex> lock(gLock);
    // Handles go 0x10000000, 0x10010000 and so on, none reused.
    uintptr_t handle = gNextBase;
    gNextBase += 0x10000;
    gModules.emplace(handle, std::move(m));
    return reinterpret_cast<HMODULE>(handle);
}

BOOL FreeLibrary(HMODULE module) {
    HANDLE file;
    {
        std::lock_guard<std::mutex> lock(gLock);
        auto it = gModules.find(reinterpret_cast<uintptr_t>(module));
        if (it == gModules.end()) return Fail(ERROR_MOD_NOT_FOUND, false);
        if (--it->second.Loads > 0) return true;
        // Clearing the slots makes procedures still held by callers throw instead of acting for
        // another module.
        for (const auto& [ordinal, slot] : it->second.Slots) gSlots[slot] = TProcSlot();
        file = it->second.File;
        gModules.erase(it);
    }
    // The handle is closed outside the lock.
    CloseHandle(file);
    return true;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gModules.find(reinterpret_cast<uintptr_t>(module));
    if (it == gModules.end()) return Fail<FARPROC>(ERROR_MOD_NOT_FOUND, nullptr);
    TModule& m = it->second;
    const auto asked = reinterpret_cast<uintptr_t>(procName);
    const TPEExport* e;
    // Below 0x10000 the pointer value is an ordinal, as MakeIntResourceA makes it.
    if (asked < 0x10000) {
        e = m.Image.FindOrdinal(static_cast<uint32_t>(asked));
        if (!e) return Fail<FARPROC>(ERROR_INVALID_ORDINAL, nullptr);
    } else {
        e = m.Image.Find(procName);
        if (!e) return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
    }
    // An export already given a slot returns that same procedure.
    auto known = m.Slots.find(e->Ordinal);
    if (known != m.Slots.end()) return kProcedures[known->second];
    // The scan wraps: starting at 510 it tries 510, 511, 0, 1 and so on.
    for (size_t n = 0; n < kSlots; ++n) {
        size_t i = (gNextSlot + n) % kSlots;
        if (gSlots[i].Live) continue;
        // One procedure per address-table slot: the first name that reaches it labels it.
        const TPEExport* first = m.Image.FindOrdinal(e->Ordinal);
        // An export with no name is labelled by ordinal, e.g. "#12".
        gSlots[i] = {true, it->first, m.Path, m.Key, first->Name.empty() ? "#" + std::to_string(e->Ordinal) : first->Name};
        gNextSlot = (i + 1) % kSlots;
        m.Slots[e->Ordinal] = i;
        return kProcedures[i];
    }
    // All 512 slots live.
    return Fail<FARPROC>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
}

bool LoadedModuleFileName(HMODULE module, std::string& path) {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gModules.find(reinterpret_cast<uintptr_t>(module));
    if (it == gModules.end()) return false;
    path = it->second.Path;
    return true;
}

}  // namespace kv
