# shellcheck shell=bash
# Sourced by bench/*.sh: the machine-readable form of a benchmark's result, for bench/run_all.sh.
#   . "$(dirname "$0")/rows.sh"
# With BENCH_ROWS naming a file, every bench_row appends one tab-separated line to it:
#   row  ours  peer  ratio  target  holds|falls
# Without it bench_row does nothing, and a script prints only its own lines.

# bench_row ROW OURS PEER RATIO TARGET: TARGET is "<= X", ">= X" or "X..Y" (the ratio between X and Y), or "-"
# for a row that only reports. OURS and PEER carry their unit ("3.512 s", "1.00 req").
bench_row() {
    [ -n "${BENCH_ROWS:-}" ] || return 0
    local row=$1 ours=$2 peer=$3 ratio=$4 target=$5 verdict
    verdict=$(awk -v r="$ratio" -v t="$target" 'BEGIN {
        if (t == "-") { print "-"; exit }
        if (r !~ /^[0-9.eE+-]+$/) { print "falls"; exit }
        if (t ~ /^<= /) ok = r + 0 <= substr(t, 4) + 0
        else if (t ~ /^>= /) ok = r + 0 >= substr(t, 4) + 0
        else if (split(t, b, /\.\./) == 2) ok = r + 0 >= b[1] + 0 && r + 0 <= b[2] + 0
        else { print "bad target"; exit }
        print ok ? "holds" : "falls"
    }')
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$row" "$ours" "$peer" "$ratio" "$target" "$verdict" >>"$BENCH_ROWS"
}

# bench_skip ROW REASON: a row that did not run, with the reason.
bench_skip() {
    [ -n "${BENCH_ROWS:-}" ] || return 0
    printf '%s\t-\t-\t-\t-\tskipped: %s\n' "$1" "$2" >>"$BENCH_ROWS"
}

# bench_built: with BENCH_BUILD_ONLY set the script ends here, once its programs are built (bench/run_all.sh builds
# everything first, so that no row's time holds a build).
bench_built() {
    [ -z "${BENCH_BUILD_ONLY:-}" ] || exit 0
}
