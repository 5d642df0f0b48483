// The registry keys a file container's install writes its files' uninstall records
// into, each opened once for the whole run instead of once per file: opening walks the
// key's path in the store, which costs more than the record's own writes. Each key also
// remembers the entry count it last wrote, so the next record need not read it back.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/Registry.h"

namespace kv {

class TFileRecordKeys {
public:
    struct TKey {
        TRegistry Reg;
        // The next entry's number when the key is as this handle left it: known only
        // while the registry batch that wrote the last entry still holds the store and
        // nothing else was written since (see RegStoreMark); 0 when it must be read.
        int32_t NextEntry() const;
        // The entry count N was just written; Forget: the count is to be read again.
        void Wrote(int32_t n);
        void Forget() { FEntries = -1; }

    private:
        int32_t FEntries = -1;
        TRegStoreMark FMark;
    };

    // The key at Path (from HKEY_LOCAL_MACHINE's root), created when missing, or nullptr
    // when it cannot be opened. Fresh opens it again even when it is held: a held key
    // that another program deleted meanwhile refuses writes until it is made anew.
    // Held tells whether the key returned was opened before this call.
    TKey* Open(const std::string& path, bool fresh, bool& held);

private:
    std::map<std::string, std::unique_ptr<TKey>> FKeys;
};

}  // namespace kv
