#!/usr/bin/env bash
# Builds and runs the gateway in the foreground with SQLite and the default configuration.
# Writes config.yaml (from resources/config.default.yaml) in the repository root when there is none.
#   bash scripts/run.sh [zelvora options]          a real WhatsApp account, through the Node bridge
#   bash scripts/run.sh --demo [zelvora options]   no phone: the emulator is the bridge; drive it with
#                                                  build-release/zelvora-wa-emulator ctl scan|inject|drop ...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
demo=0
if [ "${1:-}" = "--demo" ]; then
  demo=1
  shift
fi
source scripts/build-jobs.sh
# The demo's bridge is the emulator: the Node bridge's packages are not needed for it.
if [ "$demo" = 1 ]; then bash scripts/install-deps.sh --without-bridge; else bash scripts/install-deps.sh; fi
bash scripts/build-web.sh
# The shipped configuration (Release, mimalloc), the one the package and the tests' second pass build.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(zelvora)
if [ "$demo" = 1 ]; then targets+=(zelvora-wa-emulator); fi
echo "run.sh: compiling ${targets[*]} with $build_jobs jobs (the first build takes minutes; ZELVORA_JOBS=N for fewer)"
cmake --build build-release -j"$build_jobs" --target "${targets[@]}"
mkdir -p data

# The gateway ends itself on purpose (unlinking the device, link-code pairing, restart commands and jobs, a
# self-upgrade) and relies on a supervisor to start it again: in production deploy/zelvora.service
# (Restart=always, RestartSec=3). This loop is that supervisor here, and says why it restarts. Ctrl-C stops.
supervise() {
  local stop=0 status reason
  trap 'stop=1' INT TERM
  while :; do
    set +e
    "$@"
    status=$?
    set -e
    if [ "$stop" = 1 ]; then return "$status"; fi
    case "$status" in
      0) reason="it ended itself: a restart command or job, or an installed upgrade" ;;
      1) reason="it ended itself: the device was unlinked, a link code was requested or the engine asked for a restart (see the lines above), or it failed to start" ;;
      *) if [ "$status" -gt 128 ]; then reason="killed by signal $((status - 128))"; else reason="unexpected exit status"; fi ;;
    esac
    echo "run.sh: zelvora ended with status $status ($reason); starting it again in 3 s, as its service unit would (Ctrl-C stops)"
    sleep 3 || true
    if [ "$stop" = 1 ]; then return "$status"; fi
  done
}

if [ "$demo" = 1 ]; then
  mkdir -p data/demo/uploads
  config="$root/data/demo/config.yaml"
  if [ ! -f "$config" ]; then sed "s#@ROOT@#$root#g" resources/config.demo.yaml > "$config"; fi
  cat <<HINT
Demo: the emulator plays the WhatsApp account (database in data/demo). In another terminal:
  build-release/zelvora-wa-emulator ctl scan                                    link the account while a QR code shows
  build-release/zelvora-wa-emulator ctl inject kind=text from=6281111111111 text=halo   a message arrives
  build-release/zelvora-wa-emulator ctl drop                                    the connection drops (and comes back)
  build-release/zelvora-wa-emulator ctl sent                                    what went out
HINT
  supervise ./build-release/zelvora --config "$config" "$@"
  exit $?
fi

if [ ! -f config.yaml ]; then
  sed "s#@ROOT@#$root#g" resources/config.default.yaml > config.yaml
  echo "Wrote $root/config.yaml (SQLite database in $root/data)"
fi
supervise ./build-release/zelvora --config "$root/config.yaml" "$@"
