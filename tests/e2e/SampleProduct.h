// The sample product on a fresh machine: its definition bound to the setup engine (or a
// probe built on it), its archives made by the definition's own compress pass from
// examples/sample/payload, and the setup program started as the loading program starts it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "runtime/Classes.h"
#include "tests/support/Run.h"

namespace kvtest {

inline std::string SampleDir() { return std::string(KELVANE_SOURCE_DIR) + "/examples/sample"; }

// The low byte of a Windows exit code is what a host sees of it.
inline int HostStatus(int windowsCode) { return windowsCode & 0xFF; }

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An exported registry (REGEDIT4 text) with line ends and blank lines made even, for
// comparing two exports.
inline std::string Comparable(const std::string& exported) {
    std::istringstream in(exported);
    std::string line, out;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out += line + "\n";
    }
    return out;
}

// Script answers for the wizard pages among Pages that this program has: each is passed
// with its Next button, addressed by name. A page class the program lacks is not shown.
inline std::string NextOnPages(std::initializer_list<const char*> pages) {
    std::string answers;
    for (const char* page : pages)
        if (kv::GetClass(page)) answers += "ProceedBtn\n";
    return answers;
}

// Where each payload file lands, below the machine's drive C.
struct TSampleFile {
    const char* Payload;  // below payload/
    const char* Folder;   // "" the product folder, "SYSTEM" the system folder, else a sub folder
};

inline const TSampleFile kSampleFiles[] = {
    {"sample.exe", ""},        {"readme.txt", ""},   {"sample.hlp", ""},      {"sample.ini", ""},
    {"data1.dat", ""},         {"data2.dat", ""},    {"data3.dat", ""},       {"colours.dat", ""},
    {"words.dat", ""},         {"kvshared.dll", "SYSTEM"}, {"kvctl.dll", "SYSTEM"},
    {"docs/manual.txt", "Documentation"}, {"docs/changes.txt", "Documentation"},
    {"examples/first.kvs", "Examples"},   {"examples/second.kvs", "Examples"},
    {"examples/third.kvs", "Examples/Advanced"},
};

class SampleProduct : public ::testing::Test {
protected:
    // A fresh machine of Version, the program bound and the archives built in C:\SOURCE.
    // The install tests do not run the uninstaller: a few bytes stand in for it unless
    // RealUninstaller is set, which keeps the archives small and the runs quick.
    void Prepare(const std::string& version = "NT4", const std::string& definition = "",
                 const std::string& engine = "") {
        Machine = Dir / "machine";
        auto r = Kelvane("machine init --version " + version);
        ASSERT_EQ(r.Status, 0) << r.Output;
        SystemFolder = version == "NT4" ? "WINNT/system32" : "WINDOWS/SYSTEM";
        const std::string def = definition.empty() ? SampleDir() + "/sample.def" : definition;
        r = RunCommand(Bin("kelvane") + " bind " + Quote(def) + " -o " + Quote(Dir / "SETUP.EXE") +
                       (engine.empty() ? "" : " --engine " + Quote(Bin(engine))));
        ASSERT_EQ(r.Status, 0) << r.Output;
        Compress(def, "SOURCE");
    }
    // The definition's compress pass: payload and uninstaller into C:\<Folder>.
    void Compress(const std::string& def, const std::string& folder) {
        const std::string source = Dir / "source";
        if (!std::filesystem::exists(source)) {
            std::filesystem::copy(SampleDir() + "/payload", source, std::filesystem::copy_options::recursive);
            if (RealUninstaller) std::filesystem::copy_file(Bin("uninstall"), source + "/uninstall.exe");
            else Dir.File("source/uninstall.exe", "MZ stand-in for the uninstaller");
        }
        auto r = Kelvane("def compress " + Quote(def) + " --source " + Quote(source) + " --out " +
                         Quote(Machine + "/drive_c/" + folder));
        ASSERT_EQ(r.Status, 0) << r.Output;
    }
    TRunResult Kelvane(const std::string& args) {
        return RunCommand("KELVANE_MACHINE=" + Quote(Machine) + " " + Bin("kelvane") + " " + args);
    }
    TRunResult Setup(const std::string& args = "'-sC:\\SOURCE'", const std::string& env = "") {
        return RunCommand(env + " KELVANE_MACHINE=" + Quote(Machine) + " " + Quote(Dir / "SETUP.EXE") + " " + args);
    }
    // The uninstaller as Windows starts it from the registration, with default answers.
    TRunResult Uninstall(const std::string& product = "Kelvane Sample") {
        const std::string key =
            "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product;
        const std::string records = Query(key);
        const std::string marker = "UninstallString    REG_SZ    ";
        const size_t at = records.find(marker);
        if (at == std::string::npos) return {-1, "no UninstallString in " + records};
        const std::string command = records.substr(at + marker.size(), records.find('\n', at) - at - marker.size());
        const std::string script = Dir.File("answers.txt", "");
        return RunCommand("KELVANE_SCRIPT=" + Quote(script) + " KELVANE_MACHINE=" + Quote(Machine) + " " +
                          Bin("kelvane") + " machine run " + Quote(command) + " --wait");
    }
    std::string Query(const std::string& key) { return Kelvane("machine reg query " + Quote(key)).Output; }
    std::string Journal() { return ReadFile(Machine + "/journal.log"); }
    // Host path of where a sample file lands.
    std::string Installed(const TSampleFile& f) const {
        const std::string name = std::filesystem::path(f.Payload).filename().string();
        const std::string folder = f.Folder;
        if (folder == "SYSTEM") return Machine + "/drive_c/" + SystemFolder + "/" + name;
        return Machine + "/drive_c/Program Files/Kelvane Sample/" + (folder.empty() ? "" : folder + "/") + name;
    }
    std::string Product(const std::string& rel) const { return Machine + "/drive_c/Program Files/Kelvane Sample/" + rel; }
    std::string System(const std::string& name) const { return Machine + "/drive_c/" + SystemFolder + "/" + name; }
    static std::string Payload(const std::string& rel) { return ReadFile(SampleDir() + "/payload/" + rel); }

    TTempDir Dir;
    std::string Machine;
    std::string SystemFolder;
    bool RealUninstaller = false;
};

}  // namespace kvtest
