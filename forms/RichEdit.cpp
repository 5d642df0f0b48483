/*
 * Turns text into paragraphs of styled runs for TRichEdit. Input beginning with {\rtf goes through
 * a small RTF reader that tracks bold, italic, underline, colour index, font size and alignment,
 * saving that state at each opening brace and restoring it at the matching closing one; other
 * input becomes one unstyled paragraph per line. TRichEdit caches the result, and its Lines'
 * OnChange handler marks the cache stale so Paragraphs parses again only after a change.
 */
#include "forms/RichEdit.h"

#include <cctype>
#include <cstdlib>

#include "forms/ControlProps.h"

namespace kv {

std::string TParagraph::PlainText() const {
    std::string s;
    for (const TTextRun& r : Runs) s += r.Text;
    return s;
}

namespace {

// Formatting in effect at one point of the RTF; a copy pushed at each { and restored at its } is
// how formatting set inside a group ends with it.
struct TRtfState {
    bool Bold = false, Italic = false, Underline = false;
    // Index 0 means the default colour; Put looks other indexes up in the colour table.
    int ColorIndex = 0;
    int32_t HalfPoints = 0;
    bool Skip = false;  // inside a destination that shows nothing
    TAlignment Alignment = taLeftJustify;
};

class TRtfReader {
public:
    explicit TRtfReader(const std::string& s) : S(s) {}

    std::vector<TParagraph> Read() {
        // Put always has a current paragraph to append to; an empty one left at the end is
        // dropped.
        Out.emplace_back();
        std::vector<TRtfState> stack;
        TRtfState st;
        while (P < S.size()) {
            char c = S[P];
            if (c == '{') {
                stack.push_back(st);
                ++P;
                // "{\*\dest ...}" is a destination a reader may ignore.
                if (S.compare(P, 2, "\\*") == 0) st.Skip = true;
            } else if (c == '}') {
                ++P;
                // An unmatched closing brace ends the read.
                if (stack.empty()) break;
                st = stack.back();
                stack.pop_back();
            } else if (c == '\\') {
                ControlWord(st);
            } else if (c == '\r' || c == '\n') {
                ++P;
            } else {
                ++P;
                // Any other byte is text; Put merges it into the current run.
                Put(st, std::string(1, c));
            }
        }
        if (!Out.empty() && Out.back().Runs.empty()) Out.pop_back();
        return Out;
    }

private:
    void ControlWord(TRtfState& st) {
        ++P;
        if (P >= S.size()) return;
        char c = S[P];
        // Control symbols: \'hh gives the byte with that hex value, escaped \, { and } are
        // literal, \~ becomes a plain space, and any other symbol is dropped.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++P;
            if (c == '\'' && P + 2 <= S.size()) {
                Put(st, std::string(1, static_cast<char>(std::strtol(S.substr(P, 2).c_str(), nullptr, 16))));
                P += 2;
            } else if (c == '\\' || c == '{' || c == '}') {
                Put(st, std::string(1, c));
            } else if (c == '~') {
                Put(st, " ");
            }
            return;
        }
        size_t start = P;
        while (P < S.size() && std::isalpha(static_cast<unsigned char>(S[P]))) ++P;
        std::string word = S.substr(start, P - start);
        bool hasArg = false;
        int arg = 0;
        size_t numStart = P;
        if (P < S.size() && (S[P] == '-' || std::isdigit(static_cast<unsigned char>(S[P])))) {
            ++P;
            while (P < S.size() && std::isdigit(static_cast<unsigned char>(S[P]))) ++P;
            arg = std::atoi(S.substr(numStart, P - numStart).c_str());
            hasArg = true;
        }
        if (P < S.size() && S[P] == ' ') ++P;
        Apply(st, word, hasArg, arg);
    }

    void Apply(TRtfState& st, const std::string& w, bool hasArg, int arg) {
        // A toggle with no argument or a non-zero one switches on, so \b0 switches bold off.
        const bool on = !hasArg || arg != 0;
        if (w == "b") st.Bold = on;
        else if (w == "i") st.Italic = on;
        else if (w == "ul") st.Underline = on;
        else if (w == "ulnone") st.Underline = false;
        else if (w == "plain") st.Bold = st.Italic = st.Underline = false, st.ColorIndex = 0, st.HalfPoints = 0;
        else if (w == "cf") st.ColorIndex = arg;
        else if (w == "fs") st.HalfPoints = arg;
        else if (w == "qc") st.Alignment = taCenter;
        else if (w == "qr") st.Alignment = taRightJustify;
        else if (w == "ql" || w == "pard") st.Alignment = taLeftJustify;
        else if (w == "par" || w == "line") NewParagraph(st);
        else if (w == "tab") Put(st, "\t");
        else if (w == "colortbl") ReadColorTable();
        else if (w == "fonttbl" || w == "stylesheet" || w == "info" || w == "pict" || w == "header" ||
                 w == "footer" || w == "object")
            st.Skip = true;
    }

    // ";" ends each entry; an entry without \red, \green, \blue is the default colour.
    void ReadColorTable() {
        int r = 0, g = 0, b = 0;
        bool any = false;
        while (P < S.size() && S[P] != '}') {
            if (S[P] == ';') {
                // E.g. {\colortbl;\red255\green0\blue0;} gives entry 0 the default colour and
                // entry 1 RGB(255, 0, 0), so \cf1 selects the latter.
                Colors.push_back(any ? RGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b))
                                     : clDefault);
                r = g = b = 0;
                any = false;
                ++P;
            } else if (S[P] == '\\') {
                size_t start = ++P;
                while (P < S.size() && std::isalpha(static_cast<unsigned char>(S[P]))) ++P;
                std::string w = S.substr(start, P - start);
                size_t n = P;
                while (P < S.size() && std::isdigit(static_cast<unsigned char>(S[P]))) ++P;
                // Missing digits give 0.
                int v = std::atoi(S.substr(n, P - n).c_str());
                if (w == "red") r = v, any = true;
                else if (w == "green") g = v, any = true;
                else if (w == "blue") b = v, any = true;
                if (P < S.size() && S[P] == ' ') ++P;
            } else {
                ++P;
            }
        }
    }

    void NewParagraph(const TRtfState& st) {
        // The ending paragraph takes the alignment in effect at \par, so \qc set after its text
        // still centres it.
        Out.back().Alignment = st.Alignment;
        Out.emplace_back();
    }

    void Put(const TRtfState& st, const std::string& text) {
        if (st.Skip) return;
        // Index 0, a negative index or one past the table gives the default colour.
        TColor color = st.ColorIndex > 0 && static_cast<size_t>(st.ColorIndex) < Colors.size()
                           ? Colors[static_cast<size_t>(st.ColorIndex)]
                           : clDefault;
        auto& runs = Out.back().Runs;
        Out.back().Alignment = st.Alignment;
        // Text formatted like the last run is appended to it, so runs split only where formatting
        // changes.
        if (!runs.empty() && runs.back().Bold == st.Bold && runs.back().Italic == st.Italic &&
            runs.back().Underline == st.Underline && runs.back().Color == color &&
            runs.back().HalfPoints == st.HalfPoints) {
            runs.back().Text += text;
            return;
        }
        runs.push_back({text, st.Bold, st.Italic, st.Underline, color, st.HalfPoints});
    }

    // Refers to the caller's string, which must outlive the reader; ParseRichText uses the reader
    // only as a temporary.
    const std::string& S;
    size_t P = 0;
    std::vector<TColor> Colors;
    std::vector<TParagraph> Out;
};

}  // namespace

std::vector<TParagraph> ParseRichText(const std::string& text) {
    // Only text beginning exactly with {\rtf is read as RTF; anything else is split by
    // TStringList, and empty lines give paragraphs without runs.
    if (text.compare(0, 5, "{\\rtf") == 0) return TRtfReader(text).Read();
    std::vector<TParagraph> out;
    TStringList lines;
    lines.SetText(text);
    for (int i = 0; i < lines.Count(); ++i) {
        TParagraph p;
        if (!lines[i].empty()) p.Runs.push_back({lines[i]});
        out.push_back(std::move(p));
    }
    return out;
}

KV_REGISTER_CLASS(TRichEdit, TWinControl) {
    PublishWinControl(b, true, clWindow);
    b.Object<TStringList>("Lines", &TRichEdit::Lines);
    b.Boolean("PlainText", &TRichEdit::PlainText, &TRichEdit::SetPlainText, false);
    b.Boolean("ReadOnly", &TRichEdit::ReadOnly, &TRichEdit::SetReadOnly, true);
    b.Enum<TScrollStyle>("ScrollBars", ScrollStyleInfo, &TRichEdit::ScrollBars, &TRichEdit::SetScrollBars, ssBoth);
    b.Boolean("WordWrap", &TRichEdit::WordWrap, &TRichEdit::SetWordWrap, true);
}

TRichEdit::TRichEdit(TComponent* owner) : TWinControl(owner) {
    FTabStop = true;
    FColor = clWindow;
    // Any change to Lines invalidates the paragraphs that Paragraphs caches.
    FLines.OnChange = [this](TObject*) { FParsed = false; };
}

const std::vector<TParagraph>& TRichEdit::Paragraphs() const {
    if (!FParsed) {
        std::string text = FLines.Text();
        // The lines end with line breaks the text itself does not have.
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
        // PlainText skips the RTF check, so text beginning with {\rtf is shown literally, one
        // paragraph per line.
        if (!FPlainText) {
            FParagraphs = ParseRichText(text);
        } else {
            FParagraphs.clear();
            for (int i = 0; i < FLines.Count(); ++i) {
                TParagraph p;
                if (!FLines[i].empty()) p.Runs.push_back({FLines[i]});
                FParagraphs.push_back(std::move(p));
            }
        }
        FParsed = true;
    }
    return FParagraphs;
}

}  // namespace kv
