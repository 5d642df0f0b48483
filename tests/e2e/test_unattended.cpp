// End to end: the sample installed without anybody there (-q), and a person's answers
// taken again on other machines (-w, -a).
#include <filesystem>
#include <fstream>

#include "tests/e2e/SampleProduct.h"

using namespace kvtest;

namespace {

class Unattended : public SampleProduct {
protected:
    // The setup program with Args, its transcript in a file of the test.
    TRunResult Quietly(const std::string& args) {
        const std::string transcript = Dir / "transcript.txt";
        auto r = RunCommand("KELVANE_TRANSCRIPT=" + Quote(transcript) + " KELVANE_MACHINE=" + Quote(Machine) + " " +
                            Quote(Dir / "SETUP.EXE") + " '-sC:\\SOURCE' " + args);
        r.Output += ReadFile(transcript);
        return r;
    }
    void HoldInUse(const std::string& winPath) {
        ASSERT_EQ(Kelvane("machine inuse add " + Quote(winPath)).Status, 0);
    }
};

class QuietInUse : public Unattended, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuietInUse, EndsWith3010AndNoRebootUnlessAskedFor) {
    const std::string quiet = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    std::filesystem::create_directories(System(""));
    std::ofstream(System("kvctl.dll"), std::ios::binary) << ReadFile(SampleDir() + "/binaries/kvshared-1.0.dll");
    ASSERT_NO_FATAL_FAILURE(HoldInUse("C:\\WINNT\\system32\\kvctl.dll"));
    auto r = Quietly(quiet);
    const bool reboot = quiet == "-qr";
    EXPECT_EQ(r.Status, HostStatus(reboot ? 1641 : 3010)) << r.Output;
    EXPECT_EQ(Has(Journal(), "ExitWindowsEx: reboot requested"), reboot) << Journal();
    // The rest is installed and the replacement waits for the next start.
    EXPECT_EQ(ReadFile(Product("sample.exe")), Payload("sample.exe"));
    EXPECT_EQ(ReadFile(System("kvctl.1")), Payload("kvctl.dll"));
    EXPECT_FALSE(Has(r.Output, "    -> [")) << "nobody answered a question:\n" << r.Output;
}

INSTANTIATE_TEST_SUITE_P(Switches, QuietInUse, ::testing::Values("-q", "-qr"));

TEST_F(Unattended, ABadAnswerFileIsRefusedBeforeAnythingIsInstalled) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    std::ofstream(Machine + "/drive_c/ANSWERS.TXT", std::ios::binary)
        << "# Kelvane Setup answers\r\nproduct = Kelvane Sample 2.0\r\ngroup Group9 = yes, none, C:\\X\r\n";
    auto r = Quietly("-q '-aC:\\ANSWERS.TXT'");
    EXPECT_EQ(r.Status, HostStatus(1603)) << r.Output;
    EXPECT_TRUE(Has(r.Output, "C:\\ANSWERS.TXT, line 3: this setup has no group Group9")) << r.Output;
    EXPECT_FALSE(std::filesystem::exists(Product(""))) << "nothing of the product may be installed";
    EXPECT_FALSE(std::filesystem::exists(System("kvshared.dll")));
}

}  // namespace
