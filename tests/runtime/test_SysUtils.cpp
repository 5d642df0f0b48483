/*
 * Checks the runtime's text, number, date and file-name helpers against fixed inputs and exact
 * expected strings or values. Each table test runs its cases in a loop and adds the failing input
 * to the message, so one bad case does not hide the rest. The date tests build on day 0 being
 * 1899-12-30 with the fraction as the time of day, and on the DOS stamp layout. The error tests
 * check both the exception class and its exact message text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "runtime/SysUtils.h"

using namespace kv;

// Each case pairs a format and its arguments with the exact text Format must give; the format
// string is streamed on failure to name the case.
TEST(Format, Conversions) {
    struct Case { std::string fmt; TVarRecs args; std::string want; };
    // Worked cases: -1 under %x and %u shows its 32-bit pattern (FFFFFFFF, 4294967295); %f without
    // precision gives two decimals; in "%1:s %0:s %s" the plain %s takes the argument after the
    // last indexed one (index 1, "b"); %* takes the width 4 from the argument list before the
    // value 1; %e prints 15 significant digits and a three-digit exponent.
    const Case cases[] = {
        {"%s and %d", {"a", 5}, "a and 5"},
        {"%5d|%-5d|", {42, 42}, "   42|42   |"},
        {"%.3d", {7}, "007"},
        {"%x %.4x", {255, 10}, "FF 000A"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%u", {-1}, "4294967295"},
        {"%.2f", {3.14159}, "3.14"},
        {"%f", {2.5}, "2.50"},
        {"%8.3f", {1.5}, "   1.500"},
        {"%.2s", {"abcdef"}, "ab"},
        {"100%%", {}, "100%"},
        {"%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"%*d", {4, 1}, "   1"},
        {"%n", {1234567.5}, "1,234,567.50"},
        {"%e", {1000.0}, "1.00000000000000E+003"},
    };
    for (const auto& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.want) << c.fmt;
}

// Each line is a different refusal: a string for %d, a missing argument, a lone %, an unknown
// conversion letter, and an integer given to %f.
TEST(Format, BadFormatsRaise) {
    EXPECT_THROW(Format("%d", {"x"}), EConvertError);
    EXPECT_THROW(Format("%s", {}), EConvertError);
    EXPECT_THROW(Format("%", {}), EConvertError);
    EXPECT_THROW(Format("%q", {1}), EConvertError);
    EXPECT_THROW(Format("%f", {1}), EConvertError);
}

// Leading blanks are accepted but trailing ones are not; $ and 0x both start hex, and hex may
// spell the full 32-bit pattern, so $FFFFFFFF is -1, while decimal 2147483648 is out of range.
TEST(StrToInt, AsThePlatformConverts) {
    struct Case { const char* s; bool ok; int32_t v; };
    const Case cases[] = {
        {"12", true, 12}, {"-12", true, -12}, {"+7", true, 7}, {"  5", true, 5},
        {"$FF", true, 255}, {"-$10", true, -16}, {"$FFFFFFFF", true, -1}, {"0x1F", true, 31},
        {"1 2", false, 0}, {"12 ", false, 0}, {"", false, 0}, {"-", false, 0}, {"$", false, 0},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
        {"12a", false, 0}, {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.s, v), c.ok) << c.s;
        // The value is only compared on success, because what TryStrToInt leaves in v on failure
        // is not part of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(v, c.v) << c.s;
        }
    }
    // StrToInt must raise rather than return, so reaching FAIL means no exception was thrown; the
    // message quotes the input.
    try {
        StrToInt("x1");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'x1' is not a valid integer value");
    }
}

// Halves round to the even neighbour: 0.5 to 0, 1.5 and 2.5 both to 2, -2.5 to -2; only exact
// halves are affected, as 2.6 shows.
TEST(Round, HalvesGoToEven) {
    EXPECT_EQ(Round(0.5), 0);
    EXPECT_EQ(Round(1.5), 2);
    EXPECT_EQ(Round(2.5), 2);
    EXPECT_EQ(Round(-2.5), -2);
    EXPECT_EQ(Round(2.6), 3);
}

TEST(AnsiText, CaseInsensitiveCompare) {
    EXPECT_EQ(AnsiCompareText("abc", "ABC"), 0);
    EXPECT_EQ(AnsiCompareText("\xE9t\xE9", "\xC9T\xC9"), 0);  // été / ÉTÉ in 1252
    EXPECT_LT(AnsiCompareText("abc", "abd"), 0);
    // A longer string that matches the shorter one up to its end compares greater.
    EXPECT_GT(AnsiCompareText("abcd", "ABC"), 0);
    EXPECT_EQ(AnsiUpperCase("stra\xDF" "e"), "STRA\xDF" "E");  // ß has no capital in 1252
    EXPECT_EQ(AnsiToUtf8("\x80 \xE9"), "\xE2\x82\xAC \xC3\xA9");
    EXPECT_EQ(Utf8ToAnsi("\xE2\x82\xAC \xC3\xA9"), "\x80 \xE9");
    // CompareText folds ASCII letters only; other bytes compare unsigned.
    EXPECT_EQ(CompareText("Setup.EXE", "setup.exe"), 0);
    // Byte 0xE9 is above both 0xC9 and 'z' (0x7A) when compared unsigned, so it is not folded onto
    // its 1252 capital.
    EXPECT_GT(CompareText("\xE9", "\xC9"), 0);
    EXPECT_GT(CompareText("\xE9", "z"), 0);
    EXPECT_LT(CompareText("ab", "ABC"), 0);
    // Folding goes to upper case: 'a' compares as 'A' (0x41), which is below '_' (0x5F), so "_" is
    // greater.
    EXPECT_GT(CompareText("_", "a"), 0);
}

// Day 0 is 1899-12-30, so 1900-01-01 is 2 and the Unix epoch is day 25569.
TEST(DateTime, EpochAndDosStamps) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
    TDateTime d = EncodeDate(2001, 2, 28) + EncodeTime(13, 45, 31, 0);
    int32_t stamp = DateTimeToFileDate(d);
    // 2-second grid: 31 s becomes 30 s.
    EXPECT_EQ(FileDateToDateTime(stamp), EncodeDate(2001, 2, 28) + EncodeTime(13, 45, 30, 0));
    // The stamp's high word is the DOS date: (2001 - 1980) << 9 | month 2 << 5 | day 28.
    EXPECT_EQ(static_cast<uint32_t>(stamp) >> 16, static_cast<uint32_t>((21 << 9) | (2 << 5) | 28));
    // 1979 is before the first DOS year, so the stamp is 0 rather than a negative year.
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(1979, 12, 31)), 0);
    EXPECT_THROW(FileDateToDateTime(0), EConvertError);  // month 0
    EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
    // 86400 + 43200 seconds is 1.5 days after day 25569, so the result is 25570.5; the reverse
    // conversion must give the same seconds back.
    EXPECT_EQ(UnixToDateTime(86400 + 43200), 25570.5);
    EXPECT_EQ(DateTimeToUnix(25570.5), 86400 + 43200);
    int h, m, s, ms;
    // -1.25 has a fractional part of 0.25 of a day, which is 6 hours.
    DecodeTime(-1.25, h, m, s, ms);  // before the epoch the fraction is still the time
    EXPECT_EQ(h, 6);
}

// Path keeps the trailing backslash while Dir drops it, except at a drive root; a dot inside a
// directory name is no extension; only the last dot of the file name starts one; UNC and
// drive-relative names split at the last separator or colon.
TEST(FileNames, PartsOfWindowsPaths) {
    struct Case { const char* name; const char* path; const char* dir; const char* file; const char* ext; };
    const Case cases[] = {
        {"C:\\TEMP\\X\\SETUP.EXE", "C:\\TEMP\\X\\", "C:\\TEMP\\X", "SETUP.EXE", ".EXE"},
        {"C:\\SETUP.EXE", "C:\\", "C:\\", "SETUP.EXE", ".EXE"},
        {"C:SETUP", "C:", "C:", "SETUP", ""},
        {"setup.tar.gz", "", "", "setup.tar.gz", ".gz"},
        {"C:\\a.b\\file", "C:\\a.b\\", "C:\\a.b", "file", ""},
        {"\\\\srv\\share\\x.1", "\\\\srv\\share\\", "\\\\srv\\share", "x.1", ".1"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
        EXPECT_EQ(ExtractFileDir(c.name), c.dir) << c.name;
        EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
        EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
    }
    EXPECT_EQ(ChangeFileExt("C:\\TEMP\\bat1.tmp", ".bat"), "C:\\TEMP\\bat1.bat");
    EXPECT_EQ(ChangeFileExt("C:\\a.b\\file", ".PIF"), "C:\\a.b\\file.PIF");
    // An empty new extension removes a trailing lone dot as well.
    EXPECT_EQ(ChangeFileExt("name.", ""), "name");
}

// A value that is no date (NaN, infinities, far outside the calendar's years) is an
// error with its value in the message, never undefined arithmetic.
TEST(DateTime, ValuesThatAreNoDatesRaise) {
    // kMaxDateTime itself counts as no date, while kMaxDateTime minus a tiny amount below
    // converts; kMinDateTime - 1 is one day before the first day.
    const double noDates[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, kMaxDateTime, kMinDateTime - 1};
    for (double d : noDates) {
        int a, b, c, e;
        // Every conversion is run for every value, so each one has to check its input itself.
        const std::function<void()> conversions[] = {
            [&] { DecodeDate(d, a, b, c); },
            [&] { DecodeTime(d, a, b, c, e); },
            [&] { DateTimeToFileDate(d); },
            [&] { DateTimeToUnix(d); },
            [&] { DateTimeToStr(d); },
        };
        for (const auto& convert : conversions) {
            try {
                convert();
                // Reached only when the conversion returned normally, which counts as a failure
                // for that value.
                ADD_FAILURE() << d;
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message(), "'" + FloatToStr(d) + "' is not a valid date and time");
            }
        }
    }
    // The calendar's ends still convert; a real date outside the DOS years gives 0.
    int y, m, day;
    DecodeDate(kMinDateTime, y, m, day);
    // Year, month and day are packed as YYYYMMDD, so 10101 is 0001-01-01.
    EXPECT_EQ(y * 10000 + m * 100 + day, 10101);
    DecodeDate(kMaxDateTime - 1e-9, y, m, day);
    EXPECT_EQ(y * 10000 + m * 100 + day, 99991231);
    EXPECT_EQ(DateTimeToStr(EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 0)), "9999-12-31 23:59:59");
    // 2200 is a valid date but beyond the last year a DOS stamp can hold, so the result is 0, not
    // an exception.
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(2200, 1, 1)), 0);
}

TEST(Round, ResultsBeyond64BitsRaise) {
    // 9223372036854775808.0 is 2^63, one past the int64 maximum, and -9223372036854777856.0 is the
    // next double below -2^63; both must raise EInvalidOp, as must NaN and the infinities.
    for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, 9223372036854775808.0, -9223372036854777856.0}) {
        for (auto fn : {&Round, &Trunc}) {
            try {
                fn(v);
                ADD_FAILURE() << v;
            } catch (const EInvalidOp& e) {
                EXPECT_EQ(e.Message(), "Invalid floating point operation");
            }
        }
    }
    // -2^63 is exactly INT64_MIN and converts, while 9223372036854774784 is the largest double
    // below 2^63.
    EXPECT_EQ(Trunc(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(Round(9223372036854774784.0), 9223372036854774784);
}

// Sixteen hex digits spell the 64-bit pattern, so all ones is -1; a leading minus negates that
// pattern, so -$8000000000000000 wraps to INT64_MIN.
TEST(StrToInt, HexSpellsThe64BitPattern) {
    EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(StrToInt64("-$8000000000000000"), INT64_MIN);
    EXPECT_EQ(StrToInt64("-$1"), -1);
}
