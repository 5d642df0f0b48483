#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/Boot.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Machine.h"
#include "platform/Registry.h"
#include "platform/Sqlite.h"
#include "routines/routines_API.h"
#include "routines/routines_Registry.h"
#include "routines/TUndoJournal.h"
#include "tests/objects/PipelineFixture.h"

using namespace kv;
using namespace kv::test;

namespace {

using InstallFile = Pipeline;

std::string FixtureBytes(const std::string& name) {
    std::ifstream in(std::string(KELVANE_SOURCE_DIR) + "/tests/objects/fixtures/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr int32_t DosStamp(int year) { return static_cast<int32_t>((((year - 1980) << 9) | (1 << 5) | 1) << 16); }

constexpr const char* kUninstallKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool";

std::string RegString(const std::string& key, const std::string& name) {
    std::string value;
    ReadRegString(hkLocalMachine, key, name, value, "<none>");
    return value;
}

}  // namespace

TEST_F(InstallFile, OverwriteRulesDecideByVersionAndDate) {
    struct TCase {
        TOverwriteType Mode;
        const char* Source;  // fixture
        const char* Dest;    // fixture already at the destination, or nullptr
        int DestYear;        // date of that destination file, 0 to leave it
        bool Replaced;
    } cases[] = {
        {owVersion, "ver32.dll", "ver32.dll", 0, false},  // equal versions
        {owVersion, "ver32.dll", "drv32.dll", 0, true},   // 4.0.1381.1 over 1.10
        {owVersion, "nover.exe", nullptr, 0, false},      // no version on either side
        {owDate, "ver32.dll", "drv32.dll", 1990, true},
        {owDate, "ver32.dll", "drv32.dll", 2040, false},
        {owAlways, "ver32.dll", "drv32.dll", 2040, true},
    };
    for (const TCase& c : cases) {
        Start("NT4");
        TInstallFile* file = File(Driver, "x.bin", FixtureBytes(c.Source));
        file->OverwriteMode = c.Mode;
        Build();
        if (c.Dest) M->Write("drive_c/App/x.bin", FixtureBytes(c.Dest));
        if (c.DestYear) FileSetDate("C:\\App\\x.bin", DosStamp(c.DestYear));
        Install();
        EXPECT_EQ(file->Replace, c.Replaced) << c.Mode << " " << c.Source << " " << c.DestYear;
        const char* expected = c.Replaced ? c.Source : c.Dest;
        if (expected) EXPECT_EQ(M->Read("drive_c/App/x.bin"), FixtureBytes(expected)) << c.Mode << " " << c.DestYear;
        else EXPECT_FALSE(M->Exists("drive_c/App/x.bin"));
    }
}

TEST_F(InstallFile, NeverOverwrittenFileIsStillCountedAndRegistered) {
    TInstallFile* file = File(Driver, "lib.dll", "new");
    file->SetActiveX(true);  // a system-wide DLL in the system folder, counted
    file->OverwriteMode = owNever;
    file->RegisterAsHelp = true;
    Build();
    std::string system;
    GetSystemDir(system);
    ASSERT_EQ(system, "C:\\WINNT\\system32");
    M->Write("drive_c/WINNT/system32/lib.dll", "old");
    SetDeferRegistrations(true);
    Install();
    SetDeferRegistrations(false);
    EXPECT_EQ(M->Read("drive_c/WINNT/system32/lib.dll"), "old");
    EXPECT_EQ(ReadRegInteger(hkLocalMachine, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                             "C:\\WINNT\\system32\\lib.dll", 0),
              1);
    EXPECT_EQ(RegString("\\SOFTWARE\\Microsoft\\Windows\\Help", "LIB.DLL"), "C:\\WINNT\\system32");
    // The registration was tried: it is waiting for the retry at the end of the run.
    ASSERT_EQ(DeferredRegistrations().Count(), 1);
    EXPECT_EQ(DeferredRegistrations()[0], file);
    EXPECT_EQ(RegString(std::string(kUninstallKey) + "\\ActiveX", "File1"), "C:\\WINNT\\system32\\lib.dll;0");
    DeferredRegistrations().Clear();
}

TEST_F(InstallFile, FileInUseIsInstalledUnderTheNextFreeNumberAndMovedAtReboot) {
    File(Driver, "tools.dll", "new");
    Build();
    M->Write("drive_c/App/tools.dll", "old");
    M->Write("drive_c/App/tools.1", "someone else's");
    AddInUse("C:\\App\\tools.dll");
    Install();
    EXPECT_EQ(M->Read("drive_c/App/tools.2"), "new");
    EXPECT_EQ(M->Read("drive_c/App/tools.dll"), "old");
    EXPECT_EQ(M->Read("drive_c/App/tools.1"), "someone else's");
    const auto moves = PendingRenames();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, "\\??\\C:\\App\\tools.2");
    EXPECT_EQ(moves[0].second, "!\\??\\C:\\App\\tools.dll");
    EXPECT_TRUE(Driver->RebootRequested);
    EXPECT_EQ(Driver->Unfinished, std::vector<std::string>{"F1;0"});
}

TEST_F(InstallFile, Windows9xRenamesThroughWininitWithShortNames) {
    Start("Win95");
    Driver->SetDestDir("C:\\Program Files\\Tool Suite");
    File(Driver, "toolsuite.dll", "new");
    Build();
    M->Write("drive_c/Program Files/Tool Suite/toolsuite.dll", "old");
    AddInUse("C:\\Program Files\\Tool Suite\\toolsuite.dll");
    Install();
    std::string shortDest;
    GetShortPath("C:\\Program Files\\Tool Suite\\toolsuite.dll", shortDest);
    ASSERT_EQ(shortDest.find(' '), std::string::npos);
    const std::string shortFolder = shortDest.substr(0, shortDest.rfind('\\'));
    EXPECT_EQ(TIniFile("WININIT.INI").ReadSectionValues("Rename"),
              std::vector<std::string>{shortDest + "=" + shortFolder + "\\toolsuite.1"});
    EXPECT_TRUE(Driver->RebootRequested);
}

TEST_F(InstallFile, SharedDllCountGoesToTheShortNameEntryWhenThereIsOne) {
    const std::string key = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    const std::string longName = "C:\\App\\Long Library.dll";
    for (bool shortEntry : {true, false}) {
        Start("NT4");
        TInstallFile* file = File(Driver, "Long Library.dll", "x");
        file->UpdateDLLCounter = true;
        Build();
        M->Write("drive_c/App/Long Library.dll", "old");
        std::string shortName;
        GetShortPath(longName, shortName);
        ASSERT_NE(shortName, longName);
        if (shortEntry) WriteRegInteger(hkLocalMachine, key, shortName, 4);
        Install();
        EXPECT_EQ(ReadRegInteger(hkLocalMachine, key, shortName, 0), shortEntry ? 5 : 0);
        EXPECT_EQ(ReadRegInteger(hkLocalMachine, key, longName, 0), shortEntry ? 0 : 1);
    }
}

TEST_F(InstallFile, DesignRulesDeriveSettingsFromTheName) {
    TInstallFile* ocx = AddFile(Driver, "ctl.ocx");
    EXPECT_TRUE(ocx->ActiveX());
    EXPECT_EQ(ocx->FileType(), iftSystemWideDLL);
    EXPECT_TRUE(ocx->UpdateDLLCounter);
    EXPECT_EQ(ocx->OverwriteMode, owVersionDate);
    EXPECT_TRUE(IsSpecifierOf(ocx->DestDirType(), "TpsSystem"));
    EXPECT_EQ(ocx->DestDir(), "");
    EXPECT_EQ(ocx->DestName(), "ctl.ocx");

    TInstallFile* help = AddFile(Driver, "readme.hlp");
    EXPECT_TRUE(help->RegisterAsHelp);
    help->SetFileName("readme.txt");
    EXPECT_FALSE(help->RegisterAsHelp);
    EXPECT_EQ(help->DestName(), "readme.txt");

    EXPECT_EQ(MessageOf([&] { AddFile(Driver, "README.TXT"); }), "There is already a file with the name :C:\\SRC\\README.TXT");
}

TEST_F(InstallFile, ThirdFileRecordIsFile3) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) File(Driver, name, name);
    Build();
    Install();
    const std::string files = std::string(kUninstallKey) + "\\Files";
    EXPECT_EQ(RegString(files, "File3"), "C:\\App\\c.txt");
    EXPECT_EQ(RegString(files, "Entries"), "3");
}

// The record key stays open from file to file; deleted in between, it is made anew and
// the records start again in it, as opening it for each record would have.
TEST_F(InstallFile, RecordKeyDeletedDuringTheRunIsMadeAnew) {
    const std::string files = std::string(kUninstallKey) + "\\Files";
    std::vector<TInstallFile*> added;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) added.push_back(File(Driver, name, name));
    added[1]->OnBeforeInstall = [&](TCustomInstallFile*) {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.DeleteKey(files));
    };
    Build();
    Install();
    EXPECT_EQ(RegString(files, "File1"), "C:\\App\\b.txt");
    EXPECT_EQ(RegString(files, "File2"), "C:\\App\\c.txt");
    EXPECT_EQ(RegString(files, "Entries"), "2");
    EXPECT_EQ(RegString(files + "1", "Entries"), "<none>");
}

// The record keys keep the entry count they wrote while the registry batch holds the
// store; a count written meanwhile, by this program or by another one while the batch
// pauses, is read again: the records go on from it, as reading it for each record would.
TEST_F(InstallFile, RecordCountWrittenDuringTheRunIsFollowed) {
    const std::string files = std::string(kUninstallKey) + "\\Files";
    const std::vector<std::function<void()>> writers = {
        [&] { WriteRegString(hkLocalMachine, files, "Entries", "7"); },
        [&] {
            TRegistryBatch::TPause letOthersWrite;
            TSqlite other(M->Dir + "/registry.db");
            TSqlite::Query(other, "UPDATE vals SET data=?1 WHERE fold=?2")
                .Bind(1, std::string("7\0", 2))
                .Bind(2, std::string("ENTRIES"))
                .Run();
        },
    };
    for (size_t i = 0; i < writers.size(); ++i) {
        SCOPED_TRACE(i);
        Start("NT4");
        std::vector<TInstallFile*> added;
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) added.push_back(File(Driver, name, name));
        added[2]->OnBeforeInstall = [&](TCustomInstallFile*) { writers[i](); };
        Build();
        Install();
        EXPECT_EQ(RegString(files, "File1"), "C:\\App\\a.txt");
        EXPECT_EQ(RegString(files, "File2"), "C:\\App\\b.txt");
        EXPECT_EQ(RegString(files, "File8"), "C:\\App\\c.txt");
        EXPECT_EQ(RegString(files, "File9"), "C:\\App\\d.txt");
        EXPECT_EQ(RegString(files, "File3"), "<none>");
        EXPECT_EQ(RegString(files, "Entries"), "9");
    }
}

// A replacing handler may move the file: it lands there and its record says so. A later
// handler that moves the destination again moves neither.
TEST_F(InstallFile, RecordNamesWhereTheFileLandedAfterTheReplacingHandlers) {
    const std::string files = std::string(kUninstallKey) + "\\Files";
    TInstallFile* a = File(Driver, "a.txt", "alpha");
    File(Driver, "b.txt", "beta");
    a->OnReplacing = [&](TCustomInstallFile*) { Driver->SetDestDir("C:\\Moved"); };
    a->OnAfterInstall = [&](TCustomInstallFile*) { Driver->SetDestDir("C:\\Later"); };
    Build();
    Install();
    EXPECT_TRUE(FileExists("C:\\Moved\\a.txt"));
    EXPECT_FALSE(FileExists("C:\\Later\\a.txt"));
    EXPECT_EQ(RegString(files, "File1"), "C:\\Moved\\a.txt");
    EXPECT_EQ(RegString(files, "File2"), "C:\\Later\\b.txt");
}

// What the replacing step found at the destination stands only while no handler has run.
// Here the handler that names the archive's folder changes it after that step: a file put
// there is replaced (and kept for a rollback) as one found there, a folder removed is
// made again.
TEST_F(InstallFile, WhatAHandlerChangesAfterTheReplacingStepIsLookedAtAgain) {
    struct TCase {
        const char* What;
        std::function<void(TempMachine&)> Change;
        const char* AfterRollback;  // what C:\App\a.txt holds then, nullptr for no folder at all
    } cases[] = {
        {"a file put there", [](TempMachine& m) { m.Write("drive_c/App/a.txt", "theirs"); }, "theirs"},
        // The run made the folder again: the rollback removes it.
        {"the folder removed", [](TempMachine& m) { std::filesystem::remove_all(m.Host("drive_c/App")); }, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Start("NT4");
        TInstallFile* file = File(Driver, "a.txt", "alpha");
        auto* folder = Create<TPathSpecifier>(Owner.get());
        folder->SetName("ArchiveFolder");
        bool armed = false;
        folder->OnGetPath = [&](TComponent*, std::string& path) {
            path = "C:\\SRC\\";
            if (armed) c.Change(*M);
            armed = false;
        };
        file->SetArchiveFileType(folder);
        file->SetArchiveFile("files.1");
        file->OnReplacing = [&](TCustomInstallFile*) { armed = true; };
        Build();
        M->Write("drive_c/App/other.txt", "the folder is there");
        TUndoJournal journal("C:\\KELVANE.RBK\\Run1\\UNDO.LOG", "Run1");
        journal.Activate();
        EXPECT_EQ(MessageOf([&] { Install(); }), "no exception");
        EXPECT_FALSE(armed);
        EXPECT_EQ(M->Read("drive_c/App/a.txt"), "alpha");
        std::vector<std::string> kept;
        journal.RollBack(kept);
        if (c.AfterRollback) EXPECT_EQ(M->Read("drive_c/App/a.txt"), c.AfterRollback);
        else EXPECT_FALSE(M->Exists("drive_c/App"));
    }
}

TEST_F(InstallFile, IdentifierThatNamesNoMemberFailsNamingFileAndArchive) {
    TInstallFile* file = File(Driver, "a.txt", "x");
    Build();
    ReleaseFileIdentifier(file->UniqueID);
    file->UniqueID = 1500;
    MarkFileIdentifier(1500);
    EXPECT_EQ(MessageOf([&] { Install(); }),
              "F1 (a.txt) is not in the archive C:\\SRC\\files.1: no member carries its identifier 1500");
    EXPECT_FALSE(M->Exists("drive_c/App/a.txt"));
}

// A new identifier is the lowest free one, also after identifiers below it were freed or marked.
TEST_F(InstallFile, IdentifierTakenIsTheLowestFree) {
    std::vector<int32_t> t;
    for (int i = 0; i < 5; ++i) t.push_back(TakeFileIdentifier());
    ReleaseFileIdentifier(t[3]);
    ReleaseFileIdentifier(t[1]);
    EXPECT_EQ(TakeFileIdentifier(), t[1]);
    MarkFileIdentifier(t[3]);  // a loaded file stores it
    const int32_t next = TakeFileIdentifier();
    EXPECT_GT(next, t[4]);
    ReleaseFileIdentifier(t[3]);
    EXPECT_EQ(TakeFileIdentifier(), t[3]);
    for (int32_t id : t) ReleaseFileIdentifier(id);
    ReleaseFileIdentifier(next);
}

TEST_F(InstallFile, IdentifiersGoOnPast1999AndAreFoundInTheArchive) {
    std::vector<int32_t> taken;
    do taken.push_back(TakeFileIdentifier());
    while (taken.back() < kFirstIdentifierRange && taken.size() < 3000);
    EXPECT_EQ(taken.back(), kFirstIdentifierRange);
    for (int32_t id : taken) ReleaseFileIdentifier(id);

    TInstallFile* file = File(Driver, "big.txt", "content");
    ReleaseFileIdentifier(file->UniqueID);
    file->UniqueID = 70000;
    MarkFileIdentifier(70000);
    Build();
    Install();
    EXPECT_EQ(M->Read("drive_c/App/big.txt"), "content");
    EXPECT_EQ(file->FileSize, 7);
}

TEST_F(InstallFile, DestinationNameMustStayInItsFolder) {
    TInstallFile* file = File(Group, "a.txt", "x");
    Build();
    file->SetDestName("..\\a.txt");
    EXPECT_EQ(MessageOf([&] { Install(); }),
              "F1 cannot be installed: its destination name \"..\\a.txt\" is not a file name in C:\\App\\Group");
    EXPECT_FALSE(M->Exists("drive_c/App/a.txt"));
}

// Registration goes through the machine's loader: a library exporting DllRegisterServer
// registers (one journal line), one without the export, one whose registration the
// machine is told to refuse and a file that is no image end with their messages.
TEST_F(InstallFile, ActiveXLibrariesRegisterThroughTheMachineLoader) {
    const auto platformFixture = [](const std::string& name) {
        std::ifstream in(std::string(KELVANE_SOURCE_DIR) + "/tests/platform/fixtures/" + name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // An ActiveX library is a system-wide DLL: it goes to the system folder.
    const std::string path = "C:\\WINNT\\system32\\srv.dll";
    const struct {
        const char* fixture;     // "": a file that is no image
        const char* configured;  // machine.ini [SelfRegistration] result, or nullptr
        const char* message;     // with %s for the file component's name; nullptr: registered
    } cases[] = {
        {"reg32.dll", nullptr, nullptr},
        {"plain32.dll", nullptr,
         "Could not register the ActiveX component, C:\\WINNT\\system32\\srv.dll, because the DllRegisterServer "
         "function could not be found. The file component is %s. The following value is the value of the "
         "GetLastError function: 127"},
        {"reg32.dll", "0x80004005",
         "Could not register the ActiveX component, C:\\WINNT\\system32\\srv.dll, because the DllRegisterServer "
         "function returned a value of -2147467259. The file component is %s"},
        {"", nullptr,
         "Could not register the ActiveX component, C:\\WINNT\\system32\\srv.dll, because the "
         "LoadLibrary(C:\\WINNT\\system32\\srv.dll) procedure returned a value of 0. The file component is %s. The "
         "following value is the value of the GetLastError function: 193"},
    };
    for (const auto& c : cases) {
        Start("NT4");
        TInstallFile* file = File(Driver, "srv.dll", c.fixture[0] ? platformFixture(c.fixture) : "no image");
        file->SetActiveX(true);
        Build();
        if (c.configured)
            std::ofstream(M->Host("machine.ini"), std::ios::binary | std::ios::app)
                << "\r\n[SelfRegistration]\r\n" << path << "=" << c.configured << "\r\n";
        const std::string expected = c.message ? Format(c.message, {file->Name()}) : "no exception";
        EXPECT_EQ(MessageOf([&] { Install(); }), expected) << c.fixture;
        const std::vector<std::string> journal = Machine().JournalLines();
        const bool called = std::any_of(journal.begin(), journal.end(), [&](const std::string& l) {
            return l.find("call DllRegisterServer of " + path) != std::string::npos;
        });
        EXPECT_EQ(called, c.message == nullptr || c.configured != nullptr) << c.fixture;
    }
}

// A server program registers by starting it with /REGSERVER in its own folder; the
// quoted path keeps a blank in it from starting another program first.
TEST_F(InstallFile, ActiveXProgramsAreStartedQuotedWithRegserver) {
    std::ifstream in(std::string(KELVANE_SOURCE_DIR) + "/tests/platform/fixtures/prog32.exe", std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(image.empty());
    Driver->SetDestDir("C:\\Program Files\\Tool Suite");
    TInstallFile* server = File(Driver, "server.exe", image);
    server->SetActiveX(true);
    server->SetFileType(iftNormal);  // an application's own server, in its folder
    server->SetDestDirType(FindStandardSpecifier("TpsContainerDestDir"));
    ASSERT_EQ(server->GetFullDestPath(), "C:\\Program Files\\Tool Suite\\server.exe");
    Build();
    M->Write("drive_c/Program.exe", "MZ\x90");
    EXPECT_EQ(MessageOf([&] { Install(); }), "no exception");
    const std::vector<std::string> journal = Machine().JournalLines();
    auto has = [&](const std::string& text) {
        return std::any_of(journal.begin(), journal.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("start C:\\Program Files\\Tool Suite\\server.exe /REGSERVER [SW_HIDE]"));
    EXPECT_FALSE(has("start C:\\Program.exe"));
    EXPECT_EQ(M->Read("drive_c/Program Files/Tool Suite/server.exe"), image);
}

// The journal of an install records each file as plain looks at it find it: the old file
// kept aside, the new one created, and afterwards the size and date a look at the
// installed file finds. Rolled back, the machine is as it was.
TEST_F(InstallFile, TheJournalRecordsWhatLooksAtEachFileFind) {
    File(Driver, "new.txt", "brand new");
    File(Driver, "old.txt", "the new release");
    File(Group, "deep.txt", std::string(70000, 'd'));
    Build();
    M->Write("drive_c/App/OLD.TXT", "the old release");  // another spelling of the name
    const std::string log = "C:\\KELVANE.RBK\\Run1\\UNDO.LOG";
    TUndoJournal journal(log, "Run1");
    journal.Activate();
    Install();
    std::vector<std::vector<std::string>> entries;
    std::istringstream lines(M->Read("drive_c/KELVANE.RBK/Run1/UNDO.LOG"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::string field;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\t') fields.push_back(std::exchange(field, std::string()));
            else field += line[i] == '\\' && i + 1 < line.size() ? line[++i] : line[i];
        }
        fields.push_back(field);
        entries.push_back(fields);
    }
    std::vector<std::string> seen;
    for (const auto& e : entries) {
        if (e[0] == "R" || e[0] == "F") seen.push_back(e[0] + " " + e[1]);
        if (e[0] != "I") continue;
        seen.push_back("I " + e[1]);
        int64_t size = 0;
        int32_t age = 0;
        ASSERT_TRUE(FileSizeAndAge(e[1], size, age)) << e[1];
        EXPECT_EQ(e[2], std::to_string(size)) << e[1];
        EXPECT_EQ(e[3], std::to_string(age)) << e[1];
    }
    const std::vector<std::string> expected = {
        "F C:\\App\\Group\\deep.txt", "I C:\\App\\Group\\deep.txt", "F C:\\App\\new.txt", "I C:\\App\\new.txt",
        "R C:\\App\\old.txt",         "F C:\\App\\old.txt",         "I C:\\App\\old.txt"};
    EXPECT_EQ(seen, expected);
    std::vector<std::string> kept;
    EXPECT_GT(journal.RollBack(kept), 0);
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(M->Read("drive_c/App/old.txt"), "the old release");
    EXPECT_FALSE(FileExists("C:\\App\\new.txt"));
    EXPECT_FALSE(DirectoryExists("C:\\App\\Group"));
}
