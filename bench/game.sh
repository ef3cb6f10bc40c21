#!/usr/bin/env bash
# A real game's files (GAME, default the SuperTuxKart data in /work/data/x: 5,252 files, 700 MB, nobody here made
# them) published with -pack and served by nginx on loopback; in a current install of them:
#   verify   ZentorUpdate -console -verify (every file read and checksummed) against `find -type f -exec cat`
#            of the same files                                                        target ours/cat <= 1.1
#   check    ZentorUpdate -console through the install index against a stat walk (`find -printf`) plus
#            fetching patch.dat with curl                                             target ours/limit <= 1.3
# The page cache stays warm (it cannot be dropped on a shared machine); one untimed warm-up of each side, then
# RUNS alternating timed runs; prints the medians and the ratios.
#
#   bench/game.sh                  # RUNS=5, a Release build in build-release/ (or BUILD_DIR)
#   PUBLISHER=path/ZentorUpdate    # packs the game with another program (one that takes every name of the game)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
RUNS=${RUNS:-5}
GAME=${GAME:-/work/data/x/supertuxkart-data_1.4+dfsg-2_all}
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || lib_fail "RUNS must be a positive number"
if [ ! -d "$GAME" ]; then
    echo "game.sh: skipped: no game data at $GAME"
    bench_skip "game: -verify / cat" "no game data at $GAME"
    bench_skip "game: current check / stat walk + GET" "no game data at $GAME"
    exit 0
fi
require_tools curl find

build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON -- ZentorUpdate
PROGRAM="$RELEASE_BUILD/ZentorUpdate"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/game-bench-XXXXXX")
cleanup() {
    stop_nginx
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }'; }

# The game's regular files (its links point outside the tree), copied: /work/data stays as it is.
INSTALL=$WORK/install
mkdir -p "$INSTALL" "$WORK/www"
(cd "$GAME" && find . -type f -print0 | xargs -0 cp --parents -t "$INSTALL")
FILES=$(find "$INSTALL" -type f | wc -l)
cp -a "$INSTALL" "$WORK/www/mirror"
t0=$EPOCHREALTIME
(cd "$WORK/www/mirror" && "${PUBLISHER:-$PROGRAM}" -console -pack -delete) >"$WORK/pack.log" 2>&1 ||
    { tail -5 "$WORK/pack.log" >&2; lib_fail "the pack run failed"; }
echo "the game: $FILES files, $(du -sh --apparent-size "$INSTALL" | cut -f1), packed in $(seconds_since "$t0" | cut -c1-5) s"
start_nginx "$WORK/www" "$WORK/nginx" --access-log off
MIRROR="127.0.0.1:$NGINX_PORT/mirror"

update() { # update [SWITCH...]: one console run in the install, which must find every file current
    (cd "$INSTALL" && "$PROGRAM" -console "-mirror:$MIRROR" "$@") >"$WORK/run.log" 2>&1 ||
        { tail -5 "$WORK/run.log" >&2; lib_fail "the run failed"; }
    tail -1 "$WORK/run.log" | grep -q "All files have been updated" || lib_fail "the run did not end with the closing line"
    ! grep -q '^Downloading: ' "$WORK/run.log" || lib_fail "the run fetched a file of a current install"
}
cat_all() { find "$INSTALL" -type f ! -name '.zentorupdate.*' -exec cat {} + >/dev/null; }
limit() {
    find "$INSTALL" -printf '%s %T@ %C@ %i\n' >/dev/null
    curl -sf -o /dev/null "http://$MIRROR/patch.dat"
}

# A program without -verify (one from before the install index; a run with a switch it does not know ends with
# status 2) reads every file at every start: its plain start is the verify row, and there is no check row.
VERIFY=(-verify)
rc=0
(cd "$WORK" && "$PROGRAM" -console -mirror:127.0.0.1:1 -verify) >/dev/null 2>&1 || rc=$?
[ "$rc" -ne 2 ] || VERIFY=()
# The first run reads everything and records the index; its entries are racy (the copy was just made), so once the
# files are clearly older a second run records them again, and from then on the index vouches for them.
update
sleep 3.5
update
update "${VERIFY[@]}"
cat_all
: >"$WORK/times.txt"
for i in $(seq "$RUNS"); do
    t0=$EPOCHREALTIME
    update "${VERIFY[@]}"
    tv=$(seconds_since "$t0")
    t0=$EPOCHREALTIME
    cat_all
    tc=$(seconds_since "$t0")
    t0=$EPOCHREALTIME
    update
    ti=$(seconds_since "$t0")
    t0=$EPOCHREALTIME
    limit
    tl=$(seconds_since "$t0")
    printf '  run %d: -verify %.3f s  cat %.3f s  index %.3f s  stat walk + curl %.3f s\n' "$i" "$tv" "$tc" "$ti" "$tl"
    echo "$tv $tc $ti $tl" >>"$WORK/times.txt"
done
median_of() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mv=$(cut -d' ' -f1 "$WORK/times.txt" | median_of)
mc=$(cut -d' ' -f2 "$WORK/times.txt" | median_of)
mi=$(cut -d' ' -f3 "$WORK/times.txt" | median_of)
ml=$(cut -d' ' -f4 "$WORK/times.txt" | median_of)
echo "medians: -verify $mv s, cat $mc s: $(ratio "$mv" "$mc") (target <= 1.1);" \
    "index $mi s, stat walk + curl $ml s: $(ratio "$mi" "$ml") (target <= 1.3)"
bench_row "game: -verify of $FILES files / cat" "$mv s" "$mc s" "$(ratio "$mv" "$mc")" "<= 1.1"
if [ ${#VERIFY[@]} -eq 0 ]; then
    bench_skip "game: current check of $FILES files / stat walk + GET" "this program has no install index"
else
    bench_row "game: current check of $FILES files / stat walk + GET" "$mi s" "$ml s" "$(ratio "$mi" "$ml")" "<= 1.3"
fi
