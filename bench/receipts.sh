#!/usr/bin/env bash
# Receipt handling on a large outbox: the real gateway binary in sender mode on SQLite, its delivery table
# filled with N sent rows, the emulator bridge emitting one "delivered" receipt at a time (control socket
# command "receipt", naming a random sent row by its WhatsApp id). The receipt webhook posts the updated
# row to a loopback receiver; latency = from just before the control command to the post's arrival, one
# receipt in flight at a time. The control socket's own round trip is printed as the no-op figure of the
# same run (it is part of every measured latency), and so is the time from the gateway's start to the
# account being online (the first start on a table without the index builds it).
#   bash bench/receipts.sh [rows] [receipts]        (defaults 1000000 and 100)
# Env: BENCH_BUILD_DIR (default build-release; a Release build of `zelvora` and `zelvora-wa-emulator` is
#      made there), or BINARY and EMULATOR to measure given builds (e.g. those of an older commit), and
#      BENCH_DB: a database file; when it exists the run starts from a copy of it instead of a fresh
#      install (rows are added only when it holds none), else the prepared database is saved there. So a
#      database made by an older build can be started by a newer one (the upgrade's own start time).
# Needs python3. The rows are written with Python's sqlite3 while the gateway is stopped.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
rows="${1:-1000000}"
receipts="${2:-100}"
if [ -z "${BINARY:-}" ] || [ -z "${EMULATOR:-}" ]; then
  source bench/release_build.sh
  release_build zelvora zelvora-wa-emulator
  BINARY="$root/$build/zelvora"
  EMULATOR="$root/$build/zelvora-wa-emulator"
fi
work="$(mktemp -d /tmp/zelvora-bench-receipts.XXXXXX)"
trap 'rm -rf "$work"' EXIT

PYTHONPATH="$root/bench" python3 - "$BINARY" "$EMULATOR" "$work" "$rows" "$receipts" "${BENCH_DB:-}" <<'PY'
import http.server, json, os, random, shutil, sqlite3, statistics, subprocess, sys, threading, time
from emulator_gateway import control, percentile, wait_online, write_sender_folder

binary, emulator, work, rows, count, start_db = sys.argv[1:7]
rows, count = int(rows), int(count)

class Receiver(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def __init__(self):
        self.arrivals, self.lock = {}, threading.Condition()
        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()
    def url(self):
        return "http://127.0.0.1:%d/hook" % self.server_address[1]
    def wait_for(self, mid, timeout):
        with self.lock:
            self.lock.wait_for(lambda: mid in self.arrivals, timeout)
            return self.arrivals.get(mid)

class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        arrived = time.monotonic()
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
        with self.server.lock:
            self.server.arrivals.setdefault(body.get("message_id"), arrived)
            self.server.lock.notify_all()
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers(); self.wfile.write(b"ok")
    def log_message(self, *args):
        pass

def token(i):
    return "3EB0%016X" % i

receiver = Receiver()
config = write_sender_folder(work, emulator, "  prefix: zlv_\n")
db_path = os.path.join(work, "z.db")
if start_db and os.path.exists(start_db):
    shutil.copyfile(start_db, db_path)
else:
    subprocess.run([binary, "--config", config, "--install"], capture_output=True, timeout=120)
db = sqlite3.connect(db_path)
if db.execute("SELECT COUNT(*) FROM zlv_message_deliveries").fetchone()[0] == 0:
    db.execute("""
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
        INSERT INTO zlv_message_deliveries (sid, jid, message_type, content, token, delivery_status, priority,
                                            send_after, send_after_unix, created_at, updated_at)
        SELECT printf('%08x-0000-4000-8000-%012x', i, i), printf('62812%07d@s.whatsapp.net', i % 5000), 'text',
               'Pesan nomor ' || i, printf('3EB0%016X', i), 'sent', 50, datetime(1765000000 + i, 'unixepoch'),
               1765000000 + i, datetime(1765000000 + i, 'unixepoch'), datetime(1765000000 + i, 'unixepoch')
        FROM n""", (rows,))
settings = {"webhook.enabled": "1", "webhook.url": receiver.url(), "webhook.send_receipt_hook": "1",
            "whatsapp.warmup_seconds": "0", "whatsapp.disable_autoresponse": "1"}
for key, value in settings.items():
    db.execute("DELETE FROM zlv_settings WHERE setting_key = ?", (key,))
    db.execute("INSERT INTO zlv_settings (setting_key, setting_value) VALUES (?, ?)", (key, value))
db.commit()
total = db.execute("SELECT COUNT(*) FROM zlv_message_deliveries").fetchone()[0]
indexed = db.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = "
                     "'idx_zlv_message_deliveries_token'").fetchone()[0]
db.close()
if start_db and not os.path.exists(start_db):
    shutil.copyfile(db_path, start_db)

log = open(os.path.join(work, "gateway.log"), "w")
started = time.monotonic()
gateway = subprocess.Popen([binary, "--config", config, "--mode", "sender"], stdout=log, stderr=log)
try:
    port = wait_online(work, 300)
    online = time.monotonic() - started
    picked = random.Random(7).sample(range(1, total + 1), count)
    latencies, round_trips, lost = [], [], 0
    for i in picked:
        mid = token(i)
        start = time.monotonic()
        control(port, {"cmd": "receipt", "chat": "6281111111111@s.whatsapp.net", "message_ids": [mid],
                       "type": "delivered"})
        round_trips.append(time.monotonic() - start)
        arrived = receiver.wait_for(mid, 30)
        if arrived is None:
            lost += 1
        else:
            latencies.append((arrived - start) * 1e3)
    print("rows %d (token index at start: %s); %d receipts; %d cores, load %s" % (
        total, "yes" if indexed else "no", count, os.cpu_count(), open("/proc/loadavg").read().split()[0]))
    print("| start to online s | receipts | not posted | p50 ms | p99 ms | max ms | no-op: control round trip p50 ms |")
    print("|---|---|---|---|---|---|---|")
    print("| %.2f | %d | %d | %.2f | %.2f | %.2f | %.2f |" % (
        online, count, lost, percentile(latencies, 0.5), percentile(latencies, 0.99), max(latencies),
        statistics.median(round_trips) * 1e3))
finally:
    gateway.terminate()
    try:
        gateway.wait(10)
    except subprocess.TimeoutExpired:
        gateway.kill()
PY
