/*
 * Checks a translator's string table without stopping at the first fault. It runs the shared line
 * walk with events that count entries and collect every fault. It then compares each text's
 * placeholders with the English text of the same id and lists the English ids the table lacks. The
 * English texts come from a second walk, over the given or shipped English table.
 */
#include "localisation/LanguageCheck.h"

#include <algorithm>
#include <map>

#include "localisation/LanguageTables.h"
#include "localisation/cmp_TLanguage.h"

namespace kv {

namespace {
// The Format placeholders of a text ("%d", "%s", ...), in order; "%%" is none.
std::string Placeholders(const std::string& text) {
    // Each placeholder becomes "%", its lowercased type letter and a blank, with flags, widths and
    // precisions skipped: "Copied %-5d of %S, 100%%" gives "%d %s ".
    std::string r;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t j = i + 1;
        while (j < text.size() && std::string_view("0123456789:-.*").find(text[j]) != std::string_view::npos) ++j;
        if (j < text.size() && text[j] != '%') r += std::string(1, '%') + AnsiLowerChar(text[j]) + ' ';
        // Setting i to j makes the loop's increment step past the letter, or past the second "%"
        // of "%%".
        i = j;
    }
    return r;
}

// The first text of every id of English, as the lookups see them.
std::map<int32_t, std::string> EnglishTexts(const TStrings* english) {
    TStringList shipped;
    if (!english) {
        if (const std::string* t = ShippedLanguageTable(klEnglish)) shipped.SetText(*t);
        english = &shipped;
    }
    std::map<int32_t, std::string> texts;
    TLangParseEvents ev;
    // emplace keeps the first text of a repeated id, matching the lookups.
    ev.String = [&](int32_t glid, int, const std::string& text) { texts.emplace(glid, text); };
    // Memo and Fault must be set even though they are ignored, because the walk calls them without
    // checking; OpenMemo is checked first, so it may stay empty.
    ev.Memo = [](int32_t, int, const TStrings&) {};
    ev.Fault = [](int, const std::string&) {};
    WalkLanguageLines(*english, ev);
    return texts;
}
}  // namespace

TLangCheckResult CheckLanguageLines(const TStrings& lines, const TStrings* english) {
    TLangCheckResult r;
    const std::map<int32_t, std::string> englishTexts = EnglishTexts(english);
    std::map<int32_t, int> firstLine;
    auto fault = [&](int n, const std::string& message) { r.Faults.push_back({n, message}); };
    TLangParseEvents ev;
    ev.String = [&](int32_t glid, int n, const std::string& text) {
        ++r.StringCount;
        // Records the first line of each id. A repeat is reported with that first line, counted
        // from 1.
        auto [it, fresh] = firstLine.emplace(glid, n);
        if (!fresh) {
            fault(n, Format("Id %d is given again; only its first text (line %d) is ever found",
                            {glid, it->second + 1}));
        }
        const std::string l = Trim(lines.Get(n));
        // The whole line is counted, so one ";" is the id's separator and a second means the walk
        // kept only the text before it: 12;Hello;world gives Hello.
        if (std::count(l.begin(), l.end(), ';') > 1)
            fault(n, Format("The text of id %d holds a \";\": everything from it on is dropped", {glid}));
        if (text.size() > kMaxLanguageText)
            fault(n, Format("The text of id %d is %d characters long: only the first 255 are kept",
                            {glid, static_cast<int>(text.size())}));
        auto e = englishTexts.find(glid);
        if (e != englishTexts.end() && Placeholders(e->second) != Placeholders(text))
            fault(n, Format("The text of id %d does not have the placeholders of the English text (%s)",
                            {glid, e->second}));
    };
    ev.Memo = [&](int32_t, int, const TStrings&) { ++r.MemoCount; };
    ev.Fault = [&](int n, const std::string& message) { r.Faults.push_back({n, message, true}); };
    ev.OpenMemo = [&](int32_t glid, int n) {
        fault(n, Format("The memo block of id %d is not ended by a line \"#\" and is dropped", {glid}));
    };
    WalkLanguageLines(lines, ev);
    // Stable, so faults on the same line stay in the order they were found.
    std::stable_sort(r.Faults.begin(), r.Faults.end(),
                     [](const TLangCheckFault& a, const TLangCheckFault& b) { return a.LineIndex < b.LineIndex; });
    // Only string lines count as present, since only String fills firstLine.
    for (const auto& [glid, text] : englishTexts)
        if (!firstLine.count(glid)) r.MissingIds.push_back(glid);
    return r;
}

}  // namespace kv
