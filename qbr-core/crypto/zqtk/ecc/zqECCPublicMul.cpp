// zqECCPublicMul.cpp - u1 G + u2 Q for public scalars (signature
// verification) over a prime field in limbs on a curve with a = -3:
// interleaved width-w NAF, a table of odd multiples of the fixed base G made
// once per process and kept, mixed Jacobian-affine additions for it, and
// the doubling formula for a = -3 (3M + 5S).
//
// The steps branch on the digits of the scalars and on the values of the
// points: for public data only.  Secret scalars go through
// scalarMulConstTime.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"
#include "qbr-core/crypto/zqtk/fields/zq_fp.h"
#include "quiblumo/zk_status.h"

namespace qbr::zq {
namespace {

// Widths of the digit strings: odd multiples up to (2^(w-1) - 1) of the base.
constexpr int kFixedWidth = 8;                             // G: 64 affine points, kept
constexpr int kVarWidth = 5;                               // Q: 8 Jacobian points, per call
constexpr std::uint32_t kFixedEntries = 1u << (kFixedWidth - 2);
constexpr std::uint32_t kVarEntries = 1u << (kVarWidth - 2);
// Fields of up to this many limbs (P-384 and below) take this path.
constexpr std::uint32_t kMaxPathLimbs = 6;
// Scalars of up to this many limbs (one above the field: an order may pass p).
constexpr std::uint32_t kScalarLimbs = kMaxPathLimbs + 1;
constexpr std::uint32_t kMaxDigits = 64 * kScalarLimbs + 1;

struct Affine {
    u64 x[kMaxPathLimbs];
    u64 y[kMaxPathLimbs];
};

struct Jacobian {
    u64 X[kMaxPathLimbs];
    u64 Y[kMaxPathLimbs];
    u64 Z[kMaxPathLimbs];
};

// The field arithmetic on N limbs, Montgomery form in and out.
template <std::uint32_t N>
struct Fp {
    const MontLimbs &m;
    void mul(const u64 *a, const u64 *b, u64 *r) const { m.mul(m, a, b, r); }
    void sqr(const u64 *a, u64 *r) const { m.sqr(m, a, r); }
    void add(const u64 *a, const u64 *b, u64 *r) const { modAddT<N>(m.p, N, a, b, r); }
    void sub(const u64 *a, const u64 *b, u64 *r) const { modSubT<N>(m.p, N, a, b, r); }
    void neg(const u64 *a, u64 *r) const { modNegT<N>(m.p, N, a, r); }
    static bool isZero(const u64 *a) {
        u64 acc = 0;
        for (std::uint32_t j = 0; j < N; ++j)
            acc |= a[j];
        return acc == 0;
    }
    static bool equal(const u64 *a, const u64 *b) { return std::memcmp(a, b, N * sizeof(u64)) == 0; }
    static void copy(const u64 *a, u64 *r) { std::memcpy(r, a, N * sizeof(u64)); }
    void inv(const u64 *a, u64 *r) const { montPow(m, a, m.pMinus2, N, r); }

    // 2 P in place for a = -3 (dbl-2001-b); Z = 0 stays 0, and a point with
    // Y = 0 goes to Z = 0.
    void dbl(Jacobian &P) const {
        u64 delta[N], gamma[N], beta[N], alpha[N], t[N], u[N];
        sqr(P.Z, delta);
        sqr(P.Y, gamma);
        mul(P.X, gamma, beta);
        sub(P.X, delta, t);
        add(P.X, delta, u);
        mul(t, u, alpha);
        add(alpha, alpha, t);
        add(alpha, t, alpha); // 3 (X - delta)(X + delta)
        add(P.Y, P.Z, t);
        sqr(t, t);
        sub(t, gamma, t);
        sub(t, delta, P.Z); // (Y + Z)^2 - gamma - delta
        add(beta, beta, beta);
        add(beta, beta, beta); // 4 beta
        sqr(alpha, P.X);
        add(beta, beta, u);
        sub(P.X, u, P.X); // alpha^2 - 8 beta
        sub(beta, P.X, t);
        mul(alpha, t, P.Y);
        sqr(gamma, gamma);
        add(gamma, gamma, gamma);
        add(gamma, gamma, gamma);
        add(gamma, gamma, gamma); // 8 gamma^2
        sub(P.Y, gamma, P.Y);
    }

    // A += (x, y) (madd, 8M + 3S); A at infinity when Z = 0.  y is the
    // negated y for a subtraction.
    void addAffine(Jacobian &A, const u64 *x, const u64 *y) const {
        if (isZero(A.Z)) {
            copy(x, A.X);
            copy(y, A.Y);
            copy(m.one, A.Z);
            return;
        }
        u64 z1z1[N], u2[N], s2[N], h[N], r[N], hh[N], hhh[N], v[N], t[N];
        sqr(A.Z, z1z1);
        mul(x, z1z1, u2);
        mul(A.Z, z1z1, t);
        mul(y, t, s2);
        sub(u2, A.X, h);
        sub(s2, A.Y, r);
        if (isZero(h)) {
            if (isZero(r))
                dbl(A); // the same point
            else
                std::memset(A.Z, 0, sizeof(A.Z)); // its negative: infinity
            return;
        }
        sqr(h, hh);
        mul(h, hh, hhh);
        mul(A.X, hh, v);
        sqr(r, A.X);
        sub(A.X, hhh, A.X);
        sub(A.X, v, A.X);
        sub(A.X, v, A.X); // r^2 - HHH - 2V
        sub(v, A.X, t);
        mul(r, t, t);
        mul(A.Y, hhh, u2);
        sub(t, u2, A.Y);
        mul(A.Z, h, A.Z);
    }

    // A += B, both Jacobian (12M + 4S); y of B negated for a subtraction.
    void addJacobian(Jacobian &A, const Jacobian &B, bool negate) const {
        u64 by[N];
        if (negate)
            neg(B.Y, by);
        else
            copy(B.Y, by);
        if (isZero(B.Z))
            return;
        if (isZero(A.Z)) {
            copy(B.X, A.X);
            copy(by, A.Y);
            copy(B.Z, A.Z);
            return;
        }
        u64 z1z1[N], z2z2[N], u1[N], u2[N], s1[N], s2[N], h[N], r[N], hh[N], hhh[N], v[N], t[N];
        sqr(A.Z, z1z1);
        sqr(B.Z, z2z2);
        mul(A.X, z2z2, u1);
        mul(B.X, z1z1, u2);
        mul(B.Z, z2z2, t);
        mul(A.Y, t, s1);
        mul(A.Z, z1z1, t);
        mul(by, t, s2);
        sub(u2, u1, h);
        sub(s2, s1, r);
        if (isZero(h)) {
            if (isZero(r))
                dbl(A);
            else
                std::memset(A.Z, 0, sizeof(A.Z));
            return;
        }
        sqr(h, hh);
        mul(h, hh, hhh);
        mul(u1, hh, v);
        sqr(r, A.X);
        sub(A.X, hhh, A.X);
        sub(A.X, v, A.X);
        sub(A.X, v, A.X);
        sub(v, A.X, t);
        mul(r, t, t);
        mul(s1, hhh, u2);
        sub(t, u2, A.Y);
        mul(A.Z, B.Z, A.Z);
        mul(A.Z, h, A.Z);
    }

    // The affine form of P (not at infinity).
    void toAffine(const Jacobian &P, u64 *x, u64 *y) const {
        u64 zi[N], zi2[N], zi3[N];
        inv(P.Z, zi);
        sqr(zi, zi2);
        mul(zi, zi2, zi3);
        mul(P.X, zi2, x);
        mul(P.Y, zi3, y);
    }
};

// The width-w NAF of k (limbs least significant first, its top limb zero so
// that adding a digit back cannot carry out), least significant digit first;
// k is consumed.  Answers the digit count.
std::uint32_t wnaf(u64 *k, std::uint32_t limbs, int w, signed char *digits) {
    const u64 window = u64{1} << w;
    std::uint32_t count = 0;
    for (;;) {
        u64 any = 0;
        for (std::uint32_t j = 0; j < limbs; ++j)
            any |= k[j];
        if (any == 0)
            return count;
        int d = 0;
        if ((k[0] & 1u) != 0) {
            d = static_cast<int>(k[0] & (window - 1));
            if (d >= static_cast<int>(window >> 1))
                d -= static_cast<int>(window);
            if (d > 0) {
                k[0] -= static_cast<u64>(d); // the low w bits are d: no borrow
            } else {
                u64 carry = static_cast<u64>(-d);
                for (std::uint32_t j = 0; j < limbs && carry != 0; ++j) {
                    k[j] += carry;
                    carry = k[j] < carry ? 1u : 0u;
                }
            }
        }
        digits[count++] = static_cast<signed char>(d);
        for (std::uint32_t j = 0; j + 1 < limbs; ++j)
            k[j] = (k[j] >> 1) | (k[j + 1] << 63);
        k[limbs - 1] >>= 1;
    }
}

// The kept tables of odd multiples of fixed bases, one per (field, base):
// filled once under the lock and published by `ready` (release/acquire);
// never changed after.  Bases past the last slot get a table per call.
struct FixedTable {
    std::atomic<bool> ready{false};
    std::uint32_t n = 0;
    u64 p[kMaxPathLimbs] = {};
    u64 gx[kMaxPathLimbs] = {};
    u64 gy[kMaxPathLimbs] = {};
    Affine points[kFixedEntries] = {};
};

constexpr int kFixedSlots = 4;
FixedTable g_tables[kFixedSlots];
std::mutex g_tablesLock;

bool sameBase(const FixedTable &t, const MontLimbs &m, const u64 *gx, const u64 *gy) {
    const std::size_t size = m.n * sizeof(u64);
    return t.n == m.n && std::memcmp(t.p, m.p, size) == 0 && std::memcmp(t.gx, gx, size) == 0 &&
           std::memcmp(t.gy, gy, size) == 0;
}

// G, 3G, ..., (2 kFixedEntries - 1) G in affine form into points.  G is an
// affine point, not at infinity; a multiple at infinity (G of tiny order)
// leaves false.
template <std::uint32_t N>
bool fillOddMultiples(const Fp<N> &f, const u64 *gx, const u64 *gy, Affine *points) {
    Jacobian twice{}, acc{};
    Fp<N>::copy(gx, twice.X);
    Fp<N>::copy(gy, twice.Y);
    Fp<N>::copy(f.m.one, twice.Z);
    f.dbl(twice);
    Fp<N>::copy(gx, points[0].x);
    Fp<N>::copy(gy, points[0].y);
    Fp<N>::copy(gx, acc.X);
    Fp<N>::copy(gy, acc.Y);
    Fp<N>::copy(f.m.one, acc.Z);
    for (std::uint32_t i = 1; i < kFixedEntries; ++i) {
        f.addJacobian(acc, twice, false);
        if (Fp<N>::isZero(acc.Z))
            return false;
        f.toAffine(acc, points[i].x, points[i].y);
    }
    return true;
}

// The kept table of G's field and value, made now when it is new; NULL when
// no slot is free or the table cannot be made.
template <std::uint32_t N>
const Affine *keptTable(const Fp<N> &f, const u64 *gx, const u64 *gy) {
    for (FixedTable &t : g_tables)
        if (t.ready.load(std::memory_order_acquire) && sameBase(t, f.m, gx, gy))
            return t.points;
    std::lock_guard<std::mutex> hold(g_tablesLock);
    for (FixedTable &t : g_tables) {
        if (t.ready.load(std::memory_order_relaxed)) {
            if (sameBase(t, f.m, gx, gy))
                return t.points;
            continue;
        }
        if (!fillOddMultiples<N>(f, gx, gy, t.points))
            return nullptr;
        t.n = N;
        Fp<N>::copy(f.m.p, t.p);
        Fp<N>::copy(gx, t.gx);
        Fp<N>::copy(gy, t.gy);
        t.ready.store(true, std::memory_order_release);
        return t.points;
    }
    return nullptr;
}

bool isAffineLimbPoint(const ZQEllipticCurvePoint *p, const ZQField *field) {
    return p->X->field == field && p->Y->field == field && p->Z->field == field &&
           std::memcmp(p->Z->limbs, field->limbs->one, field->limbs->n * sizeof(u64)) == 0;
}

template <std::uint32_t N>
int twoPublic(const ZQZ *u1, const ZQEllipticCurvePoint *g, const ZQZ *u2, const ZQEllipticCurvePoint *q,
              ZQEllipticCurvePoint *result, bool *done) {
    const ZQField *field = g->X->field;
    const Fp<N> f{*field->limbs};
    // a = -3
    u64 three[N];
    f.add(f.m.one, f.m.one, three);
    f.add(three, f.m.one, three);
    f.add(three, g->curve->a->limbs, three);
    if (!Fp<N>::isZero(three))
        return 0;
    int c1 = 0;
    int c2 = 0;
    int status = ZQZEvenOddZeroPositiveNegative(u1, &c1);
    if (status == 0)
        status = ZQZEvenOddZeroPositiveNegative(u2, &c2);
    if (status != 0)
        return status;
    ZkU32 b1 = 0;
    ZkU32 b2 = 0;
    if ((status = ZQZGetBitLength(u1, &b1)) != 0 || (status = ZQZGetBitLength(u2, &b2)) != 0)
        return status;
    constexpr std::uint32_t kLimbs = N + 1;
    if (c1 < 0 || c2 < 0 || b1 >= 64 * kLimbs - 1 || b2 >= 64 * kLimbs - 1)
        return 0;
    u64 k1[kLimbs] = {};
    u64 k2[kLimbs] = {};
    if ((status = zToLimbs(u1, kLimbs, k1)) != 0 || (status = zToLimbs(u2, kLimbs, k2)) != 0)
        return status;
    signed char d1[kMaxDigits] = {};
    signed char d2[kMaxDigits] = {};
    const std::uint32_t n1 = wnaf(k1, kLimbs, kFixedWidth, d1);
    const std::uint32_t n2 = wnaf(k2, kLimbs, kVarWidth, d2);

    const Affine *gTable = keptTable<N>(f, g->X->limbs, g->Y->limbs);
    Affine local[kFixedEntries];
    if (gTable == nullptr) {
        if (!fillOddMultiples<N>(f, g->X->limbs, g->Y->limbs, local))
            return 0;
        gTable = local;
    }
    // Q, 3Q, ..., 15Q, Jacobian.
    Jacobian qTable[kVarEntries]{};
    Jacobian twice{};
    Fp<N>::copy(q->X->limbs, qTable[0].X);
    Fp<N>::copy(q->Y->limbs, qTable[0].Y);
    Fp<N>::copy(f.m.one, qTable[0].Z);
    twice = qTable[0];
    f.dbl(twice);
    for (std::uint32_t i = 1; i < kVarEntries; ++i) {
        qTable[i] = qTable[i - 1];
        f.addJacobian(qTable[i], twice, false);
    }

    Jacobian acc{};
    bool started = false;
    u64 negY[N];
    for (std::uint32_t i = n1 > n2 ? n1 : n2; i-- > 0;) {
        if (started)
            f.dbl(acc);
        const int x = d1[i];
        const int y = d2[i];
        if (y != 0) {
            f.addJacobian(acc, qTable[(y < 0 ? -y : y) >> 1], y < 0);
            started = true;
        }
        if (x != 0) {
            const Affine &e = gTable[(x < 0 ? -x : x) >> 1];
            if (x < 0)
                f.neg(e.y, negY);
            f.addAffine(acc, e.x, x < 0 ? negY : e.y);
            started = true;
        }
    }
    *done = true;
    result->curve = g->curve;
    if (!started || Fp<N>::isZero(acc.Z)) {
        std::memset(result->X->limbs, 0, N * sizeof(u64));
        Fp<N>::copy(f.m.one, result->Y->limbs);
        std::memset(result->Z->limbs, 0, N * sizeof(u64));
        return 0;
    }
    f.toAffine(acc, result->X->limbs, result->Y->limbs);
    Fp<N>::copy(f.m.one, result->Z->limbs);
    return 0;
}

} // namespace

int scalarMulTwoPublic(const ZQZ *u1, const ZQEllipticCurvePoint *g, const ZQZ *u2, const ZQEllipticCurvePoint *q,
                       ZQEllipticCurvePoint *result, bool *done) {
    *done = false;
    const ZQField *field = g->X->field;
    if (!isLimbField(field) || !isPlainFpOps(field->ctx->ops) || g->curve != q->curve ||
        g->curve->a->field != field || !isAffineLimbPoint(g, field) || !isAffineLimbPoint(q, field) ||
        result->X->field != field || result->Y->field != field || result->Z->field != field)
        return 0;
    switch (field->limbs->n) {
    case 3:
        return twoPublic<3>(u1, g, u2, q, result, done);
    case 4:
        return twoPublic<4>(u1, g, u2, q, result, done);
    case 6:
        return twoPublic<6>(u1, g, u2, q, result, done);
    default:
        return 0;
    }
}

} // namespace qbr::zq
