#!/usr/bin/env python3
"""ksinfo_ibe.py - the identity-based part of the local test key server's
information file, for tools/make-ksinfo: a Boneh-Franklin district (RFC 5091
type-1 curve y^2 = x^3 + 1 over a 512-bit p = 11 mod 12 with a 160-bit
Solinas order q, base point P, Ppub = s P) with its master secret s, a BB
type-1 district over that curve (P1 = alpha P, P2 = beta P, P3 = gamma P,
v = e(P1, P2)) with alpha, beta, gamma, BB type-1 districts of the sizes 2048
and 3072 over curves of their own (RFC 5091: a 1024-bit p with a 224-bit q,
a 1536-bit p with a 256-bit q), and BBX districts of the sizes 2048 and 3072
(with --large also 7680 and 15360: P1 = alpha P, P3 = gamma P,
v = e(P, Q)^(alpha beta) over the pairing set of the size) with their alpha,
beta, gamma.

The BB curves of the sizes 2048 and 3072 are fixed (the search for their
prime takes seconds): their cofactor is found as find_cofactor of
tests/tools/tate_model.py finds it, from the start that function draws from
its label, BB_CURVES giving how many steps of 12 on the first prime lies
(python3 -c 'import tate_model as tm; print(tm.find_cofactor(q, pbits,
label))' gives it again).  The BBX sets of the sizes 7680 and 15360 take
seconds each, so they are written only when asked for (--large).

Everything else follows from the seed: the same seed gives the same output.  The
curve and pairing arithmetic is that of the independent models beside the
tests (tests/tools/tate_model.py, tests/tools/ibe_element_model.py), but
for the BBX points P1 and P3, multiplied here in Jacobian coordinates (the
same affine points as pairing_model.aff_mul, without its inversion per
step); Python standard library only.

Usage: ksinfo_ibe.py [--large] SEED
Writes "name hex" lines (upper-case hexadecimal):
  bf_p bf_q               the prime and the order
  bf_base bf_ppub         04 || x || y, each coordinate in len(p) octets
  bf_secret               s in len(p) octets (item 0), as the key server's
                          BF master secret is read
  bb1024_p1 .. bb1024_p3  04 || x || y of P1, P2, P3 (len(p) octets each)
  bb1024_v                v as the two Fp coordinates of e(P1, P2), len(p) each
  bb1024_alpha .. _gamma  items 1 to 3, len(q) octets each
  bb<size>_p bb<size>_q bb<size>_base   for 2048 and 3072: the curve
  bb<size>_p1 .. _p3, _v, _alpha .. _gamma   as for 1024, over that curve
                          (items 4 to 9)
  bbx<size>_p1 _p3        04 || x || y, coordinates of the size's length
  bbx<size>_v             the pairing value's octets
  bbx<size>_alpha .. _gamma  items 10 to 15 (with --large 10 to 21),
                          len(r) octets each
"""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'tools'))
import tate_model as tm  # noqa: E402
import ibe_element_model as em  # noqa: E402
import pairing_model as pm  # noqa: E402

BBX_SIZES = (2048, 3072)
BBX_LARGE_SIZES = (7680, 15360)

# The BB type-1 curves of the sizes 2048 and 3072: size -> (bits of p,
# Solinas order q = 2^a - 2^b + c, steps of 12 from find_cofactor's start
# to the cofactor of the first prime p = q h - 1).
BB_CURVES = {
    2048: (1024, (1 << 224) - (1 << 212) + 1, 75),
    3072: (1536, (1 << 256) - (1 << 194) - 1, 932),
}


def curve_label(size):
    return 'make-ksinfo bb%d curve' % size


def fixed_cofactor(q, pbits, label, steps):
    """find_cofactor's start for label, then steps of 12 (no primality
    search: the steps were counted once)."""
    lo = (1 << (pbits - 1)) // q + 1
    hi = (1 << pbits) // q
    start = int.from_bytes(hashlib.sha256(label.encode()).digest() * 8, 'big')
    h = lo + start % ((hi - lo) // 2)
    h += 12 - h % 12
    return h + 12 * steps


def bb_district(out, seed, size, E, P):
    """P1, P2, P3, v and alpha, beta, gamma of a BB type-1 set over E."""
    q, L = E.q, E.plen
    lq = (q.bit_length() + 7) // 8
    alpha, beta, gamma = (scalar(seed, 'bb%d %s' % (size, n), q) for n in ('alpha', 'beta', 'gamma'))
    P1, P2, P3 = (E.mul_fp(k, P) for k in (alpha, beta, gamma))
    for name, A in (('p1', P1), ('p2', P2), ('p3', P3)):
        out.append(('bb%d_%s' % (size, name), point(A[0][0], A[1][0], L)))
    v = E.tate_modified(P1, P2)
    out.append(('bb%d_v' % size, v[0].to_bytes(L, 'big') + v[1].to_bytes(L, 'big')))
    for name, value in (('alpha', alpha), ('beta', beta), ('gamma', gamma)):
        out.append(('bb%d_%s' % (size, name), value.to_bytes(lq, 'big')))


def bbx_district(out, seed, size):
    """P1 = alpha G1, P3 = gamma G1, v = e(G1, G2)^(alpha beta) over the
    pairing set of the size (the values of ibe_element_model.BBXParams for
    the label, without its second pairing)."""
    name, t, rlen = em.BBX_SIZES[size]
    S = pm.PairingSet(name)
    r = S.r
    label = 'make-ksinfo %s bbx' % seed
    alpha, beta, gamma = (em.label_int('%s %s %d' % (label, n, size), r) for n in ('alpha', 'beta', 'gamma'))
    P1 = g1_mul(S.Fp.p, S.G1, alpha)
    P3 = g1_mul(S.Fp.p, S.G1, gamma)
    v = S.GT.pow(pm.pairing(S, S.G1, S.G2), alpha * beta % r)
    out.append(('bbx%d_p1' % size, point(P1[0], P1[1], t)))
    out.append(('bbx%d_p3' % size, point(P3[0], P3[1], t)))
    out.append(('bbx%d_v' % size, S.gt_octets(v)))
    for n, value in (('alpha', alpha), ('beta', beta), ('gamma', gamma)):
        out.append(('bbx%d_%s' % (size, n), value.to_bytes(rlen, 'big')))


def g1_mul(p, A, n):
    """n A on y^2 = x^3 + b over Fp, for 0 < n < the order of A: the
    affine point pairing_model.aff_mul gives, computed in Jacobian
    coordinates with one inversion at the end (aff_mul inverts at every
    step, which made the BBX sets of the larger sizes take seconds)."""
    x2, y2 = A

    def double(X1, Y1, Z1):
        a = X1 * X1 % p
        b = Y1 * Y1 % p
        c = b * b % p
        d = 2 * ((X1 + b) * (X1 + b) - a - c) % p
        e = 3 * a % p
        X3 = (e * e - 2 * d) % p
        return X3, (e * (d - X3) - 8 * c) % p, 2 * Y1 * Z1 % p

    R = None
    for bit in bin(n)[2:]:
        if R is not None:
            R = double(*R)
        if bit == '1':
            if R is None:
                R = (x2, y2, 1)
                continue
            X1, Y1, Z1 = R
            zz = Z1 * Z1 % p
            h = (x2 * zz - X1) % p
            r = (y2 * Z1 * zz - Y1) % p
            if h == 0:
                if r != 0:
                    raise ValueError('n is a multiple of the order of A')
                R = double(X1, Y1, Z1)
                continue
            hh = h * h % p
            hhh = h * hh % p
            v = X1 * hh % p
            X3 = (r * r - hhh - 2 * v) % p
            R = (X3, (r * (v - X3) - Y1 * hhh) % p, Z1 * h % p)
    if R is None or R[2] == 0:
        raise ValueError('n is a multiple of the order of A')
    zi = pow(R[2], -1, p)
    zi2 = zi * zi % p
    return (R[0] * zi2 % p, R[1] * zi2 * zi % p)


def scalar(seed, label, bound):
    """A value in [1, bound) from SHA-256 of the seed and a label."""
    return em.label_int('make-ksinfo %s %s' % (seed, label), bound)


def hexof(data):
    return data.hex().upper()


def point(x, y, width):
    return b'\x04' + x.to_bytes(width, 'big') + y.to_bytes(width, 'big')


def main(argv):
    large = len(argv) == 3 and argv[1] == '--large'
    if len(argv) != 2 + large or not argv[-1]:
        sys.stderr.write('usage: ksinfo_ibe.py [--large] SEED\n')
        return 2
    seed = argv[-1]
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
    bb_district(out, seed, 1024, E, P)

    # BB type 1 of the sizes 2048 and 3072, each over its fixed curve.
    for size, (pbits, q2, steps) in sorted(BB_CURVES.items()):
        E2 = tm.Curve(q2, fixed_cofactor(q2, pbits, curve_label(size), steps))
        P2 = tm.generator(E2, 'make-ksinfo bb%d base' % size)
        L2 = E2.plen
        out.append(('bb%d_p' % size, E2.p.to_bytes(L2, 'big')))
        out.append(('bb%d_q' % size, q2.to_bytes((q2.bit_length() + 7) // 8, 'big')))
        out.append(('bb%d_base' % size, point(P2[0][0], P2[1][0], L2)))
        bb_district(out, seed, size, E2, P2)

    # BBX over the fixed pairing sets.
    for size in BBX_SIZES + (BBX_LARGE_SIZES if large else ()):
        bbx_district(out, seed, size)

    sys.stdout.write(''.join('%s %s\n' % (name, hexof(value)) for name, value in out))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
