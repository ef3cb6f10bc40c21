#!/usr/bin/env bash
# The bandwidth limit measured: `ZentorUpdate -console -rate:RATE` (KiB/s, default 2048) fetching one file of
# SIZE_MIB MiB (default 10, random bytes, so its archive is as large) from nginx on loopback, against the time
# the limit allows, size / rate (5 s for the defaults). Prints each run, the median and its ratio to that time;
# target within 10 %. An unlimited run of the same is timed first, to show the limit is what sets the pace.
#
#   bench/rate.sh                           # RUNS=3, a build of the console in build-rate-release/
#   BUILD_DIR=build RATE=1024 bench/rate.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/rows.sh"
RUNS=${RUNS:-3}
RATE=${RATE:-2048}
SIZE_MIB=${SIZE_MIB:-10}

fail() {
    echo "rate.sh: $*" >&2
    exit 1
}
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || fail "RUNS must be a positive number"
[[ $RATE =~ ^[1-9][0-9]*$ ]] || fail "RATE must be a positive number of KiB/s"
[[ $SIZE_MIB =~ ^[1-9][0-9]*$ ]] || fail "SIZE_MIB must be a positive number"
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || fail "nginx is missing (scripts/setup.sh)"

if [ -n "${BUILD_DIR:-}" ]; then
    BUILD=$BUILD_DIR
else
    BUILD=$ROOT/build-rate-release
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_BUILD_TESTS=OFF \
        -DVARNHOLT_BUILD_GUI=OFF -DVARNHOLT_BUILD_BENCH=OFF >/dev/null
fi
if ! build_log=$(cmake --build "$BUILD" -j2 --target ZentorUpdate 2>&1); then
    echo "$build_log" | tail -30 >&2
    fail "the build failed"
fi
BUILD=$(cd "$BUILD" && pwd)
PROGRAM="$BUILD/ZentorUpdate"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/rate-bench-XXXXXX")
NGINX_PID=""
cleanup() {
    if [ -n "$NGINX_PID" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$WORK/www/mirror" "$WORK/client" "$WORK/nginx"
head -c "$((SIZE_MIB << 20))" /dev/urandom >"$WORK/client/big.bin"
cp "$WORK/client/big.bin" "$WORK/www/mirror/"
(cd "$WORK/www/mirror" && "$PROGRAM" -console -pack -delete) >"$WORK/pack.log" 2>&1 ||
    { tail -5 "$WORK/pack.log" >&2; fail "the pack run failed"; }
ARCHIVE_BYTES=$(stat -c %s "$WORK/www/mirror/big.bin.pack")

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for attempt in 1 2 3 4 5 6 7 8; do
    PORT=$((20000 + RANDOM % 12000))
    port_free "$PORT" || continue
    "$ROOT/scripts/nginx_conf.sh" --port "$PORT" --root "$WORK/www" --work "$WORK/nginx" --access-log off \
        >"$WORK/nginx/nginx.conf"
    "$NGINX" -q -p "$WORK/nginx/" -c "$WORK/nginx/nginx.conf" </dev/null 2>>"$WORK/nginx/stderr.log" &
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
[ -n "$NGINX_PID" ] || { cat "$WORK/nginx/stderr.log" 2>/dev/null; fail "nginx did not start"; }
MIRROR="127.0.0.1:$PORT/mirror"

seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'; }
run() { # run ARGS...: one fresh install, timed; prints the seconds
    rm -rf "$WORK/install" && mkdir "$WORK/install"
    local t0=$EPOCHREALTIME
    (cd "$WORK/install" && "$PROGRAM" -console "-mirror:$MIRROR" "$@") >"$WORK/run.log" 2>&1 ||
        { tail -5 "$WORK/run.log" >&2; fail "the run failed"; }
    seconds_since "$t0"
    cmp -s "$WORK/client/big.bin" "$WORK/install/big.bin" || fail "the install differs from the client"
}

EXPECTED=$(awk -v b="$ARCHIVE_BYTES" -v r="$RATE" 'BEGIN { printf "%.3f", b / (r * 1024) }')
echo "one archive of $ARCHIVE_BYTES bytes from $MIRROR; at $RATE KiB/s the limit allows it $EXPECTED s"
echo "  without a limit: $(run) s"
: >"$WORK/times.txt"
for i in $(seq "$RUNS"); do
    t=$(run "-rate:$RATE")
    echo "  run $i with -rate:$RATE: $t s"
    echo "$t" >>"$WORK/times.txt"
done
sort -n "$WORK/times.txt" | awk -v e="$EXPECTED" '{ t[NR] = $1 }
    END {
        m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
        printf "median %.3f s against %.3f s: ratio %.3f (target 0.9 to 1.1)\n", m, e, m / e
        printf "%.3f\n", m > "/dev/stderr"
    }' 2>"$WORK/median.txt"
MEDIAN=$(cat "$WORK/median.txt")
bench_row "rate: -rate:$RATE, $SIZE_MIB MiB / the time the limit allows" "$MEDIAN s" "$EXPECTED s" \
    "$(awk -v m="$MEDIAN" -v e="$EXPECTED" 'BEGIN { printf "%.3f", m / e }')" "0.9..1.1"
