#!/usr/bin/env python3
"""ksinfo_ibe.py - the identity-based part of the local test key server's
information file, for tools/make-ksinfo: a Boneh-Franklin district (RFC 5091
type-1 curve y^2 = x^3 + 1 over a 512-bit p = 11 mod 12 with a 160-bit
Solinas order q, base point P, Ppub = s P) with its master secret s, a BB
type-1 district over that curve (P1 = alpha P, P2 = beta P, P3 = gamma P,
v = e(P1, P2)) with alpha, beta, gamma, and BBX districts of the sizes 2048
and 3072 (P1 = alpha P, P3 = gamma P, v = e(P, Q)^(alpha beta) over the
pairing set of the size) with their alpha, beta, gamma.

Everything follows from the seed: the same seed gives the same output.  The
curve and pairing arithmetic is that of the independent models beside the
tests (tests/tools/tate_model.py, tests/tools/ibe_element_model.py); Python
standard library only.

Usage: ksinfo_ibe.py SEED
Writes "name hex" lines (upper-case hexadecimal):
  bf_p bf_q               the prime and the order
  bf_base bf_ppub         04 || x || y, each coordinate in len(p) octets
  bf_secret               s in len(p) octets (item 0), as the key server's
                          BF master secret is read
  bb1024_p1 .. bb1024_p3  04 || x || y of P1, P2, P3 (len(p) octets each)
  bb1024_v                v as the two Fp coordinates of e(P1, P2), len(p) each
  bb1024_alpha .. _gamma  items 1 to 3, len(q) octets each
  bbx<size>_p1 _p3        04 || x || y, coordinates of the size's length
  bbx<size>_v             the pairing value's octets
  bbx<size>_alpha .. _gamma  items 10 to 15, len(r) octets each
"""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'tools'))
import tate_model as tm  # noqa: E402
import ibe_element_model as em  # noqa: E402

BBX_SIZES = (2048, 3072)


def scalar(seed, label, bound):
    """A value in [1, bound) from SHA-256 of the seed and a label."""
    return em.label_int('make-ksinfo %s %s' % (seed, label), bound)


def hexof(data):
    return data.hex().upper()


def point(x, y, width):
    return b'\x04' + x.to_bytes(width, 'big') + y.to_bytes(width, 'big')


def main(argv):
    if len(argv) != 2 or not argv[1]:
        sys.stderr.write('usage: ksinfo_ibe.py SEED\n')
        return 2
    seed = argv[1]
    out = []

    # Boneh-Franklin: p = q h - 1 with h a multiple of 12 drawn from the
    # seed, so p = 11 (mod 12) and the curve is supersingular with p + 1
    # points; P is a point of order q (cofactor h cleared).
    q = tm.Q160
    h = tm.find_cofactor(q, 512, 'make-ksinfo %s curve' % seed)
    E = tm.Curve(q, h)
    P = tm.generator(E, 'make-ksinfo %s base' % seed)
    assert E.mul_fp(q, P) is None, 'P is not of order q'
    s = scalar(seed, 'bf secret', q)
    bf = tm.BF(E, P, s)
    L = E.plen
    lq = (q.bit_length() + 7) // 8
    out.append(('bf_p', E.p.to_bytes(L, 'big')))
    out.append(('bf_q', q.to_bytes(lq, 'big')))
    out.append(('bf_base', point(P[0][0], P[1][0], L)))
    out.append(('bf_ppub', point(bf.Ppub[0][0], bf.Ppub[1][0], L)))
    out.append(('bf_secret', s.to_bytes(L, 'big')))

    # BB type 1 over the same curve and base point.
    alpha, beta, gamma = (scalar(seed, 'bb1024 ' + n, q) for n in ('alpha', 'beta', 'gamma'))
    bb = tm.BB1(E, P, alpha, beta, gamma)
    for name, A in (('p1', bb.P1), ('p2', bb.P2), ('p3', bb.P3)):
        out.append(('bb1024_' + name, point(A[0][0], A[1][0], L)))
    out.append(('bb1024_v', bb.v_bytes()))
    for name, value in (('alpha', alpha), ('beta', beta), ('gamma', gamma)):
        out.append(('bb1024_' + name, value.to_bytes(lq, 'big')))

    # BBX over the fixed pairing sets.
    for size in BBX_SIZES:
        X = em.BBXParams(size, label='make-ksinfo %s bbx' % seed)
        t, R = X.t, X.rlen
        out.append(('bbx%d_p1' % size, point(X.P1[0], X.P1[1], t)))
        out.append(('bbx%d_p3' % size, point(X.P3[0], X.P3[1], t)))
        out.append(('bbx%d_v' % size, X.S.gt_octets(X.v)))
        for name, value in (('alpha', X.alpha), ('beta', X.beta), ('gamma', X.gamma)):
            out.append(('bbx%d_%s' % (size, name), value.to_bytes(R, 'big')))

    sys.stdout.write(''.join('%s %s\n' % (name, hexof(value)) for name, value in out))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
