#include "objects/SelfRegistration.h"

#include "runtime/SysUtils.h"

namespace kv {

TSelfRegisterResult SelfRegisterFile(const std::string& path) {
    throw Exception(Format(
        "Registering the ActiveX library %s is not available in this setup program: it cannot load libraries yet",
        {path}));
}

}  // namespace kv
