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
#endif

} // namespace qbr::qy
