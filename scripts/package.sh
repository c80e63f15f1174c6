#!/usr/bin/env bash
# Builds the Debian package brimvale_<version>_amd64.deb from a Release build.
#
#   scripts/package.sh [--build-dir DIR] [--out DIR] [--version VERSION]
#
#   --build-dir  Release build folder, configured here when missing and
#                brought up to date (default: build)
#   --out        folder for the .deb (default: the build folder)
#   --version    package version (default: the project version in CMake);
#                a rebuild of the same sources for a newer package takes a
#                higher one such as 1.0.0+1
#
# Prints the path of the package. The layout and the unit's options are
# explained in docs/PACKAGING.md; the files that go in are in packaging/deb/.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

BUILD=build
OUT=
VERSION=
while (($#)); do
  case $1 in
    --build-dir) BUILD=${2:?}; shift 2 ;;
    --out) OUT=${2:?}; shift 2 ;;
    --version) VERSION=${2:?}; shift 2 ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
MAINTAINER=${BRIMVALE_MAINTAINER:-"Brimvale maintainers <maintainers@brimvale.example>"}

if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cache() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
if [[ $(cache CMAKE_BUILD_TYPE) != Release ]]; then
  echo "package.sh: $BUILD is a $(cache CMAKE_BUILD_TYPE) build; packages come from Release builds" >&2
  exit 1
fi
if [[ $(cache BV_SANITIZE) == ON || $(cache BV_FUZZ) == ON ]]; then
  echo "package.sh: $BUILD is instrumented (BV_SANITIZE or BV_FUZZ)" >&2
  exit 1
fi
cmake --build "$BUILD" --target brimvale >&2
BUILD=$(realpath "$BUILD")
OUT=$(realpath "${OUT:-$BUILD}")
VERSION=${VERSION:-$(cache CMAKE_PROJECT_VERSION)}
# A native package: no Debian revision, so no hyphen.
if [[ ! $VERSION =~ ^[0-9][A-Za-z0-9.+~]*$ ]]; then
  echo "package.sh: bad package version '$VERSION'" >&2
  exit 2
fi
ARCH=$(dpkg --print-architecture)

STAGE=$(mktemp -d /tmp/brimvale-package.XXXXXX)
trap 'rm -rf "$STAGE"' EXIT
# dpkg-shlibdeps expects the package tree under debian/<package>.
P=$STAGE/src/debian/brimvale
SRC=packaging/deb

# The executable, and later its updater, in one folder of their own: the
# updater is found beside the executable. Settings and data live in the
# base directory given with --base-dir by the unit.
install -D -m 0755 "$BUILD/brimvale" "$P/usr/lib/brimvale/brimvale"
install -D -m 0755 tools/check_updates/check_updates "$P/usr/lib/brimvale/check_updates"
# The updater writes its log beside itself; the link keeps writes out of /usr.
ln -s /var/lib/brimvale/check_updates.log "$P/usr/lib/brimvale/check_updates.log"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$P/usr/lib/brimvale/brimvale"
install -D -m 0644 "$SRC/brimvale.service" "$P/lib/systemd/system/brimvale.service"
install -D -m 0644 "$SRC/brimvale.ini" "$P/etc/brimvale/brimvale.ini"
# Holds the token keys when an administrator sets them.
install -D -m 0600 "$SRC/default" "$P/etc/default/brimvale"
install -D -m 0644 "$SRC/copyright" "$P/usr/share/doc/brimvale/copyright"
install -D -m 0644 "$SRC/README.Debian" "$P/usr/share/doc/brimvale/README.Debian"
install -D -m 0644 "$SRC/lintian-overrides" "$P/usr/share/lintian/overrides/brimvale"

COMMIT=$(git rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
WHEN=$(git log -1 --format=%cD 2>/dev/null || date -R)
{
  echo "brimvale ($VERSION) stable; urgency=medium"
  echo
  echo "  * Built from commit $COMMIT."
  echo
  echo " -- $MAINTAINER  $WHEN"
} | gzip -9n >"$P/usr/share/doc/brimvale/changelog.gz"

# Library dependencies as Debian knows them; dpkg-shlibdeps wants a
# debian/control to read and the tree's DEBIAN folder to find its root.
mkdir -p "$P/DEBIAN"
printf 'Source: brimvale\n\nPackage: brimvale\nArchitecture: %s\n' "$ARCH" >"$STAGE/src/debian/control"
SHLIBS=$(cd "$STAGE/src" && dpkg-shlibdeps -O -edebian/brimvale/usr/lib/brimvale/brimvale | sed -n 's/^shlibs:Depends=//p')
if [[ -z $SHLIBS ]]; then
  echo "package.sh: dpkg-shlibdeps found no dependencies" >&2
  exit 1
fi

SIZE=$(du -sk --apparent-size "$P" | cut -f1)
# procps and psmisc give pgrep, pkill and killall, which service control
# runs; ssh reaches services on other hosts and git feeds compilations.
cat >"$P/DEBIAN/control" <<EOF
Package: brimvale
Version: $VERSION
Architecture: $ARCH
Maintainer: $MAINTAINER
Installed-Size: $SIZE
Depends: $SHLIBS, procps, psmisc
Recommends: openssh-client, git
Section: admin
Priority: optional
Description: administration server for TOTVS Protheus installations
 Brimvale is one server, with its browser application built in, for the
 people who administer a TOTVS Protheus ERP installation: it starts and
 stops the installation's services, edits their INI files with backups,
 promotes repositories, applies patches, audits topologies, schedules these
 tasks and keeps an action log with per-group rights.
EOF
printf '/etc/brimvale/brimvale.ini\n/etc/default/brimvale\n' >"$P/DEBIAN/conffiles"
for s in postinst prerm postrm; do install -m 0755 "$SRC/$s" "$P/DEBIAN/$s"; done
(cd "$P" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) >"$P/DEBIAN/md5sums"
chmod 0644 "$P/DEBIAN/control" "$P/DEBIAN/conffiles" "$P/DEBIAN/md5sums"

mkdir -p "$OUT"
DEB=$OUT/brimvale_${VERSION}_${ARCH}.deb
dpkg-deb --root-owner-group -Zxz --build "$P" "$DEB" >/dev/null
echo "$DEB"
