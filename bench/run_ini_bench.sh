#!/bin/sh
# Builds and runs the INI benchmark, then times configparser on the same file.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
file=${1:-/tmp/bv_ini_bench.ini}
flock /tmp/bv-build.lock cmake --build "$build" --target bench_ini_bench >/dev/null
"$build/bench_ini_bench" "$file" "${2:-10}"
python3 "$root/bench/ini_configparser.py" "$file"
