#!/usr/bin/env python3
"""FFX over numbers: radix search, numeral split, FF1 and cycle walking.

Usage:
    python3 tests/tools/ffxnum_model.py > tests/data/fpe/ffxnum_vectors.txt

An integer X in [0, Mx] is encrypted to an integer in [0, Mx] this way:

  1. N = Mx + 1.  A radix r and a numeral count n with r^n >= N are chosen
     by the two-phase search below (16-bit roots first, then a table search
     over radices 2..48); the search is written out step by step, ties and
     all, because the pair it picks decides the ciphertext.
  2. X is written as n base-r numerals, most significant first.
  3. The numerals are encrypted with FF1 (ff1_model.py, written from
     NIST SP 800-38G) under radix r, length n and the tweak (0 or 16 bytes).
     The inner FF1 sees the numerals through a packer whose largest value is
     r^n - 1, so its own numeral count is n again.
  4. While the result, read back as an integer, exceeds Mx, it is encrypted
     again (cycle walking).  Decryption walks back the same way.

Largest values below 100 are refused by the cipher; above 2^256 - 1 too.

Before writing anything the script checks:
  * the FF1 model against the nine NIST samples (ff1_model.check_samples);
  * the radix search against the pairs the cipher is documented to choose:
    Mx = 100 -> (11, 2), 999 -> (10, 3), 10^k - 1 -> (10, k) for k = 3..77,
    10^19 -> (56235, 4), 2^64 - 1 -> (2, 64);
  * that the search always ends with r^n >= N and that phase 1 has found a
    candidate before phase 2 starts, for every emitted maximum;
  * that the log tables evaluated in binary floating point (as C++ doubles
    would be) choose the same pairs as exact decimal evaluation for every
    bit length 1..257 (they differ only where it makes no difference), so
    the choice does not depend on how the tables are computed;
  * that decryption returns X for every emitted case.
Any failed check stops the script with status 1 and nothing on stdout.

Cases come from random.Random(SEED); the output is reproducible byte for byte.
"""

import math
import os
import random
import sys
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ff1_model  # noqa: E402

SEED = 0xFF_1142
MIN_MAX = 100
MAX_BITS = 256


# --- log tables: log(2)/log(k) to three decimals, k = 2..48 -------------------

def _log_ratio_milli(k, up):
    """ceil or floor of 1000 * log(2)/log(k), exact where it is rational."""
    # 1000 / log2(k); exact when k is a power of two.
    e = k.bit_length() - 1
    if (1 << e) == k:
        value = Fraction(1000, e)
        return math.ceil(value) if up else math.floor(value)
    x = 1000.0 * math.log(2) / math.log(k)
    lo = math.floor(x)
    # Irrational: make sure double rounding cannot move it across an integer.
    assert 1e-6 < x - lo < 1 - 1e-6, k
    return lo + 1 if up else lo


UP_MILLI = {k: _log_ratio_milli(k, True) for k in range(2, 49)}
DOWN_MILLI = {k: _log_ratio_milli(k, False) for k in range(2, 49)}
UP = {k: UP_MILLI[k] / 1000.0 for k in UP_MILLI}
DOWN = {k: DOWN_MILLI[k] / 1000.0 for k in DOWN_MILLI}


def check_tables():
    assert DOWN_MILLI[2] == UP_MILLI[2] == 1000
    assert (DOWN_MILLI[3], UP_MILLI[3]) == (630, 631)
    assert DOWN_MILLI[4] == UP_MILLI[4] == 500
    assert (DOWN_MILLI[5], UP_MILLI[5]) == (430, 431)
    assert (DOWN_MILLI[6], UP_MILLI[6]) == (386, 387)
    assert DOWN_MILLI[16] == UP_MILLI[16] == 250
    assert DOWN_MILLI[32] == UP_MILLI[32] == 200
    assert (DOWN_MILLI[48], UP_MILLI[48]) == (179, 180)
    # Double arithmetic against exact decimal arithmetic.  They differ in two
    # places (bits 100 and 200 with k = 11, where 0.29 * bits lands just
    # below an integer in binary); there k^l of the lower estimate already
    # covers every N of that bit length, so no bump is taken either way and
    # both readings choose the same pair.  The search itself uses the exact
    # values.
    differ = []
    for bits in range(1, MAX_BITS + 2):
        for k in range(3, 49):
            down_exact = ((bits - 1) * DOWN_MILLI[k]) // 1000
            up_exact = (bits * UP_MILLI[k]) // 1000 + 1
            if (math.floor((bits - 1) * DOWN[k]) != down_exact
                    or math.floor(bits * UP[k] + 1) != up_exact):
                differ.append((bits, k))
                assert math.floor((bits - 1) * DOWN[k]) == down_exact, (bits, k)
                assert k ** (down_exact + 1) >= 1 << bits, (bits, k)
    assert differ == [(100, 11), (200, 11)], differ


# --- radix search ------------------------------------------------------------

def _root16(N, bits, n):
    """Phase 1 for one n: (j, excess) or None."""
    k = -(-bits // n)
    if k > 16:
        return None
    low = 1 << (k - 1)
    if low ** n == N:
        return (low, 0)
    j = low
    found = None
    for bit in range(k - 2, -1, -1):
        j |= 1 << bit
        p = j ** n
        if p < N:
            continue
        found = (j, p - N)
        if p == N:
            break
        j &= ~(1 << bit)
    if found is not None:
        return found
    if k < 16:
        return (1 << k, (1 << (k * n)) - N)
    return None


def find_radix(mx):
    """(radix, numeral count) that the cipher chooses for largest value mx."""
    N = mx + 1
    bits = N.bit_length()

    best = None  # (radix, n, excess)
    for n in range(2, 53):
        root = _root16(N, bits, n)
        if root is None:
            continue
        j, excess = root
        if j >= 10 or n >= 8:
            if best is None or excess <= best[2]:
                best = (j, n, excess)
        if n > j:
            break
    assert best is not None, "phase 1 found nothing for %d" % mx

    for k in range(2, 49):
        if k == 2:
            if N == 1 << (bits - 1):
                l, excess = bits - 1, 0
            else:
                l, excess = bits, (1 << bits) - N
        else:
            l = ((bits - 1) * DOWN_MILLI[k]) // 1000 + 1
            p = k ** l
            if l != (bits * UP_MILLI[k]) // 1000 + 1 and p < N:
                p *= k
                l += 1
            assert p >= N, (mx, k)
            excess = p - N
        if k >= 10 or l >= 8:
            if excess < best[2] or (excess == best[2] and k <= best[0]):
                best = (k, l, excess)
        if l < k:
            break

    radix, n, excess = best
    assert radix ** n - N == excess and excess >= 0
    return radix, n


def check_search():
    expected = {100: (11, 2), 999: (10, 3), 10 ** 19: (56235, 4),
                2 ** 64 - 1: (2, 64)}
    for k in range(3, 78):
        expected[10 ** k - 1] = (10, k)
    for mx, pair in expected.items():
        got = find_radix(mx)
        assert got == pair, "search for %d gives %s, not %s" % (mx, got, pair)


# --- the cipher ----------------------------------------------------------------

def to_numerals(x, radix, n):
    out = [0] * n
    for i in range(n - 1, 0, -1):
        out[i] = x % radix
        x //= radix
    assert x < radix
    out[0] = x
    return out


def from_numerals(numerals, radix):
    y = 0
    for d in numerals:
        y = y * radix + d
    return y


def encrypt_passes(key, tweak, mx, x):
    """(ciphertext, number of FF1 passes the cycle walk took)."""
    radix, n = find_radix(mx)
    assert 0 <= x <= mx
    y = x
    passes = 0
    while True:
        y = from_numerals(ff1_model.ff1_encrypt(key, tweak, radix, to_numerals(y, radix, n)), radix)
        passes += 1
        if y <= mx:
            return y, passes


def encrypt(key, tweak, mx, x):
    return encrypt_passes(key, tweak, mx, x)[0]


def decrypt(key, tweak, mx, y):
    radix, n = find_radix(mx)
    assert 0 <= y <= mx
    x = y
    while True:
        x = from_numerals(ff1_model.ff1_decrypt(key, tweak, radix, to_numerals(x, radix, n)), radix)
        if x <= mx:
            return x


# --- cases ---------------------------------------------------------------------

def special_maxima():
    out = [100, 101, 120, 121, 255, 256, 999, 1000, 1023, 1024, 9999, 65535,
           65536, 99999, 10 ** 6 - 1, 10 ** 19, 2 ** 32 - 1, 2 ** 32,
           2 ** 63, 2 ** 64 - 1, 2 ** 64, 2 ** 128 - 1, 2 ** 255,
           2 ** 256 - 1, 2 ** 256 - 2, 36 ** 10 - 1, 26 ** 8 - 1,
           62 ** 12 - 1, 56235 ** 4 - 1, 56235 ** 4, 65535 ** 16 - 1,
           65535 ** 16 - 2, 3 ** 161 - 1, 7 ** 91 - 1]
    out += [10 ** k - 1 for k in range(3, 78, 4)]
    out += [10 ** k for k in range(3, 77, 6)]
    out += [2 ** k - 1 for k in range(7, 257, 9)]
    return out


def random_maxima(rng, count):
    out = []
    while len(out) < count:
        kind = rng.randrange(4)
        if kind == 0:
            bits = rng.randint(7, 64)
        elif kind == 1:
            bits = rng.randint(65, 128)
        elif kind == 2:
            bits = rng.randint(129, MAX_BITS)
        else:
            # Just below or above a power r^n, where the excess is tiny
            # and the search has to weigh close candidates.
            r = rng.randint(2, 60000)
            n = rng.randint(2, 30)
            v = r ** n + rng.randint(-3, 3)
            if MIN_MAX <= v < 2 ** MAX_BITS:
                out.append(v)
            continue
        v = rng.getrandbits(bits) | (1 << (bits - 1))
        if v >= MIN_MAX:
            out.append(v)
    return out


def pick_x(rng, mx, i):
    if i % 17 == 0:
        return 0
    if i % 17 == 1:
        return mx
    return rng.randint(0, mx)


def walking_cases(rng):
    """Cases whose first FF1 pass lands above Mx, from small domains where
    r^n - N is a sizeable share of r^n; some walk three times or more."""
    cases = []
    want_long = 6
    for mx in (100, 101, 105, 150, 200, 300, 700, 1100, 2000, 100000):
        found = 0
        tries = 0
        while found < 4 and tries < 5000:
            tries += 1
            key = bytes(rng.getrandbits(8) for _ in range(rng.choice((16, 24, 32))))
            tweak = bytes(rng.getrandbits(8) for _ in range(16)) if rng.getrandbits(1) else b""
            x = rng.randint(0, mx)
            y, passes = encrypt_passes(key, tweak, mx, x)
            if passes < 2:
                continue
            if found == 3 and passes < 3 and want_long > 0 and tries < 4000:
                continue
            if passes >= 3:
                want_long -= 1
            cases.append((key, tweak, mx, x, y))
            found += 1
    return cases


def main():
    try:
        ff1_model.check_samples()
        check_tables()
        check_search()
        rng = random.Random(SEED)
        maxima = special_maxima()
        maxima += random_maxima(rng, 1000 - len(maxima))
        lines = []
        for i, mx in enumerate(maxima):
            key = bytes(rng.getrandbits(8) for _ in range((16, 24, 32)[i % 3]))
            tweak = bytes(rng.getrandbits(8) for _ in range(16)) if i % 2 else b""
            x = pick_x(rng, mx, i)
            radix, n = find_radix(mx)
            y = encrypt(key, tweak, mx, x)
            if decrypt(key, tweak, mx, y) != x:
                raise AssertionError("decrypt does not undo encrypt for max %d" % mx)
            lines.append("%s %s %d %d %d %d %d" % (key.hex(), tweak.hex() or "-", mx,
                                                  radix, n, x, y))
        lines.append("# Cases whose first FF1 pass exceeds the largest value (cycle walking)")
        for key, tweak, mx, x, y in walking_cases(rng):
            radix, n = find_radix(mx)
            if decrypt(key, tweak, mx, y) != x:
                raise AssertionError("decrypt does not undo encrypt for max %d" % mx)
            lines.append("%s %s %d %d %d %d %d" % (key.hex(), tweak.hex() or "-", mx,
                                                  radix, n, x, y))
    except AssertionError as exc:
        print("ffxnum_model: check failed: %s" % exc, file=sys.stderr)
        return 1
    sys.stdout.write(HEADER)
    for line in lines:
        sys.stdout.write(line + "\n")
    return 0


HEADER = """\
# FFX over numbers vectors (FF1 over AES with radix search and cycle walking),
# from an independent Python model.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/ffxnum_model.py > tests/data/fpe/ffxnum_vectors.txt
# The model checks its FF1 against the nine NIST SP 800-38G samples, its radix
# search against the documented pairs (100 -> 11^2, 999 -> 10^3,
# 10^k - 1 -> 10^k, 10^19 -> 56235^4, 2^64 - 1 -> 2^64), and decrypts every
# case again.
#
# One case per line, fields separated by one space:
#     <key> <tweak> <max> <radix> <n> <x> <y>
#   key    AES key, 16, 24 or 32 bytes, hex
#   tweak  16 bytes hex, or - for none
#   max    Mx, the largest value of the domain (100 to 2^256 - 1), decimal
#   radix  r chosen by the radix search for N = Mx + 1, decimal
#   n      numeral count chosen with it (r^n >= N)
#   x      plaintext in [0, Mx], decimal
#   y      ciphertext in [0, Mx], decimal: FF1 under (r, n, tweak) repeated
#          until the value is at most Mx
"""

if __name__ == "__main__":
    sys.exit(main())
