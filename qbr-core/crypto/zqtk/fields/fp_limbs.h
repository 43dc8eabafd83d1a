// fp_limbs.h - fixed-width Montgomery arithmetic for the prime field: CIOS
// multiplication on 64-bit limbs with 128-bit products, conditional
// subtraction by mask, no allocation and no branch on the values.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/zqtk/fields/zq_field.h"

namespace qbr::zq {

using u64 = std::uint64_t;
using u128 = unsigned __int128;


template <std::uint32_t N>
void montMulN(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    u64 t[N + 2] = {};
    for (std::uint32_t i = 0; i < N; ++i) {
        u128 c = 0;
        const u64 bi = b[i];
        for (std::uint32_t j = 0; j < N; ++j) {
            c = static_cast<u128>(a[j]) * bi + t[j] + static_cast<u64>(c >> 64);
            t[j] = static_cast<u64>(c);
        }
        c = static_cast<u128>(t[N]) + static_cast<u64>(c >> 64);
        t[N] = static_cast<u64>(c);
        t[N + 1] = static_cast<u64>(c >> 64);
        const u64 q = t[0] * m.pInv;
        c = static_cast<u128>(q) * m.p[0] + t[0];
        for (std::uint32_t j = 1; j < N; ++j) {
            c = static_cast<u128>(q) * m.p[j] + t[j] + static_cast<u64>(c >> 64);
            t[j - 1] = static_cast<u64>(c);
        }
        c = static_cast<u128>(t[N]) + static_cast<u64>(c >> 64);
        t[N - 1] = static_cast<u64>(c);
        t[N] = t[N + 1] + static_cast<u64>(c >> 64);
    }
    // t < 2p: subtract p once unless that underflows.
    u64 s[N];
    u64 borrow = 0;
    for (std::uint32_t j = 0; j < N; ++j) {
        const u128 d = static_cast<u128>(t[j]) - m.p[j] - borrow;
        s[j] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1u;
    }
    const u64 keepT = 0 - (borrow & (t[N] ^ 1u));
    for (std::uint32_t j = 0; j < N; ++j)
        r[j] = (t[j] & keepT) | (s[j] & ~keepT);
}

MontMulFn montMulFor(std::uint32_t limbs);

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
