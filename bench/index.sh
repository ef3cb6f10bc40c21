#!/usr/bin/env bash
# Checking a current install with the install index: `ZentorUpdate -console` on a client of FILES files (default
# 20,000: FILES - BIG of 3 KiB in folders of 100, and BIG sparse files of BIG_MIB MiB, default 16 x 256 MiB = 4 GiB)
# whose index vouches for every file, against the same run with -verify (every file read and checksummed, as every
# run did before the index), and against the limit: a stat walk of the same tree (`find -printf '%s %T@ %C@ %i\n'`)
# plus fetching patch.dat with curl. The page cache stays warm (it cannot be dropped on a shared machine). RUNS
# alternating timed runs of each after one untimed warm-up; prints the medians and the ratios.
# Then the first start right after a fresh install of the small files (every entry the install recorded is still
# racy, so the start reads those files again) against the stat walk of that install plus its patch.dat, RUNS
# times, each after an install of its own (untimed).
# Targets: index/limit <= 1.3, index/full <= 0.02, after install / limit <= 2.
#
#   bench/index.sh                     # RUNS=5, a Release build in build-release/ (or BUILD_DIR)
#   FILES=5000 BIG=4 RUNS=3 bench/index.sh
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
RUNS=${RUNS:-5}
FILES=${FILES:-20000}
BIG=${BIG:-16}
BIG_MIB=${BIG_MIB:-256}
for v in RUNS FILES BIG_MIB; do
    [[ ${!v} =~ ^[1-9][0-9]*$ ]] || lib_fail "$v must be a positive number"
done
[[ $BIG =~ ^[0-9]+$ ]] && [ "$BIG" -lt "$FILES" ] || lib_fail "BIG must be a number below FILES"
require_tools curl find split truncate

build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON -- ZentorUpdate
PROGRAM="$RELEASE_BUILD/ZentorUpdate"
bench_built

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
rm -f "$INSTALL/patch.dat" "$INSTALL/release.dat" "$INSTALL/patchindex.dat"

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
        printf "index/limit %.2f (target <= 1.3)   index/full %.4f (target <= 0.02)\n", i / l, i / f
        printf "%.6f %.6f %.6f\n", i, f, l >"/dev/stderr"
    }' "$WORK/times.txt" 2>"$WORK/medians.txt"
read -r MED_INDEX MED_FULL MED_LIMIT <"$WORK/medians.txt"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
bench_row "index: current check / stat walk + GET" "$MED_INDEX s" "$MED_LIMIT s" "$(ratio "$MED_INDEX" "$MED_LIMIT")" "<= 1.3"
bench_row "index: current check / -verify" "$MED_INDEX s" "$MED_FULL s" \
    "$(awk -v a="$MED_INDEX" -v b="$MED_FULL" 'BEGIN { printf "%.4f", a / b }')" "<= 0.02"

# --- The first start right after an install --------------------------------------------------------------------
# A mirror of the small files alone (the sparse ones would write gigabytes per install).
mkdir -p "$WORK/www/small"
awk -F'\t' 'index($2, "small\\") == 1' "$CLIENT/patch.dat" >"$WORK/www/small/patch.dat"
ln -s ../mirror/small "$WORK/www/small/small"
FRESH=$WORK/fresh
fresh_install() {
    rm -rf "$FRESH" && mkdir "$FRESH"
    (cd "$FRESH" && "$PROGRAM" -console "-mirror:127.0.0.1:$NGINX_PORT/small") >"$WORK/run.log" 2>&1 ||
        { tail -5 "$WORK/run.log" >&2; lib_fail "the fresh install failed"; }
}
first_start() {
    (cd "$FRESH" && "$PROGRAM" -console "-mirror:127.0.0.1:$NGINX_PORT/small") >"$WORK/run.log" 2>&1 ||
        { tail -5 "$WORK/run.log" >&2; lib_fail "the first start after the install failed"; }
    tail -1 "$WORK/run.log" | grep -q "All files have been updated" || lib_fail "the first start did not end with the closing line"
    ! grep -q '^Downloading: ' "$WORK/run.log" || lib_fail "the first start fetched a file it had just installed"
}
fresh_limit() {
    find "$FRESH" -printf '%s %T@ %C@ %i\n' >/dev/null
    curl -sf -o /dev/null "http://127.0.0.1:$NGINX_PORT/small/patch.dat"
}
fresh_install && first_start && fresh_limit
: >"$WORK/after.txt"
for i in $(seq "$RUNS"); do
    fresh_install
    t0=$EPOCHREALTIME
    first_start
    ta=$(seconds_since "$t0")
    t0=$EPOCHREALTIME
    fresh_limit
    tl=$(seconds_since "$t0")
    printf '  run %d: first start after an install of %d files %.3f s  stat walk + curl %.3f s\n' "$i" "$SMALL" "$ta" "$tl"
    echo "$ta $tl" >>"$WORK/after.txt"
done
median_of() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
MED_AFTER=$(cut -d' ' -f1 "$WORK/after.txt" | median_of)
MED_AFTER_LIMIT=$(cut -d' ' -f2 "$WORK/after.txt" | median_of)
echo "medians: first start after an install $MED_AFTER s, stat walk + curl $MED_AFTER_LIMIT s;" \
    "ratio $(ratio "$MED_AFTER" "$MED_AFTER_LIMIT") (target <= 2)"
bench_row "index: first start after install / stat walk + GET" "$MED_AFTER s" "$MED_AFTER_LIMIT s" \
    "$(ratio "$MED_AFTER" "$MED_AFTER_LIMIT")" "<= 2"
