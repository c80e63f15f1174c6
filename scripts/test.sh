#!/usr/bin/env bash
# Bootstraps, builds and runs every test: C++ (GoogleTest via CTest), the
# browser application's unit tests, the JS interop/end-to-end tests, the
# Debian package from build to purge, the fuzz targets for a short while
# each, and the C++ tests again under ASan + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
# Each stage prints the time so far, to see where a slow run spends it.
stage() { echo "== $* (at $((SECONDS / 60))m$((SECONDS % 60))s)"; }
scripts/bootstrap.sh

stage "build (Release)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build

stage "C++ tests"
ctest --test-dir build --output-on-failure -j2 --timeout 600

stage "browser application unit tests"
(cd web && npx vitest run)

for runner in tests/js/run.sh tests/e2e/run.sh; do
  if [[ -x $runner ]]; then
    stage "$runner"
    "$runner" "$ROOT/build/brimvale"
  fi
done

stage "tests/package/run.sh"
# dpkg and the throw-away root it installs into need root.
SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
$SUDO tests/package/run.sh "$ROOT/build"

stage "fuzz targets"
scripts/fuzz.sh

if [[ ${BV_SKIP_SANITIZE:-0} != 1 ]]; then
  stage "C++ tests under ASan + UBSan"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBV_SANITIZE=ON -DBV_WEB=OFF >/dev/null
  cmake --build build-asan --target brimvale_tests
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j2 --timeout 900
fi
stage "all tests passed"
