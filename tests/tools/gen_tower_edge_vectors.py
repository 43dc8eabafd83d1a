#!/usr/bin/env python3
"""Known answers for the tower products at the edges of the limb arithmetic,
computed by tests/tools/tower_model.py: operands whose coefficients are p - 1,
p - 2, 0 and 1 (every addition of two of them carries out of the top limb when
p fills its limbs), over primes that fill their 4 and 6 limbs (the largest
primes below 2^256 and 2^384 over which the BN tower's X^12 - 2 is
irreducible), over the largest prime below 2^256 over which the same
tower on the non-residue 5 (X^12 - 5) is irreducible, and over the
parameter-set primes of the three towers.

Usage:
    python3 tests/tools/gen_tower_edge_vectors.py           rewrites tests/data/zqtk/tower_edges/
    python3 tests/tools/gen_tower_edge_vectors.py --check   recomputes, compares byte for byte

Line format: that of tests/tools/gen_tower_vectors.py (headers prime, flat,
level; vector lines mul, sqr, unisqr), one file per tower and prime,
<family>_p<bits>[_<tag>].txt.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tower_model import (Tower, binomial_irreducible_criterion, rand_elem,  # noqa: E402
                         self_check)
from gen_tower_vectors import BIG, FAMILIES, el, hx  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT_DIR = os.path.join(ROOT, "tests", "data", "zqtk", "tower_edges")

# Miller-Rabin with these bases is exact below 3.3e24 and, for the few
# candidates tried here, far beyond any chance of error above it.
BASES = (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71)


def is_probable_prime(n):
    if n < 2:
        return False
    for b in BASES:
        if n % b == 0:
            return n == b
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for b in BASES:
        x = pow(b, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def largest_prime_below(family, limit):
    """The largest prime p < limit over which the family's X^k - c is
    irreducible."""
    k, c = {f: (k, c) for f, k, c in FAMILIES + (("bn5", 12, 5),)}[family]
    p = limit - 1 if limit % 2 == 0 else limit - 2
    while True:
        if is_probable_prime(p) and binomial_irreducible_criterion(p, k, c):
            return p
        p -= 2


def largest_bn_prime_below(bits):
    """The largest prime p < 2^bits with X^12 - 2 irreducible over Fp."""
    return largest_prime_below("bn", 1 << bits)


def headroom_limit(bits):
    """2^bits less one unit of the top limb: the primes just below it have
    the top limb t = 2^(bits - 64 (limbs - 1)) - 2, so that h = (2^64 - 1) /
    (t + 1), the bound the library takes for h p < R, is exactly 2^(256 -
    bits) for 4 limbs (and alike for 6): 4 below 2^254, 8 below 2^253, the
    least that lets the first level's products run on unreduced sums with
    the non-residues 2 (BN) and 7 (BLS-24)."""
    return (1 << bits) - (1 << (64 * ((bits - 1) // 64)))


def edge_elements(L, label):
    p = L.p
    n = L.total
    shapes = [
        [p - 1] * n,                                      # every coefficient p - 1
        [p - 1 if i % 2 == 0 else 0 for i in range(n)],   # p - 1 and 0 alternating
        [p - 2 if i % 2 else p - 1 for i in range(n)],    # p - 1 and p - 2
        [p - 1] + [1] * (n - 1),
        [0] * (n - 1) + [p - 1],
        # k x reduced modulo p is k x - j p: where a square formed on
        # integers took it for k x, (a0 + a1)(a0 + k a1) - (k + 1) a0 a1
        # would go below zero (k = 2: x in [p/2, 2p/3); k = 7: [p/7, p/4))
        [3 * p // 5] * n,
        [2 * p // 9] * n,
    ]
    out = [L.from_coeffs(c) for c in shapes]
    out.append(rand_elem(L, label + "/random"))
    return out


def vectors_for(family, p, tag):
    T = Tower(family, p)
    self_check(T, rounds=1, heavy=False)
    lines = []

    def add(*toks):
        lines.append(" ".join(str(x) for x in toks))

    top = T.levels[-1]
    k = top.total
    add("#", "Tower products at the edges of the limb arithmetic,", family, "over a prime of",
        p.bit_length(), "bits" + (" (" + tag + ")" if tag else "") + ".")
    add("#", "Made by tests/tools/gen_tower_edge_vectors.py (model: tests/tools/tower_model.py);")
    add("#", "regenerate with: python3 tests/tools/gen_tower_edge_vectors.py; check with --check.")
    add("prime", hx(p))
    add("flat", k, T.c)
    for L in T.levels:
        nr = T.c if L.base.base is None else "X"
        add("level", L.name, L.total, L.base.name, L.degree, nr)
    for L in T.levels:
        F = T.flats[L.name]
        es = edge_elements(L, "%s/%d/%s/edge" % (family, p.bit_length(), L.name))
        for i, a in enumerate(es):
            for b in es[i:]:
                c = L.mul(a, b)
                assert T.to_flat(L, c) == F.mul(T.to_flat(L, a), T.to_flat(L, b))
                add("mul", L.name, el(L, a), el(L, b), el(L, c))
        for a in es:
            c = L.sqr(a)
            assert T.to_flat(L, c) == F.sqr(T.to_flat(L, a))
            add("sqr", L.name, el(L, a), el(L, c))
    # elements of the cyclotomic subgroup (the easy part of the final
    # exponentiation) made from the edge elements of the top level
    F = T.flats[top.name]
    for a in edge_elements(top, "%s/%d/unitary" % (family, p.bit_length()))[:3]:
        b = top.mul(top.frob(a, k // 2), top.inv(a))
        m = top.mul(top.frob(b, k // 6), b)
        fm = T.to_flat(top, m)
        assert F.mul(F.frob(fm, k // 2), fm) == F.one()
        c = top.sqr(m)
        assert T.to_flat(top, c) == F.sqr(fm)
        add("unisqr", top.name, el(top, m), el(top, c))
    return "\n".join(lines) + "\n"


def all_files():
    out = {}
    for family, _, _ in FAMILIES:
        p = BIG[family]
        out["%s_p%d.txt" % (family, p.bit_length())] = lambda f=family, p=p: vectors_for(f, p, "")
    for bits in (256, 384):
        out["bn_p%d_full.txt" % bits] = lambda b=bits: vectors_for("bn", largest_bn_prime_below(b),
                                                                  "the largest below 2^%d" % b)
    # the BN shape over the non-residue 5 at 4 limbs: the products by the
    # non-residue other than BN's doubling
    out["bn5_p256_full.txt"] = lambda: vectors_for("bn5", largest_prime_below("bn5", 1 << 256),
                                                   "the largest below 2^256")
    # the smallest headroom over which the quadratic first level's products
    # run on unreduced sums: 4 p < R for BN's non-residue 2 (4 and 6 limbs),
    # 8 p < R for BLS-24's 7
    for family, bits in (("bn", 254), ("bn", 382), ("bls24", 253)):
        out["%s_p%d_headroom.txt" % (family, bits)] = lambda f=family, b=bits: vectors_for(
            f, largest_prime_below(f, headroom_limit(b)), "the largest below 2^%d - 2^%d" % (b, 64 * ((b - 1) // 64)))
    return out


def main(argv):
    check = "--check" in argv[1:]
    bad = 0
    files = all_files()
    if not check:
        os.makedirs(OUT_DIR, exist_ok=True)
    for name in sorted(files):
        text = files[name]()
        path = os.path.join(OUT_DIR, name)
        if check:
            try:
                with open(path, "r", encoding="ascii", newline="") as fh:
                    if fh.read() != text:
                        print("differs:", path)
                        bad += 1
            except OSError:
                print("missing:", path)
                bad += 1
        else:
            with open(path, "w", encoding="ascii", newline="") as fh:
                fh.write(text)
    if check:
        extra = set(os.listdir(OUT_DIR)) - set(files) if os.path.isdir(OUT_DIR) else set()
        for name in sorted(extra):
            print("not made by the model:", os.path.join(OUT_DIR, name))
            bad += 1
        print("%d file(s) checked, %d differ" % (len(files), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
