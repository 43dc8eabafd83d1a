#!/usr/bin/env python3
"""LRFC: balanced Feistel over AES with cycle walking and an additive tweak.

Usage:
    python3 tests/tools/lrfc_model.py > tests/data/fpe/lrfc_vectors.txt

An integer x in [0, Mx] (Mx of 8 to 127 bits; below 21 bits only after the
minimum-bits parameter is lowered) is encrypted this way:

  1. bits = bit length of Mx, N = Mx + 1, Q = ceil(bits / 2), half bytes
     hb = ceil(Q / 8), offset = 16 - hb, top mask = 255 >> (8 - Q mod 8)
     (255 when Q mod 8 = 0).  Rounds: 128 for bits <= 35, 32 for 36..39,
     8 for 40 and more.
  2. K1 = first len(key) bytes of SHA-256("key11" [|| 00 || (dlen mod 256)
     || domain bytes, variant 1 only] || key); AES under K1.
  3. One pass W of the permutation: L = x >> Q, R = x mod 2^Q, each right
     aligned in a zeroed 16-byte buffer.  Encryption round r = 1..rounds takes
     R as source and L as target when r is odd, L as source and R as target
     when r is even; decryption runs r = rounds..1 with L as the first source.
     A round sets byte 0 of the source buffer to r, AES-encrypts the whole
     16-byte source buffer, XORs bytes offset..15 of the result into the
     target, and ANDs the target's byte at offset with the top mask.  The
     result is (L << Q) + R; while it is >= N the pass is run again on it.
  4. With a tweak T (16 bytes read as a big-endian integer):
     E(x) = W((W(x) + T) mod N), D(y) = W^-1((W^-1(y) - T) mod N).

Readings taken where the description leaves room:
  * The round number goes into byte 0 of the source buffer and stays there;
    bytes 1..offset-1 of both buffers stay zero (they are zeroed before every
    pass and only bytes offset..15 are XORed into).  The whole 16 bytes are
    encrypted, so byte 0 acts as a round constant.
  * The round number byte is r itself (1..128), not r - 1.
  * The halves are zeroed again before every pass of a cycle walk and before
    the pass after the tweak: each pass starts from the working value alone.
  * Variant 1 hashes the domain buffer "as PackData gave it"; this model takes
    it to be Mx as minimal big-endian octets (no leading zero byte), and the
    length byte is that octet count mod 256.
  * The tweak is the full 16-byte big-endian integer T, reduced mod N only
    through the addition (V + T) mod N.

Before writing anything the script checks SHA-256 and single-block AES-ECB
of this model against the `openssl` command line, and decrypts every case it
writes.  Any failed check stops the script with status 1 and nothing on stdout.

Cases come from random.Random(SEED); the output is reproducible byte for byte.
"""

import hashlib
import random
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SEED = 0x1A_FC_2026
BLOCK = 16
# bit counts at the edges of the accepted range and of the round-count bands
EDGE_BITS = (8, 20, 21, 35, 36, 39, 40, 127)


class Aes:
    """One keyed AES-ECB encryptor reused for single blocks."""

    def __init__(self, key):
        self._enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()

    def block(self, data):
        return self._enc.update(bytes(data))


def minimal_be(value):
    """Big-endian octets without leading zero bytes; one byte for 0."""
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


def derive_k1(key, variant, mx):
    if len(key) not in (16, 24, 32):
        raise ValueError("key length")
    data = b"key11"
    if variant == 1:
        dom = minimal_be(mx)
        data += bytes([0, len(dom) % 256]) + dom
    data += key
    return hashlib.sha256(data).digest()[: len(key)]


def rounds_for(bits):
    if bits <= 35:
        return 128
    if bits <= 39:
        return 32
    return 8


class Lrfc:
    def __init__(self, key, variant, mx, tweak=None, min_bits=21):
        bits = mx.bit_length()
        if mx == 0:
            raise ValueError("empty domain")
        if bits < min_bits or bits > 127:
            raise ValueError("bit length")
        self.mx = mx
        self.n = mx + 1
        self.bits = bits
        self.q = (bits + 1) // 2
        self.hb = (self.q + 7) // 8
        self.offset = BLOCK - self.hb
        self.mask = 255 if self.q % 8 == 0 else 255 >> (8 - self.q % 8)
        self.rounds = rounds_for(bits)
        self.k1 = derive_k1(key, variant, mx)
        self.aes = Aes(self.k1)
        self.tweak = tweak

    def _feistel(self, v, encrypt):
        q = self.q
        halves = [bytearray(BLOCK), bytearray(BLOCK)]  # L, R
        halves[0][BLOCK - self.hb:] = (v >> q).to_bytes(self.hb, "big")
        halves[1][BLOCK - self.hb:] = (v & ((1 << q) - 1)).to_bytes(self.hb, "big")
        if encrypt:
            order = range(1, self.rounds + 1)
            src, dst = 1, 0  # R is the first source
        else:
            order = range(self.rounds, 0, -1)
            src, dst = 0, 1  # L is the first source
        for r in order:
            s, t = halves[src], halves[dst]
            s[0] = r
            work = self.aes.block(s)
            for i in range(self.offset, BLOCK):
                t[i] ^= work[i]
            t[self.offset] &= self.mask
            src, dst = dst, src
        left = int.from_bytes(halves[0][BLOCK - self.hb:], "big")
        right = int.from_bytes(halves[1][BLOCK - self.hb:], "big")
        return (left << q) + right

    def _walk(self, v, encrypt):
        v = self._feistel(v, encrypt)
        while v >= self.n:
            v = self._feistel(v, encrypt)
        return v

    def encrypt(self, x):
        assert 0 <= x <= self.mx
        v = self._walk(x, True)
        if self.tweak is not None:
            v = (v + int.from_bytes(self.tweak, "big")) % self.n
            v = self._walk(v, True)
        return v

    def decrypt(self, y):
        assert 0 <= y <= self.mx
        v = self._walk(y, False)
        if self.tweak is not None:
            v = (v - int.from_bytes(self.tweak, "big")) % self.n
            v = self._walk(v, False)
        return v


# --- checks against the openssl command line ---------------------------------

def openssl(args, data):
    out = subprocess.run(["openssl"] + args, input=data, capture_output=True, check=True)
    return out.stdout


def check_building_blocks(rng):
    for _ in range(3):
        msg = bytes(rng.getrandbits(8) for _ in range(rng.randrange(5, 80)))
        line = openssl(["dgst", "-sha256", "-r"], msg).decode().split()[0]
        if line != hashlib.sha256(msg).hexdigest():
            raise AssertionError("sha256 differs from openssl")
    for klen in (16, 24, 32):
        key = bytes(rng.getrandbits(8) for _ in range(klen))
        blocks = bytes(rng.getrandbits(8) for _ in range(3 * BLOCK))
        ref = openssl(["enc", "-aes-%d-ecb" % (klen * 8), "-nopad", "-K", key.hex()], blocks)
        aes = Aes(key)
        mine = b"".join(aes.block(blocks[i:i + BLOCK]) for i in range(0, len(blocks), BLOCK))
        if ref != mine:
            raise AssertionError("AES-%d-ECB differs from openssl" % (klen * 8))
    # K1 of one variant-1 key through openssl dgst, with the bytes laid out by hand
    key = bytes(range(16))
    msg = b"key11" + bytes([0, 3]) + bytes([0x12, 0x34, 0x56]) + key
    ref = openssl(["dgst", "-sha256", "-r"], msg).decode().split()[0]
    if derive_k1(key, 1, 0x123456).hex() != ref[:32]:
        raise AssertionError("K1 derivation differs from openssl")


def self_checks():
    # half geometry (q, hb, mask) of 21, 35, 40, 127, 48 and 8-bit domains
    for bits, q, hb, mask in ((21, 11, 2, 0x07), (35, 18, 3, 0x03), (40, 20, 3, 0x0F),
                              (127, 64, 8, 0xFF), (48, 24, 3, 0xFF), (8, 4, 1, 0x0F)):
        c = Lrfc(bytes(16), 0, (1 << bits) - 1, None, 8)
        assert (c.q, c.hb, c.mask) == (q, hb, mask), bits
    assert [rounds_for(b) for b in (21, 35, 36, 39, 40, 127)] == [128, 128, 32, 32, 8, 8]
    # the buffer-level rounds against the same network written on integers:
    # F(r, h) = low Q bits of AES(r || zeros || h right-aligned), odd rounds
    # L ^= F(r, R), even rounds R ^= F(r, L)
    rng = random.Random(SEED + 1)
    for bits in EDGE_BITS + (33, 47, 64, 99):
        mx = (1 << (bits - 1)) | rng.getrandbits(bits - 1)
        c = Lrfc(bytes(rng.getrandbits(8) for _ in range(16)), 0, mx, None, 8)

        def f(r, h):
            block = bytes([r]) + bytes(BLOCK - 1 - c.hb) + h.to_bytes(c.hb, "big")
            return int.from_bytes(c.aes.block(block), "big") & ((1 << c.q) - 1)

        for _ in range(4):
            v = rng.randrange(1 << (2 * c.q))
            left, right = v >> c.q, v & ((1 << c.q) - 1)
            for r in range(1, c.rounds + 1):
                if r % 2:
                    left ^= f(r, right)
                else:
                    right ^= f(r, left)
            assert c._feistel(v, True) == (left << c.q) | right, bits
            assert c._feistel((left << c.q) | right, False) == v, bits
    # W must be a permutation: a full small domain, odd bit count, with walking
    c = Lrfc(bytes(range(16)), 0, 300, bytes(16), 8)
    images = [c.encrypt(x) for x in range(301)]
    assert sorted(images) == list(range(301))
    assert all(c.decrypt(images[x]) == x for x in range(301))


# --- cases -------------------------------------------------------------------

def rand_bytes(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def max_with_bits(rng, bits, kind):
    if kind == "top":
        return (1 << bits) - 1
    if kind == "low":
        return 1 << (bits - 1)
    return (1 << (bits - 1)) | rng.getrandbits(bits - 1)


def cases(rng):
    """(variant, key, tweak, mx) tuples with a few x each."""
    bit_list = [8, 9, 20, 21, 22, 34, 35, 36, 37, 38, 39, 40, 41, 48, 63, 64, 65,
                80, 96, 112, 125, 126, 127]
    out = []
    for bits in bit_list:
        kinds = ["top", "low"] if bits in EDGE_BITS else ["mid"]
        for kind in kinds:
            mx = max_with_bits(rng, bits, kind)
            for variant in (0, 1):
                for with_tweak in (False, True):
                    klen = rng.choice((16, 24, 32))
                    key = rand_bytes(rng, klen)
                    tweak = rand_bytes(rng, 16) if with_tweak else None
                    out.append((variant, key, tweak, mx))
    return out


def main():
    rng = random.Random(SEED)
    try:
        check_building_blocks(rng)
        self_checks()
    except (AssertionError, subprocess.CalledProcessError) as exc:
        print("check failed: %s" % exc, file=sys.stderr)
        return 1

    lines = []
    # one key and largest value under two tweaks and without: same x, three answers
    key = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
    shared = [(0, key, None, 10 ** 9 - 1), (0, key, bytes(16), 10 ** 9 - 1),
              (0, key, bytes(15) + b"\x01", 10 ** 9 - 1),
              (1, key, None, 10 ** 9 - 1), (1, key, None, 10 ** 10 - 1)]
    work = [(case, [123456789, 0]) for case in shared]
    for case in cases(rng):
        mx = case[3]
        if mx.bit_length() in EDGE_BITS:
            xs = [0, mx, rng.randrange(mx + 1)]
        else:
            xs = [rng.randrange(mx + 1) for _ in range(2)]
        work.append((case, xs))
    for (variant, key, tweak, mx), xs in work:
        cipher = Lrfc(key, variant, mx, tweak, 8)
        for x in xs:
            y = cipher.encrypt(x)
            if not 0 <= y <= mx or cipher.decrypt(y) != x:
                print("round trip failed: %r" % ((variant, key.hex(), mx, x, y),), file=sys.stderr)
                return 1
            lines.append("%d %s %s %d %d %d %s %d %d" % (
                variant, key.hex(), tweak.hex() if tweak is not None else "-", mx,
                cipher.bits, cipher.rounds, cipher.k1.hex(), x, y))

    out = sys.stdout
    out.write(HEADER)
    for line in lines:
        out.write(line + "\n")
    return 0


HEADER = """\
# LRFC vectors (Feistel over AES, cycle walking, additive tweak), from an
# independent Python model.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/lrfc_model.py > tests/data/fpe/lrfc_vectors.txt
# The model checks SHA-256, AES-ECB and the K1 derivation against the openssl
# command line, checks its rounds against the same network written on
# integers and that W is a permutation of a small full domain, and decrypts
# every case again.
#
# One case per line, fields separated by one space:
#     <variant> <key> <tweak> <max> <bits> <rounds> <k1> <x> <y>
#   variant  0 or 1
#   key      caller's AES key, 16, 24 or 32 bytes, hex
#   tweak    16 bytes hex, or - for none
#   max      Mx, largest value of the domain, decimal (N = Mx + 1)
#   bits     bit length of Mx (8..127); lines with bits < 21 need the
#            minimum-bits parameter set to a value <= bits (e.g. 8)
#   rounds   128 (bits <= 35), 32 (36..39) or 8 (>= 40)
#   k1       derived AES key K1 = first len(key) bytes of
#            SHA-256("key11" || key) for variant 0,
#            SHA-256("key11" || 00 || dlen || domain || key) for variant 1,
#            where domain = Mx as minimal big-endian octets, dlen its length
#   x        plaintext in [0, Mx], decimal
#   y        ciphertext in [0, Mx], decimal
# The first cases share one key and Mx = 10^9 - 1: no tweak, a zero tweak
# (T = 0: the second pass runs, so E differs from W) and T = 1; then variant 1
# under two largest values.
"""

if __name__ == "__main__":
    sys.exit(main())
