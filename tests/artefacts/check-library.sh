#!/bin/sh
# Checks what the built library shows to the outside.
#   check-library.sh windows|windows64 DLL OBJDUMP [IMPORTS]   |   check-library.sh posix SO
# windows: the 32-bit DLL (PE32); windows64: the 64-bit one (PE32+, x86-64,
# high-entropy ASLR too). IMPORTS: the file that lists every function the
# DLL may import.
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }

case "$1" in
windows | windows64)
    dll=$2 objdump=$3
    dump=$("$objdump" -p "$dll")
    # Exactly two exports, by name, at ordinals 1 and 2.
    exports=$(echo "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]+\[')
    [ "$(echo "$exports" | wc -l)" -eq 2 ] || fail "exports: $exports"
    echo "$exports" | grep -Eq '\[ *0\] write_file_to_disk$' || fail "no write_file_to_disk: $exports"
    echo "$exports" | grep -Eq '\[ *1\] write_file_to_dongle$' || fail "no write_file_to_dongle: $exports"
    echo "$dump" | grep -Eq 'Ordinal Base[[:space:]]+1' || fail "ordinal base is not 1"
    # Imports from KERNEL32.dll and msvcrt.dll only.
    imports=$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ')
    [ "$imports" = "KERNEL32.dll msvcrt.dll " ] || fail "imports: $imports"
    # Each imported function, against the list of those Windows XP SP3 has.
    if [ $# -ge 4 ]; then
        functions=$(echo "$dump" | sed -n '/The Import Tables/,/The Export Tables/p' |
            awk '/DLL Name:/ { dll = $3; next } dll != "" && NF == 3 && $2 ~ /^[0-9]+$/ { print dll, $3 }' |
            LC_ALL=C sort)
        pinned=$(grep -v '^#' "$4" | LC_ALL=C sort)
        if [ "$functions" != "$pinned" ]; then
            echo "imported but not in $4:" >&2
            echo "$functions" | grep -vxF "$pinned" >&2 || true
            echo "in $4 but no longer imported:" >&2
            echo "$pinned" | grep -vxF "$functions" >&2 || true
            fail "the import table differs from $4"
        fi
    fi
    echo "$dump" | grep -q 'DYNAMIC_BASE' || fail "no DYNAMIC_BASE"
    echo "$dump" | grep -q 'NX_COMPAT' || fail "no NX_COMPAT"
    if [ "$1" = windows ]; then
        echo "$dump" | grep -q '^Magic[[:space:]]*010b' || fail "not PE32"
        echo "$dump" | grep -q 'file format pei-i386' || fail "not i386"
    else
        echo "$dump" | grep -q '^Magic[[:space:]]*020b' || fail "not PE32+"
        echo "$dump" | grep -q 'file format pei-x86-64' || fail "not x86-64"
        echo "$dump" | grep -q 'HIGH_ENTROPY_VA' || fail "no HIGH_ENTROPY_VA"
        # Windows Vista (6.0) or later, which the helper's start needs.
        echo "$dump" | grep -q '^MajorOSystemVersion[[:space:]]*6$' || fail "not marked for Windows 6.0"
    fi
    ;;
posix)
    so=$2
    symbols=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
    [ "$symbols" = "write_file_to_disk write_file_to_dongle " ] || fail "exported: $symbols"
    ;;
*) fail "usage: $0 windows|windows64 DLL OBJDUMP [IMPORTS] | posix SO" ;;
esac
echo "library checks passed"
