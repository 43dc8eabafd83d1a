#!/usr/bin/env bash
# test.sh - the whole test suite, as CI runs it:
#   1. the normal build and every test;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build and every test;
#   3. a ThreadSanitizer build of the suites of what threads share, and those.
# Exits non-zero when any build or test fails; prints the time of each stage
# at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
timings=()

stage() { # label command...
  local label="$1" start end
  shift
  start=$(date +%s)
  "$@"
  end=$(date +%s)
  timings+=("$(printf '%-40s %5d s' "$label" $((end - start)))")
}

"$root/scripts/install-deps.sh"

run_suite() { # name build-dir target ctest-args... -- cmake-args...
  local name="$1" dir="$2" target="$3"; shift 3
  local ctest_args=() cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  cmake_args=("$@")
  echo "=== $name"
  stage "$name: configure" cmake -S "$root" -B "$dir" -G Ninja "${cmake_args[@]}"
  stage "$name: build" cmake --build "$dir" --parallel "$jobs" --target "$target"
  stage "$name: run" bash -c 'cd "$1" && shift && ctest --output-on-failure --parallel "$@"' _ "$dir" "$jobs" \
    "${ctest_args[@]}"
}

run_suite "tests" "$root/build" all
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "tests under ASan+UBSan" "$root/build-asan" all -- \
    -DQBR_SANITIZE=address,undefined -DQBR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
TSAN_OPTIONS=halt_on_error=1 \
  run_suite "threaded tests under TSan" "$root/build-tsan" qbr_threads_tests -L threads -- \
    -DQBR_SANITIZE=thread -DQBR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "=== all suites passed"
echo "=== time per stage"
printf '%s\n' "${timings[@]}"
