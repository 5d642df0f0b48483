/*
 * Starts the setup program: picks a user-interface backend (a quiet one when -q or -qr is given),
 * opens the install log, and reads the definition bound to the running executable. It then parses
 * that definition into an object tree, streams the tree into a new form of its root class, runs
 * the message loop and returns the exit code. Before the tree is read, the caller's callback gets
 * the form so it can register the handlers the definition names. CheckDefinition loads a
 * definition the same way but in design mode, with every identifier declared as a handler.
 */
#include "app/SetupProgram.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/BoundDefinition.h"
#include "dialogs/AnswerFile.h"
#include "dialogs/StandardDialogs.h"
#include "forms/Backends.h"
#include "forms/script/ScriptBackend.h"
#include "install/TInstall.h"
#include "net/TNetInstallLocation.h"
#include "platform/Processes.h"
#include "routines/InstallLog.h"

namespace kv {

namespace {

// The host file of the running program.
std::string HostProgramFile() {
    // readlink does not end the text with a null, so exactly the n bytes it reports are used; a
    // failure or an empty result gives an empty path.
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Raises EBoundDefinition unless the root's class is registered, derives from TForm and has a
// factory, so the later Create call always has a form class to make.
const TClass* RootFormClass(const TObjectText& tree) {
    const TClass* cls = GetClass(tree.ClassName);
    if (!cls || !cls->InheritsFrom(TForm::StaticClass()) || !cls->Factory)
        throw EBoundDefinition("The root of the install definition, " + tree.ClassName +
                               ", is not a form class this program knows");
    return cls;
}

// Every identifier the text holds may name a handler.
void DeclareIdentifiers(const std::vector<TPropText>& props, TComponent& names);
// Recurses through nested lists and item collections, so an identifier at any depth is declared;
// DeclareIdentifiers is declared ahead because the two call each other.
void DeclareValue(const TValue& v, TComponent& names) {
    if (v.Kind == TValue::vaIdent) names.DeclareHandler(v.Str);
    for (const TValue& item : v.List()) DeclareValue(item, names);
    for (const TItemText& item : v.Items()) DeclareIdentifiers(item.Props, names);
}
void DeclareIdentifiers(const std::vector<TPropText>& props, TComponent& names) {
    for (const TPropText& p : props) DeclareValue(p.Value, names);
}
void DeclareTree(const TObjectText& obj, TComponent& names) {
    DeclareIdentifiers(obj.Props, names);
    for (const TObjectText& child : obj.Children) DeclareTree(child, names);
}

// -q or -qr: nobody is there; the driver checks the switches in full.
bool QuietRun() {
    // Every argument from the first is compared in lower case, so "-Q" anywhere on the line
    // counts.
    for (int i = 1; i <= ParamCount(); ++i) {
        const std::string arg = LowerCase(ParamStr(i));
        if (arg == "-q" || arg == "-qr") return true;
    }
    return false;
}

// Opens the install log: the file of -l, or a new one in the temporary folder. False
// when a log named on the command line cannot be made (the error is shown).
bool OpenProgramLog() {
    std::vector<std::string> args;
    for (int i = 1; i <= ParamCount(); ++i) args.push_back(ParamStr(i));
    bool named = false;
    const std::string path = LogSwitchValue(args, named);
    try {
        // A path that is blank after trimming is passed as empty, which opens the default log in
        // the temporary folder.
        OpenInstallLog(Trim(path).empty() ? std::string() : path);
    } catch (const Exception& e) {
        // A log asked for by name must be written; the default one is a courtesy.
        if (named && !Trim(path).empty()) {
            Application->ShowException(e);
            return false;
        }
        return true;
    }
    LogRunStart(Application->ExeName(), args);
    return true;
}

}  // namespace

void DeclareDefinitionHandlers(const TObjectText& tree, TComponent& names) { DeclareTree(tree, names); }

// Only the first direct child of the root whose class derives from the install driver decides. Its
// string property Information.ProductName is matched without regard to case, and without one a
// fresh TInstallInformation's default is returned.
std::string DefinitionProductName(const TObjectText& tree) {
    const TClass* driver = TCustomInstall::StaticClass();
    for (const TObjectText& child : tree.Children) {
        const TClass* cls = GetClass(child.ClassName);
        if (!cls || !cls->InheritsFrom(driver)) continue;
        for (const TPropText& p : child.Props)
            if (SameText(p.Name, "Information.ProductName") && p.Value.Kind == TValue::vaString) return p.Value.Str;
        return TInstallInformation().ProductName;
    }
    return TInstallInformation().ProductName;
}

TCustomForm* CheckDefinition(const std::string& text, const std::string& fileName) {
    TObjectText tree = ParseObjectText(text, fileName);
    const TClass* cls = RootFormClass(tree);
    TComponent names(nullptr);
    DeclareDefinitionHandlers(tree, names);
    TReadOptions opt;
    opt.FileName = fileName;
    opt.HandlerSource = &names;
    opt.Designing = true;
    // The form is deleted and the exception rethrown if reading fails, so the caller only ever
    // receives a form that was read in full.
    auto* form = static_cast<TCustomForm*>(cls->Create(nullptr));
    try {
        ReadComponentTree(std::move(tree), opt, form);
    } catch (...) {
        delete form;
        throw;
    }
    return form;
}

int RunSetupDefinition(std::string text, const std::function<void(TCustomForm*)>& registerHandlers) {
    NetProcessMessages = [] { Application->ProcessMessages(); };
    try {
        TObjectText tree = ParseObjectText(text, "definition");
        // Swapping with an empty string releases the text's memory, which the parsed tree no
        // longer needs.
        std::string().swap(text);  // the records hold all of it
        Application->Title = DefinitionProductName(tree) + " Installation";
        const TClass* cls = RootFormClass(tree);
        TReadOptions opt;
        opt.FileName = "definition";
        // The callback registers handlers before the tree is streamed, so the handler names in the
        // definition are known when read; tree is captured by reference and moved here.
        Application->CreateForm(cls, [&](TCustomForm* form) {
            if (registerHandlers) registerHandlers(form);
            ReadComponentTree(std::move(tree), opt, form);
        });
        RegisterStandardDialogs();
        CreateStandardDialogForms();
        if (TCustomInstall* driver = CurrentInstall()) KeepAnswers(*driver);
    } catch (const Exception& e) {
        // An error while the main form is loaded ends the program.
        LogLine("Error: %s", {e.Message()});
        Application->ShowException(e);
        Application->ExitCode = kExitFailed;
    }
    // The message loop runs only when loading left a main form and nothing asked the application
    // to end.
    if (!Application->Terminated() && Application->MainForm()) Application->Run();
    const int code = Application->ExitCode;
    // The forms go, and with them the driver, which starts the clean-up.
    Application->DestroyComponents();
    Application->Backend().ProgramEnded(code);
    return code;
}

int RunSetupProgram(const std::function<void(TCustomForm*)>& registerHandlers) {
    // The executable's name without its extension, e.g. "setup" for setup.exe, titles anything
    // shown before the definition's product name replaces it.
    Application->Title = ChangeFileExt(ExtractFileName(Application->ExeName()), "");
    try {
        if (QuietRun()) UseQuietBackendFromEnvironment();
        else UseBackendFromEnvironment();
    } catch (const Exception& e) {
        // No backend is in place yet, so the message goes to standard error and the log is never
        // opened.
        std::fprintf(stderr, "%s\n", AnsiToUtf8(e.Message()).c_str());
        return kExitFailed;
    }
    // A tool that starts the build shows its progress from these lines.
    if (const char* progress = std::getenv("KELVANE_BUILD_PROGRESS"); progress && *progress)
        BuildProgressHook = [](const std::string& name, int64_t done, int64_t total) {
            // Each line reads "[progress] done total name" and is flushed at once, so a reading
            // tool sees it promptly.
            std::printf("[progress] %lld %lld %s\n", static_cast<long long>(done), static_cast<long long>(total),
                        AnsiToUtf8(name).c_str());
            std::fflush(stdout);
        };
    if (!OpenProgramLog()) {
        Application->Backend().ProgramEnded(kExitFailed);
        return kExitFailed;
    }
    std::string text;
    try {
        text = ReadBoundDefinition(HostProgramFile());
    } catch (const Exception& e) {
        // The failure is logged and the log closed before the error is shown, so the log is
        // written in full before the message appears.
        LogLine("Error: %s", {e.Message()});
        LogOutcome(kExitFailed);
        CloseInstallLog();
        Application->ShowException(e);
        Application->Backend().ProgramEnded(kExitFailed);
        return kExitFailed;
    }
    const int code = RunSetupDefinition(std::move(text), registerHandlers);
    // RunSetupDefinition has already told the backend the code; only the log's outcome and its
    // closing are left here.
    LogOutcome(code);
    CloseInstallLog();
    return code;
}

}  // namespace kv
