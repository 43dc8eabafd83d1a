#!/usr/bin/env python3
"""An independent model of the ranges packer (PackData and UnpackData of
CorxASCIIPackData / CorxASCIIUnpackData), written from the packer's
description alone, and the generator of tests/data/fpe/ranges_pack_vectors.txt.

Usage:
    python3 tests/tools/ranges_pack_model.py           rewrites the vector file
    python3 tests/tools/ranges_pack_model.py --check   compares, changes nothing
    python3 tests/tools/ranges_pack_model.py --out F   writes to F instead

What is modelled (Python integers, so there is no word/multiple-precision
split here):

- A range is (first, last, first index, radix, zero character); its offset is
  first - first index modulo 2^32 and a character c of it has the digit
  (c - offset) modulo 2^32.  Group A is the clear alphabet, group B the
  alphabet of the last protected position, group C that of the others.
- Key-number mode: range flag 0x100 or a non-zero key number.  Output groups:
  key-number mode, or flags bits 4-7 equal to 0x10.
- Group check: in key-number mode groups B and C must both exist, otherwise
  both or neither; else ZK_ERROR_GENERAL.
- PackData: each position is looked up in group A (output groups off, or
  encrypting) or in group C / group B for the last position (output groups
  on, decrypting); the first range holding the character counts, none gives
  ZK_ERROR_INVALID_INPUT.  V and M = prod(r) - 1 follow the radices of the
  ranges met; M2 = prod(t) - 1 follows the second radix: the first range of
  group C / B when encrypting in key-number mode, range 0 when decrypting with
  output groups.  Then:
    key-number mode, encrypting: q = (M2 + 1) // (M + 1); the second key
      number when non-zero, else the key number, must be below q
      (ZK_ERROR_TOO_SHORT_FOR_EFPE_KEYNUM); D = M;
    key-number mode, decrypting: q = (M + 1) // (M2 + 1); V, k = divmod(V, q);
      V above M2 gives ZK_ERROR_INVALID_INPUT, k other than the key number
      ZK_ERROR_MISMATCHED_KEYNUM; D = M2;
    flag 0x10 without key-number mode, decrypting: D = M2; V above M2 gives
      ZK_ERROR_INVALID_INPUT (the description reads V as it is, but a value
      must lie in the domain reported with it: beyond it there is no clear
      text, and its octets could exceed the buffer sized by D's; the check
      is the one key-number mode makes, with the same status);
    otherwise D = M.
  The bit length is that of D (1 for 0); L = octet length of D (1 for 0);
  L above the buffer size gives ZK_ERROR_BUFFER_TOO_SMALL with both lengths
  L; otherwise V and D are written big-endian without leading zero bytes.
- RetrieveKeyNum: groups B and C must exist and range 0 have a radix
  (else ZK_ERROR_INVALID_INPUT); the protected text is read in groups C / B
  (no holder: ZK_ERROR_INVALID_INPUT) into V and Mout, the clear domain Min
  is (radix of range 0)^n; the key number is V mod ((Mout + 1) // (Min + 1)).
- UnpackData (after the PackData of the same case, symbol count n):
  n = 0 gives ZK_ERROR_INVALID_INPUT_LENGTH; no value octets likewise.  With
  output groups on and encrypting, position n-1 takes group B and the others
  group C, and in key-number mode V becomes V * q + key number; otherwise
  every position takes group A (range kind 1) or the range PackData met at
  that position (range kind 2; range 0 when decrypting with output groups,
  whose clear domain is (radix of range 0)^n).  From the last position: r is
  the radix of the position's range (the group's first range), d = V mod r,
  V = V div r; the character is d + offset of the first range of the group
  with first index <= d <= last index (kind 1) or of the position's range
  (kind 2); stop after the first position or once V is 0.  V left over gives
  ZK_ERROR_INVALID_INPUT_LENGTH.  The positions not written get the zero
  character of their range.

Cases the description leaves open are not written: a digit with no
character in a kind-1 alphabet (UnpackData), a decrypting slot count q of 0
(a protected alphabet smaller than the clear one), and an embedded key
number of 2^32 or more ("k read as u32").

The cases come from a fixed list of range lists, hand-picked edge cases and
a seeded generator (splitmix64, so the file does not depend on Python's own
random module).  Texts use text kind 4 (no character-set conversion).
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
VECTORS = os.path.join(HERE, "..", "data", "fpe", "ranges_pack_vectors.txt")

GENERAL = 1
INVALID_INPUT = 17
INVALID_INPUT_LENGTH = 18
BUFFER_TOO_SMALL = 22
TOO_SHORT_FOR_KEYNUM = 79
MISMATCHED_KEYNUM = 80

U32 = 1 << 32


class LeftOpen(Exception):
    """A case whose outcome the packer's description does not fix."""


# ---------------------------------------------------------------- range lists

class Range:
    def __init__(self, text):
        span, rest = text.split("@")
        first, last = (int(x) for x in span.split("-"))
        index, radix, zero = (int(x) for x in rest.split("/"))
        self.first, self.last, self.index, self.radix, self.zero = first, last, index, radix, zero
        self.offset = (first - index) % U32
        self.last_index = (last - self.offset) % U32

    def digit(self, c):
        return (c - self.offset) % U32

    def char(self, d):
        return (d + self.offset) % U32 & 0xFF


class RangeList:
    def __init__(self, name, kind, flags, a, b, c, lengths):
        self.name, self.kind, self.flags = name, kind, flags
        self.group_texts = (a, b, c)
        self.a = self._group(a)
        self.b = self._group(b)
        self.c = self._group(c)
        self.all = self.a + self.b + self.c
        self.lengths = lengths

    @staticmethod
    def _group(text):
        return [] if text == "-" else [Range(run) for run in text.split(",")]

    def line(self):
        a, b, c = self.group_texts
        return f"list {self.name} {self.kind} {self.flags:x} {a} {b} {c}"


# Runs are <first>-<last>@<first index>/<radix>/<zero character>, decimal
# character codes; '-' is an absent group.  The last field is the range of
# text lengths the generator draws from.
DIG = "48-57@0/10/48"
HEX = "48-57@0/16/48,65-70@10/16/48"
B36 = "48-57@0/36/48,65-90@10/36/48"
B64 = "48-57@0/64/48,65-90@10/64/48,97-122@36/64/48,45-45@62/64/48,95-95@63/64/48"
LISTS = [
    # the three ASCII classes ZkFPEPackingASCII installs
    RangeList("ascii", 2, 0, "48-57@0/10/48,65-90@0/26/65,97-122@0/26/97", "-", "-", (0, 16)),
    # one decimal alphabet: 10^19 - 1 fits 64 bits, 10^20 - 1 does not
    RangeList("dec", 1, 0, DIG, "-", "-", (0, 24)),
    # long decimal texts, far beyond 64 bits
    RangeList("declong", 1, 0, DIG, "-", "-", (30, 120)),
    # hexadecimal over two runs: 16^16 - 1 = 2^64 - 1
    RangeList("hex", 1, 0, HEX, "-", "-", (1, 20)),
    # binary around 64 digits
    RangeList("bin", 1, 0, "48-49@0/2/48", "-", "-", (58, 70)),
    # 0-9A-Z: 36^12 fits 64 bits, 36^13 does not
    RangeList("b36", 1, 0, B36, "-", "-", (8, 16)),
    # the 95 printable characters, short and long
    RangeList("print", 1, 0, "32-126@0/95/32", "-", "-", (6, 40)),
    # all 128 codes below 0x80: 128^9 = 2^63
    RangeList("all128", 1, 0, "0-127@0/128/0", "-", "-", (7, 12)),
    # one character of radix 1: every text is 0
    RangeList("one", 1, 0, "97-97@0/1/97", "-", "-", (1, 70)),
    # letters before digits: the zero character A is not the first run's first
    RangeList("alnum", 1, 0, "48-57@26/36/65,65-90@0/36/65", "-", "-", (1, 14)),
    # a run below its digit values (the offset wraps modulo 2^32)
    RangeList("wrap", 1, 0, "48-79@0/128/48,32-47@100/128/48", "-", "-", (4, 11)),
    # a zero character that is not the character of digit 0: left padding
    RangeList("pad", 1, 0, "48-57@0/10/53", "-", "-", (1, 22)),
    # kind 2 with one class: the recorded range of each position
    RangeList("cls", 2, 0, "48-57@0/10/48,65-70@0/6/65", "-", "-", (1, 30)),
    # decimal clear, 0-9A-Z protected: keys when a key number is set
    RangeList("dec36k", 1, 0x21, DIG, B36, B36, (1, 14)),
    # the same with the key number always embedded
    RangeList("dec36e", 1, 0x121, DIG, B36, B36, (1, 14)),
    # the same with groups B and C always and no key number
    RangeList("dec36g", 1, 0x11, DIG, B36, B36, (1, 14)),
    # decimal up to 60 digits protected in 0-9A-Z: slot counts beyond 2^64
    RangeList("dec36w", 1, 0x21, DIG, B36, B36, (10, 60)),
    # classes: digits clear, upper-case last and lower-case other positions
    RangeList("cls2k", 2, 0x21, DIG, "65-90@0/26/65", "97-122@0/26/97", (1, 15)),
    RangeList("cls2g", 2, 0x11, DIG + ",65-90@0/26/65", "65-90@0/26/65", "97-122@0/26/97", (1, 15)),
    # hexadecimal clear, 64 protected characters
    RangeList("hex64k", 1, 0x21, HEX, B64, B64, (1, 40)),
    # a final position of another radix than the others
    RangeList("mixk", 1, 0x21, DIG, "65-90@0/26/65", B36, (1, 30)),
    # binary clear, hexadecimal protected (q = 2^n)
    RangeList("bin16k", 1, 0x21, "48-49@0/2/48", HEX, HEX, (1, 80)),
    # hexadecimal on both sides, key number always: q = 1
    RangeList("hexhex", 1, 0x121, HEX, HEX, HEX, (1, 20)),
]
LIST_BY_NAME = {lst.name: lst for lst in LISTS}


# ---------------------------------------------------------------- the model

def octets(x):
    """Big-endian, no leading zero bytes, one byte for 0."""
    return x.to_bytes(max(1, (x.bit_length() + 7) // 8), "big")


class Context:
    """What PackData leaves for the UnpackData of the same value."""

    def __init__(self):
        self.n = 0
        self.positions = []
        self.q = None


class Packed:
    def __init__(self, status, value=None, domain=None, bits=None, need=None):
        self.status, self.value, self.domain, self.bits, self.need = status, value, domain, bits, need


def key_mode(lst, key):
    return (lst.flags & 0x100) != 0 or key != 0


def groups_on(lst, key):
    return key_mode(lst, key) or (lst.flags & 0xF0) == 0x10


def group_check(lst, key):
    b, c = len(lst.b) != 0, len(lst.c) != 0
    return (b and c) if key_mode(lst, key) else b == c


def pack(ctx, lst, encrypt, key, second, text, buffer_size):
    n = len(text)
    ctx.n = n
    ctx.positions = [0] * n
    if not group_check(lst, key):
        return Packed(GENERAL)
    keys, out = key_mode(lst, key), groups_on(lst, key)
    base_b = len(lst.a)
    base_c = base_b + len(lst.b)
    v = m = m2 = 0
    for i, c in enumerate(text):
        last = i == n - 1
        t = None
        if not out or encrypt:
            group, base = lst.a, 0
            if out and keys:
                t = lst.b[0].radix if last else lst.c[0].radix
        else:
            group, base = (lst.b, base_b) if last else (lst.c, base_c)
            t = lst.all[0].radix
        found = next((j for j, r in enumerate(group) if r.first <= c <= r.last), None)
        if found is None:
            return Packed(INVALID_INPUT)
        rng = group[found]
        ctx.positions[i] = base + found
        if i > 0:
            v, m = v * rng.radix, m * rng.radix
            if t is not None:
                m2 *= t
        v += rng.digit(c)
        m += rng.radix - 1
        if t is not None:
            m2 += t - 1
    if keys and encrypt:
        q = (m2 + 1) // (m + 1)
        if (second if second != 0 else key) >= q:
            return Packed(TOO_SHORT_FOR_KEYNUM)
        ctx.q = q
        d = m
    elif keys:
        q = (m + 1) // (m2 + 1)
        if q == 0:
            raise LeftOpen("decrypting slot count 0")
        v, k = divmod(v, q)
        if v > m2:
            return Packed(INVALID_INPUT)
        if k >= U32:
            raise LeftOpen("embedded key number beyond 32 bits")
        if k != key:
            return Packed(MISMATCHED_KEYNUM)
        d = m2
    elif out and not encrypt:
        # The clear domain is reported; a value beyond it is refused as an
        # embedded value too large for the clear domain is in key-number
        # mode: it has no clear text and would not fit the buffer sized by D.
        if v > m2:
            return Packed(INVALID_INPUT)
        d = m2
    else:
        d = m
    bits = max(1, d.bit_length())
    length = len(octets(d))
    if length > buffer_size:
        return Packed(BUFFER_TOO_SMALL, bits=bits, need=length)
    assert v <= d
    return Packed(0, value=v, domain=d, bits=bits)


def unpack(ctx, lst, encrypt, key, value_octets):
    """(status, output bytes or None); the output length is always n."""
    n = ctx.n
    if n == 0 or len(value_octets) == 0:
        return INVALID_INPUT_LENGTH, None
    v = int.from_bytes(value_octets, "big")
    out_groups = groups_on(lst, key) and encrypt
    if out_groups and key_mode(lst, key):
        v = v * ctx.q + key
    if out_groups:
        ranges = [lst.c[0]] * (n - 1) + [lst.b[0]]
        groups = [lst.c] * (n - 1) + [lst.b]
    elif groups_on(lst, key):
        ranges = [lst.all[0]] * n
        groups = [lst.a] * n
    elif lst.kind == 2:
        ranges = [lst.all[p] for p in ctx.positions]
        groups = None
    else:
        ranges = [lst.a[0]] * n
        groups = [lst.a] * n
    text = [None] * n
    i = n - 1
    while True:
        rng = ranges[i]
        v, d = divmod(v, rng.radix)
        if lst.kind == 1:
            holder = next((r for r in groups[i] if r.index <= d <= r.last_index), None)
            if holder is None:
                raise LeftOpen("digit without a character")
            text[i] = holder.char(d)
        else:
            text[i] = rng.char(d)
        if i == 0 or v == 0:
            break
        i -= 1
    if v != 0:
        return INVALID_INPUT_LENGTH, None
    for j in range(i):
        text[j] = ranges[j].zero & 0xFF
    return 0, bytes(text)


def retrieve(lst, text):
    """RetrieveKeyNum: (status, key number embedded in protected text)."""
    if not lst.b or not lst.c or lst.all[0].radix == 0:
        return INVALID_INPUT, None
    a = lst.all[0].radix
    n = len(text)
    v = m_out = m_in = 0
    for i, c in enumerate(text):
        group = lst.b if i == n - 1 else lst.c
        rng = next((r for r in group if r.first <= c <= r.last), None)
        if rng is None:
            return INVALID_INPUT, None
        if i > 0:
            v, m_out, m_in = v * rng.radix, m_out * rng.radix, m_in * a
        v += rng.digit(c)
        m_out += rng.radix - 1
        m_in += a - 1
    q = (m_out + 1) // (m_in + 1)
    if q == 0:
        raise LeftOpen("slot count 0")
    k = v % q
    if k >= U32:
        raise LeftOpen("embedded key number beyond 32 bits")
    return 0, k


# ---------------------------------------------------------------- cases

class Rng:
    """splitmix64."""

    def __init__(self, seed):
        self.state = seed & (1 << 64) - 1

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & (1 << 64) - 1
        z = self.state
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9 & (1 << 64) - 1
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB & (1 << 64) - 1
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def big_below(self, n):
        x = 0
        for _ in range((n.bit_length() + 63) // 64 + 1):
            x = (x << 64) | self.next()
        return x % n


def hex_or_dash(data):
    return data.hex() if data else "-"


class Writer:
    def __init__(self):
        self.lines = []

    def case(self, lst, encrypt, key, second, text, buffer_size, y):
        """Runs one case through the model; returns (packed, unpack result)
        or None when the case is one the description leaves open."""
        ctx = Context()
        try:
            p = pack(ctx, lst, encrypt, key, second, text, buffer_size)
            u = unpack(ctx, lst, encrypt, key, y) if p.status == 0 and y is not None else None
        except LeftOpen:
            return None
        fields = [lst.name, "enc" if encrypt else "dec", str(key), str(second), hex_or_dash(text), str(buffer_size),
                  str(p.status)]
        if p.status == 0:
            fields += [str(len(octets(p.value))), str(len(octets(p.domain))), str(p.bits), octets(p.value).hex(),
                       octets(p.domain).hex()]
        elif p.status == BUFFER_TOO_SMALL:
            fields += [str(p.need), str(p.need), str(p.bits), "-", "-"]
        else:
            fields += ["-"] * 5
        if u is None:
            fields += ["-", "-", "-", "-"]
        else:
            fields += [hex_or_dash(y), str(u[0]), str(len(text)), hex_or_dash(u[1]) if u[0] == 0 else "-"]
        self.lines.append(" ".join(fields))
        return p, u


    def retrieve(self, lst, text):
        try:
            status, key = retrieve(lst, text)
        except LeftOpen:
            return
        self.lines.append(f"retrieve {lst.name} {hex_or_dash(text)} {status} {key if status == 0 else '-'}")


def text_of(s):
    return s.encode("latin-1")


def edge_cases(w):
    """Cases the packer's description spells out, and boundaries."""
    L = LIST_BY_NAME
    big = 256
    # a1Z packs to 51 with D = 6759; 51 unpacks to a1Z, 0 to a0A; 6760 does not fit
    w.case(L["ascii"], True, 0, 0, b"a1Z", big, octets(51))
    w.case(L["ascii"], True, 0, 0, b"a1Z", big, octets(0))
    w.case(L["ascii"], True, 0, 0, b"a1Z", big, octets(6759))
    w.case(L["ascii"], True, 0, 0, b"a1Z", big, octets(6760))
    # a hyphen or a space is in no class
    w.case(L["ascii"], True, 0, 0, b"a-Z", big, None)
    w.case(L["ascii"], False, 0, 0, b"a Z", big, None)
    # the two hexadecimal runs: F0 packs to 240 with D = 255; 5 unpacks to 05
    w.case(L["hex"], True, 0, 0, b"F0", big, octets(240))
    w.case(L["hex"], True, 0, 0, b"F0", big, octets(5))
    w.case(L["hex"], True, 0, 0, b"F0", big, octets(256))
    # 2^64 - 1 and 2^64 exactly, around the word size
    w.case(L["hex"], True, 0, 0, b"FFFFFFFFFFFFFFFF", big, octets((1 << 64) - 1))
    w.case(L["hex"], True, 0, 0, b"FFFFFFFFFFFFFFFF", big, octets(1 << 64))
    w.case(L["hex"], True, 0, 0, b"1" + b"0" * 16, big, octets(1 << 64))
    w.case(L["hex"], True, 0, 0, b"F" * 17, big, octets((1 << 68) - 1))
    w.case(L["dec"], True, 0, 0, b"9" * 19, big, octets(10 ** 19 - 1))
    w.case(L["dec"], True, 0, 0, b"9" * 20, big, octets(10 ** 20 - 1))
    w.case(L["dec"], True, 0, 0, b"18446744073709551615", big, octets((1 << 64) - 1))
    w.case(L["dec"], True, 0, 0, b"18446744073709551616", big, octets(1 << 64))
    w.case(L["bin"], True, 0, 0, b"1" * 64, big, octets((1 << 64) - 1))
    w.case(L["bin"], True, 0, 0, b"1" + b"0" * 64, big, octets(1 << 64))
    # leading zero bytes in the value to unpack; the value 0 as one byte
    w.case(L["dec"], True, 0, 0, b"0042", big, bytes(3) + octets(42))
    w.case(L["dec"], True, 0, 0, b"0000", big, octets(0))
    w.case(L["dec"], True, 0, 0, b"0000", big, b"")
    # an empty text: D = 0, one byte; nothing to unpack
    w.case(L["dec"], True, 0, 0, b"", big, octets(0))
    # buffers: exactly the domain's length, one short, none
    w.case(L["dec"], True, 0, 0, b"12345678901234567890", 9, octets(1))
    w.case(L["dec"], True, 0, 0, b"12345678901234567890", 8, None)
    w.case(L["dec"], True, 0, 0, b"1", 0, None)
    w.case(L["declong"], True, 0, 0, b"9" * 120, 49, None)
    w.case(L["declong"], True, 0, 0, b"9" * 120, 50, octets(10 ** 120 - 1))
    w.case(L["declong"], True, 0, 0, b"9" * 120, 50, octets(10 ** 120))
    # radix 1
    w.case(L["one"], True, 0, 0, b"a" * 70, big, octets(0))
    w.case(L["one"], True, 0, 0, b"a" * 70, big, octets(1))
    # the zero character pads on the left; the last position is always written
    w.case(L["pad"], True, 0, 0, b"123", big, octets(7))
    w.case(L["pad"], True, 0, 0, b"123", big, octets(0))
    w.case(L["pad"], True, 0, 0, b"123", big, octets(999))
    w.case(L["alnum"], True, 0, 0, b"9ZA", big, octets(5))
    w.case(L["alnum"], True, 0, 0, b"9ZA", big, octets(36 ** 3 - 1))
    # the wrapped offset: space is digit 100
    w.case(L["wrap"], True, 0, 0, b" /09", big, octets(100 * 128 ** 3 + 115 * 128 ** 2 + 0 * 128 + 9))
    # kind 2: each position keeps its class
    w.case(L["cls"], True, 0, 0, b"A9F0", big, octets(0))
    w.case(L["cls"], True, 0, 0, b"A9F0", big, octets(6 * 10 * 6 * 10 - 1))
    w.case(L["cls"], True, 0, 0, b"A9F0", big, octets(6 * 10 * 6 * 10))
    # key-number mode, radix 10 clear, radix 36 protected, 2 symbols: q = 12
    dk = L["dec36k"]
    for key in (1, 11, 12):
        w.case(dk, True, key, 0, b"42", big, octets(42))
    w.case(dk, True, 1, 11, b"42", big, octets(42))
    w.case(dk, True, 1, 12, b"42", big, octets(42))
    # "3J" = 3 * 36 + 19 = 127 = 10 * 12 + 7: value 10, key number 7
    w.case(dk, False, 7, 0, b"3J", big, octets(10))
    w.case(dk, False, 6, 0, b"3J", big, octets(10))
    w.case(dk, False, 7, 99, b"3J", big, octets(10))
    w.retrieve(dk, b"3J")
    w.retrieve(dk, b"3j")
    w.retrieve(dk, b"J")
    w.retrieve(L["dec"], b"42")
    # "ZZ" = 1295 = 107 * 12 + 11: 107 is beyond the clear domain
    w.case(dk, False, 11, 0, b"ZZ", big, None)
    # without a key number dec36k has no output groups
    w.case(dk, True, 0, 0, b"42", big, octets(42))
    w.case(dk, False, 0, 0, b"3J", big, None)
    # one symbol: group B alone; q = 3
    w.case(dk, True, 2, 0, b"9", big, octets(9))
    w.case(dk, True, 3, 0, b"9", big, None)
    # key number always: with key number 0 the slot count still applies
    w.case(L["dec36e"], True, 0, 0, b"42", big, octets(99))
    w.case(L["dec36e"], False, 0, 0, b"3J", big, None)
    w.case(L["dec36e"], False, 0, 0, b"3C", big, octets(10))
    w.case(L["hexhex"], True, 0, 0, b"FFFF", big, octets(0xFFFF))
    w.case(L["hexhex"], True, 1, 0, b"FFFF", big, None)
    # flag 0x10 without a key number: written in groups C and B; decrypting
    # reads groups C and B and reports the clear domain
    w.case(L["dec36g"], True, 0, 0, b"99", big, octets(99))
    w.case(L["dec36g"], True, 0, 0, b"99", big, octets(1295))
    w.case(L["dec36g"], True, 0, 0, b"99", big, octets(1296))
    w.case(L["dec36g"], False, 0, 0, b"2R", big, octets(99))
    w.case(L["dec36g"], False, 0, 0, b"2R", big, octets(100))
    # a key number where the list has no groups: the group check
    w.case(L["dec"], True, 1, 0, b"42", big, None)
    w.case(L["dec"], False, 1, 0, b"42", big, None)
    # a slot count beyond 2^64 with a key number beyond 2^31
    w.case(L["dec36w"], True, 0xFFFFFFFF, 0, b"9" * 40, big, octets(10 ** 40 - 1))
    # classes with key numbers: digits clear, a-z ... A-Z protected
    w.case(L["cls2k"], True, 5, 0, b"123", big, octets(123))
    w.case(L["cls2k"], False, 5, 0, b"abZ", big, octets(0))
    w.case(L["cls2g"], True, 0, 0, b"1B3", big, octets(0))
    w.case(L["cls2g"], False, 0, 0, b"abZ", big, octets(999))
    w.case(L["cls2g"], False, 0, 0, b"abZ", big, octets(1000))


def random_cases(w, lst, seed, count):
    rng = Rng(seed)
    protected = []  # (key, second, text) written by earlier encrypting cases
    low, high = lst.lengths
    max_key = 0
    if lst.b:
        # keep most key numbers small enough to fit the shortest texts
        max_key = {"dec36w": 5000000, "hex64k": 70000, "bin16k": 3}.get(lst.name, 40)
    made = 0
    while made < count:
        encrypt = rng.below(2) == 0
        key = second = 0
        if lst.b:
            pick = rng.below(20)
            key = 0 if pick < 4 else rng.next() & 0xFFFFFFFF if pick == 4 else rng.below(max_key + 1)
            s = rng.below(8)
            second = key + rng.below(4) if s < 2 else rng.next() & 0xFFFFFFFF if s == 2 else 0
        elif rng.below(30) == 0:
            key = 1
        if not encrypt and protected and rng.below(3) != 0:
            key, second, text = protected[rng.below(len(protected))]
        else:
            n = low + rng.below(high - low + 1)
            out = groups_on(lst, key) and lst.b
            text = bytearray()
            for i in range(n):
                if out and not encrypt:
                    group = lst.b if i == n - 1 else lst.c
                else:
                    group = lst.a
                r = group[rng.below(len(group))]
                text.append(r.first + rng.below(r.last - r.first + 1))
            if n and rng.below(20) == 0:
                text[rng.below(n)] = rng.below(256)
            text = bytes(text)
        # the domain's length picks the buffer size
        try:
            probe = pack(Context(), lst, encrypt, key, second, text, 1 << 20)
        except LeftOpen:
            continue
        need = len(octets(probe.domain)) if probe.status == 0 else 1
        choice = rng.below(8)
        buffer_size = need - 1 if choice == 0 else need if choice < 3 else need + rng.below(4) if choice < 5 else 256
        buffer_size = max(buffer_size, 0)
        y = None
        if probe.status == 0:
            domain = probe.domain
            pick = rng.below(10)
            if pick < 3:
                y = octets(probe.value)
            elif pick < 6:
                y = octets(rng.big_below(domain + 1))
            elif pick == 6:
                y = octets(domain)
            elif pick == 7:
                y = octets(domain + 1 + rng.below(3))
            elif pick == 8:
                y = bytes(1 + rng.below(3)) + octets(probe.value)
            else:
                y = octets(rng.big_below(2 * domain + 2))
        result = w.case(lst, encrypt, key, second, text, buffer_size, y)
        if result is None:
            continue
        made += 1
        p, u = result
        if encrypt and p.status == 0 and u is not None and u[0] == 0 and len(protected) < 64:
            protected.append((key, second, u[1]))
    # the key numbers embedded in protected text, read without decrypting
    if lst.b:
        for key, second, text in protected[:12]:
            w.retrieve(lst, text)
        for _ in range(4):
            n = low + rng.below(high - low + 1)
            groups = [lst.c] * (n - 1) + [lst.b] * (n > 0)
            text = bytearray()
            for group in groups:
                r = group[rng.below(len(group))]
                text.append(r.first + rng.below(r.last - r.first + 1))
            w.retrieve(lst, bytes(text))


def build():
    w = Writer()
    edge_cases(w)
    for number, lst in enumerate(LISTS):
        random_cases(w, lst, 20261214 + number, 60)
    header = [
        "# Known answers of the ranges packer (PackData, then UnpackData of the same",
        "# context), computed by tests/tools/ranges_pack_model.py, a model written",
        "# from the packer's description alone.  Regenerate with",
        "#   python3 tests/tools/ranges_pack_model.py",
        "# and check with --check (a ctest does); do not edit by hand.",
        "#",
        "# list <name> <kind> <flags hex> <group A> <group B> <group C>",
        "#   runs <first>-<last>@<first index>/<radix>/<zero character>, as in",
        "#   packing_lists.txt",
        "# <list> <enc|dec> <key number> <second key number> <text hex> <buffer size>",
        "#   <pack status> <value length> <domain length> <bit length> <value hex>",
        "#   <domain hex> <unpacked value hex> <unpack status> <output length>",
        "#   <output hex>",
        "# retrieve <list> <protected text hex> <status> <key number>: RetrieveKeyNum",
        "# Text kind 4 throughout.  '-' is an empty text or value, or a field the",
        "# case does not check: after a failed PackData only the status counts",
        "# (after ZK_ERROR_BUFFER_TOO_SMALL also both lengths and the bit length),",
        "# and UnpackData runs only after a PackData that succeeded and a value",
        "# was chosen.  UnpackData gets the text's length as its symbol count.",
    ]
    body = [lst.line() for lst in LISTS] + w.lines
    return "\n".join(header + body) + "\n"


def main(argv):
    text = build()
    if "--check" in argv:
        old = open(VECTORS).read() if os.path.exists(VECTORS) else ""
        if old == text:
            print(f"{VECTORS}: as the model computes it")
            return 0
        old_lines, new_lines = old.splitlines(), text.splitlines()
        for i, (a, b) in enumerate(zip(old_lines, new_lines)):
            if a != b:
                print(f"line {i + 1} differs:\n  file:  {a}\n  model: {b}", file=sys.stderr)
                break
        else:
            print(f"line counts differ: file {len(old_lines)}, model {len(new_lines)}", file=sys.stderr)
        return 1
    path = argv[argv.index("--out") + 1] if "--out" in argv else VECTORS
    with open(path, "w") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
