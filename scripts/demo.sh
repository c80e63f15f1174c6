#!/usr/bin/env bash
# Bootstraps, builds and starts Brimvale on the demo installation in ./demo.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
PORT=${BRIMVALE_DEMO_PORT:-5000}
scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target brimvale appserver_standin
scripts/make-demo.sh "$ROOT/demo" "$PORT"
if [[ ! -f demo/data/brimvale.db ]]; then
  # First start: the server seeds admin with a generated password and keeps it here.
  echo "Starting Brimvale for the first time; the admin password is printed below."
fi
echo
echo "Brimvale: http://localhost:$PORT/   (user: admin)"
if [[ -f demo/data/initial_admin_password ]]; then
  echo "admin password: $(cat demo/data/initial_admin_password)"
fi
echo
echo "Services of the demo: totvs_prod_master, totvs_prod_slave1, totvs_hml and two DbAccess"
echo "(init scripts running stand-in programs; they stop when the server stops)."
echo
# The stand-ins outlive the server otherwise: they run as daemons.
trap 'pkill -f "$ROOT/demo/protheus/" 2>/dev/null || true' EXIT
scripts/with-services.sh "$ROOT/demo" build/brimvale --base-dir "$ROOT/demo"
