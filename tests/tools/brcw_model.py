#!/usr/bin/env python3
"""BRCW: cycle-walked triple DES over a 47- to 64-bit domain, additive tweak.

Usage:
    python3 tests/tools/brcw_model.py > tests/data/fpe/brcw_vectors.txt

An integer x in [0, M] (M of 47 to 64 bits) is encrypted this way:

  1. Key: variant 0 uses the caller's 24-byte EDE key as it is.  Variant 1
     uses the first 24 bytes of SHA-256(00 || c || M || key), where M is
     written big-endian without leading zero bytes in c bytes (c = 1..8).
  2. One pass W: write the value as 8 big-endian bytes, triple-DES (EDE,
     ECB, one block) encrypt them, read the result back; repeat while the
     result is above M (at least one encryption always runs).  W^-1 decrypts
     the same way.
  3. With an 8-byte tweak, t = (tweak as big-endian u64) mod (M + 1):
     E(x) = W((W(x) + t) mod (M + 1)), D(y) = W^-1((W^-1(y) - t) mod (M + 1)).

Readings taken where the description leaves room:
  * M = 2^64 - 1 is treated as the domain of all 64-bit values: the walk
    never repeats and the tweak is added mod 2^64 (t = the tweak itself).
    An implementation that refuses this domain instead skips those lines.
  * "The first key-length bytes of the digest" is read as 24 bytes, the
    triple-DES key length; the callers' keys here are all 24 bytes long.
  * The derived key is used as it comes out of SHA-256: DES ignores the
    parity bits, and no parity fix-up or weak-key check is applied.
  * A tweak of eight zero bytes is still a tweak (vector length 8): the second
    pass runs, so E = W(W(x)) there.

Before writing anything the script checks SHA-256 and single-block
DES-EDE3-ECB against the `openssl` command line (and one variant-1 key
derivation through `openssl dgst`), and decrypts every case it writes.  Any
failed check stops the script with status 1 and nothing on stdout.

Cases come from random.Random(SEED); the output is reproducible byte for byte.
"""

import hashlib
import random
import subprocess
import sys

from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
from cryptography.hazmat.primitives.ciphers import Cipher, modes

SEED = 0xB2C3_2026
BLOCK = 8
U64 = 1 << 64


def minimal_be(value):
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


def derive_key(key, m):
    dom = minimal_be(m)
    return hashlib.sha256(bytes([0, len(dom)]) + dom + key).digest()[:24]


class Brcw:
    def __init__(self, key, variant, m, tweak=None):
        if len(key) != 24:
            raise ValueError("key length")
        bits = m.bit_length()
        if bits < 47 or bits > 64:
            raise ValueError("bit length")
        self.m = m
        self.size = m + 1  # 2^64 for the full domain
        self.key = derive_key(key, m) if variant == 1 else key
        cipher = Cipher(TripleDES(self.key), modes.ECB())
        self._enc = cipher.encryptor()
        self._dec = cipher.decryptor()
        self.t = None if tweak is None else int.from_bytes(tweak, "big") % self.size

    def _walk(self, v, ctx):
        while True:
            v = int.from_bytes(ctx.update(v.to_bytes(8, "big")), "big")
            if v <= self.m:
                return v

    def encrypt(self, x):
        assert 0 <= x <= self.m
        v = self._walk(x, self._enc)
        if self.t is not None:
            v = self._walk((v + self.t) % self.size, self._enc)
        return v

    def decrypt(self, y):
        assert 0 <= y <= self.m
        v = self._walk(y, self._dec)
        if self.t is not None:
            v = self._walk((v - self.t) % self.size, self._dec)
        return v


# --- checks against the openssl command line ---------------------------------

def openssl(args, data):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True,
                          check=True).stdout


def check_building_blocks(rng):
    for _ in range(3):
        msg = bytes(rng.getrandbits(8) for _ in range(rng.randrange(5, 80)))
        if openssl(["dgst", "-sha256", "-r"], msg).decode().split()[0] != \
                hashlib.sha256(msg).hexdigest():
            raise AssertionError("sha256 differs from openssl")
    for _ in range(2):
        key = bytes(rng.getrandbits(8) for _ in range(24))
        blocks = bytes(rng.getrandbits(8) for _ in range(4 * BLOCK))
        ref = openssl(["enc", "-des-ede3", "-nopad", "-K", key.hex()], blocks)
        enc = Cipher(TripleDES(key), modes.ECB()).encryptor()
        mine = b"".join(enc.update(blocks[i:i + BLOCK]) for i in range(0, len(blocks), BLOCK))
        if ref != mine:
            raise AssertionError("DES-EDE3-ECB differs from openssl")
        back = openssl(["enc", "-d", "-des-ede3", "-nopad", "-K", key.hex()], ref)
        if back != blocks:
            raise AssertionError("DES-EDE3-ECB decryption differs from openssl")
    key = bytes(range(24))
    msg = bytes([0, 6, 0x80, 0, 0, 0, 0, 1]) + key
    ref = openssl(["dgst", "-sha256", "-r"], msg).decode().split()[0]
    if derive_key(key, 0x800000000001).hex() != ref[:48]:
        raise AssertionError("variant-1 key derivation differs from openssl")
    if derive_key(key, U64 - 1)[:1] != hashlib.sha256(bytes([0, 8]) + b"\xff" * 8 + key).digest()[:1]:
        raise AssertionError("8-byte M derivation")


# --- cases -------------------------------------------------------------------

def rand_bytes(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def maxima(rng):
    out = [(1 << 46), (1 << 47) - 1, (1 << 48) - 1, 10 ** 15 - 1,
           (1 << 56) - 1, 10 ** 18 - 1, (1 << 63), (1 << 64) - 2, (1 << 64) - 1]
    for bits in (47, 53, 59, 64):
        out.append((1 << (bits - 1)) | rng.getrandbits(bits - 1))
    return out


def main():
    rng = random.Random(SEED)
    try:
        check_building_blocks(rng)
    except (AssertionError, subprocess.CalledProcessError) as exc:
        print("check failed: %s" % exc, file=sys.stderr)
        return 1

    lines = []
    for m in maxima(rng):
        for variant in (0, 1):
            for tweak_kind in ("none", "random", "zero") if m in (U64 - 1, (1 << 56) - 1) \
                    else ("none", "random"):
                key = rand_bytes(rng, 24)
                tweak = {"none": None, "random": rand_bytes(rng, 8),
                         "zero": bytes(8)}[tweak_kind]
                cipher = Brcw(key, variant, m, tweak)
                xs = [0, 1, m - 1, m, rng.randrange(m + 1)]
                for x in xs:
                    y = cipher.encrypt(x)
                    if not 0 <= y <= m or cipher.decrypt(y) != x:
                        print("round trip failed: %r" % ((variant, key.hex(), m, x, y),),
                              file=sys.stderr)
                        return 1
                    lines.append("%d %s %s %d %s %d %d" % (
                        variant, key.hex(), tweak.hex() if tweak is not None else "-", m,
                        cipher.key.hex(), x, y))

    sys.stdout.write(HEADER)
    for line in lines:
        sys.stdout.write(line + "\n")
    return 0


HEADER = """\
# BRCW vectors (cycle-walked triple DES, additive tweak), from an independent
# Python model.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/brcw_model.py > tests/data/fpe/brcw_vectors.txt
# The model checks SHA-256, DES-EDE3-ECB and the variant-1 key derivation
# against the openssl command line and decrypts every case again.
#
# One case per line, fields separated by one space:
#     <variant> <key> <tweak> <max> <dkey> <x> <y>
#   variant  0 or 1
#   key      caller's triple-DES EDE key, 24 bytes, hex
#   tweak    8 bytes hex, or - for none
#   max      M, the largest value, decimal, bit length 47..64.  M = 2^64 - 1 is
#            taken as the domain of all 64-bit values: no walking, the tweak
#            added mod 2^64 (an implementation that refuses that domain skips
#            those lines)
#   dkey     the triple-DES key actually used: the caller's key for variant 0;
#            for variant 1 the first 24 bytes of
#            SHA-256(00 || c || M as c minimal big-endian bytes || key)
#   x        plaintext in [0, M], decimal
#   y        ciphertext in [0, M], decimal: W((W(x) + t) mod (M + 1)) with
#            t = tweak as big-endian u64 mod (M + 1); W(x) without a tweak
"""

if __name__ == "__main__":
    sys.exit(main())
