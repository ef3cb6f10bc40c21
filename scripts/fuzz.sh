#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ (or $FUZZ_BUILD_DIR) and runs each from its seed corpus
# (tests/fuzz/corpus/<target>/) for the given number of seconds, then prints executions per second and the
# coverage features (ft) each reached. Exits non-zero when a target found a crash, a leak, a timeout or a
# violated property; the input is left in <build dir>/artifacts/.
#
#   scripts/fuzz.sh                   # 60 s per target
#   scripts/fuzz.sh 300               # 5 minutes per target
#   scripts/fuzz.sh 20 pack_archive   # only these targets
#   FUZZ_PARALLEL=2 scripts/fuzz.sh   # two targets at a time
#
# Targets run under nice; new inputs they find go to <build dir>/corpus/<target>/, never into the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

seconds=${1:-60}
shift || true
all_targets=(patch_list patch_index patch_applier mirror_list command_line settings pack_archive http_transfer news_text)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# clang and its runtime (libFuzzer, sanitizers) besides what the core needs; the normal build uses g++.
scripts/install_packages.sh cmake ninja-build pkg-config clang-14 libclang-rt-14-dev \
    libcurl4-openssl-dev zlib1g-dev libsodium-dev

build=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DVARNHOLT_BUILD_FUZZ=ON -DVARNHOLT_BUILD_GUI=OFF -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/artifacts" "$build/logs"
# An entry that declares gigabytes must be refused or streamed, never held: one allocation over 64 MiB, or a
# process over 1 GiB (ASan's own bookkeeping included), counts as a finding.
limits=(-rss_limit_mb=1024 -malloc_limit_mb=64 -timeout=20)

run_target() {
    local target=$1
    local corpus="$build/corpus/$target"
    local options=("${limits[@]}" -max_total_time="$seconds" -print_final_stats=1
        -artifact_prefix="$build/artifacts/$target-")
    [ -f "tests/fuzz/$target.dict" ] && options+=(-dict="tests/fuzz/$target.dict")
    mkdir -p "$corpus"
    if nice -n 10 "$build/fuzz/fuzz_$target" "${options[@]}" "$corpus" "tests/fuzz/corpus/$target" \
        >"$build/logs/$target.log" 2>&1; then
        echo ok >"$build/logs/$target.result"
    else
        echo failed >"$build/logs/$target.result"
    fi
}

echo "fuzz: ${#targets[@]} targets, ${seconds} s each, ${FUZZ_PARALLEL:-1} at a time"
running=0
for target in "${targets[@]}"; do
    rm -f "$build/logs/$target.result"
    run_target "$target" &
    running=$((running + 1))
    if [ "$running" -ge "${FUZZ_PARALLEL:-1}" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait || true

status=0
printf '%-14s %10s %8s %8s  %s\n' target exec/s cov ft result
for target in "${targets[@]}"; do
    log="$build/logs/$target.log"
    execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    result=$(cat "$build/logs/$target.result" 2>/dev/null || echo missing)
    if [ "$result" != ok ]; then
        status=1
        result="FAILED: see $log"
    fi
    printf '%-14s %10s %8s %8s  %s\n' "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit $status
