#!/usr/bin/env bash
# System calls per file, counted (strace -f -c: counts, not times, so they hold on a noisy machine), of
#   fresh    a fresh install of FILES small files (0.5-4 KiB, in 25 x 4 folders and the top) from nginx on loopback
#   after    the first start right after that install (the index's entries are still racy)
#   check    a start in the same install once its index vouches for every file (steady state)
# against budgets written below, with the peers' counts beside them: curl -K fetching the same archives on one
# connection for the install, a stat walk (find -printf) for the checks. Prints a table per run and holds/falls
# per budget; ends with status 1 when a budget falls.
#
#   bench/syscalls.sh                   # FILES=2000, a Release build in build-release/ (or BUILD_DIR)
#   FILES=10000 bench/syscalls.sh
#   COUNTER=perf bench/syscalls.sh      # counted by perf stat on the kernel's syscall tracepoints instead: the
#                                       # threads run unstopped (strace stops each at every call, which changes
#                                       # how often they meet on a lock), no errors counted
#   STACKS=futex,getdents64 bench/syscalls.sh
#                                       # also where those calls come from: each run again under strace -k, the
#                                       # most frequent call stacks; the program is then a RelWithDebInfo build
#                                       # (build-syscalls-stacks/, or BUILD_DIR), whose symbols name them
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
FILES=${FILES:-2000}
SEED=${SEED:-20240611}
STACKS=${STACKS:-}
COUNTER=${COUNTER:-strace}
TOP=${TOP:-12}
[[ $FILES =~ ^[1-9][0-9]*$ ]] || lib_fail "FILES must be a positive number"
[[ $COUNTER =~ ^(strace|perf)$ ]] || lib_fail "COUNTER must be strace or perf"
require_tools "$COUNTER" curl python3 find

# The budgets: the calls of one kind a whole run may make, as PER_FILE x files + PER_FOLDER x folders + FIXED
# (FIXED: the program's start, the manifest, the index, the connections, the threads). "other" is every kind the
# list does not name. At most a few calls of each kind per file; no folder listed twice in a run (a listing is
# one getdents64 with the names and one that finds no more); no lock taken per file by helpers that have no work;
# the free space asked per batch (256 files), not per file; one socket pair and the signal set-up once per
# connection, not per transfer. The allocator's own calls (mprotect, madvise, mmap, munmap, brk: its arenas
# growing and shrinking) have a budget of their own.
#   kind          per_file  per_folder  fixed
FRESH_BUDGETS="
futex           4         0           400
newfstatat      3         0           200
statx           3         0           200
openat          3         0           200
getdents64      0         2           16
statfs          0.01      0           8
fstatfs         0.01      0           8
socketpair      0         0           20
rt_sigaction    0         0           64
mprotect        0.5       0           400
madvise         0.5       0           400
mmap            0.5       0           400
munmap          0.5       0           400
brk             0.5       0           400
other           4         0           400
"
# A current install: one stat per file, each folder listed once at most, the status line of each file, nothing
# else per file (the first start after an install too: a racy rule as tight as stays sound reads none again).
CHECK_BUDGETS="
newfstatat      1         2           200
statx           1         2           200
getdents64      0         2           16
openat          0         1           200
write           1         0           100
futex           0.1       0           400
mprotect        0.5       0           400
madvise         0.5       0           400
mmap            0.5       0           400
munmap          0.5       0           400
brk             0.5       0           400
other           0.1       1           400
"

if [ -n "$STACKS" ]; then
    RELEASE_BUILD=${BUILD_DIR:-$ROOT/build-syscalls-stacks}
    build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -- ZentorUpdate
else
    build_release "$RELEASE_BUILD" -DVARNHOLT_BUILD_BENCH=ON -- ZentorUpdate
fi
PROGRAM="$RELEASE_BUILD/ZentorUpdate"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/syscalls-bench-XXXXXX")
cleanup() {
    stop_nginx
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The client: the small files of bench/update.sh's row 1 (the same generator, FILES of them).
python3 - "$WORK/client" "$FILES" "$SEED" <<'PY'
import os, random, sys

dest, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(f"small-{seed}")
for i in range(count):
    folder = "" if i % 50 == 0 else "d%02d/s%d/" % (i % 25, (i // 25) % 4)
    path = os.path.join(dest, folder + "f%05d.bin" % i)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(rng.randbytes(rng.randint(512, 4096)))
PY
FOLDERS=$(find "$WORK/client" -type d | wc -l)
cp -a "$WORK/client" "$WORK/www"
(cd "$WORK/www" && "$PROGRAM" -console -pack -delete) >"$WORK/pack.log" 2>&1 ||
    { tail -5 "$WORK/pack.log" >&2; lib_fail "the pack run failed"; }
start_nginx "$WORK/www" "$WORK/nginx" --access-log off
MIRROR="127.0.0.1:$NGINX_PORT"
awk -F'\t' -v base="http://$MIRROR" -v out="$WORK/peer" '{
    p = $2; gsub(/\\/, "/", p)
    printf "url = \"%s/%s.pack\"\noutput = \"%s/%s.pack\"\n", base, p, out, p
}' "$WORK/www/patch.dat" >"$WORK/curl.cfg"

INSTALL=$WORK/install
# counted NAME COMMAND...: strace -f -c of the command into NAME.counts ("kind calls errors" lines).
counted() {
    local name=$1
    shift
    if [ "$COUNTER" = perf ]; then
        # The kernel's own count at each system call's entry: no tracer stops the threads, so the futex count is
        # that of the program running free; no errors column.
        perf stat -x, -e 'syscalls:sys_enter_*' -o "$WORK/$name.perf" -- "$@" 2>>"$WORK/perf.log"
        awk -F, '$1 ~ /^[0-9]+$/ && $1 > 0 { k = $3; sub(/^syscalls:sys_enter_/, "", k); print k, $1, 0 }' \
            "$WORK/$name.perf" >"$WORK/$name.counts"
    else
        strace -f -c -U name,calls,errors -o "$WORK/$name.strace" "$@"
        awk 'NR > 2 && $1 !~ /^-/ && $1 != "total" && NF >= 2 { print $1, $2, ($3 == "" ? 0 : $3) }' \
            "$WORK/$name.strace" >"$WORK/$name.counts"
    fi
}
update() { (cd "$INSTALL" && "$@" "$PROGRAM" -console "-mirror:$MIRROR") >"$WORK/run.log" 2>&1; }
run_ok() { # run_ok WHAT: the last run ended with the closing line, and in a current install fetched nothing
    tail -1 "$WORK/run.log" | grep -q "All files have been updated" || { tail -5 "$WORK/run.log" >&2; lib_fail "$1 failed"; }
    [ "$1" = "the fresh install" ] || ! grep -q '^Downloading: ' "$WORK/run.log" || lib_fail "$1 fetched a file"
}
same_tree() {
    diff -r -x '.zentorupdate.*' "$WORK/client" "$INSTALL" >"$WORK/diff.txt" 2>&1 ||
        { head -5 "$WORK/diff.txt" >&2; lib_fail "the install differs from the client"; }
}

rm -rf "$INSTALL" && mkdir "$INSTALL"
update counted fresh || true
run_ok "the fresh install"
same_tree
counted fresh_peer curl -sS -f --create-dirs -K "$WORK/curl.cfg"
update counted after || true
run_ok "the first start after the install"
sleep 3.5 # the entries recorded by then are older than the racy margin
update || true
run_ok "a start"
update counted check || true
run_ok "the start in a current install"
counted check_peer find "$INSTALL" -printf '%s %T@ %C@ %i\n' >/dev/null

# report NAME PEER BUDGETS TITLE: the table of one run; sets FELL when a budget falls.
FELL=0
report() {
    local name=$1 peer=$2 budgets=$3 title=$4
    echo
    echo "== $title: $FILES files in $FOLDERS folders"
    awk -v files="$FILES" -v folders="$FOLDERS" -v budgets="$budgets" '
        BEGIN {
            n = split(budgets, lines, "\n")
            for (i = 1; i <= n; i++) {
                if (split(lines[i], f, " ") < 4) continue
                budget[f[1]] = f[2] * files + f[3] * folders + f[4]
                rule[f[1]] = f[2] "/file" (f[3] > 0 ? " + " f[3] "/folder" : "") " + " f[4]
            }
        }
        FILENAME ~ /peer/ { peer[$1] = $2; peer_total += $2; next }
        { calls[$1] = $2; errors[$1] = $3; total += $2 }
        END {
            printf "%-18s %10s %8s %9s %9s %11s  %-28s %s\n", "kind", "calls", "errors", "per file", "peer/file",
                "budget", "(per file + per folder + fixed)", "holds/falls"
            for (k in calls) order[++m] = k
            for (k in budget) if (!(k in calls) && k != "other") order[++m] = k
            for (i = 2; i <= m; i++) { t = order[i]; for (j = i - 1; j >= 1 && calls[order[j]] < calls[t]; j--) order[j + 1] = order[j]; order[j + 1] = t }
            fell = 0
            for (i = 1; i <= m; i++) {
                k = order[i]
                b = (k in budget) ? budget[k] : budget["other"]
                r = (k in budget) ? rule[k] : "other: " rule["other"]
                verdict = calls[k] + 0 <= b ? "holds" : "falls"
                if (verdict == "falls") fell = 1
                # Kinds far below their budget and the peers alike are left out, unless the list names them.
                if (!(k in budget) && calls[k] + 0 < 0.05 * files && verdict == "holds") {
                    rest += calls[k]; continue
                }
                shown_peer += peer[k]
                printf "%-18s %10d %8d %9.2f %9.2f %11d  %-28s %s\n", k, calls[k], errors[k], calls[k] / files,
                    peer[k] / files, b, r, verdict
            }
            printf "%-18s %10d %8s %9.2f %9.2f\n", "(other kinds)", rest, "", rest / files,
                (peer_total - shown_peer) / files
            printf "%-18s %10d %8s %9.2f %9.2f\n", "all", total, "", total / files, peer_total / files
            exit fell
        }' "$WORK/$peer.counts" "$WORK/$name.counts" || FELL=1
}
report fresh fresh_peer "$FRESH_BUDGETS" "Fresh install (peer: curl -K of the same archives, one connection)"
report after check_peer "$CHECK_BUDGETS" "First start right after the install (peer: find -printf, a stat walk)"
report check check_peer "$CHECK_BUDGETS" "Start in a current install, steady (peer: find -printf, a stat walk)"

# stacks NAME KIND: the most frequent call stacks of KIND in the run NAME, from the tracer's records in
# NAME.stacks: strace -k's (a "PID kind(...)" line, then " > /path/object(function+0x12) [0x...]" per frame) or
# perf script's (a "... syscalls:sys_enter_kind: ..." line, then "<tab> address function (/path/object)" per frame). A
# stack is its first frame (where the call is made) and the next frames of the program and of libcurl.
stacks() {
    local name=$1 kind=$2
    awk -v top="$TOP" -v kind="$kind" -v files="$FILES" -v name="$name" '
        function flush() {
            if (stack != "") { count[stack]++; total++ }
            stack = ""; depth = 0; open = 0
        }
        function short(fn) {
            # Names without their parameter and template lists: "CRunIndex::CheckFile", "CFetchAhead::Scan::{lambda#3}".
            gsub(/\(anonymous namespace\)::/, "", fn)
            gsub(/\{lambda\(\)#/, "{lambda#", fn)
            gsub(/operator\(\)/, "operator-call", fn)
            gsub(/std::__cxx11::/, "std::", fn)
            gsub(/\[abi:cxx11\]/, "", fn)
            gsub(/ \[clone [^]]*\]/, "", fn)
            while (match(fn, /\([^()]*\)/)) fn = substr(fn, 1, RSTART - 1) substr(fn, RSTART + RLENGTH)
            while (match(fn, /<[^<>]*>/)) fn = substr(fn, 1, RSTART - 1) substr(fn, RSTART + RLENGTH)
            sub(/ const$/, "", fn)
            sub(/^.* /, "", fn)
            return fn
        }
        function frame(object, fn) {
            sub(/\+0x[0-9a-f]+$/, "", fn)
            if (fn == "" || fn == "[unknown]") { fn = object; sub(/.*\//, "", fn) }
            # The first frame, then only frames of the program and of libcurl, at most 8 in all.
            if (depth > 0 && object !~ /ZentorUpdate|libcurl/) return
            if (depth < 8) stack = stack (depth ? " < " : "") short(fn)
            depth++
        }
        open && /^ *> / {
            line = $0
            sub(/^ *> */, "", line)
            sub(/ \[0x[0-9a-f]+\]$/, "", line)
            object = line; sub(/\(.*$/, "", object)
            fn = ""
            if (match(line, /\(.*\)$/)) fn = substr(line, RSTART + 1, RLENGTH - 2)
            frame(object, fn)
            next
        }
        open && /^\t/ {
            line = $0
            sub(/^[ \t]*[0-9a-f]+ /, "", line)
            object = line; sub(/^.* \(/, "", object); sub(/\)$/, "", object)
            fn = line; sub(/ \([^(]*\)$/, "", fn)
            frame(object, fn)
            next
        }
        {
            flush()
            if ($0 ~ ("^[0-9]+ +" kind "\\(") || $0 ~ (" syscalls:sys_enter_" kind ": ")) open = 1
        }
        END {
            flush()
            printf "\n== %s: %d calls of %s (%.2f per file); the %d most frequent stacks\n", name, total, kind, total / files, top
            for (s in count) order[++m] = s
            for (i = 2; i <= m; i++) { t = order[i]; for (j = i - 1; j >= 1 && count[order[j]] < count[t]; j--) order[j + 1] = order[j]; order[j + 1] = t }
            for (i = 1; i <= m && i <= top; i++) printf "%8d  %5.2f/file  %s\n", count[order[i]], count[order[i]] / files, order[i]
        }' "$WORK/$name.stacks"
}
# traced NAME COMMAND...: the command with the stacks of the STACKS kinds recorded into NAME.stacks.
traced() {
    local name=$1
    shift
    if [ "$COUNTER" = perf ]; then
        local events
        events=$(echo "$STACKS" | tr , '\n' | sed 's/^/syscalls:sys_enter_/' | paste -sd,)
        perf record -q -o "$WORK/$name.data" -e "$events" --call-graph dwarf,16384 -- "$@" 2>>"$WORK/perf.log"
        perf script -i "$WORK/$name.data" >"$WORK/$name.stacks" 2>>"$WORK/perf.log"
        rm -f "$WORK/$name.data"
    else
        strace -f -k -e "trace=$STACKS" -o "$WORK/$name.stacks" "$@"
    fi
}
if [ -n "$STACKS" ]; then
    echo
    echo "Where the calls come from ($COUNTER, $RELEASE_BUILD)"
    rm -rf "$INSTALL" && mkdir "$INSTALL"
    update traced fresh || true
    run_ok "the fresh install"
    update traced after || true
    run_ok "the first start after the install"
    sleep 3.5
    update || true
    update traced check || true
    run_ok "the start in a current install"
    for name in fresh after check; do
        for kind in ${STACKS//,/ }; do
            stacks "$name" "$kind"
        done
    done
fi
exit $FELL
