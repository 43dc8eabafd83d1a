// zqFpAddSub.cpp - sums and differences of runs of prime-field coefficients
// (a tower's element laid out flat), one kernel per limb count so that each
// coefficient's carry chain is unrolled at a width known at compile time;
// the field picks its kernels once, with its multiplication.
//
// Each coefficient gets exactly the steps of fp_limbs.h's and fp_wide.h's
// run-time-width forms (modAddCarries, wideAddCarries and their
// subtractions), so the results are the same to the bit; only the loop over
// the limb count is gone.  No branch and no memory index depends on the
// values.
#include "qbr-core/crypto/zqtk/fields/cubic_product.h"
#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"
#include "qbr-core/crypto/zqtk/fields/fp_wide.h"

#include <utility>

namespace qbr::zq {

namespace {

#if defined(QBR_ZQ_ADDSUB_ASM)

// r = a + b mod p, N limbs, on the carry flag: the sum, the sum less p, and
// a mask choosing between them (r written after a and b are read).
template <std::uint32_t N>
QBR_ZQ_INLINE void addOne(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    unsigned long long t[N], s[N];
    unsigned char c = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j)
        c = _addcarry_u64(c, a[j], b[j], &t[j]);
    unsigned char borrow = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j)
        borrow = _subborrow_u64(borrow, t[j], p[j], &s[j]);
    // keep t when t - p borrowed and the sum did not carry out
    const u64 keep = 0 - static_cast<u64>(borrow & (c ^ 1u));
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j)
        r[j] = (t[j] & keep) | (s[j] & ~keep);
}

// r = a - b mod p: the difference, and p added back under the borrow's mask.
template <std::uint32_t N>
QBR_ZQ_INLINE void subOne(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    unsigned long long t[N], o;
    unsigned char borrow = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j)
        borrow = _subborrow_u64(borrow, a[j], b[j], &t[j]);
    const u64 mask = 0 - static_cast<u64>(borrow);
    unsigned char c = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j) {
        c = _addcarry_u64(c, t[j], p[j] & mask, &o);
        r[j] = o;
    }
}

// r = a + b mod p R on 2N limbs: p leaves the upper half when the sum
// reaches p R.
template <std::uint32_t N>
QBR_ZQ_INLINE void addWideOne(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    unsigned long long hi[N], s[N], o;
    unsigned char c = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j) {
        c = _addcarry_u64(c, a[j], b[j], &o);
        r[j] = o;
    }
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j)
        c = _addcarry_u64(c, a[N + j], b[N + j], &hi[j]);
    unsigned char borrow = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j)
        borrow = _subborrow_u64(borrow, hi[j], p[j], &s[j]);
    // keep the sum when its upper half minus p borrowed and it did not carry
    const u64 keep = 0 - static_cast<u64>(borrow & (c ^ 1u));
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j)
        r[N + j] = (hi[j] & keep) | (s[j] & ~keep);
}

// r = a - b mod p R on 2N limbs: p joins the upper half when it borrows.
template <std::uint32_t N>
QBR_ZQ_INLINE void subWideOne(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    unsigned long long t[2 * N], o;
    unsigned char borrow = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < 2 * N; ++j)
        borrow = _subborrow_u64(borrow, a[j], b[j], &t[j]);
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j)
        r[j] = t[j];
    const u64 mask = 0 - static_cast<u64>(borrow);
    unsigned char c = 0;
QBR_ZQ_UNROLL
    for (std::uint32_t j = 0; j < N; ++j) {
        c = _addcarry_u64(c, t[N + j], p[j] & mask, &o);
        r[N + j] = o;
    }
}

// 9 limbs (KSS-18's 519-bit prime): the same steps as single asm blocks,
// each word through one register, the candidates in r and in the scratch s
// and the choice made by cmov on the final carry.  Seven registers whatever
// the build.  Written out for this width because the intrinsics' forms
// above keep the address of every scratch word in a register or on the
// stack across a run, a prologue of some forty instructions a call.
#define QBR_ZQ_W9(M, ...)                                                                                       \
    M("8", __VA_ARGS__) M("16", __VA_ARGS__) M("24", __VA_ARGS__) M("32", __VA_ARGS__) M("40", __VA_ARGS__)      \
        M("48", __VA_ARGS__) M("56", __VA_ARGS__) M("64", __VA_ARGS__)
#define QBR_ZQ_HI9(M, ...)                                                                                      \
    M("72", "0", __VA_ARGS__) M("80", "8", __VA_ARGS__) M("88", "16", __VA_ARGS__) M("96", "24", __VA_ARGS__)  \
        M("104", "32", __VA_ARGS__) M("112", "40", __VA_ARGS__) M("120", "48", __VA_ARGS__)                    \
            M("128", "56", __VA_ARGS__) M("136", "64", __VA_ARGS__)
// words 1 to 8 of the upper half: its offset, and the offset in p and s
#define QBR_ZQ_HI9T(M, ...)                                                                                     \
    M("80", "8", __VA_ARGS__) M("88", "16", __VA_ARGS__) M("96", "24", __VA_ARGS__) M("104", "32", __VA_ARGS__) \
        M("112", "40", __VA_ARGS__) M("120", "48", __VA_ARGS__) M("128", "56", __VA_ARGS__)                    \
            M("136", "64", __VA_ARGS__)
// r_j = a_j op b_j (op the carry form after the first word)
#define QBR_ZQ_OP(off, op, src)                                                                                 \
    "movq " off "(%[a]), %[x]\n\t" op " " off "(%[" src "]), %[x]\n\tmovq %[x], " off "(%[r])\n\t"
// s_j = r_(k + j) op p_j
#define QBR_ZQ_OPP(roff, off, op)                                                                              \
    "movq " roff "(%[r]), %[x]\n\t" op " " off "(%[p]), %[x]\n\tmovq %[x], " off "(%[s])\n\t"
#define QBR_ZQ_OPP1(off, op) QBR_ZQ_OPP(off, off, op)
#define QBR_ZQ_WIDE_OP(roff, off, op, src) QBR_ZQ_OP(roff, op, src)
// r_(k + j) = the flag's choice between s_j and r_(k + j)
#define QBR_ZQ_PICK(roff, off, cmov)                                                                           \
    "movq " off "(%[s]), %[x]\n\t" cmov " " roff "(%[r]), %[x]\n\tmovq %[x], " roff "(%[r])\n\t"
#define QBR_ZQ_PICK1(off, cmov) QBR_ZQ_PICK(off, off, cmov)
#define QBR_ZQ_REGS9 [x] "=&r"(x), [c] "=&r"(c)
#define QBR_ZQ_INS9 [a] "r"(a), [b] "r"(b), [p] "r"(p), [r] "r"(r), [s] "r"(s)

template <>
QBR_ZQ_INLINE void addOne<9>(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    u64 s[9];
    u64 x, c;
    __asm__ volatile("xorl %k[c], %k[c]\n\t" QBR_ZQ_OP("0", "addq", "b") QBR_ZQ_W9(QBR_ZQ_OP, "adcq", "b")
                     "adcq $0, %[c]\n\t" QBR_ZQ_OPP1("0", "subq") QBR_ZQ_W9(QBR_ZQ_OPP1, "sbbq")
                     "sbbq $0, %[c]\n\t" // borrows exactly when a + b < p: keep a + b
                     QBR_ZQ_PICK1("0", "cmovcq") QBR_ZQ_W9(QBR_ZQ_PICK1, "cmovcq")
                     : QBR_ZQ_REGS9
                     : QBR_ZQ_INS9
                     : "cc", "memory");
}

template <>
QBR_ZQ_INLINE void subOne<9>(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    u64 s[9];
    u64 x, c;
    __asm__ volatile(QBR_ZQ_OP("0", "subq", "b") QBR_ZQ_W9(QBR_ZQ_OP, "sbbq", "b")
                     "sbbq %[c], %[c]\n\t" // all ones when a < b
                     QBR_ZQ_OPP1("0", "addq") QBR_ZQ_W9(QBR_ZQ_OPP1, "adcq")
                     "testq %[c], %[c]\n\t" // ZF: a >= b, keep a - b
                     QBR_ZQ_PICK1("0", "cmovzq") QBR_ZQ_W9(QBR_ZQ_PICK1, "cmovzq")
                     : QBR_ZQ_REGS9
                     : QBR_ZQ_INS9
                     : "cc", "memory");
}

template <>
QBR_ZQ_INLINE void addWideOne<9>(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    u64 s[9];
    u64 x, c;
    __asm__ volatile("xorl %k[c], %k[c]\n\t" QBR_ZQ_OP("0", "addq", "b") QBR_ZQ_W9(QBR_ZQ_OP, "adcq", "b")
                         QBR_ZQ_HI9(QBR_ZQ_WIDE_OP, "adcq", "b")
                     "adcq $0, %[c]\n\t" QBR_ZQ_OPP("72", "0", "subq") QBR_ZQ_HI9T(QBR_ZQ_OPP, "sbbq")
                     "sbbq $0, %[c]\n\t" // the upper half less p borrowed and the sum did not carry
                     QBR_ZQ_HI9(QBR_ZQ_PICK, "cmovcq")
                     : QBR_ZQ_REGS9
                     : QBR_ZQ_INS9
                     : "cc", "memory");
}

template <>
QBR_ZQ_INLINE void subWideOne<9>(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    u64 s[9];
    u64 x, c;
    __asm__ volatile(QBR_ZQ_OP("0", "subq", "b") QBR_ZQ_W9(QBR_ZQ_OP, "sbbq", "b")
                         QBR_ZQ_HI9(QBR_ZQ_WIDE_OP, "sbbq", "b")
                     "sbbq %[c], %[c]\n\t" // all ones when a < b
                     QBR_ZQ_OPP("72", "0", "addq") QBR_ZQ_HI9T(QBR_ZQ_OPP, "adcq")
                     "testq %[c], %[c]\n\t" // ZF: a >= b, keep a - b
                     QBR_ZQ_HI9(QBR_ZQ_PICK, "cmovzq")
                     : QBR_ZQ_REGS9
                     : QBR_ZQ_INS9
                     : "cc", "memory");
}

#undef QBR_ZQ_W9
#undef QBR_ZQ_HI9
#undef QBR_ZQ_OP
#undef QBR_ZQ_WIDE_OP
#undef QBR_ZQ_OPP
#undef QBR_ZQ_OPP1
#undef QBR_ZQ_HI9T
#undef QBR_ZQ_PICK
#undef QBR_ZQ_PICK1
#undef QBR_ZQ_REGS9
#undef QBR_ZQ_INS9

#else

// Elsewhere the header's forms at the constant width.
template <std::uint32_t N>
QBR_ZQ_INLINE void addOne(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    modAddT<N>(p, N, a, b, r);
}
template <std::uint32_t N>
QBR_ZQ_INLINE void subOne(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    modSubT<N>(p, N, a, b, r);
}
template <std::uint32_t N>
QBR_ZQ_INLINE void addWideOne(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    wideAddT<N>(p, N, a, b, r);
}
template <std::uint32_t N>
QBR_ZQ_INLINE void subWideOne(const u64 *p, const u64 *a, const u64 *b, u64 *r) {
    wideSubT<N>(p, N, a, b, r);
}

#endif

template <std::uint32_t N>
void addRun(const u64 *p, std::size_t words, const u64 *a, const u64 *b, u64 *r) {
    for (std::size_t i = 0; i < words; i += N)
        addOne<N>(p, a + i, b + i, r + i);
}
template <std::uint32_t N>
void subRun(const u64 *p, std::size_t words, const u64 *a, const u64 *b, u64 *r) {
    for (std::size_t i = 0; i < words; i += N)
        subOne<N>(p, a + i, b + i, r + i);
}
template <std::uint32_t N>
void addWideRun(const u64 *p, std::size_t words, const u64 *a, const u64 *b, u64 *r) {
    for (std::size_t i = 0; i < words; i += 2 * N)
        addWideOne<N>(p, a + i, b + i, r + i);
}
template <std::uint32_t N>
void subWideRun(const u64 *p, std::size_t words, const u64 *a, const u64 *b, u64 *r) {
    for (std::size_t i = 0; i < words; i += 2 * N)
        subWideOne<N>(p, a + i, b + i, r + i);
}

// The plain forms of exact integers (MontRunKernels::plainAdd and the
// rest): each coefficient's chain of N (or 2N) words on its own, the carry
// out dropped.  Only the widths that take FlatShape::exactTower have them.
template <std::uint32_t N>
void plainAddRun(const u64 *, std::size_t words, const u64 *a, const u64 *b, u64 *r) {
    for (std::size_t i = 0; i < words; i += N)
        plainAddT<N>(N, a + i, b + i, r + i);
}
template <std::uint32_t N>
void plainAddWideRun(const u64 *, std::size_t words, const u64 *a, const u64 *b, u64 *r) {
    for (std::size_t i = 0; i < words; i += 2 * N)
        plainAddT<2 * N>(2 * N, a + i, b + i, r + i);
}
template <std::uint32_t N>
void plainSubWideRun(const u64 *, std::size_t words, const u64 *a, const u64 *b, u64 *r) {
    for (std::size_t i = 0; i < words; i += 2 * N)
        plainSubT<2 * N>(2 * N, a + i, b + i, r + i);
}

// r = s x on len words (L the count when known at compile time, else 0),
// the carry out dropped; r may be x.
template <std::uint32_t L>
QBR_ZQ_INLINE void timesSmall(std::size_t len, const u64 *x, std::uint32_t s, u64 *r) {
    const std::size_t n = L != 0 ? L : len;
    u64 c = 0;
QBR_ZQ_UNROLL
    for (std::size_t j = 0; j < n; ++j)
        r[j] = mulAdd(x[j], s, c, 0, c);
}

void plainMulSmall(std::size_t words, const u64 *x, std::uint32_t s, u64 *r) { timesSmall<0>(words, x, s, r); }

// The first level's product of an exact tower (MontCubicFn) at N limbs:
// the tower's Karatsuba steps for a cubic level with every sum and
// difference inline at the constant width, each coefficient modulo
// 2^(128 N).
template <std::uint32_t N>
void plainCubicProduct(const MontLimbs &m, const u64 *a, const u64 *b, std::uint32_t s, u64 *c, u64 *t) {
    constexpr std::uint32_t W = 2 * N;
    const MontProductFn product = m.wide.product;
    cubicProductW(
        N, W, [&](const u64 *x, const u64 *y, u64 *r) { product(m, x, y, r); },
        [](const u64 *x, const u64 *y, u64 *r) { plainAddT<N>(N, x, y, r); },
        [](const u64 *x, const u64 *y, u64 *r) { plainAddT<W>(W, x, y, r); },
        [](const u64 *x, const u64 *y, u64 *r) { plainSubT<W>(W, x, y, r); },
        [&](const u64 *x, u64 *r) { timesSmall<W>(W, x, s, r); }, a, b, c, t);
}

template <std::uint32_t... Ns>
MontRunKernels pickRuns(std::uint32_t n, std::integer_sequence<std::uint32_t, Ns...>) {
    MontRunKernels k;
    ((k = (n == Ns + 1 ? MontRunKernels{&addRun<Ns + 1>, &subRun<Ns + 1>, &addWideRun<Ns + 1>,
                                        &subWideRun<Ns + 1>}
                       : k)),
     ...);
    return k;
}

} // namespace

MontRunKernels montRunKernelsFor(std::uint32_t limbs) {
    MontRunKernels k = pickRuns(limbs, std::make_integer_sequence<std::uint32_t, kMaxLimbs>{});
    if (limbs == 9) { // KSS-18's 519-bit prime
        k.plainAdd = &plainAddRun<9>;
        k.plainAddWide = &plainAddWideRun<9>;
        k.plainSubWide = &plainSubWideRun<9>;
        k.plainMulSmall = &plainMulSmall;
        k.plainCubicProduct = &plainCubicProduct<9>;
    }
    return k;
}

} // namespace qbr::zq
