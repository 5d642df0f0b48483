// One language's string table: text lines ("GLID;Text" and memo blocks), the parser
// that turns them into entries, and the lookups by id and by English wording.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/Font.h"
#include "localisation/KvlnLanguage.h"
#include "runtime/Classes.h"

namespace kv {

class TLanguage;

// One parsed entry of a table: its id and the 0-based line at which it starts.
class TLanguageElement : public TObject {
public:
    TLanguageElement(TLanguage* language, int32_t glid, int lineIndex)
        : FLanguage(language), FGLID(glid), FLineIndex(lineIndex) {}
    TLanguage* Language() const { return FLanguage; }
    int32_t GLID() const { return FGLID; }
    int LineIndex() const { return FLineIndex; }
    void SetLineIndex(int value) { FLineIndex = value; }

private:
    TLanguage* FLanguage;
    int32_t FGLID;
    int FLineIndex;
};

// Texts are short strings: at most this many characters, longer ones are cut.
constexpr size_t kMaxLanguageText = 255;

class TLanguageString : public TLanguageElement {
public:
    TLanguageString(TLanguage* language, int32_t glid, int lineIndex, const std::string& text)
        : TLanguageElement(language, glid, lineIndex), FText(text.substr(0, kMaxLanguageText)) {}
    const std::string& Text() const { return FText; }

private:
    std::string FText;
};

class TLanguageMemo : public TLanguageElement {
public:
    TLanguageMemo(TLanguage* language, int32_t glid, int lineIndex, const TStrings& lines)
        : TLanguageElement(language, glid, lineIndex) {
        FLines.Assign(&lines);
    }
    const TStringList& Lines() const { return FLines; }

private:
    TStringList FLines;
};

// The walk over a table's lines that the parser and the table checker share. Each
// entry found is handed to String or Memo; each malformed line to Fault with its
// message (the parser raises it, a checker collects it and goes on with the next line).
struct TLangParseEvents {
    std::function<void(int32_t glid, int lineIndex, const std::string& text)> String;
    std::function<void(int32_t glid, int lineIndex, const TStrings& lines)> Memo;
    std::function<void(int lineIndex, const std::string& message)> Fault;
    // A memo block still open after the last line (the parser drops it silently).
    std::function<void(int32_t glid, int lineIndex)> OpenMemo;
};
void WalkLanguageLines(const TStrings& lines, const TLangParseEvents& events);

// A language's lines: every change but a change in place parses the table again.
// AddObject, AddStrings, LoadFromStream and LoadFromFile are not virtual in the string
// list; called through a TStrings they still end in Add, Insert or Clear and so parse
// after every line instead of once.
class TLangFormatStrings : public TStringList {
    KV_CLASS(TLangFormatStrings, TStringList)
public:
    explicit TLangFormatStrings(TLanguage* language) : FLanguage(language) {}
    TLanguage* Language() const { return FLanguage; }

    int Add(const std::string& s) override;
    int AddObject(const std::string& s, TObject* obj);
    void AddStrings(const TStrings& other);
    void Insert(int index, const std::string& s) override;
    void Clear() override;
    void Move(int from, int to) override;
    // Moves the start line of later string entries up by one; no parse.
    void Delete(int index) override;
    void LoadFromStream(TStream& s);
    // Parse once, after the whole operation.
    void Assign(const TPersistent* source) override;
    void LoadFromFile(const std::string& path);

private:
    void Parse();
    // Runs Fn with parsing off, then switches parsing on and parses once.
    template <class Fn>
    void ParsedOnce(Fn fn);
    TLanguage* FLanguage;
};

// One language of the translator: its string table, the entries parsed from it, and
// the font settings that go with it.
class TLanguage : public TPersistent {
    KV_CLASS(TLanguage, TPersistent)
public:
    TLanguage(TComponent* translator, std::string bitmapName, std::string fileName, TKvlnLanguage ident);
    ~TLanguage() override;

    TComponent* Translator() const { return FTranslator; }
    TKvlnLanguage LanguageIdent() const { return FIdent; }
    const std::string& BitmapName() const { return FBitmapName; }
    const std::string& FileName() const { return FFileName; }
    // Applied with this language when FontOverride is on; the setter copies.
    TFont* Font() const { return FFont.get(); }
    void SetFont(const TFont* value) { FFont->Assign(value); }
    bool FontOverride() const { return FFontOverride; }
    void SetFontOverride(bool value) { FFontOverride = value; }
    TLangFormatStrings* Strings() const { return FStrings.get(); }
    // Copies the lines (and parses them once).
    void SetStrings(const TStrings* value);
    TPersistent* GetOwner() const override { return FTranslator; }

    bool ParseEnabled() const { return FParseEnabled; }
    void SetParseEnabled(bool value) { FParseEnabled = value; }
    // Parses Strings into entries; a malformed line raises its format error and leaves
    // no entries. Does nothing while parsing is off.
    void ParseStrings();

    int StringCount() const { return static_cast<int>(FStringEntries.size()); }
    int MemoCount() const { return static_cast<int>(FMemoEntries.size()); }
    TLanguageString* StringEntry(int index) const { return FStringEntries.at(static_cast<size_t>(index)).get(); }
    TLanguageMemo* MemoEntry(int index) const { return FMemoEntries.at(static_cast<size_t>(index)).get(); }
    void ClearEntries();

    // The first entry in line order, or nullptr.
    TLanguageString* FindString(int32_t glid) const;
    TLanguageMemo* FindMemo(int32_t glid) const;
    // Case-insensitive, as the system compares texts.
    TLanguageString* FindStringByText(const std::string& text) const;
    // The memo whose lines, each ended by CR LF, are exactly the text of Lines.
    TLanguageMemo* FindMemoByText(const TStrings& lines) const;

private:
    friend class TLangFormatStrings;
    // After line Index was deleted.
    void LineDeleted(int index);

    TComponent* FTranslator;
    std::string FBitmapName, FFileName;
    TKvlnLanguage FIdent;
    std::unique_ptr<TFont> FFont;
    bool FFontOverride = false;
    bool FParseEnabled = true;
    std::unique_ptr<TLangFormatStrings> FStrings;
    std::vector<std::unique_ptr<TLanguageString>> FStringEntries;
    std::vector<std::unique_ptr<TLanguageMemo>> FMemoEntries;
};

}  // namespace kv
