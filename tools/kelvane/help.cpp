// What `kelvane --help` and `kelvane VERB --help` print.
#include "tools/kelvane/Help.h"

#include <map>

namespace kv::cli {

namespace {

// Summary is one line printed under the command in the overview, and with a full stop on its help
// page; Text is the detail printed after it.
struct THelp {
    const char* Summary;
    const char* Text;
};

// Built on the first call and kept to the end of the program, so HasHelp, VerbSummary and VerbHelp
// all read the same map. C++11 makes the first initialisation of a function-local static
// thread-safe. Keys are command words; a registered command without an entry here still runs and
// is listed, only without a summary or detail text.
const std::map<std::string, THelp>& Texts() {
    static const std::map<std::string, THelp> texts = {
        {"archive",
         {"read, write, test and split archives",
          "  list ARCHIVE [--offset N]        the members: names, sizes, dates, versions\n"
          "  add ARCHIVE FILE...              compress files into ARCHIVE (--append to add to it,\n"
          "                                   --list FILE for a list of files, --id N, --level)\n"
          "  extract ARCHIVE DIR [MEMBER...]  extract members (--paths keeps folders, --overwrite RULE)\n"
          "  test ARCHIVE [--offset N]        inflate every member and check its size\n"
          "  split ARCHIVE DIR --capacity BYTES  copy the archive onto a disk set (files.1, files.2, ...)\n"
          "--offset N reads an archive that starts N bytes into a larger file, such as the\n"
          "self-extracting setup.exe.\n"}},
        {"bind",
         {"make a setup program from a definition",
          "Checks DEFINITION and appends it to the setup engine (or ENGINE), writing PROGRAM.\n"
          "The program installs the product from archives beside it or named by -s.\n"}},
        {"build",
         {"build the distributable set of a definition",
          "Binds DEFINITION into a setup program on the author's machine, lays the component set\n"
          "out there (K32V35.TXT, the loading program KelvaneLoadProgram.exe and uninstall.exe,\n"
          "found through the \"Search Path\" value of the development environment's library\n"
          "settings), writes BUILD.INF and runs the setup program with -b. The set is left in DIR:\n"
          "  setup.exe   the loading program; with --sfx the single self-extracting executable\n"
          "  setup.1     the setup program and its presetup files\n"
          "  files.1     the main archive, and the archives of file groups that have their own\n"
          "  HOST\\FOLDER\\filelist.lst and net archives, for a net distribution\n"
          "Options:\n"
          "  -o DIR        the host folder for the set (created when missing)\n"
          "  --sfx         setup.exe carries setup.1 and files.1 inside itself\n"
          "  --machine M   the author's machine folder (else KELVANE_MACHINE)\n"
          "  --source DIR  the folder that relative file names of the definition start from\n"
          "                (default: the definition's folder)\n"
          "A progress line is shown while the files are compressed, and a summary of what was\n"
          "written at the end: every file with its size and the product's compression ratio.\n"
          "Example: the sample product, its payload and an uninstall.exe in one folder:\n"
          "  kelvane build examples/sample/sample.def -o out --source payload-and-uninstaller\n"}},
        {"def",
         {"check, format and compress install definitions",
          "  check FILE       read the definition and report every fault with its position\n"
          "  format FILE      write it in the standard layout (-o OUT, else to standard output)\n"
          "  compress FILE --source DIR [--out DIR]  the definition's own compress pass\n"
          "--generic accepts classes of programs built on the engine; --handler NAME declares an\n"
          "event handler that the program carrying the definition provides.\n"}},
        {"lang",
         {"check language string tables", "  check FILE...   report missing, duplicate and malformed strings\n"}},
        {"machine",
         {"create and inspect the emulated Windows machine",
          "  init [--version V]  a fresh machine (Win95, Win98, NT4, NT351, Win32s)\n"
          "  boot                play a Windows start: renames, moves, RunOnce commands\n"
          "  info | journal      the machine's settings; what happened on it\n"
          "  path | short WINPATH   its host path; its 8.3 form\n"
          "  lnk WINPATH | progman [GROUP]   shell links; Program Manager groups\n"
          "  reg query|set|delete|export|import ...   the registry\n"
          "  inuse add|remove|list   files a running program holds\n"
          "  run COMMANDLINE [--wait]   start a program on the machine\n"
          "  exports | regsvr32 [/u] WINPATH   PE exports; self-registration\n"
          "--machine DIR names the machine folder (else KELVANE_MACHINE).\n"}},
        {"net",
         {"download a file as the network install does",
          "  get --host H [--dir D] [--ftp] [--user U --password P] REMOTE LOCAL\n"
          "HTTP unless --ftp; --timeout, --min-rate and --rate-window bound a stalled transfer.\n"}},
    };
    // The map is returned by reference, so lookups copy nothing until a caller builds a
    // std::string from a field.
    return texts;
}

}  // namespace

// Words must match a key exactly; comparison is case-sensitive, so "Archive" has no help.
bool HasHelp(const std::string& word) { return Texts().count(word) != 0; }

// An unknown word gives an empty string, which main takes as nothing to print.
std::string VerbSummary(const std::string& word) {
    auto it = Texts().find(word);
    return it == Texts().end() ? std::string() : it->second.Summary;
}

// Like VerbSummary, this returns an empty string for an unknown word, and main then prints no
// detail.
std::string VerbHelp(const std::string& word) {
    auto it = Texts().find(word);
    return it == Texts().end() ? std::string() : it->second.Text;
}

}  // namespace kv::cli
