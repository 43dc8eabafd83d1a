// zqtk_fp_count_test.cpp - the prime-field multiplications the BN tower and
// the pairings really make, counted at the Montgomery kernels
// (unit/zqtk_fp_count.h): each tower operation makes the count of its
// Karatsuba and squaring formulas (a tower that fell off the flat path, or
// a product by a non-residue that became a full multiplication, shows here),
// counting changes no value, and the product of two pairings shares the
// loop's squarings and the final exponentiation.
#include <random>

#include "unit/zqtk_fp_count.h"
#include "unit/zqtk_pairing_support.h"

namespace zqtk_fp_count_test { // file-local names, distinct in a unity build
namespace {

using namespace zqt;

struct TowerCase {
    const char *set;
    const char *what;
    unsigned levelsDown; // 0: GT (Fq12), 1: Fq6, 2: Fq2
    enum { kMul, kSqr, kUnitary } op;
    std::uint64_t fpMuls; // multiplications and squarings of Fp together
};

// BN: Fq2 = Fp[u]/(u^2 - 2): Karatsuba 3, squaring 2 products; Fq6 cubic
// over Fq2: Karatsuba 6 Fq2 products, squaring 3 squares and 2 products;
// Fq12 quadratic over Fq6: 3 Fq6 products, squaring 2; the unitary squaring
// 6 Fq2 products.  BLS-24's Fq24 (2, 2, 3, 2 over Fp, u^2 = 7): 3 9 54 162
// products, squaring 2 Fq12 products; its non-residue 7 costs additions
// only.
const TowerCase kTowerCases[] = {
    {"AES128Opt", "Fq2 mul", 2, TowerCase::kMul, 3},
    {"AES128Opt", "Fq2 sqr", 2, TowerCase::kSqr, 2},
    {"AES128Opt", "Fq6 mul", 1, TowerCase::kMul, 18},
    {"AES128Opt", "Fq6 sqr", 1, TowerCase::kSqr, 12},
    {"AES128Opt", "Fq12 mul", 0, TowerCase::kMul, 54},
    {"AES128Opt", "Fq12 sqr", 0, TowerCase::kSqr, 36},
    {"AES128Opt", "Fq12 unitary sqr", 0, TowerCase::kUnitary, 18},
    {"AES256Opt", "Fq2 mul", 3, TowerCase::kMul, 3},
    {"AES256Opt", "Fq24 mul", 0, TowerCase::kMul, 162},
    {"AES256Opt", "Fq24 sqr", 0, TowerCase::kSqr, 108},
};

SetSpec setNamed(const std::string &name) {
    for (const SetSpec &s : allSets())
        if (name == s.name)
            return s;
    throw std::runtime_error("no set " + name);
}

int apply(const TowerCase &c, const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    const ZQFieldOps &ops = a->field->ctx->ops;
    switch (c.op) {
    case TowerCase::kMul:
        return ops.mul(a, b, r);
    case TowerCase::kSqr:
        return ops.sqr(a, r);
    default:
        return ZQFieldElementSquareUnitarySexticExtension(a, r, nullptr, 0, nullptr);
    }
}

TEST(ZqFpCount, TowerOperationsMakeTheirFormulasCount) {
    Arith ar;
    for (const TowerCase &c : kTowerCases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.what);
        PairingSet s(ar, setNamed(c.set));
        std::mt19937_64 rng(7);
        // a unitary element for the unitary squaring: a pairing value
        El gtA(s.gt()), gtB(s.gt());
        ASSERT_EQ(pair(s.get(), s->G1->generator, s->G2->generator, gtA), 0);
        randomElement(gtB, ar, rng);
        ZQField *f = s.gt();
        for (unsigned i = 0; i < c.levelsDown; ++i)
            f = f->subfield;
        El a(f), b(f), plain(f), counted(f);
        if (c.levelsDown == 0) {
            ASSERT_EQ(f->ctx->ops.set(gtA, a), 0);
            ASSERT_EQ(f->ctx->ops.set(gtB, b), 0);
        } else {
            randomElement(a, ar, rng);
            randomElement(b, ar, rng);
        }
        ASSERT_EQ(apply(c, a, b, plain), 0);
        FpCounts n;
        {
            FpCount count({f});
            ASSERT_EQ(apply(c, a, b, counted), 0);
            n = count.take();
        }
        EXPECT_EQ(n.total(), c.fpMuls) << n.mul << " multiplications, " << n.sqr << " squarings";
        EXPECT_TRUE(equal(plain, counted));
        // the kernels are back: the same value again, nothing counted
        FpCount after({f});
        ASSERT_EQ(apply(c, a, b, counted), 0);
        EXPECT_EQ(after.take().total(), c.fpMuls);
    }
}

TEST(ZqFpCount, CountedPairingsKeepTheirValuesAndTheProductSharesWork) {
    Arith ar;
    for (const SetSpec &spec : allSets()) {
        SCOPED_TRACE(spec.name);
        PairingSet s(ar, spec);
        Pt P1(s->G1), Q1(s->G2), P2(s->G1), Q2(s->G2);
        Bn k3(BN_new()), k5(BN_new()), k7(BN_new()), k11(BN_new());
        BN_set_word(k3.get(), 3);
        BN_set_word(k5.get(), 5);
        BN_set_word(k7.get(), 7);
        BN_set_word(k11.get(), 11);
        multiple(ar, s->G1, k3.get(), P1);
        multiple(ar, s->G2, k5.get(), Q1);
        multiple(ar, s->G1, k7.get(), P2);
        multiple(ar, s->G2, k11.get(), Q2);
        El plain(s.gt()), counted(s.gt()), plainProduct(s.gt()), countedProduct(s.gt());
        ASSERT_EQ(pair(s.get(), P1, Q1, plain), 0);
        ASSERT_EQ(product(s.get(), P1, Q1, P2, Q2, plainProduct), 0);
        FpCounts single, both;
        {
            FpCount count({s->G1->field, s->G2->field, s.gt()});
            ASSERT_EQ(pair(s.get(), P1, Q1, counted), 0);
            single = count.take();
            ASSERT_EQ(product(s.get(), P1, Q1, P2, Q2, countedProduct), 0);
            both = count.take();
        }
        EXPECT_TRUE(equal(plain, counted));
        EXPECT_TRUE(equal(plainProduct, countedProduct));
        EXPECT_GT(single.total(), 0u);
        // one final exponentiation and one run of the loop's squarings for
        // both pairs: well under two single pairings
        EXPECT_LT(both.total(), 2 * single.total() * 3 / 4);
        EXPECT_GT(both.total(), single.total());
    }
}

} // namespace
} // namespace zqtk_fp_count_test
