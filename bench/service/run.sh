#!/usr/bin/env bash
# Builds a host with 200 services and times one monitor pass over them:
# 150 local init scripts (half running a stand-in appsrvlinux) and 50 on
# "another host" reached over a loopback sshd. Needs root: it works in a
# private mount namespace with a tmpfs over /etc/init.d.
# Usage: bench/service/run.sh [build dir] [passes]
# BV_BENCH_LOCAL / BV_BENCH_REMOTE change the mix (150 / 50).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")
PASSES=${2:-3}

if [[ ${BV_BENCH_NS:-} != 1 ]]; then
  cmake --build "$BUILD" --target bench_service_bench >/dev/null
  BV_BENCH_NS=1 exec unshare -m --propagation private "$0" "$BUILD" "$PASSES"
fi

WORK=$(mktemp -d /tmp/bv-svcbench.XXXXXX)
cleanup() {
  pkill -f "$WORK/srv/" 2>/dev/null || true
  [[ -f $WORK/sshd/sshd.pid ]] && kill "$(cat "$WORK/sshd/sshd.pid")" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mount -t tmpfs -o mode=0755 tmpfs /etc/init.d

LOCAL=${BV_BENCH_LOCAL:-150} REMOTE=${BV_BENCH_REMOTE:-50}
services=()
for i in $(seq 1 $((LOCAL + REMOTE))); do
  name=bench_svc_$i dir=$WORK/srv/$i
  mkdir -p "$dir"
  cp "$ROOT/scripts/standin/appsrvlinux" "$dir/appsrvlinux"
  printf '[General]\nconsolefile=console.log\n\n[Service]\nName=%s\nDisplayName=Bench %s\n' "$name" "$i" >"$dir/appserver.ini"
  cat >/etc/init.d/$name <<SCRIPT
#!/bin/sh
pathbin="$dir"
case "\$1" in
  start) cd "\$pathbin" && "\$pathbin/appsrvlinux" </dev/null >/dev/null 2>&1 & ;;
  stop) pkill -f "\$pathbin/appsrvlinux" ;;
esac
SCRIPT
  chmod 755 /etc/init.d/$name
  if ((i % 2 == 0)); then /etc/init.d/$name start; fi
  if ((i > LOCAL)); then services+=("\"$name@bvtest-remote\""); else services+=("\"$name\""); fi
done

port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
bash "$ROOT/tests/sshd/start.sh" "$WORK/sshd" "$port" >/dev/null
mount --bind "$WORK/sshd/ssh_config" /etc/ssh/ssh_config
# bash reads ~/.bashrc for every ssh command; a developer's slow one (pyenv,
# nvm) is not part of the host being measured.
if [[ -f $HOME/.bashrc ]]; then : >"$WORK/empty.bashrc"; mount --bind "$WORK/empty.bashrc" "$HOME/.bashrc"; fi

# Four topologies, the way an installation spreads its services.
per=$(( (${#services[@]} + 3) / 4 ))
{
  echo "["
  for t in 0 1 2 3; do
    slice=$(IFS=,; echo "${services[*]:$((t * per)):per}")
    [[ $t -gt 0 ]] && echo ","
    echo "{\"id\":\"t$t\",\"name\":\"T$t\",\"services\":[$slice],\"services_always_on\":[]}"
  done
  echo "]"
} >"$WORK/config.json"
sleep 0.5
echo "$((LOCAL + REMOTE)) services: $LOCAL local, $REMOTE over ssh; half of them running"
"$BUILD/bench_service_bench" "$WORK/config.json" "$PASSES"
