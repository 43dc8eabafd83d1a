#!/usr/bin/env bash
# Installs the Debian 12 packages the Windows cross-build and its wine test
# stage need: the MinGW-w64 cross compilers (POSIX threads flavour), the
# resource and import-library tools, wine (64-bit) with the TLS library its
# crypt32 loads, and dpkg-source (dpkg-dev) for unpacking OpenSSL's Debian
# source package.  Safe to run again: when every package is present it does
# nothing.  OpenSSL itself is built by scripts/win/build-openssl-mingw.sh.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 mingw-w64-tools mingw-w64-x86-64-dev
  wine wine64 libgnutls30
  dpkg-dev
  googletest
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-win-deps: all packages present"
  exit 0
fi

echo "install-win-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
