// The small part of COM that the machine's shell objects need: result codes, class and
// interface identifiers, IUnknown and object creation by class identifier.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace kv {

// HRESULT and the general results (S_OK, E_FAIL, …) come from WinTypes.h.
using ULONG = uint32_t;

// Results the shell link object and its callers meet.
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

constexpr bool ComSucceeded(HRESULT hr) { return hr >= 0; }
constexpr bool ComFailed(HRESULT hr) { return hr < 0; }
// A Win32 error number as a COM result (facility 7).
constexpr HRESULT ComResultFromWin32(DWORD error) {
    return error == 0 ? 0 : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}
// The system's text for a result, as the COM error object gives it: the Win32 text for
// facility 7, a fixed text for the general results, else "Error 0x........".
std::string ComErrorMessage(HRESULT hr);

struct GUID {
    uint32_t Data1;
    uint16_t Data2, Data3;
    uint8_t Data4[8];
    bool operator==(const GUID&) const = default;
};
using CLSID = GUID;
using IID = GUID;
std::string GuidToString(const GUID& g);  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}, upper case
// The 16 bytes of the binary form (Data1 to Data3 little-endian) and back.
void GuidToBytes(const GUID& g, uint8_t out[16]);
GUID GuidFromBytes(const uint8_t in[16]);

extern const IID IID_IUnknown;

struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects go by Release
};

enum : DWORD { CLSCTX_INPROC_SERVER = 1, CLSCTX_INPROC_HANDLER = 2, CLSCTX_LOCAL_SERVER = 4 };

// Creates an object of a class the machine provides (the shell link) and hands out the
// interface asked for. An outer object: CLASS_E_NOAGGREGATION; a class the machine does
// not have: REGDB_E_CLASSNOTREG; an interface it does not have: E_NOINTERFACE.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object);

}  // namespace kv
