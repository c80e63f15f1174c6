#!/usr/bin/env bash
# Interoperability tests of the real-time channel with the official client.
# Usage: tests/js/run.sh path/to/brimvale
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:?usage: run.sh path/to/brimvale}"
export BRIMVALE_BIN="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
cd "$here"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
exec node --import tsx --test --test-concurrency=1 ./*.test.ts
