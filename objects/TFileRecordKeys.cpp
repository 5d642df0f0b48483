/*
 * Opens each uninstall-record key once per path and keeps the count of entries the key last wrote.
 * That count is trusted only while the store mark taken at the write still matches.
 */
#include "objects/TFileRecordKeys.h"

#include <cstdint>

namespace kv {

int32_t TFileRecordKeys::TKey::NextEntry() const {
    // A negative count means unknown, and INT32_MAX cannot take the +1, so both cases make the
    // caller read the count.
    if (FEntries < 0 || FEntries == INT32_MAX) return 0;
    TRegStoreMark now;
    return RegStoreMark(now) && now == FMark ? FEntries + 1 : 0;
}

void TFileRecordKeys::TKey::Wrote(int32_t n) {
    FEntries = RegStoreMark(FMark) ? n : -1;
}

TFileRecordKeys::TKey* TFileRecordKeys::Open(const std::string& path, bool fresh, bool& held) {
    std::unique_ptr<TKey>& slot = FKeys[path];
    held = slot && !fresh;
    if (held) return slot.get();
    slot.reset();
    auto key = std::make_unique<TKey>();
    key->Reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!key->Reg.OpenKey(path, true)) {
        FKeys.erase(path);
        return nullptr;
    }
    slot = std::move(key);
    return slot.get();
}

}  // namespace kv
