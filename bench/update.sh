#!/usr/bin/env bash
# The whole update, timed against plain tools doing the least the same job needs, in one run on this machine.
# Every row alternates ours and the peer (ours, peer, ours, peer, ...) after one untimed warm-up of each, and
# prints the medians and their ratio:
#
#   1  fresh install of 10,000 small files (0.5-4 KiB) from nginx on loopback: ZentorUpdate -console (manifest,
#      checksums, downloads, unpacking, flushes) against one curl process fetching the same archives on one
#      keep-alive connection (curl -K)                                              target ours/peer <= 0.9
#   2  fresh install of 1,000 of those files through the latency proxy (RTT_MS, 20 ms round trips): ours
#      against curl --parallel --parallel-max 8 fetching the same archives          target ours/peer <= 1.1
#   3  fresh install of 4 x 64 MiB (half random, half text): ours against curl fetching the archives on one
#      connection, then unzip -o -q of each                                         target ours/peer <= 0.8
#   4  verifying a current install of all of the above (10,000 small files and the large ones): ours (with
#      -verify, every file read, when the program has it) against cat of every file; reported as a throughput
#      ratio, peer time / our time                                                  target peer/ours >= 0.9
#   5  ZentorUpdate -console -pack of a ~200 MiB mixed folder on 2 cores, default threads against
#      pack_threads=1 in updater.ini (skipped while the setting does not exist) target default/one <= 0.6
#   The start of -console -help is timed by bench/console_start.sh, not here.
#
#   bench/update.sh                      # every row, RUNS=5 timed runs of each side
#   RUNS=1 ROWS=1,3 bench/update.sh      # some rows, fewer runs
#   RTT_MS=50 bench/update.sh            # another round-trip time for row 2
#   CONNECTIONS=4 bench/update.sh        # passes -connections:4 to ours when the program has the switch
#   PACK_THREADS_SETTING=yes|no          # row 5 with or without asking the program whether it knows pack_threads
#
# Our install is compared with the client (diff -r) after every one of our runs; any difference, a failed run
# or a peer that fetched other bytes ends the script with a message and a non-zero status.
#
# The page cache cannot be dropped here (that needs root, and the machine is shared), so nothing is timed cold:
# both sides read the mirror's files and the install from memory, warmed alike by their untimed first runs.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
RUNS=${RUNS:-5}
ROWS=${ROWS:-1,2,3,4,5}
RTT_MS=${RTT_MS:-20}
CONNECTIONS=${CONNECTIONS:-}
PACK_THREADS_SETTING=${PACK_THREADS_SETTING:-auto}
SEED=${SEED:-20240611}

fail() {
    echo "update.sh: $*" >&2
    exit 1
}
want_row() { [[ ",$ROWS," == *",$1,"* ]]; }
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || fail "RUNS must be a positive number, not '$RUNS'"
[[ $ROWS =~ ^[1-5](,[1-5])*$ ]] || fail "ROWS must be row numbers 1-5 separated by commas, not '$ROWS'"
[[ $RTT_MS =~ ^[0-9]+$ ]] && [ "$RTT_MS" -gt 0 ] || fail "RTT_MS must be a positive number of milliseconds"
[[ $PACK_THREADS_SETTING =~ ^(auto|yes|no)$ ]] || fail "PACK_THREADS_SETTING must be auto, yes or no"
[ -z "$CONNECTIONS" ] || [[ $CONNECTIONS =~ ^[1-9][0-9]*$ ]] || fail "CONNECTIONS must be a positive number"

require_tools cmake curl unzip python3 awk diff nginx

# --- Release build: the console program and the latency proxy ------------------------------------------------
build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON -- ZentorUpdate latency_proxy
PROGRAM="$RELEASE_BUILD/ZentorUpdate"
PROXY="$RELEASE_BUILD/bench/latency_proxy"
[ -x "$PROGRAM" ] && [ -x "$PROXY" ] || fail "the build did not produce $PROGRAM and $PROXY"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/update-bench-XXXXXX")
PROXY_PID=""
cleanup() {
    if [ -n "$PROXY_PID" ]; then
        kill "$PROXY_PID" 2>/dev/null || true
        wait "$PROXY_PID" 2>/dev/null || true
    fi
    stop_nginx
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- What this build offers: the switches and settings that came later are used only when it has them -------
# A run against a closed port ends with status 1 when the program accepts the option and 2 when it does not.
probe() { # probe DIR ARGS...: the program's exit status in DIR
    local dir=$1
    shift
    local rc=0
    (cd "$dir" && timeout 30 "$PROGRAM" -console -mirror:127.0.0.1:1 "$@") >/dev/null 2>&1 || rc=$?
    echo "$rc"
}
mkdir -p "$WORK/probe"
CONNECTIONS_SWITCH=()
if [ -n "$CONNECTIONS" ]; then
    if [ "$(probe "$WORK/probe" "-connections:$CONNECTIONS")" != 2 ]; then
        CONNECTIONS_SWITCH=("-connections:$CONNECTIONS")
    else
        echo "note: this build has no -connections switch; CONNECTIONS=$CONNECTIONS is not passed"
    fi
fi
ROW_TAG=${CONNECTIONS_SWITCH[0]:+ (${CONNECTIONS_SWITCH[0]})}
# Row 4 reads every file: with the install index a current install is otherwise not read at all (bench/index.sh).
VERIFY_SWITCH=()
if [ "$(probe "$WORK/probe" -verify)" != 2 ]; then
    VERIFY_SWITCH=(-verify)
fi
printf 'pack_threads=1\n' >"$WORK/probe/updater.ini"
PACK_THREADS=$PACK_THREADS_SETTING
if [ "$PACK_THREADS" = auto ]; then
    PACK_THREADS=no
    if [ "$(probe "$WORK/probe")" != 2 ] || "$PROGRAM" -console -help 2>/dev/null | grep -q pack_threads; then
        PACK_THREADS=yes
    fi
fi
rm -rf "$WORK/probe"

# --- Test data, the same bytes in every run of the script (SEED) -----------------------------------------------
# client/small: 10,000 files of 512-4096 random bytes, most in 25 x 4 folders; client/large: 4 x 64 MiB, each
# MiB either random or word text; mixed: the pack row's folder.
make_files() { # make_files KIND DEST
    python3 - "$1" "$2" "$SEED" <<'PY'
import os, random, sys

kind, dest, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(f"{kind}-{seed}")
words = ("client map texture sound server mirror player guild quest item skill npc castle river forest "
         "sword shield potion dragon varnholt kelvorn").split()


def text_pool(size):
    out, n = [], 0
    while n < size:
        line = "%08d %s=%d %s/%s.dat %.3f\n" % (n, rng.choice(words), rng.randrange(100000), rng.choice(words),
                                              rng.choice(words), rng.random() * 1000)
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


POOL = text_pool(4 << 20) if kind != "small" else b""
POOL2 = POOL + POOL


def text(size):  # at most 4 MiB of the pool, from anywhere in it
    start = rng.randrange(len(POOL))
    return POOL2[start:start + size]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


if kind == "small":
    for i in range(10000):
        folder = "" if i % 50 == 0 else "d%02d/s%d/" % (i % 25, (i // 25) % 4)
        write(os.path.join(dest, folder + "f%05d.bin" % i), rng.randbytes(rng.randint(512, 4096)))
elif kind == "large":
    mib = 1 << 20
    for k in range(4):
        blocks = [rng.randbytes(mib) if b % 2 == 0 else text(mib) for b in range(64)]
        write(os.path.join(dest, "large%d.bin" % k), b"".join(blocks))
elif kind == "mixed":
    # ~200 MiB: 80 MiB text, 48 MiB random, 48 MiB of random with runs of zeros, 3,000 small files of each kind.
    for k in range(20):
        write(os.path.join(dest, "text/t%02d.txt" % k), text(4 << 20))
    for k in range(12):
        write(os.path.join(dest, "media/r%02d.ogg" % k), rng.randbytes(4 << 20))
    for k in range(12):
        parts = []
        for _ in range(256):
            parts.append(rng.randbytes(8192))
            parts.append(bytes(8192))
        write(os.path.join(dest, "system/b%02d.dll" % k), b"".join(parts))
    for i in range(3000):
        size = rng.randint(1024, 16384)
        data = text(size) if i % 2 else rng.randbytes(size)
        write(os.path.join(dest, "data/d%02d/x%04d.dat" % (i % 30, i)), data)
PY
}

START=$EPOCHREALTIME
say() { printf '\n== %s  (%s s)\n' "$*" "$(awk -v a="$START" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')"; }
say "Making the test client in $WORK (seed $SEED)"
CLIENT="$WORK/client"
make_files small "$CLIENT/small"
if want_row 3 || want_row 4; then
    make_files large "$CLIENT/large"
fi
FILES=$(find "$CLIENT" -type f | wc -l)

# One pack of the whole client with the program's own -pack; each row's mirror is a folder whose patch.dat holds
# that row's lines of the pack's manifest, beside links to the same archives.
WWW="$WORK/www"
mkdir -p "$WWW"
cp -a "$CLIENT" "$WWW/all"
say "Publishing it: ZentorUpdate -console -pack -delete"
t0=$EPOCHREALTIME
(cd "$WWW/all" && "$PROGRAM" -console -pack -delete) >"$WORK/pack.log" 2>&1 ||
    { tail -5 "$WORK/pack.log" >&2; fail "the pack run failed"; }
echo "packed in $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s:" \
    "$(wc -l <"$WWW/all/patch.dat") manifest lines, $(du -sb "$WWW/all" | cut -f1) bytes published"
[ "$(wc -l <"$WWW/all/patch.dat")" -eq "$FILES" ] || fail "the manifest should list $FILES files"
make_mirror() { # make_mirror NAME AWK-FILTER: a mirror folder with the matching manifest lines
    mkdir -p "$WWW/$1"
    # By path: the pack's line order is no order to pick every tenth file by.
    LC_ALL=C sort -t $'\t' -k2,2 "$WWW/all/patch.dat" | awk -F'\t' "$2" >"$WWW/$1/patch.dat"
    ln -s ../all/small "$WWW/$1/small"
    ln -s ../all/large "$WWW/$1/large"
}
make_mirror small 'index($2, "small\\") == 1'
make_mirror few 'index($2, "small\\") == 1 && ++n % 10 == 1'
make_mirror large 'index($2, "large\\") == 1'
# link_listed MIRROR FROM DEST [SUFFIX]: hard links in DEST to the files of FROM that MIRROR's manifest lists
# (with SUFFIX appended to each path): the client an install must equal, the archives a peer must fetch.
link_listed() {
    mkdir -p "$3"
    awk -F'\t' -v suffix="${4:-}" '{ p = $2; gsub(/\\/, "/", p); print p suffix }' "$WWW/$1/patch.dat" |
        (cd "$2" && xargs -d '\n' cp -l --parents -t "$3")
}

# --- nginx on a free loopback port, the latency proxy in front of it --------------------------------------------
start_nginx "$WWW" "$WORK/nginx" --access-log off
SERVER="127.0.0.1:$NGINX_PORT"

# --- Timing ---------------------------------------------------------------------------------------------------
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }'; }
# run_ours DIR MIRROR [ARGS...]: one console update in DIR; ends the script unless it succeeds.
run_ours() {
    local dir=$1 mirror=$2
    shift 2
    if ! (cd "$dir" && "$PROGRAM" -console "-mirror:$mirror" "${CONNECTIONS_SWITCH[@]}" "$@") \
        >"$WORK/ours.log" 2>&1; then
        tail -5 "$WORK/ours.log" >&2
        fail "ZentorUpdate -console -mirror:$mirror failed in $dir"
    fi
}
# same_tree REFERENCE INSTALL: the install holds the reference's files and nothing else but the updater's own.
same_tree() {
    if ! diff -r -x .zentorupdate.lock -x .zentorupdate.release -x .zentorupdate.index "$1" "$2" >"$WORK/diff.txt" 2>&1; then
        head -5 "$WORK/diff.txt" >&2
        fail "the install $2 is not equal to the client $1"
    fi
}
# compare ROW PREPARE_OURS OURS CHECK_OURS PREPARE_PEER PEER CHECK_PEER: one untimed warm-up of each side, then
# RUNS alternating timed runs; appends "row ours-median peer-median" to the results.
compare() {
    local row=$1 prep_ours=$2 ours=$3 check_ours=$4 prep_peer=$5 peer=$6 check_peer=$7 t0 i
    "$prep_ours"; "$ours"; "$check_ours"
    "$prep_peer"; "$peer"; "$check_peer"
    : >"$WORK/times.txt"
    for i in $(seq "$RUNS"); do
        "$prep_ours"; t0=$EPOCHREALTIME; "$ours"; local o; o=$(seconds_since "$t0"); "$check_ours"
        "$prep_peer"; t0=$EPOCHREALTIME; "$peer"; local p; p=$(seconds_since "$t0"); "$check_peer"
        printf '  run %d: ours %8.3f s   peer %8.3f s\n' "$i" "$o" "$p"
        echo "$o $p" >>"$WORK/times.txt"
    done
    awk -v row="$row" '
        function median(a, n,   i, j, t) {
            for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        { ours[NR] = $1; peer[NR] = $2 }
        END { printf "%s %.6f %.6f\n", row, median(ours, NR), median(peer, NR) }' "$WORK/times.txt" >>"$WORK/results.txt"
}
: >"$WORK/results.txt"
nothing() { :; }
# curl_config MIRROR BASE-URL OUT-DIR: a curl -K file fetching every archive of MIRROR's manifest into OUT-DIR.
curl_config() {
    awk -F'\t' -v base="$2" -v out="$3" '{
        p = $2; gsub(/\\/, "/", p)
        printf "url = \"%s/%s.pack\"\noutput = \"%s/%s.pack\"\n", base, p, out, p
    }' "$WWW/$1/patch.dat"
}
# fetch CONFIG [CURL-ARGS...]: the peer's transfers; each one's count of new connections goes to connects.txt.
fetch() {
    local config=$1
    shift
    curl -sS -f --no-progress-meter --create-dirs -w '%{num_connects}\n' "$@" -K "$config" >"$WORK/connects.txt" ||
        fail "curl -K $config failed"
}
# same_archives EXPECTED DIR CONNECTIONS: the peer fetched exactly the mirror's archives, on so many connections
# at most. nginx ends a keep-alive connection after 1,000 requests (keepalive_requests), so every 1,000 transfers
# may take one more.
same_archives() {
    diff -r "$1" "$2" >"$WORK/diff.txt" 2>&1 || { head -5 "$WORK/diff.txt" >&2; fail "the peer fetched other archives"; }
    local n max
    n=$(awk '{ n += $1 } END { print n + 0 }' "$WORK/connects.txt")
    max=$(($3 + ($(wc -l <"$WORK/connects.txt") - 1) / 1000))
    [ "$n" -le "$max" ] || fail "the peer opened $n connections, more than $max"
    [ -n "${PEER_CONNECTIONS_SHOWN[$2]:-}" ] || echo "  the peer used $n connections for $(wc -l <"$WORK/connects.txt") archives"
    PEER_CONNECTIONS_SHOWN[$2]=1
}
declare -A PEER_CONNECTIONS_SHOWN=()

# --- Row 1: 10,000 small files on loopback ------------------------------------------------------------------------
if want_row 1; then
    say "Row 1: fresh install of 10,000 small files from $SERVER (ours) / curl -K, one connection (peer)"
    link_listed small "$CLIENT" "$WORK/ref1"
    link_listed small "$WWW/all" "$WORK/archives1" .pack
    curl_config small "http://$SERVER/small" "$WORK/peer1" >"$WORK/curl1.cfg"
    prep1() { rm -rf "$WORK/install1" && mkdir "$WORK/install1"; }
    ours1() { run_ours "$WORK/install1" "$SERVER/small"; }
    check1() { same_tree "$WORK/ref1" "$WORK/install1"; }
    peer_prep1() { rm -rf "$WORK/peer1"; }
    peer1() { fetch "$WORK/curl1.cfg"; }
    peer_check1() { same_archives "$WORK/archives1" "$WORK/peer1" 1; }
    compare 1 prep1 ours1 check1 peer_prep1 peer1 peer_check1
    rm -rf "$WORK/install1" "$WORK/peer1" "$WORK/ref1" "$WORK/archives1"
fi

# --- Row 2: 1,000 small files through the latency proxy --------------------------------------------------------
if want_row 2; then
    "$PROXY" --upstream "$SERVER" --rtt-ms "$RTT_MS" >"$WORK/proxy.port" 2>"$WORK/proxy.log" &
    PROXY_PID=$!
    for _ in $(seq 100); do
        [ -s "$WORK/proxy.port" ] && break
        sleep 0.05
    done
    PROXY_PORT=$(head -1 "$WORK/proxy.port")
    [[ $PROXY_PORT =~ ^[0-9]+$ ]] || fail "the latency proxy did not start: $(cat "$WORK/proxy.log")"
    DELAYED="127.0.0.1:$PROXY_PORT"
    # A single small GET on a new connection costs the handshake's round trip and the request's.
    one_get=$(curl -sS -f -o /dev/null -w '%{time_total}' "http://$DELAYED/few/patch.dat") ||
        fail "no GET through the latency proxy"
    echo "latency proxy on $DELAYED, RTT $RTT_MS ms: one GET on a new connection took $one_get s" \
        "(at least $(awk -v r="$RTT_MS" 'BEGIN { print 2 * r / 1000 }') s expected)"
    awk -v t="$one_get" -v r="$RTT_MS" 'BEGIN { exit !(t >= 2 * r / 1000) }' ||
        fail "the latency proxy does not delay as it should"

    say "Row 2: fresh install of 1,000 small files through $RTT_MS ms round trips (ours) / curl --parallel-max 8 (peer)"
    link_listed few "$CLIENT" "$WORK/ref2"
    link_listed few "$WWW/all" "$WORK/archives2" .pack
    curl_config few "http://$DELAYED/few" "$WORK/peer2" >"$WORK/curl2.cfg"
    prep2() { rm -rf "$WORK/install2" && mkdir "$WORK/install2"; }
    ours2() { run_ours "$WORK/install2" "$DELAYED/few"; }
    check2() { same_tree "$WORK/ref2" "$WORK/install2"; }
    peer_prep2() { rm -rf "$WORK/peer2"; }
    peer2() { fetch "$WORK/curl2.cfg" --parallel --parallel-max 8; }
    peer_check2() { same_archives "$WORK/archives2" "$WORK/peer2" 8; }
    compare 2 prep2 ours2 check2 peer_prep2 peer2 peer_check2
    rm -rf "$WORK/install2" "$WORK/peer2" "$WORK/ref2" "$WORK/archives2"
    kill "$PROXY_PID" 2>/dev/null || true
    wait "$PROXY_PID" 2>/dev/null || true
    PROXY_PID=""
fi

# --- Row 3: 256 MiB of large files ---------------------------------------------------------------------------------
if want_row 3; then
    say "Row 3: fresh install of 4 x 64 MiB from $SERVER (ours) / curl -K, then unzip -o -q of each (peer)"
    link_listed large "$CLIENT" "$WORK/ref3"
    curl_config large "http://$SERVER/large" "$WORK/peer3" >"$WORK/curl3.cfg"
    mapfile -t ARCHIVES3 < <(awk -F'\t' '{ p = $2; gsub(/\\/, "/", p); print p ".pack" }' "$WWW/large/patch.dat")
    prep3() { rm -rf "$WORK/install3" && mkdir "$WORK/install3"; }
    ours3() { run_ours "$WORK/install3" "$SERVER/large"; }
    check3() { same_tree "$WORK/ref3" "$WORK/install3"; }
    peer_prep3() { rm -rf "$WORK/peer3" "$WORK/unzipped3" && mkdir "$WORK/unzipped3"; }
    peer3() {
        fetch "$WORK/curl3.cfg"
        local a
        for a in "${ARCHIVES3[@]}"; do
            unzip -o -q "$WORK/peer3/$a" -d "$WORK/unzipped3" || fail "unzip $a failed"
        done
    }
    peer_check3() {
        same_tree "$WORK/ref3" "$WORK/unzipped3"
        [ "$(awk '{ n += $1 } END { print n + 0 }' "$WORK/connects.txt")" -le 1 ] || fail "curl used several connections"
    }
    compare 3 prep3 ours3 check3 peer_prep3 peer3 peer_check3
    rm -rf "$WORK/install3" "$WORK/peer3" "$WORK/unzipped3" "$WORK/ref3"
fi

# --- Row 4: verifying a current install --------------------------------------------------------------------------
if want_row 4; then
    say "Row 4: verifying a current install of $FILES files, $(du -sb "$CLIENT" | cut -f1) bytes (ours) / cat (peer)"
    mkdir -p "$WORK/install4"
    cp -a "$CLIENT/." "$WORK/install4/"
    ours4() { run_ours "$WORK/install4" "$SERVER/all" "${VERIFY_SWITCH[@]}"; }
    check4() {
        grep -q '^Downloading: ' "$WORK/ours.log" && fail "the verify run downloaded files of a current install"
        same_tree "$CLIENT" "$WORK/install4"
    }
    peer4() { find "$WORK/install4" -type f -exec cat {} + >/dev/null; }
    compare 4 nothing ours4 check4 nothing peer4 nothing
    rm -rf "$WORK/install4"
fi

# --- Row 5: pack with the default threads and with one --------------------------------------------------------
if want_row 5; then
    if [ "$PACK_THREADS" = yes ]; then
        make_files mixed "$WORK/mixed"
        say "Row 5: pack of $(du -sb "$WORK/mixed" | cut -f1) bytes on 2 cores, default threads (ours) / pack_threads=1 (peer)"
        CORES=()
        if [ "$(nproc)" -gt 2 ] && command -v taskset >/dev/null; then
            CORES=(taskset -c 0,1)
        fi
        # Both folders hold an updater.ini, so both pack the same files.
        prep_pack() { # prep_pack DIR INI-LINE
            rm -rf "$1" && cp -al "$WORK/mixed" "$1" && printf '%s\n' "$2" >"$1/updater.ini"
        }
        pack_in() {
            (cd "$1" && "${CORES[@]}" "$PROGRAM" -console -pack) >"$WORK/pack.log" 2>&1 ||
                { tail -5 "$WORK/pack.log" >&2; fail "the pack run in $1 failed"; }
        }
        # The two updater.ini differ, and so do their manifest lines; a program that keeps its settings file
        # out of the release publishes neither. release.dat is the pack run's record of the release.
        manifest_of() { awk -F'\t' '$2 != "updater.ini"' "$1/patch.dat" | sort; }
        check_pack() { # check_pack DIR: an archive beside every file, and the same manifest as the other side
            local files archives lines
            files=$(find "$1" -type f ! -name '*.pack' ! -name patch.dat ! -name '.zentorupdate.*' \
                ! -path "$1/updater.ini" ! -path "$1/release.dat" | wc -l)
            archives=$(find "$1" -type f -name '*.pack' ! -path "$1/updater.ini.pack" | wc -l)
            lines=$(manifest_of "$1" | wc -l)
            [ "$files" -eq "$archives" ] && [ "$lines" -eq "$files" ] ||
                fail "the pack run in $1 left $archives archives and $lines lines for $files files"
            if [ -f "$WORK/manifest5.txt" ]; then
                manifest_of "$1" | cmp -s - "$WORK/manifest5.txt" || fail "the two pack runs wrote other manifests"
            else
                manifest_of "$1" >"$WORK/manifest5.txt"
            fi
        }
        prep5() { prep_pack "$WORK/pack_default" "# the default pack threads"; }
        ours5() { pack_in "$WORK/pack_default"; }
        check5() { check_pack "$WORK/pack_default"; }
        peer_prep5() { prep_pack "$WORK/pack_one" "pack_threads=1"; }
        peer5() { pack_in "$WORK/pack_one"; }
        peer_check5() { check_pack "$WORK/pack_one"; }
        compare 5 prep5 ours5 check5 peer_prep5 peer5 peer_check5
        rm -rf "$WORK/pack_default" "$WORK/pack_one" "$WORK/mixed"
    else
        say "Row 5: skipped: this build has no pack_threads setting in updater.ini"
        echo "5 skip skip" >>"$WORK/results.txt"
        bench_skip "update 5$ROW_TAG: pack 200 MiB, 2 cores / pack_threads=1" "this build has no pack_threads setting"
    fi
fi

# --- The table ---------------------------------------------------------------------------------------------------
say "Medians of $RUNS alternating runs each (ours, peer, ours, ...), after one warm-up of each"
awk -v rtt="$RTT_MS" '
    BEGIN {
        name[1] = "10,000 small, loopback / curl, 1 conn."
        name[2] = "1,000 small, " rtt " ms RTT / curl, 8 parallel"
        name[3] = "4 x 64 MiB / curl + unzip"
        name[4] = "verify current / cat (throughput)"
        name[5] = "pack 200 MiB, 2 cores / pack_threads=1"
        want[1] = 0.9; want[2] = 1.1; want[3] = 0.8; want[4] = 0.9; want[5] = 0.6
        printf "%-3s | %-42s | %9s | %9s | %6s | %-16s | %s\n", "row", "", "ours (s)", "peer (s)", "ratio", "target", "met"
    }
    $2 == "skip" {
        printf "%-3s | %-42s | %9s | %9s | %6s | %-16s | %s\n", $1, name[$1], "-", "-", "-", "", "skipped"
        next
    }
    {
        if ($1 == 4) { ratio = $3 / $2; target = "peer/ours >= " want[4]; met = ratio >= want[4] }
        else if ($1 == 5) { ratio = $2 / $3; target = "default/one <= " want[5]; met = ratio <= want[5] }
        else { ratio = $2 / $3; target = "ours/peer <= " want[$1]; met = ratio <= want[$1] }
        printf "%-3s | %-42s | %9.3f | %9.3f | %6.2f | %-16s | %s\n", $1, name[$1], $2, $3, ratio, target, met ? "yes" : "no"
    }' "$WORK/results.txt"
echo "row 4's ratio is a throughput ratio (cat time / our time: 1.0 = we verify as fast as cat reads);" \
    "row 5's ours is the default thread count, its peer pack_threads=1"
# The same rows for bench/run_all.sh (BENCH_ROWS).
while read -r row ours peer; do
    [ "$ours" != skip ] || continue
    ours=$(printf '%.3f' "$ours")
    peer=$(printf '%.3f' "$peer")
    case $row in
    1) bench_row "update 1$ROW_TAG: 10,000 small / curl -K, 1 conn." "$ours s" "$peer s" \
        "$(awk -v o="$ours" -v p="$peer" 'BEGIN { printf "%.2f", o / p }')" "<= 0.9" ;;
    2) bench_row "update 2$ROW_TAG: 1,000 small, $RTT_MS ms RTT / curl --parallel 8" "$ours s" "$peer s" \
        "$(awk -v o="$ours" -v p="$peer" 'BEGIN { printf "%.2f", o / p }')" "<= 1.1" ;;
    3) bench_row "update 3$ROW_TAG: 4 x 64 MiB / curl + unzip" "$ours s" "$peer s" \
        "$(awk -v o="$ours" -v p="$peer" 'BEGIN { printf "%.2f", o / p }')" "<= 0.8" ;;
    4) bench_row "update 4$ROW_TAG: verify current / cat (cat time / ours)" "$ours s" "$peer s" \
        "$(awk -v o="$ours" -v p="$peer" 'BEGIN { printf "%.2f", p / o }')" ">= 0.9" ;;
    5) bench_row "update 5$ROW_TAG: pack 200 MiB, 2 cores / pack_threads=1" "$ours s" "$peer s" \
        "$(awk -v o="$ours" -v p="$peer" 'BEGIN { printf "%.2f", o / p }')" "<= 0.6" ;;
    esac
done <"$WORK/results.txt"
