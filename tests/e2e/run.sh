#!/usr/bin/env bash
# End-to-end tests of the browser application against a real server on a
# demo installation. Usage: tests/e2e/run.sh <path-to-brimvale-binary> [test files...]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BIN=$(realpath "${1:?usage: run.sh <brimvale binary> [test files...]}")
shift
FILES=("$@")
cd "$HERE"

if [[ ! -d node_modules/playwright-core || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

CHROMIUM=${BV_CHROMIUM:-/usr/bin/chromium}
if [[ ! -x $CHROMIUM ]]; then
  echo "chromium not found at $CHROMIUM (apt-get install chromium)" >&2
  exit 1
fi

PORT=${BV_E2E_PORT:-$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')}
WORK=$(mktemp -d /tmp/bv-e2e.XXXXXX)
DEMO=$WORK/demo
# The stand-in application server is built beside the server binary.
BV_STANDIN=${BV_STANDIN:-$(dirname "$BIN")/standin/appsrvlinux} "$ROOT/scripts/make-demo.sh" "$DEMO" "$PORT" >/dev/null

ARTIFACTS=$ROOT/tests/artifacts/e2e
rm -rf "$ARTIFACTS"
mkdir -p "$ARTIFACTS"

export BRIMVALE_ADMIN_PASSWORD=${BRIMVALE_ADMIN_PASSWORD:-e2e-Admin-2024}
"$ROOT/scripts/with-services.sh" "$DEMO" "$BIN" --base-dir "$DEMO" >"$ARTIFACTS/server.out" 2>&1 &
SERVER=$!
cleanup() {
  kill "$SERVER" 2>/dev/null || true
  wait "$SERVER" 2>/dev/null || true
  pkill -f "$DEMO/protheus/" 2>/dev/null || true
  cp "$DEMO/brimvale.log" "$ARTIFACTS/" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

URL=http://127.0.0.1:$PORT
for _ in $(seq 1 100); do
  if node -e 'fetch(process.argv[1]).then(() => process.exit(0), () => process.exit(1))' "$URL/version" 2>/dev/null; then break; fi
  if ! kill -0 "$SERVER" 2>/dev/null; then
    echo "server exited during start-up:" >&2
    cat "$ARTIFACTS/server.out" >&2
    exit 1
  fi
  sleep 0.2
done

export BV_URL=$URL BV_DEMO=$DEMO BV_ARTIFACTS=$ARTIFACTS BV_CHROMIUM=$CHROMIUM BV_PROFILE=$WORK/profile
if [[ ${#FILES[@]} -eq 0 ]]; then FILES=(./*.test.ts); fi
npx tsx --test --test-concurrency=1 "${FILES[@]}"
