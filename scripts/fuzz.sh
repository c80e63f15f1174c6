#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each on its
# corpus (fuzz/corpus/<name>) for BV_FUZZ_SECONDS (default 20). A crash, a
# leak or a sanitizer report fails the run; the input that caused it is kept
# in build-fuzz/crashes/<name>/.
#   scripts/fuzz.sh [target...]     (names as in fuzz/<name>.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH=${BV_FUZZ_SECONDS:-20}
BUILD=${BV_FUZZ_BUILD:-$ROOT/build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBV_FUZZ=ON \
  -DBV_WEB=OFF -DBV_TESTS=OFF >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$BUILD" --target "${targets[@]/#/fuzz_}"

for name in "${targets[@]}"; do
  corpus=fuzz/corpus/$name
  [[ -d $corpus ]] || { echo "fuzz: $name has no corpus folder $corpus" >&2; exit 1; }
  # New inputs go to a scratch folder so the checked-in corpus stays as it is.
  work=$BUILD/corpus/$name
  crashes=$BUILD/crashes/$name
  rm -rf "$work"; mkdir -p "$work" "$crashes"
  echo "== fuzz $name (${SECONDS_EACH}s)"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$BUILD/fuzz_$name" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=1024 \
        -artifact_prefix="$crashes/" -print_final_stats=1 "$work" "$corpus" >"$BUILD/fuzz_$name.log" 2>&1; then
    tail -n 60 "$BUILD/fuzz_$name.log" >&2
    echo "fuzz: $name failed; inputs in $crashes" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$BUILD/fuzz_$name.log" || true
done
echo "fuzz: all targets ran clean"
