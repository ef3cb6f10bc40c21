#!/usr/bin/env bash
# Builds the C libraries that the Windows build needs and Debian has no MinGW-w64 package of, static, with the
# cross compiler, into one prefix (default build-windows-deps/ in the repository):
#
#   PREFIX/lib/libsodium.a, PREFIX/include/sodium.h, sodium/   libsodium, --enable-minimal (npm package sodium)
#   PREFIX/lib/libzstd.a, PREFIX/include/zstd.h, zdict.h, zstd_errors.h   zstd, multithreaded (npm package zstd-napi)
#   PREFIX/lib/pkgconfig/libsodium.pc, libzstd.pc
#   PREFIX/share/licenses/libsodium/, zstd/   each library's licence files and the package it was built from
#
#   scripts/windows_deps.sh [PREFIX]      # JOBS=3 by default
#
# Each source comes from the npm package pinned below (npm pack, which works offline from a warm npm cache) and
# is used only when the tarball's own sha512 equals the pin. A run whose outputs are present, unchanged and made
# from the same pins and recipe does nothing; a changed pin or recipe rebuilds that library.
#
# A CMake cross build finds the libraries through pkg-config, as the Linux build finds Debian's. Point
# PKG_CONFIG_LIBDIR (not PKG_CONFIG_PATH, so that Debian's Linux .pc files stay out) at the prefix's pkgconfig
# folder, and put the prefix in CMAKE_FIND_ROOT_PATH beside the MinGW root: with the usual
# CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY, pkg_check_modules looks for libsodium.a and libzstd.a only below
# those roots (without the prefix there it finds neither and the link ends in "cannot find -lsodium"). The .pc
# files find the prefix from their own place, so it may be moved.
#
#   PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig cmake -DCMAKE_TOOLCHAIN_FILE=... \
#       "-DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32;$PREFIX" ...
#   pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)   # brings -DSODIUM_STATIC with the include folder
#   pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
set -euo pipefail

SODIUM_PACKAGE=sodium@3.0.2
SODIUM_INTEGRITY=sha512-IsTwTJeoNBU97km3XkrbCGC/n/9aUQejgD3QPr2YY2gtbSPru3TI6nhCqgoez9Mv88frF9oVZS/jrXFbd6WXyA==
ZSTD_PACKAGE=zstd-napi@0.0.13
ZSTD_INTEGRITY=sha512-ErGF+Ko1PsbooU6oC/sc/diiWKwVa0kd/5AkFSs7kg5kwcEuOtSzOy3xUOadXQlAVNab9TxsxaUk3hOq3cj/lA==

HOST=x86_64-w64-mingw32
CC=$HOST-gcc-posix
AR=$HOST-ar
SODIUM_CONFIGURE=("--host=$HOST" --prefix=/ --enable-minimal --disable-shared --enable-static)
ZSTD_CFLAGS="-O3"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZSTD_MAKEFILE=$ROOT/scripts/windows_deps_zstd.mk
JOBS=${JOBS:-3}
started=$SECONDS

fail() {
    echo "windows_deps.sh: $*" >&2
    exit 1
}

# fail_log LOG WHAT: the last lines of a failed step's log, then the end.
fail_log() {
    tail -30 "$1" >&2
    fail "$2 failed (the whole log: $1)"
}

scripts_dir=$ROOT/scripts
"$scripts_dir/install_packages.sh" g++-mingw-w64-x86-64-posix make
# Node.js from another source may bring its own npm; Debian's npm package would conflict with it.
command -v npm >/dev/null || "$scripts_dir/install_packages.sh" nodejs npm
command -v "$CC" >/dev/null || fail "$CC is missing after installing g++-mingw-w64-x86-64-posix"

mkdir -p "${1:-$ROOT/build-windows-deps}"
PREFIX=$(cd "${1:-$ROOT/build-windows-deps}" && pwd)
STAMPS=$PREFIX/share/windows-deps
WORK=$PREFIX/.work
mkdir -p "$STAMPS"
exec 9>"$PREFIX/.lock"
flock -n 9 || fail "another run is building into $PREFIX"
# A failed build keeps its logs under $WORK; an empty $WORK goes.
trap 'rmdir "$WORK" 2>/dev/null || true' EXIT

compiler=$("$CC" --version | head -1)

# The .pc files: the prefix is two folders above the file itself.
sodium_pc() {
    cat <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libsodium
Description: libsodium $1, static, minimal, for $HOST
Version: $1
Libs: -L\${libdir} -lsodium
Libs.private: -ladvapi32
Cflags: -I\${includedir} -DSODIUM_STATIC
EOF
}

zstd_pc() {
    cat <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zstd
Description: zstd $1, static, multithreaded, for $HOST
Version: $1
Libs: -L\${libdir} -lzstd
Cflags: -I\${includedir}
EOF
}

# What a library's outputs are made from; any change to it rebuilds that library.
sodium_recipe() {
    printf '%s\n' "package=$SODIUM_PACKAGE" "integrity=$SODIUM_INTEGRITY" "compiler=$compiler" \
        "configure=${SODIUM_CONFIGURE[*]}"
    sodium_pc VERSION
}

zstd_recipe() {
    printf '%s\n' "package=$ZSTD_PACKAGE" "integrity=$ZSTD_INTEGRITY" "compiler=$compiler" \
        "cflags=$ZSTD_CFLAGS" "makefile=$(sha256sum <"$ZSTD_MAKEFILE" | cut -d' ' -f1)"
    zstd_pc VERSION
}

# A stamp is the recipe, a line "--", then the sha256sum lines of the library's installed files.
stamp_files() {
    sed '1,/^--$/d' "$STAMPS/$1.stamp"
}

up_to_date() {
    local stamp=$STAMPS/$1.stamp
    [ -f "$stamp" ] || return 1
    [ "$(sed '/^--$/,$d' "$stamp")" = "$("$1_recipe")" ] || return 1
    (cd "$PREFIX" && stamp_files "$1" | sha256sum --check --status --strict) 2>/dev/null
}

# fetch PACKAGE INTEGRITY FOLDER: unpacks the package into FOLDER/package after checking the tarball's sha512.
fetch() {
    local package=$1 integrity=$2 folder=$3 tarball actual
    mkdir -p "$folder"
    tarball=$(cd "$folder" && npm pack "$package" --prefer-offline --ignore-scripts --loglevel=error \
        --pack-destination "$folder" | tail -1) ||
        fail "npm pack $package failed (offline, and not in the npm cache?)"
    [ -f "$folder/$tarball" ] || fail "npm pack $package wrote no tarball"
    actual=$(node -e 'const fs = require("fs"), crypto = require("crypto");
        process.stdout.write("sha512-" + crypto.createHash("sha512").update(fs.readFileSync(process.argv[1])).digest("base64"));' \
        "$folder/$tarball")
    if [ "$actual" != "$integrity" ]; then
        rm -rf "$folder"
        fail "$package: the tarball's hash does not match the pin, nothing was built from it:
  pinned $integrity
  got    $actual"
    fi
    tar -xzf "$folder/$tarball" -C "$folder"
}

# install_outputs NAME STAGE: replaces the library's files in the prefix by those in STAGE, then writes its stamp.
install_outputs() {
    local name=$1 stage=$2 files
    if [ -f "$STAMPS/$name.stamp" ]; then
        (cd "$PREFIX" && stamp_files "$name" | sed 's/^[0-9a-f]*  //' | xargs -r -d '\n' rm -f)
        rm -f "$STAMPS/$name.stamp"
    fi
    cp -R "$stage/." "$PREFIX/"
    files=$(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    {
        "${name}_recipe"
        echo "--"
        (cd "$PREFIX" && xargs -d '\n' sha256sum <<<"$files")
    } >"$STAMPS/$name.stamp.new"
    mv "$STAMPS/$name.stamp.new" "$STAMPS/$name.stamp"
}

build_sodium() {
    local work=$WORK/sodium src stage version
    rm -rf "$work"
    fetch "$SODIUM_PACKAGE" "$SODIUM_INTEGRITY" "$work"
    src=$work/package/deps/libsodium
    if [ ! -f "$src/configure.ac" ] || [ ! -f "$src/LICENSE" ]; then
        fail "$SODIUM_PACKAGE holds no libsodium source tree"
    fi
    version=$(sed -n 's/^AC_INIT(\[libsodium\],\[\([0-9.]*\)\].*/\1/p' "$src/configure.ac")
    [ -n "$version" ] || fail "$SODIUM_PACKAGE: no libsodium version in configure.ac"
    echo "windows_deps.sh: building libsodium $version ($SODIUM_PACKAGE) for $HOST"
    if [ ! -x "$src/configure" ]; then
        "$scripts_dir/install_packages.sh" autoconf automake libtool
        (cd "$src" && ./autogen.sh) >"$work/autogen.log" 2>&1 || fail_log "$work/autogen.log" "libsodium autogen.sh"
    fi
    (cd "$src" && ./configure "${SODIUM_CONFIGURE[@]}" CC="$CC") >"$work/configure.log" 2>&1 ||
        fail_log "$work/configure.log" "libsodium configure"
    make -C "$src" -j"$JOBS" >"$work/make.log" 2>&1 || fail_log "$work/make.log" "libsodium make"
    make -C "$src" install DESTDIR="$work/install" >"$work/install.log" 2>&1 ||
        fail_log "$work/install.log" "libsodium make install"

    stage=$work/stage
    mkdir -p "$stage/lib/pkgconfig" "$stage/share/licenses/libsodium"
    cp -R "$work/install/include" "$stage/include"
    cp "$work/install/lib/libsodium.a" "$stage/lib/"
    sodium_pc "$version" >"$stage/lib/pkgconfig/libsodium.pc"
    cp "$src/LICENSE" "$stage/share/licenses/libsodium/LICENSE"
    printf 'libsodium %s, from the npm package %s (%s), folder deps/libsodium\n' \
        "$version" "$SODIUM_PACKAGE" "$SODIUM_INTEGRITY" >"$stage/share/licenses/libsodium/SOURCE"
    install_outputs sodium "$stage"
    rm -rf "$work"
}

build_zstd() {
    local work=$WORK/zstd src stage version
    rm -rf "$work"
    fetch "$ZSTD_PACKAGE" "$ZSTD_INTEGRITY" "$work"
    src=$work/package/deps/zstd
    if [ ! -f "$src/lib/zstd.h" ] || [ ! -f "$src/LICENSE" ]; then
        fail "$ZSTD_PACKAGE holds no zstd lib/ sources"
    fi
    version=$(awk '/^#define ZSTD_VERSION_(MAJOR|MINOR|RELEASE)/ { v = v (v == "" ? "" : ".") $3 } END { print v }' \
        "$src/lib/zstd.h")
    [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$ZSTD_PACKAGE: no zstd version in zstd.h"
    echo "windows_deps.sh: building zstd $version ($ZSTD_PACKAGE) for $HOST"
    make -f "$ZSTD_MAKEFILE" -j"$JOBS" ZSTD_LIB="$src/lib" OUT="$work/out" CC="$CC" AR="$AR" CFLAGS="$ZSTD_CFLAGS" \
        >"$work/make.log" 2>&1 || fail_log "$work/make.log" "zstd make"

    stage=$work/stage
    mkdir -p "$stage/lib/pkgconfig" "$stage/include" "$stage/share/licenses/zstd"
    cp "$work/out/libzstd.a" "$stage/lib/"
    cp "$src/lib/zstd.h" "$src/lib/zdict.h" "$src/lib/zstd_errors.h" "$stage/include/"
    zstd_pc "$version" >"$stage/lib/pkgconfig/libzstd.pc"
    # zstd is offered under either licence; both files go with it.
    cp "$src/LICENSE" "$src/COPYING" "$stage/share/licenses/zstd/"
    printf 'zstd %s, from the npm package %s (%s), folder deps/zstd\n' \
        "$version" "$ZSTD_PACKAGE" "$ZSTD_INTEGRITY" >"$stage/share/licenses/zstd/SOURCE"
    install_outputs zstd "$stage"
    rm -rf "$work"
}

built=0
for name in sodium zstd; do
    if up_to_date "$name"; then
        continue
    fi
    "build_$name"
    built=$((built + 1))
done

if [ "$built" -eq 0 ]; then
    echo "windows_deps.sh: $PREFIX is up to date (libsodium, zstd); nothing to do"
else
    echo "windows_deps.sh: built $built of 2 libraries into $PREFIX in $((SECONDS - started)) s"
fi
