#!/usr/bin/env bash
# Checks Windows binaries the way a careful user's tools would: each imports only DLLs
# that come with Windows itself (no libstdc++-6.dll, libwinpthread-1.dll, zlib1.dll or
# other DLL that a user would have to find), and has ASLR with 64-bit addresses and DEP
# switched on. Usage: check_pe.sh FILE...
set -euo pipefail

objdump=x86_64-w64-mingw32-objdump
# The DLLs that JUCE and the mingw-w64 runtime use, all part of every Windows since 7.
system_dlls=" advapi32.dll comctl32.dll comdlg32.dll crypt32.dll d2d1.dll dwrite.dll dxgi.dll gdi32.dll
 imm32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll opengl32.dll rpcrt4.dll setupapi.dll
 shell32.dll shlwapi.dll user32.dll uuid.dll version.dll wininet.dll winmm.dll ws2_32.dll
 dsound.dll iphlpapi.dll imagehlp.dll dbghelp.dll winhttp.dll netapi32.dll usp10.dll uxtheme.dll
 dwmapi.dll mpr.dll wsock32.dll "
system_dlls="${system_dlls//$'\n'/ }"

status=0
for file in "$@"; do
    headers="$("$objdump" -p "$file")"
    dlls="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)"
    [ -n "$dlls" ] || { echo "check_pe: $file imports nothing, or objdump could not read it" >&2; status=1; continue; }
    for dll in $dlls; do
        if [[ "$system_dlls" != *" $dll "* ]]; then
            echo "check_pe: $file imports $dll, which Windows does not provide" >&2
            status=1
        fi
    done
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        if ! grep -q "^[[:space:]]*$flag\$" <<<"$headers"; then
            echo "check_pe: $file lacks $flag in its DllCharacteristics" >&2
            status=1
        fi
    done
    echo "check_pe: $(basename "$file"): $(stat -c %s "$file") bytes, imports $(echo $dlls)"
done
exit "$status"
