#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential g++ cmake ninja-build pkg-config ccache mold
  libboost-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libssl-dev libcrypt-dev
  libspdlog-dev libfmt-dev libcurl4-openssl-dev tzdata libhowardhinnant-date-dev libarchive-dev
  libgtest-dev libgmock-dev
  nodejs npm chromium openssh-server openssh-client procps psmisc util-linux
  wrk clang libclang-rt-14-dev python3 python3-croniter
  dpkg-dev lintian systemd git
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node/npm may come from elsewhere than Debian; don't fight an existing install
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || tmp+=("$p"); done; missing=("${tmp[@]}")
fi
if ((${#missing[@]})); then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  echo "bootstrap: installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

for d in web tests/js; do
  if [[ -f $d/package-lock.json ]]; then
    if [[ ! -d $d/node_modules ]] || [[ $d/package-lock.json -nt $d/node_modules/.package-lock.json ]]; then
      (cd "$d" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
echo "bootstrap: ok"
