#!/usr/bin/env python3
"""gen_private_point_cases.py - private points for the BF and BB key imports
on the small type-1 curve of the models (y^2 = x^3 + 1 over p = 0x180017,
subgroup order q = 65537, cofactor 24; tests/data/tate/curves.txt), computed
here with plain integer arithmetic: points in the subgroup, points on the
curve outside it, points off the curve and coordinates not below p.

Writes tests/data/ibe_keys/private_points.txt:

    <scheme> <name> <verdict> <x1> <y1> [<x2> <y2>]

verdict "ok": the key import takes the point(s); "refused": it answers
ZK_ERROR_INVALID_INPUT (17) and the key stays empty.  The verdict follows
the import's rule from the arithmetic here: every point must lie on the
curve with coordinates below p; a BB point must also have order q (a BF
point given whole is held to the curve only).  Coordinates are hex of three
octets.  BB rows give both points of the key.

Usage: gen_private_point_cases.py [--check]
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, 'tests', 'data', 'ibe_keys', 'private_points.txt')
P, Q, H = 0x180017, 65537, 24
assert (P + 1) == Q * H and P % 4 == 3 and P % 3 == 2


def on_curve(pt):
    x, y = pt
    return (y * y - x * x * x - 1) % P == 0


def add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    (x1, y1), (x2, y2) = a, b
    if x1 == x2 and (y1 + y2) % P == 0:
        return None
    if a == b:
        lam = 3 * x1 * x1 * pow(2 * y1, -1, P) % P
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (lam * lam - x1 - x2) % P
    return (x3, (lam * (x1 - x3) - y1) % P)


def mul(k, pt):
    out = None
    while k:
        if k & 1:
            out = add(out, pt)
        pt = add(pt, pt)
        k >>= 1
    return out


def decompress(octets):
    x = int.from_bytes(octets[1:], 'big')
    y = pow((x ** 3 + 1) % P, (P + 1) // 4, P)
    if (y & 1) != (octets[0] & 1):
        y = P - y
    pt = (x, y)
    assert on_curve(pt)
    return pt


def lift(x):
    """A point with this x (the even y), or None."""
    r = (x ** 3 + 1) % P
    y = pow(r, (P + 1) // 4, P)
    if y * y % P != r:
        return None
    return (x, y if y % 2 == 0 else P - y)


def h3(v):
    return '%06x' % v


# The models' keys of alice@example.com (tests/fuzz/ibe_bf_fuzz.cpp and
# ibe_bb_fuzz.cpp carry the same values).
BF_KEY = decompress(bytes.fromhex('0210565e'))
BB_D0 = decompress(bytes.fromhex('0312f7d8'))
BB_D1 = decompress(bytes.fromhex('020efc02'))


def outside_subgroup():
    """An on-curve point whose order is not q: the first x that lifts to a
    point with q * P != O."""
    for x in range(2, P):
        pt = lift(x)
        if pt is not None and mul(Q, pt) is not None:
            return pt
    raise ValueError


def cases():
    for pt in (BF_KEY, BB_D0, BB_D1):
        assert mul(Q, pt) is None
    two = (P - 1, 0)             # order 2
    three = (0, 1)               # order 3
    assert on_curve(two) and on_curve(three) and mul(2, two) is None and mul(3, three) is None
    mixed = add(BB_D0, two)      # order 2q
    assert on_curve(mixed) and mul(Q, mixed) is not None
    wide = outside_subgroup()
    off = (BB_D0[0], (BB_D0[1] + 1) % P)
    assert not on_curve(off)
    neg = (BB_D0[0], P - BB_D0[1])
    assert mul(Q, neg) is None
    # x + p and y + p still fit three octets for these points?
    over = (BB_D0[0] + P, BB_D0[1]) if BB_D0[0] + P < 1 << 24 else None
    points = [('valid', None), ('negated', neg), ('off-curve', off), ('order-2', two), ('order-3', three),
              ('order-2q', mixed), ('outside-subgroup', wide)]
    if over is not None:
        points.append(('x-not-below-p', over))

    def usable(pt, need_order):
        x, y = pt
        if x >= P or y >= P or not on_curve(pt):
            return False
        return not need_order or mul(Q, pt) is None

    rows = []
    for name, pt in points:
        bf = pt if pt is not None else BF_KEY
        rows.append(('bf', name, 'ok' if usable(bf, False) else 'refused', bf))
        bb = pt if pt is not None else BB_D0
        verdict = 'ok' if usable(bb, True) and usable(BB_D1, True) else 'refused'
        rows.append(('bb', name + '-first', verdict, bb, BB_D1))
        if pt is not None:
            verdict = 'ok' if usable(pt, True) else 'refused'
            rows.append(('bb', name + '-second', verdict, BB_D0, pt))
    return rows


def build():
    out = ['# Written by tests/tools/gen_private_point_cases.py (do not edit by hand).',
           '# <scheme> <name> <verdict> <x1> <y1> [<x2> <y2>]  on y^2 = x^3 + 1 over p = 0x180017, q = 65537']
    for row in cases():
        scheme, name, verdict = row[:3]
        coords = []
        for pt in row[3:]:
            coords += [h3(pt[0]), h3(pt[1])]
        out.append(' '.join([scheme, name, verdict] + coords))
    return '\n'.join(out) + '\n'


def main():
    text = build()
    if '--check' in sys.argv[1:]:
        with open(OUT) as f:
            return 0 if f.read() == text else 1
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, 'w') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
