// The sample product built on an author's machine with kelvane build, and installed on
// fresh users' machines from what the build left: the folder set, the self-extracting
// executable, floppies, servers. The builds are made once for all tests of a program.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <memory>
#include <string>

#include "tests/e2e/SampleProduct.h"

namespace kvtest {

// The sample with its file groups stored in the main archive: a self-extracting
// setup.exe then carries every file.
inline std::string SampleInOneArchive() {
    std::string def = ReadFile(SampleDir() + "/sample.def");
    for (const char* archive : {"    ArchiveFile = '\\docs.1'\n", "    ArchiveFile = '\\examples.1'\n"})
        def.erase(def.find(archive), std::string(archive).size());
    for (size_t at; (at = def.find("ArchiveFileType = psInstallSource")) != std::string::npos;)
        def.replace(at, std::string("ArchiveFileType = psInstallSource").size(), "ArchiveFileType = psContainerArchiveFile");
    return def;
}

// One author's machine, shared by the tests of this program; each build is made once.
class TAuthor {
public:
    static TAuthor& Get() {
        static TAuthor author;
        return author;
    }
    // The set built from Definition (text) with Options; its host folder, or "" after a
    // failed build (then Log holds why).
    std::string Build(const std::string& key, const std::string& definition, const std::string& options) {
        auto found = FBuilt.find(key);
        if (found != FBuilt.end()) return found->second;
        const std::string def = Dir.File(key + "/" + key + ".def", definition);
        const std::string out = Dir / (key + "/set");
        auto r = RunCommand(Bin("kelvane") + " build " + Quote(def) + " -o " + Quote(out) + " --machine " +
                            Quote(Machine) + " --source " + Quote(Source) + " " + options);
        Log[key] = r.Output;
        return FBuilt[key] = r.Status == 0 ? out : std::string();
    }
    TTempDir Dir;
    std::string Machine, Source;
    std::map<std::string, std::string> Log;

private:
    TAuthor() {
        Machine = Dir / "author";
        RunCommand("KELVANE_MACHINE=" + Quote(Machine) + " " + Bin("kelvane") + " machine init");
        Source = Dir / "source";
        std::filesystem::copy(SampleDir() + "/payload", Source, std::filesystem::copy_options::recursive);
        Dir.File("source/uninstall.exe", "MZ stand-in for the uninstaller");
    }
    std::map<std::string, std::string> FBuilt;
};

class Distribution : public SampleProduct {
protected:
    // A fresh user's machine.
    void FreshMachine(const std::string& version = "NT4") {
        Machine = Dir / "user";
        auto r = Kelvane("machine init --version " + version);
        ASSERT_EQ(r.Status, 0) << r.Output;
        SystemFolder = version == "NT4" ? "WINNT/system32" : "WINDOWS/SYSTEM";
    }
    // Copies the named files of a set into C:\<Folder> of the user's machine.
    void CopySet(const std::string& set, const std::string& folder, std::initializer_list<const char*> names) {
        std::filesystem::create_directories(Machine + "/drive_c/" + folder);
        for (const char* name : names)
            std::filesystem::copy_file(set + "/" + name, Machine + "/drive_c/" + folder + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    // The host file of a program of the user's machine: WinRel below C:\, or "A:\..." on
    // the floppy. Windows has no execute permission; the machine gives it when it starts a
    // program.
    std::string Runnable(const std::string& winRel) {
        std::string host = Machine + "/drive_c/" + winRel;
        if (winRel.rfind("A:", 0) == 0) host = Machine + "/drive_a/" + winRel.substr(3);
        for (char& c : host)
            if (c == '\\') c = '/';
        std::filesystem::permissions(host, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        return host;
    }
    // Starts a program of the user's machine as the user does, by its host file.
    TRunResult Start(const std::string& winRel, const std::string& args = "", const std::string& env = "") {
        return RunCommand(env + " KELVANE_MACHINE=" + Quote(Machine) + " " + Quote(Runnable(winRel)) + " " + args);
    }
    // Starts a program of the machine as Start does, and changes the floppy in drive A
    // whenever it asks for a disk by number: the disk taken out waits in drive_a.N, the
    // one asked for comes back, or a new, empty one goes in. Pages come before the first
    // disk is asked for (a setup program's wizard); Disks is how many are asked for.
    TRunResult StartWithDisks(const std::string& winRel, const std::string& args, std::vector<int>& asked,
                              const std::string& pages = "", int disks = 20) {
        const std::string go = Dir / "disk-changed";
        std::string script = pages;
        for (int i = 0; i < disks; ++i) script += "wait " + go + "\nOK\n";
        const std::string scriptFile = Dir.File("disks.txt", script);
        const std::string cmd = "KELVANE_SCRIPT=" + Quote(scriptFile) + " KELVANE_MACHINE=" + Quote(Machine) + " " +
                                Quote(Runnable(winRel)) + " " + args + " 2>&1";
        TRunResult r;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        char line[4096];
        const std::string prompt = "    Please insert disk ";
        while (std::fgets(line, sizeof line, p)) {
            r.Output += line;
            const std::string text = line;
            if (text.rfind(prompt, 0) != 0) continue;
            const size_t at = text.find_first_of("0123456789");
            const int wanted = std::stoi(text.substr(at));
            asked.push_back(wanted);
            const std::string drive = Machine + "/drive_a";
            std::filesystem::rename(drive, drive + "." + std::to_string(FInserted));
            const std::string kept = drive + "." + std::to_string(wanted);
            if (std::filesystem::exists(kept)) std::filesystem::rename(kept, drive);
            else std::filesystem::create_directories(drive);
            FInserted = wanted;
            std::ofstream(go) << "";
        }
        const int st = pclose(p);
        r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }
    // The self-extracting Set started with *TODISK on a fresh machine writes the floppies:
    // disk 1 takes the loading program, setup.1 and the first part of files.1 (its whole
    // table); the rest goes onto disk 2. Disk 1 ends in drive A, disk 2 waits in drive_a.2.
    void WriteFloppies(const std::string& set) {
        ASSERT_NO_FATAL_FAILURE(FreshMachine());
        CopySet(set, "DL", {"setup.exe"});
        auto alloc = [](uintmax_t n) { return static_cast<int64_t>((n + 511) / 512 * 512); };
        SetFloppyCapacity(alloc(std::filesystem::file_size(Bin("KelvaneLoadProgram"))) +
                          alloc(std::filesystem::file_size(set + "/setup.1")) + 4096);
        std::vector<int> asked;
        auto r = StartWithDisks("DL\\setup.exe", "'*TODISK'", asked);
        ASSERT_EQ(r.Status, 0) << r.Output;
        EXPECT_EQ(asked, (std::vector<int>{2, 1})) << r.Output;  // disk 1 again for the final table
        EXPECT_TRUE(Has(Journal(), "sfxsetup.exe -f \"-esetup.exe\" \"-sC:\\DL\" -c")) << Journal();
    }
    // Gives drive A of the user's machine Capacity bytes.
    void SetFloppyCapacity(int64_t capacity) {
        const std::string ini = Machine + "/machine.ini";
        std::string text = ReadFile(ini);
        const std::string entry = "A=removable,drive_a,1457664";
        text.replace(text.find(entry), entry.size(), "A=removable,drive_a," + std::to_string(capacity));
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
    }
    void ExpectSampleInstalled() {
        for (const TSampleFile& f : kSampleFiles) {
            ASSERT_TRUE(std::filesystem::exists(Installed(f))) << Installed(f);
            EXPECT_EQ(ReadFile(Installed(f)), Payload(f.Payload)) << f.Payload;
        }
    }
    std::string FolderSet() {
        return TAuthor::Get().Build("folderset", ReadFile(SampleDir() + "/sample.def"), "");
    }
    int FInserted = 1;
    std::string SelfExtractingSet() { return TAuthor::Get().Build("sfx", SampleInOneArchive(), "--sfx"); }
};

}  // namespace kvtest
