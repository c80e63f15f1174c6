#!/usr/bin/env bash
# Times the audit of one topology of 40 application servers on 4 hosts:
# three reached over a loopback sshd and one that takes connections but
# never answers (each ssh to it waits out its 15 s connection timeout), and
# the time to serve the stored snapshot. Needs root: it works in a private
# mount namespace with a tmpfs over /etc/init.d.
# Usage: bench/audit/run.sh [build dir] [rounds]
# BV_BENCH_PER_HOST changes the services per host (10).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")
ROUNDS=${2:-3}

if [[ ${BV_BENCH_NS:-} != 1 ]]; then
  cmake --build "$BUILD" --target bench_audit_bench >/dev/null
  BV_BENCH_NS=1 exec unshare -m --propagation private "$0" "$BUILD" "$ROUNDS"
fi

WORK=$(mktemp -d /tmp/bv-auditbench.XXXXXX)
SILENT=
cleanup() {
  [[ -n $SILENT ]] && kill "$SILENT" 2>/dev/null || true
  [[ -f $WORK/sshd/sshd.pid ]] && kill "$(cat "$WORK/sshd/sshd.pid")" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mount -t tmpfs -o mode=0755 tmpfs /etc/init.d

PER=${BV_BENCH_PER_HOST:-10}
HOSTS=(bvaudit-h1 bvaudit-h2 bvaudit-h3 bvaudit-dead)
services=() inis=()
n=0
for h in "${HOSTS[@]}"; do
  for i in $(seq 1 "$PER"); do
    n=$((n + 1))
    name=bench_aud_$n dir=$WORK/srv/$n
    mkdir -p "$dir" "$WORK/rpo/$((n % 3))"
    printf 'appsrvlinux 24.3\n' >"$dir/appsrvlinux"
    printf 'dbapi 24\n' >"$dir/dbapi.so"
    printf 'printer 3\n' >"$dir/printer"
    printf '[General]\napp_environment=PRD\n[PRD]\nsourcepath=%s\n[TCP]\ntype=TCPIP\nport=%d\n[Service]\nName=%s\n' \
      "$WORK/rpo/0" $((3000 + n)) "$name" >"$dir/appserver.ini"
    printf '#!/bin/sh\npathbin="%s"\n' "$dir" >/etc/init.d/$name
    chmod 755 /etc/init.d/$name
    services+=("\"$name@$h\"")
    inis+=("\"$dir/appserver.ini\"")
  done
done

port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
bash "$ROOT/tests/sshd/start.sh" "$WORK/sshd" "$port" >/dev/null
# A port that completes the TCP handshake and then says nothing.
silent_port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
python3 -c 'import socket,sys,time
s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1);s.bind(("127.0.0.1",int(sys.argv[1])));s.listen(512)
time.sleep(86400)' "$silent_port" &
SILENT=$!
{
  cat "$WORK/sshd/ssh_config"
  for h in bvaudit-h1 bvaudit-h2 bvaudit-h3; do printf 'Host %s\n  HostName 127.0.0.1\n  Port %s\n' "$h" "$port"; done
  printf 'Host bvaudit-dead\n  HostName 127.0.0.1\n  Port %s\n' "$silent_port"
  printf 'Host bvaudit-*\n  User %s\n  IdentityFile %s\n  IdentitiesOnly yes\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n' \
    "$(id -un)" "$WORK/sshd/id_ed25519"
} >"$WORK/ssh_config"
mount --bind "$WORK/ssh_config" /etc/ssh/ssh_config
if [[ -f $HOME/.bashrc ]]; then : >"$WORK/empty.bashrc"; mount --bind "$WORK/empty.bashrc" "$HOME/.bashrc"; fi

mkdir -p "$WORK/cmp"
printf 'compiler\n' >"$WORK/cmp/appsrvlinux"
chmod 777 "$WORK/cmp/appsrvlinux"
cat >"$WORK/config.json" <<JSON
[{"id": "bench", "name": "Bench", "environments": ["PRD"],
  "services": [$(IFS=,; echo "${services[*]}")],
  "path_to_ini": [$(IFS=,; echo "${inis[*]}")],
  "path_to_compiler": "$WORK/cmp/appserver.ini"}]
JSON
echo "$n application servers on ${#HOSTS[@]} hosts ($PER each), bvaudit-dead never answers"
"$BUILD/bench_audit_bench" "$WORK/config.json" bench "$WORK/data" "$ROUNDS"
