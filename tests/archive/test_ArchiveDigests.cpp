// The list of archive digests: SHA-256 through the crypto library, the list's reader
// (every malformed list a clear error, never a crash) and the check of a local archive.
#include <gtest/gtest.h>

#include <random>

#include "archive/ArchiveDigests.h"
#include "tests/platform/TempMachine.h"

namespace kv {
namespace {

using test::TempMachine;

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // SHA-256 of "abc"
// The digest of zero bytes, checked by the first test; elsewhere it only serves as a second valid
// digest that differs from kAbc.
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Sha256OfFile takes an optional offset and length. From offset 2, three bytes of "xxabcyy" are
// "abc", so that part must give kAbc, and with no offset all seven bytes are digested. A part
// reaching past the end, here bytes 2 to 31 of a seven-byte file, raises EArchiveDigest instead of
// digesting the bytes that exist.
TEST(ArchiveDigests, Sha256OfKnownTextsAndOfFilePartsAgree) {
    EXPECT_EQ(DigestHex(Sha256OfBytes("abc", 3)), kAbc);
    EXPECT_EQ(DigestHex(Sha256OfBytes("", 0)), kEmpty);
    TempMachine m;
    m.Write("drive_c/SET/a.1", "xxabcyy");
    EXPECT_EQ(DigestHex(Sha256OfFile("C:\\SET\\a.1", 2, 3)), kAbc);
    EXPECT_EQ(Sha256OfFile("C:\\SET\\a.1"), Sha256OfBytes("xxabcyy", 7));
    try {
        Sha256OfFile("C:\\SET\\a.1", 2, 30);
        FAIL() << "a part past the end was read";
    } catch (const EArchiveDigest& e) {
        EXPECT_EQ(e.Message(), "The archive C:\\SET\\a.1 ends before its recorded size");
    }
}

// Lines take the sha256sum form: 64 hex digits, then two spaces or a space and an asterisk, then
// the name. A CR before the break and blank lines are dropped, and FindDigest ignores case and
// gives a pointer into the vector or nullptr. FormatDigestList always writes two spaces and CRLF,
// so the asterisk is not kept.
TEST(ArchiveDigests, ListsReadAsSha256sumWritesThem) {
    const std::string text = kAbc + "  files.1\n" + kEmpty + " *setup.1\r\n\n";
    const auto entries = ParseDigestList(text, "L");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, "files.1");
    EXPECT_EQ(DigestHex(entries[0].Digest), kAbc);
    EXPECT_EQ(entries[1].Name, "setup.1");
    EXPECT_EQ(FindDigest(entries, "SETUP.1"), &entries[1]);
    EXPECT_EQ(FindDigest(entries, "docs.1"), nullptr);
    EXPECT_EQ(FormatDigestList(entries), kAbc + "  files.1\r\n" + kEmpty + "  setup.1\r\n");
    // Empty text is a list with no entries, not an error.
    EXPECT_TRUE(ParseDigestList("", "L").empty());
}

TEST(ArchiveDigests, MalformedListsAreClearErrorsNamingTheLine) {
    struct TCase {
        std::string Text, Why;
    } cases[] = {
        {kAbc.substr(0, 63) + "g  files.1\n", "line 1: it does not begin with a digest of 64 hexadecimal digits"},
        {"abc  files.1\n", "line 1: it does not begin with a digest of 64 hexadecimal digits"},
        {kAbc + "\n", "line 1: the digest is not followed by two spaces and an archive name"},
        {kAbc + " files.1\n", "line 1: the digest is not followed by two spaces and an archive name"},
        {kAbc + "  \n", "line 1: it names no archive"},
        {kAbc + "  a.1\n" + kEmpty + "  sub\\a.1\n", "line 2: the name is not a plain file name"},
        {kAbc + "  a\t.1\n", "line 1: the name is not a plain file name"},
        {kAbc + "  a.1\n\n" + kEmpty + "  A.1\n", "line 3: it names A.1 a second time"},
        {kAbc + "  " + std::string(1000, 'n') + "\n", "line 1: the line is longer than 1024 characters"},
    };
    for (const TCase& c : cases) {
        try {
            ParseDigestList(c.Text, "C:\\SET\\filelist.sha256");
            ADD_FAILURE() << "accepted: " << c.Text;
        } catch (const EArchiveDigest& e) {
            EXPECT_EQ(e.Message(), "The list of archive digests C:\\SET\\filelist.sha256 is malformed at " + c.Why);
        }
    }
    try {
        // The oversized text is only blank lines, each acceptable alone, so only the size limit
        // can refuse it.
        ParseDigestList(std::string(kMaxDigestList + 1, '\n'), "L");
        ADD_FAILURE() << "an oversized list was accepted";
    } catch (const EArchiveDigest& e) {
        EXPECT_EQ(e.Message(), "The list of archive digests L is larger than 1048576 bytes, more than any list of a set");
    }
}

// Random changes to a good list: the reader either gives entries that a list written from
// them reads back the same, or raises its own error; nothing else.
TEST(ArchiveDigests, FuzzedListsParseConsistentlyOrFailClearly) {
    // CRLF and LF endings and both separators are mixed, so edits reach each form the reader
    // accepts.
    const std::string good = kAbc + "  files.1\r\n" + kEmpty + "  setup.1\r\n" + kAbc + " *docs.1\n";
    // A fixed seed makes every run apply the same edits, so a failing round can be replayed.
    std::mt19937 rng(20261213);
    const std::string alphabet = "0123456789abcdefABXYZ *\\/\r\n\t\x01.-";
    int parsed = 0, refused = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text = good;
        // One to six edits, each an overwrite, an insertion, an erase of up to eight bytes, or a
        // copy of up to 199 bytes inserted at the same place, which can push a line past the limit
        // or repeat a name.
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < edits; ++i) {
            const size_t at = text.empty() ? 0 : rng() % text.size();
            const char c = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
            switch (rng() % 4) {
                case 0: if (!text.empty()) text[at] = c; break;
                case 1: text.insert(at, 1, c); break;
                case 2: if (!text.empty()) text.erase(at, 1 + rng() % 8); break;
                default: text.insert(at, text.substr(at, rng() % 200)); break;
            }
        }
        try {
            const auto entries = ParseDigestList(text, "L");
            ++parsed;
            // Whatever is accepted holds a non-empty plain name, without a path separator, a drive
            // colon or a line break.
            for (const auto& e : entries) {
                ASSERT_FALSE(e.Name.empty());
                ASSERT_EQ(e.Name.find_first_of("\\/:\r\n"), std::string::npos) << e.Name;
            }
            // Formatting and reading again must give the same names and digests in the same order.
            const auto again = ParseDigestList(FormatDigestList(entries), "L");
            ASSERT_EQ(again.size(), entries.size());
            for (size_t i = 0; i < again.size(); ++i) {
                EXPECT_EQ(again[i].Name, entries[i].Name);
                EXPECT_EQ(again[i].Digest, entries[i].Digest);
            }
        } catch (const EArchiveDigest& e) {
            ++refused;
            // rfind from position 0 tests for a prefix: each refusal must be one of the reader's
            // own messages about the list named L.
            ASSERT_EQ(e.Message().rfind("The list of archive digests L is ", 0), 0u) << e.Message();
        }
    }
    // Both outcomes were met, so the invariants were tested on each side.
    EXPECT_GT(parsed, 0);
    EXPECT_GT(refused, 0);
}

// VerifyLocalArchive remembers what it checked during a run, as the test of a set without a list
// shows, so that memory is cleared before and after every test. Refusal gives an empty string when
// the check passes and the message otherwise; with no name, the archive is looked up by its own
// file name.
struct LocalArchiveCheck : ::testing::Test {
    TempMachine m;
    LocalArchiveCheck() {
        ForgetVerifiedArchives();
        m.Write("drive_c/SET/files.1", "the main archive");
        m.Write("drive_c/SET/docs.1", "the docs archive");
    }
    ~LocalArchiveCheck() override { ForgetVerifiedArchives(); }
    std::string Refusal(const std::string& path, const std::string& name = "") {
        try {
            VerifyLocalArchive(path, name);
        } catch (const EArchiveDigest& e) {
            return e.Message();
        }
        return "";
    }
};

TEST_F(LocalArchiveCheck, ArchivesMatchingTheirListPassAndAlteredOnesAreRefused) {
    // WriteDigestList writes filelist.sha256 in the given folder, one CRLF line per archive in the
    // order given, with the file name only.
    WriteDigestList("C:\\SET", {"C:\\SET\\files.1", "C:\\SET\\docs.1"});
    EXPECT_EQ(m.Read("drive_c/SET/filelist.sha256"),
              DigestHex(Sha256OfBytes("the main archive", 16)) + "  files.1\r\n" +
                  DigestHex(Sha256OfBytes("the docs archive", 16)) + "  docs.1\r\n");
    EXPECT_EQ(Refusal("C:\\SET\\files.1"), "");
    // One byte changes and the size stays 16, so only the digest tells the two apart.
    m.Write("drive_c/SET/docs.1", "the docs archivf");
    EXPECT_EQ(Refusal("C:\\SET\\docs.1"),
              "The archive docs.1 does not match its SHA-256 digest in C:\\SET\\filelist.sha256: it has been altered "
              "or damaged. Nothing of it is installed.");
    // An archive the list does not name is refused rather than let through.
    m.Write("drive_c/SET/extra.1", "x");
    EXPECT_EQ(Refusal("C:\\SET\\extra.1"),
              "The archive extra.1 is not named in the list of archive digests C:\\SET\\filelist.sha256, so it "
              "cannot be verified. Nothing of it is installed.");
}

// With no list the archive passes. The list written next holds kAbc, not this file's digest, yet
// the second check still passes because the first result is remembered; only after forgetting is
// the list read and the archive refused.
TEST_F(LocalArchiveCheck, ASetWithoutAListIsUsedAsItIs) {
    EXPECT_EQ(Refusal("C:\\SET\\files.1"), "");
    // Checked once a run: a list that appears later is not read for it again.
    m.Write("drive_c/SET/filelist.sha256", kAbc + "  files.1\n");
    EXPECT_EQ(Refusal("C:\\SET\\files.1"), "");
    ForgetVerifiedArchives();
    EXPECT_NE(Refusal("C:\\SET\\files.1"), "");
}

// setup.exe holds six bytes, the 16 bytes of files.1, then a trailer. Checked whole under the name
// files.1 it fails; with offset 6 and length 16, exactly the listed archive is digested and the
// check passes.
TEST_F(LocalArchiveCheck, AnArchiveInsideALargerFileIsCheckedByItsListedName) {
    m.Write("drive_c/SET/setup.exe", "LOADERthe main archiveTRAILER");
    WriteDigestList("C:\\SET", {"C:\\SET\\files.1"});
    // The whole file is not files.1; its part from byte 6 is.
    EXPECT_NE(Refusal("C:\\SET\\setup.exe", "files.1"), "");
    try {
        VerifyLocalArchive("C:\\SET\\setup.exe", "files.1", 6, 16);
    } catch (const EArchiveDigest& e) {
        ADD_FAILURE() << e.Message();
    }
}

// Unlike a missing list, a list that cannot be read stops the check with the reader's own message.
TEST_F(LocalArchiveCheck, AMalformedListBesideTheArchiveIsAnError) {
    m.Write("drive_c/SET/filelist.sha256", "not a digest  files.1\n");
    EXPECT_EQ(Refusal("C:\\SET\\files.1"),
              "The list of archive digests C:\\SET\\filelist.sha256 is malformed at line 1: it does not begin with a "
              "digest of 64 hexadecimal digits");
}

}  // namespace
}  // namespace kv
