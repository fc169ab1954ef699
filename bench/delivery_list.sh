#!/usr/bin/env bash
# One page of the outbox list (GET "/api/v1/delivery", 100 rows) from a SQLite table of one million
# deliveries, served by the real binary in server mode, beside the no-op "/api/" reply of the same run.
# Prints the median and worst of N calls per request (curl's total time over loopback).
#   bench/delivery_list.sh [calls]      (default 21)
# Builds zelvora in $BENCH_BUILD_DIR (default build-release, Release); needs sqlite3 and curl.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
calls="${1:-21}"
source bench/release_build.sh
release_build zelvora
binary="$root/$build/zelvora"

source bench/server_bench.sh
key="bench-key-0123456789abcdef0123456789"

# First start: schema and default settings. Then the rows, the port and the key, with the server stopped
# (it holds the SQLite file exclusively).
install_schema
sqlite3 "$work/z.db" <<SQL
UPDATE zlv_settings SET setting_value = '$port' WHERE setting_key = 'server.port';
UPDATE zlv_settings SET setting_value = '$key' WHERE setting_key = 'app.device_api_key';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
INSERT INTO zlv_message_deliveries (sid, jid, message_type, content, delivery_status, priority, send_after,
                                    send_after_unix, created_at, updated_at)
SELECT printf('%08x-0000-4000-8000-%012x', i, i), printf('62812%07d@s.whatsapp.net', i % 5000),
       CASE i % 3 WHEN 0 THEN 'text' WHEN 1 THEN 'image' ELSE 'document' END,
       'Pesan nomor ' || i,
       CASE i % 10 WHEN 0 THEN 'error' WHEN 1 THEN 'pending' ELSE 'sent' END, 50,
       datetime(1765000000 + i, 'unixepoch'), 1765000000 + i,
       datetime(1765000000 + i, 'unixepoch'), datetime(1765000000 + i, 'unixepoch')
FROM n;
SQL
rows="$(sqlite3 "$work/z.db" 'SELECT COUNT(*) FROM zlv_message_deliveries')"
start_server

measure() {  # label, path
  local times
  times="$(for _ in $(seq 1 "$calls"); do
    curl -s -o /dev/null -w '%{time_total}\n' -H "Authorization: Bearer $key" "http://127.0.0.1:$port$2"
  done | sort -n)"
  local median worst
  median="$(echo "$times" | awk -v m=$(((calls + 1) / 2)) 'NR == m {printf "%.1f", $1 * 1000}')"
  worst="$(echo "$times" | tail -n1 | awk '{printf "%.1f", $1 * 1000}')"
  echo "| $1 | $median | $worst |"
}

echo "deliveries in the table: $rows; $calls calls each; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
echo "| request | median ms | worst ms |"
echo "|---|---|---|"
measure 'GET /api/ (no-op reply)' '/api/'
measure 'page 1 of 100, newest first' '/api/v1/delivery?perpage=100'
measure 'page 1 of 100, status error' '/api/v1/delivery?perpage=100&delivery_status=error'
measure 'page 1 of 100, one chat' '/api/v1/delivery?perpage=100&jid=628120000042%40s.whatsapp.net'
measure 'page 1 of 100, by type ascending' '/api/v1/delivery?perpage=100&sort_by=type&sort=asc'
measure 'page 5000 of 100 (offset 499900)' '/api/v1/delivery?perpage=100&page=5000'
stop_server
