#!/usr/bin/env bash
# Unpacking through the ZIP reader against the minizip reader it replaced, in one run: one 200 MiB deflated
# .pack (text, executables and incompressible bytes) and 2,000 small ones (1 to 16 KiB of text), each set read
# by one process per reader, every entry inflated, CRC-checked and written to a file. Best of three, the two
# readers alternating; prints wall and CPU time and the ratio (minizip time / our time; above 1 means we are
# faster; target >= 1.0).
#
#   bench/unpack.sh                 # builds into build-release/ (or BUILD_DIR)
#   RUNS=5 bench/unpack.sh
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
RUNS=${RUNS:-3}

build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON -- pack_bench unpack_tool
PACK="$RELEASE_BUILD/bench/pack_bench"
UNPACK="$RELEASE_BUILD/bench/unpack_tool"
test -x "$PACK" && test -x "$UNPACK"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/unpack-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/big" "$WORK/small" "$WORK/packs/big" "$WORK/packs/small"

# Generators are cut short by head: their broken pipes are expected.
set +o pipefail
{
    awk 'BEGIN { srand(7); split("client map texture sound server mirror player guild quest item skill npc", w, " ");
          for (i = 0; i < 3000000; i++) printf "%08d %s=%d %s/%s.dat %.3f\n", i, w[int(rand()*12)+1],
          int(rand()*100000), w[int(rand()*12)+1], w[int(rand()*12)+1], rand() * 1000 }' | head -c $((100 << 20))
    find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +100k -print0 2>/dev/null | sort -z |
        xargs -0 cat 2>/dev/null | head -c $((70 << 20))
    head -c $((30 << 20)) /dev/urandom
} >"$WORK/big/client.dat"
head -c $((24 << 20)) "$WORK/big/client.dat" | split -a 4 -d -b 12K - "$WORK/small/part_"
set -o pipefail
# 2,000 files of 1 to 16 KiB.
mapfile -t SMALL < <(cd "$WORK/small" && ls | head -2000)
(cd "$WORK/small" && ls | tail -n +2001 | xargs -r rm -f)
i=0
for f in "${SMALL[@]}"; do
    truncate -s $(((i * 7919) % (15 << 10) + 1024)) "$WORK/small/$f"
    i=$((i + 1))
done
"$PACK" pack "$WORK/packs/big" "$WORK/big/client.dat"
SMALL_SOURCES=()
for f in "${SMALL[@]}"; do SMALL_SOURCES+=("$WORK/small/$f"); done
"$PACK" pack "$WORK/packs/small" "${SMALL_SOURCES[@]}"
BIG_PACKS=("$WORK/packs/big/client.dat.pack")
SMALL_PACKS=()
for f in "${SMALL[@]}"; do SMALL_PACKS+=("$WORK/packs/small/$f.pack"); done

# Both readers unpack what was packed.
for reader in ours minizip; do
    rm -rf "$WORK/out" && mkdir "$WORK/out"
    "$UNPACK" "$reader" "$WORK/out" "${BIG_PACKS[@]}"
    cmp -s "$WORK/out/3_0" "$WORK/big/client.dat" || lib_fail "$reader: the big file differs"
    rm -rf "$WORK/out" && mkdir "$WORK/out"
    "$UNPACK" "$reader" "$WORK/out" "${SMALL_PACKS[@]}"
    cmp -s "$WORK/out/2002_0" "$WORK/small/${SMALL[1999]}" || lib_fail "$reader: a small file differs"
done

# Wall and CPU time (user + system) of one call, in microseconds.
measure() {
    local out
    out=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null; } 2>&1 | tail -1)
    awk -v t="$out" 'BEGIN { split(t, a, " "); printf "%d %d\n", a[1] * 1e6, (a[2] + a[3]) * 1e6 }'
}

# compare LABEL BYTES ARCHIVE...: best of RUNS for each reader, alternating.
compare() {
    local label=$1 bytes=$2
    shift 2
    local best_ours_wall="" best_ours_cpu="" best_mz_wall="" best_mz_cpu="" wall cpu reader
    for _ in $(seq "$RUNS"); do
        for reader in ours minizip; do
            rm -rf "$WORK/out" && mkdir "$WORK/out"
            read -r wall cpu < <(measure "$UNPACK" "$reader" "$WORK/out" "$@")
            if [ "$reader" = ours ]; then
                if [ -z "$best_ours_wall" ] || [ "$wall" -lt "$best_ours_wall" ]; then best_ours_wall=$wall; fi
                if [ -z "$best_ours_cpu" ] || [ "$cpu" -lt "$best_ours_cpu" ]; then best_ours_cpu=$cpu; fi
            else
                if [ -z "$best_mz_wall" ] || [ "$wall" -lt "$best_mz_wall" ]; then best_mz_wall=$wall; fi
                if [ -z "$best_mz_cpu" ] || [ "$cpu" -lt "$best_mz_cpu" ]; then best_mz_cpu=$cpu; fi
            fi
        done
    done
    awk -v l="$label" -v b="$bytes" -v ow="$best_ours_wall" -v oc="$best_ours_cpu" -v mw="$best_mz_wall" \
        -v mc="$best_mz_cpu" 'BEGIN {
        printf "%-22s wall: ours %7.1f MB/s  minizip %7.1f MB/s  ratio %.2f | cpu: ours %7.1f MB/s  minizip %7.1f MB/s  ratio %.2f\n",
            l, b / ow, b / mw, mw / ow, b / oc, b / mc, mc / oc }'
    bench_row "unpack: $label / minizip (minizip time / ours)" \
        "$(awk -v t="$best_ours_wall" 'BEGIN { printf "%.3f s", t / 1e6 }')" \
        "$(awk -v t="$best_mz_wall" 'BEGIN { printf "%.3f s", t / 1e6 }')" \
        "$(awk -v o="$best_ours_wall" -v m="$best_mz_wall" 'BEGIN { printf "%.2f", m / o }')" ">= 1.0"
}

BIG_BYTES=$(stat -c %s "$WORK/big/client.dat")
SMALL_BYTES=$(du -cb "${SMALL_SOURCES[@]}" | tail -1 | cut -f1)
echo "big: 1 archive, $BIG_BYTES bytes ($(stat -c %s "${BIG_PACKS[0]}") packed); small: ${#SMALL_PACKS[@]} archives," \
    "$SMALL_BYTES bytes; best of $RUNS; ratio = minizip time / our time"
compare "200 MiB, 1 archive" "$BIG_BYTES" "${BIG_PACKS[@]}"
compare "2,000 small archives" "$SMALL_BYTES" "${SMALL_PACKS[@]}"
