#!/usr/bin/env bash
# Installs every Debian 12 package the library, its tests and benchmarks need.
# Nothing else is downloaded at build time.  Safe to run again: when every
# package is present already it does nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev openssl
  libcurl4-openssl-dev
  openjdk-17-jdk-headless
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  python3 python3-cryptography
  qpdf
  poppler-utils
  binutils lld
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
