#include <gtest/gtest.h>

#include "forms/script/ScriptBackend.h"
#include "install/TInstall.h"
#include "install/cmp_TInstallRegistry.h"
#include "platform/Processes.h"
#include "routines/routines_Registry.h"
#include "runtime/Streaming.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

const char* const kUninstall = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool";
const char* const kRecords = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool\\RegistryKeys";

const char* const kDriver =
    "  object Install1: TInstall\n"
    "    Information.CompanyName = 'Acme'\n"
    "    Information.ProductName = 'Tool'\n"
    "    Information.Version = '2.0'\n"
    "  end\n";

std::string MessageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no exception";
}

class InstallRegistry : public ::testing::Test {
protected:
    kv::test::TempMachine M;
    void SetUp() override {
        RecreateApplication();
        Application->SetBackend(std::make_unique<TScriptBackend>());
        SetCommandLine(std::vector<std::string>{"-sC:\\SRC"});
    }
    void TearDown() override {
        RecreateApplication();
        SetCommandLine(std::vector<std::string>{});
    }
    // A main form holding Body; the registry component named Reg1 when there is one.
    TCustomInstallRegistry* Load(const std::string& body) {
        Form = Application->CreateForm(TForm::StaticClass(), [&](TCustomForm* f) {
            ReadComponentText("object Form1: TForm\n" + body + "end\n", {}, f);
        });
        return dynamic_cast<TCustomInstallRegistry*>(Form->FindComponent("Reg1"));
    }
    static std::string Str(TRootKeys root, const std::string& key, const std::string& name) {
        std::string v;
        ReadRegString(root, key, name, v, "<none>");
        return v;
    }
    static bool ValueExists(TRootKeys root, const std::string& key, const std::string& name) {
        TRegistry reg;
        reg.SetRootKey(RootKeyToHKEY(root));
        return reg.OpenKey(key, false) && reg.ValueExists(name);
    }
    TCustomForm* Form = nullptr;
};

std::string Component(const std::string& name, const std::string& props, const std::string& entries) {
    return "  object " + name + ": TInstallRegistry\n    Container = Install1\n" + props + "    Entries = <" +
           entries + ">\n  end\n";
}

std::string TextEntry(const std::string& ident, const std::string& text, const std::string& extra = "") {
    return "\n      item\n        Ident = '" + ident + "'\n        Text = '" + text + "'\n" + extra + "      end";
}

}  // namespace

TEST_F(InstallRegistry, KeySpecifiersFormTheKeyPath) {
    TCustomInstallRegistry* reg = Load(std::string(kDriver) + Component("Reg1", "    Key = '\\SOFTWARE\\Mine\\'\n", ""));
    ASSERT_NE(reg, nullptr);
    struct Row {
        TKeySpecifier kind;
        const char* path;
    } rows[] = {{ksAbsolute, "\\SOFTWARE\\Mine"},
                {ksCompanyName, "\\SOFTWARE\\Acme"},
                {ksProductName, "\\SOFTWARE\\Acme\\Tool"},
                {ksVersion, "\\SOFTWARE\\Acme\\Tool\\2.0"}};
    for (const Row& row : rows) {
        reg->RootKey = hkCurrentUser;
        reg->SetKeySpecifierType(row.kind);
        std::string path;
        reg->GetKeyPath(path);
        EXPECT_EQ(path, row.path) << row.kind;
        // A derived kind empties Key and forces the root; the absolute kind leaves both alone.
        EXPECT_EQ(reg->RootKey, row.kind == ksAbsolute ? hkCurrentUser : hkLocalMachine) << row.kind;
        if (row.kind == ksAbsolute) reg->SetKey("\\SOFTWARE\\Mine\\");
        else EXPECT_EQ(reg->Key(), "");
    }
    // While a derived kind is set, Key takes no value.
    reg->SetKey("\\SOFTWARE\\Other");
    EXPECT_EQ(reg->Key(), "");
}

TEST_F(InstallRegistry, DerivedKeysNeedADriver) {
    TCustomInstallRegistry* reg = Load("  object Reg1: TInstallRegistry\n    KeySpecifierType = ksVersion\n  end\n");
    ASSERT_NE(reg, nullptr);
    const char* msg = "There is no TInstall component in your project";
    EXPECT_EQ(MessageOf([&] { std::string p; reg->GetKeyPath(p); }), msg);
    EXPECT_EQ(MessageOf([&] { reg->SetKeySpecifierType(ksCompanyName); }), msg);
    reg->SetKeySpecifierType(ksAbsolute);
    EXPECT_EQ(reg->KeySpecifierType(), ksAbsolute);
}

TEST_F(InstallRegistry, ProductKeyUnderLocalMachineWithItsRecord) {
    TCustomInstallRegistry* reg = Load(std::string(kDriver) +
                                       Component("Reg1", "    KeySpecifierType = ksProductName\n",
                                                 TextEntry("Path", "%p\\bin", "        PathSpecifier = psProgramFiles\n") +
                                                     "\n      item\n        EntryType = retInteger\n        Ident = "
                                                     "'Count'\n        Integer = 5\n        Text = 'five'\n      end"));
    ASSERT_NE(reg, nullptr);
    reg->Process();
    EXPECT_TRUE(reg->Processed);
    EXPECT_EQ(Str(hkLocalMachine, "\\SOFTWARE\\Acme\\Tool", "Path"), "C:\\Program Files\\bin");
    EXPECT_EQ(ReadRegInteger(hkLocalMachine, "\\SOFTWARE\\Acme\\Tool", "Count", -1), 5);
    EXPECT_EQ(Str(hkLocalMachine, kRecords, "Entries"), "1");
    const std::string own = std::string(kRecords) + "\\RegistryKey1";
    EXPECT_EQ(Str(hkLocalMachine, own, "Key"), "\\SOFTWARE\\Acme\\Tool");
    EXPECT_EQ(ReadRegInteger(hkLocalMachine, own, "Root", -1), hkLocalMachine);
    EXPECT_EQ(Str(hkLocalMachine, own + "\\Entries", "Path"), "C:\\Program Files\\bin");
    // The record holds the entry's text whatever its type.
    EXPECT_EQ(Str(hkLocalMachine, own + "\\Entries", "Count"), "five");
}

TEST_F(InstallRegistry, PercentMarkers) {
    struct Row {
        const char* text;
        const char* withSpecifier;
    } rows[] = {{"%p\\bin", "C:\\Program Files\\bin"}, {"%P", "C:\\Program Files"}, {"50%%", "50%"},
                {"a%bc", "abc"},                       {"x%", "x"},                   {"%%p", "%p"},
                {"plain", "plain"},                    {"", ""}};
    std::string entries;
    for (size_t i = 0; i < std::size(rows); ++i)
        entries += TextEntry("V" + std::to_string(i), rows[i].text, "        PathSpecifier = psProgramFiles\n");
    entries += TextEntry("Bare", "50%%");
    TCustomInstallRegistry* reg =
        Load(std::string(kDriver) + Component("Reg1", "    Key = '\\SOFTWARE\\Marks'\n", entries));
    ASSERT_NE(reg, nullptr);
    reg->Process();
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(Str(hkLocalMachine, "\\SOFTWARE\\Marks", "V" + std::to_string(i)), rows[i].withSpecifier)
            << rows[i].text;
    // Without a specifier the text is written as it is.
    EXPECT_EQ(Str(hkLocalMachine, "\\SOFTWARE\\Marks", "Bare"), "50%%");
}

TEST_F(InstallRegistry, BooleanEntryAndSkippedEntry) {
    TCustomInstallRegistry* reg = Load(
        std::string(kDriver) +
        Component("Reg1", "    Key = '\\SOFTWARE\\Flags'\n",
                  "\n      item\n        Boolean = True\n        EntryType = retBoolean\n        Ident = 'On'\n        Text "
                  "= 'yes'\n      end" +
                      TextEntry("Skipped", "never") + TextEntry("Kept", "kept")));
    ASSERT_NE(reg, nullptr);
    std::vector<std::string> asked;
    reg->OnBeforeWriteEntry = [&](TCustomInstallRegistry* sender, TRegistryEntry* entry, bool& go) {
        EXPECT_EQ(sender, reg);
        EXPECT_TRUE(go);
        asked.push_back(entry->Ident());
        if (entry->Ident() == "Skipped") go = false;
    };
    reg->Process();
    EXPECT_EQ(asked, (std::vector<std::string>{"On", "Skipped", "Kept"}));
    EXPECT_EQ(ReadRegInteger(hkLocalMachine, "\\SOFTWARE\\Flags", "On", -1), 1);
    EXPECT_FALSE(ValueExists(hkLocalMachine, "\\SOFTWARE\\Flags", "Skipped"));
    EXPECT_EQ(Str(hkLocalMachine, "\\SOFTWARE\\Flags", "Kept"), "kept");
    const std::string entries = std::string(kRecords) + "\\RegistryKey1\\Entries";
    EXPECT_EQ(Str(hkLocalMachine, entries, "On"), "yes");
    EXPECT_EQ(Str(hkLocalMachine, entries, "Skipped"), "never");
}

TEST_F(InstallRegistry, TwoComponentsCountTheirRecords) {
    Load(std::string(kDriver) + Component("Reg1", "    Key = '\\SOFTWARE\\One'\n", TextEntry("A", "1")) +
         Component("Reg2", "    Key = '\\SOFTWARE\\Two'\n    RootKey = hkCurrentUser\n", TextEntry("B", "2")));
    ASSERT_FALSE(ValueExists(hkLocalMachine, kRecords, "Entries"));
    CurrentInstall()->TInstallContainer::Install();
    EXPECT_EQ(Str(hkLocalMachine, kRecords, "Entries"), "2");
    EXPECT_EQ(Str(hkLocalMachine, std::string(kRecords) + "\\RegistryKey1", "Key"), "\\SOFTWARE\\One");
    EXPECT_EQ(Str(hkLocalMachine, std::string(kRecords) + "\\RegistryKey2", "Key"), "\\SOFTWARE\\Two");
    EXPECT_EQ(ReadRegInteger(hkLocalMachine, std::string(kRecords) + "\\RegistryKey2", "Root", -1), hkCurrentUser);
    EXPECT_EQ(Str(hkCurrentUser, "\\SOFTWARE\\Two", "B"), "2");
}

TEST_F(InstallRegistry, AKeyThatCannotBeCreated) {
    // A key path with an empty name in it: the registry refuses to create it.
    TCustomInstallRegistry* reg =
        Load(std::string(kDriver) + Component("Reg1", "    Key = '\\SOFTWARE\\\\Bad'\n", TextEntry("A", "1")));
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(MessageOf([&] { reg->Process(); }), "Reg1 cannot create the key \\SOFTWARE\\\\Bad in the registry");
    EXPECT_THROW(reg->Process(), IERegistryEntry);
    EXPECT_FALSE(ValueExists(hkLocalMachine, kRecords, "Entries"));
    // A count that is not a number fails the record with the conversion error.
    TCustomInstallRegistry* good = reg;
    good->SetKey("\\SOFTWARE\\Good");
    WriteRegString(hkLocalMachine, kRecords, "Entries", "many");
    EXPECT_THROW(good->WriteUninstallInfo(kUninstall), EConvertError);
}

TEST_F(InstallRegistry, EntriesFollowTheirValuesOnceLoaded) {
    // While loading, the stream's EntryType stands although Text comes after it.
    TCustomInstallRegistry* reg = Load(std::string(kDriver) +
                                       Component("Reg1", "",
                                                 "\n      item\n        EntryType = retInteger\n        Ident = "
                                                 "'N'\n        Integer = 3\n        Text = 'x'\n      end"));
    ASSERT_NE(reg, nullptr);
    TRegistryEntry* e = reg->Entries()->Items(0);
    EXPECT_EQ(e->EntryType(), retInteger);
    EXPECT_EQ(e->InstallRegistry(), reg);
    e->SetBoolean(true);
    EXPECT_EQ(e->EntryType(), retBoolean);
    e->SetText("t");
    EXPECT_EQ(e->EntryType(), retText);
    e->SetInteger(9);
    EXPECT_EQ(e->EntryType(), retInteger);
    auto* pathSpec = dynamic_cast<TCustomPathSpecifier*>(Form->FindComponent("psProgramFiles"));
    ASSERT_NE(pathSpec, nullptr);
    e->SetPathSpecifier(pathSpec);
    EXPECT_EQ(e->EntryType(), retText);
    EXPECT_EQ(e->Text(), "%p");
    // The specifier goes: the entry forgets it and keeps its type.
    e->SetEntryType(retInteger);
    delete pathSpec;
    EXPECT_EQ(e->PathSpecifier(), nullptr);
    EXPECT_EQ(e->EntryType(), retInteger);
    // Assign copies all six.
    TRegistryEntry* copy = reg->Entries()->Add();
    copy->Assign(e);
    EXPECT_EQ(copy->Ident(), "N");
    EXPECT_EQ(copy->Integer(), 9);
    EXPECT_EQ(copy->Text(), "%p");
    EXPECT_TRUE(copy->Boolean());
    EXPECT_EQ(copy->EntryType(), retInteger);
}

TEST_F(InstallRegistry, TheDriverGoesAndTheKeyBecomesAbsolute) {
    TCustomInstallRegistry* reg = Load(std::string(kDriver) + Component("Reg1", "    KeySpecifierType = ksVersion\n", ""));
    ASSERT_NE(reg, nullptr);
    delete Form->FindComponent("Install1");
    EXPECT_EQ(reg->KeySpecifierType(), ksAbsolute);
}

TEST_F(InstallRegistry, ListsAndCollectionsRefuseBlanks) {
    EXPECT_EQ(MessageOf([] { TRegistryEntries entries(nullptr); }),
              "Cannot create a TRegistryEntries component with a Nil Owner");
    EXPECT_EQ(MessageOf([] { InstallRegistryList().Add(nullptr); }), "Cannot add blank entry to the registry list");
    const int before = InstallRegistryList().Count();
    {
        TInstallRegistry reg(nullptr);
        EXPECT_EQ(InstallRegistryList().Count(), before + 1);
        EXPECT_EQ(reg.RegisteredType(), 8500);
        EXPECT_EQ(reg.Key(), "\\SOFTWARE\\MyStuff");
        EXPECT_EQ(reg.RootKey, hkLocalMachine);
        EXPECT_TRUE(reg.AutoProcess);
    }
    EXPECT_EQ(InstallRegistryList().Count(), before);
}

TEST_F(InstallRegistry, EntriesAreWrittenBackWithEveryValue) {
    Load(std::string(kDriver) + Component("Reg1", "", TextEntry("A", "", "        PathSpecifier = psProgramFiles\n")));
    const std::string text = WriteComponentText(Form);
    EXPECT_NE(text.find("Boolean = False"), std::string::npos) << text;
    EXPECT_NE(text.find("EntryType = retText"), std::string::npos) << text;
    EXPECT_NE(text.find("Integer = 0"), std::string::npos) << text;
    EXPECT_NE(text.find("PathSpecifier = psProgramFiles"), std::string::npos) << text;
}

TEST_F(InstallRegistry, AKeyThatCannotBeCreatedFailsTheRun) {
    M.Write("drive_c/TEMP/KV1/SETUP.EXE", "program");
    Application->SetExeName("C:\\TEMP\\KV1\\SETUP.EXE");
    auto* backend = new TScriptBackend();
    Application->SetBackend(std::unique_ptr<TFormsBackend>(backend));
    SetCommandLine(std::vector<std::string>{"-sC:\\SRC", "-c"});
    Load(std::string(kDriver) + Component("Reg1", "    Key = '\\SOFTWARE\\\\Bad'\n", TextEntry("A", "1")));
    Application->Run();
    EXPECT_EQ(Application->ExitCode, kExitFailed);
    EXPECT_NE(backend->Transcript().find("Reg1 cannot create the key \\SOFTWARE\\\\Bad in the registry"),
              std::string::npos)
        << backend->Transcript();
}
