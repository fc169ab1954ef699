# Sourced by the benches that drive the Release binary in server mode on SQLite (from the checkout's root,
# after release_build, with `binary` set): a scratch folder $work (removed at exit, the server stopped), a
# free loopback port $port, $work/config.yaml with the database and the upload folder $work/uploads, and
#   install_schema   a first start that creates the schema and the default settings, then ends
#   start_server     starts the server ($server is its pid) and waits until "/api/" answers
#   stop_server
# The port goes into the settings by the bench (server.port), between install_schema and start_server.
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$work/config.yaml" <<YAML
app:
  timezone: "Asia/Jakarta"
  upload_folder: "$work/uploads"
database:
  connection: "sqlite"
  file_path: "$work/z.db"
  prefix: "zlv_"
YAML
mkdir -p "$work/uploads"

install_schema() {
  (cd "$work" && timeout 20 "$binary" --config "$work/config.yaml" --mode server >"$work/first.log" 2>&1) || true
}
start_server() {
  (cd "$work" && exec "$binary" --config "$work/config.yaml" --mode server >"$work/server.log" 2>&1) &
  server=$!
  for _ in $(seq 1 300); do
    curl -s -o /dev/null "http://127.0.0.1:$port/api/" && return 0
    sleep 0.1
  done
  echo "server did not start" >&2; cat "$work/server.log" >&2; exit 1
}
stop_server() { kill "$server"; wait "$server" 2>/dev/null || true; server=""; }
