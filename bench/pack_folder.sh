#!/usr/bin/env bash
# The pack run (ZentorUpdate -console -pack) of N small files all in one folder against the same N files spread
# over folders of 100, for each N of SIZES: best of RUNS each, alternating. Packing must stay linear in the size of
# a folder: prints the time per file of each layout and the ratio one folder / spread (target <= 1.3 at every N).
# BUILD_SOURCE=<tree> BUILD_DIR=<dir> measures another tree's program (for instance an earlier commit's).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
RUNS=${RUNS:-3}
SIZES=${SIZES:-"2000 4000 8000"}

build_release "$RELEASE_BUILD" -- ZentorUpdate
PROGRAM="$RELEASE_BUILD/ZentorUpdate"
test -x "$PROGRAM"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pack-folder-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# N files of 1 to 4 KiB of text: in one folder ($2 = one) or in folders of 100 ($2 = spread).
make_client() {
    local n=$1 layout=$2 dir=$3
    mkdir -p "$dir"
    awk -v n="$n" -v layout="$layout" -v dir="$dir" 'BEGIN {
        srand(5)
        for (i = 0; i < n; i++) {
            folder = layout == "one" ? dir "/data" : dir "/data/d" int(i / 100)
            if (i % 100 == 0 || layout == "one" && i == 0) system("mkdir -p \"" folder "\"")
            size = 1024 + int(rand() * 3072)
            line = sprintf("record %d of the client, some text that deflates %d\n", i, rand() * 1e6)
            s = ""
            while (length(s) < size) s = s line
            printf "%s", substr(s, 1, size) > (folder "/file" i ".dat")
            close(folder "/file" i ".dat")
        }
    }'
}

# Wall time of one pack run in $1, in milliseconds; the archives and manifest of the run before go first.
pack_run() {
    find "$1" -name '*.pack' -delete
    rm -f "$1/patch.dat"
    local start end
    start=$(date +%s%N)
    (cd "$1" && "$PROGRAM" -console -pack >/dev/null)
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

echo "program: $PROGRAM; $(nproc) cores; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%6s  %10s  %10s  %12s  %12s  %s\n" files "one (ms)" "spread (ms)" "one us/file" "spread us/f" "one/spread"
STATUS=0
for n in $SIZES; do
    make_client "$n" one "$WORK/one-$n"
    make_client "$n" spread "$WORK/spread-$n"
    best_one=""
    best_spread=""
    for _ in $(seq "$RUNS"); do
        t=$(pack_run "$WORK/one-$n")
        if [ -z "$best_one" ] || [ "$t" -lt "$best_one" ]; then best_one=$t; fi
        t=$(pack_run "$WORK/spread-$n")
        if [ -z "$best_spread" ] || [ "$t" -lt "$best_spread" ]; then best_spread=$t; fi
    done
    lines=$(wc -l < "$WORK/one-$n/patch.dat")
    if [ "$lines" -ne "$n" ]; then
        echo "the one-folder run listed $lines of $n files" >&2
        exit 1
    fi
    ratio=$(awk -v a="$best_one" -v b="$best_spread" 'BEGIN { printf "%.2f", a / b }')
    printf "%6d  %10d  %10d  %12.0f  %12.0f  %s\n" "$n" "$best_one" "$best_spread" \
        "$(awk -v t="$best_one" -v n="$n" 'BEGIN { print t * 1000 / n }')" \
        "$(awk -v t="$best_spread" -v n="$n" 'BEGIN { print t * 1000 / n }')" "$ratio"
    if awk -v r="$ratio" 'BEGIN { exit !(r > 1.3) }'; then STATUS=1; fi
    bench_row "pack_folder: $n files in one folder / in folders of 100" "$best_one ms" "$best_spread ms" "$ratio" "<= 1.3"
    rm -rf "$WORK/one-$n" "$WORK/spread-$n"
done
echo "target: one/spread <= 1.3 at every size; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $STATUS
