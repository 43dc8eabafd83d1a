// The fixed-width Montgomery kernels of the prime field, each limb count
// from 1 to 16 and both kinds (the ones chosen for this processor and the
// portable ones), against OpenSSL's BN_mod_mul_montgomery and BN_mod_mul on
// random and edge operands, with every aliasing of the result.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"
#include "qbr-core/crypto/zqtk/fields/fp_wide.h"
#include "qbr-core/crypto/zqtk/fields/zq_fp.h"
#include "unit/zqtk_test_support.h"

namespace zqtk_fp_kernels_test { // file-local names, distinct in a unity build
using namespace zqt;
using qbr::zq::MontKernels;
using qbr::zq::MontLimbs;
using qbr::zq::u64;

namespace {

struct BnCtx {
    BN_CTX *c = BN_CTX_new();
    ~BnCtx() { BN_CTX_free(c); }
    operator BN_CTX *() const { return c; }
};

struct MontFree {
    void operator()(BN_MONT_CTX *m) const { BN_MONT_CTX_free(m); }
};

std::vector<u64> toLimbs(const BIGNUM *a, std::uint32_t n) {
    std::vector<unsigned char> bytes(8 * n);
    if (BN_bn2lebinpad(a, bytes.data(), static_cast<int>(bytes.size())) < 0)
        throw std::runtime_error("value wider than the limbs");
    std::vector<u64> out(n);
    for (std::uint32_t j = 0; j < n; ++j)
        for (int k = 7; k >= 0; --k)
            out[j] = (out[j] << 8) | bytes[8 * j + k];
    return out;
}

Bn fromLimbs(const u64 *limbs, std::uint32_t n) {
    std::vector<unsigned char> bytes(8 * n);
    for (std::uint32_t j = 0; j < n; ++j)
        for (int k = 0; k < 8; ++k)
            bytes[8 * j + k] = static_cast<unsigned char>(limbs[j] >> (8 * k));
    return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

struct PrimeCase {
    std::string name;
    Bn p;
};

// Named primes, and for every limb count the largest prime below
// R = 2^(64 n) (the top carry of every round is live), the least prime
// above 2^(64 (n - 1)) (one bit in the top limb), the largest prime
// p = -1 mod 2^64 below R and a random prime.
std::vector<PrimeCase> primes(BN_CTX *bc) {
    std::vector<PrimeCase> out;
    for (auto [nid, name] : {std::pair{NID_X9_62_prime192v1, "P-192"}, {NID_secp224r1, "P-224"},
                             {NID_X9_62_prime256v1, "P-256"}, {NID_secp256k1, "secp256k1"},
                             {NID_secp384r1, "P-384"}, {NID_secp521r1, "P-521"}})
        out.push_back({name, bnDup(curveParams(nid, name).p.get())});
    out.push_back({"BN254", bnHex("2523648240000001BA344D80000000086121000000000013A700000000000013")});
    out.push_back({"BLS12-381", bnHex("1A0111EA397FE69A4B1BA7B6434BACD764774B84F38512BF6730D2A0F6B0F6241EABFFFEB153FFFFB9"
                                      "FEFFFFFFFFAAAB")});
    out.push_back({"7", bnWord(7)});
    out.push_back({"13", bnWord(13)});
    for (int n = 1; n <= 16; ++n) {
        Bn below(BN_new()), above(BN_new()), random(BN_new());
        BN_set_bit(below.get(), 64 * n);
        BN_sub_word(below.get(), 1);
        while (BN_check_prime(below.get(), bc, nullptr) != 1)
            BN_sub_word(below.get(), 2);
        out.push_back({"largest below 2^" + std::to_string(64 * n), std::move(below)});
        if (n > 1) {
            BN_set_bit(above.get(), 64 * (n - 1));
            BN_add_word(above.get(), 1);
            while (BN_check_prime(above.get(), bc, nullptr) != 1)
                BN_add_word(above.get(), 2);
            out.push_back({"least above 2^" + std::to_string(64 * (n - 1)), std::move(above)});
        }
        if (n > 1) {
            // p = -1 mod 2^64, as P-256's prime: the shorter reduction
            Bn minusOne(BN_new());
            BN_set_bit(minusOne.get(), 64 * n);
            BN_sub_word(minusOne.get(), 1);
            Bn step(BN_new());
            BN_set_bit(step.get(), 64);
            while (BN_check_prime(minusOne.get(), bc, nullptr) != 1)
                BN_sub(minusOne.get(), minusOne.get(), step.get());
            out.push_back({"largest -1 mod 2^64 below 2^" + std::to_string(64 * n), std::move(minusOne)});
        }
        if (BN_generate_prime_ex(random.get(), 64 * n - 3, 0, nullptr, nullptr, nullptr) != 1)
            throw std::runtime_error("BN_generate_prime_ex");
        out.push_back({"random " + std::to_string(64 * n - 3) + "-bit", std::move(random)});
    }
    return out;
}

// One prime: its Montgomery constants in limbs and OpenSSL's.
struct Modulus {
    Modulus(Arith &ar, const BIGNUM *prime, BN_CTX *bc) : p(bnDup(prime)), mont(BN_MONT_CTX_new()) {
        Z pz(ar.mp(), prime);
        if (qbr::zq::buildMontLimbs(pz, m) != 0)
            throw std::runtime_error("buildMontLimbs");
        if (BN_MONT_CTX_set(mont.get(), prime, bc) != 1)
            throw std::runtime_error("BN_MONT_CTX_set");
        r.reset(BN_new());
        BN_set_bit(r.get(), static_cast<int>(64 * m.n));
        rInv.reset(BN_mod_inverse(nullptr, r.get(), prime, bc));
    }
    Bn p;
    std::unique_ptr<BN_MONT_CTX, MontFree> mont;
    MontLimbs m;
    Bn r, rInv; // R = 2^(64 n), the provider's radix too, and R^-1 mod p
};

// The operands below p every width meets: 0, 1, 2, p - 1, p - 2, p / 2 and
// its neighbour, R mod p (the field's one) and p - R mod p (its minus one),
// R - 1, R^2 and 2^(64 (n - 1)) reduced mod p, and limbs of all ones cut
// below p.
std::vector<Bn> edgeValues(const Modulus &mod, BN_CTX *bc) {
    const BIGNUM *p = mod.p.get();
    std::vector<Bn> out;
    for (unsigned long w : {0ul, 1ul, 2ul})
        if (BN_cmp(bnWord(w).get(), p) < 0)
            out.push_back(bnWord(w));
    for (unsigned long w : {1ul, 2ul}) {
        Bn v = bnDup(p);
        BN_sub_word(v.get(), w);
        out.push_back(std::move(v));
    }
    Bn half = bnDup(p);
    BN_rshift1(half.get(), half.get());
    out.push_back(bnDup(half.get()));
    BN_add_word(half.get(), 1);
    out.push_back(std::move(half));
    Bn rMinus1 = bnDup(mod.r.get());
    BN_sub_word(rMinus1.get(), 1);
    Bn r2(BN_new());
    BN_sqr(r2.get(), mod.r.get(), bc);
    Bn top(BN_new());
    BN_set_bit(top.get(), static_cast<int>(64 * (mod.m.n - 1)));
    for (const BIGNUM *v : {mod.r.get(), rMinus1.get(), r2.get(), top.get()}) {
        Bn x(BN_new());
        BN_mod(x.get(), v, p, bc);
        out.push_back(std::move(x));
    }
    // the field's minus one: for p close below R its square leaves the
    // reduction as R itself (p + R mod p), a carry out of the top word with
    // every word below it zero, before the last subtraction
    Bn minusOne(BN_new());
    BN_mod(minusOne.get(), mod.r.get(), p, bc);
    if (!BN_is_zero(minusOne.get())) {
        BN_sub(minusOne.get(), p, minusOne.get());
        out.push_back(std::move(minusOne));
    }
    // all-ones limbs below p's top limb
    Bn ones = bnDup(p);
    BN_mask_bits(ones.get(), static_cast<int>(64 * (mod.m.n - 1)));
    Bn low(BN_new());
    BN_set_bit(low.get(), static_cast<int>(64 * (mod.m.n - 1)));
    BN_sub_word(low.get(), 1);
    Bn hi = bnDup(p);
    BN_rshift(hi.get(), hi.get(), static_cast<int>(64 * (mod.m.n - 1)));
    if (!BN_is_zero(hi.get())) {
        BN_sub_word(hi.get(), 1);
        BN_lshift(hi.get(), hi.get(), static_cast<int>(64 * (mod.m.n - 1)));
        BN_add(hi.get(), hi.get(), low.get());
        if (BN_cmp(hi.get(), p) < 0)
            out.push_back(std::move(hi));
    }
    return out;
}

// The unreduced first operands the multiplication also takes (a < R):
// p, p + 1, R - 1 and a random value in [p, R).
std::vector<Bn> unreducedValues(const Modulus &mod) {
    std::vector<Bn> out;
    Bn rMinus1 = bnDup(mod.r.get());
    BN_sub_word(rMinus1.get(), 1);
    out.push_back(bnDup(mod.p.get()));
    Bn p1 = bnDup(mod.p.get());
    BN_add_word(p1.get(), 1);
    if (BN_cmp(p1.get(), mod.r.get()) < 0)
        out.push_back(std::move(p1));
    Bn span(BN_new());
    BN_sub(span.get(), mod.r.get(), mod.p.get());
    Bn x(BN_new());
    BN_rand_range(x.get(), span.get());
    BN_add(x.get(), x.get(), mod.p.get());
    out.push_back(std::move(x));
    out.push_back(std::move(rMinus1));
    return out;
}

const char *kindName(MontKernels kind) { return kind == MontKernels::Best ? "best" : "portable"; }

// a b R^-1 mod p and a^2 R^-1 mod p by one kind of kernel against OpenSSL,
// into a fresh result and into each operand.
void checkPair(const Modulus &mod, MontKernels kind, const BIGNUM *a, const BIGNUM *b, BN_CTX *bc) {
    const std::uint32_t n = mod.m.n;
    MontLimbs m = mod.m;
    qbr::zq::chooseMontKernels(m, kind);
    const qbr::zq::MontMulFn mul = m.mul;
    const qbr::zq::MontSqrFn sqr = m.sqr;
    const std::vector<u64> la = toLimbs(a, n), lb = toLimbs(b, n);
    Bn want(BN_new()), wantSq(BN_new());
    ASSERT_EQ(BN_mod_mul_montgomery(want.get(), a, b, mod.mont.get(), bc), 1);
    ASSERT_EQ(BN_mod_mul_montgomery(wantSq.get(), a, a, mod.mont.get(), bc), 1);
    const std::string what = std::string(kindName(kind)) + " a=" + hex(a) + " b=" + hex(b);

    std::vector<u64> r(n), x = la, y = lb;
    mul(m, la.data(), lb.data(), r.data());
    EXPECT_TRUE(bnEq(fromLimbs(r.data(), n).get(), want.get())) << "mul " << what;
    mul(m, x.data(), y.data(), x.data());
    EXPECT_TRUE(bnEq(fromLimbs(x.data(), n).get(), want.get())) << "mul into a " << what;
    x = la;
    mul(m, x.data(), y.data(), y.data());
    EXPECT_TRUE(bnEq(fromLimbs(y.data(), n).get(), want.get())) << "mul into b " << what;
    x = la;
    mul(m, x.data(), x.data(), x.data());
    EXPECT_TRUE(bnEq(fromLimbs(x.data(), n).get(), wantSq.get())) << "mul a a into a " << what;
    sqr(m, la.data(), r.data());
    EXPECT_TRUE(bnEq(fromLimbs(r.data(), n).get(), wantSq.get())) << "sqr " << what;
    x = la;
    sqr(m, x.data(), x.data());
    EXPECT_TRUE(bnEq(fromLimbs(x.data(), n).get(), wantSq.get())) << "sqr in place " << what;
}

TEST(ZqFpKernels, MultiplicationAndSquaringMatchOpenSslAtEveryWidth) {
    Arith ar;
    BnCtx bc;
    RecordProperty("bmi2_adx_kernels", qbr::zq::montHasWideMultiplier() ? "yes" : "no");
    for (const auto &pc : primes(bc)) {
        SCOPED_TRACE(pc.name);
        const Modulus mod(ar, pc.p.get(), bc);
        const std::vector<Bn> edges = edgeValues(mod, bc);
        for (MontKernels kind : {MontKernels::Best, MontKernels::Portable}) {
            ASSERT_NE(qbr::zq::montMulFor(mod.m.n, kind), nullptr);
            ASSERT_NE(qbr::zq::montSqrFor(mod.m.n, kind), nullptr);
            for (const Bn &a : edges)
                for (const Bn &b : edges)
                    ASSERT_NO_FATAL_FAILURE(checkPair(mod, kind, a.get(), b.get(), bc));
            for (int i = 0; i < 150; ++i) {
                Bn a(BN_new()), b(BN_new());
                BN_rand_range(a.get(), mod.p.get());
                BN_rand_range(b.get(), mod.p.get());
                ASSERT_NO_FATAL_FAILURE(checkPair(mod, kind, a.get(), b.get(), bc));
                ASSERT_NO_FATAL_FAILURE(checkPair(mod, kind, a.get(), edges[i % edges.size()].get(), bc));
            }
        }
    }
}

// The first operand of the multiplication may be any value below R (the
// field converts integers below R into Montgomery form with it): the result
// is still a b R^-1 reduced below p.
TEST(ZqFpKernels, UnreducedFirstOperandStillGivesAReducedProduct) {
    Arith ar;
    BnCtx bc;
    for (const auto &pc : primes(bc)) {
        SCOPED_TRACE(pc.name);
        const Modulus mod(ar, pc.p.get(), bc);
        const std::uint32_t n = mod.m.n;
        std::vector<Bn> bs = edgeValues(mod, bc);
        for (int i = 0; i < 20; ++i) {
            Bn b(BN_new());
            BN_rand_range(b.get(), mod.p.get());
            bs.push_back(std::move(b));
        }
        for (MontKernels kind : {MontKernels::Best, MontKernels::Portable}) {
            MontLimbs m = mod.m;
            qbr::zq::chooseMontKernels(m, kind);
            const qbr::zq::MontMulFn mul = m.mul;
            for (const Bn &a : unreducedValues(mod))
                for (const Bn &b : bs) {
                    Bn want(BN_new());
                    BN_mod_mul(want.get(), a.get(), b.get(), mod.p.get(), bc);
                    BN_mod_mul(want.get(), want.get(), mod.rInv.get(), mod.p.get(), bc);
                    const std::vector<u64> la = toLimbs(a.get(), n), lb = toLimbs(b.get(), n);
                    std::vector<u64> r(n);
                    mul(m, la.data(), lb.data(), r.data());
                    EXPECT_TRUE(bnEq(fromLimbs(r.data(), n).get(), want.get()))
                        << kindName(kind) << " a=" << hex(a.get()) << " b=" << hex(b.get());
                }
        }
    }
}

// A whole field on the portable kernels: the element operations that
// multiply (mul, sqr, inversion and pow by the exponent ladder, the
// conversions) give OpenSSL's answers, as they do on the chosen kernels.
TEST(ZqFpKernels, FieldOperationsAgreeOnBothKindsOfKernel) {
    Arith ar;
    BnCtx bc;
    for (auto [nid, name] : {std::pair{NID_X9_62_prime256v1, "P-256"}, {NID_secp384r1, "P-384"},
                             {NID_secp521r1, "P-521"}}) {
        SCOPED_TRACE(name);
        CurveParams c = curveParams(nid, name);
        for (MontKernels kind : {MontKernels::Best, MontKernels::Portable}) {
            Fp f(ar, c.p.get());
            MontLimbs &m = *f.field()->limbs;
            qbr::zq::chooseMontKernels(m, kind);
            const ZQFieldOps &o = f.ops();
            const BIGNUM *p = c.p.get();
            for (int i = 0; i < 20; ++i) {
                Bn a(BN_new()), b(BN_new()), e(BN_new()), want(BN_new());
                BN_rand_range(a.get(), p);
                BN_rand_range(b.get(), p);
                if (BN_is_zero(a.get()))
                    BN_one(a.get());
                BN_rand(e.get(), 200, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
                E ea(f, a.get()), eb(f, b.get()), er(f);
                EXPECT_TRUE(bnEq(ea.bn().get(), a.get())) << kindName(kind);
                ASSERT_EQ(o.mul(ea, eb, er), 0);
                BN_mod_mul(want.get(), a.get(), b.get(), p, bc);
                EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << kindName(kind);
                ASSERT_EQ(o.sqr(ea, er), 0);
                BN_mod_sqr(want.get(), a.get(), p, bc);
                EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << kindName(kind);
                ASSERT_EQ(o.inv(ea, er), 0);
                BN_mod_inverse(want.get(), a.get(), p, bc);
                EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << kindName(kind);
                Z ze(ar.mp(), e.get());
                ASSERT_EQ(o.pow(ea, ze, er), 0);
                BN_mod_exp(want.get(), a.get(), e.get(), p, bc);
                EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << kindName(kind);
            }
        }
    }
}

// Secret scalars reach the limbs through zToLimbs: the provider's
// fixed-width export where it has one, the masked shift of the plain octets
// where it has none.  Both give the limbs of |z| (BN_bn2lebinpad's), and
// ZK_ERROR_INVALID_INPUT for a value wider than the limbs, also for small
// values kept in the storage of a wide one.
TEST(ZqFpKernels, ScalarExportFillsTheLimbsOnBothPaths) {
    Arith ar;
    ZkMpIntCtx *mp = ar.mp();
    ASSERT_NE(mp->fixedOctets, nullptr) << "the OpenSSL provider exports at a fixed width";
    const CorxMpIntFixedOctets fixed = mp->fixedOctets;
    struct Restore {
        ZkMpIntCtx *mp;
        CorxMpIntFixedOctets fixed;
        ~Restore() { mp->fixedOctets = fixed; }
    } restore{mp, fixed};
    BnCtx bc;
    for (std::uint32_t n : {1u, 4u, 8u, 9u, 16u}) {
        SCOPED_TRACE(n);
        struct Case {
            std::string name;
            Bn value;
            bool fits;
        };
        std::vector<Case> cases;
        auto add = [&](std::string name, Bn v, bool fits) { cases.push_back(Case{std::move(name), std::move(v), fits}); };
        add("0", bnWord(0), true);
        add("1", bnWord(1), true);
        Bn top(BN_new());
        BN_set_bit(top.get(), 64 * n);
        Bn all = bnDup(top.get());
        BN_sub_word(all.get(), 1);
        add("2^(64n) - 1", bnDup(all.get()), true);
        add("2^(64n)", bnDup(top.get()), false);
        Bn negative = bnDup(all.get());
        BN_set_negative(negative.get(), 1);
        add("-(2^(64n) - 1)", std::move(negative), true);
        for (int bytes : {1, 7, 8, 9, static_cast<int>(8 * n) - 1}) {
            if (bytes < 1 || bytes > static_cast<int>(8 * n))
                continue;
            Bn r(BN_new());
            BN_rand(r.get(), 8 * bytes, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
            add(std::to_string(bytes) + " random bytes", std::move(r), true);
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            Z z(mp);
            // The storage of a value four times the width first.
            Bn wide(BN_new());
            BN_rand(wide.get(), 256 * static_cast<int>(n), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
            z.set(wide.get());
            z.set(c.value.get());
            for (bool withFixed : {true, false}) {
                SCOPED_TRACE(withFixed ? "fixed-width export" : "masked shift");
                mp->fixedOctets = withFixed ? fixed : nullptr;
                std::vector<u64> limbs(n, 0xA5A5A5A5A5A5A5A5u);
                const int status = qbr::zq::zToLimbs(z, n, limbs.data());
                if (!c.fits) {
                    EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT);
                    continue;
                }
                ASSERT_EQ(status, 0);
                Bn magnitude = bnDup(c.value.get());
                BN_set_negative(magnitude.get(), 0);
                EXPECT_EQ(limbs, toLimbs(magnitude.get(), n));
            }
            mp->fixedOctets = fixed;
        }
    }
}

// The double-width kernels of the lazy tower products (fp_wide.h): the
// unreduced product and square are the exact integers, the reduction of
// any value below p R is OpenSSL's t R^-1 mod p below p, and the sums and
// differences modulo p R stay below p R with the right value, in place and
// not, at the edges of the bound (0, p^2, p R - 1, values whose upper half
// is p - 1 or p) as well as on random values.  4 limbs take both the
// assembly and the generic forms; every width also the field's run kernels
// (MontLimbs::runs, compiled in the library) on one coefficient and on a run
// of three.
enum class AddForm { Inline, Generic, Run };
const char *formName(AddForm f) { return f == AddForm::Inline ? "" : f == AddForm::Generic ? " generic" : " run"; }

void wideOp(bool add, const MontLimbs &m, AddForm form, const u64 *a, const u64 *b, u64 *r) {
    const std::uint32_t n = m.n;
    if (form == AddForm::Run)
        (add ? m.runs.addWide : m.runs.subWide)(m.p, 2 * n, a, b, r);
    else if (n == 4 && form == AddForm::Inline)
        add ? qbr::zq::wideAddT<4>(m.p, 4, a, b, r) : qbr::zq::wideSubT<4>(m.p, 4, a, b, r);
    else
        add ? qbr::zq::wideAddT<0>(m.p, n, a, b, r) : qbr::zq::wideSubT<0>(m.p, n, a, b, r);
}

TEST(ZqFpKernels, DoubleWidthKernelsAndTheirBoundBelowPR) {
    Arith ar;
    BnCtx bc;
    for (const auto &pc : primes(bc)) {
        SCOPED_TRACE(pc.name);
        const Modulus mod(ar, pc.p.get(), bc);
        const std::uint32_t n = mod.m.n;
        const BIGNUM *p = mod.p.get();
        Bn pR(BN_new()), p2(BN_new());
        ASSERT_EQ(BN_mul(pR.get(), p, mod.r.get(), bc), 1);
        ASSERT_EQ(BN_sqr(p2.get(), p, bc), 1);
        // double-width values below p R
        std::vector<Bn> wides;
        for (const BIGNUM *v : {BN_value_one(), static_cast<const BIGNUM *>(p2.get()), static_cast<const BIGNUM *>(pR.get())}) {
            Bn x(BN_dup(v));
            if (v == pR.get())
                BN_sub_word(x.get(), 1);
            wides.push_back(std::move(x));
        }
        wides.push_back(bnWord(0));
        for (unsigned long low : {0ul, 1ul}) {
            // upper half p - 1 (the largest below p R) with low 0 and 1
            Bn x(BN_dup(p));
            BN_sub_word(x.get(), 1);
            BN_lshift(x.get(), x.get(), static_cast<int>(64 * n));
            BN_add_word(x.get(), low);
            wides.push_back(std::move(x));
        }
        for (int i = 0; i < 6; ++i) {
            Bn x(BN_new());
            BN_rand_range(x.get(), pR.get());
            wides.push_back(std::move(x));
        }
        for (MontKernels kind : {MontKernels::Best, MontKernels::Portable}) {
            const qbr::zq::MontWideKernels k = qbr::zq::montWideKernelsFor(mod.m, kind);
            ASSERT_NE(k.product, nullptr);
            ASSERT_NE(k.square, nullptr);
            ASSERT_NE(k.reduce, nullptr);
            std::vector<Bn> ops = edgeValues(mod, bc);
            for (int i = 0; i < 4; ++i) {
                Bn a(BN_new());
                BN_rand_range(a.get(), p);
                ops.push_back(std::move(a));
            }
            std::vector<u64> t(2 * n), r(n);
            for (std::size_t i = 0; i < ops.size(); ++i) {
                const Bn &a = ops[i];
                const Bn &b = ops[(i * 7 + 3) % ops.size()];
                const std::string what = std::string(kindName(kind)) + " a=" + hex(a.get()) + " b=" + hex(b.get());
                const std::vector<u64> la = toLimbs(a.get(), n), lb = toLimbs(b.get(), n);
                Bn want(BN_new()), wantMont(BN_new());
                ASSERT_EQ(BN_mul(want.get(), a.get(), b.get(), bc), 1);
                ASSERT_EQ(BN_mod_mul_montgomery(wantMont.get(), a.get(), b.get(), mod.mont.get(), bc), 1);
                k.product(mod.m, la.data(), lb.data(), t.data());
                EXPECT_TRUE(bnEq(fromLimbs(t.data(), 2 * n).get(), want.get())) << "product " << what;
                k.reduce(mod.m, t.data(), r.data());
                EXPECT_TRUE(bnEq(fromLimbs(r.data(), n).get(), wantMont.get())) << "reduce " << what;
                ASSERT_EQ(BN_sqr(want.get(), a.get(), bc), 1);
                k.square(mod.m, la.data(), t.data());
                EXPECT_TRUE(bnEq(fromLimbs(t.data(), 2 * n).get(), want.get())) << "square " << what;
            }
            for (const Bn &w : wides) {
                Bn want(BN_new());
                ASSERT_EQ(BN_mod_mul(want.get(), w.get(), mod.rInv.get(), p, bc), 1);
                const std::vector<u64> lw = toLimbs(w.get(), 2 * n);
                k.reduce(mod.m, lw.data(), r.data());
                EXPECT_TRUE(bnEq(fromLimbs(r.data(), n).get(), want.get()))
                    << kindName(kind) << " reduce " << hex(w.get());
            }
        }
        for (AddForm form : {AddForm::Inline, AddForm::Generic, AddForm::Run}) {
            for (std::size_t i = 0; i < wides.size(); ++i)
                for (std::size_t j = 0; j < wides.size(); j += 3) {
                    const BIGNUM *a = wides[i].get(), *b = wides[(i + j) % wides.size()].get();
                    const std::vector<u64> la = toLimbs(a, 2 * n), lb = toLimbs(b, 2 * n);
                    for (bool add : {true, false}) {
                        Bn want(BN_new());
                        ASSERT_EQ((add ? BN_mod_add : BN_mod_sub)(want.get(), a, b, pR.get(), bc), 1);
                        const std::string what = std::string(add ? "add" : "sub") + formName(form) +
                                                 " a=" + hex(a) + " b=" + hex(b);
                        std::vector<u64> r(2 * n), x = la, y = lb;
                        wideOp(add, mod.m, form, la.data(), lb.data(), r.data());
                        EXPECT_TRUE(bnEq(fromLimbs(r.data(), 2 * n).get(), want.get())) << what;
                        wideOp(add, mod.m, form, x.data(), y.data(), x.data());
                        EXPECT_TRUE(bnEq(fromLimbs(x.data(), 2 * n).get(), want.get())) << "into a " << what;
                        x = la;
                        wideOp(add, mod.m, form, x.data(), y.data(), y.data());
                        EXPECT_TRUE(bnEq(fromLimbs(y.data(), 2 * n).get(), want.get())) << "into b " << what;
                    }
                }
        }
        // a run of three coefficients (a_i, b_i, a_i op b_i) in one call
        for (bool add : {true, false}) {
            const std::size_t count = wides.size();
            std::vector<u64> ra(2 * n * count), rb(2 * n * count), rr(2 * n * count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::vector<u64> la = toLimbs(wides[i].get(), 2 * n);
                const std::vector<u64> lb = toLimbs(wides[(i * 5 + 1) % count].get(), 2 * n);
                std::copy(la.begin(), la.end(), ra.begin() + 2 * n * i);
                std::copy(lb.begin(), lb.end(), rb.begin() + 2 * n * i);
            }
            (add ? mod.m.runs.addWide : mod.m.runs.subWide)(mod.m.p, rr.size(), ra.data(), rb.data(), rr.data());
            for (std::size_t i = 0; i < count; ++i) {
                Bn want(BN_new());
                ASSERT_EQ((add ? BN_mod_add : BN_mod_sub)(want.get(), wides[i].get(),
                                                          wides[(i * 5 + 1) % count].get(), pR.get(), bc),
                          1);
                EXPECT_TRUE(bnEq(fromLimbs(rr.data() + 2 * n * i, 2 * n).get(), want.get()))
                    << (add ? "run add " : "run sub ") << i;
            }
        }
    }
}

// The plain kernels of the exact tower products (MontRunKernels::plainAdd
// and the rest, the widths that have them) against BN_mod_add, BN_mod_sub
// and BN_mod_mul modulo 2^(64 len), len a coefficient's words: the carry or
// borrow out of each coefficient dropped and none passed to the next, on
// all-ones runs, p - 1, p shifted to the top less one and random values;
// the cubic first level's product against its formula on BN_mul, over both
// kinds of double-width product; and the double-width product of the best
// kernels on operands above p (the exact tower's unreduced sums, up to
// R - 1).
std::vector<Bn> plainValues(const BIGNUM *p, std::uint32_t words, BN_CTX *bc) {
    std::vector<Bn> v;
    v.push_back(bnWord(0));
    v.push_back(bnWord(1));
    for (std::uint32_t k : {1u, words / 2, words - 1, words}) { // 2^(64 k) - 1
        Bn x(BN_new());
        BN_set_bit(x.get(), static_cast<int>(64 * k));
        BN_sub_word(x.get(), 1);
        v.push_back(std::move(x));
    }
    Bn pMinus1(BN_dup(p));
    BN_sub_word(pMinus1.get(), 1);
    v.push_back(std::move(pMinus1));
    if (static_cast<int>(64 * words) > BN_num_bits(p)) {
        Bn x(BN_dup(p)); // p shifted to the top of the words, less one
        BN_lshift(x.get(), x.get(), static_cast<int>(64 * words) - BN_num_bits(p));
        BN_sub_word(x.get(), 1);
        v.push_back(std::move(x));
    }
    Bn span(BN_new());
    BN_set_bit(span.get(), static_cast<int>(64 * words));
    for (int i = 0; i < 4; ++i) {
        Bn x(BN_new());
        BN_rand_range(x.get(), span.get());
        v.push_back(std::move(x));
    }
    (void)bc;
    return v;
}

TEST(ZqFpKernels, PlainKernelsOfExactTowerProductsMatchOpenSsl) {
    Arith ar;
    BnCtx bc;
    int widths = 0;
    for (const auto &pc : primes(bc)) {
        SCOPED_TRACE(pc.name);
        const Modulus mod(ar, pc.p.get(), bc);
        const qbr::zq::MontRunKernels &k = mod.m.runs;
        if (k.plainAdd == nullptr)
            continue;
        ASSERT_NE(k.plainAddWide, nullptr);
        ASSERT_NE(k.plainSubWide, nullptr);
        ASSERT_NE(k.plainMulSmall, nullptr);
        ++widths;
        const std::uint32_t n = mod.m.n;
        for (std::uint32_t len : {n, 2 * n}) {
            Bn span(BN_new());
            BN_set_bit(span.get(), static_cast<int>(64 * len));
            const std::vector<Bn> vals = plainValues(mod.p.get(), len, bc);
            const std::size_t count = vals.size();
            // a run of every value against another, in one call and in place
            std::vector<u64> ra(len * count), rb(len * count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::vector<u64> la = toLimbs(vals[i].get(), len);
                const std::vector<u64> lb = toLimbs(vals[(i * 5 + 3) % count].get(), len);
                std::copy(la.begin(), la.end(), ra.begin() + len * i);
                std::copy(lb.begin(), lb.end(), rb.begin() + len * i);
            }
            for (int op : {0, 1}) {
                if (op == 1 && len == n)
                    continue; // no plain single-width difference
                const qbr::zq::MontRunFn fn = len == n ? k.plainAdd : op == 0 ? k.plainAddWide : k.plainSubWide;
                std::vector<u64> rr(len * count), x = ra;
                fn(mod.m.p, rr.size(), ra.data(), rb.data(), rr.data());
                fn(mod.m.p, x.size(), x.data(), rb.data(), x.data());
                for (std::size_t i = 0; i < count; ++i) {
                    const BIGNUM *a = vals[i].get(), *b = vals[(i * 5 + 3) % count].get();
                    Bn want(BN_new());
                    ASSERT_EQ((op == 0 ? BN_mod_add : BN_mod_sub)(want.get(), a, b, span.get(), bc), 1);
                    const std::string what = std::string(op == 0 ? "add" : "sub") + " len " + std::to_string(len) +
                                             " a=" + hex(a) + " b=" + hex(b);
                    EXPECT_TRUE(bnEq(fromLimbs(rr.data() + len * i, len).get(), want.get())) << what;
                    EXPECT_TRUE(bnEq(fromLimbs(x.data() + len * i, len).get(), want.get())) << "in place " << what;
                }
            }
            for (std::uint32_t small : {1u, 2u, 3u, 5u, 0xffffffffu})
                for (const Bn &v : vals) {
                    Bn want(BN_new()), factor(bnWord(small));
                    ASSERT_EQ(BN_mod_mul(want.get(), v.get(), factor.get(), span.get(), bc), 1);
                    std::vector<u64> x = toLimbs(v.get(), len), r(len);
                    k.plainMulSmall(len, x.data(), small, r.data());
                    k.plainMulSmall(len, x.data(), small, x.data());
                    const std::string what = std::to_string(small) + " x=" + hex(v.get());
                    EXPECT_TRUE(bnEq(fromLimbs(r.data(), len).get(), want.get())) << what;
                    EXPECT_TRUE(bnEq(fromLimbs(x.data(), len).get(), want.get())) << "in place " << what;
                }
        }
        const qbr::zq::MontWideKernels wk = qbr::zq::montWideKernelsFor(mod.m, MontKernels::Best);
        const std::vector<Bn> ops = plainValues(mod.p.get(), n, bc);
        // the cubic first level: c0 = a0 b0 + s (a1 b2 + a2 b1), c1 = a0 b1
        // + a1 b0 + s a2 b2, c2 = a0 b2 + a1 b1 + a2 b0 modulo 2^(128 n),
        // over both kinds of double-width product, on operands below R / 2
        // (an exact tower's sums of two stay below R)
        ASSERT_NE(k.plainCubicProduct, nullptr);
        std::vector<const Bn *> halves;
        for (const Bn &v : ops)
            if (BN_num_bits(v.get()) < static_cast<int>(64 * n))
                halves.push_back(&v);
        Bn wideSpan(BN_new());
        BN_set_bit(wideSpan.get(), static_cast<int>(128 * n));
        for (MontKernels kind : {MontKernels::Best, MontKernels::Portable}) {
            MontLimbs m = mod.m;
            m.wide = qbr::zq::montWideKernelsFor(mod.m, kind);
            for (std::uint32_t small : {1u, 5u, 0xffffffffu})
                for (std::size_t i = 0; i < halves.size(); ++i) {
                    const std::size_t h = halves.size();
                    const Bn *x[3] = {halves[i], halves[(i + 3) % h], halves[(i + 7) % h]};
                    const Bn *y[3] = {halves[(i * 5 + 1) % h], halves[(i + 2) % h], halves[h - 1 - i]};
                    std::vector<u64> la, lb;
                    for (int j = 0; j < 3; ++j) {
                        const std::vector<u64> u = toLimbs(x[j]->get(), n), v = toLimbs(y[j]->get(), n);
                        la.insert(la.end(), u.begin(), u.end());
                        lb.insert(lb.end(), v.begin(), v.end());
                    }
                    std::vector<u64> c(6 * n), scratch(12 * n);
                    k.plainCubicProduct(m, la.data(), lb.data(), small, c.data(), scratch.data());
                    const Bn factor(bnWord(small));
                    for (int j = 0; j < 3; ++j) {
                        // sum over e + f = j of x_e y_f, and s times the sum over e + f = j + 3
                        Bn want(bnWord(0)), term(BN_new());
                        for (int e = 0; e < 3; ++e) {
                            const int f = (j - e + 3) % 3;
                            ASSERT_EQ(BN_mul(term.get(), x[e]->get(), y[f]->get(), bc), 1);
                            if (e + f > j) {
                                ASSERT_EQ(BN_mul(term.get(), term.get(), factor.get(), bc), 1);
                            }
                            ASSERT_EQ(BN_mod_add(want.get(), want.get(), term.get(), wideSpan.get(), bc), 1);
                        }
                        EXPECT_TRUE(bnEq(fromLimbs(c.data() + 2 * n * j, 2 * n).get(), want.get()))
                            << "cubic " << kindName(kind) << " s=" << small << " c" << j << " i=" << i;
                    }
                }
        }
        std::vector<u64> t(2 * n);
        for (std::size_t i = 0; i < ops.size(); ++i)
            for (std::size_t j = 0; j < ops.size(); ++j) {
                Bn want(BN_new());
                ASSERT_EQ(BN_mul(want.get(), ops[i].get(), ops[j].get(), bc), 1);
                const std::vector<u64> la = toLimbs(ops[i].get(), n), lb = toLimbs(ops[j].get(), n);
                wk.product(mod.m, la.data(), lb.data(), t.data());
                EXPECT_TRUE(bnEq(fromLimbs(t.data(), 2 * n).get(), want.get()))
                    << "product a=" << hex(ops[i].get()) << " b=" << hex(ops[j].get());
            }
    }
    EXPECT_GT(widths, 0) << "no width has the plain kernels";
}

// The one-call product and square of Fp2 = Fp[X] / (X^2 - 2) at 4 limbs
// (MontWideKernels::quadMul, quadSqr) against the formulas on OpenSSL's
// integers: c0 = (a0 b0 + 2 a1 b1) R^-1, c1 = (a0 b1 + a1 b0) R^-1 mod p,
// the square likewise, over the edge values of every 4-limb prime (p close
// below R, so that the double-width sums meet their correction by p R; p
// = -1 mod 2^64 for the shorter reduction), into a fresh result and into
// either operand.
TEST(ZqFpKernels, OneCallQuadraticKernelsMatchOpenSsl) {
    BnCtx bc;
    Arith ar;
    int primesSeen = 0;
    for (const PrimeCase &pc : primes(bc)) {
        Modulus mod(ar, pc.p.get(), bc);
        if (mod.m.n != 4)
            continue;
        MontLimbs m = mod.m;
        qbr::zq::chooseMontKernels(m, MontKernels::Best);
        m.wide = qbr::zq::montWideKernelsFor(m, MontKernels::Best);
        if (m.wide.quadMul == nullptr || m.wide.quadSqr == nullptr)
            continue; // none on this processor
        ++primesSeen;
        const BIGNUM *p = mod.p.get();
        std::vector<Bn> values = edgeValues(mod, bc);
        for (int i = 0; i < 3; ++i) {
            Bn x(BN_new());
            BN_rand_range(x.get(), p);
            values.push_back(std::move(x));
        }
        // (x y) R^-1 mod p
        const auto mont = [&](const BIGNUM *x, const BIGNUM *y) {
            Bn r(BN_new());
            EXPECT_EQ(BN_mod_mul(r.get(), x, y, p, bc), 1);
            EXPECT_EQ(BN_mod_mul(r.get(), r.get(), mod.rInv.get(), p, bc), 1);
            return r;
        };
        const auto sum = [&](const Bn &x, const Bn &y, unsigned long yTimes) {
            Bn r(BN_new()), t = bnDup(y.get());
            EXPECT_EQ(BN_mul_word(t.get(), yTimes), 1);
            EXPECT_EQ(BN_mod_add(r.get(), x.get(), t.get(), p, bc), 1);
            return r;
        };
        const std::size_t h = values.size();
        for (std::size_t i = 0; i < h; ++i)
            for (std::size_t j = 0; j < h; ++j) {
                const BIGNUM *a0 = values[i].get(), *a1 = values[j].get();
                const BIGNUM *b0 = values[(i * 7 + j + 1) % h].get(), *b1 = values[(j * 3 + i + 2) % h].get();
                const Bn want0 = sum(mont(a0, b0), mont(a1, b1), 2), want1 = sum(mont(a0, b1), mont(a1, b0), 1);
                const Bn sq0 = sum(mont(a0, a0), mont(a1, a1), 2), sq1 = sum(mont(a0, a1), mont(a0, a1), 1);
                std::vector<u64> a = toLimbs(a0, 4), b = toLimbs(b0, 4);
                const std::vector<u64> a1l = toLimbs(a1, 4), b1l = toLimbs(b1, 4);
                a.insert(a.end(), a1l.begin(), a1l.end());
                b.insert(b.end(), b1l.begin(), b1l.end());
                const std::string what = pc.name + " a=(" + hex(a0) + ", " + hex(a1) + ") b=(" + hex(b0) + ", " +
                                         hex(b1) + ")";
                const auto expect = [&](const std::vector<u64> &c, const Bn &w0, const Bn &w1, const char *how) {
                    EXPECT_TRUE(bnEq(fromLimbs(c.data(), 4).get(), w0.get())) << how << " c0 " << what;
                    EXPECT_TRUE(bnEq(fromLimbs(c.data() + 4, 4).get(), w1.get())) << how << " c1 " << what;
                };
                std::vector<u64> c(8), t(32), x = a, y = b;
                m.wide.quadMul(m, a.data(), b.data(), c.data(), t.data());
                expect(c, want0, want1, "mul");
                m.wide.quadMul(m, x.data(), y.data(), x.data(), t.data());
                expect(x, want0, want1, "mul into a");
                x = a;
                m.wide.quadMul(m, x.data(), y.data(), y.data(), t.data());
                expect(y, want0, want1, "mul into b");
                m.wide.quadSqr(m, a.data(), c.data(), t.data());
                expect(c, sq0, sq1, "sqr");
                m.wide.quadSqr(m, x.data(), x.data(), t.data());
                expect(x, sq0, sq1, "sqr in place");
            }
    }
    if (primesSeen == 0)
        GTEST_SKIP() << "no one-call quadratic kernels on this processor";
}

// The sums, differences and negations of fp_limbs.h against BN_mod_add and
// BN_mod_sub at every width: the forms inline in this program (the 4- and
// 6-limb assembly, the run-time width), and the field's run kernels of the
// library, on one coefficient, in place on either operand, and over a run
// of coefficients in one call.  The test program compiles at -O0 over the
// optimised library, so both builds' copies of the inline forms meet here.
void fieldOp(int op, const MontLimbs &m, AddForm form, const u64 *a, const u64 *b, u64 *r) {
    using namespace qbr::zq;
    if (form == AddForm::Run)
        (op == 0 ? m.runs.add : m.runs.sub)(m.p, m.n, a, b, r);
    else if (form == AddForm::Inline)
        op == 0 ? modAdd(m, a, b, r) : op == 1 ? modSub(m, a, b, r) : modNeg(m, a, r);
    else
        op == 0 ? modAddT<0>(m.p, m.n, a, b, r) : op == 1 ? modSubT<0>(m.p, m.n, a, b, r) : modNegT<0>(m.p, m.n, a, r);
}

TEST(ZqFpKernels, SumsAndDifferencesMatchOpenSslAtEveryWidth) {
    Arith ar;
    BnCtx bc;
    for (const auto &pc : primes(bc)) {
        SCOPED_TRACE(pc.name);
        const Modulus mod(ar, pc.p.get(), bc);
        const std::uint32_t n = mod.m.n;
        const BIGNUM *p = mod.p.get();
        ASSERT_NE(mod.m.runs.add, nullptr);
        std::vector<Bn> ops = edgeValues(mod, bc);
        for (int i = 0; i < 8; ++i) {
            Bn a(BN_new());
            BN_rand_range(a.get(), p);
            ops.push_back(std::move(a));
        }
        for (std::size_t i = 0; i < ops.size(); ++i)
            for (std::size_t j = 0; j < ops.size(); j += 2) {
                const BIGNUM *a = ops[i].get(), *b = ops[(i + j) % ops.size()].get();
                const std::vector<u64> la = toLimbs(a, n), lb = toLimbs(b, n);
                for (int op : {0, 1, 2}) {
                    Bn want(BN_new());
                    if (op == 2)
                        ASSERT_EQ(BN_mod_sub(want.get(), bnWord(0).get(), a, p, bc), 1);
                    else
                        ASSERT_EQ((op == 0 ? BN_mod_add : BN_mod_sub)(want.get(), a, b, p, bc), 1);
                    for (AddForm form : {AddForm::Inline, AddForm::Generic, AddForm::Run}) {
                        if (op == 2 && form == AddForm::Run)
                            continue;
                        const std::string what = std::string(op == 0 ? "add" : op == 1 ? "sub" : "neg") +
                                                 formName(form) + " a=" + hex(a) + " b=" + hex(b);
                        std::vector<u64> r(n), x = la, y = lb;
                        fieldOp(op, mod.m, form, la.data(), lb.data(), r.data());
                        EXPECT_TRUE(bnEq(fromLimbs(r.data(), n).get(), want.get())) << what;
                        fieldOp(op, mod.m, form, x.data(), y.data(), x.data());
                        EXPECT_TRUE(bnEq(fromLimbs(x.data(), n).get(), want.get())) << "into a " << what;
                        x = la;
                        fieldOp(op, mod.m, form, x.data(), y.data(), y.data());
                        if (op != 2) {
                            EXPECT_TRUE(bnEq(fromLimbs(y.data(), n).get(), want.get())) << "into b " << what;
                        }
                    }
                }
            }
        // every operand against a shifted copy of the list, in one call
        const std::size_t count = ops.size();
        std::vector<u64> ra(n * count), rb(n * count), rr(n * count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::vector<u64> la = toLimbs(ops[i].get(), n), lb = toLimbs(ops[(i + 3) % count].get(), n);
            std::copy(la.begin(), la.end(), ra.begin() + n * i);
            std::copy(lb.begin(), lb.end(), rb.begin() + n * i);
        }
        for (bool add : {true, false}) {
            (add ? mod.m.runs.add : mod.m.runs.sub)(mod.m.p, rr.size(), ra.data(), rb.data(), rr.data());
            for (std::size_t i = 0; i < count; ++i) {
                Bn want(BN_new());
                ASSERT_EQ((add ? BN_mod_add : BN_mod_sub)(want.get(), ops[i].get(), ops[(i + 3) % count].get(), p, bc),
                          1);
                EXPECT_TRUE(bnEq(fromLimbs(rr.data() + n * i, n).get(), want.get())) << (add ? "run add " : "run sub ")
                                                                                          << i;
            }
        }
    }
}

// The constant-time entry reduces a secret k modulo the group order in the
// limbs (zModToLimbs): equal to BN_nnmod for k from 0 to 2^(128 n) - 1 on
// group orders of every size in use and on moduli with a zero top limb (the
// entry's width has a bit to spare); it declines, writing nothing, for a
// negative or wider k, an even modulus or 1, and a provider without the
// fixed-width export.
TEST(ZqFpKernels, ScalarReductionInTheLimbsMatchesBnNnmod) {
    Arith ar;
    ZkMpIntCtx *mp = ar.mp();
    BnCtx bc;
    struct Modulus {
        std::string name;
        Bn m;
        std::uint32_t n; // limbs
    };
    std::vector<Modulus> moduli;
    for (int nid : {NID_X9_62_prime192v1, NID_secp224r1, NID_X9_62_prime256v1, NID_secp256k1, NID_secp384r1,
                    NID_secp521r1}) {
        EC_GROUP *g = EC_GROUP_new_by_curve_name(nid);
        ASSERT_NE(g, nullptr);
        Bn order = bnDup(EC_GROUP_get0_order(g));
        EC_GROUP_free(g);
        const std::uint32_t bits = static_cast<std::uint32_t>(BN_num_bits(order.get()));
        moduli.push_back(Modulus{OBJ_nid2sn(nid), std::move(order), (bits + 1 + 63) / 64});
    }
    moduli.push_back(Modulus{"3", bnWord(3), 1});
    moduli.push_back(Modulus{"2^64 - 59", [] {
                                 Bn b(BN_new());
                                 BN_set_bit(b.get(), 64);
                                 BN_sub_word(b.get(), 59);
                                 return b;
                             }(),
                             1});
    moduli.push_back(Modulus{"65537 in 16 limbs", bnWord(65537), 16});
    for (const Modulus &mod : moduli) {
        SCOPED_TRACE(mod.name);
        const std::uint32_t n = mod.n;
        const std::vector<u64> ml = toLimbs(mod.m.get(), n);
        Bn top(BN_new());
        BN_set_bit(top.get(), 128 * static_cast<int>(n));
        std::vector<Bn> ks;
        ks.push_back(bnWord(0));
        ks.push_back(bnWord(1));
        for (int delta : {-1, 0, 1}) {
            Bn k = bnDup(mod.m.get());
            if (delta < 0)
                BN_sub_word(k.get(), 1);
            if (delta > 0)
                BN_add_word(k.get(), 1);
            ks.push_back(std::move(k));
        }
        Bn all = bnDup(top.get());
        BN_sub_word(all.get(), 1);
        ks.push_back(std::move(all));
        for (int bits : {8, 64, 65, 64 * static_cast<int>(n), 64 * static_cast<int>(n) + 1, 128 * static_cast<int>(n)}) {
            Bn r(BN_new());
            BN_rand(r.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
            ks.push_back(std::move(r));
        }
        for (const Bn &k : ks) {
            SCOPED_TRACE(hex(k.get()));
            Z z(mp, k.get());
            std::vector<u64> got(n, 0xA5A5A5A5A5A5A5A5u);
            ASSERT_TRUE(qbr::zq::zModToLimbs(z, ml.data(), n, got.data()));
            Bn want(BN_new());
            ASSERT_EQ(BN_nnmod(want.get(), k.get(), mod.m.get(), bc), 1);
            EXPECT_EQ(got, toLimbs(want.get(), n));
        }
    }
    // Declines.
    const std::vector<u64> p256 = toLimbs(moduli[2].m.get(), 5);
    const std::vector<u64> even = {4, 0, 0, 0, 0};
    const std::vector<u64> one = {1};
    Bn wide(BN_new());
    BN_set_bit(wide.get(), 640);
    Bn negative = bnWord(5);
    BN_set_negative(negative.get(), 1);
    Z zWide(mp, wide.get()), zNegative(mp, negative.get()), zFive(mp, bnWord(5).get());
    struct Decline {
        const char *name;
        const ZQZ *z;
        const std::vector<u64> *m;
        bool withFixed;
    };
    const Decline declines[] = {{"k of 2^640 for 5 limbs", zWide, &p256, true},
                                {"negative k", zNegative, &p256, true},
                                {"even modulus", zFive, &even, true},
                                {"modulus 1", zFive, &one, true},
                                {"no fixed-width export", zFive, &p256, false}};
    const CorxMpIntFixedOctets fixed = mp->fixedOctets;
    for (const Decline &d : declines) {
        SCOPED_TRACE(d.name);
        mp->fixedOctets = d.withFixed ? fixed : nullptr;
        const std::uint32_t n = static_cast<std::uint32_t>(d.m->size());
        std::vector<u64> got(n, 0xA5A5A5A5A5A5A5A5u);
        EXPECT_FALSE(qbr::zq::zModToLimbs(d.z, d.m->data(), n, got.data()));
        EXPECT_EQ(got, std::vector<u64>(n, 0xA5A5A5A5A5A5A5A5u));
        mp->fixedOctets = fixed;
    }
}

} // namespace
} // namespace zqtk_fp_kernels_test
