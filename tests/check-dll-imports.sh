#!/bin/sh
# Lists the DLLs a Windows library imports and fails on any that is not the
# system's. Arguments: the target's objdump, the library.
objdump=$1
dll=$2
imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || { echo "no import table read from $dll"; exit 1; }
status=0
for name in $imports; do
    case $(echo "$name" | tr 'A-Z' 'a-z') in
        kernel32.dll|user32.dll|winmm.dll|msvcrt.dll|advapi32.dll|ntdll.dll|api-ms-win-*) echo "system: $name" ;;
        *) echo "not a system DLL: $name"; status=1 ;;
    esac
done
exit $status
