// The registry keys a file container's install writes its files' uninstall records
// into, each opened once for the whole run instead of once per file: opening walks the
// key's path in the store, which costs more than the record's own writes.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/Registry.h"

namespace kv {

class TFileRecordKeys {
public:
    // The key at Path (from HKEY_LOCAL_MACHINE's root), created when missing, or nullptr
    // when it cannot be opened. Fresh opens it again even when it is held: a held key
    // that another program deleted meanwhile refuses writes until it is made anew.
    // Held tells whether the key returned was opened before this call.
    TRegistry* Open(const std::string& path, bool fresh, bool& held);

private:
    std::map<std::string, std::unique_ptr<TRegistry>> FKeys;
};

}  // namespace kv
