#!/usr/bin/env bash
# Runs a command with the demo installation's init scripts seen as
# /etc/init.d, in a private mount namespace so the host's own init scripts
# stay untouched, and starts the services listed in DEMO/autostart first.
# Without the rights for a mount namespace the command runs as it is and the
# demo services cannot be controlled.
# Usage: with-services.sh <demo dir> <command> [args...]
set -euo pipefail
DEMO=$(realpath "$1"); shift

if [[ ${BV_IN_SERVICE_NS:-} == "$DEMO" ]]; then
  mount --bind "$DEMO/init.d" /etc/init.d
  if [[ -f $DEMO/autostart ]]; then
    while read -r name; do
      [[ -n $name && -x /etc/init.d/$name ]] || continue
      if ! /etc/init.d/"$name" status >/dev/null 2>&1; then
        /etc/init.d/"$name" start >/dev/null
      fi
    done <"$DEMO/autostart"
  fi
  unset BV_IN_SERVICE_NS
  exec "$@"
fi

if [[ -d $DEMO/init.d && -d /etc/init.d ]]; then
  ns=()
  if [[ $(id -u) == 0 ]]; then ns=(unshare -m --propagation private)
  else ns=(unshare -r -m --propagation private)
  fi
  if "${ns[@]}" true 2>/dev/null; then
    BV_IN_SERVICE_NS=$DEMO exec "${ns[@]}" "$0" "$DEMO" "$@"
  fi
fi
echo "note: no private mount namespace here; the demo services are not installed" >&2
exec "$@"
