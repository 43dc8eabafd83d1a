#!/usr/bin/env bash
# demo.sh - installs the dependencies, builds the library and runs the demo:
# format-preserving protection and access of a card-like number and an
# alphanumeric value.
#
#   ./scripts/demo.sh [KEY-HEX [VALUE ...]]
#
# Without a key a fresh random AES-128 key is made for the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
# Only the library and the demo are built here; the tests and benchmarks of
# the same build directory are built later by scripts/test.sh or on request.
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target qbr-demo
if [ "$#" -eq 0 ]; then
  key="$(openssl rand -hex 16)"
  echo "No key given: using a fresh random AES-128 key for this run."
  set -- "$key"
fi
"$root/build/qbr-demo" "$@"
