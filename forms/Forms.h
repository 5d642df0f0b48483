// The application object, the screen and forms, as a model independent of any
// window system. A backend (forms/script, later a real toolkit) gives them life:
// it runs the message loop and the modal loops and shows message boxes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/Controls.h"
#include "runtime/Classes.h"

namespace kv {

class TApplication;
class TCustomForm;

enum TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
extern const TEnumInfo WindowStateInfo;

using TModalResult = int32_t;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                       mrNo = 7;

// Message box styles and answers, as Windows numbers them.
enum : uint32_t {
    MB_OK = 0x00, MB_OKCANCEL = 0x01, MB_ABORTRETRYIGNORE = 0x02, MB_YESNOCANCEL = 0x03, MB_YESNO = 0x04,
    MB_RETRYCANCEL = 0x05, MB_ICONHAND = 0x10, MB_ICONSTOP = 0x10, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30, MB_ICONASTERISK = 0x40, MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// The answers a message box of the given style offers, in button order ("OK", ...),
// and the identifier of each.
std::vector<std::pair<std::string, int>> MessageBoxButtons(uint32_t flags);

KV_EXCEPTION(EScriptError, Exception);

// ---- forms ---------------------------------------------------------------------------------

enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
extern const TEnumInfo FormBorderStyleInfo;
// The border of a control: bsNone or bsSingle.
extern const TEnumInfo BorderStyleInfo;
enum TBorderIcon : uint8_t { biSystemMenu, biMinimize, biMaximize, biHelp };
extern const TEnumInfo BorderIconsInfo;
using TBorderIcons = uint32_t;
enum TPosition : uint8_t { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter,
                           poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
extern const TEnumInfo PositionInfo;
enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TEvent<TObject*, TCloseAction&>;
using TCloseQueryEvent = TEvent<TObject*, bool&>;

class TButton;

class TCustomForm : public TWinControl {
    KV_CLASS(TCustomForm, TWinControl)
public:
    explicit TCustomForm(TComponent* owner);
    ~TCustomForm() override;

    TNotifyEvent OnActivate, OnDeactivate, OnCreate, OnShow, OnHide, OnResize, OnDestroy;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

    TWindowState WindowState() const { return FWindowState; }
    void SetWindowState(TWindowState value);
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult value) { FModalResult = value; }
    bool Modal() const { return FModal; }

    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle v);
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons v) { FBorderIcons = v; }
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition v) { FPosition = v; }
    // The client area: the window less its frame and caption (the screen's when maximized).
    TRect ClientRect() const override;
    void SetClientWidth(int32_t v);
    void SetClientHeight(int32_t v);
    // Whether the client size was given rather than the window size (so it is what is stored).
    bool ClientSizeGiven() const { return FClientSizeGiven; }
    // The frame's size: left + right, and top (caption included) + bottom.
    TPoint FrameSize() const;
    int32_t PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int32_t v) { FPixelsPerInch = v; }
    int32_t TextHeight() const { return FTextHeight; }
    void SetTextHeight(int32_t v) { FTextHeight = v; }
    bool Scaled() const { return FScaled; }
    void SetScaled(bool v) { FScaled = v; }
    bool OldCreateOrder() const { return FOldCreateOrder; }
    void SetOldCreateOrder(bool v) { FOldCreateOrder = v; }
    bool KeyPreview() const { return FKeyPreview; }
    void SetKeyPreview(bool v) { FKeyPreview = v; }

    // The control that has the focus on this form.
    TWinControl* ActiveControl() const { return FActiveControl; }
    void SetActiveControl(TWinControl* c);
    // A control leaves the form: it loses the focus without OnExit, as it may be
    // half destroyed.
    void ControlLeaving(const TControl* c) {
        if (FActiveControl == c) FActiveControl = nullptr;
    }
    // Moves the focus to the next (or previous) control in tab order.
    void SelectNext(bool forward = true);
    // The visible, enabled button marked Default (or Cancel), nullptr when none.
    TButton* DefaultButton() const;
    TButton* CancelButton() const;
    // A key a person presses while the form is active: Tab moves the focus, Enter
    // clicks the default button, Escape the cancel button. True when it was used.
    bool PressKey(uint16_t key, bool shift = false);

    void SetVisible(bool value) override;
    void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Asks OnCloseQuery; then OnClose picks the action: the main form ends the
    // application, a modal form ends with mrCancel, others hide.
    void Close();
    bool CloseQuery();
    void Repaint();
    // What the form shows changed as a whole (a wizard's next page, another tab).
    void PageChanged();
    // Shows the form and runs a modal loop until ModalResult is set and the close
    // handlers let it end. Modal loops nest.
    virtual TModalResult ShowModal();
    // The form becomes the active window: raises OnActivate.
    virtual void Activate();
    // Runs OnCreate once the form's contents are in place.
    void DoCreate() { OnCreate(this); }

    // A person's action on the form named in words, as scripts and tests give it:
    // a button by caption or name ("OK", "Next >"), "check X"/"clear X", "choose X",
    // "type X" or "type Edit1 = X", "pick X", "cell C,R", "tab X", "key Enter",
    // "Close", or a modal result's name. False when the form offers no such action.
    virtual bool Perform(const std::string& action);
    // What a person who just goes along does on this form: the default button when
    // there is one.
    virtual std::string DefaultAction() const;
    // Whether going along with DefaultAction is a sound answer when nobody is there (a
    // wizard's pages are; a prompt for a disk is not).
    virtual bool DefaultAnswerSuffices() const { return false; }
    // The form as a person sees it, one line for each thing shown (forms/FormView.cpp).
    std::vector<std::string> View() const;

    void Loaded() override;

private:
    bool CloseModal();
    void PlaceOnShow();
    TWindowState FWindowState = wsNormal;
    TModalResult FModalResult = mrNone;
    bool FModal = false;
    bool FShowingUp = false;  // OnShow runs
    TFormBorderStyle FBorderStyle = bsSizeable;
    TBorderIcons FBorderIcons = 0x7;  // system menu, minimize, maximize
    TPosition FPosition = poDesigned;
    bool FClientSizeGiven = false;
    int32_t FPixelsPerInch = 96, FTextHeight = 13;
    bool FScaled = true, FOldCreateOrder = false, FKeyPreview = false;
    TWinControl* FActiveControl = nullptr;
};

class TForm : public TCustomForm {
    KV_CLASS(TForm, TCustomForm)
public:
    using TCustomForm::TCustomForm;
};

// A non-visual container of components.
class TDataModule : public TComponent {
    KV_CLASS(TDataModule, TComponent)
public:
    using TComponent::TComponent;
};

// ---- backends ----------------------------------------------------------------------------

// fcPage: what the form shows changed as a whole (a wizard's next page).
enum TFormChange { fcShown, fcHidden, fcWindowState, fcRepaint, fcPage };

class TFormsBackend {
public:
    virtual ~TFormsBackend() = default;
    // Runs the application's message loop until it is terminated.
    virtual void RunLoop(TApplication& app) = 0;
    // Runs a modal loop for Form until its ModalResult is set.
    virtual void RunModal(TApplication& app, TCustomForm& form) = 0;
    virtual int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) = 0;
    virtual void FormChanged(TCustomForm&, TFormChange) {}
    // The form is being destroyed.
    virtual void FormDestroyed(TCustomForm&) {}
    // Handles the window system's pending events without waiting (ProcessMessages).
    virtual void PumpEvents(TApplication&) {}
    // Asks for a line of text; false when the person cancels.
    virtual bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
    // The program ends with ExitCode.
    virtual void ProgramEnded(int) {}
};

// ---- the screen and the application ----------------------------------------------------

class TScreen : public TComponent {
    KV_CLASS(TScreen, TComponent)
public:
    using TComponent::TComponent;
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor value) { FCursor = value; }
    // The size of the machine's screen in pixels.
    int32_t Width() const;
    int32_t Height() const;

private:
    TCursor FCursor = crDefault;
};

using TExceptionEvent = TEvent<TObject*, const Exception&>;

class TApplication : public TComponent {
    KV_CLASS(TApplication, TComponent)
public:
    explicit TApplication(TComponent* owner);
    ~TApplication() override;

    std::string Title;
    bool ShowMainForm = true;
    int ExitCode = 0;  // the status the program ends with
    TExceptionEvent OnException;

    TCustomForm* MainForm() const { return FMainForm; }
    // Creates a form of Cls owned by the application and runs Init on it (which may
    // stream its definition in); the first form created becomes the main form. A
    // failure frees the form.
    TCustomForm* CreateForm(const TClass* cls, const std::function<void(TCustomForm*)>& init = {});
    // The running program's file as a Windows path; a host (or a test) may name
    // another with SetExeName.
    std::string ExeName() const;
    void SetExeName(const std::string& winPath) { FExeName = winPath; }

    // Shows the main form and runs the message loop until Terminate.
    void Run();
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Queues work for the message loop, as posting a message does.
    void PostMessage(std::function<void()> message);
    // Handles one queued message; false when there was none.
    bool HandleMessage();
    // Handles every queued message.
    void ProcessMessages();
    // Runs Fn as a message handler: an exception that escapes goes to HandleException.
    void Dispatch(TObject* sender, const std::function<void()>& fn);
    // OnException when assigned, else ShowException; the silent abort is ignored.
    void HandleException(TObject* sender, const Exception& e);
    void ShowException(const Exception& e);
    int MessageBox(const std::string& text, const std::string& caption, uint32_t flags = MB_OK);
    // Asks for a line of text in a small dialog; false (Value unchanged) on Cancel.
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);

    TFormsBackend& Backend() { return *FBackend; }
    void SetBackend(std::unique_ptr<TFormsBackend> backend);

    void Notification(TComponent* component, TOperation operation) override;

private:
    TCustomForm* FMainForm = nullptr;
    bool FTerminated = false;
    std::deque<std::function<void()>> FMessages;
    std::unique_ptr<TFormsBackend> FBackend;
    std::string FExeName;
};

// The line a person types, or Default when they cancel.
std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue);

// The process's application object and screen.
extern TApplication* Application;
extern TScreen* Screen;
// Frees both (with every form the application owns) and makes fresh ones.
void RecreateApplication();

}  // namespace kv
