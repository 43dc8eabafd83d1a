// The extension fields' edge cases and the field exponentiation methods:
// aliasing of every slot, the 0/1 shortcuts, integer forms, Frobenius images
// of X, square tests and roots, constantMul's shapes, inverses and failures;
// every exponentiation method against ZQFieldElementPowGen, the width
// fallbacks, progress and surrender of the unitary family, the
// fixed-sequence power and its trace, and injected allocation failures.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/counting_memory.h"
#include "unit/zqtk_tower_support.h"

namespace zqtk_tower_test { // file-local names, distinct in a unity build
namespace {

using namespace zqt;

// 64 hex digits starting with B, so the value is 256 bits long. The fixed-sequence test draws its
// exponents below this bound and builds its first refused exponent, 2^256, from its bit length.
constexpr const char *kBnR = "B64000000079827096001E61384E22B4C8340D8B92667F2B964C566A6E148515";

// Frees the BN_CTX when the scope ends, so a failed ASSERT that returns early does not leak it.
// The conversion operator lets an owner stand directly in an OpenSSL argument list.
struct BnCtxOwner {
    BN_CTX *c = BN_CTX_new();
    ~BnCtxOwner() { BN_CTX_free(c); }
    operator BN_CTX *() const { return c; }
};

// Deterministic random elements: every Fp coefficient below p.
class Rng {
public:
    // mt19937_64 is fully specified by the standard, so one seed gives the same draws on each run.
    // The state advances with each draw: adding or reordering draws in a test changes the later
    // values.
    explicit Rng(std::uint64_t seed) : gen_(seed) {}
    // Gives a value in [0, n) by reducing a number that is 64 bits longer than n's byte length,
    // which makes the bias of the reduction negligible. For n = 37 that is 1 + 8 = 9 random bytes
    // reduced mod 37. n must be positive; zero is a possible result.
    Bn below(const BIGNUM *n) {
        const int bytes = BN_num_bytes(n) + 8;
        std::vector<unsigned char> buf(static_cast<size_t>(bytes));
        // One generator call per byte; only the low 8 bits of each 64-bit output are kept.
        for (auto &b : buf)
            b = static_cast<unsigned char>(gen_());
        Bn v(BN_bin2bn(buf.data(), bytes, nullptr));
        BnCtxOwner ctx;
        BN_mod(v.get(), v.get(), n, ctx);
        return v;
    }
    // Draws as many Fp coefficients as the field's total degree, 12 for Fq12 of the bn shape, and
    // lets setFlat hand them down the levels to the prime field. If there were too few, the
    // bounds-checked access in setFlat would throw.
    void element(ZQFieldElement *e, Arith &ar, const BIGNUM *p) {
        std::vector<Bn> c;
        for (ZkU32 i = 0; i < e->field->totalDegree; ++i)
            c.push_back(below(p));
        size_t at = 0;
        setFlat(e, ar, c, at);
    }

private:
    std::mt19937_64 gen_;
};

// Both elements must belong to one field, because the slot is taken from a. The flag starts at -1,
// so a slot that reports success without writing it does not pass as equal. EXPECT is used since
// ASSERT cannot return from a function with a result.
bool same(const ZQFieldElement *a, const ZQFieldElement *b) {
    int flag = -1;
    EXPECT_EQ(a->field->ctx->ops.equals(a, b, &flag), 0);
    return flag == 1;
}

// A unitary element of a degree-6 top level: f^((q^3 - 1)(q + 1)).
void unitary(const El &f, El &m) {
    // With d the total degree over Fp, q is p^(d/6). For d = 12 the steps use p^6 = q^3 and p^2 =
    // q; for d = 24 they use p^12 and p^4. f must be non-zero, or the inversion fails. An ASSERT
    // that fails here leaves only this helper, not the calling test.
    const ZQFieldOps &o = f.ops();
    const int d = static_cast<int>(f.get()->field->totalDegree);
    El inv(f.get()->field), b(f.get()->field);
    ASSERT_EQ(o.frob(f, d / 2, b), 0);
    ASSERT_EQ(o.inv(f, inv), 0);
    // b = f^(p^(d/2)) / f, which is f^(q^3 - 1).
    ASSERT_EQ(o.mul(b, inv, b), 0);
    ASSERT_EQ(o.frob(b, d / 6, m), 0);
    // m = b^q * b = b^(q + 1). Since q^6 - 1 = (q^3 - 1)(q + 1)(q^2 - q + 1), the result satisfies
    // m^(q^2 - q + 1) = 1, the property the unitary methods rely on.
    ASSERT_EQ(o.mul(m, b, m), 0);
}

// The member order matters: the tower is built from ar and p, so they must be declared first, and
// it is destroyed before the arithmetic it was created with.
struct Built {
    Arith ar;
    Bn p;
    Tower tower;
    // The family selects only the shape. The prime is a separate hex string, so a test can put a
    // small prime under a large family's tower.
    Built(const std::string &family, const char *prime) : p(bnHex(prime)), tower(ar, p.get(), towerShape(family)) {}
};

// ---- the extension slots ----

TEST(ZqTowerSlots, EverySlotGivesTheSameResultWhenItsResultIsAnInput) {
    for (const char *family : {"bn", "kss18", "bls24"}) {
        // The strings are hex: 25 is 37 and 3D is 61. The bottom levels need suitable
        // non-residues: 2 is no square mod 37, 5 is no cube mod 37 (5^12 = 10, not 1), and 7 is no
        // square mod 61. Another prime has to keep these properties.
        Built b(family, family == std::string("bn") ? "25" : (family == std::string("kss18") ? "25" : "3D"));
        Rng rng(7);
        for (const LevelSpec &l : towerShape(family)) {
            SCOPED_TRACE(std::string(family) + " " + l.name);
            ZQField *F = b.tower.field(l.name);
            const ZQFieldOps &o = F->ctx->ops;
            El a(F), c(F), want(F), t(F);
            rng.element(a, b.ar, b.p.get());
            rng.element(c, b.ar, b.p.get());
            using Bin = std::function<int(const ZQFieldElement *, const ZQFieldElement *, ZQFieldElement *)>;
            const std::vector<std::pair<const char *, Bin>> binary = {
                {"add", o.add}, {"sub", o.sub}, {"mul", o.mul}, {"div", o.div}, {"subfieldMul", o.subfieldMul}};
            // The reference result goes to a separate element. Then t takes the role of the first
            // operand and of the result, and after that of the second operand and the result. A
            // slot that writes part of its result before it has read all inputs gives a different
            // value here.
            for (const auto &[name, op] : binary) {
                SCOPED_TRACE(name);
                ASSERT_EQ(op(a, c, want), 0);
                ASSERT_EQ(o.set(a, t), 0);
                ASSERT_EQ(op(t, c, t), 0);
                EXPECT_TRUE(same(t, want));
                ASSERT_EQ(o.set(c, t), 0);
                ASSERT_EQ(op(a, t, t), 0);
                EXPECT_TRUE(same(t, want));
            }
            ASSERT_EQ(o.mul(a, a, want), 0);
            ASSERT_EQ(o.set(a, t), 0);
            ASSERT_EQ(o.mul(t, t, t), 0); // both operands and the result one element
            EXPECT_TRUE(same(t, want));
            using Un = std::function<int(const ZQFieldElement *, ZQFieldElement *)>;
            // Frobenius power 5 is larger than the degree of any single level, 2 or 3, so it also
            // exercises the reduction of the power. The wrappers give slots with extra arguments
            // the common one-input signature.
            const std::vector<std::pair<const char *, Un>> unary = {
                {"neg", o.neg},
                {"sqr", o.sqr},
                {"inv", o.inv},
                {"divByTwo", o.divByTwo},
                {"set", o.set},
                {"frob 1", [&](const ZQFieldElement *x, ZQFieldElement *r) { return o.frob(x, 1, r); }},
                {"frob 5", [&](const ZQFieldElement *x, ZQFieldElement *r) { return o.frob(x, 5, r); }},
                {"sqroot", [&](const ZQFieldElement *x, ZQFieldElement *r) {
                     // Squaring first guarantees that a root exists. Either of the two roots may
                     // come back; the comparison only needs the same choice for the same square.
                     El s(F);
                     int st = o.sqr(x, s);
                     return st != 0 ? st : o.sqroot(s, r);
                 }},
                {"constantMul",
                 [&](const ZQFieldElement *x, ZQFieldElement *r) { return o.constantMul(F, x, r, 0); }}};
            for (const auto &[name, op] : unary) {
                SCOPED_TRACE(name);
                // The operand of constantMul lives one level below F, so a, t and want do not fit
                // and this branch works with elements of its own.
                if (std::string(name) == "constantMul") {
                    // constantMul multiplies elements of F's subfield by F's non-residue
                    const ZQFieldOps &k = F->subfield->ctx->ops;
                    El x(F->subfield), r(F->subfield), r2(F->subfield);
                    rng.element(x, b.ar, b.p.get());
                    ASSERT_EQ(k.constantMul(F, x, r, 0), 0);
                    ASSERT_EQ(k.set(x, r2), 0);
                    ASSERT_EQ(k.constantMul(F, r2, r2, 0), 0);
                    EXPECT_TRUE(same(r, r2));
                    // The special product must agree with an ordinary multiplication by the stored
                    // non-residue, both for the small numbers of the bottom level and for the
                    // generator X used by the levels above it.
                    El full(F->subfield);
                    ASSERT_EQ(k.mul(x, F->nonResidue, full), 0);
                    EXPECT_TRUE(same(r, full));
                    continue;
                }
                ASSERT_EQ(op(a, want), 0);
                ASSERT_EQ(o.set(a, t), 0);
                // t is input and result at once; want was computed with the two kept apart.
                ASSERT_EQ(op(t, t), 0);
                EXPECT_TRUE(same(t, want));
            }
        }
    }
}

// Multiplying by 0 or 1 and squaring them may be answered without the full formulas, so these
// inputs are checked from both operand sides and on all three levels of the bn shape over 37.
TEST(ZqTowerSlots, ShortcutsForZeroAndOne) {
    Built b("bn", "25");
    Rng rng(3);
    for (const char *level : {"Fq2", "Fq6", "Fq12"}) {
        SCOPED_TRACE(level);
        ZQField *F = b.tower.field(level);
        const ZQFieldOps &o = F->ctx->ops;
        // zero is never written: a newly created element is expected to be zero, and the isZero
        // check below confirms it.
        El a(F), zero(F), one(F), r(F);
        rng.element(a, b.ar, b.p.get());
        ASSERT_EQ(o.setOne(one), 0);
        ASSERT_EQ(o.mul(one, a, r), 0);
        EXPECT_TRUE(same(r, a));
        ASSERT_EQ(o.mul(a, one, r), 0);
        EXPECT_TRUE(same(r, a));
        ASSERT_EQ(o.mul(zero, a, r), 0);
        EXPECT_TRUE(same(r, zero));
        ASSERT_EQ(o.mul(a, zero, r), 0);
        EXPECT_TRUE(same(r, zero));
        ASSERT_EQ(o.sqr(zero, r), 0);
        EXPECT_TRUE(same(r, zero));
        ASSERT_EQ(o.sqr(one, r), 0);
        EXPECT_TRUE(same(r, one));
        // Starts at 0 so that the expected 1 has to come from the slot.
        int flag = 0;
        ASSERT_EQ(o.isOne(one, &flag), 0);
        EXPECT_EQ(flag, 1);
        ASSERT_EQ(o.isZero(zero, &flag), 0);
        EXPECT_EQ(flag, 1);
        // the fixed products agree without taking the shortcuts
        ASSERT_EQ(qbr::zq::mulFixed(one, a, r), 0);
        EXPECT_TRUE(same(r, a));
        ASSERT_EQ(qbr::zq::mulFixed(zero, a, r), 0);
        EXPECT_TRUE(same(r, zero));
        ASSERT_EQ(qbr::zq::sqrFixed(one, r), 0);
        EXPECT_TRUE(same(r, one));
    }
}

// The integer form of an element is the number whose base-p digits are its Fp coefficients, least
// significant first, so valid forms run from 0 to q - 1 for a field of order q. The test converts
// in both directions and then probes the two ends of that range.
TEST(ZqTowerSlots, IntegerFormsAndTheirBounds) {
    Arith ar;
    Bn p = bnWord(37);
    Tower t(ar, p.get(), towerShape("kss18"));
    struct Case {
        const char *level;
        unsigned long z;   // integer form
        const char *flat;  // its coefficients
    };
    // c0 + c1 p (+ c2 p^2): p is X, p^2 is X^2
    const Case cases[] = {{"Fp3", 37, "0,1,0"},
                          {"Fp3", 37 * 37, "0,0,1"},
                          {"Fp3", 5 + 7 * 37 + 11 * 37 * 37, "5,7,b"},
                          {"Fp9", 37 * 37 * 37, "0,0,0,1,0,0,0,0,0"}};
    // With p = 37, 5 + 7*37 + 11*1369 = 15323 has the digits 5, 7 and 11, printed in hex as 5,7,b.
    // In Fp9 the first three digits fill the lowest Fp3 coefficient, so 37^3 = 50653 sets the
    // fourth digit, the start of the second one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flat);
        ZQField *F = t.field(c.level);
        El e(F);
        Bn zb = bnWord(c.z);
        Z z(ar.mp(), zb.get());
        ASSERT_EQ(e.ops().fromZQZ(z, e), 0);
        EXPECT_EQ(flatHex(e, ar), c.flat);
        Z back(ar.mp());
        ASSERT_EQ(e.ops().toZQZ(e, back), 0);
        EXPECT_TRUE(bnEq(back.bn().get(), zb.get()));
    }
    // a negative integer, and the order itself, are no integer forms
    for (const char *level : {"Fp3", "Fp9", "Fp18"}) {
        ZQField *F = t.field(level);
        El e(F), before(F);
        Rng rng(1);
        // A random value in e, with a copy in before, makes a partial write visible when the
        // conversion is refused.
        rng.element(e, ar, p.get());
        ASSERT_EQ(e.ops().set(e, before), 0);
        Bn neg = bnWord(1);
        BN_set_negative(neg.get(), 1);
        Z zn(ar.mp(), neg.get());
        EXPECT_EQ(e.ops().fromZQZ(zn, e), ZK_ERROR_INVALID_INPUT);
        EXPECT_TRUE(same(e, before)) << "written on failure";
        Z zq(ar.mp());
        // The order is one past the largest form. For Fp3 it is 50653, which is refused, while
        // 50652 is accepted and has the digits 36, 36, 36.
        ASSERT_EQ(ZQZQZToZQZ(F->order, zq), 0);
        EXPECT_EQ(e.ops().fromZQZ(zq, e), ZK_ERROR_INVALID_INPUT);
        EXPECT_TRUE(same(e, before));
        ASSERT_EQ(ZQZSubtractUI(F->order, 1, zq), 0);
        EXPECT_EQ(e.ops().fromZQZ(zq, e), 0); // q - 1: every coefficient p - 1
    }
    // the octet form of the degree-18 field is the byte length of p^18
    El top(t.top());
    ZkU32 len = 0;
    ASSERT_EQ(ZQFieldElementOctetLength(top, &len), 0);
    Bn q = bnWord(37);
    BnCtxOwner bc;
    // 37^18 has 94 bits, so the expected length is 12 bytes. It is the length of the whole
    // integer, not one byte for each of the 18 coefficients.
    BN_exp(q.get(), q.get(), bnWord(18).get(), bc);
    EXPECT_EQ(len, static_cast<ZkU32>(BN_num_bytes(q.get())));
}

TEST(ZqTowerSlots, FrobeniusImagesOfX) {
    Arith ar;
    Bn p = bnWord(13);
    Tower bn(ar, p.get(), towerShape("bn"));
    ZQField *fq2 = bn.field("Fq2");
    // In Fq2 = Fp[X]/(X^2 - 2) over 13, X^13 = 2^6 * X = 64X = 12X = -X. An odd power of the
    // Frobenius therefore gives 0,c and an even one gives X back.
    for (int i = 0; i <= 5; ++i) {
        El c(fq2);
        ASSERT_EQ(ZQFq2ElementFrobOnX(i, c), 0);
        EXPECT_EQ(flatHex(c, ar), i % 2 == 1 ? "0,c" : "0,1") << i;
    }
    El neg(fq2);
    EXPECT_EQ(ZQFq2ElementFrobOnX(-1, neg), ZK_ERROR_INVALID_INPUT);
    // Fp3 over Fp (p = 1 mod 3): Frob(X, 1) = xi^((p-1)/3) X, Frob(X, 2) = xi^(2(p-1)/3) X
    Bn p37 = bnWord(37);
    Tower kss(ar, p37.get(), towerShape("kss18"));
    ZQField *fp3 = kss.field("Fp3");
    const unsigned long g1 = 1, xi = 5;
    unsigned long gamma = g1;
    // Twelve multiplications give 5^12 = 10 mod 37. The expected images are thus 0,a,0 for power 1
    // and, from 10^2 = 100 = 26, 0,1a,0 for power 2. For power 3 the factor is 10^3 = 1000 = 1 mod
    // 37.
    for (int k = 0; k < 12; ++k)
        gamma = gamma * xi % 37; // 5^12 = 5^((37-1)/3)
    El x(fp3), r(fp3);
    ASSERT_EQ(setOneAt(x, 1), 0);
    ASSERT_EQ(x.ops().frob(x, 1, r), 0);
    char want[32];
    // %lx writes lowercase hex without leading zeros, which is how flatHex prints a coefficient.
    std::snprintf(want, sizeof want, "0,%lx,0", gamma);
    EXPECT_EQ(flatHex(r, ar), want);
    ASSERT_EQ(x.ops().frob(x, 2, r), 0);
    std::snprintf(want, sizeof want, "0,%lx,0", gamma * gamma % 37);
    EXPECT_EQ(flatHex(r, ar), want);
    ASSERT_EQ(x.ops().frob(x, 3, r), 0); // i = d copies
    EXPECT_EQ(flatHex(r, ar), "0,1,0");
    ASSERT_EQ(x.ops().frob(x, 0, r), 0);
    EXPECT_EQ(flatHex(r, ar), "0,1,0");
}

// For p = 2 mod 3 the Frobenius does not just scale X but swaps the places of X and X^2: 11 = 3*3
// + 2, so X^11 = xi^3 * X^2. This needs other code than the case p = 1 mod 3, so slot and helper
// are compared with real powers.
TEST(ZqTowerSlots, FrobeniusOverAPrimeTwoModThree) {
    // p = 11 (2 mod 3): Fq2 = Fp[u]/(u^2 - 2), and a cubic level over Fq2
    // whose non-residue xi is a non-cube of Fq2 (every element of Fp is a
    // cube).  X^p = xi^((p-2)/3) X^2; the Frobenius is the p-th power.
    Arith ar;
    Bn p = bnWord(11);
    Tower t(ar, p.get(), {{"Fq2", "Fp", 2, 2}});
    ZQField *fq2 = t.field("Fq2");
    const ZQFieldOps &k = fq2->ctx->ops;
    El xi(fq2), c(fq2);
    // The multiplicative group of Fq2 has 120 elements, so a non-zero xi is a cube exactly when
    // xi^40 = 1.
    Bn third = bnWord((121 - 1) / 3);
    Z zt(ar.mp(), third.get());
    bool found = false;
    // Tries c0 + u for c0 = 0, 1, ... and stops with xi still holding the hit. u itself is a cube,
    // since u^40 = 2^20 = 1 mod 11; 1 + u is not, so the search ends at c0 = 1.
    for (unsigned c0 = 0; c0 < 11 && !found; ++c0) {
        ASSERT_EQ(k.setUI(c0, xi), 0);
        // Comes after setUI, which sets the element to a prime-field value; the coefficient of u
        // is added to that.
        ASSERT_EQ(setOneAt(xi, 1), 0);
        ASSERT_EQ(ZQFieldElementPowGen(xi, zt, c), 0);
        int one = 0;
        ASSERT_EQ(k.isOne(c, &one), 0);
        found = one == 0;
    }
    ASSERT_TRUE(found);
    // The level is built by hand because a LevelSpec can express only a small number or the
    // generator X as non-residue, not a general element such as 1 + u.
    ZQFieldCtx *ctx = nullptr;
    ASSERT_EQ(ZQCreateFieldCtx(ar.ctx(), &ctx), 0);
    ASSERT_EQ(ZQInitFq3Context(ctx), 0);
    Z pz(ar.mp(), p.get());
    ZQField *F = nullptr;
    ASSERT_EQ(ZQCreateField(ctx, pz, fq2, 3, 0, xi, &F), 0);
    {
        // The inner scope ends the life of the elements of F before F is destroyed below.
        Rng rng(9);
        El a(F), r(F), want(F), x(F);
        rng.element(a, ar, p.get());
        ASSERT_EQ(setOneAt(x, 1), 0);
        // Powers 0 to 6 cover the identity at both ends: F has total degree 6 over Fp, so raising
        // to 11^6 returns the element. Both the slot on a random a and the direct image of X are
        // checked against the general power with exponent 11^i.
        for (int i = 0; i <= 6; ++i) {
            SCOPED_TRACE("power " + std::to_string(i));
            Bn e = bnWord(11);
            BnCtxOwner bc;
            BN_exp(e.get(), e.get(), bnWord(static_cast<unsigned long>(i)).get(), bc);
            Z ze(ar.mp(), e.get());
            ASSERT_EQ(a.ops().frob(a, i, r), 0);
            ASSERT_EQ(ZQFieldElementPowGen(a, ze, want), 0);
            EXPECT_TRUE(same(r, want));
            ASSERT_EQ(ZQFq3ElementFrobOnX(i, r), 0);
            ASSERT_EQ(ZQFieldElementPowGen(x, ze, want), 0);
            EXPECT_TRUE(same(r, want));
        }
    }
    // Field before context, and both before the tower t, whose Fq2 is the base of F.
    ZQDestroyField(&F);
    ZQDestroyFieldCtx(&ctx);
}

// Small primes allow the expected answers to be worked out by hand or tested over all prime-field
// values. Roots are verified by squaring them, because either sign is a correct answer.
TEST(ZqTowerSlots, SquareTestsNonSquaresAndRoots) {
    Arith ar;
    Bn p = bnWord(13);
    Tower bn(ar, p.get(), towerShape("bn"));
    ZQField *fq2 = bn.field("Fq2");
    const ZQFieldOps &o = fq2->ctx->ops;
    // c1 = 0 is always a square in Fq2
    for (unsigned v = 0; v < 13; ++v) {
        // Non-squares of Fp are included on purpose: 2 has no root mod 13, but in Fq2 it is X^2,
        // so a root with a non-zero second coefficient exists.
        El a(fq2);
        ASSERT_EQ(o.setUI(v, a), 0);
        int flag = -1;
        ASSERT_EQ(o.isSqr(a, &flag), 0);
        EXPECT_EQ(flag, 1) << v;
        El r(fq2), check(fq2);
        ASSERT_EQ(o.sqroot(a, r), 0) << v; // the a1 = 0 case answered directly
        ASSERT_EQ(o.sqr(r, check), 0);
        EXPECT_TRUE(same(check, a)) << v;
    }
    // X: the square test of -beta in Fp (beta = 2, -2 = 11 is no square mod 13)
    El x(fq2);
    ASSERT_EQ(setOneAt(x, 1), 0);
    int flag = -1;
    ASSERT_EQ(o.isSqr(x, &flag), 0);
    EXPECT_EQ(flag, 0);
    El r(fq2), before(fq2);
    ASSERT_EQ(o.setOne(r), 0);
    ASSERT_EQ(o.set(r, before), 0);
    EXPECT_EQ(o.sqroot(x, r), ZK_ERROR_INVALID_INPUT);
    // the cubic levels: a non-square is refused, 1 is its own root
    for (const char *level : {"Fq6"}) {
        ZQField *F = bn.field(level);
        El n(F), root(F), one(F);
        // X is no square in Fq2, and an extension of odd degree 3 cannot give it a root, so the
        // same value embedded in Fq6 is still a non-square.
        ASSERT_EQ(F->ctx->ops.generateNonSquare(n), 0);
        EXPECT_EQ(flatHex(n, ar), "0,1,0,0,0,0"); // (X of Fq2, 0, 0)
        EXPECT_EQ(F->ctx->ops.sqroot(n, root), ZK_ERROR_INVALID_INPUT);
        ASSERT_EQ(F->ctx->ops.setOne(one), 0);
        ASSERT_EQ(F->ctx->ops.sqroot(one, root), 0);
        EXPECT_TRUE(same(root, one));
        El zero(F);
        ASSERT_EQ(F->ctx->ops.isSqr(zero, &flag), 0);
        EXPECT_EQ(flag, 1);
        ASSERT_EQ(F->ctx->ops.sqroot(zero, root), 0);
        EXPECT_TRUE(same(root, zero));
    }
    // Fp3: c0 alone is a square exactly when it is one in Fp
    Bn p37 = bnWord(37);
    Tower kss(ar, p37.get(), towerShape("kss18"));
    ZQField *fp3 = kss.field("Fp3");
    for (unsigned v = 1; v < 37; ++v) {
        El a(fp3);
        ASSERT_EQ(fp3->ctx->ops.setUI(v, a), 0);
        ASSERT_EQ(fp3->ctx->ops.isSqr(a, &flag), 0);
        // Euler's criterion with (37 - 1)/2 = 18: v^18 is 1 for a square and 36 for a non-square,
        // for example 36 for v = 2. The loop starts at 1 because 0^18 = 0 would read as a
        // non-square although zero counts as a square.
        unsigned long s = 1;
        for (int k = 0; k < 18; ++k)
            s = s * v % 37;
        EXPECT_EQ(flag, s == 1 ? 1 : 0) << v;
    }
}

TEST(ZqTowerSlots, ConstantMulShapesAndTheInverseOfX) {
    Arith ar;
    Bn p = bnWord(37);
    Tower kss(ar, p.get(), towerShape("kss18"));
    ZQField *fp3 = kss.field("Fp3");
    ZQField *fp9 = kss.field("Fp9"); // generator flag set: its non-residue is X of Fp3
    const ZQFieldOps &o = fp3->ctx->ops;
    El a(fp3), r(fp3);
    // a = 3 + 4X + 6X^2. Multiplying by X moves the coefficients up one place, and X^3 = 5 turns
    // the top one into 6*5 = 30, hex 1e, in the lowest place.
    setHex(a, ar, "3,4,6");
    ASSERT_EQ(o.constantMul(fp9, a, r, 0), 0);
    EXPECT_EQ(flatHex(r, ar), "1e,3,4"); // (xi a2, a0, a1), xi = 5
    // In place and with pool argument 1: the shift must not overwrite a coefficient that it still
    // has to read.
    ASSERT_EQ(o.constantMul(fp9, a, a, 1), 0);
    EXPECT_EQ(flatHex(a, ar), "1e,3,4");
    // without the generator flag: a product by the non-residue
    ZQFieldCtx *ctx = nullptr;
    ASSERT_EQ(ZQCreateFieldCtx(ar.ctx(), &ctx), 0);
    ASSERT_EQ(ZQInitFq2Context(ctx), 0);
    // The non-residue 2 + X is neither a small number nor the generator alone. g serves only to
    // carry it and generator flag 0 into constantMul; no element of g is created.
    El nr(fp3);
    setHex(nr, ar, "2,1,0");
    Z pz(ar.mp(), p.get());
    ZQField *g = nullptr;
    ASSERT_EQ(ZQCreateField(ctx, pz, fp3, 2, 0, nr, &g), 0);
    setHex(a, ar, "3,4,6");
    El want(fp3);
    ASSERT_EQ(o.mul(a, nr, want), 0);
    ASSERT_EQ(o.constantMul(g, a, r, 0), 0);
    EXPECT_TRUE(same(r, want));
    ASSERT_EQ(o.constantMul(g, a, a, 0), 0);
    EXPECT_TRUE(same(a, want));
    ZQDestroyField(&g);
    ZQDestroyFieldCtx(&ctx);
    // X^-1 = xi^-1 X^2 in Fp3 (5^-1 = 15 mod 37)
    El x(fp3), inv(fp3);
    // X * X^2 = 5, so the inverse of X is 5^-1 * X^2. Since 5 * 15 = 75 = 1 mod 37, the last
    // coefficient is 15, hex f.
    ASSERT_EQ(setOneAt(x, 1), 0);
    ASSERT_EQ(o.inv(x, inv), 0);
    EXPECT_EQ(flatHex(inv, ar), "0,0,f");
    // zero has no inverse: the prime field's status
    El zero(fp3), out(fp3);
    EXPECT_EQ(o.inv(zero, out), ZK_ERROR_NO_INVERSE);
    EXPECT_EQ(o.div(x, zero, out), ZK_ERROR_NO_INVERSE);
    ZQField *fp18 = kss.field("Fp18");
    // A new element is zero. The failed inversion in Fp has to come up unchanged through Fp3 and
    // Fp9 to the top level.
    El z18(fp18), o18(fp18);
    EXPECT_EQ(fp18->ctx->ops.inv(z18, o18), ZK_ERROR_NO_INVERSE);
}

TEST(ZqTowerSlots, ScratchPoolsAndBusyPools) {
    Built b("bn", towerPrime("bn"));
    // These numbers fix how many temporaries the quadratic and cubic levels keep for reuse; the
    // prime field keeps none. A formula that needs more or fewer temporaries changes them together
    // with its context.
    EXPECT_EQ(b.tower.field("Fq2")->scratchCount, 7u);
    EXPECT_EQ(b.tower.field("Fq6")->scratchCount, 10u);
    EXPECT_EQ(b.tower.fp()->scratchCount, 0u);
    Rng rng(11);
    ZQField *F = b.tower.top();
    const ZQFieldOps &o = F->ctx->ops;
    El a(F), c(F), mul(F), sqr(F), inv(F), r(F);
    rng.element(a, b.ar, b.p.get());
    rng.element(c, b.ar, b.p.get());
    // Reference results taken while the pools are free, to be compared with the same operations
    // once they are busy.
    ASSERT_EQ(o.mul(a, c, mul), 0);
    ASSERT_EQ(o.sqr(a, sqr), 0);
    ASSERT_EQ(o.inv(a, inv), 0);
    // every level's pool held (by this thread: the held flag refuses a second
    // taking): the products work on fresh temporaries
    std::vector<ZQField *> held;
    for (const char *level : {"Fq2", "Fq6", "Fq12"}) {
        ZQField *f = b.tower.field(level);
        ASSERT_TRUE(f->scratch.tryTake(b.ar.ctx()->threads));
        held.push_back(f);
    }
    ASSERT_EQ(o.mul(a, c, r), 0);
    EXPECT_TRUE(same(r, mul));
    ASSERT_EQ(o.sqr(a, r), 0);
    EXPECT_TRUE(same(r, sqr));
    ASSERT_EQ(o.inv(a, r), 0);
    EXPECT_TRUE(same(r, inv));
    El m(F), s(F), s2(F);
    unitary(a, m);
    // The unitary squaring agrees with the general one only on unitary input, which is why m is
    // built first. The second call squares m onto itself.
    ASSERT_EQ(o.sqr(m, s), 0);
    ASSERT_EQ(ZQFieldElementSquareUnitarySexticExtension(m, s2, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(same(s, s2));
    ASSERT_EQ(ZQFieldElementSquareUnitarySexticExtension(m, m, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(same(m, s));
    for (ZQField *f : held)
        f->scratch.give(b.ar.ctx()->threads);
    // After the pools are given back, the ordinary path must work again with the same result.
    ASSERT_EQ(o.mul(a, c, r), 0);
    EXPECT_TRUE(same(r, mul));
}

// ---- exponentiation ----

class ZqFieldPow : public ::testing::Test {
protected:
    // A new fixture is made for each test, so each one starts from seed 21 and its own tower,
    // whatever ran before it.
    ZqFieldPow() : b_("bn", towerPrime("bn")), rng_(21) {}
    ZQField *top() { return b_.tower.top(); }
    // The bound is 2^bits, so the result lies in [0, 2^bits) and may have fewer bits than asked
    // for.
    Bn randomBits(int bits) {
        Bn one = bnWord(1);
        Bn bound(BN_new());
        BN_lshift(bound.get(), one.get(), bits);
        return rng_.below(bound.get());
    }
    Built b_;
    Rng rng_;
};

// The shared exponent set: 0, which must give one, 1, the negative -5, which needs an inverse, and
// two random values. The callable leaves their length to the caller and is called exactly twice.
std::vector<Bn> exponents(std::function<Bn()> random) {
    std::vector<Bn> es;
    es.push_back(bnWord(0));
    es.push_back(bnWord(1));
    Bn m5 = bnWord(5);
    BN_set_negative(m5.get(), 1);
    es.push_back(std::move(m5));
    for (int i = 0; i < 2; ++i)
        es.push_back(random());
    return es;
}

TEST_F(ZqFieldPow, EveryMethodEqualsTheGeneralMethod) {
    ZQField *F = top();
    Arith &ar = b_.ar;
    El f(F), a(F), m(F), want(F), r(F);
    rng_.element(f, ar, b_.p.get());
    a.ops().set(f, a);
    unitary(f, m);
    for (const Bn &e : exponents([&] { return randomBits(256); })) {
        SCOPED_TRACE(hex(e.get()));
        Z ze(ar.mp(), e.get());
        // Each method runs on a general element and on a unitary one; the methods of the unitary
        // family run only on m.
        for (const El *base : {&a, &m}) {
            const bool isUnitary = base == &m;
            ASSERT_EQ(ZQFieldElementPowGen(*base, ze, want), 0);
            // comb over (w, b)
            for (ZkU32 w : {2u, 3u, 4u, 5u}) {
                // 256 just holds the largest random exponent, while 300 leaves unused high
                // positions that must not change the result.
                for (ZkU32 bits : {256u, 300u}) {
                    SCOPED_TRACE("comb w " + std::to_string(w) + " b " + std::to_string(bits));
                    ZQFieldPrecompEntry *table = nullptr;
                    ASSERT_EQ(ZQFieldElementBuildPrecompTableCombMethod(*base, w, bits, &table), 0);
                    ASSERT_EQ(ZQFieldElementPowCombMethodTableInput(*base, ze, static_cast<int>(w),
                                                                    static_cast<int>(bits), table, r),
                              0);
                    EXPECT_TRUE(same(r, want));
                    // The Precomp entry point must give the same power from the same table;
                    // further down it is also called with width 0 and no table.
                    ASSERT_EQ(ZQFieldElementPowPrecompCombMethod(*base, ze, static_cast<int>(w),
                                                                 static_cast<int>(bits), table, r),
                              0);
                    EXPECT_TRUE(same(r, want));
                    ASSERT_EQ(ZQFieldElementDestroyPrecompTableCombMethod(w, &table), 0);
                    EXPECT_EQ(table, nullptr);
                    if (isUnitary) {
                        ASSERT_EQ(ZQFieldElementBuildPrecompTableCombMethodUnitarySexticExtension(*base, w, bits,
                                                                                                 &table),
                                  0);
                        int counter = 0;
                        ASSERT_EQ(ZQFieldElementPowCombMethodTableInputUnitarySexticExtension(
                                      *base, ze, static_cast<int>(w), static_cast<int>(bits), table, r, nullptr, 0,
                                      &counter),
                                  0);
                        EXPECT_TRUE(same(r, want));
                        // Columns are bits / w rounded up: w = 3 and 256 bits give 86 columns and
                        // 1 + 3*86 = 259 steps. The count is the same for all exponents, 0
                        // included, so it depends on the table's shape and not on the exponent.
                        const int d = static_cast<int>((bits + w - 1) / w);
                        EXPECT_EQ(counter, 1 + 3 * d); // a start step, then per column one step and a squaring's two
                        // The general comb destroyer also frees the unitary table, so the two
                        // builders have to keep one layout for a given w.
                        ASSERT_EQ(ZQFieldElementDestroyPrecompTableCombMethod(w, &table), 0);
                    }
                }
            }
            // sliding window over w, with the width fallback below 2
            for (ZkU32 w : {0u, 1u, 2u, 3u, 4u, 6u}) {
                SCOPED_TRACE("sliding w " + std::to_string(w));
                ASSERT_EQ(ZQFieldElementPowSlidingWindow(*base, ze, w, r), 0);
                EXPECT_TRUE(same(r, want));
                ZQFieldPrecompEntry *table = nullptr;
                // Widths 0 and 1 have no table. The pointer stays null, and the Precomp call below
                // must still return the right power by its fallback.
                if (w >= 2) {
                    ASSERT_EQ(ZQFieldElementBuildPrecompTableSlidingWindow(*base, static_cast<int>(w), &table), 0);
                    ASSERT_EQ(ZQFieldElementPowSlidingWindowTableInput(*base, ze, static_cast<int>(w), table, r), 0);
                    EXPECT_TRUE(same(r, want));
                }
                ASSERT_EQ(ZQFieldElementPowPrecompSlidingWindow(*base, ze, w, table, r), 0);
                EXPECT_TRUE(same(r, want));
                ZQFieldElementDestroyPrecompTableSlidingWindow(static_cast<int>(w), &table);
            }
            // Width 0 with a null table must lead to another method, not to a table access.
            ASSERT_EQ(ZQFieldElementPowPrecompCombMethod(*base, ze, 0, 256, nullptr, r), 0);
            EXPECT_TRUE(same(r, want));
            if (isUnitary) {
                // The widths start at 3 because the NAF table builder refuses 2, as the fallback
                // test checks.
                for (int w : {3, 4, 5}) {
                    SCOPED_TRACE("naf w " + std::to_string(w));
                    ASSERT_EQ(ZQFieldElementPowNAFwUnitarySexticExtension(ze, static_cast<ZkU32>(w), *base, r, nullptr,
                                                                          0, nullptr),
                              0);
                    EXPECT_TRUE(same(r, want));
                    ZQFieldPrecompEntry *table = nullptr;
                    ASSERT_EQ(ZQFieldElementBuildPrecompTableNAFwUnitarySexticExtension(*base, w, &table), 0);
                    ASSERT_EQ(ZQFieldElementPowNAFwTableInputUnitarySexticExtension(ze, w, *base, table, r, nullptr,
                                                                                    0, nullptr),
                              0);
                    EXPECT_TRUE(same(r, want));
                    ZQFieldElementDestroyPrecompTableNAFwUnitarySexticExtension(static_cast<ZkU32>(w), &table);
                    EXPECT_EQ(table, nullptr);
                }
                ASSERT_EQ(ZQFieldElementPowPrecompCombMethodUnitarySexticExtension(*base, ze, 0, 256, nullptr, r,
                                                                                  nullptr, 0, nullptr),
                          0);
                EXPECT_TRUE(same(r, want));
            }
            // in place
            El t(F);
            // Base and result are the same element, so the method must not lose the base while it
            // still needs it.
            ASSERT_EQ(t.ops().set(*base, t), 0);
            ASSERT_EQ(ZQFieldElementPowSlidingWindow(t, ze, 4, t), 0);
            EXPECT_TRUE(same(t, want));
        }
    }
}

TEST_F(ZqFieldPow, ShamirEqualsTwoGeneralPowers) {
    ZQField *F = top();
    Arith &ar = b_.ar;
    El a(F), b(F), pa(F), pb(F), want(F), r(F);
    rng_.element(a, ar, b_.p.get());
    rng_.element(b, ar, b_.p.get());
    // Five exponents for each base give 25 pairs, among them 0 with 0, which must give one, and -5
    // with -5, which needs both inverses.
    const auto es = exponents([&] { return randomBits(200); });
    for (const Bn &e1 : es)
        for (const Bn &e2 : es) {
            SCOPED_TRACE(hex(e1.get()) + " " + hex(e2.get()));
            Z z1(ar.mp(), e1.get()), z2(ar.mp(), e2.get());
            ASSERT_EQ(ZQFieldElementPowGen(a, z1, pa), 0);
            ASSERT_EQ(ZQFieldElementPowGen(b, z2, pb), 0);
            ASSERT_EQ(a.ops().mul(pa, pb, want), 0);
            ASSERT_EQ(ZQFieldElementPowMultiShamir(a, z1, b, z2, r), 0);
            EXPECT_TRUE(same(r, want));
        }
}

// Checks the limits of the table widths and of the comb's bit budget. Refusals must come back as a
// status, without a table left behind.
TEST_F(ZqFieldPow, WidthFallbacksAndBudgets) {
    ZQField *F = top();
    Arith &ar = b_.ar;
    El a(F), m(F), r(F), want(F);
    rng_.element(a, ar, b_.p.get());
    unitary(a, m);
    ZQFieldPrecompEntry *table = nullptr;
    // builders below their least width and at widths whose 2^w does not fit
    EXPECT_EQ(ZQFieldElementBuildPrecompTableCombMethod(a, 1, 256, &table), ZK_ERROR_MEMORY);
    EXPECT_EQ(ZQFieldElementBuildPrecompTableCombMethod(a, 31, 256, &table), ZK_ERROR_MEMORY);
    EXPECT_EQ(ZQFieldElementBuildPrecompTableCombMethod(a, 40, 256, &table), ZK_ERROR_MEMORY);
    EXPECT_EQ(ZQFieldElementBuildPrecompTableSlidingWindow(a, 1, &table), ZK_ERROR_MEMORY);
    EXPECT_EQ(ZQFieldElementBuildPrecompTableSlidingWindow(a, 31, &table), ZK_ERROR_MEMORY);
    EXPECT_EQ(ZQFieldElementBuildPrecompTableNAFwUnitarySexticExtension(m, 2, &table), ZK_ERROR_MEMORY);
    EXPECT_EQ(ZQFieldElementBuildPrecompTableNAFwUnitarySexticExtension(m, 31, &table), ZK_ERROR_MEMORY);
    EXPECT_EQ(ZQFieldElementBuildPrecompTableCombMethodUnitarySexticExtension(m, 1, 256, &table), ZK_ERROR_MEMORY);
    // One pointer went through all the refused builders, so a table stored by any of them would
    // still show here.
    EXPECT_EQ(table, nullptr);
    Bn e = randomBits(100);
    Z ze(ar.mp(), e.get());
    EXPECT_EQ(ZQFieldElementPowSlidingWindow(a, ze, 31, r), ZK_ERROR_MEMORY);
    EXPECT_EQ(ZQFieldElementPowNAFwUnitarySexticExtension(ze, 2, m, r, nullptr, 0, nullptr), ZK_ERROR_MEMORY);
    EXPECT_EQ(ZQFieldElementPowNAFwUnitarySexticExtension(ze, 31, m, r, nullptr, 0, nullptr), ZK_ERROR_MEMORY);
    // a comb exponent over its budget
    ASSERT_EQ(ZQFieldElementBuildPrecompTableCombMethod(a, 4, 256, &table), 0);
    Bn big(BN_new());
    // 2^256 has 257 bits, one more than the table's 4 * 64 positions.
    BN_set_bit(big.get(), 256);
    Z zbig(ar.mp(), big.get());
    EXPECT_EQ(ZQFieldElementPowCombMethodTableInput(a, zbig, 4, 256, table, r), ZK_ERROR_INVALID_INPUT);
    Bn top256(BN_new());
    // 2^255 uses the last position the table covers, so it must be accepted and agree with the
    // general power.
    BN_set_bit(top256.get(), 255);
    Z z255(ar.mp(), top256.get());
    ASSERT_EQ(ZQFieldElementPowCombMethodTableInput(a, z255, 4, 256, table, r), 0);
    ASSERT_EQ(ZQFieldElementPowGen(a, z255, want), 0);
    EXPECT_TRUE(same(r, want));
    ZQFieldElementDestroyPrecompTableCombMethod(4, &table);
    // the unitary family refuses a field without the degree-6 layout
    ZQField *fq6 = b_.tower.field("Fq6");
    // The zero element is enough here: the refusal depends on the field's layout, not on the
    // value.
    El x6(fq6), r6(fq6);
    EXPECT_EQ(ZQFieldElementSquareUnitarySexticExtension(x6, r6, nullptr, 0, nullptr), ZK_ERROR_INVALID_INPUT);
    // destroy functions take NULL
    EXPECT_EQ(ZQFieldElementDestroyPrecompTableCombMethod(4, nullptr), 0);
    // The table pointer is already null after the destroy above. Both a null address and the
    // address of a null table are accepted.
    EXPECT_EQ(ZQFieldElementDestroyPrecompTableSlidingWindow(4, &table), 0);
}

// The state behind the callback: the stage at which to stop, the status to answer there, and a
// record of what was reported. A stopAt of -1 matches no stage here, since the counters start at 0
// or above.
struct SurrenderAt {
    int stopAt;
    int answer;
    int calls = 0;
    int lastStage = 0;
    int lastOperation = 0;
};

// The library calls this with the step just reached. Returning 0 lets the computation go on; any
// other value ends it and becomes the caller's status.
int surrenderAt(ZkLibCtx *, void *appData, ZkSurrenderProgress *progress) {
    auto *s = static_cast<SurrenderAt *>(appData);
    ++s->calls;
    s->lastStage = progress->stage;
    s->lastOperation = progress->operation;
    return progress->stage == s->stopAt ? s->answer : 0;
}

TEST_F(ZqFieldPow, ProgressAndSurrenderOfTheUnitaryFamily) {
    ZQField *F = top();
    Arith &ar = b_.ar;
    El a(F), m(F), r(F);
    rng_.element(a, ar, b_.p.get());
    unitary(a, m);
    // one squaring: two steps, reported from the caller's counter on
    SurrenderAt never{-1, 0};
    // Value initialisation clears the fields that are not set below.
    ZkSurrenderCtx sc{};
    sc.ctx = ar.ctx();
    sc.surrender = surrenderAt;
    sc.appData = &never;
    // Starting at 40 shows that the steps continue the caller's count rather than beginning at 1,
    // so several calls can share one progress range.
    int counter = 40;
    ASSERT_EQ(ZQFieldElementSquareUnitarySexticExtension(m, r, &sc, 77, &counter), 0);
    EXPECT_EQ(counter, 42);
    EXPECT_EQ(never.calls, 2);
    EXPECT_EQ(never.lastStage, 42);
    EXPECT_EQ(never.lastOperation, 77);
    // a surrender answering non-zero at stage k stops there; the counter is written back
    Bn e = randomBits(64);
    Z ze(ar.mp(), e.get());
    ZQFieldPrecompEntry *comb = nullptr;
    // Width 4 over 64 bits gives 16 columns and 1 + 3*16 = 49 steps, so the latest stop tried
    // below, stage 20, lies within the run.
    ASSERT_EQ(ZQFieldElementBuildPrecompTableCombMethodUnitarySexticExtension(m, 4, 64, &comb), 0);
    for (int k : {1, 2, 3, 4, 7, 20}) {
        SCOPED_TRACE(k);
        // The answer 1000 + k is different for each k, so the test sees that exactly the
        // callback's own status is passed on.
        SurrenderAt stop{k, 1000 + k};
        sc.appData = &stop;
        int c = 0;
        // A single squaring has only two steps. For k = 1 or 2 it is stopped there; for larger k
        // it finishes with status 0 and the counter at 2.
        EXPECT_EQ(ZQFieldElementSquareUnitarySexticExtension(m, r, &sc, 5, &c), k <= 2 ? 1000 + k : 0);
        EXPECT_EQ(c, k <= 2 ? k : 2);
        // Cleared so that calls counts the NAF run alone. It must equal k: one report per step and
        // none after the stop.
        stop.calls = 0;
        c = 0;
        EXPECT_EQ(ZQFieldElementPowNAFwUnitarySexticExtension(ze, 3, m, r, &sc, 5, &c), 1000 + k);
        EXPECT_EQ(c, k);
        EXPECT_EQ(stop.calls, k);
        c = 0;
        EXPECT_EQ(ZQFieldElementPowCombMethodTableInputUnitarySexticExtension(m, ze, 4, 64, comb, r, &sc, 5, &c),
                  1000 + k);
        EXPECT_EQ(c, k);
    }
    ZQFieldElementDestroyPrecompTableCombMethod(4, &comb);
    // without a counter or a context the powers still run
    ASSERT_EQ(ZQFieldElementPowNAFwUnitarySexticExtension(ze, 3, m, r, nullptr, 5, nullptr), 0);
}

// ---- the fixed-sequence power ----

thread_local std::vector<int> gTrace;
// The real prime-field slots. The tracing lambdas capture nothing, so that they convert to plain
// function pointers, and they reach the real slot through this global. It must be filled before
// tracingFp copies it.
ZQFieldOps gFp;
// Starts from a full copy of gFp and replaces the listed slots by ones that record an id and then
// forward. Slots that are not replaced, such as setUI or equals, run without leaving a trace.
ZQFieldOps tracingFp() {
    ZQFieldOps t = gFp;
// The id is a macro argument and so a constant inside the lambda, which keeps the lambda free of
// captures. Distinct ids make a different operation at the same position visible.
#define ZQ_TRACE2(slot, id)                                                                                        \
    t.slot = [](const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {                           \
        gTrace.push_back(id);                                                                                      \
        return gFp.slot(a, b, r);                                                                                  \
    }
#define ZQ_TRACE1(slot, id)                                                                                        \
    t.slot = [](const ZQFieldElement *a, ZQFieldElement *r) {                                                    \
        gTrace.push_back(id);                                                                                      \
        return gFp.slot(a, r);                                                                                     \
    }
    ZQ_TRACE2(add, 1);
    ZQ_TRACE2(sub, 2);
    ZQ_TRACE2(mul, 3);
    ZQ_TRACE1(sqr, 4);
    ZQ_TRACE1(set, 5);
    ZQ_TRACE1(inv, 6);
    ZQ_TRACE1(neg, 7);
    t.setOne = [](ZQFieldElement *a) {
        gTrace.push_back(8);
        return gFp.setOne(a);
    };
    t.setZero = [](ZQFieldElement *a) {
        gTrace.push_back(9);
        return gFp.setZero(a);
    };
    // The tests for zero and one are recorded too, so a shortcut that depends on a value shows up
    // in the trace, through the test itself or through the operations it skips.
    t.isZero = [](const ZQFieldElement *a, int *flag) {
        gTrace.push_back(10);
        return gFp.isZero(a, flag);
    };
    t.isOne = [](const ZQFieldElement *a, int *flag) {
        gTrace.push_back(11);
        return gFp.isOne(a, flag);
    };
    t.constantMul = [](ZQField *f, const ZQFieldElement *a, ZQFieldElement *r, ZkU32 pool) {
        gTrace.push_back(12);
        return gFp.constantMul(f, a, r, pool);
    };
#undef ZQ_TRACE1
#undef ZQ_TRACE2
    return t;
}

// The power must run the same list of prime-field operations whatever the exponent and the base.
// The trace of the first exponent is kept and the later ones are compared with it entry by entry.
TEST(ZqFieldPowFixed, EqualsTheGeneralMethodInOneSequenceOfFieldOperations) {
    Arith ar;
    {
        // A short-lived context provides the real slots. They are copied into gFp, so the context
        // can be destroyed at once.
        ZQFieldCtx *probe = nullptr;
        ASSERT_EQ(ZQCreateFieldCtx(ar.ctx(), &probe), 0);
        ASSERT_EQ(ZQInitFpContext(probe), 0);
        gFp = probe->ops;
        ZQDestroyFieldCtx(&probe);
    }
    const ZQFieldOps tracing = tracingFp();
    Bn p = bnHex(towerPrime("bn"));
    // Only the prime field gets the tracing slots. The levels above keep their own operations,
    // whose work ends in these slots.
    Tower t(ar, p.get(), towerShape("bn"), &tracing);
    Bn rOrder = bnHex(kBnR);
    Z zr(ar.mp(), rOrder.get());
    ZQField *F = t.top();
    Rng rng(5);
    El f(F), m(F), want(F), got(F);
    rng.element(f, ar, p.get());
    unitary(f, m);
    // The exponents differ strongly in bit pattern: 1, the bound minus 1, two lone bits at 200 and
    // 3, 254 ones in a row, 0, and random values. A sequence that followed bits or length would
    // differ between them.
    std::vector<Bn> es;
    es.push_back(bnWord(1));
    Bn rm1 = bnDup(rOrder.get());
    BN_sub_word(rm1.get(), 1);
    es.push_back(std::move(rm1));
    Bn low(BN_new());
    BN_set_bit(low.get(), 200);
    BN_set_bit(low.get(), 3);
    es.push_back(std::move(low));
    Bn high(BN_new());
    BN_set_bit(high.get(), 254);
    BN_sub_word(high.get(), 1); // 254 ones
    es.push_back(std::move(high));
    es.push_back(bnWord(0));
    for (int i = 0; i < 3; ++i)
        es.push_back(rng.below(rOrder.get()));
    std::vector<int> first;
    for (size_t i = 0; i < es.size(); ++i) {
        SCOPED_TRACE(hex(es[i].get()));
        Z ze(ar.mp(), es[i].get());
        ASSERT_EQ(ZQFieldElementPowGen(m, ze, want), 0);
        // The general power above also went through the traced slots, so its entries are dropped
        // before the measured call.
        gTrace.clear();
        ASSERT_EQ(qbr::zq::powUnitaryFixedSequence(m, ze, zr, got), 0);
        EXPECT_TRUE(same(got, want));
        if (i == 0) {
            first = gTrace;
            // 64 * 5 * 36 = 11520. The lower bound keeps an empty or very short trace from passing
            // the comparisons below.
            EXPECT_GT(first.size(), 64u * 5 * 36);
        } else {
            // Comparing to a bool keeps a mismatch from printing thousands of entries; the message
            // gives the two lengths instead.
            EXPECT_EQ(gTrace == first, true) << "trace of " << gTrace.size() << " operations, first "
                                             << first.size();
        }
    }
    // another base, the same sequence
    El f2(F), m2(F);
    rng.element(f2, ar, p.get());
    unitary(f2, m2);
    Z ze(ar.mp(), es.back().get());
    gTrace.clear();
    ASSERT_EQ(qbr::zq::powUnitaryFixedSequence(m2, ze, zr, got), 0);
    EXPECT_TRUE(gTrace == first);
    ASSERT_EQ(ZQFieldElementPowGen(m2, ze, want), 0);
    EXPECT_TRUE(same(got, want));
    // in place, and exponents outside [0, 2^bits(r))
    ASSERT_EQ(qbr::zq::powUnitaryFixedSequence(m2, ze, zr, m2), 0);
    EXPECT_TRUE(same(m2, want));
    Bn over(BN_new());
    // The bound has 256 bits, so this is 2^256, the smallest exponent that is too long.
    BN_set_bit(over.get(), BN_num_bits(rOrder.get()));
    Z zo(ar.mp(), over.get());
    EXPECT_EQ(qbr::zq::powUnitaryFixedSequence(m, zo, zr, got), ZK_ERROR_INVALID_INPUT);
    Bn neg = bnWord(3);
    BN_set_negative(neg.get(), 1);
    Z zn(ar.mp(), neg.get());
    EXPECT_EQ(qbr::zq::powUnitaryFixedSequence(m, zn, zr, got), ZK_ERROR_INVALID_INPUT);
}

// ---- allocation failures ----

TEST(ZqTowerAllocation, ElementCreationAndTableBuildersFailCleanly) {
    auto &mem = qbr::test::countingMemory();
    // The counters are shared, so they are cleared before the first allocation of this test.
    mem.reset();
    {
        Arith ar(qbr::test::countingMemoryImpl);
        Bn p = bnHex(towerPrime("bls24"));
        Tower t(ar, p.get(), towerShape("bls24"));
        ZQField *F = t.top();
        Rng rng(2);
        El a(F), m(F);
        rng.element(a, ar, p.get());
        unitary(a, m);
        using Run = std::function<int(void **)>;
        // Elements and tables have different pointer types; passing void ** lets one loop run and
        // release all of them. A release must use the width its build used.
        struct Case {
            const char *name;
            Run run;
            std::function<void(void **)> release;
        };
        const std::vector<Case> cases = {
            {"create Fq24", [&](void **out) { return F->ctx->ops.create(F, reinterpret_cast<ZQFieldElement **>(out)); },
             [&](void **out) { CorxZQDestroyFieldElement(reinterpret_cast<ZQFieldElement **>(out)); }},
            {"create Fq12",
             [&](void **out) {
                 ZQField *k = t.field("Fq12");
                 return k->ctx->ops.create(k, reinterpret_cast<ZQFieldElement **>(out));
             },
             [&](void **out) { CorxZQDestroyFieldElement(reinterpret_cast<ZQFieldElement **>(out)); }},
            {"comb",
             [&](void **out) {
                 return ZQFieldElementBuildPrecompTableCombMethod(a, 3, 64, reinterpret_cast<ZQFieldPrecompEntry **>(out));
             },
             [&](void **out) {
                 ZQFieldElementDestroyPrecompTableCombMethod(3, reinterpret_cast<ZQFieldPrecompEntry **>(out));
             }},
            {"sliding window",
             [&](void **out) {
                 return ZQFieldElementBuildPrecompTableSlidingWindow(a, 3, reinterpret_cast<ZQFieldPrecompEntry **>(out));
             },
             [&](void **out) {
                 ZQFieldElementDestroyPrecompTableSlidingWindow(3, reinterpret_cast<ZQFieldPrecompEntry **>(out));
             }},
            {"naf",
             [&](void **out) {
                 return ZQFieldElementBuildPrecompTableNAFwUnitarySexticExtension(
                     m, 4, reinterpret_cast<ZQFieldPrecompEntry **>(out));
             },
             [&](void **out) {
                 ZQFieldElementDestroyPrecompTableNAFwUnitarySexticExtension(
                     4, reinterpret_cast<ZQFieldPrecompEntry **>(out));
             }},
            {"unitary comb",
             [&](void **out) {
                 return ZQFieldElementBuildPrecompTableCombMethodUnitarySexticExtension(
                     m, 3, 64, reinterpret_cast<ZQFieldPrecompEntry **>(out));
             },
             [&](void **out) {
                 ZQFieldElementDestroyPrecompTableCombMethod(3, reinterpret_cast<ZQFieldPrecompEntry **>(out));
             }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            void *out = nullptr;
            const long before = mem.mallocCalls.load();
            // A clean run counts the allocations a case needs. Its result is released before live
            // is read, so live is the level to return to.
            ASSERT_EQ(c.run(&out), 0);
            ASSERT_NE(out, nullptr);
            const long calls = mem.mallocCalls.load() - before;
            c.release(&out);
            ASSERT_GT(calls, 0);
            const long live = mem.live.load();
            long settled = -1;
            for (long i = 1; i <= calls; ++i) {
                SCOPED_TRACE("allocation " + std::to_string(i));
                void *sentinel = nullptr;
                // failAt is a position in the total count of calls: after 500 calls, i = 3 makes
                // call 503 fail.
                mem.failAt = mem.mallocCalls.load() + i;
                const int status = c.run(&sentinel);
                // Switched off before the checks, so that nothing after the run is made to fail.
                mem.failAt = -1;
                EXPECT_EQ(status, ZK_ERROR_MEMORY);
                EXPECT_EQ(sentinel, nullptr);
                // Releases a result that appeared despite the failure, so that it does not distort
                // the block count of the following rounds.
                if (sentinel != nullptr)
                    c.release(&sentinel);
                // the thread's first error record stays behind; nothing else
                if (settled < 0)
                    settled = mem.live.load();
                // The level after the first failure is the reference. If a later failure point
                // left one block behind, the count would move away from it.
                EXPECT_EQ(mem.live.load(), settled);
            }
            // The first failure may leave at most four more blocks alive than before. settled has
            // been set by then, because calls is at least 1.
            EXPECT_LE(settled - live, 4);
        }
    }
}

} // namespace
} // namespace zqtk_tower_test
