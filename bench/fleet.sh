#!/usr/bin/env bash
# A fleet of N idle accounts on one machine (bench/README.md, "Fleet"): one bridge host and N engines
# (`zelvora --mode sender`, Release build, one SQLite file each), WhatsApp replaced by a loopback endpoint
# that accepts every websocket connection and holds it. Measures the fleet's start (engines and host
# launched until every account is logged in at the host), the summed PSS of host and engines (PSS counts
# a shared page once, split among its users), the figure per account, their CPU at idle and the accounts a
# 24 GiB machine would hold at that figure.
#   bench/fleet.sh [N...]        default: 10 100
# Environment: SETTLE_S (idle wait before measuring, default 60), IDLE_S (CPU window, default 60), MODE
# (the engines' --mode: "sender", the default, or "default" for engine and dashboard in one process, as
# zelvora@.service runs them; each then listens on a port of its own from PORT_BASE, default 24000).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/release_build.sh
bench_binary
counts=("${@:-10 100}")
[ $# -eq 0 ] && counts=(10 100)
settle="${SETTLE_S:-60}"
mode="${MODE:-sender}"
port_base="${PORT_BASE:-24000}"
idle="${IDLE_S:-60}"
ticks="$(getconf CLK_TCK)"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

pss_kib() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
sum() { local total=0 v; for v in "$@"; do total=$((total + v)); done; echo "$total"; }
# Accounts that have an engine and are logged in, by the host's control socket.
logged_in() {
  python3 - "$1" <<'PY'
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(b'{"cmd":"accounts"}\n')
data = b''
while not data.endswith(b'\n'):
    chunk = s.recv(1 << 20)
    if not chunk: break
    data += chunk
report = json.loads(data)['result']
print(sum(1 for a in report['accounts'] if a['engine'] and a['logged_in']))
PY
}

node bench/fleet_endpoint.mjs >"$work/endpoint.url" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/endpoint.url" ] && break; sleep 0.1; done
url="$(cat "$work/endpoint.url")"

echo "engines in mode $mode; machine: $(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg), node $(node --version)"
for n in "${counts[@]}"; do
  run="$work/n$n"
  mkdir -p "$run/accounts"
  stores=()
  for i in $(seq 1 "$n"); do
    mkdir -p "$run/accounts/a$i"
    stores+=("$run/accounts/a$i/session.db")
    cat >"$run/a$i.yaml" <<YAML
app:
  timezone: "Asia/Jakarta"
  wamd_session_path: "$run/accounts/a$i/session.db"
database:
  connection: "sqlite"
  file_path: "$run/a$i.db"
server:
  listen_port: $((port_base + i))
whatsapp:
  bridge_socket: "$run/accounts/a$i/bridge.sock"
YAML
  done
  node bench/fleet_host.mjs link "${stores[@]}"
  limit="$(node bridge/host/heap-limit.js "$run/accounts")"

  began="$(date +%s.%N)"
  node --max-old-space-size="$limit" bench/fleet_host.mjs "$run/accounts" "$url" >"$run/host.log" 2>&1 &
  host=$!
  pids+=("$host")
  engines=()
  for i in $(seq 1 "$n"); do
    (cd "$run" && exec "$binary" --config "$run/a$i.yaml" --mode "$mode" >"$run/e$i.log" 2>&1) &
    engines+=($!)
    pids+=($!)
  done
  until [ -S "$run/accounts/host.sock" ] && [ "$(logged_in "$run/accounts/host.sock")" -ge "$n" ]; do
    sleep 0.2
    if [ "$(echo "$(date +%s.%N) - $began > 300" | bc)" = 1 ]; then
      echo "N=$n: not every account logged in within 300 s" >&2
      exit 1
    fi
  done
  started="$(echo "$(date +%s.%N) - $began" | bc)"

  sleep "$settle"
  all=("$host" "${engines[@]}")
  cpu_before="$(sum $(for p in "${all[@]}"; do cpu_ticks "$p"; done))"
  sleep "$idle"
  cpu_after="$(sum $(for p in "${all[@]}"; do cpu_ticks "$p"; done))"
  host_pss="$(pss_kib "$host")"
  engines_pss="$(sum $(for p in "${engines[@]}"; do pss_kib "$p"; done))"
  alive="$(for p in "${engines[@]}"; do [ -d "/proc/$p" ] && echo; done | wc -l)"
  still="$(logged_in "$run/accounts/host.sock")"
  total=$((host_pss + engines_pss))
  python3 - "$n" "$started" "$host_pss" "$engines_pss" "$total" "$cpu_before" "$cpu_after" "$ticks" "$idle" \
    "$alive" "$still" <<'PY'
import sys
n, started, host, engines, total, c0, c1, ticks, idle, alive, still = sys.argv[1:]
n = int(n); total = int(total); host = int(host); engines = int(engines)
per = total / n / 1024
cpu = (int(c1) - int(c0)) / int(ticks) / int(idle) * 100
print(f"N={n}: fleet start {float(started):.1f} s; PSS host {host/1024:.1f} MiB + engines {engines/1024:.1f} MiB "
      f"= {total/1024:.1f} MiB, {per:.2f} MiB per account (engine {engines/n/1024:.2f}, host share "
      f"{host/n/1024:.2f}); idle CPU {cpu:.1f} % of one core ({cpu/n:.3f} % per account); "
      f"{int(24*1024/per)} accounts per 24 GiB; engines alive {alive}/{n}, logged in {still}/{n}")
PY
  for p in "${all[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${all[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$run"
done
