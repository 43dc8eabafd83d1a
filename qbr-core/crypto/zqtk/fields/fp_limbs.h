// fp_limbs.h - fixed-width Montgomery arithmetic for the prime field: CIOS
// multiplication on 64-bit limbs with 128-bit products, conditional
// subtraction by mask, no allocation and no branch on the values.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/zqtk/fields/zq_field.h"

namespace qbr::zq {

using u64 = std::uint64_t;
using u128 = unsigned __int128;


// a b + c + d in two words (it cannot overflow them); the high word into hi.
// (Word additions with their carries compile to add/adc; additions of
// 128-bit values make the compiler spill.)
inline u64 mulAdd(u64 a, u64 b, u64 c, u64 d, u64 &hi) {
    const u128 x = static_cast<u128>(a) * b;
    u64 lo = static_cast<u64>(x);
    u64 h = static_cast<u64>(x >> 64);
    lo += c;
    h += lo < c;
    lo += d;
    h += lo < d;
    hi = h;
    return lo;
}

// CIOS for N limbs.  The inner loops are unrolled so that t lives in
// registers; the accumulator stays below 2p, so one masked subtraction ends.
template <std::uint32_t N>
void montMulN(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    u64 t[N + 1] = {};
    for (std::uint32_t i = 0; i < N; ++i) {
        const u64 bi = b[i];
        u64 c = 0;
#pragma GCC unroll 16
        for (std::uint32_t j = 0; j < N; ++j)
            t[j] = mulAdd(a[j], bi, t[j], c, c);
        t[N] += c;
        const u64 top = t[N] < c;
        const u64 q = t[0] * m.pInv;
        mulAdd(q, m.p[0], t[0], 0, c); // the low word is zero by the choice of q
#pragma GCC unroll 16
        for (std::uint32_t j = 1; j < N; ++j)
            t[j - 1] = mulAdd(q, m.p[j], t[j], c, c);
        t[N - 1] = t[N] + c;
        t[N] = top + (t[N - 1] < c);
    }
    // t < 2p: subtract p once unless that underflows.
    u64 s[N];
    u64 borrow = 0;
#pragma GCC unroll 16
    for (std::uint32_t j = 0; j < N; ++j) {
        const u128 d = static_cast<u128>(t[j]) - m.p[j] - borrow;
        s[j] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1u;
    }
    const u64 keepT = 0 - (borrow & (t[N] ^ 1u));
#pragma GCC unroll 16
    for (std::uint32_t j = 0; j < N; ++j)
        r[j] = (t[j] & keepT) | (s[j] & ~keepT);
}

// Squaring: the 2N-limb square from the cross products a_i a_j (i < j),
// doubled, plus the diagonal a_i^2, then word-by-word Montgomery reduction.
// N(N+1)/2 + N^2 word products against the 2N^2 of montMulN; the same
// value, the result being the one element of [0, p) it stands for.
template <std::uint32_t N>
void montSqrN(const MontLimbs &m, const u64 *a, u64 *r) {
    u64 t[2 * N] = {};
#pragma GCC unroll 16
    for (std::uint32_t i = 0; i + 1 < N; ++i) {
        u64 c = 0;
#pragma GCC unroll 16
        for (std::uint32_t j = i + 1; j < N; ++j)
            t[i + j] = mulAdd(a[i], a[j], t[i + j], c, c);
        t[i + N] = c;
    }
    u64 shifted = 0;
#pragma GCC unroll 32
    for (std::uint32_t k = 0; k < 2 * N; ++k) {
        const u64 v = t[k];
        t[k] = (v << 1) | shifted;
        shifted = v >> 63;
    }
    u64 carry = 0;
#pragma GCC unroll 16
    for (std::uint32_t i = 0; i < N; ++i) {
        u64 hi = 0;
        t[2 * i] = mulAdd(a[i], a[i], t[2 * i], carry, hi);
        t[2 * i + 1] += hi;
        carry = t[2 * i + 1] < hi;
    }
    // Reduction: t + Q p < p^2 + R p, so the result stays below 2p.
    u64 extra = 0;
#pragma GCC unroll 16
    for (std::uint32_t i = 0; i < N; ++i) {
        const u64 q = t[i] * m.pInv;
        u64 c = 0;
        mulAdd(q, m.p[0], t[i], 0, c); // the low word is zero by the choice of q
#pragma GCC unroll 16
        for (std::uint32_t j = 1; j < N; ++j)
            t[i + j] = mulAdd(q, m.p[j], t[i + j], c, c);
        u64 s = t[i + N] + c;
        u64 over = s < c;
        s += extra;
        over += s < extra;
        t[i + N] = s;
        extra = over;
    }
    u64 d[N];
    u64 borrow = 0;
#pragma GCC unroll 16
    for (std::uint32_t j = 0; j < N; ++j) {
        const u128 x = static_cast<u128>(t[N + j]) - m.p[j] - borrow;
        d[j] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1u;
    }
    const u64 keepT = 0 - (borrow & (extra ^ 1u));
#pragma GCC unroll 16
    for (std::uint32_t j = 0; j < N; ++j)
        r[j] = (t[N + j] & keepT) | (d[j] & ~keepT);
}

MontMulFn montMulFor(std::uint32_t limbs);
MontSqrFn montSqrFor(std::uint32_t limbs);

// r = a + b mod p, r = a - b mod p, r = -a mod p, r = a / 2 mod p; a, b < p.
inline void modAdd(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    const std::uint32_t n = m.n;
    u64 t[kMaxLimbs];
    u64 s[kMaxLimbs];
    u64 carry = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        const u128 x = static_cast<u128>(a[j]) + b[j] + carry;
        t[j] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
    u64 borrow = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        const u128 d = static_cast<u128>(t[j]) - m.p[j] - borrow;
        s[j] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1u;
    }
    const u64 keepT = 0 - (borrow & (carry ^ 1u));
    for (std::uint32_t j = 0; j < n; ++j)
        r[j] = (t[j] & keepT) | (s[j] & ~keepT);
}

inline void modSub(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    const std::uint32_t n = m.n;
    u64 t[kMaxLimbs];
    u64 borrow = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        const u128 d = static_cast<u128>(a[j]) - b[j] - borrow;
        t[j] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1u;
    }
    const u64 mask = 0 - borrow;
    u64 carry = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        const u128 x = static_cast<u128>(t[j]) + (m.p[j] & mask) + carry;
        r[j] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
}

inline u64 zeroMask(const u64 *a, std::uint32_t n) {
    u64 acc = 0;
    for (std::uint32_t j = 0; j < n; ++j)
        acc |= a[j];
    // all ones exactly when acc == 0
    return ((acc | (0 - acc)) >> 63) - 1;
}

inline void modNeg(const MontLimbs &m, const u64 *a, u64 *r) {
    const std::uint32_t n = m.n;
    const u64 keep = ~zeroMask(a, n);
    u64 borrow = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        const u128 d = static_cast<u128>(m.p[j]) - a[j] - borrow;
        borrow = static_cast<u64>(d >> 64) & 1u;
        r[j] = static_cast<u64>(d) & keep;
    }
}

inline void modHalf(const MontLimbs &m, const u64 *a, u64 *r) {
    const std::uint32_t n = m.n;
    const u64 mask = 0 - (a[0] & 1u);
    u64 t[kMaxLimbs];
    u64 carry = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        const u128 x = static_cast<u128>(a[j]) + (m.p[j] & mask) + carry;
        t[j] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
    for (std::uint32_t j = 0; j + 1 < n; ++j)
        r[j] = (t[j] >> 1) | (t[j + 1] << 63);
    r[n - 1] = (t[n - 1] >> 1) | (carry << 63);
}

// r = base^e (Montgomery form in and out) for an exponent of eLimbs limbs,
// least significant first.  The sequence of operations depends only on e.
void montPow(const MontLimbs &m, const u64 *base, const u64 *e, std::uint32_t eLimbs, u64 *r);

} // namespace qbr::zq
