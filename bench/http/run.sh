#!/usr/bin/env bash
# GET /version with a token: Brimvale vs a bare Node.js http server, with wrk
# on loopback, and the machine's ceiling (ceiling.c: fixed bytes, no work).
# Also prints Brimvale's idle RSS and time to first answer.
# Usage: bench/http/run.sh [path/to/brimvale]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=$(realpath "${1:-build/brimvale}")
DUR=${DUR:-10s}
CONNS=${CONNS:-64}
PORT=5611
NPORT=5612
CPORT=5613
TMP=$(mktemp -d)
trap 'kill $BV_PID $NODE_PID ${CEIL_PID:-} 2>/dev/null || true; rm -rf "$TMP"' EXIT
printf '[setup]\napp_port = %s\n' $PORT > "$TMP/brimvale.ini"
echo '[]' > "$TMP/config.json"

start=$(date +%s%N)
BRIMVALE_ADMIN_PASSWORD=bench-pw "$BIN" --base-dir "$TMP" > "$TMP/out" 2>&1 &
BV_PID=$!
until curl -sf -o /dev/null "http://127.0.0.1:$PORT/"; do sleep 0.005; done
ready=$(date +%s%N)
echo "brimvale: exec to first answered request: $(( (ready - start) / 1000000 )) ms (includes first-start bcrypt seeding)"
TOKEN=$(curl -s "http://127.0.0.1:$PORT/oauth" -d '{"username":"admin","password":"bench-pw"}' | sed 's/.*"access_token":"\([^"]*\)".*/\1/')
sleep 1
echo "brimvale: idle RSS $(grep VmRSS /proc/$BV_PID/status | awk '{print $2}') kB"

node bench/http/node_version_server.js $NPORT &
NODE_PID=$!
cc -O2 -o "$TMP/ceiling" bench/http/ceiling.c
"$TMP/ceiling" $CPORT &
CEIL_PID=$!
sleep 0.5

run() {
  wrk -t2 -c"$CONNS" -d"$DUR" -H "Authorization: Bearer $TOKEN" "$1" | awk '/Requests\/sec/ {print $2}'
}
ours=$(run "http://127.0.0.1:$PORT/version")
theirs=$(run "http://127.0.0.1:$NPORT/version")
ceiling=$(run "http://127.0.0.1:$CPORT/version")
echo "brimvale GET /version: $ours req/s"
echo "node http            : $theirs req/s"
echo "ceiling (fixed bytes): $ceiling req/s"
awk -v a="$ceiling" -v b="$theirs" 'BEGIN { printf "ceiling / node: %.2fx\n", a / b }'
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio: %.2fx (goal >= 3x)\n", a / b }'
echo "brimvale: RSS after load $(grep VmRSS /proc/$BV_PID/status | awk '{print $2}') kB"
