#include "runtime/TextLexer.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "runtime/Streaming.h"

namespace kv {

namespace {

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
int HexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Control bytes have no place in the text, not even inside quotes, where they are
// spelled #nn; a tab is taken as it is.
bool IsControl(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c < 32 && c != '\t') || c == 127;
}
constexpr std::string_view kSymbols = "=:[](){}<>,+";
constexpr uint64_t kInt64Limit = uint64_t{1} << 63;  // magnitude of the smallest Int64

}  // namespace

TTextLexer::TTextLexer(const std::string& text, const std::string& file) : FText(text), FFile(file) { Next(); }

void TTextLexer::Fail(int line, int col, const std::string& msg) const { throw EParserError(FFile, line, col, msg); }

std::string TTextLexer::Describe(const TToken& t) {
    switch (t.Type) {
    case TToken::tEOF: return "end of file";
    case TToken::tString: return "a string";
    case TToken::tInt:
    case TToken::tFloat: return "a number";
    default: return "'" + t.Text + "'";
    }
}

void TTextLexer::Advance() {
    if (FText[FPos] == '\n') {
        ++FLine;
        FCol = 1;
    } else {
        ++FCol;
    }
    ++FPos;
}

void TTextLexer::SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) Advance();
}

// Names the byte at the current position: printable ASCII as itself, anything else
// by its code, so that the message stays readable text.
void TTextLexer::BadCharacter() const {
    unsigned char c = static_cast<unsigned char>(Peek());
    std::string shown = c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : "#" + std::to_string(c);
    Fail(FLine, FCol, "Invalid character '" + shown + "'");
}

void TTextLexer::Next() {
    SkipBlanks();
    FTok = TToken();
    FTok.Line = FLine;
    FTok.Col = FCol;
    if (AtEnd()) return;
    char c = Peek();
    if (IsIdentStart(c)) return ReadIdent();
    if (IsDigit(c) || c == '$' || ((c == '-' || c == '+') && (IsDigit(Peek(1)) || Peek(1) == '$'))) return ReadNumber();
    if (c == '\'' || c == '#') return ReadString();
    // A NUL byte is not the terminator of the symbol list.
    if (c != '\0' && kSymbols.find(c) != std::string_view::npos) {
        FTok.Type = TToken::tSymbol;
        FTok.Text = std::string(1, c);
        Advance();
        return;
    }
    BadCharacter();
}

void TTextLexer::ReadIdent() {
    FTok.Type = TToken::tIdent;
    while (!AtEnd() && (IsIdentChar(Peek()) || (Peek() == '.' && IsIdentStart(Peek(1))))) {
        FTok.Text += Peek();
        Advance();
    }
}

void TTextLexer::ReadNumber() {
    bool negative = false;
    if (Peek() == '-' || Peek() == '+') {
        negative = Peek() == '-';
        Advance();
    }
    if (Peek() == '$') {
        FTok.Type = TToken::tInt;
        FTok.Int = ReadHexNumber(negative);
    } else {
        ReadDecimal(negative);
    }
    if (!AtEnd() && (IsIdentChar(Peek()) || Peek() == '.')) Fail(FLine, FCol, "Invalid number");
}

// Integers of the text are 64-bit: a hex literal stands for its value, so one past
// Int64's range is an error rather than a wrapped negative number. The writer puts
// negative numbers in decimal, so every written file stays readable.
int64_t TTextLexer::ReadHexNumber(bool negative) {
    Advance();  // '$'
    uint64_t v = 0;
    int digits = 0;
    while (!AtEnd() && HexVal(Peek()) >= 0) {
        if (v >> 60) Fail(FTok, "Number out of range");
        v = v * 16 + static_cast<uint64_t>(HexVal(Peek()));
        ++digits;
        Advance();
    }
    if (digits == 0) Fail(FTok, "Invalid hexadecimal number");
    if (v > (negative ? kInt64Limit : kInt64Limit - 1)) Fail(FTok, "Number out of range");
    // 0 - v in unsigned arithmetic is the two's complement pattern of -v, also for 2^63.
    return static_cast<int64_t>(negative ? 0 - v : v);
}

void TTextLexer::ReadDecimal(bool negative) {
    std::string s = negative ? "-" : "";
    bool isFloat = false;
    auto digits = [&] {
        while (!AtEnd() && IsDigit(Peek())) {
            s += Peek();
            Advance();
        }
    };
    digits();
    if (Peek() == '.' && IsDigit(Peek(1))) {
        isFloat = true;
        s += '.';
        Advance();
        digits();
    }
    if ((Peek() == 'e' || Peek() == 'E') && (IsDigit(Peek(1)) || ((Peek(1) == '-' || Peek(1) == '+') && IsDigit(Peek(2))))) {
        isFloat = true;
        s += 'E';
        Advance();
        if (Peek() == '-' || Peek() == '+') {
            s += Peek();
            Advance();
        }
        digits();
    }
    if (isFloat) {
        FTok.Type = TToken::tFloat;
        FTok.Float = std::strtod(s.c_str(), nullptr);
        if (!std::isfinite(FTok.Float)) Fail(FTok, "Number out of range");
        return;
    }
    FTok.Type = TToken::tInt;
    if (!TryStrToInt64(s, FTok.Int)) Fail(FTok, "Number out of range");
}

// A string is a run of quoted parts and #nnn character codes: 'It''s '#13#10'end'.
void TTextLexer::ReadString() {
    FTok.Type = TToken::tString;
    while (!AtEnd() && (Peek() == '\'' || Peek() == '#')) {
        if (Peek() == '\'') ReadQuoted();
        else ReadCharCode();
    }
}

void TTextLexer::ReadQuoted() {
    int line = FLine, col = FCol;
    Advance();
    for (;;) {
        if (AtEnd() || Peek() == '\n' || Peek() == '\r') Fail(line, col, "Unterminated string");
        if (IsControl(Peek())) BadCharacter();
        if (Peek() == '\'') {
            Advance();
            if (Peek() != '\'') return;
        }
        FTok.Text += Peek();
        Advance();
    }
}

void TTextLexer::ReadCharCode() {
    int line = FLine, col = FCol;
    Advance();  // '#'
    bool hex = Peek() == '$';
    if (hex) Advance();
    int v = 0;
    bool any = false;
    while (!AtEnd() && (hex ? HexVal(Peek()) >= 0 : IsDigit(Peek()))) {
        v = v * (hex ? 16 : 10) + (hex ? HexVal(Peek()) : Peek() - '0');
        any = true;
        if (v > 255) Fail(line, col, "Character code out of range");
        Advance();
    }
    if (!any) Fail(line, col, "Invalid character code");
    FTok.Text += static_cast<char>(v);
}

std::string TTextLexer::ReadBinary(int line, int col) {
    std::string bytes;
    int hi = -1;
    for (;;) {
        if (AtEnd()) Fail(line, col, "Unterminated binary data");
        char c = Peek();
        if (c == '}') {
            Advance();
            break;
        }
        if (IsBlank(c)) {
            Advance();
            continue;
        }
        int d = HexVal(c);
        if (d < 0) Fail(FLine, FCol, "Invalid binary data");
        if (hi < 0) {
            hi = d;
        } else {
            bytes += static_cast<char>(hi * 16 + d);
            hi = -1;
        }
        Advance();
    }
    if (hi >= 0) Fail(line, col, "Binary data has an odd number of digits");
    Next();
    return bytes;
}

}  // namespace kv
