// zqFpKernels.cpp - the fixed-width Montgomery multiplication and squaring
// kernels of the prime field, one per limb count, and the choice between
// the portable ones and those for processors with BMI2 and ADX (mulx, adcx,
// adox), made once per process from cpuid.
#include <utility>

#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"
#include "qbr-core/crypto/zqtk/fields/fp_wide.h"
#include "qbr-core/crypto/zqtk/fields/quad_product.h"

// The BMI2/ADX kernels need an optimised build: their asm holds up to 14
// values in registers, more than an unoptimised build frees.
// Elsewhere every field runs on the portable kernels.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__OPTIMIZE__)
#define QBR_ZQ_X86_64 1
#include <cpuid.h>
#endif

namespace qbr::zq {

namespace {

#if defined(QBR_ZQ_X86_64)

// The same algorithms compiled for BMI2 and ADX: the compiler then forms
// the 128-bit products with mulx, which leaves the flags alone.
template <std::uint32_t N>
__attribute__((target("bmi2,adx"))) void montMulWide(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    montMulCore<N>(m, a, b, r);
}

template <std::uint32_t N>
__attribute__((target("bmi2,adx"))) void montSqrWide(const MontLimbs &m, const u64 *a, u64 *r) {
    montSqrCore<N>(m, a, r);
}

// Hand-scheduled kernels for the common widths, 4 limbs (256 bits) and
// 6 limbs (384 bits), with mulx and two independent carry chains (adcx on
// the carry flag, adox on the overflow flag).  4 limbs: the rows of the
// product a b_i with the words of Montgomery reduction between them (the
// square: the double-width square, then four words of reduction).  6
// limbs: CIOS, each round multiplying a by b_i and reducing by q p.  The
// accumulator stays in registers; the C++ between the asm blocks only
// renames them.  No branch and no memory index depends on the values.
//
// Each asm block names the operand words it reads through a pointer
// (QBR_ZQ_READS, fp_limbs.h).  The 4- and 6-limb blocks read the modulus p,
// written once when the field is made, through its register alone: a
// memory input more takes a register that the sanitizer builds, with their
// frame pointer, do not have.

// t_j += lo, t_(j+1) += hi of src_j * rdx, on the two carry chains.
#define QBR_ZQ_MAC(off, src, tj, tj1)                                                                             \
    "mulx " off "(%[" src "]), %[lo], %[hi]\n\t"                                                                 \
    "adcx %[lo], %[" tj "]\n\t"                                                                                  \
    "adox %[hi], %[" tj1 "]\n\t"

// Close both chains into the two top words.
#define QBR_ZQ_CLOSE(tn, tn1)                                                                                    \
    "adcx %[z], %[" tn "]\n\t"                                                                                   \
    "adox %[z], %[" tn1 "]\n\t"                                                                                  \
    "adcx %[z], %[" tn1 "]\n\t"

// The first round of 6 limbs, on t = 0: t = a b0 on one carry chain, then
// the reduction as in round6.
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void firstRound6(u64 &t0, u64 &t1, u64 &t2, u64 &t3, u64 &t4,
                                                                     u64 &t5, u64 &t6, u64 &t7, const u64 *a,
                                                                     const u64 *p, u64 b0, const u64 &pInv) {
    u64 lo, hi;
    const u64 zero = 0;
    __asm__("mulx 0(%[a]), %[t0], %[t1]\n\t"
            "mulx 8(%[a]), %[lo], %[t2]\n\t"
            "addq %[lo], %[t1]\n\t"
            "mulx 16(%[a]), %[lo], %[t3]\n\t"
            "adcq %[lo], %[t2]\n\t"
            "mulx 24(%[a]), %[lo], %[t4]\n\t"
            "adcq %[lo], %[t3]\n\t"
            "mulx 32(%[a]), %[lo], %[t5]\n\t"
            "adcq %[lo], %[t4]\n\t"
            "mulx 40(%[a]), %[lo], %[t6]\n\t"
            "adcq %[lo], %[t5]\n\t"
            "adcq $0, %[t6]\n\t"
            "movq %[t0], %%rdx\n\t"
            "imulq %[pinv], %%rdx\n\t"
            "xorl %k[t7], %k[t7]\n\t" QBR_ZQ_MAC("0", "p", "t0", "t1") QBR_ZQ_MAC("8", "p", "t1", "t2")
                QBR_ZQ_MAC("16", "p", "t2", "t3") QBR_ZQ_MAC("24", "p", "t3", "t4") QBR_ZQ_MAC("32", "p", "t4", "t5")
                    QBR_ZQ_MAC("40", "p", "t5", "t6") QBR_ZQ_CLOSE("t6", "t7")
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), "+&d"(b0)
            : [a] "r"(a), [p] "r"(p), [pinv] "m"(pInv), [z] "m"(zero), QBR_ZQ_READS(a, 6)
            : "cc");
}

// The square of a (4 limbs) in t0..t7: the cross products a_i a_j (i < j),
// then doubling on the carry chain while the overflow chain adds the
// squares a_i^2.
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void square4(u64 &t0, u64 &t1, u64 &t2, u64 &t3, u64 &t4, u64 &t5,
                                                                 u64 &t6, u64 &t7, const u64 *a) {
    u64 lo, hi, d;
    __asm__("movq 0(%[a]), %%rdx\n\t"
            "mulx 8(%[a]), %[t1], %[t2]\n\t"
            "mulx 16(%[a]), %[lo], %[t3]\n\t"
            "addq %[lo], %[t2]\n\t"
            "mulx 24(%[a]), %[lo], %[t4]\n\t"
            "adcq %[lo], %[t3]\n\t"
            "adcq $0, %[t4]\n\t"
            "movq 8(%[a]), %%rdx\n\t"
            "xorl %k[t6], %k[t6]\n\t"
            "mulx 16(%[a]), %[lo], %[hi]\n\t"
            "adcx %[lo], %[t3]\n\t"
            "adox %[hi], %[t4]\n\t"
            "mulx 24(%[a]), %[lo], %[t5]\n\t"
            "adcx %[lo], %[t4]\n\t"
            "adox %[t6], %[t5]\n\t"
            "adcx %[t6], %[t5]\n\t"
            "movq 16(%[a]), %%rdx\n\t"
            "mulx 24(%[a]), %[lo], %[t6]\n\t"
            "addq %[lo], %[t5]\n\t"
            "adcq $0, %[t6]\n\t"
            "xorl %k[t7], %k[t7]\n\t"
            "movq 0(%[a]), %%rdx\n\t"
            "mulx %%rdx, %[t0], %[hi]\n\t"
            "adcx %[t1], %[t1]\n\t"
            "adox %[hi], %[t1]\n\t"
            "movq 8(%[a]), %%rdx\n\t"
            "mulx %%rdx, %[lo], %[hi]\n\t"
            "adcx %[t2], %[t2]\n\t"
            "adox %[lo], %[t2]\n\t"
            "adcx %[t3], %[t3]\n\t"
            "adox %[hi], %[t3]\n\t"
            "movq 16(%[a]), %%rdx\n\t"
            "mulx %%rdx, %[lo], %[hi]\n\t"
            "adcx %[t4], %[t4]\n\t"
            "adox %[lo], %[t4]\n\t"
            "adcx %[t5], %[t5]\n\t"
            "adox %[hi], %[t5]\n\t"
            "movq 24(%[a]), %%rdx\n\t"
            "mulx %%rdx, %[lo], %[hi]\n\t"
            "adcx %[t6], %[t6]\n\t"
            "adox %[lo], %[t6]\n\t"
            "adcx %[t7], %[t7]\n\t"
            "adox %[hi], %[t7]\n\t"
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&d"(d)
            : [a] "r"(a), QBR_ZQ_READS(a, 4)
            : "cc");
}

// The product a b (4 limbs each) in t0..t7, row by row: row 0 on one
// carry chain, then each row's low halves on the carry flag and high halves
// on the overflow flag.  Each row sets its top word afresh.
#define QBR_ZQ_PRODUCT_ROW04(bi)                                                                                 \
    "movq " bi ", %%rdx\n\t"                                                                                     \
    "mulx 0(%[a]), %[t0], %[t1]\n\t"                                                                             \
    "mulx 8(%[a]), %[lo], %[t2]\n\t"                                                                             \
    "addq %[lo], %[t1]\n\t"                                                                                      \
    "mulx 16(%[a]), %[lo], %[t3]\n\t"                                                                            \
    "adcq %[lo], %[t2]\n\t"                                                                                      \
    "mulx 24(%[a]), %[lo], %[t4]\n\t"                                                                            \
    "adcq %[lo], %[t3]\n\t"                                                                                      \
    "adcq $0, %[t4]\n\t"

#define QBR_ZQ_PRODUCT_ROW4(bi, ti, ti1, ti2, ti3, ti4)                                                          \
    "movq " bi ", %%rdx\n\t"                                                                                     \
    "xorl %k[lo], %k[lo]\n\t" QBR_ZQ_MAC("0", "a", ti, ti1) QBR_ZQ_MAC("8", "a", ti1, ti2)                         \
        QBR_ZQ_MAC("16", "a", ti2, ti3)                                                                          \
    "mulx 24(%[a]), %[lo], %[" ti4 "]\n\t"                                                                       \
    "adcx %[lo], %[" ti3 "]\n\t"                                                                                 \
    "adox %[z], %[" ti4 "]\n\t"                                                                                  \
    "adcx %[z], %[" ti4 "]\n\t"

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void product4(u64 &t0, u64 &t1, u64 &t2, u64 &t3, u64 &t4, u64 &t5,
                                                                  u64 &t6, u64 &t7, const u64 *a, const u64 *b) {
    u64 lo, hi, d;
    const u64 zero = 0;
    __asm__(QBR_ZQ_PRODUCT_ROW04("0(%[b])") QBR_ZQ_PRODUCT_ROW4("8(%[b])", "t1", "t2", "t3", "t4", "t5")
                QBR_ZQ_PRODUCT_ROW4("16(%[b])", "t2", "t3", "t4", "t5", "t6")
                    QBR_ZQ_PRODUCT_ROW4("24(%[b])", "t3", "t4", "t5", "t6", "t7")
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&d"(d)
            : [a] "r"(a), [b] "r"(b), [z] "m"(zero), QBR_ZQ_READS(a, 4), QBR_ZQ_READS(b, 4)
            : "cc");
}

// The same rows one at a time, for montMulAdx4: t0..t4 = a b0, and
// t_i..t_(i+4) += a bi.
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void firstRow4(u64 &t0, u64 &t1, u64 &t2, u64 &t3, u64 &t4,
                                                                   const u64 *a, const u64 &b0) {
    u64 lo, d;
    __asm__(QBR_ZQ_PRODUCT_ROW04("%[b0]")
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [lo] "=&r"(lo),
              "=&d"(d)
            : [a] "r"(a), [b0] "m"(b0), QBR_ZQ_READS(a, 4)
            : "cc");
}

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void row4(u64 &ti, u64 &ti1, u64 &ti2, u64 &ti3, u64 &ti4,
                                                              const u64 *a, const u64 &bi) {
    u64 lo, hi, d;
    const u64 zero = 0;
    __asm__(QBR_ZQ_PRODUCT_ROW4("%[bi]", "ti", "ti1", "ti2", "ti3", "ti4")
            : [ti] "+&r"(ti), [ti1] "+&r"(ti1), [ti2] "+&r"(ti2), [ti3] "+&r"(ti3), [ti4] "=&r"(ti4), [lo] "=&r"(lo),
              [hi] "=&r"(hi), "=&d"(d)
            : [a] "r"(a), [bi] "m"(bi), [z] "m"(zero), QBR_ZQ_READS(a, 4)
            : "cc");
}

#undef QBR_ZQ_PRODUCT_ROW04
#undef QBR_ZQ_PRODUCT_ROW4

// One word of Montgomery reduction: t += q p 2^(64 i) with q = t_i pInv
// (wordQ4, computed beforehand), which clears t_i.  c (zero for the first
// word) brings the carry into word i + 4, and the carry out of it is left
// in t_i, the word just cleared: the next word takes it as its c.
//
// When p = -1 mod 2^64 (pInv = 1, P-256's prime among others): q = t_i,
// and q p_0 = q 2^64 - q, so its low word clears t_i with a carry of
// (t_i != 0) and its high word is q - (t_i != 0): together they add exactly
// q to word i + 1.  One multiplication less on the path from one word's q
// to the next (reduceWordIn4MinusOne).
template <bool kMinusOne>
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE u64 wordQ4(u64 ti, const u64 &pInv) {
    if (kMinusOne)
        return ti;
    __asm__("imulq %[pinv], %[q]\n\t" : [q] "+r"(ti) : [pinv] "m"(pInv) : "cc");
    return ti;
}

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void reduceWordIn4(u64 &ti, u64 &ti1, u64 &ti2, u64 &ti3, u64 &ti4,
                                                                       u64 c, const u64 *p, u64 q) {
    u64 lo, hi;
    __asm__("xorl %k[lo], %k[lo]\n\t" QBR_ZQ_MAC("0", "p", "ti", "ti1") QBR_ZQ_MAC("8", "p", "ti1", "ti2")
                QBR_ZQ_MAC("16", "p", "ti2", "ti3") QBR_ZQ_MAC("24", "p", "ti3", "ti4")
            "adcx %[c], %[ti4]\n\t"
            "adox %[ti], %[ti]\n\t" // ti is zero now: takes the overflow flag
            "adcq $0, %[ti]\n\t"    // and the carry flag
            : [ti] "+&r"(ti), [ti1] "+&r"(ti1), [ti2] "+&r"(ti2), [ti3] "+&r"(ti3), [ti4] "+&r"(ti4), [lo] "=&r"(lo),
              [hi] "=&r"(hi), "+&d"(q)
            : [c] "r"(c), [p] "r"(p)
            : "cc");
}

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void reduceWordIn4MinusOne(u64 &ti, u64 &ti1, u64 &ti2, u64 &ti3,
                                                                               u64 &ti4, u64 c, const u64 *p, u64 q) {
    u64 lo, hi;
    __asm__("xorl %k[lo], %k[lo]\n\t"
            "adox %[ti], %[ti1]\n\t"
            "movl $0, %k[ti]\n\t" QBR_ZQ_MAC("8", "p", "ti1", "ti2") QBR_ZQ_MAC("16", "p", "ti2", "ti3")
                QBR_ZQ_MAC("24", "p", "ti3", "ti4")
            "adcx %[c], %[ti4]\n\t"
            "adox %[ti], %[ti]\n\t"
            "adcq $0, %[ti]\n\t"
            : [ti] "+&r"(ti), [ti1] "+&r"(ti1), [ti2] "+&r"(ti2), [ti3] "+&r"(ti3), [ti4] "+&r"(ti4), [lo] "=&r"(lo),
              [hi] "=&r"(hi), "+&d"(q)
            : [c] "r"(c), [p] "r"(p)
            : "cc");
}

// One CIOS round for 6 limbs: t += a bi; q = t0 pInv; t += q p (t0 becomes
// zero).  t7 comes in zero.
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void round6(u64 &t0, u64 &t1, u64 &t2, u64 &t3, u64 &t4, u64 &t5,
                                                                u64 &t6, u64 &t7, const u64 *a, const u64 *p,
                                                                u64 bi, const u64 &pInv) {
    u64 lo, hi;
    const u64 zero = 0;
    __asm__("xorl %k[lo], %k[lo]\n\t" QBR_ZQ_MAC("0", "a", "t0", "t1") QBR_ZQ_MAC("8", "a", "t1", "t2")
                QBR_ZQ_MAC("16", "a", "t2", "t3") QBR_ZQ_MAC("24", "a", "t3", "t4") QBR_ZQ_MAC("32", "a", "t4", "t5")
                    QBR_ZQ_MAC("40", "a", "t5", "t6") QBR_ZQ_CLOSE("t6", "t7")
            "movq %[t0], %%rdx\n\t"
            "imulq %[pinv], %%rdx\n\t"
            "xorl %k[lo], %k[lo]\n\t" QBR_ZQ_MAC("0", "p", "t0", "t1") QBR_ZQ_MAC("8", "p", "t1", "t2")
                QBR_ZQ_MAC("16", "p", "t2", "t3") QBR_ZQ_MAC("24", "p", "t3", "t4") QBR_ZQ_MAC("32", "p", "t4", "t5")
                    QBR_ZQ_MAC("40", "p", "t5", "t6") QBR_ZQ_CLOSE("t6", "t7")
            : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [t4] "+&r"(t4), [t5] "+&r"(t5),
              [t6] "+&r"(t6), [t7] "+&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), "+&d"(bi)
            : [a] "r"(a), [p] "r"(p), [pinv] "m"(pInv), [z] "m"(zero), QBR_ZQ_READS(a, 6)
            : "cc");
}

#undef QBR_ZQ_MAC
#undef QBR_ZQ_CLOSE

// t - p when t (with the bit top) is at least p, else t.  The subtraction
// runs on every path on a copy of t kept in free registers; conditional
// moves on its final borrow select t back when t was below p.  The moves
// are independent of each other, so the path from the last word of the
// reduction to the result is the subtraction alone.  t below 2p, so t - p
// borrows out of the top bit exactly when t < p.
#define QBR_ZQ_KEEP(tj, sj) "movq %[" tj "], %[" sj "]\n\t"
#define QBR_ZQ_SELECT(tj, sj) "cmovcq %[" sj "], %[" tj "]\n\t"

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void reduceOnce4(u64 &t0, u64 &t1, u64 &t2, u64 &t3, u64 top,
                                                                     const u64 *p, u64 s0, u64 s1, u64 s2, u64 s3) {
    __asm__(QBR_ZQ_KEEP("t0", "s0") QBR_ZQ_KEEP("t1", "s1") QBR_ZQ_KEEP("t2", "s2") QBR_ZQ_KEEP("t3", "s3")
            "subq 0(%[p]), %[t0]\n\t"
            "sbbq 8(%[p]), %[t1]\n\t"
            "sbbq 16(%[p]), %[t2]\n\t"
            "sbbq 24(%[p]), %[t3]\n\t"
            "sbbq $0, %[top]\n\t" // CF: t was below p
            QBR_ZQ_SELECT("t0", "s0") QBR_ZQ_SELECT("t1", "s1") QBR_ZQ_SELECT("t2", "s2") QBR_ZQ_SELECT("t3", "s3")
            : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [top] "+&r"(top), [s0] "+&r"(s0),
              [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3)
            : [p] "r"(p)
            : "cc");
}

// The 6-limb form has only one free accumulator word beside t, so the
// copy takes five more registers the rounds have released (a and b).
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void reduceOnce6(u64 &t0, u64 &t1, u64 &t2, u64 &t3, u64 &t4,
                                                                     u64 &t5, u64 top, const u64 *p, u64 s0) {
    u64 s1, s2, s3, s4, s5;
    __asm__(QBR_ZQ_KEEP("t0", "s0") QBR_ZQ_KEEP("t1", "s1") QBR_ZQ_KEEP("t2", "s2") QBR_ZQ_KEEP("t3", "s3")
                QBR_ZQ_KEEP("t4", "s4") QBR_ZQ_KEEP("t5", "s5")
            "subq 0(%[p]), %[t0]\n\t"
            "sbbq 8(%[p]), %[t1]\n\t"
            "sbbq 16(%[p]), %[t2]\n\t"
            "sbbq 24(%[p]), %[t3]\n\t"
            "sbbq 32(%[p]), %[t4]\n\t"
            "sbbq 40(%[p]), %[t5]\n\t"
            "sbbq $0, %[top]\n\t" QBR_ZQ_SELECT("t0", "s0") QBR_ZQ_SELECT("t1", "s1") QBR_ZQ_SELECT("t2", "s2")
                QBR_ZQ_SELECT("t3", "s3") QBR_ZQ_SELECT("t4", "s4") QBR_ZQ_SELECT("t5", "s5")
            : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [t4] "+&r"(t4), [t5] "+&r"(t5),
              [top] "+&r"(top), [s0] "+&r"(s0), [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [s4] "=&r"(s4),
              [s5] "=&r"(s5)
            : [p] "r"(p)
            : "cc");
}

#undef QBR_ZQ_KEEP
#undef QBR_ZQ_SELECT

// Four words of reduction of a double-width value below p R, then one
// masked subtraction (the product and the square of 4 limbs share it).
template <bool kMinusOne>
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void reduce4(u64 t0, u64 t1, u64 t2, u64 t3, u64 t4, u64 t5,
                                                                 u64 t6, u64 t7, const MontLimbs &m, u64 *r) {
    const u64 *p = m.p;
    auto word = kMinusOne ? reduceWordIn4MinusOne : reduceWordIn4;
    word(t0, t1, t2, t3, t4, 0, p, wordQ4<kMinusOne>(t0, m.pInv));
    word(t1, t2, t3, t4, t5, t0, p, wordQ4<kMinusOne>(t1, m.pInv));
    word(t2, t3, t4, t5, t6, t1, p, wordQ4<kMinusOne>(t2, m.pInv));
    word(t3, t4, t5, t6, t7, t2, p, wordQ4<kMinusOne>(t3, m.pInv));
    const u64 s3 = t2;
    reduceOnce4(t4, t5, t6, t7, t3, p, t0, t1, t2, s3); // t3: the carry out of the top word
    r[0] = t4, r[1] = t5, r[2] = t6, r[3] = t7;
}

// The rows of the product and the words of reduction interleaved: word i
// of the reduction runs after row i + 1, so that row's share of word i + 1
// is in before the reduction's and q_(i+1) waits only for the reduction.
// Each q is computed ahead of the next row: the processor gives the
// multiplier to the oldest instruction ready, and the rows'
// multiplications, ready from the start, would otherwise hold it while the
// chain of the q waits (each q needs the word the previous one completes).
// Against the whole product first, then the reduction: about 7 cycles less
// of some 60 on AMD Zen 3, in a loop of calls as on one call's result.
template <bool kMinusOne>
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void mulAdx4(const MontLimbs &m, const u64 *a, const u64 *b,
                                                               u64 *r) {
    const u64 *p = m.p;
    u64 t0, t1, t2, t3, t4, t5, t6, t7;
    auto word = kMinusOne ? reduceWordIn4MinusOne : reduceWordIn4;
    firstRow4(t0, t1, t2, t3, t4, a, b[0]);
    u64 q = wordQ4<kMinusOne>(t0, m.pInv);
    row4(t1, t2, t3, t4, t5, a, b[1]);
    word(t0, t1, t2, t3, t4, 0, p, q);
    q = wordQ4<kMinusOne>(t1, m.pInv);
    row4(t2, t3, t4, t5, t6, a, b[2]);
    word(t1, t2, t3, t4, t5, t0, p, q);
    q = wordQ4<kMinusOne>(t2, m.pInv);
    row4(t3, t4, t5, t6, t7, a, b[3]);
    word(t2, t3, t4, t5, t6, t1, p, q);
    q = wordQ4<kMinusOne>(t3, m.pInv);
    word(t3, t4, t5, t6, t7, t2, p, q);
    const u64 s3 = t2;
    reduceOnce4(t4, t5, t6, t7, t3, p, t0, t1, t2, s3); // t3: the carry out of the top word
    r[0] = t4, r[1] = t5, r[2] = t6, r[3] = t7;
}

template <bool kMinusOne>
__attribute__((target("bmi2,adx"))) void montMulAdx4(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    mulAdx4<kMinusOne>(m, a, b, r);
}

template <bool kMinusOne>
__attribute__((target("bmi2,adx"))) void montSqrAdx4(const MontLimbs &m, const u64 *a, u64 *r) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7;
    square4(t0, t1, t2, t3, t4, t5, t6, t7, a);
    reduce4<kMinusOne>(t0, t1, t2, t3, t4, t5, t6, t7, m, r);
}

// The rounds rename the accumulator instead of moving it: after a round its
// lowest word is zero and becomes the next round's new top word.
__attribute__((target("bmi2,adx"))) void montMulAdx6(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    const u64 *p = m.p;
    u64 t0, t1, t2, t3, t4, t5, t6, t7;
    firstRound6(t0, t1, t2, t3, t4, t5, t6, t7, a, p, b[0], m.pInv);
    round6(t1, t2, t3, t4, t5, t6, t7, t0, a, p, b[1], m.pInv);
    round6(t2, t3, t4, t5, t6, t7, t0, t1, a, p, b[2], m.pInv);
    round6(t3, t4, t5, t6, t7, t0, t1, t2, a, p, b[3], m.pInv);
    round6(t4, t5, t6, t7, t0, t1, t2, t3, a, p, b[4], m.pInv);
    round6(t5, t6, t7, t0, t1, t2, t3, t4, a, p, b[5], m.pInv);
    reduceOnce6(t6, t7, t0, t1, t2, t3, t4, p, t5);
    r[0] = t6, r[1] = t7, r[2] = t0, r[3] = t1, r[4] = t2, r[5] = t3;
}

__attribute__((target("bmi2,adx"))) void montSqrAdx6(const MontLimbs &m, const u64 *a, u64 *r) {
    montMulAdx6(m, a, a, r);
}

bool cpuHasBmi2Adx() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const bool bmi2 = (ebx & (1u << 8)) != 0;
    const bool adx = (ebx & (1u << 19)) != 0;
    return bmi2 && adx;
}

#endif

#if defined(QBR_ZQ_X86_64)
// 9 limbs: the double-width product and reduction below
void montMulAdx9(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r);
void montSqrAdx9(const MontLimbs &m, const u64 *a, u64 *r);
#endif

template <std::uint32_t... Ns>
MontMulFn pickMul(std::uint32_t n, bool wide, std::integer_sequence<std::uint32_t, Ns...>) {
    MontMulFn fn = nullptr;
#if defined(QBR_ZQ_X86_64)
    if (wide) {
        ((fn = (n == Ns + 1 ? &montMulWide<Ns + 1> : fn)), ...);
        if (n == 4)
            fn = montMulAdx4<false>;
        if (n == 6)
            fn = montMulAdx6;
        if (n == 9)
            fn = montMulAdx9;
        return fn;
    }
#else
    (void)wide;
#endif
    ((fn = (n == Ns + 1 ? &montMulN<Ns + 1> : fn)), ...);
    return fn;
}

template <std::uint32_t... Ns>
MontSqrFn pickSqr(std::uint32_t n, bool wide, std::integer_sequence<std::uint32_t, Ns...>) {
    MontSqrFn fn = nullptr;
#if defined(QBR_ZQ_X86_64)
    if (wide) {
        ((fn = (n == Ns + 1 ? &montSqrWide<Ns + 1> : fn)), ...);
        if (n == 4)
            fn = montSqrAdx4<false>;
        if (n == 6)
            fn = montSqrAdx6;
        if (n == 9)
            fn = montSqrAdx9;
        return fn;
    }
#else
    (void)wide;
#endif
    ((fn = (n == Ns + 1 ? &montSqrN<Ns + 1> : fn)), ...);
    return fn;
}

// The double-width kernels (fp_wide.h): products and squares left
// unreduced, and the reduction on its own.
template <std::uint32_t N>
void montProductN(const MontLimbs &, const u64 *a, const u64 *b, u64 *t) {
    productCore<N>(a, b, t);
}

template <std::uint32_t N>
void montSquareWideN(const MontLimbs &, const u64 *a, u64 *t) {
    squareCore<N>(a, t);
}

template <std::uint32_t N>
void montReduceN(const MontLimbs &m, const u64 *t, u64 *r) {
    reduceCore<N>(m, t, r);
}

#if defined(QBR_ZQ_X86_64)

template <std::uint32_t N>
__attribute__((target("bmi2,adx"))) void montProductWide(const MontLimbs &, const u64 *a, const u64 *b, u64 *t) {
    productCore<N>(a, b, t);
}

template <std::uint32_t N>
__attribute__((target("bmi2,adx"))) void montSquareWideWide(const MontLimbs &, const u64 *a, u64 *t) {
    squareCore<N>(a, t);
}

template <std::uint32_t N>
__attribute__((target("bmi2,adx"))) void montReduceWide(const MontLimbs &m, const u64 *t, u64 *r) {
    reduceCore<N>(m, t, r);
}

// 4 limbs: the hand-scheduled product, square and reduction of montMulAdx4.
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void productAdx4(const u64 *a, const u64 *b, u64 *t) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7;
    product4(t0, t1, t2, t3, t4, t5, t6, t7, a, b);
    t[0] = t0, t[1] = t1, t[2] = t2, t[3] = t3, t[4] = t4, t[5] = t5, t[6] = t6, t[7] = t7;
}

// Out of line even where a caller could take it inline: see quadMulAdx4.
__attribute__((target("bmi2,adx"), noinline)) void montProductAdx4(const MontLimbs &, const u64 *a, const u64 *b,
                                                                   u64 *t) {
    productAdx4(a, b, t);
}

__attribute__((target("bmi2,adx"))) void montSquareWideAdx4(const MontLimbs &, const u64 *a, u64 *t) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7;
    square4(t0, t1, t2, t3, t4, t5, t6, t7, a);
    t[0] = t0, t[1] = t1, t[2] = t2, t[3] = t3, t[4] = t4, t[5] = t5, t[6] = t6, t[7] = t7;
}

template <bool kMinusOne>
__attribute__((target("bmi2,adx"))) void montReduceAdx4(const MontLimbs &m, const u64 *t, u64 *r) {
    reduce4<kMinusOne>(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], m, r);
}

// Fp2 = Fp[X] / (X^2 - 2) at 4 limbs in one call: quadProductW and two
// reductions, quadSquare (quad_product.h), with the kernels above inline
// instead of called through the field's table.
template <bool kMinusOne>
__attribute__((target("bmi2,adx"))) void quadMulAdx4(const MontLimbs &m, const u64 *a, const u64 *b, u64 *c,
                                                     u64 *t) {
    u64 *c0 = t, *c1 = t + 8, *T = t + 16;
#if defined(QBR_SANITIZER_BUILD)
    // the sanitizer builds (frame pointer, instrumentation) leave too few
    // registers for the product's block inlined here: the kernel's call
    const auto product = [&m](const u64 *x, const u64 *y, u64 *w) { montProductAdx4(m, x, y, w); };
#else
    const auto product = [](const u64 *x, const u64 *y, u64 *w)
                             __attribute__((target("bmi2,adx"))) { productAdx4(x, y, w); };
#endif
    quadProductW<4>(m.p, product, a, b, c0, c1, T, t + 24, t + 28);
    reduce4<kMinusOne>(c0[0], c0[1], c0[2], c0[3], c0[4], c0[5], c0[6], c0[7], m, c);
    reduce4<kMinusOne>(c1[0], c1[1], c1[2], c1[3], c1[4], c1[5], c1[6], c1[7], m, c + 4);
}

// flatten: the multiplication's lambda, compiled for BMI2/ADX, is not
// otherwise inlined through quadSquare, which is compiled for any target.
template <bool kMinusOne>
__attribute__((target("bmi2,adx"), flatten)) void quadSqrAdx4(const MontLimbs &m, const u64 *a, u64 *c, u64 *t) {
    quadSquare<4>(
        m.p,
        [&m](const u64 *x, const u64 *y, u64 *r) __attribute__((target("bmi2,adx"))) {
            mulAdx4<kMinusOne>(m, x, y, r);
        },
        a, c, t);
}

// 9 limbs (KSS-18's 519-bit prime): the product a b row by row, the
// accumulator t_i .. t_(i+8) in nine registers.  Row i adds the low halves
// of a_j b_i on the carry flag (adcx) and the high halves on the overflow
// flag (adox) one word later; after its first word t_i is final and goes
// out, and its register takes the row's top word t_(i+9).  Thirteen
// registers (the accumulator, lo, hi, rdx and a); b is read from a copy on
// the stack and the low half written to one, so that neither needs a
// register of its own and a build that keeps a frame pointer has a
// register to spare.
#define QBR_ZQ_P9MAC(aoff, tj, tj1)                                                                              \
    "mulx " aoff "(%[a]), %[lo], %[hi]\n\t"                                                                   \
    "adcx %[lo], %[" tj "]\n\t"                                                                                \
    "adox %[hi], %[" tj1 "]\n\t"
// row 0: t_0 .. t_9 = a b_0 on one carry chain, t_9 in r0's register
#define QBR_ZQ_P9FIRST                                                                                         \
    "movq %[bb], %%rdx\n\t"                                                                                    \
    "mulx 0(%[a]), %[r0], %[r1]\n\t"                                                                           \
    "movq %[r0], %[low]\n\t"                                                                                   \
    "mulx 8(%[a]), %[lo], %[r2]\n\t"                                                                           \
    "addq %[lo], %[r1]\n\t"                                                                                    \
    "mulx 16(%[a]), %[lo], %[r3]\n\t"                                                                          \
    "adcq %[lo], %[r2]\n\t"                                                                                    \
    "mulx 24(%[a]), %[lo], %[r4]\n\t"                                                                          \
    "adcq %[lo], %[r3]\n\t"                                                                                    \
    "mulx 32(%[a]), %[lo], %[r5]\n\t"                                                                          \
    "adcq %[lo], %[r4]\n\t"                                                                                    \
    "mulx 40(%[a]), %[lo], %[r6]\n\t"                                                                          \
    "adcq %[lo], %[r5]\n\t"                                                                                    \
    "mulx 48(%[a]), %[lo], %[r7]\n\t"                                                                          \
    "adcq %[lo], %[r6]\n\t"                                                                                    \
    "mulx 56(%[a]), %[lo], %[r8]\n\t"                                                                          \
    "adcq %[lo], %[r7]\n\t"                                                                                    \
    "mulx 64(%[a]), %[lo], %[r0]\n\t"                                                                          \
    "adcq %[lo], %[r8]\n\t"                                                                                    \
    "adcq $0, %[r0]\n\t"
// row i (word offset off = 8 i): ti holds t_i, t1 .. t8 hold t_(i+1) ..
// t_(i+8); t_i goes out to word i of low and ti takes t_(i+9)
#define QBR_ZQ_P9ROW(off, ti, t1, t2, t3, t4, t5, t6, t7, t8)                                                  \
    "movq " off "+%[bb], %%rdx\n\t"                                                                            \
    "xorl %k[lo], %k[lo]\n\t" QBR_ZQ_P9MAC("0", ti, t1)                                                        \
    "movq %[" ti "], " off "+%[low]\n\t" QBR_ZQ_P9MAC("8", t1, t2) QBR_ZQ_P9MAC("16", t2, t3)                  \
        QBR_ZQ_P9MAC("24", t3, t4) QBR_ZQ_P9MAC("32", t4, t5) QBR_ZQ_P9MAC("40", t5, t6)                        \
            QBR_ZQ_P9MAC("48", t6, t7) QBR_ZQ_P9MAC("56", t7, t8)                                                \
    "mulx 64(%[a]), %[lo], %[" ti "]\n\t"                                                                      \
    "adcx %[lo], %[" t8 "]\n\t"                                                                                \
    "movl $0, %k[lo]\n\t"                                                                                      \
    "adox %[lo], %[" ti "]\n\t"                                                                                \
    "adcx %[lo], %[" ti "]\n\t"

__attribute__((target("bmi2,adx"))) void montProductAdx9(const MontLimbs &, const u64 *a, const u64 *b, u64 *t) {
    u64 bb[9], low[9];
    for (int k = 0; k < 9; ++k)
        bb[k] = b[k];
    u64 r0, r1, r2, r3, r4, r5, r6, r7, r8, lo, hi, d;
    __asm__(QBR_ZQ_P9FIRST QBR_ZQ_P9ROW("8", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r0")
                QBR_ZQ_P9ROW("16", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r0", "r1")
                    QBR_ZQ_P9ROW("24", "r3", "r4", "r5", "r6", "r7", "r8", "r0", "r1", "r2")
                        QBR_ZQ_P9ROW("32", "r4", "r5", "r6", "r7", "r8", "r0", "r1", "r2", "r3")
                            QBR_ZQ_P9ROW("40", "r5", "r6", "r7", "r8", "r0", "r1", "r2", "r3", "r4")
                                QBR_ZQ_P9ROW("48", "r6", "r7", "r8", "r0", "r1", "r2", "r3", "r4", "r5")
                                    QBR_ZQ_P9ROW("56", "r7", "r8", "r0", "r1", "r2", "r3", "r4", "r5", "r6")
                                        QBR_ZQ_P9ROW("64", "r8", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7")
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
              [r6] "=&r"(r6), [r7] "=&r"(r7), [r8] "=&r"(r8), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&d"(d),
              [low] "=m"(low)
            : [a] "r"(a), [bb] "m"(bb), QBR_ZQ_READS(a, 9)
            : "cc");
    for (int k = 0; k < 9; ++k)
        t[k] = low[k];
    // after row 8, t_(9 + k) is in r_k
    t[9] = r0, t[10] = r1, t[11] = r2, t[12] = r3, t[13] = r4, t[14] = r5, t[15] = r6, t[16] = r7, t[17] = r8;
}

#undef QBR_ZQ_P9MAC
#undef QBR_ZQ_P9FIRST
#undef QBR_ZQ_P9ROW

// The reduction of 9 limbs in the same way, w_i .. w_(i+8) in nine
// registers: word i takes q = w_i pInv and adds q p at w_i, the low halves
// on the carry flag and the high halves on the overflow flag.  w_i is then
// zero and its register takes w_(i+9) from the upper half (a copy on the
// stack); both carries and the previous word's carry out of the top (e, on
// the stack) go into it, and its carries out become the next e (the
// "extra" of reduceCore<9>).  One masked subtraction ends, as there.
// Thirteen registers, as the product.
#define QBR_ZQ_R9MAC(poff, tj, tj1)                                                                              \
    "mulx " poff "(%[p]), %[lo], %[hi]\n\t"                                                                   \
    "adcx %[lo], %[" tj "]\n\t"                                                                                \
    "adox %[hi], %[" tj1 "]\n\t"
#define QBR_ZQ_R9ROW(off, ti, t1, t2, t3, t4, t5, t6, t7, t8)                                                  \
    "movq %[" ti "], %%rdx\n\t"                                                                                \
    "imulq %[pinv], %%rdx\n\t"                                                                                 \
    "xorl %k[lo], %k[lo]\n\t" QBR_ZQ_R9MAC("0", ti, t1) /* w_i is zero now */                                  \
        QBR_ZQ_R9MAC("8", t1, t2) QBR_ZQ_R9MAC("16", t2, t3) QBR_ZQ_R9MAC("24", t3, t4)                          \
            QBR_ZQ_R9MAC("32", t4, t5) QBR_ZQ_R9MAC("40", t5, t6) QBR_ZQ_R9MAC("48", t6, t7)                     \
                QBR_ZQ_R9MAC("56", t7, t8)                                                                     \
    "movq " off "+%[upper], %[" ti "]\n\t"                                                                     \
    "mulx 64(%[p]), %[lo], %[hi]\n\t"                                                                          \
    "adcx %[lo], %[" t8 "]\n\t"                                                                                \
    "adox %[hi], %[" ti "]\n\t"                                                                                \
    "adcx %[e], %[" ti "]\n\t"                                                                                 \
    "movl $0, %k[lo]\n\t"                                                                                      \
    "movl $0, %k[hi]\n\t"                                                                                      \
    "adcx %[lo], %[hi]\n\t"                                                                                    \
    "adox %[lo], %[hi]\n\t"                                                                                    \
    "movq %[hi], %[e]\n\t"

__attribute__((target("bmi2,adx"))) void montReduceAdx9(const MontLimbs &m, const u64 *tin, u64 *r) {
    u64 upper[9];
    for (int k = 0; k < 9; ++k)
        upper[k] = tin[9 + k];
    const u64 pInv = m.pInv;
    const u64 *p = m.p;
    u64 r0 = tin[0], r1 = tin[1], r2 = tin[2], r3 = tin[3], r4 = tin[4], r5 = tin[5], r6 = tin[6], r7 = tin[7],
        r8 = tin[8];
    u64 lo, hi, d;
    u64 e = 0;
    __asm__(QBR_ZQ_R9ROW("0", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8")
                QBR_ZQ_R9ROW("8", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r0")
                    QBR_ZQ_R9ROW("16", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r0", "r1")
                        QBR_ZQ_R9ROW("24", "r3", "r4", "r5", "r6", "r7", "r8", "r0", "r1", "r2")
                            QBR_ZQ_R9ROW("32", "r4", "r5", "r6", "r7", "r8", "r0", "r1", "r2", "r3")
                                QBR_ZQ_R9ROW("40", "r5", "r6", "r7", "r8", "r0", "r1", "r2", "r3", "r4")
                                    QBR_ZQ_R9ROW("48", "r6", "r7", "r8", "r0", "r1", "r2", "r3", "r4", "r5")
                                        QBR_ZQ_R9ROW("56", "r7", "r8", "r0", "r1", "r2", "r3", "r4", "r5", "r6")
                                            QBR_ZQ_R9ROW("64", "r8", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7")
            : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [r4] "+&r"(r4), [r5] "+&r"(r5),
              [r6] "+&r"(r6), [r7] "+&r"(r7), [r8] "+&r"(r8), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&d"(d), [e] "+m"(e)
            : [p] "r"(p), [pinv] "m"(pInv), [upper] "m"(upper), QBR_ZQ_READS(p, 9)
            : "cc");
    // after word 8, w_(9 + k) is in r_k
    const u64 w[9] = {r0, r1, r2, r3, r4, r5, r6, r7, r8};
    finalSubtract<9>(p, w, e, r);
}

#undef QBR_ZQ_R9MAC
#undef QBR_ZQ_R9ROW

// The Montgomery product and square of 9 limbs as the double-width product
// and its reduction (a < R, b < p: a b < p R, the reduction's bound).
__attribute__((target("bmi2,adx"))) void montMulAdx9(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    u64 t[18];
    montProductAdx9(m, a, b, t);
    montReduceAdx9(m, t, r);
}

__attribute__((target("bmi2,adx"))) void montSqrAdx9(const MontLimbs &m, const u64 *a, u64 *r) {
    montMulAdx9(m, a, a, r);
}

#endif

template <std::uint32_t... Ns>
MontWideKernels pickWide(const MontLimbs &m, bool wide, std::integer_sequence<std::uint32_t, Ns...>) {
    MontWideKernels k;
    const std::uint32_t n = m.n;
#if defined(QBR_ZQ_X86_64)
    if (wide) {
        ((k.product = (n == Ns + 1 ? &montProductWide<Ns + 1> : k.product)), ...);
        ((k.square = (n == Ns + 1 ? &montSquareWideWide<Ns + 1> : k.square)), ...);
        ((k.reduce = (n == Ns + 1 ? &montReduceWide<Ns + 1> : k.reduce)), ...);
        if (n == 4) {
            k.product = montProductAdx4;
            k.square = montSquareWideAdx4;
            k.reduce = m.pInv == 1 ? montReduceAdx4<true> : montReduceAdx4<false>;
            k.quadMul = m.pInv == 1 ? quadMulAdx4<true> : quadMulAdx4<false>;
            k.quadSqr = m.pInv == 1 ? quadSqrAdx4<true> : quadSqrAdx4<false>;
        }
        if (n == 9) {
            k.product = montProductAdx9;
            k.reduce = montReduceAdx9;
        }
        return k;
    }
#else
    (void)wide;
#endif
    ((k.product = (n == Ns + 1 ? &montProductN<Ns + 1> : k.product)), ...);
    ((k.square = (n == Ns + 1 ? &montSquareWideN<Ns + 1> : k.square)), ...);
    ((k.reduce = (n == Ns + 1 ? &montReduceN<Ns + 1> : k.reduce)), ...);
    return k;
}

} // namespace

bool montHasWideMultiplier() {
#if defined(QBR_ZQ_X86_64)
    static const bool has = cpuHasBmi2Adx(); // thread-safe static initialisation
    return has;
#else
    return false;
#endif
}

void chooseMontKernels(MontLimbs &m, MontKernels kind) {
    m.mul = montMulFor(m.n, kind);
    m.sqr = montSqrFor(m.n, kind);
    m.runs = montRunKernelsFor(m.n);
#if defined(QBR_ZQ_X86_64)
    if (kind == MontKernels::Best && montHasWideMultiplier() && m.n == 4 && m.pInv == 1) {
        m.mul = montMulAdx4<true>;
        m.sqr = montSqrAdx4<true>;
    }
#endif
}

MontMulFn montMulFor(std::uint32_t limbs, MontKernels kind) {
    const bool wide = kind == MontKernels::Best && montHasWideMultiplier();
    return pickMul(limbs, wide, std::make_integer_sequence<std::uint32_t, kMaxLimbs>{});
}

MontSqrFn montSqrFor(std::uint32_t limbs, MontKernels kind) {
    const bool wide = kind == MontKernels::Best && montHasWideMultiplier();
    return pickSqr(limbs, wide, std::make_integer_sequence<std::uint32_t, kMaxLimbs>{});
}

MontWideKernels montWideKernelsFor(const MontLimbs &m, MontKernels kind) {
    const bool wide = kind == MontKernels::Best && montHasWideMultiplier();
    return pickWide(m, wide, std::make_integer_sequence<std::uint32_t, kMaxLimbs>{});
}

} // namespace qbr::zq
