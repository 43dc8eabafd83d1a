// The curve, its multiplications and the Tate pairing by their properties:
// edge cases of the curve and the scalar multiplications, bilinearity on
// random scalars, the agreement of every entry point (also for q = 2^a +- 1),
// the precomputation cache's bookkeeping, progress, and allocation failures
// injected into every creator.
#include <random>

#include "qbr-core/crypto/qytk/xbn/xbn_fp.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xec/xec_tatecache.h"
#include "support/counting_memory.h"
#include "unit/qytk_test_support.h"

namespace qytk_pairing_test { // file-local names, distinct in a unity build
using namespace qyt;

namespace {

// Two 32-bit draws make one 64-bit seed, the first in the upper half and the second xored into the
// lower. Scalars therefore differ from run to run, and a caller has to trace the seed or the
// scalars for a failure to be repeatable.
std::uint64_t freshSeed() {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

// A point of order q from the map of y (the next y when it fails).
Pt orderQPoint(const Bf &b, ec1 e, std::uint32_t y) {
    Pt P = newPt(b);
    // The search has no upper limit and ends at the first y that maps. Neighbouring start values
    // can therefore give the same point: if 5 fails, both 5 and 6 yield the point of 6. Callers
    // that need distinct points must compare them.
    for (;; ++y) {
        Z zy = newZ(b);
        qxm_zSetUI(zy.get(), y);
        if (ec1MapToPoint(P.get(), zy.get(), e) == 0)
            return P;
    }
}

// Uniform to within about 2^-64: eight bytes more than the bound needs are drawn before the
// reduction. For 1021 that is 2 + 8 = 10 random bytes taken mod 1021. The result lies in 0 to
// bound - 1, so callers must be ready for 0.
Z randomBelow(const Bf &b, const qxm_zRec *bound, std::mt19937_64 &rng) {
    const std::uint32_t n = qxm_zSizeInBase(bound, 256) + 8;
    std::vector<unsigned char> bytes(n);
    for (auto &c : bytes)
        c = static_cast<unsigned char>(rng());
    Z z = newZ(b);
    qxm_zRawDecode(z.get(), bytes.data(), n);
    qxm_zMod(z.get(), z.get(), bound);
    return z;
}

// ---- The curve ------------------------------------------------------------

TEST(QytkCurve, EdgeCases) {
    // Declared first and so destroyed last, after the curves, points and numbers that are made
    // from it. The other tests keep the same order.
    Bf b;
    Curves curves(b);
    ec1 e = curves["q5"];
    // The tokens list the two parts of x, then the two parts of y. Both affine points satisfy y^2
    // = x^3 + 1: 1 = 0 + 1 and 9 = 8 + 1.
    Pt O = newPt(b), O2 = newPt(b), p01 = ptTok(b, "0,0,1,0"), p23 = ptTok(b, "2,0,3,0");
    pt1Set0(O.get());
    pt1Set0(O2.get());
    EXPECT_EQ(pt1IsEqual(O.get(), O2.get()), 1);
    EXPECT_EQ(pt1IsEqual(O.get(), p01.get()), 0);
    EXPECT_EQ(pt1IsEqual(p01.get(), O.get()), 0);
    // 9 is neither answer, so the first check also proves that the flag is written when the point
    // is O and not just left alone.
    int flag = 9;
    EXPECT_EQ(ec1IsPointSpecial(&flag, O.get(), e), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(ec1IsPointSpecial(&flag, p01.get(), e), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(ec1IsPointSpecial(&flag, p23.get(), e), 0);
    EXPECT_EQ(flag, 1);
    // Same real parts as the special point (2, 3), but x has a second part of 1. The test for
    // special points has to look at both parts of a coordinate.
    Pt complexX = ptTok(b, "2,1,3,0");
    EXPECT_EQ(ec1IsPointSpecial(&flag, complexX.get(), e), 0);
    EXPECT_EQ(flag, 0);
    // The form reads q as 2^a + s * 2^b + c. Here 5 = 2^2 + 1 gives a = 2 and c = 1, while 7 = 2^3
    // - 1 gives a = 3 and c = -1.
    EXPECT_EQ(e->form.a, 2);
    EXPECT_EQ(e->form.c, 1);
    EXPECT_EQ(curves["q7"]->form.a, 3);
    EXPECT_EQ(curves["q7"]->form.c, -1);
    // A non-null junk handle, so that the check after the call shows that a refused curve sets the
    // handle to null. The prime would be p = h * q - 1 = 6 * 5 - 1.
    ec1 bad = reinterpret_cast<ec1>(1);
    EXPECT_EQ(ec1New(&bad, zHex(b, "5").get(), zHex(b, "6").get(), b.bf()), ZK_ERROR_INVALID_INPUT); // p = 29
    EXPECT_EQ(bad, nullptr);
    // One row is the input q, the expected return value, and the expected a, b, s and c of the
    // form.
    struct Form {
        const char *q;
        int ok, a, bb, s, c;
    };
    // In order: 2^159 + 2^17 + 1 is accepted; 2^160 - 2^40 is refused, as its last term is not
    // +-1; 2^160 - 2^40 + 1 is accepted; 0x424 = 2^10 + 2^5 + 2^2 is refused for the same reason
    // as the second.
    for (const Form &f : {Form{"8000000000000000000000000000000000020001", 1, 159, 17, 1, 1},
                          Form{"ffffffffffffffffffffffffffffff0000000000", 0, 0, 0, 0, 0},
                          Form{"ffffffffffffffffffffffffffffff0000000001", 1, 160, 40, -1, 1},
                          Form{"424", 0, 0, 0, 0, 0}}) {
        // Filled with sevens so that a refused q must be seen to clear all four fields; a form
        // left untouched would fail the comparisons with 0.
        ec1Solinas form{7, 7, 7, 7};
        Z q = zHex(b, f.q);
        EXPECT_EQ(ec1ToSolinas(&form, q.get(), b.bf()), f.ok) << f.q;
        EXPECT_EQ(form.a, f.a);
        EXPECT_EQ(form.b, f.bb);
        EXPECT_EQ(form.s, f.s);
        EXPECT_EQ(form.c, f.c);
    }
    // 2^160 - 2^40 - 1
    Z q = zHex(b, "ffffffffffffffffffffffffffffff0000000000");
    qxm_zSubUI(q.get(), q.get(), 1);
    ec1Solinas form{};
    EXPECT_EQ(ec1ToSolinas(&form, q.get(), b.bf()), 1);
    EXPECT_EQ(form.a, 160);
    EXPECT_EQ(form.b, 40);
    EXPECT_EQ(form.s, -1);
    EXPECT_EQ(form.c, -1);
}

TEST(QytkCurve, SumsMultiplesAndEncodings) {
    Bf b;
    Curves curves(b);
    for (const char *name : {"q1021", "p256q127", "p512q160"}) {
        SCOPED_TRACE(name);
        ec1 e = curves[name];
        Pt P = orderQPoint(b, e, 3), neg = newPt(b), r = newPt(b), d = newPt(b);
        // P + (-P) and P + P are the two sums where the chord formula would divide by a zero
        // difference of x values. The addition has to recognise both and return O or the doubled
        // point instead.
        ec1PointNegate(neg.get(), P.get(), e);
        EXPECT_EQ(ec1PointAdd(r.get(), P.get(), neg.get(), e), 0);
        EXPECT_EQ(r->infinity, 1);
        EXPECT_EQ(ec1PointAdd(r.get(), P.get(), P.get(), e), 0);
        EXPECT_EQ(ec1PointDouble(d.get(), P.get(), e), 0);
        EXPECT_EQ(pt1IsEqual(r.get(), d.get()), 1);
        Pt O = newPt(b);
        pt1Set0(O.get());
        EXPECT_EQ(ec1PointAdd(r.get(), O.get(), P.get(), e), 0);
        EXPECT_EQ(pt1IsEqual(r.get(), P.get()), 1);
        EXPECT_EQ(ec1Distort(r.get(), O.get(), e), 0);
        EXPECT_EQ(r->infinity, 1);
        // This distortion keeps y and moves x out of the base field, which shows as a nonzero
        // second part. It relies on x not being 0, which holds because the points with x = 0 have
        // order 3, not q.
        EXPECT_EQ(ec1BonehFranklinDistort(r.get(), P.get(), e), 0);
        EXPECT_TRUE(fp2IsEqual(r->y, P->y));
        EXPECT_FALSE(qxm_zIsZero(r->x->b));
        // packing round trip and y^2 from x
        Z y = newZ(b), y2 = newZ(b), sq = newZ(b);
        // A packed point is its y alone. That is enough because p is 2 mod 3, as 12251 = 12 * 1021
        // - 1 is for q1021, so cubing is one-to-one and y^2 - 1 has exactly one cube root x.
        ASSERT_EQ(ec1PackPoint(y.get(), P.get(), e), 0);
        EXPECT_EQ(ec1UnpackPoint(r.get(), nullptr, y.get(), e), 0);
        EXPECT_EQ(pt1IsEqual(r.get(), P.get()), 1);
        Z x = newZ(b);
        ASSERT_EQ(ec1XfromY(x.get(), y.get(), e), 0);
        ASSERT_EQ(ec1Y2fromX(y2.get(), x.get(), e), 0);
        fpSqr(sq.get(), y.get(), e->p);
        EXPECT_TRUE(qxm_zIsEqual(y2.get(), sq.get()));
        // The distorted point has a coordinate outside the base field, so y alone could not bring
        // it back and packing must refuse it.
        Pt distorted = newPt(b);
        ec1Distort(distorted.get(), P.get(), e);
        EXPECT_EQ(ec1PackPoint(y.get(), distorted.get(), e), ZK_ERROR_INVALID_INPUT);
        // every multiplication at k = 0, 1, q - 2, q - 1, q and random
        mul1 T = nullptr, S = nullptr;
        // Plain handles, released by mul1Del at the end of each curve's round. A table has to be
        // filled by its matching preprocessing call before the shared postprocessing call can use
        // it.
        ASSERT_EQ(mul1New(&T, e, b.bf()), 0);
        ASSERT_EQ(mul1NewSmall(&S, e, b.bf()), 0);
        ASSERT_EQ(ec1PointMulPreprocess(T, P.get(), e), 0);
        ASSERT_EQ(ec1PointMulPreprocessSmall(S, P.get(), e), 0);
        std::mt19937_64 rng(freshSeed());
        std::vector<Z> ks;
        for (const char *off : {"0", "1"})
            ks.push_back(zHex(b, off));
        // Subtracting 2, 1 and 0 gives q - 2, q - 1 and q: the last two scalars in range and the
        // first one beyond it.
        for (std::uint32_t sub : {2u, 1u, 0u}) {
            Z k = newZ(b);
            qxm_zSubUI(k.get(), e->q, sub);
            ks.push_back(std::move(k));
        }
        for (int i = 0; i < 4; ++i)
            ks.push_back(randomBelow(b, e->q, rng));
        for (const Z &k : ks) {
            SCOPED_TRACE("k = " + hexOf(k.get()));
            Pt w = newPt(b), t = newPt(b), s = newPt(b);
            ASSERT_EQ(ec1PointMulFp(w.get(), k.get(), P.get(), e), 0);
            // Decided from the value, since a random scalar can be 0 too. The table method takes 1
            // to q - 1 and refuses the rest, while ec1PointMulFp accepts 0 and q and returns O.
            // For q = 1021, 1 to 1020 pass and 0 and 1021 are refused.
            const bool inRange = qxm_zSgn(k.get()) > 0 && !qxm_zIsEqual(k.get(), e->q);
            const int ts = ec1PointMulPostprocess(t.get(), k.get(), T, e, nullptr, 0, nullptr);
            const int ss = ec1PointMulPostprocess(s.get(), k.get(), S, e, nullptr, 0, nullptr);
            EXPECT_EQ(ts, inRange ? 0 : ZK_ERROR_INVALID_INPUT);
            EXPECT_EQ(ss, ts) << "small tables through the same entry point";
            if (inRange) {
                EXPECT_EQ(tokOf(t.get()), tokOf(w.get()));
                EXPECT_EQ(tokOf(s.get()), tokOf(w.get()));
            } else {
                EXPECT_EQ(w->infinity, 1);
            }
        }
        // k = q - 1 gives -P
        Z qm1 = newZ(b);
        qxm_zSubUI(qm1.get(), e->q, 1);
        ec1PointMulPostprocess(r.get(), qm1.get(), T, e, nullptr, 0, nullptr);
        EXPECT_EQ(pt1IsEqual(r.get(), neg.get()), 1);
        mul1Del(T);
        mul1Del(S);
    }
}

// ---- The pairing ------------------------------------------------------------

// e(A, phi(B)) through the single entry point.
std::string pairing(const Bf &b, ec1 e, const pt1Rec *A, const pt1Rec *B) {
    // The value goes back as text, which callers compare directly or parse again with f2Tok. A
    // failed pairing is reported here, yet the helper still returns.
    F2 out = newF2(b);
    EXPECT_EQ(ec1TatePairingModified(out.get(), A, B, e, nullptr, 0, nullptr), 0);
    return tokOf(out.get());
}

TEST(QytkPairing, BilinearOnRandomScalars) {
    Bf b;
    Curves curves(b);
    const std::uint64_t seed = freshSeed();
    // Puts the seed into every failure message below, since both points and both scalars follow
    // from it.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    for (const char *name : {"q1021", "p256q127", "p512q160"}) {
        SCOPED_TRACE(name);
        ec1 e = curves[name];
        Pt A = orderQPoint(b, e, static_cast<std::uint32_t>(rng() % 1000)),
           B = orderQPoint(b, e, static_cast<std::uint32_t>(1000 + rng() % 1000));
        Z a = randomBelow(b, e->q, rng), c = randomBelow(b, e->q, rng);
        Pt aA = newPt(b), cB = newPt(b);
        ASSERT_EQ(ec1PointMulFp(aA.get(), a.get(), A.get(), e), 0);
        ASSERT_EQ(ec1PointMulFp(cB.get(), c.get(), B.get(), e), 0);
        // A scalar of 0 gives O, which the pairing refuses, so such a draw is skipped for this
        // curve. With q = 1021 that happens about once in 1021 draws per scalar.
        if (aA->infinity || cB->infinity)
            continue;
        F2 base = f2Tok(b, pairing(b, e, A.get(), B.get())), want = newF2(b);
        // The product is not reduced mod q, and need not be: the base has order q. With q = 1021,
        // a = c = 1000 gives the exponent 1000000, which acts like 441.
        Z ac = newZ(b);
        qxm_zMul(ac.get(), a.get(), c.get());
        fp2Pow(want.get(), base.get(), ac.get(), e->p, nullptr, 0, nullptr);
        EXPECT_EQ(pairing(b, e, aA.get(), cB.get()), tokOf(want.get()));
        // e(A, phi(A)) != 1 and e^q = 1
        F2 self = f2Tok(b, pairing(b, e, A.get(), A.get()));
        // Guards against a pairing that is constantly 1, which would pass the bilinearity check
        // above. The power of q that follows shows that the value lies in the group of order q.
        EXPECT_NE(tokOf(self.get()), "1,0");
        fp2Pow(self.get(), self.get(), e->q, e->p, nullptr, 0, nullptr);
        EXPECT_EQ(tokOf(self.get()), "1,0");
    }
}

TEST(QytkPairing, EveryEntryPointAgrees) {
    Bf b;
    Curves curves(b);
    // q65537 = 2^16 + 1 and q7 = 2^3 - 1 have no middle term.
    for (const char *name : {"q65537", "q7", "q1021", "q113", "p512q160"}) {
        SCOPED_TRACE(name);
        ec1 e = curves[name];
        // For q = 7 the subgroup holds only six points besides O, so some of these four may
        // coincide. The comparisons hold regardless.
        Pt A1 = orderQPoint(b, e, 11), B1 = orderQPoint(b, e, 29), A2 = orderQPoint(b, e, 47),
           B2 = orderQPoint(b, e, 83);
        Pt dB1 = newPt(b), dB2 = newPt(b);
        // ec1TatePairing expects its second point already distorted, whereas the Modified entry
        // points distort it themselves. Passing dB1 to a Modified call, or B1 to a plain one,
        // would compare different pairings.
        ec1Distort(dB1.get(), B1.get(), e);
        ec1Distort(dB2.get(), B2.get(), e);
        F2 e1 = newF2(b), e2 = newF2(b), prod = newF2(b), out = newF2(b);
        ASSERT_EQ(ec1TatePairing(e1.get(), A1.get(), dB1.get(), e, nullptr, 0, nullptr), 0);
        ASSERT_EQ(ec1TatePairing(e2.get(), A2.get(), dB2.get(), e, nullptr, 0, nullptr), 0);
        EXPECT_EQ(pairing(b, e, A1.get(), B1.get()), tokOf(e1.get()));
        // Miller then power
        ASSERT_EQ(ec1TateSolinasMiller(out.get(), A1.get(), dB1.get(), e, nullptr, 0, nullptr), 0);
        ASSERT_EQ(ec1TatePower(out.get(), out.get(), e, nullptr, 0, nullptr), 0);
        EXPECT_EQ(tokOf(out.get()), tokOf(e1.get()));
        // The double pairing must equal the product of the two single ones, e(A1, phi(B1)) * e(A2,
        // phi(B2)).
        fp2Mul(prod.get(), e1.get(), e2.get(), e->p);
        ASSERT_EQ(ec1MultiTatePairing(out.get(), A1.get(), dB1.get(), A2.get(), dB2.get(), e, nullptr, 0, nullptr), 0);
        EXPECT_EQ(tokOf(out.get()), tokOf(prod.get()));
        ASSERT_EQ(ec1MultiTatePairingModified(out.get(), A1.get(), B1.get(), A2.get(), B2.get(), e, nullptr, 0,
                                              nullptr),
                  0);
        EXPECT_EQ(tokOf(out.get()), tokOf(prod.get()));
        ec1TatePrecomp pre1{}, pre2{};
        // A record depends on the first point only, so pre1 goes with A1 and pre2 with A2, in that
        // order. Each successful call takes a use of a cached node, which the matching destroy
        // call gives back.
        ASSERT_EQ(ec1TateSolinasDoPrecomp(&pre1, A1.get(), e), 0);
        ASSERT_EQ(ec1TateSolinasDoPrecomp(&pre2, A2.get(), e), 0);
        ASSERT_EQ(ec1MultiTatePairingWithPrecomp(out.get(), A1.get(), dB1.get(), A2.get(), dB2.get(), &pre1, &pre2,
                                                 e, nullptr, 0, nullptr),
                  0);
        EXPECT_EQ(tokOf(out.get()), tokOf(prod.get()));
        ec1DestroyTateSolinasPrecomp(&pre1);
        ec1DestroyTateSolinasPrecomp(&pre2);
        // O refused everywhere
        Pt O = newPt(b);
        pt1Set0(O.get());
        EXPECT_EQ(ec1TatePairing(out.get(), O.get(), dB1.get(), e, nullptr, 0, nullptr), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(ec1TatePairing(out.get(), A1.get(), O.get(), e, nullptr, 0, nullptr), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(ec1TatePairingModified(out.get(), A1.get(), O.get(), e, nullptr, 0, nullptr),
                  ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(ec1MultiTatePairing(out.get(), A1.get(), dB1.get(), O.get(), dB2.get(), e, nullptr, 0, nullptr),
                  ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(ec1MultiTatePairing(out.get(), A1.get(), dB1.get(), A2.get(), O.get(), e, nullptr, 0, nullptr),
                  ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(ec1MultiTatePairingModified(out.get(), A1.get(), O.get(), A2.get(), B2.get(), e, nullptr, 0,
                                              nullptr),
                  ZK_ERROR_INVALID_INPUT);
        // the final power of 1 and of 0
        F2 one = f2Tok(b, "1,0"), zero = f2Tok(b, "0,0");
        EXPECT_EQ(ec1TatePower(out.get(), one.get(), e, nullptr, 0, nullptr), 0);
        EXPECT_EQ(tokOf(out.get()), "1,0");
        EXPECT_EQ(ec1TatePower(out.get(), zero.get(), e, nullptr, 0, nullptr), ZK_ERROR_NO_INVERSE);
    }
}

// Asks for a stop by returning 77 once the stage reaches the limit behind data. The value 77 is
// picked to be recognisable: the tests expect the stopped operation to return it unchanged.
int stopAtStage(ZkLibCtx *, void *data, ZkSurrenderProgress *progress) {
    return progress->stage >= *static_cast<int *>(data) ? 77 : 0;
}

TEST(QytkPairing, ProgressStopsEveryLongOperation) {
    Bf b;
    Curves curves(b);
    ec1 e = curves["p256q127"];
    Pt A = orderQPoint(b, e, 5), B = orderQPoint(b, e, 6), R = newPt(b);
    F2 out = newF2(b);
    // A full run without a callback still counts its stages. The total exceeds 381, so the stops
    // at 1, 50 and total - 1 below are distinct and all fall inside the run.
    int total = 0;
    ASSERT_EQ(ec1TatePairingModified(out.get(), A.get(), B.get(), e, nullptr, 0, &total), 0);
    EXPECT_GT(total, 127 * 3);
    for (int stop : {1, 50, total - 1}) {
        int stage = stop;
        ZkSurrenderCtx surrender{b.lib(), stopAtStage, &stage, nullptr, nullptr, {0, 0, 0}};
        int counter = 0;
        EXPECT_EQ(ec1TatePairingModified(out.get(), A.get(), B.get(), e, &surrender, 24, &counter), 77);
        // Stages advance one at a time, so the first stage at or above the limit is the limit
        // itself.
        EXPECT_EQ(counter, stop) << "the counter comes back at the stop";
        EXPECT_EQ(surrender.progress.operation, 24);
    }
    mul1 T = nullptr;
    ASSERT_EQ(mul1New(&T, e, b.bf()), 0);
    ASSERT_EQ(ec1PointMulPreprocess(T, A.get(), e), 0);
    Z k = zHex(b, "123456789abcdef");
    int stage = 3;
    ZkSurrenderCtx surrender{b.lib(), stopAtStage, &stage, nullptr, nullptr, {0, 0, 0}};
    int counter = 0;
    EXPECT_EQ(ec1PointMulPostprocess(R.get(), k.get(), T, e, &surrender, 1, &counter), 77);
    EXPECT_EQ(counter, 3);
    // p = h * q - 1 is above q and so out of range as a scalar. The callback would return 77 at
    // stage 10, being past its limit of 3, so the expected status and the unchanged counter show
    // that the range check comes before any progress step.
    counter = 10;
    EXPECT_EQ(ec1PointMulPostprocess(R.get(), e->p, T, e, &surrender, 1, &counter), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(counter, 10);
    mul1Del(T);
}

TEST(QytkPairing, FailuresAreRecordedWhereTheyArise) {
    Bf b;
    Curves curves(b);
    ec1 e = curves["q1021"];
    Pt A = orderQPoint(b, e, 5), B = newPt(b), dA = newPt(b);
    pt1Set0(B.get());
    F2 out = newF2(b);
    // A line that meets B = O: a new error in the line, traced up through the
    // loop and the pairing.
    ec1Distort(dA.get(), A.get(), e);
    // One record serves both pairs, because A is the first point of each.
    ec1TatePrecomp pre{};
    ASSERT_EQ(ec1TateSolinasDoPrecomp(&pre, A.get(), e), 0);
    EXPECT_EQ(ec1MultiTatePairingWithPrecomp(out.get(), A.get(), dA.get(), A.get(), B.get(), &pre, &pre, e, nullptr,
                                             0, nullptr),
              ZK_ERROR_INVALID_INPUT);
    ec1DestroyTateSolinasPrecomp(&pre);
    // The entries run from the place where the error arose to the outermost caller, so the last
    // name is the function called above, and the first names the origin in the check further down.
    std::vector<std::string> names;
    for (const ZkErrorStackEntry &entry : b.tc().lastEntries())
        names.emplace_back(entry.functionName != nullptr ? entry.functionName : "");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "ec1MultiTatePairingWithPrecomp");
    // A caller that passes an error up must keep its status; a changed code at any level would
    // show here.
    const std::vector<ZkU32> statuses = b.tc().lastStatuses();
    for (ZkU32 status : statuses)
        EXPECT_EQ(status, static_cast<ZkU32>(ZK_ERROR_INVALID_INPUT));
    // The final power of 0.
    F2 zero = f2Tok(b, "0,0");
    EXPECT_EQ(ec1TatePower(out.get(), zero.get(), e, nullptr, 0, nullptr), ZK_ERROR_NO_INVERSE);
    // Read again after the second failure: the trace now starts at the new error and not at the
    // one from the line.
    const auto entries = b.tc().lastEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_STREQ(entries.front().functionName, "ec1TatePower");
    EXPECT_STREQ(entries.front().sourceFile, "qbr-core/crypto/qytk/xec/xec_tate1");
}

// ---- The precomputation cache -----------------------------------------------------

TEST(QytkCache, UseCountsTrimmingAndCurves) {
    Bf b;
    Curves curves(b);
    ec1 e = curves["q1021"];
    std::vector<Pt> points;
    // Collects twenty distinct points. The cache finds nodes by point, so a repeated one would be
    // a hit and spoil the node counts below.
    for (std::uint32_t y = 2; points.size() < 20; ++y) {
        Pt P = orderQPoint(b, e, y);
        bool seen = false;
        for (const Pt &Q : points)
            seen = seen || pt1IsEqual(Q.get(), P.get());
        if (!seen)
            points.push_back(std::move(P));
    }
    // Twice for one point: one node, two uses; releasing both leaves it cached.
    ec1TatePrecomp c1{}, c2{};
    ASSERT_EQ(ec1TateSolinasDoPrecomp(&c1, points[0].get(), e), 0);
    ASSERT_EQ(ec1TateSolinasDoPrecomp(&c2, points[0].get(), e), 0);
    EXPECT_EQ(c1.node, c2.node);
    EXPECT_EQ(c1.owner, 0);
    EXPECT_EQ(c1.node->use, 2);
    EXPECT_EQ(c1.doublings, c2.doublings) << "copies borrow the node's points";
    // Saved because releasing c1 empties the record, its node pointer included. The node stays in
    // the list at zero uses, so it can still be read afterwards.
    CorxTatePrecompNode *node = c1.node;
    ec1DestroyTateSolinasPrecomp(&c1);
    EXPECT_EQ(node->use, 1);
    EXPECT_EQ(c1.libCtx, nullptr) << "a released copy is emptied";
    ec1DestroyTateSolinasPrecomp(&c1); // an empty record: nothing
    EXPECT_EQ(node->use, 1);
    ec1DestroyTateSolinasPrecomp(&c2);
    EXPECT_EQ(node->use, 0);
    EXPECT_EQ(CorxCountPrecomps(b.bf()), 1);
    ec1DestroyTateSolinasPrecomp(nullptr);

    // The doublings are the points 2^i * A.
    ec1TatePrecomp pre{};
    ASSERT_EQ(ec1TateSolinasDoPrecomp(&pre, points[1].get(), e), 0);
    Pt twice = newPt(b);
    pt1Set(twice.get(), points[1].get());
    // The comparison comes before the doubling, so entry 0 is A itself, entry 1 is 2A and entry 3
    // is 8A.
    for (std::uint32_t i = 0; i < pre.count; ++i) {
        EXPECT_EQ(tokOf(pre.doublings[i]), tokOf(twice.get())) << i;
        ec1PointDouble(twice.get(), twice.get(), e);
    }
    ec1DestroyTateSolinasPrecomp(&pre);

    // Sixteen more points, copies released except that of point 2: the list
    // keeps sixteen nodes plus the one still in use beyond them.
    ec1TatePrecomp held{};
    ASSERT_EQ(ec1TateSolinasDoPrecomp(&held, points[2].get(), e), 0);
    // Points 3 to 19 bring the number of points seen to twenty. The newest sixteen, 4 to 19, stay
    // cached, and so does point 2, which is still held: 17 nodes. Points 0, 1 and 3 are gone.
    for (int i = 3; i < 20; ++i) {
        ec1TatePrecomp copy{};
        ASSERT_EQ(ec1TateSolinasDoPrecomp(&copy, points[static_cast<std::size_t>(i)].get(), e), 0);
        ec1DestroyTateSolinasPrecomp(&copy);
    }
    EXPECT_EQ(CorxCountPrecomps(b.bf()), 17);
    ec1TatePrecomp *found = nullptr;
    ASSERT_EQ(CorxFindPrecompForPoint(b.bf(), points[2].get(), e, &found), 0);
    ASSERT_NE(found, nullptr) << "a node with a live copy is not trimmed";
    // A hit adds a use to the node, and no copy exists here to release it. Without this step the
    // node would keep a use after held is released and could not be trimmed.
    --found->node->use;
    // A miss is not an error: the status is 0 and the result is null.
    ASSERT_EQ(CorxFindPrecompForPoint(b.bf(), points[0].get(), e, &found), 0);
    EXPECT_EQ(found, nullptr) << "the oldest unused nodes went";
    ec1DestroyTateSolinasPrecomp(&held);
    ec1TatePrecomp more{};
    // Point 0 was trimmed, so it is computed and stored anew. With point 2 released nothing
    // exceeds the limit any longer, and point 19 is recent enough to remain for the lookups below.
    ASSERT_EQ(ec1TateSolinasDoPrecomp(&more, points[0].get(), e), 0);
    ec1DestroyTateSolinasPrecomp(&more);
    EXPECT_EQ(CorxCountPrecomps(b.bf()), 16) << "released, the node beyond the sixteenth is trimmed";

    // No hit across curves: the same coordinates on another curve's key.
    ec1 other = makeCurve(b, "3fd", "c").release(); // the same p and q, built again: a hit
    ASSERT_EQ(CorxFindPrecompForPoint(b.bf(), points[19].get(), other, &found), 0);
    EXPECT_NE(found, nullptr);
    if (found != nullptr)
        --found->node->use;
    ec1Del(other);
    ec1 different = curves["q59"];
    ASSERT_EQ(CorxFindPrecompForPoint(b.bf(), points[19].get(), different, &found), 0);
    EXPECT_EQ(found, nullptr) << "another p and q: no hit";
}

// ---- Allocation failures ------------------------------------------------------------

TEST(QytkMemory, EveryCreatorFailsCleanly) {
    auto &mem = qbr::test::countingMemory();
    // The counters are shared, so they are cleared before anything is allocated; the final check
    // for zero live blocks depends on it. The inner scope ends the contexts' lifetime before that
    // check.
    mem.reset();
    {
        Bf b(true, qbr::test::countingMemoryImpl);
        Curves curves(b);
        ec1 e = curves["q1021"]; // small, so that each run is quick
        Pt A = orderQPoint(b, e, 5), B = orderQPoint(b, e, 6);
        // 0x2f9 = 761 lies between 1 and q - 1 = 1020, so the table multiplication accepts it and
        // a failure can only come from memory.
        Z k = zHex(b, "2f9");
        Pt r = newPt(b), dB = newPt(b);
        F2 out = newF2(b);
        ec1Distort(dB.get(), B.get(), e);
        using Creator = std::function<int()>;
        // Each creator starts from a null handle and deletes it whatever the status, so a failed
        // run leaves the same live memory as a successful one if the library cleans up after
        // itself.
        std::vector<std::pair<const char *, Creator>> creators = {
            {"qxm_zNew", [&] { qxm_z z = nullptr; int s = qxm_zNew(b.mp(), &z); qxm_zDel(z); return s; }},
            {"fp2New", [&] { fp2 x = nullptr; int s = fp2New(b.bf(), &x); fp2Del(x); return s; }},
            {"pt1New", [&] { pt1 p = nullptr; int s = pt1New(&p, b.bf()); pt1Del(p); return s; }},
            {"ec1New", [&] { ec1 c = nullptr; int s = ec1New(&c, e->q, e->h, b.bf()); ec1Del(c); return s; }},
            {"mul1New", [&] {
                 // Creation, tables and multiplication form one run, each step taken only if the
                 // one before succeeded. A failure injected into any of them is returned, and the
                 // table is deleted on every path.
                 mul1 T = nullptr;
                 int s = mul1New(&T, e, b.bf());
                 if (s == 0)
                     s = ec1PointMulPreprocess(T, A.get(), e);
                 if (s == 0)
                     s = ec1PointMulPostprocess(r.get(), k.get(), T, e, nullptr, 0, nullptr);
                 mul1Del(T);
                 return s;
             }},
            {"mul1NewSmall", [&] { mul1 T = nullptr; int s = mul1NewSmall(&T, e, b.bf()); mul1Del(T); return s; }},
            {"ec1PointMulFp", [&] { return ec1PointMulFp(r.get(), k.get(), A.get(), e); }},
            {"pairing", [&] {
                 return ec1TatePairingModified(out.get(), A.get(), B.get(), e, nullptr, 0, nullptr);
             }},
            {"multi", [&] {
                 int s = ec1MultiTatePairing(out.get(), A.get(), dB.get(), B.get(), dB.get(), e, nullptr, 0, nullptr);
                 // Also runs after a failure. If nodes stayed cached, the measured run would find
                 // them, and the allocations that build them would be neither counted nor failed.
                 CorxDestroyPrecompList(b.bf()); // every run makes its nodes again
                 return s;
             }},
        };
        for (auto &[name, creator] : creators) {
            SCOPED_TRACE(name);
            ASSERT_EQ(creator(), 0); // warms the integer pools
            // The second run gives the number of allocations to fail one by one, without those
            // that only fill the pools.
            const long before = mem.mallocCalls.load();
            ASSERT_EQ(creator(), 0);
            const long calls = mem.mallocCalls.load() - before;
            long settled = -1;
            // With 3 allocations counted, i = 1 to 3 fail each in turn and i = 4 normally lies
            // past the end, a run that shows the creator still works after the failures.
            for (long i = 1; i <= calls + 1; ++i) {
                // failAt is an absolute call number, so the offset is added to the current count.
                // It is switched off right after the run, which keeps the failure from hitting
                // anything else.
                mem.failAt = mem.mallocCalls.load() + i;
                const int status = creator();
                mem.failAt = -1;
                EXPECT_TRUE(status == 0 || status == ZK_ERROR_MEMORY) << "allocation " << i << ": " << status;
                // The level is taken after the first failing run and not before it, since pools
                // may keep blocks. From then on every run must return to it: a block lost at
                // allocation 2 would show at once.
                if (settled < 0)
                    settled = mem.live.load();
                EXPECT_EQ(mem.live.load(), settled) << "allocation " << i;
            }
        }
    }
    EXPECT_EQ(mem.live.load(), 0) << "everything freed with the contexts";
}

} // namespace
} // namespace qytk_pairing_test
