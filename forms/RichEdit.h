// The rich-text box: shows formatted text read from RTF (paragraphs, bold, italic,
// underline, colour, size) or plain lines. Enough for a licence; read-only here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forms/StdCtrls.h"

namespace kv {

struct TTextRun {
    std::string Text;
    bool Bold = false, Italic = false, Underline = false;
    TColor Color = clDefault;  // clDefault: the control's font colour
    int32_t HalfPoints = 0;     // 0: the control's font size
    bool operator==(const TTextRun&) const = default;
};

struct TParagraph {
    std::vector<TTextRun> Runs;
    TAlignment Alignment = taLeftJustify;
    std::string PlainText() const;
};

// Parses RTF into paragraphs; text that does not start with "{\rtf" is plain, one
// paragraph a line. Unknown control words and destinations are skipped; bad nesting
// ends the text where it breaks.
std::vector<TParagraph> ParseRichText(const std::string& text);

class TRichEdit : public TWinControl {
    KV_CLASS(TRichEdit, TWinControl)
public:
    explicit TRichEdit(TComponent* owner);
    TStringList* Lines() { return &FLines; }
    const TStringList& GetLines() const { return FLines; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool PlainText() const { return FPlainText; }
    void SetPlainText(bool v) { FPlainText = v; }
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool v) { FWordWrap = v; }
    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle v) { FScrollBars = v; }
    // The text as paragraphs (parsed again when the lines change).
    const std::vector<TParagraph>& Paragraphs() const;

private:
    TStringList FLines;
    bool FReadOnly = true, FPlainText = false, FWordWrap = true;
    TScrollStyle FScrollBars = ssBoth;
    mutable std::vector<TParagraph> FParagraphs;
    mutable bool FParsed = false;
};

}  // namespace kv
