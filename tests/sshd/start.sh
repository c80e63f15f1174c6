#!/usr/bin/env bash
# Starts a key-only OpenSSH server on 127.0.0.1 for the service tests and the
# demo, with its own keys, config and port, all kept in DIR.
#
#   tests/sshd/start.sh DIR [PORT] [EXTRA_PATH]
#
# Writes DIR/ssh_config with the host alias "bvtest-remote" (and
# "bvtest-down", which points at a closed port) and a copy of it as
# DIR/home/.ssh/config. EXTRA_PATH is put in front of PATH for remote
# commands (the tests use it for their systemctl stand-in). Prints the pid of
# sshd. Stop it with tests/sshd/stop.sh DIR.
set -euo pipefail
dir=${1:?usage: start.sh DIR [PORT] [EXTRA_PATH]}
port=${2:-2222}
extra_path=${3:-}
down_port=${BVTEST_SSH_DOWN_PORT:-1}

mkdir -p "$dir" /run/sshd
chmod 700 "$dir"
dir=$(cd "$dir" && pwd)
[[ -f $dir/host_ed25519 ]] || ssh-keygen -q -t ed25519 -N '' -C bvtest-host -f "$dir/host_ed25519"
[[ -f $dir/id_ed25519 ]] || ssh-keygen -q -t ed25519 -N '' -C bvtest-user -f "$dir/id_ed25519"
install -m 600 "$dir/id_ed25519.pub" "$dir/authorized_keys"

remote_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
[[ -n $extra_path ]] && remote_path=$extra_path:$remote_path

cat >"$dir/sshd_config" <<CFG
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_ed25519
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
PrintMotd no
PrintLastLog no
MaxStartups 500
MaxSessions 100
LogLevel ERROR
SetEnv PATH=$remote_path
CFG

cat >"$dir/ssh_config" <<CFG
Host bvtest-remote
  HostName 127.0.0.1
  Port $port
Host bvtest-down
  HostName 127.0.0.1
  Port $down_port
Host bvtest-remote bvtest-down
  User $(id -un)
  IdentityFile $dir/id_ed25519
  IdentitiesOnly yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
CFG
mkdir -p "$dir/home/.ssh"
install -m 600 "$dir/ssh_config" "$dir/home/.ssh/config"

rm -f "$dir/sshd.pid"
/usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
for _ in $(seq 100); do
  if [[ -s $dir/sshd.pid ]] && ssh -F "$dir/ssh_config" -o BatchMode=yes -o ConnectTimeout=2 bvtest-remote true 2>/dev/null; then
    cat "$dir/sshd.pid"
    exit 0
  fi
  sleep 0.1
done
echo "sshd did not come up on 127.0.0.1:$port; its log:" >&2
cat "$dir/sshd.log" >&2 || true
exit 1
