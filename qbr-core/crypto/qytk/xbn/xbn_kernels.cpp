// xbn_kernels.cpp - the 8- and 16-limb Montgomery products (xbn_kernels.h).
#include "qbr-core/crypto/qytk/xbn/xbn_kernels.h"

#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"

// The kernels hold the accumulator (8 limbs) or its two moving words (16
// limbs) in registers across a row of asm, more than an unoptimised build
// frees; elsewhere the prime-field library's kernels stay.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__OPTIMIZE__)
#define QBR_QY_WIDE_KERNELS 1
#endif

namespace qbr::qy {

#if defined(QBR_QY_WIDE_KERNELS)

namespace {

using u64 = std::uint64_t;
using qbr::zq::MontLimbs;

// t_j += lo, t_(j+1) += hi of src_j * rdx, on the two carry chains.
#define QBR_QY_MAC(off, src, tj, tj1)                                                                             \
    "mulx " off "(%[" src "]), %[lo], %[hi]\n\t"                                                                 \
    "adcx %[lo], %[" tj "]\n\t"                                                                                  \
    "adox %[hi], %[" tj1 "]\n\t"

// t0..t9 += x * v (8 limbs).  t9 takes both carries out of t8; it cannot
// overflow, the sum staying below 2^(64*10).  Fourteen registers: the ten
// words, the two halves of a product, rdx and v.
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void row8(u64 &t0, u64 &t1, u64 &t2, u64 &t3, u64 &t4, u64 &t5,
                                                              u64 &t6, u64 &t7, u64 &t8, u64 &t9, const u64 *v,
                                                              u64 x) {
    static const u64 zero = 0;
    u64 lo, hi;
    __asm__("xorl %k[lo], %k[lo]\n\t" // clears CF and OF
            QBR_QY_MAC("0", "v", "t0", "t1") QBR_QY_MAC("8", "v", "t1", "t2") QBR_QY_MAC("16", "v", "t2", "t3")
                QBR_QY_MAC("24", "v", "t3", "t4") QBR_QY_MAC("32", "v", "t4", "t5") QBR_QY_MAC("40", "v", "t5", "t6")
                    QBR_QY_MAC("48", "v", "t6", "t7") QBR_QY_MAC("56", "v", "t7", "t8")
            "adcx %[z], %[t8]\n\t"
            "adox %[z], %[t9]\n\t"
            "adcx %[z], %[t9]\n\t"
            : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [t4] "+&r"(t4), [t5] "+&r"(t5),
              [t6] "+&r"(t6), [t7] "+&r"(t7), [t8] "+&r"(t8), [t9] "+&r"(t9), [lo] "=&r"(lo), [hi] "=&r"(hi),
              "+&d"(x)
            : [v] "r"(v), [z] "m"(zero)
            : "cc");
}

#undef QBR_QY_MAC

// One CIOS round: t += a b_i, then t += q p with q = t0 (-1/p) mod 2^64,
// which makes t0 zero.  t9 comes in zero.  Before the round t < 2p; after
// it (t0 dropped) t < 2p again (the CIOS bound), in t1..t9.
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void round8(u64 &t0, u64 &t1, u64 &t2, u64 &t3, u64 &t4, u64 &t5,
                                                                u64 &t6, u64 &t7, u64 &t8, u64 &t9, const u64 *a,
                                                                const u64 *p, u64 bi, u64 pInv) {
    row8(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, a, bi);
    row8(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, p, t0 * pInv);
}

// The rounds rename the accumulator instead of moving it: after a round its
// lowest word is zero and becomes the next round's new top word.
__attribute__((target("bmi2,adx"))) void montMulAdx8(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    const u64 *p = m.p;
    const u64 pInv = m.pInv;
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5 = 0, t6 = 0, t7 = 0, t8 = 0, t9 = 0;
    round8(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, a, p, b[0], pInv);
    round8(t1, t2, t3, t4, t5, t6, t7, t8, t9, t0, a, p, b[1], pInv);
    round8(t2, t3, t4, t5, t6, t7, t8, t9, t0, t1, a, p, b[2], pInv);
    round8(t3, t4, t5, t6, t7, t8, t9, t0, t1, t2, a, p, b[3], pInv);
    round8(t4, t5, t6, t7, t8, t9, t0, t1, t2, t3, a, p, b[4], pInv);
    round8(t5, t6, t7, t8, t9, t0, t1, t2, t3, t4, a, p, b[5], pInv);
    round8(t6, t7, t8, t9, t0, t1, t2, t3, t4, t5, a, p, b[6], pInv);
    round8(t7, t8, t9, t0, t1, t2, t3, t4, t5, t6, a, p, b[7], pInv);
    // The value is t8, t9, t0 .. t5 with the top bit in t6 (t7 is zero).
    const u64 t[8] = {t8, t9, t0, t1, t2, t3, t4, t5};
    qbr::zq::finalSubtract<8>(p, t, t6, r);
}

__attribute__((target("bmi2,adx"))) void montSqrAdx8(const MontLimbs &m, const u64 *a, u64 *r) {
    montMulAdx8(m, a, a, r);
}

// t[0..17] += x * v (16 limbs), the accumulator in memory: each word is
// read into one register, takes its low half on the carry chain and the
// high half of the word below on the overflow chain, and goes back.
// Loads and stores leave the flags alone.  t[17] takes both carries out of
// t[16].
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void row16(u64 *t, const u64 *v, u64 x) {
    u64 lo, hi, word, zero;
    // volatile: its effect is on memory, its outputs are scratch.
    __asm__ volatile("xorl %k[zero], %k[zero]\n\t" // clears CF and OF
            "movq 0(%[t]), %[word]\n\t"
            ".irp j,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\t"
            "mulx 8*\\j(%[v]), %[lo], %[hi]\n\t"
            "adcx %[lo], %[word]\n\t"
            "movq %[word], 8*\\j(%[t])\n\t"
            "movq 8*\\j+8(%[t]), %[word]\n\t"
            "adox %[hi], %[word]\n\t"
            ".endr\n\t"
            "adcx %[zero], %[word]\n\t"
            "movq %[word], 128(%[t])\n\t"
            "movq 136(%[t]), %[word]\n\t"
            "adox %[zero], %[word]\n\t"
            "adcx %[zero], %[word]\n\t"
            "movq %[word], 136(%[t])\n\t"
            : [lo] "=&r"(lo), [hi] "=&r"(hi), [word] "=&r"(word), [zero] "=&r"(zero), "+&d"(x)
            : [t] "r"(t), [v] "r"(v)
            : "cc", "memory");
}

// CIOS over a window of the accumulator that moves up one word a round
// (the word it leaves is zero), so nothing is shifted.
__attribute__((target("bmi2,adx"))) void montMulAdx16(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    const u64 *p = m.p;
    const u64 pInv = m.pInv;
    u64 t[2 * 16 + 2] = {};
    for (unsigned i = 0; i < 16; ++i) {
        row16(t + i, a, b[i]);
        row16(t + i, p, t[i] * pInv);
    }
    qbr::zq::finalSubtract<16>(p, t + 16, t[32], r);
}

__attribute__((target("bmi2,adx"))) void montSqrAdx16(const MontLimbs &m, const u64 *a, u64 *r) {
    montMulAdx16(m, a, a, r);
}

} // namespace

void chooseWideProductKernels(MontLimbs &m) {
    if (!qbr::zq::montHasWideMultiplier())
        return;
    if (m.n == 8) {
        m.mul = montMulAdx8;
        m.sqr = montSqrAdx8;
    } else if (m.n == 16) {
        m.mul = montMulAdx16;
        m.sqr = montSqrAdx16;
    }
}

#else

void chooseWideProductKernels(qbr::zq::MontLimbs &) {}

#endif

} // namespace qbr::qy
