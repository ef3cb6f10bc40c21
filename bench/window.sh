#!/usr/bin/env bash
# A fresh install of 2,000 small files (0.5-4 KiB) through the main window under Xvfb (software rendering, no
# GPU) against the same through `ZentorUpdate -console`, from nginx on loopback. Both sides read the mirror list
# from the same update server and fetch from the same mirror; they alternate (console, window, ...) after one
# untimed warm-up of each. Prints the medians and two ratios:
#   run      the window's time from Start until it shows the last line (bench/window_run.cpp) against the
#            console's whole process                                                 target window/console <= 1.2
#   process  the window program's whole process (web engine start and news page included) against the console's
#
#   bench/window.sh                        # RUNS=5, FILES=2000, a Release build in build-window-release/
#   BUILD_DIR=build RUNS=3 bench/window.sh # an existing build (it must have the window and the benchmarks)
#
# After every run the install is compared with the client (diff -r); a difference or a failed run ends the
# script with status 1.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/rows.sh"
RUNS=${RUNS:-5}
FILES=${FILES:-2000}
SEED=${SEED:-20240611}

fail() {
    echo "window.sh: $*" >&2
    exit 1
}
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || fail "RUNS must be a positive number, not '$RUNS'"
[[ $FILES =~ ^[1-9][0-9]*$ ]] || fail "FILES must be a positive number, not '$FILES'"
for tool in cmake python3 awk diff Xvfb; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh)"
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || fail "nginx is missing (scripts/setup.sh)"

if [ -n "${BUILD_DIR:-}" ]; then
    BUILD=$BUILD_DIR
else
    BUILD=$ROOT/build-window-release
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_BUILD_TESTS=OFF \
        -DVARNHOLT_BUILD_GUI=ON -DVARNHOLT_BUILD_BENCH=ON >/dev/null
fi
if ! build_log=$(cmake --build "$BUILD" -j2 --target ZentorUpdate window_run 2>&1); then
    echo "$build_log" | tail -30 >&2
    fail "the build failed"
fi
BUILD=$(cd "$BUILD" && pwd)
PROGRAM="$BUILD/ZentorUpdate"
WINDOW_RUN="$BUILD/bench/window_run"
[ -x "$PROGRAM" ] && [ -x "$WINDOW_RUN" ] || fail "the build did not produce $PROGRAM and $WINDOW_RUN"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/window-bench-XXXXXX")
NGINX_PID=""
XVFB_PID=""
cleanup() {
    for pid in $NGINX_PID $XVFB_PID; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The client, published with the program's own -pack --------------------------------------------------------
python3 - "$WORK/client" "$FILES" "$SEED" <<'PY'
import os, random, sys

dest, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(f"window-{seed}")
for i in range(count):
    folder = "" if i % 50 == 0 else "d%02d/s%d/" % (i % 25, (i // 25) % 4)
    path = os.path.join(dest, folder + "f%05d.bin" % i)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(rng.randbytes(rng.randint(512, 4096)))
PY
WWW="$WORK/www"
mkdir -p "$WWW/varnholt/updates/news"
cp -a "$WORK/client" "$WWW/mirror"
(cd "$WWW/mirror" && "$PROGRAM" -console -pack -delete) >"$WORK/pack.log" 2>&1 ||
    { tail -5 "$WORK/pack.log" >&2; fail "the pack run failed"; }
printf '<!DOCTYPE html><html><body style="background:#15130f;color:#e8dcc0"><h1>News</h1><p>%s</p></body></html>\n' \
    "The mirror is up." >"$WWW/varnholt/updates/news/news.html"

# --- nginx on a free loopback port -----------------------------------------------------------------------------
mkdir -p "$WORK/nginx"
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for attempt in 1 2 3 4 5 6 7 8; do
    PORT=$((20000 + RANDOM % 12000))
    port_free "$PORT" || continue
    "$ROOT/scripts/nginx_conf.sh" --port "$PORT" --root "$WWW" --work "$WORK/nginx" --access-log off \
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
SERVER="127.0.0.1:$PORT"
printf '%s/mirror Bench mirror\n' "$SERVER" >"$WWW/varnholt/updates/mirror.dat"

# --- Xvfb: an X server without a GPU; Qt draws through Mesa's software renderer ---------------------------------
for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.05
    done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
        export DISPLAY=":$n"
        break
    fi
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
done
[ -n "$XVFB_PID" ] || fail "Xvfb did not start"
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
unset WAYLAND_DISPLAY

# --- Timing ----------------------------------------------------------------------------------------------------
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }'; }
prep() { rm -rf "$WORK/install" && mkdir "$WORK/install"; }
check() {
    if ! diff -r -x .zentorupdate.lock -x .zentorupdate.release -x .zentorupdate.index "$WORK/client" "$WORK/install" >"$WORK/diff.txt" 2>&1; then
        head -5 "$WORK/diff.txt" >&2
        fail "the install is not equal to the client after the $1 run"
    fi
}
console() {
    (cd "$WORK/install" && "$PROGRAM" -console "-server:$SERVER") >"$WORK/console.log" 2>&1 ||
        { tail -5 "$WORK/console.log" >&2; fail "the console run failed"; }
}
window() { # prints the window's own Start-to-last-line time
    (cd "$WORK/install" && "$WINDOW_RUN" "$SERVER" 2>"$WORK/window.log") ||
        { tail -5 "$WORK/window.log" >&2; fail "the window run failed"; }
}

echo "fresh install of $FILES files from $SERVER, DISPLAY=$DISPLAY (Xvfb), $RUNS runs of each side"
prep; console; check console
prep; window >/dev/null; check window
: >"$WORK/times.txt"
for i in $(seq "$RUNS"); do
    prep; t0=$EPOCHREALTIME; console; c=$(seconds_since "$t0"); check console
    prep; t0=$EPOCHREALTIME; w=$(window); p=$(seconds_since "$t0"); check window
    printf '  run %d: console %7.3f s   window: run %7.3f s, process %7.3f s\n' "$i" "$c" "$w" "$p"
    echo "$c $w $p" >>"$WORK/times.txt"
done
awk '
    function median(a, n,   i, j, t) {
        for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { c[NR] = $1; w[NR] = $2; p[NR] = $3 }
    END {
        mc = median(c, NR); mw = median(w, NR); mp = median(p, NR)
        printf "medians: console %.3f s, window run %.3f s, window process %.3f s\n", mc, mw, mp
        printf "window run / console:     %.2f   (target <= 1.2)\n", mw / mc
        printf "window process / console: %.2f\n", mp / mc
        printf "%.6f %.6f %.6f\n", mc, mw, mp > "/dev/stderr"
    }' "$WORK/times.txt" 2>"$WORK/medians.txt"
read -r MED_CONSOLE MED_WINDOW MED_PROCESS <"$WORK/medians.txt"
bench_row "window: $FILES small, the window's run / console" "$MED_WINDOW s" "$MED_CONSOLE s" \
    "$(awk -v w="$MED_WINDOW" -v c="$MED_CONSOLE" 'BEGIN { printf "%.2f", w / c }')" "<= 1.2"
bench_row "window: $FILES small, the window's process / console" "$MED_PROCESS s" "$MED_CONSOLE s" \
    "$(awk -v w="$MED_PROCESS" -v c="$MED_CONSOLE" 'BEGIN { printf "%.2f", w / c }')" "-"
