// zq_bb1_comb_test.cpp - v^s through the fixed-sequence comb over v's comb
// table: equal to the general power and to the fixed-window power for
// s = 0, 1, 2, r - 1 and random s at the four levels and every comb window
// the caches take; one sequence of field operations whatever s; refusals.
#include <openssl/bn.h>

#include <ostream>

#include "qbr-core/crypto/zqtk/bb/zq_bb1_comb.h"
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
