#!/usr/bin/env python3
"""Many connections that each declare a large request body and send all of it but the last byte, then
hold the connection open: what that costs the gateway's resident memory. Prints one table row.

  body_flood.py PORT PID [--connections 128] [--addresses 1] [--length 5217280] [--key KEY] [--hold 5]

Connections come from 127.0.0.1, 127.0.0.2, ... (--addresses of them, the connections spread over them);
with --key they carry the API key as bearer token, without it no credentials at all."""
import argparse
import socket
import threading
import time


def rss_mib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def flood(port, source, length, key, connections_open, stop):
    header = (
        "POST /api/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        f"Content-Length: {length}\r\n"
    )
    if key:
        header += f"Authorization: Bearer {key}\r\n"
    header += "\r\n"
    sock = socket.socket()
    try:
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", port))
        sock.sendall(header.encode())
        chunk = b"x" * 65536
        left = length - 1
        while left > 0:
            sent = sock.send(chunk[: min(left, len(chunk))])
            left -= sent
    except OSError:
        pass  # refused or closed by the gateway: what a refusal looks like from here
    connections_open.append(sock)
    stop.wait()
    sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("pid", type=int)
    parser.add_argument("--connections", type=int, default=128)
    parser.add_argument("--addresses", type=int, default=1)
    parser.add_argument("--length", type=int, default=5217280)
    parser.add_argument("--key", default="")
    parser.add_argument("--hold", type=float, default=5.0)
    parser.add_argument("--label", default="")
    args = parser.parse_args()

    before = rss_mib(args.pid, "VmRSS")
    stop = threading.Event()
    opened = []
    threads = []
    for i in range(args.connections * args.addresses):
        source = f"127.0.0.{1 + i % args.addresses}"
        thread = threading.Thread(target=flood, args=(args.port, source, args.length, args.key, opened, stop))
        thread.start()
        threads.append(thread)
    deadline = time.monotonic() + 60
    while len(opened) < len(threads) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(args.hold)
    during = rss_mib(args.pid, "VmRSS")
    stop.set()
    for thread in threads:
        thread.join()
    peak = rss_mib(args.pid, "VmHWM")
    print(f"| {args.label} | {args.connections} x {args.addresses} | {before:.0f} | {during:.0f} | {peak:.0f} |")


if __name__ == "__main__":
    main()
