// fp_limbs.h - fixed-width Montgomery arithmetic for the prime field: CIOS
// multiplication on 64-bit limbs with 128-bit products, conditional
// subtraction by mask, no allocation and no branch on the values.
#pragma once

#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>

// the carry intrinsics of the additions below (QBR_ZQ_ADDSUB_ASM)
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "qbr-core/crypto/zqtk/fields/zq_field.h"

namespace qbr::zq {

using u64 = std::uint64_t;
using u128 = unsigned __int128;


// Optimised builds inline the kernels' pieces and unroll their loops
// completely, so that the accumulator lives in registers.  Unoptimised and
// sanitizer builds keep plain loops: they compile far faster (clang's
// ASan+UBSan took minutes over the unrolled kernels and towers, seconds
// over the loops), and such a build is there to check, not to be timed.
// Only the attribute and the unrolling differ, never a body.
#if defined(__GNUC__) && defined(__OPTIMIZE__) && !defined(QBR_SANITIZER_BUILD)
#define QBR_ZQ_INLINE inline __attribute__((always_inline))
#define QBR_ZQ_UNROLL _Pragma("GCC unroll 32")
#else
#define QBR_ZQ_INLINE inline
#define QBR_ZQ_UNROLL
#endif

// An asm block's memory input for the n words it reads through ptr (a
// register operand), so that the compiler keeps every store to those words
// before the block even where the block is inlined after the stores.
#define QBR_ZQ_READS(ptr, n) "m"(*reinterpret_cast<const std::uint64_t(*)[n]>(ptr))

// r = a, words limbs (N the limb count when known at compile time, else 0).
template <std::uint32_t N>
inline void copyLimbs(u64 *r, const u64 *a, std::size_t words) {
    if constexpr (N != 0) {
        for (std::size_t i = 0; i < words; ++i)
            r[i] = a[i];
    } else {
        std::memcpy(r, a, sizeof(u64) * words);
    }
}

// lo + hi 2^64 = a b + c + d (it cannot overflow two words).  Word additions
// with their carries compile to add/adc; additions of 128-bit values make
// the compiler spill.
QBR_ZQ_INLINE u64 mulAdd(u64 a, u64 b, u64 c, u64 d, u64 &hi) {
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

// r = t - p when t (N words and the bit top) is at least p, else t; t < 2p.
// The choice is a mask, not a branch.
template <std::uint32_t N>
QBR_ZQ_INLINE void finalSubtract(const u64 *p, const u64 *t, u64 top, u64 *r) {
    u64 s[N];
    u64 borrow = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j) {
        const u64 d = t[j] - p[j];
        const u64 b1 = t[j] < p[j];
        s[j] = d - borrow;
        borrow = b1 | (d < borrow);
    }
    // keep t when the subtraction borrowed and there is no top bit
    const u64 keepT = 0 - (borrow & (top ^ 1u));
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j)
        r[j] = (t[j] & keepT) | (s[j] & ~keepT);
}

// CIOS for N limbs, every loop unrolled so that the accumulator t lives in
// registers.  After each of the N rounds t < 2p (N words and one top bit),
// so one masked subtraction ends.  r may alias a or b: it is written last.
template <std::uint32_t N>
QBR_ZQ_INLINE void montMulCore(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    const u64 *p = m.p;
    const u64 pInv = m.pInv;
    u64 t[N + 1];
    u64 top = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t i = 0; i < N; ++i) {
        const u64 bi = b[i];
        u64 c = 0;
        if (i == 0) {
QBR_ZQ_UNROLL
            for (std::uint32_t j = 0; j < N; ++j)
                t[j] = mulAdd(a[j], bi, c, 0, c);
            t[N] = c;
            top = 0;
        } else {
QBR_ZQ_UNROLL
            for (std::uint32_t j = 0; j < N; ++j)
                t[j] = mulAdd(a[j], bi, t[j], c, c);
            t[N] += c;
            top += t[N] < c;
        }
        // t + q p is divisible by 2^64; shift it down one word.
        const u64 q = t[0] * pInv;
        mulAdd(q, p[0], t[0], 0, c); // the low word is zero by the choice of q
QBR_ZQ_UNROLL
        for (std::uint32_t j = 1; j < N; ++j)
            t[j - 1] = mulAdd(q, p[j], t[j], c, c);
        t[N - 1] = t[N] + c;
        t[N] = top + (t[N - 1] < c);
        top = 0;
    }
    finalSubtract<N>(p, t, t[N], r);
}

// Squaring: the 2N-limb square from the cross products a_i a_j (i < j),
// doubled, plus the diagonal a_i^2, then word-by-word Montgomery reduction.
// N(N+1)/2 + N^2 word products against the 2N^2 of montMulCore; the same
// value, the result being the one element of [0, p) it stands for.
template <std::uint32_t N>
QBR_ZQ_INLINE void montSqrCore(const MontLimbs &m, const u64 *a, u64 *r) {
    const u64 *p = m.p;
    const u64 pInv = m.pInv;
    u64 t[2 * N];
    t[0] = 0;
    t[2 * N - 1] = 0;
    if (N == 1) {
        t[1] = 0;
    } else {
        // row 0 sets t[1..N]; row i adds into t[2i+1..i+N-1] and sets t[i+N]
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
    // Reduction: t + Q p < p^2 + R p, so the result stays below 2p.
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

// The portable kernels: plain C++ on 128-bit products.
template <std::uint32_t N>
void montMulN(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    montMulCore<N>(m, a, b, r);
}

template <std::uint32_t N>
void montSqrN(const MontLimbs &m, const u64 *a, u64 *r) {
    montSqrCore<N>(m, a, r);
}

// Which kernels a field gets.  Best takes the BMI2/ADX kernels when the
// processor has both (checked once), else the portable ones; Portable always
// takes the portable ones (the tests compare the two).
enum class MontKernels { Best, Portable };

// The kernels of a kind for m's width (and, for the processor's kernels, its
// prime: p = -1 mod 2^64 has a shorter reduction), into m.mul and m.sqr.
void chooseMontKernels(MontLimbs &m, MontKernels kind = MontKernels::Best);
// The kernels of a kind for any prime of the width.
MontMulFn montMulFor(std::uint32_t limbs, MontKernels kind = MontKernels::Best);
MontSqrFn montSqrFor(std::uint32_t limbs, MontKernels kind = MontKernels::Best);
// True when Best means the BMI2/ADX kernels on this processor.
bool montHasWideMultiplier();
// The run kernels (MontLimbs::runs) for a limb count from 1 to kMaxLimbs;
// chooseMontKernels sets them (zqFpAddSub.cpp).
MontRunKernels montRunKernelsFor(std::uint32_t limbs);

// The additions and subtractions of 4 and 6 limbs on x86-64: one add/adc
// (sub/sbb) chain, the other candidate formed beside it and the choice made
// by cmov on the final carry, with r written only after a and b are read
// (r may be either).  4 limbs keep both candidates in registers; 6 limbs
// park the first in r meanwhile.
//
// These are inline bodies of a header: every translation unit must compile
// the same one whatever its optimisation level (one definition rule).  The
// test programs compile at -O0 over a library built at -O1 or -O2, and the
// linker keeps one copy of an inline function for every caller, the
// library's included; so the choice here hangs on the target and the
// compiler only, never on __OPTIMIZE__.  Thirteen registers at most, which
// an unoptimised build with a frame pointer has.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QBR_ZQ_ADDSUB_ASM 1
QBR_ZQ_INLINE void modAdd4Asm(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    u64 t[4], u[4];
    u64 c;
    __asm__ volatile("xorl %k[c], %k[c]\n\t"
            "movq 0(%[a]), %[t0]\n\t"
            "addq 0(%[b]), %[t0]\n\t"
            "movq 8(%[a]), %[t1]\n\t"
            "adcq 8(%[b]), %[t1]\n\t"
            "movq 16(%[a]), %[t2]\n\t"
            "adcq 16(%[b]), %[t2]\n\t"
            "movq 24(%[a]), %[t3]\n\t"
            "adcq 24(%[b]), %[t3]\n\t"
            "adcq $0, %[c]\n\t"
            "movq %[t0], %[s0]\n\t"
            "subq 0(%[p]), %[s0]\n\t"
            "movq %[t1], %[s1]\n\t"
            "sbbq 8(%[p]), %[s1]\n\t"
            "movq %[t2], %[s2]\n\t"
            "sbbq 16(%[p]), %[s2]\n\t"
            "movq %[t3], %[s3]\n\t"
            "sbbq 24(%[p]), %[s3]\n\t"
            "sbbq $0, %[c]\n\t" // borrows exactly when a + b < p: keep a + b
            "cmovcq %[t0], %[s0]\n\t"
            "cmovcq %[t1], %[s1]\n\t"
            "cmovcq %[t2], %[s2]\n\t"
            "cmovcq %[t3], %[s3]\n\t"
            "movq %[s0], 0(%[r])\n\t"
            "movq %[s1], 8(%[r])\n\t"
            "movq %[s2], 16(%[r])\n\t"
            "movq %[s3], 24(%[r])\n\t"
            : [t0] "=&r"(t[0]), [t1] "=&r"(t[1]), [t2] "=&r"(t[2]), [t3] "=&r"(t[3]), [s0] "=&r"(u[0]), [s1] "=&r"(u[1]), [s2] "=&r"(u[2]), [s3] "=&r"(u[3]), [c] "=&r"(c)
            : [a] "r"(a), [b] "r"(b), [p] "r"(p), [r] "r"(r)
            : "cc", "memory");
}
inline void modAdd6Asm(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    u64 t[6];
    u64 c;
    __asm__ volatile("xorl %k[c], %k[c]\n\t"
            "movq 0(%[a]), %[t0]\n\t"
            "addq 0(%[b]), %[t0]\n\t"
            "movq 8(%[a]), %[t1]\n\t"
            "adcq 8(%[b]), %[t1]\n\t"
            "movq 16(%[a]), %[t2]\n\t"
            "adcq 16(%[b]), %[t2]\n\t"
            "movq 24(%[a]), %[t3]\n\t"
            "adcq 24(%[b]), %[t3]\n\t"
            "movq 32(%[a]), %[t4]\n\t"
            "adcq 32(%[b]), %[t4]\n\t"
            "movq 40(%[a]), %[t5]\n\t"
            "adcq 40(%[b]), %[t5]\n\t"
            "adcq $0, %[c]\n\t"
            "movq %[t0], 0(%[r])\n\t"
            "movq %[t1], 8(%[r])\n\t"
            "movq %[t2], 16(%[r])\n\t"
            "movq %[t3], 24(%[r])\n\t"
            "movq %[t4], 32(%[r])\n\t"
            "movq %[t5], 40(%[r])\n\t"
            "subq 0(%[p]), %[t0]\n\t"
            "sbbq 8(%[p]), %[t1]\n\t"
            "sbbq 16(%[p]), %[t2]\n\t"
            "sbbq 24(%[p]), %[t3]\n\t"
            "sbbq 32(%[p]), %[t4]\n\t"
            "sbbq 40(%[p]), %[t5]\n\t"
            "sbbq $0, %[c]\n\t" // borrows exactly when a + b < p: keep a + b
            "cmovcq 0(%[r]), %[t0]\n\t"
            "cmovcq 8(%[r]), %[t1]\n\t"
            "cmovcq 16(%[r]), %[t2]\n\t"
            "cmovcq 24(%[r]), %[t3]\n\t"
            "cmovcq 32(%[r]), %[t4]\n\t"
            "cmovcq 40(%[r]), %[t5]\n\t"
            "movq %[t0], 0(%[r])\n\t"
            "movq %[t1], 8(%[r])\n\t"
            "movq %[t2], 16(%[r])\n\t"
            "movq %[t3], 24(%[r])\n\t"
            "movq %[t4], 32(%[r])\n\t"
            "movq %[t5], 40(%[r])\n\t"
            : [t0] "=&r"(t[0]), [t1] "=&r"(t[1]), [t2] "=&r"(t[2]), [t3] "=&r"(t[3]), [t4] "=&r"(t[4]), [t5] "=&r"(t[5]), [c] "=&r"(c)
            : [a] "r"(a), [b] "r"(b), [p] "r"(p), [r] "r"(r)
            : "cc", "memory");
}
QBR_ZQ_INLINE void modSub4Asm(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    u64 t[4], u[4];
    u64 m;
    __asm__ volatile("movq 0(%[a]), %[t0]\n\t"
            "subq 0(%[b]), %[t0]\n\t"
            "movq 8(%[a]), %[t1]\n\t"
            "sbbq 8(%[b]), %[t1]\n\t"
            "movq 16(%[a]), %[t2]\n\t"
            "sbbq 16(%[b]), %[t2]\n\t"
            "movq 24(%[a]), %[t3]\n\t"
            "sbbq 24(%[b]), %[t3]\n\t"
            "sbbq %[m], %[m]\n\t" // all ones when a < b
            "movq %[t0], %[s0]\n\t"
            "addq 0(%[p]), %[s0]\n\t"
            "movq %[t1], %[s1]\n\t"
            "adcq 8(%[p]), %[s1]\n\t"
            "movq %[t2], %[s2]\n\t"
            "adcq 16(%[p]), %[s2]\n\t"
            "movq %[t3], %[s3]\n\t"
            "adcq 24(%[p]), %[s3]\n\t"
            "testq %[m], %[m]\n\t" // ZF: a >= b, keep a - b
            "cmovzq %[t0], %[s0]\n\t"
            "cmovzq %[t1], %[s1]\n\t"
            "cmovzq %[t2], %[s2]\n\t"
            "cmovzq %[t3], %[s3]\n\t"
            "movq %[s0], 0(%[r])\n\t"
            "movq %[s1], 8(%[r])\n\t"
            "movq %[s2], 16(%[r])\n\t"
            "movq %[s3], 24(%[r])\n\t"
            : [t0] "=&r"(t[0]), [t1] "=&r"(t[1]), [t2] "=&r"(t[2]), [t3] "=&r"(t[3]), [s0] "=&r"(u[0]), [s1] "=&r"(u[1]), [s2] "=&r"(u[2]), [s3] "=&r"(u[3]), [m] "=&r"(m)
            : [a] "r"(a), [b] "r"(b), [p] "r"(p), [r] "r"(r)
            : "cc", "memory");
}
inline void modSub6Asm(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    u64 t[6];
    u64 m;
    __asm__ volatile("movq 0(%[a]), %[t0]\n\t"
            "subq 0(%[b]), %[t0]\n\t"
            "movq 8(%[a]), %[t1]\n\t"
            "sbbq 8(%[b]), %[t1]\n\t"
            "movq 16(%[a]), %[t2]\n\t"
            "sbbq 16(%[b]), %[t2]\n\t"
            "movq 24(%[a]), %[t3]\n\t"
            "sbbq 24(%[b]), %[t3]\n\t"
            "movq 32(%[a]), %[t4]\n\t"
            "sbbq 32(%[b]), %[t4]\n\t"
            "movq 40(%[a]), %[t5]\n\t"
            "sbbq 40(%[b]), %[t5]\n\t"
            "sbbq %[m], %[m]\n\t" // all ones when a < b
            "movq %[t0], 0(%[r])\n\t"
            "movq %[t1], 8(%[r])\n\t"
            "movq %[t2], 16(%[r])\n\t"
            "movq %[t3], 24(%[r])\n\t"
            "movq %[t4], 32(%[r])\n\t"
            "movq %[t5], 40(%[r])\n\t"
            "addq 0(%[p]), %[t0]\n\t"
            "adcq 8(%[p]), %[t1]\n\t"
            "adcq 16(%[p]), %[t2]\n\t"
            "adcq 24(%[p]), %[t3]\n\t"
            "adcq 32(%[p]), %[t4]\n\t"
            "adcq 40(%[p]), %[t5]\n\t"
            "testq %[m], %[m]\n\t" // ZF: a >= b, keep a - b
            "cmovzq 0(%[r]), %[t0]\n\t"
            "cmovzq 8(%[r]), %[t1]\n\t"
            "cmovzq 16(%[r]), %[t2]\n\t"
            "cmovzq 24(%[r]), %[t3]\n\t"
            "cmovzq 32(%[r]), %[t4]\n\t"
            "cmovzq 40(%[r]), %[t5]\n\t"
            "movq %[t0], 0(%[r])\n\t"
            "movq %[t1], 8(%[r])\n\t"
            "movq %[t2], 16(%[r])\n\t"
            "movq %[t3], 24(%[r])\n\t"
            "movq %[t4], 32(%[r])\n\t"
            "movq %[t5], 40(%[r])\n\t"
            : [t0] "=&r"(t[0]), [t1] "=&r"(t[1]), [t2] "=&r"(t[2]), [t3] "=&r"(t[3]), [t4] "=&r"(t[4]), [t5] "=&r"(t[5]), [m] "=&r"(m)
            : [a] "r"(a), [b] "r"(b), [p] "r"(p), [r] "r"(r)
            : "cc", "memory");
}

// Any other width on x86-64: the same steps on the carry intrinsics, which
// keep each chain in the carry flag (the 128-bit sums of the portable form
// split every limb's carry out into a register and back).  r is written
// only after a and b are read (r may be either).
inline void modAddCarries(const u64 *p, std::uint32_t n, const u64 *a, const u64 *b, u64 *r) {
    unsigned long long t[kMaxLimbs], s[kMaxLimbs];
    unsigned char c = 0;
    for (std::uint32_t j = 0; j < n; ++j)
        c = _addcarry_u64(c, a[j], b[j], &t[j]);
    unsigned char borrow = 0;
    for (std::uint32_t j = 0; j < n; ++j)
        borrow = _subborrow_u64(borrow, t[j], p[j], &s[j]);
    // keep t when t - p borrowed and the sum did not carry out
    const u64 keep = 0 - static_cast<u64>(borrow & (c ^ 1u));
    for (std::uint32_t j = 0; j < n; ++j)
        r[j] = (t[j] & keep) | (s[j] & ~keep);
}
inline void modSubCarries(const u64 *p, std::uint32_t n, const u64 *a, const u64 *b, u64 *r) {
    unsigned long long t[kMaxLimbs], o;
    unsigned char borrow = 0;
    for (std::uint32_t j = 0; j < n; ++j)
        borrow = _subborrow_u64(borrow, a[j], b[j], &t[j]);
    const u64 mask = 0 - static_cast<u64>(borrow);
    unsigned char c = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        c = _addcarry_u64(c, t[j], p[j] & mask, &o);
        r[j] = o;
    }
}
#endif

// r = a + b mod p, r = a - b mod p, r = -a mod p for a, b < p: one carry
// chain each and a masked correction, no branch on the values.  N is the limb
// count when it is known at compile time (the optimiser then unrolls the
// loops into add/adc and sub/sbb chains), 0 to take it from n.
template <std::uint32_t N>
QBR_ZQ_INLINE void modAddT(const u64 *p, std::uint32_t n, const u64 *a, const u64 *b, u64 *r) {
#if defined(QBR_ZQ_ADDSUB_ASM)
    if constexpr (N == 4) {
        modAdd4Asm(p, a, b, r);
        return;
    } else if constexpr (N == 6) {
#if !defined(__clang__)
        // clang cannot give this block its eleven registers where the
        // frame pointer is kept (-fno-omit-frame-pointer at -O2): it takes
        // the carry chain below, which it unrolls to the same add/adc run.
        modAdd6Asm(p, a, b, r);
        return;
#endif
    } else if constexpr (N == 0) {
        modAddCarries(p, n, a, b, r);
        return;
    }
#endif
    const std::uint32_t len = N != 0 ? N : n;
    u64 t[N != 0 ? N : kMaxLimbs];
    u64 s[N != 0 ? N : kMaxLimbs];
    u64 carry = 0;
    for (std::uint32_t j = 0; j < len; ++j) {
        const u128 x = static_cast<u128>(a[j]) + b[j] + carry;
        t[j] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
    u64 borrow = 0;
    for (std::uint32_t j = 0; j < len; ++j) {
        const u128 d = static_cast<u128>(t[j]) - p[j] - borrow;
        s[j] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1u;
    }
    // keep t when t - p borrowed and the sum did not carry out
    const u64 keepT = 0 - (borrow & (carry ^ 1u));
    for (std::uint32_t j = 0; j < len; ++j)
        r[j] = (t[j] & keepT) | (s[j] & ~keepT);
}

template <std::uint32_t N>
QBR_ZQ_INLINE void modSubT(const u64 *p, std::uint32_t n, const u64 *a, const u64 *b, u64 *r) {
#if defined(QBR_ZQ_ADDSUB_ASM)
    if constexpr (N == 4) {
        modSub4Asm(p, a, b, r);
        return;
    } else if constexpr (N == 6) {
        modSub6Asm(p, a, b, r);
        return;
    } else if constexpr (N == 0) {
        modSubCarries(p, n, a, b, r);
        return;
    }
#endif
    const std::uint32_t len = N != 0 ? N : n;
    u64 t[N != 0 ? N : kMaxLimbs];
    u64 borrow = 0;
    for (std::uint32_t j = 0; j < len; ++j) {
        const u128 d = static_cast<u128>(a[j]) - b[j] - borrow;
        t[j] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1u;
    }
    const u64 mask = 0 - borrow;
    u64 carry = 0;
    for (std::uint32_t j = 0; j < len; ++j) {
        const u128 x = static_cast<u128>(t[j]) + (p[j] & mask) + carry;
        r[j] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
}

// All ones exactly when a (len limbs) is zero.
template <std::uint32_t N>
QBR_ZQ_INLINE u64 zeroMaskT(const u64 *a, std::uint32_t n) {
    const std::uint32_t len = N != 0 ? N : n;
    u64 acc = 0;
    for (std::uint32_t j = 0; j < len; ++j)
        acc |= a[j];
    return ((acc | (0 - acc)) >> 63) - 1;
}

template <std::uint32_t N>
QBR_ZQ_INLINE void modNegT(const u64 *p, std::uint32_t n, const u64 *a, u64 *r) {
    const std::uint32_t len = N != 0 ? N : n;
    const u64 keep = ~zeroMaskT<N>(a, n);
    u64 borrow = 0;
    for (std::uint32_t j = 0; j < len; ++j) {
        const u128 d = static_cast<u128>(p[j]) - a[j] - borrow;
        borrow = static_cast<u64>(d >> 64) & 1u;
        r[j] = static_cast<u64>(d) & keep;
    }
}

// r = s x for a small public constant s (a field's small non-residue,
// below 16): doublings and additions along the bits of s, no
// multiplication.  The sequence depends on s only; r may be x.
template <std::uint32_t N>
QBR_ZQ_INLINE void modMulSmallT(const u64 *p, std::uint32_t n, const u64 *x, std::uint32_t s, u64 *r) {
    const std::uint32_t len = N != 0 ? N : n;
    u64 t[N != 0 ? N : kMaxLimbs];
    for (std::uint32_t j = 0; j < len; ++j)
        t[j] = x[j];
    int top = 31;
    while (top > 0 && ((s >> top) & 1u) == 0)
        --top;
    for (int bit = top - 1; bit >= 0; --bit) {
        modAddT<N>(p, n, t, t, t);
        if ((s >> bit) & 1u)
            modAddT<N>(p, n, t, x, t);
    }
    for (std::uint32_t j = 0; j < len; ++j)
        r[j] = t[j];
}

// The same for any field in limbs: the widths of the common primes (4 and 6
// limbs) take the unrolled forms.
inline void modAdd(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    switch (m.n) {
    case 4:
        modAddT<4>(m.p, 4, a, b, r);
        break;
    case 6:
        modAddT<6>(m.p, 6, a, b, r);
        break;
    default:
        modAddT<0>(m.p, m.n, a, b, r);
        break;
    }
}

inline void modSub(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    switch (m.n) {
    case 4:
        modSubT<4>(m.p, 4, a, b, r);
        break;
    case 6:
        modSubT<6>(m.p, 6, a, b, r);
        break;
    default:
        modSubT<0>(m.p, m.n, a, b, r);
        break;
    }
}

inline u64 zeroMask(const u64 *a, std::uint32_t n) { return zeroMaskT<0>(a, n); }

inline void modNeg(const MontLimbs &m, const u64 *a, u64 *r) {
    switch (m.n) {
    case 4:
        modNegT<4>(m.p, 4, a, r);
        break;
    case 6:
        modNegT<6>(m.p, 6, a, r);
        break;
    default:
        modNegT<0>(m.p, m.n, a, r);
        break;
    }
}

inline void modMulSmall(const MontLimbs &m, const u64 *x, std::uint32_t s, u64 *r) {
    switch (m.n) {
    case 4:
        modMulSmallT<4>(m.p, 4, x, s, r);
        break;
    case 6:
        modMulSmallT<6>(m.p, 6, x, s, r);
        break;
    default:
        modMulSmallT<0>(m.p, m.n, x, s, r);
        break;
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

// A prime-field element in limbs whose storage, wide enough for any width
// in limbs, is the owner's own (a local, say): scratch for one call without
// an allocation.  Starts at zero; its limbs are wiped when it goes.  Only for
// a field that keeps its elements in limbs; never given to destroy.
class LocalFpElement {
public:
    LocalFpElement() { std::memset(&s_, 0, sizeof(s_)); }
    ~LocalFpElement() { OPENSSL_cleanse(&s_, sizeof(s_)); }
    LocalFpElement(const LocalFpElement &) = delete;
    LocalFpElement &operator=(const LocalFpElement &) = delete;
    ZQFieldElement *bind(ZQField *field) {
        s_.e.field = field;
        return &s_.e;
    }

private:
    struct {
        ZQFieldElement e; // its limbs run on into rest
        std::uint64_t rest[kMaxLimbs - 1];
    } s_;
};

// r = base^e (Montgomery form in and out) for an exponent of eLimbs limbs,
// least significant first.  The sequence of operations depends only on e.
void montPow(const MontLimbs &m, const u64 *base, const u64 *e, std::uint32_t eLimbs, u64 *r);

} // namespace qbr::zq
