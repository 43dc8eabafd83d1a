// The extension-field towers against the known answers of their independent
// Python model (tests/tools/tower_model.py, files under
// tests/data/zqtk/towers/): products, squares, inverses, Frobenius powers,
// integer forms, square roots, non-squares, powers and unitary squarings at
// every level of the BN, KSS-18 and BLS-24 towers over their parameter-set
// primes and over small primes.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/data_file.h"
#include "support/fixture_sample.h"
#include "unit/zqtk_tower_support.h"

namespace zqtk_tower_vectors_test { // file-local names, distinct in a unity build
namespace {

using namespace zqt;

// A directory that cannot be opened sets ec and yields an end iterator, so the result is an empty
// list and no exception during test registration; EveryTowerHasFiles then fails on its counts.
std::vector<std::string> towerFiles() {
    std::vector<std::string> names;
    const std::filesystem::path dir = std::filesystem::path(QBR_TEST_DATA_DIR) / "zqtk" / "towers";
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".txt")
            names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so sorting keeps the order of the test parameters
    // the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Parses one vector file and owns the arithmetic, the prime and the tower built from it. The
// references handed out by its accessors last only as long as this object.
class TowerFile {
public:
    // The loop collects the prime and the level shapes and leaves the other lines to the test. The
    // tower is built after the loop, so the prime may stand anywhere in the file, but the levels
    // enter the shape in file order.
    explicit TowerFile(const std::string &name) : lines_(qbr::test::readDataFile("zqtk/towers/" + name)) {
        std::vector<LevelSpec> shape;
        for (const auto &l : lines_) {
            const auto &f = l.fields;
            if (f[0] == "prime")
                p_ = bnHex(f[1]);
            else if (f[0] == "level") {
                // The total in f[2] becomes d in the test, where a frob line must carry d + 1
                // images.
                levels_[f[1]] = std::stoi(f[2]);
                // A non-residue written as X is stored as 0; otherwise the field is read as a
                // decimal number.
                shape.push_back({f[1], f[3], std::stoi(f[4]), f[5] == "X" ? 0u : static_cast<unsigned>(std::stoul(f[5]))});
            }
        }
        // The family is the text before the first underscore, so a name starting "bn_" gives "bn",
        // the key that towerShape takes.
        family_ = name.substr(0, name.find('_'));
        shape_ = shape;
        tower_ = std::make_unique<Tower>(ar_, p_.get(), shape);
    }
    const std::vector<qbr::test::DataLine> &lines() const { return lines_; }
    Tower &tower() { return *tower_; }
    Arith &arith() { return ar_; }
    // at() throws for a level the file never declared, where operator[] would quietly return a
    // total of 0.
    int total(const std::string &level) const { return levels_.at(level); }
    const std::string &family() const { return family_; }
    const std::vector<LevelSpec> &shape() const { return shape_; }

private:
    // Declaration order matters: tower_ is built from ar_ and from the raw pointer in p_, and as
    // the last member it is destroyed before both.
    Arith ar_;
    std::vector<qbr::test::DataLine> lines_;
    Bn p_;
    std::map<std::string, int> levels_;
    std::string family_;
    std::vector<LevelSpec> shape_;
    std::unique_ptr<Tower> tower_;
};

class ZqTowerVectors : public ::testing::TestWithParam<std::string> {};

// Each vector line gives an operation, a level, the operands and then the expected hex values. The
// branch for its kind checks the field's operation table, and often a second route or an in-place
// call, against the same expected text.
TEST_P(ZqTowerVectors, EveryLineAgrees) {
    TowerFile tf(GetParam());
    Arith &ar = tf.arith();
    // the helper builds the same shape as the file names
    const auto expected = towerShape(tf.family());
    // Fatal on purpose, because the loop below indexes both shapes with one counter.
    ASSERT_EQ(expected.size(), tf.shape().size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].name, tf.shape()[i].name);
        EXPECT_EQ(expected[i].degree, tf.shape()[i].degree);
        EXPECT_EQ(expected[i].nonResidue, tf.shape()[i].nonResidue);
    }
    // Counts the lines actually run. The sample keeps the first line of each operation and level,
    // so a count of zero at the end means the file has no line of that kind.
    std::map<std::string, int> seen;
    // A sanitizer build runs the first line of every operation at every
    // level and every third after it (support/fixture_sample.h).
    qbr::test::KindSample sample(3);
    for (const auto &line : tf.lines()) {
        const auto &f = line.fields;
        const std::string &kind = f[0];
        if (kind == "prime" || kind == "flat" || kind == "level")
            continue;
        // The key joins operation and level, so mul lines at two levels are sampled independently
        // and neither can use up the other's first line.
        if (!sample.take(kind + " " + f[1]))
            continue;
        SCOPED_TRACE(GetParam() + ":" + std::to_string(line.lineNumber) + " " + kind + " " + f[1]);
        ZQField *F = tf.tower().field(f[1]);
        const ZQFieldOps &o = F->ctx->ops;
        const int d = tf.total(f[1]);
        auto load = [&](El &e, const std::string &hex) { setHex(e, ar, hex); };
        auto hexOf = [&](const El &e) { return flatHex(e, ar); };
        ++seen[kind];
        if (kind == "nonsquare") {
            El n(F), again(F);
            ASSERT_EQ(o.generateNonSquare(n), 0);
            EXPECT_EQ(hexOf(n), f[2]);
            ASSERT_EQ(o.generateNonSquare(again), 0);
            EXPECT_EQ(hexOf(again), f[2]); // the cached one, the same on every call
            // Starting from -1, which is neither answer, shows up a call that returns 0 without
            // writing its flag.
            int sq = -1;
            ASSERT_EQ(o.isSqr(n, &sq), 0);
            EXPECT_EQ(sq, 0);
        } else if (kind == "frobx") {
            El c(F), x(F), viaFrob(F);
            const int i = std::stoi(f[2]);
            ASSERT_EQ(F->degree == 2 ? ZQFq2ElementFrobOnX(i, c) : ZQFq3ElementFrobOnX(i, c), 0);
            EXPECT_EQ(hexOf(c), f[3]);
            // A one at coefficient 1 makes x the generator X of this level, so the general
            // Frobenius must give the same image as the dedicated FrobOnX call above.
            ASSERT_EQ(setOneAt(x, 1), 0);
            ASSERT_EQ(o.frob(x, i, viaFrob), 0);
            EXPECT_EQ(hexOf(viaFrob), f[3]);
        } else if (kind == "mul") {
            El a(F), b(F), c(F), t(F);
            load(a, f[2]);
            load(b, f[3]);
            ASSERT_EQ(o.mul(a, b, c), 0);
            EXPECT_EQ(hexOf(c), f[4]);
            ASSERT_EQ(o.mul(b, a, c), 0);
            EXPECT_EQ(hexOf(c), f[4]);
            // The operand is copied to t first because the in-place call overwrites it, while a
            // and b are still needed for the later checks.
            ASSERT_EQ(o.set(a, t), 0);
            ASSERT_EQ(o.mul(t, b, t), 0); // result in the first operand
            EXPECT_EQ(hexOf(t), f[4]);
            ASSERT_EQ(o.set(b, t), 0);
            ASSERT_EQ(o.mul(a, t, t), 0); // result in the second operand
            EXPECT_EQ(hexOf(t), f[4]);
            ASSERT_EQ(qbr::zq::mulFixed(a, b, c), 0);
            EXPECT_EQ(hexOf(c), f[4]);
            // Runs only where the level below is itself an extension; directly above the prime
            // field, subfield->subfield is null.
            if (F->subfield->subfield != nullptr) {
                // a times an element of the level below, as a subfield product
                El low(F->subfield), lifted(F);
                ASSERT_EQ(low.ops().set(o.getCoefficient(b, 0), low), 0);
                // Only coefficient 0 of lifted is written. The full product equals the subfield
                // product only if the other coefficients of a new element are zero.
                ASSERT_EQ(low.ops().set(low, o.getCoefficient(lifted, 0)), 0);
                El want(F), got(F);
                ASSERT_EQ(o.mul(a, lifted, want), 0);
                ASSERT_EQ(o.subfieldMul(a, low, got), 0);
                EXPECT_EQ(hexOf(got), hexOf(want));
            }
        } else if (kind == "sqr") {
            El a(F), c(F), t(F);
            load(a, f[2]);
            ASSERT_EQ(o.sqr(a, c), 0);
            EXPECT_EQ(hexOf(c), f[3]);
            ASSERT_EQ(o.set(a, t), 0);
            ASSERT_EQ(o.sqr(t, t), 0);
            EXPECT_EQ(hexOf(t), f[3]);
            ASSERT_EQ(o.mul(a, a, c), 0);
            EXPECT_EQ(hexOf(c), f[3]);
            ASSERT_EQ(qbr::zq::sqrFixed(a, c), 0);
            EXPECT_EQ(hexOf(c), f[3]);
        } else if (kind == "inv") {
            El a(F), c(F), t(F), one(F);
            load(a, f[2]);
            ASSERT_EQ(o.inv(a, c), 0);
            EXPECT_EQ(hexOf(c), f[3]);
            ASSERT_EQ(o.set(a, t), 0);
            ASSERT_EQ(o.inv(t, t), 0);
            EXPECT_EQ(hexOf(t), f[3]);
            ASSERT_EQ(o.setOne(one), 0);
            ASSERT_EQ(o.div(one, a, t), 0);
            EXPECT_EQ(hexOf(t), f[3]);
            ASSERT_EQ(o.div(a, a, t), 0);
            int isOne = 0;
            ASSERT_EQ(o.isOne(t, &isOne), 0);
            EXPECT_EQ(isOne, 1);
        } else if (kind == "frob") {
            El a(F), c(F), t(F);
            load(a, f[2]);
            // Kind, level and operand come first, then the images for powers 0 to d. With d = 12
            // that is 16 fields, from f[3] to f[15]; checking the count first keeps f[3 + i] in
            // range.
            ASSERT_EQ(static_cast<int>(f.size()), 3 + d + 1);
            for (int i = 0; i <= d; ++i) {
                ASSERT_EQ(o.frob(a, i, c), 0);
                EXPECT_EQ(hexOf(c), f[3 + i]) << "power " << i;
                ASSERT_EQ(o.set(a, t), 0);
                ASSERT_EQ(o.frob(t, i, t), 0);
                EXPECT_EQ(hexOf(t), f[3 + i]) << "power " << i << " in place";
            }
        } else if (kind == "int") {
            El a(F), back(F);
            load(a, f[2]);
            Z z(ar.mp());
            ASSERT_EQ(o.toZQZ(a, z), 0);
            Bn want = bnHex(f[3]);
            EXPECT_TRUE(bnEq(z.bn().get(), want.get())) << hex(z.bn().get());
            Z w(ar.mp(), want.get());
            ASSERT_EQ(o.fromZQZ(w, back), 0);
            EXPECT_EQ(hexOf(back), f[2]);
            // the octet form is the integer form padded to the field's length
            ZkU32 len = 0;
            ASSERT_EQ(ZQFieldElementOctetLength(a, &len), 0);
            std::vector<unsigned char> bytes(len);
            ASSERT_EQ(ZQFieldElementToOctetString(a, bytes.data(), len, &len), 0);
            El fromOctets(F);
            ASSERT_EQ(ZQOctetStringToFieldElement(bytes.data(), len, fromOctets), 0);
            EXPECT_EQ(hexOf(fromOctets), f[2]);
        } else if (kind == "sqrt") {
            El a(F), r(F), check(F), neg(F);
            load(a, f[2]);
            int sq = -1;
            ASSERT_EQ(o.isSqr(a, &sq), 0);
            EXPECT_EQ(sq, 1);
            ASSERT_EQ(o.sqroot(a, r), 0);
            ASSERT_EQ(o.sqr(r, check), 0);
            EXPECT_EQ(hexOf(check), f[2]);
            // A square root is determined only up to sign, so either r or its negative may be the
            // one the model wrote down.
            ASSERT_EQ(o.neg(r, neg), 0);
            EXPECT_TRUE(hexOf(r) == f[3] || hexOf(neg) == f[3]) << hexOf(r);
        } else if (kind == "nonsq") {
            El a(F), r(F);
            load(a, f[2]);
            int sq = -1;
            ASSERT_EQ(o.isSqr(a, &sq), 0);
            EXPECT_EQ(sq, 0);
            EXPECT_EQ(o.sqroot(a, r), ZK_ERROR_INVALID_INPUT);
        } else if (kind == "pow") {
            El a(F), c(F), t(F);
            load(a, f[2]);
            // Exponents and results alternate from f[3] on: a line of seven fields holds the pairs
            // (3, 4) and (5, 6). The bound i + 1 < size keeps the result index inside the line.
            for (size_t i = 3; i + 1 < f.size(); i += 2) {
                SCOPED_TRACE("exponent " + f[i]);
                // The sign is cut off before parsing and put back on the number afterwards, so
                // "-3" is read as 3 and then negated.
                const bool negative = f[i][0] == '-';
                Bn e = bnHex(negative ? f[i].substr(1) : f[i]);
                BN_set_negative(e.get(), negative);
                Z z(ar.mp(), e.get());
                ASSERT_EQ(o.pow(a, z, c), 0);
                EXPECT_EQ(hexOf(c), f[i + 1]);
                ASSERT_EQ(o.set(a, t), 0);
                ASSERT_EQ(ZQFieldElementPowGen(t, z, t), 0);
                EXPECT_EQ(hexOf(t), f[i + 1]);
                ASSERT_EQ(ZQFieldElementPowSlidingWindow(a, z, 4, c), 0);
                EXPECT_EQ(hexOf(c), f[i + 1]);
            }
        } else if (kind == "easy") {
            // Builds a^((p^(d/2) - 1)(p^(d/6) + 1)) from two Frobenius maps, one inversion and two
            // products. With d = 12 the exponent is (p^6 - 1)(p^2 + 1): b becomes a^(p^6 - 1), and
            // m is the p^2 power of b times b.
            El a(F), b(F), m(F), inv(F);
            load(a, f[2]);
            ASSERT_EQ(o.frob(a, d / 2, b), 0);
            ASSERT_EQ(o.inv(a, inv), 0);
            ASSERT_EQ(o.mul(b, inv, b), 0);
            ASSERT_EQ(o.frob(b, d / 6, m), 0);
            ASSERT_EQ(o.mul(m, b, m), 0);
            EXPECT_EQ(hexOf(m), f[3]);
        } else if (kind == "unisqr") {
            // The special squaring holds only for unitary elements, so the operand comes from the
            // file and not from a random draw. The general squaring at the end has no such
            // condition and confirms the expected value.
            El m(F), c(F), t(F);
            load(m, f[2]);
            ASSERT_TRUE(qbr::zq::isSexticLayout(F));
            int counter = 5;
            ASSERT_EQ(ZQFieldElementSquareUnitarySexticExtension(m, c, nullptr, 0, &counter), 0);
            EXPECT_EQ(hexOf(c), f[3]);
            // One squaring moves the caller's counter on by two, from 5 to 7; the in-place call
            // below passes no counter at all.
            EXPECT_EQ(counter, 7);
            ASSERT_EQ(o.set(m, t), 0);
            ASSERT_EQ(ZQFieldElementSquareUnitarySexticExtension(t, t, nullptr, 0, nullptr), 0);
            EXPECT_EQ(hexOf(t), f[3]);
            ASSERT_EQ(o.sqr(m, c), 0);
            EXPECT_EQ(hexOf(c), f[3]);
        } else {
            ADD_FAILURE() << "unknown line kind " << kind;
        }
        // An ASSERT in this body returns by itself; this check stops the loop after a fatal
        // failure raised inside a called function or lambda.
        if (HasFatalFailure())
            return;
    }
    for (const char *k : {"nonsquare", "frobx", "mul", "sqr", "inv", "frob", "int", "sqrt", "nonsq", "pow", "easy",
                          "unisqr"})
        EXPECT_GT(seen[k], 0) << "no " << k << " lines";
}

INSTANTIATE_TEST_SUITE_P(Files, ZqTowerVectors, ::testing::ValuesIn(towerFiles()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             // Drops the four characters of ".txt", since a dot is not allowed in
                             // a GoogleTest parameter name.
                             std::string n = info.param.substr(0, info.param.size() - 4);
                             return n;
                         });

// Without files the parameterised suite would have no cases to fail, so the three files per family
// are counted in a test of their own.
TEST(ZqTowerVectorFiles, EveryTowerHasFiles) {
    const auto files = towerFiles();
    for (const char *family : {"bn_", "kss18_", "bls24_"})
        EXPECT_EQ(std::count_if(files.begin(), files.end(),
                                [&](const std::string &n) { return n.rfind(family, 0) == 0; }),
                  3)
            << family;
}

} // namespace
} // namespace zqtk_tower_vectors_test
