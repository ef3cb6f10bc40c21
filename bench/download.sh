#!/usr/bin/env bash
# Throughput of DownloadToFile against curl, both fetching the same 256 MiB file from one nginx on loopback
# in the same run. Prints the ratio ours/curl (1.0 = as fast as curl; the aim is at least 0.9).
#   bench/download.sh            (RUNS=n to change the number of timed runs, SIZE_MIB=n the file size)
# With FILES=n (n > 1) both fetch n small files of FILE_KIB KiB each instead, one after the other in one
# process (curl from one config file): what a run with many small archives costs per request.
#   FILES=2000 bench/download.sh
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
RUNS=${RUNS:-11}
SIZE_MIB=${SIZE_MIB:-256}
FILES=${FILES:-1}
FILE_KIB=${FILE_KIB:-4}

require_tools nginx curl cmake

# Release build of the driver.
build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON -- download_tool
TOOL="$RELEASE_BUILD/bench/download_tool"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnholt-bench-XXXXXX")
cleanup() {
    stop_nginx
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/root"
if [ "$FILES" -le 1 ]; then
    head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$WORK/root/big.pack"
else
    head -c "$((FILES * FILE_KIB * 1024))" /dev/urandom >"$WORK/all.bin"
    (cd "$WORK/root" && split -a 5 -d -b "$((FILE_KIB * 1024))" "$WORK/all.bin" f)
    rm "$WORK/all.bin"
fi

start_nginx "$WORK/root" "$WORK/nginx" --access-log off
BASE="http://127.0.0.1:$NGINX_PORT"
OUT="$WORK/out"
# The arguments of download_tool and curl's config file: one URL and one local file per resource.
TOOL_ARGS=()
: >"$WORK/curl.conf"
for path in "$WORK"/root/*; do
    name=$(basename "$path")
    TOOL_ARGS+=("$BASE/$name" "$OUT/$name")
    printf 'url = "%s"\noutput = "%s"\n' "$BASE/$name" "$OUT/$name" >>"$WORK/curl.conf"
done
COUNT=$((${#TOOL_ARGS[@]} / 2))
ours_fetch() { "$TOOL" "${TOOL_ARGS[@]}"; }
curl_fetch() { curl -s -K "$WORK/curl.conf"; }
fresh_out() { rm -rf "$OUT"; mkdir "$OUT"; }

# Both must fetch the same bytes before their times mean anything (ours keeps its resume side file,
# .<name>.ifrange.tmp, beside a complete file).
fresh_out; ours_fetch && diff -r -q -x ".*.ifrange.tmp" "$OUT" "$WORK/root" >/dev/null || { echo "download.sh: DownloadToFile gave other bytes"; exit 1; }
fresh_out; curl_fetch && diff -r -q "$OUT" "$WORK/root" >/dev/null || { echo "download.sh: curl gave other bytes"; exit 1; }

# Alternating runs, so that load from elsewhere on the machine falls on both alike.
seconds() { local t0=$EPOCHREALTIME; "$@" >/dev/null; local t1=$EPOCHREALTIME; echo "$t0 $t1" | awk '{printf "%.6f", $2 - $1}'; }
: >"$WORK/times.txt"
for i in $(seq "$RUNS"); do
    fresh_out; ours=$(seconds ours_fetch)
    fresh_out; peer=$(seconds curl_fetch)
    echo "$ours $peer" >>"$WORK/times.txt"
    printf 'run %2d: DownloadToFile %.3f s   curl %.3f s\n' "$i" "$ours" "$peer"
done

awk -v mib="$SIZE_MIB" -v count="$COUNT" -v kib="$FILE_KIB" '
    function median(a, n,   i, j, t) {
        for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { ours[NR] = $1; peer[NR] = $2; pair[NR] = $2 / $1 }
    END {
        o = median(ours, NR); p = median(peer, NR); r = median(pair, NR);
        if (count == 1)
            printf "DownloadToFile: %.0f MiB/s   curl: %.0f MiB/s   (medians of %d alternating runs, %d MiB file)\n", mib / o, mib / p, NR, mib;
        else
            printf "DownloadToFile: %.0f files/s   curl: %.0f files/s   (medians of %d alternating runs, %d files of %d KiB)\n", count / o, count / p, NR, count, kib;
        printf "throughput ratio ours/curl: %.3f (of medians), %.3f (median of paired runs)\n", p / o, r;
        printf "%.6f %.6f\n", o, p > "/dev/stderr"
    }' "$WORK/times.txt" 2>"$WORK/medians.txt"
read -r ours_median curl_median <"$WORK/medians.txt"
if [ "$FILES" -le 1 ]; then
    what="$SIZE_MIB MiB"
else
    what="$COUNT files of $FILE_KIB KiB"
fi
bench_row "download: $what / curl (curl time / ours)" "$(printf '%.3f s' "$ours_median")" \
    "$(printf '%.3f s' "$curl_median")" \
    "$(awk -v o="$ours_median" -v p="$curl_median" 'BEGIN { printf "%.2f", p / o }')" ">= 0.9"
