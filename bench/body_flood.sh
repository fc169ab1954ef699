#!/usr/bin/env bash
# Memory under request bodies that never finish: 128 connections from one address (then from four), each
# POST /api/v1/messages with Content-Length 5217280 and all but the last byte, held open; without
# credentials, then with the API key. Prints a table of resident memory before, while held, and peak.
#   bash bench/body_flood.sh
# Env: BENCH_BUILD_DIR (default build-release: a Release build of `zelvora` is made there), BINARY (another
#      build of zelvora instead). The gateway runs with its default settings in server mode on SQLite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source bench/release_build.sh
bench_binary
key="bench0123456789a.0123456789abcdef0123456789abcdef"
work="$(mktemp -d /tmp/zelvora-bench.XXXXXX)"
gateway=""
cleanup() {
  if [ -n "$gateway" ]; then kill "$gateway" 2>/dev/null || true; wait "$gateway" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_body_flood_gateway() {  # port
  mkdir -p "$work/uploads"
  printf 'database:\n  connection: sqlite\n  file_path: %s\napp:\n  upload_folder: %s\n' "$work/z.db" "$work/uploads" \
    >"$work/config.yaml"
  start_gateway "$work" "$1"
}

echo "| credentials | connections x addresses | RSS before MiB | RSS while held MiB | peak RSS MiB |"
echo "|---|---|---|---|---|"
for run in "none 1" "none 4" "key 1"; do
  set -- $run
  port="$(free_port)"
  start_body_flood_gateway "$port"
  sleep 2
  args=(--addresses "$2" --label "$1")
  [ "$1" = key ] && args+=(--key "$key")
  python3 bench/body_flood.py "$port" "$gateway" "${args[@]}"
  kill "$gateway"; wait "$gateway" 2>/dev/null || true; gateway=""
done
