#!/usr/bin/env bash
# Times a binary update of 4 services from one package through the real
# server: the upload, then the phases the action-log row reports (extract,
# back up, replace), and the server's peak resident memory (VmHWM) after it.
# Each size runs against a fresh server so the peaks compare: the goal is a
# peak that does not grow with the package. Needs root: the services are
# init scripts on a tmpfs over /etc/init.d in a private mount namespace.
# Usage: bench/binary_update/run.sh [build dir] [MiB...]   (default: 50 500)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")
shift || true
SIZES=("$@")
[[ ${#SIZES[@]} -gt 0 ]] || SIZES=(50 500)

if [[ ${BV_BENCH_NS:-} != 1 ]]; then
  BV_BENCH_NS=1 exec unshare -m --propagation private "$0" "$BUILD" "${SIZES[@]}"
fi

WORK=$(mktemp -d /var/tmp/bv-binupd-bench.XXXXXX)
SERVER=
cleanup() {
  [[ -n $SERVER ]] && kill "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mount -t tmpfs -o mode=0755 tmpfs /etc/init.d
export TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"

now() { date +%s.%N; }
secs() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }

run_size() {
  local mib=$1 base=$WORK/run$1
  rm -rf "$base" && mkdir -p "$base/compiler" "$base/pkg"
  printf '[General]\n' >"$base/compiler/appserver.ini"
  # Five files of random bytes (as compressed binaries are), stored in a zip
  # wrapped in one top folder; each service already has files of those names.
  local part=$((mib / 5))
  for i in 1 2 3 4 5; do head -c "$((part << 20))" /dev/urandom >"$base/pkg/lib$i.so"; done
  python3 - "$base/pkg" "$base/AppServer.zip" <<'PY'
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED, allowZip64=True) as z:
    for n in sorted(os.listdir(src)):
        z.write(os.path.join(src, n), 'AppServer_x64/' + n)
PY
  local services=()
  for s in 1 2 3 4; do
    local dir=$base/srv$s
    mkdir -p "$dir"
    for i in 1 2 3 4 5; do head -c "$((part << 20))" /dev/zero >"$dir/lib$i.so"; done
    printf '#!/bin/sh\npathbin="%s"\ncase "$1" in status) exit 3;; esac\n' "$dir" >"/etc/init.d/bench_upd_$s"
    chmod 755 "/etc/init.d/bench_upd_$s"
    services+=("\"bench_upd_$s\"")
  done
  rm -rf "$base/pkg"
  local port
  port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
  printf '[setup]\napp_port = %s\nlog_level = WARN\n' "$port" >"$base/brimvale.ini"
  printf '[{"id": "bench", "name": "Bench", "services": [%s], "path_to_compiler": "%s"}]\n' \
    "$(IFS=,; echo "${services[*]}")" "$base/compiler/appserver.ini" >"$base/config.json"
  BRIMVALE_ADMIN_PASSWORD=bench-Admin-1 "$BUILD/brimvale" --base-dir "$base" >"$base/server.out" 2>&1 &
  SERVER=$!
  local url=http://127.0.0.1:$port
  for _ in $(seq 1 100); do curl -sf "$url/version" >/dev/null && break; sleep 0.1; done
  local token
  token=$(curl -sf "$url/oauth" -H 'Content-Type: application/json' \
    -d '{"username":"admin","password":"bench-Admin-1"}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
  local rss0
  rss0=$(awk '/VmHWM/ {print $2}' "/proc/$SERVER/status")

  local t0 t1 answer id
  t0=$(now)
  answer=$(curl -sf "$url/update/binarios" -H "Authorization: Bearer $token" -F topology=bench \
    -F services=bench_upd_1 -F services=bench_upd_2 -F services=bench_upd_3 -F services=bench_upd_4 \
    -F "file=@$base/AppServer.zip")
  t1=$(now)
  id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["log_id"])' "$answer")
  # The row's text changes at each phase; note when each one is first seen.
  local last= text result tx= tb= tr= tend=
  while :; do
    IFS=$'\t' read -r result text < <(curl -sf "$url/logs/$id" -H "Authorization: Bearer $token" |
      python3 -c 'import json,sys; r=json.load(sys.stdin); print(r.get("result") or "-", (r.get("log_result") or "").replace("\n"," "), sep="\t")')
    case "$text" in
      Extraindo*) [[ -n $tx ]] || tx=$(now) ;;
      Realizando*) [[ -n $tb ]] || tb=$(now) ;;
      Substituindo*) [[ -n $tr ]] || tr=$(now) ;;
    esac
    if [[ $result == Success || $result == Failed ]]; then tend=$(now); last=$text; break; fi
    sleep 0.05
  done
  [[ $result == Success ]] || { echo "update failed: $last" >&2; exit 1; }
  local rss1
  rss1=$(awk '/VmHWM/ {print $2}' "/proc/$SERVER/status")
  : "${tx:=$t1}" "${tb:=$tx}" "${tr:=$tb}"
  printf '%5d MiB  upload %6ss  extract %6ss  backup %6ss  replace %6ss  total %6ss  peak RSS %4d MiB (before %d MiB)\n' \
    "$mib" "$(secs "$t0" "$t1")" "$(secs "$t1" "$tb")" "$(secs "$tb" "$tr")" "$(secs "$tr" "$tend")" \
    "$(secs "$t0" "$tend")" $((rss1 / 1024)) $((rss0 / 1024))
  kill "$SERVER" && wait "$SERVER" 2>/dev/null || true
  SERVER=
  rm -rf "$base"
}

echo "binary update of 4 services ($(nproc) cores, $(df -h --output=fstype "$WORK" | tail -1 | tr -d ' ') under $WORK)"
for m in "${SIZES[@]}"; do run_size "$m"; done
