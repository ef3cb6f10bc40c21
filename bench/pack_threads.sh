#!/usr/bin/env bash
# The pack run (ZentorUpdate -console -pack) with one pack thread against the default (one per core) on the same
# 200 MiB mixed client folder: runs alternate (so both meet the same machine load), best of RUNS each. Prints the
# ratio parallel time / one-thread time (below 1 means the threads help; target <= 0.6 on 2 cores) and checks
# that both runs wrote the same archives.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
RUNS=${RUNS:-3}

# Configured as bench/pack.sh configures it, so the two share the build folder.
build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON "-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc" \
    -- ZentorUpdate
PROGRAM="$RELEASE_BUILD/ZentorUpdate"
test -x "$PROGRAM"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pack-threads-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
SRC="$WORK/client"
mkdir -p "$SRC/text" "$SRC/bin" "$SRC/media" "$SRC/small/a" "$SRC/small/b"

# Generators are cut short by head: their broken pipes are expected.
set +o pipefail
# 200 MiB: 80 MiB text (files of 1 to 8 MiB), 40 MiB executables (4 MiB files), 60 MiB already compressed
# (files of 3 MiB), 20 MiB of 320 small files (64 KiB) in two folders.
awk 'BEGIN { srand(11); split("client map texture sound server mirror player guild quest item skill npc", w, " ");
      for (i = 0; i < 3000000; i++) printf "%08d %s=%d %s/%s.dat %.3f\n", i, w[int(rand()*12)+1], int(rand()*100000),
      w[int(rand()*12)+1], w[int(rand()*12)+1], rand() * 1000 }' | head -c $((80 << 20)) > "$WORK/text"
offset=0
for mib in 1 8 2 6 3 5 4 7 1 8 2 6 3 5 4 7 1 7; do
    tail -c +$((offset + 1)) "$WORK/text" | head -c $((mib << 20)) > "$SRC/text/part_$offset.txt"
    offset=$((offset + (mib << 20)))
done
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +100k -print0 2>/dev/null | sort -z |
    xargs -0 cat 2>/dev/null | head -c $((40 << 20)) > "$WORK/bin"
split -b 4M -d -a 3 "$WORK/bin" "$SRC/bin/exe_"
head -c $((80 << 20)) /dev/urandom | gzip -1 | head -c $((60 << 20)) > "$WORK/gz"
split -b 3M -d -a 3 "$WORK/gz" "$SRC/media/gz_"
head -c $((20 << 20)) "$WORK/text" | tr 'a-m' 'n-z' > "$WORK/small"
split -b 64K -d -a 3 "$WORK/small" "$WORK/small_"
n=0
for f in "$WORK"/small_*; do
    if [ $((n % 2)) -eq 0 ]; then mv "$f" "$SRC/small/a/"; else mv "$f" "$SRC/small/b/"; fi
    n=$((n + 1))
done
rm -f "$WORK/text" "$WORK/bin" "$WORK/gz" "$WORK/small"
set -o pipefail
FILES=$(find "$SRC" -type f | wc -l)
BYTES=$(du -cb "$SRC" | tail -1 | cut -f1)

# Wall and CPU time (user + system) of one pack run in the client folder, in microseconds. $1: pack_threads.
# The archives and manifest of the previous run go first, so every run writes them all anew.
pack_run() {
    find "$SRC" -name '*.pack' -delete
    rm -f "$SRC/patch.dat"
    printf 'pack_threads=%s\n' "$1" > "$SRC/updater.ini"
    local out
    out=$( { TIMEFORMAT='%R %U %S'; time (cd "$SRC" && "$PROGRAM" -console -pack >/dev/null); } 2>&1 | tail -1)
    awk -v t="$out" 'BEGIN { split(t, a, " "); printf "%d %d\n", a[1] * 1e6, (a[2] + a[3]) * 1e6 }'
}

# A digest of every archive but that of updater.ini, whose contents differ between the two settings.
archives_digest() {
    (cd "$SRC" && find . -name '*.pack' ! -name 'updater.ini.pack' -print0 | sort -z | xargs -0 sha256sum | sha256sum)
}

LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
BEST_ONE_WALL=""; BEST_ONE_CPU=""; BEST_PAR_WALL=""; BEST_PAR_CPU=""
ALL_ONE=""; ALL_PAR=""
for _ in $(seq "$RUNS"); do
    read -r wall cpu < <(pack_run 1)
    ONE_DIGEST=$(archives_digest)
    ALL_ONE="$ALL_ONE $((wall / 1000))"
    if [ -z "$BEST_ONE_WALL" ] || [ "$wall" -lt "$BEST_ONE_WALL" ]; then BEST_ONE_WALL=$wall; fi
    if [ -z "$BEST_ONE_CPU" ] || [ "$cpu" -lt "$BEST_ONE_CPU" ]; then BEST_ONE_CPU=$cpu; fi
    read -r wall cpu < <(pack_run 0)
    PAR_DIGEST=$(archives_digest)
    ALL_PAR="$ALL_PAR $((wall / 1000))"
    if [ -z "$BEST_PAR_WALL" ] || [ "$wall" -lt "$BEST_PAR_WALL" ]; then BEST_PAR_WALL=$wall; fi
    if [ -z "$BEST_PAR_CPU" ] || [ "$cpu" -lt "$BEST_PAR_CPU" ]; then BEST_PAR_CPU=$cpu; fi
    if [ "$ONE_DIGEST" != "$PAR_DIGEST" ]; then
        echo "the runs wrote different archives" >&2
        exit 1
    fi
done

mbps() { awk -v b="$BYTES" -v us="$1" 'BEGIN { printf "%6.1f MB/s", b / us }'; }
echo "input: $FILES files, $BYTES bytes (text, executables, gzip'd random, small files); $(nproc) cores;" \
    "best of $RUNS, alternating; load average at the start: $LOAD, at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wall ms, one thread:$ALL_ONE; one per core:$ALL_PAR"
printf "one thread:   wall %s  cpu %s\n" "$(mbps "$BEST_ONE_WALL")" "$(mbps "$BEST_ONE_CPU")"
printf "one per core: wall %s  cpu %s\n" "$(mbps "$BEST_PAR_WALL")" "$(mbps "$BEST_PAR_CPU")"
# CPU time over wall time of the best runs: how many cores each got; on a busy machine the parallel run gets
# fewer than it asks for, and the ratio says more about the load than about the program.
awk -v pw="$BEST_PAR_WALL" -v pc="$BEST_PAR_CPU" -v ow="$BEST_ONE_WALL" -v oc="$BEST_ONE_CPU" \
    'BEGIN { printf "cores used (best cpu / best wall): one thread %.2f, one per core %.2f\n", oc / ow, pc / pw }'
awk -v p="$BEST_PAR_WALL" -v o="$BEST_ONE_WALL" \
    'BEGIN { printf "ratio (one per core / one thread, wall): %.2f  (target <= 0.6)\n", p / o }'
echo "archives identical in every run: yes"
bench_row "pack_threads: 200 MiB, one per core ($(nproc)) / one thread" \
    "$(awk -v t="$BEST_PAR_WALL" 'BEGIN { printf "%.3f s", t / 1e6 }')" \
    "$(awk -v t="$BEST_ONE_WALL" 'BEGIN { printf "%.3f s", t / 1e6 }')" \
    "$(awk -v p="$BEST_PAR_WALL" -v o="$BEST_ONE_WALL" 'BEGIN { printf "%.2f", p / o }')" "<= 0.6"
