#!/usr/bin/env bash
# Inbound event -> webhook POST latency of the real gateway binary: the emulator bridge delivers messages
# injected on its control socket, a loopback receiver records when each post arrives. Two runs: the
# receiver alone, then beside a second receiver that accepts and never answers (its presence must not
# move the first receiver's figure). The control socket's own round trip is printed as the no-op figure
# of the same run (it is part of every measured latency).
#   bash bench/inbound_webhook.sh [messages]        (default 500 per run)
# Env: BENCH_BUILD_DIR (default build-release; a Release build of `zelvora` and `zelvora-wa-emulator` is
#      made there), BENCH_RATE (injections per second, default 50).
# Needs python3 and sqlite3. The gateway runs in sender mode (engine and bridge, no HTTP server) on SQLite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
messages="${1:-500}"
rate="${BENCH_RATE:-50}"
source bench/release_build.sh
release_build zelvora zelvora-wa-emulator
work="$(mktemp -d /tmp/zelvora-bench-inbound.XXXXXX)"
trap 'rm -rf "$work"' EXIT

PYTHONPATH="$root/bench" python3 - "$root/$build/zelvora" "$root/$build/zelvora-wa-emulator" "$work" "$messages" "$rate" <<'PY'
import http.server, json, os, sqlite3, statistics, subprocess, sys, threading, time
from emulator_gateway import control, percentile, wait_online, write_sender_folder

binary, emulator, work, count, rate = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])

class Receiver(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def __init__(self, hang):
        self.hang, self.arrivals, self.release = hang, {}, threading.Event()
        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()
    def url(self):
        return "http://127.0.0.1:%d/hook" % self.server_address[1]

class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        arrived = time.monotonic()
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.server.hang:
            self.server.release.wait()  # holds the connection until the run ends
            return
        self.server.arrivals[json.loads(body)["message_id"]] = arrived
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers(); self.wfile.write(b"ok")
    def log_message(self, *args):
        pass

def run(name, urls):
    folder = os.path.join(work, str(len(urls)))
    config = write_sender_folder(folder, emulator)
    subprocess.run([binary, "--config", config, "--install"], capture_output=True, timeout=60)
    db = sqlite3.connect(os.path.join(folder, "z.db"))
    settings = {"webhook.enabled": "1", "webhook.url": "|".join(r.url() for r in urls),
                "whatsapp.warmup_seconds": "0", "whatsapp.disable_autoresponse": "1"}
    for key, value in settings.items():
        db.execute("DELETE FROM zlv_settings WHERE setting_key = ?", (key,))
        db.execute("INSERT INTO zlv_settings (setting_key, setting_value) VALUES (?, ?)", (key, value))
    db.commit(); db.close()
    log = open(os.path.join(folder, "gateway.log"), "w")
    gateway = subprocess.Popen([binary, "--config", config, "--mode", "sender"], stdout=log, stderr=log)
    try:
        port = wait_online(folder)
        fast = urls[0]
        sent, round_trips = {}, []
        for i in range(count):
            mid = "B%d" % i
            start = time.monotonic()
            reply = control(port, {"cmd": "inject", "kind": "text", "from": "6281111111111", "text": "bench",
                                   "id": mid})
            round_trips.append(time.monotonic() - start)
            if reply.get("ok"):
                sent[mid] = start
            time.sleep(max(0.0, 1.0 / rate - (time.monotonic() - start)))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not all(m in fast.arrivals for m in sent):
            time.sleep(0.1)
        latencies = [(fast.arrivals[m] - t) * 1e3 for m, t in sent.items() if m in fast.arrivals]
        lost = len(sent) - len(latencies)
        print("| %s | %d | %d | %.2f | %.2f | %.2f | %.2f |" % (
            name, len(sent), lost, percentile(latencies, 0.5), percentile(latencies, 0.99), max(latencies),
            statistics.median(round_trips) * 1e3))
    finally:
        for r in urls:
            r.release.set()
        gateway.terminate()
        try:
            gateway.wait(10)
        except subprocess.TimeoutExpired:
            gateway.kill()

print("| run | messages | not arrived | p50 ms | p99 ms | max ms | no-op: control round trip p50 ms |")
print("|---|---|---|---|---|---|---|")
run("one receiver", [Receiver(False)])
run("beside a hanging receiver", [Receiver(False), Receiver(True)])
PY
