#!/usr/bin/env bash
# Messages that name another message (a reaction, a reply) on a large outbox: the intake looks the named
# message up among our deliveries (by WhatsApp id or our sid) and among the received ones. The real binary
# in server mode on SQLite, its outbox filled with N deliveries (sent ones carry a WhatsApp id), one
# received message to react and reply to; wrk posts plain texts, reactions and replies to the received
# message, replies to one of our oldest messages by its WhatsApp id, and plain texts again (each run waits
# for the requests still queued from the one before; "errors": answers other than 2xx and socket errors).
#   bench/target_lookup.sh [deliveries] [seconds]      (default 1000000 and 8)
# Builds zelvora in $BENCH_BUILD_DIR (default build-release, Release) unless BINARY is given; needs wrk,
# sqlite3 and curl.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
deliveries="${1:-1000000}"
seconds="${2:-8}"
source bench/release_build.sh
bench_binary

source bench/server_bench.sh
key="bench-key-0123456789abcdef0123456789"
chat="628129999999"
received="3A0123456789ABCDEF01"

install_schema
sqlite3 "$work/z.db" <<SQL
UPDATE zlv_settings SET setting_value = '$port' WHERE setting_key = 'server.port';
UPDATE zlv_settings SET setting_value = '$key' WHERE setting_key = 'app.device_api_key';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $deliveries)
INSERT INTO zlv_message_deliveries (sid, jid, message_type, content, token, delivery_status, priority,
                                    payload, send_after, send_after_unix, created_at, updated_at)
SELECT printf('%08x-0000-4000-8000-%012x', i, i), printf('62812%07d@s.whatsapp.net', i % 5000), 'text',
       'Pesan nomor ' || i, CASE WHEN i % 10 < 2 THEN NULL ELSE printf('3EB0%016X', i) END,
       CASE i % 10 WHEN 0 THEN 'error' WHEN 1 THEN 'pending' ELSE 'sent' END, 50,
       '{"type":"text","text":{"body":"Pesan nomor ' || i || '"},"recipient_type":"individual"}',
       datetime(1765000000 + i, 'unixepoch'), 1765000000 + i,
       datetime(1765000000 + i, 'unixepoch'), datetime(1765000000 + i, 'unixepoch')
FROM n;
INSERT INTO zlv_inboxes (sid, jid, is_group, content, payload, message_type, created_at, updated_at)
VALUES ('$received', '$chat@s.whatsapp.net', 0, 'Halo', '{"key":{"fromMe":false,"id":"$received"}}', 'text',
        datetime('now'), datetime('now'));
SQL
rows="$(sqlite3 "$work/z.db" 'SELECT COUNT(*) FROM zlv_message_deliveries')"
ours="3EB0$(printf '%016X' 3)"  # one of our first messages: the last a newest-first scan reaches
start_server

# Waits until requests still queued from the run before are answered: a request that reads the database
# waits behind them.
settle() {
  curl -s -o /dev/null -m 600 -H "Authorization: Bearer $key" "http://127.0.0.1:$port/api/v1/delivery?perpage=1"
}

run() {  # label, then env for bench/intake.lua
  local label="$1"; shift
  local out
  settle
  out="$(env BENCH_KEY="$key" "$@" wrk -t2 -c64 -d"${seconds}s" --timeout 30s -s bench/intake.lua \
    "http://127.0.0.1:$port" | grep '^requests=')"
  eval "$(echo "$out" | tr ' ' '\n')"
  awk -v l="$label" -v r="$requests" -v e="$errors" -v d="$duration_us" -v p50="$p50_us" -v p99="$p99_us" \
    'BEGIN { printf "| %s | %.0f | %.1f | %.1f | %d |\n", l, r / (d / 1e6), p50 / 1e3, p99 / 1e3, e }'
}

echo "deliveries in the table: $rows; $seconds s each; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
echo "| request (1 recipient) | requests/s | p50 ms | p99 ms | errors |"
echo "|---|---|---|---|---|"
run 'text' RECIPIENTS=1
run 'reaction to a received message' KIND=reaction TARGET="$received" TO="$chat"
run 'reply to a received message' KIND=reply TARGET="$received"
run 'reply to one of ours (WhatsApp id)' KIND=reply TARGET="$ours"
run 'text, after them' RECIPIENTS=1
stop_server
