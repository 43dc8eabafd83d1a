// xbn_kernels.cpp - the 8- and 16-limb Montgomery products (xbn_kernels.h).
#include "qbr-core/crypto/qytk/xbn/xbn_kernels.h"

#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"

// The kernels hold the accumulator (8 limbs) or its moving window of ten
// words (16 limbs) in registers across a row of asm, more than an
// unoptimised build frees; elsewhere the prime-field library's kernels stay.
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
            : "cc", "memory"); // v's eight words: a memory input would take a register the row does not have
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

// A row of the triangle of a square (sqr8): w0 .. wK += x * v[0..K-1], the
// lows and highs of the products on the two carry chains as row8's.  The
// caller's bound keeps the sum below 2^(64 (K + 1)): neither chain carries
// out of wK.  At most twelve registers.
#define QBR_QY_TRI_MAC(off, tj, tj1)                                                                              \
    "mulx " off "(%[v]), %[lo], %[hi]\n\t"                                                                       \
    "adcx %[lo], %[" tj "]\n\t"                                                                                  \
    "adox %[hi], %[" tj1 "]\n\t"

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void tri7(u64 &w0, u64 &w1, u64 &w2, u64 &w3, u64 &w4, u64 &w5,
                                                            u64 &w6, u64 &w7, const u64 *v, u64 x) {
    static const u64 zero = 0;
    u64 lo, hi;
    __asm__("xorl %k[lo], %k[lo]\n\t" // clears CF and OF
            QBR_QY_TRI_MAC("0", "w0", "w1")
            QBR_QY_TRI_MAC("8", "w1", "w2")
            QBR_QY_TRI_MAC("16", "w2", "w3")
            QBR_QY_TRI_MAC("24", "w3", "w4")
            QBR_QY_TRI_MAC("32", "w4", "w5")
            QBR_QY_TRI_MAC("40", "w5", "w6")
            QBR_QY_TRI_MAC("48", "w6", "w7")
            "adcx %[z], %[w7]\n\t"
            : [w0] "+&r"(w0), [w1] "+&r"(w1), [w2] "+&r"(w2), [w3] "+&r"(w3), [w4] "+&r"(w4), [w5] "+&r"(w5),
              [w6] "+&r"(w6), [w7] "+&r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi), "+&d"(x)
            : [v] "r"(v), [z] "m"(zero), QBR_ZQ_READS(v, 7)
            : "cc");
}

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void tri6(u64 &w0, u64 &w1, u64 &w2, u64 &w3, u64 &w4, u64 &w5,
                                                            u64 &w6, const u64 *v, u64 x) {
    static const u64 zero = 0;
    u64 lo, hi;
    __asm__("xorl %k[lo], %k[lo]\n\t" // clears CF and OF
            QBR_QY_TRI_MAC("0", "w0", "w1")
            QBR_QY_TRI_MAC("8", "w1", "w2")
            QBR_QY_TRI_MAC("16", "w2", "w3")
            QBR_QY_TRI_MAC("24", "w3", "w4")
            QBR_QY_TRI_MAC("32", "w4", "w5")
            QBR_QY_TRI_MAC("40", "w5", "w6")
            "adcx %[z], %[w6]\n\t"
            : [w0] "+&r"(w0), [w1] "+&r"(w1), [w2] "+&r"(w2), [w3] "+&r"(w3), [w4] "+&r"(w4), [w5] "+&r"(w5),
              [w6] "+&r"(w6), [lo] "=&r"(lo), [hi] "=&r"(hi), "+&d"(x)
            : [v] "r"(v), [z] "m"(zero), QBR_ZQ_READS(v, 6)
            : "cc");
}

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void tri5(u64 &w0, u64 &w1, u64 &w2, u64 &w3, u64 &w4, u64 &w5,
                                                            const u64 *v, u64 x) {
    static const u64 zero = 0;
    u64 lo, hi;
    __asm__("xorl %k[lo], %k[lo]\n\t" // clears CF and OF
            QBR_QY_TRI_MAC("0", "w0", "w1")
            QBR_QY_TRI_MAC("8", "w1", "w2")
            QBR_QY_TRI_MAC("16", "w2", "w3")
            QBR_QY_TRI_MAC("24", "w3", "w4")
            QBR_QY_TRI_MAC("32", "w4", "w5")
            "adcx %[z], %[w5]\n\t"
            : [w0] "+&r"(w0), [w1] "+&r"(w1), [w2] "+&r"(w2), [w3] "+&r"(w3), [w4] "+&r"(w4), [w5] "+&r"(w5),
              [lo] "=&r"(lo), [hi] "=&r"(hi), "+&d"(x)
            : [v] "r"(v), [z] "m"(zero), QBR_ZQ_READS(v, 5)
            : "cc");
}

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void tri4(u64 &w0, u64 &w1, u64 &w2, u64 &w3, u64 &w4, const u64 *v,
                                                            u64 x) {
    static const u64 zero = 0;
    u64 lo, hi;
    __asm__("xorl %k[lo], %k[lo]\n\t" // clears CF and OF
            QBR_QY_TRI_MAC("0", "w0", "w1")
            QBR_QY_TRI_MAC("8", "w1", "w2")
            QBR_QY_TRI_MAC("16", "w2", "w3")
            QBR_QY_TRI_MAC("24", "w3", "w4")
            "adcx %[z], %[w4]\n\t"
            : [w0] "+&r"(w0), [w1] "+&r"(w1), [w2] "+&r"(w2), [w3] "+&r"(w3), [w4] "+&r"(w4), [lo] "=&r"(lo),
              [hi] "=&r"(hi), "+&d"(x)
            : [v] "r"(v), [z] "m"(zero), QBR_ZQ_READS(v, 4)
            : "cc");
}

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void tri3(u64 &w0, u64 &w1, u64 &w2, u64 &w3, const u64 *v, u64 x) {
    static const u64 zero = 0;
    u64 lo, hi;
    __asm__("xorl %k[lo], %k[lo]\n\t" // clears CF and OF
            QBR_QY_TRI_MAC("0", "w0", "w1")
            QBR_QY_TRI_MAC("8", "w1", "w2")
            QBR_QY_TRI_MAC("16", "w2", "w3")
            "adcx %[z], %[w3]\n\t"
            : [w0] "+&r"(w0), [w1] "+&r"(w1), [w2] "+&r"(w2), [w3] "+&r"(w3), [lo] "=&r"(lo), [hi] "=&r"(hi), "+&d"(x)
            : [v] "r"(v), [z] "m"(zero), QBR_ZQ_READS(v, 3)
            : "cc");
}

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void tri2(u64 &w0, u64 &w1, u64 &w2, const u64 *v, u64 x) {
    static const u64 zero = 0;
    u64 lo, hi;
    __asm__("xorl %k[lo], %k[lo]\n\t" // clears CF and OF
            QBR_QY_TRI_MAC("0", "w0", "w1")
            QBR_QY_TRI_MAC("8", "w1", "w2")
            "adcx %[z], %[w2]\n\t"
            : [w0] "+&r"(w0), [w1] "+&r"(w1), [w2] "+&r"(w2), [lo] "=&r"(lo), [hi] "=&r"(hi), "+&d"(x)
            : [v] "r"(v), [z] "m"(zero), QBR_ZQ_READS(v, 2)
            : "cc");
}

__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void tri1(u64 &w0, u64 &w1, const u64 *v, u64 x) {
    static const u64 zero = 0;
    u64 lo, hi;
    __asm__("xorl %k[lo], %k[lo]\n\t" // clears CF and OF
            QBR_QY_TRI_MAC("0", "w0", "w1")
            "adcx %[z], %[w1]\n\t"
            : [w0] "+&r"(w0), [w1] "+&r"(w1), [lo] "=&r"(lo), [hi] "=&r"(hi), "+&d"(x)
            : [v] "r"(v), [z] "m"(zero), QBR_ZQ_READS(v, 1)
            : "cc");
}

#undef QBR_QY_TRI_MAC

// Words 2k and 2k + 1 of sqrFinish: c doubled on the CF chain, a_k^2 added
// on the OF chain.
#define QBR_QY_SQR_DIAG(ak, c0, c1)                                                                               \
    "movq " ak "(%[a]), %%rdx\n\t"                                                                               \
    "mulx %%rdx, %[lo], %[hi]\n\t"                                                                               \
    "movq " c0 "(%[c]), %[x0]\n\t"                                                                               \
    "movq " c1 "(%[c]), %[x1]\n\t"                                                                               \
    "adcx %[x0], %[x0]\n\t"                                                                                      \
    "adcx %[x1], %[x1]\n\t"                                                                                      \
    "adox %[lo], %[x0]\n\t"                                                                                      \
    "adox %[hi], %[x1]\n\t"                                                                                      \
    "movq %[x0], " c0 "(%[s])\n\t"                                                                               \
    "movq %[x1], " c1 "(%[s])\n\t"

// s = 2 c + the squares a_i^2 at words 2i, 2i + 1 (c the triangle, 16
// words, c_0 = 0), two words a step.  The sum is a^2 < 2^1024, so neither
// chain carries out of the top word.  s may be c.
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void sqrFinish(const u64 *c, const u64 *a, u64 *s) {
    u64 lo, hi, x0, x1;
    __asm__ volatile("xorl %k[lo], %k[lo]\n\t" // clears CF and OF
                     QBR_QY_SQR_DIAG("0", "0", "8")
                     QBR_QY_SQR_DIAG("8", "16", "24")
                     QBR_QY_SQR_DIAG("16", "32", "40")
                     QBR_QY_SQR_DIAG("24", "48", "56")
                     QBR_QY_SQR_DIAG("32", "64", "72")
                     QBR_QY_SQR_DIAG("40", "80", "88")
                     QBR_QY_SQR_DIAG("48", "96", "104")
                     QBR_QY_SQR_DIAG("56", "112", "120")
                     : [lo] "=&r"(lo), [hi] "=&r"(hi), [x0] "=&r"(x0), [x1] "=&r"(x1)
                     : [a] "r"(a), [c] "r"(c), [s] "r"(s)
                     : "cc", "memory", "rdx");
}

#undef QBR_QY_SQR_DIAG

// s (16 words) = a^2 (8 words): each product a_i a_j (i < j) once, in seven
// triangle rows of 7 .. 1 products (28 where a product block takes 64),
// then doubled, with the eight squares on the diagonal.  Row i adds
// a_i a[i+1..7] at word 2i + 1 on a window of words 2i + 1 .. i + 8: the
// rows so far sum below (a_0 + .. + a_i 2^(64i)) 2^512 < 2^(64 (i + 9)).
// The whole triangle is below a^2/2 < 2^(64 15 - 1), so c_15 stays zero.
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void sqr8(const u64 *a, u64 *s) {
    u64 c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, c6 = 0, c7 = 0, c8 = 0, c9 = 0, c10 = 0, c11 = 0, c12 = 0,
        c13 = 0, c14 = 0;
    tri7(c1, c2, c3, c4, c5, c6, c7, c8, a + 1, a[0]);
    tri6(c3, c4, c5, c6, c7, c8, c9, a + 2, a[1]);
    tri5(c5, c6, c7, c8, c9, c10, a + 3, a[2]);
    tri4(c7, c8, c9, c10, c11, a + 4, a[3]);
    tri3(c9, c10, c11, c12, a + 5, a[4]);
    tri2(c11, c12, c13, a + 6, a[5]);
    tri1(c13, c14, a + 7, a[6]);
    const u64 c[16] = {0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, 0};
    sqrFinish(c, a, s);
}

// t_0 .. t_15 += s, the carry into t_16.
QBR_ZQ_INLINE void addInto16(u64 *t, const u64 *s) {
    u64 x;
    __asm__ volatile(
        "movq 0(%[s]), %[x]\n\t"
        "addq %[x], 0(%[t])\n\t"
        "movq 8(%[s]), %[x]\n\t"
        "adcq %[x], 8(%[t])\n\t"
        "movq 16(%[s]), %[x]\n\t"
        "adcq %[x], 16(%[t])\n\t"
        "movq 24(%[s]), %[x]\n\t"
        "adcq %[x], 24(%[t])\n\t"
        "movq 32(%[s]), %[x]\n\t"
        "adcq %[x], 32(%[t])\n\t"
        "movq 40(%[s]), %[x]\n\t"
        "adcq %[x], 40(%[t])\n\t"
        "movq 48(%[s]), %[x]\n\t"
        "adcq %[x], 48(%[t])\n\t"
        "movq 56(%[s]), %[x]\n\t"
        "adcq %[x], 56(%[t])\n\t"
        "movq 64(%[s]), %[x]\n\t"
        "adcq %[x], 64(%[t])\n\t"
        "movq 72(%[s]), %[x]\n\t"
        "adcq %[x], 72(%[t])\n\t"
        "movq 80(%[s]), %[x]\n\t"
        "adcq %[x], 80(%[t])\n\t"
        "movq 88(%[s]), %[x]\n\t"
        "adcq %[x], 88(%[t])\n\t"
        "movq 96(%[s]), %[x]\n\t"
        "adcq %[x], 96(%[t])\n\t"
        "movq 104(%[s]), %[x]\n\t"
        "adcq %[x], 104(%[t])\n\t"
        "movq 112(%[s]), %[x]\n\t"
        "adcq %[x], 112(%[t])\n\t"
        "movq 120(%[s]), %[x]\n\t"
        "adcq %[x], 120(%[t])\n\t"
        "adcq $0, 128(%[t])\n\t"
        : [x] "=&r"(x)
        : [t] "r"(t), [s] "r"(s)
        : "cc", "memory");
}

// One row of an 8 by 8 block over the accumulator t (see block8): the
// window w0..w9 holds t_i .. t_(i+9), the row adds x * y (y one word) into
// it, retires w0 to t_i and adds t_(i+9) (and carry, in the first row) into
// w9 with the carry into w0, which the next row takes as its w9.  t_i is
// not stored when the block reduces: it is zero and nothing reads it.
template <bool Reduce>
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE void blockRow(u64 &w0, u64 &w1, u64 &w2, u64 &w3, u64 &w4, u64 &w5,
                                                                  u64 &w6, u64 &w7, u64 &w8, u64 &w9, u64 *t,
                                                                  const u64 *x, const u64 *y, u64 *q, u64 pInv,
                                                                  unsigned i, u64 carry) {
    u64 yi;
    if constexpr (Reduce) {
        yi = w0 * pInv;
        q[i] = yi;
    } else {
        yi = y[i];
    }
    row8(w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, x, yi);
    if constexpr (!Reduce)
        t[i] = w0;
    // w0, w9 = w9 + t_(i+9): the compiler's 128-bit sum came out twice as long
    __asm__("xorl %k[w0], %k[w0]\n\t"
            "addq %[next], %[w9]\n\t"
            "adcl %k[w0], %k[w0]\n\t"
            : [w0] "=&r"(w0), [w9] "+r"(w9)
            : [next] "m"(t[i + 9])
            : "cc");
    if (i == 0 && !(__builtin_constant_p(carry) && carry == 0)) { // a sum of carries, small
        __asm__("addq %[c], %[w9]\n\t"
                "adcq $0, %[w0]\n\t"
                : [w0] "+r"(w0), [w9] "+r"(w9)
                : [c] "r"(carry)
                : "cc");
    }
}

// t[0..16] += x * y (8 limbs each) plus carry at t[9], with the carry out of
// t[16] returned (the caller adds it at t[17]).  The accumulator moves
// through ten registers, a word entering and a word leaving each row.
// Reduce: y is not read; q_i = -t_i / p mod 2^64 as the row finds t_i takes
// its place and is written to q, so that t_0 .. t_7 become zero (x being the
// low half of p).  Every partial sum of the window stays below 2^578, so
// neither w9 nor the sum that takes in the entering word overflows.
template <bool Reduce>
__attribute__((target("bmi2,adx"))) QBR_ZQ_INLINE u64 block8(u64 *t, const u64 *x, const u64 *y, u64 *q, u64 pInv,
                                                                 u64 carry) {
    u64 w0 = t[0], w1 = t[1], w2 = t[2], w3 = t[3], w4 = t[4], w5 = t[5], w6 = t[6], w7 = t[7], w8 = t[8], w9 = 0;
    blockRow<Reduce>(w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, t, x, y, q, pInv, 0, carry);
    blockRow<Reduce>(w1, w2, w3, w4, w5, w6, w7, w8, w9, w0, t, x, y, q, pInv, 1, 0);
    blockRow<Reduce>(w2, w3, w4, w5, w6, w7, w8, w9, w0, w1, t, x, y, q, pInv, 2, 0);
    blockRow<Reduce>(w3, w4, w5, w6, w7, w8, w9, w0, w1, w2, t, x, y, q, pInv, 3, 0);
    blockRow<Reduce>(w4, w5, w6, w7, w8, w9, w0, w1, w2, w3, t, x, y, q, pInv, 4, 0);
    blockRow<Reduce>(w5, w6, w7, w8, w9, w0, w1, w2, w3, w4, t, x, y, q, pInv, 5, 0);
    blockRow<Reduce>(w6, w7, w8, w9, w0, w1, w2, w3, w4, w5, t, x, y, q, pInv, 6, 0);
    blockRow<Reduce>(w7, w8, w9, w0, w1, w2, w3, w4, w5, w6, t, x, y, q, pInv, 7, 0);
    t[8] = w8;
    t[9] = w9;
    t[10] = w0;
    t[11] = w1;
    t[12] = w2;
    t[13] = w3;
    t[14] = w4;
    t[15] = w5;
    t[16] = w6;
    return w7;
}

// r = t - p when t (16 words and the top bit top) is at least p, else t; t
// below 2p.  The field library's form computes each borrow by comparison;
// here one sub/sbb chain through eight registers twice, the low half of
// t - p kept in scratch, the choice by cmov on the final borrow (which the
// loads and stores between keep).  r must not overlap t.
#define QBR_QY_FS_STEP(op, off, t) "movq " off "(%[t]), %[" t "]\n\t" op " " off "(%[p]), %[" t "]\n\t"
#define QBR_QY_FS_CHAIN(op, opc, o0, o1, o2, o3, o4, o5, o6, o7)                                                    \
    QBR_QY_FS_STEP(op, o0, "w0") QBR_QY_FS_STEP(opc, o1, "w1") QBR_QY_FS_STEP(opc, o2, "w2")                       \
        QBR_QY_FS_STEP(opc, o3, "w3") QBR_QY_FS_STEP(opc, o4, "w4") QBR_QY_FS_STEP(opc, o5, "w5")                  \
            QBR_QY_FS_STEP(opc, o6, "w6") QBR_QY_FS_STEP(opc, o7, "w7")
#define QBR_QY_FS_ALL(ins, dir, base, o0, o1, o2, o3, o4, o5, o6, o7)                                               \
    QBR_QY_FS_ONE(ins, dir, base, o0, "w0") QBR_QY_FS_ONE(ins, dir, base, o1, "w1")                                \
        QBR_QY_FS_ONE(ins, dir, base, o2, "w2") QBR_QY_FS_ONE(ins, dir, base, o3, "w3")                            \
            QBR_QY_FS_ONE(ins, dir, base, o4, "w4") QBR_QY_FS_ONE(ins, dir, base, o5, "w5")                        \
                QBR_QY_FS_ONE(ins, dir, base, o6, "w6") QBR_QY_FS_ONE(ins, dir, base, o7, "w7")
// dir 0: memory into the register; 1: the register into memory
#define QBR_QY_FS_ONE(ins, dir, base, off, w) QBR_QY_FS_ONE_##dir(ins, base, off, w)
#define QBR_QY_FS_ONE_0(ins, base, off, w) ins " " off "(%[" base "]), %[" w "]\n\t"
#define QBR_QY_FS_ONE_1(ins, base, off, w) ins " %[" w "], " off "(%[" base "])\n\t"
#define QBR_QY_FS_LO "0", "8", "16", "24", "32", "40", "48", "56"
#define QBR_QY_FS_HI "64", "72", "80", "88", "96", "104", "112", "120"
#define QBR_QY_FS_EXPAND(m, ...) m(__VA_ARGS__)

QBR_ZQ_INLINE void finalSubtract16(const u64 *p, const u64 *t, u64 top, u64 *r) {
    u64 w[8];
    u64 s[8];
    __asm__ volatile(QBR_QY_FS_EXPAND(QBR_QY_FS_CHAIN, "subq", "sbbq", QBR_QY_FS_LO)
                     QBR_QY_FS_EXPAND(QBR_QY_FS_ALL, "movq", 1, "s", QBR_QY_FS_LO)
                     QBR_QY_FS_EXPAND(QBR_QY_FS_CHAIN, "sbbq", "sbbq", QBR_QY_FS_HI)
                     "sbbq $0, %[top]\n\t" // borrows exactly when t < p: keep t
                     QBR_QY_FS_EXPAND(QBR_QY_FS_ALL, "cmovcq", 0, "t", QBR_QY_FS_HI)
                     QBR_QY_FS_EXPAND(QBR_QY_FS_ALL, "movq", 1, "r", QBR_QY_FS_HI)
                     QBR_QY_FS_EXPAND(QBR_QY_FS_ALL, "movq", 0, "s", QBR_QY_FS_LO)
                     QBR_QY_FS_EXPAND(QBR_QY_FS_ALL, "cmovcq", 0, "t", QBR_QY_FS_LO)
                     QBR_QY_FS_EXPAND(QBR_QY_FS_ALL, "movq", 1, "r", QBR_QY_FS_LO)
                     : [w0] "=&r"(w[0]), [w1] "=&r"(w[1]), [w2] "=&r"(w[2]), [w3] "=&r"(w[3]), [w4] "=&r"(w[4]),
                       [w5] "=&r"(w[5]), [w6] "=&r"(w[6]), [w7] "=&r"(w[7]), [top] "+&r"(top)
                     : [t] "r"(t), [p] "r"(p), [r] "r"(r), [s] "r"(s)
                     : "cc", "memory");
}

#undef QBR_QY_FS_STEP
#undef QBR_QY_FS_CHAIN
#undef QBR_QY_FS_ALL
#undef QBR_QY_FS_ONE
#undef QBR_QY_FS_ONE_0
#undef QBR_QY_FS_ONE_1
#undef QBR_QY_FS_LO
#undef QBR_QY_FS_HI
#undef QBR_QY_FS_EXPAND

// The product a b (32 words) from four 8 by 8 blocks, then its Montgomery
// reduction (t + q p) / 2^1024 from four more, q = -t / p mod 2^1024: the
// low half of q from t_0 .. t_7, the high half from t_8 .. t_15 once the
// low half's products are in.  That is the value CIOS reaches, below 2p
// (p^2 + 2^1024 p over 2^1024), so one masked subtraction ends.
//
// A block's carry out lands on a word that is still zero in the product
// (every partial product fits below it) and at t_32 and t_33 in the last
// block of the reduction (t + q p < 2^2049), so it is stored; in the first
// and third block of the reduction it is passed to the block that next
// reads that word (t_17, t_25).  r may alias a or b: it is written last.
__attribute__((target("bmi2,adx"))) void montMulAdx16(const MontLimbs &m, const u64 *a, const u64 *b, u64 *r) {
    const u64 *p = m.p;
    const u64 pInv = m.pInv;
    u64 t[2 * 16 + 2] = {};
    u64 q[16];
    t[17] = block8<false>(t, a, b, nullptr, 0, 0);
    t[25] = block8<false>(t + 8, a + 8, b, nullptr, 0, 0);
    t[25] = block8<false>(t + 8, a, b + 8, nullptr, 0, 0);
    t[33] = block8<false>(t + 16, a + 8, b + 8, nullptr, 0, 0);
    const u64 c17 = block8<true>(t, p, nullptr, q, pInv, 0);
    const u64 c25 = block8<false>(t + 8, p + 8, q, nullptr, 0, c17);
    const u64 c25b = block8<true>(t + 8, p, nullptr, q + 8, pInv, 0);
    t[33] = block8<false>(t + 16, p + 8, q + 8, nullptr, 0, c25 + c25b);
    finalSubtract16(p, t + 16, t[32], r);
}

// The square as the product, but with the two middle blocks as one:
// 2 a_lo a_hi = a_lo d + 2^512 c a_lo, d = 2 a_hi mod 2^512 and c its
// carry bit (a mask, not a branch), and a_lo^2 and a_hi^2 by sqr8.  Each
// carry out lands on a word still zero (the partial sums are below 2^1024,
// 2^1538 and 2^2048).
__attribute__((target("bmi2,adx"))) void montSqrAdx16(const MontLimbs &m, const u64 *a, u64 *r) {
    const u64 *p = m.p;
    const u64 pInv = m.pInv;
    u64 t[2 * 16 + 2] = {};
    u64 d[8];
    d[0] = a[8] << 1;
    for (unsigned j = 1; j < 8; ++j)
        d[j] = (a[8 + j] << 1) | (a[7 + j] >> 63);
    const u64 c = a[15] >> 63;
    sqr8(a, t); // t_16, t_17 stay zero
    t[25] = block8<false>(t + 8, d, a, nullptr, 0, 0);
    u64 carry = 0;
    for (unsigned j = 0; j < 9; ++j) { // t_16 .. t_24 += c a_lo
        const unsigned __int128 x = static_cast<unsigned __int128>(t[16 + j]) + (j < 8 ? a[j] & (0 - c) : 0) + carry;
        t[16 + j] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
    u64 hi2[16];
    sqr8(a + 8, hi2);
    addInto16(t + 16, hi2); // t_32 stays zero, t_33 too
    u64 q[16];
    const u64 c17 = block8<true>(t, p, nullptr, q, pInv, 0);
    const u64 c25 = block8<false>(t + 8, p + 8, q, nullptr, 0, c17);
    const u64 c25b = block8<true>(t + 8, p, nullptr, q + 8, pInv, 0);
    t[33] = block8<false>(t + 16, p + 8, q + 8, nullptr, 0, c25 + c25b);
    finalSubtract16(p, t + 16, t[32], r);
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
