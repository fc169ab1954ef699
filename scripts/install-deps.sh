#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the bridge need. Idempotent: when all
# packages are present it only checks and returns; `apt-get update` runs at most once per call.
# With --browser it also installs Debian's chromium and the browser tests' Node packages; with
# --without-bridge it leaves out the Node bridge's packages (the demo's bridge is the emulator).
set -euo pipefail
with_browser=0
with_bridge=1
for option in "$@"; do
  case "$option" in
    --browser) with_browser=1 ;;
    --without-bridge) with_bridge=0 ;;
    *) echo "install-deps: unknown option $option" >&2; exit 2 ;;
  esac
done

PACKAGES=(
  build-essential cmake ccache pkg-config git
  libboost1.81-dev
  libsoci-dev libsqlite3-dev sqlite3 libmariadb-dev mariadb-server mariadb-client
  libyaml-cpp-dev libcli11-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libcrypt-dev uuid-dev
  libvips-dev libmagic-dev libqrencode-dev
  ffmpeg  # voice notes are sent as Ogg/Opus: other audio is converted with it
  libhowardhinnant-date-dev tzdata
  libgumbo-dev libfmt-dev libspdlog-dev libmimalloc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libkainjow-mustache-dev ninja-build wrk curl clang-format
  prometheus  # promtool: a test checks our /metrics exposition with it
)
if [ "$with_browser" = 1 ]; then PACKAGES+=(chromium); fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${#missing[@]} Debian packages (${missing[*]}); the first time this takes minutes"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js 20 and npm come with the machine image; fall back to Debian's packages elsewhere.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi

# Node packages pinned by a lockfile; `npm ci` only when the lockfile changed since the last one.
npm_ci() {
  local folder="$1"
  [ -f "$folder/package-lock.json" ] || return 0
  local stamp="$folder/node_modules/.lock-stamp"
  local want
  want="$(sha256sum "$folder/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "install-deps: npm ci in ${folder#"$here"/}/ (the packages its lockfile pins)"
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$with_bridge" = 1 ]; then npm_ci "$here/bridge"; fi
npm_ci "$here/web"
npm_ci "$here/docs/viewer"
if [ "$with_browser" = 1 ]; then
  npm_ci "$here/tests/browser"
  # The API reference's linter, client generator and schema validator (their tests use the browser tests' gateway).
  npm_ci "$here/tests/apiclient"
  # The published Standard Webhooks verifier, which the durable-webhook test checks our signatures with.
  npm_ci "$here/tests/webhooks-verify"
fi
echo "install-deps: all present"
