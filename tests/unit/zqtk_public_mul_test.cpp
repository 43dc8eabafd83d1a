// u1 G + u2 Q for public scalars (the multiplication of signature
// verification) against OpenSSL's EC_POINT_mul on the same explicit curve:
// the curves it takes (a = -3 over 3, 4 and 6 limbs) and those it leaves to
// the joint sparse form, scalars at the edges, sums that meet infinity or
// double inside an addition, more fixed bases than the kept tables hold,
// and first use of new bases from several threads at once.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <thread>
#include <vector>

#include "unit/zqtk_test_support.h"

namespace zqtk_public_mul_test { // file-local names, distinct in a unity build
using namespace zqt;

namespace {
using zqt::Z;

struct CurveCase {
    int nid;
    const char *name;
    bool fast; // a = -3 over 3, 4 or 6 limbs
};
const CurveCase kCurves[] = {
    {NID_X9_62_prime192v1, "P-192", true},         {NID_secp224r1, "P-224", true},
    {NID_X9_62_prime256v1, "P-256", true},         {NID_secp384r1, "P-384", true},
    {NID_brainpoolP256t1, "brainpoolP256t1", true}, {NID_secp256k1, "secp256k1 (a = 0)", false},
    {NID_brainpoolP256r1, "brainpoolP256r1", false}, {NID_secp521r1, "P-521 (9 limbs)", false},
};

struct BnCtxOwner {
    BN_CTX *c = BN_CTX_new();
    ~BnCtxOwner() { BN_CTX_free(c); }
};

Bn below(const BIGNUM *n) {
    Bn b(BN_new());
    BN_rand_range(b.get(), n);
    return b;
}

Bn sub(const BIGNUM *a, unsigned long w) {
    Bn b = bnDup(a);
    BN_sub_word(b.get(), w);
    return b;
}

// OpenSSL's u1 B + u2 Q in affine coordinates; empty at infinity.
std::vector<Bn> expected(const EC_GROUP *g, const EC_POINT *b, const BIGNUM *u1, const EC_POINT *q,
                         const BIGNUM *u2) {
    Point r1(EC_POINT_new(g)), r2(EC_POINT_new(g));
    EC_POINT_mul(g, r1.get(), nullptr, b, u1, nullptr);
    EC_POINT_mul(g, r2.get(), nullptr, q, u2, nullptr);
    EC_POINT_add(g, r1.get(), r1.get(), r2.get(), nullptr);
    std::vector<Bn> out;
    if (EC_POINT_is_at_infinity(g, r1.get()))
        return out;
    Bn x(BN_new()), y(BN_new());
    EC_POINT_get_affine_coordinates(g, r1.get(), x.get(), y.get(), nullptr);
    out.push_back(std::move(x));
    out.push_back(std::move(y));
    return out;
}

ZQEllipticCurvePoint *ours(const Curve &c, const EC_GROUP *g, const EC_POINT *p) {
    Bn x(BN_new()), y(BN_new());
    EC_POINT_get_affine_coordinates(g, p, x.get(), y.get(), nullptr);
    return c.point(x.get(), y.get());
}

// The answer of our multiplication as OpenSSL's list: the result must be
// affine (Z = 1) or the canonical infinity (0, 1, 0).
::testing::AssertionResult sameAs(const Curve &c, const ZQEllipticCurvePoint *r, const std::vector<Bn> &want) {
    auto xyz = c.coords(r);
    if (want.empty()) {
        if (BN_is_zero(xyz[2].get()) && BN_is_zero(xyz[0].get()) && BN_is_one(xyz[1].get()))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "infinity expected, got Z = " << hex(xyz[2].get());
    }
    if (!BN_is_one(xyz[2].get()))
        return ::testing::AssertionFailure() << "not affine: Z = " << hex(xyz[2].get());
    if (!bnEq(xyz[0].get(), want[0].get()) || !bnEq(xyz[1].get(), want[1].get()))
        return ::testing::AssertionFailure() << "x = " << hex(xyz[0].get()) << " want " << hex(want[0].get());
    return ::testing::AssertionSuccess();
}

struct Pair {
    std::string what;
    Bn u1, u2;
};

// Scalars at the edges and at random, for order n.
std::vector<Pair> pairsFor(const BIGNUM *n) {
    std::vector<Pair> v;
    v.push_back({"0, 0", bnWord(0), bnWord(0)});
    v.push_back({"0, k", bnWord(0), below(n)});
    v.push_back({"k, 0", below(n), bnWord(0)});
    v.push_back({"1, 1", bnWord(1), bnWord(1)});
    v.push_back({"n - 1, n - 1", sub(n, 1), sub(n, 1)});
    v.push_back({"n - 1, 1", sub(n, 1), bnWord(1)});
    v.push_back({"digit edges", bnWord(127), bnWord(15)});
    v.push_back({"digit edges + 1", bnWord(129), bnWord(17)});
    Bn allOnes(BN_new());
    BN_set_bit(allOnes.get(), BN_num_bits(n) - 1);
    BN_sub_word(allOnes.get(), 1); // 2^(bits-1) - 1: every digit carries
    v.push_back({"2^(t-1) - 1, same", bnDup(allOnes.get()), bnDup(allOnes.get())});
    for (int i = 0; i < 12; ++i)
        v.push_back({"random " + std::to_string(i), below(n), below(n)});
    return v;
}

TEST(ZqPublicMul, MatchesOpenSslOrLeavesTheOtherCurvesUntouched) {
    Arith ar;
    for (const CurveCase &cc : kCurves) {
        SCOPED_TRACE(cc.name);
        CurveParams cp = curveParams(cc.nid, cc.name);
        Group g = explicitGroup(cp);
        Curve c(ar, cp);
        const EC_POINT *gen = EC_GROUP_get0_generator(g.get());
        PointOwner base(ours(c, g.get(), gen));
        // Q = e G for a known e: u1 = -u2 e gives infinity, u1 = u2 e
        // doubles, Q = G and Q = -G meet G's digits in one addition.
        Bn e = below(cp.n.get());
        Point sq(EC_POINT_new(g.get()));
        EC_POINT_mul(g.get(), sq.get(), e.get(), nullptr, nullptr, nullptr);
        Point minusG(EC_POINT_dup(gen, g.get()));
        EC_POINT_invert(g.get(), minusG.get(), nullptr);
        struct QCase {
            const char *what;
            const EC_POINT *q;
        } qs[] = {{"Q = e G", sq.get()}, {"Q = G", gen}, {"Q = -G", minusG.get()}};
        for (const QCase &qc : qs) {
            SCOPED_TRACE(qc.what);
            PointOwner q(ours(c, g.get(), qc.q));
            std::vector<Pair> pairs = pairsFor(cp.n.get());
            if (qc.q == sq.get()) {
                BnCtxOwner bc;
                Bn u2 = below(cp.n.get()), u1(BN_new()), neg(BN_new());
                BN_mod_mul(u1.get(), u2.get(), e.get(), cp.n.get(), bc.c);
                BN_mod_sub(neg.get(), cp.n.get(), u1.get(), cp.n.get(), bc.c);
                pairs.push_back({"u1 = u2 e (doubling)", bnDup(u1.get()), bnDup(u2.get())});
                pairs.push_back({"u1 = -u2 e (infinity)", bnDup(neg.get()), bnDup(u2.get())});
            }
            for (const Pair &pr : pairs) {
                SCOPED_TRACE(pr.what);
                Z z1(ar.mp(), pr.u1.get()), z2(ar.mp(), pr.u2.get());
                PointOwner r(c.fresh());
                // A marker the path must overwrite, or keep when it passes.
                ASSERT_EQ(ZQEllipticCurvePointSet(base, r), 0);
                bool done = true;
                ASSERT_EQ(qbr::zq::scalarMulTwoPublic(z1, base, z2, q, r, &done), 0);
                EXPECT_EQ(done, cc.fast);
                const auto want = expected(g.get(), gen, pr.u1.get(), qc.q, pr.u2.get());
                if (done) {
                    EXPECT_TRUE(sameAs(c, r, want));
                } else {
                    auto xyz = c.coords(r);
                    EXPECT_TRUE(bnEq(xyz[0].get(), cp.gx.get())) << "untouched when passed over";
                }
            }
        }
    }
}

// Negative scalars and points not in affine form are passed over.
TEST(ZqPublicMul, PassesOverNegativeScalarsAndJacobianPoints) {
    Arith ar;
    CurveParams cp = curveParams(NID_X9_62_prime256v1, "P-256");
    Curve c(ar, cp);
    PointOwner base(c.point(cp.gx.get(), cp.gy.get()));
    PointOwner r(c.fresh());
    Bn minusOne = bnWord(1);
    BN_set_negative(minusOne.get(), 1);
    Z neg(ar.mp(), minusOne.get()), one(ar.mp(), bnWord(1).get());
    bool done = true;
    EXPECT_EQ(qbr::zq::scalarMulTwoPublic(neg, base, one, base, r, &done), 0);
    EXPECT_FALSE(done);
    PointOwner jac(c.fresh());
    ASSERT_EQ(ZQEllipticCurvePointAffineDouble(base, jac), 0);
    ASSERT_EQ(ZQEllipticCurvePointJacobianDouble(jac, jac), 0); // Z != 1
    done = true;
    EXPECT_EQ(qbr::zq::scalarMulTwoPublic(one, base, one, jac, r, &done), 0);
    EXPECT_FALSE(done);
}

// More distinct fixed bases than kept tables: the later ones take a table
// per call and still answer right; a kept base answers the same again.
// Several threads meet new bases at once (ThreadSanitizer watches the
// publication of the kept tables).
TEST(ZqPublicMul, ManyBasesFromSeveralThreads) {
    Arith ar;
    CurveParams cp = curveParams(NID_X9_62_prime256v1, "P-256");
    Group g = explicitGroup(cp);
    Curve c(ar, cp);
    constexpr int kBases = 10;
    std::vector<Point> sslBases;
    for (int i = 0; i < kBases; ++i) {
        Point b(EC_POINT_new(g.get()));
        Bn k = below(cp.n.get());
        EC_POINT_mul(g.get(), b.get(), k.get(), nullptr, nullptr, nullptr);
        sslBases.push_back(std::move(b));
    }
    Point sq(EC_POINT_new(g.get()));
    Bn e = below(cp.n.get());
    EC_POINT_mul(g.get(), sq.get(), e.get(), nullptr, nullptr, nullptr);
    std::vector<Bn> u1s, u2s;
    std::vector<std::vector<Bn>> wants;
    for (int i = 0; i < kBases; ++i) {
        u1s.push_back(below(cp.n.get()));
        u2s.push_back(below(cp.n.get()));
        wants.push_back(expected(g.get(), sslBases[i].get(), u1s[i].get(), sq.get(), u2s[i].get()));
    }
    std::vector<PointOwner *> bases;
    for (int i = 0; i < kBases; ++i)
        bases.push_back(new PointOwner(ours(c, g.get(), sslBases[i].get())));
    PointOwner q(ours(c, g.get(), sq.get()));
    constexpr int kThreads = 8;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round)
                for (int j = 0; j < kBases; ++j) {
                    const int i = (j + t) % kBases;
                    Z z1(ar.mp(), u1s[i].get()), z2(ar.mp(), u2s[i].get());
                    PointOwner r(c.fresh());
                    bool done = false;
                    if (qbr::zq::scalarMulTwoPublic(z1, *bases[i], z2, q, r, &done) != 0 || !done ||
                        !sameAs(c, r, wants[i]))
                        ++failures[t];
                }
        });
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    for (PointOwner *b : bases)
        delete b;
}

} // namespace
} // namespace zqtk_public_mul_test
