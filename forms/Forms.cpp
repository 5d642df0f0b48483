/*
 * Implements forms, the screen and the application on top of a pluggable backend. A form keeps its
 * own size, placement and focus, and tells the backend through FormChanged when it is shown,
 * hidden, repainted, changes page or changes window state. ShowModal repeats the backend's
 * RunModal until the close handlers agree to end. The application owns the forms it creates, makes
 * the first one the main form, queues posted messages, and runs handlers through Dispatch, which
 * sends their exceptions to HandleException. Application and Screen are process-wide globals that
 * RecreateApplication replaces together.
 */
#include "forms/Forms.h"

#include <algorithm>

#include "forms/StdCtrls.h"
#include "forms/script/ScriptBackend.h"
#include "platform/Processes.h"
#include "platform/System.h"

namespace kv {

const TEnumInfo WindowStateInfo{"TWindowState", {"wsNormal", "wsMinimized", "wsMaximized"}};

// Only the low four bits choose the buttons; icon bits are ignored. Example: MB_YESNO |
// MB_ICONQUESTION = 0x24, and 0x24 & 0x0F = 4 gives Yes/No. MB_OK and any unlisted value give OK
// alone.
std::vector<std::pair<std::string, int>> MessageBoxButtons(uint32_t flags) {
    switch (flags & 0x0F) {
    case MB_OKCANCEL: return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}};
    case MB_YESNOCANCEL: return {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}};
    case MB_YESNO: return {{"Yes", IDYES}, {"No", IDNO}};
    case MB_RETRYCANCEL: return {{"Retry", IDRETRY}, {"Cancel", IDCANCEL}};
    default: return {{"OK", IDOK}};
    }
}

// ---- TCustomForm ------------------------------------------------------------------------------

const TEnumInfo FormBorderStyleInfo{"TFormBorderStyle",
                                    {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"}};
const TEnumInfo BorderStyleInfo{"TBorderStyle", {"bsNone", "bsSingle"}};
const TEnumInfo BorderIconsInfo{"TBorderIcon", {"biSystemMenu", "biMinimize", "biMaximize", "biHelp"}};
const TEnumInfo PositionInfo{"TPosition",
                             {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter",
                              "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"}};

KV_REGISTER_CLASS(TCustomForm, TWinControl) {}

// The form starts hidden; it appears through Show, ShowModal or a loaded Visible of true (see
// Loaded).
TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) { FVisible = false; }

TCustomForm::~TCustomForm() {
    // OnDestroy runs before the backend hears of the destruction; the Application check allows a
    // form to be destroyed while no application object exists.
    OnDestroy(this);
    if (Application) Application->Backend().FormDestroyed(*this);
}

// X is both side borders together; Y is the top and bottom borders plus the caption. bsSingle and
// bsDialog take the default case.
TPoint TCustomForm::FrameSize() const {
    // The classic metrics: a sizing frame of 4 pixels, a fixed one of 3, a caption of 19
    // (15 for tool windows).
    switch (FBorderStyle) {
    case bsNone: return {0, 0};
    case bsSizeable: return {8, 8 + 19};
    case bsSizeToolWin: return {8, 8 + 15};
    case bsToolWindow: return {6, 6 + 15};
    default: return {6, 6 + 19};
    }
}

TRect TCustomForm::ClientRect() const {
    const TPoint frame = FrameSize();
    if (FWindowState == wsMaximized) {
        // A maximized window's frame lies outside the screen; its caption does not.
        const int32_t caption = FBorderStyle == bsNone ? 0 : frame.Y - frame.X;
        return Rect(0, 0, Screen->Width(), std::max(0, Screen->Height() - caption));
    }
    // Example: a 400 x 300 bsSizeable form has a 392 x 273 client area; a window smaller than its
    // frame yields 0 rather than a negative size.
    return Rect(0, 0, std::max(0, Width() - frame.X), std::max(0, Height() - frame.Y));
}

void TCustomForm::SetClientWidth(int32_t v) {
    // Setting the flag makes streaming store ClientWidth/ClientHeight instead of Width/Height (see
    // the TForm registration). Example: 392 with bsSizeable sets Width 400.
    FClientSizeGiven = true;
    SetWidth(v + FrameSize().X);
}

void TCustomForm::SetClientHeight(int32_t v) {
    FClientSizeGiven = true;
    SetHeight(v + FrameSize().Y);
}

void TCustomForm::SetBorderStyle(TFormBorderStyle v) {
    if (v == FBorderStyle) return;
    // A given client size stays the client size.
    const TRect client = ClientRect();
    FBorderStyle = v;
    if (FClientSizeGiven) SetBounds(Left(), Top(), client.Width() + FrameSize().X, client.Height() + FrameSize().Y);
}

void TCustomForm::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    // The comparison is made before the base call overwrites Width and Height. A move alone never
    // raises OnResize, and no resize raises it while loading.
    const bool resized = width != Width() || height != Height();
    TWinControl::SetBounds(left, top, width, height);
    if (resized && !InState(csLoading)) OnResize(this);
}

void TCustomForm::SetActiveControl(TWinControl* c) {
    if (c == FActiveControl) return;
    TWinControl* old = FActiveControl;
    FActiveControl = c;
    // While loading, only the field changes and no OnExit/OnEnter runs. Otherwise the old control
    // gets OnExit before the new one gets OnEnter; setting nullptr raises only OnExit.
    if (InState(csLoading)) return;
    if (old) old->OnExit(old);
    if (c) c->OnEnter(c);
}

namespace {

// Depth-first in TabList order. A hidden or disabled control is skipped together with its whole
// subtree, while a container with TabStop false is still searched for stops inside it.
void CollectTabStops(const TWinControl& parent, std::vector<TWinControl*>& out) {
    for (TWinControl* c : parent.TabList()) {
        if (!c->Visible() || !c->Enabled()) continue;
        if (c->TabStop()) out.push_back(c);
        CollectTabStops(*c, out);
    }
}

template <class Pred>
TButton* FindButton(const TWinControl& parent, Pred pred) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl* c = parent.Controls(i);
        if (!c->Visible() || !c->Enabled()) continue;
        if (auto* b = dynamic_cast<TButton*>(c); b && pred(*b)) return b;
        if (auto* w = dynamic_cast<TWinControl*>(c))
            if (TButton* found = FindButton(*w, pred)) return found;
    }
    return nullptr;
}

}  // namespace

void TCustomForm::SelectNext(bool forward) {
    std::vector<TWinControl*> stops;
    CollectTabStops(*this, stops);
    if (stops.empty()) return;
    auto it = std::find(stops.begin(), stops.end(), FActiveControl);
    // When the focus is on no stop (nullptr, or a control not in the list), the start index makes
    // the step land on the first stop going forward ((size-1)+1 mod size = 0) or on the last going
    // backward. Example with 3 stops: forward from index 2 gives 0, backward from 0 gives 2.
    size_t i = it == stops.end() ? (forward ? stops.size() - 1 : 0) : static_cast<size_t>(it - stops.begin());
    i = forward ? (i + 1) % stops.size() : (i + stops.size() - 1) % stops.size();
    SetActiveControl(stops[i]);
}

TButton* TCustomForm::DefaultButton() const {
    return FindButton(*this, [](const TButton& b) { return b.Default(); });
}

TButton* TCustomForm::CancelButton() const {
    return FindButton(*this, [](const TButton& b) { return b.Cancel(); });
}

bool TCustomForm::PressKey(uint16_t key, bool shift) {
    switch (key) {
    // Returns true even when there is no stop to move to.
    case VK_TAB: SelectNext(!shift); return true;
    case VK_RETURN: {
        // A focused button takes Enter before the default button; false when neither exists, so
        // the caller may use the key elsewhere.
        TButton* b = dynamic_cast<TButton*>(FActiveControl);
        if (!b) b = DefaultButton();
        if (!b) return false;
        b->Click();
        return true;
    }
    case VK_ESCAPE: {
        TButton* b = CancelButton();
        if (!b) return false;
        b->Click();
        return true;
    }
    default: return false;
    }
}

void TCustomForm::PlaceOnShow() {
    // Only the centring positions move the form; every other position returns before SetBounds and
    // keeps the stored bounds.
    int32_t x = Left(), y = Top();
    TCustomForm* main = Application->MainForm();
    switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter:
        x = (Screen->Width() - Width()) / 2;
        y = (Screen->Height() - Height()) / 2;
        break;
    case poMainFormCenter:
    case poOwnerFormCenter:
        // A setup program's main form is often hidden or empty: centring on it would put
        // the form partly off the screen, so the screen stands in for it.
        if (main && main != this && main->Visible() && main->Width() > 0 && main->Height() > 0) {
            x = main->Left() + (main->Width() - Width()) / 2;
            y = main->Top() + (main->Height() - Height()) / 2;
        } else {
            x = (Screen->Width() - Width()) / 2;
            y = (Screen->Height() - Height()) / 2;
        }
        // Its title bar stays on the screen even when the main form is near an edge.
        x = std::max(0, std::min(x, Screen->Width() - Width()));
        y = std::max(0, std::min(y, Screen->Height() - Height()));
        break;
    default: return;
    }
    SetBounds(x, y, Width(), Height());
}

void TCustomForm::SetVisible(bool value) {
    if (value == Visible()) return;
    if (Parent()) {
        // A form inside another (a wizard page) is one of its controls: it has no window
        // of its own to place or to show.
        TControl::SetVisible(value);
        if (InState(csLoading)) return;
        if (value) OnShow(this);
        else OnHide(this);
        if (TCustomForm* outer = ParentForm()) outer->Repaint();
        return;
    }
    // A top-level form is placed before it becomes visible, and only when shown outside loading.
    if (value && !InState(csLoading)) PlaceOnShow();
    TControl::SetVisible(value);
    // While loading only the flag changes; OnShow and the backend are skipped, and Loaded reports
    // the form if it is visible.
    if (InState(csLoading)) return;
    if (value) {
        // What OnShow puts on the form is shown with the form, not as a change of it.
        FShowingUp = true;
        try {
            OnShow(this);
        } catch (...) {
            // The flag is cleared before rethrowing, so a failed OnShow does not leave PageChanged
            // suppressed.
            FShowingUp = false;
            throw;
        }
        FShowingUp = false;
    } else {
        OnHide(this);
    }
    // The backend hears of the change only after OnShow or OnHide has run.
    Application->Backend().FormChanged(*this, value ? fcShown : fcHidden);
}

void TCustomForm::SetWindowState(TWindowState value) {
    if (value == FWindowState) return;
    FWindowState = value;
    // While loading only the field changes; otherwise the controls are realigned, and the backend
    // is told only for a visible form.
    if (InState(csLoading)) return;
    Realign();
    if (Visible()) Application->Backend().FormChanged(*this, fcWindowState);
}

bool TCustomForm::CloseQuery() {
    bool canClose = true;
    OnCloseQuery(this, canClose);
    return canClose;
}

void TCustomForm::Close() {
    // A modal form only records mrCancel here; ShowModal's loop then runs the close handlers
    // through CloseModal.
    if (FModal) {
        FModalResult = mrCancel;
        return;
    }
    if (!CloseQuery()) return;
    TCloseAction action = caHide;
    OnClose(this, action);
    if (action == caNone) return;
    // Closing the main form ends the application for any action except caNone, without hiding the
    // form.
    if (Application->MainForm() == this) Application->Terminate();
    else if (action == caMinimize) SetWindowState(wsMinimized);
    else Hide();
}

// The modal result is set: the close handlers may keep the form open.
bool TCustomForm::CloseModal() {
    TCloseAction action = caHide;
    // OnClose is not called when OnCloseQuery refuses. Any refusal resets the result to mrNone,
    // which keeps ShowModal's loop running.
    if (CloseQuery()) OnClose(this, action);
    else action = caNone;
    if (action == caNone) FModalResult = mrNone;
    return action != caNone;
}

void TCustomForm::Repaint() {
    if (Parent()) {
        // An embedded form forwards the request to its outer form, and only while it is itself
        // visible.
        if (TCustomForm* outer = ParentForm(); outer && Visible()) outer->Repaint();
        return;
    }
    if (Visible()) Application->Backend().FormChanged(*this, fcRepaint);
}

void TCustomForm::PageChanged() {
    if (Parent()) {
        if (TCustomForm* outer = ParentForm(); outer && Visible()) outer->PageChanged();
        return;
    }
    // Suppressed while loading and while OnShow runs, because the show is reported as a whole by
    // SetVisible.
    if (Visible() && !InState(csLoading) && !FShowingUp) Application->Backend().FormChanged(*this, fcPage);
}

TModalResult TCustomForm::ShowModal() {
    // FModal is set before Show, so a Close during OnShow already takes the modal path.
    if (Visible() || FModal) throw EInvalidOperation("Cannot make a visible window modal");
    FModal = true;
    FModalResult = mrNone;
    try {
        Show();
        Activate();
        do {
            // The loop repeats while the close handlers refuse and the application has not been
            // terminated; a refusal returns the result to mrNone first.
            Application->Backend().RunModal(*Application, *this);
        } while (!Application->Terminated() && !CloseModal());
    } catch (...) {
        // On an exception the form leaves modal state and is hidden before the exception goes on.
        FModal = false;
        Hide();
        throw;
    }
    FModal = false;
    Hide();
    return FModalResult;
}

void TCustomForm::Activate() { OnActivate(this); }

std::string TCustomForm::DefaultAction() const {
    // What Enter does: the focused button, else the default button.
    auto* b = dynamic_cast<TButton*>(FActiveControl);
    // The focused button counts only while it is Showing and EffectivelyEnabled; otherwise the
    // default button is used, and "OK" when there is neither.
    if (!b || !b->Showing() || !b->EffectivelyEnabled()) b = DefaultButton();
    if (b) return StripHotkey(b->Caption());
    return "OK";
}

void TCustomForm::Loaded() {
    inherited::Loaded();
    // A form streamed with Visible true skipped placement, OnShow and notification in SetVisible;
    // this reports it to the backend as shown.
    if (Visible()) Application->Backend().FormChanged(*this, fcShown);
}

KV_REGISTER_CLASS(TForm, TCustomForm) {
    b.Integer("Left", &TForm::Left, &TForm::SetLeft);
    b.Integer("Top", &TForm::Top, &TForm::SetTop);
    // Exactly one pair is stored: Width/Height when the client size was not given,
    // ClientWidth/ClientHeight when it was.
    b.Integer("Width", &TForm::Width, &TForm::SetWidth).StoredIf([](const TForm& f) { return !f.ClientSizeGiven(); });
    b.Integer("Height", &TForm::Height, &TForm::SetHeight).StoredIf([](const TForm& f) {
        return !f.ClientSizeGiven();
    });
    b.Integer("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth)
        .StoredIf([](const TForm& f) { return f.ClientSizeGiven(); });
    b.Integer("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight)
        .StoredIf([](const TForm& f) { return f.ClientSizeGiven(); });
    b.Enum<TFormBorderStyle>("BorderStyle", FormBorderStyleInfo, &TForm::BorderStyle, &TForm::SetBorderStyle,
                             bsSizeable);
    // The defaults match the field initializers; 0x7 sets bits 0 to 2, that is biSystemMenu,
    // biMinimize and biMaximize.
    b.Set("BorderIcons", BorderIconsInfo, &TForm::BorderIcons, &TForm::SetBorderIcons, 0x7);
    b.String("Caption", &TForm::Caption, &TForm::SetCaption);
    b.Integer("Color", &TForm::Color, &TForm::SetColor, clBtnFace).WithIdents(ColorIdents);
    b.Object<TFont>("Font", &TForm::Font);
    b.Reference<TWinControl>("ActiveControl", &TForm::ActiveControl, &TForm::SetActiveControl);
    b.Boolean("KeyPreview", &TForm::KeyPreview, &TForm::SetKeyPreview, false);
    b.Boolean("OldCreateOrder", &TForm::OldCreateOrder, &TForm::SetOldCreateOrder, false);
    b.Integer("PixelsPerInch", &TForm::PixelsPerInch, &TForm::SetPixelsPerInch, 96);
    b.Enum<TPosition>("Position", PositionInfo, &TForm::Position, &TForm::SetPosition, poDesigned);
    b.Boolean("Scaled", &TForm::Scaled, &TForm::SetScaled, true);
    b.Integer("TextHeight", &TForm::TextHeight, &TForm::SetTextHeight, 13);
    b.Boolean("Visible", &TForm::Visible, &TForm::SetVisible, false);
    b.Enum<TWindowState>("WindowState", WindowStateInfo, &TForm::WindowState, &TForm::SetWindowState, wsNormal);
    b.String("Hint", &TForm::Hint, &TForm::SetHint);
    b.Boolean("ShowHint", &TForm::ShowHint, &TForm::SetShowHint, false);
    b.Event("OnActivate", &TForm::OnActivate);
    b.Event("OnClick", &TForm::OnClick);
    b.Event("OnClose", &TForm::OnClose);
    b.Event("OnCloseQuery", &TForm::OnCloseQuery);
    b.Event("OnCreate", &TForm::OnCreate);
    b.Event("OnDeactivate", &TForm::OnDeactivate);
    b.Event("OnDestroy", &TForm::OnDestroy);
    b.Event("OnHide", &TForm::OnHide);
    b.Event("OnResize", &TForm::OnResize);
    b.Event("OnShow", &TForm::OnShow);
}

KV_REGISTER_CLASS(TDataModule, TComponent) {}

// ---- TScreen ------------------------------------------------------------------------------------

KV_REGISTER_CLASS(TScreen, TComponent) {}

// Asked from the system on each call; nothing is cached.
int32_t TScreen::Width() const { return GetSystemMetrics(SM_CXSCREEN); }

int32_t TScreen::Height() const { return GetSystemMetrics(SM_CYSCREEN); }

// ---- TApplication ----------------------------------------------------------------------------------

KV_REGISTER_CLASS(TApplication, TComponent) {}

// Starts with the script backend; SetBackend replaces it and destroys the previous one.
TApplication::TApplication(TComponent* owner) : TComponent(owner), FBackend(std::make_unique<TScriptBackend>()) {}

TApplication::~TApplication() {
    // The forms go first: while they are destroyed the backend still answers them.
    DestroyComponents();
}

void TApplication::SetBackend(std::unique_ptr<TFormsBackend> backend) { FBackend = std::move(backend); }

TCustomForm* TApplication::CreateForm(const TClass* cls, const std::function<void(TCustomForm*)>& init) {
    if (!cls || !cls->InheritsFrom(TCustomForm::StaticClass()))
        throw EInvalidOperation(Format("%s is not a form class", {cls ? cls->Name : std::string("nil")}));
    auto* form = static_cast<TCustomForm*>(cls->Create(this));
    try {
        // If init throws, the form is freed and rethrown before it can become the main form.
        if (init) init(form);
    } catch (...) {
        delete form;
        throw;
    }
    // The main form is chosen before OnCreate, which runs inside Dispatch: an exception from
    // OnCreate goes to HandleException and the form is still returned.
    if (!FMainForm) FMainForm = form;
    Dispatch(form, [form] { form->DoCreate(); });
    return form;
}

void TApplication::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    // Clears the main form when it is removed, so MainForm never points at a destroyed form.
    if (operation == opRemove && component == FMainForm) FMainForm = nullptr;
}

// An empty FExeName falls back to ParamStr(0).
std::string TApplication::ExeName() const { return FExeName.empty() ? ParamStr(0) : FExeName; }


void TApplication::Run() {
    if (FMainForm && ShowMainForm) FMainForm->Show();
    FBackend->RunLoop(*this);
}

void TApplication::PostMessage(std::function<void()> message) { FMessages.push_back(std::move(message)); }

bool TApplication::HandleMessage() {
    if (FMessages.empty()) return false;
    // The message is taken off the queue before it runs, so a handler may post more or call
    // HandleMessage itself; messages run in first-in, first-out order.
    std::function<void()> message = std::move(FMessages.front());
    FMessages.pop_front();
    Dispatch(this, message);
    return true;
}

void TApplication::ProcessMessages() {
    // The backend's events come first, then the queue is drained, including messages posted while
    // draining.
    FBackend->PumpEvents(*this);
    while (HandleMessage()) {
    }
}

void TApplication::Dispatch(TObject* sender, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        HandleException(sender, e);
    } catch (const std::exception& e) {
        // A standard exception is wrapped using its what() text; exceptions of other types pass
        // through uncaught.
        HandleException(sender, Exception(e.what()));
    }
}

void TApplication::HandleException(TObject* sender, const Exception& e) {
    if (dynamic_cast<const EAbort*>(&e)) return;
    if (OnException) OnException(sender, e);
    else ShowException(e);
}

void TApplication::ShowException(const Exception& e) { MessageBox(e.Message(), Title, MB_OK | MB_ICONSTOP); }

int TApplication::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
    return FBackend->MessageBox(text, caption, flags);
}

bool TApplication::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    return FBackend->InputQuery(caption, prompt, value);
}

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue) {
    std::string value = defaultValue;
    // On cancel the default is returned even if the backend changed value.
    return Application->InputQuery(caption, prompt, value) ? value : defaultValue;
}

TApplication* Application = new TApplication(nullptr);
TScreen* Screen = new TScreen(nullptr);

void RecreateApplication() {
    // The application, with its forms, is deleted before the screen and both are replaced, so the
    // globals never stay null once this returns.
    delete Application;
    delete Screen;
    Application = new TApplication(nullptr);
    Screen = new TScreen(nullptr);
}

}  // namespace kv
