// fp_wide.h - double-width values of the prime field in limbs, for products
// whose Montgomery reduction is put off: the 2N-limb product of two elements
// left unreduced, sums and differences of such values, and one reduction at
// the end.
//
// Bounds.  Every double-width value here is kept in [0, p R), R = 2^(64 N):
// a product of two elements below p is below p^2 < p R; a sum of two values
// below p R is below 2 p R and loses p R (p subtracted from its upper N
// limbs) when it reaches it; a difference that borrows gains p R.  These are
// additions modulo p R, a multiple of p, so the value modulo p is kept.  The
// reduction of t < p R gives (t + q p) / R < 2 p with q < R, and one masked
// subtraction ends below p.  No headroom above p is needed, so a prime
// filling all 64 N bits of its limbs (BN's 256-bit prime) is served too.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"

#if defined(QBR_ZQ_ADDSUB_ASM)
#include <immintrin.h>
#endif

namespace qbr::zq {

// The double-width kernels of a kind for m's width and prime
// (zqFpKernels.cpp); a prime field keeps them in MontLimbs::wide.
MontWideKernels montWideKernelsFor(const MontLimbs &m, MontKernels kind = MontKernels::Best);

// The schoolbook product, row by row.
template <std::uint32_t N>
QBR_ZQ_INLINE void productCore(const u64 *a, const u64 *b, u64 *t) {
    u64 c = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j)
        t[j] = mulAdd(a[j], b[0], c, 0, c);
    t[N] = c;
QBR_ZQ_UNROLL
    for (std::uint32_t i = 1; i < N; ++i) {
        c = 0;
QBR_ZQ_UNROLL
        for (std::uint32_t j = 0; j < N; ++j)
            t[i + j] = mulAdd(a[j], b[i], t[i + j], c, c);
        t[i + N] = c;
    }
}

// The square: the cross products doubled, plus the diagonal.
template <std::uint32_t N>
QBR_ZQ_INLINE void squareCore(const u64 *a, u64 *t) {
    if (N == 1) {
        productCore<N>(a, a, t);
        return;
    }
    t[0] = 0;
    t[2 * N - 1] = 0;
    u64 c = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 1; j < N; ++j)
        t[j] = mulAdd(a[0], a[j], c, 0, c);
    t[N] = c;
QBR_ZQ_UNROLL
    for (std::uint32_t i = 1; i + 1 < N; ++i) {
        c = 0;
QBR_ZQ_UNROLL
        for (std::uint32_t j = i + 1; j < N; ++j)
            t[i + j] = mulAdd(a[i], a[j], t[i + j], c, c);
        t[i + N] = c;
    }
    u64 shifted = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t k = 0; k < 2 * N; ++k) {
        const u64 v = t[k];
        t[k] = (v << 1) | shifted;
        shifted = v >> 63;
    }
    u64 carry = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t i = 0; i < N; ++i) {
        u64 hi = 0;
        t[2 * i] = mulAdd(a[i], a[i], t[2 * i], carry, hi);
        t[2 * i + 1] += hi;
        carry = t[2 * i + 1] < hi;
    }
}

// Word-by-word Montgomery reduction of tin (2N limbs, below p R).
template <std::uint32_t N>
QBR_ZQ_INLINE void reduceCore(const MontLimbs &m, const u64 *tin, u64 *r) {
    const u64 *p = m.p;
    const u64 pInv = m.pInv;
    u64 t[2 * N];
QBR_ZQ_UNROLL
    for (std::uint32_t k = 0; k < 2 * N; ++k)
        t[k] = tin[k];
    u64 extra = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t i = 0; i < N; ++i) {
        const u64 q = t[i] * pInv;
        u64 c = 0;
        mulAdd(q, p[0], t[i], 0, c); // the low word is zero by the choice of q
QBR_ZQ_UNROLL
        for (std::uint32_t j = 1; j < N; ++j)
            t[i + j] = mulAdd(q, p[j], t[i + j], c, c);
        u64 s = t[i + N] + c;
        u64 over = s < c;
        s += extra;
        over += s < extra;
        t[i + N] = s;
        extra = over;
    }
    finalSubtract<N>(p, t + N, extra, r);
}

#if defined(QBR_ZQ_ADDSUB_ASM)
// 4 limbs on x86-64: one add/adc (sub/sbb) chain over the eight words, the
// lower half stored as it is formed (the correction by p R leaves it as it
// is), both candidates of the upper half kept in registers and the choice
// made by cmov on the final carry.  Each word of r is written after the
// words of a and b at its place are read (r may be either).  Thirteen
// registers in all, so it compiles with a frame pointer kept.
QBR_ZQ_INLINE void wideAdd4Asm(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    u64 h0, h1, h2, h3, s0, s1, s2, s3, c;
    __asm__ volatile("xorl %k[c], %k[c]\n\t"
            "movq 0(%[a]), %[s0]\n\t"
            "addq 0(%[b]), %[s0]\n\t"
            "movq %[s0], 0(%[r])\n\t"
            "movq 8(%[a]), %[s0]\n\t"
            "adcq 8(%[b]), %[s0]\n\t"
            "movq %[s0], 8(%[r])\n\t"
            "movq 16(%[a]), %[s0]\n\t"
            "adcq 16(%[b]), %[s0]\n\t"
            "movq %[s0], 16(%[r])\n\t"
            "movq 24(%[a]), %[s0]\n\t"
            "adcq 24(%[b]), %[s0]\n\t"
            "movq %[s0], 24(%[r])\n\t"
            "movq 32(%[a]), %[h0]\n\t"
            "adcq 32(%[b]), %[h0]\n\t"
            "movq 40(%[a]), %[h1]\n\t"
            "adcq 40(%[b]), %[h1]\n\t"
            "movq 48(%[a]), %[h2]\n\t"
            "adcq 48(%[b]), %[h2]\n\t"
            "movq 56(%[a]), %[h3]\n\t"
            "adcq 56(%[b]), %[h3]\n\t"
            "adcq $0, %[c]\n\t"
            "movq %[h0], %[s0]\n\t"
            "subq 0(%[p]), %[s0]\n\t"
            "movq %[h1], %[s1]\n\t"
            "sbbq 8(%[p]), %[s1]\n\t"
            "movq %[h2], %[s2]\n\t"
            "sbbq 16(%[p]), %[s2]\n\t"
            "movq %[h3], %[s3]\n\t"
            "sbbq 24(%[p]), %[s3]\n\t"
            "sbbq $0, %[c]\n\t" // borrows exactly when the sum is below p R: keep it
            "cmovcq %[h0], %[s0]\n\t"
            "cmovcq %[h1], %[s1]\n\t"
            "cmovcq %[h2], %[s2]\n\t"
            "cmovcq %[h3], %[s3]\n\t"
            "movq %[s0], 32(%[r])\n\t"
            "movq %[s1], 40(%[r])\n\t"
            "movq %[s2], 48(%[r])\n\t"
            "movq %[s3], 56(%[r])\n\t"
            : [h0] "=&r"(h0), [h1] "=&r"(h1), [h2] "=&r"(h2), [h3] "=&r"(h3), [s0] "=&r"(s0), [s1] "=&r"(s1),
              [s2] "=&r"(s2), [s3] "=&r"(s3), [c] "=&r"(c)
            : [a] "r"(a), [b] "r"(b), [p] "r"(p), [r] "r"(r)
            : "cc", "memory");
}
QBR_ZQ_INLINE void wideSub4Asm(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    u64 h0, h1, h2, h3, s0, s1, s2, s3, m;
    __asm__ volatile("movq 0(%[a]), %[s0]\n\t"
            "subq 0(%[b]), %[s0]\n\t"
            "movq %[s0], 0(%[r])\n\t"
            "movq 8(%[a]), %[s0]\n\t"
            "sbbq 8(%[b]), %[s0]\n\t"
            "movq %[s0], 8(%[r])\n\t"
            "movq 16(%[a]), %[s0]\n\t"
            "sbbq 16(%[b]), %[s0]\n\t"
            "movq %[s0], 16(%[r])\n\t"
            "movq 24(%[a]), %[s0]\n\t"
            "sbbq 24(%[b]), %[s0]\n\t"
            "movq %[s0], 24(%[r])\n\t"
            "movq 32(%[a]), %[h0]\n\t"
            "sbbq 32(%[b]), %[h0]\n\t"
            "movq 40(%[a]), %[h1]\n\t"
            "sbbq 40(%[b]), %[h1]\n\t"
            "movq 48(%[a]), %[h2]\n\t"
            "sbbq 48(%[b]), %[h2]\n\t"
            "movq 56(%[a]), %[h3]\n\t"
            "sbbq 56(%[b]), %[h3]\n\t"
            "sbbq %[m], %[m]\n\t" // all ones when a < b
            "movq %[h0], %[s0]\n\t"
            "addq 0(%[p]), %[s0]\n\t"
            "movq %[h1], %[s1]\n\t"
            "adcq 8(%[p]), %[s1]\n\t"
            "movq %[h2], %[s2]\n\t"
            "adcq 16(%[p]), %[s2]\n\t"
            "movq %[h3], %[s3]\n\t"
            "adcq 24(%[p]), %[s3]\n\t"
            "testq %[m], %[m]\n\t" // ZF: a >= b, keep a - b
            "cmovzq %[h0], %[s0]\n\t"
            "cmovzq %[h1], %[s1]\n\t"
            "cmovzq %[h2], %[s2]\n\t"
            "cmovzq %[h3], %[s3]\n\t"
            "movq %[s0], 32(%[r])\n\t"
            "movq %[s1], 40(%[r])\n\t"
            "movq %[s2], 48(%[r])\n\t"
            "movq %[s3], 56(%[r])\n\t"
            : [h0] "=&r"(h0), [h1] "=&r"(h1), [h2] "=&r"(h2), [h3] "=&r"(h3), [s0] "=&r"(s0), [s1] "=&r"(s1),
              [s2] "=&r"(s2), [s3] "=&r"(s3), [m] "=&r"(m)
            : [a] "r"(a), [b] "r"(b), [p] "r"(p), [r] "r"(r)
            : "cc", "memory");
}

// Any width on x86-64: the same steps on the carry intrinsics, which keep
// each chain in the carry flag.
inline void wideAddCarries(const u64 *p, std::uint32_t n, const u64 *a, const u64 *b, u64 *r) {
    unsigned long long hi[kMaxLimbs], s[kMaxLimbs], o;
    unsigned char c = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        c = _addcarry_u64(c, a[j], b[j], &o);
        r[j] = o;
    }
    for (std::uint32_t j = 0; j < n; ++j)
        c = _addcarry_u64(c, a[n + j], b[n + j], &hi[j]);
    unsigned char borrow = 0;
    for (std::uint32_t j = 0; j < n; ++j)
        borrow = _subborrow_u64(borrow, hi[j], p[j], &s[j]);
    // keep the sum when its upper half minus p borrowed and it did not carry
    const u64 keep = 0 - static_cast<u64>(borrow & (c ^ 1u));
    for (std::uint32_t j = 0; j < n; ++j)
        r[n + j] = (hi[j] & keep) | (s[j] & ~keep);
}
inline void wideSubCarries(const u64 *p, std::uint32_t n, const u64 *a, const u64 *b, u64 *r) {
    unsigned long long o;
    unsigned char borrow = 0;
    for (std::uint32_t j = 0; j < 2 * n; ++j) {
        borrow = _subborrow_u64(borrow, a[j], b[j], &o);
        r[j] = o;
    }
    const u64 mask = 0 - static_cast<u64>(borrow);
    unsigned char c = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        c = _addcarry_u64(c, r[n + j], p[j] & mask, &o);
        r[n + j] = o;
    }
}
#endif

// r = a + b and r = a - b on len words, the carry or borrow out dropped: for
// values whose bounds the caller has shown (a sum that fits, a difference
// that cannot go below zero).  L the word count when known at compile
// time, else 0 and len; r may be either operand.
template <std::uint32_t L>
QBR_ZQ_INLINE void plainAddT(std::uint32_t len, const u64 *a, const u64 *b, u64 *r) {
    const std::uint32_t count = L != 0 ? L : len;
#if defined(QBR_ZQ_ADDSUB_ASM)
    unsigned long long o;
    unsigned char c = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < count; ++j) {
        c = _addcarry_u64(c, a[j], b[j], &o);
        r[j] = o;
    }
#else
    u64 carry = 0;
    for (std::uint32_t j = 0; j < count; ++j) {
        const u128 x = static_cast<u128>(a[j]) + b[j] + carry;
        r[j] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
#endif
}
template <std::uint32_t L>
QBR_ZQ_INLINE void plainSubT(std::uint32_t len, const u64 *a, const u64 *b, u64 *r) {
    const std::uint32_t count = L != 0 ? L : len;
#if defined(QBR_ZQ_ADDSUB_ASM)
    unsigned long long o;
    unsigned char borrow = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < count; ++j) {
        borrow = _subborrow_u64(borrow, a[j], b[j], &o);
        r[j] = o;
    }
#else
    u64 borrow = 0;
    for (std::uint32_t j = 0; j < count; ++j) {
        const u128 d = static_cast<u128>(a[j]) - b[j] - borrow;
        r[j] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1u;
    }
#endif
}

// r = a + b modulo p R for a, b below p R (2 len limbs each); r may be
// either.  N the limb count when known at compile time, else 0 and n.
template <std::uint32_t N>
QBR_ZQ_INLINE void wideAddT(const u64 *p, std::uint32_t n, const u64 *a, const u64 *b, u64 *r) {
#if defined(QBR_ZQ_ADDSUB_ASM)
    if constexpr (N == 4) {
        wideAdd4Asm(p, a, b, r);
        return;
    }
    if constexpr (N == 0) {
        wideAddCarries(p, n, a, b, r);
        return;
    }
#endif
    const std::uint32_t len = N != 0 ? N : n;
    u64 hi[N != 0 ? N : kMaxLimbs];
    u64 s[N != 0 ? N : kMaxLimbs];
    u64 carry = 0;
    for (std::uint32_t j = 0; j < len; ++j) {
        const u128 x = static_cast<u128>(a[j]) + b[j] + carry;
        r[j] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
    for (std::uint32_t j = 0; j < len; ++j) {
        const u128 x = static_cast<u128>(a[len + j]) + b[len + j] + carry;
        hi[j] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
    u64 borrow = 0;
    for (std::uint32_t j = 0; j < len; ++j) {
        const u128 d = static_cast<u128>(hi[j]) - p[j] - borrow;
        s[j] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1u;
    }
    // keep the sum when its upper half minus p borrowed and it did not carry
    const u64 keep = 0 - (borrow & (carry ^ 1u));
    for (std::uint32_t j = 0; j < len; ++j)
        r[len + j] = (hi[j] & keep) | (s[j] & ~keep);
}

// r = a - b modulo p R for a, b below p R; r may be either.
template <std::uint32_t N>
QBR_ZQ_INLINE void wideSubT(const u64 *p, std::uint32_t n, const u64 *a, const u64 *b, u64 *r) {
#if defined(QBR_ZQ_ADDSUB_ASM)
    if constexpr (N == 4) {
        wideSub4Asm(p, a, b, r);
        return;
    }
    if constexpr (N == 0) {
        wideSubCarries(p, n, a, b, r);
        return;
    }
#endif
    const std::uint32_t len = N != 0 ? N : n;
    u64 borrow = 0;
    for (std::uint32_t j = 0; j < 2 * len; ++j) {
        const u128 d = static_cast<u128>(a[j]) - b[j] - borrow;
        r[j] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1u;
    }
    const u64 mask = 0 - borrow;
    u64 carry = 0;
    for (std::uint32_t j = 0; j < len; ++j) {
        const u128 x = static_cast<u128>(r[len + j]) + (p[j] & mask) + carry;
        r[len + j] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
}

} // namespace qbr::zq
