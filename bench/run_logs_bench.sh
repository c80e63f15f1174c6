#!/bin/sh
# Builds and runs the action-log benchmark. The filled databases are kept in
# ${BV_BENCH_DIR:-/tmp/bv-logs-bench} so later runs skip the fill.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
dir=${BV_BENCH_DIR:-/tmp/bv-logs-bench}
flock /tmp/bv-build.lock cmake --build "$build" --target bench_logs_bench
exec "$build/bench_logs_bench" --dir "$dir" "$@"
