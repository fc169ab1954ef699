#!/usr/bin/env bash
# Load run of the HTTP layer: wrk with 64 connections against GET /api/ping (public) and an authorised
# GET (API key as bearer token through CORS, the access middleware and a reserved endpoint), then the
# server's peak resident memory. Writes the figures to bench/out/http.md (copy them into bench/README.md).
# Usage: bash bench/http.sh [build-dir]   (default: build; needs the test_http target built)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
binary="$build/test_http"
[ -x "$binary" ] || { echo "build test_http first: cmake --build $build --target test_http" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

port="${ZELVORA_BENCH_PORT:-38080}"
duration="${ZELVORA_BENCH_DURATION:-10s}"
work="$(mktemp -d)"
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

ZELVORA_BENCH_PORT="$port" ZELVORA_BENCH_SECONDS=600 ZELVORA_BENCH_KEY_FILE="$work/key" \
  "$binary" --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_ServeForLoadRun*' >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 200); do [ -s "$work/key" ] && break; sleep 0.1; done
[ -s "$work/key" ] || { echo "bench server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
key="$(head -n1 "$work/key")"

run() {  # name, then wrk arguments
  local name="$1"; shift
  local out="$work/wrk-$RANDOM.txt"
  wrk -t2 -c64 -d"$duration" --latency "$@" >"$out"
  local rps p99
  rps="$(awk '/Requests\/sec/ {print $2}' "$out")"
  p99="$(awk '$1 == "99%" {print $2}' "$out")"
  echo "| $name | $rps | $p99 |"
}

# "/api/ping" belongs to the home handler group; until it is registered the request is answered by the
# API not-found route, through the same chain.
ping_row="$(run 'GET /api/ping' "http://127.0.0.1:$port/api/ping")"
auth_row="$(run 'GET /api/v1/campaign (API key)' -H "Authorization: Bearer $key" "http://127.0.0.1:$port/api/v1/campaign")"
peak_rss="$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$server_pid/status")"

mkdir -p "$root/bench/out"
cat >"$root/bench/out/http.md" <<MD
# HTTP layer load run

\`bash bench/http.sh\` on $(nproc) shared cores, $(date -u +%Y-%m-%d); wrk -t2 -c64 -d$duration, server with the
program's own chain (CORS, access middleware, routes) over a SQLite settings store, logging to a file.
Build type: whatever \`$build\` holds (these figures: the Debug build, with other builds running on the same cores).

| request | requests/s | p99 latency |
|---|---|---|
$ping_row
$auth_row

Server peak RSS (VmHWM) after both runs: $peak_rss.
MD
cat "$root/bench/out/http.md"
