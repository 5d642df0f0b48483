#include "objects/TFileRecordKeys.h"

namespace kv {

TRegistry* TFileRecordKeys::Open(const std::string& path, bool fresh, bool& held) {
    std::unique_ptr<TRegistry>& slot = FKeys[path];
    held = slot && !fresh;
    if (held) return slot.get();
    slot.reset();
    auto reg = std::make_unique<TRegistry>();
    reg->SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg->OpenKey(path, true)) {
        FKeys.erase(path);
        return nullptr;
    }
    slot = std::move(reg);
    return slot.get();
}

}  // namespace kv
