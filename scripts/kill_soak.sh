#!/usr/bin/env bash
# Kills the real program at random moments of an update, many times, and checks after each kill that every
# client file is whole and that the next run heals the install. Needs a build (scripts/setup.sh).
#
#   scripts/kill_soak.sh [ROUNDS] [SEED]     # defaults: 100 rounds, a random seed
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
rounds=${1:-100}
seed=${2:-$RANDOM}
echo "kill soak: $rounds rounds, seed $seed"
KILL_ROUNDS=$rounds KILL_SEED=$seed TZ=UTC "$BUILD_DIR/tests/varnholt_tests" \
    --gtest_also_run_disabled_tests --gtest_filter='KillTest.DISABLED_RandomKillsHeal'
