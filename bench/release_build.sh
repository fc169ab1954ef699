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
