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
  exec ./build-release/zelvora --config "$config" "$@"
fi

if [ ! -f config.yaml ]; then
  sed "s#@ROOT@#$root#g" resources/config.default.yaml > config.yaml
  echo "Wrote $root/config.yaml (SQLite database in $root/data)"
fi
exec ./build-release/zelvora --config "$root/config.yaml" "$@"
