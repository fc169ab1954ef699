#!/usr/bin/env bash
# Builds the dashboard's browser application (web/) into resources/assets, the folder the gateway serves
# at "/assets/" (setting server.assets_dir). Skipped when the sources and the lockfile are unchanged
# since the last build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
web="$root/web"
out="${ZELVORA_ASSETS_OUT:-$root/resources/assets}"

# The packages come from scripts/install-deps.sh (npm ci against the lockfile); alone, install them here.
if [ ! -d "$web/node_modules" ]; then (cd "$web" && npm ci --no-audit --no-fund --loglevel=error); fi

# The API reference viewer (Swagger UI from its npm package) and its start script, served at /api/docs.
viewer="$root/docs/viewer"
if [ ! -d "$viewer/node_modules" ]; then
  (cd "$viewer" && npm ci --no-audit --no-fund --loglevel=error)
fi
mkdir -p "$out/api-docs"
for file in swagger-ui-bundle.js swagger-ui.css LICENSE NOTICE; do
  cp "$viewer/node_modules/swagger-ui-dist/$file" "$out/api-docs/$file"
done
cp "$viewer/start.js" "$out/api-docs/start.js"

build_stamp="$out/.build-stamp"
build_hash="$(cd "$web" && find src build.mjs tsconfig.json package-lock.json -type f -print0 | sort -z |
  xargs -0 sha256sum | sha256sum | cut -d' ' -f1)"
if [ -f "$build_stamp" ] && [ "$(cat "$build_stamp")" = "$build_hash" ] &&
  [ -f "$out/front/index.js" ] && [ -f "$out/dashboard-2.4.0/index.js" ]; then
  echo "build-web: up to date"
  exit 0
fi
echo "build-web: building the dashboard into $out"
(cd "$web" && ZELVORA_ASSETS_OUT="$out" node build.mjs)
echo "$build_hash" > "$build_stamp"
