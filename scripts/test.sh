#!/usr/bin/env bash
# Installs what the project needs, builds, and runs every test: the normal build (build/ or $BUILD_DIR); the
# Windows build and its core suites under wine (scripts/test_windows.sh, build-windows/); the core and its tests
# again with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/, no window, no benchmarks); and every
# fuzz target for a short while from its seed corpus (scripts/fuzz.sh, build-fuzz/).
#
#   scripts/test.sh                  # all four
#   TEST_WINDOWS=0 scripts/test.sh   # without the Windows build
#   TEST_SANITIZERS=0 scripts/test.sh  # the normal build (and the Windows one) only
#   FUZZ_SECONDS=60 scripts/test.sh  # each fuzz target for a minute instead of 20 s
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
# The tests of the Windows program (label wine) run with the Windows part, once the program is built.
(cd "$BUILD_DIR" && ctest --output-on-failure -j "${JOBS:-2}" --timeout 600 -LE wine)

if [ "${TEST_WINDOWS:-1}" != 0 ]; then
    scripts/test_windows.sh
fi

if [ "${TEST_SANITIZERS:-1}" = 0 ]; then
    exit 0
fi

asan=${ASAN_BUILD_DIR:-build-asan}
generator=()
[ -f "$asan/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$asan" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNHOLT_SANITIZE_ADDRESS=ON \
    -DVARNHOLT_BUILD_GUI=OFF -DVARNHOLT_BUILD_BENCH=OFF >/dev/null
cmake --build "$asan" -j "${JOBS:-2}"
(cd "$asan" && ctest --output-on-failure -j "${JOBS:-2}" --timeout 600)

# Two targets at a time: each spends much of its time in system calls and waiting for its own loopback peer.
FUZZ_PARALLEL=${FUZZ_PARALLEL:-2} "$repo/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}"
