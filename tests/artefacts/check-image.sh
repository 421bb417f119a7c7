#!/bin/sh
# Checks a Windows program or DLL the way a binary scanner does, and prints
# what it found, one line per property:
#   - ASLR: DYNAMIC_BASE with a base relocation table (without one the
#     system cannot move the image), HIGH_ENTROPY_VA on x64;
#   - DEP: NX_COMPAT; no section both writable and executable; no section
#     shared and writable (one that every process loading the image shares);
#   - x86 exception handlers: NO_SEH, and no code that touches the
#     handler chain at %fs:0 (a handler registered there would never run);
#   - stack protection: the guard and its failure function of the project's
#     own (not libssp's, which would import ADVAPI32), called from the code,
#     and the entry point the one that seeds the guard (read from the linker
#     map); with a PDB, the two exports, which compose paths in local
#     buffers, check the guard;
#   - the 32-bit images still say Windows 4.0 (they run on Windows XP).
#   check-image.sh IMAGE MAP LLVM_READOBJ LLVM_OBJDUMP [PDB LLVM_PDBUTIL]
set -eu
[ $# -eq 4 ] || [ $# -eq 6 ] || {
    echo "usage: $0 IMAGE MAP LLVM_READOBJ LLVM_OBJDUMP [PDB LLVM_PDBUTIL]" >&2
    exit 2
}
image=$1 map=$2 readobj=$3 objdump=$4
failures=0
fail() { echo "FAIL: $(basename "$image"): $*" >&2; failures=$((failures + 1)); }
row() { printf '  %-40s %s\n' "$1" "$2"; }

headers=$("$readobj" --file-headers "$image")
sections=$("$readobj" --sections "$image")
field() { printf '%s\n' "$headers" | sed -n "s/^ *$1: //p" | head -n 1; }
has() { printf '%s\n' "$headers" | grep -q "IMAGE_DLL_CHARACTERISTICS_$1 "; }
yes_no() { if has "$1"; then echo yes; else echo no; fi; }

case $(field Machine) in
*I386*) arch=x86 ;;
*AMD64*) arch=x64 ;;
*) echo "FAIL: $image: machine $(field Machine)" >&2; exit 1 ;;
esac
echo "$(basename "$image") ($arch)"

row "DYNAMIC_BASE" "$(yes_no DYNAMIC_BASE)"
has DYNAMIC_BASE || fail "no DYNAMIC_BASE"
relocations=$(field BaseRelocationTableSize)
row "base relocations" "$relocations bytes"
[ "$((relocations))" -gt 0 ] || fail "DYNAMIC_BASE without base relocations"
if printf '%s\n' "$headers" | grep -q IMAGE_FILE_RELOCS_STRIPPED; then fail "relocations stripped"; fi
row "HIGH_ENTROPY_VA" "$(yes_no HIGH_ENTROPY_VA)"
if [ $arch = x64 ]; then has HIGH_ENTROPY_VA || fail "no HIGH_ENTROPY_VA"; fi
row "NX_COMPAT" "$(yes_no NX_COMPAT)"
has NX_COMPAT || fail "no NX_COMPAT"

# Sections: name, then its flags, from llvm-readobj's listing.
bad_sections=$(printf '%s\n' "$sections" | awk '
    /^ *Name: / { name = $2 }
    /IMAGE_SCN_MEM_EXECUTE/ { x[name] = 1 }
    /IMAGE_SCN_MEM_WRITE/ { w[name] = 1 }
    /IMAGE_SCN_MEM_SHARED/ { s[name] = 1 }
    END {
        for (n in w) {
            if (x[n]) print n " writable and executable"
            if (s[n]) print n " shared and writable"
        }
    }')
row "writable+executable or shared" "${bad_sections:-none}"
[ -z "$bad_sections" ] || fail "sections: $bad_sections"

disassembly=$("$objdump" -d --no-show-raw-insn "$image")
if [ $arch = x86 ]; then
    row "NO_SEH" "$(yes_no NO_SEH)"
    has NO_SEH || fail "no NO_SEH"
    chain=$(printf '%s\n' "$disassembly" | grep -cE '%fs:(0x0|0)([^0-9x]|$)' || true)
    row "code on the handler chain %fs:0" "$chain instructions"
    [ "$chain" -eq 0 ] || fail "$chain instructions use the exception handler chain at %fs:0"
fi
row "GUARD_CF" "$(yes_no GUARD_CF)"
row "load configuration" "$(field LoadConfigTableSize) bytes"

# Where a symbol comes from, by the linker map: "RVA object".
from_map() {
    awk -v want="$1" '
        $4 ~ /:\(/ { object = $4; sub(/:\(.*/, "", object) }
        $2 == "00000000" && $3 == "0" && NF == 4 && $4 == want { print $1, object; exit }' "$map"
}
guard=$(from_map ___stack_chk_guard)
[ -n "$guard" ] || guard=$(from_map __stack_chk_guard)
failure=$(from_map ___stack_chk_fail)
[ -n "$failure" ] || failure=$(from_map __stack_chk_fail)
row "stack guard from" "${guard#* }"
row "stack check failure from" "${failure#* }"
[ "${guard#* }" = stack_guard_windows.cpp.obj ] || fail "the stack guard is not the project's: ${guard:-none}"
[ "${failure#* }" = stack_guard_windows.cpp.obj ] ||
    fail "__stack_chk_fail is not the project's: ${failure:-none}"
base=$(field ImageBase)
if [ -n "$failure" ]; then
    target=$(printf '%x' $((base + 0x${failure%% *})))
    checks=$(printf '%s\n' "$disassembly" | grep -ciE "call[lq]?[[:space:]]+0x0*$target([^0-9a-f]|$)" || true)
else
    checks=0
fi
row "functions' calls of the check failure" "$checks"
[ "$checks" -gt 0 ] || fail "no code calls __stack_chk_fail: the image is not stack protected"

entry=$(printf '%x' $(($(field AddressOfEntryPoint))))
entry_name=$(awk -v rva="$entry" '$2 == "00000000" && $3 == "0" && NF == 4 {
        a = $1; sub(/^0+/, "", a); if (a == rva) { print $4; exit } }' "$map")
row "entry point" "${entry_name:-0x$entry}"
case $entry_name in
_kelmora_dll_entry@12 | kelmora_dll_entry | _kelmora_exe_entry | kelmora_exe_entry) ;;
*) fail "the entry point ${entry_name:-0x$entry} does not seed the stack guard" ;;
esac

os_version="$(field MajorOperatingSystemVersion).$(field MinorOperatingSystemVersion)"
subsystem="$(field MajorSubsystemVersion).$(field MinorSubsystemVersion)"
row "OS and subsystem version" "$os_version, $subsystem"
if [ $arch = x86 ] && { [ "$os_version" != 4.0 ] || [ "$subsystem" != 4.0 ]; }; then
    fail "a 32-bit image says Windows $os_version / $subsystem, not 4.0: it would not load on Windows XP"
fi

if [ $# -eq 6 ]; then
    pdb=$5 pdbutil=$6
    symbols=$("$pdbutil" dump -symbols "$pdb")
    for name in write_file_to_disk write_file_to_dongle; do
        flags=$(printf '%s\n' "$symbols" | awk -v n="\`$name\`" '
            /S_GPROC32/ { inside = ($NF == n) }
            inside && /^ *flags = / && seen { print; exit }
            inside && /S_FRAMEPROC/ { seen = 1 }')
        case $flags in
        *"secure checks"*) row "$name checks the guard" yes ;;
        *) row "$name checks the guard" no; fail "$name does not check the stack guard ($flags)" ;;
        esac
    done
fi

[ "$failures" -eq 0 ] || exit 1
echo "image checks passed"
