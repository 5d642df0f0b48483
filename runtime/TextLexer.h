// The tokens of the text form of component streams: identifiers (dotted names
// included), integers, floats, strings and symbols, each with its line and column.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct TToken {
    enum TType { tEOF, tIdent, tInt, tFloat, tString, tSymbol };
    TType Type = tEOF;
    std::string Text;  // identifier, symbol, or the decoded string
    int64_t Int = 0;
    double Float = 0;
    int Line = 1, Col = 1;
};

class TTextLexer {
public:
    TTextLexer(const std::string& text, const std::string& file);

    const TToken& Token() const { return FTok; }
    // Moves to the next token.
    void Next();
    // Binary data is raw hex up to the closing brace, not tokens: reads it after a
    // '{' token and moves past the '}'.
    std::string ReadBinary(int line, int col);

    [[noreturn]] void Fail(int line, int col, const std::string& msg) const;
    [[noreturn]] void Fail(const TToken& t, const std::string& msg) const { Fail(t.Line, t.Col, msg); }
    // How an error message names a token.
    static std::string Describe(const TToken& t);

private:
    char Peek(size_t ahead = 0) const { return FPos + ahead < FText.size() ? FText[FPos + ahead] : '\0'; }
    bool AtEnd() const { return FPos >= FText.size(); }
    void Advance();
    void SkipBlanks();
    [[noreturn]] void BadCharacter() const;
    void ReadIdent();
    void ReadNumber();
    int64_t ReadHexNumber(bool negative);
    void ReadDecimal(bool negative);
    void ReadString();
    void ReadQuoted();
    void ReadCharCode();

    const std::string& FText;
    std::string FFile;
    size_t FPos = 0;
    int FLine = 1, FCol = 1;
    TToken FTok;
};

}  // namespace kv
