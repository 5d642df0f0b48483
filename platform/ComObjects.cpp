/*
 * Turns COM results into text and converts GUIDs to their text and 16-byte binary forms.
 * ComErrorMessage tries fixed texts first, then the system text for facility-7 codes, then a hex
 * fallback. GuidToBytes and GuidFromBytes are inverses of each other.
 */
#include "platform/ComObjects.h"

#include <cstdio>

namespace kv {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// 0x8007000E matches a fixed text before the facility check. 0x80070005 falls through to
// SysErrorMessage(5), and 0x80040200 gives "Error 0x80040200".
std::string ComErrorMessage(HRESULT hr) {
    const uint32_t u = static_cast<uint32_t>(hr);
    switch (u) {
        case 0x00000000u: return "The operation completed successfully.";
        case 0x80004001u: return "Not implemented";
        case 0x80004002u: return "No such interface supported";
        case 0x80004003u: return "Invalid pointer";
        case 0x80004005u: return "Unspecified error";
        case 0x8000FFFFu: return "Catastrophic failure";
        case 0x8007000Eu: return "Not enough storage is available to complete this operation.";
        case 0x80040110u: return "Class does not support aggregation (or class object is remote)";
        case 0x80040154u: return "Class not registered";
        default: break;
    }
    if ((u & 0xFFFF0000u) == 0x80070000u) return SysErrorMessage(u & 0xFFFFu);
    char text[32];
    std::snprintf(text, sizeof text, "Error 0x%08X", u);
    return text;
}

std::string GuidToString(const GUID& g) {
    char text[40];
    // Data4's first two bytes form the fourth group and its last six the fifth; %X gives upper
    // case.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Data1 to Data3 are written low byte first: a Data1 of 0x12345678 gives the bytes 78 56 34 12.
void GuidToBytes(const GUID& g, uint8_t out[16]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(g.Data1 >> (8 * i));
    out[4] = static_cast<uint8_t>(g.Data2);
    out[5] = static_cast<uint8_t>(g.Data2 >> 8);
    out[6] = static_cast<uint8_t>(g.Data3);
    out[7] = static_cast<uint8_t>(g.Data3 >> 8);
    for (int i = 0; i < 8; ++i) out[8 + i] = g.Data4[i];
}

GUID GuidFromBytes(const uint8_t in[16]) {
    GUID g{};
    // Shifts in from byte 3 down to byte 0, so in[0] ends up as the lowest byte, undoing
    // GuidToBytes.
    for (int i = 3; i >= 0; --i) g.Data1 = (g.Data1 << 8) | in[i];
    g.Data2 = static_cast<uint16_t>(in[4] | in[5] << 8);
    g.Data3 = static_cast<uint16_t>(in[6] | in[7] << 8);
    for (int i = 0; i < 8; ++i) g.Data4[i] = in[8 + i];
    return g;
}

}  // namespace kv
