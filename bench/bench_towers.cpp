// bench_towers.cpp - the extension-field towers of the pairing arithmetic
// next to the prime field they are built on and OpenSSL's
// BN_mod_mul_montgomery on the same prime, in the same run.
//
// BN 256-bit tower (Fp < Fq2 < Fq6 < Fq12): multiplication, squaring and
// inversion of Fq2, Fq6 and Fq12, the unitary squaring and the Frobenius of
// Fq12; KSS-18 Fp18 and BLS-24 Fq24 multiplication and squaring.  Compare
// each tower figure with its count of Fp multiplications (Fq2 3, Fq6 18,
// Fq12 54, Fq12 squaring 36, unitary squaring 18) times BM_FpMul/bn.
//
// BM_FpKernel_bn calls the prime field's multiplication kernel directly,
// without the field slot in front of it: the difference to BM_FpMul_bn is
// what the slot's dispatch costs.
//
// On x86-64 with BMI2 and ADX, BM_FpMulFloor times the multiplications a
// 256-bit Montgomery product cannot do without (32 full 64 x 64 products,
// a b and q p, and the 4 low products that make the q), independent and
// with no addition; BM_FpMacChain the 32 multiply-accumulate steps (mulx,
// adcx, adox) that add those products in on the two carry chains.  No
// kernel of that shape goes below either on this processor.
// BM_FpMulMixFloor runs the 4-limb kernel's whole instruction stream with
// the dependence of each reduction word on the one before cut, inline with
// no call: what the kernel, scheduled as it is, costs without its waits.
// Compare them with 0.4 x BM_BnModMulMontgomery_bn.
//
// The counter allocs/op counts blocks taken from the library context's
// memory table per operation.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/zqtk/fields/zq_field.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zq_arith.h"
#include "support/counting_memory.h"
#include "zqtk_bench_support.h"

namespace {

using qbr::bench::check;
using qbr::bench::newZ;
using qbr::bench::toolkit;

struct Level {
    const char *name;
    const char *base;
    int degree;
    unsigned nonResidue; // 0: the base's generator
};

const char *kBn = "B64000000079827096001E61384E22B5A0340D8B92AE809C964C5C6AAB9522AD";
const char *kKss = "6DA0C83A9842A820977C06460AF7D04FE6940B3895D1F57CCC8937712380AF9846ED5AFC9A20021A1F1A426E21CC28E6B1D"
                   "A2E1E5D97FF291C41C8DA3B3492EB1D";
const char *kBls = "1338C00001014E4B8E8A0DF5BCDD22C684454A54A1AC94D02802B5225D28D547072098D818B4FCD93F359DECA6ED7D41683CD"
                   "64F3A39F82ECD0A6177D4FE5CFEF6320AFB78CD1A359E4B844F640CC20801";

// A tower built level by level; lives as long as the process.
struct Tower {
    Tower(const char *prime, const std::vector<Level> &levels) {
        BIGNUM *b = nullptr;
        check(BN_hex2bn(&b, prime) != 0);
        p = b;
        ZQZ *pz = newZ(p);
        ZQFieldCtx *c = nullptr;
        check(ZQCreateFieldCtx(toolkit().ctx, &c) == 0 && ZQInitFpContext(c) == 0);
        ZQField *fp = nullptr;
        check(ZQCreateField(c, pz, nullptr, 1, 1, nullptr, &fp) == 0);
        fields["Fp"] = fp;
        for (const Level &l : levels) {
            ZQField *base = fields.at(l.base);
            check(ZQCreateFieldCtx(toolkit().ctx, &c) == 0);
            check((l.degree == 2 ? ZQInitFq2Context(c) : ZQInitFq3Context(c)) == 0);
            ZQFieldElement *nr = nullptr;
            check(base->ctx->ops.create(base, &nr) == 0);
            if (l.nonResidue != 0) {
                check(base->ctx->ops.setUI(l.nonResidue, nr) == 0);
            } else {
                ZQFieldElement *c1 = base->ctx->ops.getCoefficient(nr, 1);
                check(c1->field->ctx->ops.setOne(c1) == 0);
            }
            ZQField *f = nullptr;
            check(ZQCreateField(c, pz, base, l.degree, l.nonResidue == 0 ? 1 : 0, nr, &f) == 0);
            CorxZQDestroyFieldElement(&nr);
            fields[l.name] = f;
        }
        ZQZDestroy(&pz);
    }
    // Three elements of a level with random coefficients.
    struct Operands {
        ZQFieldElement *a = nullptr, *b = nullptr, *r = nullptr;
    };
    Operands operands(const std::string &level) {
        ZQField *f = fields.at(level);
        Operands o;
        check(f->ctx->ops.create(f, &o.a) == 0 && f->ctx->ops.create(f, &o.b) == 0 &&
              f->ctx->ops.create(f, &o.r) == 0);
        fill(o.a);
        fill(o.b);
        return o;
    }
    void fill(ZQFieldElement *e) {
        if (e->field->subfield == nullptr) {
            Bn v(BN_new());
            check(BN_rand_range(v.get(), p) == 1);
            ZQZ *z = newZ(v.get());
            check(e->field->ctx->ops.fromZQZ(z, e) == 0);
            ZQZDestroy(&z);
            return;
        }
        for (ZkU32 i = 0; i < e->field->degree; ++i)
            fill(e->field->ctx->ops.getCoefficient(e, i));
    }
    struct BnFree {
        void operator()(BIGNUM *b) const { BN_free(b); }
    };
    using Bn = std::unique_ptr<BIGNUM, BnFree>;
    BIGNUM *p = nullptr;
    std::map<std::string, ZQField *> fields;
};

Tower &bnTower() {
    static Tower *t = new Tower(kBn, {{"Fq2", "Fp", 2, 2}, {"Fq6", "Fq2", 3, 0}, {"Fq12", "Fq6", 2, 0}});
    return *t;
}
Tower &kssTower() {
    static Tower *t = new Tower(kKss, {{"Fp3", "Fp", 3, 5}, {"Fp9", "Fp3", 3, 0}, {"Fp18", "Fp9", 2, 0}});
    return *t;
}
Tower &blsTower() {
    static Tower *t = new Tower(
        kBls, {{"Fq2", "Fp", 2, 7}, {"Fq4", "Fq2", 2, 0}, {"Fq12", "Fq4", 3, 0}, {"Fq24", "Fq12", 2, 0}});
    return *t;
}

template <typename Body> void timed(benchmark::State &state, Body body) {
    auto &memory = qbr::test::countingMemory();
    const long before = memory.mallocCalls.load();
    for (auto _ : state)
        body();
    const long calls = memory.mallocCalls.load() - before;
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(calls) / static_cast<double>(state.iterations()));
}

enum Op { kMul, kSqr, kInv, kUnitarySqr, kFrob };

// The operation is a template argument, so the timed loop holds only its
// call through the field's table, as BM_BnModMulMontgomery_bn's holds only
// OpenSSL's.
template <Op op> void run(benchmark::State &state, Tower &t, const char *level) {
    Tower::Operands o = t.operands(level);
    const ZQFieldOps &f = o.a->field->ctx->ops;
    if constexpr (op == kUnitarySqr) {
        // a unitary element: a^((q^3 - 1)(q + 1))
        const int d = static_cast<int>(o.a->field->totalDegree);
        check(f.frob(o.a, d / 2, o.b) == 0 && f.inv(o.a, o.r) == 0 && f.mul(o.b, o.r, o.b) == 0 &&
              f.frob(o.b, d / 6, o.a) == 0 && f.mul(o.a, o.b, o.a) == 0);
    }
    timed(state, [&] {
        switch (op) {
        case kMul:
            f.mul(o.a, o.b, o.r);
            break;
        case kSqr:
            f.sqr(o.a, o.r);
            break;
        case kInv:
            f.inv(o.a, o.r);
            break;
        case kUnitarySqr:
            ZQFieldElementSquareUnitarySexticExtension(o.a, o.r, nullptr, 0, nullptr);
            break;
        case kFrob:
            f.frob(o.a, 1, o.r);
            break;
        }
        benchmark::DoNotOptimize(o.r);
    });
}

void BM_FpMul_bn(benchmark::State &state) { run<kMul>(state, bnTower(), "Fp"); }
// The kernel chosen for the field, through its pointer as the slot calls it.
void BM_FpKernel_bn(benchmark::State &state) {
    Tower::Operands o = bnTower().operands("Fp");
    const qbr::zq::MontLimbs &m = *o.a->field->limbs;
    auto mul = m.mul;
    for (auto _ : state) {
        mul(m, o.a->limbs, o.b->limbs, o.r->limbs);
        benchmark::DoNotOptimize(o.r);
    }
}
void BM_BnModMulMontgomery_bn(benchmark::State &state) {
    Tower &t = bnTower();
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    BN_CTX *bc = toolkit().bn;
    check(BN_MONT_CTX_set(mont, t.p, bc) == 1);
    BIGNUM *a = BN_new(), *b = BN_new(), *r = BN_new();
    check(BN_rand_range(a, t.p) == 1 && BN_rand_range(b, t.p) == 1);
    check(BN_to_montgomery(a, a, mont, bc) == 1 && BN_to_montgomery(b, b, mont, bc) == 1);
    for (auto _ : state) {
        BN_mod_mul_montgomery(r, a, b, mont, bc);
        benchmark::DoNotOptimize(r);
    }
    BN_free(a);
    BN_free(b);
    BN_free(r);
    BN_MONT_CTX_free(mont);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool hasBmi2Adx() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;
}

#define QBR_FLOOR_MUL4                                                                                             \
    "mulx 0(%[a]), %[l0], %[h0]\n\t"                                                                              \
    "mulx 8(%[a]), %[l1], %[h1]\n\t"                                                                              \
    "mulx 16(%[a]), %[l2], %[h2]\n\t"                                                                             \
    "mulx 24(%[a]), %[l3], %[h3]\n\t"
__attribute__((target("bmi2"))) void BM_FpMulFloor(benchmark::State &state) {
    if (!hasBmi2Adx()) {
        state.SkipWithError("no BMI2/ADX");
        return;
    }
    const std::uint64_t a[4] = {0x964C5C6AAB9522ADu, 0xA0340D8B92AE809Cu, 0x96001E61384E22B5u, 0xB640000000798270u};
    std::uint64_t d = 0x87D20782E4866389u, l0, h0, l1, h1, l2, h2, l3, h3;
    for (auto _ : state) {
        __asm__ volatile(QBR_FLOOR_MUL4 QBR_FLOOR_MUL4 QBR_FLOOR_MUL4 QBR_FLOOR_MUL4 QBR_FLOOR_MUL4 QBR_FLOOR_MUL4
                             QBR_FLOOR_MUL4 QBR_FLOOR_MUL4 "imulq 0(%[a]), %[l0]\n\t"
                                                           "imulq 8(%[a]), %[l1]\n\t"
                                                           "imulq 16(%[a]), %[l2]\n\t"
                                                           "imulq 24(%[a]), %[l3]\n\t"
                         : [l0] "=&r"(l0), [h0] "=&r"(h0), [l1] "=&r"(l1), [h1] "=&r"(h1), [l2] "=&r"(l2),
                           [h2] "=&r"(h2), [l3] "=&r"(l3), [h3] "=&r"(h3)
                         : [a] "r"(a), "d"(d));
    }
}
#undef QBR_FLOOR_MUL4

#define QBR_FLOOR_MAC(off)                                                                                         \
    "mulx " off "(%[a]), %[lo], %[hi]\n\t"                                                                        \
    "adcx %[lo], %[t0]\n\t"                                                                                       \
    "adox %[hi], %[t1]\n\t"
#define QBR_FLOOR_ROW QBR_FLOOR_MAC("0") QBR_FLOOR_MAC("8") QBR_FLOOR_MAC("16") QBR_FLOOR_MAC("24")
__attribute__((target("bmi2,adx"))) void BM_FpMacChain(benchmark::State &state) {
    if (!hasBmi2Adx()) {
        state.SkipWithError("no BMI2/ADX");
        return;
    }
    const std::uint64_t a[4] = {0x964C5C6AAB9522ADu, 0xA0340D8B92AE809Cu, 0x96001E61384E22B5u, 0xB640000000798270u};
    std::uint64_t d = 0x87D20782E4866389u, lo, hi, t0 = 0, t1 = 0;
    for (auto _ : state) {
        __asm__ volatile("xorl %k[lo], %k[lo]\n\t" QBR_FLOOR_ROW QBR_FLOOR_ROW QBR_FLOOR_ROW QBR_FLOOR_ROW
                             QBR_FLOOR_ROW QBR_FLOOR_ROW QBR_FLOOR_ROW QBR_FLOOR_ROW
                         : [lo] "=&r"(lo), [hi] "=&r"(hi), [t0] "+r"(t0), [t1] "+r"(t1)
                         : [a] "r"(a), "d"(d)
                         : "cc");
    }
    benchmark::DoNotOptimize(t0 + t1);
}
#undef QBR_FLOOR_ROW
#undef QBR_FLOOR_MAC

// The 4-limb kernel's own instructions in its order (four rows of a b, four
// words of reduction between them, the final subtraction and the store),
// with one change: each word's q is formed by its imul from a constant
// instead of from the accumulator's lowest word, so no word waits for the
// one before it.  What remains is the cost of the kernel's multiplications
// and additions mixed on this processor, the floor of the kernel as it is
// scheduled.
#define QBR_MIX_MAC(off, tj, tj1)                                                                                \
    "mulx " off "(%[s]), %[lo], %[hi]\n\t"                                                                        \
    "adcx %[lo], %[" tj "]\n\t"                                                                                   \
    "adox %[hi], %[" tj1 "]\n\t"
#define QBR_MIX_ROW(bi, ti, ti1, ti2, ti3, ti4)                                                                  \
    "movq " bi "(%[s]), %%rdx\n\t"                                                                               \
    "xorl %k[lo], %k[lo]\n\t" QBR_MIX_MAC("0", ti, ti1) QBR_MIX_MAC("8", ti1, ti2) QBR_MIX_MAC("16", ti2, ti3)      \
    "mulx 24(%[s]), %[lo], %[" ti4 "]\n\t"                                                                        \
    "adcx %[lo], %[" ti3 "]\n\t"                                                                                  \
    "adox %[z], %[" ti4 "]\n\t"                                                                                   \
    "adcx %[z], %[" ti4 "]\n\t"
#define QBR_MIX_WORD(ti, ti1, ti2, ti3, ti4, c)                                                                  \
    "movq 32(%[s]), %%rdx\n\t"                                                                                   \
    "imulq 32(%[s]), %%rdx\n\t"                                                                                  \
    "xorl %k[lo], %k[lo]\n\t" QBR_MIX_MAC("0", ti, ti1) QBR_MIX_MAC("8", ti1, ti2) QBR_MIX_MAC("16", ti2, ti3)      \
        QBR_MIX_MAC("24", ti3, ti4)                                                                             \
    "adcx " c ", %[" ti4 "]\n\t"                                                                                  \
    "adox %[" ti "], %[" ti "]\n\t"                                                                               \
    "adcq $0, %[" ti "]\n\t"
__attribute__((target("bmi2,adx"))) void BM_FpMulMixFloor(benchmark::State &state) {
    if (!hasBmi2Adx()) {
        state.SkipWithError("no BMI2/ADX");
        return;
    }
    const std::uint64_t s[5] = {0x964C5C6AAB9522ADu, 0xA0340D8B92AE809Cu, 0x96001E61384E22B5u, 0xB640000000798270u,
                                0x87D20782E4866389u};
    const std::uint64_t zero = 0;
    std::uint64_t r[4];
    for (auto _ : state) {
        std::uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, d;
        __asm__ volatile("movq 0(%[s]), %%rdx\n\t"
                         "mulx 0(%[s]), %[t0], %[t1]\n\t"
                         "mulx 8(%[s]), %[lo], %[t2]\n\t"
                         "addq %[lo], %[t1]\n\t"
                         "mulx 16(%[s]), %[lo], %[t3]\n\t"
                         "adcq %[lo], %[t2]\n\t"
                         "mulx 24(%[s]), %[lo], %[t4]\n\t"
                         "adcq %[lo], %[t3]\n\t"
                         "adcq $0, %[t4]\n\t" QBR_MIX_ROW("8", "t1", "t2", "t3", "t4", "t5")
                             QBR_MIX_WORD("t0", "t1", "t2", "t3", "t4", "%[z]")
                                 QBR_MIX_ROW("16", "t2", "t3", "t4", "t5", "t6")
                                     QBR_MIX_WORD("t1", "t2", "t3", "t4", "t5", "%[t0]")
                                         QBR_MIX_ROW("24", "t3", "t4", "t5", "t6", "t7")
                                             QBR_MIX_WORD("t2", "t3", "t4", "t5", "t6", "%[t1]")
                                                 QBR_MIX_WORD("t3", "t4", "t5", "t6", "t7", "%[t2]")
                         "movq %[t4], %[t0]\n\t"
                         "movq %[t5], %[t1]\n\t"
                         "movq %[t6], %[t2]\n\t"
                         "movq %[t7], %[lo]\n\t"
                         "subq 0(%[s]), %[t4]\n\t"
                         "sbbq 8(%[s]), %[t5]\n\t"
                         "sbbq 16(%[s]), %[t6]\n\t"
                         "sbbq 24(%[s]), %[t7]\n\t"
                         "sbbq $0, %[t3]\n\t"
                         "cmovcq %[t0], %[t4]\n\t"
                         "cmovcq %[t1], %[t5]\n\t"
                         "cmovcq %[t2], %[t6]\n\t"
                         "cmovcq %[lo], %[t7]\n\t"
                         "movq %[t4], %[r0]\n\t"
                         "movq %[t5], %[r1]\n\t"
                         "movq %[t6], %[r2]\n\t"
                         "movq %[t7], %[r3]\n\t"
                         : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
                           [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi),
                           "=&d"(d), [r0] "=m"(r[0]), [r1] "=m"(r[1]), [r2] "=m"(r[2]), [r3] "=m"(r[3])
                         : [s] "r"(s), [z] "m"(zero)
                         : "cc");
        benchmark::DoNotOptimize(r);
    }
}
#undef QBR_MIX_WORD
#undef QBR_MIX_ROW
#undef QBR_MIX_MAC
#endif

void BM_Fq2Mul(benchmark::State &state) { run<kMul>(state, bnTower(), "Fq2"); }
void BM_Fq2Sqr(benchmark::State &state) { run<kSqr>(state, bnTower(), "Fq2"); }
void BM_Fq2Inv(benchmark::State &state) { run<kInv>(state, bnTower(), "Fq2"); }
void BM_Fq6Mul(benchmark::State &state) { run<kMul>(state, bnTower(), "Fq6"); }
void BM_Fq6Sqr(benchmark::State &state) { run<kSqr>(state, bnTower(), "Fq6"); }
void BM_Fq6Inv(benchmark::State &state) { run<kInv>(state, bnTower(), "Fq6"); }
void BM_Fq12Mul(benchmark::State &state) { run<kMul>(state, bnTower(), "Fq12"); }
void BM_Fq12Sqr(benchmark::State &state) { run<kSqr>(state, bnTower(), "Fq12"); }
void BM_Fq12Inv(benchmark::State &state) { run<kInv>(state, bnTower(), "Fq12"); }
void BM_Fq12UnitarySqr(benchmark::State &state) { run<kUnitarySqr>(state, bnTower(), "Fq12"); }
void BM_Fq12Frob(benchmark::State &state) { run<kFrob>(state, bnTower(), "Fq12"); }
void BM_Fp18Mul(benchmark::State &state) { run<kMul>(state, kssTower(), "Fp18"); }
void BM_Fp18Sqr(benchmark::State &state) { run<kSqr>(state, kssTower(), "Fp18"); }
void BM_Fq24Mul(benchmark::State &state) { run<kMul>(state, blsTower(), "Fq24"); }
void BM_Fq24Sqr(benchmark::State &state) { run<kSqr>(state, blsTower(), "Fq24"); }
void BM_FpMul_kss(benchmark::State &state) { run<kMul>(state, kssTower(), "Fp"); }
void BM_FpMul_bls(benchmark::State &state) { run<kMul>(state, blsTower(), "Fp"); }

BENCHMARK(BM_FpMul_bn);
BENCHMARK(BM_FpKernel_bn);
BENCHMARK(BM_BnModMulMontgomery_bn);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
BENCHMARK(BM_FpMulFloor);
BENCHMARK(BM_FpMacChain);
BENCHMARK(BM_FpMulMixFloor);
#endif
BENCHMARK(BM_Fq2Mul);
BENCHMARK(BM_Fq2Sqr);
BENCHMARK(BM_Fq2Inv);
BENCHMARK(BM_Fq6Mul);
BENCHMARK(BM_Fq6Sqr);
BENCHMARK(BM_Fq6Inv);
BENCHMARK(BM_Fq12Mul);
BENCHMARK(BM_Fq12Sqr);
BENCHMARK(BM_Fq12Inv);
BENCHMARK(BM_Fq12UnitarySqr);
BENCHMARK(BM_Fq12Frob);
BENCHMARK(BM_FpMul_kss);
BENCHMARK(BM_Fp18Mul);
BENCHMARK(BM_Fp18Sqr);
BENCHMARK(BM_FpMul_bls);
BENCHMARK(BM_Fq24Mul);
BENCHMARK(BM_Fq24Sqr);

} // namespace
