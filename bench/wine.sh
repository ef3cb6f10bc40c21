#!/usr/bin/env bash
# The Windows program under wine against wine's own tools on the same tree, both on the Linux side of wine's Z:
# drive: a fresh install of a real game's files (ZentorUpdate.exe -console from nginx on loopback) against
# `xcopy /E` of the same tree, and a start in the current install (the second after the install, through the
# install index) against `dir /s` of it. One wine prefix and one wineserver for the whole run (made first,
# untimed); one untimed warm-up of each side, then RUNS alternating timed runs; prints the medians and ratios.
# Targets: install / xcopy <= 2, current check / dir <= 2.
#
#   bench/wine.sh                  # the whole game (GAME, default the SuperTuxKart data in /work/data/x), RUNS=3
#   FILES=500 RUNS=1 bench/wine.sh # every n-th file of the game, so about 500 of them
#   WINDOWS_PROGRAM=path/ZentorUpdate.exe (default build-windows/ZentorUpdate.exe: scripts/build_windows.sh)
#
# The game is published with the Linux program's -pack (build-release/, or BUILD_DIR). Without wine or the
# Windows program the rows are reported skipped, with the reason, and the script ends with status 0.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
RUNS=${RUNS:-3}
FILES=${FILES:-0}
GAME=${GAME:-/work/data/x/supertuxkart-data_1.4+dfsg-2_all}
WINDOWS_PROGRAM=${WINDOWS_PROGRAM:-$ROOT/build-windows/ZentorUpdate.exe}
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || lib_fail "RUNS must be a positive number"
[[ $FILES =~ ^[0-9]+$ ]] || lib_fail "FILES must be a number (0: every file of the game)"

INSTALL_ROW="wine: fresh install of the game / xcopy /E"
CHECK_ROW="wine: current check / dir /s"
skip() {
    echo "wine.sh: skipped: $1"
    bench_skip "$INSTALL_ROW" "$1"
    bench_skip "$CHECK_ROW" "$1"
    exit 0
}
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$WINE" ] && [ -x "$WINESERVER" ] || skip "wine64 is not installed (scripts/setup.sh)"
[ -f "$WINDOWS_PROGRAM" ] || skip "no $WINDOWS_PROGRAM (scripts/build_windows.sh builds it)"
[ -d "$GAME" ] || skip "no game data at $GAME"
require_tools curl find

build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON -- ZentorUpdate
PROGRAM="$RELEASE_BUILD/ZentorUpdate"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/wine-bench-XXXXXX")
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    "$WINESERVER" -k 2>/dev/null || true
    stop_nginx
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }'; }
winpath() { local p="Z:$1"; echo "${p//\//\\}"; }

# The game's regular files (its links point outside the tree), every n-th of them for FILES.
mapfile -t ALL < <(cd "$GAME" && find . -type f -printf '%P\n' | LC_ALL=C sort)
STEP=1
[ "$FILES" -eq 0 ] || [ "$FILES" -ge "${#ALL[@]}" ] || STEP=$(((${#ALL[@]} + FILES - 1) / FILES))
TREE=$WORK/tree
mkdir -p "$TREE"
for ((i = 0; i < ${#ALL[@]}; i += STEP)); do echo "${ALL[i]}"; done >"$WORK/list.txt"
(cd "$GAME" && xargs -d '\n' cp --parents -t "$TREE" <"$WORK/list.txt")
COUNT=$(wc -l <"$WORK/list.txt")
echo "the tree: $COUNT of the game's ${#ALL[@]} files, $(du -sh --apparent-size "$TREE" | cut -f1) ($GAME)"

mkdir -p "$WORK/www"
cp -a "$TREE" "$WORK/www/mirror"
(cd "$WORK/www/mirror" && "$PROGRAM" -console -pack -delete) >"$WORK/pack.log" 2>&1 ||
    { tail -5 "$WORK/pack.log" >&2; lib_fail "the pack run failed"; }
start_nginx "$WORK/www" "$WORK/nginx" --access-log off
MIRROR="127.0.0.1:$NGINX_PORT/mirror"

t0=$EPOCHREALTIME
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p
"$WINE" wineboot -i >"$WORK/wineboot.log" 2>&1 || { cat "$WORK/wineboot.log" >&2; lib_fail "wineboot failed"; }
# No display here: without the null display driver, wine waits 3-10 s for a desktop that cannot start each time a
# program of the GUI subsystem starts (ZentorUpdate.exe is one, xcopy and cmd are not), which no Windows desktop does.
"$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$WORK/wineboot.log" 2>&1 ||
    { cat "$WORK/wineboot.log" >&2; lib_fail "the null display driver could not be set"; }
echo "wine prefix made in $(seconds_since "$t0" | cut -c1-5) s"

INSTALL=$WORK/install
COPY=$WORK/copy
# no_crash WHAT: wine reports a fault in the program on its output, and the status may still be 0.
no_crash() {
    if grep -aq "Unhandled" "$WORK/run.log"; then
        grep -a -m1 "Unhandled" "$WORK/run.log" >&2
        lib_fail "ZentorUpdate.exe crashed in $1"
    fi
}
ours_install() {
    rm -rf "$INSTALL" && mkdir "$INSTALL"
    local t0=$EPOCHREALTIME
    (cd "$INSTALL" && "$WINE" "$WINDOWS_PROGRAM" -console "-mirror:$MIRROR") >"$WORK/run.log" 2>&1 ||
        { tail -5 "$WORK/run.log" >&2; lib_fail "ZentorUpdate.exe failed to install the game"; }
    seconds_since "$t0"
    no_crash "the fresh install"
    diff -r -x '.zentorupdate.*' "$TREE" "$INSTALL" >"$WORK/diff.txt" 2>&1 ||
        { head -5 "$WORK/diff.txt" >&2; lib_fail "the install differs from the tree"; }
}
peer_install() {
    rm -rf "$COPY"
    local t0=$EPOCHREALTIME
    "$WINE" xcopy /E /I /Q /Y "$(winpath "$TREE")" "$(winpath "$COPY")" >"$WORK/xcopy.log" 2>&1 ||
        { tail -5 "$WORK/xcopy.log" >&2; lib_fail "xcopy failed"; }
    seconds_since "$t0"
    diff -r "$TREE" "$COPY" >/dev/null || lib_fail "xcopy's copy differs from the tree"
}
ours_check() {
    local t0=$EPOCHREALTIME
    (cd "$INSTALL" && "$WINE" "$WINDOWS_PROGRAM" -console "-mirror:$MIRROR") >"$WORK/run.log" 2>&1 ||
        { tail -5 "$WORK/run.log" >&2; lib_fail "ZentorUpdate.exe failed in the current install"; }
    seconds_since "$t0"
    no_crash "the current install"
    tail -1 "$WORK/run.log" | grep -q "All files have been updated" ||
        lib_fail "the start in a current install did not end with the closing line"
    ! grep -q '^Downloading: ' "$WORK/run.log" || lib_fail "the start in a current install fetched a file"
}
peer_check() {
    local t0=$EPOCHREALTIME
    "$WINE" cmd /c dir /s "$(winpath "$INSTALL")" >"$WORK/dir.log" 2>&1 || lib_fail "dir /s failed"
    seconds_since "$t0"
    grep -q "Total files listed" "$WORK/dir.log" || lib_fail "dir /s listed nothing"
}

median_of() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

ours_install >/dev/null
peer_install >/dev/null
: >"$WORK/install.txt"
for i in $(seq "$RUNS"); do
    o=$(ours_install)
    p=$(peer_install)
    printf '  install run %d: ZentorUpdate.exe %8.3f s   xcopy /E %8.3f s\n' "$i" "$o" "$p"
    echo "$o $p" >>"$WORK/install.txt"
done

# The install's entries are racy until its files are 3 s older than their recording: the first start reads them
# again and records them anew, and from then on the index vouches for them.
sleep 3.5
ours_check >/dev/null
peer_check >/dev/null
: >"$WORK/check.txt"
for i in $(seq "$RUNS"); do
    o=$(ours_check)
    p=$(peer_check)
    printf '  check run %d: ZentorUpdate.exe %8.3f s   dir /s %8.3f s\n' "$i" "$o" "$p"
    echo "$o $p" >>"$WORK/check.txt"
done

io=$(cut -d' ' -f1 "$WORK/install.txt" | median_of)
ip=$(cut -d' ' -f2 "$WORK/install.txt" | median_of)
co=$(cut -d' ' -f1 "$WORK/check.txt" | median_of)
cp_=$(cut -d' ' -f2 "$WORK/check.txt" | median_of)
echo "medians of $RUNS: install $io s against xcopy /E $ip s: $(ratio "$io" "$ip") (target <= 2);" \
    "current check $co s against dir /s $cp_ s: $(ratio "$co" "$cp_") (target <= 2)"
bench_row "$INSTALL_ROW ($COUNT files)" "$io s" "$ip s" "$(ratio "$io" "$ip")" "<= 2"
bench_row "$CHECK_ROW ($COUNT files)" "$co s" "$cp_ s" "$(ratio "$co" "$cp_")" "<= 2"
