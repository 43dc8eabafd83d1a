#!/usr/bin/env bash
# bench-win.sh - quiblumojava.dll under wine next to the Linux library, one
# program (bench/win/dll_bench.c) built for both.  Not run by CI.
#
#   scripts/win/bench-win.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [ITERATIONS]
#
# LINUX_BUILD_DIR holds libquiblumojava.so, WINDOWS_BUILD_DIR the cross-build
# (quiblumojava.dll.a and bin/quiblumojava.dll); the programs run in the
# wine prefix WINDOWS_BUILD_DIR/wine-prefix-bench with a wine server kept
# while they run (scripts/win/bench-wine.sh), each under a time limit.  For figures worth keeping
# build both at the same optimisation (the test stage's Windows build is
# -O1) and run on a quiet machine.  Prints the figures and the ratios with
# their targets: FF1 card protect through the DLL within 1.5x of the Linux
# library (no system call in the path), a 64-byte allocation and free of the
# Windows memory provider (header and wipe included) within 2x of
# HeapAlloc/HeapFree.
#
# Then, when python3 and openssl are there, scripts/win/bench-win-http.sh
# with the same two builds: a key request round trip through the DLL's
# WinHTTP transport against the loopback key server next to a bare WinHTTP
# exchange of the same bytes (target 1.2x), with the Linux library's
# libcurl round trip beside them (QBR_BENCH_HTTP_ITERATIONS exchanges a
# run, default 40).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
linux_build="$(cd "${1:?LINUX_BUILD_DIR}" && pwd)"
win_build="$(cd "${2:?WINDOWS_BUILD_DIR}" && pwd)"
iterations="${3:-20000}"
work="$(mktemp -d /tmp/qbr-bench-win.XXXXXX)"
# shellcheck source=scripts/win/bench-wine.sh
. "$root/scripts/win/bench-wine.sh"
trap 'bench_wine_stop; rm -rf "$work"' EXIT

gcc -O2 -std=c99 -D_POSIX_C_SOURCE=200112L -I"$root/include" "$root/bench/win/dll_bench.c" \
  -L"$linux_build" -lquiblumojava -Wl,-rpath,"$linux_build" -o "$work/dll_bench"
x86_64-w64-mingw32-gcc-posix -O2 -D__USE_MINGW_ANSI_STDIO=1 -I"$root/include" "$root/bench/win/dll_bench.c" \
  "$win_build/quiblumojava.dll.a" -static-libgcc -o "$work/dll_bench.exe"
cp "$win_build/bin/quiblumojava.dll" "$work/"

"$work/dll_bench" "$iterations" >"$work/linux.txt"
# Under wine in the benchmark prefix (scripts/win/bench-wine.sh) with a
# kept server, stopped before the key-request benchmark keeps its own.
bench_wine_start "$win_build/wine-prefix-bench"
bench_wine_run 1800 "$work/dll_bench.exe" "$iterations" >"$work/windows.txt"
bench_wine_stop

value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
ff1_linux=$(value "$work/linux.txt" ff1_card_protect_ns)
ff1_win=$(value "$work/windows.txt" ff1_card_protect_ns)
alloc_ours=$(value "$work/windows.txt" alloc64_free_provider_ns)
alloc_heap=$(value "$work/windows.txt" alloc64_free_heapalloc_ns)
awk -v fl="$ff1_linux" -v fw="$ff1_win" -v ao="$alloc_ours" -v ah="$alloc_heap" 'BEGIN {
  printf "%-44s %12s %12s %8s %8s\n", "benchmark (ns per operation, median of 7)", "ours", "reference", "ratio", "target"
  printf "%-44s %12.1f %12.1f %7.2fx %8s\n", "FF1 card protect: DLL under wine / Linux", fw, fl, fw / fl, "1.5x"
  printf "%-44s %12.1f %12.1f %7.2fx %8s\n", "64-byte alloc+free: provider / HeapAlloc", ao, ah, ao / ah, "2x"
}'

if command -v python3 >/dev/null && command -v openssl >/dev/null; then
  echo
  "$root/scripts/win/bench-win-http.sh" "$linux_build" "$win_build" "${QBR_BENCH_HTTP_ITERATIONS:-40}"
else
  echo "key request round trip: skipped (needs python3 and openssl for the loopback key server)"
fi
