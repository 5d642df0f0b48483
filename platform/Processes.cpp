/*
 * Starts programs named by a Windows command line and reports this program's own path and
 * arguments. StartProgram passes the line to ParseProgram, which locates the file through
 * FindProgram, and then to Classify, which uses the file's first bytes and extension to decide
 * whether it is a host executable, a batch file or a Windows image. Only host programs and batch
 * files actually run, through RunToEnd, which forks and hands host programs to ExecHost; every
 * start and end becomes a journal line. ParamStr and ParamCount read the host's command line
 * unless SetCommandLine has stored a replacement in ArgsOverride.
 */
#include "platform/Processes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/BatchFiles.h"
#include "platform/FileStream.h"
#include "platform/Modules.h"
#include "platform/PEExports.h"

namespace kv {

std::string ShowWindowName(UINT cmdShow) {
    static const char* const names[] = {"SW_HIDE",         "SW_SHOWNORMAL", "SW_SHOWMINIMIZED",   "SW_SHOWMAXIMIZED",
                                        "SW_SHOWNOACTIVATE", "SW_SHOW",       "SW_MINIMIZE",        "SW_SHOWMINNOACTIVE",
                                        "SW_SHOWNA",       "SW_RESTORE",    "SW_SHOWDEFAULT"};
    // Values 0 to 10 index the table; any other value is printed as its number.
    return cmdShow < 11 ? names[cmdShow] : std::to_string(cmdShow);
}

std::vector<std::string> SplitCommandLine(const std::string& cmdLine) {
    std::vector<std::string> out;
    size_t p = 0, n = cmdLine.size();
    // Any byte up to and including the space separates, control characters too. A "" pair at the
    // start of a parameter is skipped, so a "" "b c"d gives a and "b cd".
    auto blank = [&](size_t i) { return static_cast<unsigned char>(cmdLine[i]) <= ' '; };
    for (;;) {
        for (;;) {
            while (p < n && blank(p)) ++p;
            if (p + 1 < n && cmdLine[p] == '"' && cmdLine[p + 1] == '"') p += 2;
            else break;
        }
        if (p >= n) break;
        std::string param;
        while (p < n && !blank(p)) {
            if (cmdLine[p] == '"') {
                ++p;
                while (p < n && cmdLine[p] != '"') param += cmdLine[p++];
                // An unclosed quote runs to the end of the line.
                if (p < n) ++p;
            } else {
                param += cmdLine[p++];
            }
        }
        out.push_back(param);
    }
    return out;
}

namespace {

enum class TKind { Host, Batch, Windows };

struct TProgram {
    TResolvedPath Path;
    std::string Args;  // the rest of the command line, as written
    TKind Kind = TKind::Windows;
};

bool HasExtension(const std::string& name) {
    size_t slash = name.find_last_of("\\/");
    size_t dot = name.rfind('.');
    // Only a dot after the last separator counts, so "C:\v1.2\tool" has no extension and gets
    // ".exe".
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::string Extension(const TResolvedPath& r) {
    const std::string& name = r.Win.Parts.empty() ? std::string() : r.Win.Parts.back();
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : UpperCase(name.substr(dot));
}

// Finds Name as Windows does; ERROR_SUCCESS with the file, or the error.
DWORD FindProgram(const std::string& name, TResolvedPath& found) {
    std::vector<std::string> tries;
    std::string n = HasExtension(name) ? name : name + ".exe";
    if (n.find_first_of("\\/:") != std::string::npos) {
        tries.push_back(n);
    } else {
        // A bare name is tried as written, against the current folder, and then in the system and
        // Windows folders.
        tries = {n, Machine().SystemDir() + "\\" + n, Machine().WindowsDir() + "\\" + n};
    }
    DWORD first = ERROR_FILE_NOT_FOUND;
    for (size_t i = 0; i < tries.size(); ++i) {
        TResolvedPath r;
        DWORD e = ResolvePath(tries[i], r);
        if (!e && r.Exists && !r.IsDir) {
            found = r;
            return ERROR_SUCCESS;
        }
        // The error reported is the first try's, since the later folders are only fallbacks.
        if (i == 0) first = e ? e : (r.ParentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    }
    return first == ERROR_INVALID_NAME ? ERROR_FILE_NOT_FOUND : first;
}

DWORD ParseProgram(const std::string& cmdLine, TProgram& prog) {
    std::string s = TrimLeft(cmdLine);
    if (s.empty()) return ERROR_FILE_NOT_FOUND;
    if (s[0] == '"') {
        size_t close = s.find('"', 1);
        std::string name = s.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        prog.Args = close == std::string::npos ? "" : TrimLeft(s.substr(close + 1));
        return FindProgram(name, prog.Path);
    }
    // Unquoted: the shortest run of words that names a file, as CreateProcess takes it.
    DWORD first = ERROR_SUCCESS;
    // For "C:\My Tools\run.exe -x" this tries "C:\My.exe", then "C:\My Tools\run.exe"; once that
    // is found, "-x" is left as Args. When no prefix names a file, the first prefix's error is
    // returned.
    for (size_t pos = 0;;) {
        size_t end = s.find(' ', pos);
        DWORD e = FindProgram(s.substr(0, end), prog.Path);
        if (!e) {
            prog.Args = end == std::string::npos ? "" : TrimLeft(s.substr(end));
            return ERROR_SUCCESS;
        }
        if (!first) first = e;
        if (end == std::string::npos) return first;
        pos = end + 1;
    }
}

// A PE image for another processor (x64) does not start on this 32-bit Windows.
bool ForeignImage(const TResolvedPath& path) {
    try {
        TFileStream s(path.Win.Full(), fmOpenRead | fmShareDenyNone);
        TPEImageExports image;
        // 0x014C is the PE machine value for i386. A file that cannot be opened or read as a PE
        // image is not treated as foreign.
        return ReadPEExports(s, image) && image.Machine != 0x014C;
    } catch (const Exception&) {
        return false;
    }
}

DWORD Classify(TProgram& prog) {
    std::string ext = Extension(prog.Path);
    char head[4] = {};
    std::ifstream in(prog.Path.Host, std::ios::binary);
    in.read(head, 4);
    size_t got = static_cast<size_t>(in.gcount());
    // Magic bytes take precedence over the extension. An ELF file or a "#!" script runs on the
    // host whatever its name, a .BAT or .CMD file is a batch, and an "MZ" header or a .COM or .PIF
    // name marks a Windows program. A file that could not be read has no bytes, so only its
    // extension decides.
    if (got == 4 && memcmp(head, "\x7f" "ELF", 4) == 0) prog.Kind = TKind::Host;
    else if (got >= 2 && head[0] == '#' && head[1] == '!') prog.Kind = TKind::Host;
    else if (ext == ".BAT" || ext == ".CMD") prog.Kind = TKind::Batch;
    else if ((got >= 2 && head[0] == 'M' && head[1] == 'Z') || ext == ".COM" || ext == ".PIF") prog.Kind = TKind::Windows;
    else return ERROR_BAD_FORMAT;
    // Only images with an MZ header are checked for their processor; .COM and .PIF names without
    // one pass.
    if (prog.Kind == TKind::Windows && got >= 2 && head[0] == 'M' && head[1] == 'Z' && ForeignImage(prog.Path))
        return ERROR_BAD_FORMAT;
    return ERROR_SUCCESS;
}

std::string ExitText(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// In a forked child: becomes the program (never returns).
[[noreturn]] void ExecHost(const TProgram& prog, const std::string& cwdHost, const std::string& cwdWin) {
    // argv[0] is the host path; the arguments are split as ParamStr splits them and converted to
    // UTF-8.
    std::vector<std::string> args = {prog.Path.Host};
    for (const auto& a : SplitCommandLine(prog.Args)) args.push_back(AnsiToUtf8(a));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("KELVANE_MACHINE", Machine().Root().c_str(), 1);
    ::setenv("KELVANE_CWD", cwdWin.c_str(), 1);
    // The folder is set before exec. Exit code 127 marks a child that could not become the
    // program, both here and after a failed execv.
    if (::chdir(cwdHost.c_str()) != 0) ::_exit(127);
    // Windows has no execute permission; a file copied into the machine may lack it.
    struct stat st;
    // Adds execute bits for user, group and others while keeping the other permission bits.
    if (::stat(prog.Path.Host.c_str(), &st) == 0 && !(st.st_mode & S_IXUSR))
        ::chmod(prog.Path.Host.c_str(), (st.st_mode | S_IXUSR | S_IXGRP | S_IXOTH) & 07777);
    ::execv(prog.Path.Host.c_str(), argv.data());
    ::_exit(127);
}

// Runs the program (or batch) to its end in this process; returns the end's journal text.
std::string RunToEnd(const TProgram& prog, const std::string& cwdHost, const std::string& cwdWin, int& code) {
    if (prog.Kind == TKind::Batch) {
        // A batch file runs in this process, without a fork, and its code is the interpreter's
        // return value.
        code = RunBatchFile(prog.Path.Win.Full());
        return "exit " + std::to_string(code);
    }
    pid_t pid = ::fork();
    if (pid == 0) ExecHost(prog, cwdHost, cwdWin);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0) {
        code = -1;
        return "could not be started";
    }
    // A program killed by a signal gets 128 plus the signal number, so SIGKILL (9) gives 137.
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return ExitText(status);
}

std::string HostCwd() {
    char buf[4096];
    // Falls back to "/" when getcwd fails.
    return ::getcwd(buf, sizeof buf) ? buf : "/";
}

}  // namespace

UINT StartProgram(const std::string& cmdLine, UINT cmdShow, bool wait, int* exitCode) {
    // Zeroed first, so a failed start or one not waited for still leaves a defined exit code.
    if (exitCode) *exitCode = 0;
    TProgram prog;
    DWORD e = ParseProgram(cmdLine, prog);
    if (!e) e = Classify(prog);
    // Parse and format errors are both set as the last error and returned as the result; all of
    // them are below 32.
    if (e) {
        SetLastError(e);
        return e;
    }
    TMachine& m = Machine();
    std::string name = prog.Path.Win.Full();
    std::string what = prog.Kind == TKind::Host ? "host program" : prog.Kind == TKind::Batch ? "batch file"
                                                                                            : "Windows program, not run";
    m.Journal("start " + name + (prog.Args.empty() ? "" : " " + prog.Args) + " [" + ShowWindowName(cmdShow) + "] (" +
              what + ")");
    // A Windows image is only journaled. 33 still reads as a successful start for callers that
    // test for a result above 31.
    if (prog.Kind == TKind::Windows) return 33;
    // Both folders are taken now, in the parent, so the program starts in the folder that is
    // current at the call.
    std::string cwdHost = HostCwd(), cwdWin = GetCurrentDir();
    if (wait) {
        int code = 0;
        m.Journal("end " + name + " " + RunToEnd(prog, cwdHost, cwdWin, code));
        if (exitCode) *exitCode = code;
        return 33;
    }
    // Without waiting: a child that leaves at once, and its child, which runs the program to
    // its end and records it, outliving this process. No zombie is left behind.
    pid_t pid = ::fork();
    if (pid < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (pid == 0) {
        // The first child exits at once and is reaped below. Its own child is orphaned and adopted
        // by the host's init, so it outlives this process without leaving a zombie.
        if (::fork() != 0) ::_exit(0);
        ForgetInheritedHandles();
        int code = 0;
        std::string end = RunToEnd(prog, cwdHost, cwdWin, code);
        // _exit skips the exit handlers and static destructors that the fork copied from the
        // parent.
        Machine().Journal("end " + name + " " + end);
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return 33;
}

UINT WinExec(const char* cmdLine, UINT cmdShow) { return StartProgram(cmdLine ? cmdLine : "", cmdShow, false); }

// ---- this program ------------------------------------------------------------------------------

namespace {
std::optional<std::vector<std::string>>& ArgsOverride() {
    // Empty until SetCommandLine is called; after that, HostArgs returns this copy instead of
    // reading /proc.
    static std::optional<std::vector<std::string>> args;
    return args;
}

std::vector<std::string> HostArgs() {
    if (ArgsOverride()) return *ArgsOverride();
    // The kernel's NUL-separated argument list, argv[0] included, in the host's encoding.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string a;
    while (std::getline(in, a, '\0')) args.push_back(a);
    return args;
}
}  // namespace

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
    std::string win;
    if (module) {
        if (!LoadedModuleFileName(module, win)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
    } else {
        char exe[4096];
        // readlink does not terminate the text, so one byte is kept free for the NUL written
        // below.
        ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        exe[n] = 0;
        win = WinPathFromHost(exe);
    }
    // For example, "C:\app.exe" (10 bytes) with Size 10 gives its first 9 bytes and a NUL and
    // returns 10. With Size 0 nothing is written.
    if (size <= win.size()) {
        // As Windows: truncated to the buffer, ERROR_INSUFFICIENT_BUFFER.
        if (size) {
            memcpy(buffer, win.c_str(), size - 1);
            buffer[size - 1] = 0;
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(buffer, win.c_str(), win.size() + 1);
    return static_cast<DWORD>(win.size());
}

std::string ParamStr(int index) {
    if (index == 0) {
        char buf[MAX_PATH * 4];
        DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
        return std::string(buf, n);
    }
    auto args = HostArgs();
    // Arguments are held in UTF-8 and returned in ANSI; a negative or out-of-range index gives "".
    return index > 0 && static_cast<size_t>(index) < args.size() ? Utf8ToAnsi(args[index]) : "";
}

// The arguments are stored as given, argv[0] included and unconverted; ParamStr later converts
// them from UTF-8, as it does real host arguments.
void SetCommandLine(int argc, const char* const* argv) { ArgsOverride() = std::vector<std::string>(argv, argv + argc); }

void SetCommandLine(const std::vector<std::string>& args) {
    // An empty slot stands for the program, so ParamStr(1) is the first argument. Each argument is
    // turned into UTF-8 here because ParamStr turns it back into ANSI.
    std::vector<std::string> all{""};
    for (const auto& a : args) all.push_back(AnsiToUtf8(a));
    ArgsOverride() = all;
}

int ParamCount() {
    auto args = HostArgs();
    // The program itself is not counted, and an empty list gives 0.
    return args.empty() ? 0 : static_cast<int>(args.size()) - 1;
}

}  // namespace kv
