// The FLTK backend: real windows. The application's loop and modal loops run on
// FLTK's event loop; every form gets a window whose widgets follow its controls.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "forms/Forms.h"

class Fl_Window;

namespace kv {

class TFormWindow;

class TFltkBackend : public TFormsBackend {
public:
    // ScreenshotDir: where a PNG of each form goes when it is first shown and after
    // each page change (empty: none).
    explicit TFltkBackend(std::string screenshotDir = {});
    ~TFltkBackend() override;
    // Whether a display can be opened.
    static bool DisplayAvailable();

    void RunLoop(TApplication& app) override;
    void RunModal(TApplication& app, TCustomForm& form) override;
    int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
    void FormChanged(TCustomForm& form, TFormChange change) override;
    void FormDestroyed(TCustomForm& form) override;
    void PumpEvents(TApplication& app) override;

    // Saves a PNG of a shown window (numbered in order, named after Name).
    void Screenshot(Fl_Window& window, const std::string& name);

private:
    // Waits for events (at most Seconds), then brings every window up to date.
    void Wait(double seconds);
    void SyncAll();
    std::map<TCustomForm*, std::unique_ptr<TFormWindow>> FWindows;
    std::string FScreenshotDir;
    int FShots = 0;
};

// Writes RGB pixels (3 bytes a pixel, rows top first) as a PNG file, through a
// temporary name; EFCreateError with the reason on failure.
void WritePng(const std::string& hostPath, const unsigned char* rgb, int width, int height, int rowBytes);

}  // namespace kv
