#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the debug test build with sanitizers and the shipped
# configuration (Release, linked with mimalloc, as the package and scripts/run.sh build it), starts a
# throw-away MariaDB for the storage tests, runs the C++ suites (ctest) against both builds, the bridge's
# node suite, the dashboard's browser tests (Debian's chromium against the test build and the emulator) and
# the API reference's client tests.
# Builds and tests use one job per core; ZELVORA_JOBS=N asks for another number.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/build-jobs.sh
bash scripts/install-deps.sh --browser
bash scripts/build-web.sh
echo "test.sh: compiling the sanitizer build (build-test) with $build_jobs jobs"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVORA_SANITIZE=ON >/dev/null
cmake --build build-test -j"$build_jobs"
echo "test.sh: compiling the shipped configuration (build-release: Release, mimalloc) with $build_jobs jobs"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVORA_TESTS=ON >/dev/null
cmake --build build-release -j"$build_jobs"

eval "$(scripts/mariadb-test.sh start)"
trap 'scripts/mariadb-test.sh stop' EXIT

# ASan's leak checker needs ptrace-like rights that sandboxes may refuse; leaks are checked in bench runs.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
# The bridge's suite includes the protocol cases that it shares with the emulator of the test build.
if [ -f bridge/package.json ]; then
  (cd bridge && ZELVORA_BUILD_DIR="$root/build-test" node --test) || status=1
fi
# Most suites wait more than they compute (paced sends, restarts, retries), so at least four run at once.
test_jobs=$((build_jobs > 4 ? build_jobs : 4))
echo "test.sh: C++ suites, sanitizer build, $test_jobs at a time"
ctest --test-dir build-test --output-on-failure -j"$test_jobs" || status=1
echo "test.sh: C++ suites, shipped configuration, $test_jobs at a time"
ctest --test-dir build-release --output-on-failure -j"$test_jobs" || status=1
# Screenshots of every screen land in tests/browser/artifacts/.
(cd tests/browser && ZELVORA_BUILD_DIR="$root/build-test" node --test --test-concurrency=1) || status=1
# The API reference: linted, a typed client generated from it, and that client against the shipped build.
(cd tests/apiclient && ZELVORA_BUILD_DIR="$root/build-release" npm test --silent) || status=1
exit $status
