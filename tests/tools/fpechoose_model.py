#!/usr/bin/env python3
"""FPE choose: LRFC, EME* or the prefix cipher, picked by the domain's size.

Usage:
    python3 tests/tools/fpechoose_model.py > tests/data/fpe/fpechoose_vectors.txt

Written from the description of the cipher alone.  The three members come
from the independent models next to this file (lrfc_model.py,
emestar_model.py, prefix_model.py); this script adds what the choose cipher
does around them:

  1. Text to integer: the default ASCII ranges packer.  Each character is a
     digit of its class (0-9 radix 10, A-Z radix 26, a-z radix 26), the text
     is one mixed-radix integer V, the domain's largest value is
     D = prod(radix) - 1 and its bit length b picks the member.
  2. Member keys: first |K| bytes of SHA-256(K || label) with the labels
     "LRFCSubkey", "EMESSubkey", "PrefixCipherSubkey" (ASCII, no terminator).
  3. Routing by b: 21..127 LRFC, 128 and more EME*, 8..20 the prefix cipher
     (LRFC's minimum left at 21, no library-context flag 0x10).
  4. Member tweak per value: with a 16-byte tweak T the first 16 bytes of
     SHA-256(T || label), labels "LRFCSubtweak", "EMESSubtweak",
     "PrefixCipherSubtweak"; without a tweak the member runs without one (no
     hash of an empty tweak).
  5. The member encrypts V within [0, D]; the result is written back in the
     same classes, position by position, zero characters on the left.

Readings taken where the description leaves room:
  * Each member runs with the choose object's variant and sees the same
    domain D as the choose object's packer gives it (the members hold the
    packer the choose object was given).
  * The prefix member's tweak offset hashes the prefix member's key (the
    derived subkey, the key the member was initialised with) with the member
    tweak; the member models take "the caller's key" to be the key handed to
    that member.
  * The LRFC member's tweak is the 16-byte member tweak read as a big-endian
    integer (lrfc_model.py); the EME* member's tweak is those 16 bytes as a
    block, and no tweak is the empty tweak (emestar_model.py).

Before writing anything the script checks SHA-256 of the labelled keys
against `openssl dgst`, the packer example of the ranges packer (a1Z packs to
51 under D = 6759), the routing bounds, and decrypts every case it writes and
checks that the protected text keeps the clear text's classes.  Any failed
check stops the script with status 1 and nothing on stdout.

Cases come from random.Random(SEED); the output is reproducible byte for byte.
"""

import hashlib
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emestar_model  # noqa: E402
import lrfc_model  # noqa: E402
import prefix_model  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

SEED = 0xC4_005E_2026
BLOCK = 16

SUBKEY = {"L": b"LRFCSubkey", "E": b"EMESSubkey", "P": b"PrefixCipherSubkey"}
SUBTWEAK = {"L": b"LRFCSubtweak", "E": b"EMESSubtweak", "P": b"PrefixCipherSubtweak"}

LRFC_MIN_BITS = 21
LRFC_MAX_BITS = 127
PREFIX_MIN_BITS = 8


# --- the default ASCII ranges packer ------------------------------------------

CLASSES = (("D", 48, 10), ("U", 65, 26), ("L", 97, 26))


def class_of(ch):
    c = ord(ch)
    for name, first, radix in CLASSES:
        if first <= c < first + radix:
            return name, first, radix
    raise ValueError("character %r outside the ASCII classes" % ch)


def pack(text):
    """(V, D) of a text: mixed-radix value and the domain's largest value."""
    v, m = 0, 0
    for i, ch in enumerate(text):
        _, first, radix = class_of(ch)
        if i > 0:
            v *= radix
            m *= radix
        v += ord(ch) - first
        m += radix - 1
    return v, m


def unpack(v, pattern_text):
    """V written in the classes of pattern_text, zero characters on the left."""
    out = []
    for ch in reversed(pattern_text):
        _, first, radix = class_of(ch)
        v, d = divmod(v, radix)
        out.append(chr(first + d))
    if v != 0:
        raise ValueError("value does not fit the text")
    return "".join(reversed(out))


def classes(text):
    return "".join(class_of(ch)[0] for ch in text)


# --- the choose cipher --------------------------------------------------------

def member_for(bits, lrfc_min=LRFC_MIN_BITS):
    if bits > LRFC_MAX_BITS:
        return "E"
    if bits >= lrfc_min:
        return "L"
    if bits >= PREFIX_MIN_BITS:
        return "P"
    raise ValueError("domain of %d bits: too small for every member" % bits)


def member_key(key, member):
    if len(key) > 32:
        raise ValueError("key longer than 32 bytes")
    return hashlib.sha256(key + SUBKEY[member]).digest()[:len(key)]


def member_tweak(tweak, member):
    if tweak is None:
        return None
    return hashlib.sha256(tweak + SUBTWEAK[member]).digest()[:BLOCK]


class PrefixTable:
    """prefix_model.Table without its per-table openssl comparison (which
    takes seconds on a 2^20 domain); self_checks compares the two."""

    def __init__(self, key, variant, m):
        tkey = prefix_model.table_key(key, variant, m)
        enc = Cipher(algorithms.AES(tkey), modes.ECB()).encryptor()
        out = enc.update(prefix_model.counter_stream(m)) + enc.finalize()
        blocks = [out[16 * i:16 * i + 16] for i in range(m + 1)]
        self.m = m
        self.dec = sorted(range(m + 1), key=blocks.__getitem__)
        self.enc = [0] * (m + 1)
        for k, v in enumerate(self.dec):
            self.enc[v] = k

    encrypt = prefix_model.Table.encrypt
    decrypt = prefix_model.Table.decrypt


class Choose:
    """One key, variant and tweak; caches prefix tables by domain."""

    def __init__(self, key, variant, tweak):
        if tweak is not None and len(tweak) != BLOCK:
            raise ValueError("tweak of %d bytes" % len(tweak))
        self.key = key
        self.variant = variant
        self.tweak = tweak
        self._tables = {}

    def _run(self, member, v, d, encrypt):
        mkey = member_key(self.key, member)
        mtweak = member_tweak(self.tweak, member)
        if member == "L":
            c = lrfc_model.Lrfc(mkey, self.variant, d, mtweak)
            return c.encrypt(v) if encrypt else c.decrypt(v)
        if member == "E":
            out, _ = emestar_model.fpelong_value(mkey, self.variant, mtweak or b"",
                                                 v, d, encrypt)
            return out
        table = self._tables.get(d)
        if table is None:
            table = PrefixTable(mkey, self.variant, d)
            self._tables[d] = table
        t = prefix_model.tweak_offset(mkey, mtweak, d)
        return table.encrypt(v, t) if encrypt else table.decrypt(v, t)

    def process(self, text, encrypt):
        """(member, protected or clear text) of one value."""
        v, d = pack(text)
        member = member_for(d.bit_length())
        return member, unpack(self._run(member, v, d, encrypt), text)


# --- checks ---------------------------------------------------------------------

def openssl_sha256(data):
    out = subprocess.run(["openssl", "dgst", "-sha256", "-r"], input=data,
                         capture_output=True, check=True).stdout
    return out.decode().split()[0]


def self_checks():
    # the ranges packer's own example: a1Z packs to 51 under D = 6759
    if pack("a1Z") != (51, 6759) or unpack(51, "a1Z") != "a1Z" or unpack(0, "a1Z") != "a0A":
        raise AssertionError("ASCII packing example")
    # routing at the edges of the members' ranges
    for bits, want in ((8, "P"), (20, "P"), (21, "L"), (127, "L"), (128, "E"), (1000, "E")):
        if member_for(bits) != want:
            raise AssertionError("routing of %d bits" % bits)
    if member_for(16, lrfc_min=16) != "L":
        raise AssertionError("lowered LRFC minimum")
    try:
        member_for(7)
        raise AssertionError("a 7-bit domain has a member")
    except ValueError:
        pass
    # labelled hashes against the openssl command line
    key = bytes(range(24))
    tweak = bytes(range(0xF0, 0x100))
    for m in "LEP":
        if member_key(key, m).hex() != openssl_sha256(key + SUBKEY[m])[:48]:
            raise AssertionError("member key %s differs from openssl" % m)
        if member_tweak(tweak, m).hex() != openssl_sha256(tweak + SUBTWEAK[m])[:32]:
            raise AssertionError("member tweak %s differs from openssl" % m)
    if len(set(member_key(key, m) for m in "LEP")) != 3:
        raise AssertionError("member keys coincide")
    # the shortcut prefix table against the prefix model's checked one
    for variant in (0, 1):
        fast = PrefixTable(key, variant, 4000)
        ref = prefix_model.Table(key, variant, 4000)
        if fast.enc != ref.enc or fast.dec != ref.dec:
            raise AssertionError("prefix table differs from prefix_model.Table")


# --- cases ----------------------------------------------------------------------

# class patterns (D digit, U upper, L lower) and the bit length each must give
PATTERNS = [
    ("UD", 9),              # 26 * 10 - 1 = 259: the smallest ASCII domain of 8+ bits
    ("DDDD", 14),           # 9999
    ("LDLD", 17),           # mixed classes in the prefix range
    ("DDDDDD", 20),         # 999999: the largest prefix domain
    ("UUUDD", 21),          # 26^3 * 100 - 1: the smallest LRFC domain
    ("LUDLUDLU", 35),       # mixed classes, LRFC's 128-round band
    ("D" * 19, 64),
    ("D" * 38, 127),        # the largest LRFC domain
    ("U" + "D" * 37, 128),  # 26 * 10^37 - 1: the smallest EME* domain
    ("D" * 60, 200),
    ("UL" + "D" * 40, 143),
    ("D" * 301, 1000),
]


def random_text(rng, pattern):
    out = []
    for p in pattern:
        name, first, radix = {"D": CLASSES[0], "U": CLASSES[1], "L": CLASSES[2]}[p]
        out.append(chr(first + rng.randrange(radix)))
    return "".join(out)


def edge_text(pattern, top):
    out = []
    for p in pattern:
        _, first, radix = {"D": CLASSES[0], "U": CLASSES[1], "L": CLASSES[2]}[p]
        out.append(chr(first + (radix - 1 if top else 0)))
    return "".join(out)


def rand_bytes(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def emit(lines, choose, text):
    member, prot = choose.process(text, True)
    back_member, back = choose.process(prot, False)
    if back != text or back_member != member:
        raise AssertionError("round trip %r -> %r -> %r" % (text, prot, back))
    if classes(prot) != classes(text):
        raise AssertionError("classes changed: %r -> %r" % (text, prot))
    bits = pack(text)[1].bit_length()
    mtweak = member_tweak(choose.tweak, member)
    lines.append("%d %s %s %d %s %s %s %s %s" % (
        choose.variant, choose.key.hex(),
        choose.tweak.hex() if choose.tweak is not None else "-",
        bits, member, member_key(choose.key, member).hex(),
        mtweak.hex() if mtweak is not None else "-", text, prot))
    return prot


def generate():
    rng = random.Random(SEED)
    lines = []
    # one key and one text under no tweak, a zero tweak and two others: four
    # answers; and the same text and tweak under variants 0 and 1
    key = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
    for text in ("123456", "4111111111111111", "1" * 40):
        answers = set()
        for tweak in (None, bytes(16), bytes(15) + b"\x01", rand_bytes(rng, 16)):
            for variant in (0, 1):
                answers.add(emit(lines, Choose(key, variant, tweak), text))
        if len(answers) != 8:
            raise AssertionError("tweaks or variants do not change %r" % text)
    for pattern, want_bits in PATTERNS:
        bits = pack(edge_text(pattern, True))[1].bit_length()
        if bits != want_bits:
            raise AssertionError("pattern %s gives %d bits, not %d" % (pattern, bits, want_bits))
        for klen in (16, 24, 32):
            for variant in (0, 1):
                for with_tweak in (False, True):
                    choose = Choose(rand_bytes(rng, klen), variant,
                                    rand_bytes(rng, 16) if with_tweak else None)
                    texts = [random_text(rng, pattern)]
                    if klen == 16 and not with_tweak:
                        texts += [edge_text(pattern, False), edge_text(pattern, True)]
                    for text in texts:
                        emit(lines, choose, text)
    return lines


HEADER = """\
# FPE choose vectors (LRFC, EME* or the prefix cipher, picked by the domain),
# from an independent Python model built on the member models.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/fpechoose_model.py > tests/data/fpe/fpechoose_vectors.txt
# The model checks the labelled SHA-256 derivations against openssl dgst, the
# ranges packer's example and the routing bounds, and decrypts every case
# again.
#
# One case per line, nine fields separated by one space:
#     <variant> <key> <tweak> <bits> <member> <mkey> <mtweak> <clear> <protected>
#   variant    0 or 1 (the info's variant, handed to every member)
#   key        caller's AES key, 16, 24 or 32 bytes, hex
#   tweak      the choose object's 16-byte tweak, hex, or - for none
#   bits       bit length of the domain D = prod(radix) - 1 of the clear text
#   member     L (LRFC, 21..127 bits), E (EME*, 128 bits and more) or
#              P (prefix cipher, 8..20 bits); LRFC's minimum is the default
#              21 and no line needs the library-context flag 0x10
#   mkey       the member's AES key: first |key| bytes of
#              SHA-256(key || "LRFCSubkey" | "EMESSubkey" | "PrefixCipherSubkey")
#   mtweak     the member's tweak: first 16 bytes of
#              SHA-256(tweak || "LRFCSubtweak" | "EMESSubtweak" |
#              "PrefixCipherSubtweak"), or - when the choose object has none
#              (the member then runs without a tweak)
#   clear      clear text for the default ASCII ranges packer
#              (ZkFPEPackingASCII): each character a digit of its class,
#              0-9 radix 10, A-Z radix 26, a-z radix 26, one mixed-radix value
#   protected  the encrypted text, in the same class at every position
# The first lines share one key and text under no tweak, a zero tweak and two
# other tweaks, each under variants 0 and 1: all eight answers differ.
"""


def main():
    try:
        self_checks()
        lines = generate()
    except (AssertionError, ValueError, subprocess.CalledProcessError) as exc:
        print("check failed: %s" % exc, file=sys.stderr)
        return 1
    sys.stdout.write(HEADER)
    for line in lines:
        sys.stdout.write(line + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
