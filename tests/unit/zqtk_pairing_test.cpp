// zqtk_pairing_test.cpp - the pairing parameter sets: bilinearity,
// non-degeneracy, products, degenerate inputs, the final exponentiations
// against the plain power, membership of the generators, the line steps and
// Miller loops on their special cases, progress and surrender, and injected
// allocation failures in the creators.
#include <cstdio>
#include <random>
#include <vector>

#include "support/counting_memory.h"
#include "support/fixture_sample.h"
#include "unit/zqtk_pairing_support.h"

namespace zqtk_pairing_test { // file-local names, distinct in a unity build
namespace {

using namespace zqt;

std::string setName(const testing::TestParamInfo<SetSpec> &info) { return info.param.name; }

class ZqPairingSet : public testing::TestWithParam<SetSpec> {};

// One seed drawn every run (printed, so that a failure can be replayed) and
// a fixed table.
std::vector<std::uint64_t> seeds() {
    static const std::uint64_t fresh = std::random_device{}() * 0x9e3779b97f4a7c15ULL + std::random_device{}();
    return {fresh, 1, 0x5eed};
}

TEST_P(ZqPairingSet, GeneratorsAreMembersAndPairingIsNonDegenerate) {
    Arith ar;
    PairingSet s(ar, GetParam());
    EXPECT_EQ(qbr::zq::checkGroupMember(s->G1, s->G1->generator), 0);
    EXPECT_EQ(qbr::zq::checkGroupMember(s->G2, s->G2->generator), 0);
    El e(s.gt()), er(s.gt());
    ASSERT_EQ(pair(s.get(), s->G1->generator, s->G2->generator, e), 0);
    EXPECT_FALSE(isOne(e));
    Bn r = zBn(ar, s->r);
    power(ar, e, r.get(), er);
    EXPECT_TRUE(isOne(er));
}

TEST_P(ZqPairingSet, MembershipRejectsOutsidePoints) {
    Arith ar;
    PairingSet s(ar, GetParam());
    Pt p(s->G1), q(s->G2);
    // off the curve: y + 1
    ASSERT_EQ(ZQEllipticCurvePointSet(s->G1->generator, p), 0);
    ASSERT_EQ(p->Y->field->ctx->ops.add(p->Y, p->Z, p->Y), 0);
    EXPECT_EQ(qbr::zq::checkGroupMember(s->G1, p), ZK_ERROR_INVALID_INPUT);
    // not affine: the generator in Jacobian form with Z = 2
    ASSERT_EQ(ZQEllipticCurvePointJacobianDouble(s->G2->generator, q), 0);
    EXPECT_EQ(qbr::zq::checkGroupMember(s->G2, q), ZK_ERROR_INVALID_INPUT);
    ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(q, q), 0);
    EXPECT_EQ(qbr::zq::checkGroupMember(s->G2, q), 0);
    // infinity
    ASSERT_EQ(ZQEllipticCurvePointSetZero(q), 0);
    EXPECT_EQ(qbr::zq::checkGroupMember(s->G2, q), ZK_ERROR_INVALID_INPUT);
}

TEST_P(ZqPairingSet, Bilinearity) {
    Arith ar;
    PairingSet s(ar, GetParam());
    El e(s.gt()), eab(s.gt()), expect(s.gt());
    ASSERT_EQ(pair(s.get(), s->G1->generator, s->G2->generator, e), 0);
    Bn r = zBn(ar, s->r);
    BN_CTX *bctx = BN_CTX_new();
    for (std::uint64_t seed : seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        Bn a = randomScalar(ar, s.get(), rng);
        Bn b = randomScalar(ar, s.get(), rng);
        Pt P(s->G1), Q(s->G2);
        multiple(ar, s->G1, a.get(), P);
        multiple(ar, s->G2, b.get(), Q);
        ASSERT_EQ(pair(s.get(), P, Q, eab), 0);
        Bn ab(BN_new());
        BN_mod_mul(ab.get(), a.get(), b.get(), r.get(), bctx);
        power(ar, e, ab.get(), expect);
        EXPECT_TRUE(equal(eab, expect));
    }
    BN_CTX_free(bctx);
}

TEST_P(ZqPairingSet, ProductEqualsThePairings) {
    Arith ar;
    PairingSet s(ar, GetParam());
    std::mt19937_64 rng(seeds()[0]);
    Pt P1(s->G1), Q1(s->G2), P2(s->G1), Q2(s->G2), negP1(s->G1), zero1(s->G1), zero2(s->G2);
    multiple(ar, s->G1, randomScalar(ar, s.get(), rng).get(), P1);
    multiple(ar, s->G2, randomScalar(ar, s.get(), rng).get(), Q1);
    multiple(ar, s->G1, randomScalar(ar, s.get(), rng).get(), P2);
    multiple(ar, s->G2, randomScalar(ar, s.get(), rng).get(), Q2);
    ASSERT_EQ(ZQEllipticCurvePointNeg(P1, negP1), 0);
    ASSERT_EQ(ZQEllipticCurvePointSetZero(zero1), 0);
    ASSERT_EQ(ZQEllipticCurvePointSetZero(zero2), 0);
    El e1(s.gt()), e2(s.gt()), prod(s.gt()), want(s.gt());
    ASSERT_EQ(pair(s.get(), P1, Q1, e1), 0);
    ASSERT_EQ(pair(s.get(), P2, Q2, e2), 0);
    ASSERT_EQ(e1.ops().mul(e1, e2, want), 0);
    ASSERT_EQ(product(s.get(), P1, Q1, P2, Q2, prod), 0);
    EXPECT_TRUE(equal(prod, want));
    // (P, Q) with (-P, Q)
    ASSERT_EQ(product(s.get(), P1, Q1, negP1, Q1, prod), 0);
    EXPECT_TRUE(isOne(prod));
    // infinity on each side and in each pair
    ASSERT_EQ(pair(s.get(), zero1, Q1, prod), 0);
    EXPECT_TRUE(isOne(prod));
    ASSERT_EQ(pair(s.get(), P1, zero2, prod), 0);
    EXPECT_TRUE(isOne(prod));
    ASSERT_EQ(product(s.get(), zero1, Q1, P2, Q2, prod), 0);
    EXPECT_TRUE(equal(prod, e2));
    ASSERT_EQ(product(s.get(), P1, zero2, P2, Q2, prod), 0);
    EXPECT_TRUE(equal(prod, e2));
    ASSERT_EQ(product(s.get(), P1, Q1, zero1, Q2, prod), 0);
    EXPECT_TRUE(equal(prod, e1));
    ASSERT_EQ(product(s.get(), P1, Q1, P2, zero2, prod), 0);
    EXPECT_TRUE(equal(prod, e1));
    ASSERT_EQ(product(s.get(), zero1, Q1, P2, zero2, prod), 0);
    EXPECT_TRUE(isOne(prod));
}

TEST_P(ZqPairingSet, FinalExponentiationIsThePlainPower) {
    Arith ar;
    PairingSet s(ar, GetParam());
    std::mt19937_64 rng(seeds()[0]);
    El f(s.gt()), fast(s.gt()), plain(s.gt()), cube(s.gt());
    const int rounds = s.spec().embedding == 12 ? 3 : 1;
    for (int i = 0; i < rounds; ++i) {
        randomElement(f, ar, rng);
        ASSERT_EQ(s.spec().finalPow(s.get(), f, fast, nullptr, nullptr), 0);
        ASSERT_EQ(ZQGeneralFinalExponentiationAtePairing(f, s.get(), plain), 0);
        Bn three(BN_new());
        BN_set_word(three.get(), static_cast<BN_ULONG>(s.spec().cube));
        power(ar, plain, three.get(), cube);
        EXPECT_TRUE(equal(fast, cube));
    }
}

TEST_P(ZqPairingSet, StagesIncreaseAndEachSurrenderStops) {
    Arith ar;
    PairingSet s(ar, GetParam());
    struct Log {
        std::vector<int> stages;
        int stopAt = -1;
        int answer = 0;
    } log;
    ZkSurrenderCtx progress{};
    progress.ctx = ar.ctx();
    progress.appData = &log;
    progress.surrender = [](ZkLibCtx *, void *data, ZkSurrenderProgress *pr) {
        auto *l = static_cast<Log *>(data);
        l->stages.push_back(pr->stage);
        EXPECT_EQ(pr->operation, 7);
        EXPECT_EQ(pr->detail, 0);
        return pr->stage == l->stopAt ? l->answer : 0;
    };
    El e(s.gt()), want(s.gt());
    ASSERT_EQ(pair(s.get(), s->G1->generator, s->G2->generator, want), 0);
    int stage = 100;
    ASSERT_EQ(pair(s.get(), s->G1->generator, s->G2->generator, e, &progress, &stage), 0);
    EXPECT_TRUE(equal(e, want));
    ASSERT_FALSE(log.stages.empty());
    for (size_t i = 0; i < log.stages.size(); ++i)
        ASSERT_EQ(log.stages[i], 101 + static_cast<int>(i));
    EXPECT_EQ(stage, 100 + static_cast<int>(log.stages.size()));
    const int total = static_cast<int>(log.stages.size());
    // A surrender at each stage (the Barreto-Naehrig sets), or at each of
    // the first few and then a stride through the rest (the larger sets,
    // whose final exponentiations report per bit).
    const int stride = total <= 800 ? 1 : total / 20 + 1;
    for (int k = 1; k <= total; k = k < 8 ? k + 1 : k + stride) {
        SCOPED_TRACE("stage " + std::to_string(k));
        log.stages.clear();
        log.stopAt = k;
        log.answer = 1000 + k;
        int st = 0;
        EXPECT_EQ(pair(s.get(), s->G1->generator, s->G2->generator, e, &progress, &st), 1000 + k);
        EXPECT_EQ(st, k);
        if (k % 7 != 1)
            continue; // the product at every seventh of those stages
        log.stages.clear();
        st = 0;
        EXPECT_EQ(product(s.get(), s->G1->generator, s->G2->generator, s->G1->generator, s->G2->generator, e,
                          &progress, &st),
                  1000 + k);
        EXPECT_EQ(st, k);
    }
}

TEST_P(ZqPairingSet, SurrenderLeaksNothing) {
    auto &mem = qbr::test::countingMemory();
    mem.reset();
    Arith ar(qbr::test::countingMemoryImpl);
    PairingSet s(ar, GetParam());
    struct Log {
        int stopAt;
    } log{0};
    ZkSurrenderCtx progress{};
    progress.ctx = ar.ctx();
    progress.appData = &log;
    progress.surrender = [](ZkLibCtx *, void *data, ZkSurrenderProgress *pr) {
        return pr->stage == static_cast<Log *>(data)->stopAt ? 77 : 0;
    };
    El e(s.gt());
    // settle the thread's error record
    log.stopAt = 1;
    int st = 0;
    EXPECT_EQ(pair(s.get(), s->G1->generator, s->G2->generator, e, &progress, &st), 77);
    // Each stop twice: the first may leave the integer pools larger, the
    // second must leave the count where the first did.
    for (int k : {1, 2, 3, 5, 9, 40}) {
        SCOPED_TRACE("stage " + std::to_string(k));
        long live = -1;
        for (int round = 0; round < 2; ++round) {
            log.stopAt = k;
            st = 0;
            EXPECT_EQ(pair(s.get(), s->G1->generator, s->G2->generator, e, &progress, &st), 77);
            EXPECT_EQ(st, k);
            st = 0;
            EXPECT_EQ(product(s.get(), s->G1->generator, s->G2->generator, s->G1->generator, s->G2->generator, e,
                              &progress, &st),
                      77);
            // failures stay in the context's error records until cleared
            ZkClearErrorCtx(ar.tc().errors());
            if (round == 1) {
                EXPECT_EQ(mem.live.load(), live);
            }
            live = mem.live.load();
        }
    }
}

TEST_P(ZqPairingSet, AllocationFailuresInTheCreator) {
    auto &mem = qbr::test::countingMemory();
    mem.reset();
    Arith ar(qbr::test::countingMemoryImpl);
    const SetSpec &spec = GetParam();
    ZQPairing *e = nullptr;
    // the first creation settles the integer pools and the thread's records
    ASSERT_EQ(spec.create(ar.mp(), &e), 0);
    spec.destroy(&e);
    const long before = mem.mallocCalls.load();
    ASSERT_EQ(spec.create(ar.mp(), &e), 0);
    const long calls = mem.mallocCalls.load() - before;
    spec.destroy(&e);
    EXPECT_EQ(e, nullptr);
    long settled = -1;
    RecordProperty("allocations", std::to_string(calls));
    // A sanitizer build fails the first, the last and every fourth
    // allocation (support/fixture_sample.h).
    const qbr::test::FixtureSample sample(4);
    for (long i = 1; i <= calls; ++i) {
        if (!sample.take(static_cast<std::size_t>(i - 1), static_cast<std::size_t>(calls)))
            continue;
        SCOPED_TRACE("allocation " + std::to_string(i));
        auto *sentinel = reinterpret_cast<ZQPairing *>(0x1);
        ZQPairing *out = sentinel;
        mem.failAt = mem.mallocCalls.load() + i;
        const int status = spec.create(ar.mp(), &out);
        mem.failAt = -1;
        ASSERT_EQ(status, ZK_ERROR_MEMORY);
        ASSERT_EQ(out, sentinel);
        if (settled < 0)
            settled = mem.live.load();
        ASSERT_EQ(mem.live.load(), settled);
    }
    // deep destroy of NULL and of a null record
    EXPECT_EQ(spec.destroy(nullptr), 0);
    ZQPairing *none = nullptr;
    EXPECT_EQ(spec.destroy(&none), 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, ZqPairingSet, testing::ValuesIn(allSets()), setName);

// ---- line steps and Miller loops, on the 128-bit BN set ----

class ZqPairingSteps : public testing::Test {
protected:
    ZqPairingSteps() : set_(ar_, allSets()[1]) {}
    Arith ar_;
    PairingSet set_;
};

// l2 y + l0 x + l1 at an affine point (x, y) of the same field.
bool lineVanishesAt(const ZQFieldElement *l0, const ZQFieldElement *l1, const ZQFieldElement *l2,
                    const ZQEllipticCurvePoint *at) {
    ZQField *F = l0->field;
    const ZQFieldOps &f = F->ctx->ops;
    El a(F), b(F);
    EXPECT_EQ(f.mul(l2, at->Y, a), 0);
    EXPECT_EQ(f.mul(l0, at->X, b), 0);
    EXPECT_EQ(f.add(a, b, a), 0);
    EXPECT_EQ(f.add(a, l1, a), 0);
    int zero = 0;
    EXPECT_EQ(f.isZero(a, &zero), 0);
    return zero != 0;
}

TEST_F(ZqPairingSteps, TangentAndChordPassThroughTheirPoints) {
    for (ZQEllipticCurveGroup *g : {set_->G1, set_->G2}) {
        ZQField *F = g->field;
        El l0(F), l1(F), l2(F);
        Pt P(g), P2(g), R(g), R2(g), A(g);
        Bn a = bnWord(5), b = bnWord(11);
        multiple(ar_, g, a.get(), P);
        multiple(ar_, g, b.get(), P2);
        ASSERT_EQ(ZQEllipticCurvePointJacobianDoubleWithLine(P, R, l0, l1, l2), 0);
        EXPECT_TRUE(lineVanishesAt(l0, l1, l2, P));
        Pt want(g);
        ASSERT_EQ(ZQEllipticCurvePointJacobianDouble(P, want), 0);
        ZkU32 same = 0;
        ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(R, A), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(want, want), 0);
        ASSERT_EQ(ZQEllipticCurvePointAffineEquals(A, want, &same), 0);
        EXPECT_EQ(same, 1u);
        // chord through a Jacobian P1 = 2P and the affine P2
        ASSERT_EQ(ZQEllipticCurvePointJacobianAddWithLine(R, P2, R2, l0, l1, l2), 0);
        EXPECT_TRUE(lineVanishesAt(l0, l1, l2, A));
        EXPECT_TRUE(lineVanishesAt(l0, l1, l2, P2));
        ASSERT_EQ(ZQEllipticCurvePointJacobianAdd(R, P2, want), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(want, want), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(R2, A), 0);
        ASSERT_EQ(ZQEllipticCurvePointAffineEquals(A, want, &same), 0);
        EXPECT_EQ(same, 1u);
        // the result aliasing P2 gives the same point and line
        El m0(F), m1(F), m2(F);
        Pt P2copy(g);
        ASSERT_EQ(ZQEllipticCurvePointSet(P2, P2copy), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianAddWithLine(R, P2copy, P2copy, m0, m1, m2), 0);
        EXPECT_TRUE(equal(m0, l0));
        EXPECT_TRUE(equal(m1, l1));
        EXPECT_TRUE(equal(m2, l2));
        ASSERT_EQ(ZQEllipticCurvePointAffineEquals(P2copy, R2, &same), 0);
        EXPECT_EQ(same, 1u);
        // doubling in place
        ASSERT_EQ(ZQEllipticCurvePointSet(P, A), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianDoubleWithLine(A, A, m0, m1, m2), 0);
        ASSERT_EQ(ZQEllipticCurvePointAffineEquals(A, R, &same), 0);
        EXPECT_EQ(same, 1u);
    }
}

TEST_F(ZqPairingSteps, SpecialCases) {
    ZQEllipticCurveGroup *g = set_->G2;
    ZQField *F = g->field;
    const ZQFieldOps &f = F->ctx->ops;
    El l0(F), l1(F), l2(F), negX(F);
    Pt O(g), P(g), Q(g), R(g), negP(g);
    ASSERT_EQ(ZQEllipticCurvePointSetZero(O), 0);
    multiple(ar_, g, bnWord(3).get(), P);
    // doubling infinity: infinity and (0, 1, 0); placed, only coefficient 1
    // of c1 is set, to one
    ASSERT_EQ(ZQEllipticCurvePointJacobianDoubleWithLine(O, R, l0, l1, l2), 0);
    ZkU32 inf = 0;
    ASSERT_EQ(ZQEllipticCurvePointIsZero(R, &inf), 0);
    EXPECT_EQ(inf, 1u);
    int flag = 0;
    EXPECT_EQ(f.isZero(l0, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(f.isOne(l1, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(f.isZero(l2, &flag), 0);
    EXPECT_EQ(flag, 1);
    El L(set_.gt()), want(set_.gt());
    ASSERT_EQ(qbr::zq::placeLine(l0, l1, l2, set_->G1->generator, L), 0);
    ASSERT_EQ(want.ops().setZero(want), 0);
    ZQFieldElement *c1 = want.ops().getCoefficient(want, 1);
    ZQFieldElement *c11 = c1->field->ctx->ops.getCoefficient(c1, 1);
    ASSERT_EQ(c11->field->ctx->ops.setOne(c11), 0);
    EXPECT_TRUE(equal(L, want));
    // first point at infinity: a copy of the second and (Z2, -X2, 0)
    ASSERT_EQ(ZQEllipticCurvePointJacobianAddWithLine(O, P, R, l0, l1, l2), 0);
    ZkU32 same = 0;
    ASSERT_EQ(ZQEllipticCurvePointAffineEquals(R, P, &same), 0);
    EXPECT_EQ(same, 1u);
    ASSERT_EQ(f.neg(P->X, negX), 0);
    EXPECT_TRUE(equal(l0, P->Z));
    EXPECT_TRUE(equal(l1, negX));
    EXPECT_EQ(f.isZero(l2, &flag), 0);
    EXPECT_EQ(flag, 1);
    // second at infinity: a copy of the first and (Z1, -X1, 0)
    ASSERT_EQ(ZQEllipticCurvePointJacobianAddWithLine(P, O, R, l0, l1, l2), 0);
    ASSERT_EQ(ZQEllipticCurvePointAffineEquals(R, P, &same), 0);
    EXPECT_EQ(same, 1u);
    EXPECT_TRUE(equal(l0, P->Z));
    EXPECT_TRUE(equal(l1, negX));
    // both at infinity
    ASSERT_EQ(ZQEllipticCurvePointJacobianAddWithLine(O, O, R, l0, l1, l2), 0);
    ASSERT_EQ(ZQEllipticCurvePointIsZero(R, &inf), 0);
    EXPECT_EQ(inf, 1u);
    EXPECT_EQ(f.isOne(l1, &flag), 0);
    EXPECT_EQ(flag, 1);
    // opposite points: infinity and (Z1, -X1, 0)
    ASSERT_EQ(ZQEllipticCurvePointNeg(P, negP), 0);
    ASSERT_EQ(ZQEllipticCurvePointJacobianAddWithLine(P, negP, R, l0, l1, l2), 0);
    ASSERT_EQ(ZQEllipticCurvePointIsZero(R, &inf), 0);
    EXPECT_EQ(inf, 1u);
    EXPECT_TRUE(equal(l0, P->Z));
    EXPECT_TRUE(equal(l1, negX));
    // two objects holding one point double
    El d0(F), d1(F), d2(F);
    Pt D(g);
    ASSERT_EQ(ZQEllipticCurvePointSet(P, Q), 0);
    ASSERT_EQ(ZQEllipticCurvePointJacobianAddWithLine(P, Q, R, l0, l1, l2), 0);
    ASSERT_EQ(ZQEllipticCurvePointJacobianDoubleWithLine(P, D, d0, d1, d2), 0);
    ASSERT_EQ(ZQEllipticCurvePointAffineEquals(R, D, &same), 0);
    EXPECT_EQ(same, 1u);
    EXPECT_TRUE(equal(l0, d0));
    EXPECT_TRUE(equal(l1, d1));
    EXPECT_TRUE(equal(l2, d2));
    // the same object twice doubles as well
    ASSERT_EQ(ZQEllipticCurvePointJacobianAddWithLine(P, P, R, l0, l1, l2), 0);
    EXPECT_TRUE(equal(l0, d0));
}

TEST_F(ZqPairingSteps, MillerLoopScalarOneAndStages) {
    Arith &ar = ar_;
    Pt T(set_->G2);
    El f(set_.gt()), g(set_.gt());
    Z one(ar.mp(), bnWord(1).get());
    ASSERT_EQ(ZQMillerLoopOptimalAtePairingDegreeSixExtension(set_->G1->generator, set_->G2->generator, set_.get(), one,
                                                              T, f, nullptr, 0, nullptr),
              0);
    EXPECT_TRUE(isOne(f));
    ZkU32 same = 0;
    ASSERT_EQ(ZQEllipticCurvePointAffineEquals(T, set_->G2->generator, &same), 0);
    EXPECT_EQ(same, 1u);

    struct Log {
        std::vector<int> stages;
        int stopAt = -1;
    } log;
    ZkSurrenderCtx progress{};
    progress.ctx = ar.ctx();
    progress.appData = &log;
    progress.surrender = [](ZkLibCtx *, void *data, ZkSurrenderProgress *pr) {
        auto *l = static_cast<Log *>(data);
        l->stages.push_back(pr->stage);
        return pr->stage == l->stopAt ? 42 : 0;
    };
    Z five(ar.mp(), bnWord(5).get());
    int stage = 5;
    ASSERT_EQ(ZQMillerLoopOptimalAtePairingDegreeSixExtension(set_->G1->generator, set_->G2->generator, set_.get(),
                                                              five, T, f, &progress, 3, &stage),
              0);
    EXPECT_EQ(log.stages, (std::vector<int>{6, 7, 8}));
    EXPECT_EQ(stage, 8);
    // [5]Q
    Pt want(set_->G2);
    multiple(ar, set_->G2, bnWord(5).get(), want);
    ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(T, T), 0);
    ASSERT_EQ(ZQEllipticCurvePointAffineEquals(T, want, &same), 0);
    EXPECT_EQ(same, 1u);
    // a non-zero answer at the second report
    log.stages.clear();
    log.stopAt = 2;
    stage = 0;
    EXPECT_EQ(ZQMillerLoopOptimalAtePairingDegreeSixExtension(set_->G1->generator, set_->G2->generator, set_.get(),
                                                              five, T, f, &progress, 3, &stage),
              42);
    EXPECT_EQ(stage, 2);
}

// The optimal ate loop against its steps taken one at a time through the
// line operations, the placement and the general products, where the
// additions are degenerate: scalars whose last addition meets Q itself (r +
// 2, a doubling), its opposite (r, infinity with a vertical line), infinity
// followed by more steps (2r + 1), and Q at infinity.
TEST_F(ZqPairingSteps, MillerLoopMatchesItsStepsAtDegenerateAdditions) {
    Arith &ar = ar_;
    ZQEllipticCurveGroup *g2 = set_->G2;
    ZQField *K = g2->field;
    ZQField *GT = set_.gt();
    const ZQFieldOps &g = GT->ctx->ops;
    const ZQEllipticCurvePoint *P = set_->G1->generator;
    // f = f_{s,Q}(P) and T = [s]Q by the steps of the loop
    const auto steps = [&](const ZQEllipticCurvePoint *Q, const ZQZ *s, ZQEllipticCurvePoint *T, ZQFieldElement *f) {
        El l0(K), l1(K), l2(K), L(GT), t(GT);
        ZkU32 n = 0;
        ASSERT_EQ(ZQZGetBitLength(s, &n), 0);
        ASSERT_EQ(g.setOne(f), 0);
        ASSERT_EQ(ZQEllipticCurvePointSet(Q, T), 0);
        for (ZkU32 i = n - 1; i-- > 0;) {
            ASSERT_EQ(g.sqr(f, t), 0);
            ASSERT_EQ(ZQEllipticCurvePointJacobianDoubleWithLine(T, T, l0, l1, l2), 0);
            ASSERT_EQ(qbr::zq::placeLine(l0, l1, l2, P, L), 0);
            ASSERT_EQ(g.mul(L, t, f), 0);
            ZkU32 bit = 0;
            ASSERT_EQ(ZQZGetBit(s, i, &bit), 0);
            if (bit != 0) {
                ASSERT_EQ(ZQEllipticCurvePointJacobianAddWithLine(T, Q, T, l0, l1, l2), 0);
                ASSERT_EQ(qbr::zq::placeLine(l0, l1, l2, P, L), 0);
                ASSERT_EQ(g.mul(L, f, f), 0);
            }
        }
    };
    Pt O(g2), twoQ(g2);
    ASSERT_EQ(ZQEllipticCurvePointSetZero(O), 0);
    multiple(ar, g2, bnWord(2).get(), twoQ);
    Z rPlus2(ar.mp()), r(ar.mp()), twoRPlus1(ar.mp()), small(ar.mp(), bnHex("1d4b7").get());
    const ZQZ *order = set_->G1->order;
    ASSERT_EQ(ZQZAddUI(order, 2, rPlus2), 0);
    ASSERT_EQ(ZQZAddUI(order, 0, r), 0);
    ASSERT_EQ(ZQZMultiplyUI(order, 2, twoRPlus1), 0);
    ASSERT_EQ(ZQZAddUI(twoRPlus1, 1, twoRPlus1), 0);
    struct Case {
        const char *name;
        const ZQEllipticCurvePoint *Q;
        const ZQZ *s;
        const ZQEllipticCurvePoint *end; // [s]Q (affine), nullptr for infinity
    };
    const Case cases[] = {
        {"r + 2", g2->generator, rPlus2, twoQ},
        {"r", g2->generator, r, nullptr},
        {"2r + 1", g2->generator, twoRPlus1, g2->generator},
        {"Q at infinity", O, small, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pt T(g2), Tm(g2);
        El f(GT), fm(GT);
        ASSERT_EQ(ZQMillerLoopOptimalAtePairingDegreeSixExtension(P, c.Q, set_.get(), c.s, T, f, nullptr, 0, nullptr),
                  0);
        steps(c.Q, c.s, Tm, fm);
        EXPECT_TRUE(equal(f, fm));
        EXPECT_TRUE(equal(T->X, Tm->X));
        EXPECT_TRUE(equal(T->Y, Tm->Y));
        EXPECT_TRUE(equal(T->Z, Tm->Z));
        ZkU32 inf = 0;
        ASSERT_EQ(ZQEllipticCurvePointIsZero(T, &inf), 0);
        EXPECT_EQ(inf != 0, c.end == nullptr);
        if (c.end != nullptr) {
            ZkU32 same = 0;
            ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(T, T), 0);
            ASSERT_EQ(ZQEllipticCurvePointAffineEquals(T, c.end, &same), 0);
            EXPECT_EQ(same, 1u);
        }
    }
}

TEST_F(ZqPairingSteps, ProductLoopIsTheProductOfTheLoops) {
    Arith &ar = ar_;
    Pt P2(set_->G1), Q2(set_->G2), T1(set_->G2), T2(set_->G2);
    multiple(ar, set_->G1, bnWord(7).get(), P2);
    multiple(ar, set_->G2, bnWord(13).get(), Q2);
    El f1(set_.gt()), f2(set_.gt()), fp(set_.gt()), want(set_.gt());
    Z s(ar.mp(), bnHex("1d4b7").get());
    ZQEllipticCurvePoint *P1 = set_->G1->generator, *Q1 = set_->G2->generator;
    ASSERT_EQ(ZQMillerLoopOptimalAtePairingDegreeSixExtension(P1, Q1, set_.get(), s, T1, f1, nullptr, 0, nullptr), 0);
    ASSERT_EQ(ZQMillerLoopOptimalAtePairingDegreeSixExtension(P2, Q2, set_.get(), s, T2, f2, nullptr, 0, nullptr), 0);
    ASSERT_EQ(f1.ops().mul(f1, f2, want), 0);
    ASSERT_EQ(ZQProductMillerLoopOptimalAtePairingDegreeSixExtension(P1, Q1, P2, Q2, set_.get(), s, T1, T2, fp,
                                                                     nullptr, 0, nullptr),
              0);
    EXPECT_TRUE(equal(fp, want));
    // the ate loops over the record's T
    ASSERT_EQ(ZQMillerLoopAtePairingDegreeSixExtension(P1, Q1, set_.get(), f1), 0);
    ASSERT_EQ(ZQMillerLoopAtePairingDegreeSixExtension(P2, Q2, set_.get(), f2), 0);
    ASSERT_EQ(f1.ops().mul(f1, f2, want), 0);
    ASSERT_EQ(ZQProductMillerLoopAtePairingDegreeSixExtension(P1, Q1, P2, Q2, set_.get(), fp), 0);
    EXPECT_TRUE(equal(fp, want));
}

TEST_F(ZqPairingSteps, BNProductReportsTenTimesInItsCorrections) {
    Arith &ar = ar_;
    struct Log {
        int count = 0;
    } single, prod;
    ZkSurrenderCtx progress{};
    progress.ctx = ar.ctx();
    progress.surrender = [](ZkLibCtx *, void *data, ZkSurrenderProgress *) {
        ++static_cast<Log *>(data)->count;
        return 0;
    };
    El e(set_.gt());
    ZQEllipticCurvePoint *P = set_->G1->generator, *Q = set_->G2->generator;
    progress.appData = &single;
    ASSERT_EQ(ZQReducedOptimalAtePairingBN(P, Q, set_.get(), e, &progress, 1, nullptr), 0);
    progress.appData = &prod;
    ASSERT_EQ(ZQProductReducedOptimalAtePairingBN(P, Q, P, Q, set_.get(), e, &progress, 1, nullptr), 0);
    // The product loop: one report at entry and per step as the single loop,
    // plus four per step (two per pair) or six on steps with an addition.
    Bn x = zBn(ar, set_->x);
    Bn s(BN_new());
    BN_mul_word(BN_copy(s.get(), x.get()), 6);
    BN_add_word(s.get(), 2);
    int extra = 0;
    for (int i = BN_num_bits(s.get()) - 2; i >= 0; --i)
        extra += BN_is_bit_set(s.get(), i) ? 4 : 2;
    // single corrections: 3 (before the lines and the additions); product: 10
    EXPECT_EQ(prod.count - single.count, extra + 10 - 3);
}

TEST(ZqPairingRecord, CreateAndDestroy) {
    auto &mem = qbr::test::countingMemory();
    mem.reset();
    Arith ar(qbr::test::countingMemoryImpl);
    PairingSet s(ar, allSets()[0]);
    ZQPairing *e = nullptr;
    Z T(ar.mp(), bnWord(99).get());
    ASSERT_EQ(ZQCreatePairing(s->G1, s->G2, s.gt(), T, &e), 0);
    EXPECT_EQ(ZQPairingG1(e), s->G1);
    EXPECT_EQ(ZQPairingG2(e), s->G2);
    EXPECT_EQ(ZQPairingGT(e), s.gt());
    EXPECT_EQ(ZQPairingGetFunction(e), nullptr);
    EXPECT_EQ(ZQPairingGetProductFunction(e), nullptr);
    EXPECT_TRUE(bnEq(zBn(ar, ZQPairingOrder(e)).get(), zBn(ar, s->r).get()));
    EXPECT_TRUE(BN_is_zero(zBn(ar, ZQPairingFamilyParameter(e)).get()));
    EXPECT_TRUE(bnEq(zBn(ar, e->T).get(), bnWord(99).get()));
    EXPECT_EQ(ZQDestroyPairing(&e), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(ZQDestroyPairing(&e), 0);
    EXPECT_EQ(ZQDestroyPairing(nullptr), 0);
    // a second record leaves nothing behind (the first settled the pools)
    ZkClearErrorCtx(ar.tc().errors());
    const long live = mem.live.load();
    ASSERT_EQ(ZQCreatePairing(s->G1, s->G2, s.gt(), T, &e), 0);
    EXPECT_EQ(ZQDestroyPairing(&e), 0);
    EXPECT_EQ(mem.live.load(), live);
    // every allocation failing in turn
    for (long i = 1; i <= 8; ++i) {
        ZQPairing *out = nullptr;
        mem.failAt = mem.mallocCalls.load() + i;
        const int status = ZQCreatePairing(s->G1, s->G2, s.gt(), T, &out);
        mem.failAt = -1;
        if (status == 0) {
            ZQDestroyPairing(&out);
            break;
        }
        EXPECT_EQ(status, ZK_ERROR_MEMORY);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(ZQCreatePairing(nullptr, s->G2, s.gt(), T, &e), ZK_ERROR_NULL_ARG);
}

} // namespace

namespace {

using namespace zqt;

int countReports(const std::function<int(ZkSurrenderCtx *)> &run) {
    struct Log {
        int count = 0;
    } log;
    ZkSurrenderCtx progress{};
    progress.appData = &log;
    progress.surrender = [](ZkLibCtx *, void *data, ZkSurrenderProgress *) {
        ++static_cast<Log *>(data)->count;
        return 0;
    };
    EXPECT_EQ(run(&progress), 0);
    return log.count;
}

// The reports of each set's pairing outside its final exponentiation: BLS-24
// none (its ate loop reports nothing); KSS-18 two before the loop, the loop's
// (one at entry and one per step) and four in the corrections.
TEST(ZqPairingProgress, ReportsOutsideTheFinalExponentiation) {
    Arith ar;
    const auto sets = allSets();
    for (const SetSpec &spec : sets) {
        if (std::string(spec.name) != "AES256Opt" && std::string(spec.name) != "AES192Opt")
            continue;
        SCOPED_TRACE(spec.name);
        PairingSet s(ar, spec);
        El e(s.gt()), f(s.gt());
        ZQEllipticCurvePoint *P = s->G1->generator, *Q = s->G2->generator;
        const int total = countReports([&](ZkSurrenderCtx *pr) { return pair(s.get(), P, Q, e, pr, nullptr); });
        std::mt19937_64 rng(3);
        randomElement(f, ar, rng);
        const int fe = countReports([&](ZkSurrenderCtx *pr) { return spec.finalPow(s.get(), f, e, pr, nullptr); });
        if (std::string(spec.name) == "AES256Opt") {
            EXPECT_EQ(total, fe);
        } else {
            Bn u = zBn(ar, s->x);
            BN_div_word(u.get(), 7);
            EXPECT_EQ(total - fe, 2 + BN_num_bits(u.get()) + 4);
        }
    }
}

// BLS-24's value is the cube of the plain final exponentiation of its Miller
// value.
TEST(ZqPairingProgress, BLS24IsTheCubeOfThePlainPower) {
    Arith ar;
    for (const SetSpec &spec : allSets()) {
        if (std::string(spec.name) != "AES256Opt")
            continue;
        PairingSet s(ar, spec);
        El f(s.gt()), plain(s.gt()), cube(s.gt()), e(s.gt());
        Pt P(s->G1), Q(s->G2);
        multiple(ar, s->G1, bnWord(5).get(), P);
        multiple(ar, s->G2, bnWord(9).get(), Q);
        ASSERT_EQ(ZQMillerLoopAtePairingDegreeSixExtension(P, Q, s.get(), f), 0);
        ASSERT_EQ(ZQGeneralFinalExponentiationAtePairing(f, s.get(), plain), 0);
        power(ar, plain, bnWord(3).get(), cube);
        ASSERT_EQ(pair(s.get(), P, Q, e), 0);
        EXPECT_TRUE(equal(e, cube));
        EXPECT_FALSE(equal(e, plain));
    }
}

} // namespace
} // namespace zqtk_pairing_test
