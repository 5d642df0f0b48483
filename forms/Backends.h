// Choosing the backend a program's forms run on.
#pragma once

namespace kv {

// Sets up the application's backend from the environment: KELVANE_BACKEND=script or
// =fltk when given; otherwise the script backend when a script or a transcript is
// named (KELVANE_SCRIPT, KELVANE_TRANSCRIPT) or no display can be opened, and real
// windows on the display when one can. KELVANE_SCREENSHOTS names the folder for the
// pictures of the windows. Raises EScriptError for an unknown backend name, a script
// that cannot be read, or windows asked for without a display.
void UseBackendFromEnvironment();

}  // namespace kv
