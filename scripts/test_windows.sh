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
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wineserver" -p
# The prefix is made once, before the tests start in parallel.
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1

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
