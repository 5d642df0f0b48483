// End to end: the sample product installed and taken away again by the uninstaller its
// install registered; a shared library that two products install stays until the last
// of them goes.
#include <filesystem>
#include <sstream>

#include "tests/e2e/SampleProduct.h"

using namespace kvtest;

namespace {

// A second product that installs the sample's shared library into the system folder.
const char* const kOtherProduct =
    "object Form1: TForm1\n"
    "  object Install1: TInstall\n"
    "    DestDir = '\\Other Tool'\n"
    "    DestDirType = psProgramFiles\n"
    "    Information.CompanyName = 'Acme'\n"
    "    Information.ProductName = 'Other Tool'\n"
    "  end\n"
    "  object Uninstall1: TUninstallEXE\n"
    "    ArchiveFileType = psContainerArchiveFile\n"
    "    Container = Install1\n"
    "    DestDirType = psContainerDestDir\n"
    "    DestName = 'uninstall.exe'\n"
    "    FileName = 'uninstall.exe'\n"
    "    UniqueID = 1\n"
    "  end\n"
    "  object Shared1: TInstallFile\n"
    "    ArchiveFileType = psContainerArchiveFile\n"
    "    Container = Install1\n"
    "    DestDirType = psSystem\n"
    "    DestName = 'kvshared.dll'\n"
    "    FileName = 'kvshared.dll'\n"
    "    FileType = iftSystemWideDLL\n"
    "    OverwriteMode = owVersionDate\n"
    "    UpdateDLLCounter = True\n"
    "    Order = 1\n"
    "    UniqueID = 2\n"
    "  end\n"
    "end\n";

const char* const kSharedDLLs = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// Every file below the machine's drive C, with its content.
std::string Files(const std::string& machine) {
    std::string out;
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::recursive_directory_iterator(machine + "/drive_c")) {
        const std::string rel = e.path().string().substr(machine.size());
        // The runs' install logs stay in the temporary folder: they tell what happened.
        if (e.path().filename().string().rfind("Kelvane Setup Log ", 0) == 0) continue;
        lines.push_back(rel + (e.is_regular_file() ? " " + std::to_string(e.file_size()) : "/"));
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) out += l + "\n";
    return out;
}

class SampleUninstall : public SampleProduct {
protected:
    void SetUp() override { RealUninstaller = true; }
};

}  // namespace

TEST_F(SampleUninstall, LeavesTheMachineAsItWas) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    const std::string registryBefore = Comparable(Kelvane("machine reg export").Output);
    const std::string filesBefore = Files(Machine);
    auto r = Setup();
    ASSERT_EQ(r.Status, 0) << r.Output;
    ASSERT_NE(Comparable(Kelvane("machine reg export").Output), registryBefore);
    r = Uninstall();
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Kelvane Sample was removed from your computer.")) << r.Output;
    EXPECT_TRUE(Has(Journal(), "call DllUnregisterServer of C:\\WINNT\\system32\\kvctl.dll")) << Journal();
    // The running uninstaller and its folder go at the next start.
    ASSERT_EQ(Kelvane("machine boot").Status, 0);
    EXPECT_EQ(Comparable(Kelvane("machine reg export").Output), registryBefore);
    EXPECT_EQ(Files(Machine), filesBefore);
}

TEST_F(SampleUninstall, ASharedLibraryStaysUntilItsLastProductGoes) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_EQ(Setup().Status, 0);
    // The second product: its own program and archive.
    const std::string other = Dir.File("other.def", kOtherProduct);
    auto r = RunCommand(Bin("kelvane") + " bind " + Quote(other) + " -o " + Quote(Dir / "OTHER.EXE"));
    ASSERT_EQ(r.Status, 0) << r.Output;
    ASSERT_NO_FATAL_FAILURE(Compress(other, "OTHER"));
    r = RunCommand("KELVANE_MACHINE=" + Quote(Machine) + " " + Quote(Dir / "OTHER.EXE") + " '-sC:\\OTHER'");
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_TRUE(Has(Query(kSharedDLLs), "kvshared.dll    REG_DWORD    0x2 (2)")) << Query(kSharedDLLs);

    r = Uninstall();
    ASSERT_EQ(r.Status, 0) << r.Output;
    ASSERT_EQ(Kelvane("machine boot").Status, 0);
    EXPECT_EQ(ReadFile(System("kvshared.dll")), Payload("kvshared.dll"));
    EXPECT_TRUE(Has(Query(kSharedDLLs), "kvshared.dll    REG_DWORD    0x1 (1)")) << Query(kSharedDLLs);
    EXPECT_FALSE(std::filesystem::exists(System("kvctl.dll")));
    EXPECT_FALSE(std::filesystem::exists(Product("")));

    r = Uninstall("Other Tool");
    ASSERT_EQ(r.Status, 0) << r.Output;
    ASSERT_EQ(Kelvane("machine boot").Status, 0);
    EXPECT_FALSE(std::filesystem::exists(System("kvshared.dll")));
    EXPECT_FALSE(Has(Query(kSharedDLLs), "kvshared.dll")) << Query(kSharedDLLs);
    EXPECT_FALSE(std::filesystem::exists(Machine + "/drive_c/Program Files/Other Tool"));
}
