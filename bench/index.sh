#!/usr/bin/env bash
# Checking a current install with the install index: `ZentorUpdate -console` on a client of FILES files (default
# 20,000: FILES - BIG of 3 KiB in folders of 100, and BIG sparse files of BIG_MIB MiB, default 16 x 256 MiB = 4 GiB)
# whose index vouches for every file, against the same run with -verify (every file read and checksummed, as every
# run did before the index), and against the limit: a stat walk of the same tree (`find -printf '%s %T@ %C@ %i\n'`)
# plus fetching patch.dat with curl. The page cache stays warm (it cannot be dropped on a shared machine). RUNS
# alternating timed runs of each after one untimed warm-up; prints the medians and the ratios.
# Targets: index/limit <= 1.5, index/full <= 0.02.
#
#   bench/index.sh                     # RUNS=5, a Release build in build-release/ (or BUILD_DIR)
#   FILES=5000 BIG=4 RUNS=3 bench/index.sh
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
RUNS=${RUNS:-5}
FILES=${FILES:-20000}
BIG=${BIG:-16}
BIG_MIB=${BIG_MIB:-256}
for v in RUNS FILES BIG_MIB; do
    [[ ${!v} =~ ^[1-9][0-9]*$ ]] || lib_fail "$v must be a positive number"
done
[[ $BIG =~ ^[0-9]+$ ]] && [ "$BIG" -lt "$FILES" ] || lib_fail "BIG must be a number below FILES"
require_tools curl find split truncate

build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=OFF -- ZentorUpdate
PROGRAM="$RELEASE_BUILD/ZentorUpdate"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/index-bench-XXXXXX")
cleanup() {
    stop_nginx
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }'; }

# The client: small files of random bytes in folders of 100, and sparse large ones.
CLIENT=$WORK/www/mirror
mkdir -p "$CLIENT/small" "$CLIENT/big"
SMALL=$((FILES - BIG))
(cd "$CLIENT/small" && head -c $((SMALL * 3072)) /dev/urandom | split -b 3072 -a 6 -d - f)
for ((n = 0; n * 100 < SMALL; ++n)); do
    last=$((n * 100 + 99 < SMALL - 1 ? n * 100 + 99 : SMALL - 1))
    mkdir "$CLIENT/small/d$n"
    (cd "$CLIENT/small" && mv $(seq -f 'f%06g' $((n * 100)) "$last") "d$n")
done
for i in $(seq "$BIG"); do
    truncate -s "${BIG_MIB}M" "$CLIENT/big/level$i.dat"
done
SMALL_BYTES=$(du -sh --apparent-size "$CLIENT/small" | cut -f1)
# Packed where it lies: the mirror serves the archives beside the client's files; three pack threads on a shared
# machine.
echo "pack_threads=3" >"$CLIENT/updater.ini"
t0=$EPOCHREALTIME
(cd "$CLIENT" && "$PROGRAM" -console -pack) >"$WORK/pack.log" 2>&1 || { tail -5 "$WORK/pack.log" >&2; lib_fail "the pack run failed"; }
echo "a client of $FILES files, $SMALL_BYTES in $SMALL small ones and" \
    "$BIG of $BIG_MIB MiB (sparse), packed in $(seconds_since "$t0" | cut -c1-5) s"
rm "$CLIENT/updater.ini"

# The install: a copy of the client (holes kept), without what only the mirror holds.
INSTALL=$WORK/install
cp -a --sparse=always "$CLIENT" "$INSTALL"
find "$INSTALL" -name '*.pack' -delete
rm "$INSTALL/patch.dat"

start_nginx "$WORK/www" "$WORK/nginx" --access-log off
MIRROR="127.0.0.1:$NGINX_PORT/mirror"

update() { # update [SWITCH...]: one console run in the install, which must find every file current
    (cd "$INSTALL" && "$PROGRAM" -console "-mirror:$MIRROR" "$@") >"$WORK/run.log" 2>&1 ||
        { tail -5 "$WORK/run.log" >&2; lib_fail "the run failed"; }
}
check_current() {
    tail -1 "$WORK/run.log" | grep -q "All files have been updated" || lib_fail "the run did not end with the closing line"
    ! grep -q '^Downloading: ' "$WORK/run.log" || lib_fail "the run fetched a file of a current install"
    [ "$(grep -c '^Verifying: ' "$WORK/run.log")" -eq "$FILES" ] || lib_fail "the run did not verify every file"
}
limit() {
    find "$INSTALL" -printf '%s %T@ %C@ %i\n' >/dev/null
    curl -sf -o /dev/null "http://$MIRROR/patch.dat"
}

# The first run reads everything and records the index; its entries are racy (the copy was just made), so once
# the files are clearly older, a second run records them again and from then on the index vouches for them.
update && check_current
sleep 3.5
update && check_current
index_run() { update; }
full_run() { update -verify; }

: >"$WORK/times.txt"
index_run && check_current
full_run && check_current
limit
for i in $(seq "$RUNS"); do
    t0=$EPOCHREALTIME
    index_run
    ti=$(seconds_since "$t0")
    check_current
    t0=$EPOCHREALTIME
    full_run
    tf=$(seconds_since "$t0")
    check_current
    t0=$EPOCHREALTIME
    limit
    tl=$(seconds_since "$t0")
    printf '  run %d: index %.3f s  full read %.3f s  stat walk + curl %.3f s\n' "$i" "$ti" "$tf" "$tl"
    echo "$ti $tf $tl" >>"$WORK/times.txt"
done
awk '
    function median(col,   n, i, j, t, a) {
        n = 0
        for (i = 1; i <= NR; ++i) a[++n] = v[i, col]
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { v[NR, 1] = $1; v[NR, 2] = $2; v[NR, 3] = $3 }
    END {
        i = median(1); f = median(2); l = median(3)
        printf "medians: index %.3f s, full read (-verify) %.3f s, stat walk + curl %.3f s\n", i, f, l
        printf "index/limit %.2f (target <= 1.5)   index/full %.4f (target <= 0.02)\n", i / l, i / f
    }' "$WORK/times.txt"
