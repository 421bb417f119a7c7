#!/bin/sh
# One seed of the equivalence run: the same calls through the 32-bit DLL in
# a 32-bit host and through the 64-bit DLL in a 64-bit host, each host in a
# fresh folder of its own, then their records compared line by line.
#
#   run.sh --parts PARTS --work DIR --seed S --calls N [--enable CASE]...
#          [--prefix WINEPREFIX] [--locale LOCALE]
#
# PARTS is the parts.sh the windows64 tree generates (the programs and their
# Wine runner). DIR is emptied and made again; both hosts run one after the
# other in one Wine prefix (the tree's own, or WINEPREFIX), so they share
# its failure log, of which each records only its calls' own lines. With
# --locale both run in that locale (ja_JP.UTF-8: the ANSI code page 932;
# the tree's locales, LOCPATH). On a
# difference it prints the first differing line with the lines before it,
# and exits 1; both records stay in DIR/h32 and DIR/h64.
set -eu

parts='' work='' seed='' calls='' enable='' prefix='' locale=''
while [ $# -gt 0 ]; do
    case $1 in
    --parts) parts=$2 ;;
    --work) work=$2 ;;
    --seed) seed=$2 ;;
    --calls) calls=$2 ;;
    --enable) enable="$enable --enable $2" ;;
    --prefix) prefix=$2 ;;
    --locale) locale=$2 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
if [ -z "$parts" ] || [ -z "$work" ] || [ -z "$seed" ] || [ -z "$calls" ]; then
    echo "usage: run.sh --parts PARTS --work DIR --seed S --calls N [--enable CASE]... [--prefix P] [--locale L]" >&2
    exit 2
fi
# It sets wine_run, wine_prefix, locales, host32, dll32, host64, dll64,
# helper, simulator and noentry.
wine_run='' wine_prefix='' locales='' host32='' dll32='' host64='' dll64='' helper='' simulator=''
noentry=''
# shellcheck source=/dev/null
. "$parts"
if [ -n "$prefix" ]; then
    KELMORA_WINEPREFIX=$prefix
    export KELMORA_WINEPREFIX
fi
# With its folder there, a new prefix is made by wine-run's wineboot, whose
# messages go nowhere, rather than by the first host, in its standard error.
mkdir -p "${KELMORA_WINEPREFIX:-$wine_prefix}"
if [ -n "$locale" ]; then
    LC_ALL=$locale LOCPATH=$locales
    export LC_ALL LOCPATH
fi

# Both roots have paths of one length (h32, h64), so that names near the
# 255-character limit come out alike.
rm -rf "$work"
for h in h32 h64; do mkdir -p "$work/$h/bin" "$work/$h/work"; done
cp "$host32" "$dll32" "$work/h32/bin/"
cp "$host64" "$dll64" "$helper" "$work/h64/bin/"
for h in h32 h64; do
    cp "$simulator" "$work/$h/bin/VEDorur.sim"
    cp "$noentry" "$work/$h/bin/VEDorur.noentry"
    # A full disk beside the root: the response files of the host's usual
    # names and tags, each a link to /dev/full.
    mkdir "$work/$h/full"
    for stem in n0 n1 n2 n3 n4 n5; do
        for tag in 0a0b0c0d 01020304 deadbeef 00000000 ffffffff 7f800001; do
            ln -s /dev/full "$work/$h/full/${stem}_${tag}_response.txt"
        done
    done
done

# run_host FOLDER PROGRAM: its status in FOLDER/status, its time in
# FOLDER/seconds.
run_host() {
    start=$(date +%s.%N)
    set +e
    # shellcheck disable=SC2086 # $enable is a list of options
    (cd "$work/$1/work" &&
        "$wine_run" "../bin/$2" --seed "$seed" --calls "$calls" --record '..\record.txt' \
            --trace '..\trace.txt' --journal '..\journal.txt' $enable \
            >../trace.txt 2>../stderr.txt </dev/null)
    echo $? >"$work/$1/status"
    set -e
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.1f\n", $2 - $1 }' >"$work/$1/seconds"
}
# For gone-directory: removes the folder a host names in remove-request.txt
# beside its root (the host's current directory, which no Windows program
# can remove under Wine), until FOLDER/status is there.
watch_host() {
    while [ ! -f "$work/$1/status" ]; do
        if [ -f "$work/$1/remove-request.txt" ]; then
            name=$(cat "$work/$1/remove-request.txt")
            case $name in
            '' | *..* | /* | \\*) ;;
            *) rm -rf "$work/$1/work/$name" ;;
            esac
            rm -f "$work/$1/remove-request.txt"
        fi
        sleep 0.02
    done
}
for h in h32 h64; do
    case $enable in *gone-directory*) watch_host $h & ;; esac
    if [ $h = h32 ]; then run_host h32 "$(basename "$host32")"; else run_host h64 "$(basename "$host64")"; fi
    wait
done

failed=0
for h in h32 h64; do
    status=$(cat "$work/$h/status")
    if [ "$status" != 0 ]; then
        echo "run.sh: the $h host ended with status $status (seed $seed); its standard error:"
        cat "$work/$h/stderr.txt"
        failed=1
    elif [ "$(tail -n 1 "$work/$h/record.txt")" != "end of $calls calls" ]; then
        echo "run.sh: the $h host's record does not end with \"end of $calls calls\" (seed $seed)"
        failed=1
    fi
done
if [ -s "$work/h32/stderr.txt" ] || [ -s "$work/h64/stderr.txt" ]; then
    echo "run.sh: a host wrote to standard error (seed $seed):"
    for h in h32 h64; do sed "s/^/$h stderr| /" "$work/$h/stderr.txt"; done
    failed=1
fi

lines=$(wc -l <"$work/h32/record.txt")
if cmp -s "$work/h32/record.txt" "$work/h64/record.txt"; then
    echo "seed $seed: $calls calls, records equal ($lines lines); 32-bit host $(cat "$work/h32/seconds") s, 64-bit host $(cat "$work/h64/seconds") s"
else
    # The first line that differs, with the lines before it and both sides'
    # lines from there on.
    first=$(awk 'NR == FNR { a[FNR] = $0; n = FNR; next }
                 FNR > n || a[FNR] != $0 { print FNR; found = 1; exit }
                 END { if (!found) print n + 1 }' "$work/h32/record.txt" "$work/h64/record.txt")
    call=$( (sed -n "${first}p" "$work/h32/record.txt"; sed -n "${first}p" "$work/h64/record.txt") |
        sed -n 's/^c\([0-9]*\) .*/\1/p' | head -n 1)
    echo "seed $seed: the records differ from line $first (call ${call:-?}); 32-bit | 64-bit host:"
    from=$((first > 12 ? first - 12 : 1))
    if [ "$first" -gt 1 ]; then
        sed -n "${from},$((first - 1))p" "$work/h32/record.txt" | sed 's/^/   both| /'
    fi
    sed -n "${first},$((first + 6))p" "$work/h32/record.txt" | sed 's/^/ 32-bit| /'
    sed -n "${first},$((first + 6))p" "$work/h64/record.txt" | sed 's/^/ 64-bit| /'
    echo "records: $work/h32/record.txt $work/h64/record.txt"
    failed=1
fi
exit $failed
