#!/bin/sh
# Checks that a PDB is the one its DLL names, as a Windows debugger matches
# them (file name, GUID and age in the DLL's debug directory), and that it
# gives each export its function, its source file and its lines there.
#   check-pdb.sh DLL PDB LLVM_READOBJ LLVM_PDBUTIL [x86-64]
# x86-64: the 64-bit DLL, whose C names carry no underscore and whose
# exports stand in src/bridge/dll_side.cpp.
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
[ $# -eq 4 ] || [ $# -eq 5 ] || fail "usage: $0 DLL PDB LLVM_READOBJ LLVM_PDBUTIL [x86-64]"
dll=$1 pdb=$2 readobj=$3 pdbutil=$4
prefix=_ source=
[ "${5:-}" = x86-64 ] && prefix= source=bridge/dll_side.cpp
[ -f "$pdb" ] || fail "no PDB: $pdb"

debug=$("$readobj" --coff-debug-directory "$dll")
named=$(printf "%s\n" "$debug" | sed -n 's/^ *PDBFileName: //p')
[ "$named" = "$(basename "$pdb")" ] || fail "the DLL names the PDB '$named', by a path or another name"
# The debug directory holds the GUID's bytes; the PDB shows the GUID in its
# usual form, the first three fields little-endian.
# shellcheck disable=SC2046 # one word per byte
set -- $(printf "%s\n" "$debug" | sed -n 's/^ *PDBGUID: (\(.*\))$/\1/p')
[ $# -eq 16 ] || fail "no GUID in the DLL's debug directory"
dll_guid=$(printf '{%s%s%s%s-%s%s-%s%s-%s%s-%s%s%s%s%s%s}' \
    "$4" "$3" "$2" "$1" "$6" "$5" "$8" "$7" "$9" "${10}" "${11}" "${12}" "${13}" "${14}" "${15}" "${16}")
dll_age=$(printf "%s\n" "$debug" | sed -n 's/^ *PDBAge: //p')
summary=$("$pdbutil" dump -summary "$pdb")
pdb_guid=$(printf "%s\n" "$summary" | sed -n 's/^ *GUID: //p')
pdb_age=$(printf "%s\n" "$summary" | sed -n 's/^ *Age: //p')
[ "$dll_guid" = "$pdb_guid" ] || fail "GUID: the DLL names $dll_guid, the PDB is $pdb_guid"
[ "$dll_age" = "$pdb_age" ] || fail "age: the DLL names $dll_age, the PDB has $pdb_age"

# Each export: its public symbol (its C name) at the DLL's export address,
# inside a block of lines of src/exports/<export>.cpp (or of the 64-bit
# DLL's source).
exports=$("$readobj" --coff-exports "$dll")
text_rva=$("$readobj" --sections "$dll" |
    awk '/Name: \.text /{found=1} found && /VirtualAddress:/{print $2; exit}')
publics=$("$pdbutil" dump -publics "$pdb")
lines=$("$pdbutil" dump -l "$pdb")
for name in write_file_to_disk write_file_to_dongle; do
    rva=$(printf "%s\n" "$exports" | awk -v n="$name" '/Name:/{cur=$2} /RVA:/ && cur==n {print $2; exit}')
    [ -n "$rva" ] || fail "$name is not exported"
    offset=$(printf "%s\n" "$publics" | awk -v n="\`$prefix$name\`" '
        $NF==n && /S_PUB32/ {found=1; next}
        found && /addr = 0001:/ {sub(/.*addr = 0001:/, ""); print $1; exit}')
    [ -n "$offset" ] || fail "no public function $prefix$name in section 1 in the PDB"
    # Decimal, zero-padded: without its zeros, so that it is not read as octal.
    offset=$(printf "%s" "$offset" | sed 's/^0*\(.\)/\1/')
    [ $((text_rva + offset)) -eq $((rva)) ] ||
        fail "$prefix$name: the PDB has it at $text_rva + $offset, the DLL exports it at $rva"
    file=${source:-exports/$name.cpp}
    # The PDB names sources with backslashes; through the environment, awk
    # takes them as they are.
    blocks=$(printf "%s\n" "$lines" | KELMORA_SOURCE="\\src\\$(printf %s "$file" | tr / '\\')" awk '
        BEGIN {file = ENVIRON["KELMORA_SOURCE"]}
        /^[^ ]/ {infile = index($0, file " (") > 0}
        infile && /^  0001:[0-9A-F]+-[0-9A-F]+, line\/addr entries/ {
            range = substr($1, 6); sub(/,$/, "", range); sub(/-/, " ", range); print range
        }')
    found=no
    for range in $(printf "%s\n" "$blocks" | tr ' ' '-'); do
        start=${range%-*} end=${range#*-}
        if [ $((0x$start)) -le "$offset" ] && [ "$offset" -lt $((0x$end)) ]; then found=yes; fi
    done
    [ $found = yes ] || fail "no lines of src/$file at $prefix$name in the PDB"
done
echo "PDB checks passed: $pdb_guid age $pdb_age"
