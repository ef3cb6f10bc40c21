# Sourced by bench/*.sh and scripts/demo.sh: the repository, the release build, nginx on a loopback port.
#   . "$(dirname "$0")/../scripts/lib.sh"
# Sets ROOT (the repository) and RELEASE_BUILD (BUILD_DIR, or build-release in the repository).

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RELEASE_BUILD=${BUILD_DIR:-$ROOT/build-release}

lib_fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# require_tools TOOL...: ends the script when one is missing.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || lib_fail "$tool is missing (scripts/setup.sh)"
    done
}

# build_release DIR [CMAKE_OPTION...] -- TARGET...: a Release build in DIR (tests and window off unless an option
# says otherwise), the targets built with -j2. On a failed build the compiler's last lines go to standard error and
# the script ends; the full log stays in DIR/bench-build.log. The tree built is BUILD_SOURCE, or ROOT.
build_release() {
    local dir=$1
    shift
    local options=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    [ "${1:-}" = -- ] || lib_fail "build_release: no -- before the targets"
    shift
    local src=${BUILD_SOURCE:-$ROOT}
    mkdir -p "$dir"
    if ! cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_BUILD_TESTS=OFF \
        -DVARNHOLT_BUILD_GUI=OFF "${options[@]}" >"$dir/bench-build.log" 2>&1 ||
        ! cmake --build "$dir" -j2 --target "$@" >>"$dir/bench-build.log" 2>&1; then
        tail -40 "$dir/bench-build.log" >&2
        lib_fail "the build in $dir failed"
    fi
}

# port_free PORT: nothing accepts connections on 127.0.0.1:PORT.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

NGINX_PID=""
NGINX_PORT=""
# start_nginx ROOT WORK [nginx_conf.sh OPTION...]: nginx serving ROOT on a free loopback port, its configuration
# and logs in WORK. Sets NGINX_PORT and NGINX_PID; ends the script with nginx's errors when it does not start.
# Ports are taken below the usual ephemeral range (32768 and up), where the clients' own connections get theirs.
start_nginx() {
    local root=$1 work=$2
    shift 2
    local nginx
    nginx=$(command -v nginx || echo /usr/sbin/nginx)
    [ -x "$nginx" ] || lib_fail "nginx is missing (scripts/setup.sh)"
    mkdir -p "$work"
    local port attempt
    for attempt in 1 2 3 4 5 6 7 8; do
        port=$((20000 + RANDOM % 12000))
        port_free "$port" || continue
        "$ROOT/scripts/nginx_conf.sh" --port "$port" --root "$root" --work "$work" "$@" >"$work/nginx.conf"
        "$nginx" -q -p "$work/" -c "$work/nginx.conf" </dev/null 2>>"$work/stderr.log" &
        NGINX_PID=$!
        for _ in $(seq 100); do
            port_free "$port" || break
            sleep 0.05
        done
        if ! port_free "$port" && kill -0 "$NGINX_PID" 2>/dev/null; then
            NGINX_PORT=$port
            return 0
        fi
        stop_nginx
    done
    cat "$work/stderr.log" "$work/error.log" >&2 2>/dev/null || true
    lib_fail "nginx did not start"
}

# stop_nginx: ends the nginx start_nginx started, if any; for the scripts' exit traps.
stop_nginx() {
    if [ -n "$NGINX_PID" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=""
    fi
}
