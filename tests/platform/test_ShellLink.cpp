// Shell link files: written by the machine's shell link object, read back by lnkinfo
// (an independent reader of the format) and by our own reader.
#include <gtest/gtest.h>

#include <random>

#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/ShellLink.h"
#include "platform/ShellLinkFile.h"
#include "tests/platform/TempMachine.h"
#include "tests/support/Run.h"

using namespace kv;
using kv::test::TempMachine;

namespace {

// Creates a shell link object and holds both of its interfaces.
struct TLink {
    // Both interface pointers are owned by this object and released in reverse order by the
    // destructor. File stays null if the query for IPersistFile fails, so tests assert Link or
    // File before calling through them.
    IShellLinkA* Link = nullptr;
    IPersistFile* File = nullptr;
    TLink() {
        // The constructor reports a failed creation or query through EXPECT rather than ASSERT,
        // because a constructor cannot return early from the test.
        EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&Link)),
                  S_OK);
        if (Link) {
            EXPECT_EQ(Link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&File)), S_OK);
        }
    }
    ~TLink() {
        if (File) File->Release();
        if (Link) Link->Release();
    }
    // Save passes true as the remember flag, so the object takes this path as its current file;
    // this is why IsDirty reads S_FALSE after a save and a later Save(nullptr, ...) knows where to
    // write.
    HRESULT Save(const std::string& path) { return File->Save(AnsiToWide(path).c_str(), true); }
    HRESULT Load(const std::string& path) { return File->Load(AnsiToWide(path).c_str(), STGM_READ); }
};

// The shell's `command -v` exits with status 0 only when lnkinfo is on the PATH, and the lnkinfo
// tests skip themselves otherwise.
bool HaveLnkinfo() { return kvtest::RunCommand("command -v lnkinfo").Status == 0; }

// lnkinfo's report of a host file.
std::string Lnkinfo(const std::string& host) {
    // The host path is quoted for the shell because link folders such as "Start Menu" and "Program
    // Files" contain spaces.
    kvtest::TRunResult r = kvtest::RunCommand("lnkinfo " + kvtest::Quote(host));
    EXPECT_EQ(r.Status, 0) << r.Output;
    return r.Output;
}

// The value lnkinfo prints after "Label" (up to the end of that line).
std::string Field(const std::string& report, const std::string& label) {
    // The label is searched with a leading tab, so only a label that starts a field matches. A
    // missing label yields "<no Label>", so a failed EXPECT shows which field was absent.
    size_t at = report.find("\t" + label);
    if (at == std::string::npos) return "<no " + label + ">";
    // The first colon after the label is the separator, so the drive colon inside a value like
    // "C:\Program Files" stays part of the value.
    size_t colon = report.find(':', at);
    size_t end = report.find('\n', colon);
    // If the value is on the report's last line with no newline, end is npos; the huge length
    // makes substr stop at the end of the string.
    return Trim(report.substr(colon + 1, end - colon - 1));
}

// The fixture adds nothing to MachineTest; each test reaches the machine through M.
class ShellLinkTest : public kv::test::MachineTest {};

}  // namespace

TEST_F(ShellLinkTest, LnkinfoReadsWhatTheObjectWrote) {
    if (!HaveLnkinfo()) GTEST_SKIP() << "lnkinfo is not installed (Debian package liblnk-utils, in scripts/packages.txt)";
    // The target file has to exist before the link is made, because its size is recorded in the
    // link. "MZ program" is 10 bytes, which is the "10 bytes" lnkinfo reports below.
    M.Write("drive_c/Program Files/Tool/tool.exe", "MZ program");
    // The Start Menu folders are created first, because a save into a missing folder fails with
    // ERROR_PATH_NOT_FOUND (see FoldersThatCannotBeWrittenLeaveNoFile).
    ASSERT_TRUE(ForceDirectories("C:\\WINNT\\Profiles\\Administrator\\Start Menu\\Programs\\Tool"));
    TLink l;
    ASSERT_TRUE(l.Link);
    EXPECT_EQ(l.Link->SetPath("C:\\Program Files\\Tool\\tool.exe"), S_OK);
    EXPECT_EQ(l.Link->SetArguments("/s \"C:\\My Data\\x.txt\""), S_OK);
    EXPECT_EQ(l.Link->SetWorkingDirectory("C:\\Program Files\\Tool"), S_OK);
    // A hot key word carries the modifier flags in its high byte and the virtual key in its low
    // byte. Here that is Ctrl+Alt in the high byte and 'T' in the low byte.
    EXPECT_EQ(l.Link->SetHotkey(static_cast<WORD>((HOTKEYF_CONTROL | HOTKEYF_ALT) << 8 | 'T')), S_OK);
    EXPECT_EQ(l.Link->SetDescription("Starts the tool"), S_OK);
    EXPECT_EQ(l.Link->SetIconLocation("C:\\Program Files\\Tool\\tool.exe", 2), S_OK);
    EXPECT_EQ(l.Link->SetShowCmd(3), S_OK);
    const std::string path = "C:\\WINNT\\Profiles\\Administrator\\Start Menu\\Programs\\Tool\\Tool.lnk";
    // The link's own location is given, so the object can express the target relative to the
    // folder that will hold the link.
    EXPECT_EQ(l.Link->SetRelativePath(path.c_str(), 0), S_OK);
    ASSERT_EQ(l.Save(path), S_OK);
    EXPECT_EQ(l.File->IsDirty(), S_FALSE);

    std::string report = Lnkinfo(HostPath(path));
    EXPECT_EQ(Field(report, "Local path"), "C:\\Program Files\\Tool\\tool.exe") << report;
    EXPECT_EQ(Field(report, "Command line arguments"), "/s \"C:\\My Data\\x.txt\"") << report;
    EXPECT_EQ(Field(report, "Working directory"), "C:\\Program Files\\Tool") << report;
    EXPECT_EQ(Field(report, "Description"), "Starts the tool") << report;
    EXPECT_EQ(Field(report, "Icon location"), "C:\\Program Files\\Tool\\tool.exe") << report;
    EXPECT_EQ(Field(report, "Relative path"), "..\\..\\..\\..\\..\\..\\Program Files\\Tool\\tool.exe") << report;
    EXPECT_EQ(Field(report, "File size"), "10 bytes") << report;
    EXPECT_EQ(Field(report, "Drive type"), "Fixed (3)") << report;
    // lnkinfo leaves the hot key out of its report: the header's word is checked directly.
    std::string bytes = M.Read("drive_c/WINNT/Profiles/Administrator/Start Menu/Programs/Tool/Tool.lnk");
    ASSERT_GE(bytes.size(), kShellLinkHeaderSize);
    // The header stores the hot key word low byte first at offset 64, so byte 64 is the key and
    // byte 65 is the modifiers; byte 60 holds the show command set above.
    EXPECT_EQ(static_cast<uint8_t>(bytes[64]), 'T');
    EXPECT_EQ(static_cast<uint8_t>(bytes[65]), HOTKEYF_CONTROL | HOTKEYF_ALT);
    EXPECT_EQ(static_cast<uint8_t>(bytes[60]), 3);  // SW_SHOWMAXIMIZED
}

TEST_F(ShellLinkTest, LnkinfoReadsATargetOnAShare) {
    if (!HaveLnkinfo()) GTEST_SKIP() << "lnkinfo is not installed (Debian package liblnk-utils, in scripts/packages.txt)";
    TLink l;
    ASSERT_TRUE(l.Link);
    EXPECT_EQ(l.Link->SetPath("\\\\server\\apps\\Tool\\tool.exe"), S_OK);
    ASSERT_EQ(l.Save("C:\\share.lnk"), S_OK);
    std::string report = Lnkinfo(M.Host("drive_c/share.lnk"));
    EXPECT_EQ(Field(report, "Network path"), "\\\\server\\apps\\Tool\\tool.exe") << report;
}

TEST_F(ShellLinkTest, SavedLinkLoadsBackIntoANewObject) {
    M.Write("drive_c/App/app.exe", "12345");
    {
        TLink l;
        ASSERT_TRUE(l.Link);
        // The path is given in a different case from the file on disk (App\app.exe), to check that
        // GetPath later returns the names as stored.
        EXPECT_EQ(l.Link->SetPath("c:\\app\\APP.EXE"), S_OK);
        EXPECT_EQ(l.Link->SetArguments("-x"), S_OK);
        EXPECT_EQ(l.Link->SetWorkingDirectory("C:\\App"), S_OK);
        // The high byte 0x06 holds the modifier flags and the low byte 0x41 is the key 'A'.
        EXPECT_EQ(l.Link->SetHotkey(0x0641), S_OK);
        EXPECT_EQ(l.Link->SetDescription("An \xE9t\xE9 app"), S_OK);  // code page 1252 text
        EXPECT_EQ(l.Link->SetIconLocation("C:\\App\\icons.dll", 7), S_OK);
        // IsDirty answers S_OK after the setters have changed the object and before any save.
        EXPECT_EQ(l.File->IsDirty(), S_OK);
        ASSERT_EQ(l.Save("C:\\App\\App.lnk"), S_OK);
    }
    TLink r;
    ASSERT_TRUE(r.Link);
    ASSERT_EQ(r.Load("C:\\App\\App.lnk"), S_OK);
    char text[MAX_PATH];
    WIN32_FIND_DATAA fd;
    EXPECT_EQ(r.Link->GetPath(text, MAX_PATH, &fd, 0), S_OK);
    EXPECT_STREQ(text, "C:\\App\\app.exe");  // the names as they are on disk
    // "12345" is written above, so the recorded size is 5 bytes.
    EXPECT_EQ(fd.nFileSizeLow, 5u);
    EXPECT_STREQ(fd.cFileName, "app.exe");
    EXPECT_EQ(r.Link->GetArguments(text, MAX_PATH), S_OK);
    EXPECT_STREQ(text, "-x");
    EXPECT_EQ(r.Link->GetWorkingDirectory(text, MAX_PATH), S_OK);
    EXPECT_STREQ(text, "C:\\App");
    EXPECT_EQ(r.Link->GetDescription(text, MAX_PATH), S_OK);
    EXPECT_STREQ(text, "An \xE9t\xE9 app");
    int icon = 0, show = 0;
    EXPECT_EQ(r.Link->GetIconLocation(text, MAX_PATH, &icon), S_OK);
    EXPECT_STREQ(text, "C:\\App\\icons.dll");
    EXPECT_EQ(icon, 7);
    WORD hotkey = 0;
    EXPECT_EQ(r.Link->GetHotkey(&hotkey), S_OK);
    EXPECT_EQ(hotkey, 0x0641);
    EXPECT_EQ(r.Link->GetShowCmd(&show), S_OK);
    // No show command was set, so the value read back is the default of 1.
    EXPECT_EQ(show, 1);
    // A short buffer gets what fits.
    EXPECT_EQ(r.Link->GetArguments(text, 2), S_OK);
    // A 2-character buffer holds one character of "-x" plus the terminator. A zero-length buffer
    // cannot even hold the terminator and is refused.
    EXPECT_STREQ(text, "-");
    EXPECT_EQ(r.Link->GetArguments(text, 0), E_INVALIDARG);
    const TShellLinkData* data = ShellLinkData(r.File);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->DriveType, DRIVE_FIXED);
    EXPECT_EQ(data->LocalBasePath, "C:\\App\\app.exe");
    // ShellLinkData returns null when given a null interface, and the loaded object's decoded
    // fields otherwise.
    EXPECT_EQ(ShellLinkData(nullptr), nullptr);
    // Saving with a null name goes to the loaded file.
    EXPECT_EQ(r.Link->SetArguments("-y"), S_OK);
    EXPECT_EQ(r.File->Save(nullptr, false), S_OK);
    TShellLinkData saved;
    std::string why;
    ASSERT_TRUE(DecodeShellLink(M.Read("drive_c/App/App.lnk"), saved, why)) << why;
    EXPECT_EQ(saved.Arguments, "-y");
}

TEST_F(ShellLinkTest, RefusedArgumentsChangeNothing) {
    TLink l;
    ASSERT_TRUE(l.Link);
    ASSERT_EQ(l.Link->SetPath("C:\\App\\app.exe"), S_OK);
    const std::string longPath = "C:\\" + std::string(300, 'a') + "\\app.exe";
    // "C:\" plus 256 characters plus ".lnk" makes a 263-character name, which is over MAX_PATH.
    const std::string longName = std::string(MAX_PATH - 4, 'b');
    struct {
        const char* What;
        HRESULT Result;
    } cases[] = {
        {"long target", l.Link->SetPath(longPath.c_str())},
        {"bad target", l.Link->SetPath("C:\\App\\a|b.exe")},
        {"null target", l.Link->SetPath(nullptr)},
        {"long folder", l.Link->SetWorkingDirectory(longPath.c_str())},
        {"long icon", l.Link->SetIconLocation(longPath.c_str(), 0)},
        {"long description", l.Link->SetDescription(std::string(INFOTIPSIZE + 1, 'd').c_str())},
        {"long save name", l.Save("C:\\" + longName + ".lnk")},
        {"bad save name", l.Save("C:\\a?b.lnk")},
    };
    // Each call above runs once, in order, while the array is initialized. Only its result is
    // checked here; the GetPath check below then shows that none of the refused calls replaced the
    // target.
    for (const auto& c : cases) EXPECT_EQ(c.Result, E_INVALIDARG) << c.What;
    char text[MAX_PATH];
    EXPECT_EQ(l.Link->GetPath(text, MAX_PATH, nullptr, 0), S_OK);
    EXPECT_STREQ(text, "C:\\App\\app.exe");
    // The listing is checked to be non-empty so that the extension loop below cannot pass
    // vacuously. No entry with an extension means no refused save left a file or a temporary file.
    EXPECT_TRUE(ListHostDir(M.Host("drive_c")).size() > 0);
    for (const auto& name : ListHostDir(M.Host("drive_c"))) EXPECT_EQ(ExtractFileExt(name), "") << name;
}

TEST_F(ShellLinkTest, FoldersThatCannotBeWrittenLeaveNoFile) {
    M.Write("drive_c/Links/Old.lnk", "old link");
    ASSERT_TRUE(SetFileAttributesA("C:\\Links\\Old.lnk", FILE_ATTRIBUTE_READONLY));
    M.Write("drive_c/Links/Busy.lnk", "busy link");
    // The busy link is marked as in use, so saving over it must fail with a sharing violation
    // rather than replace it.
    AddInUse("C:\\Links\\Busy.lnk");
    M.Write("drive_c/Links/file", "a file, not a folder");
    TLink l;
    ASSERT_TRUE(l.Link);
    ASSERT_EQ(l.Link->SetPath("C:\\App\\app.exe"), S_OK);
    struct {
        const char* Path;
        HRESULT Result;
    } cases[] = {
        {"C:\\Missing\\New.lnk", ComResultFromWin32(ERROR_PATH_NOT_FOUND)},
        {"C:\\Links\\file\\New.lnk", ComResultFromWin32(ERROR_PATH_NOT_FOUND)},
        {"C:\\Links\\Old.lnk", E_ACCESSDENIED},
        {"C:\\Links\\Busy.lnk", ComResultFromWin32(ERROR_SHARING_VIOLATION)},
        {"Q:\\New.lnk", ComResultFromWin32(ERROR_PATH_NOT_FOUND)},
    };
    // Each failure must leave no partial or temporary file; the checks after the loop show the old
    // contents and the folder's entry count unchanged.
    for (const auto& c : cases) {
        HRESULT hr = l.Save(c.Path);
        EXPECT_EQ(hr, c.Result) << c.Path;
        EXPECT_TRUE(ComFailed(hr));
    }
    EXPECT_EQ(ComErrorMessage(E_ACCESSDENIED), "Access is denied.");
    EXPECT_EQ(M.Read("drive_c/Links/Old.lnk"), "old link");
    EXPECT_EQ(M.Read("drive_c/Links/Busy.lnk"), "busy link");
    // The three entries are Old.lnk, Busy.lnk and file.
    EXPECT_EQ(ListHostDir(M.Host("drive_c/Links")).size(), 3u);  // no temporary file left
    EXPECT_FALSE(M.Exists("drive_c/Missing"));
}

TEST_F(ShellLinkTest, AFullDiskLeavesTheOldLink) {
    TLink l;
    ASSERT_TRUE(l.Link);
    ASSERT_EQ(l.Link->SetPath("C:\\App\\app.exe"), S_OK);
    ASSERT_EQ(l.Save("A:\\app.lnk"), S_OK);
    const std::string old = M.Read("drive_a/app.lnk");
    // Fill the floppy so that a new link no longer fits.
    M.Write("drive_a/filler", std::string(1457664 - 2048 - old.size(), 'x'));
    ASSERT_EQ(l.Link->SetArguments(std::string(4000, 'a').c_str()), S_OK);
    EXPECT_EQ(l.Save("A:\\app.lnk"), ComResultFromWin32(ERROR_DISK_FULL));
    EXPECT_EQ(M.Read("drive_a/app.lnk"), old);
    // The drive holds just app.lnk and the filler, so the failed save left no temporary file
    // behind.
    EXPECT_EQ(ListHostDir(M.Host("drive_a")).size(), 2u);
}

TEST(ShellLinkClass, CreationAnswersAsCom) {
    // This test uses no fixture machine; it creates its own so that it can later create a second
    // machine of another kind.
    TempMachine nt4;
    IUnknown* u = nullptr;
    const IID unknownIid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, unknownIid, reinterpret_cast<void**>(&u)),
              E_NOINTERFACE);
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(CoCreateInstance(unknownIid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&u)),
              REGDB_E_CLASSNOTREG);
    // The outer pointer is never used as an object; any non-null outer must be refused with
    // CLASS_E_NOAGGREGATION.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&u);
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&u)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(GuidToString(IID_IShellLinkA), "{000214EE-0000-0000-C000-000000000046}");
    CLSID clsid{};
    TLink l;
    ASSERT_TRUE(l.File);
    EXPECT_EQ(l.File->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ShellLink);
    // Windows NT 3.51 has no Explorer shell and so no shell link class.
    TempMachine nt351("NT351");
    // This creation is answered by the NT351 machine just created, which has no shell link class
    // registered.
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                               reinterpret_cast<void**>(&u)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ComErrorMessage(REGDB_E_CLASSNOTREG), "Class not registered");
}

TEST_F(ShellLinkTest, LoadRefusesWhatIsNoLink) {
    // The text is long enough that a refusal cannot come from length alone, so E_FAIL shows the
    // contents were checked.
    M.Write("drive_c/junk.lnk", "not a link at all, just some text of some length to pass 76 bytes ......");
    TLink l;
    ASSERT_TRUE(l.Link);
    EXPECT_EQ(l.Load("C:\\junk.lnk"), E_FAIL);
    EXPECT_EQ(l.Load("C:\\none.lnk"), ComResultFromWin32(ERROR_FILE_NOT_FOUND));
}

TEST(ShellLinkFile, DecodeIsTheInverseOfEncode) {
    TShellLinkData d;
    d.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    d.CreationTime = {1, 2};
    d.AccessTime = {3, 4};
    d.WriteTime = {5, 6};
    d.FileSize = 77;
    d.IconIndex = -3;
    d.ShowCommand = 7;
    d.HotKey = 0x0241;
    d.HasLinkInfo = true;
    d.LocalBasePath = "C:\\App\\app.exe";
    d.DriveType = 3;
    d.DriveSerialNumber = 0x1234ABCD;
    d.VolumeLabel = "DISK";
    d.Description = "d";
    d.RelativePath = ".\\app.exe";
    d.WorkingDir = "C:\\App";
    // The arguments are exactly kMaxLinkString characters, the longest that encodes. One more
    // character makes EncodeShellLink throw EConvertError instead of writing a string that does
    // not fit.
    d.Arguments = std::string(kMaxLinkString, 'a');
    d.IconLocation = "C:\\App\\app.exe";
    TShellLinkData back;
    std::string why;
    ASSERT_TRUE(DecodeShellLink(EncodeShellLink(d), back, why)) << why;
    EXPECT_TRUE(back == d);
    d.Arguments += 'a';
    EXPECT_THROW(EncodeShellLink(d), EConvertError);
}

// Random damage to real link files: the reader either refuses with a reason or gives
// data that the writer writes again and the reader reads the same.
TEST(ShellLinkFile, FuzzedLinksAreRefusedOrReadConsistently) {
    TShellLinkData base;
    base.HasLinkInfo = true;
    base.LocalBasePath = "C:\\Program Files\\App\\app.exe";
    base.DriveType = 3;
    base.Arguments = "-x";
    base.WorkingDir = "C:\\Program Files\\App";
    base.Description = "App";
    TShellLinkData share = base;
    share.LocalBasePath.clear();
    share.NetName = "\\\\srv\\apps";
    share.CommonPathSuffix = "App\\app.exe";
    // There are two seeds, one with a local base path and one with a network share name and common
    // path suffix, so damage reaches both kinds of link info.
    const std::string seeds[] = {EncodeShellLink(base), EncodeShellLink(share)};
    // The generator has a fixed seed, so every run makes the same damage and a failing round can
    // be repeated.
    std::mt19937 rng(20261212);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes = seeds[round % 2];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position is taken modulo the current size, so it is always inside the string.
            // This is why the loop stops once a truncation empties the string, since the next
            // modulo would divide by zero.
            const size_t at = rng() % bytes.size();
            switch (rng() % 4) {
                case 0: bytes[at] = static_cast<char>(rng()); break;
                // Truncating at position 0 empties the string.
                case 1: bytes.resize(at); break;
                case 2: bytes[at] = static_cast<char>(0xFF); break;
                default: bytes.insert(at, 1, static_cast<char>(rng())); break;
            }
            if (bytes.empty()) break;
        }
        TShellLinkData d;
        std::string why;
        if (!DecodeShellLink(bytes, d, why)) {
            EXPECT_FALSE(why.empty());
            ++refused;
            continue;
        }
        ++accepted;
        TShellLinkData again;
        // An accepted link is encoded and decoded again, and the result must equal the first
        // decode. A field that the reader keeps but the writer drops or changes would fail this
        // check.
        ASSERT_TRUE(DecodeShellLink(EncodeShellLink(d), again, why)) << why;
        ASSERT_TRUE(again == d) << "round " << round;
    }
    // Both counts must be non-zero, so the damage exercised the refusal path and the acceptance
    // path.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(ShellLinkTest, InternetShortcutIsAnIniFile) {
    ASSERT_TRUE(ForceDirectories("C:\\Links"));
    // The shortcut is written through the INI writer, and the expected bytes show CRLF line ends
    // and a section header.
    TIniFile("C:\\Links\\Kelvane.url").WriteString("InternetShortcut", "URL", "http://www.example.com/");
    EXPECT_EQ(M.Read("drive_c/Links/Kelvane.url"), "[InternetShortcut]\r\nURL=http://www.example.com/\r\n");
}

TEST_F(ShellLinkTest, CliShowsALinksFields) {
    TLink l;
    ASSERT_TRUE(l.Link);
    ASSERT_EQ(l.Link->SetPath("C:\\App\\app.exe"), S_OK);
    ASSERT_EQ(l.Link->SetArguments("-x"), S_OK);
    ASSERT_EQ(l.Link->SetHotkey(0x0341), S_OK);
    ASSERT_EQ(l.Save("C:\\App.lnk"), S_OK);
    auto kelvane = [&](const std::string& args) {
        // The machine folder and the link path are both quoted for the shell; the test passes the
        // Windows path in single quotes so the shell keeps its backslashes.
        return kvtest::RunCommand(kvtest::Bin("kelvane") + " machine --machine " + kvtest::Quote(M.Dir) + " lnk " + args);
    };
    kvtest::TRunResult r = kelvane("'C:\\App.lnk'");
    EXPECT_EQ(r.Status, 0) << r.Output;
    // The fields that were never set print empty. The icon prints as ",0" because its location is
    // empty and its index is 0.
    EXPECT_EQ(r.Output,
              "Target:      C:\\App\\app.exe\nArguments:   -x\nFolder:      \nDescription: \nIcon:        ,0\n"
              "Relative:    \nHot key:     0x0341\nShow:        1\n");
    r = kelvane("'C:\\None.lnk'");
    EXPECT_NE(r.Status, 0);
    // For a missing link the command exits with a non-zero status and prints the system message
    // next to the path.
    EXPECT_NE(r.Output.find("C:\\None.lnk: The system cannot find the file specified."), std::string::npos) << r.Output;
}
