/*
 * Runs the uninstaller program from start to finish. It selects the script backend, splits leading
 * -l switches from the product name on the command line and opens the install log. It then reads
 * the product's removal record from the registry, asks the user to confirm, lets TUninstaller do
 * the removal and shows a summary built from its report. The exit code is taken from TUninstaller,
 * except on the early refusals, which return the failed or cancelled code, and it is both passed
 * to the backend and returned.
 */
#include "install/UninstallProgram.h"

#include <cstdio>

#include "forms/Forms.h"
#include "forms/Backends.h"
#include "install/Uninstaller.h"
#include "platform/Processes.h"
#include "routines/InstallLog.h"

namespace kv {

// Empty arguments give an empty name, which RunUninstall refuses.
std::string ProductNameFromArguments(const std::vector<std::string>& args) {
    std::string name;
    for (const std::string& a : args) name += (name.empty() ? "" : " ") + a;
    return name;
}

namespace {

// The headline reflects the worst outcome: failure takes precedence over a pending restart. It is
// followed by a blank line and one line for each report entry.
std::string Summary(const std::string& product, const TUninstaller& u) {
    std::string text;
    if (u.Failed())
        text = Format("%s could not be removed completely. What is listed below as not removed is still on your "
                      "computer.",
                      {product});
    else if (u.RebootRequired())
        text = Format("%s was removed from your computer. Some of its files are in use; they will be removed "
                      "when you restart Windows.",
                      {product});
    else
        text = Format("%s was removed from your computer.", {product});
    text += "\n";
    for (const std::string& line : u.Report()) text += "\n" + line;
    return text;
}

}  // namespace

// Each early return happens before anything is removed, so a missing name, a missing registry
// record or a No answer leaves the system untouched.
int RunUninstall(const std::string& productName, const std::string& ownPath) {
    const std::string caption = productName.empty() ? std::string("Uninstall") : productName + " Uninstall";
    Application->Title = caption;
    if (productName.empty()) {
        Application->MessageBox("Start the uninstaller with the name of the product to remove, as in: uninstall.exe "
                                "My Product",
                                caption, MB_OK | MB_ICONERROR);
        return kUninstallFailed;
    }
    TRemovalRecord record;
    // The record is read before the question is asked, so the user is not asked to confirm
    // removing a product that is not registered.
    if (!ReadRemovalRecord(productName, record)) {
        Application->MessageBox(Format("The uninstall information of %s cannot be found in the registry. It may "
                                       "have been removed already.",
                                       {productName}),
                                caption, MB_OK | MB_ICONERROR);
        return kUninstallFailed;
    }
    LogLine("Asking whether to remove %s", {productName});
    const int answer = Application->MessageBox(
        Format("Are you sure you want to remove %s and all of its components?", {productName}), caption,
        MB_YESNO | MB_ICONQUESTION);
    // The answer is logged before acting on it, so a cancelled run still leaves a trace in the
    // log.
    LogLine("Answer: %s", {std::string(answer == IDYES ? "Yes" : "No")});
    if (answer != IDYES) return kUninstallCancelled;
    TUninstaller uninstaller(productName, ownPath);
    // Run sets the failure and restart state that Summary, the icon choice and ExitCode all read
    // afterwards.
    uninstaller.Run(record);
    Application->MessageBox(Summary(productName, uninstaller), caption,
                            MB_OK | (uninstaller.Failed() ? MB_ICONWARNING : MB_ICONINFORMATION));
    return uninstaller.ExitCode();
}

// The backend is chosen first, so if that fails the only way left to report the error is stderr.
int RunUninstallProgram() {
    try {
        UseBackendFromEnvironment();
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", AnsiToUtf8(e.Message()).c_str());
        return kUninstallFailed;
    }
    std::vector<std::string> all, args;
    for (int i = 1; i <= ParamCount(); ++i) all.push_back(ParamStr(i));
    // The log switch comes before the product's name, which may hold anything.
    size_t first = 0;
    while (first < all.size() && all[first].size() >= 2 && all[first][0] == '-' &&
           (all[first][1] == 'l' || all[first][1] == 'L'))
        ++first;
    args.assign(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    bool named = false;
    // Only the leading switches are passed, so a product name that happens to contain "-l" is not
    // read as a switch.
    const std::string logPath = LogSwitchValue({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(first)}, named);
    try {
        OpenInstallLog(logPath);
    } catch (const Exception& e) {
        // A log that fails to open is fatal only when a path was given explicitly; otherwise the
        // run continues without a log.
        if (!logPath.empty()) {
            Application->ShowException(e);
            Application->Backend().ProgramEnded(kUninstallFailed);
            return kUninstallFailed;
        }
    }
    LogRunStart(ParamStr(0), all);
    int code;
    try {
        // ParamStr(0) is the running program's own path, which lets TUninstaller recognise when it
        // is removing itself.
        code = RunUninstall(ProductNameFromArguments(args), ParamStr(0));
    } catch (const Exception& e) {
        LogLine("Error: %s", {e.Message()});
        Application->ShowException(e);
        code = kUninstallFailed;
    }
    LogOutcome(code);
    CloseInstallLog();
    // Every path after the backend is set up reports the exit code to the backend before returning
    // it.
    Application->Backend().ProgramEnded(code);
    return code;
}

}  // namespace kv
