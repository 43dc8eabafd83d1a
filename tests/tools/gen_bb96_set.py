#!/usr/bin/env python3
"""gen_bb96_set.py - a BB type-1 parameter set whose p is 96 octets (768
bits), a prime length that has no IETF identifier ({arc}.1.2.8.2 to .8.4
name 64, 128 and 192 octets).  Built with the independent model
tests/tools/tate_model.py: q is the 160-bit Solinas prime of the p512q160
set, h the first cofactor find_cofactor gives for 768 bits, P the cofactor
multiple of the point with y = 2, and P1, P2, P3 fixed multiples of P.

Writes tests/data/ibe_coders/bb_p96.txt: "name hex" lines of p, q and the
compressed points (02 or 03 by the parity of y, then x in 96 octets).

Usage: gen_bb96_set.py [--check]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tate_model as tm  # noqa: E402

OUT = os.path.join(HERE, '..', 'data', 'ibe_coders', 'bb_p96.txt')
Q = 0x8000000000000000000000000000000000020001


def compressed(curve, P):
    (x, _), (y, _) = P
    return bytes([2 | (y & 1)]) + x.to_bytes(96, 'big')


def build():
    h = tm.find_cofactor(Q, 768, 'bb_p96')
    curve = tm.Curve(Q, h, 'bb_p96')
    assert curve.p.bit_length() == 768
    base = curve.mul(h, curve.unpack(2))
    assert base is not None and curve.mul(Q, base) is None
    points = [base] + [curve.mul(k, base) for k in (0x1234567, 0x89abcdef, 0x13579bdf)]
    lines = ['# Written by tests/tools/gen_bb96_set.py (do not edit by hand).',
             'p %x' % curve.p, 'q %x' % Q]
    for name, P in zip(('P', 'P1', 'P2', 'P3'), points):
        lines.append('%s %s' % (name, compressed(curve, P).hex()))
    return '\n'.join(lines) + '\n'


def main():
    text = build()
    if '--check' in sys.argv[1:]:
        with open(OUT) as f:
            return 0 if f.read() == text else 1
    with open(OUT, 'w') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
