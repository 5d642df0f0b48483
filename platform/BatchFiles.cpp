/*
 * Writes batch files and runs them with its own small interpreter instead of a command processor.
 * Writing quotes each path and builds CRLF text, then swaps it in through a temporary file.
 * Running reads the whole file, and TBatch takes it line by line. It skips labels, REM and "@",
 * expands a short known set of variables, splits the line at "&" and "&&", and matches each
 * command against DEL/ERASE, DELTREE, RD/RMDIR, MOVE and COPY. Unknown commands, refused lines and
 * failures only go to the machine's journal. Paths without a drive that resolve off the machine's
 * own drives are refused one argument at a time.
 */
#include "platform/BatchFiles.h"

#include <sstream>

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/Machine.h"
#include "platform/Paths.h"

namespace kv {

// ---- writing -----------------------------------------------------------------------------------

std::string BatchArgument(const std::string& path) {
    // A quote would end the quoted argument and a line break would end the command, so such paths
    // raise instead of being written.
    if (path.find_first_of("\"\r\n") != std::string::npos)
        throw EBatchFileError("The path %s cannot be written into a batch file", {path});
    std::string out = "\"";
    for (char c : path) {
        // Percent signs are doubled because the runner reads "%%" as one: "C:\\100%\\x" is written
        // as "\"C:\\100%%\\x\"".
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// BatchLine("DEL", {"C:\\a b"}) gives DEL "C:\\a b".
std::string BatchLine(const std::string& command, const std::vector<std::string>& paths) {
    std::string line = command;
    for (const auto& p : paths) line += " " + BatchArgument(p);
    return line;
}

void WriteBatchFile(const std::string& winPath, const std::vector<std::string>& lines) {
    std::string text;
    // Every line, the last one included, ends with CRLF.
    for (const auto& line : lines) text += line + "\r\n";
    // The new text goes to a temporary file first, so an existing batch file is replaced only once
    // the new one is fully written.
    const std::string temp = winPath + ".new";
    try {
        TFileStream out(temp, fmCreate);
        out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    } catch (...) {
        // Stack unwinding has already destroyed the stream when this handler runs, so the partial
        // temporary file is closed when it is deleted.
        DeleteFileA(temp.c_str());
        throw;
    }
    if (!MoveFileExA(temp.c_str(), winPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // The error is taken before DeleteFileA, which could overwrite the last error code.
        DWORD e = GetLastError();
        DeleteFileA(temp.c_str());
        throw EOSError(e);
    }
}

// ---- reading -----------------------------------------------------------------------------------

namespace {

bool IsDelimiter(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }

}  // namespace

// Example: "\"C:\\a b\" /Q x^,y" gives "C:\\a b", "/Q" as a switch with its slash kept, and "x,y".
// Quote marks toggle quoting and are dropped. A caret outside quotes takes the next character
// literally, and a caret at the very end is kept.
std::vector<TBatchArgument> SplitBatchArguments(const std::string& text) {
    std::vector<TBatchArgument> out;
    size_t p = 0, n = text.size();
    for (;;) {
        while (p < n && IsDelimiter(text[p])) ++p;
        if (p >= n) break;
        TBatchArgument arg;
        arg.Switch = text[p] == '/';
        bool quoted = false;
        for (; p < n && (quoted || !IsDelimiter(text[p])); ++p) {
            char c = text[p];
            if (c == '"') quoted = !quoted;
            else if (c == '^' && !quoted && p + 1 < n) arg.Text += text[++p];
            else arg.Text += c;
        }
        out.push_back(arg);
    }
    return out;
}

namespace {

// A batch line with its variables expanded; false (with Why) when it names one the
// machine does not know.
bool ExpandVariables(const std::string& line, const std::string& batchFile, std::string& out, std::string& why) {
    // %0 becomes the batch file's path, %1 to %9 and %* become nothing, and only TEMP, TMP, WINDIR
    // and SYSTEMROOT are known by name, in any case. Any other name refuses the whole line.
    out.clear();
    for (size_t p = 0; p < line.size(); ++p) {
        if (line[p] != '%') {
            out += line[p];
            continue;
        }
        if (p + 1 >= line.size()) break;  // a lone percent sign at the end is dropped
        char next = line[p + 1];
        if (next == '%') {
            out += '%';
            ++p;
        } else if (next >= '0' && next <= '9') {
            if (next == '0') out += batchFile;
            ++p;
        } else if (next == '*') {
            ++p;
        } else {
            size_t close = line.find('%', p + 1);
            if (close == std::string::npos) continue;  // dropped, as the interpreter does
            std::string name = UpperCase(line.substr(p + 1, close - p - 1));
            if (name == "TEMP" || name == "TMP") out += Machine().TempDir();
            else if (name == "WINDIR" || name == "SYSTEMROOT") out += Machine().WindowsDir();
            else {
                why = "the variable %" + name + "% is not set";
                return false;
            }
            // The loop's increment then steps past the closing percent sign.
            p = close;
        }
    }
    return true;
}

// The commands of a line joined by "&" or "&&"; false when it pipes or redirects.
bool SplitCommands(const std::string& line, std::vector<std::string>& out) {
    // Carets are kept together with the escaped character, so SplitBatchArguments sees them later.
    // Quoted "&", "|", "<" and ">" stay literal. Example: "del a & del b && rd c" gives "del a ",
    // " del b " and " rd c", which are trimmed later.
    out.clear();
    std::string cur;
    bool quoted = false;
    for (size_t p = 0; p < line.size(); ++p) {
        char c = line[p];
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '^' && p + 1 < line.size()) {
            cur += c;
            cur += line[++p];
            continue;
        } else if (!quoted && (c == '|' || c == '<' || c == '>')) {
            return false;
        } else if (!quoted && c == '&') {
            out.push_back(cur);
            cur.clear();
            if (p + 1 < line.size() && line[p + 1] == '&') ++p;
            continue;
        }
        cur += c;
    }
    out.push_back(cur);
    return true;
}

// "C:\\x", "C:/x" and "\\\\srv\\x" qualify; a drive-relative "C:x" does not and goes through the
// current-folder check.
bool FullyQualified(const std::string& path) {
    return (path.size() >= 3 && isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
            (path[2] == '\\' || path[2] == '/')) ||
           path.compare(0, 2, "\\\\") == 0;
}

// A path written without its drive lands where the current folder says; when that is
// no drive of the machine's own (Z: is the host's root) it is not the batch's to touch.
bool LeavesMachine(const std::string& path) {
    if (FullyQualified(path)) return false;
    TResolvedPath r;
    if (ResolvePath(ExpandFileName(path), r, true)) return false;  // a bad path fails by itself
    if (!r.Drive) return true;
    const std::string& root = Machine().Root();
    const std::string& host = r.Drive->HostDir;
    // The host folder must lie strictly below Root: with Root "/m", a HostDir of "/m/c" stays on
    // the machine, while "/m", "/mx" or "/" leave it.
    return !(host.size() > root.size() && host.compare(0, root.size(), root) == 0 && host[root.size()] == '/');
}

class TBatch {
public:
    explicit TBatch(const std::string& file) : FFile(file) {}

    void Run(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // getline splits at LF only, so the CR of a CRLF line end is stripped here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Line(Trim(line));
        }
    }

private:
    void Note(const std::string& what) { Machine().Journal("batch " + FFile + ": " + what); }

    void Failed(const std::string& line) { Note(line + ": " + SysErrorMessage(GetLastError())); }

    void Line(std::string line) {
        // The text after "@" is trimmed again, so "@ rem x" is still recognised as REM.
        if (!line.empty() && line[0] == '@') line = TrimLeft(line.substr(1));
        if (line.empty() || line[0] == ':') return;
        // REM is checked before expansion, so a remark that names an unknown variable is skipped
        // silently instead of being refused.
        std::string first = UpperCase(line.substr(0, line.find_first_of(" \t")));
        if (first == "REM") return;
        std::string expanded, why;
        // A refused line runs none of its commands, including those before or after an "&".
        if (!ExpandVariables(line, FFile, expanded, why)) return Note(line + ": refused, " + why);
        std::vector<std::string> commands;
        if (!SplitCommands(expanded, commands)) return Note(line + ": refused, pipes and redirections are not run");
        for (const auto& c : commands) Command(Trim(c));
    }

    // Paths of a command's arguments without its switches.
    static std::vector<std::string> Paths(const std::string& rest) {
        std::vector<std::string> out;
        for (const auto& a : SplitBatchArguments(rest))
            if (!a.Switch) out.push_back(a.Text);
        return out;
    }

    // False (journalled) when the path would leave the machine's drives.
    bool Allowed(const std::string& cmd, const std::string& path) {
        if (!LeavesMachine(path)) return true;
        Note(cmd + " " + path + ": refused, a path without a drive that leads off the machine's drives");
        return false;
    }

    // The files (and with Dirs the folders) a name or pattern stands for.
    static std::vector<std::string> Matches(const std::string& pattern, bool dirs) {
        std::vector<std::string> out;
        if (pattern.find_first_of("*?") == std::string::npos) {
            if (FileExists(pattern) || (dirs && DirectoryExists(pattern))) out.push_back(ExpandFileName(pattern));
            return out;
        }
        std::string full = ExpandFileName(pattern);
        std::string dir = full.substr(0, full.rfind('\\') + 1);
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return out;
        do {
            std::string n = fd.cFileName;
            // Skipping "." and ".." keeps DeleteTree from recursing into the folder itself or its
            // parent.
            if (n == "." || n == "..") continue;
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || dirs) out.push_back(dir + n);
        } while (FindNextFileA(h, &fd));
        FindClose(h);
        return out;
    }

    bool DeleteTree(const std::string& path) {
        if (!(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
            // Attributes are reset first, so a read-only file can still be deleted.
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            return DeleteFileA(path.c_str());
        }
        bool ok = true;
        // The child is deleted before "&& ok" is tested, so every child is tried even after a
        // failure. The folder itself goes only when all of its children went.
        for (const auto& child : Matches(path + "\\*.*", true)) ok = DeleteTree(child) && ok;
        return ok && RemoveDirectoryA(path.c_str());
    }

    void Erase(const std::string& cmd, const std::string& rest) {
        for (const auto& a : Paths(rest)) {
            if (!Allowed(cmd, a)) continue;
            // A folder argument stands for the files directly in it; its subfolders and the folder
            // itself stay.
            std::string pattern = DirectoryExists(a) ? a + "\\*.*" : a;
            auto files = Matches(pattern, false);
            if (files.empty()) Note(cmd + " " + a + ": " + SysErrorMessage(ERROR_FILE_NOT_FOUND));
            for (const auto& f : files)
                if (!DeleteFileA(f.c_str())) Failed(cmd + " " + f);
        }
    }

    void DeleteTrees(const std::string& cmd, const std::string& rest) {
        for (const auto& a : Paths(rest)) {
            if (!Allowed(cmd, a)) continue;
            // Dirs is true here, so a wildcard matches folders as well, and each match is removed
            // with all it holds.
            for (const auto& p : Matches(a, true))
                if (!DeleteTree(p)) Failed(cmd + " " + p);
        }
    }

    // RD and RMDIR take away empty folders only; one that still holds something stays.
    void RemoveFolders(const std::string& cmd, const std::string& rest) {
        for (const auto& a : Paths(rest)) {
            if (!Allowed(cmd, a)) continue;
            if (!RemoveDirectoryA(a.c_str())) Failed(cmd + " " + a);
        }
    }

    // MOVE and COPY: sources onto a file, or into a folder.
    void Transfer(const std::string& cmd, const std::string& rest, bool move) {
        // The last argument is the destination when there is more than one. COPY with one argument
        // copies into the current folder, and MOVE needs at least two. For example, "COPY a b c"
        // copies a and b into c, which must be a folder.
        std::vector<std::string> args = Paths(rest);
        if (args.empty() || (move && args.size() < 2)) return Note(cmd + " " + rest + ": the syntax is incorrect");
        std::string dest = args.size() > 1 ? args.back() : ".";
        if (args.size() > 1) args.pop_back();
        if (!Allowed(cmd, dest)) return;
        std::vector<std::string> sources;
        for (const auto& a : args) {
            // Only MOVE checks each source and also matches folders; COPY checks only the
            // destination and takes files only.
            if (move && !Allowed(cmd, a)) continue;
            auto m = Matches(a, move);
            if (m.empty()) Note(cmd + " " + a + ": " + SysErrorMessage(ERROR_FILE_NOT_FOUND));
            sources.insert(sources.end(), m.begin(), m.end());
        }
        bool intoFolder = DirectoryExists(dest);
        // Several sources onto something that is not a folder are refused before any file is
        // touched.
        if (!intoFolder && sources.size() > 1) return Note(cmd + " " + rest + ": cannot put several files in one file");
        for (const auto& src : sources) {
            std::string target = intoFolder ? ExpandFileName(dest) + "\\" + src.substr(src.rfind('\\') + 1) : dest;
            // MOVEFILE_COPY_ALLOWED lets a move cross volumes, and CopyFileA with false overwrites
            // an existing target.
            bool ok = move ? MoveFileExA(src.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)
                           : CopyFileA(src.c_str(), target.c_str(), false);
            if (!ok) Failed(cmd + " " + src + " " + target);
        }
    }

    void Command(const std::string& line) {
        if (line.empty()) return;
        // The command word ends at a delimiter, a switch or a quote: "DELTREE/Y" is DELTREE /Y.
        size_t end = line.find_first_of(" \t,;=/\"");
        std::string cmd = UpperCase(line.substr(0, end));
        std::string rest = end == std::string::npos ? "" : line.substr(end);
        if (cmd == "REM" || cmd == "ECHO" || cmd == "ECHO." || cmd == "CLS") return;
        if (cmd == "ERASE" || cmd == "DEL") return Erase(cmd, rest);
        if (cmd == "DELTREE") return DeleteTrees(cmd, rest);
        if (cmd == "RD" || cmd == "RMDIR") return RemoveFolders(cmd, rest);
        if (cmd == "MOVE") return Transfer(cmd, rest, true);
        if (cmd == "COPY") return Transfer(cmd, rest, false);
        Note("unknown command: " + line);
    }

    std::string FFile;
};

}  // namespace

// Returns 1 only when the file cannot be read, and 0 otherwise, even when commands were refused or
// failed; those are in the journal only. The path is expanded, so %0 and journal lines carry the
// full path.
int RunBatchFile(const std::string& winPath) {
    std::string text;
    try {
        TFileStream s(winPath, fmOpenRead | fmShareDenyNone);
        text.resize(static_cast<size_t>(s.Size()));
        s.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    } catch (const Exception& e) {
        Machine().Journal("batch " + winPath + ": " + e.Message());
        return 1;
    }
    TBatch(ExpandFileName(winPath)).Run(text);
    return 0;
}

}  // namespace kv
