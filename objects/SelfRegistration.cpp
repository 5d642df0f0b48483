#include "objects/SelfRegistration.h"

#include "platform/Modules.h"
#include "platform/Ole.h"

namespace kv {

TSelfRegisterResult SelfRegisterFile(const std::string& path) {
    TSelfRegisterResult r;
    OleInitialize(nullptr);
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        r.Outcome = TSelfRegisterResult::srLoadFailed;
        r.LastError = GetLastError();
        return r;
    }
    // The library is freed on every way out; OLE stays initialised after a failure, as
    // the registration it was started for did not end.
    struct TFree {
        HMODULE M;
        ~TFree() { FreeLibrary(M); }
    } freeOnExit{module};
    FARPROC proc = GetProcAddress(module, "DllRegisterServer");
    if (!proc) {
        r.Outcome = TSelfRegisterResult::srNoEntryPoint;
        r.LastError = GetLastError();
        return r;
    }
    r.Result = static_cast<int32_t>(static_cast<uint32_t>(proc()));
    if (r.Result != 0) return r;
    r.Outcome = TSelfRegisterResult::srRegistered;
    OleUninitialize();
    return r;
}

}  // namespace kv
