#!/usr/bin/env bash
# demo.sh - installs the dependencies, builds the library and runs the two
# demos: format-preserving protection and access of a card-like number and
# an alphanumeric value under the key given; then the same for a card number
# under a key obtained by identity, offline, from a local test key server's
# files (tools/make-ksinfo, made afresh in a temporary directory, removed at
# the end) and kept in a file store under a temporary HOME; last the same
# offline protection of a card number from Java, through the Java binding.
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
cmake --build "$root/build" --parallel "$(nproc)" --target qbr-demo qbr-localtest-demo qbr_java_example
if [ "$#" -eq 0 ]; then
  key="$(openssl rand -hex 16)"
  echo "No key given: using a fresh random AES-128 key for this run."
  set -- "$key"
fi
"$root/build/qbr-demo" "$@"
echo
echo "Offline: a key by identity from a local test key server's files."
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$root/tools/make-ksinfo" -o "$work/ksinfo" >/dev/null
mkdir -m 0700 "$work/home"
HOME="$work/home" "$root/build/qbr-localtest-demo" "$work/ksinfo"
echo
echo "From Java: the same offline protection through the Java binding."
java -Djava.library.path="$root/build" \
  -cp "$root/build/java/quiblumo_java.jar:$root/build/java/quiblumo_java_example.jar" \
  com.corvane.toolkit.examples.CardExample "$work/ksinfo"
