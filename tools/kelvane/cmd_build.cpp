// kelvane build: one command from a definition to the distributable set. It binds the
// definition into a setup program on the author's machine, puts the component set in
// place, writes BUILD.INF beside the program, runs it with -b and reports what it wrote.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/BoundDefinition.h"
#include "app/SetupProgram.h"
#include "archive/TKvlnCompress.h"
#include "install/SelfExtractTrailer.h"
#include "platform/Machine.h"
#include "platform/Paths.h"
#include "routines/routines_Strings.h"
#include "tools/kelvane/ComponentSet.h"
#include "tools/kelvane/Command.h"

namespace kv::cli {

namespace {

namespace fs = std::filesystem;

// Returns 2 rather than 1, so a caller can tell a malformed command line from a build that ran and
// failed.
int Usage() {
    std::fprintf(stderr, "usage: kelvane build DEFINITION -o DIR [--sfx] [--machine M] [--source DIR]\n");
    return 2;
}

// Definition and Out must both be set (CmdBuild checks this). An empty Source means the
// definition's own folder. SelfExtracting, set by --sfx, keeps the archive that the build appends
// to setup.exe.
struct TBuildArgs {
    std::string Definition, Out, Source;
    bool SelfExtracting = false;
};

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so the shell run by popen sees one word with no expansion. For example, it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A host folder as the machine names it (below Z:).
std::string WinFolder(const std::string& host) { return WinPathFromHost(fs::absolute(host).lexically_normal().string()); }

// Draws the progress of the build on one line of a terminal, else a line per file.
class TProgressDisplay {
public:
    // Tests stderr, the stream the progress goes to, so redirecting stdout alone still draws the
    // bar.
    TProgressDisplay() : FTerminal(isatty(2)) {}
    ~TProgressDisplay() {
        // A bar drawn with \r leaves the cursor on its own line, so later output would continue it
        // without this newline.
        if (FDrawn) std::fprintf(stderr, "\n");
    }
    void Step(long long done, long long total, const std::string& name) {
        // Takes done*100/total, capped at 100; a total of 0 counts as finished. For example, done
        // 150 and total 600 give 25.
        const int percent = total > 0 ? static_cast<int>(std::min<long long>(100, done * 100 / total)) : 100;
        if (FTerminal) {
            // The bar is 30 columns wide: 25% gives 7 '#' and 23 spaces.
            const int filled = percent * 30 / 100;
            // \r returns to the start of the line to redraw it in place, and %-40.40s pads or cuts
            // the name to 40 columns, so a short name fully covers a longer one drawn before it.
            std::fprintf(stderr, "\r  [%s%s] %3d%%  %-40.40s", std::string(static_cast<size_t>(filled), '#').c_str(),
                         std::string(static_cast<size_t>(30 - filled), ' ').c_str(), percent, name.c_str());
            FDrawn = true;
        } else if (name != FLastName) {
            std::fprintf(stderr, "  [%3d%%] compressing %s\n", percent, name.c_str());
        }
        FLastName = name;
        std::fflush(stderr);
    }

private:
    bool FTerminal;
    bool FDrawn = false;
    std::string FLastName;
};

// Runs the setup program with -b in the machine, showing its progress; its exit status
// and every line it wrote that was not progress.
int RunBuild(const std::string& program, const std::string& sourceWin, std::string& output) {
    // The shell changes to the host folder behind the source's machine path before starting the
    // program.
    const std::string cwdHost = HostPath(sourceWin);
    // KELVANE_MACHINE carries this process's machine root, so the program uses the same machine.
    // KELVANE_CWD gives it the Windows current folder in UTF-8. 2>&1 merges its faults into the
    // pipe read below.
    const std::string cmd = "cd " + ShellQuote(cwdHost) + " && KELVANE_MACHINE=" + ShellQuote(Machine().Root()) +
                            " KELVANE_CWD=" + ShellQuote(AnsiToUtf8(sourceWin)) + " KELVANE_BUILD_PROGRESS=1 " +
                            ShellQuote(HostPath(program)) + " -b 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) throw Exception("Cannot start the setup program " + program);
    TProgressDisplay display;
    // A line longer than 4095 bytes arrives in several reads; pieces that are not progress still
    // add to output unchanged.
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        long long done = 0, total = 0;
        int consumed = 0;
        // Only the two numbers count toward the result of 2; %n records where the name starts,
        // after the skipped spaces. For example, "[progress] 150 600 readme.txt" gives 150, 600
        // and a name of readme.txt. Any other line is kept as output.
        if (std::sscanf(line, "[progress] %lld %lld %n", &done, &total, &consumed) == 2) {
            std::string name = line + consumed;
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            display.Step(done, total, name);
        } else {
            output += line;
        }
    }
    const int status = ::pclose(pipe);
    // A program that did not exit normally, such as one ended by a signal, counts as status 1, a
    // failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// A folder set keeps the plain loading program as setup.exe: the build made it
// self-extracting, and the trailer says how long the loader was.
void KeepPlainLoader(const std::string& setupExe) {
    // The whole file is read into memory, because the trailer is found from its end.
    std::ifstream in(setupExe, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The trailer occupies the last kTrailerSize bytes, so a shorter file cannot hold one.
    if (bytes.size() < kTrailerSize) throw Exception("The build wrote no self-extracting " + setupExe);
    const auto* t = reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - kTrailerSize);
    if (!HasTrailerSignature(t)) throw Exception("The build wrote no self-extracting " + setupExe);
    const TSelfExtractInfo info = DecodeTrailer(t);
    // The program is written to a sibling file and then renamed over setup.exe, so a failed write
    // leaves the original untouched.
    const std::string temp = setupExe + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // Keeps only the first Setup1Start bytes, the loader; the appended part and the trailer
        // are dropped.
        out.write(bytes.data(), info.Setup1Start);
        if (!out) throw Exception("Cannot write " + temp);
    }
    // The new file is created without execute bits, so they are added before it replaces
    // setup.exe.
    fs::permissions(temp, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    fs::rename(temp, setupExe);
}

// Size sums the members' original sizes and Packed their compressed sizes, both from the header
// records.
struct TArchiveSums {
    int Members = 0;
    long long Size = 0, Packed = 0;
};

// Members and sizes of an archive; false when the file is none.
bool SumArchive(const std::string& hostPath, TArchiveSums& sums) {
    // Any Exception while opening or reading marks the file as not an archive. Counts may already
    // have been added before the throw, so callers pass a fresh TArchiveSums.
    try {
        TKvlnCompress engine(nullptr);
        // The engine takes a Windows path, so the host path is converted first.
        engine.SetCompressedFile(WinPathFromHost(hostPath));
        const int count = engine.FileCount();
        for (int i = 0; i < count; ++i) {
            const THeaderRecord& h = engine.FileHeaders().GetFileHeaders(i).HeaderRecord;
            ++sums.Members;
            sums.Size += h.FileSize;
            sums.Packed += h.CompressedSize;
        }
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void Summary(const std::string& out) {
    std::printf("Distributable set in %s:\n", out.c_str());
    TArchiveSums payload;
    long long total = 0;
    std::vector<fs::path> files;
    // Every regular file below out is collected and sorted, so the listing comes out in path
    // order.
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
        const auto size = static_cast<long long>(fs::file_size(p));
        total += size;
        std::string note;
        TArchiveSums one;
        // setup.exe is never opened as an archive. setup.1 is listed as one but kept out of the
        // product totals, which sum only the other archives.
        if (p.filename() != "setup.exe" && SumArchive(p.string(), one)) {
            note = "  archive, " + std::to_string(one.Members) + (one.Members == 1 ? " file" : " files");
            if (p.filename() != "setup.1") {
                payload.Members += one.Members;
                payload.Size += one.Size;
                payload.Packed += one.Packed;
            }
        }
        std::printf("  %-40s %12lld bytes%s\n", fs::relative(p, out).string().c_str(), size, note.c_str());
    }
    // Packed as a percentage of Size: 1000 bytes packed into 400 gives 40.0%. With no product
    // bytes the ratio is 0, which avoids a division by zero.
    const double ratio = payload.Size > 0 ? 100.0 * static_cast<double>(payload.Packed) / static_cast<double>(payload.Size) : 0;
    std::printf("%zu files, %lld bytes in all; the product's %d files: %lld bytes packed into %lld (%.1f%%)\n",
                files.size(), total, payload.Members, payload.Size, payload.Packed, ratio);
}

// Returns 1 when the definition cannot be read, when any std::exception is thrown, or when the
// setup program fails, and 0 otherwise. Each failure prints one line on stderr.
int Build(const TBuildArgs& a) {
    std::ifstream in(a.Definition, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kelvane build: cannot open %s\n", a.Definition.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        // The form is owned here and freed on every exit from the try block.
        std::unique_ptr<TCustomForm> form(CheckDefinition(text.str(), a.Definition));
        fs::create_directories(a.Out);
        const std::string outWin = WinFolder(a.Out);
        fs::path source = a.Source.empty() ? fs::path(a.Definition).parent_path() : fs::path(a.Source);
        // A definition named without a folder has an empty parent path, so the current folder is
        // used instead.
        if (source.empty()) source = ".";
        std::string sourceWin;
        RemoveBackslash(WinFolder(source.string()), sourceWin);
        // The returned name is used only in the message below.
        const std::string componentSet = EnsureComponentSet();
        const std::string stem = fs::path(a.Definition).stem().string();
        // The work folder and the program are named after the definition's stem. For example,
        // defs/acme.def gives kAuthorBuildFolder\acme\acmesetup.exe, converted to the machine's
        // code page.
        const std::string work = std::string(kAuthorBuildFolder) + "\\" + Utf8ToAnsi(stem);
        const std::string program = work + "\\" + Utf8ToAnsi(stem) + "setup.exe";
        // The host folder must exist before the bound program is written into it.
        fs::create_directories(HostPath(work));
        BindDefinition(ProgramBeside("kelvane-setup"), text.str(), HostPath(program));
        {
            // BUILD.INF holds the output folder as the machine names it, ending in CRLF. The block
            // closes the file before the program that reads it starts.
            std::ofstream inf(HostPath(work + "\\BUILD.INF"), std::ios::binary | std::ios::trunc);
            inf << outWin << "\r\n";
        }
        std::printf("Building %s with %s (component set %s)\n", a.Definition.c_str(), AnsiToUtf8(program).c_str(),
                    AnsiToUtf8(componentSet).c_str());
        // Flushing stdout keeps the "Building" line ahead of the progress drawn on stderr.
        std::fflush(stdout);
        std::string output;
        const int status = RunBuild(program, sourceWin, output);
        // The program's own output is shown only on failure; after a successful build it is
        // discarded.
        if (status != 0) {
            std::fprintf(stderr, "%s", output.c_str());
            std::fprintf(stderr, "kelvane build: the build of %s failed\n", a.Definition.c_str());
            return 1;
        }
        const fs::path setupExe = fs::path(a.Out) / "setup.exe";
        // Without --sfx, setup.exe is cut back to the plain loader before the summary is printed.
        if (!a.SelfExtracting && fs::exists(setupExe)) KeepPlainLoader(setupExe.string());
        // The host starts it as a program, too.
        if (fs::exists(setupExe)) fs::permissions(setupExe, fs::perms::owner_exec, fs::perm_options::add);
        Summary(a.Out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane build: %s\n", e.what());
        return 1;
    }
    return 0;
}

// A flag missing its value, a second name or any unknown word prints the usage. --machine sets
// KELVANE_MACHINE in this process's environment, replacing any earlier value, before Build runs.
int CmdBuild(const TArgs& args) {
    TBuildArgs a;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size()) a.Out = args[++i];
        else if (args[i] == "--source" && i + 1 < args.size()) a.Source = args[++i];
        else if (args[i] == "--machine" && i + 1 < args.size()) ::setenv("KELVANE_MACHINE", args[++i].c_str(), 1);
        else if (args[i] == "--sfx") a.SelfExtracting = true;
        else if (a.Definition.empty() && !args[i].empty() && args[i][0] != '-') a.Definition = args[i];
        else return Usage();
    }
    if (a.Definition.empty() || a.Out.empty()) return Usage();
    return Build(a);
}

}  // namespace

}  // namespace kv::cli

KV_COMMAND(build, "build DEFINITION -o DIR [--sfx] [--machine M] [--source DIR]", kv::cli::CmdBuild);
