/*
 * Picks the forms backend from environment variables and installs it on the Application.
 */
#include "forms/Backends.h"

#include <cstdlib>

#include "forms/fltk/FltkBackend.h"
#include "forms/script/ScriptBackend.h"

namespace kv {

namespace {

// A variable that is unset and one set to the empty string both read as "".
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

void UseBackendFromEnvironment() {
    const std::string asked = Env("KELVANE_BACKEND");
    bool windows = false;
    if (SameText(asked, "fltk")) {
        if (!TFltkBackend::DisplayAvailable())
            throw EScriptError("Windows were asked for (KELVANE_BACKEND=fltk), but no display can be opened");
        windows = true;
    } else if (!asked.empty() && !SameText(asked, "script")) {
        throw EScriptError("Unknown backend \"" + asked + "\" in KELVANE_BACKEND: script or fltk");
    } else if (asked.empty()) {
        // With no backend named, windows are used only when neither a script nor a transcript is
        // named and a display opens; "script" leaves windows false.
        windows = Env("KELVANE_SCRIPT").empty() && Env("KELVANE_TRANSCRIPT").empty() && TFltkBackend::DisplayAvailable();
    }
    if (!windows) return UseScriptBackendFromEnvironment();
    Application->SetBackend(std::make_unique<TFltkBackend>(Env("KELVANE_SCREENSHOTS")));
}

}  // namespace kv
