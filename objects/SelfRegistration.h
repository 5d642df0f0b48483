// Self-registration of an ActiveX library: load it, find "DllRegisterServer", call it,
// free it. One function, so that the machine's loader can be wired in one place.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct TSelfRegisterResult {
    enum TOutcome { srRegistered, srLoadFailed, srNoEntryPoint, srFailed } Outcome = srFailed;
    int32_t Result = 0;      // what DllRegisterServer returned (srFailed)
    uint32_t LastError = 0;  // the system's last error (srLoadFailed, srNoEntryPoint)
};

// Registers the library at Path (a Windows path) through the machine's loader: OLE
// initialised, the library loaded, "DllRegisterServer" called, the library freed.
TSelfRegisterResult SelfRegisterFile(const std::string& path);

}  // namespace kv
