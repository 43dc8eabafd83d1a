#!/usr/bin/env bash
# test-win.sh - the Windows stage: cross-builds quiblumojava.dll and the
# toolkit's tests with MinGW-w64 and runs them under wine.
#   1. the packages (scripts/win/install-win-deps.sh; nothing when present);
#   2. OpenSSL's libcrypto for Windows (scripts/win/build-openssl-mingw.sh;
#      reused from its prefix outside the clone when built before);
#   3. the cross-build (build dir build-win), every toolkit test but those of
#      tests/win/linux_only.txt and the executables tests/win/stage_left_out.txt
#      leaves out of this stage's budget;
#   4. ctest under wine (the emulator scripts/win/wine-run.sh), without the
#      host-side Python model checks and the layering check, which read no
#      build output and run in the Linux stages.
# Prints each stage's wall time and CPU time (user + system of everything
# the stage ran) at the end, passed or not; exits non-zero when a stage
# failed.
#
# QBR_TEST_JOBS: build and ctest parallelism (default: nproc).
# QBR_WIN_BUILD_DIR: the build directory (default: <root>/build-win).
# QBR_WIN_CMAKE_ARGS: further configure arguments (e.g. a compiler launcher).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
jobs="${QBR_TEST_JOBS:-$(nproc)}"
build="${QBR_WIN_BUILD_DIR:-$root/build-win}"
export QBR_WIN_BUILD_DIR="$build"
timings=()
total_wall=0
total_cpu=0
cpu_file="$(mktemp)"

children_cpu() {
  times >"$cpu_file"
  cpu_now=$(tail -n 1 "$cpu_file" | awk '{
    s = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
    printf "%.0f", s }')
}

print_timings() {
  local status=$?
  # The wine server of the test prefix goes with the stage.
  if [ -d "$build/wine-prefix" ]; then
    WINEPREFIX="$build/wine-prefix" wineserver -k >/dev/null 2>&1 || true
  fi
  echo "=== Windows stage: time per step (wall s, CPU s = user + system)"
  printf '%-44s %7s %8s\n' "step" "wall" "CPU"
  if [ ${#timings[@]} -gt 0 ]; then printf '%s\n' "${timings[@]}"; fi
  printf '%-44s %7d %8d\n' "total" "$total_wall" "$total_cpu"
  echo "    on 2 cores: at least CPU/2 = $((total_cpu / 2)) s ($((total_cpu / 120)) min)"
  echo "    load when done: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
  rm -f "$cpu_file"
  return $status
}
trap print_timings EXIT

stage() { # label command...
  local label="$1" start cpu0 cpu_now status=0
  shift
  start=$(date +%s)
  children_cpu
  cpu0=$cpu_now
  "$@" || status=$?
  children_cpu
  local wall=$(( $(date +%s) - start )) cpu=$(( cpu_now - cpu0 ))
  timings+=("$(printf '%-44s %7d %8d' "$label" "$wall" "$cpu")")
  total_wall=$((total_wall + wall))
  total_cpu=$((total_cpu + cpu))
  return $status
}

openssl_prefix_file="$(mktemp)"
build_openssl() { "$root/scripts/win/build-openssl-mingw.sh" >"$openssl_prefix_file"; }
configure_and_build() {
  local prefix
  prefix="$(tail -n 1 "$openssl_prefix_file")"
  # -O1 without debug information: the cross-build's compiles and static
  # links are most of the stage, and -O1 costs about two thirds of -O2's
  # compile time; assertions off as in the Linux normal build.  The test
  # files compile at -O0 in every build (tests/CMakeLists.txt).  Each test
  # executable runs in shards of three test files' cases, as in the Linux
  # stages: under wine a process costs about 0.3 s to start.
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DOPENSSL_ROOT_DIR="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
    -DQBR_TEST_SHARD_FILES=3 -DQBR_BUILD_BENCH=OFF ${QBR_WIN_CMAKE_ARGS:-} >/dev/null
  # The DLL and the tests the stage runs (tests/win/stage_left_out.txt).
  cmake --build "$build" --parallel "$jobs" --target qbr_win_stage
}
run_tests() {
  # One wine server for the whole run, kept (-p) and in the foreground (-f)
  # as a child of this script, so that its CPU time counts in the stage's;
  # wine-run.sh finds its socket and starts no other.  Its streams go to
  # /dev/null: a server holding ctest's output pipe would make ctest wait
  # for its end.  Without a kept server every program starts one, which
  # restarts the prefix's services and lingers after the program: about
  # 7 s a program instead of 0.3 s.
  local prefix="$build/wine-prefix" server status=0
  # The template prefix and the build's copy of it.
  QBR_WINEPREFIX="$prefix" "$root/scripts/win/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" WINEDEBUG=-all wineserver -f -p </dev/null >/dev/null 2>&1 &
  server=$!
  # The prefix's services start with the first program, outside ctest.
  local t0 t1
  QBR_WINEPREFIX="$prefix" "$root/scripts/win/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
  t0=$EPOCHREALTIME
  for _ in 1 2 3; do
    QBR_WINEPREFIX="$prefix" "$root/scripts/win/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
  done
  t1=$EPOCHREALTIME
  echo "win: a program under wine starts in $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) / 3 }') s (wall, kept server)"
  # The host-side Python model checks and the layering check read no build
  # output and run in the Linux stages, as does the fuzz corpus replay of a
  # process per target (label fuzz; the corpora of the targets in the DLL
  # replay here as fuzz_replay_win32.*); the loopback key server is a fixture of
  # tests this stage leaves out.  The local test key server's files
  # (localtest.ksinfo, a host-side Python generator) are made for the local
  # test transport's tests; its large sets (localtest.ksinfo_large) serve
  # only cases tests/win/linux_only_cases.txt leaves out.  A hung test costs
  # its timeout.
  # The WinHTTP tests bring their own key server and trust: ctest fixtures
  # (tests/win/winhttp_tests.cmake) start it on this side with one set of
  # certificates per run, each naming a CRL on a plain-HTTP loopback port,
  # and add the run's test CA to this prefix copy's Root store.  One test
  # (reqstore_across_prefixes) copies this prefix to a second one, with a
  # server of its own, for the length of its run.
  ctest --test-dir "$build" --parallel "$jobs" --timeout 900 --output-on-failure \
    -LE 'model|fuzz|win_stage_left_out' -E '^(layering|keyserver\.(start|stop)|localtest\.ksinfo_large)$' \
    -FS '^localtest_ksinfo_large$' || status=$?
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  wait "$server" || true
  return "$status"
}

stage "win: packages" "$root/scripts/win/install-win-deps.sh"
stage "win: OpenSSL libcrypto (mingw64)" build_openssl
stage "win: cross-build (DLL and tests)" configure_and_build
stage "win: ctest under wine" run_tests
rm -f "$openssl_prefix_file"
