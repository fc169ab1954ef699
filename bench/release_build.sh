# Sourced by the bench scripts (from the checkout's root): `release_build TARGET...` makes the Release build
# of those targets current in $BENCH_BUILD_DIR (default build-release, configured on first use) and sets
# `build` to that folder. One folder for every bench, so the scripts share one Release build (the same
# folder scripts/run.sh and scripts/test.sh build).
source scripts/build-jobs.sh
release_build() {
  build="${BENCH_BUILD_DIR:-build-release}"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j"$build_jobs" --target "$@" >/dev/null
}

# `binary`: the zelvora program a bench runs, $BINARY when given, else the Release build's (made current).
bench_binary() {
  if [ -n "${BINARY:-}" ]; then
    binary="$BINARY"
  else
    release_build zelvora
    binary="$PWD/$build/zelvora"
  fi
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts the gateway of `binary` in server mode on the configuration in folder $1 at port $2, with the API
# key `key`; sets `gateway` to its pid and returns once it answers (exits the bench when it does not).
start_gateway() {  # folder port
  "$binary" --config "$1/config.yaml" --set-option-key app.device_api_key --set-option-value "$key" >/dev/null
  "$binary" --config "$1/config.yaml" --set-option-key server.port --set-option-value "$2" >/dev/null
  "$binary" --config "$1/config.yaml" --mode server >"$1/gateway.log" 2>&1 &
  gateway=$!
  for _ in $(seq 1 300); do curl -s -o /dev/null "http://127.0.0.1:$2/api/ping" && return 0; sleep 0.1; done
  echo "the gateway did not start; see $1/gateway.log" >&2
  exit 1
}
