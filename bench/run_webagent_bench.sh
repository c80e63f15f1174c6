#!/bin/sh
# Builds and runs the installer replacement benchmark (needs about 3x --mib of free disk).
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
flock /tmp/bv-build.lock cmake --build "$build" --target bench_webagent_bench
exec "$build/bench_webagent_bench" "$@"
