#include "archive/EKvlnCompress.h"
#include "archive/MemberPath.h"
#include "tests/archive/EngineTestUtil.h"

namespace kv {
namespace {

using namespace test;

// Every name a member could carry: those that stay inside the destination folder
// become Folder\Name, all others are refused with the member and the reason.
TEST(MemberPath, OnlyNamesThatStayInsideTheFolderPass) {
    const struct {
        std::string name;
        std::string reason;  // empty: allowed
    } cases[] = {
        {"a.txt", ""},
        {"sub\\deeper\\a.txt", ""},
        {"..a", ""},
        {"a..b.txt", ""},
        {"CONSOLE.txt", ""},
        {"COM10", ""},
        {"LPT0.txt", ""},
        {"nulls", ""},
        {".profile", ""},
        {"", "is empty"},
        // forward slashes, at any depth and mixed with backslashes
        {"../../../../../../../../tmp/victim.txt", "contains a forward slash"},
        {"../../../../WINNT/system32/evil.dll", "contains a forward slash"},
        {"sub/a.txt", "contains a forward slash"},
        {"sub\\x/..\\a.txt", "contains a forward slash"},
        {"/etc/passwd", "contains a forward slash"},
        // ".." and "." parts at every depth
        {"..", "has a \"..\" part"},
        {"..\\a.txt", "has a \"..\" part"},
        {"..\\..\\..\\..\\WINNT\\system32\\evil.dll", "has a \"..\" part"},
        {"sub\\..\\a.txt", "has a \"..\" part"},
        {"sub\\deeper\\..\\..\\..\\a.txt", "has a \"..\" part"},
        {"sub\\..", "has a \"..\" part"},
        {".", "has a \".\" part"},
        {"sub\\.\\a.txt", "has a \".\" part"},
        // absolute, UNC, drives and streams
        {"\\WINNT\\evil.dll", "is an absolute path"},
        {"\\\\server\\share\\evil.dll", "is a network (UNC) path"},
        {"\\\\?\\C:\\evil.dll", "is a network (UNC) path"},
        {"C:\\WINNT\\evil.dll", "names a drive"},
        {"C:x", "names a drive"},
        {"z:..\\x", "names a drive"},
        {"name:stream", "names a stream (it contains \":\")"},
        {"a.txt::$DATA", "names a stream (it contains \":\")"},
        {"sub\\a.txt:hidden", "names a stream (it contains \":\")"},
        // devices, with or without an extension, in any letter case, at any depth
        {"CON", "names the device CON"},
        {"nul", "names the device nul"},
        {"NUL.txt", "names the device NUL.txt"},
        {"com1", "names the device com1"},
        {"COM9.log", "names the device COM9.log"},
        {"LPT1", "names the device LPT1"},
        {"lpt3.dat.bak", "names the device lpt3.dat.bak"},
        {"AUX .txt", "names the device AUX .txt"},
        {"sub\\PRN.doc", "names the device PRN.doc"},
        {"CONOUT$", "names the device CONOUT$"},
        {"COM\xB9", "names the device COM\xB9"},
        // what Windows drops from the end of a part
        {"evil.dll.", "has a part that ends in a dot or a blank"},
        {"evil.dll ", "has a part that ends in a dot or a blank"},
        {"...", "has a part that ends in a dot or a blank"},
        {"sub.\\a.txt", "has a part that ends in a dot or a blank"},
        {"sub \\a.txt", "has a part that ends in a dot or a blank"},
        // empty parts and characters no file name holds
        {"sub\\\\a.txt", "has an empty part"},
        {"sub\\", "has an empty part"},
        {"a*.txt", "contains a character that file names cannot hold"},
        {"a?.txt", "contains a character that file names cannot hold"},
        {"a|b", "contains a character that file names cannot hold"},
        {"a<b>", "contains a character that file names cannot hold"},
        {"a\"b", "contains a character that file names cannot hold"},
        {std::string("a\tb"), "contains a character that file names cannot hold"},
        {std::string("a\0b", 3), "contains a character that file names cannot hold"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnsafeMemberName(c.name), c.reason) << c.name;
        const std::string member = "C:\\src\\" + c.name;
        if (c.reason.empty()) {
            EXPECT_EQ(MemberDestination("C:\\Program Files\\App", c.name, member), "C:\\Program Files\\App\\" + c.name);
        } else {
            EXPECT_EQ(MessageOf<EKvlnCompress>([&] { MemberDestination("C:\\Program Files\\App", c.name, member); }),
                      "The member " + member + " was not extracted: its destination name " + c.name + " " + c.reason)
                << c.name;
        }
    }
}

TEST(MemberPath, FileNamesOnlyAndJoining) {
    EXPECT_EQ(UnsafeMemberName("sub\\a.txt", false), "names a folder");
    EXPECT_EQ(UnsafeMemberName("a.txt", false), "");
    EXPECT_EQ(MemberDestination("C:\\out\\", "a.txt", "a.txt"), "C:\\out\\a.txt");
    EXPECT_EQ(MemberDestination("", "a.txt", "a.txt"), "a.txt");
    // The last part is cut at backslashes only: drives and streams stay in it.
    EXPECT_EQ(LastNamePart("C:\\src\\a.txt"), "a.txt");
    EXPECT_EQ(LastNamePart("C:a.txt"), "C:a.txt");
    EXPECT_EQ(LastNamePart("C:\\src\\a.txt:s"), "a.txt:s");
    EXPECT_EQ(LastNamePart("a.txt"), "a.txt");
}

}  // namespace
}  // namespace kv
