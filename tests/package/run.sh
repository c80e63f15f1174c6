#!/usr/bin/env bash
# The Debian package from build to purge. Builds it twice (the second with a
# higher version), checks it with lintian and systemd-analyze, then installs,
# runs, upgrades, removes and purges it in a throw-away root: an overlay of
# this machine's own root in a private mount namespace, so dpkg, the
# maintainer scripts and the installed server meet a real Debian system and
# the host is never changed. systemd is not PID 1 here: the unit is checked
# statically and the program is started with the unit's own command line.
#
#   tests/package/run.sh [release-build-dir]     (default: build)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")

if [[ ${BV_PACKAGE_TEST_NS:-} != 1 ]]; then
  exec env BV_PACKAGE_TEST_NS=1 unshare --mount --propagation private -- "$0" "$BUILD"
fi

T0=$SECONDS
ART=$ROOT/tests/artifacts/package
rm -rf "$ART"
mkdir -p "$ART"
WORK=$(mktemp -d /tmp/bv-package.XXXXXX)
# Everything the test writes lives in this tmpfs; the root's mounts sit
# below it, so one recursive unmount takes them all away.
mount -t tmpfs -o mode=0755 bv-package "$WORK"
R=$WORK/root
PIDS=()

cleanup() {
  local rc=$?
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  cp -r "$WORK/log/." "$ART/" 2>/dev/null || true
  cp "$R/var/lib/brimvale/brimvale.log" "$ART/" 2>/dev/null || true
  umount -R -l "$WORK" 2>/dev/null || true
  rmdir "$WORK" 2>/dev/null || true
  if ((rc)); then echo "package test FAILED (logs in $ART)" >&2; fi
  exit "$rc"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== [$((SECONDS - T0))s] $*"; }
# Runs a command in the throw-away root with a clean environment.
inroot() { chroot "$R" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
# The same in place of the calling (sub)shell: "exec_inroot ... &" leaves
# the command's own PID in $!.
exec_inroot() { exec chroot "$R" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
has() { grep -qF -- "$2" "$1" || fail "$1 lacks '$2':"$'\n'"$(cat "$1")"; }
absent() { [[ ! -e $R$1 && ! -L $R$1 ]] || fail "$1 is still there"; }
present() { [[ -e $R$1 ]] || fail "$1 is missing"; }

mkdir -p "$WORK/pkg" "$WORK/log" "$WORK/upper" "$WORK/ovl" "$R"

step "build the packages"
DEB1=$("$ROOT/scripts/package.sh" --build-dir "$BUILD" --out "$WORK/pkg" 2>"$WORK/log/package.err")
V1=$(dpkg-deb -f "$DEB1" Version)
V2=$V1+1
DEB2=$("$ROOT/scripts/package.sh" --build-dir "$BUILD" --out "$WORK/pkg" --version "$V2" 2>>"$WORK/log/package.err")
[[ $(dpkg-deb -f "$DEB2" Version) == "$V2" ]] || fail "second package has version $(dpkg-deb -f "$DEB2" Version)"
dpkg --compare-versions "$V2" gt "$V1" || fail "$V2 is not above $V1"
echo "$(basename "$DEB1"), $(basename "$DEB2")"
# Library dependencies come from dpkg-shlibdeps, with their versions.
dpkg-deb -f "$DEB1" Depends | grep -q 'libc6 (>= ' || fail "Depends: $(dpkg-deb -f "$DEB1" Depends)"

step "lintian"
lintian --allow-root --fail-on error --display-info "$DEB1" | tee "$WORK/log/lintian.txt" ||
  fail "lintian found errors"

step "throw-away root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$WORK/upper,workdir=$WORK/ovl" "$R"
for d in proc sys dev; do mount --rbind "/$d" "$R/$d"; done
mount -t tmpfs tmpfs "$R/tmp"
mount -t tmpfs tmpfs "$R/run"
cp "$DEB1" "$DEB2" "$R/tmp/"
absent /var/lib/brimvale
absent /etc/brimvale
inroot dpkg-query -W brimvale >/dev/null 2>&1 && fail "brimvale is already installed on this machine"
[[ ! -d $R/run/systemd/system ]] || fail "the root should not look booted with systemd yet"

step "install $V1 (systemd not running)"
inroot dpkg -i "/tmp/$(basename "$DEB1")" </dev/null >"$WORK/log/install.txt" 2>&1 ||
  fail "dpkg -i failed: $(cat "$WORK/log/install.txt")"
cat "$WORK/log/install.txt"
has "$WORK/log/install.txt" "/var/lib/brimvale/data/initial_admin_password"
has "$WORK/log/install.txt" "systemctl enable --now brimvale"
[[ -x $R/usr/lib/brimvale/brimvale ]] || fail "no executable"
[[ $(stat -c %a "$R/var/lib/brimvale") == 750 ]] || fail "base dir mode $(stat -c %a "$R/var/lib/brimvale")"
[[ $(stat -c %a "$R/var/lib/brimvale/data") == 700 ]] || fail "data dir mode $(stat -c %a "$R/var/lib/brimvale/data")"
[[ $(readlink "$R/var/lib/brimvale/brimvale.ini") == /etc/brimvale/brimvale.ini ]] || fail "brimvale.ini is not the link"
[[ $(stat -c %a "$R/etc/default/brimvale") == 600 ]] || fail "/etc/default/brimvale mode $(stat -c %a "$R/etc/default/brimvale")"
inroot dpkg-query -W -f '${Conffiles}\n' brimvale >"$WORK/log/conffiles.txt"
has "$WORK/log/conffiles.txt" /etc/brimvale/brimvale.ini
has "$WORK/log/conffiles.txt" /etc/default/brimvale

step "systemd-analyze verify on the installed unit"
UNIT=/lib/systemd/system/brimvale.service
inroot systemd-analyze verify "$UNIT" >"$WORK/log/verify.txt" 2>&1 || fail "systemd-analyze verify: $(cat "$WORK/log/verify.txt")"
# It warns without failing; a warning about our unit is a failure too.
if grep -q brimvale "$WORK/log/verify.txt"; then fail "systemd-analyze verify: $(cat "$WORK/log/verify.txt")"; fi
unit() { sed -n "s/^$1=//p" "$R$UNIT"; }
[[ $(unit Type) == notify ]] || fail "Type=$(unit Type)"
EXEC=$(unit ExecStart)
WORKDIR=$(unit WorkingDirectory)
ENVFILE=$(unit EnvironmentFile)
ENVFILE=${ENVFILE#-}
[[ $WORKDIR == /var/lib/brimvale && $ENVFILE == /etc/default/brimvale ]] || fail "unit: $WORKDIR $ENVFILE"

# The administrator's edits, made before the first start.
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
TENANT="Pacote Teste"
sed -i "s/^app_port = .*/app_port = $PORT/; s/^tenant_name =.*/tenant_name = $TENANT/" "$R/etc/brimvale/brimvale.ini"
echo "BRIMVALE_SERVERINFO_INTERVAL_SECS=7" >>"$R/etc/default/brimvale"
echo "[]" >"$R/var/lib/brimvale/scheduler.json"
URL=http://127.0.0.1:$PORT

SERVER=
# Starts the installed server the way the unit does: its command line, in
# its working directory, with its environment file, and with a notify socket
# that tells whether the port was open when the server said it was ready.
start_server() {
  local label=$1 name="bv-package-$$-$1"
  local notify=$WORK/log/notify-$label.txt
  python3 "$HERE/client.py" notify-listen "$name" "$PORT" "$notify" &
  PIDS+=($!)
  for _ in $(seq 50); do [[ -s $notify ]] && break; sleep 0.1; done
  # shellcheck disable=SC2086 # ExecStart is split into words, as systemd does
  exec_inroot NOTIFY_SOCKET="@$name" sh -c 'set -a; . "$1"; set +a; cd "$2"; shift 2; exec "$@"' sh "$ENVFILE" "$WORKDIR" \
    $EXEC >"$WORK/log/server-$label.out" 2>&1 &
  SERVER=$!
  PIDS+=("$SERVER")
  for _ in $(seq 300); do
    grep -q "READY=1" "$notify" && break
    kill -0 "$SERVER" 2>/dev/null || fail "server exited during start-up: $(cat "$WORK/log/server-$label.out")"
    sleep 0.1
  done
  has "$notify" "READY=1 port-open"
}
stop_server() {
  local label=$1 rc=0
  kill -TERM "$SERVER"
  wait "$SERVER" || rc=$?
  [[ $rc == 0 ]] || fail "server exited $rc on SIGTERM: $(cat "$WORK/log/server-$label.out")"
  has "$WORK/log/notify-$label.txt" "STOPPING=1"
}
state_sums() {
  (cd "$R" && find var/lib/brimvale etc/brimvale etc/default/brimvale -xtype f -print0 | sort -z | xargs -0 sha256sum)
}

step "first start: ready, initial admin password, sign-in"
start_server first
PW=$(sed -n 's/^Initial admin password: \([^ ]*\) (also in \/var\/lib\/brimvale\/data\/initial_admin_password)$/\1/p' \
  "$WORK/log/server-first.out")
[[ -n $PW ]] || fail "no initial admin password printed: $(cat "$WORK/log/server-first.out")"
[[ $(cat "$R/var/lib/brimvale/data/initial_admin_password") == "$PW" ]] || fail "password file differs from the printed one"
[[ $(stat -c %a "$R/var/lib/brimvale/data/initial_admin_password") == 600 ]] || fail "password file is not 0600"
python3 "$HERE/client.py" before-upgrade "$URL" "$PW" "$TENANT" "$WORK/state.json"
stop_server first
state_sums >"$WORK/log/state-before.txt"
grep -q "data/brimvale.db" "$WORK/log/state-before.txt" || fail "no database under data/"

# From here on the root looks booted with systemd, and systemctl records
# what the maintainer scripts ask of it. Docker's policy-rc.d, which forbids
# starting services, is not on an ordinary host.
mkdir -p "$R/run/systemd/system"
rm -f "$R/usr/sbin/policy-rc.d"
cat >"$R/usr/bin/systemctl" <<'EOF'
#!/bin/sh
echo "$*" >>/run/systemctl.calls
EOF
chmod 0755 "$R/usr/bin/systemctl"
CALLS=$R/run/systemctl.calls

step "upgrade to $V2"
inroot dpkg -i "/tmp/$(basename "$DEB2")" </dev/null >"$WORK/log/upgrade.txt" 2>&1 ||
  fail "upgrade failed: $(cat "$WORK/log/upgrade.txt")"
cat "$WORK/log/upgrade.txt"
[[ $(inroot dpkg-query -W -f '${Version}' brimvale) == "$V2" ]] || fail "installed version is not $V2"
state_sums >"$WORK/log/state-after.txt"
diff "$WORK/log/state-before.txt" "$WORK/log/state-after.txt" || fail "the upgrade changed settings or data"
if find "$R/etc/brimvale" "$R/etc/default" -name '*.dpkg-*' | grep -q .; then fail "conffile copies left by the upgrade"; fi
has "$CALLS" "daemon-reload"
has "$CALLS" "try-restart brimvale.service"
has "$R/etc/default/brimvale" "BRIMVALE_SERVERINFO_INTERVAL_SECS=7"
[[ $(readlink "$R/var/lib/brimvale/brimvale.ini") == /etc/brimvale/brimvale.ini ]] || fail "brimvale.ini link lost"

step "start after the upgrade: keys, users, topologies and settings kept"
start_server upgraded
python3 "$HERE/client.py" after-upgrade "$URL" "$WORK/state.json"
grep -q "Initial admin password" "$WORK/log/server-upgraded.out" && fail "a second admin password was made"
stop_server upgraded
cp "$R/var/lib/brimvale/brimvale.log" "$WORK/log/"

step "remove: data and settings kept"
: >"$CALLS"
inroot dpkg -r brimvale </dev/null >"$WORK/log/remove.txt" 2>&1 || fail "remove failed: $(cat "$WORK/log/remove.txt")"
has "$CALLS" "stop brimvale.service"
absent /usr/lib/brimvale/brimvale
absent "$UNIT"
present /var/lib/brimvale/data/brimvale.db
present /var/lib/brimvale/config.json
present /etc/brimvale/brimvale.ini
has "$R/etc/brimvale/brimvale.ini" "app_port = $PORT"
[[ $(inroot dpkg-query -W -f '${Status}' brimvale) == "deinstall ok config-files" ]] || fail "status after remove"

step "purge: everything gone, with a warning"
mkdir -p "$R/etc/systemd/system/multi-user.target.wants"
ln -s "$UNIT" "$R/etc/systemd/system/multi-user.target.wants/brimvale.service"
inroot dpkg -P brimvale </dev/null >"$WORK/log/purge.txt" 2>&1 || fail "purge failed: $(cat "$WORK/log/purge.txt")"
cat "$WORK/log/purge.txt"
has "$WORK/log/purge.txt" "purge deletes /var/lib/brimvale"
absent /var/lib/brimvale
absent /etc/brimvale
absent /etc/default/brimvale
absent /etc/systemd/system/multi-user.target.wants/brimvale.service
inroot dpkg-query -W -f '${Status}' brimvale 2>/dev/null | grep -q installed && fail "still known to dpkg"

step "package test passed"
