#!/usr/bin/env bash
# Builds the sample product's Windows images: the program, a shared library and an
# ActiveX server, each with a version resource. Needs Debian's mingw-w64 tools
# (gcc-mingw-w64-i686, binutils-mingw-w64-i686); the images are committed to payload/,
# so building and testing the product does not need the tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No C runtime, so the images stay a few KiB.
cat > "$work/image.c" <<'C'
typedef long HRESULT;
int __stdcall entry(void *module, unsigned reason, void *reserved) { return 1; }
HRESULT __stdcall DllRegisterServer(void) { return 0; }
HRESULT __stdcall DllUnregisterServer(void) { return 0; }
int __stdcall SampleVersion(void) { return 2; }
C

# version NAME DESCRIPTION FILEVERSION(a,b,c,d) EXTRA-STRING-LINES
version() {
    local name=$1 desc=$2 ver=$3 extra=${4:-}
    local dotted=${ver//,/.}
    cat > "$work/$name.rc" <<RC
1 VERSIONINFO
FILEVERSION $ver
PRODUCTVERSION $ver
FILEOS 0x4
FILETYPE 0x2
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904E4"
    BEGIN
      VALUE "CompanyName", "Kelvane Samples"
      VALUE "FileDescription", "$desc"
      VALUE "FileVersion", "$dotted"
      VALUE "InternalName", "$name"
      VALUE "ProductName", "Kelvane Sample"
      VALUE "ProductVersion", "$dotted"
$extra
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1252
  END
END
RC
    i686-w64-mingw32-windres -O coff -i "$work/$name.rc" -o "$work/$name.res"
}

# build KIND NAME DEF-TEXT OUT
build() {
    local kind=$1 name=$2 def=$3 out=$4
    local flags=(-nostdlib -s -O2 -Wl,--entry=_entry@12 -Wl,--file-alignment=512 -Wl,--no-insert-timestamp
                 -Wl,--enable-stdcall-fixup -Wl,--kill-at)
    [ "$kind" = dll ] && flags+=(-shared)
    local inputs=("$work/image.c" "$work/$name.res")
    if [ -n "$def" ]; then
        printf '%s\n' "$def" > "$work/$name.def"
        inputs+=("$work/$name.def")
    fi
    i686-w64-mingw32-gcc "${flags[@]}" -o "$out" "${inputs[@]}"
}

version sample.exe "Kelvane Sample program" 2,0,0,0
build exe sample.exe '' payload/sample.exe

# A library several products share: counted in SharedDLLs.
version kvshared.dll "Kelvane shared routines" 2,0,0,0
build dll kvshared.dll 'LIBRARY kvshared.dll
EXPORTS
SampleVersion' payload/kvshared.dll

# An ActiveX server: registers itself.
version kvctl.dll "Kelvane sample control" 2,0,0,0 '      VALUE "OLESelfRegister", ""'
build dll kvctl.dll 'LIBRARY kvctl.dll
EXPORTS
DllRegisterServer
DllUnregisterServer
SampleVersion' payload/kvctl.dll

# An older release of the shared library, for the tests that install over it.
version kvshared.dll "Kelvane shared routines" 1,0,0,0
build dll kvshared.dll 'LIBRARY kvshared.dll
EXPORTS
SampleVersion' binaries/kvshared-1.0.dll
ls -l payload/sample.exe payload/kvshared.dll payload/kvctl.dll binaries/kvshared-1.0.dll
