#!/usr/bin/env python3
"""An independent model of the pairing library's integers, prime-field forms,
curve formulas and scalar multiplications, written from their description
alone (not from the C++ code).  Standard library only.

Every function follows the written recipe step by step, including the
special cases, so that the Jacobian X, Y, Z it gives are exactly those the
library must give, not merely the same affine point.  Field values are plain
integers in [0, p) (the library keeps Montgomery forms; its toZQZ gives these
plain values back).

    INF = (0, 1, 0) is the canonical point at infinity; any point with Z = 0
    is at infinity, whatever X and Y hold.

gen_zqtk_vectors.py uses this model to write tests/data/zqtk/.
"""

INF = (0, 1, 0)


# ---- Integers --------------------------------------------------------------

def bit_length(k):
    """Bits of |k|; 1 for zero (as the integer type counts)."""
    return max(abs(k).bit_length(), 1)


def jacobi(a, n):
    """The binary Jacobi-symbol algorithm on x = a, y = n (n odd, positive);
    x is not reduced modulo y at the start."""
    x, y, s = a, n, 1
    while True:
        if y == 1:
            return s
        if x == 0:
            return 0
        k = 0
        while (x >> k) & 1 == 0:
            k += 1
        if k > 0:
            x >>= k
            if k % 2 == 1 and y % 8 in (3, 5):
                s = -s
        if x % 4 == 3 and y % 4 == 3:
            s = -s
        x, y = y % x, x


def naf(k, w):
    """Width-w non-adjacent form, least significant digit first; nothing for
    k <= 0.  w = 1 gives plain binary."""
    t, digits = k, []
    while t > 0:
        if t & 1:
            u = t % (1 << w)
            if u > (1 << (w - 1)):
                u -= 1 << w
            t -= u
            digits.append(u)
        else:
            digits.append(0)
        t >>= 1
    return digits


def jsf(k0, k1):
    """Joint sparse form of two non-negative scalars (digits -1, 0, 1), least
    significant column first."""
    t = [k0, k1]
    d = [0, 0]
    out = ([], [])
    while t[0] + d[0] > 0 or t[1] + d[1] > 0:
        l = [t[0] + d[0], t[1] + d[1]]
        u = [0, 0]
        for i in (0, 1):
            if l[i] % 2 == 0:
                u[i] = 0
            else:
                u[i] = 1 if l[i] % 4 == 1 else -1
                if l[i] % 8 in (3, 5) and l[1 - i] % 4 == 2:
                    u[i] = -u[i]
            out[i].append(u[i])
        for i in (0, 1):
            if 2 * d[i] == 1 + u[i]:
                d[i] = 1 - d[i]
            t[i] >>= 1
    return out


# ---- Prime-field forms -----------------------------------------------------

def mont_radix(p):
    """R = 2^(64 n), n the number of 64-bit words of p."""
    return 1 << (64 * ((p.bit_length() + 63) // 64))


def to_mont(a, p):
    return a * mont_radix(p) % p


def from_mont(a, p):
    return a * pow(mont_radix(p), -1, p) % p


def mont_mul(a, b, p):
    return a * b * pow(mont_radix(p), -1, p) % p


def mont_inv(a, p):
    """For a = x R mod p: x^-1 R mod p."""
    x = from_mont(a, p)
    return to_mont(pow(x, -1, p), p)


def octet_length(q):
    return (q.bit_length() + 7) // 8


def element_octets(value, p):
    return value.to_bytes(octet_length(p), "big")


def element_from_octets(octets, p):
    """(status, value): the unsigned value; above p is 17, p itself reads 0."""
    if len(octets) == 0:
        return 18, None
    v = int.from_bytes(octets, "big")
    if v > p:
        return 17, None
    return 0, v % p


# ---- Curve formulas --------------------------------------------------------

class Curve:
    """y^2 = x^3 + a x + b over F_p; points are (X, Y, Z) tuples, affine
    (X / Z^2, Y / Z^3)."""

    def __init__(self, name, p, a, b, gx, gy, n, h):
        self.name, self.p, self.a, self.b = name, p, a % p, b % p
        self.gx, self.gy, self.n, self.h = gx, gy, n, h
        self.G = (gx, gy, 1)

    # field helpers
    def inv(self, x):
        return pow(x, -1, self.p)

    @staticmethod
    def at_infinity(P):
        return P[2] == 0

    def neg(self, P):
        X, Y, Z = P
        return (X, (-Y) % self.p, Z)

    def on_curve(self, x, y):
        p = self.p
        return (y * y - (x * x * x + self.a * x + self.b)) % p == 0

    # Jacobian operations
    def jdouble(self, P):
        p = self.p
        if self.at_infinity(P):
            return INF
        X, Y, Z = P
        t2 = Y * Y % p
        t0 = X * t2 % p
        t0 = (t0 + t0) % p
        t0 = (t0 + t0) % p                  # S = 4 X Y^2
        t3 = X * X % p
        t1 = (t3 + t3) % p
        t1 = (t1 + t3) % p                  # 3 X^2
        if self.a != 0:
            t4 = Z * Z % p
            t3 = t4 * t4 % p
            t4 = self.a * t3 % p
            t1 = (t1 + t4) % p              # M = 3 X^2 + a Z^4
        X3 = (t1 * t1 - t0 - t0) % p
        Z3 = Y * Z % p
        Z3 = (Z3 + Z3) % p
        t3 = (t0 - X3) % p
        Y3 = t1 * t3 % p
        t3 = t2 * t2 % p
        for _ in range(3):
            t3 = (t3 + t3) % p              # 8 Y^4
        Y3 = (Y3 - t3) % p
        return (X3, Y3, Z3)

    def _jadd_core(self, P, Q, negate_q):
        """The shared body of addition and subtraction; None means H = 0."""
        p = self.p
        X1, Y1, Z1 = P
        X2, Y2, Z2 = Q
        t2 = Z2 * Z2 % p
        t3 = Z1 * Z1 % p
        U1 = X1 * t2 % p
        U2 = X2 * t3 % p
        t4 = Z2 * t2 % p
        t5 = Z1 * t3 % p
        S1 = Y1 * t4 % p
        S2 = Y2 * t5 % p
        if negate_q:
            S2 = (-S2) % p
        H = (U2 - U1) % p
        R = (S2 - S1) % p
        if H == 0:
            return ("double" if R == 0 else "infinity"), None
        t1 = H * H % p
        t3 = U1 * t1 % p
        t0 = t1 * H % p
        X3 = (R * R - t3 - t3 - t0) % p
        t1 = (t3 - X3) % p
        Y3 = R * t1 % p
        t1 = S1 * t0 % p
        Y3 = (Y3 - t1) % p
        t1 = Z1 * H % p
        Z3 = Z2 * t1 % p
        return None, (X3, Y3, Z3)

    def jadd(self, P, Q, same=False):
        """P + Q; same says that P and Q are one object."""
        if same:
            return self.jdouble(P)
        if self.at_infinity(P):
            return Q
        if self.at_infinity(Q):
            return P
        special, out = self._jadd_core(P, Q, False)
        if special == "double":
            return self.jdouble(P)
        if special == "infinity":
            return INF
        return out

    def jsub(self, P, Q, same=False):
        if same:
            return INF
        if self.at_infinity(P):
            return self.neg(Q)
        if self.at_infinity(Q):
            return P
        special, out = self._jadd_core(P, Q, True)
        if special == "double":
            return self.jdouble(P)
        if special == "infinity":
            return INF
        return out

    def to_affine(self, P):
        if self.at_infinity(P):
            return INF
        X, Y, Z = P
        p = self.p
        t1 = self.inv(Z)
        t2 = t1 * t1 % p
        t3 = t1 * t2 % p
        return (X * t2 % p, Y * t3 % p, 1)

    # Affine operations (inputs with Z = 1, or at infinity)
    def adouble(self, P):
        p = self.p
        x, y, _ = P
        if self.at_infinity(P) or y == 0:
            return INF
        t0 = (y + y) % p
        t1 = self.inv(t0)
        t0 = x * x % p
        t2 = (t0 + t0) % p
        t0 = (t0 + t2) % p
        t0 = (t0 + self.a) % p
        lam = t0 * t1 % p
        t0 = lam * lam % p
        x3 = (t0 - x - x) % p
        t0 = (x - x3) % p
        y3 = (t0 * lam - y) % p
        return (x3, y3, 1)

    def _aadd_core(self, P, Q, plus):
        p = self.p
        x1, y1, _ = P
        x2, y2, _ = Q
        t0 = (x1 - x2) % p
        t1 = self.inv(t0)
        t0 = (y1 + y2) % p if plus else (y1 - y2) % p
        lam = t0 * t1 % p
        t0 = lam * lam % p
        x3 = (t0 - x1 - x2) % p
        t0 = (x1 - x3) % p
        y3 = (t0 * lam - y1) % p
        return (x3, y3, 1)

    def aadd(self, P, Q, same=False):
        if same:
            return self.adouble(P)
        if self.at_infinity(P):
            return Q
        if self.at_infinity(Q):
            return P
        if P[0] == Q[0]:
            return self.adouble(P) if P[1] == Q[1] else INF
        return self._aadd_core(P, Q, False)

    def asub(self, P, Q, same=False):
        if same:
            return INF
        if self.at_infinity(P):
            return self.neg(Q)
        if self.at_infinity(Q):
            return P
        if P[0] == Q[0]:
            return INF if P[1] == Q[1] else self.adouble(P)
        return self._aadd_core(P, Q, True)

    # Octet form of a point: coordinates as stored
    def point_octets(self, P):
        if self.at_infinity(P):
            return b"\x00"
        return b"\x04" + element_octets(P[0], self.p) + element_octets(P[1], self.p)

    # ---- Scalar multiplication ---------------------------------------------

    def _canonical_neg(self, R):
        """-R for an affine result, the canonical infinity staying canonical."""
        return INF if self.at_infinity(R) else self.neg(R)

    def mul_binary(self, k, P):
        if k == 0:
            return INF
        if k < 0:
            return self.mul_binary(-k, self.neg(P))
        A = INF
        for i in range(k.bit_length() - 1, -1, -1):
            A = self.jdouble(A)
            if (k >> i) & 1:
                A = self.jadd(A, P)
        return self.to_affine(A)

    def comb_table(self, P, w, m):
        """Entries at positions 0 .. 2^w - 3: T(i) at position i - 2."""
        n = 1 << w
        D = (w + m - 1) // w
        table = [None] * (n - 2)
        T = P
        for j in range(1, w):
            for _ in range(D):
                T = self.adouble(T)
            table[(1 << j) - 2] = T
        for i in range(3, n):
            T = INF
            for j in range(w):
                if (i >> j) & 1:
                    T = self.aadd(T, P if j == 0 else table[(1 << j) - 2])
            table[i - 2] = T
        return table

    def mul_comb(self, k, w, m, P, table):
        """(status, result)."""
        if k == 0:
            return 0, INF
        if k < 0:
            status, R = self.mul_comb(-k, w, m, P, table)
            return status, (self._canonical_neg(R) if status == 0 else None)
        if bit_length(k) > m:
            return 17, None
        D = (m - 1) // w + 1
        A = INF
        for t in range(D - 1, -1, -1):
            A = self.jdouble(A)
            idx = sum(((k >> (t + i * D)) & 1) << i for i in range(w))
            if idx == 1:
                A = self.jadd(A, P)
            elif idx >= 2:
                A = self.jadd(A, table[idx - 2])
        return 0, self.to_affine(A)

    def mul_two_comb(self, w, m, k1, P1, table1, k2, P2, table2):
        if bit_length(k1) > m or bit_length(k2) > m:
            return 17, None
        D = (m - 1) // w + 1
        A = INF
        for t in range(D - 1, -1, -1):
            A = self.jdouble(A)
            for k, P, table in ((k1, P1, table1), (k2, P2, table2)):
                idx = sum(((k >> (t + i * D)) & 1) << i for i in range(w))
                if idx == 1:
                    A = self.jadd(A, P)
                elif idx >= 2:
                    A = self.jadd(A, table[idx - 2])
        return 0, self.to_affine(A)

    def mul_jsf(self, k1, P, k2, Q, same=False):
        d1, d2 = jsf(k1, k2)
        S = self.aadd(P, Q, same)
        Dm = self.asub(P, Q, same)
        A = INF
        for i in range(len(d1) - 1, -1, -1):
            A = self.jdouble(A)
            a, b = d1[i], d2[i]
            if a != 0 and b != 0:
                if a == 1 and b == 1:
                    A = self.jadd(A, S)
                elif a == -1 and b == -1:
                    A = self.jsub(A, S)
                elif a == 1:
                    A = self.jadd(A, Dm)
                else:
                    A = self.jsub(A, Dm)
            else:
                if a == 1:
                    A = self.jadd(A, P)
                elif a == -1:
                    A = self.jsub(A, P)
                if b == 1:
                    A = self.jadd(A, Q)
                elif b == -1:
                    A = self.jsub(A, Q)
        return self.to_affine(A)

    def nafw_table(self, P, w):
        """(2j + 3) P at position j, for j = 0 .. 2^(w-2) - 2."""
        n = (1 << (w - 2)) - 1
        T = self.adouble(P)
        table = [self.aadd(P, T)]
        for _ in range(1, n):
            table.append(self.aadd(table[-1], T))
        return table

    def mul_nafw(self, k, w, P, table):
        if k == 0:
            return INF
        if k < 0:
            return self._canonical_neg(self.mul_nafw(-k, w, P, table))
        digits = naf(k, w)
        A = INF
        for i in range(len(digits) - 1, -1, -1):
            A = self.jdouble(A)
            d = digits[i]
            if d == 1:
                A = self.jadd(A, P)
            elif d == -1:
                A = self.jsub(A, P)
            elif d >= 3:
                A = self.jadd(A, table[(d >> 1) - 1])
            elif d <= -3:
                A = self.jsub(A, table[((-d) >> 1) - 1])
        return self.to_affine(A)
