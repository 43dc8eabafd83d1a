// fp_chains.h - short runs of modular additions and subtractions on one
// prime-field coefficient, formed in registers.
//
// Done as separate calls (modAddT, modSubT), each step of such a run stores
// its limbs for the next to load back: on AMD Zen 3 a dependent 4-limb step
// then costs some 20 cycles where its carry chains take about 10.  Here, at
// 4 limbs on x86-64, the running value stays in registers from the first
// load to the last store, and each step is the same add/adc (sub/sbb) chain
// with the correction chosen by cmov (additions) or masked in
// (subtractions), no branch on the values.  Other widths and builds take the
// same steps through modAddT and modSubT on a coefficient of scratch.
//
// Each run is written once, as a list of steps (load an operand, add or
// subtract an operand, double) that both forms expand; inputs below p give
// results below p, and y, written last, may be any of the inputs.
#pragma once

#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"

// The runs.  L(x): the running value s = x; A(x): s = s + x; S(x): s = s - x;
// D: s = 2 s; all modulo p.
// y = 2 (3 x + z)
#define QBR_ZQ_RUN_TWICE_THRICE_PLUS(L, A, S, D) L(x) A(x) A(x) A(z) D
// y = 2 (6 x + z), as 2 (2 (2 x + x) + z)
#define QBR_ZQ_RUN_TWICE_SIX_PLUS(L, A, S, D) L(x) D A(x) D A(z) D
// y = 2 x + z
#define QBR_ZQ_RUN_DOUBLE_PLUS(L, A, S, D) L(x) D A(z)
// y = 3 v - 2 n, as 2 (v - n) + v
#define QBR_ZQ_RUN_THRICE_LESS_TWICE(L, A, S, D) L(v) S(n) D A(v)
// y = v - a - b
#define QBR_ZQ_RUN_LESS_TWO(L, A, S, D) L(v) S(a) S(b)
// y = v - a - 2 b
#define QBR_ZQ_RUN_LESS_ONE_TWICE(L, A, S, D) L(v) S(a) S(b) S(b)

#if defined(QBR_ZQ_ADDSUB_ASM)
// The steps in asm on the running value s0..s3, temporaries u0..u3 and c,
// p the modulus; an operand is named by the asm block's operand of its name.
#define QBR_ZQ_ASM_LOAD(x)                                                                                         \
    "movq 0(%[" #x "]), %[s0]\n\t"                                                                                 \
    "movq 8(%[" #x "]), %[s1]\n\t"                                                                                 \
    "movq 16(%[" #x "]), %[s2]\n\t"                                                                                \
    "movq 24(%[" #x "]), %[s3]\n\t"
// (c:s) = s plus the sum's carry-out; s - p kept unless (c:s) < p
#define QBR_ZQ_ASM_REDUCE_SUM                                                                                      \
    "adcq $0, %[c]\n\t"                                                                                            \
    "movq %[s0], %[u0]\n\t"                                                                                        \
    "subq 0(%[p]), %[u0]\n\t"                                                                                      \
    "movq %[s1], %[u1]\n\t"                                                                                        \
    "sbbq 8(%[p]), %[u1]\n\t"                                                                                      \
    "movq %[s2], %[u2]\n\t"                                                                                        \
    "sbbq 16(%[p]), %[u2]\n\t"                                                                                     \
    "movq %[s3], %[u3]\n\t"                                                                                        \
    "sbbq 24(%[p]), %[u3]\n\t"                                                                                     \
    "sbbq $0, %[c]\n\t"                                                                                            \
    "cmovncq %[u0], %[s0]\n\t"                                                                                     \
    "cmovncq %[u1], %[s1]\n\t"                                                                                     \
    "cmovncq %[u2], %[s2]\n\t"                                                                                     \
    "cmovncq %[u3], %[s3]\n\t"
#define QBR_ZQ_ASM_ADD(x)                                                                                          \
    "xorl %k[c], %k[c]\n\t"                                                                                        \
    "addq 0(%[" #x "]), %[s0]\n\t"                                                                                 \
    "adcq 8(%[" #x "]), %[s1]\n\t"                                                                                 \
    "adcq 16(%[" #x "]), %[s2]\n\t"                                                                                \
    "adcq 24(%[" #x "]), %[s3]\n\t" QBR_ZQ_ASM_REDUCE_SUM
#define QBR_ZQ_ASM_DOUBLE                                                                                          \
    "xorl %k[c], %k[c]\n\t"                                                                                        \
    "addq %[s0], %[s0]\n\t"                                                                                        \
    "adcq %[s1], %[s1]\n\t"                                                                                        \
    "adcq %[s2], %[s2]\n\t"                                                                                        \
    "adcq %[s3], %[s3]\n\t" QBR_ZQ_ASM_REDUCE_SUM
// p masked by the borrow added back
#define QBR_ZQ_ASM_SUB(x)                                                                                          \
    "subq 0(%[" #x "]), %[s0]\n\t"                                                                                 \
    "sbbq 8(%[" #x "]), %[s1]\n\t"                                                                                 \
    "sbbq 16(%[" #x "]), %[s2]\n\t"                                                                                \
    "sbbq 24(%[" #x "]), %[s3]\n\t"                                                                                \
    "sbbq %[c], %[c]\n\t"                                                                                          \
    "movq 0(%[p]), %[u0]\n\t"                                                                                      \
    "movq 8(%[p]), %[u1]\n\t"                                                                                      \
    "movq 16(%[p]), %[u2]\n\t"                                                                                     \
    "movq 24(%[p]), %[u3]\n\t"                                                                                     \
    "andq %[c], %[u0]\n\t"                                                                                         \
    "andq %[c], %[u1]\n\t"                                                                                         \
    "andq %[c], %[u2]\n\t"                                                                                         \
    "andq %[c], %[u3]\n\t"                                                                                         \
    "addq %[u0], %[s0]\n\t"                                                                                        \
    "adcq %[u1], %[s1]\n\t"                                                                                        \
    "adcq %[u2], %[s2]\n\t"                                                                                        \
    "adcq %[u3], %[s3]\n\t"
// One run as one asm block storing into y; the inputs as [name] "r"(name).
// Nine registers of its own beside the pointers, so that it compiles with a
// frame pointer kept.
#define QBR_ZQ_RUN_ASM(RUN, ...)                                                                                   \
    do {                                                                                                           \
        u64 s_[4], u_[4], c_;                                                                                      \
        __asm__ volatile(RUN(QBR_ZQ_ASM_LOAD, QBR_ZQ_ASM_ADD, QBR_ZQ_ASM_SUB, QBR_ZQ_ASM_DOUBLE)                    \
                         "movq %[s0], 0(%[y])\n\t"                                                                 \
                         "movq %[s1], 8(%[y])\n\t"                                                                 \
                         "movq %[s2], 16(%[y])\n\t"                                                                \
                         "movq %[s3], 24(%[y])\n\t"                                                                \
                         : [s0] "=&r"(s_[0]), [s1] "=&r"(s_[1]), [s2] "=&r"(s_[2]), [s3] "=&r"(s_[3]),             \
                           [u0] "=&r"(u_[0]), [u1] "=&r"(u_[1]), [u2] "=&r"(u_[2]), [u3] "=&r"(u_[3]), [c] "=&r"(c_) \
                         : [y] "r"(y), [p] "r"(p), __VA_ARGS__                                                     \
                         : "cc", "memory");                                                                        \
    } while (0)
#endif

// The steps through modAddT and modSubT on the scratch coefficient t, then
// t copied to y.
#define QBR_ZQ_STEP_LOAD(x) copyLimbs<N>(t, x, len);
#define QBR_ZQ_STEP_ADD(x) modAddT<N>(p, len, t, x, t);
#define QBR_ZQ_STEP_SUB(x) modSubT<N>(p, len, t, x, t);
#define QBR_ZQ_STEP_DOUBLE modAddT<N>(p, len, t, t, t);
#define QBR_ZQ_RUN_STEPS(RUN)                                                                                      \
    do {                                                                                                           \
        RUN(QBR_ZQ_STEP_LOAD, QBR_ZQ_STEP_ADD, QBR_ZQ_STEP_SUB, QBR_ZQ_STEP_DOUBLE)                                \
        copyLimbs<N>(y, t, len);                                                                                   \
    } while (0)

namespace qbr::zq {

// The runs on len limbs (N the limb count when known at compile time, else
// 0); t one coefficient of scratch, none of the other operands.
#if defined(QBR_ZQ_ADDSUB_ASM)
#define QBR_ZQ_RUN(RUN, ...)                                                                                       \
    do {                                                                                                           \
        if constexpr (N == 4) {                                                                                    \
            QBR_ZQ_RUN_ASM(RUN, __VA_ARGS__);                                                                      \
        } else {                                                                                                   \
            QBR_ZQ_RUN_STEPS(RUN);                                                                                 \
        }                                                                                                          \
    } while (0)
#else
#define QBR_ZQ_RUN(RUN, ...)                                                                                       \
    do {                                                                                                           \
        QBR_ZQ_RUN_STEPS(RUN);                                                                                     \
    } while (0)
#endif

// y = 2 (3 x + z) mod p
template <std::uint32_t N>
QBR_ZQ_INLINE void modTwiceThricePlusT(const u64 *p, std::uint32_t len, const u64 *x, const u64 *z, u64 *y, u64 *t) {
    QBR_ZQ_RUN(QBR_ZQ_RUN_TWICE_THRICE_PLUS, [x] "r"(x), [z] "r"(z));
}

// y = 2 (6 x + z) mod p
template <std::uint32_t N>
QBR_ZQ_INLINE void modTwiceSixPlusT(const u64 *p, std::uint32_t len, const u64 *x, const u64 *z, u64 *y, u64 *t) {
    QBR_ZQ_RUN(QBR_ZQ_RUN_TWICE_SIX_PLUS, [x] "r"(x), [z] "r"(z));
}

// y = 2 x + z mod p
template <std::uint32_t N>
QBR_ZQ_INLINE void modDoublePlusT(const u64 *p, std::uint32_t len, const u64 *x, const u64 *z, u64 *y, u64 *t) {
    QBR_ZQ_RUN(QBR_ZQ_RUN_DOUBLE_PLUS, [x] "r"(x), [z] "r"(z));
}

// y = 3 v - 2 n mod p
template <std::uint32_t N>
QBR_ZQ_INLINE void modThriceLessTwiceT(const u64 *p, std::uint32_t len, const u64 *v, const u64 *n, u64 *y, u64 *t) {
    QBR_ZQ_RUN(QBR_ZQ_RUN_THRICE_LESS_TWICE, [v] "r"(v), [n] "r"(n));
}

// y = v - a - b mod p
template <std::uint32_t N>
QBR_ZQ_INLINE void modLessTwoT(const u64 *p, std::uint32_t len, const u64 *v, const u64 *a, const u64 *b, u64 *y,
                               u64 *t) {
    QBR_ZQ_RUN(QBR_ZQ_RUN_LESS_TWO, [v] "r"(v), [a] "r"(a), [b] "r"(b));
}

// y = v - a - 2 b mod p
template <std::uint32_t N>
QBR_ZQ_INLINE void modLessOneTwiceT(const u64 *p, std::uint32_t len, const u64 *v, const u64 *a, const u64 *b, u64 *y,
                                    u64 *t) {
    QBR_ZQ_RUN(QBR_ZQ_RUN_LESS_ONE_TWICE, [v] "r"(v), [a] "r"(a), [b] "r"(b));
}

} // namespace qbr::zq

#undef QBR_ZQ_RUN
#undef QBR_ZQ_RUN_STEPS
#undef QBR_ZQ_STEP_DOUBLE
#undef QBR_ZQ_STEP_SUB
#undef QBR_ZQ_STEP_ADD
#undef QBR_ZQ_STEP_LOAD
#if defined(QBR_ZQ_ADDSUB_ASM)
#undef QBR_ZQ_RUN_ASM
#undef QBR_ZQ_ASM_SUB
#undef QBR_ZQ_ASM_DOUBLE
#undef QBR_ZQ_ASM_ADD
#undef QBR_ZQ_ASM_REDUCE_SUM
#undef QBR_ZQ_ASM_LOAD
#endif
#undef QBR_ZQ_RUN_LESS_ONE_TWICE
#undef QBR_ZQ_RUN_LESS_TWO
#undef QBR_ZQ_RUN_THRICE_LESS_TWICE
#undef QBR_ZQ_RUN_DOUBLE_PLUS
#undef QBR_ZQ_RUN_TWICE_SIX_PLUS
#undef QBR_ZQ_RUN_TWICE_THRICE_PLUS
