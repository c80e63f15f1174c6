#!/usr/bin/env bash
# Extraction of uploaded archives by the server's extractor (libarchive,
# confined beneath the destination) against unzip and tar of the same
# archives in the same run: a zip of 20,000 small files and a tar.gz of one
# 1 GiB file. Each round extracts with the tool, then with the server, into
# fresh folders; the archives are in the page cache for both after the first
# round. The server flushes what it wrote before it answers, so each tool is
# followed by a flush of its folder's file system (sync -f). Goal: no slower
# than the tools.
# Needs unzip and zip (apt-get install unzip zip) and about 4 GiB of disk.
# Usage: bench/archive/run.sh [build dir] [rounds]
# BV_BENCH_DIR changes the work folder (/var/tmp/bv-archive-bench; keep it off tmpfs).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")
ROUNDS=${2:-3}
WORK=${BV_BENCH_DIR:-/var/tmp/bv-archive-bench}
for tool in unzip zip tar gzip python3; do
  command -v $tool >/dev/null || { echo "$tool not found (apt-get install unzip zip)" >&2; exit 1; }
done
cmake --build "$BUILD" --target bench_archive_bench >/dev/null
BENCH=$BUILD/bench_archive_bench

mkdir -p "$WORK"
trap 'rm -rf "$WORK/out"' EXIT
# The archives are made once and kept for later runs.
if [[ ! -f $WORK/small.zip ]]; then
  echo "making small.zip: 20,000 files of 0.5 to 8 KiB in 200 folders..."
  rm -rf "$WORK/src-small"
  python3 - "$WORK/src-small" <<'PY'
import os, random, sys
random.seed(1)
base = sys.argv[1]
words = [b"User Function", b"Local aArea", b"RestArea", b"DbSelectArea", b"Return", b"#include 'protheus.ch'"]
for d in range(200):
    folder = os.path.join(base, "fontes", f"mod{d:03d}")
    os.makedirs(folder)
    for i in range(100):
        size = random.randint(512, 8192)
        text = b"\n".join(random.choice(words) + b" %d" % random.getrandbits(32) for _ in range(size // 16))
        with open(os.path.join(folder, f"F{d:03d}{i:03d}.PRW"), "wb") as f:
            f.write(text[:size])
PY
  (cd "$WORK/src-small" && zip -q -r "$WORK/small.zip.part" fontes) && mv "$WORK/small.zip.part" "$WORK/small.zip"
  rm -rf "$WORK/src-small"
fi
if [[ ! -f $WORK/big.tar.gz ]]; then
  echo "making big.tar.gz: one 1 GiB file (base64 of random bytes, so inflating has work to do)..."
  mkdir -p "$WORK/src-big"
  # The last head stops base64 early: its broken pipe is expected.
  (set +o pipefail; head -c 805306368 /dev/urandom | base64 -w 76 | head -c 1073741824 > "$WORK/src-big/tttm120.rpo")
  tar -C "$WORK/src-big" -cf - tttm120.rpo | gzip -1 > "$WORK/big.tar.gz.part" && mv "$WORK/big.tar.gz.part" "$WORK/big.tar.gz"
  rm -rf "$WORK/src-big"
fi

now() { date +%s.%N; }
declare -A T
run() {  # label command...
  local label=$1 start; shift
  start=$(now)
  "$@" >/dev/null
  T[$label]="${T[$label]:-} $(awk -v a="$(now)" -v b="$start" 'BEGIN {print a - b}')"
}
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for r in $(seq 1 "$ROUNDS"); do
  for kind in zip tgz; do
    rm -rf "$WORK/out"; mkdir -p "$WORK/out/tool" "$WORK/out/ours"
    if [[ $kind == zip ]]; then
      run unzip sh -c 'unzip -q -o "$1" -d "$2" && sync -f "$2"' - "$WORK/small.zip" "$WORK/out/tool"
      run ours-zip "$BENCH" "$WORK/small.zip" "$WORK/out/ours"
      [[ $(find "$WORK/out/ours" -type f | wc -l) == 20000 ]] || { echo "ours wrote a different file count" >&2; exit 1; }
    else
      run tar sh -c 'tar -xzf "$1" -C "$2" && sync -f "$2"' - "$WORK/big.tar.gz" "$WORK/out/tool"
      run ours-tgz "$BENCH" "$WORK/big.tar.gz" "$WORK/out/ours"
      cmp -s "$WORK/out/tool/tttm120.rpo" "$WORK/out/ours/tttm120.rpo" || { echo "extracted files differ" >&2; exit 1; }
    fi
  done
done
rm -rf "$WORK/out"

printf '%-34s %10s %10s %7s\n' "archive ($ROUNDS rounds, median s)" tool server ratio
for pair in "zip of 20,000 small files:unzip:ours-zip" "tar.gz of one 1 GiB file:tar:ours-tgz"; do
  IFS=: read -r name tool ours <<<"$pair"
  a=$(median "${T[$tool]}") b=$(median "${T[$ours]}")
  printf '%-34s %10.3f %10.3f %7.2f\n' "$name" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN {print b / a}')"
done
