#!/usr/bin/env bash
# Whole-file checksum throughput against `cat FILE > /dev/null` on the same file, both from the page cache.
# Prints the throughput ratio checksum/cat (1.0 = as fast as reading the file and throwing it away; target >= 0.9).
#   bench/checksum.sh            (BUILD_DIR, SIZE_MIB, RUNS may be set in the environment)
set -euo pipefail

. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
build=$RELEASE_BUILD
size_mib=${SIZE_MIB:-256}
runs=${RUNS:-30}

build_release "$build" -DVARNHOLT_BUILD_BENCH=ON -- checksum_file checksum_bench
bench_built

work=$(mktemp -d "${TMPDIR:-/tmp}/checksum-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/data.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"

# Warm the page cache so that both sides read memory, not the disk.
cat "$file" >/dev/null
cat "$file" >/dev/null

# The number must be the real sum, or the timing means nothing.
sum=$("$build/bench/checksum_file" "$file" | cut -f1)
if command -v python3 >/dev/null; then
    expected=$(python3 - "$file" <<'PY'
import sys, array
data = open(sys.argv[1], "rb").read()
whole = len(data) // 4 * 4
words = array.array("I")
words.frombytes(data[:whole])
if sys.byteorder == "big":
    words.byteswap()
total = sum(words) + int.from_bytes(data[whole:], "little")
print(hex(total & 0xFFFFFFFF))
PY
)
    if [ "$sum" != "$expected" ]; then
        echo "checksum_file gave $sum, expected $expected" >&2
        exit 1
    fi
    echo "checksum of ${size_mib} MiB: $sum (checked)"
fi

# hyperfine sends each command's output to /dev/null.
hyperfine -N --style basic --warmup 3 --runs "$runs" --export-json "$work/times.json" \
    -n cat "cat $file" \
    -n checksum "$build/bench/checksum_file $file"

jq -r --argjson mib "$size_mib" '
    (.results[] | select(.command == "cat")) as $cat
    | (.results[] | select(.command == "checksum")) as $sum
    | "cat:      \($mib / $cat.median | floor) MiB/s (median \($cat.median * 1000 | . * 100 | floor / 100) ms)",
      "checksum: \($mib / $sum.median | floor) MiB/s (median \($sum.median * 1000 | . * 100 | floor / 100) ms)",
      "throughput ratio checksum/cat: median \($cat.median / $sum.median | . * 1000 | floor / 1000), mean \($cat.mean / $sum.mean | . * 1000 | floor / 1000)"
' "$work/times.json"
read -r cat_median sum_median < <(jq -r '[(.results[] | select(.command == "cat") | .median),
    (.results[] | select(.command == "checksum") | .median)] | @tsv' "$work/times.json")
bench_row "checksum: ${size_mib} MiB / cat (cat time / ours)" "$(printf '%.4f s' "$sum_median")" \
    "$(printf '%.4f s' "$cat_median")" \
    "$(awk -v c="$cat_median" -v s="$sum_median" 'BEGIN { printf "%.2f", c / s }')" ">= 0.9"

echo
echo "Kernel on a buffer in memory:"
"$build/bench/checksum_bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^BM_'
