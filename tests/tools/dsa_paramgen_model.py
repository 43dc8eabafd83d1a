#!/usr/bin/env python3
"""Independent model of DSA domain-parameter generation by the FIPS 186-2
appendix 2 seed-and-counter procedure, with SHA-1 throughout, extended to
(L, N) = (2048, 224), (2048, 256) and (3072, 256).

Subprime q from a SEED of seedLen = ceil(N/8) bytes:
    U = SHA-1(SEED) XOR SHA-1(SEED + 1) on the first 20 bytes; for seedLen 28
    and 32 the bytes from 20 on are those of SEED + 1 (big-endian, modulo
    2^(8 seedLen)); then the top bit of U's first byte and bit 0 of its last
    byte are set: q = U.  (For N = 160 this is FIPS 186-2 appendix 2.2 step 3.)

Prime p, for counter = 0 .. 4095 with offset = 2 + counter * step,
step = floor(L/N) + 1 (7, 10, 9, 13 for the four sizes; 4 for the L = 512
example of FIPS 186-2 appendix 5):
    V_k = SHA-1(SEED + offset + k) for k = 0 .. ceil(bytesL/20) - 1
    X   = the bytesL-byte string whose last 20 bytes are V_0, the 20 before
          them V_1, and so on; the first, shorter piece is the LAST bytes of
          the final V (for L = 1024 this is FIPS's W + 2^(L-1) once the top
          bit is set)
    X  |= 2^(L-1);  c = X mod 2q;  p = X - (c - 1)
    p is taken when its bit L-1 is set and it is prime.
After 4096 counters without a prime, generation starts again with a new SEED.

Generator: g = h^((p-1)/q) mod p with h = 2.  FIPS 186-2 lets h grow
(3, 4, ...) while g = 1; g_for_h() below does that search.  The library
refuses a g below 2^31 and keeps h = 2; for every parameter set written by
the generator g >= 2^31, so both rules give h = 2 and the same g.

Primality: trial division by the odd primes below 2^16, then Miller-Rabin
with the fixed bases 2, 3, 5, ..., 229 (the first 50 primes; a composite is
refused at its first failing base).  The library derives its 50 bases from
SHA-1 of the candidate instead; both accept a prime, and a composite passing
either test has negligible probability, so the outcome is the same.

The library's random object: the Miller-Rabin test consumes nothing.  Per
subprime candidate it reads seedLen bytes (the SEED), so a scripted random
stream made of SEEDs is consumed seedLen bytes at a time until a SEED gives
a prime q (and again when 4096 counters give no p).  After p it reads
bytesL = L/8 bytes once per g attempt; those bytes do not enter g (h is
always 2), and one attempt suffices for every set written here.

Run directly for the self-test.
"""

import hashlib
import math

SIZES = ((1024, 160), (2048, 224), (2048, 256), (3072, 256))

_SMALL = [n for n in range(3, 2000, 2) if all(n % d for d in range(3, int(n ** 0.5) + 1, 2))]
_PRIMORIAL = math.prod(_SMALL)
_MORE = [n for n in range(2001, 1 << 16, 2) if all(n % d for d in _SMALL if d * d <= n)]
_PRIMORIAL2 = math.prod(_MORE)
_PRIMORIAL2_MAX = _MORE[-1]
MR_BASES = [2] + _SMALL[:49]
assert len(MR_BASES) == 50 and MR_BASES[-1] == 229


def sha1(b):
    return hashlib.sha1(b).digest()


def add_be(buf, value):
    """buf + value as a big-endian number modulo 2^(8 len)."""
    n = len(buf)
    return ((int.from_bytes(buf, "big") + value) % (1 << (8 * n))).to_bytes(n, "big")


def is_probable_prime(n):
    if n < 2:
        return False
    if n % 2 == 0:
        return n == 2
    if n < 2000:
        return n in _SMALL
    if math.gcd(n, _PRIMORIAL) != 1:
        return False
    if n > _PRIMORIAL2_MAX and math.gcd(n, _PRIMORIAL2 % n) != 1:
        return False
    d, a = n - 1, 0
    while d % 2 == 0:
        d //= 2
        a += 1
    for base in MR_BASES:
        b = pow(base, d, n)
        if b == 1 or b == n - 1:
            continue
        for _ in range(a - 1):
            b = b * b % n
            if b == n - 1:
                break
        else:
            return False
    return True


def step_of(L, N):
    return L // N + 1


def q_from_seed(seed):
    """The subprime candidate of one SEED (not yet tested)."""
    d1 = sha1(seed)
    s1 = add_be(seed, 1)
    d2 = sha1(s1)
    u = bytearray(s1)
    for j in range(min(20, len(seed))):
        u[j] = d1[j] ^ d2[j]
    u[0] |= 0x80
    u[-1] |= 0x01
    return int.from_bytes(bytes(u), "big")


def x_of(seed, L, offset):
    """The bytesL-byte X for one offset (top bit not yet set)."""
    nbytes = (L + 7) // 8
    out = bytearray(nbytes)
    end = nbytes
    k = 0
    while end > 0:
        d = sha1(add_be(seed, offset + k))
        take = min(20, end)
        out[end - take:end] = d[20 - take:]
        end -= take
        k += 1
    return int.from_bytes(bytes(out), "big")


def p_candidate(seed, L, N, q, counter):
    x = x_of(seed, L, 2 + counter * step_of(L, N)) | (1 << (L - 1))
    c = x % (2 * q)
    return x - (c - 1)


def find_p(seed, L, N, q, counters=4096):
    """(counter, p) of the first prime, or None after `counters` counters."""
    for counter in range(counters):
        p = p_candidate(seed, L, N, q, counter)
        if p >> (L - 1) and is_probable_prime(p):
            return counter, p
    return None


def g_for_h(p, q, h=2):
    """FIPS 186-2 appendix 2.2: the first h from the given one whose
    h^((p-1)/q) mod p exceeds 1, and that g."""
    e = (p - 1) // q
    while True:
        g = pow(h, e, p)
        if g > 1:
            return h, g
        h += 1


def generate(seed, L, N):
    """Parameters from one SEED: a dict with q_prime, and when q is prime
    and a p was found: counter, p, q, h, g.  (Otherwise the library draws a
    new SEED.)"""
    q = q_from_seed(seed)
    r = {"seed": seed, "q": q, "q_prime": is_probable_prime(q)}
    if not r["q_prime"]:
        return r
    found = find_p(seed, L, N, q)
    if found is None:
        r["counter"] = None
        return r
    r["counter"], r["p"] = found
    r["h"], r["g"] = g_for_h(r["p"], q)
    return r


class ScriptedRandom:
    """A random source that hands out given bytes (or, with a function, as
    many as asked of it) and records what was read."""

    def __init__(self, source):
        self.source = source
        self.read = b""

    def __call__(self, n):
        if callable(self.source):
            out = self.source(n)
        else:
            out = self.source[len(self.read):len(self.read) + n]
            assert len(out) == n, "scripted bytes exhausted"
        self.read += out
        return out


def generate_from_random(rand, L, N):
    """The generation as the library reads its random object `rand` (a
    function of a byte count): SEEDs of seedLen bytes until one gives a
    parameter set, then bytesL bytes for the g attempt.  Returns (result,
    rejected SEEDs)."""
    slen = (N + 7) // 8
    rejected = []
    while True:
        seed = rand(slen)
        r = generate(seed, L, N)
        if r.get("p") is not None:
            rand((L + 7) // 8)
            return r, rejected
        rejected.append(seed)


def check_params(r, L, N):
    p, q, g = r["p"], r["q"], r["g"]
    assert p.bit_length() == L and q.bit_length() == N
    assert (p - 1) % q == 0  # p and q were found prime by generate()
    assert 1 < g < p and pow(g, q, p) == 1
    assert g >= 1 << 31, "g below 2^31: the library would refuse it"


# FIPS 186-2 appendix 5 (with SHA-1): L = 512, counter 105, h = 2.
APP5_SEED = bytes.fromhex("d5014e4b60ef2ba8b6211b4062ba3224e0427dd3")
APP5_COUNTER = 105
APP5_Q = int("c773218c737ec8ee993b4f2ded30f48edace915f", 16)
APP5_P = int("8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5"
             "d0762fc5b7210eafc2e9adac32ab7aac49693dfbf83724c2ec0736ee31c80291", 16)
APP5_G = int("626d027839ea0a13413163a55b4cb500299d5522956cefcb3bff10f399ce2c2e"
             "71cb9de5fa24babf58e5b79521925c9cc42e9f6f464b088cc572af53e6d78802", 16)


def self_check():
    # Primality test.
    assert [n for n in range(100) if is_probable_prime(n)] == \
        [2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79,
         83, 89, 97]
    for n in (561, 1105, 3215031751, 2152302898747, 3474749660383, 341550071728321,
              3825123056546413051, 318665857834031151167461):
        assert not is_probable_prime(n), n  # Carmichael and strong pseudoprimes
    assert is_probable_prime(2 ** 127 - 1) and not is_probable_prime(2 ** 128 + 1)
    assert is_probable_prime(2 ** 521 - 1) and not is_probable_prime(2 ** 523 - 1)
    # Big-endian addition wraps.
    assert add_be(bytes.fromhex("000000ffffffff"), 1) == bytes.fromhex("00000100000000")
    assert add_be(b"\xff" * 4, 1) == b"\x00" * 4
    # The steps of the four sizes.
    assert [step_of(L, N) for L, N in SIZES] == [7, 10, 9, 13]
    # FIPS 186-2 appendix 5: q from its SEED, p at counter 105 with L = 512,
    # g for h = 2; no counter before 105 gives a prime.
    q = q_from_seed(APP5_SEED)
    assert q == APP5_Q and is_probable_prime(q)
    assert step_of(512, 160) == 4
    assert find_p(APP5_SEED, 512, 160, q) == (APP5_COUNTER, APP5_P)
    assert g_for_h(APP5_P, APP5_Q) == (2, APP5_G)
    # X for L = 1024 is FIPS's W + 2^(L-1): V_0 .. V_5 whole, V_6 mod 2^63.
    seed = bytes(range(1, 21))
    off = 2 + 3 * 7
    v = [int.from_bytes(sha1(add_be(seed, off + k)), "big") for k in range(7)]
    w = sum(v[k] << (160 * k) for k in range(6)) + ((v[6] % (1 << 63)) << 960)
    assert x_of(seed, 1024, off) | (1 << 1023) == w + (1 << 1023)
    # For N = 224 the bytes 20..27 of q are those of SEED + 1, last bit set.
    seed = bytes([0x11] * 27 + [0x20])
    qb = q_from_seed(seed).to_bytes(28, "big")
    assert qb[20:27] == add_be(seed, 1)[20:27] and qb[27] == add_be(seed, 1)[27] | 1
    # A SEED of all 0xff: SEED + 1 is zero.
    seed = b"\xff" * 20
    qb = q_from_seed(seed).to_bytes(20, "big")
    d = bytes(a ^ b for a, b in zip(sha1(seed), sha1(b"\x00" * 20)))
    assert qb == bytes([d[0] | 0x80]) + d[1:19] + bytes([d[19] | 1])
    # The h search: h = 2 gives g = 1 for p = 31, q = 5 (2^6 = 64 = 2 mod 31
    # is no 1) -- find a small set where it does and check the search moves on.
    for p in range(5, 2000):
        if not is_probable_prime(p):
            continue
        for q in range(3, p):
            if (p - 1) % q == 0 and is_probable_prime(q) and pow(2, (p - 1) // q, p) == 1:
                h, g = g_for_h(p, q)
                assert h > 2 and g > 1 and pow(g, q, p) == 1
                assert all(pow(k, (p - 1) // q, p) == 1 for k in range(2, h))
                break
        else:
            continue
        break
    else:
        raise AssertionError("no small set with g = 1 at h = 2")


if __name__ == "__main__":
    self_check()
    print("dsa_paramgen_model: self-test passed")
