#!/bin/sh
# Builds and runs the scheduler pass benchmark: tens of tasks (the expected
# size) and a thousand.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
flock /tmp/bv-build.lock cmake --build "$build" --target bench_scheduler_bench
"$build/bench_scheduler_bench" --tasks 50 --passes 500
"$build/bench_scheduler_bench" --tasks 1000 --passes 50
