#!/usr/bin/env bash
# Installs every Debian package the project needs (idempotent; as root, or through sudo), then configures and
# builds into build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake g++ ninja-build pkg-config
    qt6-base-dev qt6-webengine-dev libgl-dev
    libcurl4-openssl-dev zlib1g-dev libminizip-dev libsodium-dev libzstd-dev zstd
    libgtest-dev libgmock-dev libbenchmark-dev openssl
    nginx zip unzip curl hyperfine jq python3 strace linux-perf
    e2fsprogs mount coreutils
    xvfb xauth xdotool imagemagick
    fonts-urw-base35
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64
)

scripts/install_packages.sh "${packages[@]}"
# The packaged nginx service is not needed: tests start their own on free loopback ports.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet nginx 2>/dev/null; then
    systemctl stop nginx || true
fi

BUILD_DIR=${BUILD_DIR:-build}
generator=()
[ -f "$BUILD_DIR/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-2}"
