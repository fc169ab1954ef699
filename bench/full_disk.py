#!/usr/bin/env python3
"""A full disk under the SQLite file: intake and sending until it is full, then space again, a clean stop.

Mounts a 2 MiB tmpfs (needs root), puts the gateway's SQLite file on it, starts the real gateway (default
mode: engine and server) with the emulator as its WhatsApp bridge, and lets 8 clients post to
"/api/v1/messages" while the engine sends. Once the disk is full (intake answers 500) it keeps going a few
seconds, watches "/readyz", then gives space back (remount to 64 MiB), keeps
posting, stops the gateway with SIGTERM and runs `PRAGMA integrity_check` on the file. Then it starts the
gateway again on the same file and checks that it accepts the configured key and sends. One line per run.

    sudo python3 bench/full_disk.py <zelvora binary> <emulator binary> [runs]
"""
import http.client
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from crash_durability import free_port, run_flag

KEY = "disk0123456789abc.0123456789abcdef0123456789abcdef"


def get(port, path, timeout=2):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        c.request("GET", path)
        r = c.getresponse()
        return r.status, r.read().decode(errors="replace")
    except OSError:
        return 0, ""


def post_message(conn, n):
    body = json.dumps({"to": "62812%08d" % n, "text": {"body": "full disk test %d" % n}})
    conn.request("POST", "/api/v1/messages", body=body,
                 headers={"Content-Type": "application/json", "Authorization": "Bearer " + KEY})
    r = conn.getresponse()
    r.read()
    return r.status


def client(port, stop, counts, lock, seed):
    conn = None
    n = seed * 1_000_000
    while not stop.is_set():
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            status = post_message(conn, n)
            n += 1
            with lock:
                counts[status] = counts.get(status, 0) + 1
        except OSError:
            conn = None
            time.sleep(0.05)


def start(binary, config, log):
    return subprocess.Popen([binary, "--config", config], stdout=log, stderr=subprocess.STDOUT)


def wait_up(port, deadline=60):
    end = time.time() + deadline
    while time.time() < end:
        if get(port, "/api/ping")[0] == 200:
            return True
        time.sleep(0.1)
    return False


def journal_lines(path):
    try:
        with open(path) as f:
            return sum(1 for _ in f)
    except OSError:
        return 0


def one_run(binary, emulator, run):
    mount = "/tmp/fulldisk-%d-%d" % (os.getpid(), run)
    os.makedirs(mount, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", mount], check=True)
    work = tempfile.mkdtemp(prefix="zelvora-fulldisk.")
    running = []
    try:
        port = free_port()
        journal = os.path.join(work, "sent.jsonl")
        with open(os.path.join(work, "session.json"), "w") as f:
            f.write('{"jid":"6281234567890:7@s.whatsapp.net"}')
        os.makedirs(os.path.join(work, "uploads"))
        db = os.path.join(mount, "z.db")
        config = os.path.join(work, "config.yaml")
        with open(config, "w") as f:
            f.write("database:\n  connection: sqlite\n  file_path: %s\n" % db)
            f.write("app:\n  upload_folder: %s\n  wamd_session_path: %s\n  profile_picture_dir: %s\n"
                    % (os.path.join(work, "uploads"), os.path.join(work, "session.json"),
                       os.path.join(work, "profile")))
            f.write("whatsapp:\n  bridge_command: %s --journal %s\n" % (emulator, journal))
        run_flag(binary, config, "app.device_api_key", KEY)
        run_flag(binary, config, "server.port", str(port))
        run_flag(binary, config, "whatsapp.warmup_seconds", "0")
        run_flag(binary, config, "whatsapp.validate_jid", "0")
        c = sqlite3.connect(db)  # a quick sender, so sending and intake both write
        for key, value in (("whatsapp.min_sleep", "0"), ("whatsapp.max_sleep", "0"),
                           ("server.use_ip_whitelist", "1"), ("server.ip_whitelist", "127.0.0.1")):
            c.execute("UPDATE zlv_settings SET setting_value=? WHERE setting_key=?", (value, key))
        c.commit()
        c.close()
        log = open(os.path.join(work, "gateway.log"), "w")
        gateway = start(binary, config, log)
        running.append(gateway)
        if not wait_up(port):
            return "run %d: the gateway did not start" % run
        stop, lock, counts = threading.Event(), threading.Lock(), {}
        threads = [threading.Thread(target=client, args=(port, stop, counts, lock, i)) for i in range(8)]
        for t in threads:
            t.start()
        full_at = None
        ready_while_full = {}
        deadline = time.time() + 120
        while time.time() < deadline:
            with lock:
                failed = counts.get(500, 0)
            if failed and full_at is None:
                full_at = time.time()
            if full_at is not None:
                status, _ = get(port, "/readyz")
                ready_while_full[status] = ready_while_full.get(status, 0) + 1
                if time.time() - full_at > 5:
                    break
            time.sleep(0.2)
        with lock:
            before_space = dict(counts)
            counts.clear()
        subprocess.run(["mount", "-o", "remount,size=64m", mount], check=True)
        time.sleep(5)
        ready_after = get(port, "/readyz")[0]
        stop.set()
        for t in threads:
            t.join()
        after_space = dict(counts)
        gateway.send_signal(signal.SIGTERM)
        gateway.wait(timeout=60)
        c = sqlite3.connect(db)
        check = [r[0] for r in c.execute("PRAGMA integrity_check")]
        settings = c.execute("SELECT COUNT(*) FROM zlv_settings").fetchone()[0]
        allow = c.execute("SELECT setting_value FROM zlv_settings WHERE setting_key='server.ip_whitelist'"
                          ).fetchone()
        c.close()
        sent_before = journal_lines(journal)
        gateway = start(binary, config, log)
        running.append(gateway)
        up = wait_up(port)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        accepted = up and post_message(conn, 99_999_999) == 200
        end = time.time() + 30
        while time.time() < end and journal_lines(journal) <= sent_before:
            time.sleep(0.2)
        sends = journal_lines(journal) > sent_before
        gateway.send_signal(signal.SIGTERM)
        gateway.wait(timeout=60)
        return ("run %d: full: %s, readyz while full %s, after space %d; then: %s; integrity_check %s; "
                "settings rows %d, allow list %r; next start accepts the key %s, sends %s"
                % (run, before_space, ready_while_full, ready_after, after_space, "; ".join(check[:3]),
                   settings, allow[0] if allow else None, accepted, sends))
    finally:
        for p in running:
            if p.poll() is None:
                p.kill()
                p.wait()
        for _ in range(50):
            if subprocess.run(["umount", mount], stderr=subprocess.DEVNULL).returncode == 0:
                os.rmdir(mount)
                break
            time.sleep(0.2)


def main():
    binary, emulator = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    for run in range(1, runs + 1):
        print(one_run(binary, emulator, run), flush=True)


if __name__ == "__main__":
    main()
