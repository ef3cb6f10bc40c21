#!/usr/bin/env bash
# Every benchmark row in one run, and one table: row, ours, peer, ratio, target, holds/falls. Each bench/*.sh
# runs as it is, with sizes and run counts that keep the whole to a few minutes on a many-core machine (LONG=1:
# each script's own, slower and steadier), and writes its rows through bench/rows.sh (BENCH_ROWS). Everything is
# built first, so no row's time holds a build. The Windows rows (bench/wine.sh, bench/wine_window.sh) run when
# build-windows/ZentorUpdate.exe exists (scripts/build_windows.sh) and are listed as skipped, with the reason,
# otherwise. Ends with status 1 when a row falls or a script fails.
#
#   bench/run_all.sh                     # the quick form
#   LONG=1 bench/run_all.sh              # each script's own sizes and run counts
#   ONLY=update,index bench/run_all.sh   # some scripts (the names below)
#   SKIP=window,console_start bench/run_all.sh
#   BENCH_OUT=dir bench/run_all.sh       # keep each script's output in dir (otherwise a temporary folder)
#
# A script that fails leaves a row saying so and where its output is; a row that falls is no failure of the
# script.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
LONG=${LONG:-}
ONLY=${ONLY:-}
SKIP=${SKIP:-}

# name, then the environment of the quick form: each script's rows are named in its own output.
SCRIPTS=(
    "update RUNS=3"
    "update_conn1 RUNS=3 ROWS=1 CONNECTIONS=1"
    "index FILES=10000 RUNS=3"
    "game RUNS=3"
    "patch RUNS=1 DATA_MIB=8 REAL=0"
    "archive_bytes"
    "download RUNS=5"
    "download_files FILES=2000 RUNS=5"
    "checksum RUNS=10"
    "unpack RUNS=2"
    "pack RUNS=2"
    "pack_threads RUNS=2"
    "pack_folder SIZES=2000+4000 RUNS=2"
    "rate SIZE_MIB=4 RUNS=3"
    "console_start RUNS=10 ROUNDS=2 RSS_RUNS=3"
    "window RUNS=3"
    "wine FILES=300 RUNS=1"
    "wine_window FILES=500 RUNS=1"
)
# The long form's own settings, where a script's defaults alone are not that row.
declare -A LONG_ENV=(
    [update_conn1]="ROWS=1 CONNECTIONS=1"
    [download_files]="FILES=2000"
)
# The script behind each name, and the build folder it is given (the pack benchmarks link the C++ runtime
# statically into their programs, so they keep a build of their own; the window and console_start ones build
# the window, in folders of their own).
declare -A SCRIPT_OF=([update_conn1]=update [download_files]=download)
declare -A BUILD_OF=([pack]=build-release-static [pack_threads]=build-release-static [rate]=build-release)

want() { # want NAME: the name is asked for
    [ -z "$ONLY" ] || [[ ",$ONLY," == *",$1,"* ]] || return 1
    [[ ",$SKIP," != *",$1,"* ]]
}
for entry in "${SCRIPTS[@]}"; do
    name=${entry%% *}
    [ -f "$ROOT/bench/${SCRIPT_OF[$name]:-$name}.sh" ] || lib_fail "no bench/${SCRIPT_OF[$name]:-$name}.sh"
done

OUT=${BENCH_OUT:-$(mktemp -d "${TMPDIR:-/tmp}/bench-all-XXXXXX")}
mkdir -p "$OUT"
ROWS_FILE=$OUT/rows.tsv
: >"$ROWS_FILE"
START=$EPOCHREALTIME
elapsed() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }'; }

# run NAME MODE: the script with its environment; MODE build (BENCH_BUILD_ONLY) or measure.
run() {
    local name=$1 mode=$2 entry settings=() script
    for entry in "${SCRIPTS[@]}"; do
        [ "${entry%% *}" = "$name" ] || continue
        if [ -n "$LONG" ]; then
            read -r -a settings <<<"${LONG_ENV[$name]:-}"
        else
            read -r -a settings <<<"${entry#"$name"}"
        fi
    done
    # A list in a setting's value is written with + for the spaces (SIZES=2000+4000).
    local i
    for i in "${!settings[@]}"; do
        settings[i]="${settings[i]%%=*}=$(echo "${settings[i]#*=}" | tr + ' ')"
    done
    script=$ROOT/bench/${SCRIPT_OF[$name]:-$name}.sh
    local build=()
    [ -z "${BUILD_OF[$name]:-}" ] || build=("BUILD_DIR=$ROOT/${BUILD_OF[$name]}")
    if [ "$mode" = build ]; then
        env "${build[@]}" "${settings[@]}" BENCH_BUILD_ONLY=1 bash "$script" >"$OUT/$name.build.log" 2>&1
    else
        env "${build[@]}" "${settings[@]}" BENCH_ROWS="$ROWS_FILE" bash "$script" >"$OUT/$name.log" 2>&1
    fi
}

NAMES=()
for entry in "${SCRIPTS[@]}"; do
    name=${entry%% *}
    want "$name" && NAMES+=("$name")
done
[ ${#NAMES[@]} -gt 0 ] || lib_fail "ONLY and SKIP leave no script to run"

echo "bench/run_all.sh: ${LONG:+the long form, }${#NAMES[@]} scripts; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg);" \
    "output in $OUT"
t0=$EPOCHREALTIME
declare -A BUILD_FAILED=()
for name in "${NAMES[@]}"; do
    if ! run "$name" build; then
        BUILD_FAILED[$name]=1
        echo "  $name: the build failed (see $OUT/$name.build.log)"
    fi
done
echo "built in $(elapsed "$t0") s"

STATUS=0
t_measure=$EPOCHREALTIME
for name in "${NAMES[@]}"; do
    if [ -n "${BUILD_FAILED[$name]:-}" ]; then
        printf '%s\t-\t-\t-\t-\terror: the build failed, see %s\n' "$name" "$OUT/$name.build.log" >>"$ROWS_FILE"
        STATUS=1
        continue
    fi
    before=$(wc -l <"$ROWS_FILE")
    t0=$EPOCHREALTIME
    rc=0
    run "$name" measure || rc=$?
    note=""
    [ "$rc" -eq 0 ] || note=", status $rc"
    echo "  $name: $(elapsed "$t0") s$note"
    if [ "$rc" -ne 0 ] && [ "$(wc -l <"$ROWS_FILE")" -eq "$before" ]; then
        reason=$(grep -v '^\s*$' "$OUT/$name.log" | tail -1 | tr '\t' ' ' | cut -c1-100)
        printf '%s\t-\t-\t-\t-\terror: status %d (%s), see %s\n' "$name" "$rc" "$reason" "$OUT/$name.log" >>"$ROWS_FILE"
        STATUS=1
    fi
done
echo "measured in $(elapsed "$t_measure") s (all: $(elapsed "$START") s); load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo

awk -F'\t' '
    { for (i = 1; i <= 6; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
    END {
        split("row|ours|peer|ratio|target|holds/falls", head, "|")
        for (i = 1; i <= 6; i++) if (length(head[i]) > w[i]) w[i] = length(head[i])
        line = ""
        for (i = 1; i < 6; i++) line = line sprintf("%-*s | ", w[i], head[i])
        line = line head[6]
        print line
        line = ""
        for (i = 1; i <= 6; i++) { dash = sprintf("%*s", w[i], ""); gsub(/ /, "-", dash); line = line dash (i < 6 ? "-|-" : "") }
        print line
        for (r = 1; r <= NR; r++) {
            line = ""
            for (i = 1; i < 6; i++) line = line sprintf(i == 1 || i == 5 ? "%-*s | " : "%*s | ", w[i], cell[r, i])
            line = line cell[r, 6]
            print line
        }
    }' "$ROWS_FILE"
holds=$(awk -F'\t' '$6 == "holds"' "$ROWS_FILE" | wc -l)
falls=$(awk -F'\t' '$6 == "falls"' "$ROWS_FILE" | wc -l)
others=$(awk -F'\t' '$6 != "holds" && $6 != "falls" && $6 != "-"' "$ROWS_FILE" | wc -l)
echo
echo "$holds rows hold, $falls fall, $others skipped or failed"
[ "$falls" -eq 0 ] || STATUS=1
exit $STATUS
