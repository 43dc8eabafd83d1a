# shellcheck shell=bash
# bench-wine.sh - sourced by the Windows benchmark scripts
# (scripts/win/bench-win.sh, scripts/win/bench-win-http.sh): their wine
# prefix, one wine server kept for it while they run, and each wine step
# under a time limit.
#
#   bench_wine_start PREFIX   makes PREFIX (a copy of the template prefix of
#                             scripts/win/wine-run.sh) when needed, starts
#                             its kept server and its services;
#   bench_wine_run SECONDS PROGRAM ARGS...
#                             the program under wine in PREFIX, killed after
#                             SECONDS; its output without carriage returns,
#                             its standard error in $bench_wine_errors;
#   bench_wine_stop           stops the server (safe to call twice).
# Without a kept server each program starts one that restarts the prefix's
# services, and a program run outside ctest may wait on it for good; the
# server runs in the foreground (-f) as the caller's child, with its
# streams on /dev/null so that it holds no pipe of the caller.
bench_wine_prefix=""
bench_wine_server=""
bench_wine_errors="/dev/null"
bench_wine_script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-run.sh"

bench_wine_run() {
  local limit="$1"
  shift
  QBR_WINEPREFIX="$bench_wine_prefix" timeout "$limit" "$bench_wine_script" "$@" </dev/null 2>"$bench_wine_errors" |
    tr -d '\r'
}

bench_wine_start() {
  bench_wine_prefix="$1"
  # The first program makes the prefix; the server it leaves goes.
  bench_wine_run 300 cmd /c exit 0 >/dev/null || true
  WINEPREFIX="$bench_wine_prefix" timeout 30 wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$bench_wine_prefix" timeout 30 wineserver -w >/dev/null 2>&1 || true
  WINEPREFIX="$bench_wine_prefix" WINEDEBUG=-all wineserver -f -p </dev/null >/dev/null 2>&1 &
  bench_wine_server=$!
  # The prefix's services start with the first program.
  bench_wine_run 120 cmd /c exit 0 >/dev/null || true
}

bench_wine_stop() {
  if [ -n "$bench_wine_server" ]; then
    WINEPREFIX="$bench_wine_prefix" timeout 30 wineserver -k >/dev/null 2>&1 || true
    wait "$bench_wine_server" 2>/dev/null || true
    bench_wine_server=""
  fi
}
