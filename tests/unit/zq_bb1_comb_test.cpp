// zq_bb1_comb_test.cpp - v^s through the fixed-sequence comb over v's comb
// table: equal to the general power and to the fixed-window power for
// s = 0, 1, 2, r - 1 and random s at the four levels and every comb window
// the caches take; one sequence of field operations whatever s; refusals.
// Multiples of points of G2 through the fixed-sequence comb: equal to the
// ladder and to the binary method for the same scalars, in one sequence.
#include <openssl/bn.h>

#include <ostream>

#include "qbr-core/crypto/zqtk/bb/zq_bb1_comb.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"
#include "unit/zq_bb1_support.h"

namespace bb1t {
// The level's name in the names of the cases.
inline void PrintTo(const Level &level, std::ostream *os) { *os << level.set; }
} // namespace bb1t

namespace zq_bb1_comb_test { // file-local names, distinct in a unity build
namespace {

using namespace bb1t;

// A BB1 context after setup on one level (its v is a pairing value).
class Context {
public:
    Context(zqt::Arith &ar, const Level &level) : set_(ar.mp(), level) {
        if (ZkCreateRandomObject(ar.ctx(), ZkRandomImplOpenSSLAutoSeed, nullptr, &random_) != 0 ||
            ZQCreateBB1Ctx(static_cast<int>(level.lambda), set_.get(), &ctx_) != 0 ||
            ZQCreateBB1MasterSecretKey(ctx_, &msk_) != 0 || ZQBB1Setup(random_, msk_, ctx_, nullptr, 10, nullptr) != 0)
            throw std::runtime_error("context");
    }
    ~Context() {
        ZQDestroyBB1MasterSecretKey(&msk_);
        ZQDestroyBB1Ctx(&ctx_);
        ZkDestroyRandomObject(&random_);
    }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    ZQBB1Ctx *get() const { return ctx_; }
    ZQBB1Ctx *operator->() const { return ctx_; }

private:
    Set set_;
    ZkRandomObject *random_ = nullptr;
    ZQBB1Ctx *ctx_ = nullptr;
    ZQBB1MasterSecretKey *msk_ = nullptr;
};

// The exponents of every test: 0, 1, 2, r - 1, r - 2 with its second bit
// cleared, one bit high and one low, and two random values below r.
std::vector<zqt::Bn> exponents(const BIGNUM *r) {
    std::vector<zqt::Bn> all;
    all.push_back(zqt::bnWord(0));
    all.push_back(zqt::bnWord(1));
    all.push_back(zqt::bnWord(2));
    zqt::Bn rm1 = zqt::bnDup(r);
    BN_sub_word(rm1.get(), 1);
    all.push_back(std::move(rm1));
    zqt::Bn high = zqt::bnDup(r);
    BN_sub_word(high.get(), 2);
    BN_clear_bit(high.get(), 1);
    all.push_back(std::move(high));
    zqt::Bn sparse(BN_new());
    BN_set_bit(sparse.get(), 5);
    BN_set_bit(sparse.get(), BN_num_bits(r) - 2);
    all.push_back(std::move(sparse));
    for (int i = 0; i < 2; ++i) {
        zqt::Bn x(BN_new());
        BN_rand_range(x.get(), r);
        all.push_back(std::move(x));
    }
    return all;
}

// The comb windows of the caches: the schemes' 2 and 4, and the others the
// fixed-sequence comb serves up to 8.
std::vector<ZkU32> windows(const Level &level) {
    if (qbr::test::sanitizerBuild() && level.lambda >= 192)
        return {2, 4};
    return {2, 3, 4, 5, 8};
}

// The prime field under GT, whose operations the trace records.
ZQFieldCtx *primeCtxOf(const ZQFieldElement *v) {
    ZQField *f = v->field;
    while (f->subfield != nullptr)
        f = f->subfield;
    return f->ctx;
}

thread_local std::vector<int> gTrace;
ZQFieldOps gReal;

ZQFieldOps tracingOps() {
    ZQFieldOps t = gReal;
#define COMB_TRACE2(slot, id)                                                                                      \
    t.slot = [](const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {                           \
        gTrace.push_back(id);                                                                                      \
        return gReal.slot(a, b, r);                                                                                \
    }
#define COMB_TRACE1(slot, id)                                                                                      \
    t.slot = [](const ZQFieldElement *a, ZQFieldElement *r) {                                                    \
        gTrace.push_back(id);                                                                                      \
        return gReal.slot(a, r);                                                                                   \
    }
    COMB_TRACE2(add, 1);
    COMB_TRACE2(sub, 2);
    COMB_TRACE2(mul, 3);
    COMB_TRACE1(sqr, 4);
    COMB_TRACE1(set, 5);
    COMB_TRACE1(inv, 6);
    COMB_TRACE1(neg, 7);
#undef COMB_TRACE1
#undef COMB_TRACE2
    t.setOne = [](ZQFieldElement *a) {
        gTrace.push_back(8);
        return gReal.setOne(a);
    };
    t.setZero = [](ZQFieldElement *a) {
        gTrace.push_back(9);
        return gReal.setZero(a);
    };
    t.isZero = [](const ZQFieldElement *a, int *flag) {
        gTrace.push_back(10);
        return gReal.isZero(a, flag);
    };
    t.equals = [](const ZQFieldElement *a, const ZQFieldElement *b, int *flag) {
        gTrace.push_back(11);
        return gReal.equals(a, b, flag);
    };
    return t;
}

class CombPower : public ::testing::TestWithParam<Level> {};

// Every level, every window, every exponent: the comb's V equals the general
// power and the fixed-window power; the sequence of field operations is one
// per window.
TEST_P(CombPower, EqualsTheOtherPowersInOneSequence) {
    const Level &level = GetParam();
    zqt::Arith ar;
    Context ctx(ar, level);
    zqt::Z rz(ar.mp());
    ASSERT_EQ(ZQZQZToZQZ(ctx->r, rz), 0);
    const zqt::Bn rb = rz.bn();
    const std::vector<zqt::Bn> es = exponents(rb.get());
    ZQField *GT = ctx->v->field;
    ZQFieldCtx *fpCtx = primeCtxOf(ctx->v);
    for (ZkU32 w : windows(level)) {
        SCOPED_TRACE("window " + std::to_string(w));
        ASSERT_EQ(ZQInitCachevCombMethod(w, ctx.get()), 0);
        std::vector<int> first;
        for (const zqt::Bn &e : es) {
            SCOPED_TRACE(zqt::hex(e.get()));
            zqt::Z ez(ar.mp(), e.get());
            Elem comb(GT), general(GT), window(GT);
            int done = 0;
            gReal = fpCtx->ops;
            fpCtx->ops = tracingOps();
            gTrace.clear();
            const int status = qbr::zq::powCombUnitaryFixedSequence(&done, ctx->v, ez, static_cast<int>(w),
                                                                    static_cast<int>(ctx->rBits), ctx->cachev.table,
                                                                    comb);
            fpCtx->ops = gReal;
            ASSERT_EQ(status, 0);
            ASSERT_EQ(done, 1);
            if (first.empty()) {
                first = gTrace;
                EXPECT_GT(first.size(), 1000u) << "the field operations were not recorded";
            } else
                EXPECT_TRUE(gTrace == first) << "another sequence of field operations";
            ASSERT_EQ(ZQFieldElementPowGen(ctx->v, ez, general), 0);
            ASSERT_EQ(qbr::zq::powUnitaryFixedSequence(ctx->v, ez, ctx->r, window), 0);
            EXPECT_EQ(elementHex(comb), elementHex(general));
            EXPECT_EQ(elementHex(comb), elementHex(window));
        }
        EXPECT_FALSE(first.empty());
    }
    ASSERT_EQ(ZQFreeCachev(ctx.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, CombPower, ::testing::ValuesIn(levels()),
                         [](const ::testing::TestParamInfo<Level> &info) { return std::string(info.param.set); });

class CombG2 : public ::testing::TestWithParam<Level> {};

// k B in G2 for B = Q (G2's generator) and B = 7 Q, every scalar of
// exponents(), windows 2, 4 and the pairing record's own: the comb over B's
// table equals the fixed-sequence ladder (the path the comb replaces for
// keys) and the binary method; the prime-field operations are one sequence
// per base and window whatever k.  Then ZQBB1Generation's K0 and K1 (the
// comb over the record's table of Q) equal the binary method's multiples.
TEST_P(CombG2, EqualsTheLadderAndTheBinaryMethodInOneSequence) {
    const Level &level = GetParam();
    zqt::Arith ar;
    Context ctx(ar, level);
    ZQPairing *pairing = ctx->pairing;
    ZQEllipticCurveGroup *G2 = pairing->G2;
    zqt::Z rz(ar.mp());
    ASSERT_EQ(ZQZQZToZQZ(ctx->r, rz), 0);
    const zqt::Bn rb = rz.bn();
    const std::vector<zqt::Bn> ks = exponents(rb.get());
    const int m = static_cast<int>(ctx->rBits);
    ZQFieldCtx *fpCtx = primeCtxOf(ctx->v);
    Point seven(G2);
    {
        zqt::Z z7(ar.mp(), zqt::bnWord(7).get());
        ASSERT_EQ(ZQEllipticCurvePointScalarMul(z7, G2->generator, seven), 0);
    }
    std::vector<int> ws = {2, 4, qbr::zq::kG2CombWindow};
    if (qbr::test::sanitizerBuild() && level.lambda >= 192)
        ws = {qbr::zq::kG2CombWindow};
    for (const ZQEllipticCurvePoint *base : {static_cast<const ZQEllipticCurvePoint *>(G2->generator),
                                             static_cast<const ZQEllipticCurvePoint *>(seven.get())}) {
        SCOPED_TRACE(base == G2->generator ? "Q" : "7 Q");
        for (int w : ws) {
            SCOPED_TRACE("window " + std::to_string(w));
            ZQPrecompTable *table = nullptr;
            ASSERT_EQ(ZQEllipticCurvePointBuildPrecompTableCombMethod(base, w, m, &table), 0);
            std::vector<int> first;
            for (const zqt::Bn &k : ks) {
                SCOPED_TRACE(zqt::hex(k.get()));
                zqt::Z kz(ar.mp(), k.get());
                Point comb(G2), ladder(G2), binary(G2);
                gReal = fpCtx->ops;
                fpCtx->ops = tracingOps();
                gTrace.clear();
                const int status = qbr::zq::combMulFixedSequence(G2, w, m, kz, base, table, nullptr, nullptr,
                                                                 nullptr, comb);
                fpCtx->ops = gReal;
                ASSERT_EQ(status, 0);
                // the trace ends with the conversion to affine form, which
                // only the point at infinity (k = 0) skips
                if (!BN_is_zero(k.get())) {
                    if (first.empty()) {
                        first = gTrace;
                        EXPECT_GT(first.size(), 1000u) << "the field operations were not recorded";
                    } else
                        EXPECT_TRUE(gTrace == first) << "another sequence of field operations";
                }
                ASSERT_EQ(qbr::zq::mulFixedSequence(G2, kz, base, ladder), 0);
                ASSERT_EQ(ZQEllipticCurvePointScalarMul(kz, base, binary), 0);
                ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(binary, binary), 0);
                EXPECT_EQ(pointHex(comb), pointHex(ladder));
                EXPECT_EQ(pointHex(comb), pointHex(binary));
            }
            EXPECT_FALSE(first.empty());
            ZQEllipticCurvePointDestroyPrecompTableCombMethod(w, &table);
        }
    }

    // Key generation: K0 = c Q with c = alpha beta + t (alpha h + gamma)
    // mod r and K1 = t Q, for t = 1, r - 1 and a random t.
    ZQBB1MasterSecretKey *msk = nullptr;
    ZkRandomObject *random = nullptr;
    ZQBB1PublicKeyID *h = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(ar.ctx(), ZkRandomImplOpenSSLAutoSeed, nullptr, &random), 0);
    ASSERT_EQ(ZQCreateBB1MasterSecretKey(ctx.get(), &msk), 0);
    ASSERT_EQ(ZQBB1Setup(random, msk, ctx.get(), nullptr, 10, nullptr), 0);
    ASSERT_EQ(ZQCreateBB1PublicKeyID(ctx.get(), &h), 0);
    zqt::Bn hb(BN_new());
    BN_rand_range(hb.get(), rb.get());
    ASSERT_EQ(ZQZQZToZQZ(zqt::Z(ar.mp(), hb.get()), h->h), 0);
    std::vector<zqt::Bn> ts;
    ts.push_back(zqt::bnWord(1));
    zqt::Bn rm1 = zqt::bnDup(rb.get());
    BN_sub_word(rm1.get(), 1);
    ts.push_back(std::move(rm1));
    zqt::Bn tr(BN_new());
    BN_rand_range(tr.get(), rb.get());
    BN_add_word(tr.get(), BN_is_zero(tr.get()) ? 1 : 0);
    ts.push_back(std::move(tr));
    zqt::Z alpha(ar.mp()), beta(ar.mp()), gamma(ar.mp());
    ASSERT_EQ(ZQZQZToZQZ(msk->alpha, alpha), 0);
    ASSERT_EQ(ZQZQZToZQZ(msk->beta, beta), 0);
    ASSERT_EQ(ZQZQZToZQZ(msk->gamma, gamma), 0);
    const zqt::Bn a = alpha.bn(), b = beta.bn(), g = gamma.bn();
    for (const zqt::Bn &t : ts) {
        SCOPED_TRACE("t " + zqt::hex(t.get()));
        BN_CTX *bc = BN_CTX_new();
        zqt::Bn c(BN_new()), u(BN_new());
        BN_mod_mul(u.get(), a.get(), hb.get(), rb.get(), bc); // alpha h
        BN_mod_add(u.get(), u.get(), g.get(), rb.get(), bc);  // + gamma
        BN_mod_mul(u.get(), u.get(), t.get(), rb.get(), bc);  // t (...)
        BN_mod_mul(c.get(), a.get(), b.get(), rb.get(), bc);  // alpha beta
        BN_mod_add(c.get(), c.get(), u.get(), rb.get(), bc);
        BN_CTX_free(bc);
        ZQBB1PrivateKeyID *key = nullptr;
        ASSERT_EQ(ZQCreateBB1PrivateKeyID(ctx.get(), &key), 0);
        zqt::Z tz(ar.mp(), t.get()), cz(ar.mp(), c.get());
        ASSERT_EQ(ZQBB1Generation(msk, tz, h, key, nullptr, 26, nullptr), 0);
        Point k0(G2), k1(G2);
        ASSERT_EQ(ZQEllipticCurvePointScalarMul(cz, G2->generator, k0), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(k0, k0), 0);
        ASSERT_EQ(ZQEllipticCurvePointScalarMul(tz, G2->generator, k1), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(k1, k1), 0);
        EXPECT_EQ(pointHex(key->K0), pointHex(k0));
        EXPECT_EQ(pointHex(key->K1), pointHex(k1));
        ZQDestroyBB1PrivateKeyID(&key);
    }
    ZQDestroyBB1PublicKeyID(&h);
    ZQDestroyBB1MasterSecretKey(&msk);
    ZkDestroyRandomObject(&random);
}

INSTANTIATE_TEST_SUITE_P(Levels, CombG2, ::testing::ValuesIn(levels()),
                         [](const ::testing::TestParamInfo<Level> &info) { return std::string(info.param.set); });

// Exponents the comb cannot read and windows it does not serve are refused
// before anything is written; an exponent just below 2^(d w) still reads.
TEST(CombPowerRefusals, ExponentsAndWindows) {
    zqt::Arith ar;
    const Level &level = levels()[0];
    Context ctx(ar, level);
    ASSERT_EQ(ZQInitCachevCombMethod(4, ctx.get()), 0);
    ZQField *GT = ctx->v->field;
    Elem out(GT), keep(GT);
    ASSERT_EQ(ZQFieldElementPowGen(ctx->v, ctx->r, keep), 0); // 1
    ASSERT_EQ(GT->ctx->ops.set(keep, out), 0);
    const int m = static_cast<int>(ctx->rBits);
    const int top = (m + 3) / 4 * 4; // d w bits
    struct Case {
        const char *what;
        zqt::Bn e;
        int w;
        int status;
    };
    zqt::Bn negative = zqt::bnWord(5);
    BN_set_negative(negative.get(), 1);
    zqt::Bn tooLong(BN_new());
    BN_set_bit(tooLong.get(), top);
    zqt::Bn widest(BN_new());
    BN_set_bit(widest.get(), top);
    BN_sub_word(widest.get(), 1);
    std::vector<Case> cases;
    cases.push_back({"negative", std::move(negative), 4, ZK_ERROR_INVALID_INPUT});
    cases.push_back({"2^(d w)", std::move(tooLong), 4, ZK_ERROR_INVALID_INPUT});
    cases.push_back({"window 1", zqt::bnWord(3), 1, ZK_ERROR_INVALID_INPUT});
    cases.push_back({"window 9", zqt::bnWord(3), 9, ZK_ERROR_INVALID_INPUT});
    cases.push_back({"2^(d w) - 1", std::move(widest), 4, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zqt::Z ez(ar.mp(), c.e.get());
        int done = 7;
        const int status = qbr::zq::powCombUnitaryFixedSequence(&done, ctx->v, ez, c.w, m, ctx->cachev.table, out);
        EXPECT_EQ(status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(done, 0);
            EXPECT_EQ(elementHex(out), elementHex(keep));
        } else {
            Elem general(GT);
            ASSERT_EQ(ZQFieldElementPowGen(ctx->v, ez, general), 0);
            EXPECT_EQ(done, 1);
            EXPECT_EQ(elementHex(out), elementHex(general));
        }
    }
    int done = 7;
    zqt::Z one(ar.mp(), zqt::bnWord(1).get());
    EXPECT_EQ(qbr::zq::powCombUnitaryFixedSequence(&done, ctx->v, one, 4, m, nullptr, out), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(done, 0);
}

} // namespace
} // namespace zq_bb1_comb_test
