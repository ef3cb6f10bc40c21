#!/usr/bin/env bash
# The Windows build: cross-compiles with MinGW-w64 (cmake/mingw-w64.cmake) into build-windows/ (or
# $WINDOWS_BUILD_DIR), static, so build-windows/ZentorUpdate.exe is one program that needs nothing installed
# beside it. The libraries Debian has no MinGW build of come from scripts/windows_deps.sh (into
# build-windows-deps/, or $WINDOWS_DEPS_DIR) when that script is there. Packages: scripts/setup.sh.
#
#   scripts/build_windows.sh            # configure and build everything of the Windows build, tests included
#   scripts/build_windows.sh TARGET...  # only those targets
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${WINDOWS_BUILD_DIR:-$repo/build-windows}
deps=${WINDOWS_DEPS_DIR:-$repo/build-windows-deps}

deps_option=()
if [ -x scripts/windows_deps.sh ]; then
    scripts/windows_deps.sh "$deps"
fi
if [ -d "$deps/lib/pkgconfig" ]; then
    deps_option=(-DVARNHOLT_WINDOWS_DEPS="$deps")
fi

generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
mkdir -p "$build"
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "${deps_option[@]}" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
grep -h "Layers in the Windows build" "$build/configure.log" || true
if [ $# -gt 0 ]; then
    cmake --build "$build" -j "${JOBS:-2}" --target "$@"
else
    cmake --build "$build" -j "${JOBS:-2}"
fi
if [ -f "$build/ZentorUpdate.exe" ]; then
    echo "build_windows: $build/ZentorUpdate.exe ($(stat -c %s "$build/ZentorUpdate.exe") bytes)"
    if [ -f "$build/ship/ZentorUpdate.exe" ]; then
        echo "build_windows: $build/ship/ZentorUpdate.exe, what a release publishes:" \
            "$(stat -c %s "$build/ship/ZentorUpdate.exe") bytes, no debug information"
    fi
else
    echo "build_windows: ZentorUpdate.exe is not in the Windows build yet (the shell joins it with its layers" \
        "and app/win32/); the layers above were built" >&2
fi
