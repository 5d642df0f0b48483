/*
 * Dispatches kelvane's command line to commands that add themselves to a table keyed by their
 * word, and prints help pages from that table and the texts of Help.h. Each TCommandRegistrar
 * stores a word, its usage and its function in Commands(). main looks the first argument up there,
 * hands the remaining arguments to that function and turns a std::exception into status 1, while
 * usage errors end with 2. Because Commands() is a function-local static, registrars in other
 * files can fill it however their static initialisation is ordered.
 */
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "tools/kelvane/Command.h"
#include "tools/kelvane/Help.h"

namespace kv::cli {
namespace {
// usage is printed after "kelvane ", and fn receives the arguments that follow the command word.
struct TEntry {
    std::string usage;
    TCommandFn fn;
};
std::map<std::string, TEntry>& Commands() {
    static std::map<std::string, TEntry> commands;
    return commands;
}
}  // namespace

// Registering a word a second time replaces the earlier entry.
TCommandRegistrar::TCommandRegistrar(const char* word, const char* usage, TCommandFn fn) {
    Commands()[word] = {usage, fn};
}
}  // namespace kv::cli

namespace {

// Only the first argument is checked this way; a "--help" after a command word is handled in
// main's loop, while "-h" and "help" there are passed to the command.
bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "help"; }

// std::map keeps the words sorted, so commands are listed alphabetically. The status is returned
// so callers can end with it directly.
int Overview(FILE* out, int status) {
    using namespace kv::cli;
    std::fprintf(out, "usage: kelvane COMMAND ...\n\nCommands:\n");
    for (const auto& [word, e] : Commands()) {
        std::fprintf(out, "  kelvane %s\n", e.usage.c_str());
        if (const std::string summary = VerbSummary(word); !summary.empty())
            std::fprintf(out, "      %s\n", summary.c_str());
    }
    std::fprintf(out, "\n'kelvane COMMAND --help' explains a command.\n");
    return status;
}

// An unknown word gets the overview on standard error and status 2; a known one gets its page on
// standard output and 0.
int VerbHelpPage(const std::string& word) {
    using namespace kv::cli;
    auto it = Commands().find(word);
    if (it == Commands().end()) {
        std::fprintf(stderr, "kelvane: unknown command '%s'\n", word.c_str());
        return Overview(stderr, 2);
    }
    std::printf("usage: kelvane %s\n", it->second.usage.c_str());
    if (const std::string summary = VerbSummary(word); !summary.empty()) std::printf("\n%s.\n", summary.c_str());
    if (const std::string text = VerbHelp(word); !text.empty()) std::printf("\n%s", text.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kv::cli;
    if (argc < 2) return Overview(stderr, 2);
    // "kelvane help net" and "kelvane --help net" both show net's page; words after the third are
    // ignored.
    if (IsHelp(argv[1])) return argc > 2 ? VerbHelpPage(argv[2]) : Overview(stdout, 0);
    auto it = Commands().find(argv[1]);
    if (it == Commands().end()) {
        std::fprintf(stderr, "kelvane: unknown command '%s'\n", argv[1]);
        return Overview(stderr, 2);
    }
    TArgs args(argv + 2, argv + argc);
    // Any "--help" among the arguments wins over running the command, even when it sits where an
    // option's value belongs, as in "net get --host --help".
    for (const std::string& a : args)
        if (a == "--help") return VerbHelpPage(argv[1]);
    try {
        // Only exceptions derived from std::exception are reported here; others leave main.
        return it->second.fn(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane %s: %s\n", argv[1], e.what());
        return 1;
    }
}
