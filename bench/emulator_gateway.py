# bench/emulator_gateway.py: what the benches that run the gateway in sender mode with the emulator as bridge
# share (bench/inbound_webhook.sh, bench/receipts.sh): the sender folder, the emulator's control socket, the
# wait until the account is online, and the percentile of a sample.
import json
import os
import socket
import time


def write_sender_folder(folder, emulator, database_keys=""):
    """Writes config.yaml (SQLite z.db in `folder`, plus any `database_keys` YAML lines), the session file
    and the upload folder of a sender-mode gateway whose bridge is `emulator` with its control socket on a
    free loopback port (written to control.port). Returns the configuration's path. No blanks in `folder`:
    the bridge command is split on them."""
    os.makedirs(os.path.join(folder, "uploads"), exist_ok=True)
    with open(os.path.join(folder, "session.json"), "w") as f:
        f.write('{"jid":"6281234567890:7@s.whatsapp.net"}')
    config = os.path.join(folder, "config.yaml")
    bridge = "%s --control 127.0.0.1:0 --control-file %s/control.port" % (emulator, folder)
    with open(config, "w") as f:
        f.write("database:\n  connection: sqlite\n  file_path: %s/z.db\n%s" % (folder, database_keys))
        # The receivers listen on loopback: an internal address webhooks may use only when listed.
        f.write("app:\n  upload_folder: %s/uploads\n  wamd_session_path: %s/session.json\n"
                "  webhook_allow: 127.0.0.1\n" % (folder, folder))
        f.write("whatsapp:\n  bridge_command: \"%s\"\n" % bridge)
    return config


def control(port, command):
    """One command on the emulator's control socket; its JSON reply."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall((json.dumps(command) + "\n").encode())
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    return json.loads(reply or b"{}")


def wait_online(folder, seconds=60):
    """The control port once the account is online (inject is refused before): one text "warm" with id
    WARM is injected to find out. Exits the bench when it does not come online in time."""
    port_file = os.path.join(folder, "control.port")
    deadline = time.monotonic() + seconds
    while True:
        if time.monotonic() > deadline:
            raise SystemExit("the account did not come online; see " + folder + "/gateway.log")
        if os.path.exists(port_file) and open(port_file).read().strip():
            port = int(open(port_file).read().strip())
            try:
                if control(port, {"cmd": "inject", "kind": "text", "from": "6281111111111", "text": "warm",
                                  "id": "WARM"}).get("ok"):
                    return port
            except OSError:
                pass
        time.sleep(0.05)


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]
