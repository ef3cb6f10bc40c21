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
#   bench/patch.sh                          # builds into build-release/ (or BUILD_DIR)
#   RTT_MS=50 RUNS=9 RATE=2048 bench/patch.sh
#   DATA_MIB=8 bench/patch.sh               # a smaller data file (default 32 MiB): quicker to publish
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
SEED=${SEED:-20261230}
RTT_MS=${RTT_MS:-20}
RUNS=${RUNS:-5}
RATE=${RATE:-8192}
DATA_MIB=${DATA_MIB:-32}
require_tools python3 awk nginx zstd curl

build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON -- ZentorUpdate latency_proxy
PROGRAM="$RELEASE_BUILD/ZentorUpdate"
PROXY="$RELEASE_BUILD/bench/latency_proxy"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/patch-bench-XXXXXX")
PROXY_PID=""
cleanup() {
    [ -z "$PROXY_PID" ] || { kill "$PROXY_PID" 2>/dev/null || true; wait "$PROXY_PID" 2>/dev/null || true; }
    stop_nginx
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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
WWW="$WORK/www"
mkdir -p "$WWW"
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

start_nginx "$WWW" "$WORK/nginx" --access-log "$WORK/access.log" --log-format combined
HOST="127.0.0.1:$NGINX_PORT"

# sent_since LINE: the body bytes nginx sent for the requests it logged after line LINE of its access log.
log_lines() { wc -l <"$WORK/access.log"; }
sent_since() { awk -v from="$1" 'NR > from && $6 == "\"GET" { s += $10 } END { print s + 0 }' "$WORK/access.log"; }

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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
say() { printf '\n== %s\n' "$*"; }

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
"$PROXY" --upstream "$HOST" --rtt-ms "$RTT_MS" >"$WORK/proxy.port" 2>"$WORK/proxy.log" &
PROXY_PID=$!
for _ in $(seq 100); do
    [ -s "$WORK/proxy.port" ] && break
    sleep 0.05
done
PROXY_PORT=$(head -1 "$WORK/proxy.port")
[[ $PROXY_PORT =~ ^[0-9]+$ ]] || lib_fail "the latency proxy did not start: $(cat "$WORK/proxy.log")"
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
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
