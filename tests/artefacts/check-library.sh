#!/bin/sh
# Checks what the built library shows to the outside.
#   check-library.sh windows DLL OBJDUMP   |   check-library.sh posix SO
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }

case "$1" in
windows)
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
    echo "$dump" | grep -q 'DYNAMIC_BASE' || fail "no DYNAMIC_BASE"
    echo "$dump" | grep -q 'NX_COMPAT' || fail "no NX_COMPAT"
    echo "$dump" | grep -q '^Magic[[:space:]]*010b' || fail "not PE32"
    ;;
posix)
    so=$2
    symbols=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
    [ "$symbols" = "write_file_to_disk write_file_to_dongle " ] || fail "exported: $symbols"
    ;;
*) fail "usage: $0 windows DLL OBJDUMP | posix SO" ;;
esac
echo "library checks passed"
