#!/usr/bin/env python3
"""kill -9 during an intake run: every message answered with success must be in the database.

Starts the real gateway (server mode, SQLite, default settings), lets 16 clients post to
"/api/v1/messages" (1 to 3 recipients each), kills the process with SIGKILL at a random moment, and
checks that every row id a client was answered with is stored. Repeats for several kills on the same
database (each restart recovers the WAL), then prints one line per kill and a total.

    python3 bench/crash_durability.py <zelvora binary> [kills] [seconds-before-kill]
"""
import http.client
import json
import os
import random
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

KEY = "crash0123456789a.0123456789abcdef0123456789abcdef"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_flag(binary, config, key, value):
    subprocess.run([binary, "--config", config, "--set-option-key", key, "--set-option-value", value],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def wait_up(port, deadline=30):
    end = time.time() + deadline
    while time.time() < end:
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=1)
            c.request("GET", "/api/ping")
            c.getresponse().read()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def client(port, stop, answered, lock, seed):
    rng = random.Random(seed)
    conn = None
    while not stop.is_set():
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            count = rng.randint(1, 3)
            to = ",".join("62812%08d" % rng.randint(0, 99999999) for _ in range(count))
            body = json.dumps({"to": to, "text": {"body": "crash test"}})
            conn.request("POST", "/api/v1/messages", body,
                         {"Content-Type": "application/json", "Authorization": "Bearer " + KEY})
            reply = json.loads(conn.getresponse().read())
            if reply.get("code") == 200:
                with lock:
                    answered.extend(m["id"] for m in reply["messages"])
        except (OSError, http.client.HTTPException, ValueError):
            conn = None  # the gateway is gone: this request was not answered, so it promises nothing
            time.sleep(0.05)


def main():
    binary = os.path.abspath(sys.argv[1])
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    max_seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 4.0
    work = tempfile.mkdtemp(prefix="zelvora-crash-")
    db = os.path.join(work, "z.db")
    config = os.path.join(work, "config.yaml")
    port = free_port()
    with open(config, "w") as f:
        f.write("database:\n  connection: sqlite\n  file_path: %s\napp:\n  upload_folder: %s\n"
                % (db, os.path.join(work, "uploads")))
    run_flag(binary, config, "app.device_api_key", KEY)
    run_flag(binary, config, "server.port", str(port))
    total_answered = total_lost = 0
    for round_no in range(1, kills + 1):
        log = open(os.path.join(work, "gateway-%d.log" % round_no), "w")
        gateway = subprocess.Popen([binary, "--config", config, "--mode", "server"], stdout=log, stderr=log)
        if not wait_up(port):
            print("round %d: the gateway did not start (see %s)" % (round_no, work))
            gateway.kill()
            return 1
        answered, lock, stop = [], threading.Lock(), threading.Event()
        threads = [threading.Thread(target=client, args=(port, stop, answered, lock, round_no * 100 + i))
                   for i in range(16)]
        for t in threads:
            t.start()
        time.sleep(random.uniform(1.0, max_seconds))
        gateway.send_signal(signal.SIGKILL)
        gateway.wait()
        stop.set()
        for t in threads:
            t.join()
        with lock:
            ids = list(answered)
        conn = sqlite3.connect(db)  # opening it recovers the WAL like the next start would
        try:
            stored = {row[0] for row in conn.execute("SELECT sid FROM zlv_message_deliveries")}
        finally:
            conn.close()  # an open connection would keep the restarted gateway from writing
        lost = [i for i in ids if i not in stored]
        total_answered += len(ids)
        total_lost += len(lost)
        print("kill %d: %d messages answered with success, %d of them missing from the database"
              % (round_no, len(ids), len(lost)))
    print("total: %d answered, %d lost over %d kills" % (total_answered, total_lost, kills))
    return 0 if total_lost == 0 else 2


if __name__ == "__main__":
    sys.exit(main())
