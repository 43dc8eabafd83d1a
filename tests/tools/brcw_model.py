#!/usr/bin/env python3
"""BRCW: cycle-walked triple DES over a 47- to 64-bit domain, additive tweak.

Usage:
    python3 tests/tools/brcw_model.py > tests/data/fpe/brcw_vectors.txt

An integer x in [0, M] (M of 47 to 64 bits) is encrypted this way:

  1. Key: variant 0 uses the caller's 24-byte EDE key as it is.  Variant 1
     uses the first 24 bytes of SHA-256(00 || c || M || K), where M is
     written big-endian without leading zero bytes in c bytes (c = 1..8) and
     K is the key as the triple-DES key parameter stores it and hands it
     back: every byte in odd-parity form (bits 7..1 kept, bit 0 set so the
     byte has an odd number of one bits).  Variant 1 reads the key bytes back
     from the key object, so it hashes those corrected bytes, not the
     caller's bytes as given.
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
  * The derived key goes through the same key parameter, which fixes its
    parity; DES ignores the parity bits, so the model keys triple DES with
    the digest bytes as they are (dkey below) and applies no weak-key
    check.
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


def odd_parity(key):
    """Every byte with bit 0 set so that it has an odd number of one bits."""
    out = bytearray()
    for b in key:
        high = b & 0xFE
        out.append(high | (0 if bin(high).count("1") % 2 else 1))
    return bytes(out)


def derive_key(key, m):
    """Variant-1 key from the caller's key: the stored (odd-parity) key hashed."""
    dom = minimal_be(m)
    return hashlib.sha256(bytes([0, len(dom)]) + dom + odd_parity(key)).digest()[:24]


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
    # odd parity: the FIPS 81 key 0123456789abcdef already has it; other
    # bytes get bit 0 fixed; every byte of the result has an odd weight
    if odd_parity(bytes.fromhex("0123456789abcdef")) != bytes.fromhex("0123456789abcdef") or \
            odd_parity(bytes.fromhex("00ff10fe")) != bytes.fromhex("01fe10fe") or \
            any(bin(b).count("1") % 2 != 1 for b in odd_parity(bytes(range(256)))):
        raise AssertionError("odd parity")
    # the variant-1 input laid out by hand, with the parity-corrected key bytes
    # (bytes(range(24)) has even-parity bytes 00, 03, 05, ...)
    key = bytes(range(24))
    stored = bytes(b if bin(b).count("1") % 2 else b ^ 1 for b in key)
    msg = bytes([0, 6, 0x80, 0, 0, 0, 0, 1]) + stored
    ref = openssl(["dgst", "-sha256", "-r"], msg).decode().split()[0]
    if derive_key(key, 0x800000000001).hex() != ref[:48]:
        raise AssertionError("variant-1 key derivation differs from openssl")
    if derive_key(key, U64 - 1)[:1] != hashlib.sha256(bytes([0, 8]) + b"\xff" * 8 + stored).digest()[:1]:
        raise AssertionError("8-byte M derivation")
    if derive_key(stored, 0x800000000001) != derive_key(key, 0x800000000001):
        raise AssertionError("parity bits reach the variant-1 key")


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
#            SHA-256(00 || c || M as c minimal big-endian bytes || K), K the
#            caller's key with every byte in odd-parity form, as the
#            triple-DES key parameter stores it (its parity bits are not
#            fixed here; DES ignores them)
#   x        plaintext in [0, M], decimal
#   y        ciphertext in [0, M], decimal: W((W(x) + t) mod (M + 1)) with
#            t = tweak as big-endian u64 mod (M + 1); W(x) without a tweak
"""

if __name__ == "__main__":
    sys.exit(main())
