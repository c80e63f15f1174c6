#!/usr/bin/env bash
# Broadcast latency and memory of the real-time channel against Node's socket.io.
# Usage: bench/realtime/run.sh path/to/brimvale [counts, default 100,1000]
# BENCH_ROUNDS sets the measured broadcasts per count (default 30).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:?usage: run.sh path/to/brimvale [100,1000]}"
export BRIMVALE_BIN="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
js="$here/../../tests/js"
if [ ! -d "$js/node_modules" ]; then (cd "$js" && npm ci --no-audit --no-fund); fi
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
cd "$js"
exec node --import tsx "$here/bench.mts" "${2:-100,1000}"
