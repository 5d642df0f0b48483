// Shows every standard dialog form of an install definition, page by page, on the
// backend the environment chooses (real windows photographed under a display), and
// checks that every text fits its control in the fonts the window system draws with.
// Prints one line per text that does not fit; the status is 1 when any does not.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dialogs/StandardDialogs.h"
#include "dialogs/TBaseFormContainer.h"
#include "dialogs/TBaseInstallForms.h"
#include "forms/Backends.h"
#include "forms/HostText.h"
#include "forms/fltk/FltkBackend.h"
#include "forms/fltk/FltkCanvas.h"
#include "install/TInstall.h"
#include "objects/TInstallParameters.h"
#include "runtime/Streaming.h"

// After the system's headers: FLTK brings X11's macros along.
#include <FL/Fl.H>
#include <FL/fl_draw.H>

using namespace kv;

namespace {

int Clipped = 0;
bool Measuring = false;

void Report(const TControl& c, const std::string& what, int needW, int needH) {
    ++Clipped;
    std::printf("clipped: %s.%s \"%s\" needs %dx%d in %dx%d\n", c.Owner() ? c.Owner()->ClassName().c_str() : "?",
                c.Name().c_str(), AnsiToUtf8(what).c_str(), needW, needH, c.Width(), c.Height());
}

// The size Text takes in C's font; wrapped at Width when it is above 0.
void Measure(const TControl& c, const std::string& text, int width, int& w, int& h) {
    fl_font(FlFont(c.GetFont()), FlFontSize(c.GetFont()));
    w = width;
    h = 0;
    fl_measure(ToUtf8(StripHotkey(text), c.GetFont().Charset()).c_str(), w, h, 0);
}

// FLTK keeps 3 pixels free on each side of a label aligned left or right, and a
// button's raised frame takes 3 pixels on each side; an image sits right beside the text.
constexpr int kLabelPad = 6, kButtonFrame = 6;

// Every visible text of Parent's controls against its bounds.
void CheckTexts(const TWinControl& parent) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl* c = parent.Controls(i);
        if (!c->Visible()) continue;
        int w = 0, h = 0;
        if (auto* l = dynamic_cast<TLabel*>(c); l && !l->Caption().empty()) {
            const int pad = l->Alignment() == taCenter ? 0 : kLabelPad;
            Measure(*l, l->Caption(), l->WordWrap() ? l->Width() - pad : 0, w, h);
            if (w + pad > l->Width() || h > l->Height()) Report(*l, l->Caption(), w + pad, h);
        } else if (auto* b = dynamic_cast<TBitBtn*>(c)) {
            Measure(*b, b->Caption(), 0, w, h);
            const int glyph = b->GetGlyph().Empty() ? 0 : b->GetGlyph().Width() / b->NumGlyphs();
            w += glyph + kButtonFrame;
            if (w > b->Width() || h + kButtonFrame > b->Height()) Report(*b, b->Caption(), w, h + kButtonFrame);
        } else if (auto* rg = dynamic_cast<TRadioGroup*>(c)) {
            // Each item: its round box, then its text; the items share the height.
            const int items = rg->GetItems().Count();
            for (int k = 0; k < items; ++k) {
                Measure(*rg, rg->GetItems()[k], 0, w, h);
                if (w + 28 > rg->Width() || h * items + 8 > rg->Height())
                    Report(*rg, rg->GetItems()[k], w + 28, h * items + 8);
            }
        }
        if (auto* wc = dynamic_cast<TWinControl*>(c)) CheckTexts(*wc);
    }
}

void Check(const TCustomForm& form) {
    if (Measuring) CheckTexts(form);
}

TDialogManager* ManagerOf(TManagerType type) { return FindDialogManager(type); }

void ShowPages(TManagerType type) {
    TDialogManager* manager = ManagerOf(type);
    if (!manager) return;
    SetCurrentDialogManager(manager);
    auto* container = Create<TBaseFormContainer>(Application);
    container->SetPosition(poDesigned);
    container->SetBounds(0, 0, manager->Width, manager->Height);
    container->PlaceOnScreen(manager->Position, manager->RelativeLeftOffset, manager->RelativeTopOffset);
    container->LoadPages();
    container->Show();
    Application->ProcessMessages();
    for (int i = 0; i < container->Pages().Count(); ++i) {
        if (i > 0 && !container->ShowPage(i, false)) continue;
        Application->ProcessMessages();
        Check(*container);
    }
    container->Hide();
    SetCurrentDialogManager(nullptr);
    delete container;
}

}  // namespace

int main() {
    // The definition is named by the environment: the install component takes the
    // command line for its own switches.
    const char* definition = std::getenv("KELVANE_PROBE_DEFINITION");
    if (!definition || !*definition) {
        std::fprintf(stderr, "usage: KELVANE_PROBE_DEFINITION=FILE kelvane-pages-probe\n");
        return 2;
    }
    try {
        UseBackendFromEnvironment();
        Measuring = dynamic_cast<TFltkBackend*>(&Application->Backend()) != nullptr;
        std::ifstream in(definition, std::ios::binary);
        if (!in) throw EFOpenError(std::string("Cannot open ") + definition);
        std::stringstream text;
        text << in.rdbuf();
        TObjectText tree = ParseObjectText(text.str(), definition);
        const TClass* root = GetClass(tree.ClassName);
        if (!root) throw Exception("Unknown root class " + tree.ClassName);
        Application->CreateForm(root, [&](TCustomForm* form) {
            TReadOptions opt;
            opt.FileName = definition;
            ReadComponentTree(std::move(tree), opt, form);
        });
        RegisterStandardDialogs();
        TCustomInstall* driver = CurrentInstall();
        if (!driver) throw Exception("The definition has no install component");
        driver->Reboot = true;  // the reboot page as a run that needs one shows it

        for (TManagerType type : {dmBeforeInstall, dmAfterGoodInstall, dmAfterBadInstall, dmReboot}) ShowPages(type);

        TFileStatusParameter status;
        status.FileName = "sample.exe";
        status.FilePercentDone = 40;
        status.TotalPercentDone = 20;
        driver->NotifyHelpers(driver, ncFileStatus, &status);
        TDownloadStatusParameter download;
        download.FileName = "docs.1";
        download.PercentDone = 60;
        driver->NotifyHelpers(driver, ncDownloadStatus, &download);
        if (TDialogManager* copy = ManagerOf(dmDuringCopyFiles); copy && copy->DuringCopyForms().Count() > 0) {
            TBaseDuringCopyForm* form = copy->DuringCopyForms()[0];
            form->PageChanged();
            Check(*form);
        }
        driver->NotifyHelpers(driver, ncOperationDone, nullptr);

        if (TBCDFList* disks = ChangeDiskFormList(); disks && disks->Count() > 0 && ManagerOf(dmChangeDisk)) {
            auto* form = static_cast<TBaseChangeDiskForm*>((*disks)[0]->CreateForm(Application));
            TDiskParameter disk;
            disk.NewDisk = 2;
            disk.Path = "A:\\";
            form->SetDiskParameter(&disk);
            form->UpdatePage();
            form->ApplyLanguage();
            form->Show();
            Application->ProcessMessages();
            Check(*form);
            form->Hide();
            delete form;
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", AnsiToUtf8(e.Message()).c_str());
        return 2;
    }
    std::printf("%d texts do not fit\n", Clipped);
    return Clipped ? 1 : 0;
}
