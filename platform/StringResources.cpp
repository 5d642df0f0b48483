// LoadStringA: strings of a loaded module's string tables.
#include <cstring>

#include "platform/FileStream.h"
#include "platform/Modules.h"
#include "platform/PEImage.h"
#include "platform/WideText.h"

namespace kv {

// Finds the module's file on disk, reads the string resource from it, and copies its ANSI form cut
// to bufferMax - 1 bytes plus a NUL. With bufferMax 5 and "Hello", the 4 bytes "Hell" are copied
// and 4 is returned. Every failure returns 0 and leaves an empty string in the buffer.
int LoadStringA(HMODULE module, UINT id, char* buffer, int bufferMax) {
    if (!buffer || bufferMax <= 0) return 0;
    buffer[0] = 0;
    std::string path;
    if (!LoadedModuleFileName(module, path)) return 0;
    std::u16string text;
    try {
        TFileStream s(path, fmOpenRead | fmShareDenyNone);
        if (!ReadStringResource(s, id, text)) return 0;
    } catch (const Exception&) {
        return 0;
    }
    const std::string ansi = WideToAnsi(text);
    const size_t n = std::min(ansi.size(), static_cast<size_t>(bufferMax - 1));
    std::memcpy(buffer, ansi.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

}  // namespace kv
