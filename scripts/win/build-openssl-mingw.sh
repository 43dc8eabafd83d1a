#!/usr/bin/env bash
# Cross-builds OpenSSL's libcrypto for 64-bit Windows with MinGW-w64, as a
# static library, from Debian's own openssl source package, and prints the
# install prefix on its last line of standard output.
#
# The source comes through a private apt configuration (its own deb-src list,
# state and cache under the work directory, the mirrors and suites copied
# from the machine's deb entries); the system's apt lists, cache and sources
# stay as they are.  When the newest source version cannot be fetched (a
# mirror that dropped it answers 404), older versions the index names are
# tried in turn.
#
# The prefix lies outside the clone, keyed by the OpenSSL version and a hash
# of the Configure options:
#   ${QBR_WIN_CACHE:-$HOME/.cache/quiblumo}/openssl-mingw-<version>-<hash>
# A finished prefix (marked by its .complete file) with the same options is
# reused without touching the network.  Only libcrypto is built: the library
# never calls libssl, and OpenSSL's build_libs would build both.
#
# QBR_WIN_JOBS sets make's parallelism (default 3).
set -euo pipefail

cache="${QBR_WIN_CACHE:-$HOME/.cache/quiblumo}"
jobs="${QBR_WIN_JOBS:-3}"
cross=x86_64-w64-mingw32-

# What the library never calls: the TLS stack, engines and loadable modules,
# the message formats and protocols OpenSSL carries for its own apps, the
# legacy provider and ciphers and digests nothing here uses, OpenSSL's own
# public-key algorithms (the library's DSA, ECDSA and pairing arithmetic run
# over BIGNUM), sockets and HTTP (the Windows DLL has no OpenSSL transport).
# AES, DES, SHA, MD5, HMAC, PBKDF2, the random generator, ASN.1 and the
# big-number arithmetic stay.
#
# -O1: the arithmetic the library's tests spend their time in is OpenSSL's
# assembly (BIGNUM Montgomery multiplication, AES-NI), which the C
# optimisation level does not touch, while -O1 costs about two thirds of the
# CPU time of the target's default -O3 to compile.
options=(
  no-shared no-tests
  no-ssl3 no-tls1 no-tls1_1 no-dtls no-srtp no-psk no-srp no-ct no-ocsp
  no-engine no-dso no-module no-legacy no-comp no-cms no-ts no-ui-console
  no-idea no-mdc2 no-rc5 no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4
  no-whirlpool no-siphash no-gost no-cast no-bf
  no-ec no-ec2m no-dsa no-dh no-ocb no-chacha no-poly1305 no-scrypt no-blake2
  no-rmd160 no-md4 no-rc2 no-rc4 no-cmp no-rfc3779 no-siv no-async
  no-sock no-dgram no-ktls
  -O1
)
hash=$(printf '%s\n' mingw64 "$cross" "${options[@]}" | sha256sum | cut -c1-12)

mkdir -p "$cache"
for done_mark in $(ls -1d "$cache"/openssl-mingw-*-"$hash"/.complete 2>/dev/null | sort -V -r); do
  prefix="$(dirname "$done_mark")"
  echo "build-openssl-mingw: reusing $prefix" >&2
  echo "$prefix"
  exit 0
done

work="$cache/openssl-src-work"
rm -rf "$work"
mkdir -p "$work"/{lists/partial,archives/partial,parts,prefs,confparts}

# deb-src entries for every enabled deb822 source of the machine.
sources="$work/sources.list"
: >"$sources"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk -v out="$sources" '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "" && suites != "") {
        print "Types: deb-src" >> out
        print "URIs: " uris >> out
        print "Suites: " suites >> out
        print "Components: " comps >> out
        if (signed != "") print "Signed-By: " signed >> out
        print "" >> out
      }
      types = uris = suites = comps = signed = enabled = ""
    }
    /^[[:space:]]*#/ { next }
    /^[[:space:]]*$/ { flush(); next }
    /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
    /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
    /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
    /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
    /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); signed = $0 }
    /^Enabled:/ { sub(/^Enabled:[[:space:]]*/, ""); enabled = $0 }
    END { flush() }' "$f"
done
if [ -f /etc/apt/sources.list ]; then
  awk '$1 == "deb" { $1 = "deb-src"; print }' /etc/apt/sources.list >"$work/parts/plain.list"
fi
mv "$sources" "$work/parts/machine.sources"
if [ ! -s "$work/parts/machine.sources" ] && [ ! -s "$work/parts/plain.list" ]; then
  echo "build-openssl-mingw: no deb source entries found on this machine" >&2
  exit 1
fi

apt_private=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$work/parts"
  -o Dir::Etc::Preferences=/dev/null
  -o Dir::Etc::PreferencesParts="$work/prefs"
  -o Dir::State="$work"
  -o Dir::State::Lists="$work/lists"
  -o Dir::Cache="$work"
  -o Dir::Cache::Archives="$work/archives"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o APT::Sandbox::User=root
)
apt-get "${apt_private[@]}" -qq update >&2
mapfile -t versions < <(apt-cache "${apt_private[@]}" showsrc openssl |
  awk '/^Package: /{p=$2} /^Version: /{ if (p == "openssl") print $2 }' | sort -V -r -u)
if [ ${#versions[@]} -eq 0 ]; then
  echo "build-openssl-mingw: the source index names no openssl" >&2
  exit 1
fi

src=""
for v in "${versions[@]}"; do
  rm -rf "$work/get"
  mkdir -p "$work/get"
  if (cd "$work/get" && apt-get "${apt_private[@]}" -qq source "openssl=$v" >&2); then
    src="$(find "$work/get" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)"
    version="$v"
    break
  fi
  echo "build-openssl-mingw: openssl $v could not be fetched, trying an older one" >&2
done
if [ -z "$src" ]; then
  echo "build-openssl-mingw: no openssl source version could be fetched" >&2
  exit 1
fi

# The upstream version without the Debian revision or epoch names the prefix.
upstream="${version#*:}"
upstream="${upstream%%-*}"
prefix="$cache/openssl-mingw-$upstream-$hash"
rm -rf "$prefix"

start=$(date +%s)
times >"$work/cpu0"
(
  cd "$src"
  ./Configure mingw64 --cross-compile-prefix="$cross" --prefix="$prefix" --libdir=lib \
    "${options[@]}" >&2
  make -s -j"$jobs" build_generated >&2
  make -s -j"$jobs" libcrypto.a >&2
  mkdir -p "$prefix/lib" "$prefix/include"
  cp libcrypto.a "$prefix/lib/"
  cp -R include/openssl "$prefix/include/"
  printf '%s\n' "$version" "${options[@]}" >"$prefix/build-options.txt"
)
times >"$work/cpu1"
cpu_of() { tail -n 1 "$1" | awk '{ s = 0
  for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
  printf "%.0f", s }'; }
cpu=$(( $(cpu_of "$work/cpu1") - $(cpu_of "$work/cpu0") ))
echo "build-openssl-mingw: openssl $version libcrypto built in $(( $(date +%s) - start )) s wall, ${cpu} s CPU" >&2
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
