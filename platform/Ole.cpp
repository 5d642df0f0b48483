/*
 * Per-thread counts of COM and OLE initialisation: the first CoInitialize gives S_OK and later
 * ones S_FALSE, and neither count drops below zero.
 */
#include "platform/Ole.h"

namespace kv {

namespace {
thread_local int gComInits = 0;
thread_local int gOleInits = 0;
}  // namespace

HRESULT CoInitialize(void*) { return gComInits++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    if (gComInits > 0) --gComInits;
}

HRESULT OleInitialize(void*) {
    ++gOleInits;
    return CoInitialize(nullptr);
}

void OleUninitialize() {
    if (gOleInits == 0) return;
    --gOleInits;
    CoUninitialize();
}

}  // namespace kv
