#!/usr/bin/env bash
# run_tarnix_bench.sh - runs the Java secure-file benchmark (TarnixBench.java) of a build
# directory configured with -DQBR_BUILD_BENCH=ON, over local test transport
# files made afresh in a temporary directory (removed at the end).
#
#   bench/java/run_tarnix_bench.sh BUILD-DIR [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
shift
cmake --build "$build" --parallel 3 --target qbr_bench_java_tarnix
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$root/tools/make-ksinfo" -o "$work/ksinfo" >/dev/null
java -Djava.library.path="$build" \
  -cp "$build/java/quiblumo_java.jar:$build/java/quiblumo_java_example.jar:$build/java/quiblumo_java_bench.jar" \
  com.corvane.toolkit.TarnixBench "$work/ksinfo" "$root/tests/data/lumo_tarnix/policy.xml" "$@"
