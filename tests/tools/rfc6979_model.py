#!/usr/bin/env python3
"""Independent model of DSA and ECDSA signing with the deterministic k of
RFC 6979 section 3.2, and of DSA / ECDSA verification (FIPS 186-4 sections
4.6 - 4.7 and 6.4), over the NIST prime curves P-192, P-224 and P-256 with
the constants of FIPS 186-4 appendix D.1.2.

Digests are Python's hashlib (SHA-1, SHA-224, SHA-256, SHA-384, SHA-512);
HMAC is Python's hmac module.  A digest longer than q (or n) is cut to its
leftmost qlen bits (bits2int); k is found by the HMAC_DRBG-like loop of
RFC 6979 3.2 steps a to h, and a k giving r = 0 or s = 0 moves the loop on
(section 3.4; it never happens for the published keys).

Run directly for the self-test (RFC 6979 appendix A.1's worked example and
the curves' own checks).
"""

import hashlib
import hmac

HASHES = {
    "SHA-1": hashlib.sha1,
    "SHA-224": hashlib.sha224,
    "SHA-256": hashlib.sha256,
    "SHA-384": hashlib.sha384,
    "SHA-512": hashlib.sha512,
}


class Curve:
    """y^2 = x^3 - 3x + b over GF(p), base point G of prime order n."""

    def __init__(self, name, p, b, n, gx, gy):
        self.name, self.p, self.a, self.b, self.n = name, p, p - 3, b, n
        self.g = (gx, gy)
        self.size = (p.bit_length() + 7) // 8

    def on_curve(self, pt):
        if pt is None:
            return True
        x, y = pt
        return 0 <= x < self.p and 0 <= y < self.p and (y * y - (x * x * x + self.a * x + self.b)) % self.p == 0

    def add(self, p1, p2):
        if p1 is None:
            return p2
        if p2 is None:
            return p1
        p = self.p
        (x1, y1), (x2, y2) = p1, p2
        if x1 == x2:
            if (y1 + y2) % p == 0:
                return None
            lam = (3 * x1 * x1 + self.a) * pow(2 * y1, -1, p) % p
        else:
            lam = (y2 - y1) * pow(x2 - x1, -1, p) % p
        x3 = (lam * lam - x1 - x2) % p
        return (x3, (lam * (x1 - x3) - y1) % p)

    def mul(self, k, pt):
        result = None
        addend = pt
        while k:
            if k & 1:
                result = self.add(result, addend)
            addend = self.add(addend, addend)
            k >>= 1
        return result


# FIPS 186-4 appendix D.1.2.
P192 = Curve(
    "P-192",
    p=2 ** 192 - 2 ** 64 - 1,
    b=0x64210519E59C80E70FA7E9AB72243049FEB8DEECC146B9B1,
    n=0xFFFFFFFFFFFFFFFFFFFFFFFF99DEF836146BC9B1B4D22831,
    gx=0x188DA80EB03090F67CBF20EB43A18800F4FF0AFD82FF1012,
    gy=0x07192B95FFC8DA78631011ED6B24CDD573F977A11E794811)
P224 = Curve(
    "P-224",
    p=2 ** 224 - 2 ** 96 + 1,
    b=0xB4050A850C04B3ABF54132565044B0B7D7BFD8BA270B39432355FFB4,
    n=0xFFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D,
    gx=0xB70E0CBD6BB4BF7F321390B94A03C1D356C21122343280D6115C1D21,
    gy=0xBD376388B5F723FB4C22DFE6CD4375A05A07476444D5819985007E34)
P256 = Curve(
    "P-256",
    p=2 ** 256 - 2 ** 224 + 2 ** 192 + 2 ** 96 - 1,
    b=0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B,
    n=0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551,
    gx=0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
    gy=0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)
CURVES = {c.name: c for c in (P192, P224, P256)}
# P-192 and P-224 as published: p = 6277101735386680763835789423207666416083908700390324961279 and
# 26959946667150639794667015087019630673557916260026308143510066298881.
assert P192.p == 6277101735386680763835789423207666416083908700390324961279
assert P224.p == 26959946667150639794667015087019630673557916260026308143510066298881


def bits2int(b, qlen):
    v = int.from_bytes(b, "big")
    blen = 8 * len(b)
    return v >> (blen - qlen) if blen > qlen else v


def int2octets(x, q):
    return x.to_bytes((q.bit_length() + 7) // 8, "big")


def bits2octets(b, q):
    return int2octets(bits2int(b, q.bit_length()) % q, q)


def k_candidates(q, x, h1, hash_name):
    """The k values of RFC 6979 3.2, in order (an endless generator)."""
    hf = HASHES[hash_name]
    qlen = q.bit_length()
    hlen = hf().digest_size
    v = b"\x01" * hlen
    k = b"\x00" * hlen
    xo = int2octets(x, q)
    ho = bits2octets(h1, q)
    k = hmac.new(k, v + b"\x00" + xo + ho, hf).digest()
    v = hmac.new(k, v, hf).digest()
    k = hmac.new(k, v + b"\x01" + xo + ho, hf).digest()
    v = hmac.new(k, v, hf).digest()
    while True:
        t = b""
        while 8 * len(t) < qlen:
            v = hmac.new(k, v, hf).digest()
            t += v
        cand = bits2int(t, qlen)
        if 1 <= cand < q:
            yield cand
        k = hmac.new(k, v + b"\x00", hf).digest()
        v = hmac.new(k, v, hf).digest()


def dsa_sign_with_k(p, q, g, x, h1, k):
    r = pow(g, k, p) % q
    s = pow(k, -1, q) * (bits2int(h1, q.bit_length()) + x * r) % q
    return r, s


def dsa_sign(p, q, g, x, h1, hash_name):
    """(k, r, s) of the deterministic signature of digest h1."""
    for k in k_candidates(q, x, h1, hash_name):
        r, s = dsa_sign_with_k(p, q, g, x, h1, k)
        if r and s:
            return k, r, s


def dsa_verify(p, q, g, y, h1, r, s):
    if not (0 < r < q and 0 < s < q):
        return False
    w = pow(s, -1, q)
    u1 = bits2int(h1, q.bit_length()) * w % q
    u2 = r * w % q
    return pow(g, u1, p) * pow(y, u2, p) % p % q == r


def ecdsa_sign_with_k(curve, d, h1, k):
    n = curve.n
    r = curve.mul(k, curve.g)[0] % n
    s = pow(k, -1, n) * (bits2int(h1, n.bit_length()) + d * r) % n
    return r, s


def ecdsa_sign(curve, d, h1, hash_name):
    for k in k_candidates(curve.n, d, h1, hash_name):
        r, s = ecdsa_sign_with_k(curve, d, h1, k)
        if r and s:
            return k, r, s


def ecdsa_verify(curve, q_pt, h1, r, s):
    n = curve.n
    if q_pt is None or not curve.on_curve(q_pt) or curve.mul(n, q_pt) is not None:
        return False
    if not (0 < r < n and 0 < s < n):
        return False
    w = pow(s, -1, n)
    u1 = bits2int(h1, n.bit_length()) * w % n
    u2 = r * w % n
    pt = curve.add(curve.mul(u1, curve.g), curve.mul(u2, q_pt))
    return pt is not None and pt[0] % n == r


def self_check():
    # RFC 6979 A.1: the worked example (K-163's order, SHA-256 of "sample").
    q = 0x4000000000000000000020108A2E0CC0D99F8A5EF
    x = 0x09A4D6792295A7F730FC3F2B49CBC0F62E862272F
    h1 = hashlib.sha256(b"sample").digest()
    assert q.bit_length() == 163
    assert int2octets(x, q).hex() == "009a4d6792295a7f730fc3f2b49cbc0f62e862272f"
    assert bits2octets(h1, q).hex() == "01795edf0d54db760f156d0dac04c0322b3a204224"
    assert next(k_candidates(q, x, h1, "SHA-256")) == 0x23AF4074C90A02B3FE61D286D5C87F425E6BDD81B
    # The curves: G on the curve and of order n.
    for c in CURVES.values():
        assert c.on_curve(c.g) and c.mul(c.n, c.g) is None
        assert c.mul(c.n - 1, c.g) == (c.g[0], c.p - c.g[1])
    # Sign and verify round trip, and a changed digest fails.
    c = P256
    d = 0x1234567
    qpt = c.mul(d, c.g)
    h1 = hashlib.sha256(b"x").digest()
    k, r, s = ecdsa_sign(c, d, h1, "SHA-256")
    assert ecdsa_verify(c, qpt, h1, r, s)
    assert not ecdsa_verify(c, qpt, hashlib.sha256(b"y").digest(), r, s)


if __name__ == "__main__":
    self_check()
    print("rfc6979_model: self-test passed")
