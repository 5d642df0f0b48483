// Loading DLLs on the emulated machine. This host runs no Windows code, so a loaded
// module is its image file held open for reading (deleting or rewriting it fails with a
// sharing violation until the module is freed, as a loaded DLL on Windows cannot be
// deleted) together with its export directory. The procedures GetProcAddress hands out
// answer for the DLL:
//   DllRegisterServer, DllUnregisterServer: S_OK, or the result machine.ini names for
//     the file (below);
//   any other export: E_NOTIMPL, as its code cannot run here.
// Every call is one journal line naming the file, the export and the result:
//   call DllRegisterServer of C:\WINNT\system32\x.ocx (self-registration, not run): 0x00000000
//   call DllUnregisterServer of … (self-unregistration, not run): 0x80004005
//   call Helper of … (Windows code, not run): 0x80004001
//
// Results for particular files, in machine.ini (read at every call, so a change applies
// at once); a full Windows path, where a short or differently cased name of the same file
// matches, and an HRESULT in decimal or 0x hexadecimal:
//   [SelfRegistration]
//   C:\WINNT\system32\bad.ocx=0x80004005
//   [SelfUnregistration]
//   C:\WINNT\system32\bad.ocx=0x8002801C
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace kv {

// Windows' FARPROC: called without arguments; the low 32 bits of the result are the
// HRESULT of a registration function.
using FARPROC = intptr_t (*)();

// An ordinal in place of a procedure name, as MAKEINTRESOURCE makes one.
inline const char* MakeIntResourceA(WORD id) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(id)); }

// Loads a 32-bit (x86) PE image; a name without a path is looked for in the program's
// folder, the current folder, the system folder and the Windows folder, and gets ".dll"
// when it has no extension. Loading a loaded file again counts it and returns the same
// handle. Failure: nullptr with ERROR_MOD_NOT_FOUND (no such file), ERROR_BAD_EXE_FORMAT
// (not a PE image, or one for another processor) or the error of opening the file
// (ERROR_SHARING_VIOLATION when another program holds it against reading).
HMODULE LoadLibraryA(const char* fileName);
// Releases one load; the last one closes the file and invalidates its procedures.
// An unknown handle: false with ERROR_MOD_NOT_FOUND.
BOOL FreeLibrary(HMODULE module);
// The export by name (with regard to case), or by ordinal when ProcName is below 0x10000.
// A forwarded export counts as found. Failure: nullptr with ERROR_PROC_NOT_FOUND (no such
// name), ERROR_INVALID_ORDINAL (no such ordinal) or ERROR_MOD_NOT_FOUND (unknown module).
// The same export gives the same procedure while its module stays loaded; calling a
// procedure of a module that was freed raises an Exception (Windows would fault).
FARPROC GetProcAddress(HMODULE module, const char* procName);

// String Id of a loaded module's string tables in the machine's ANSI code page, copied
// into Buffer (at most BufferMax - 1 bytes and a terminating zero); the number of bytes
// copied, 0 when the module or the string is missing.
int LoadStringA(HMODULE module, UINT id, char* buffer, int bufferMax);

// The Windows path of a loaded module's file; false for an unknown handle.
bool LoadedModuleFileName(HMODULE module, std::string& path);

}  // namespace kv
