#!/usr/bin/env bash
# What patches save a player: four generated releases (a 32 MiB data file with scattered edits and an insertion in
# each, an executable-like file whose code moves and whose addresses change, 300 small files of which some change
# and a few are added), each published with patches from every earlier one (-pack -delete -previous:DIR). nginx
# serves them; the bytes a run fetched are nginx's own count of the body bytes it sent.
#
#   row  player                                  ours                       peer                          target
#   1    one release behind (r2 -> r3)           fetched with patches       zstd -19 --long --patch-from  <= 1.15
#                                                                           of the changed files + the
#                                                                           added files' archives
#   2    three releases behind (r0 -> r3)        the same                   the same from r0              <= 1.15
#   3    a version of no release (r0, every      fetched with patches       the same run, mirror without  <= 1.01
#        file edited)                                                       patches (today's archives)
#   4    r2 -> r3 through RTT_MS round trips     update time with patches   the same run without patches  <= 0.7
#   4b   the same, also limited to RATE KiB/s    the same                   the same                      (none)
#   5    the mirror's growth for r3              new archives + patches     the new archives (of the       <= 1.5
#                                                + index                    files changed since r2)
#
# "Without patches" is the same program against a copy of the mirror that holds only the archives and patch.dat,
# as every mirror did before patches: it asks for patchindex.dat once and gets a 404.
#
# Then two releases of real Debian packages (REAL=0 leaves them out): a browser (firefox-esr 140.12 -> 153.9, 56
# files, the largest 184 MB) and a Java runtime (openjdk-17-jre-headless 17.0.19 -> 17.0.21, 116 files, the largest
# 129 MB), fetched with `apt-get download` into REAL_CACHE (build-release/real-debs; kept for the next run) and
# unpacked with dpkg-deb, their links made plain copies (the pack run publishes files). REAL_UNPACKED=DIR takes the
# packages unpacked there instead (DIR/<package>_<version>_amd64); a machine that can do neither skips the rows and
# says why. Release 1 is published, release 2 with patches from it; a player with release 1 updates to release 2.
#
#   row           ours                                   peer                                       target
#   real bytes    fetched with patches                   zstd -19 --long=31 --patch-from of the      browser <= 1.15
#                                                        changed files + the added files' archives   runtime <= 1.3
#   real time 0   update time, loopback, with patches    the same run without patches (full archives) (none)
#   real time 20  the same through a 20 ms RTT line of   the same                                   browser <= 0.7
#                 10 MiB/s shared by all connections
#   real pack     the pack run of release 2 with         the same without -previous                 (none)
#                 patches (its time; peak RSS printed)
#
# The real rows take about 6 minutes on a many-core machine (the baseline's zstd -19 of the browser's largest
# library alone takes 2 minutes; the bench runs it beside the rest), after a first download of about 230 MB.
#
#   bench/patch.sh                          # builds into build-release/ (or BUILD_DIR)
#   RTT_MS=50 RUNS=9 RATE=2048 bench/patch.sh
#   DATA_MIB=8 bench/patch.sh               # a smaller data file (default 32 MiB): quicker to publish
#   REAL=0 bench/patch.sh                   # the generated releases alone
#   REAL_ONLY=1 bench/patch.sh              # the real releases alone
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
SEED=${SEED:-20261230}
RTT_MS=${RTT_MS:-20}
RUNS=${RUNS:-5}
RATE=${RATE:-8192}
DATA_MIB=${DATA_MIB:-32}
REAL=${REAL:-1}
REAL_ONLY=${REAL_ONLY:-}
REAL_RTT_MS=${REAL_RTT_MS:-20}
REAL_RATE_KIB=${REAL_RATE_KIB:-10240}
REAL_CACHE=${REAL_CACHE:-$RELEASE_BUILD/real-debs}
REAL_UNPACKED=${REAL_UNPACKED:-}
require_tools python3 awk nginx zstd curl

build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON -- ZentorUpdate latency_proxy
PROGRAM="$RELEASE_BUILD/ZentorUpdate"
PROXY="$RELEASE_BUILD/bench/latency_proxy"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/patch-bench-XXXXXX")
PROXY_PIDS=()
cleanup() {
    local pid
    for pid in "${PROXY_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    stop_nginx
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
WWW="$WORK/www"
mkdir -p "$WWW"

# start_proxy RTT_MS [RATE_KIB]: a delay line to nginx; its port in PROXY_PORT.
start_proxy() {
    local out="$WORK/proxy-$1-${2:-0}"
    "$PROXY" --upstream "127.0.0.1:$NGINX_PORT" --rtt-ms "$1" ${2:+--rate-kib "$2"} >"$out.port" 2>"$out.log" &
    PROXY_PIDS+=($!)
    for _ in $(seq 100); do
        [ -s "$out.port" ] && break
        sleep 0.05
    done
    PROXY_PORT=$(head -1 "$out.port")
    [[ $PROXY_PORT =~ ^[0-9]+$ ]] || lib_fail "the latency proxy did not start: $(cat "$out.log")"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
say() { printf '\n== %s\n' "$*"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# nginx's access log: the body bytes it sent for the requests it logged after line LINE.
log_lines() { wc -l <"$WORK/access.log"; }
sent_since() { awk -v from="$1" 'NR > from && $6 == "\"GET" { s += $10 } END { print s + 0 }' "$WORK/access.log"; }
nginx_up() {
    [ -n "$NGINX_PORT" ] || start_nginx "$WWW" "$WORK/nginx" --access-log "$WORK/access.log" --log-format combined
    HOST="127.0.0.1:$NGINX_PORT"
}

generated_rows() {
# --- Four releases: sources in $WORK/src/rN ------------------------------------------------------------------
python3 - "$WORK/src" "$SEED" "$DATA_MIB" <<'PY'
import os, random, struct, sys

dest, seed, data_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(f"patch-{seed}")
mib = 1 << 20
words = "client map texture sound server mirror player guild quest item castle river forest dragon".split()

def text(n):
    out = []
    size = 0
    while size < n:
        line = "%08d %s=%d\n" % (rng.randrange(10 ** 8), rng.choice(words), rng.randrange(100000))
        out.append(line)
        size += len(line)
    return "".join(out).encode()[:n]

# The data file: half random, half word text, in 1 MiB blocks.
data = bytearray(b"".join(rng.randbytes(mib) if b % 2 == 0 else text(mib) for b in range(data_mib)))
# The executable: "instructions" from a small alphabet with 4-byte addresses into a table at its end.
def code(n):
    ops = [rng.randbytes(rng.randrange(1, 4)) for _ in range(64)]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(ops)
        if rng.random() < 0.3:
            out += struct.pack("<I", 0x400000 + rng.randrange(1 << 20))
    return out[:n]
exe = code(8 * mib)
small = {"text/f%03d.txt" % i: text(rng.randrange(1024, 8192)) for i in range(300)}

def write(release, files):
    for path, content in files.items():
        full = os.path.join(dest, release, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)

for r in range(4):
    if r > 0:
        # Scattered edits and one insertion in the data file.
        for _ in range(200):
            at = rng.randrange(len(data) - 64)
            data[at:at + 16] = rng.randbytes(16)
        at = rng.randrange(len(data))
        data[at:at] = rng.randbytes(64 * 1024)
        # New code in the middle of the executable moves what follows; the addresses after it change.
        at = len(exe) // 2 + rng.randrange(-mib, mib)
        exe[at:at] = code(16 * 1024)
        for i in range(at, len(exe) - 4, 997):
            exe[i:i + 4] = struct.pack("<I", 0x400000 + rng.randrange(1 << 20))
        for path in rng.sample(sorted(small), 30):
            small[path] = text(rng.randrange(1024, 8192))
        for i in range(5):
            small["text/added_r%d_%d.txt" % (r, i)] = text(rng.randrange(1024, 8192))
    write("r%d" % r, {"data/world.dat": bytes(data), "bin/game.exe": bytes(exe), **small})
PY

# --- Publishing: each release with patches from every earlier one; and r3 as mirrors served before patches -----
previous=()
for r in 0 1 2 3; do
    cp -a "$WORK/src/r$r" "$WWW/r$r"
    start=$(date +%s.%N)
    (cd "$WWW/r$r" && "$PROGRAM" -console -pack -delete "${previous[@]}") >"$WORK/pack$r.log" 2>&1 ||
        { tail -5 "$WORK/pack$r.log" >&2; lib_fail "packing r$r failed"; }
    echo "packed r$r with ${#previous[@]} earlier releases in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
    previous=("-previous:$WWW/r$r" "${previous[@]}")
done
mkdir -p "$WWW/plain"
(cd "$WWW/r3" && find . \( -name '*.pack' -o -name patch.dat \) -exec cp --parents -p {} "$WWW/plain" \;)

nginx_up

# update FROM MIRROR [HOST [SWITCH]]: installs release FROM, updates it from MIRROR and checks it is r3; prints
# the bytes nginx sent and the seconds the run took.
update() {
    local from=$1 mirror=$2 host=${3:-$HOST} extra=()
    [ -z "${4:-}" ] || extra=("$4")
    rm -rf "$WORK/install"
    cp -a "$WORK/src/$from" "$WORK/install"
    [ -z "${EDIT:-}" ] || (cd "$WORK/install" && eval "$EDIT")
    sleep 0.3
    local before start end
    before=$(log_lines)
    start=$(date +%s.%N)
    (cd "$WORK/install" && "$PROGRAM" -console "${extra[@]}" "-mirror:$host/$mirror") >"$WORK/run.log" 2>&1 ||
        { tail -5 "$WORK/run.log" >&2; lib_fail "the update of $from from $mirror failed"; }
    end=$(date +%s.%N)
    diff -r "$WORK/src/r3" "$WORK/install" -x '.zentorupdate.*' >/dev/null || lib_fail "$from from $mirror is not r3"
    sleep 0.5 # nginx logs a request once it has finished it
    echo "$(sent_since "$before") $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')"
}

# baseline FROM: zstd -19 --long --patch-from for every file of r3 that differs from FROM's, and r3's archives of
# the files FROM lacks.
baseline() {
    local from=$1 total=0 path size
    while IFS= read -r path; do
        if [ -f "$WORK/src/$from/$path" ]; then
            cmp -s "$WORK/src/$from/$path" "$WORK/src/r3/$path" && continue
            size=$(zstd -q -c -19 --long "--patch-from=$WORK/src/$from/$path" "$WORK/src/r3/$path" 2>/dev/null | wc -c)
        else
            size=$(stat -c %s "$WWW/r3/$path.pack")
        fi
        total=$((total + size))
    done < <(cd "$WORK/src/r3" && find . -type f -printf '%P\n')
    echo "$total"
}


say "Row 1: one release behind (r2 -> r3): bytes fetched / zstd -19 --long --patch-from baseline (target <= 1.15)"
out=$(update r2 r3) && read -r ours1 _ <<<"$out"
out=$(update r2 plain) && read -r plain1 _ <<<"$out"
base1=$(baseline r2)
echo "with patches $ours1 bytes, baseline $base1 bytes, full archives $plain1 bytes"
echo "row 1: ours/baseline $(ratio "$ours1" "$base1"), ours/full archives $(ratio "$ours1" "$plain1")"
bench_row "patch 1: bytes one release behind / zstd --patch-from" "$ours1 B" "$base1 B" "$(ratio "$ours1" "$base1")" "<= 1.15"

say "Row 2: three releases behind (r0 -> r3): bytes fetched / baseline from r0 (target <= 1.15)"
out=$(update r0 r3) && read -r ours2 _ <<<"$out"
out=$(update r0 plain) && read -r plain2 _ <<<"$out"
base2=$(baseline r0)
echo "with patches $ours2 bytes, baseline $base2 bytes, full archives $plain2 bytes"
echo "row 2: ours/baseline $(ratio "$ours2" "$base2"), ours/full archives $(ratio "$ours2" "$plain2")"
bench_row "patch 2: bytes three releases behind / zstd --patch-from" "$ours2 B" "$base2 B" "$(ratio "$ours2" "$base2")" "<= 1.15"

say "Row 3: a version no patch starts from: bytes fetched with patches / without (target <= 1.01)"
# Every file edited by the player: none is a version any patch starts from.
export EDIT='find . -type f -exec sh -c "printf x >>\"\$1\"" _ {} \;'
out=$(update r0 r3) && read -r ours3 _ <<<"$out"
out=$(update r0 plain) && read -r plain3 _ <<<"$out"
unset EDIT
echo "with patches $ours3 bytes, without $plain3 bytes"
echo "row 3: ours/full archives $(ratio "$ours3" "$plain3")"
bench_row "patch 3: bytes from no release's version / without patches" "$ours3 B" "$plain3 B" "$(ratio "$ours3" "$plain3")" "<= 1.01"

say "Row 4: r2 -> r3 through $RTT_MS ms round trips: update time with patches / without (target <= 0.7)"
start_proxy "$RTT_MS"
# time_row NAME [SWITCH]: RUNS runs of each, alternating, through the latency proxy.
time_row() {
    local name=$1 switch=${2:-} out t
    local times_ours=() times_plain=()
    for _ in $(seq "$RUNS"); do
        out=$(update r2 r3 "127.0.0.1:$PROXY_PORT" "$switch") && read -r _ t <<<"$out"
        times_ours+=("$t")
        out=$(update r2 plain "127.0.0.1:$PROXY_PORT" "$switch") && read -r _ t <<<"$out"
        times_plain+=("$t")
    done
    local t_ours t_plain
    t_ours=$(median "${times_ours[@]}")
    t_plain=$(median "${times_plain[@]}")
    echo "with patches ${times_ours[*]} s, without ${times_plain[*]} s (medians $t_ours s, $t_plain s)"
    echo "row $name: ours/without $(ratio "$t_ours" "$t_plain")"
    bench_row "patch $name: update time at $RTT_MS ms RTT${switch:+ ($switch)} / without patches" "$t_ours s" "$t_plain s" \
        "$(ratio "$t_ours" "$t_plain")" "$3"
}
time_row 4 "" "<= 0.7"

say "Row 4b: the same, also limited to $RATE KiB/s (-rate:$RATE)"
time_row 4b "-rate:$RATE" "-"

say "Row 5: the mirror's growth for r3 with 3 earlier releases: new archives + patches + index / new archives (target <= 1.5)"
# The new archives: those of the files r3 changed or added since r2.
archives=0
while IFS= read -r path; do
    cmp -s "$WORK/src/r2/$path" "$WORK/src/r3/$path" 2>/dev/null && continue
    archives=$((archives + $(stat -c %s "$WWW/r3/$path.pack")))
done < <(cd "$WORK/src/r3" && find . -type f -printf '%P\n')
patches=$(find "$WWW/r3" \( -name '*.zpatch' -o -name patchindex.dat \) -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
echo "new archives $archives bytes, patches and index $patches bytes"
echo "row 5: $(ratio $((archives + patches)) "$archives")"
bench_row "patch 5: the mirror's growth with 3 earlier releases / new archives" "$((archives + patches)) B" "$archives B" \
    "$(ratio $((archives + patches)) "$archives")" "<= 1.5"
}

# --- Real releases -----------------------------------------------------------------------------------------------
# name, package, release 1, release 2, bytes target, time target (20 ms, 10 MiB/s)
REAL_PAIRS=(
    "browser firefox-esr 140.12.0esr-1~deb12u1 153.9.0esr-1~deb12u1 1.15 0.7"
    "runtime openjdk-17-jre-headless 17.0.19+10-1~deb12u2 17.0.21.1+2-1~deb12u1 1.3 -"
)

# real_tree PACKAGE VERSION DEST: the package's files in DEST, links made plain copies (those that lead nowhere
# dropped); false, with the reason on stdout, when the package cannot be had.
real_tree() {
    local package=$1 version=$2 dest=$3 unpacked
    if [ -n "$REAL_UNPACKED" ]; then
        unpacked="$REAL_UNPACKED/${package}_${version}_amd64"
        [ -d "$unpacked" ] || { echo "no $unpacked"; return 1; }
    else
        local deb="$REAL_CACHE/${package}_${version//:/%3a}_amd64.deb"
        if [ ! -s "$deb" ]; then
            command -v apt-get >/dev/null || { echo "no apt-get on this machine"; return 1; }
            mkdir -p "$REAL_CACHE"
            (cd "$REAL_CACHE" && apt-get download "$package=$version") >"$WORK/apt.log" 2>&1 ||
                { echo "apt-get download $package=$version failed: $(tail -1 "$WORK/apt.log")"; return 1; }
            [ -s "$deb" ] || { echo "apt-get download left no $deb"; return 1; }
        fi
        unpacked="$WORK/deb-$package-$version"
        dpkg-deb -x "$deb" "$unpacked" || { echo "dpkg-deb cannot unpack $deb"; return 1; }
    fi
    python3 -c 'import shutil, sys; shutil.copytree(sys.argv[1], sys.argv[2], symlinks=False, ignore_dangling_symlinks=True)' \
        "$unpacked" "$dest" || { echo "cannot copy $unpacked"; return 1; }
}

# timed_pack FOLDER [SWITCH...]: a pack run with -delete; prints its seconds and peak RSS in KiB.
timed_pack() {
    local folder=$1 start end rss=0
    shift
    start=$EPOCHREALTIME
    if [ -x /usr/bin/time ]; then
        (cd "$folder" && /usr/bin/time -f '%M' -o "$WORK/pack.rss" "$PROGRAM" -console -pack -delete "$@") >"$WORK/pack.log" 2>&1 ||
            { tail -5 "$WORK/pack.log" >&2; lib_fail "packing $folder failed"; }
        rss=$(tail -1 "$WORK/pack.rss")
    else
        (cd "$folder" && "$PROGRAM" -console -pack -delete "$@") >"$WORK/pack.log" 2>&1 ||
            { tail -5 "$WORK/pack.log" >&2; lib_fail "packing $folder failed"; }
    fi
    end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }') $rss"
}

# real_update NAME MIRROR HOST: installs release 1 of NAME, updates it from MIRROR through HOST and checks that it
# is release 2 (the files and their execute bits); prints the bytes nginx sent and the seconds the run took.
real_update() {
    local name=$1 mirror=$2 host=$3 src="$WORK/real/$1"
    rm -rf "$WORK/install"
    cp -a "$src/r1" "$WORK/install"
    sleep 0.3
    local before start end
    before=$(log_lines)
    start=$EPOCHREALTIME
    (cd "$WORK/install" && "$PROGRAM" -console "-mirror:$host/real/$name/$mirror") >"$WORK/run.log" 2>&1 ||
        { tail -5 "$WORK/run.log" >&2; lib_fail "the update of $name from $mirror failed"; }
    end=$EPOCHREALTIME
    diff -r "$src/r2" "$WORK/install" -x '.zentorupdate.*' >/dev/null || lib_fail "$name from $mirror is not release 2"
    [ "$(cd "$src/r2" && find . -type f -perm -u+x | sort)" = "$(cd "$WORK/install" && find . -type f -perm -u+x | sort)" ] ||
        lib_fail "$name from $mirror: the executables are not release 2's"
    sleep 0.5
    echo "$(sent_since "$before") $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')"
}

# real_baseline NAME: zstd -19 --long=31 --patch-from of each file of release 2 that differs from release 1's, and
# release 2's archives of the files release 1 lacks; four at a time.
real_baseline() {
    local src="$WORK/real/$1" pub="$WWW/real/$1/r2"
    (cd "$src/r2" && find . -type f -printf '%P\n') |
        SRC="$src" PUB="$pub" xargs -d '\n' -P 4 -I{} sh -c '
            if [ -f "$SRC/r1/$1" ]; then
                cmp -s "$SRC/r1/$1" "$SRC/r2/$1" && exit 0
                zstd -q -c -19 --long=31 "--patch-from=$SRC/r1/$1" "$SRC/r2/$1" 2>/dev/null | wc -c
            else
                stat -c %s "$PUB/$1.pack"
            fi' _ {} | awk '{ s += $1 } END { print s + 0 }'
}

real_rows() {
    local entry name package v1 v2 bytes_target time_target why
    for entry in "${REAL_PAIRS[@]}"; do
        read -r name package v1 v2 bytes_target time_target <<<"$entry"
        say "Real releases: the $name ($package $v1 -> $v2)"
        local src="$WORK/real/$name" pub="$WWW/real/$name"
        mkdir -p "$src" "$pub"
        if ! why=$(real_tree "$package" "$v1" "$src/r1") || ! why=$(real_tree "$package" "$v2" "$src/r2"); then
            echo "skipped: $why"
            bench_skip "patch real $name: bytes / zstd --patch-from" "$why"
            bench_skip "patch real $name: update time at 0 ms / without patches" "$why"
            bench_skip "patch real $name: update time at ${REAL_RTT_MS} ms, ${REAL_RATE_KIB} KiB/s / without patches" "$why"
            continue
        fi
        echo "release 1: $(find "$src/r1" -type f | wc -l) files, $(du -sb "$src/r1" | cut -f1) bytes;" \
            "release 2: $(find "$src/r2" -type f | wc -l) files, $(du -sb "$src/r2" | cut -f1) bytes"
        cp -a "$src/r1" "$pub/r1"
        local out
        out=$(timed_pack "$pub/r1") || exit 1
        read -r t1 _ <<<"$out"
        cp -a "$src/r2" "$pub/plain"
        out=$(timed_pack "$pub/plain") || exit 1
        read -r t_plain rss_plain <<<"$out"
        cp -a "$src/r2" "$pub/r2"
        out=$(timed_pack "$pub/r2" "-previous:$pub/r1") || exit 1
        read -r t_patch rss_patch <<<"$out"
        grep '^Not patching' "$WORK/pack.log" || true
        echo "packed release 1 in $t1 s; release 2 in $t_plain s (peak RSS $rss_plain KiB), with patches from release 1 in" \
            "$t_patch s (peak RSS $rss_patch KiB)"
        bench_row "patch real $name: pack run of release 2 with patches / without" "$t_patch s" "$t_plain s" \
            "$(ratio "$t_patch" "$t_plain")" "-"
        nginx_up

        local ours plain base
        out=$(real_update "$name" r2 "$HOST") || exit 1
        read -r ours _ <<<"$out"
        out=$(real_update "$name" plain "$HOST") || exit 1
        read -r plain _ <<<"$out"
        base=$(real_baseline "$name")
        echo "with patches $ours bytes, baseline $base bytes, full archives $plain bytes"
        echo "real $name: ours/baseline $(ratio "$ours" "$base"), ours/full archives $(ratio "$ours" "$plain")"
        bench_row "patch real $name: bytes / zstd --patch-from" "$ours B" "$base B" "$(ratio "$ours" "$base")" \
            "<= $bytes_target"

        local t tag line_host target
        start_proxy "$REAL_RTT_MS" "$REAL_RATE_KIB"
        for line_host in "$HOST" "127.0.0.1:$PROXY_PORT"; do
            local times_ours=() times_plain=()
            for _ in $(seq "$RUNS"); do
                out=$(real_update "$name" r2 "$line_host") || exit 1
                read -r _ t <<<"$out"
                times_ours+=("$t")
                out=$(real_update "$name" plain "$line_host") || exit 1
                read -r _ t <<<"$out"
                times_plain+=("$t")
            done
            local t_ours t_full
            t_ours=$(median "${times_ours[@]}")
            t_full=$(median "${times_plain[@]}")
            if [ "$line_host" = "$HOST" ]; then
                tag="0 ms" target="-"
            else
                tag="${REAL_RTT_MS} ms, ${REAL_RATE_KIB} KiB/s" target=$time_target
                [ "$target" = "-" ] || target="<= $target"
            fi
            echo "at $tag: with patches ${times_ours[*]} s, without ${times_plain[*]} s (medians $t_ours s, $t_full s)"
            bench_row "patch real $name: update time at $tag / without patches" "$t_ours s" "$t_full s" \
                "$(ratio "$t_ours" "$t_full")" "$target"
        done
    done
}

[ -n "$REAL_ONLY" ] || generated_rows
if [ "$REAL" = 0 ]; then
    for entry in "${REAL_PAIRS[@]}"; do
        bench_skip "patch real ${entry%% *}: bytes and update times" \
            "REAL=0 (bench/run_all.sh's quick form; LONG=1 or bench/patch.sh runs them, about 6 minutes)"
    done
else
    real_rows
fi
