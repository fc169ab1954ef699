#!/usr/bin/env bash
# The long fault sweep over the database layer: every write, sync and truncate of a 20-step workload failed
# (SQLITE_FULL after half the write, SQLITE_IOERR; once, or until space returns) or turned into a crash
# of the process, each trial checked as the CI sweep checks it (tests/storage_faults/trial.hpp). Prints one
# line per kind of fault ("trials over operations, failed") and the failing trials.
#   bash bench/storage_faults.sh [steps]        (default 20; the kinds of fault run as three processes)
# Env: FAULTS_BUILD_DIR (default build-test: the sanitizer build of the tests, where the sweep also finds
#      memory errors; the `test_storage_faults` target is built there).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${FAULTS_BUILD_DIR:-build-test}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVORA_SANITIZE=ON >/dev/null
fi
cmake --build "$build" -j3 --target test_storage_faults >/dev/null
work="$(mktemp -d /tmp/zelvora-faults.XXXXXX)"
trap 'rm -rf "$work"' EXIT
start=$(date +%s)
i=0
for kinds in 'Faults/*write_*' 'Faults/*crash_at_write*' 'Faults/*sync*:Faults/*truncate*'; do
  ZELVORA_FAULT_SWEEP=long ZELVORA_FAULT_STEPS="${1:-20}" ASAN_OPTIONS=detect_leaks=0 \
    "$build/test_storage_faults" --gtest_filter="$kinds" >"$work/$i.log" 2>&1 &
  i=$((i + 1))
done
wait
cat "$work"/*.log | grep -E '^[a-z_]+: [0-9]+ trials|at operation|^    |FAILED  \]' || true
echo "took $(($(date +%s) - start)) s"
