#!/usr/bin/env bash
# Builds and runs the gateway in the foreground with SQLite and the default configuration.
# Writes config.yaml (from resources/config.default.yaml) in the repository root when there is none.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVORA_TESTS=OFF >/dev/null
cmake --build build-release -j2 --target zelvora
if [ ! -f config.yaml ]; then
  sed "s#@ROOT@#$root#g" resources/config.default.yaml > config.yaml
  echo "Wrote $root/config.yaml (SQLite database in $root/data)"
fi
mkdir -p data
exec ./build-release/zelvora --config "$root/config.yaml" "$@"
