#!/usr/bin/env bash
# Start of `ZentorUpdate -console -help` against the program of an earlier commit (PEER_COMMIT, f71c416), which
# linked the window and with it Qt and the web engine into the program itself. Both are Release builds with the
# window built, run from the same empty folder; hyperfine times them in alternating rounds (the order flips each
# round), and /usr/bin/time reads each one's peak resident set size. Prints the time ratio (ours / peer; below 1
# means ours starts faster; target <= 1.0) and both peaks.
#   bench/console_start.sh       (RUNS, ROUNDS, PEER_COMMIT, BUILD_DIR, PEER_DIR may be set in the environment)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
BUILD=${BUILD_DIR:-$ROOT/build-console-release}
PEER=${PEER_DIR:-$ROOT/build-console-peer}
PEER_COMMIT=${PEER_COMMIT:-f71c416}
RUNS=${RUNS:-20}
ROUNDS=${ROUNDS:-6}
RSS_RUNS=${RSS_RUNS:-10}

configure() { # source build
    BUILD_SOURCE=$1 build_release "$2" -DVARNHOLT_BUILD_GUI=ON -DVARNHOLT_BUILD_BENCH=OFF -- ZentorUpdate
}

# Ours: this tree. The peer: the committed tree of PEER_COMMIT, exported once into $PEER/src (the window build
# takes minutes; it is kept for the next run).
configure "$ROOT" "$BUILD"
peer_sha=$(git -C "$ROOT" rev-parse --verify "$PEER_COMMIT^{commit}")
if [ "$(cat "$PEER/src/.peer-commit" 2>/dev/null)" != "$peer_sha" ]; then
    rm -rf "$PEER"
    mkdir -p "$PEER/src"
    git -C "$ROOT" archive "$peer_sha" | tar -x -C "$PEER/src"
    echo "$peer_sha" >"$PEER/src/.peer-commit"
fi
configure "$PEER/src" "$PEER/build"
bench_built
ours=$BUILD/ZentorUpdate
peer=$PEER/build/ZentorUpdate
test -x "$ours" && test -x "$peer"

work=$(mktemp -d "${TMPDIR:-/tmp}/console-start-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Both do the same work: a usage text (ours names the switches that came since), exit status 0.
"$ours" -console -help >"$work/ours.txt"
"$peer" -console -help >"$work/peer.txt"
for name in ours peer; do
    head -1 "$work/$name.txt" | grep -q '^usage: ZentorUpdate' || { echo "$name printed no usage text" >&2; exit 1; }
done
echo "libraries the program needs: ours $(ldd "$ours" | wc -l) ($(ldd "$ours" | grep -ci 'qt' || true) of Qt)," \
    "peer $(ldd "$peer" | wc -l) ($(ldd "$peer" | grep -ci 'qt' || true) of Qt)"

for round in $(seq "$ROUNDS"); do
    if [ $((round % 2)) -eq 1 ]; then order=(ours peer); else order=(peer ours); fi
    args=()
    for name in "${order[@]}"; do
        program=$ours
        [ "$name" = peer ] && program=$peer
        args+=(-n "$name" "$program -console -help")
    done
    hyperfine -N --style none --warmup 3 --runs "$RUNS" --export-json "$work/round-$round.json" "${args[@]}" >/dev/null
done

jq -s -r --argjson rounds "$ROUNDS" '
    def times($n): [.[].results[] | select(.command == $n) | .times[]] | sort;
    def median: if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    def mean: add / length;
    def ms: . * 1000 * 100 | round / 100;
    times("ours") as $o | times("peer") as $p
    | (($o | median) / ($p | median)) as $ratio_median | (($o | mean) / ($p | mean)) as $ratio_mean
    | "start time over \($o | length) runs each, \($rounds) alternating rounds:",
      "  ours: median \($o | median | ms) ms, mean \($o | mean | ms) ms, min \($o[0] | ms) ms",
      "  peer: median \($p | median | ms) ms, mean \($p | mean | ms) ms, min \($p[0] | ms) ms",
      "  time ratio ours/peer: median \($ratio_median * 1000 | round / 1000), mean \($ratio_mean * 1000 | round / 1000)"
' "$work"/round-*.json
read -r start_ours start_peer < <(jq -s -r '
    def times($n): [.[].results[] | select(.command == $n) | .times[]] | sort;
    def median: if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    [(times("ours") | median), (times("peer") | median)] | @tsv' "$work"/round-*.json)
bench_row "console_start: -console -help / $PEER_COMMIT's (window linked)" \
    "$(awk -v t="$start_ours" 'BEGIN { printf "%.2f ms", t * 1000 }')" \
    "$(awk -v t="$start_peer" 'BEGIN { printf "%.2f ms", t * 1000 }')" \
    "$(awk -v o="$start_ours" -v p="$start_peer" 'BEGIN { printf "%.2f", o / p }')" "<= 1.0"

# Peak resident set size (KiB, from wait4's rusage as /usr/bin/time reports it), alternating runs.
: >"$work/rss-ours"
: >"$work/rss-peer"
for _ in $(seq "$RSS_RUNS"); do
    /usr/bin/time -a -o "$work/rss-ours" -f %M "$ours" -console -help >/dev/null
    /usr/bin/time -a -o "$work/rss-peer" -f %M "$peer" -console -help >/dev/null
done
for name in ours peer; do
    sort -n "$work/rss-$name" | awk -v name="$name" '{ v[NR] = $1 } END {
        printf "  peak RSS %s: median %.1f MiB, max %.1f MiB (%d runs)\n",
            name, v[int((NR + 1) / 2)] / 1024, v[NR] / 1024, NR }'
done
rss_ours=$(sort -n "$work/rss-ours" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
rss_peer=$(sort -n "$work/rss-peer" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
bench_row "console_start: peak RSS / $PEER_COMMIT's" "$((rss_ours / 1024)) MiB" "$((rss_peer / 1024)) MiB" \
    "$(awk -v o="$rss_ours" -v p="$rss_peer" 'BEGIN { printf "%.2f", o / p }')" "<= 1.0"
