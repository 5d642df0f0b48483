// COM and OLE initialisation of the calling thread. Nothing on the machine needs COM
// to be initialised; the counts are kept so that the answers are the ones Windows gives.
#pragma once

#include "platform/WinTypes.h"

namespace kv {

// S_OK for the first initialisation of the thread, S_FALSE when it already was.
// Each successful call is matched by one uninitialisation.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// OLE initialises COM as well and answers as CoInitialize does.
HRESULT OleInitialize(void* reserved);
void OleUninitialize();

}  // namespace kv
