#!/usr/bin/env bash
# test.sh - the whole test suite, as CI runs it:
#   1. the normal build and every test;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build (clang) and every test
#      but the Python model checks, which read no build output and ran in
#      stage 1 (heavy model fixtures sampled, tests/support/fixture_sample.h;
#      each test executable run in a few shards, as in every stage);
#   3. a ThreadSanitizer build (clang) of the suites of what threads share, and those
#      (in shards too).
# The slow model checks of stage 1 recompute a sample and check the digests
# of the rest (tests/tools/model_sample.py); QBR_FULL_FIXTURES=1 in the
# environment runs every fixture line and every full model check.
# Every stage runs even when an earlier suite failed (a failed build skips
# only its own tests); exits non-zero when any build or test failed, naming
# them.  At the end, passed or not,
# prints each stage's wall time and CPU time (user + system of everything the
# stage ran), and what the CPU time means on a machine of two cores.
#
# QBR_TEST_JOBS sets the build and ctest parallelism (default: nproc).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${QBR_TEST_JOBS:-$(nproc)}"
timings=()
total_wall=0
total_cpu=0
failed=()
cpu_file="$(mktemp)"

# Sets cpu_now to the CPU seconds (user + system) of every child this shell
# has waited for.  Not in a command substitution: a subshell has no children
# of its own yet.
children_cpu() {
  times >"$cpu_file"
  cpu_now=$(tail -n 1 "$cpu_file" | awk '{
    s = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
    printf "%.0f", s }')
}

print_timings() {
  local status=$?
  echo "=== time per stage (wall s, CPU s = user + system)"
  printf '%-44s %7s %8s\n' "stage" "wall" "CPU"
  if [ ${#timings[@]} -gt 0 ]; then printf '%s\n' "${timings[@]}"; fi
  printf '%-44s %7d %8d\n' "total" "$total_wall" "$total_cpu"
  echo "    on 2 cores: at least CPU/2 = $((total_cpu / 2)) s ($((total_cpu / 120)) min)"
  echo "    load when done: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
  rm -f "$cpu_file"
  return $status
}
trap print_timings EXIT

stage() { # label command...
  local label="$1" start end cpu0 cpu1 cpu_now
  shift
  start=$(date +%s)
  children_cpu
  cpu0=$cpu_now
  local status=0
  "$@" || status=$?
  end=$(date +%s)
  children_cpu
  cpu1=$cpu_now
  total_wall=$((total_wall + end - start))
  total_cpu=$((total_cpu + cpu1 - cpu0))
  timings+=("$(printf '%-44s %7d %8d' "$label" $((end - start)) $((cpu1 - cpu0)))")
  echo "=== stage time (wall s, CPU s): ${timings[${#timings[@]} - 1]}"
  if [ "$status" -ne 0 ]; then
    echo "=== failed: $label" >&2
    failed+=("$label")
  fi
  return "$status"
}

"$root/scripts/install-deps.sh"

# python3 by its own directory, not through a version manager's shim: a
# pyenv shim is a bash script that runs pyenv to pick the version, about
# 2 CPU-s a start on a loaded machine against 0.3 for the interpreter, and
# the tests start python3 hundreds of times (model checks, template and
# seed tools).  The same interpreter the shim would run (it puts the same
# directory first on PATH itself), and CMake finds it there too.
if py="$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null)" && [ -n "$py" ] &&
  [ "$(command -v python3)" != "$(dirname "$py")/python3" ] && [ -x "$(dirname "$py")/python3" ]; then
  PATH="$(dirname "$py"):$PATH"
  export PATH
fi

run_suite() { # name build-dir target ctest-args... -- cmake-args...
  local name="$1" dir="$2" target="$3"; shift 3
  local ctest_args=() cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  cmake_args=("$@")
  echo "=== $name"
  stage "$name: configure" cmake -S "$root" -B "$dir" -G Ninja "${cmake_args[@]}" || return 0
  stage "$name: build" cmake --build "$dir" --parallel "$jobs" --target "$target" || return 0
  # A hung test costs its timeout, not the whole budget.
  stage "$name: run" bash -c 'cd "$1" && shift && ctest --output-on-failure --timeout 900 --parallel "$@"' _ \
    "$dir" "$jobs" "${ctest_args[@]}" || return 0
}

# Debug information: line tables only (-g1), which is all a stack trace of
# the sanitizers or a debugger's backtrace needs; full -g made every compile
# and link slower for variable and type information CI never reads.
relwithdebinfo=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# Every stage runs each test executable in shards of three test files' cases
# (QBR_TEST_SHARD_FILES, tests/CMakeLists.txt), not a process per case: the
# normal stage had over two thousand processes, each starting the program and
# its libraries for a case of a few milliseconds, and that start-up was most
# of the stage's test time.  Every case still runs; a build configured
# without QBR_TEST_SHARD_FILES keeps a ctest test per case for debugging.
# Every build compiles each test executable's files eight at a time (unity
# batches, QBR_TEST_UNITY_BATCH in tests/CMakeLists.txt) over the one
# precompiled GoogleTest header: measured side by side on this tree, a batch
# of four costs about half the CPU time of its four files compiled alone
# (each compile maps the 75 MB header and instantiates the same GoogleTest
# and library templates again), and a batch of eight about a fifth less
# than two of four.  A test file keeps its own names in
# namespace <file>_test, so files sharing a batch cannot collide.
# The library's own sources compile over one precompiled header of the
# includes most of them share (QBR_LIBRARY_PCH, CMakeLists.txt), about a
# quarter less CPU time for its objects in every stage.
run_suite "tests" "$root/build" all -- "${relwithdebinfo[@]}" -DQBR_TEST_SHARD_FILES=3
# The sanitizer stages build with clang: on our test files its -O0 compile
# under ASan+UBSan takes about half of gcc's, and it brings a second
# compiler's diagnostics.  The library compiles at -O1 there (clang's -O1
# costs about what gcc's -O0 did) and the test files at -O0
# (tests/CMakeLists.txt), so the cases run over optimised library code
# without paying for optimised GoogleTest expansions.  Assertions stay on.
# Under the sanitizers a process costs about 0.3 CPU-s to start, more than
# most cases take.
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1")
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "tests under ASan+UBSan" "$root/build-asan" all -LE model -- \
    "${clang[@]}" -DQBR_SANITIZE=address,undefined -DQBR_BUILD_BENCH=OFF "${sanitized[@]}" \
    -DQBR_TEST_SHARD_FILES=3
# This stage compiles the library without the precompiled header, so a
# source that leaves out one of its own includes still fails somewhere.
TSAN_OPTIONS=halt_on_error=1 \
  run_suite "threaded tests under TSan" "$root/build-tsan" qbr_threads_tests -L threads -- \
    "${clang[@]}" -DQBR_SANITIZE=thread -DQBR_BUILD_BENCH=OFF "${sanitized[@]}" \
    -DQBR_TEST_SHARD_FILES=3 -DQBR_LIBRARY_PCH=OFF
# The Windows DLL: cross-built with MinGW-w64 against its own libcrypto and
# its tests run under wine (scripts/win/test-win.sh installs its packages
# and prints the time of each of its steps).
stage "Windows DLL: cross-build and tests under wine" "$root/scripts/win/test-win.sh" || true
if [ ${#failed[@]} -gt 0 ]; then
  echo "=== failed stages:"
  printf '    %s\n' "${failed[@]}"
  exit 1
fi
echo "=== all suites passed"
