/*
 * Implements the loading program that LoadProgram.h describes. RunLoadProgram picks the user
 * interface backend and passes its own path and arguments to Load. Load makes a plan with Plan and
 * ReadOwnTrailer, checks the archive's digest, extracts setup.1 into a new temporary folder and
 * starts its first member with the arguments from SetupArguments. Every failure is raised as an
 * Exception, which is shown in a message box and ends the run with 1603; otherwise the setup
 * program's exit status passes through WindowsExitCode.
 */
#include "tools/loader/LoadProgram.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "archive/ArchiveDigests.h"
#include "archive/TKvlnCompress.h"
#include "forms/Forms.h"
#include "forms/Backends.h"
#include "install/SelfExtractTrailer.h"
#include "platform/FileStream.h"
#include "platform/Processes.h"
#include "routines/routines_Strings.h"

namespace kv {

namespace {

constexpr int kInstalled = 0;
constexpr int kFailed = 1603;
constexpr const char* kTitle = "Setup";

// A separate type lets ReadOwnTrailer let its own damage message through while it treats every
// other Exception as "no trailer".
class ELoader : public Exception {
public:
    using Exception::Exception;
};

std::string Quoted(const std::string& arg) { return "\"" + arg + "\""; }

// The result has no trailing backslash, so callers append "\\" and a name.
std::string FolderOf(const std::string& path) {
    std::string folder;
    RemoveBackslash(ExtractFilePath(path), folder);
    return folder;
}

// The trailer at the end of this executable, when it carries one.
bool ReadOwnTrailer(const std::string& self, TSelfExtractInfo& info) {
    try {
        TFileStream exe(self, fmOpenRead | fmShareDenyNone);
        const int64_t size = exe.Size();
        if (size < static_cast<int64_t>(kTrailerSize)) return false;
        uint8_t t[kTrailerSize];
        exe.SetPosition(size - static_cast<int64_t>(kTrailerSize));
        // A short read or a missing signature means a plain loader, and Plan then looks for
        // setup.1 beside it.
        if (exe.Read(t, kTrailerSize) != static_cast<int64_t>(kTrailerSize) || !HasTrailerSignature(t)) return false;
        info = DecodeTrailer(t);
        // Setup1End is inclusive (see the length in Plan) and must lie before the end of the file:
        // start 400 and end 899 in a 1000-byte file pass and give a length of 500.
        if (info.Setup1Start <= 0 || info.Setup1End < info.Setup1Start || info.Setup1End >= size)
            throw ELoader("The setup archive inside " + self + " is damaged: its trailer points outside the file. "
                          "Copy the installation again.");
        return true;
    } catch (const ELoader&) {
        throw;
    } catch (const Exception&) {
        return false;
    }
}

TLoadPlan Plan(const std::string& self, const std::vector<std::string>& args) {
    TLoadPlan plan;
    // ToDisk is set only when "*TODISK" is the sole argument, compared without regard to case.
    plan.ToDisk = args.size() == 1 && SameText(args[0], "*TODISK");
    // The switches of unattended runs and the log go on to the setup program.
    for (const std::string& a : args)
        if (a.size() >= 2 && a[0] == '-' && std::strchr("lqwa", std::tolower(static_cast<unsigned char>(a[1]))))
            plan.PassedSwitches.push_back(a);
    TSelfExtractInfo info;
    if (ReadOwnTrailer(self, info)) {
        plan.Archive = self;
        plan.Offset = info.Setup1Start;
        // The end is widened to 64 bits before the subtraction so the difference cannot overflow
        // int32.
        plan.Length = int64_t{info.Setup1End} - info.Setup1Start + 1;
        plan.SelfExtracting = true;
    } else {
        // Without a trailer, Offset stays 0 and Length stays -1, so the whole of setup.1 is used.
        plan.Archive = FolderOf(self) + "\\setup.1";
        if (!FileExists(plan.Archive))
            throw ELoader("The setup archive " + plan.Archive + " is missing. It belongs beside " + self +
                          "; copy the whole installation again.");
    }
    return plan;
}

// A new, empty folder below the machine's temporary folder.
std::string NewTempFolder() {
    // GetTempPathA returns 0 on failure, or the size it needs when the buffer is too small, so
    // either case falls back to C:\TEMP\.
    char dir[261];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    std::string temp = n == 0 || n >= sizeof dir ? std::string("C:\\TEMP\\") : std::string(dir, n);
    ForceDirectories(temp);
    // The loop tries KVL1 to KVL9999 and skips names already taken. If CreateDirectoryA fails, for
    // example because another process created the folder first, it moves on to the next number.
    for (int i = 1; i < 10000; ++i) {
        const std::string folder = temp + "KVL" + IntToStr(i);
        if (!FileExists(folder) && !DirectoryExists(folder) && CreateDirectoryA(folder.c_str(), nullptr)) return folder;
    }
    throw ELoader("Cannot create a folder for the setup program in " + temp);
}

// Extracts every member of setup.1 into Folder; the path of the setup program.
std::string ExtractSetup(const TLoadPlan& plan, const std::string& folder) {
    // Each member is extracted by itself, with DestFileName stripped of folders, so every member
    // lands directly in folder.
    TKvlnCompress engine(nullptr);
    engine.SetCompressedFile(plan.Archive);
    engine.SetOffset(plan.Offset);
    int count = 0;
    try {
        count = engine.FileCount();
    } catch (const Exception& e) {
        throw ELoader("The setup archive " + plan.Archive + " is damaged: " + e.Message() +
                      " Copy the installation again.");
    }
    if (count <= 0)
        throw ELoader("The setup archive " + plan.Archive + " is damaged: it holds no setup program. Copy the "
                      "installation again.");
    engine.SetExtractDirectory(folder);
    std::string program;
    for (int i = 0; i < count; ++i) {
        const std::string member = engine.FileHeaders().GetFileHeaders(i).HeaderRecord.FileName;
        const std::string name = ExtractFileName(member);
        TStringList one;
        one.Add(member);
        engine.SetFilesToProcess(&one);
        engine.DestFileName = name;
        try {
            engine.Extract();
        } catch (const Exception& e) {
            throw ELoader("The setup archive " + plan.Archive + " is damaged: " + e.Message() +
                          " Copy the installation again.");
        }
        // Checking that the file exists also catches an extraction that stopped without raising an
        // exception.
        if (engine.Abort() || !FileExists(folder + "\\" + name))
            throw ELoader("The setup archive " + plan.Archive + " is damaged: " + member +
                          " could not be extracted. Copy the installation again.");
        // The setup program is the archive's first member.
        if (i == 0) program = folder + "\\" + name;
    }
    return program;
}

int Load(const std::string& self, const std::vector<std::string>& args) {
    const TLoadPlan plan = Plan(self, args);
    // Checked against the set's list of digests before anything of it is taken out.
    VerifyLocalArchive(plan.Archive, "setup.1", plan.Offset, plan.Length);
    const std::string folder = NewTempFolder();
    const std::string program = ExtractSetup(plan, folder);
    const std::string cmd = Quoted(program) + " " + SetupArguments(plan, self);
    int status = 0;
    // A result of 31 or less counts as a failure to start, as with WinExec; status receives the
    // setup program's exit status.
    if (StartProgram(cmd, SW_SHOWNORMAL, true, &status) <= 31)
        throw ELoader("Cannot start the setup program " + program);
    return WindowsExitCode(status);
}

}  // namespace

// A status of 67 becomes 1603 (1603 & 0xFF), 66 becomes 1602, 194 becomes 3010 and 105 becomes
// 1641; any other value, such as 0, is returned unchanged.
int WindowsExitCode(int hostStatus) {
    for (int code : {1602, 1603, 3010, 1641})
        if (hostStatus == (code & 0xFF)) return code;
    return hostStatus;
}

// For a self-extracting C:\SET\setup.exe run with -q, this gives "-esetup.exe" "-sC:\SET" -c "-q",
// with each switch quoted; ToDisk puts "-f " in front.
std::string SetupArguments(const TLoadPlan& plan, const std::string& ownPath) {
    std::string args = plan.ToDisk ? "-f " : "";
    if (plan.SelfExtracting) args += Quoted("-e" + ExtractFileName(ownPath)) + " ";
    args += Quoted("-s" + FolderOf(ownPath)) + " -c";
    // Last: the resume command takes the setup program's second argument as it is.
    for (const std::string& passed : plan.PassedSwitches) args += " " + Quoted(passed);
    return args;
}

int RunLoadProgram() {
    try {
        // A backend failure is written to standard error, because without a backend no message box
        // can be shown.
        UseBackendFromEnvironment();
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", AnsiToUtf8(e.Message()).c_str());
        return kFailed;
    }
    Application->Title = kTitle;
    std::vector<std::string> args;
    // ParamStr(0) is this executable's own path and goes to Load separately.
    for (int i = 1; i <= ParamCount(); ++i) args.push_back(ParamStr(i));
    int code = kInstalled;
    try {
        code = Load(ParamStr(0), args);
    } catch (const Exception& e) {
        Application->MessageBox(e.Message(), kTitle, MB_OK | MB_ICONERROR);
        code = kFailed;
    }
    // The backend is told the exit code on success and on failure alike, once the backend is in
    // place.
    Application->Backend().ProgramEnded(code);
    return code;
}

}  // namespace kv
