// The export directory of 32- and 64-bit PE images, read the way the loader reads
// it to answer GetProcAddress. A damaged directory reads as one without the entries
// it spoils: an image whose headers are sound is still an image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Streams.h"

namespace kv {

struct TPEExport {
    std::string Name;       // empty for an export by ordinal only
    uint32_t Ordinal = 0;   // the ordinal base plus the index in the address table
    uint32_t Rva = 0;       // of the code, or of the forwarder's text; below SizeOfImage
    std::string Forwarder;  // "DLL.Name" or "DLL.#n" when the export lives in another DLL
};

struct TPEImageExports {
    uint16_t Machine = 0;  // IMAGE_FILE_MACHINE_…: 0x014C for x86, 0x8664 for x64
    bool Is64 = false;     // PE32+
    bool IsDll = false;
    uint32_t SizeOfImage = 0;
    std::string DllName;   // the name the directory gives itself
    // One entry per exported name (several names may share an ordinal), then one per
    // address-table slot that no name reaches; in ordinal order, unused slots left out.
    std::vector<TPEExport> Exports;

    // By name, with regard to case, as the loader looks names up; nullptr when absent.
    const TPEExport* Find(const std::string& name) const;
    const TPEExport* FindOrdinal(uint32_t ordinal) const;
};

// False for a file that is not a PE image or whose headers are damaged.
bool ReadPEExports(TStream& image, TPEImageExports& out);

}  // namespace kv
