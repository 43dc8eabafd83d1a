#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR - installs the library into a fresh
# temporary prefix and builds the README's example against it twice, once
# through pkg-config and once through find_package(quiblumo), running each.
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
example="$source/demo/example.c"

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/quiblumo/quiblumo.h"
soname="$(ls "$prefix"/lib*/libquiblumojava.so.[0-9]* | head -n 1)"
test -n "$soname"

# The README shows the example as it stands in demo/example.c.
awk '/^```c$/{inside=1; next} /^```$/{if (inside) exit} inside' "$source/README.md" >"$work/readme_example.c"
if ! cmp -s "$work/readme_example.c" "$example"; then
  echo "README's C example differs from demo/example.c" >&2
  diff "$work/readme_example.c" "$example" >&2 || true
  exit 1
fi

check_output() { # program
  local out
  out="$("$1")"
  echo "$out"
  grep -q '^clear     4111-1111-1111-1111$' <<<"$out"
  grep -q '^accessed  4111-1111-1111-1111$' <<<"$out"
  grep -Eq '^protected 4111-11[0-9]{2}-[0-9]{4}-1111$' <<<"$out"
}

pcdir="$(dirname "$(ls "$prefix"/lib*/pkgconfig/quiblumo.pc)")"
flags="$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs quiblumo)"
libdir="$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir quiblumo)"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror "$example" $flags -Wl,-rpath,"$libdir" -o "$work/example_pc"
check_output "$work/example_pc"

cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DEXAMPLE_SOURCE="$example" -DCMAKE_BUILD_RPATH="$(dirname "$soname")" >/dev/null
cmake --build "$work/consumer" >/dev/null
check_output "$work/consumer/example"
echo "install test passed"
