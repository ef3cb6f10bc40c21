#!/usr/bin/env bash
# Builds the Windows build (scripts/build_windows.sh) and runs its tests under wine, then the tests that run
# ZentorUpdate.exe itself through wine from the Linux build (tests/wine/): no display, WINEDEBUG=-all, a
# fresh wine prefix in a temporary folder, and one wineserver started first and kept for the whole run (a
# wineserver per test process would cost a second or more each). The prefix goes at the end.
#
#   scripts/test_windows.sh             # JOBS=2 by default, as the other suites
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${WINDOWS_BUILD_DIR:-$repo/build-windows}
started=$(date +%s)

scripts/build_windows.sh

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/varnholt-wine-XXXXXX")
export WINEPREFIX WINEDEBUG=-all
# Wine spells Windows file names on the Linux side in the locale's character set: UTF-8, whatever the machine's.
export LC_ALL=C.UTF-8
# No Mono or Gecko installer prompts: nothing here needs .NET or the HTML engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
display_file=$(mktemp "${TMPDIR:-/tmp}/varnholt-display-XXXXXX")
xvfb_pid=
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$WINEPREFIX" "$display_file"
}
trap cleanup EXIT
# One X display for the Windows tests that make windows (VARNHOLT_WINE_DISPLAY; the others run without one), on
# a display number Xvfb picks itself. Without Xvfb those tests are reported skipped.
wine_display=()
if command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ ! -s "$display_file" ] || break
        sleep 0.1
    done
    if [ -s "$display_file" ]; then
        export VARNHOLT_WINE_DISPLAY=":$(head -n1 "$display_file")"
        wine_display=(env DISPLAY="$VARNHOLT_WINE_DISPLAY")
    fi
fi
# The prefix is made once, before the tests start in parallel: first the prefix, with wine's X driver told that no
# window manager runs (under Xvfb there is none, and every window hidden would wait 2 s for one), then the one
# wineserver of the run (one started before the prefix is made leaves two sets of wine's services running, and a
# navigation of the browser control then stalls for seconds), then wine's services under it. Wine's desktop is made
# on the display, so programs started with DISPLAY set can make windows; the others see no display.
"${wine_display[@]}" /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
"${wine_display[@]}" /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
"$wineserver" -w
"$wineserver" -p
"${wine_display[@]}" /usr/lib/wine/wine64 wineboot >/dev/null 2>&1

(cd "$build" && ctest --output-on-failure -j "${JOBS:-2}" --timeout 600)

# The program-level tests: ZentorUpdate.exe through wine, driven from the Linux build (tests/wine/), against nginx.
# Without the program they are reported skipped, with the reason.
linux_build=${BUILD_DIR:-$repo/build}
linux_generator=()
[ -f "$linux_build/CMakeCache.txt" ] || linux_generator=(-G Ninja)
cmake -S . -B "$linux_build" "${linux_generator[@]}" -DVARNHOLT_WINDOWS_PROGRAM="$build/ZentorUpdate.exe" >/dev/null
cmake --build "$linux_build" -j "${JOBS:-2}" --target varnholt_wine_tests
(cd "$linux_build" && ctest --output-on-failure -L wine --timeout 600)
echo "test_windows: the Windows build and its tests under wine took $(($(date +%s) - started)) s"
