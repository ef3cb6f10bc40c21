#!/bin/sh
# Runs a Windows test program that makes windows under wine on the X display scripts/test_windows.sh started
# (VARNHOLT_WINE_DISPLAY), RUNS times (3 unless set), and fails on a failed run or on any crash wine reports.
#
#   run_with_display.sh WINE PROGRAM [ARGS...]
wine=$1
shift
if [ -z "${VARNHOLT_WINE_DISPLAY:-}" ]; then
    echo "Skipped: no X display for wine (VARNHOLT_WINE_DISPLAY is set by scripts/test_windows.sh)"
    exit 77
fi
log=$(mktemp "${TMPDIR:-/tmp}/varnholt-display-test-XXXXXX")
trap 'rm -f "$log"' EXIT
run=1
while [ "$run" -le "${RUNS:-3}" ]; do
    DISPLAY=$VARNHOLT_WINE_DISPLAY "$wine" "$@" >"$log" 2>&1
    status=$?
    cat "$log"
    if [ "$status" -ne 0 ]; then
        echo "run $run of ${RUNS:-3}: exit status $status"
        exit 1
    fi
    if grep -q -e "Unhandled exception" -e "Unhandled page fault" -e "wine: Assertion" "$log"; then
        echo "run $run of ${RUNS:-3}: wine reported a crash"
        exit 1
    fi
    run=$((run + 1))
done
