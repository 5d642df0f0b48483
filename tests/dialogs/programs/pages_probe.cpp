// Shows every standard dialog form of an install definition, page by page, on the
// backend the environment chooses (real windows photographed under a display), and
// checks that every text fits its control in the fonts the window system draws with.
// Prints one line per text that does not fit; the status is 1 when any does not.
#include <cstdio>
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

void Measure(const TControl& c, const std::string& text, int& w, int& h, bool wrap) {
    fl_font(FlFont(c.GetFont()), FlFontSize(c.GetFont()));
    w = wrap ? c.Width() : 0;
    h = 0;
    fl_measure(ToUtf8(StripHotkey(text), c.GetFont().Charset()).c_str(), w, h, 0);
}

// Every visible text of Parent's controls against its bounds.
void CheckTexts(const TWinControl& parent) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl* c = parent.Controls(i);
        if (!c->Visible()) continue;
        int w = 0, h = 0;
        if (auto* l = dynamic_cast<TLabel*>(c); l && !l->Caption().empty()) {
            Measure(*l, l->Caption(), w, h, l->WordWrap());
            if (w > l->Width() || h > l->Height()) Report(*l, l->Caption(), w, h);
        } else if (auto* b = dynamic_cast<TBitBtn*>(c)) {
            Measure(*b, b->Caption(), w, h, false);
            const int glyph = b->GetGlyph().Empty() ? 0 : b->GetGlyph().Width() / b->NumGlyphs() + 4;
            if (w + glyph + 8 > b->Width() || h + 4 > b->Height()) Report(*b, b->Caption(), w + glyph + 8, h + 4);
        } else if (auto* rg = dynamic_cast<TRadioGroup*>(c)) {
            const int items = rg->GetItems().Count();
            for (int k = 0; k < items; ++k) {
                Measure(*rg, rg->GetItems()[k], w, h, false);
                if (w + 24 > rg->Width() || h * items + 16 > rg->Height()) Report(*rg, rg->GetItems()[k], w + 24, h * items + 16);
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

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvane-pages-probe DEFINITION\n");
        return 2;
    }
    try {
        UseBackendFromEnvironment();
        Measuring = dynamic_cast<TFltkBackend*>(&Application->Backend()) != nullptr;
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw EFOpenError(std::string("Cannot open ") + argv[1]);
        std::stringstream text;
        text << in.rdbuf();
        TObjectText tree = ParseObjectText(text.str(), argv[1]);
        const TClass* root = GetClass(tree.ClassName);
        if (!root) throw Exception("Unknown root class " + tree.ClassName);
        Application->CreateForm(root, [&](TCustomForm* form) {
            TReadOptions opt;
            opt.FileName = argv[1];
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
