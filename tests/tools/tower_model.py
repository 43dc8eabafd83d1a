#!/usr/bin/env python3
"""Independent model of the extension-field towers of the pairing library.

Two computations that share nothing but the prime field's integers:

1. A tower, level by level, with the formulas of the quadratic extension
   K[X]/(X^2 - beta) and the cubic extension K[X]/(X^3 - xi): Karatsuba
   products, the squarings, the norm-based inverses, the Frobenius through
   X^(p^i) (FrobOnX), the square tests through the norm, the quadratic
   square root through the norm and the cubic one by Tonelli-Shanks, the
   non-squares and the integer forms.  An element of a level is a tuple of
   its base-level coefficients (c0, c1) or (c0, c1, c2); an element of Fp
   is an int.

2. The flat field Fp[w]/(w^k - c): an element is the list of its k
   coefficients of w^0 .. w^(k-1); schoolbook products reduced with
   w^k = c, inverses by the extended Euclidean algorithm on polynomials,
   Frobenius by the monomial map w^j -> c^floor(j p^i / k) w^(j p^i mod k),
   square tests through the norm to Fp (the product of the k conjugates).

The towers (every non-residue above the first level is the generator of
the level below, so each level of total degree d is itself the binomial
field Fp[t]/(t^d - c) with the same c):

  BN      Fq2 = Fp[u]/(u^2 - 2), Fq6 = Fq2[v]/(v^3 - u), Fq12 = Fq6[w]/(w^2 - v)
          so u = w^6, v = w^2, w^12 = 2.
  KSS-18  Fp3 = Fp[u]/(u^3 - 5), Fp9 = Fp3[v]/(v^3 - u), Fp18 = Fp9[w]/(w^2 - v)
          so u = w^6, v = w^2, w^18 = 5.
  BLS-24  Fq2 = Fp[u]/(u^2 - 7), Fq4 = Fq2[s]/(s^2 - u), Fq12 = Fq4[v]/(v^3 - s),
          Fq24 = Fq12[w]/(w^2 - v)  so u = w^12, s = w^6, v = w^2, w^24 = 7.

Mapping of coefficients: inside a level of total degree d with flat
generator t (t^d = c), the generator X_M of a level M of total degree d_M
at or below it is t^(d / d_M).  The Fp coefficient reached by the index
i_M at every level M (0 <= i_M < degree of M over the level below) is
therefore the coefficient of t^e with e = sum over M of i_M * (d / d_M).

The "tower order" of the Fp coefficients, used for the integer form and by
the vector files, is index n = sum over M of i_M * (d_M / deg(M over below)),
i.e. c0 of c0 of ... first: for BN Fq12 the coefficient (i12, i6, i2) has
tower index 6*i12 + 2*i6 + i2 and flat exponent i12 + 2*i6 + 6*i2.  The
integer form of an element is sum_n coefficient_n * p^n (c0 + c1*q_K at
every level, q_K the order of the base level).
"""

import hashlib


# --------------------------------------------------------------------------
# Tower, level by level
# --------------------------------------------------------------------------

class PrimeField:
    """Fp: integers 0..p-1."""

    def __init__(self, p, name="Fp"):
        self.p = p
        self.name = name
        self.degree = 1          # degree over the level below
        self.total = 1           # degree over Fp
        self.base = None
        self.order = p
        self._ns = None

    # basic slots
    def zero(self):
        return 0

    def one(self):
        return 1

    def from_ui(self, v):
        return v % self.p

    def is_zero(self, a):
        return a == 0

    def is_one(self, a):
        return a == 1

    def add(self, a, b):
        return (a + b) % self.p

    def sub(self, a, b):
        return (a - b) % self.p

    def neg(self, a):
        return (-a) % self.p

    def mul(self, a, b):
        return a * b % self.p

    def sqr(self, a):
        return a * a % self.p

    def half(self, a):
        return a * pow(2, -1, self.p) % self.p

    def inv(self, a):
        if a == 0:
            raise ZeroDivisionError("inverse of 0")
        return pow(a, self.p - 2, self.p)

    def const_mul(self, g, a):
        """a times the non-residue of the field g built on this one."""
        return a * g.nr % self.p

    def frob(self, a, i):
        return a

    def pow(self, a, e):
        if e < 0:
            a, e = self.inv(a), -e
        return pow(a, e, self.p)

    def is_sqr(self, a):
        return a == 0 or pow(a, (self.p - 1) // 2, self.p) == 1

    def nonsquare(self):
        # candidates 2, 3, 4, ...: the first with Legendre symbol -1
        if self._ns is None:
            n = 2
            while self.is_sqr(n):
                n += 1
            self._ns = n
        return self._ns

    def sqrt(self, a):
        """A root of a square a (None for a non-square)."""
        p = self.p
        if a == 0:
            return 0
        if not self.is_sqr(a):
            return None
        if p % 4 == 3:
            return pow(a, (p + 1) // 4, p)
        z = self.nonsquare()
        q, s = p - 1, 0
        while q % 2 == 0:
            q //= 2
            s += 1
        c = pow(z, q, p)
        x = pow(a, (q - 1) // 2, p)
        t = x * x * a % p
        r = x * a % p
        m = s
        while t != 1:
            i, tt = 1, t * t % p
            while tt != 1:
                tt = tt * tt % p
                i += 1
            b = c
            for _ in range(m - i - 1):
                b = b * b % p
            c = b * b % p
            r = r * b % p
            t = t * c % p
            m = i
        return r

    def to_int(self, a):
        return a

    def from_int(self, z):
        return z % self.p

    def coeffs(self, a):
        return [a]

    def from_coeffs(self, cs):
        return cs[0] % self.p

    def eq(self, a, b):
        return a == b


class ExtField:
    """Shared parts of the quadratic and cubic extensions over a base K."""

    def __init__(self, base, degree, nr, gen_flag, name):
        self.base = base
        self.degree = degree
        self.nr = nr                   # the non-residue, an element of K
        self.gen_flag = gen_flag       # nr is K's generator X
        self.name = name
        self.p = base.p
        self.total = degree * base.total
        self.order = self.p ** self.total
        self._frob_x = None
        self._ns = None

    # coefficient-wise slots
    def zero(self):
        return tuple(self.base.zero() for _ in range(self.degree))

    def one(self):
        return (self.base.one(),) + tuple(self.base.zero() for _ in range(self.degree - 1))

    def gen(self):
        z = [self.base.zero()] * self.degree
        z[1] = self.base.one()
        return tuple(z)

    def from_ui(self, v):
        return (self.base.from_ui(v),) + tuple(self.base.zero() for _ in range(self.degree - 1))

    def is_zero(self, a):
        return all(self.base.is_zero(x) for x in a)

    def is_one(self, a):
        return self.base.is_one(a[0]) and all(self.base.is_zero(x) for x in a[1:])

    def eq(self, a, b):
        return all(self.base.eq(x, y) for x, y in zip(a, b))

    def add(self, a, b):
        return tuple(self.base.add(x, y) for x, y in zip(a, b))

    def sub(self, a, b):
        return tuple(self.base.sub(x, y) for x, y in zip(a, b))

    def neg(self, a):
        return tuple(self.base.neg(x) for x in a)

    def half(self, a):
        return tuple(self.base.half(x) for x in a)

    def xi(self, t):
        """t times this field's non-residue, through K's constantMul."""
        return self.base.const_mul(self, t)

    def pow(self, a, e):
        if e < 0:
            a, e = self.inv(a), -e
        r = self.one()
        for bit in bin(e)[2:] if e else "":
            r = self.sqr(r)
            if bit == "1":
                r = self.mul(r, a)
        return r

    def frob(self, a, i):
        if i % self.total == 0:
            return a
        return self._frob(a, i)

    def to_int(self, a):
        qk = self.base.order
        z = 0
        for x in reversed(a):
            z = z * qk + self.base.to_int(x)
        return z

    def from_int(self, z):
        qk = self.base.order
        out = []
        for _ in range(self.degree - 1):
            z, r = divmod(z, qk)
            out.append(self.base.from_int(r))
        out.append(self.base.from_int(z))
        return tuple(out)

    def coeffs(self, a):
        """Fp coefficients in tower order."""
        out = []
        for x in a:
            out.extend(self.base.coeffs(x))
        return out

    def from_coeffs(self, cs):
        n = self.base.total
        return tuple(self.base.from_coeffs(cs[j * n:(j + 1) * n]) for j in range(self.degree))


class QuadField(ExtField):
    """F = K[X]/(X^2 - beta)."""

    def __init__(self, base, beta, gen_flag, name):
        super().__init__(base, 2, beta, gen_flag, name)

    def const_mul(self, g, a):
        if g.gen_flag:                      # g's non-residue is X
            a0, a1 = a
            return (self.xi(a1), a0)
        return self.mul(a, g.nr)

    def mul(self, a, b):
        if self.is_zero(a) or self.is_zero(b):
            return self.zero()
        if self.is_one(a):
            return b
        if self.is_one(b):
            return a
        K = self.base
        a0, a1 = a
        b0, b1 = b
        t0 = K.mul(a0, b0)
        t2 = K.mul(a1, b1)
        t1 = K.mul(K.add(a0, a1), K.add(b0, b1))
        t1 = K.sub(K.sub(t1, t0), t2)
        return (K.add(t0, self.xi(t2)), t1)

    def sqr(self, a):
        if self.is_zero(a):
            return self.zero()
        if self.is_one(a):
            return self.one()
        K = self.base
        a0, a1 = a
        t0 = K.mul(a0, a1)
        t2 = K.add(a0, a1)
        t1 = self.xi(a1)
        t3 = K.add(a0, t1)
        t1 = K.mul(t2, t3)
        t2 = K.sub(t1, t0)
        t1 = self.xi(t0)
        return (K.sub(t2, t1), K.add(t0, t0))

    def norm(self, a):
        K = self.base
        a0, a1 = a
        return K.sub(K.sqr(a0), self.xi(K.sqr(a1)))

    def inv(self, a):
        K = self.base
        t0 = K.inv(self.norm(a))
        return (K.mul(a[0], t0), K.neg(K.mul(a[1], t0)))

    def is_sqr(self, a):
        if self.base.is_zero(a[1]):
            return True
        return self.base.is_sqr(self.norm(a))

    def nonsquare(self):
        if self._ns is None:
            n = self.gen()
            while self.is_sqr(n):
                n = self.add(n, self.one())
            self._ns = n
        return self._ns

    def sqrt(self, a):
        K = self.base
        if self.is_zero(a):
            return self.zero()
        if not self.is_sqr(a):
            return None
        a0, a1 = a
        if K.is_zero(a1):
            # answered directly: the norm route gives d = 0 when K's root
            # of a0^2 is -a0
            if K.is_sqr(a0):
                return (K.sqrt(a0), K.zero())
            return (K.zero(), K.sqrt(K.mul(a0, K.inv(self.nr))))
        n = self.norm(a)
        d = K.half(K.add(K.sqrt(n), a0))
        if K.is_sqr(d):
            y = K.sqrt(d)
            return (y, K.half(K.mul(K.inv(y), a1)))
        y = K.sqrt(K.mul(d, K.inv(self.nr)))
        return (K.half(K.mul(K.inv(y), a1)), y)

    def frob_gamma(self):
        if self._frob_x is None:
            K = self.base
            if self.total == 2:
                self._frob_x = K.neg(K.one())
            else:
                self._frob_x = K.pow(self.nr, self.p >> 1)
        return self._frob_x

    def frob_on_x(self, i):
        K = self.base
        g = self.frob_gamma()
        k = i % self.total
        t1, t0 = K.one(), g
        for j in range(k):
            t1 = K.mul(t0, t1)
            if j != k - 1:
                t0 = K.frob(t0, 1)
        return (K.zero(), t1)

    def _frob(self, a, i):
        K = self.base
        e = self.frob_on_x(i)[1]
        return (K.frob(a[0], i), K.mul(K.frob(a[1], i), e))


class CubicField(ExtField):
    """F = K[X]/(X^3 - xi)."""

    def __init__(self, base, xi, gen_flag, name):
        super().__init__(base, 3, xi, gen_flag, name)

    def const_mul(self, g, a):
        if g.gen_flag:
            a0, a1, a2 = a
            return (self.xi(a2), a0, a1)
        return self.mul(a, g.nr)

    def mul(self, a, b):
        if self.is_zero(a) or self.is_zero(b):
            return self.zero()
        if self.is_one(a):
            return b
        if self.is_one(b):
            return a
        K = self.base
        a0, a1, a2 = a
        b0, b1, b2 = b
        t0, t1, t2 = K.mul(a0, b0), K.mul(a1, b1), K.mul(a2, b2)
        t5 = K.sub(K.sub(K.mul(K.add(a0, a1), K.add(b0, b1)), t0), t1)
        t6 = K.add(K.sub(K.sub(K.mul(K.add(a0, a2), K.add(b0, b2)), t0), t2), t1)
        t7 = K.sub(K.sub(K.mul(K.add(a1, a2), K.add(b1, b2)), t1), t2)
        return (K.add(t0, self.xi(t7)), K.add(t5, self.xi(t2)), t6)

    def sqr(self, a):
        if self.is_zero(a):
            return self.zero()
        if self.is_one(a):
            return self.one()
        K = self.base
        a0, a1, a2 = a
        t0 = K.sqr(a0)
        t1 = K.mul(a1, a2)
        t1 = K.add(t1, t1)
        t2 = K.sqr(a2)
        t3 = K.mul(a0, a1)
        t3 = K.add(t3, t3)
        t4 = K.add(K.add(a0, a1), a2)
        c2 = K.sqr(t4)
        for t in (t0, t1, t2, t3):
            c2 = K.sub(c2, t)
        return (K.add(self.xi(t1), t0), K.add(self.xi(t2), t3), c2)

    def inv(self, a):
        K = self.base
        a0, a1, a2 = a
        t1 = K.mul(a1, self.xi(a2))
        A = K.sub(K.sqr(a0), t1)
        B = K.sub(self.xi(K.sqr(a2)), K.mul(a0, a1))
        C = K.sub(K.sqr(a1), K.mul(a0, a2))
        xi_a2sq = self.xi(K.sqr(a2))
        n = K.mul(a0, K.sub(K.sub(A, t1), t1))          # a0^3 - 3 xi a0 a1 a2
        n = K.add(n, K.mul(a2, self.xi(xi_a2sq)))        # + xi^2 a2^3
        n = K.add(n, self.xi(K.mul(a1, K.sqr(a1))))      # + xi a1^3
        ni = K.inv(n)
        return (K.mul(A, ni), K.mul(B, ni), K.mul(C, ni))

    def norm(self, a):
        K = self.base
        a0, a1, a2 = a
        t0 = self.xi(a2)
        t0 = K.mul(a2, K.sqr(t0))                        # xi^2 a2^3
        t1 = self.xi(a1)
        t3 = K.mul(t1, K.mul(a0, a2))
        for _ in range(3):
            t0 = K.sub(t0, t3)
        t0 = K.add(t0, K.mul(t1, K.sqr(a1)))
        return K.add(t0, K.mul(a0, K.sqr(a0)))

    def is_sqr(self, a):
        if self.is_zero(a):
            return True
        return self.base.is_sqr(self.norm(a))

    def nonsquare(self):
        if self._ns is None:
            self._ns = (self.base.nonsquare(), self.base.zero(), self.base.zero())
        return self._ns

    def sqrt(self, a):
        if self.is_zero(a):
            return self.zero()
        if not self.is_sqr(a):
            return None
        z = self.nonsquare()
        q, s = self.order - 1, 0
        while q % 2 == 0:
            q //= 2
            s += 1
        e = q >> 1
        y = self.pow(z, q)
        x = self.pow(a, e)
        b = self.mul(a, self.sqr(x))
        x = self.mul(a, x)
        r = s
        while not self.is_one(b):
            m, t = 1, self.sqr(b)
            while not self.is_one(t):
                t = self.sqr(t)
                m += 1
            t = y
            for _ in range(r - m - 1):
                t = self.sqr(t)
            y = self.sqr(t)
            x = self.mul(t, x)
            b = self.mul(b, y)
            r = m
        return x

    def frob_gamma(self):
        if self._frob_x is None:
            p = self.p
            if p % 3 == 1:
                self._frob_x = self.base.pow(self.nr, (p - 1) // 3)
            else:
                self._frob_x = self.base.pow(self.nr, (p - 2) // 3)
        return self._frob_x

    def frob_on_x(self, i):
        K = self.base
        g = self.frob_gamma()
        k = i % self.total
        if self.p % 3 == 1:
            t1, t0 = K.one(), g
            for j in range(k):
                t1 = K.mul(t0, t1)
                if j != k - 1:
                    t0 = K.frob(t0, 1)
            return (K.zero(), t1, K.zero())
        if self.total != 3:
            raise NotImplementedError("p = 2 (mod 3) above total degree 3")
        if k == 1:
            return (K.zero(), K.zero(), g)
        if k == 2:
            t1 = K.mul(K.frob(g, 1), g)
            return (K.zero(), self.xi(K.mul(t1, g)), K.zero())
        return self.one()

    def _frob(self, a, i):
        K = self.base
        t = self.frob_on_x(i)
        A = [K.frob(x, i) for x in a]
        if K.is_zero(t[2]):
            e = t[1]
            return (A[0], K.mul(A[1], e), K.mul(K.mul(A[2], e), e))
        e = t[2]
        return (A[0], self.xi(K.mul(K.mul(A[2], e), e)), K.mul(A[1], e))


# --------------------------------------------------------------------------
# Flat field Fp[w]/(w^k - c)
# --------------------------------------------------------------------------

class FlatField:
    def __init__(self, p, k, c):
        self.p, self.k, self.c = p, k, c % p
        self.order = p ** k

    def one(self):
        return [1] + [0] * (self.k - 1)

    def mul(self, a, b):
        p, k = self.p, self.k
        prod = [0] * (2 * k - 1)
        for i, x in enumerate(a):
            if x:
                for j, y in enumerate(b):
                    prod[i + j] += x * y
        out = prod[:k]
        for j in range(k, 2 * k - 1):
            out[j - k] += self.c * prod[j]
        return [x % p for x in out]

    def sqr(self, a):
        return self.mul(a, a)

    def pow(self, a, e):
        if e < 0:
            a, e = self.inv(a), -e
        r = self.one()
        for bit in bin(e)[2:] if e else "":
            r = self.sqr(r)
            if bit == "1":
                r = self.mul(r, a)
        return r

    def inv(self, a):
        """Extended Euclid on polynomials over Fp: a*s = 1 mod (w^k - c)."""
        p = self.p

        def trim(f):
            while f and f[-1] == 0:
                f.pop()
            return f

        def sub_mul(f, g, coef, shift):
            f = f + [0] * max(0, len(g) + shift - len(f))
            for i, y in enumerate(g):
                f[i + shift] = (f[i + shift] - coef * y) % p
            return trim(f)

        r0 = trim([(-self.c) % p] + [0] * (self.k - 1) + [1])
        r1 = trim(list(a))
        if not r1:
            raise ZeroDivisionError("inverse of 0")
        s0, s1 = [], [1]
        while len(r1) > 1:
            # one full polynomial division step r0 = q r1 + rem
            inv_lead = pow(r1[-1], p - 2, p)
            q = [0] * (len(r0) - len(r1) + 1)
            rem = list(r0)
            while len(rem) >= len(r1) and rem:
                shift = len(rem) - len(r1)
                coef = rem[-1] * inv_lead % p
                q[shift] = coef
                rem = sub_mul(rem, r1, coef, shift)
            # s_new = s0 - q s1
            snew = list(s0)
            for shift, coef in enumerate(q):
                if coef:
                    snew = sub_mul(snew, s1, coef, shift)
            r0, r1 = r1, rem
            s0, s1 = s1, snew
            if not r1:
                raise ZeroDivisionError("not invertible")
        lead_inv = pow(r1[0], p - 2, p)
        out = [x * lead_inv % p for x in s1] + [0] * self.k
        return out[:self.k]

    def frob(self, a, i):
        """a^(p^i) through w^j -> c^floor(j p^i / k) w^(j p^i mod k)."""
        p, k = self.p, self.k
        pi = p ** i
        out = [0] * k
        for j, x in enumerate(a):
            if x:
                q, r = divmod(j * pi, k)
                out[r] = (out[r] + x * pow(self.c, q % (p - 1), p)) % p
        return out

    def norm(self, a):
        """Product of the k conjugates: an element of Fp."""
        n = list(a)
        for i in range(1, self.k):
            n = self.mul(n, self.frob(a, i))
        assert all(x == 0 for x in n[1:]), "norm outside Fp"
        return n[0]

    def is_sqr(self, a):
        if not any(a):
            return True
        return pow(self.norm(a), (self.p - 1) // 2, self.p) == 1


# --------------------------------------------------------------------------
# Irreducibility of X^k - c over Fp
# --------------------------------------------------------------------------

def prime_factors(n):
    out, d = [], 2
    while d * d <= n:
        if n % d == 0:
            out.append(d)
            while n % d == 0:
                n //= d
        d += 1
    if n > 1:
        out.append(n)
    return out


def binomial_irreducible_criterion(p, k, c):
    """x^k - c irreducible over Fp: every prime factor l of k divides p - 1
    and c is not an l-th power, and p = 1 (mod 4) when 4 divides k."""
    c %= p
    if c == 0:
        return False
    for l in prime_factors(k):
        if (p - 1) % l or pow(c, (p - 1) // l, p) == 1:
            return False
    if k % 4 == 0 and p % 4 != 1:
        return False
    return True


def _poly_mulmod(a, b, f, p):
    """a*b mod the monic f, lists low degree first."""
    n = len(f) - 1
    prod = [0] * (2 * n)
    for i, x in enumerate(a):
        if x:
            for j, y in enumerate(b):
                prod[i + j] += x * y
    for d in range(len(prod) - 1, n - 1, -1):
        co = prod[d] % p
        if co:
            for j in range(n + 1):
                prod[d - n + j] -= co * f[j]
    return [x % p for x in prod[:n]]


def _poly_gcd(a, b, p):
    def trim(f):
        f = [x % p for x in f]
        while f and f[-1] == 0:
            f.pop()
        return f
    a, b = trim(a), trim(b)
    while b:
        inv = pow(b[-1], p - 2, p)
        while len(a) >= len(b) and a:
            co = a[-1] * inv % p
            sh = len(a) - len(b)
            for i, y in enumerate(b):
                a[i + sh] -= co * y
            a = trim(a)
        a, b = b, a
    return a


def rabin_irreducible(p, k, c):
    """Rabin's test on f = X^k - c with generic polynomial arithmetic:
    X^(p^k) = X mod f and gcd(X^(p^(k/l)) - X, f) = 1 for primes l | k."""
    f = [(-c) % p] + [0] * (k - 1) + [1]
    x = [0, 1] + [0] * (k - 2)

    def frob_power(g, times):
        for _ in range(times):
            r = [1] + [0] * (k - 1)
            for bit in bin(p)[2:]:
                r = _poly_mulmod(r, r, f, p)
                if bit == "1":
                    r = _poly_mulmod(r, g, f, p)
            g = r
        return g

    if frob_power(x, k) != x:
        return False
    for l in prime_factors(k):
        h = frob_power(x, k // l)
        h = [(h[i] - x[i]) % p for i in range(k)]
        if len(_poly_gcd(h, f, p)) != 1:
            return False
    return True


# --------------------------------------------------------------------------
# The three towers
# --------------------------------------------------------------------------

class Tower:
    """The levels of one tower over one prime, and the map to its flat field."""

    def __init__(self, family, p):
        self.family = family
        self.p = p
        fp = PrimeField(p)
        if family in ("bn", "bn5"):
            # bn5: the BN shape over the non-residue 5 (the library's
            # products by a small non-residue other than 2)
            self.c = 2 if family == "bn" else 5
            f2 = QuadField(fp, self.c, 0, "Fq2")
            f6 = CubicField(f2, f2.gen(), 1, "Fq6")
            f12 = QuadField(f6, f6.gen(), 1, "Fq12")
            self.levels = [f2, f6, f12]
        elif family == "kss18":
            self.c = 5
            f3 = CubicField(fp, 5, 0, "Fp3")
            f9 = CubicField(f3, f3.gen(), 1, "Fp9")
            f18 = QuadField(f9, f9.gen(), 1, "Fp18")
            self.levels = [f3, f9, f18]
        elif family == "bls24":
            self.c = 7
            f2 = QuadField(fp, 7, 0, "Fq2")
            f4 = QuadField(f2, f2.gen(), 1, "Fq4")
            f12 = CubicField(f4, f4.gen(), 1, "Fq12")
            f24 = QuadField(f12, f12.gen(), 1, "Fq24")
            self.levels = [f2, f4, f12, f24]
        else:
            raise ValueError(family)
        self.fp = fp
        self.flats = {L.name: FlatField(p, L.total, self.c) for L in self.levels}

    def level(self, name):
        for L in self.levels:
            if L.name == name:
                return L
        raise KeyError(name)

    def flat_exponents(self, L):
        """Flat exponent of each Fp coefficient of L, in tower order."""
        chain = []
        M = L
        while M.base is not None:
            chain.append(M)
            M = M.base
        # tower order: the top level's index is the most significant
        exps = [0]
        for M in reversed(chain):          # bottom level first
            stride = L.total // M.total    # X_M = t^(d / d_M)
            exps = [e + i * stride for i in range(M.degree) for e in exps]
        return exps

    def to_flat(self, L, a):
        out = [0] * L.total
        for e, x in zip(self.flat_exponents(L), L.coeffs(a)):
            out[e] = x
        return out

    def from_flat(self, L, v):
        return L.from_coeffs([v[e] for e in self.flat_exponents(L)])


def easy_exponent(k, p):
    return (p ** (k // 2) - 1) * (p ** (k // 6) + 1)


# --------------------------------------------------------------------------
# Deterministic values
# --------------------------------------------------------------------------

def rand_int(label, bound):
    """A value in 0..bound-1 from SHA-256 of the label and a counter."""
    nbytes = (bound.bit_length() + 7) // 8 + 16
    buf = b""
    ctr = 0
    while len(buf) < nbytes:
        buf += hashlib.sha256(("%s/%d" % (label, ctr)).encode()).digest()
        ctr += 1
    return int.from_bytes(buf[:nbytes], "big") % bound


def rand_elem(L, label):
    return L.from_coeffs([rand_int("%s/%d" % (label, j), L.p) for j in range(L.total)])


# --------------------------------------------------------------------------
# Self-check: the tower and the flat field agree
# --------------------------------------------------------------------------

def self_check(tower, rounds=2, heavy=True):
    """Raises AssertionError when the two computations disagree."""
    p = tower.p
    assert binomial_irreducible_criterion(p, tower.levels[-1].total, tower.c)
    if p < 1000:
        assert rabin_irreducible(p, tower.levels[-1].total, tower.c)
    for L in tower.levels:
        F = tower.flats[L.name]
        lab = "selfcheck/%s/%d/%s" % (tower.family, p.bit_length(), L.name)
        # the generator of every level below is the right power of t
        M = L
        while M.base is not None:
            sub = tower.to_flat(L, embed(L, M, M.gen()))
            want = [0] * L.total
            want[L.total // M.total] = 1
            assert sub == want, (L.name, M.name)
            M = M.base
        t = [0] * L.total
        if L.total > 1:
            t[1] = 1
        assert F.pow(t, L.total) == [tower.c % p] + [0] * (L.total - 1)
        for r in range(rounds):
            a = rand_elem(L, "%s/a/%d" % (lab, r))
            b = rand_elem(L, "%s/b/%d" % (lab, r))
            fa, fb = tower.to_flat(L, a), tower.to_flat(L, b)
            assert tower.from_flat(L, fa) == a
            assert tower.to_flat(L, L.mul(a, b)) == F.mul(fa, fb)
            assert tower.to_flat(L, L.sqr(a)) == F.sqr(fa)
            assert tower.to_flat(L, L.inv(a)) == F.inv(fa)
            assert F.mul(F.inv(fa), fa) == F.one()
            assert tower.to_flat(L, L.frob(a, 1)) == F.frob(fa, 1)
            if heavy or L.total <= 6:
                assert F.frob(fa, 1) == F.pow(fa, p)
            for i in range(L.total + 1):
                assert tower.to_flat(L, L.frob(a, i)) == F.frob(fa, i)
            assert L.is_sqr(a) == F.is_sqr(fa)
            s = L.sqr(a)
            assert L.is_sqr(s) and F.is_sqr(tower.to_flat(L, s))
            assert L.from_int(L.to_int(a)) == a
            if heavy:
                root = L.sqrt(s)
                assert F.sqr(tower.to_flat(L, root)) == tower.to_flat(L, s)
        ns = L.nonsquare()
        assert not L.is_sqr(ns) and not F.is_sqr(tower.to_flat(L, ns))
    return True


def embed(L, M, a):
    """An element a of the level M (at or below L) as an element of L."""
    while M is not L:
        P = L
        while P.base is not M:
            P = P.base
        z = list(P.zero())
        z[0] = a
        a, M = tuple(z), P
    return a


def small_primes(k, c, count, start=3, limit=2000):
    """The first primes where X^k - c is irreducible (both tests agree)."""
    out = []
    n = start
    while len(out) < count and n < limit:
        if all(n % d for d in range(2, int(n ** 0.5) + 1)) and c % n:
            crit = binomial_irreducible_criterion(n, k, c)
            assert crit == rabin_irreducible(n, k, c), (n, k, c)
            if crit:
                out.append(n)
        n += 1
    return out


if __name__ == "__main__":
    for fam, k, c in (("bn", 12, 2), ("kss18", 18, 5), ("bls24", 24, 7)):
        ps = small_primes(k, c, 2)
        for p in ps:
            self_check(Tower(fam, p), rounds=3)
        print(fam, "small primes", ps, "ok")
