// The dialog forms of the setup program: their registration and their creation at
// program start.
#pragma once

namespace kv {

// Registers the wizard pages, the copy-progress form and the change-disk form in the
// program's order, once; later calls do nothing. A class this program lacks is left
// out (tests check that a full program has them all).
void RegisterStandardDialogs();
// Creates one instance of each dialog form, owned by the application, hidden, in the
// order of program start.
void CreateStandardDialogForms();
// The names of the classes of each kind, in registration order.
const char* const* StandardPageNames();        // wizard pages, closed by nullptr
const char* const* StandardCreationOrder();    // every dialog form, closed by nullptr

}  // namespace kv
