#!/usr/bin/env bash
# Throughput of DownloadToFile against curl, both fetching the same 256 MiB file from one nginx on loopback
# in the same run. Prints the ratio ours/curl (1.0 = as fast as curl; the aim is at least 0.9).
#   bench/download.sh            (RUNS=n to change the number of timed runs, SIZE_MIB=n the file size)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-release}
RUNS=${RUNS:-11}
SIZE_MIB=${SIZE_MIB:-256}

for tool in nginx curl cmake; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "download.sh: $tool is missing (scripts/setup.sh)"; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# Release build of the driver.
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_BUILD_TESTS=OFF \
    -DVARNHOLT_BUILD_GUI=OFF -DVARNHOLT_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target download_tool >/dev/null
TOOL="$BUILD/bench/download_tool"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnholt-bench-XXXXXX")
NGINX_PID=""
cleanup() {
    if [ -n "$NGINX_PID" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/root" "$WORK/nginx"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$WORK/root/big.pack"

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for attempt in 1 2 3 4 5; do
    PORT=$((20000 + RANDOM % 40000))
    port_free "$PORT" || continue
    "$ROOT/scripts/nginx_conf.sh" --port "$PORT" --root "$WORK/root" --work "$WORK/nginx" --access-log off \
        >"$WORK/nginx/nginx.conf"
    "$NGINX" -q -p "$WORK/nginx/" -c "$WORK/nginx/nginx.conf" </dev/null &
    NGINX_PID=$!
    for _ in $(seq 100); do
        port_free "$PORT" || break
        sleep 0.05
    done
    if ! port_free "$PORT" && kill -0 "$NGINX_PID" 2>/dev/null; then
        break
    fi
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
done
[ -n "$NGINX_PID" ] || { echo "download.sh: nginx did not start"; cat "$WORK/nginx/error.log" 2>/dev/null; exit 1; }

URL="http://127.0.0.1:$PORT/big.pack"
OUT="$WORK/out.pack"

# Both must fetch the same bytes before their times mean anything.
"$TOOL" "$URL" "$OUT" && cmp -s "$OUT" "$WORK/root/big.pack" || { echo "download.sh: DownloadToFile gave other bytes"; exit 1; }
rm -f "$OUT"
curl -s -o "$OUT" "$URL" && cmp -s "$OUT" "$WORK/root/big.pack" || { echo "download.sh: curl gave other bytes"; exit 1; }

# Alternating runs, so that load from elsewhere on the machine falls on both alike.
seconds() { local t0=$EPOCHREALTIME; "$@" >/dev/null; local t1=$EPOCHREALTIME; echo "$t0 $t1" | awk '{printf "%.6f", $2 - $1}'; }
: >"$WORK/times.txt"
for i in $(seq "$RUNS"); do
    rm -f "$OUT"; ours=$(seconds "$TOOL" "$URL" "$OUT")
    rm -f "$OUT"; peer=$(seconds curl -s -o "$OUT" "$URL")
    echo "$ours $peer" >>"$WORK/times.txt"
    printf 'run %2d: DownloadToFile %.3f s   curl %.3f s\n' "$i" "$ours" "$peer"
done

awk -v mib="$SIZE_MIB" '
    function median(a, n,   i, j, t) {
        for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { ours[NR] = $1; peer[NR] = $2; pair[NR] = $2 / $1 }
    END {
        o = median(ours, NR); p = median(peer, NR); r = median(pair, NR);
        printf "DownloadToFile: %.0f MiB/s   curl: %.0f MiB/s   (medians of %d alternating runs, %d MiB file)\n", mib / o, mib / p, NR, mib;
        printf "throughput ratio ours/curl: %.3f (of medians), %.3f (median of paired runs)\n", p / o, r;
    }' "$WORK/times.txt"
