// The fixed-sequence multiplications and power for secret scalars: equal to
// the variable methods (window over the NAF, doubling table, sliding-window
// power) and the table's comb rows to its bit-by-bit sum, on small and
// full-size curves for the edge scalars and random
// ones, one Fp-operation trace for every scalar of a curve, and the range
// refusals.
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/qytk/xec/xec_fixed.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "unit/qytk_test_support.h"

namespace qytk_fixed_test { // file-local names, distinct in a unity build
using namespace qyt;

namespace {

// A point of order q from the map of y (the next y when it fails).
Pt orderQPoint(const Bf &b, ec1 e, std::uint32_t y) {
    Pt P = newPt(b);
    for (;; ++y) {
        Z zy = newZ(b);
        qxm_zSetUI(zy.get(), y);
        if (ec1MapToPoint(P.get(), zy.get(), e) == 0)
            return P;
    }
}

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

using Trace = OpTrace;

// The scalars of a curve: 0, 1, 2, q - 2, q - 1, one bit, all bits below the
// top of q, and random values.
std::vector<Z> scalarsOf(const Bf &b, ec1 e, std::mt19937_64 &rng) {
    std::vector<Z> ks;
    for (std::uint32_t small : {0u, 1u, 2u})
        ks.push_back(zHex(b, std::to_string(small)));
    for (std::uint32_t below : {2u, 1u}) {
        Z k = newZ(b);
        qxm_zSubUI(k.get(), e->q, below);
        ks.push_back(std::move(k));
    }
    const std::uint32_t bits = qxm_zSizeInBase(e->q, 2);
    Z one = newZ(b), high = newZ(b);
    qxm_zSetBit(one.get(), bits - 2, 1);
    ks.push_back(std::move(one));
    for (std::uint32_t i = 0; i + 1 < bits; ++i)
        qxm_zSetBit(high.get(), i, 1);
    ks.push_back(std::move(high));
    for (int r = 0; r < 3; ++r)
        ks.push_back(randomBelow(b, e->q, rng));
    return ks;
}

struct CurveCase {
    const char *name;
    bool window; // the odd multiples up to 15P exist (q > 15)
};

const CurveCase kCurves[] = {{"q7", false},         {"q37", true},        {"q59", true},
                             {"q1021", true},       {"q65537", true},     {"p256q127", true},
                             {"p512q160", true},    {"p1024q160", true}};

TEST(QytkFixed, MultiplicationsEqualTheVariableOnesWithOneTrace) {
    Bf b;
    Curves curves(b);
    std::mt19937_64 rng(std::random_device{}());
    for (const CurveCase &c : kCurves) {
        SCOPED_TRACE(c.name);
        ec1 e = curves[c.name];
        Pt P = orderQPoint(b, e, 3), R = newPt(b), want = newPt(b);
        mul1 T = nullptr, S = nullptr;
        ASSERT_EQ(mul1New(&T, e, b.bf()), 0);
        ASSERT_EQ(ec1PointMulPreprocess(T, P.get(), e), 0);
        // The full-size curves' tables carry the comb rows of width 4.
        if (c.name[0] == 'p') {
            EXPECT_EQ(T->combReady, 1);
        }
        ASSERT_EQ(mul1NewSmall(&S, e, b.bf()), 0);
        ASSERT_EQ(ec1PointMulPreprocessSmall(S, P.get(), e), 0);
        std::string windowTrace, tableTrace;
        for (const Z &k : scalarsOf(b, e, rng)) {
            SCOPED_TRACE(hexOf(k.get()));
            // The window method where its odd multiples exist, else doubling
            // and adding (which refuses k = 0: O).
            if (c.window)
                ASSERT_EQ(ec1PointMulFp(want.get(), k.get(), P.get(), e), 0);
            else if (qxm_zIsZero(k.get()))
                pt1Set0(want.get());
            else
                ASSERT_EQ(ec1PointMulSmall(want.get(), k.get(), S, e, nullptr, 0, nullptr), 0);
            if (c.window) {
                Trace trace;
                ASSERT_EQ(ec1PointMulFpFixed(R.get(), k.get(), P.get(), e), 0);
                const std::string seen = trace.text();
                EXPECT_EQ(tokOf(R.get()), tokOf(want.get()));
                if (windowTrace.empty())
                    windowTrace = seen;
                EXPECT_EQ(seen, windowTrace) << "the window's Fp operations depend on the scalar";
            }
            {
                Trace trace;
                ASSERT_EQ(ec1PointMulPostprocessFixed(R.get(), k.get(), T, e), 0);
                const std::string seen = trace.text();
                EXPECT_EQ(tokOf(R.get()), tokOf(want.get()));
                if (tableTrace.empty())
                    tableTrace = seen;
                EXPECT_EQ(seen, tableTrace) << "the table's Fp operations depend on the scalar";
            }
            if (T->combReady != 0) { // the comb rows and the sum over every bit agree
                T->combReady = 0;
                Pt bits = newPt(b);
                const int status = ec1PointMulPostprocessFixed(bits.get(), k.get(), T, e);
                T->combReady = 1;
                ASSERT_EQ(status, 0);
                EXPECT_EQ(tokOf(bits.get()), tokOf(want.get())) << "without the comb rows";
            }
            if (c.window) {
                ASSERT_EQ(ec1PointMulPostprocessFixed(R.get(), k.get(), S, e), 0);
                EXPECT_EQ(tokOf(R.get()), tokOf(want.get())) << "small table";
            }
        }
        EXPECT_FALSE(tableTrace.empty());
        // R may be P.
        if (c.window) {
            Pt Q = newPt(b);
            pt1Set(Q.get(), P.get());
            Z k = randomBelow(b, e->q, rng);
            ASSERT_EQ(ec1PointMulFp(want.get(), k.get(), P.get(), e), 0);
            ASSERT_EQ(ec1PointMulFpFixed(Q.get(), k.get(), Q.get(), e), 0);
            EXPECT_EQ(tokOf(Q.get()), tokOf(want.get()));
        }
        mul1Del(T);
        mul1Del(S);
    }
}

TEST(QytkFixed, PowerEqualsTheWindowWithOneTrace) {
    Bf b;
    Curves curves(b);
    std::mt19937_64 rng(std::random_device{}());
    for (const CurveCase &c : kCurves) {
        SCOPED_TRACE(c.name);
        ec1 e = curves[c.name];
        F2 x = newF2(b), r = newF2(b), want = newF2(b);
        Z xa = randomBelow(b, e->p, rng), xb = randomBelow(b, e->p, rng);
        qxm_zSet(x->a, xa.get());
        qxm_zSet(x->b, xb.get());
        const std::uint32_t bits = qxm_zSizeInBase(e->q, 2);
        std::string first;
        for (const Z &k : scalarsOf(b, e, rng)) {
            SCOPED_TRACE(hexOf(k.get()));
            ASSERT_EQ(fp2Pow(want.get(), x.get(), k.get(), e->p, nullptr, 0, nullptr), 0);
            Trace trace;
            ASSERT_EQ(fp2PowFixed(r.get(), x.get(), k.get(), bits, e->p), 0);
            const std::string seen = trace.text();
            EXPECT_EQ(tokOf(r.get()), tokOf(want.get()));
            if (first.empty())
                first = seen;
            EXPECT_EQ(seen, first) << "the power's Fp operations depend on the exponent";
        }
        // The hook sees what the variable window does: its operations follow
        // the exponent's bits.
        {
            std::string low, high;
            {
                Trace trace;
                ASSERT_EQ(fp2Pow(want.get(), x.get(), zHex(b, "1").get(), e->p, nullptr, 0, nullptr), 0);
                low = trace.text();
            }
            {
                Trace trace;
                Z qMinus1 = newZ(b);
                qxm_zSubUI(qMinus1.get(), e->q, 1);
                ASSERT_EQ(fp2Pow(want.get(), x.get(), qMinus1.get(), e->p, nullptr, 0, nullptr), 0);
                high = trace.text();
            }
            EXPECT_NE(low, high);
        }
        // The exponent of the final power, h, at its own width; and 0 of x.
        ASSERT_EQ(fp2Pow(want.get(), x.get(), e->h, e->p, nullptr, 0, nullptr), 0);
        ASSERT_EQ(fp2PowFixed(r.get(), x.get(), e->h, qxm_zSizeInBase(e->h, 2), e->p), 0);
        EXPECT_EQ(tokOf(r.get()), tokOf(want.get()));
        F2 zero = f2Tok(b, "0,0");
        ASSERT_EQ(fp2PowFixed(r.get(), zero.get(), e->h, qxm_zSizeInBase(e->h, 2), e->p), 0);
        EXPECT_EQ(tokOf(r.get()), "0,0");
    }
}

TEST(QytkFixed, RangeRefusals) {
    Bf b;
    Curves curves(b);
    ec1 e = curves["q1021"];
    Pt P = orderQPoint(b, e, 3), R = newPt(b), O = newPt(b), off = ptTok(b, "1,0,1,0");
    pt1Set0(O.get());
    mul1 T = nullptr;
    ASSERT_EQ(mul1New(&T, e, b.bf()), 0);
    ASSERT_EQ(ec1PointMulPreprocess(T, P.get(), e), 0);
    Z minusOne = zHex(b, "0");
    qxm_zSubUI(minusOne.get(), minusOne.get(), 1);
    Z k5 = zHex(b, "5");
    for (const qxm_zRec *k : {static_cast<const qxm_zRec *>(e->q), static_cast<const qxm_zRec *>(e->p),
                              static_cast<const qxm_zRec *>(minusOne.get())}) {
        EXPECT_EQ(ec1PointMulFpFixed(R.get(), k, P.get(), e), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(ec1PointMulPostprocessFixed(R.get(), k, T, e), ZK_ERROR_INVALID_INPUT);
    }
    EXPECT_EQ(ec1PointMulFpFixed(R.get(), k5.get(), O.get(), e), ZK_ERROR_INVALID_INPUT) << "O";
    EXPECT_EQ(ec1PointMulFpFixed(R.get(), k5.get(), off.get(), e), ZK_ERROR_INVALID_INPUT) << "not on the curve";
    // Odd multiples that meet O: q = 7 (7P = O among P .. 15P).
    ec1 e7 = curves["q7"];
    Pt P7 = orderQPoint(b, e7, 3);
    EXPECT_EQ(ec1PointMulFpFixed(R.get(), k5.get(), P7.get(), e7), ZK_ERROR_NO_INVERSE);
    F2 x = f2Tok(b, "3,4");
    EXPECT_EQ(fp2PowFixed(R->x, x.get(), zHex(b, "10").get(), 4, e->p), ZK_ERROR_INVALID_INPUT) << "e = 2^bits";
    EXPECT_EQ(fp2PowFixed(R->x, x.get(), k5.get(), 0, e->p), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(fp2PowFixed(R->x, x.get(), minusOne.get(), 8, e->p), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(fp2PowFixed(R->x, x.get(), zHex(b, "f").get(), 4, e->p), 0);
    mul1Del(T);
}

} // namespace
} // namespace qytk_fixed_test
