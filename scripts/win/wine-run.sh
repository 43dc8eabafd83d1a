#!/usr/bin/env bash
# Runs a Windows program under wine, in a prefix of its own: the emulator of
# the MinGW-w64 build (cmake/toolchain-mingw64.cmake), so ctest and test
# discovery start every program through it.
#
# Making a wine prefix costs about ten seconds, a copy of a made one a fraction
# of that: the first call makes a template prefix (under
# ${QBR_WINE_CACHE:-$HOME/.cache/quiblumo}/wine-template) and each build dir
# works on its own copy (QBR_WINEPREFIX, default $PWD-relative .wine-prefix of
# the calling build directory named by QBR_WIN_BUILD_DIR).  A persistent
# wineserver keeps each start of a program short.
set -euo pipefail
cache="${QBR_WINE_CACHE:-$HOME/.cache/quiblumo}"
template="$cache/wine-template"

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEARCH=win64

lock_run() { # lockfile command...
  local lock="$1"; shift
  mkdir -p "$(dirname "$lock")"
  flock "$lock" "$@"
}

if [ ! -f "$template/.ready" ]; then
  lock_run "$cache/wine-template.lock" bash -c '
    set -e
    t="$1"
    if [ ! -f "$t/.ready" ]; then
      rm -rf "$t"
      WINEPREFIX="$t" wineboot --init >/dev/null 2>&1 </dev/null
      WINEPREFIX="$t" wineserver -w
      touch "$t/.ready"
    fi' _ "$template"
fi

prefix="${QBR_WINEPREFIX:-${QBR_WIN_BUILD_DIR:-$cache}/wine-prefix}"
if [ ! -f "$prefix/.ready" ]; then
  lock_run "$prefix.lock" bash -c '
    set -e
    if [ ! -f "$2/.ready" ]; then
      rm -rf "$2"
      cp -a "$1" "$2"
      # The name of the template server'"'"'s temporary directory, which may
      # be gone: the copy'"'"'s first server makes its own.
      rm -f "$2/wineserver"
    fi' _ "$template" "$prefix"
fi
export WINEPREFIX="$prefix"
# --print-prefix: names the prefix (made when missing) and runs nothing.
if [ "${1:-}" = "--print-prefix" ]; then
  echo "$prefix"
  exit 0
fi

# A persistent server for this prefix; -p keeps it alive between programs.
# Without one, wine starts a server per program, which lingers three seconds
# after it and restarts the prefix's services each time: about 7 s of wall
# time per program against 0.3 s with a kept server.  The server listens on
# a socket named after the prefix's device and inode; when that is there,
# the server runs already and asking again would cost a server start
# (0.2 s) per program.  (Debian's wine keeps the server directories under a
# private temporary directory whose name the prefix's file "wineserver"
# holds.)  The server's standard streams go to /dev/null so that it holds
# no pipe of the caller (ctest would wait for its end).
server_tmp="$(cat "$prefix/wineserver" 2>/dev/null || echo ".wine-$(id -u)")"
server_dir="${TMPDIR:-/tmp}/$server_tmp/server-$(printf '%x-%x' \
  "$(stat -c '%d' "$prefix")" "$(stat -c '%i' "$prefix")")"
if [ ! -S "$server_dir/socket" ]; then
  wineserver -p </dev/null >/dev/null 2>&1 || true
fi

exec wine "$@"
