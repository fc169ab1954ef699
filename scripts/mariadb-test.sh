#!/usr/bin/env bash
# Starts or stops a throw-away MariaDB server on 127.0.0.1 for the tests, without systemd.
#   scripts/mariadb-test.sh start   -> prints the connection settings as shell exports
#   scripts/mariadb-test.sh stop
# The data folder lives under $ZELVORA_MARIADB_DIR (default /tmp/zelvora-mariadb) and is wiped on start.
set -euo pipefail
dir="${ZELVORA_MARIADB_DIR:-/tmp/zelvora-mariadb}"
port="${ZELVORA_MARIADB_PORT:-33306}"
sock="$dir/mysqld.sock"

stop() {
  if [ -f "$dir/mysqld.pid" ]; then
    local pid; pid="$(cat "$dir/mysqld.pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/mysqld.pid"
  fi
}

case "${1:-}" in
  start)
    stop
    rm -rf "$dir/data"; mkdir -p "$dir/data"
    user_opt=()
    if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=root); fi
    mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$dir/data" --auth-root-authentication-method=normal \
      --skip-test-db >"$dir/install.log" 2>&1
    mariadbd --no-defaults "${user_opt[@]}" --datadir="$dir/data" --socket="$sock" --port="$port" \
      --bind-address=127.0.0.1 --pid-file="$dir/mysqld.pid" --skip-log-bin --innodb-flush-log-at-trx-commit=2 \
      --max-connections=500 --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
      >"$dir/server.log" 2>&1 &
    for _ in $(seq 1 150); do
      if mariadb --no-defaults -uroot --socket="$sock" -e "SELECT 1" >/dev/null 2>&1; then break; fi
      sleep 0.2
    done
    mariadb --no-defaults -uroot --socket="$sock" -e "
      CREATE DATABASE IF NOT EXISTS zelvora_test CHARACTER SET utf8mb4;
      CREATE USER IF NOT EXISTS 'zelvora'@'127.0.0.1' IDENTIFIED BY 'zelvora-test';
      GRANT ALL ON *.* TO 'zelvora'@'127.0.0.1';" >/dev/null
    echo "export ZELVORA_TEST_MYSQL_HOST=127.0.0.1 ZELVORA_TEST_MYSQL_PORT=$port ZELVORA_TEST_MYSQL_USER=zelvora"
    echo "export ZELVORA_TEST_MYSQL_PASSWORD=zelvora-test ZELVORA_TEST_MYSQL_DB=zelvora_test"
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
