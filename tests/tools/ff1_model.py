#!/usr/bin/env python3
"""FF1 (NIST SP 800-38G, algorithms 7 and 8) and the FF1 vector file.

Usage:
    python3 tests/tools/ff1_model.py > tests/data/fpe/ff1_vectors.txt

The cipher below is written from SP 800-38G alone: NUM, NUM_radix, STR_radix,
the PRF (CBC-MAC of the block cipher under a zero IV), the P and Q blocks,
the extension of R into S and the ten Feistel rounds.  AES itself comes from
the `cryptography` package, used as single-block ECB and nothing more.

Before it writes anything the script checks the model against the nine FF1
samples that NIST publishes for SP 800-38G (AES-128, -192, -256; radix 10
with an empty and a 10-byte tweak, radix 36 with an 11-byte tweak), in both
directions, and checks that decryption undoes encryption for every random
case it emits.  Any failed check stops the script with status 1 and nothing
on stdout.

The random cases come from random.Random(SEED), so the file is reproducible
byte for byte.  ffxnum_model.py imports ff1_encrypt / ff1_decrypt from here.
"""

import random
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SEED = 0xFF1_38C
MAX_RADIX = 1 << 16          # SP 800-38G: radix in [2 .. 2^16]
MIN_DOMAIN = 100             # SP 800-38G: radix^minlen >= 100
MAX_LEN = (1 << 32) - 1      # SP 800-38G: maxlen <= 2^32 for FF1


class Aes:
    """Forward AES on single 16-byte blocks (CIPH_K of the standard)."""

    def __init__(self, key):
        if len(key) not in (16, 24, 32):
            raise ValueError("AES key must be 16, 24 or 32 bytes")
        self._enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()

    def block(self, data):
        assert len(data) == 16
        out = self._enc.update(bytes(data))
        assert len(out) == 16
        return out


# --- the standard's auxiliary functions (SP 800-38G section 4.5) -------------

def num(octets):
    """NUM(X): the integer whose big-endian byte string is X."""
    value = 0
    for byte in octets:
        value = value * 256 + byte
    return value


def num_radix(numerals, radix):
    """NUM_radix(X): numerals most significant first."""
    value = 0
    for digit in numerals:
        assert 0 <= digit < radix
        value = value * radix + digit
    return value


def str_radix(m, radix, value):
    """STR^m_radix(x): m numerals, most significant first."""
    assert 0 <= value < radix ** m
    out = [0] * m
    for i in range(m - 1, -1, -1):
        out[i] = value % radix
        value //= radix
    return out


def int_to_bytes(value, length):
    """[x]^s: x as an s-byte big-endian string."""
    assert 0 <= value < 256 ** length
    return value.to_bytes(length, "big")


def xor_bytes(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def ceil_log2_power(radix, v):
    """ceil(v * log2(radix)) computed exactly: the least e with 2^e >= radix^v."""
    power = radix ** v
    e = power.bit_length() - 1
    return e if (1 << e) == power else e + 1


def prf(aes, x):
    """PRF(X): CBC-MAC with a zero IV (SP 800-38G algorithm 6)."""
    assert len(x) % 16 == 0
    y = bytes(16)
    for j in range(0, len(x), 16):
        y = aes.block(xor_bytes(y, x[j:j + 16]))
    return y


# --- FF1 ---------------------------------------------------------------------

class Ff1Params:
    """The per-message values that both directions share (steps 1-5)."""

    def __init__(self, radix, n, tweak):
        if not 2 <= radix <= MAX_RADIX:
            raise ValueError("radix out of range")
        if n < 2 or n > MAX_LEN or radix ** n < MIN_DOMAIN:
            raise ValueError("length out of range")
        self.radix = radix
        self.n = n
        self.t = len(tweak)
        self.tweak = bytes(tweak)
        self.u = n // 2
        self.v = n - self.u
        self.b = (ceil_log2_power(radix, self.v) + 7) // 8
        self.d = 4 * ((self.b + 3) // 4) + 4
        self.p = (bytes([1, 2, 1]) + int_to_bytes(radix, 3) + bytes([10])
                  + bytes([self.u % 256]) + int_to_bytes(n, 4)
                  + int_to_bytes(self.t, 4))
        assert len(self.p) == 16
        self.pad = (-self.t - self.b - 1) % 16

    def round_value(self, aes, i, half):
        """y of round i, with `half` the numerals that go into Q."""
        q = (self.tweak + bytes(self.pad) + bytes([i])
             + int_to_bytes(num_radix(half, self.radix), self.b))
        assert len(q) % 16 == 0
        r = prf(aes, self.p + q)
        s = r
        j = 1
        while len(s) < self.d:
            s += aes.block(xor_bytes(r, int_to_bytes(j, 16)))
            j += 1
        return num(s[:self.d])


def ff1_encrypt(key, tweak, radix, numerals):
    """FF1.Encrypt(K, T, X) of SP 800-38G algorithm 7."""
    aes = Aes(key)
    pr = Ff1Params(radix, len(numerals), tweak)
    a = list(numerals[:pr.u])
    b = list(numerals[pr.u:])
    for i in range(10):
        y = pr.round_value(aes, i, b)
        m = pr.u if i % 2 == 0 else pr.v
        c = (num_radix(a, radix) + y) % radix ** m
        a, b = b, str_radix(m, radix, c)
    return a + b


def ff1_decrypt(key, tweak, radix, numerals):
    """FF1.Decrypt(K, T, Y) of SP 800-38G algorithm 8."""
    aes = Aes(key)
    pr = Ff1Params(radix, len(numerals), tweak)
    a = list(numerals[:pr.u])
    b = list(numerals[pr.u:])
    for i in range(9, -1, -1):
        y = pr.round_value(aes, i, a)
        m = pr.u if i % 2 == 0 else pr.v
        c = (num_radix(b, radix) - y) % radix ** m
        a, b = str_radix(m, radix, c), a
    return a + b


# --- the NIST samples ------------------------------------------------------------

ALPHABET36 = "0123456789abcdefghijklmnopqrstuvwxyz"
KEY128 = "2B7E151628AED2A6ABF7158809CF4F3C"
KEY192 = KEY128 + "EF4359D8D580AA4F"
KEY256 = KEY192 + "7F036D6F04FC6A94"
TWEAK10 = "39383736353433323130"
TWEAK11 = "3737373770717273373737"

# (name, key, tweak, radix, plaintext, ciphertext); texts over ALPHABET36.
NIST_SAMPLES = [
    ("Sample #1: AES-128, radix 10, empty tweak", KEY128, "", 10,
     "0123456789", "2433477484"),
    ("Sample #2: AES-128, radix 10, 10-byte tweak", KEY128, TWEAK10, 10,
     "0123456789", "6124200773"),
    ("Sample #3: AES-128, radix 36, 11-byte tweak", KEY128, TWEAK11, 36,
     "0123456789abcdefghi", "a9tv40mll9kdu509eum"),
    ("Sample #4: AES-192, radix 10, empty tweak", KEY192, "", 10,
     "0123456789", "2830668132"),
    ("Sample #5: AES-192, radix 10, 10-byte tweak", KEY192, TWEAK10, 10,
     "0123456789", "2496655549"),
    ("Sample #6: AES-192, radix 36, 11-byte tweak", KEY192, TWEAK11, 36,
     "0123456789abcdefghi", "xbj3kv35jrawxv32ysr"),
    ("Sample #7: AES-256, radix 10, empty tweak", KEY256, "", 10,
     "0123456789", "6657667009"),
    ("Sample #8: AES-256, radix 10, 10-byte tweak", KEY256, TWEAK10, 10,
     "0123456789", "1001623463"),
    ("Sample #9: AES-256, radix 36, 11-byte tweak", KEY256, TWEAK11, 36,
     "0123456789abcdefghi", "xs8a0azh2avyalyzuwd"),
]


def to_numerals(text):
    return [ALPHABET36.index(c) for c in text]


def check_samples():
    for name, key, tweak, radix, pt, ct in NIST_SAMPLES:
        k = bytes.fromhex(key)
        t = bytes.fromhex(tweak)
        x = to_numerals(pt)
        y = to_numerals(ct)
        if ff1_encrypt(k, t, radix, x) != y:
            raise AssertionError("FF1 encrypt disagrees with NIST " + name)
        if ff1_decrypt(k, t, radix, y) != x:
            raise AssertionError("FF1 decrypt disagrees with NIST " + name)


def check_helpers():
    # b of the standard, ceil(ceil(v*log2(radix))/8), against a float
    # evaluation away from exact powers of two.
    import math
    for radix in (2, 3, 10, 36, 255, 256, 257, 1000, 65535, 65536):
        for v in range(1, 70):
            exact = ceil_log2_power(radix, v)
            approx = v * math.log2(radix)
            if abs(approx - round(approx)) > 1e-6:
                assert exact == math.ceil(approx), (radix, v)
            else:
                assert exact == round(approx), (radix, v)
    assert str_radix(4, 10, 42) == [0, 0, 4, 2]
    assert num_radix([0, 0, 4, 2], 10) == 42
    assert num(b"\x01\x00") == 256


# --- random cases -----------------------------------------------------------

def min_length(radix):
    n = 2
    while radix ** n < MIN_DOMAIN:
        n += 1
    return n


def fmt(numerals):
    return ",".join(str(d) for d in numerals)


def pick_radix(rng, i):
    fixed = [2, 3, 7, 10, 16, 26, 36, 62, 64, 94, 255, 256, 257, 1000,
             4096, 10000, 65535, 65536]
    if i < len(fixed):
        return fixed[i]
    band = rng.randrange(3)
    if band == 0:
        return rng.randint(2, 16)
    if band == 1:
        return rng.randint(17, 256)
    return rng.randint(257, MAX_RADIX)


def pick_tweak_length(rng, pr_b, want_no_pad):
    if want_no_pad:
        # (-t - b - 1) mod 16 == 0: Q carries no zero padding.
        t = (-pr_b - 1) % 16
        choices = [t + 16 * k for k in range(3) if t + 16 * k <= 40]
        return rng.choice(choices)
    return rng.randint(0, 40)


def random_cases(rng):
    cases = []
    count = 300
    for i in range(count):
        radix = pick_radix(rng, i)
        lo = min_length(radix)
        if i % 10 == 0:
            n = lo                      # the shortest length the domain allows
        elif i % 10 == 1:
            n = lo + 1
        else:
            n = rng.randint(lo, 60)
        key = bytes(rng.getrandbits(8) for _ in range((16, 24, 32)[i % 3]))
        v = n - n // 2
        b = (ceil_log2_power(radix, v) + 7) // 8
        t = pick_tweak_length(rng, b, i % 4 == 0)
        tweak = bytes(rng.getrandbits(8) for _ in range(t))
        if i % 25 == 3:
            x = [0] * n
        elif i % 25 == 4:
            x = [radix - 1] * n
        else:
            x = [rng.randrange(radix) for _ in range(n)]
        cases.append((key, radix, tweak, x))
    # A few long strings: u reaches 256 and more, so P holds u mod 256, and
    # Q and S span many blocks.
    for radix, n in ((2, 512), (2, 515), (10, 600), (256, 513)):
        key = bytes(rng.getrandbits(8) for _ in range(rng.choice((16, 24, 32))))
        tweak = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 40)))
        x = [rng.randrange(radix) for _ in range(n)]
        cases.append((key, radix, tweak, x))
    return cases


def main():
    try:
        check_helpers()
        check_samples()
        rng = random.Random(SEED)
        lines = []
        for name, key, tweak, radix, pt, ct in NIST_SAMPLES:
            lines.append("# NIST SP 800-38G FF1 " + name)
            lines.append("%s %d %s %s %s" % (key.lower(), radix, tweak.lower() or "-",
                                             fmt(to_numerals(pt)), fmt(to_numerals(ct))))
        lines.append("# Random cases from the model (seed 0x%X)" % SEED)
        for key, radix, tweak, x in random_cases(rng):
            y = ff1_encrypt(key, tweak, radix, x)
            if ff1_decrypt(key, tweak, radix, y) != x:
                raise AssertionError("decrypt does not undo encrypt")
            if len(y) != len(x) or any(not 0 <= d < radix for d in y):
                raise AssertionError("ciphertext leaves the alphabet")
            lines.append("%s %d %s %s %s" % (key.hex(), radix, tweak.hex() or "-",
                                             fmt(x), fmt(y)))
    except AssertionError as exc:
        print("ff1_model: check failed: %s" % exc, file=sys.stderr)
        return 1

    out = sys.stdout
    out.write(HEADER)
    for line in lines:
        out.write(line + "\n")
    return 0


HEADER = """\
# FF1 (NIST SP 800-38G) vectors over AES, from an independent Python model.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/ff1_model.py > tests/data/fpe/ff1_vectors.txt
# The model checks itself against the nine NIST FF1 samples (listed first)
# and checks every random case by decrypting it again.
#
# One case per line, fields separated by one space:
#     <key> <radix> <tweak> <plaintext> <ciphertext>
#   key         AES key, 16, 24 or 32 bytes, hex
#   radix       2 to 65536, decimal
#   tweak       hex, or - for the empty tweak (0 to 40 bytes; about a quarter
#               of the random cases have (-t-b-1) mod 16 == 0, so Q has no
#               zero padding)
#   plaintext   numerals, most significant first, comma-separated decimal
#   ciphertext  FF1.Encrypt of the plaintext, same form and length
# Lengths run from the least n >= 2 with radix^n >= 100 up to 60, plus four
# long strings (512 to 600 numerals) where u mod 256 differs from u.
"""

if __name__ == "__main__":
    sys.exit(main())
