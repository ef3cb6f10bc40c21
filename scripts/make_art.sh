#!/usr/bin/env bash
# Redraws the window artwork: builds the generator and writes res/<id>.png.
# Needs the fonts of fonts-urw-base35 (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
OUT_DIR=${1:-res}
generator=()
[ -f "$BUILD_DIR/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$BUILD_DIR" "${generator[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-2}" --target varnholt_make_art
mkdir -p "$OUT_DIR"
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/varnholt_make_art" "$OUT_DIR"
