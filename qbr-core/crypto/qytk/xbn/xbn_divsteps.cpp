// xbn_divsteps.cpp - the inverse in the limb form of Fp by Bernstein and
// Yang's divsteps ("Fast constant-time gcd computation and modular
// inversion", TCHES 2019), in a fixed number of steps (xbn_limbs.h).
//
// The state is (delta, f, g) with f = p, g = a to begin with, and d, e with
// f = d a and g = e a (mod p) throughout.  A divstep is
//   delta > 0 and g odd: (delta, f, g) = (1 - delta, g, (g - f)/2),
//   otherwise:           (delta, f, g) = (1 + delta, f, (g + (g mod 2) f)/2).
// For f odd and 0 <= g <= f < 2^k, g is zero and f = +-gcd(p, a) after
// floor((49k + 80)/17) of them (the paper's Theorem 11.2); more do no harm,
// they only double and halve.  The steps run 62 at a time on the low words
// of f and g alone, which give the matrix T (entries scaled by 2^62) that
// the 62 steps apply; T then updates the full f, g (exactly divisible by
// 2^62) and d, e (made divisible by adding a multiple of p).  f, g, d, e are
// held in signed limbs of 62 bits, the top one carrying the sign, so that
// the division by 2^62 is a move by one limb.  d and e stay in (-2p, p) (the
// matrix's rows have |u| + |v| <= 2^62).
//
// a and the result are Montgomery values: e starts at R^2 mod p instead of
// 1, so that d ends as +-R^2/(aR) = +-a^-1 R.  Every loop runs a count fixed
// by the width of p, and every choice within is made by masks: no branch
// and no memory index depends on a.
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"

namespace qbr::qy {

namespace {

using i64 = std::int64_t;
using i128 = __int128;
using u128 = unsigned __int128;

constexpr u64 kM62 = (u64{1} << 62) - 1;
// 64 kFpLimbs bits and a sign in limbs of 62 bits
constexpr std::uint32_t kS62Limbs = 64 * kFpLimbs / 62 + 1;

struct S62 {
    i64 v[kS62Limbs];
};

// The transition matrix of 62 divsteps, times 2^62.
struct Matrix {
    i64 u, v, q, r;
};

// s = x (n limbs of 64 bits, non-negative) in L limbs of 62.
void toS62(const u64 *x, std::uint32_t n, std::uint32_t L, S62 &s) {
    for (std::uint32_t i = 0; i < L; ++i) {
        const std::uint32_t bit = 62 * i, w = bit / 64, shift = bit % 64;
        u64 word = w < n ? x[w] >> shift : 0;
        if (shift > 2 && w + 1 < n)
            word |= x[w + 1] << (64 - shift);
        s.v[i] = static_cast<i64>(word & kM62);
    }
}

// x (n limbs) = s, for s in [0, 2^(64n)) with every limb in [0, 2^62).
void fromS62(const S62 &s, std::uint32_t L, std::uint32_t n, u64 *x) {
    u128 acc = 0;
    std::uint32_t bits = 0, j = 0;
    for (std::uint32_t i = 0; i < L; ++i) {
        acc |= static_cast<u128>(static_cast<u64>(s.v[i])) << bits;
        bits += 62;
        if (bits >= 64 && j < n) {
            x[j++] = static_cast<u64>(acc);
            acc >>= 64;
            bits -= 64;
        }
    }
    for (; j < n; ++j) {
        x[j] = static_cast<u64>(acc);
        acc >>= 64;
    }
}

// 62 divsteps on the low words of f (odd) and g; returns the new delta.
// The matrix entries are kept unsigned (mod 2^64) so that their doubling is
// defined for negative values; they lie in [-2^62, 2^62].
i64 divsteps62(i64 delta, u64 f, u64 g, Matrix &t) {
    u64 u = 1, v = 0, q = 0, r = 1;
    for (int i = 0; i < 62; ++i) {
        const u64 positive = static_cast<u64>((0 - delta) >> 63); // delta > 0
        const u64 odd = 0 - (g & 1);
        const u64 swap = positive & odd;
        // g += (swap ? -f : f) when g is odd, the same on g's row
        const u64 x = (f ^ swap) - swap, y = (u ^ swap) - swap, z = (v ^ swap) - swap;
        g += x & odd;
        q += y & odd;
        r += z & odd;
        // on a swap f takes the old g, which is the new g + f (rows alike)
        f += g & swap;
        u += q & swap;
        v += r & swap;
        delta = (delta ^ static_cast<i64>(swap)) - static_cast<i64>(swap) + 1;
        g >>= 1;
        u <<= 1;
        v <<= 1;
    }
    t.u = static_cast<i64>(u);
    t.v = static_cast<i64>(v);
    t.q = static_cast<i64>(q);
    t.r = static_cast<i64>(r);
    return delta;
}

// (f, g) = T (f, g) / 2^62, exactly.
void updateFg(S62 &f, S62 &g, const Matrix &t, std::uint32_t L) {
    i128 cf = static_cast<i128>(t.u) * f.v[0] + static_cast<i128>(t.v) * g.v[0];
    i128 cg = static_cast<i128>(t.q) * f.v[0] + static_cast<i128>(t.r) * g.v[0];
    cf >>= 62;
    cg >>= 62;
    for (std::uint32_t i = 1; i < L; ++i) {
        cf += static_cast<i128>(t.u) * f.v[i] + static_cast<i128>(t.v) * g.v[i];
        cg += static_cast<i128>(t.q) * f.v[i] + static_cast<i128>(t.r) * g.v[i];
        f.v[i - 1] = static_cast<i64>(static_cast<u64>(cf) & kM62);
        g.v[i - 1] = static_cast<i64>(static_cast<u64>(cg) & kM62);
        cf >>= 62;
        cg >>= 62;
    }
    f.v[L - 1] = static_cast<i64>(cf);
    g.v[L - 1] = static_cast<i64>(cg);
}

// (d, e) = (T (d, e) + p (md, me)) / 2^62, md and me chosen to make the sums
// divisible; d, e in (-2p, p) before and after.  pInv62 = p^-1 mod 2^62.
void updateDe(S62 &d, S62 &e, const Matrix &t, const S62 &p, u64 pInv62, std::uint32_t L) {
    const i64 sd = d.v[L - 1] >> 63, se = e.v[L - 1] >> 63; // sign masks
    i64 md = (t.u & sd) + (t.v & se);
    i64 me = (t.q & sd) + (t.r & se);
    i128 cd = static_cast<i128>(t.u) * d.v[0] + static_cast<i128>(t.v) * e.v[0];
    i128 ce = static_cast<i128>(t.q) * d.v[0] + static_cast<i128>(t.r) * e.v[0];
    md -= static_cast<i64>((pInv62 * static_cast<u64>(cd) + static_cast<u64>(md)) & kM62);
    me -= static_cast<i64>((pInv62 * static_cast<u64>(ce) + static_cast<u64>(me)) & kM62);
    cd += static_cast<i128>(p.v[0]) * md;
    ce += static_cast<i128>(p.v[0]) * me;
    cd >>= 62;
    ce >>= 62;
    for (std::uint32_t i = 1; i < L; ++i) {
        cd += static_cast<i128>(t.u) * d.v[i] + static_cast<i128>(t.v) * e.v[i] + static_cast<i128>(p.v[i]) * md;
        ce += static_cast<i128>(t.q) * d.v[i] + static_cast<i128>(t.r) * e.v[i] + static_cast<i128>(p.v[i]) * me;
        d.v[i - 1] = static_cast<i64>(static_cast<u64>(cd) & kM62);
        e.v[i - 1] = static_cast<i64>(static_cast<u64>(ce) & kM62);
        cd >>= 62;
        ce >>= 62;
    }
    d.v[L - 1] = static_cast<i64>(cd);
    e.v[L - 1] = static_cast<i64>(ce);
}

// Every limb but the top one into [0, 2^62), the value unchanged.
void carry(S62 &d, std::uint32_t L) {
    for (std::uint32_t i = 0; i + 1 < L; ++i) {
        d.v[i + 1] += d.v[i] >> 62;
        d.v[i] = static_cast<i64>(static_cast<u64>(d.v[i]) & kM62);
    }
}

// d (in (-2p, p)) times the sign of f (a mask), into [0, p).
void normalise(S62 &d, i64 negate, const S62 &p, std::uint32_t L) {
    i64 below = d.v[L - 1] >> 63;
    for (std::uint32_t i = 0; i < L; ++i)
        d.v[i] += p.v[i] & below;
    carry(d, L); // (-p, p)
    for (std::uint32_t i = 0; i < L; ++i)
        d.v[i] = (d.v[i] ^ negate) - negate;
    carry(d, L); // (-p, p)
    below = d.v[L - 1] >> 63;
    for (std::uint32_t i = 0; i < L; ++i)
        d.v[i] += p.v[i] & below;
    carry(d, L); // [0, p)
}

std::uint32_t bitLength(const MontLimbs &m) {
    for (std::uint32_t j = m.n; j-- > 0;)
        if (m.p[j] != 0)
            return 64 * j + 64 - static_cast<std::uint32_t>(__builtin_clzll(m.p[j]));
    return 0;
}

} // namespace

void lInvertDivsteps(const MontLimbs &m, const FpL &a, FpL &r) {
    traceOp('i');
    const std::uint32_t n = m.n;
    const std::uint32_t L = 64 * n / 62 + 1;
    const std::uint32_t steps = (49 * bitLength(m) + 80) / 17;
    S62 p{};
    toS62(m.p, n, L, p);
    const u64 pInv62 = (0 - m.pInv) & kM62; // m.pInv = -p^-1 mod 2^64
    struct State { // derived from a, which may be a secret
        S62 f, g, d, e;
        Matrix t;
        ~State() { lWipe(this, sizeof(*this)); }
    } s{};
    s.f = p;
    toS62(a.v, n, L, s.g);
    toS62(m.r2, n, L, s.e); // d = 0
    i64 delta = 1;
    for (std::uint32_t done = 0; done < steps; done += 62) {
        delta = divsteps62(delta, static_cast<u64>(s.f.v[0]) | static_cast<u64>(s.f.v[1]) << 62,
                           static_cast<u64>(s.g.v[0]) | static_cast<u64>(s.g.v[1]) << 62, s.t);
        updateFg(s.f, s.g, s.t, L);
        updateDe(s.d, s.e, s.t, p, pInv62, L);
    }
    // g = 0 and f = +-1 (p prime, a != 0), or f = p and d = 0 (a = 0)
    normalise(s.d, s.f.v[L - 1] >> 63, p, L);
    fromS62(s.d, L, n, r.v);
}

} // namespace qbr::qy
