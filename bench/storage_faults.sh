#!/usr/bin/env bash
# The long fault sweep over the database layer: every write, sync and truncate of a 20-step workload failed
# (SQLITE_FULL after half the write, SQLITE_IOERR; once, or until space returns) or turned into a crash
# of the process, each trial checked as the CI sweep checks it (tests/storage_faults/trial.hpp). Prints one
# line per kind of fault ("trials over operations, failed") and the failing trials.
#   bash bench/storage_faults.sh [steps]        (default 20)
# Env: FAULTS_BUILD_DIR (default build-test: the sanitizer build of the tests, where the sweep also finds
#      memory errors; the `test_storage_faults` target is built there),
#      FAULTS_JOBS (default 3): how many kinds of fault run at once, one process each.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${FAULTS_BUILD_DIR:-build-test}"
jobs="${FAULTS_JOBS:-3}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVORA_SANITIZE=ON >/dev/null
fi
cmake --build "$build" -j3 --target test_storage_faults >/dev/null
work="$(mktemp -d /tmp/zelvora-faults.XXXXXX)"
trap 'rm -rf "$work"' EXIT
start=$(date +%s)
# The kinds with about one trial per write first (each takes the longest), so the short ones fill in.
kinds=(write_full_until_space write_full_once write_ioerr_once crash_at_write
  'sync_*:Faults/*truncate_*:Faults/*crash_at_sync:Faults/*crash_at_truncate')
i=0
for kind in "${kinds[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  ZELVORA_FAULT_SWEEP=long ZELVORA_FAULT_STEPS="${1:-20}" ASAN_OPTIONS=detect_leaks=0 \
    "$build/test_storage_faults" --gtest_filter="Faults/*$kind" >"$work/$i.log" 2>&1 &
  i=$((i + 1))
done
wait
cat "$work"/*.log | grep -E '^[a-z_]+: [0-9]+ trials|at operation|^    |FAILED  \]' || true
echo "took $(($(date +%s) - start)) s"
