// kelvane lang check: lets a translator check a string table before it goes into a
// definition: every fault with its line, and the ids missing against English.
// kelvane lang translator: the translator component with every shipped table, as a
// definition carries it (the setup program reads no table files).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "localisation/LanguageCheck.h"
#include "localisation/LanguageTables.h"
#include "localisation/cmp_TTranslator.h"
#include "runtime/Streaming.h"
#include "tools/kelvane/Command.h"

namespace kv::cli {
namespace {

int Usage() {
    std::fprintf(stderr, "usage: kelvane lang check FILE...\n       kelvane lang translator\n");
    return 2;
}

// True when the table has no fault.
bool CheckFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::printf("%s: cannot be read\n", file.c_str());
        return false;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    TStringList lines;
    lines.SetText(buf.str());
    TLangCheckResult r = CheckLanguageLines(lines);
    for (const TLangCheckFault& f : r.Faults) {
        if (f.LineIndex >= 0) std::printf("%s:%d: %s\n", file.c_str(), f.LineIndex + 1, f.Message.c_str());
        else std::printf("%s: %s\n", file.c_str(), f.Message.c_str());
    }
    if (!r.MissingIds.empty()) {
        std::string ids;
        for (int32_t id : r.MissingIds) ids += (ids.empty() ? "" : ", ") + IntToStr(id);
        std::printf("%s: %d ids of English missing: %s\n", file.c_str(), static_cast<int>(r.MissingIds.size()),
                    ids.c_str());
    }
    bool ok = r.Faults.empty() && r.MissingIds.empty();
    if (ok) std::printf("%s: OK, %d strings, %d memos\n", file.c_str(), r.StringCount, r.MemoCount);
    return ok;
}

// Printed indented, ready to go inside a form's object.
int PrintTranslator() {
    TTranslator translator(nullptr);
    translator.SetName("Translator1");
    for (int i = 0; i < translator.LanguageCount(); ++i) LoadShippedLanguageTable(*translator.Languages(i));
    TStringList lines;
    lines.SetText(WriteComponentText(&translator));
    for (int i = 0; i < lines.Count(); ++i) std::printf("  %s\n", lines[i].c_str());
    return 0;
}

int CmdLang(const TArgs& args) {
    if (args.size() == 1 && args[0] == "translator") return PrintTranslator();
    if (args.size() < 2 || args[0] != "check") return Usage();
    bool ok = true;
    for (size_t i = 1; i < args.size(); ++i) ok = CheckFile(args[i]) && ok;
    return ok ? 0 : 1;
}

}  // namespace

KV_COMMAND(lang, "lang check FILE... | lang translator", CmdLang);

}  // namespace kv::cli
