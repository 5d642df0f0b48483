/*
 * Runs forms without windows: RunLoop and RunModal drain the application's message queue, and each
 * time a modal form, message box or input box waits for a person, the next script line from
 * NextAnswer, or else the default answer, is applied. Everything a person would see goes through
 * Write into FTranscript and, when set, the output file. WriteView writes a form's View only when
 * it differs from the copy kept in FViews, which showing, hiding and destroying a form reset. In
 * quiet mode a question that needs a choice throws EUnattended instead of taking a default.
 */
#include "forms/script/ScriptBackend.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include "forms/HostText.h"

namespace kv {

namespace {

// The icon is one field of the flags compared as a whole, so only the four named icons get a
// suffix.
const char* IconName(uint32_t flags) {
    switch (flags & 0xF0) {
    case MB_ICONERROR: return " (error)";
    case MB_ICONQUESTION: return " (question)";
    case MB_ICONWARNING: return " (warning)";
    case MB_ICONINFORMATION: return " (information)";
    default: return "";
    }
}

// A form named Setup with caption Welcome gives: Setup "Welcome".
std::string FormTitle(const TCustomForm& form) {
    return form.Name() + (form.Caption().empty() ? std::string() : " \"" + form.Caption() + "\"");
}

// How long a "wait" line of a script waits (30 s), in steps of 20 ms.
constexpr int kMaxWaitSteps = 1500;

// Stops a form whose actions never end its modal loop.
constexpr int kMaxActionsWithoutEnd = 1000;

}  // namespace

// Only a file opened by OpenTranscript is closed; a FILE passed to the constructor, such as
// stdout, stays the caller's.
TScriptBackend::~TScriptBackend() {
    if (FOwnsOut && FOut) std::fclose(FOut);
}

void TScriptBackend::SetScript(const std::string& text) {
    FAnswers.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Trimmed first, so indented "#" lines are skipped too and answers lose surrounding
        // spaces.
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        FAnswers.push_back(line);
    }
}

void TScriptBackend::LoadScript(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) throw EScriptError("Cannot read the script " + hostPath);
    std::stringstream text;
    text << in.rdbuf();
    // The script file is UTF-8 and is converted into the machine's code page, the bytes the forms
    // hold.
    SetScript(FromUtf8(text.str(), DEFAULT_CHARSET));
}

void TScriptBackend::OpenTranscript(const std::string& hostPath) {
    std::FILE* f = std::fopen(hostPath.c_str(), "w");
    if (!f) throw EScriptError("Cannot write the transcript " + hostPath);
    // The old file is closed only after the new one opened, so a failure leaves the old transcript
    // in use.
    if (FOwnsOut && FOut) std::fclose(FOut);
    FOut = f;
    FOwnsOut = true;
}

void TScriptBackend::Write(const std::string& line, TFontCharset charset) {
    // FTranscript keeps the charset's bytes; only the file copy is converted to UTF-8.
    FTranscript += line + "\n";
    if (FOut) {
        std::string text = ToUtf8(line, charset) + "\n";
        std::fwrite(text.data(), 1, text.size(), FOut);
        // Flushed per line so a test watching the file sees each question before it is answered.
        std::fflush(FOut);
    }
}

bool TScriptBackend::NextAnswer(std::string& answer) {
    // "wait FILE" holds the answer back until the host file FILE exists (then removes it):
    // a test does in between what a person does before answering, such as changing a disk.
    while (!FAnswers.empty() && FAnswers.front().rfind("wait ", 0) == 0) {
        const std::string file = Trim(FAnswers.front().substr(5));
        FAnswers.pop_front();
        Write("    (waiting for " + file + ")");
        // At most 1500 steps of 20 ms, 30 seconds in all.
        for (int i = 0; i < kMaxWaitSteps && !std::filesystem::exists(ToUtf8(file, DEFAULT_CHARSET)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::error_code ec;
        // Removing the file fails both when it never appeared and when it cannot be deleted;
        // either way the script stops. Removing it lets a later wait on the same name wait anew.
        if (!std::filesystem::remove(ToUtf8(file, DEFAULT_CHARSET), ec))
            throw EScriptError("The script waited in vain for " + file);
    }
    // Several wait lines in a row are all served before an answer; when none is left afterwards,
    // false.
    if (FAnswers.empty()) return false;
    answer = FAnswers.front();
    FAnswers.pop_front();
    return true;
}

void TScriptBackend::RunLoop(TApplication& app) {
    // The main form becomes the active window as the loop starts.
    if (TCustomForm* main = app.MainForm(); main && main->Visible()) app.Dispatch(main, [main] { main->Activate(); });
    // Like the quit message, the terminate request is seen once the queue is empty.
    for (;;) {
        // A handled message loops back at once, so every queued message runs before Terminated is
        // looked at.
        if (app.HandleMessage()) continue;
        if (app.Terminated()) break;
        // Nothing is left to do: the person closes the main window.
        if (TCustomForm* main = app.MainForm()) {
            Write("[form] " + FormTitle(*main) + " closed by the user");
            main->Close();
        } else {
            // With no main form left, the terminate request ends the loop on the next pass once
            // the queue is empty.
            app.Terminate();
        }
    }
}

namespace {

// What a question shows, in one line, for the message that it could not be answered.
std::string Describe(const TCustomForm& form) {
    // A form Ask showing "Continue? " and "[Yes] [No]" gives: Ask / Continue? / [Yes] [No].
    std::string text = FormTitle(form);
    for (const std::string& line : form.View()) text += " / " + Trim(line);
    return text;
}

}  // namespace

void TScriptBackend::RunModal(TApplication& app, TCustomForm& form) {
    // Checked once before the loop: a form that goes on by its default answer runs quietly to its
    // end.
    if (FQuiet && !form.DefaultAnswerSuffices()) {
        WriteView(form, true);
        throw EUnattended("The setup runs quietly, but a person must answer this: " + Describe(form));
    }
    // Counts only actions taken from the script or defaults, never handled messages, over the
    // whole modal run.
    int idle = 0;
    while (form.ModalResult() == mrNone) {
        if (app.Terminated()) {
            // A termination request ends the modal form as if cancelled.
            form.SetModalResult(mrCancel);
            break;
        }
        if (app.HandleMessage()) continue;
        if (++idle > kMaxActionsWithoutEnd)
            throw EScriptError("The form " + form.Name() + " does not end with the actions given to it");
        // The view is written before each action so the transcript shows what the answer responds
        // to; an unchanged view is skipped.
        WriteView(form, true);
        std::string action;
        if (!NextAnswer(action)) action = form.DefaultAction();
        Write("    -> " + action);
        if (!form.Perform(action))
            throw EScriptError("The form " + form.Name() + " offers no action \"" + action + "\"");
    }
}

int TScriptBackend::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
    Write("[message] " + caption + IconName(flags));
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Removes the carriage return of CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Write("    " + line);
    }
    auto buttons = MessageBoxButtons(flags);
    std::string names;
    // Yields, for example, "[Yes] [No]".
    for (const auto& b : buttons) names += (names.empty() ? "" : " ") + ("[" + b.first + "]");
    // A box with a single button is a plain notice and goes on quietly with that button.
    if (FQuiet && buttons.size() > 1) {
        std::string oneLine = text;
        std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
        throw EUnattended("The setup runs quietly, but a person must answer this: " + caption + ": " + oneLine);
    }
    std::string answer;
    // The default is the first button.
    if (!NextAnswer(answer)) answer = buttons.front().first;
    for (const auto& b : buttons) {
        // Matched regardless of case; the transcript shows the button's own spelling.
        if (SameText(b.first, answer)) {
            Write("    " + names + " -> " + b.first);
            return b.second;
        }
    }
    Write("    " + names + " -> " + answer + "?");
    throw EScriptError("The script answers \"" + answer + "\" to a message box that offers " + names);
}

void TScriptBackend::FormChanged(TCustomForm& form, TFormChange change) {
    switch (change) {
    case fcShown:
        Write(Format("[form] %s shown at %d,%d %dx%d%s",
                     {FormTitle(form), form.Left(), form.Top(), form.Width(), form.Height(),
                      form.WindowState() == wsMaximized ? std::string(", maximized") : std::string()}),
              form.GetFont().Charset());
        // Forgetting the last view makes a form that is shown again write its contents afresh,
        // untitled because the line above names it.
        FViews.erase(&form);
        WriteView(form, false);
        break;
    case fcHidden:
        FViews.erase(&form);
        Write("[form] " + FormTitle(form) + " hidden", form.GetFont().Charset());
        break;
    // A page change writes the contents under the form's title.
    case fcPage: WriteView(form, true); break;
    case fcWindowState: {
        const char* state[] = {"restored", "minimized", "maximized"};
        Write("[form] " + FormTitle(form) + " " + state[form.WindowState()], form.GetFont().Charset());
        break;
    }
    case fcRepaint: break;
    }
}

void TScriptBackend::WriteView(const TCustomForm& form, bool withTitle) {
    std::vector<std::string> view = form.View();
    auto it = FViews.find(&form);
    // With no earlier entry, an empty view is not written; otherwise a view equal to the last one
    // written is skipped.
    if (it != FViews.end() ? it->second == view : view.empty()) return;
    const TFontCharset charset = form.GetFont().Charset();
    if (withTitle) Write("[form] " + FormTitle(form), charset);
    for (const std::string& line : view) Write("    " + line, charset);
    FViews[&form] = std::move(view);
}

bool TScriptBackend::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    Write("[input] " + caption);
    Write("    " + prompt + " [" + value + "]");
    if (FQuiet) throw EUnattended("The setup runs quietly, but a person must answer this: " + caption + ": " + prompt);
    std::string answer;
    // With no answer left, OK keeps the value as it stands.
    if (!NextAnswer(answer)) answer = "OK";
    Write("    -> " + answer);
    std::string text;
    if (SameText(answer, "Cancel")) return false;
    if (SameText(answer, "OK")) return true;
    // Needs at least one character after "type ": "type abc" sets the value to "abc", while a bare
    // "type" falls through to the error.
    if (answer.size() > 5 && SameText(answer.substr(0, 5), "type ")) {
        value = answer.substr(5);
        return true;
    }
    throw EScriptError("The script answers \"" + answer + "\" to an input box, which takes \"type ...\", OK or Cancel");
}

void UseScriptBackendFromEnvironment() {
    // Standard output is given without ownership; a transcript file, when named, replaces it as
    // the output.
    auto backend = std::make_unique<TScriptBackend>(stdout);
    if (const char* script = std::getenv("KELVANE_SCRIPT"); script && *script) backend->LoadScript(script);
    if (const char* transcript = std::getenv("KELVANE_TRANSCRIPT"); transcript && *transcript)
        backend->OpenTranscript(transcript);
    Application->SetBackend(std::move(backend));
}

void UseQuietBackendFromEnvironment() {
    // With no output file, lines are only kept in the in-memory transcript until a transcript file
    // is opened.
    auto backend = std::make_unique<TScriptBackend>();
    backend->SetQuiet(true);
    if (const char* transcript = std::getenv("KELVANE_TRANSCRIPT"); transcript && *transcript)
        backend->OpenTranscript(transcript);
    Application->SetBackend(std::move(backend));
}

}  // namespace kv
