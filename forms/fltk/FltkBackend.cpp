/*
 * Runs forms on FLTK. Each form gets a TFormWindow, created the first time the form is shown and
 * owned by FWindows until the form is destroyed. The application loop and modal loops alternate
 * between handling the application's messages and FLTK waits of at most 50 ms. Before each wait,
 * every visible form's state is copied into its window through Sync. FormChanged turns the forms
 * layer's notices into showing, hiding, positioning and repainting windows, and Screenshot saves
 * numbered PNGs of them when a directory was given.
 */
#include "forms/fltk/FltkBackend.h"

#include <FL/Fl.H>
#include <FL/Fl_Image_Surface.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/x.H>

#include <cstdio>

#include "forms/fltk/FltkWindow.h"

namespace kv {

TFltkBackend::TFltkBackend(std::string screenshotDir) : FScreenshotDir(std::move(screenshotDir)) {
    Fl::visual(FL_DOUBLE | FL_RGB);
    Fl::scheme("base");
    Fl::get_system_colors();
}

TFltkBackend::~TFltkBackend() {
    // The windows are destroyed first, and then FLTK gets one last chance to process what that
    // leaves pending.
    FWindows.clear();
    Fl::check();
}

bool TFltkBackend::DisplayAvailable() {
    const char* display = std::getenv("DISPLAY");
    // An unset or empty DISPLAY answers false without a connection attempt; otherwise a connection
    // is opened and closed at once as a probe.
    if (!display || !*display) return false;
    Display* d = XOpenDisplay(display);
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

void TFltkBackend::SyncAll() {
    // Not in the middle of a click: a button compares its value on release with the
    // one it had when pressed.
    if (Fl::pushed()) return;
    for (auto& [form, window] : FWindows)
        if (form->Visible()) window->Sync();
}

void TFltkBackend::Wait(double seconds) {
    SyncAll();
    Fl::flush();
    Fl::wait(seconds);
}

void TFltkBackend::PumpEvents(TApplication&) {
    SyncAll();
    Fl::check();
}

void TFltkBackend::RunLoop(TApplication& app) {
    // A visible main form's activation is passed to app.Dispatch before the loop starts.
    if (TCustomForm* main = app.MainForm(); main && main->Visible()) app.Dispatch(main, [main] { main->Activate(); });
    for (;;) {
        // Pending application messages are all handled before the loop checks for termination or
        // waits.
        if (app.HandleMessage()) continue;
        if (app.Terminated()) break;
        bool anyShown = false;
        for (auto& [form, window] : FWindows) anyShown = anyShown || form->Visible();
        // No window is left to work with: the program has nothing more to do.
        if (!anyShown) {
            // The loop continues instead of breaking, so queued messages are still handled before
            // the Terminated check ends it.
            app.Terminate();
            continue;
        }
        Wait(0.05);
    }
}

void TFltkBackend::RunModal(TApplication& app, TCustomForm& form) {
    auto it = FWindows.find(&form);
    // A form with no window still runs this loop, just without a modal window. The loop ends once
    // anything sets a result other than mrNone, for example TButton::Click.
    if (it != FWindows.end()) it->second->set_modal();
    while (form.ModalResult() == mrNone) {
        if (app.Terminated()) {
            // If the application is terminating, the modal loop ends with mrCancel as the result.
            form.SetModalResult(mrCancel);
            break;
        }
        if (app.HandleMessage()) continue;
        Wait(0.05);
    }
}

void TFltkBackend::FormChanged(TCustomForm& form, TFormChange change) {
    auto it = FWindows.find(&form);
    switch (change) {
    case fcShown: {
        if (it == FWindows.end()) it = FWindows.emplace(&form, std::make_unique<TFormWindow>(form)).first;
        TFormWindow& w = *it->second;
        // The window is brought up to date before it is placed and shown, so both it and the
        // screenshot show the form's current state.
        w.Sync();
        if (form.WindowState() == wsMaximized) w.position(0, 0);
        else w.position(form.Left(), form.Top());
        w.show();
        Fl::flush();
        Screenshot(w, form.Name());
        break;
    }
    case fcHidden:
        if (it != FWindows.end()) {
            // The modal flag is cleared so that a later ordinary show is not modal. Hidden windows
            // stay in FWindows for reuse.
            it->second->set_non_modal();
            it->second->hide();
        }
        Fl::flush();
        break;
    case fcWindowState:
        if (it != FWindows.end()) {
            it->second->Sync();
            if (form.WindowState() == wsMaximized) it->second->position(0, 0);
            Fl::flush();
            Screenshot(*it->second, form.Name());
        }
        break;
    case fcRepaint:
        if (it != FWindows.end()) it->second->Sync();
        Fl::flush();
        break;
    case fcPage:
        if (it != FWindows.end()) {
            it->second->Sync();
            Fl::flush();
            Screenshot(*it->second, form.Name());
        }
        break;
    }
}

// Erasing the entry destroys the form's window through its unique_ptr.
void TFltkBackend::FormDestroyed(TCustomForm& form) { FWindows.erase(&form); }

void TFltkBackend::Screenshot(Fl_Window& window, const std::string& name) {
    if (FScreenshotDir.empty() || !window.shown()) return;
    Fl_Image_Surface surface(window.w(), window.h());
    surface.set_current();
    surface.draw(&window);
    Fl_RGB_Image* image = surface.image();
    // Drawing goes back to the display before the null check, so the display is restored even when
    // no image was produced.
    Fl_Display_Device::display_device()->set_current();
    if (!image) return;
    char number[16];
    // Numbers are zero-padded to three digits and counted only for captured images. Example: the
    // first shot of a form named MainForm goes to <dir>/001-MainForm.png.
    std::snprintf(number, sizeof number, "%03d-", ++FShots);
    // A zero ld means the rows are packed. Example: 300 pixels wide at depth 3 gives 900 bytes per
    // row.
    const int ld = image->ld() ? image->ld() : image->w() * image->d();
    try {
        WritePng(FScreenshotDir + "/" + number + name + ".png", reinterpret_cast<const unsigned char*>(image->data()[0]),
                 image->w(), image->h(), ld);
    } catch (const Exception& e) {
        // A write failure is reported on stderr and does not stop the program.
        std::fprintf(stderr, "%s\n", e.Message().c_str());
    }
    delete image;
}

}  // namespace kv
