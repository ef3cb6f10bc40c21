#!/usr/bin/env bash
# The Windows program's window under wine against its console under wine: a fresh install of 2,000 small files
# (0.5-4 KiB) from nginx on loopback, through the window (ZentorUpdate.exe on an Xvfb, Start clicked with xdotool)
# and through `ZentorUpdate.exe -console`. One wine prefix made for windows and one wineserver for the whole run
# (made first, untimed); one untimed warm-up of each side, then RUNS alternating timed runs; prints the medians:
#   run      the window's time from the click on Start until the run has written its install index (its last
#            step before the closing line) against the console's whole process      target window/console <= 1.2
#   process  the window program's time from its start (window, mirror list, news page) to the same point
#
#   bench/wine_window.sh                       # RUNS=5, FILES=2000
#   WINDOWS_PROGRAM=path/ZentorUpdate.exe      # default build-windows/ZentorUpdate.exe (scripts/build_windows.sh)
#
# The client is published with the Linux program's -pack (build-release/, or BUILD_DIR). After every run the
# install is compared with the client (diff -r); a difference or a failed run ends the script with status 1.
# Without wine, Xvfb, xdotool or the Windows program the row is reported skipped, with the reason (status 0).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
RUNS=${RUNS:-5}
FILES=${FILES:-2000}
SEED=${SEED:-20240611}
WINDOWS_PROGRAM=${WINDOWS_PROGRAM:-$ROOT/build-windows/ZentorUpdate.exe}
PROBE=$(dirname "$WINDOWS_PROGRAM")/window_probe.exe
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || lib_fail "RUNS must be a positive number"
[[ $FILES =~ ^[1-9][0-9]*$ ]] || lib_fail "FILES must be a positive number"

ROW="wine: fresh install of $FILES small files, window / console"
skip() {
    echo "wine_window.sh: skipped: $1"
    bench_skip "$ROW" "$1"
    exit 0
}
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$WINE" ] && [ -x "$WINESERVER" ] || skip "wine64 is not installed (scripts/setup.sh)"
[ -f "$WINDOWS_PROGRAM" ] && [ -f "$PROBE" ] || skip "no $WINDOWS_PROGRAM and $PROBE (scripts/build_windows.sh)"
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh)"
done
require_tools python3 diff awk

build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON -- ZentorUpdate
PROGRAM="$RELEASE_BUILD/ZentorUpdate"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/wine-window-bench-XXXXXX")
XVFB_PID=""
cleanup() {
    "$WINESERVER" -k 2>/dev/null || true
    stop_nginx
    [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }'; }

# --- The client, published with the Linux program's -pack ----------------------------------------------------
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
    { tail -5 "$WORK/pack.log" >&2; lib_fail "the pack run failed"; }
printf '<html><body><h1>News</h1><p>The mirror is up.</p></body></html>\n' >"$WWW/varnholt/updates/news/news.html"
start_nginx "$WWW" "$WORK/nginx" --access-log off
SERVER="127.0.0.1:$NGINX_PORT"
printf '%s/mirror Bench mirror\n' "$SERVER" >"$WWW/varnholt/updates/mirror.dat"

# --- Xvfb and the wine prefix ------------------------------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do
    [ ! -s "$WORK/display" ] || break
    sleep 0.05
done
[ -s "$WORK/display" ] || lib_fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$WORK/display")"
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
# In this order: the prefix, no window manager to wait for, its first server gone, then one server for the run.
{
    "$WINE" wineboot -i &&
        "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f &&
        "$WINESERVER" -w && "$WINESERVER" -p && "$WINE" wineboot
} >"$WORK/wineboot.log" 2>&1 </dev/null || { cat "$WORK/wineboot.log" >&2; lib_fail "the wine prefix failed"; }

# --- Timing --------------------------------------------------------------------------------------------------
INSTALL=$WORK/install
prep() {
    rm -rf "$INSTALL" && mkdir "$INSTALL"
    printf 'server=%s\n' "$SERVER" >"$INSTALL/updater.ini"
}
check() {
    diff -r -x '.zentorupdate.*' -x updater.ini "$WORK/client" "$INSTALL" >"$WORK/diff.txt" 2>&1 ||
        { head -5 "$WORK/diff.txt" >&2; lib_fail "the install differs from the client after the $1 run"; }
}
probe() { "$WINE" "$PROBE" </dev/null 2>/dev/null | tr -d '\r'; }
console() {
    prep
    local t0=$EPOCHREALTIME
    (cd "$INSTALL" && "$WINE" "$WINDOWS_PROGRAM" -console) >"$WORK/console.log" 2>&1 </dev/null ||
        { tail -5 "$WORK/console.log" >&2; lib_fail "the console run failed"; }
    seconds_since "$t0"
    check console
}
# Prints "run process": from the click, and from the program's start, until the install index is written.
window() {
    prep
    local t0=$EPOCHREALTIME line start
    (cd "$INSTALL" && exec "$WINE" "$WINDOWS_PROGRAM") >"$WORK/window.log" 2>&1 </dev/null &
    local pid=$!
    # Shown (the mirror list is in, the window centred), then its Start button.
    for _ in $(seq 600); do
        line=$(probe | awk '/^0 #32770 .* visible=1 .*text=Varnholt - Client Updater$/ { shown = 1 }
            shown && /^1 Button id=1 / { print; exit }')
        [ -z "$line" ] || break
        sleep 0.05
    done
    [ -n "$line" ] || lib_fail "the window did not show"
    # rect=left,top,right,bottom of Start: its middle.
    read -r x y < <(echo "$line" | sed -E 's/.* rect=([0-9-]+),([0-9-]+),([0-9-]+),([0-9-]+) .*/\1 \2 \3 \4/' |
        awk '{ print int(($1 + $3) / 2), int(($2 + $4) / 2) }')
    xdotool mousemove "$x" "$y"
    start=$EPOCHREALTIME
    xdotool click 1
    for _ in $(seq 12000); do
        [ ! -e "$INSTALL/.zentorupdate.index" ] || break
        kill -0 "$pid" 2>/dev/null || lib_fail "the window program ended during the run"
        sleep 0.005
    done
    [ -e "$INSTALL/.zentorupdate.index" ] || lib_fail "the window's run did not end"
    local run process
    run=$(seconds_since "$start")
    process=$(seconds_since "$t0")
    for _ in $(seq 200); do
        probe | grep -q 'text=All files have been updated, hope you have fun.' && break
        sleep 0.05
    done
    probe | grep -q 'text=All files have been updated, hope you have fun.' ||
        lib_fail "the window did not end with the closing line"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    check window
    echo "$run $process"
}

median_of() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "fresh install of $FILES files from $SERVER under wine, DISPLAY=$DISPLAY (Xvfb), $RUNS runs of each side"
console >/dev/null
window >/dev/null
: >"$WORK/times.txt"
for i in $(seq "$RUNS"); do
    c=$(console)
    read -r r p < <(window)
    printf '  run %d: console %7.3f s   window: run %7.3f s, process %7.3f s\n' "$i" "$c" "$r" "$p"
    echo "$c $r $p" >>"$WORK/times.txt"
done
mc=$(cut -d' ' -f1 "$WORK/times.txt" | median_of)
mr=$(cut -d' ' -f2 "$WORK/times.txt" | median_of)
mp=$(cut -d' ' -f3 "$WORK/times.txt" | median_of)
echo "medians: console $mc s, window run $mr s, window process $mp s"
echo "window run / console:     $(ratio "$mr" "$mc")   (target <= 1.2)"
echo "window process / console: $(ratio "$mp" "$mc")"
bench_row "$ROW" "$mr s" "$mc s" "$(ratio "$mr" "$mc")" "<= 1.2"
