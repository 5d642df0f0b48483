/*
 * Registers the install-report parameter classes and turns 64-bit sizes into rounded percentages
 * for progress reports.
 */
#include "objects/TInstallParameters.h"

namespace kv {

KV_REGISTER_CLASS(TFileStatusParameter, TObject) {}
KV_REGISTER_CLASS(TDownloadStatusParameter, TObject) {}
KV_REGISTER_CLASS(TDiskParameter, TObject) {}
KV_REGISTER_CLASS(TParameterList, TObject) {}

int32_t PercentOf(int64_t part, int64_t whole) {
    if (whole <= 0 || part < 0) return 0;
    // In 128 bits: part * 100 must not overflow for any 64-bit size.
    const __int128 scaled = static_cast<__int128>(part) * 100;
    __int128 q = scaled / whole;
    const __int128 r = scaled % whole;
    // Example: 1 of 8 gives 12 remainder 4, an exact half, and stays 12; 3 of 8 gives 37 remainder
    // 4 and becomes 38.
    if (2 * r > whole || (2 * r == whole && (q & 1))) ++q;
    return q > INT32_MAX ? INT32_MAX : static_cast<int32_t>(q);
}

}  // namespace kv
