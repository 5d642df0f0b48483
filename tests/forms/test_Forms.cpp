/*
 * Drives the form layer through a scripted backend that answers dialogs from queued or scripted
 * answers and records each shown form and message box in a text transcript, which the tests
 * compare with expected text. Before each test the fixture recreates the global Application and
 * installs a fresh TScriptBackend, keeping a raw pointer to it. After each test it recreates
 * Application again. Tests that need a clean state partway through call SetUp again, which
 * replaces both the application and the backend pointer. When no answer is queued, the backend
 * takes the default action, such as the first button of a message box.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "forms/StdCtrls.h"
#include "forms/script/ScriptBackend.h"
#include "platform/Processes.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

class Forms : public ::testing::Test {
protected:
    kv::test::TempMachine M;
    void SetUp() override {
        RecreateApplication();
        auto b = std::make_unique<TScriptBackend>();
        // The raw pointer is taken before the unique_ptr is moved into Application, which holds
        // the backend from then on.
        Backend = b.get();
        Application->SetBackend(std::move(b));
        // This title becomes the caption of the error box shown for a handler's exception, as
        // ExceptionsOfHandlersGoToTheApplication checks.
        Application->Title = "Tool Installation";
    }
    void TearDown() override { RecreateApplication(); }
    TCustomForm* NewForm(const std::string& name) {
        // The first form created becomes the main form, so the order of NewForm calls decides
        // which form the loop activates.
        auto* f = Application->CreateForm(TForm::StaticClass());
        f->SetName(name);
        return f;
    }
    TScriptBackend* Backend = nullptr;
};

}  // namespace

TEST_F(Forms, MessageBoxesTakeTheScriptOrTheFirstButton) {
    // answer is the scripted button name, or null to take the default; buttons is the expected
    // transcript line listing every button and the one chosen.
    struct Case { uint32_t flags; const char* answer; int result; const char* buttons; };
    const Case cases[] = {
        {MB_OK, nullptr, IDOK, "[OK] -> OK"},
        {MB_OKCANCEL, nullptr, IDOK, "[OK] [Cancel] -> OK"},
        {MB_OKCANCEL, "cancel", IDCANCEL, "[OK] [Cancel] -> Cancel"},
        {MB_YESNOCANCEL | MB_ICONQUESTION, "No", IDNO, "[Yes] [No] [Cancel] -> No"},
        {MB_ABORTRETRYIGNORE, "Ignore", IDIGNORE, "[Abort] [Retry] [Ignore] -> Ignore"},
        {MB_RETRYCANCEL, nullptr, IDRETRY, "[Retry] [Cancel] -> Retry"},
    };
    for (const auto& c : cases) {
        // A fresh application and backend for each case, so answers and transcript text don't
        // carry over from the previous case.
        SetUp();
        if (c.answer) Backend->AddAnswer(c.answer);
        // The \r\n in the text splits it into two indented transcript lines.
        EXPECT_EQ(Application->MessageBox("Line 1\r\nLine 2", "Caption", c.flags), c.result);
        // Of the flags in this table, only the question icon adds a suffix to the caption line;
        // the masked flags are compared with MB_ICONQUESTION.
        std::string icon = (c.flags & 0xF0) == MB_ICONQUESTION ? " (question)" : "";
        EXPECT_EQ(Backend->Transcript(),
                  "[message] Caption" + icon + "\n    Line 1\n    Line 2\n    " + c.buttons + "\n");
    }
    // An answer that names no button of the box is a script error, not a silent fallback to the
    // first button.
    Backend->AddAnswer("Yes");
    EXPECT_THROW(Application->MessageBox("Go on?", "Caption", MB_OKCANCEL), EScriptError);
}

TEST_F(Forms, TheLoopActivatesTheMainFormAndEndsOnTerminate) {
    auto* main = NewForm("Form1");
    NewForm("Other");
    // Form1 is the main form because it was created first; Other is never shown, so the transcript
    // has a single line.
    EXPECT_EQ(Application->MainForm(), main);
    std::vector<std::string> seen;
    main->OnActivate = [&](TObject* sender) {
        seen.push_back("activate " + static_cast<TComponent*>(sender)->Name());
        // The posted action runs after the handler returns but before the loop ends, which gives
        // the order activate, after terminate, message.
        Application->PostMessage([&] { seen.push_back("message"); });
        Application->Terminate();  // takes effect when the loop is back in control
        seen.push_back("after terminate");
    };
    // Negative coordinates are recorded as given in the transcript line.
    main->SetBounds(-1088, -750, 544, 375);
    Application->Run();
    EXPECT_EQ(seen, (std::vector<std::string>{"activate Form1", "after terminate", "message"}));
    EXPECT_EQ(Backend->Transcript(), "[form] Form1 shown at -1088,-750 544x375\n");
}

TEST_F(Forms, AnIdleLoopEndsAsThePersonClosesTheMainForm) {
    auto* main = NewForm("Form1");
    main->SetCaption("Setup");
    // The action runs once the loop is going, so the maximize line follows the show line.
    Application->PostMessage([&] { main->SetWindowState(wsMaximized); });
    // No answers are queued, so the backend closes the main form as a person would, and that ends
    // the loop and terminates the application.
    Application->Run();
    EXPECT_EQ(Backend->Transcript(),
              "[form] Form1 \"Setup\" shown at 0,0 0x0\n"
              "[form] Form1 \"Setup\" maximized\n"
              "[form] Form1 \"Setup\" closed by the user\n");
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(Forms, ExceptionsOfHandlersGoToTheApplication) {
    auto* main = NewForm("Form1");
    main->OnActivate = [](TObject*) { throw EConvertError("bad value"); };
    Application->Run();  // shown the standard way: a message box with the title
    EXPECT_NE(Backend->Transcript().find("[message] Tool Installation (error)\n    bad value\n    [OK] -> OK\n"),
              std::string::npos)
        << Backend->Transcript();
    SetUp();
    std::vector<std::string> handled;
    Application->OnException = [&](TObject*, const Exception& e) { handled.push_back(e.ClassName()); };
    // Dispatch runs the action and hands what it throws to OnException instead of showing a
    // message box.
    Application->Dispatch(nullptr, [] { throw EConvertError("x"); });
    Application->Dispatch(nullptr, [] { Abort(); });  // the silent abort is not reported
    // A std::runtime_error reaches the handler as a plain Exception.
    Application->Dispatch(nullptr, [] { throw std::runtime_error("host"); });
    EXPECT_EQ(handled, (std::vector<std::string>{"EConvertError", "Exception"}));
    // With OnException set, nothing is shown, so the transcript stays empty.
    EXPECT_EQ(Backend->Transcript(), "");
}

TEST_F(Forms, ModalFormsTakeActionsUntilTheyEnd) {
    NewForm("Form1");
    auto* dlg = NewForm("Dialog");
    int activations = 0;
    dlg->OnActivate = [&](TObject*) { ++activations; };
    // With nothing queued, ShowModal returns mrOk.
    EXPECT_EQ(dlg->ShowModal(), mrOk);  // the default action
    Backend->AddAnswer("Cancel");
    EXPECT_EQ(dlg->ShowModal(), mrCancel);
    // Closing the window gives the same result as Cancel.
    Backend->AddAnswer("Close");
    EXPECT_EQ(dlg->ShowModal(), mrCancel);
    // Each of the three completed ShowModal calls activates the dialog once.
    EXPECT_EQ(activations, 3);
    EXPECT_FALSE(dlg->Visible());
    Backend->AddAnswer("Next");
    // Next names no button on this dialog, so the script fails, and the form still leaves the
    // modal state.
    EXPECT_THROW(dlg->ShowModal(), EScriptError);
    EXPECT_FALSE(dlg->Modal());
    Application->Terminate();  // a terminated application ends modal loops
    EXPECT_EQ(dlg->ShowModal(), mrCancel);
    dlg->Show();
    // A form that is already visible cannot be shown modally.
    EXPECT_THROW(dlg->ShowModal(), EInvalidOperation);
}

TEST_F(Forms, CreateFormFreesAFormWhoseSetUpFails) {
    // The setup callback runs on the new form; when it throws, the form is freed and the
    // EReadError passes through unchanged.
    EXPECT_THROW(Application->CreateForm(TForm::StaticClass(), [](TCustomForm*) { throw EReadError("broken"); }),
                 EReadError);
    EXPECT_EQ(Application->ComponentCount(), 0);
    EXPECT_EQ(Application->MainForm(), nullptr);
    // Only form classes are accepted by CreateForm.
    EXPECT_THROW(Application->CreateForm(TDataModule::StaticClass()), EInvalidOperation);
    auto* f = NewForm("Form1");
    // Deleting the main form clears Application's MainForm.
    delete f;
    EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(Forms, ProgramAndScreen) {
    // By default the executable name is the process's argument 0.
    EXPECT_EQ(Application->ExeName(), ParamStr(0));
    Application->SetExeName("C:\\TEMP\\SETUP.EXE");
    EXPECT_EQ(Application->ExeName(), "C:\\TEMP\\SETUP.EXE");
    // The screen size is read from the temporary machine.
    EXPECT_EQ(Screen->Width(), Machine().ScreenWidth());
    EXPECT_EQ(Screen->Height(), Machine().ScreenHeight());
}

// A form centred on the main form: on it while it is shown, on the screen while it is
// hidden or empty, and never with its title bar off the screen.
TEST_F(Forms, AFormCentredOnTheMainFormStaysOnTheScreen) {
    TCustomForm* main = NewForm("Main");
    TCustomForm* dialog = NewForm("Dialog");
    dialog->SetBounds(0, 0, 326, 324);
    dialog->SetPosition(poMainFormCenter);
    const int32_t sw = Screen->Width(), sh = Screen->Height();
    const int32_t cx = (sw - 326) / 2, cy = (sh - 324) / 2;
    // On the main form at 100,80 500x400 the dialog goes to 100+(500-326)/2 = 187 and
    // 80+(400-324)/2 = 118. At -200,-150 400x300 centring gives -163,-162, which is raised to 0,0.
    // Past the bottom right, the dialog is pulled back to sw-326, sh-324 so that it lies wholly on
    // the screen.
    const struct {
        bool shown;
        int32_t left, top, width, height, x, y;
    } cases[] = {
        {true, 100, 80, 500, 400, 187, 118},          // on the main form
        {false, 100, 80, 500, 400, cx, cy},           // hidden: the screen
        {true, 0, 0, 0, 0, cx, cy},                   // empty: the screen
        {true, -200, -150, 400, 300, 0, 0},           // near the top left corner
        {true, sw - 100, sh - 50, 400, 300, sw - 326, sh - 324},  // past the bottom right
    };
    for (const auto& c : cases) {
        main->SetBounds(c.left, c.top, c.width, c.height);
        main->SetVisible(c.shown);
        // The position is worked out when the dialog is shown, so it is hidden again at the end of
        // each case.
        dialog->SetVisible(true);
        EXPECT_EQ(dialog->Left(), c.x) << c.left << "," << c.top << " " << c.width << "x" << c.height;
        EXPECT_EQ(dialog->Top(), c.y) << c.left << "," << c.top << " " << c.width << "x" << c.height;
        dialog->SetVisible(false);
    }
}

TEST_F(Forms, ScriptsSkipBlankLinesAndComments) {
    // The comment line and the blank line are skipped, and surrounding spaces and the \r are
    // trimmed, which leaves No and then Yes.
    Backend->SetScript("# answers\n\n  No  \r\nYes\n");
    EXPECT_EQ(Application->MessageBox("?", "C", MB_YESNO), IDNO);
    EXPECT_EQ(Application->MessageBox("?", "C", MB_YESNO), IDYES);
    // With no script answers left, the first button, Yes, is taken.
    EXPECT_EQ(Application->MessageBox("?", "C", MB_YESNO), IDYES);  // the script is used up
}

// "wait FILE" holds the next answer until the file is there, and takes the file away.
TEST_F(Forms, AScriptWaitsForAFileBeforeItsNextAnswer) {
    char tmpl[] = "/tmp/kvwait.XXXXXX";
    // mkdtemp makes a unique directory; the file is created before the script runs, so the wait
    // ends at once.
    const std::string go = std::string(::mkdtemp(tmpl)) + "/go";
    std::ofstream(go) << "";
    Backend->SetScript("wait " + go + "\nNo\n");
    EXPECT_EQ(Application->MessageBox("Ready?", "C", MB_YESNO), IDNO);
    EXPECT_FALSE(std::filesystem::exists(go));
    EXPECT_NE(Backend->Transcript().find("    (waiting for " + go + ")\n"), std::string::npos) << Backend->Transcript();
    // Removes the temporary directory and anything left in it.
    std::filesystem::remove_all(std::filesystem::path(go).parent_path());
}

// The transcript file is UTF-8: a form's texts are read in its font's character set, a
// message box's in the machine's code page.
TEST_F(Forms, TheTranscriptFileIsUtf8AfterTheFontsCharacterSet) {
    char tmpl[] = "/tmp/kvtranscript.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    // From here on the transcript is also written to this file.
    Backend->OpenTranscript(dir + "/transcript.txt");
    TCustomForm* form = NewForm("Form1");
    form->Font()->SetCharset(RUSSIAN_CHARSET);
    form->SetCaption("\xcf\xf0\xe8\xe2\xe5\xf2");  // "Privet" in code page 1251
    form->Show();
    Application->MessageBox("Caf\xe9", "C", MB_OK);
    std::ifstream in(dir + "/transcript.txt", std::ios::binary);
    // The file is read as raw bytes so the test sees the UTF-8 exactly as it was written.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[form] Form1 \"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\" shown at"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Caf\xc3\xa9"), std::string::npos) << text;
    std::filesystem::remove_all(dir);
}

// A person who just goes along presses Enter: the focused button, else the default one.
TEST(DefaultAction, IsTheFocusedButtonElseTheDefaultButton) {
    // Not a fixture test, so the application is recreated by hand and no script backend is
    // installed.
    RecreateApplication();
    TForm form(nullptr);
    auto* next = new TButton(&form);
    next->SetParent(&form);
    // The & is an accelerator marker and does not appear in the action name.
    next->SetCaption("&Next >");
    auto* finish = new TButton(&form);
    finish->SetParent(&form);
    finish->SetCaption("Finish");
    finish->SetDefault(true);
    form.SetVisible(true);
    EXPECT_EQ(form.DefaultAction(), "Finish");
    // The focused button takes precedence over the default one.
    next->SetFocus();
    EXPECT_EQ(form.DefaultAction(), "Next >");
    // A hidden button no longer counts, even when it has focus.
    next->SetVisible(false);
    EXPECT_EQ(form.DefaultAction(), "Finish");
    finish->SetDefault(false);
    // With neither a focused button nor a default button, the action is OK.
    EXPECT_EQ(form.DefaultAction(), "OK");
}
