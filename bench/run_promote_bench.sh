#!/bin/sh
# Builds and runs the promotion benchmark (needs about 3x --mib of free disk).
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
flock /tmp/bv-build.lock cmake --build "$build" --target bench_promote_bench
exec "$build/bench_promote_bench" "$@"
