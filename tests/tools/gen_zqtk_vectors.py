#!/usr/bin/env python3
"""Vector files of the pairing library's arithmetic, computed by the
independent model in zqtk_model.py (standard library only).

Usage:
    python3 tests/tools/gen_zqtk_vectors.py           rewrites tests/data/zqtk/*.txt
    python3 tests/tools/gen_zqtk_vectors.py --check   recomputes them and compares
                                                      byte for byte, changes nothing

Every pseudo-random value comes from SHA-256 of a fixed label and a counter,
so the files are the same on every run and every Python 3.8 or later.
tests/unit/zqtk_model_vectors_test.cpp checks the library against them.
"""

import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zqtk_model as M  # noqa: E402

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "zqtk")
SCRIPT = "tests/tools/gen_zqtk_vectors.py"

HEADER = """\
# Made by {script} from the independent model tests/tools/zqtk_model.py
# (standard-library Python written from the description of the arithmetic,
# not from the library's code).  Regenerate with
#     python3 {script}
# and check with --check (ctest runs that as zqtk_vectors_model); the
# pseudo-random values are SHA-256 of fixed labels, so the file never drifts.
# Numbers are hexadecimal (a leading '-' for negative), '-' marks an unused
# field; tests/unit/zqtk_model_vectors_test.cpp reads this file.
"""


class Rng:
    """SHA-256 in counter mode under a label."""

    def __init__(self, label):
        self.label = label.encode()
        self.counter = 0

    def bits(self, n):
        """A value of exactly n bits (top bit set)."""
        out = b""
        while len(out) * 8 < n:
            out += hashlib.sha256(self.label + self.counter.to_bytes(8, "big")).digest()
            self.counter += 1
        v = int.from_bytes(out, "big") >> (len(out) * 8 - n)
        return v | (1 << (n - 1))

    def below(self, n):
        """1 .. n - 1."""
        return 1 + self.bits(n.bit_length() + 64) % (n - 1)


def h(v):
    if v is None:
        return "-"
    return "-" + format(-v, "x") if v < 0 else format(v, "x")


def hp(P):
    return [h(c) for c in P]


# ---- Curves ----------------------------------------------------------------

P256 = M.Curve(
    "P-256",
    0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF,
    -3,
    0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B,
    0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
    0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5,
    0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551,
    1,
)
SECP256K1 = M.Curve(
    "secp256k1",
    0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F,
    0,
    7,
    0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
    0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8,
    0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141,
    1,
)
BRAINPOOL = M.Curve(
    "brainpoolP256r1",
    0xA9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5377,
    0x7D5A0975FC2C3057EEF67530417AFFE7FB8055C126DC5C6CE94A4B44F330B5D9,
    0x26DC5C6CE94A4B44F330B5D9BBD77CBF958416295CF7E1CE6BCCDC18FF8C07B6,
    0x8BD2AEB9CB7E57CB2C4B482FFC81B7AFB9DE27E1E3BD23C23A4453BD9ACE3262,
    0x547EF835C3DAC4FD97F8461A14611DC9C27745132DED8E545C1D54C72F046997,
    0xA9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7,
    1,
)


def small_curve():
    """y^2 = x^3 + 2x + b over F_10007 with b chosen so that (3, 0) is on the
    curve, a point of order two.  The group has 9990 = 2 * 3^3 * 5 * 37
    points; its generator is a point of that order (the group is cyclic)."""
    p, a, x0 = 10007, 2, 3
    b = (-(x0 ** 3 + a * x0)) % p
    count = 1
    for x in range(p):
        r = (x * x * x + a * x + b) % p
        count += 1 if r == 0 else (2 if pow(r, (p - 1) // 2, p) == 1 else 0)
    assert count == 9990
    c = M.Curve("small10007", p, a, b, 0, 0, count, 1)
    for x in range(p):
        r = (x * x * x + a * x + b) % p
        if r == 0 or pow(r, (p - 1) // 2, p) != 1:
            continue
        y = pow(r, (p + 1) // 4, p)  # p = 3 mod 4
        P = (x, y, 1)
        if all(c.mul_binary(count // q, P) != M.INF for q in (2, 3, 5, 37)):
            c.gx, c.gy, c.G = x, y, P
            return c
    raise AssertionError("no generator")


SMALL = small_curve()
CURVES = [P256, SECP256K1, BRAINPOOL, SMALL]

for _c in CURVES:
    assert _c.on_curve(_c.gx, _c.gy)
    assert _c.mul_binary(_c.n, _c.G) == M.INF


def small_point_of_order(c, q):
    return c.mul_binary(c.n // q, c.G)


T2 = small_point_of_order(SMALL, 2)
P5 = small_point_of_order(SMALL, 5)
assert T2 == (3, 0, 1)

# Further primes for the field forms: FIPS 186 P-192, P-224, P-384, P-521
# and the two tiny primes 7 and 13.
P192 = 2 ** 192 - 2 ** 64 - 1
P224 = 2 ** 224 - 2 ** 96 + 1
P384 = 2 ** 384 - 2 ** 128 - 2 ** 96 + 2 ** 32 - 1
P521 = 2 ** 521 - 1
PRIMES = [c.p for c in CURVES] + [P192, P224, P384, P521, 7, 13]


def jac(c, P, z):
    """The Jacobian representation of affine P with the given Z."""
    p = c.p
    return (P[0] * z * z % p, P[1] * z * z * z % p, z % p)


# ---- Files -----------------------------------------------------------------

def curves_file():
    lines = ["# Curves y^2 = x^3 + a x + b over F_p, generator G = (gx, gy) of order n,",
             "# cofactor h.  The first three from SEC 2, FIPS 186 and RFC 5639; the",
             "# last is small (p = 10007) with the point (3, 0) of order two.",
             "#   <name> <p> <a> <b> <gx> <gy> <n> <h>"]
    for c in CURVES:
        lines.append(" ".join([c.name, h(c.p), h(c.a), h(c.b), h(c.gx), h(c.gy), h(c.n), h(c.h)]))
    return lines


def point_ops_file():
    lines = [
        "# Point operations with their exact results, coordinate for coordinate:",
        "# Jacobian doubling (jdbl), addition (jadd), subtraction (jsub), affine",
        "# doubling (adbl), addition (aadd), subtraction (asub), conversion to",
        "# affine form (affine) and negation (neg).  <objects> is 'two' when P and",
        "# Q are distinct point objects, 'same' when one object is passed as both,",
        "# '-' for a unary operation.  Values are the plain field values of X, Y, Z.",
        "#   <curve> <op> <objects> <X1> <Y1> <Z1> <X2> <Y2> <Z2> <X> <Y> <Z>",
    ]

    def add(c, op, objects, P, Q, R):
        q = hp(Q) if Q is not None else ["-", "-", "-"]
        lines.append(" ".join([c.name, op, objects] + hp(P) + q + hp(R)))

    for c in CURVES:
        rng = Rng("point-ops " + c.name)
        A1 = c.mul_binary(rng.below(c.n), c.G)
        A2 = c.mul_binary(rng.below(c.n), c.G)
        z1, z2, z3 = rng.below(c.p), rng.below(c.p), rng.below(c.p)
        J1, J1b, J2 = jac(c, A1, z1), jac(c, A1, z3), jac(c, A2, z2)
        junk1 = (rng.below(c.p), rng.below(c.p), 0)
        junk2 = (rng.below(c.p), rng.below(c.p), 0)
        # Jacobian doubling
        for P in (J1, A1, J2, junk1, M.INF):
            add(c, "jdbl", "-", P, None, c.jdouble(P))
        # Jacobian addition: general, mixed (Q affine), both affine, the
        # special cases
        add(c, "jadd", "two", J1, J2, c.jadd(J1, J2))
        add(c, "jadd", "two", J1, A2, c.jadd(J1, A2))
        add(c, "jadd", "two", A2, J1, c.jadd(A2, J1))
        add(c, "jadd", "two", A1, A2, c.jadd(A1, A2))
        add(c, "jadd", "same", J1, None, c.jadd(J1, J1, same=True))
        add(c, "jadd", "two", J1, J1b, c.jadd(J1, J1b))
        add(c, "jadd", "two", J1b, J1, c.jadd(J1b, J1))
        add(c, "jadd", "two", J1, c.neg(J1b), c.jadd(J1, c.neg(J1b)))
        add(c, "jadd", "two", junk1, J2, c.jadd(junk1, J2))
        add(c, "jadd", "two", J2, junk1, c.jadd(J2, junk1))
        add(c, "jadd", "two", junk1, junk2, c.jadd(junk1, junk2))
        # Jacobian subtraction
        add(c, "jsub", "two", J1, J2, c.jsub(J1, J2))
        add(c, "jsub", "two", J1, A2, c.jsub(J1, A2))
        add(c, "jsub", "two", A1, A2, c.jsub(A1, A2))
        add(c, "jsub", "same", J1, None, c.jsub(J1, J1, same=True))
        add(c, "jsub", "two", J1, J1b, c.jsub(J1, J1b))
        add(c, "jsub", "two", J1, c.neg(J1b), c.jsub(J1, c.neg(J1b)))
        add(c, "jsub", "two", junk1, J2, c.jsub(junk1, J2))
        add(c, "jsub", "two", J2, junk1, c.jsub(J2, junk1))
        add(c, "jsub", "two", junk1, junk2, c.jsub(junk1, junk2))
        # Affine operations
        for P in (A1, A2, junk1):
            add(c, "adbl", "-", P, None, c.adouble(P))
        add(c, "aadd", "two", A1, A2, c.aadd(A1, A2))
        add(c, "aadd", "same", A1, None, c.aadd(A1, A1, same=True))
        add(c, "aadd", "two", A1, A1, c.aadd(A1, A1))
        add(c, "aadd", "two", A1, c.neg(A1), c.aadd(A1, c.neg(A1)))
        add(c, "aadd", "two", junk1, A2, c.aadd(junk1, A2))
        add(c, "aadd", "two", A2, junk1, c.aadd(A2, junk1))
        add(c, "asub", "two", A1, A2, c.asub(A1, A2))
        add(c, "asub", "same", A1, None, c.asub(A1, A1, same=True))
        add(c, "asub", "two", A1, A1, c.asub(A1, A1))
        add(c, "asub", "two", A1, c.neg(A1), c.asub(A1, c.neg(A1)))
        add(c, "asub", "two", junk1, A2, c.asub(junk1, A2))
        add(c, "asub", "two", A2, junk1, c.asub(A2, junk1))
        # Conversion to affine form and negation
        for P in (J1, J2, A1, junk1):
            add(c, "affine", "-", P, None, c.to_affine(P))
        for P in (J1, A2, junk1):
            add(c, "neg", "-", P, None, c.neg(P))
        if c is SMALL:
            # The point of order two: Y = 0 in any representation.
            J = jac(c, T2, z1)
            add(c, "jdbl", "-", T2, None, c.jdouble(T2))
            add(c, "jdbl", "-", J, None, c.jdouble(J))
            add(c, "jadd", "same", J, None, c.jadd(J, J, same=True))
            add(c, "jadd", "two", J, T2, c.jadd(J, T2))
            add(c, "jsub", "two", J, T2, c.jsub(J, T2))
            add(c, "adbl", "-", T2, None, c.adouble(T2))
            add(c, "aadd", "two", T2, T2, c.aadd(T2, T2))
            add(c, "asub", "two", T2, T2, c.asub(T2, T2))
            add(c, "neg", "-", T2, None, c.neg(T2))
            add(c, "aadd", "two", P5, T2, c.aadd(P5, T2))
            add(c, "jadd", "two", jac(c, P5, z2), J, c.jadd(jac(c, P5, z2), J))
    return lines


def integers_file():
    lines = [
        "# Integer forms: the Jacobi symbol (a/n); the width-w NAF of k and the",
        "# joint sparse form of (k0, k1), digits least significant first as",
        "# decimal lists ('-' for none).",
        "#   jacobi <a> <n> <symbol>",
        "#   naf <w> <k> <count> <digits>",
        "#   jsf <k0> <k1> <count> <digits0> <digits1>",
    ]
    rng = Rng("integers")
    cases = [(0, 7), (2, 7), (3, 7), (5, 1), (0, 1), (30, 7), (21, 15), (1, 9), (9, 9), (10, 9)]
    for i in range(60):
        n = rng.bits(3 + (i * 11) % 300) | 1
        a = rng.bits(1 + (i * 17) % 320)
        cases.append((a, n))
    for c in CURVES:
        for a in (2, 3, c.gx, c.gy, c.p - 1):
            cases.append((a, c.p))
    for a, n in cases:
        lines.append(" ".join(["jacobi", h(a), h(n), str(M.jacobi(a, n))]))

    def dl(ds):
        return ",".join(str(d) for d in ds) if ds else "-"

    for w in range(1, 31):
        ks = [7, 0, 1, (1 << w) - 1, 1 << (w - 1), (1 << w) + 1, -5]
        ks += [rng.bits(1 + (w * 37 + j * 53) % 300) for j in range(3)]
        for k in ks:
            ds = M.naf(k, w)
            lines.append(" ".join(["naf", str(w), h(k), str(len(ds)), dl(ds)]))
    pairs = [(0, 0), (1, 1), (1, 0), (0, 1), (7, 3), (3, 7), (0xFFFF, 0x10001), (P256.n - 1, P256.n + 1)]
    for i in range(24):
        pairs.append((rng.bits(1 + (i * 13) % 260), rng.bits(1 + (i * 29) % 260)))
    for k0, k1 in pairs:
        d0, d1 = M.jsf(k0, k1)
        lines.append(" ".join(["jsf", h(k0), h(k1), str(len(d0)), dl(d0), dl(d1)]))
    return lines


def montgomery_file():
    lines = [
        "# Montgomery forms with R = 2^(64 n), n the number of 64-bit words of p:",
        "# one = R mod p; to = a R mod p; from = a R^-1 mod p; mul = a b R^-1 mod p;",
        "# sqr = a^2 R^-1 mod p; inv = x^-1 R mod p for a = x R (53 for a = 0).",
        "#   <op> <p> <a> <b> <status> <result>",
    ]
    for p in PRIMES:
        rng = Rng("montgomery %x" % p)
        lines.append(" ".join(["one", h(p), "-", "-", "0", h(M.mont_radix(p) % p)]))
        values = [0, 1, 2, p - 1, rng.below(p), rng.below(p)]
        for a in values:
            lines.append(" ".join(["to", h(p), h(a), "-", "0", h(M.to_mont(a, p))]))
            lines.append(" ".join(["from", h(p), h(a), "-", "0", h(M.from_mont(a, p))]))
            lines.append(" ".join(["sqr", h(p), h(a), "-", "0", h(M.mont_mul(a, a, p))]))
            if a == 0:
                lines.append(" ".join(["inv", h(p), h(a), "-", "53", "-"]))
            else:
                lines.append(" ".join(["inv", h(p), h(a), "-", "0", h(M.mont_inv(a, p))]))
        for a, b in ((values[4], values[5]), (p - 1, p - 1), (1, values[4]), (0, values[5])):
            lines.append(" ".join(["mul", h(p), h(a), h(b), "0", h(M.mont_mul(a, b, p))]))
    return lines


def octets_file():
    lines = [
        "# Octet forms.  A field element of F_p is its value big-endian in exactly",
        "# L = ceil(bitlength(p) / 8) bytes; reading takes any length ('-' is the",
        "# empty string, 18), a value above p fails with 17 and p itself reads 0.",
        "# A point is 04 || X || Y of its coordinates as stored (no conversion),",
        "# the point at infinity the single byte 00.",
        "#   element <p> <value> <octets>",
        "#   read <p> <octets> <status> <value>",
        "#   point <curve> <X> <Y> <Z> <octets>",
    ]
    for p in PRIMES:
        rng = Rng("octets %x" % p)
        L = M.octet_length(p)
        for v in (0, 1, 5 % p, p - 1, rng.below(p), rng.below(p) >> 9):
            lines.append(" ".join(["element", h(p), h(v), M.element_octets(v, p).hex()]))
        reads = [p.to_bytes(L, "big"), (p + 1).to_bytes(L, "big"), (p - 1).to_bytes(L, "big"),
                 b"\x01", b"\x00", b"\x00\x00" + (p - 2).to_bytes(L, "big"), b"\xff" * (L + 1), b""]
        if L > 1:
            reads.append((p - 1).to_bytes(L, "big")[1:])
        for o in reads:
            status, value = M.element_from_octets(o, p)
            lines.append(" ".join(["read", h(p), o.hex() or "-", str(status), h(value)]))
    for c in CURVES:
        rng = Rng("point octets " + c.name)
        A = c.mul_binary(rng.below(c.n), c.G)
        for P in (A, c.G, jac(c, A, rng.below(c.p)), (rng.below(c.p), rng.below(c.p), 0), M.INF):
            lines.append(" ".join(["point", c.name] + hp(P) + [c.point_octets(P).hex()]))
    return lines


def tables_file(plan):
    lines = [
        "# Precomputation tables, every entry with its exact X, Y, Z.  Comb table",
        "# for base P, window w and maximum bit length m: the entry at position",
        "# i - 2 is T(i) = sum over the set bits j of i of 2^(j D) P, D =",
        "# ceil(m / w), for i = 2 .. 2^w - 1.  NAFw table for window w: the entry",
        "# at position j is (2 j + 3) P for j = 0 .. 2^(w-2) - 2.",
        "#   <curve> comb <w> <m> <Px> <Py> <position> <X> <Y> <Z>",
        "#   <curve> nafw <w> - <Px> <Py> <position> <X> <Y> <Z>",
    ]
    for (c, kind, w, m, P) in plan:
        table = c.comb_table(P, w, m) if kind == "comb" else c.nafw_table(P, w)
        for pos, T in enumerate(table):
            lines.append(" ".join([c.name, kind, str(w), str(m) if m else "-", h(P[0]), h(P[1]), str(pos)]
                                  + hp(T)))
    return lines


def scalar_file():
    """Scalar multiples by every method; also returns the tables they use."""
    lines = [
        "# Scalar multiplication by each method, result in affine form or (0, 1, 0):",
        "# binary; comb (table input) and combwrap (comb for w >= 2, else binary);",
        "# nafw (table input), nafwwrap (NAFw for w >= 3, else binary) and",
        "# nafwbuild (builds its own table); twocomb (two tables) and twocombwrap",
        "# (two tables for w >= 2, else JSF); jsf.  A table belongs to its base",
        "# point, w and m (see tables.txt).  <P2x> 'same' passes P1's object as Q.",
        "#   <curve> <method> <w> <m> <k1> <P1x> <P1y> <k2> <P2x> <P2y> <status> <X> <Y> <Z>",
    ]
    plan = []
    tables = {}

    def table(c, kind, w, m, P):
        key = (c.name, kind, w, m, P)
        if key not in tables:
            tables[key] = c.comb_table(P, w, m) if kind == "comb" else c.nafw_table(P, w)
            plan.append((c, kind, w, m, P))
        return tables[key]

    def emit(c, method, w, m, k1, P1, k2, P2, status, R, p2_same=False):
        p2 = ["same", "-"] if p2_same else ([h(P2[0]), h(P2[1])] if P2 is not None else ["-", "-"])
        fields = [c.name, method, str(w) if w is not None else "-", str(m) if m is not None else "-",
                  h(k1), h(P1[0]), h(P1[1]), h(k2) if k2 is not None else "-"] + p2 + [str(status)]
        fields += hp(R) if status == 0 else ["-", "-", "-"]
        lines.append(" ".join(fields))

    for c in CURVES:
        rng = Rng("scalar " + c.name)
        n, b = c.n, c.n.bit_length()
        G = c.G
        Q = c.mul_binary(rng.below(n), G)
        rand = [rng.bits(b) for _ in range(3)]
        special = [0, 1, 2, 3, n - 1, n, n + 1, -1, -2, -(n - 1), -n, (1 << b) - 1]
        bitlens = sorted({1, 2, 8, 64, 128, b - 1, b} & set(range(1, b + 1)))
        varied = [rng.bits(l) for l in bitlens]

        # Binary method
        for k in special + rand + varied + [rng.bits(b + 7), -rng.bits(b)]:
            emit(c, "binary", None, None, k, G, None, None, 0, c.mul_binary(k, G))
        for k in [1, 2, rand[0], -rand[1]]:
            emit(c, "binary", None, None, k, Q, None, None, 0, c.mul_binary(k, Q))

        # Comb method, m = the order's bit length, w = 2 .. 6
        m = b
        comb_ks = [0, 1, 2, n - 1, n, (1 << m) - 1, -3, -n, rand[0], varied[len(varied) // 2]]
        for w in range(2, 7):
            t = table(c, "comb", w, m, G)
            for k in comb_ks + [1 << m, -(1 << m)]:
                status, R = c.mul_comb(k, w, m, G, t)
                emit(c, "comb", w, m, k, G, None, None, status, R)
        # A shorter m whose D does not divide evenly, on another base
        m2 = b // 2 + 3
        t = table(c, "comb", 4, m2, Q)
        for k in [1, (1 << m2) - 1, rng.bits(m2), rng.bits(m2 - 5), 1 << m2]:
            status, R = c.mul_comb(k, 4, m2, Q, t)
            emit(c, "comb", 4, m2, k, Q, None, None, status, R)
        for k in [rand[1], -rand[2]]:
            emit(c, "combwrap", 1, m, k, G, None, None, 0, c.mul_binary(k, G))
            status, R = c.mul_comb(k, 3, m, G, table(c, "comb", 3, m, G))
            emit(c, "combwrap", 3, m, k, G, None, None, status, R)

        # NAFw method, w = 3 .. 6
        nafw_ks = [0, 1, 2, 3, 5, 7, 9, 15, n - 1, n, -1, -7, -n, rand[0], varied[-2], (1 << b) - 1]
        for w in range(3, 7):
            t = table(c, "nafw", w, None, G)
            for k in nafw_ks:
                emit(c, "nafw", w, None, k, G, None, None, 0, c.mul_nafw(k, w, G, t))
        for k in [rand[1], -rand[2]]:
            for w in (1, 2):
                emit(c, "nafwwrap", w, None, k, G, None, None, 0, c.mul_binary(k, G))
            emit(c, "nafwwrap", 4, None, k, G, None, None, 0, c.mul_nafw(k, 4, G, table(c, "nafw", 4, None, G)))
            for w in (3, 5):
                emit(c, "nafwbuild", w, None, k, Q, None, None, 0, c.mul_nafw(k, w, Q, c.nafw_table(Q, w)))

        # Two-scalar comb; the second table may belong to an equal point
        pairs = [(rand[0], rand[1]), (0, 0), (0, rand[2]), (rand[2], 0), (n - 1, 1), (n, n), (1, n - 1),
                 ((1 << m) - 1, (1 << m) - 1), (1 << m, 1), (1, 1 << m)]
        for w in (2, 4, 6):
            t1, t2 = table(c, "comb", w, m, G), table(c, "comb", w, m, Q)
            for k1, k2 in pairs:
                status, R = c.mul_two_comb(w, m, k1, G, t1, k2, Q, t2)
                emit(c, "twocomb", w, m, k1, G, k2, Q, status, R)
            status, R = c.mul_two_comb(w, m, rand[1], G, t1, rand[2], G, t1)
            emit(c, "twocomb", w, m, rand[1], G, rand[2], G, status, R)
        for k1, k2 in pairs[:3]:
            emit(c, "twocombwrap", 1, m, k1, G, k2, Q, 0, c.mul_jsf(k1, G, k2, Q))
            status, R = c.mul_two_comb(3, m, k1, G, table(c, "comb", 3, m, G), k2, Q, table(c, "comb", 3, m, Q))
            emit(c, "twocombwrap", 3, m, k1, G, k2, Q, status, R)

        # JSF
        for k1, k2 in [(rand[0], rand[1]), (rand[2], 0), (0, rand[0]), (rand[1], rand[1]), (0, 0), (1, 1),
                       (n - 1, n + 1), (3, 7), (varied[1], rand[2])]:
            emit(c, "jsf", None, None, k1, G, k2, Q, 0, c.mul_jsf(k1, G, k2, Q))
        nG = c.neg(G)
        for k1, k2 in [(rand[0], rand[1]), (5, 5)]:
            emit(c, "jsf", None, None, k1, G, k2, G, 0, c.mul_jsf(k1, G, k2, G))
            emit(c, "jsf", None, None, k1, G, k2, nG, 0, c.mul_jsf(k1, G, k2, nG))
            emit(c, "jsf", None, None, k1, G, k2, None, 0, c.mul_jsf(k1, G, k2, G, same=True), p2_same=True)

        if c is SMALL:
            # Points of order 5 and 2: tables with the point at infinity in
            # them, every scalar below 2^m.
            t5 = table(c, "comb", 3, 6, P5)
            for k in range(64):
                status, R = c.mul_comb(k, 3, 6, P5, t5)
                emit(c, "comb", 3, 6, k, P5, None, None, status, R)
            t5b = table(c, "comb", 2, 5, P5)
            for k in range(0, 32, 3):
                status, R = c.mul_comb(k, 2, 5, P5, t5b)
                emit(c, "comb", 2, 5, k, P5, None, None, status, R)
            for w in (3, 4, 5):
                tn = table(c, "nafw", w, None, P5)
                for k in range(1, 21):
                    emit(c, "nafw", w, None, k, P5, None, None, 0, c.mul_nafw(k, w, P5, tn))
            for k in range(0, 8):
                emit(c, "binary", None, None, k, T2, None, None, 0, c.mul_binary(k, T2))
                emit(c, "binary", None, None, k, P5, None, None, 0, c.mul_binary(k, P5))
            for k1, k2 in [(1, 1), (3, 1), (4, 2), (2, 3), (5, 0), (7, 6)]:
                emit(c, "jsf", None, None, k1, P5, k2, T2, 0, c.mul_jsf(k1, P5, k2, T2))
                emit(c, "jsf", None, None, k1, P5, k2, P5, 0, c.mul_jsf(k1, P5, k2, P5))
            tT = table(c, "comb", 3, 6, T2)
            for k1, k2 in [(1, 1), (5, 3), (63, 62)]:
                status, R = c.mul_two_comb(3, 6, k1, P5, t5, k2, T2, tT)
                emit(c, "twocomb", 3, 6, k1, P5, k2, T2, status, R)
    return lines, plan


def build_all():
    scalar_lines, plan = scalar_file()
    return {
        "curves.txt": curves_file(),
        "point_ops.txt": point_ops_file(),
        "integers.txt": integers_file(),
        "montgomery.txt": montgomery_file(),
        "octets.txt": octets_file(),
        "tables.txt": tables_file(plan),
        "scalar_mul.txt": scalar_lines,
    }


def render(lines):
    """The header and the lines, a repeated case written once."""
    seen, kept = set(), []
    for line in lines:
        if line.startswith("#") or line not in seen:
            kept.append(line)
            seen.add(line)
    return HEADER.format(script=SCRIPT) + "\n".join(kept) + "\n"


def main():
    check = "--check" in sys.argv[1:]
    failed = 0
    for name, lines in build_all().items():
        path = os.path.join(OUT_DIR, name)
        text = render(lines)
        if check:
            try:
                with open(path, encoding="utf-8", newline="") as f:
                    old = f.read()
            except OSError:
                old = None
            if old != text:
                failed += 1
                print("differs from the model: " + path, file=sys.stderr)
            else:
                print("matches the model: " + name)
        else:
            os.makedirs(OUT_DIR, exist_ok=True)
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
