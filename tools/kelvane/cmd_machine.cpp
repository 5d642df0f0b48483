// kelvane machine: look at and work on the emulated Windows machine.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "net/TrustStore.h"
#include "platform/Boot.h"
#include "platform/FileStream.h"
#include "platform/Modules.h"
#include "platform/Ole.h"
#include "platform/PEExports.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "tools/kelvane/Command.h"

namespace kv::cli {

// lnk and progman (cmd_machine_shell.cpp): true when Args named one of them.
bool MachineShellCommand(const TArgs& args, int& result);

namespace {

// Command-line text is UTF-8; the machine's is code page 1252.
std::string In(const std::string& s) { return Utf8ToAnsi(s); }
// Converts each line back to UTF-8 for the terminal, one line per call.
void Out(const std::string& s) { std::cout << AnsiToUtf8(s) << "\n"; }

// Returns 2, so the shell can tell a malformed command line from a failed command.
int Usage() {
    std::cerr << "usage: kelvane machine [--machine DIR] COMMAND\n"
                 "  init [--version Win95|Win98|NT4|NT351|Win32s]\n"
                 "  boot | info | journal\n"
                 "  path WINPATH              host path of a Windows path\n"
                 "  short WINPATH             its 8.3 form\n"
                 "  lnk WINPATH               what a shell link file holds\n"
                 "  progman [GROUP]           Program Manager's groups and items, or one group's DDE data\n"
                 "  reg query KEY\n"
                 "  reg set KEY NAME TYPE DATA   NAME @ for the default value; TYPE REG_SZ,\n"
                 "                               REG_EXPAND_SZ, REG_DWORD, REG_BINARY (hex), REG_MULTI_SZ (\\0 between)\n"
                 "  reg delete KEY [NAME]\n"
                 "  reg export [KEY] | reg import FILE\n"
                 "  inuse add|remove WINPATH | inuse list\n"
                 "  run COMMANDLINE [--wait]\n"
                 "  exports WINPATH           the exports of a PE image\n"
                 "  regsvr32 [/u] WINPATH     call its DllRegisterServer (DllUnregisterServer)\n"
                 "  trust [add PEMFILE]       the HTTPS trust store, or add certificate authorities to it\n";
    return 2;
}

// ParseRootKey splits the root name from the subkey path; with create set, a missing key is made.
// It throws on failure, and the caller must close the returned key.
HKEY OpenFull(const std::string& fullKey, bool create) {
    HKEY root, key;
    std::string sub;
    if (!ParseRootKey(fullKey, root, sub)) throw Exception("Unknown root key in " + fullKey);
    LONG rc = create ? RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
                     : RegOpenKeyExA(root, sub.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc) throw Exception(fullKey + ": " + SysErrorMessage(rc));
    return key;
}

// Indexes 0 to 7 follow the values of the REG_* constants; any other type is shown by number.
std::string TypeName(DWORD type) {
    static const char* const names[] = {"REG_NONE",  "REG_SZ",               "REG_EXPAND_SZ", "REG_BINARY",
                                        "REG_DWORD", "REG_DWORD_BIG_ENDIAN", "REG_LINK",      "REG_MULTI_SZ"};
    return type < 8 ? names[type] : "type " + std::to_string(type);
}

// A string ends at its first NUL. A DWORD is read from 4 little-endian bytes: 10 00 00 00 gives
// "0x10 (16)". A DWORD of any other length, and every type not handled above, is shown as hex.
// REG_MULTI_SZ items are joined with a literal \0, the same form that Set reads back.
std::string DataText(DWORD type, const std::string& data) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) return data.substr(0, data.find('\0'));
    if (type == REG_DWORD && data.size() == 4) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data[i]);
        return Format("0x%x (%u)", {v, v});
    }
    if (type == REG_MULTI_SZ) {
        std::string s;
        for (const auto& item : SplitMultiSz(data)) s += (s.empty() ? "" : "\\0") + item;
        return s;
    }
    std::string hex;
    for (unsigned char c : data) hex += Format("%.2x", {static_cast<int>(c)});
    return hex;
}

// Lists the key's values first and then the full names of its subkeys, one level deep.
int Query(const std::string& fullKey) {
    HKEY key = OpenFull(fullKey, false);
    Out(fullKey);
    TRegValue v;
    // RegEnumValue returns false once i passes the last value.
    for (DWORD i = 0; RegEnumValue(key, i, v); ++i)
        Out("    " + (v.Name.empty() ? "(Default)" : v.Name) + "    " + TypeName(v.Type) + "    " + DataText(v.Type, v.Data));
    for (const std::string& sub : RegSubKeyNames(key)) Out(fullKey + "\\" + sub);
    RegCloseKey(key);
    return 0;
}

int Set(const std::string& fullKey, const std::string& name, const std::string& typeName, const std::string& text) {
    DWORD type;
    std::string data;
    if (typeName == "REG_SZ" || typeName == "REG_EXPAND_SZ") {
        type = typeName == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
        // String data is stored with its terminating NUL.
        data = text + '\0';
    } else if (typeName == "REG_DWORD") {
        int64_t v;
        // Both signed and unsigned forms are accepted, from INT32_MIN to UINT32_MAX; -1 is stored
        // as FF FF FF FF.
        if (!TryStrToInt64(text, v) || v < INT32_MIN || v > UINT32_MAX) throw Exception("Not a number: " + text);
        type = REG_DWORD;
        // The low byte is stored first, so the layout matches what DataText reads.
        for (int i = 0; i < 4; ++i) data += static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    } else if (typeName == "REG_BINARY") {
        type = REG_BINARY;
        if (text.size() % 2) throw Exception("Hexadecimal data needs two digits a byte: " + text);
        for (size_t i = 0; i < text.size(); i += 2) {
            int32_t b;
            // The "$" prefix makes TryStrToInt read hex. The '-' checks reject pairs such as "-1"
            // that would otherwise parse as a number. For example, "0aff" gives the bytes 0x0a and
            // 0xff.
            if (!TryStrToInt("$" + text.substr(i, 2), b) || text[i] == '-' || text[i + 1] == '-')
                throw Exception("Not hexadecimal: " + text);
            data += static_cast<char>(b);
        }
    } else if (typeName == "REG_MULTI_SZ") {
        type = REG_MULTI_SZ;
        // Splits at the two characters \0 and ends each item with a NUL; the final extra NUL ends
        // the list. For example, "a\0b" gives a NUL b NUL NUL. When no separator is left, sep -
        // start is very large and substr takes the rest of the text.
        for (size_t start = 0;;) {
            size_t sep = text.find("\\0", start);
            data += text.substr(start, sep - start) + '\0';
            if (sep == std::string::npos) break;
            start = sep + 2;
        }
        data += '\0';
    } else {
        throw Exception("Unknown type " + typeName);
    }
    HKEY key = OpenFull(fullKey, true);
    // A name of "@" is passed as the empty name, the key's default value.
    LONG rc = RegSetValueExA(key, name == "@" ? "" : name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size()));
    RegFlushKey(key);
    RegCloseKey(key);
    // rc is checked only after the key is closed, so a failed write does not leave the key open.
    if (rc) throw Exception(fullKey + ": " + SysErrorMessage(rc));
    return 0;
}

// With a name, only that value is deleted. Without one, the whole key is deleted; an empty subkey
// is refused, so a root key itself is never deleted.
int Delete(const std::string& fullKey, const std::string* name) {
    if (name) {
        HKEY key = OpenFull(fullKey, false);
        LONG rc = RegDeleteValueA(key, *name == "@" ? "" : name->c_str());
        RegCloseKey(key);
        if (rc) throw Exception(*name + ": " + SysErrorMessage(rc));
        return 0;
    }
    HKEY root;
    std::string sub;
    if (!ParseRootKey(fullKey, root, sub) || sub.empty()) throw Exception("Cannot delete " + fullKey);
    TRegistry reg;
    reg.SetRootKey(root);
    if (!reg.DeleteKey("\\" + sub)) throw Exception(fullKey + ": " + SysErrorMessage(GetLastError()));
    return 0;
}

int Info() {
    TMachine& m = Machine();
    const TVersionPreset* p = FindVersionPreset(m.VersionName());
    Out("Machine:   " + Utf8ToAnsi(m.Root()));
    Out(Format("Version:   %s (%s): platform %d, %d.%d, build %d %s",
               {p ? p->Title : "", m.VersionName(), m.PlatformId(), m.MajorVersion(), m.MinorVersion(),
                m.BuildNumber() & (m.IsNT() ? 0xFFFFFFFFu : 0xFFFFu), m.CSDVersion()}));
    Out("Windows:   " + m.WindowsDir());
    Out("System:    " + m.SystemDir());
    Out("Temp:      " + m.TempDir());
    Out(Format("Language:  code page %d, language 0x%.4x", {m.CodePage(), m.LanguageId()}));
    Out(Format("Screen:    %d x %d, caption %d", {m.ScreenWidth(), m.ScreenHeight(), m.CaptionHeight()}));
    for (const auto& d : m.Drives()) {
        // A drive type outside 0 to 6 is shown as "unknown".
        static const char* const types[] = {"unknown", "none", "removable", "fixed", "remote", "cdrom", "ramdisk"};
        std::string line = Format("Drive %s:  %s %s", {std::string(1, d.Letter), types[d.Type < 7 ? d.Type : 0],
                                                         Utf8ToAnsi(d.HostDir)});
        // DiskFree takes the drive by number, counting from A as 1, so C gives 3.
        if (d.Capacity) line += Format(", %d bytes, %d free", {d.Capacity, DiskFree(static_cast<BYTE>(d.Letter - '@'))});
        Out(line);
    }
    for (const auto& s : m.UncShares()) Out("Share:     " + s.Name + " " + Utf8ToAnsi(s.HostDir));
    return 0;
}

int Exports(const std::string& path) {
    TFileStream s(path, fmOpenRead | fmShareDenyWrite);
    TPEImageExports x;
    // ReadPEExports returns false for a file that is not a PE image.
    if (!ReadPEExports(s, x)) throw Exception(path + " is not a PE image");
    Out(Format("%s, machine 0x%.4x, %s %s", {x.Is64 ? "PE32+" : "PE32", x.Machine, x.IsDll ? "DLL" : "program",
                                              x.DllName}));
    for (const TPEExport& e : x.Exports)
        Out(Format("%6d  %s", {e.Ordinal, e.Name.empty() ? "(by ordinal only)" : e.Name}) +
            (e.Forwarder.empty() ? "" : " -> " + e.Forwarder));
    return 0;
}

// What regsvr32 does: load the DLL, call its registration function, free it.
int RegSvr32(const std::string& path, bool unregister) {
    const std::string function = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) throw Exception("LoadLibrary(\"" + path + "\") failed: " + SysErrorMessage(GetLastError()));
    FARPROC proc = GetProcAddress(h, function.c_str());
    // The error code is taken before FreeLibrary can change it.
    if (!proc) {
        DWORD e = GetLastError();
        FreeLibrary(h);
        throw Exception(path + " has no entry point " + function + ": " + SysErrorMessage(e));
    }
    HRESULT result;
    // OLE stays initialised only for the call. The catch releases OLE and the DLL if the call
    // throws, then rethrows.
    OleInitialize(nullptr);
    try {
        result = static_cast<HRESULT>(proc());
    } catch (...) {
        OleUninitialize();
        FreeLibrary(h);
        throw;
    }
    OleUninitialize();
    FreeLibrary(h);
    // Any result other than S_OK, including other success codes, returns 1.
    if (result != S_OK) {
        Out(Format("%s in %s failed. Return code was: 0x%.8x", {function, path, static_cast<uint32_t>(result)}));
        return 1;
    }
    Out(function + " in " + path + " succeeded.");
    return 0;
}

int CmdMachine(const TArgs& argsIn) {
    TArgs args = argsIn;
    std::string machineDir;  // empty: the default folder
    // --machine is recognised only as the first two arguments; it is removed so that args[0] is
    // the command.
    if (args.size() >= 2 && args[0] == "--machine") {
        machineDir = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return Usage();
    const std::string& cmd = args[0];
    // at() would throw if an argument were missing, but each call below is guarded by a size
    // check.
    auto arg = [&](size_t i) { return In(args.at(i)); };
    if (cmd == "init") {
        // Without --version the machine is NT4; any other argument count prints the usage.
        std::string version = "NT4";
        if (args.size() == 3 && args[1] == "--version") version = args[2];
        else if (args.size() != 1) return Usage();
        if (!FindVersionPreset(version)) throw Exception("Unknown Windows version " + version);
        // A new folder becomes a freshly installed Windows of that version.
        UseMachine(machineDir, version);
        std::string root = Machine().Root();
        // When the folder already holds a machine of another version, its version name differs
        // from the preset's, and init fails rather than report a machine it did not make.
        if (!SameText(Machine().VersionName(), FindVersionPreset(version)->Name))
            throw Exception("The machine in " + root + " is already " + Machine().VersionName());
        Out("Machine in " + Utf8ToAnsi(root) + " (" + Machine().VersionName() + ")");
        return 0;
    }
    // Commands other than init use the folder as it stands; with no --machine the default folder
    // is used.
    if (!machineDir.empty()) UseMachine(machineDir);
    if (cmd == "boot" && args.size() == 1) {
        BootMachine();
        return 0;
    }
    if (cmd == "info" && args.size() == 1) return Info();
    // lnk and progman are tried first, and result is set only when they match.
    if (int result; MachineShellCommand(args, result)) return result;
    if (cmd == "journal" && args.size() == 1) {
        for (const auto& line : Machine().JournalLines()) Out(line);
        return 0;
    }
    if ((cmd == "path" || cmd == "short") && args.size() == 2) {
        if (cmd == "path") {
            // The host path is printed without Out's conversion from code page 1252.
            std::cout << HostPath(arg(1)) << "\n";
            return 0;
        }
        std::string s = ShortPathName(arg(1));
        // An empty result means the lookup failed, and the error comes from GetLastError.
        if (s.empty()) throw EOSError(GetLastError());
        Out(s);
        return 0;
    }
    if (cmd == "reg" && args.size() >= 2) {
        const std::string& sub = args[1];
        if (sub == "query" && args.size() == 3) return Query(arg(2));
        // The type name is compared with ASCII names, so it is passed without conversion.
        if (sub == "set" && args.size() == 6) return Set(arg(2), arg(3), args[4], arg(5));
        if (sub == "delete" && (args.size() == 3 || args.size() == 4)) {
            // name stays alive in this block while Delete uses its address.
            std::string name = args.size() == 4 ? arg(3) : "";
            return Delete(arg(2), args.size() == 4 ? &name : nullptr);
        }
        if (sub == "export" && args.size() <= 3) {
            std::cout << RegExport(args.size() == 3 ? arg(2) : "");
            return 0;
        }
        if (sub == "import" && args.size() == 3) {
            // The file is a host path read with ifstream, so it is not converted.
            std::ifstream in(args[2], std::ios::binary);
            if (!in) throw Exception("Cannot read " + args[2]);
            std::ostringstream text;
            text << in.rdbuf();
            RegImport(text.str());
            return 0;
        }
        return Usage();
    }
    if (cmd == "inuse" && args.size() >= 2) {
        if (args[1] == "add" && args.size() == 3) {
            AddInUse(arg(2));
            return 0;
        }
        // Returns 1 when RemoveInUse reports false.
        if (args[1] == "remove" && args.size() == 3) return RemoveInUse(arg(2)) ? 0 : 1;
        if (args[1] == "list" && args.size() == 2) {
            for (const auto& p : InUseList()) Out(p);
            return 0;
        }
        return Usage();
    }
    if (cmd == "trust" && args.size() == 1) {
        std::string bundle = MachineCertificateBundle();
        std::cout << (bundle.empty() ? "the host's certificate store" : bundle) << "\n";
        return 0;
    }
    if (cmd == "trust" && args.size() == 3 && args[1] == "add") {
        std::cout << "added to " << AddMachineCertificate(args[2]) << "\n";
        return 0;
    }
    if (cmd == "exports" && args.size() == 2) return Exports(arg(1));
    if (cmd == "regsvr32" && args.size() == 2) return RegSvr32(arg(1), false);
    // /u is matched without regard to case.
    if (cmd == "regsvr32" && args.size() == 3 && SameText(args[1], "/u")) return RegSvr32(arg(2), true);
    if (cmd == "run" && (args.size() == 2 || (args.size() == 3 && args[2] == "--wait"))) {
        int code = 0;
        // The program is waited for only with --wait; the call returns the program's exit code, or
        // 0 without a wait. A result below 32 is treated as an error code.
        UINT r = StartProgram(arg(1), SW_SHOWNORMAL, args.size() == 3, &code);
        if (r < 32) throw Exception(SysErrorMessage(r));
        return code;
    }
    return Usage();
}

}  // namespace

KV_COMMAND(machine, "machine [--machine DIR] init|boot|info|path|short|reg|inuse|journal|run|exports|regsvr32|trust ...",
           CmdMachine);

}  // namespace kv::cli
