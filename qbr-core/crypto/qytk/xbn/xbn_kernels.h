// xbn_kernels.h - Montgomery products for the widths of the pairing's
// common primes, 512 bits (8 limbs) and 1024 bits (16 limbs), with mulx
// and two independent carry chains (adcx, adox).
//
// The kernels compute exactly what the prime-field library's kernels of the
// same width compute (r = a b R^-1 mod p in [0, p), r may alias a or b), in
// one sequence of instructions whatever the values: no branch and no memory
// index depends on them.  They exist only in optimised x86-64 builds and run
// only on processors with BMI2 and ADX.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"
#include "qbr-core/crypto/zqtk/fields/zq_field.h"

namespace qbr::qy {

// Replaces m.mul and m.sqr (already chosen for m.n limbs) with the kernels
// of this file when m.n is 8 or 16 and the processor has BMI2 and ADX; any
// other width or processor keeps them.  8-limb squares use the product
// kernel, faster there than the square kernels it replaces; 16-limb squares
// use the product's blocks with its two middle ones as one.
void chooseWideProductKernels(qbr::zq::MontLimbs &m);

// r = a + b mod p and r = a - b mod p for a, b < p of 8 limbs: one add/adc
// (sub/sbb) chain, the other candidate formed beside it and the choice made
// by cmov on the final carry (r holds the first candidate meanwhile, and is
// written only after a and b are read: r may be either).  x86-64 only
// (kHaveAddSub8); the field library's forms elsewhere.
//
// These are inline functions of a header, so every translation unit must see
// the same definition whatever its optimisation level (one definition rule):
// the test programs compile at -O0 over a library built at -O1 or -O2, and
// when the choice hung on __OPTIMIZE__ the linker kept one of the two
// definitions of modAdd8 for every caller, the library's included.  Thirteen
// registers, which an unoptimised build with a frame pointer has.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
inline constexpr bool kHaveAddSub8 = true;
#define QBR_QY_LOAD_OP(op, off, src, t) "movq " off "(%[a]), %[" t "]\n\t" op " " off "(%[" src "]), %[" t "]\n\t"
#define QBR_QY_STORE(off, t) "movq %[" t "], " off "(%[r])\n\t"
#define QBR_QY_OPS8(op, opc, src)                                                                                  \
    QBR_QY_LOAD_OP(op, "0", src, "t0") QBR_QY_LOAD_OP(opc, "8", src, "t1") QBR_QY_LOAD_OP(opc, "16", src, "t2")      \
        QBR_QY_LOAD_OP(opc, "24", src, "t3") QBR_QY_LOAD_OP(opc, "32", src, "t4")                                     \
            QBR_QY_LOAD_OP(opc, "40", src, "t5") QBR_QY_LOAD_OP(opc, "48", src, "t6")                                 \
                QBR_QY_LOAD_OP(opc, "56", src, "t7")
#define QBR_QY_STORES8                                                                                             \
    QBR_QY_STORE("0", "t0") QBR_QY_STORE("8", "t1") QBR_QY_STORE("16", "t2") QBR_QY_STORE("24", "t3")              \
        QBR_QY_STORE("32", "t4") QBR_QY_STORE("40", "t5") QBR_QY_STORE("48", "t6") QBR_QY_STORE("56", "t7")
#define QBR_QY_WITH_P8(op, opc)                                                                                    \
    op " 0(%[p]), %[t0]\n\t" opc " 8(%[p]), %[t1]\n\t" opc " 16(%[p]), %[t2]\n\t" opc " 24(%[p]), %[t3]\n\t"      \
    opc " 32(%[p]), %[t4]\n\t" opc " 40(%[p]), %[t5]\n\t" opc " 48(%[p]), %[t6]\n\t" opc " 56(%[p]), %[t7]\n\t"
#define QBR_QY_FROM_R8(cmov)                                                                                       \
    cmov " 0(%[r]), %[t0]\n\t" cmov " 8(%[r]), %[t1]\n\t" cmov " 16(%[r]), %[t2]\n\t" cmov " 24(%[r]), %[t3]\n\t"  \
    cmov " 32(%[r]), %[t4]\n\t" cmov " 40(%[r]), %[t5]\n\t" cmov " 48(%[r]), %[t6]\n\t" cmov " 56(%[r]), %[t7]\n\t"
#define QBR_QY_REGS8                                                                                               \
    [t0] "=&r"(t[0]), [t1] "=&r"(t[1]), [t2] "=&r"(t[2]), [t3] "=&r"(t[3]), [t4] "=&r"(t[4]), [t5] "=&r"(t[5]),    \
        [t6] "=&r"(t[6]), [t7] "=&r"(t[7])

inline void modAdd8(const std::uint64_t *p, const std::uint64_t *a, const std::uint64_t *b, std::uint64_t *r) {
    std::uint64_t t[8];
    std::uint64_t c;
    __asm__ volatile("xorl %k[c], %k[c]\n\t" QBR_QY_OPS8("addq", "adcq", "b")
                     "adcq $0, %[c]\n\t" QBR_QY_STORES8 QBR_QY_WITH_P8("subq", "sbbq")
                     "sbbq $0, %[c]\n\t" // borrows exactly when a + b < p: keep a + b
                     QBR_QY_FROM_R8("cmovcq") QBR_QY_STORES8
                     : QBR_QY_REGS8, [c] "=&r"(c)
                     : [a] "r"(a), [b] "r"(b), [p] "r"(p), [r] "r"(r)
                     : "cc", "memory");
}

inline void modSub8(const std::uint64_t *p, const std::uint64_t *a, const std::uint64_t *b, std::uint64_t *r) {
    std::uint64_t t[8];
    std::uint64_t mask;
    __asm__ volatile(QBR_QY_OPS8("subq", "sbbq", "b")
                     "sbbq %[m], %[m]\n\t" // all ones when a < b
                     QBR_QY_STORES8 QBR_QY_WITH_P8("addq", "adcq")
                     "testq %[m], %[m]\n\t" // ZF: a >= b, keep a - b
                     QBR_QY_FROM_R8("cmovzq") QBR_QY_STORES8
                     : QBR_QY_REGS8, [m] "=&r"(mask)
                     : [a] "r"(a), [b] "r"(b), [p] "r"(p), [r] "r"(r)
                     : "cc", "memory");
}

// r = a + b mod p and r = a - b mod p for a, b < p of 16 limbs, as the
// 8-limb forms with each chain run through eight registers twice: the first
// candidate goes to r half by half (a and b are read word by word before r
// takes that word: r may be either), the low half of the second to the
// caller-free scratch s, and the choice is made by cmov on the final carry,
// which the loads and stores between keep.  b's register holds the carry
// once b is read; thirteen registers, as above.
#define QBR_QY_LOAD_OP_AT(op, off, src, base, t)                                                                   \
    "movq " off "(%[" base "]), %[" t "]\n\t" op " " off "(%[" src "]), %[" t "]\n\t"
#define QBR_QY_OPS8_AT(op, opc, src, base, o0, o1, o2, o3, o4, o5, o6, o7)                                         \
    QBR_QY_LOAD_OP_AT(op, o0, src, base, "t0") QBR_QY_LOAD_OP_AT(opc, o1, src, base, "t1")                          \
        QBR_QY_LOAD_OP_AT(opc, o2, src, base, "t2") QBR_QY_LOAD_OP_AT(opc, o3, src, base, "t3")                     \
            QBR_QY_LOAD_OP_AT(opc, o4, src, base, "t4") QBR_QY_LOAD_OP_AT(opc, o5, src, base, "t5")                 \
                QBR_QY_LOAD_OP_AT(opc, o6, src, base, "t6") QBR_QY_LOAD_OP_AT(opc, o7, src, base, "t7")
#define QBR_QY_LO "0", "8", "16", "24", "32", "40", "48", "56"
#define QBR_QY_HI "64", "72", "80", "88", "96", "104", "112", "120"
#define QBR_QY_STORE_AT(off, dst, t) "movq %[" t "], " off "(%[" dst "])\n\t"
#define QBR_QY_STORES8_AT(dst, o0, o1, o2, o3, o4, o5, o6, o7)                                                     \
    QBR_QY_STORE_AT(o0, dst, "t0") QBR_QY_STORE_AT(o1, dst, "t1") QBR_QY_STORE_AT(o2, dst, "t2")                  \
        QBR_QY_STORE_AT(o3, dst, "t3") QBR_QY_STORE_AT(o4, dst, "t4") QBR_QY_STORE_AT(o5, dst, "t5")              \
            QBR_QY_STORE_AT(o6, dst, "t6") QBR_QY_STORE_AT(o7, dst, "t7")
#define QBR_QY_MOV8_AT(mov, base, o0, o1, o2, o3, o4, o5, o6, o7)                                                 \
    mov " " o0 "(%[" base "]), %[t0]\n\t" mov " " o1 "(%[" base "]), %[t1]\n\t"                                       \
    mov " " o2 "(%[" base "]), %[t2]\n\t" mov " " o3 "(%[" base "]), %[t3]\n\t"                                       \
    mov " " o4 "(%[" base "]), %[t4]\n\t" mov " " o5 "(%[" base "]), %[t5]\n\t"                                       \
    mov " " o6 "(%[" base "]), %[t6]\n\t" mov " " o7 "(%[" base "]), %[t7]\n\t"
#define QBR_QY_EXPAND(m, ...) m(__VA_ARGS__)

inline void modAdd16(const std::uint64_t *p, const std::uint64_t *a, const std::uint64_t *b, std::uint64_t *r) {
    std::uint64_t t[8];
    std::uint64_t s[8];
    const std::uint64_t *bc = b; // b, then the carry
    __asm__ volatile(
        QBR_QY_EXPAND(QBR_QY_OPS8_AT, "addq", "adcq", "b", "a", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_STORES8_AT, "r", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_OPS8_AT, "adcq", "adcq", "b", "a", QBR_QY_HI)
        QBR_QY_EXPAND(QBR_QY_STORES8_AT, "r", QBR_QY_HI)
        "sbbq %[b], %[b]\n\t" // minus the carry out of a + b
        QBR_QY_EXPAND(QBR_QY_OPS8_AT, "subq", "sbbq", "p", "r", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_STORES8_AT, "s", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_OPS8_AT, "sbbq", "sbbq", "p", "r", QBR_QY_HI)
        "sbbq $0, %[b]\n\t" // borrows exactly when a + b < p: keep a + b
        QBR_QY_EXPAND(QBR_QY_MOV8_AT, "cmovcq", "r", QBR_QY_HI)
        QBR_QY_EXPAND(QBR_QY_STORES8_AT, "r", QBR_QY_HI)
        QBR_QY_EXPAND(QBR_QY_MOV8_AT, "movq", "s", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_MOV8_AT, "cmovcq", "r", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_STORES8_AT, "r", QBR_QY_LO)
        : [t0] "=&r"(t[0]), [t1] "=&r"(t[1]), [t2] "=&r"(t[2]), [t3] "=&r"(t[3]), [t4] "=&r"(t[4]),
          [t5] "=&r"(t[5]), [t6] "=&r"(t[6]), [t7] "=&r"(t[7]), [b] "+&r"(bc)
        : [a] "r"(a), [p] "r"(p), [r] "r"(r), [s] "r"(s)
        : "cc", "memory");
}

inline void modSub16(const std::uint64_t *p, const std::uint64_t *a, const std::uint64_t *b, std::uint64_t *r) {
    std::uint64_t t[8];
    std::uint64_t s[8];
    const std::uint64_t *bm = b; // b, then the mask
    __asm__ volatile(
        QBR_QY_EXPAND(QBR_QY_OPS8_AT, "subq", "sbbq", "b", "a", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_STORES8_AT, "r", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_OPS8_AT, "sbbq", "sbbq", "b", "a", QBR_QY_HI)
        QBR_QY_EXPAND(QBR_QY_STORES8_AT, "r", QBR_QY_HI)
        "sbbq %[b], %[b]\n\t" // all ones when a < b
        QBR_QY_EXPAND(QBR_QY_OPS8_AT, "addq", "adcq", "p", "r", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_STORES8_AT, "s", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_OPS8_AT, "adcq", "adcq", "p", "r", QBR_QY_HI)
        "testq %[b], %[b]\n\t" // ZF: a >= b, keep a - b
        QBR_QY_EXPAND(QBR_QY_MOV8_AT, "cmovzq", "r", QBR_QY_HI)
        QBR_QY_EXPAND(QBR_QY_STORES8_AT, "r", QBR_QY_HI)
        QBR_QY_EXPAND(QBR_QY_MOV8_AT, "movq", "s", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_MOV8_AT, "cmovzq", "r", QBR_QY_LO)
        QBR_QY_EXPAND(QBR_QY_STORES8_AT, "r", QBR_QY_LO)
        : [t0] "=&r"(t[0]), [t1] "=&r"(t[1]), [t2] "=&r"(t[2]), [t3] "=&r"(t[3]), [t4] "=&r"(t[4]),
          [t5] "=&r"(t[5]), [t6] "=&r"(t[6]), [t7] "=&r"(t[7]), [b] "+&r"(bm)
        : [a] "r"(a), [p] "r"(p), [r] "r"(r), [s] "r"(s)
        : "cc", "memory");
}

#undef QBR_QY_LOAD_OP_AT
#undef QBR_QY_OPS8_AT
#undef QBR_QY_LO
#undef QBR_QY_HI
#undef QBR_QY_STORE_AT
#undef QBR_QY_STORES8_AT
#undef QBR_QY_MOV8_AT
#undef QBR_QY_EXPAND
#undef QBR_QY_LOAD_OP
#undef QBR_QY_STORE
#undef QBR_QY_OPS8
#undef QBR_QY_STORES8
#undef QBR_QY_WITH_P8
#undef QBR_QY_FROM_R8
#undef QBR_QY_REGS8
#else
inline constexpr bool kHaveAddSub8 = false;
inline void modAdd8(const std::uint64_t *p, const std::uint64_t *a, const std::uint64_t *b, std::uint64_t *r) {
    qbr::zq::modAddT<8>(p, 8, a, b, r);
}
inline void modSub8(const std::uint64_t *p, const std::uint64_t *a, const std::uint64_t *b, std::uint64_t *r) {
    qbr::zq::modSubT<8>(p, 8, a, b, r);
}
inline void modAdd16(const std::uint64_t *p, const std::uint64_t *a, const std::uint64_t *b, std::uint64_t *r) {
    qbr::zq::modAddT<0>(p, 16, a, b, r);
}
inline void modSub16(const std::uint64_t *p, const std::uint64_t *a, const std::uint64_t *b, std::uint64_t *r) {
    qbr::zq::modSubT<0>(p, 16, a, b, r);
}
#endif

} // namespace qbr::qy
