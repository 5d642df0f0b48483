/*
 * Parses a language's string table and keeps its entries in step with its lines. WalkLanguageLines
 * reads the lines once and reports strings, memo blocks and malformed lines through callbacks.
 * TLanguage::ParseStrings uses that walk with a Fault that raises, rebuilding every entry.
 * TLangFormatStrings calls the parse after each change to the lines; for bulk changes it switches
 * parsing off through the language's flag, so the table is parsed only once, at the end.
 */
#include "localisation/cmp_TLanguage.h"

namespace kv {

namespace {
// Messages carry the 0-based line index and the trimmed line.
const char* const kNotStringFormat = "The %d'th string (%s) does not have the proper format of GLID;Text";
const char* const kNotStringOrMemoFormat =
    "The %d'th string (%s) does not have the proper format of GLID;Text or .GLID;";
const char* const kNotMemoFormat = "The %d'th string (%s) does not have the proper format of .GLID;";
const char* const kStrayMemoEnd = "Found the end of memo marker # at line %d. Was not in a memo however";

std::string Fault(const char* format, int lineIndex, const std::string& line) {
    return Format(format, {lineIndex, line});
}

// The part of L before its first ";", all of L without one.
std::string BeforeSemicolon(const std::string& l) { return l.substr(0, l.find(';')); }
}  // namespace

void WalkLanguageLines(const TStrings& lines, const TLangParseEvents& events) {
    bool inMemo = false;
    int32_t memoGLID = 0;
    int memoLine = 0;
    TStringList collected;
    for (int n = 0; n < lines.Count(); ++n) {
        const std::string l = Trim(lines.Get(n));
        if (l.empty()) continue;
        // A lone "#" is checked before comments and memo text, so it always ends an open block and
        // can never be memo text.
        if (l == "#") {
            if (!inMemo) {
                events.Fault(n, Format(kStrayMemoEnd, {n}));
                continue;
            }
            // Collected is reused for the next block, so a Memo handler that keeps the lines must
            // copy them, as TLanguageMemo does.
            events.Memo(memoGLID, memoLine, collected);
            inMemo = false;
            continue;
        }
        // Lines starting with "*" are comments and are skipped, even inside a memo block.
        if (l[0] == '*') continue;
        if (inMemo) {
            // Memo lines are stored trimmed. A "#12" or "12;x" line here is text, not a new entry.
            collected.Add(l);
            continue;
        }
        int32_t glid = 0;
        if (l[0] == '#') {
            // "#" alone ended a block above, so this cannot happen; kept as the format's rule.
            if (l.size() < 2) {
                events.Fault(n, Fault(kNotMemoFormat, n, l));
                continue;
            }
            // The id of "#12;" is "12". "#;" leaves an empty id, and "#ab" leaves one that is not
            // a number; each gets its own message.
            std::string f = BeforeSemicolon(l).substr(1);
            if (f.empty()) {
                events.Fault(n, Fault(kNotStringFormat, n, l));
            } else if (!TryStrToInt(f, glid)) {
                events.Fault(n, Fault(kNotStringOrMemoFormat, n, l));
            } else {
                inMemo = true;
                memoGLID = glid;
                memoLine = n;
                collected.Clear();
            }
            continue;
        }
        std::string f = BeforeSemicolon(l);
        if (f.empty()) {
            events.Fault(n, Fault(kNotStringFormat, n, l));
            continue;
        }
        if (!TryStrToInt(f, glid)) {
            events.Fault(n, Fault(kNotStringOrMemoFormat, n, l));
            continue;
        }
        std::string text;
        if (size_t semi = l.find(';'); semi != std::string::npos) {
            size_t end = l.find(';', semi + 1);
            // The text runs from the first ";" to the second ";" or to the end: "12;Hello" and
            // "12;Hello;more" both give Hello.
            text = l.substr(semi + 1, end == std::string::npos ? std::string::npos : end - semi - 1);
        }
        // A line with no ";", or with nothing but blanks after it, such as "12" or "12; ", has no
        // text and is malformed.
        if (IsBlank(text)) {
            events.Fault(n, Fault(kNotStringFormat, n, l));
            continue;
        }
        events.String(glid, n, text);
    }
    if (inMemo && events.OpenMemo) events.OpenMemo(memoGLID, memoLine);
}

// ---- TLangFormatStrings ----------------------------------------------------------------

KV_REGISTER_CLASS(TLangFormatStrings, TStringList) {}

void TLangFormatStrings::Parse() {
    if (FLanguage) FLanguage->ParseStrings();
}

template <class Fn>
void TLangFormatStrings::ParsedOnce(Fn fn) {
    // With no language there is nothing to parse, so Fn just runs.
    if (!FLanguage) {
        fn();
        return;
    }
    // While parsing is off, any parse reached from inside the inherited operation returns at once.
    FLanguage->SetParseEnabled(false);
    try {
        fn();
    } catch (...) {
        // Parsing is switched back on before rethrowing, but no parse runs, so the entries stay
        // those parsed before the call even though the lines may have changed.
        FLanguage->SetParseEnabled(true);
        throw;
    }
    FLanguage->SetParseEnabled(true);
    Parse();
}

int TLangFormatStrings::Add(const std::string& s) {
    // Add, Insert and Clear parse after each call, so a malformed line raises after it is already
    // in the list.
    int i = inherited::Add(s);
    Parse();
    return i;
}

int TLangFormatStrings::AddObject(const std::string& s, TObject* obj) {
    int i = -1;
    ParsedOnce([&] { i = inherited::AddObject(s, obj); });
    return i;
}

void TLangFormatStrings::AddStrings(const TStrings& other) {
    ParsedOnce([&] { inherited::AddStrings(other); });
}

void TLangFormatStrings::Insert(int index, const std::string& s) {
    inherited::Insert(index, s);
    Parse();
}

void TLangFormatStrings::Clear() {
    inherited::Clear();
    Parse();
}

void TLangFormatStrings::Move(int from, int to) {
    ParsedOnce([&] { inherited::Move(from, to); });
}

void TLangFormatStrings::Delete(int index) {
    inherited::Delete(index);
    if (FLanguage) FLanguage->LineDeleted(index);
}

// Loading a whole text parses once at its end, so a bad line fails the load with every
// line kept, not a table cut off at the bad line.
void TLangFormatStrings::LoadFromStream(TStream& s) {
    ParsedOnce([&] { inherited::LoadFromStream(s); });
}

void TLangFormatStrings::Assign(const TPersistent* source) {
    ParsedOnce([&] { inherited::Assign(source); });
}

void TLangFormatStrings::LoadFromFile(const std::string& path) {
    ParsedOnce([&] { inherited::LoadFromFile(path); });
}

// ---- TLanguage ---------------------------------------------------------------------------

namespace {
void ReadOnlyIdent(TLanguage&, TKvlnLanguage) { throw EComponentError("Property LanguageIdent is read-only"); }
}  // namespace

// LanguageIdent is fixed at construction: its published setter only raises, and the property is
// never written out.
KV_REGISTER_CLASS(TLanguage, TPersistent) {
    b.Object<TFont>("Font", &TLanguage::Font);
    b.Boolean("FontOverride", &TLanguage::FontOverride, &TLanguage::SetFontOverride, false)
        .Enum<TKvlnLanguage>("LanguageIdent", TKvlnLanguageInfo, &TLanguage::LanguageIdent, &ReadOnlyIdent,
                             std::nullopt)
        .StoredIf([](const TLanguage&) { return false; })
        .Object<TLangFormatStrings>("Strings", &TLanguage::Strings);
}

TLanguage::TLanguage(TComponent* translator, std::string bitmapName, std::string fileName, TKvlnLanguage ident)
    : FTranslator(translator),
      FBitmapName(std::move(bitmapName)),
      FFileName(std::move(fileName)),
      FIdent(ident),
      FFont(std::make_unique<TFont>()),
      FStrings(std::make_unique<TLangFormatStrings>(this)) {}

TLanguage::~TLanguage() {
    // The lines go first, so that nothing parses into a language half destroyed.
    FParseEnabled = false;
    FStrings.reset();
    ClearEntries();
}

// Goes through Assign, so the copy is parsed once, and a malformed line raises with every line
// already copied.
void TLanguage::SetStrings(const TStrings* value) { FStrings->Assign(value); }

void TLanguage::ClearEntries() {
    FStringEntries.clear();
    FMemoEntries.clear();
}

void TLanguage::ParseStrings() {
    // ClearEntries runs only when parsing is on, so while it is off the old entries are kept as
    // they were.
    if (!FParseEnabled) return;
    ClearEntries();
    TLangParseEvents events;
    events.String = [this](int32_t glid, int n, const std::string& text) {
        FStringEntries.push_back(std::make_unique<TLanguageString>(this, glid, n, text));
    };
    events.Memo = [this](int32_t glid, int n, const TStrings& lines) {
        FMemoEntries.push_back(std::make_unique<TLanguageMemo>(this, glid, n, lines));
    };
    // Raising at the first malformed line stops the walk. With no OpenMemo handler, a block left
    // open at the end is dropped.
    events.Fault = [](int, const std::string& message) { throw Exception(message); };
    try {
        WalkLanguageLines(*FStrings, events);
    } catch (...) {
        ClearEntries();
        throw;
    }
}

void TLanguage::LineDeleted(int index) {
    for (auto& e : FStringEntries)
        if (e->LineIndex() > index) e->SetLineIndex(e->LineIndex() - 1);
}

TLanguageString* TLanguage::FindString(int32_t glid) const {
    for (const auto& e : FStringEntries)
        if (e->GLID() == glid) return e.get();
    return nullptr;
}

TLanguageMemo* TLanguage::FindMemo(int32_t glid) const {
    for (const auto& e : FMemoEntries)
        if (e->GLID() == glid) return e.get();
    return nullptr;
}

TLanguageString* TLanguage::FindStringByText(const std::string& text) const {
    for (const auto& e : FStringEntries)
        if (AnsiCompareText(e->Text(), text) == 0) return e.get();
    return nullptr;
}

TLanguageMemo* TLanguage::FindMemoByText(const TStrings& lines) const {
    // Compares the whole text exactly, case included, unlike FindStringByText.
    const std::string text = lines.Text();
    for (const auto& e : FMemoEntries)
        if (e->Lines().Text() == text) return e.get();
    return nullptr;
}

}  // namespace kv
