#!/usr/bin/env bash
# Stops the sshd that tests/sshd/start.sh DIR started.
set -euo pipefail
dir=${1:?usage: stop.sh DIR}
if [[ -s $dir/sshd.pid ]]; then
  kill "$(cat "$dir/sshd.pid")" 2>/dev/null || true
  rm -f "$dir/sshd.pid"
fi
