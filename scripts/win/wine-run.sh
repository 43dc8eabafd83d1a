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
    fi' _ "$template" "$prefix"
fi
export WINEPREFIX="$prefix"

# A persistent server for this prefix; -p keeps it alive between programs.
wineserver -p </dev/null >/dev/null 2>&1 || true

exec wine "$@"
