// The tower products at the edges of the limb arithmetic: operands whose
// coefficients are p - 1, p - 2, 0 and 1, over primes that fill their 4 and 6
// limbs and over the parameter-set primes, against the known answers of the
// independent Python model (tests/data/zqtk/tower_edges/, made by
// tests/tools/gen_tower_edge_vectors.py).  Each file runs on two towers: one
// over the prime field's own operations (the products formed on flat limbs)
// and one whose prime field runs through a replaced table of operations
// (the element operations of every level).  Beside them: each slot the
// flat path stands in for, replaced at any level, sends a tower to the
// element operations; and the prime field's addition, subtraction and
// negation at those edges against BN_mod_add and BN_mod_sub.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qbr-core/crypto/zqtk/fields/zq_ext.h"
#include "support/data_file.h"
#include "unit/zqtk_tower_support.h"

namespace zqtk_tower_edges_test { // file-local names, distinct in a unity build
namespace {

using namespace zqt;

std::vector<std::string> edgeFiles() {
    std::vector<std::string> names;
    const std::filesystem::path dir = std::filesystem::path(QBR_TEST_DATA_DIR) / "zqtk" / "tower_edges";
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".txt")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The prime field's own operations, each slot replaced by one that calls it:
// a field over this table is not the library's own, so its towers run the
// element operations.
ZQFieldOps gPlainFp;
ZQFieldOps forwardingFp() {
    ZQFieldOps t = gPlainFp;
    t.add = [](const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) { return gPlainFp.add(a, b, r); };
    t.mul = [](const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) { return gPlainFp.mul(a, b, r); };
    return t;
}

class ZqTowerEdges : public ::testing::TestWithParam<std::string> {};

TEST_P(ZqTowerEdges, ProductsAgreeOnBothPaths) {
    Arith ar;
    {
        ZQFieldCtx *probe = nullptr;
        ASSERT_EQ(ZQCreateFieldCtx(ar.ctx(), &probe), 0);
        ASSERT_EQ(ZQInitFpContext(probe), 0);
        gPlainFp = probe->ops;
        ZQDestroyFieldCtx(&probe);
    }
    const ZQFieldOps forwarding = forwardingFp();
    const auto lines = qbr::test::readDataFile("zqtk/tower_edges/" + GetParam());
    Bn p;
    for (const auto &l : lines)
        if (l.fields[0] == "prime")
            p = bnHex(l.fields[1]);
    ASSERT_TRUE(p != nullptr);
    const std::string family = GetParam().substr(0, GetParam().find('_'));
    Tower flat(ar, p.get(), towerShape(family));
    Tower elementwise(ar, p.get(), towerShape(family), &forwarding);
    int seen = 0;
    for (Tower *t : {&flat, &elementwise}) {
        SCOPED_TRACE(t == &flat ? "flat limbs" : "element operations");
        for (const auto &line : lines) {
            const auto &f = line.fields;
            const std::string &kind = f[0];
            if (kind == "prime" || kind == "flat" || kind == "level")
                continue;
            SCOPED_TRACE(GetParam() + ":" + std::to_string(line.lineNumber) + " " + kind + " " + f[1]);
            ZQField *F = t->field(f[1]);
            const ZQFieldOps &o = F->ctx->ops;
            auto hexOf = [&](const El &e) { return flatHex(e, ar); };
            ++seen;
            if (kind == "mul") {
                El a(F), b(F), c(F), s(F);
                setHex(a, ar, f[2]);
                setHex(b, ar, f[3]);
                ASSERT_EQ(o.mul(a, b, c), 0);
                EXPECT_EQ(hexOf(c), f[4]);
                ASSERT_EQ(o.mul(b, a, c), 0);
                EXPECT_EQ(hexOf(c), f[4]);
                ASSERT_EQ(o.set(a, s), 0);
                ASSERT_EQ(o.mul(s, b, s), 0);
                EXPECT_EQ(hexOf(s), f[4]);
                ASSERT_EQ(qbr::zq::mulFixed(a, b, c), 0);
                EXPECT_EQ(hexOf(c), f[4]);
            } else if (kind == "sqr") {
                El a(F), c(F), s(F);
                setHex(a, ar, f[2]);
                ASSERT_EQ(o.sqr(a, c), 0);
                EXPECT_EQ(hexOf(c), f[3]);
                ASSERT_EQ(o.set(a, s), 0);
                ASSERT_EQ(o.sqr(s, s), 0);
                EXPECT_EQ(hexOf(s), f[3]);
                ASSERT_EQ(qbr::zq::sqrFixed(a, c), 0);
                EXPECT_EQ(hexOf(c), f[3]);
            } else if (kind == "unisqr") {
                El m(F), c(F), s(F);
                setHex(m, ar, f[2]);
                int counter = 0;
                ASSERT_EQ(ZQFieldElementSquareUnitarySexticExtension(m, c, nullptr, 0, &counter), 0);
                EXPECT_EQ(hexOf(c), f[3]);
                EXPECT_EQ(counter, 2);
                ASSERT_EQ(o.set(m, s), 0);
                ASSERT_EQ(ZQFieldElementSquareUnitarySexticExtension(s, s, nullptr, 0, nullptr), 0);
                EXPECT_EQ(hexOf(s), f[3]);
            } else {
                ADD_FAILURE() << "unknown line kind " << kind;
            }
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_GT(seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, ZqTowerEdges, ::testing::ValuesIn(edgeFiles()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param.substr(0, info.param.size() - 4);
                         });

// Stand-ins for a replaced slot: never called, as a tower whose table is
// replaced anywhere does not take the flat path.
int otherBinary(const ZQFieldElement *, const ZQFieldElement *, ZQFieldElement *) { return 0; }
int otherUnary(const ZQFieldElement *, ZQFieldElement *) { return 0; }
int otherConstantMul(ZQField *, const ZQFieldElement *, ZQFieldElement *, ZkU32) { return 0; }

// The flat path is taken only while every level's context holds its kind's
// own slots: each of the slots it stands in for, replaced at each level of
// BN's tower, sends the Fq12 product and square to the element operations,
// and the table put back brings the flat path back.
TEST(ZqTowerFlatChoice, AnyOwnSlotReplacedAtAnyLevelLeavesTheFlatPath) {
    Arith ar;
    Bn p = bnHex(towerPrime("bn"));
    Tower tower(ar, p.get(), towerShape("bn"));
    ZQField *top = tower.field("Fq12");
    El a(top), b(top), c(top);
    ASSERT_TRUE(qbr::zq::flatMul(a, b, c));
    ASSERT_TRUE(qbr::zq::flatSqr(a, c));
    const struct {
        const char *slot;
        void (*replace)(ZQFieldOps &);
    } slots[] = {
        {"add", [](ZQFieldOps &o) { o.add = otherBinary; }},
        {"sub", [](ZQFieldOps &o) { o.sub = otherBinary; }},
        {"neg", [](ZQFieldOps &o) { o.neg = otherUnary; }},
        {"set", [](ZQFieldOps &o) { o.set = otherUnary; }},
        {"mul", [](ZQFieldOps &o) { o.mul = otherBinary; }},
        {"sqr", [](ZQFieldOps &o) { o.sqr = otherUnary; }},
        {"constantMul", [](ZQFieldOps &o) { o.constantMul = otherConstantMul; }},
    };
    for (const char *level : {"Fp", "Fq2", "Fq6", "Fq12"}) {
        ZQFieldOps &ops = tower.field(level)->ctx->ops;
        const ZQFieldOps own = ops;
        for (const auto &s : slots) {
            SCOPED_TRACE(std::string(level) + " " + s.slot);
            s.replace(ops);
            EXPECT_FALSE(qbr::zq::flatMul(a, b, c));
            EXPECT_FALSE(qbr::zq::flatSqr(a, c));
            ops = own;
            EXPECT_TRUE(qbr::zq::flatMul(a, b, c));
            EXPECT_TRUE(qbr::zq::flatSqr(a, c));
        }
    }
}

TEST(ZqTowerEdgeFiles, BothLimbWidthsAreCovered) {
    const auto files = edgeFiles();
    for (const char *name : {"bn_p256_full.txt", "bn_p384_full.txt", "bn_p256.txt", "kss18_p519.txt", "bls24_p645.txt"})
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
}

// Addition, subtraction, negation and halving in the prime field at the
// edges of 4 and 6 limbs and of the widths served by the general carry
// chains (3, 8 and 9 limbs; the first two primes fill their limbs, so sums
// carry out of the top limb), against BN_mod_add and BN_mod_sub, in place
// too.
TEST(ZqPrimeFieldEdges, AdditionAndSubtractionAtTheLimbEdges) {
    Arith ar;
    BN_CTX *bc = BN_CTX_new();
    const char *primes[] = {
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF43", // largest below 2^256 (not a tower prime)
        "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF", // P-256
        "B64000000079827096001E61384E22B5A0340D8B92AE809C964C5C6AAB9522AD", // BN 256
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F", // secp256k1
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF", // P-384
        "1A0111EA397FE69A4B1BA7B6434BACD764774B84F38512BF6730D2A0F6B0F6241EABFFFEB153FFFFB9FEFFFFFFFFAAAB", // BLS12-381
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF", // P-192
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFDC7", // 2^512 - 569, the largest prime below 2^512
        "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", // P-521
    };
    for (const char *hexP : primes) {
        SCOPED_TRACE(hexP);
        Bn p = bnHex(hexP);
        Fp fp(ar, p.get());
        ASSERT_TRUE(qbr::zq::isLimbField(fp.field()));
        std::vector<Bn> vals;
        for (unsigned long w : {0ul, 1ul, 2ul})
            vals.push_back(bnWord(w));
        for (unsigned long w : {1ul, 2ul, 3ul}) {
            Bn v = bnDup(p.get());
            BN_sub_word(v.get(), w);
            vals.push_back(std::move(v));
        }
        Bn half = bnDup(p.get());
        BN_rshift1(half.get(), half.get());
        vals.push_back(bnDup(half.get()));
        BN_add_word(half.get(), 1);
        vals.push_back(std::move(half));
        Bn top(BN_new());
        BN_set_bit(top.get(), BN_num_bits(p.get()) - 1);
        BN_mod(top.get(), top.get(), p.get(), bc);
        vals.push_back(std::move(top));
        Bn word = bnHex("FFFFFFFFFFFFFFFF");
        vals.push_back(std::move(word));
        for (const Bn &x : vals)
            for (const Bn &y : vals) {
                E ex(fp, x.get()), ey(fp, y.get()), er(fp);
                Bn sum(BN_new()), diff(BN_new()), neg(BN_new()), zero(BN_new());
                BN_zero(zero.get());
                BN_mod_add(sum.get(), x.get(), y.get(), p.get(), bc);
                BN_mod_sub(diff.get(), x.get(), y.get(), p.get(), bc);
                BN_mod_sub(neg.get(), zero.get(), x.get(), p.get(), bc);
                SCOPED_TRACE(hex(x.get()) + " " + hex(y.get()));
                ASSERT_EQ(fp.ops().add(ex, ey, er), 0);
                EXPECT_TRUE(bnEq(er.bn().get(), sum.get()));
                ASSERT_EQ(fp.ops().sub(ex, ey, er), 0);
                EXPECT_TRUE(bnEq(er.bn().get(), diff.get()));
                ASSERT_EQ(fp.ops().neg(ex, er), 0);
                EXPECT_TRUE(bnEq(er.bn().get(), neg.get()));
                // in place, each operand the result in turn
                E ix(fp, x.get()), iy(fp, y.get());
                ASSERT_EQ(fp.ops().add(ix, ey, ix), 0);
                EXPECT_TRUE(bnEq(ix.bn().get(), sum.get()));
                ASSERT_EQ(fp.ops().sub(ex, iy, iy), 0);
                EXPECT_TRUE(bnEq(iy.bn().get(), diff.get()));
                E twice(fp, x.get());
                Bn dbl(BN_new());
                BN_mod_add(dbl.get(), x.get(), x.get(), p.get(), bc);
                ASSERT_EQ(fp.ops().add(twice, twice, twice), 0);
                EXPECT_TRUE(bnEq(twice.bn().get(), dbl.get()));
            }
    }
    BN_CTX_free(bc);
}

} // namespace
} // namespace zqtk_tower_edges_test
