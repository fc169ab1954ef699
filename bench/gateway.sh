#!/usr/bin/env bash
# The real gateway binary under wrk: the no-op HTTP rate and the intake "/api/v1/messages" at 1 and 100
# recipients per request, measured in the same run on SQLite and on a throw-away MariaDB, printed as one
# table (the intake/no-op ratio is what compares across machines). Then the idle resident memory.
#   bash bench/gateway.sh [seconds]        (default 10 per figure)
# Env: BENCH_BUILD_DIR (default build-release, a Release build of the `zelvora` target is made there),
#      BINARY (another build of zelvora instead), BENCH_BACKENDS (default "sqlite mysql"; "" for none),
#      ZELVORA_MARIADB_DIR/PORT for the throw-away MariaDB,
#      BENCH_TRIALS=n: then n trials on SQLite, each on a fresh gateway (no-op, then intake at 1 recipient,
#      8 s each), with the process's CPU time per request beside the rates and the mean ratio. On a virtual
#      machine whose speed drifts from minute to minute one run's ratio swings by ±10 %.
# The gateway runs with its default settings in server mode (`--mode server`: no engine, no bridge, so the
# figures are the intake alone). Needs wrk, curl, sqlite3, and mariadbd for the MySQL rows.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-10}"
backends="${BENCH_BACKENDS:-sqlite mysql}"
source bench/release_build.sh
bench_binary
key="bench0123456789a.0123456789abcdef0123456789abcdef"
work="$(mktemp -d /tmp/zelvora-bench.XXXXXX)"
gateway=""
mariadb_started=""
cleanup() {
  if [ -n "$gateway" ]; then kill "$gateway" 2>/dev/null || true; wait "$gateway" 2>/dev/null || true; fi
  if [ -n "$mariadb_started" ]; then scripts/mariadb-test.sh stop; fi
  rm -rf "$work"
}
trap cleanup EXIT


write_config() {  # backend folder
  local dir="$2"
  mkdir -p "$dir/uploads"
  if [ "$1" = sqlite ]; then
    printf 'database:\n  connection: sqlite\n  file_path: %s\n' "$dir/z.db" >"$dir/config.yaml"
  else
    printf 'database:\n  connection: mysql\n  host: 127.0.0.1\n  port: "%s"\n  name: zelvora_test\n  user: zelvora\n  password: zelvora-test\n' \
      "$ZELVORA_MARIADB_PORT" >"$dir/config.yaml"
  fi
  printf 'app:\n  upload_folder: %s\n' "$dir/uploads" >>"$dir/config.yaml"
}


stop_gateway() {
  kill "$gateway"; wait "$gateway" 2>/dev/null || true; gateway=""
}

rss_mib() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

# wrk's summary line from bench/intake.lua or the no-op run: requests= duration_us= p50_us= p99_us=
run_wrk() {  # port lua-or-empty [seconds]
  local out
  local span="${3:-$seconds}"
  if [ -n "$2" ]; then
    out="$(BENCH_KEY=$key wrk -t2 -c64 -d"${span}s" --timeout 30s -s "$2" "http://127.0.0.1:$1")"
  else
    out="$(NOOP=1 wrk -t2 -c64 -d"${span}s" --timeout 30s -s bench/intake.lua "http://127.0.0.1:$1/api/ping")"
  fi
  echo "$out" | grep '^requests='
}

# Rows in the delivery table, asked of the running gateway: it holds a SQLite file exclusively, so another
# reader would only see "database is locked".
count_rows() {  # port
  curl -s -H "Authorization: Bearer $key" "http://127.0.0.1:$1/api/v1/delivery?perpage=1" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["pagination"]["total_item"])'
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

echo "machine: $(nproc) cores, load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| database | load | requests/s | messages/s | p50 ms | p99 ms | ratio to no-op | RSS after MiB |"
echo "|---|---|---|---|---|---|---|---|"
idle_line=""
for backend in $backends; do
  if [ "$backend" = mysql ] && [ -z "$mariadb_started" ]; then
    export ZELVORA_MARIADB_DIR="${ZELVORA_MARIADB_DIR:-/tmp/zelvora-bench-mariadb}"
    export ZELVORA_MARIADB_PORT="${ZELVORA_MARIADB_PORT:-33326}"
    eval "$(scripts/mariadb-test.sh start)"
    mariadb_started=1
  fi
  dir="$work/$backend"
  write_config "$backend" "$dir"
  port="$(free_port)"
  start_gateway "$dir" "$port"
  if [ "$backend" = sqlite ]; then
    sleep 5
    idle_line="idle resident memory, server mode, SQLite, 5 s after start: $(rss_mib "$gateway") MiB"
  fi
  eval "$(run_wrk "$port" "" | tr ' ' '\n')"
  noop_rps="$(awk -v r="$requests" -v d="$duration_us" 'BEGIN { printf "%.0f", r / (d / 1e6) }')"
  printf '| %s | no-op GET /api/ping | %s | - | %.1f | %.1f | 1 | %s |\n' "$backend" "$noop_rps" \
    "$(awk -v v="$p50_us" 'BEGIN{print v/1e3}')" "$(awk -v v="$p99_us" 'BEGIN{print v/1e3}')" "$(rss_mib "$gateway")"
  for recipients in 1 100; do
    before="$(count_rows "$port")"
    eval "$(RECIPIENTS=$recipients run_wrk "$port" bench/intake.lua | tr ' ' '\n')"
    after="$(count_rows "$port")"
    awk -v b="$backend" -v n="$recipients" -v r="$requests" -v d="$duration_us" -v rows="$((after - before))" \
        -v p50="$p50_us" -v p99="$p99_us" -v noop="$noop_rps" -v rss="$(rss_mib "$gateway")" 'BEGIN {
      s = d / 1e6; rps = r / s;
      printf "| %s | intake, %d recipient(s)/request | %.0f | %.0f | %.1f | %.1f | %.2f | %s |\n",
        b, n, rps, rows / s, p50 / 1e3, p99 / 1e3, rps / noop, rss }'
  done
  stop_gateway
done
echo
echo "$idle_line"

trials="${BENCH_TRIALS:-0}"
[ "$trials" -gt 0 ] || exit 0
echo
echo "| trial | no-op req/s | no-op CPU µs/req | intake msg/s | intake CPU µs/req | ratio |"
echo "|---|---|---|---|---|---|"
hz="$(getconf CLK_TCK)"
for trial in $(seq 1 "$trials"); do
  dir="$work/trial$trial"
  write_config sqlite "$dir"
  port="$(free_port)"
  start_gateway "$dir" "$port"
  t0="$(cpu_ticks "$gateway")"
  eval "$(run_wrk "$port" "" 8 | tr ' ' '\n')"
  noop="$requests"
  t1="$(cpu_ticks "$gateway")"
  eval "$(RECIPIENTS=1 run_wrk "$port" bench/intake.lua 8 | tr ' ' '\n')"
  t2="$(cpu_ticks "$gateway")"
  stop_gateway
  awk -v t="$trial" -v n="$noop" -v m="$requests" -v a="$((t1 - t0))" -v b="$((t2 - t1))" -v hz="$hz" 'BEGIN {
    printf "| %d | %.0f | %.0f | %.0f | %.0f | %.3f |\n", t, n / 8, a / hz * 1e6 / n, m / 8, b / hz * 1e6 / m, m / n }'
done | tee "$work/trials"
awk -F'|' '{ r = $7 + 0; sum += r; if (NR == 1 || r < lo) lo = r; if (r > hi) hi = r }
  END { printf "\nratio over %d trials: mean %.3f, range %.3f-%.3f\n", NR, sum / NR, lo, hi }' "$work/trials"
