#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the bridge need. Idempotent: when all
# packages are present it only checks and returns; `apt-get update` runs at most once per call.
set -euo pipefail

PACKAGES=(
  build-essential cmake ccache pkg-config git
  libboost1.81-dev
  libsoci-dev libsqlite3-dev sqlite3 libmariadb-dev mariadb-server mariadb-client
  libyaml-cpp-dev libcli11-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libcrypt-dev uuid-dev
  libvips-dev libmagic-dev libqrencode-dev
  libhowardhinnant-date-dev tzdata
  libgumbo-dev libfmt-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libkainjow-mustache-dev ninja-build wrk curl clang-format
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js 20 and npm come with the machine image; fall back to Debian's packages elsewhere.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi

# The bridge's Node packages (pinned by its lockfile). Skipped when already installed for this lockfile.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$here/bridge/package-lock.json" ]; then
  stamp="$here/bridge/node_modules/.lock-stamp"
  want="$(sha256sum "$here/bridge/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "install-deps: npm ci in bridge/"
    (cd "$here/bridge" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
fi
echo "install-deps: all present"
