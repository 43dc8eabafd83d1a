#!/usr/bin/env python3
"""Prefix cipher (Black and Rogaway): a sorted AES table and a tweak offset.

Usage:
    python3 tests/tools/prefix_model.py > tests/data/fpe/prefix_vectors.txt

For a domain 0 .. M (M of 8 to 20 bits; fewer with the library-context flag
0x10) and an AES key:

  1. Table key: variant 0 uses the caller's key.  Variant 1 uses the first
     len(key) bytes of SHA-256(00 || c || M || key), M written big-endian
     without leading zero bytes in c bytes (c = 1..4; M = 0 gives one byte 0).
  2. For i = 0 .. M encrypt the 16-byte big-endian counter block i under the
     table key.  Order the values i by the first four output bytes (unsigned
     big-endian u32); equal sort keys are ordered by the full 16-byte outputs
     (memcmp).  The decrypt table dec[k] is the value of rank k, the encrypt
     table is its inverse: pi(dec[k]) = k.
  3. Tweak offset t = (first four bytes of SHA-256(key || tweak) as a
     big-endian u32) mod (M + 1), with the caller's key (not the subkey); no
     tweak hashes the key alone.
  4. E(x) = pi((pi(x) + t) mod (M + 1)); D(y) = pi^-1((pi^-1(y) - t) mod (M + 1)).

Readings taken where the description leaves room:
  * The tie-break block "a zero 16-byte block carrying the index big-endian
    in its last four bytes" is the same block as the counter block of that
    index (the counter never exceeds 2^20), so the whole order is the order
    of the full AES outputs of the counter blocks.
  * The key hashed for the tweak offset is the caller's key copy, in both
    variants; the subkey only keys the table.
  * A 16-byte all-zero tweak is a tweak (vector length 16) and is hashed;
    it gives a different t from no tweak.

Before writing anything the script checks SHA-256 against `openssl dgst`, and
for every table it builds it compares the whole AES counter stream with
`openssl enc -aes-N-ecb -nopad` and the table digest with `openssl dgst`.  It
checks that every table is a permutation, that the u32 sort keys do not
decrease along the decrypt table, and decrypts every case it writes.  Any
failed check stops the script with status 1 and nothing on stdout.

Cases come from random.Random(SEED); the output is reproducible byte for byte.
"""

import hashlib
import random
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SEED = 0x9_2F1C
PI_PER_LINE = 32


def openssl(args, data):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True,
                          check=True).stdout


def openssl_sha256(data):
    return openssl(["dgst", "-sha256", "-r"], data).decode().split()[0]


def minimal_be(value):
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


def table_key(key, variant, m):
    if variant == 0:
        return key
    dom = minimal_be(m)
    return hashlib.sha256(bytes([0, len(dom)]) + dom + key).digest()[: len(key)]


def tweak_offset(key, tweak, m):
    h = hashlib.sha256(key + (tweak or b"")).digest()
    return int.from_bytes(h[:4], "big") % (m + 1)


def counter_stream(m):
    return b"".join(i.to_bytes(16, "big") for i in range(m + 1))


def table_bytes(table):
    return b"".join(v.to_bytes(4, "big") for v in table)


class Table:
    def __init__(self, key, variant, m):
        self.key = key
        self.variant = variant
        self.m = m
        self.tkey = table_key(key, variant, m)
        plain = counter_stream(m)
        enc = Cipher(algorithms.AES(self.tkey), modes.ECB()).encryptor()
        out = enc.update(plain) + enc.finalize()
        ref = openssl(["enc", "-aes-%d-ecb" % (len(self.tkey) * 8), "-nopad",
                       "-K", self.tkey.hex()], plain)
        if ref != out:
            raise AssertionError("AES counter stream differs from openssl")
        blocks = [out[16 * i:16 * i + 16] for i in range(m + 1)]
        self.blocks = blocks
        self.dec = sorted(range(m + 1), key=lambda i: blocks[i])
        self.enc = [0] * (m + 1)
        for k, v in enumerate(self.dec):
            self.enc[v] = k
        if sorted(self.dec) != list(range(m + 1)):
            raise AssertionError("decrypt table is not a permutation")
        sort_keys = [int.from_bytes(blocks[v][:4], "big") for v in self.dec]
        if any(a > b for a, b in zip(sort_keys, sort_keys[1:])):
            raise AssertionError("u32 sort keys decrease along the table")
        self.sha_enc = hashlib.sha256(table_bytes(self.enc)).hexdigest()
        self.sha_dec = hashlib.sha256(table_bytes(self.dec)).hexdigest()
        if openssl_sha256(table_bytes(self.enc)) != self.sha_enc:
            raise AssertionError("table digest differs from openssl")

    def ties(self):
        """Pairs a < b whose sort keys (first four output bytes) are equal."""
        out = []
        for k in range(self.m):
            a, b = self.dec[k], self.dec[k + 1]
            if self.blocks[a][:4] == self.blocks[b][:4]:
                out.append((min(a, b), max(a, b)))
        return out

    def encrypt(self, x, t):
        assert 0 <= x <= self.m
        s = self.enc[x] + t
        if s >= self.m + 1:
            s -= self.m + 1
        return self.enc[s]

    def decrypt(self, y, t):
        assert 0 <= y <= self.m
        s = self.dec[y]
        if s < t:
            s += self.m + 1
        return self.dec[s - t]


def check_building_blocks(rng):
    for _ in range(3):
        msg = bytes(rng.getrandbits(8) for _ in range(rng.randrange(5, 80)))
        if openssl_sha256(msg) != hashlib.sha256(msg).hexdigest():
            raise AssertionError("sha256 differs from openssl")
    key = bytes(range(16))
    if table_key(key, 1, 1000).hex() != openssl_sha256(bytes([0, 2, 0x03, 0xE8]) + key)[:32]:
        raise AssertionError("subkey derivation differs from openssl")
    if table_key(key, 1, 0) != hashlib.sha256(bytes([0, 1, 0]) + key).digest()[:16]:
        raise AssertionError("subkey of M = 0")
    tw = bytes(16)
    h = openssl_sha256(key + tw)
    if tweak_offset(key, tw, 1000) != int(h[:8], 16) % 1001:
        raise AssertionError("tweak offset differs from openssl")


def rand_bytes(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def main():
    rng = random.Random(SEED)
    try:
        check_building_blocks(rng)
        configs = [
            # (variant, key length, M, write the full table)
            (0, 16, 255, True), (1, 16, 255, True),
            (0, 24, 1000, True), (1, 32, 1000, True),
            (0, 16, 100, False), (0, 16, 1, False),
            (0, 16, (1 << 20) - 1, False), (1, 32, (1 << 20) - 1, False),
        ]
        table_lines, pi_lines, tie_lines, case_lines = [], [], [], []
        for variant, klen, m, full in configs:
            key = rand_bytes(rng, klen)
            tab = Table(key, variant, m)
            table_lines.append("table %d %s %d %s %s %s" % (
                variant, key.hex(), m, tab.tkey.hex(), tab.sha_enc, tab.sha_dec))
            if full:
                for start in range(0, m + 1, PI_PER_LINE):
                    chunk = tab.enc[start:start + PI_PER_LINE]
                    pi_lines.append("pi %d %s %d %d %s" % (
                        variant, key.hex(), m, start, " ".join(str(v) for v in chunk)))
            ties = tab.ties()
            if m >= (1 << 19) and not ties:
                raise AssertionError("no tie in a 2^20 table")
            for a, b in ties[:12]:
                tie_lines.append("tie %d %s %d %d %d %d %d" % (
                    variant, key.hex(), m, a, b, tab.enc[a], tab.enc[b]))
            for tweak in [None, bytes(16), rand_bytes(rng, 16), rand_bytes(rng, 16)]:
                t = tweak_offset(key, tweak, m)
                xs = [0, m] + [rng.randrange(m + 1) for _ in range(4 if m > 1 else 0)]
                xs += [a for a, _ in ties[:2]]
                for x in xs:
                    y = tab.encrypt(x, t)
                    if tab.decrypt(y, t) != x:
                        raise AssertionError("round trip %r" % ((variant, m, x, y),))
                    case_lines.append("case %d %s %s %d %d %d %d" % (
                        variant, key.hex(), tweak.hex() if tweak is not None else "-",
                        m, t, x, y))
                if m <= 1000:
                    # decryption inverts encryption over the whole domain
                    ys = [tab.encrypt(x, t) for x in range(m + 1)]
                    if sorted(ys) != list(range(m + 1)) or \
                            any(tab.decrypt(y, t) != x for x, y in enumerate(ys)):
                        raise AssertionError("E is not a permutation inverted by D")
    except (AssertionError, subprocess.CalledProcessError) as exc:
        print("check failed: %s" % exc, file=sys.stderr)
        return 1

    sys.stdout.write(HEADER)
    for line in table_lines + tie_lines + case_lines + pi_lines:
        sys.stdout.write(line + "\n")
    return 0


HEADER = """\
# Prefix cipher vectors (sorted AES table, tweak offset), from an independent
# Python model.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/prefix_model.py > tests/data/fpe/prefix_vectors.txt
# The model compares every table's AES counter stream with openssl enc and its
# digest with openssl dgst, checks SHA-256, the subkey and the tweak offset
# against openssl dgst, and decrypts every case again.
#
# Four kinds of line, the first word says which; fields separated by one space:
#     table <variant> <key> <max> <tablekey> <sha_enc> <sha_dec>
#     tie   <variant> <key> <max> <a> <b> <pi(a)> <pi(b)>
#     case  <variant> <key> <tweak> <max> <t> <x> <y>
#     pi    <variant> <key> <max> <start> <pi(start)> <pi(start + 1)> ...
#   variant   0 or 1
#   key       caller's AES key, hex
#   max       M, the largest value, decimal.  M = 100 and M = 1 (below 8 bits)
#             need the library-context flag 0x10
#   tablekey  the AES key the table is built with: the caller's key for
#             variant 0; for variant 1 the first len(key) bytes of
#             SHA-256(00 || c || M as c minimal big-endian bytes || key)
#   pi        the encrypt table: pi(x) = rank of AES_tablekey(x as a 16-byte
#             big-endian block) among x = 0..M, outputs ordered as unsigned
#             16-byte big-endian numbers (first four bytes, then the rest)
#   sha_enc   SHA-256 of pi(0) || pi(1) || ... || pi(M), each value a 4-byte
#             big-endian u32 (4 * (M + 1) bytes)
#   sha_dec   SHA-256 of the decrypt table pi^-1(0) || ... || pi^-1(M), same layout
#   a, b      a < b whose AES outputs share their first four bytes (equal sort
#             keys): the order between them comes from the tie-break;
#             pi(a) and pi(b) are adjacent ranks
#   tweak     16 bytes hex, or - for none
#   t         tweak offset: first four bytes of SHA-256(key || tweak) as a
#             big-endian u32, mod (M + 1); key is the caller's key
#   x, y      y = pi((pi(x) + t) mod (M + 1)), decimal
# pi lines list the whole encrypt table, PI_PER_LINE values a line, for the
# tables of M = 255 and M = 1000.
""".replace("PI_PER_LINE", str(PI_PER_LINE))

if __name__ == "__main__":
    sys.exit(main())
