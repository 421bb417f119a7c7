#!/bin/sh
# A long equivalence run: run.sh on many seeds, in parallel jobs, each job
# in a Wine prefix of its own (so that each pair of hosts has the failure log
# to itself), and a summary at the end.
#
#   long-run.sh --parts PARTS --out DIR [--first F] [--seeds K] [--calls N]
#               [--jobs J] [--enable CASE]... [--locale LOCALE]
#
# Seeds F to F+K-1 (default 1 and 100), N calls each (default 1000, which
# load the device module about 240 times: the simulator's Windows build
# leaves a thread-local storage index in the process at each load, and a
# process that has loaded it about 1,000 times dies; in the 64-bit run that
# process is the helper), J jobs (default 4, at most 4: the machine is
# shared). The prefixes are made
# in DIR at the first run and kept for the next. A seed whose records are
# equal leaves nothing behind; one that differs keeps its folder
# DIR/seed-S and its report in DIR/job-J.log. The summary, with how often
# each export and mode gave each result and each log site was written,
# goes to standard output and to DIR/summary.txt; the exit status is 1 when
# a seed differed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
parts='' out='' first=1 seeds=100 calls=1000 jobs=4 enable='' locale=''
while [ $# -gt 0 ]; do
    case $1 in
    --parts) parts=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") ;;
    --out) out=$2 ;;
    --first) first=$2 ;;
    --seeds) seeds=$2 ;;
    --calls) calls=$2 ;;
    --jobs) jobs=$2 ;;
    --enable) enable="$enable --enable $2" ;;
    --locale) locale=$2 ;;
    *) echo "long-run.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
if [ -z "$parts" ] || [ -z "$out" ]; then
    echo "usage: long-run.sh --parts PARTS --out DIR [--first F] [--seeds K] [--calls N] [--jobs J] [--enable CASE]... [--locale L]" >&2
    exit 2
fi
if [ "$jobs" -gt 4 ]; then
    echo "long-run.sh: at most 4 jobs" >&2
    exit 2
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# tally RECORD: a line per call's result and per log line written.
tally() {
    awk '/^c[0-9]+ call write_file_to_disk\(/ { what = "write_file_to_disk" }
         /^c[0-9]+ call write_file_to_dongle\(/ {
             match($0, /mode=-?[0-9]+/)
             mode = substr($0, RSTART + 5, RLENGTH - 5)
             if (mode != "0" && mode != "1") mode = "other"
             what = "write_file_to_dongle, mode " mode
         }
         /^c[0-9]+ result / { print "result " $3 " from " what }
         /^c[0-9]+ log / && match($0, /line number:[0-9]+/) {
             print "log site " substr($0, RSTART + 12, RLENGTH - 12)
         }' "$1"
}

# job J: the seeds F+J, F+J+jobs, ... below F+K.
job() {
    log=$out/job-$1.log
    : >"$log"
    : >"$out/tally-$1.txt"
    seed=$((first + $1))
    while [ "$seed" -lt $((first + seeds)) ]; do
        # shellcheck disable=SC2086 # $enable is a list of options
        if sh "$here/run.sh" --parts "$parts" --work "$out/seed-$seed" --seed "$seed" \
            --calls "$calls" --prefix "$out/prefix-$1" ${locale:+--locale "$locale"} $enable \
            >>"$log" 2>&1; then
            tally "$out/seed-$seed/h32/record.txt" >>"$out/tally-$1.txt"
            rm -rf "$out/seed-$seed"
        else
            echo "DIFFERENT seed $seed" >>"$log"
        fi
        seed=$((seed + jobs))
    done
}

start=$(date +%s)
j=0
while [ "$j" -lt "$jobs" ]; do
    job "$j" &
    j=$((j + 1))
done
wait
end=$(date +%s)

equal=$(cat "$out"/job-*.log | grep -c ': .* calls, records equal' || true)
different=$(cat "$out"/job-*.log | grep '^DIFFERENT seed' | sed 's/DIFFERENT seed //' | sort -n | tr '\n' ' ')
{
    echo "equivalence long run, $(date -u +%Y-%m-%d)"
    echo "seeds $first to $((first + seeds - 1)), $calls calls each, $jobs jobs; flags:${enable:- none}; locale: ${locale:-unset}"
    echo "seeds with equal records: $equal of $seeds ($((equal * calls)) calls)"
    echo "seeds that differ or failed: ${different:-none}"
    echo "wall time: $((end - start)) s"
    echo "in the seeds with equal records, how often:"
    cat "$out"/tally-*.txt | sort | uniq -c | sort -k2,2 -k4 | sed 's/^/  /'
} | tee "$out/summary.txt"
[ -z "$different" ]
