#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the debug test build with sanitizers, starts a
# throw-away MariaDB for the storage tests, runs the C++ suites (ctest), the bridge's node suite and the
# dashboard's browser tests (Debian's chromium against the test build and the emulator).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh --browser
bash scripts/build-web.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVORA_SANITIZE=ON >/dev/null
cmake --build build-test -j2

eval "$(scripts/mariadb-test.sh start)"
trap 'scripts/mariadb-test.sh stop' EXIT

status=0
if [ -f bridge/package.json ]; then
  (cd bridge && node --test) || status=1
fi
# ASan's leak checker needs ptrace-like rights that sandboxes may refuse; leaks are checked in bench runs.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build-test --output-on-failure -j2 || status=1
# Screenshots of every screen land in tests/browser/artifacts/.
(cd tests/browser && ZELVORA_BUILD_DIR="$root/build-test" node --test --test-concurrency=1) || status=1
exit $status
