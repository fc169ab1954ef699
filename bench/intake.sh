#!/usr/bin/env bash
# Queued messages per second through POST "/api/v1/messages": one recipient per request and 100 per request,
# on SQLite and on MariaDB, 64 connections (wrk + bench/intake.lua). Prints one table row per run with
# p99 latency and the server's peak RSS, printed for bench/README.md.
#   bench/intake.sh [seconds]      (default 20)
# Needs wrk and mariadbd (scripts/mariadb-test.sh). Builds test_intake in $BENCH_BUILD_DIR (default build-release,
# Release).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-20}"
source bench/release_build.sh
release_build test_intake

export ZELVORA_MARIADB_DIR="${ZELVORA_MARIADB_DIR:-/tmp/zelvora-bench-mariadb}"
export ZELVORA_MARIADB_PORT="${ZELVORA_MARIADB_PORT:-33499}"
eval "$(scripts/mariadb-test.sh start)"
trap 'scripts/mariadb-test.sh stop' EXIT

key="u0123456789abcde.0123456789abcdef0123456789abcdef"
echo "| database | recipients/request | requests/s | queued messages/s | p50 ms | p99 ms | peak RSS MiB |"
echo "|---|---|---|---|---|---|---|"
for backend in Sqlite Mysql; do
  for recipients in 1 100; do
    port_file="$(mktemp -u /tmp/zelvora-bench-port.XXXXXX)"
    ZELVORA_BENCH_PORT_FILE="$port_file" "./$build/test_intake" --gtest_also_run_disabled_tests \
      --gtest_filter="Backends/IntakeBench.DISABLED_Serve/$backend" >/tmp/zelvora-bench-server.log 2>&1 &
    server=$!
    for _ in $(seq 1 600); do [ -s "$port_file" ] && break; sleep 0.1; done
    port="$(cat "$port_file")"
    out="$(RECIPIENTS=$recipients BENCH_KEY=$key wrk -t2 -c64 -d"${seconds}s" --timeout 30s \
      -s bench/intake.lua "http://127.0.0.1:$port" | grep '^requests=')"
    rss_kib="$(awk '/VmHWM/ {print $2}' "/proc/$server/status")"
    rm -f "$port_file"
    wait "$server" || true
    rows="$(cat "$port_file.rows")"; rm -f "$port_file.rows"
    eval "$(echo "$out" | tr ' ' '\n')"
    awk -v b="$backend" -v r="$recipients" -v req="$requests" -v d="$duration_us" -v rows="$rows" \
        -v p50="$p50_us" -v p99="$p99_us" -v rss="$rss_kib" 'BEGIN {
      s = d / 1e6;
      printf "| %s | %d | %.0f | %.0f | %.1f | %.1f | %.0f |\n", b, r, req / s, rows / s, p50 / 1e3, p99 / 1e3, rss / 1024 }'
  done
done
