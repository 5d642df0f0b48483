/*
 * Checks how a driver and its nested group report progress during install and copy, how Compress
 * treats its option bits, how a net archive folder name is derived, how groups get default names,
 * and how malformed information events are refused. Every test starts from the Pipeline fixture:
 * sources are written to C:\SRC, built into files.1 and installed below C:\App. TStatusLog gathers
 * the OnStatus events of several containers into one ordered list of "who file filePct totalPct"
 * lines, so percentages can be compared as plain strings.
 */
#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/objects/PipelineFixture.h"

using namespace kv;
using namespace kv::test;

KV_REGISTER_CLASS(TPipelineDriver, TFileContainer) {}
KV_REGISTER_CLASS(TPipelineOwner, TComponent) {}

namespace {

using FileContainer = Pipeline;

struct TStatusLog {
    std::vector<std::string> Lines;
    TInstallFileStatusEvent For(const std::string& who) {
        // The handler keeps a pointer to this log, so the log must stay alive while the container
        // can still raise the event.
        return TInstallFileStatusEvent([this, who](TCustomInstallFile* f, int32_t filePct, int32_t totalPct) {
            Lines.push_back(who + " " + f->FileName() + " " + std::to_string(filePct) + " " + std::to_string(totalPct));
        });
    }
    // The last line of Who.
    std::string Last(const std::string& who) const {
        // Searches from the end; the space after Who keeps "group" from matching a longer name
        // that begins with it.
        for (auto it = Lines.rbegin(); it != Lines.rend(); ++it)
            if (it->rfind(who + " ", 0) == 0) return *it;
        return "";
    }
};

}  // namespace

// Group files total 1000 + 3000 = 4000 of 8000 bytes overall, so after b.txt the group stands at
// 4000/4000 = 100 % and the driver at 4000/8000 = 50 %.
TEST_F(FileContainer, NestedContainersReportPercentagesOfTheirOwnFiles) {
    File(Group, "a.txt", std::string(1000, 'a'));
    File(Group, "b.txt", std::string(3000, 'b'));
    File(Driver, "c.txt", std::string(4000, 'c'));
    Build();
    TStatusLog log;
    Group->OnStatus = log.For("group");
    Driver->OnStatus = log.For("driver");
    Install();
    // The group's files are installed first: the group counts to 100 %, the driver to 50 %.
    auto groupEnd = std::find(log.Lines.begin(), log.Lines.end(), "group b.txt 100 100");
    ASSERT_NE(groupEnd, log.Lines.end());
    // The driver's line follows the group's line at once, so each file's progress reaches the
    // group before the driver.
    EXPECT_EQ(*(groupEnd + 1), "driver b.txt 100 50");
    EXPECT_EQ(log.Last("driver"), "driver c.txt 100 100");
    EXPECT_EQ(M->Read("drive_c/App/Group/b.txt"), std::string(3000, 'b'));
    EXPECT_EQ(Group->State(), ifsNone);
}

TEST_F(FileContainer, FileNotReplacedStillAdvancesTheProgressByItsSize) {
    TInstallFile* kept = File(Group, "a.txt", std::string(1000, 'a'));
    kept->OverwriteMode = owNever;
    File(Group, "b.txt", std::string(3000, 'b'));
    Build();
    // Written after Build, so at install the target already exists and owNever keeps it; a.txt
    // still counts its 1000 of 4000 bytes, giving 25 %.
    M->Write("drive_c/App/Group/a.txt", "mine");
    TStatusLog log;
    Group->OnStatus = log.For("group");
    Install();
    EXPECT_EQ(log.Lines.front(), "group a.txt 100 25");
    EXPECT_EQ(log.Last("group"), "group b.txt 100 100");
    EXPECT_EQ(M->Read("drive_c/App/Group/a.txt"), "mine");
}

TEST_F(FileContainer, ProgressWithoutTotalIsZeroPercent) {
    TInstallFile* file = File(Group, "a.txt", "x");
    TStatusLog log;
    Group->OnStatus = log.For("group");
    // The fake report is sent from OnBeforeProcess because reports are only checked while an
    // operation runs; with TotalSize forced to 0 and one byte done, both percentages come out 0.
    Group->OnBeforeProcess = TInstallContainerNotifyEvent([&](TInstallContainer*) {
        Group->TotalSize = 0;
        TFileStatusParameter status;
        status.BytesDone = 1;
        TParameterList list(file, &status);
        Group->DoInformationEventControl(file, icCopyProgress, &list);
    });
    Group->CopyFiles();
    EXPECT_EQ(log.Lines.front(), "group a.txt 0 0");
}

// Both force options at once are refused before OnBeforeProcess fires and before the existing
// archive is rewritten.
TEST_F(FileContainer, CompressWithBothForceOptionsTouchesNothing) {
    File(Driver, "a.txt", "x");
    M->Write("drive_c/SRC/files.1", "old archive");
    bool before = false;
    Driver->OnBeforeProcess = TInstallContainerNotifyEvent([&](TInstallContainer*) { before = true; });
    EXPECT_EQ(MessageOf([&] {
                  Driver->Compress(CompressOptionBit(coForceNetFilesLocal) | CompressOptionBit(coForceFilesNet));
              }),
              "Cannot pass both coForceNetFilesLocal and coForceFilesNet to Compress");
    EXPECT_FALSE(before);
    EXPECT_EQ(M->Read("drive_c/SRC/files.1"), "old archive");
}

TEST_F(FileContainer, IncludeExcludedCompressesExcludedHelpersAndKeepsTheirSwitch) {
    TInstallFile* excluded = File(Group, "a.txt", "excluded");
    File(Group, "b.txt", "included");
    excluded->Include = false;
    // Counts the archive's members through a separate engine, so the count does not depend on the
    // shared engine's state.
    auto members = [] {
        TKvlnCompress engine(nullptr);
        engine.SetCompressedFile("C:\\SRC\\files.1");
        return engine.FileCount();
    };
    // With coIncludeExcluded the excluded file is compressed too, giving two members, yet its
    // Include switch stays false; a later build without the option leaves it out again.
    Driver->Compress(CompressOptionBit(coForceNetFilesLocal) | CompressOptionBit(coIncludeExcluded));
    EXPECT_FALSE(excluded->Include);
    EXPECT_EQ(excluded->CompressInfo.Status, 2);
    EXPECT_EQ(members(), 2);
    Driver->Compress(CompressOptionBit(coForceNetFilesLocal));
    EXPECT_EQ(members(), 1);
}

// The folder comes from the host and directory: "a/b:c" becomes "a-bc" (slash to dash, colon
// dropped), an empty directory gives "HTTP Root directory", and "pub/v1" becomes "pub-v1".
TEST_F(FileContainer, NetArchiveFolderIsMadeSafeFromHostName) {
    TNetInstallLocation location(Owner.get());
    location.LoginInformation()->SetHostname("a/b:c");
    location.LoginInformation()->SetProtocol(ipHTTP);
    Group->SetNetLocation(&location);
    EXPECT_EQ(Group->GetNetArchiveDir(), "a-bc\\HTTP Root directory");
    location.LoginInformation()->SetDirectory("pub/v1");
    EXPECT_EQ(Group->GetNetArchiveDir(), "a-bc\\pub-v1");
    Group->SetNetLocation(nullptr);
    EXPECT_EQ(MessageOf([&] { Group->GetNetArchiveDir(); }), "Could not find a net install location for Group1");
}

// While designing, a group made under Owner, which already holds the fixture's group, is named
// "Group #2"; a group with no owner gets "Unnamed File Group".
TEST_F(FileContainer, NewGroupsAreNumberedInTheirContainer) {
    Owner->SetDesigning(true);
    auto* second = Create<TInstallFileGroup>(Owner.get());
    auto* loose = new TInstallFileGroup(nullptr);
    EXPECT_EQ(second->GroupName, "Group #2");
    EXPECT_EQ(loose->GroupName, "Unnamed File Group");
    delete loose;
}

// A file inside a container ignores its own archive setting; its archive path resolves to the
// driver's C:\SRC\files.1.
TEST_F(FileContainer, ArchiveFileStaysEmptyForTheContainersArchive) {
    TInstallFile* file = File(Group, "a.txt", "x");
    file->SetArchiveFile("other.1");
    EXPECT_EQ(file->ArchiveFile(), "");
    EXPECT_EQ(file->GetArchivePath(), "C:\\SRC\\files.1");
}

TEST_F(FileContainer, BadReportsAreRefusedWithTheirMessages) {
    TInstallFile* file = File(Group, "a.txt", "x");
    TFileStatusParameter status;
    TDiskParameter disk;
    TParameterList one;
    one.Items = {file};
    // swapped has the status before the file, diskInProgress a disk where a status is expected,
    // statusForDisk a status where a disk is expected.
    TParameterList swapped(&status, file), diskInProgress(file, &disk), statusForDisk(file, &status);
    struct TCase {
        int32_t Code;
        TObject* PO;
        const char* Message;
    } cases[] = {
        {icFileReplacing, nullptr, "Group1 got a nil PO parameter"},
        {icFileReplacing, &status, "DoInformationEventControl parameter is not TInstallFile"},
        {icInstallProgress, file, "DoInformationEventControl--PO is not a TList object"},
        {icInstallProgress, &one, "DoInformationEventControl--Not engouh parameters for status event"},
        {icInstallProgress, &swapped, "DoInformationEventControl says bad first parameter"},
        {icInstallProgress, &diskInProgress, "DoInformationEventControl says bad second parameter"},
        {icNewDisk, &swapped, "DoInformationEventControl says bad 1 parameter"},
        {icNewDisk, &statusForDisk, "DoInformationEventControl says bad 2 parameter"},
        {icDownloadProgress, file, "The PO object passed to Group1 is not a TDownloadStatusParameter object"},
        {icFileNotReplaced, &status, "DoInformationEventControl says bad first parameter"},
    };
    // The cases run inside OnBeforeProcess because the parameters are only checked while CopyFiles
    // is under way.
    Group->OnBeforeProcess = TInstallContainerNotifyEvent([&](TInstallContainer*) {
        for (const TCase& c : cases)
            EXPECT_EQ(MessageOf([&] { Group->DoInformationEventControl(file, c.Code, c.PO); }), c.Message) << c.Code;
    });
    Group->CopyFiles();
    // Outside an operation nothing is looked at.
    EXPECT_EQ(MessageOf([&] { Group->DoInformationEventControl(file, icFileReplacing, nullptr); }), "no exception");
}

// A copy takes the sources as they are, group by group, with progress on the way.
TEST_F(FileContainer, CopyFilesCopiesTheSourcesUncompressed) {
    // A copy of the sources themselves: excluded files are skipped, no archive is built, and both
    // containers return to ifsNone afterwards.
    File(Group, "a.txt", std::string(3000, 'a'));
    TInstallFile* skipped = File(Group, "b.txt", "beta");
    File(Driver, "c.txt", "gamma");
    skipped->Include = false;
    TStatusLog log;
    Group->OnStatus = log.For("group");
    Driver->CopyFiles();
    EXPECT_EQ(M->Read("drive_c/App/Group/a.txt"), std::string(3000, 'a'));
    EXPECT_FALSE(M->Exists("drive_c/App/Group/b.txt"));
    EXPECT_EQ(M->Read("drive_c/App/c.txt"), "gamma");
    EXPECT_FALSE(M->Exists("drive_c/SRC/files.1"));
    EXPECT_EQ(Driver->State(), ifsNone);
    EXPECT_EQ(Group->State(), ifsNone);
    // Checks only the prefix, so a.txt must reach 100 % while the total percentage is left open.
    EXPECT_EQ(log.Last("group").rfind("group a.txt 100 ", 0), 0u) << log.Last("group");
}
