#!/usr/bin/env bash
# Creating and extracting .pack archives against Info-ZIP on the same 64 MiB mixed folder, in one run:
# one archive per file on both sides (zip -6 -q, unzip -q -o), one process per file on both sides, best of
# three timings each. Prints throughput ratios (peer time / our time; above 1 means we are faster).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
RUNS=${RUNS:-3}

# The C++ runtime is linked statically into the driver: every file costs one process start here, as it does
# for zip and unzip, and loading libstdc++ would otherwise weigh more than a small file's work.
build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON "-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc" \
    -- pack_bench
TOOL="$RELEASE_BUILD/bench/pack_bench"
test -x "$TOOL"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pack-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
SRC="$WORK/src"
mkdir -p "$SRC"

# Generators are cut short by head: their broken pipes are expected.
set +o pipefail
# 64 MiB: 24 MiB text, 16 MiB executables, 16 MiB already compressed (2 MiB files), 8 MiB of 128 small files.
awk 'BEGIN { srand(7); split("client map texture sound server mirror player guild quest item skill npc", w, " ");
      for (i = 0; i < 900000; i++) printf "%08d %s=%d %s/%s.dat %.3f\n", i, w[int(rand()*12)+1], int(rand()*100000),
      w[int(rand()*12)+1], w[int(rand()*12)+1], rand() * 1000 }' | head -c $((24 << 20)) > "$WORK/text"
split -b 2M -d -a 3 "$WORK/text" "$SRC/text_"
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +100k -print0 2>/dev/null | sort -z |
    xargs -0 cat 2>/dev/null | head -c $((16 << 20)) > "$WORK/bin"
split -b 2M -d -a 3 "$WORK/bin" "$SRC/exe_"
head -c $((24 << 20)) /dev/urandom | gzip -1 | head -c $((16 << 20)) > "$WORK/gz"
split -b 2M -d -a 3 "$WORK/gz" "$SRC/gz_"
head -c $((8 << 20)) "$WORK/text" | tr 'a-m' 'n-z' > "$WORK/small"
split -b 64K -d -a 3 "$WORK/small" "$SRC/small_"
rm -f "$WORK/text" "$WORK/bin" "$WORK/gz" "$WORK/small"
set -o pipefail
mapfile -t FILES < <(cd "$SRC" && ls)
BYTES=$(du -cb "$SRC" | tail -1 | cut -f1)

# Wall and CPU time (user + system of the shell and its children) of one call, in microseconds.
measure() {
    local out
    out=$( { TIMEFORMAT='%R %U %S'; time "$1" >/dev/null; } 2>&1 | tail -1)
    awk -v t="$out" 'BEGIN { split(t, a, " "); printf "%d %d\n", a[1] * 1e6, (a[2] + a[3]) * 1e6 }'
}

# Runs ours and the peer alternately RUNS times (so both meet the same machine load) and sets
# BEST_<OURS|PEER>_<WALL|CPU> to the best time of each. $1/$2: prepare/run ours, $3/$4: prepare/run the peer.
compare() {
    BEST_OURS_WALL=""; BEST_OURS_CPU=""; BEST_PEER_WALL=""; BEST_PEER_CPU=""
    local wall cpu
    for _ in $(seq "$RUNS"); do
        "$1"; read -r wall cpu < <(measure "$2")
        if [ -z "$BEST_OURS_WALL" ] || [ "$wall" -lt "$BEST_OURS_WALL" ]; then BEST_OURS_WALL=$wall; fi
        if [ -z "$BEST_OURS_CPU" ] || [ "$cpu" -lt "$BEST_OURS_CPU" ]; then BEST_OURS_CPU=$cpu; fi
        "$3"; read -r wall cpu < <(measure "$4")
        if [ -z "$BEST_PEER_WALL" ] || [ "$wall" -lt "$BEST_PEER_WALL" ]; then BEST_PEER_WALL=$wall; fi
        if [ -z "$BEST_PEER_CPU" ] || [ "$cpu" -lt "$BEST_PEER_CPU" ]; then BEST_PEER_CPU=$cpu; fi
    done
}

PACKS=()
for f in "${FILES[@]}"; do PACKS+=("$WORK/packs/$f.pack"); done
SOURCES=()
for f in "${FILES[@]}"; do SOURCES+=("$SRC/$f"); done

prep_packs() { rm -rf "$WORK/packs" && mkdir -p "$WORK/packs"; }
prep_zips() { rm -rf "$WORK/zips" && mkdir -p "$WORK/zips"; }
ours_create() { for f in "${FILES[@]}"; do "$TOOL" pack "$WORK/packs" "$SRC/$f"; done; }
zip_create() { (cd "$SRC" && for f in "${FILES[@]}"; do zip -6 -q "$WORK/zips/$f.zip" "$f"; done); }
prep_out1() { rm -rf "$WORK/out1" && mkdir -p "$WORK/out1"; }
prep_out2() { rm -rf "$WORK/out2" && mkdir -p "$WORK/out2"; }
ours_extract() { for f in "${FILES[@]}"; do "$TOOL" extract "$WORK/out1" "$WORK/packs/$f.pack"; done; }
unzip_extract() { for f in "${FILES[@]}"; do unzip -q -o "$WORK/zips/$f.zip" -d "$WORK/out2"; done; }
ours_create_one() { "$TOOL" pack "$WORK/packs" "${SOURCES[@]}"; }
ours_extract_one() { "$TOOL" extract "$WORK/out1" "${PACKS[@]}"; }

mbps() { awk -v b="$BYTES" -v us="$1" 'BEGIN { printf "%7.1f MB/s", b / us }'; }
ratio() { awk -v peer="$1" -v ours="$2" 'BEGIN { printf "%.2f", peer / ours }'; }
report() {
    printf "%-8s wall: ours %s  %-6s %s  ratio %s | cpu: ours %s  %-6s %s  ratio %s  (target >= %s)\n" "$1" \
        "$(mbps "$BEST_OURS_WALL")" "$2" "$(mbps "$BEST_PEER_WALL")" "$(ratio "$BEST_PEER_WALL" "$BEST_OURS_WALL")" \
        "$(mbps "$BEST_OURS_CPU")" "$2" "$(mbps "$BEST_PEER_CPU")" "$(ratio "$BEST_PEER_CPU" "$BEST_OURS_CPU")" "$3"
    bench_row "pack: $1, 64 MiB, a process per file / $2 (peer time / ours)" \
        "$(awk -v t="$BEST_OURS_WALL" 'BEGIN { printf "%.3f s", t / 1e6 }')" \
        "$(awk -v t="$BEST_PEER_WALL" 'BEGIN { printf "%.3f s", t / 1e6 }')" \
        "$(ratio "$BEST_PEER_WALL" "$BEST_OURS_WALL")" ">= $3"
}

echo "input: ${#FILES[@]} files, $BYTES bytes (text, executables, gzip'd random, small files); best of $RUNS"
echo "one archive and one process per file on both sides; ratio = peer time / our time (throughput ratio)"
compare prep_packs ours_create prep_zips zip_create
report create "zip -6" 0.9
compare prep_out1 ours_extract prep_out2 unzip_extract
report extract unzip 1.0
diff -r "$SRC" "$WORK/out1" >/dev/null || { echo "extracted files differ from the sources" >&2; exit 1; }
diff -r "$SRC" "$WORK/out2" >/dev/null || { echo "unzip's files differ from the sources" >&2; exit 1; }
echo "sizes: .pack $(du -cb "$WORK/packs" | tail -1 | cut -f1) bytes, zip $(du -cb "$WORK/zips" | tail -1 | cut -f1) bytes"

prep_packs; read -r ONE_C_WALL ONE_C_CPU < <(measure ours_create_one)
prep_out1; read -r ONE_X_WALL ONE_X_CPU < <(measure ours_extract_one)
diff -r "$SRC" "$WORK/out1" >/dev/null || { echo "extracted files differ from the sources" >&2; exit 1; }
echo "ours in one process for all files: create $(mbps "$ONE_C_WALL") wall, $(mbps "$ONE_C_CPU") cpu;" \
    "extract $(mbps "$ONE_X_WALL") wall, $(mbps "$ONE_X_CPU") cpu"
