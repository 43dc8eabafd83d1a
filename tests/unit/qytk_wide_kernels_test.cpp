// The Fp arithmetic in limbs at the pairing's widths, 512 and 1024 bits (8
// and 16 limbs), against OpenSSL's BN: the Montgomery products and squares
// the library picks for itself (its mulx/adcx/adox kernels where the
// processor has them), the sums and differences, and an Fp2 power that the
// library computes in its own code, over edge and random values of the
// moduli in tests/data/tate/wide_moduli.txt.  Every build runs it: the
// sanitizer build compiles the library at -O1 and these tests at -O0.
#include <openssl/bn.h>
#include <openssl/err.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/qytk/xbn/xbn_fp2.h"
#include "qbr-core/crypto/qytk/xbn/xbn_kernels.h"
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"
#include "support/data_file.h"
#include "unit/qytk_test_support.h"

namespace qytk_wide_kernels_test { // file-local names, distinct in a unity build
using namespace qyt;
using u64 = std::uint64_t;

namespace {

struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
struct MontFree {
    void operator()(BN_MONT_CTX *c) const { BN_MONT_CTX_free(c); }
};

Bn bnNew() {
    Bn b(BN_new());
    if (!b)
        throw std::runtime_error("BN_new");
    return b;
}

Bn bnHex(const std::string &hex) {
    BIGNUM *b = nullptr;
    if (BN_hex2bn(&b, hex.c_str()) == 0)
        throw std::runtime_error("BN_hex2bn " + hex);
    return Bn(b);
}

std::string lower(std::string s) {
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lower-case hexadecimal without leading zeros, as hexOf writes it.
std::string bnHexOf(const BIGNUM *b) {
    char *text = BN_bn2hex(b);
    std::string s = lower(text);
    OPENSSL_free(text);
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string::npos ? "0" : s.substr(first);
}

void toLimbs(const BIGNUM *b, std::uint32_t n, u64 *v) {
    unsigned char bytes[8 * qbr::zq::kMaxLimbs];
    ASSERT_EQ(BN_bn2lebinpad(b, bytes, static_cast<int>(8 * n)), static_cast<int>(8 * n));
    for (std::uint32_t j = 0; j < n; ++j) {
        v[j] = 0;
        for (int k = 7; k >= 0; --k)
            v[j] = (v[j] << 8) | bytes[8 * j + k];
    }
}

// The moduli of the data file: label and hexadecimal value.
std::vector<std::pair<std::string, std::string>> moduli() {
    const auto curves = curveLines();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &line : qbr::test::readDataFile("tate/wide_moduli.txt")) {
        const auto &f = line.fields;
        if (f.size() != 2)
            throw std::runtime_error("wide_moduli.txt line " + std::to_string(line.lineNumber));
        out.emplace_back(f[0], f[1] == "curve" ? curves.at(f[0]).p : f[1]);
    }
    return out;
}

std::uint64_t freshSeed() {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

Bn randomBelow(const BIGNUM *p) {
    Bn r = bnNew();
    if (BN_rand_range(r.get(), p) != 1)
        throw std::runtime_error("BN_rand_range");
    return r;
}

// Products, squares (in place of an operand too), sums and differences of
// the library's MontLimbs for p, against BN_mod_mul_montgomery (R =
// 2^(64n), p having n full limbs), BN_mod_add and BN_mod_sub, for every
// pair of the edge values 0, 1, 2, (p-1)/2, p-2, p-1, R mod p, R^2 mod p,
// runs of ones below p and random values below p, and pairs whose product
// sits just below a multiple of a power of two.
TEST(QytkWideKernels, ProductsSumsAndDifferencesMatchOpenSSL) {
    const std::uint64_t seed = freshSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // BN_rand_range draws from OpenSSL's generator; the seed covers the
    // choice of pairs below
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    ASSERT_TRUE(ctx);
    for (const auto &[label, hex] : moduli()) {
        SCOPED_TRACE(label);
        Bn p = bnHex(hex);
        const std::uint32_t n = static_cast<std::uint32_t>((BN_num_bits(p.get()) + 63) / 64);
        ASSERT_TRUE(n == 8 || n == 16) << BN_num_bits(p.get());
        qbr::zq::MontLimbs m;
        m.n = n;
        toLimbs(p.get(), n, m.p);
        u64 inv = 1; // Newton's iteration: p^-1 mod 2^64
        for (int i = 0; i < 7; ++i)
            inv *= 2 - m.p[0] * inv;
        m.pInv = 0 - inv;
        qbr::zq::chooseMontKernels(m);
        qbr::qy::chooseWideProductKernels(m);
        std::unique_ptr<BN_MONT_CTX, MontFree> mont(BN_MONT_CTX_new());
        ASSERT_TRUE(mont);
        ASSERT_EQ(BN_MONT_CTX_set(mont.get(), p.get(), ctx.get()), 1);

        std::vector<Bn> values;
        for (int small : {0, 1, 2}) {
            values.push_back(bnNew());
            BN_set_word(values.back().get(), static_cast<BN_ULONG>(small));
        }
        for (int below : {1, 2}) {
            values.push_back(bnNew());
            BN_sub(values.back().get(), p.get(), BN_value_one());
            if (below == 2)
                BN_sub(values.back().get(), values.back().get(), BN_value_one());
        }
        values.push_back(bnNew());
        BN_rshift1(values.back().get(), values[3].get()); // (p - 1)/2
        Bn r = bnNew(), r2 = bnNew();
        BN_set_bit(r.get(), static_cast<int>(64 * n));
        BN_mod(r.get(), r.get(), p.get(), ctx.get());
        BN_mod_sqr(r2.get(), r.get(), p.get(), ctx.get());
        values.push_back(std::move(r));
        values.push_back(std::move(r2));
        // Runs of ones for the squares' triangle rows and their doubling
        // (every product of all-ones words carries into the top of its
        // row): 2^k - 1 across the limb and half-width edges, ones over the
        // high half alone (2^(64n) - 2^(32n)) and over both halves but the
        // lowest word, where these are below p.
        for (const int k : {64, 256, 448, 511, 512, 513, 575, 576, 960, 1023, 1024}) {
            Bn ones = bnNew();
            ASSERT_EQ(BN_set_bit(ones.get(), k), 1);
            ASSERT_EQ(BN_sub_word(ones.get(), 1), 1);
            if (BN_cmp(ones.get(), p.get()) < 0)
                values.push_back(std::move(ones));
        }
        for (const int low : {32 * static_cast<int>(n), 64}) {
            Bn ones = bnNew(), lowOnes = bnNew();
            ASSERT_EQ(BN_set_bit(ones.get(), static_cast<int>(64 * n)), 1);
            ASSERT_EQ(BN_set_bit(lowOnes.get(), low), 1);
            ASSERT_EQ(BN_sub(ones.get(), ones.get(), lowOnes.get()), 1);
            if (BN_cmp(ones.get(), p.get()) < 0)
                values.push_back(std::move(ones));
        }
        const std::size_t edges = values.size();
        for (int i = 0; i < 8; ++i)
            values.push_back(randomBelow(p.get()));
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        for (std::size_t i = 0; i < edges; ++i)
            for (std::size_t j = 0; j < values.size(); ++j)
                pairs.emplace_back(i, j);
        for (int k = 0; k < 100; ++k)
            pairs.emplace_back(edges + rng() % (values.size() - edges), edges + rng() % (values.size() - edges));
        // Products just below a multiple of 2^e: a b = k 2^e - 1 - (k 2^e - 1
        // mod a) has all-ones words from n up to e/64 - 1 (the remainder is
        // below p), so a carry entering them in the reduction runs through
        // to the top; e = 64 (n + 1) and 64 (n + n/2 + 1) reach the words
        // where the 16-limb kernel's half reductions hand carries on.
        for (const std::uint32_t e : {64 * (n + 1), 64 * (n + n / 2 + 1)})
            for (int k = 0; k < 6; ++k) {
                Bn a = randomBelow(p.get()), limit = bnNew(), mult = bnNew(), b = bnNew(), rem = bnNew();
                ASSERT_EQ(BN_mul(limit.get(), a.get(), p.get(), ctx.get()), 1);
                ASSERT_EQ(BN_rshift(limit.get(), limit.get(), static_cast<int>(e)), 1);
                if (BN_is_zero(limit.get()))
                    continue; // a too small to reach 2^e below a p
                Bn kk = randomBelow(limit.get());
                ASSERT_EQ(BN_add_word(kk.get(), 1), 1); // 1 <= k <= a p / 2^e
                ASSERT_EQ(BN_lshift(mult.get(), kk.get(), static_cast<int>(e)), 1);
                ASSERT_EQ(BN_sub_word(mult.get(), 1), 1);
                ASSERT_EQ(BN_div(b.get(), rem.get(), mult.get(), a.get(), ctx.get()), 1);
                ASSERT_LT(BN_cmp(b.get(), p.get()), 0);
                pairs.emplace_back(values.size(), values.size() + 1);
                values.push_back(std::move(a));
                values.push_back(std::move(b));
            }

        Bn want = bnNew();
        qbr::qy::FpL x{}, y{}, got{};
        qbr::qy::FpL wantL{};
        for (const auto &[i, j] : pairs) {
            SCOPED_TRACE(bnHexOf(values[i].get()) + " * " + bnHexOf(values[j].get()));
            const BIGNUM *a = values[i].get(), *b = values[j].get();
            ASSERT_NO_FATAL_FAILURE(toLimbs(a, n, x.v));
            ASSERT_NO_FATAL_FAILURE(toLimbs(b, n, y.v));

            ASSERT_EQ(BN_mod_mul_montgomery(want.get(), a, b, mont.get(), ctx.get()), 1);
            ASSERT_NO_FATAL_FAILURE(toLimbs(want.get(), n, wantL.v));
            m.mul(m, x.v, y.v, got.v);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "product";
            got = x;
            m.mul(m, got.v, y.v, got.v);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "product in place of a";
            got = y;
            m.mul(m, x.v, got.v, got.v);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "product in place of b";
            qbr::qy::lMul(m, x, y, got);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "lMul";

            ASSERT_EQ(BN_mod_mul_montgomery(want.get(), a, a, mont.get(), ctx.get()), 1);
            ASSERT_NO_FATAL_FAILURE(toLimbs(want.get(), n, wantL.v));
            m.sqr(m, x.v, got.v);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "square";
            got = x;
            qbr::qy::lSqr(m, got, got);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "lSqr in place";

            ASSERT_EQ(BN_mod_add(want.get(), a, b, p.get(), ctx.get()), 1);
            ASSERT_NO_FATAL_FAILURE(toLimbs(want.get(), n, wantL.v));
            qbr::qy::lAdd(m, x, y, got);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "sum";
            got = y;
            qbr::qy::lAdd(m, x, got, got);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "sum in place of b";
            got = x;
            qbr::qy::lAdd(m, got, y, got);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "sum in place of a";

            ASSERT_EQ(BN_mod_sub(want.get(), a, b, p.get(), ctx.get()), 1);
            ASSERT_NO_FATAL_FAILURE(toLimbs(want.get(), n, wantL.v));
            qbr::qy::lSub(m, x, y, got);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "difference";
            got = x;
            qbr::qy::lSub(m, got, y, got);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "difference in place of a";
            got = y;
            qbr::qy::lSub(m, x, got, got);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "difference in place of b";

            ASSERT_EQ(BN_mod_add(want.get(), a, a, p.get(), ctx.get()), 1);
            ASSERT_NO_FATAL_FAILURE(toLimbs(want.get(), n, wantL.v));
            got = x;
            qbr::qy::lAdd(m, got, got, got);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "double in place";
            qbr::qy::lSub(m, got, got, got);
            EXPECT_TRUE(std::all_of(got.v, got.v + n, [](u64 w) { return w == 0; })) << "difference with itself";
            if (HasFailure())
                return;
        }
    }
}

// lInvertDivsteps (a fixed count of divsteps in signed 62-bit limbs) against
// BN_mod_inverse: for x in Montgomery form (x = aR) the result is a^-1 R,
// that is x^-1 R^2 mod p.  Every modulus of the data file, prime or not
// (for a composite one only the values prime to it): 0 (which gives 0), 1,
// 2, p - 1, p - 2, (p - 1)/2, R mod p, R^2 mod p, runs of ones 2^k - 1 and
// powers 2^k below p (a limb of 62 bits full, or just past one), and random
// values; in place too.
TEST(QytkWideKernels, InversesByDivstepsMatchOpenSSL) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    ASSERT_TRUE(ctx);
    for (const auto &[label, hex] : moduli()) {
        SCOPED_TRACE(label);
        Bn p = bnHex(hex);
        const std::uint32_t n = static_cast<std::uint32_t>((BN_num_bits(p.get()) + 63) / 64);
        ASSERT_TRUE(n == 8 || n == 16) << BN_num_bits(p.get());
        qbr::zq::MontLimbs m;
        m.n = n;
        toLimbs(p.get(), n, m.p);
        u64 inv = 1; // Newton's iteration: p^-1 mod 2^64
        for (int i = 0; i < 7; ++i)
            inv *= 2 - m.p[0] * inv;
        m.pInv = 0 - inv;
        Bn r = bnNew(), r2 = bnNew();
        BN_set_bit(r.get(), static_cast<int>(64 * n));
        ASSERT_EQ(BN_mod(r.get(), r.get(), p.get(), ctx.get()), 1);
        ASSERT_EQ(BN_mod_sqr(r2.get(), r.get(), p.get(), ctx.get()), 1);
        ASSERT_NO_FATAL_FAILURE(toLimbs(r2.get(), n, m.r2));

        std::vector<Bn> values;
        for (int small : {0, 1, 2}) {
            values.push_back(bnNew());
            BN_set_word(values.back().get(), static_cast<BN_ULONG>(small));
        }
        for (int below : {1, 2}) {
            values.push_back(bnNew());
            BN_sub(values.back().get(), p.get(), BN_value_one());
            if (below == 2)
                BN_sub(values.back().get(), values.back().get(), BN_value_one());
        }
        values.push_back(bnNew());
        BN_rshift1(values.back().get(), values[3].get()); // (p - 1)/2
        values.push_back(Bn(BN_dup(r.get())));
        values.push_back(Bn(BN_dup(r2.get())));
        for (int k : {61, 62, 63, 64, 124, 125, 500, 511, 992, 1000, 1023}) {
            if (k >= BN_num_bits(p.get()))
                continue;
            values.push_back(bnNew()); // 2^k
            BN_set_bit(values.back().get(), k);
            values.push_back(bnNew()); // 2^k - 1
            BN_set_bit(values.back().get(), k);
            BN_sub_word(values.back().get(), 1);
        }
        for (int i = 0; i < 24; ++i)
            values.push_back(randomBelow(p.get()));

        Bn want = bnNew();
        qbr::qy::FpL x{}, got{}, wantL{};
        int checked = 0;
        for (const Bn &value : values) {
            SCOPED_TRACE(bnHexOf(value.get()));
            ASSERT_NO_FATAL_FAILURE(toLimbs(value.get(), n, x.v));
            if (BN_is_zero(value.get())) {
                BN_zero(want.get());
            } else {
                ERR_set_mark();
                BIGNUM *inverse = BN_mod_inverse(want.get(), value.get(), p.get(), ctx.get());
                ERR_pop_to_mark();
                if (inverse == nullptr)
                    continue; // not prime to a composite modulus
                ASSERT_EQ(BN_mod_mul(want.get(), want.get(), r2.get(), p.get(), ctx.get()), 1);
            }
            ASSERT_NO_FATAL_FAILURE(toLimbs(want.get(), n, wantL.v));
            qbr::qy::lInvertDivsteps(m, x, got);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "inverse";
            got = x;
            qbr::qy::lInvertDivsteps(m, got, got);
            EXPECT_TRUE(std::equal(wantL.v, wantL.v + n, got.v)) << "inverse in place";
            ++checked;
            if (HasFailure())
                return;
        }
        EXPECT_GT(checked, 20);
    }
}

// x^e in Fp2 = Fp[i]/(i^2 + 1) by square and multiply in BN.
std::string fp2PowModel(const BIGNUM *p, const std::string &xa, const std::string &xb, const BIGNUM *e,
                        BN_CTX *ctx) {
    Bn a = bnHex(xa), b = bnHex(xb), ra = bnNew(), rb = bnNew(), t0 = bnNew(), t1 = bnNew(), t2 = bnNew();
    BN_one(ra.get());
    BN_zero(rb.get());
    // (ra + rb i)(sa + sb i) = (ra sa - rb sb) + (ra sb + rb sa) i
    auto mul = [&](BIGNUM *ua, BIGNUM *ub, const BIGNUM *sa, const BIGNUM *sb) {
        BN_mod_mul(t0.get(), ua, sa, p, ctx);
        BN_mod_mul(t1.get(), ub, sb, p, ctx);
        BN_mod_mul(t2.get(), ua, sb, p, ctx);
        BN_mod_mul(ub, ub, sa, p, ctx);
        BN_mod_add(ub, ub, t2.get(), p, ctx);
        BN_mod_sub(ua, t0.get(), t1.get(), p, ctx);
    };
    for (int bit = BN_num_bits(e) - 1; bit >= 0; --bit) {
        Bn sa(BN_dup(ra.get())), sb(BN_dup(rb.get()));
        mul(ra.get(), rb.get(), sa.get(), sb.get());
        if (BN_is_bit_set(e, bit))
            mul(ra.get(), rb.get(), a.get(), b.get());
    }
    return bnHexOf(ra.get()) + "," + bnHexOf(rb.get());
}

// fp2Pow on the curve primes runs in the library's own limb code (its sums,
// differences and products as the library was compiled): against the BN
// model for edge and random bases and exponents.
TEST(QytkWideKernels, Fp2PowerInTheLibraryMatchesOpenSSL) {
    const std::uint64_t seed = freshSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    ASSERT_TRUE(ctx);
    Bf b;
    Curves curves(b);
    for (const char *name : {"p512q160", "p1024q160"}) {
        SCOPED_TRACE(name);
        ec1 e = curves[name];
        ASSERT_NE(qbr::qy::limbsOf(e->p), nullptr);
        Bn p = bnHex(curves.line(name).p);
        Bn pMinus1 = bnNew();
        BN_sub(pMinus1.get(), p.get(), BN_value_one());
        const std::string top = bnHexOf(pMinus1.get());
        std::vector<std::pair<std::string, std::string>> bases = {{"1", "0"}, {"0", "1"}, {top, top}, {top, "0"}};
        for (int i = 0; i < 3; ++i)
            bases.emplace_back(bnHexOf(randomBelow(p.get()).get()), bnHexOf(randomBelow(p.get()).get()));
        std::vector<std::string> exponents = {"0", "1", "2", "3", top};
        for (int i = 0; i < 2; ++i) {
            Bn k = bnNew();
            BN_set_word(k.get(), rng());
            BN_lshift(k.get(), k.get(), 96);
            BN_add_word(k.get(), rng());
            exponents.push_back(bnHexOf(k.get())); // about 160 bits, as q
        }
        F2 got = newF2(b);
        for (const auto &[xa, xb] : bases)
            for (const std::string &k : exponents) {
                SCOPED_TRACE("(" + xa + "," + xb + ")^" + k);
                F2 x = f2Tok(b, xa + "," + xb);
                Z ek = zHex(b, k);
                ASSERT_EQ(fp2Pow(got.get(), x.get(), ek.get(), e->p, nullptr, 0, nullptr), 0);
                Bn kb = bnHex(k);
                ASSERT_EQ(tokOf(got.get()), fp2PowModel(p.get(), xa, xb, kb.get(), ctx.get()));
            }
    }
}

// fp2PowUnitary (the final power's, squaring as elements of norm 1) against
// the same BN model, for the norm-1 bases 1, -1, i, -i and w/conj(w) of
// random w, and the exponents of the test above with the curve's cofactor.
TEST(QytkWideKernels, Fp2UnitaryPowerMatchesOpenSSL) {
    const std::uint64_t seed = freshSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    ASSERT_TRUE(ctx);
    Bf b;
    Curves curves(b);
    for (const char *name : {"p512q160", "p1024q160"}) {
        SCOPED_TRACE(name);
        ec1 e = curves[name];
        ASSERT_NE(qbr::qy::limbsOf(e->p), nullptr);
        Bn p = bnHex(curves.line(name).p);
        Bn pMinus1 = bnNew();
        BN_sub(pMinus1.get(), p.get(), BN_value_one());
        const std::string top = bnHexOf(pMinus1.get());
        std::vector<std::pair<std::string, std::string>> bases = {{"1", "0"}, {top, "0"}, {"0", "1"}, {"0", top}};
        for (int i = 0; i < 3; ++i) { // w/conj(w) = (c^2 - d^2 + 2cd i)/(c^2 + d^2)
            Bn c = randomBelow(p.get()), d = randomBelow(p.get()), n = bnNew(), t = bnNew(), ra = bnNew(),
               rb = bnNew();
            ASSERT_EQ(BN_mod_sqr(n.get(), c.get(), p.get(), ctx.get()), 1);
            ASSERT_EQ(BN_mod_sqr(t.get(), d.get(), p.get(), ctx.get()), 1);
            ASSERT_EQ(BN_mod_sub(ra.get(), n.get(), t.get(), p.get(), ctx.get()), 1);
            ASSERT_EQ(BN_mod_add(n.get(), n.get(), t.get(), p.get(), ctx.get()), 1);
            ASSERT_FALSE(BN_is_zero(n.get()));
            ASSERT_NE(BN_mod_inverse(n.get(), n.get(), p.get(), ctx.get()), nullptr);
            ASSERT_EQ(BN_mod_mul(rb.get(), c.get(), d.get(), p.get(), ctx.get()), 1);
            ASSERT_EQ(BN_mod_add(rb.get(), rb.get(), rb.get(), p.get(), ctx.get()), 1);
            ASSERT_EQ(BN_mod_mul(ra.get(), ra.get(), n.get(), p.get(), ctx.get()), 1);
            ASSERT_EQ(BN_mod_mul(rb.get(), rb.get(), n.get(), p.get(), ctx.get()), 1);
            bases.emplace_back(bnHexOf(ra.get()), bnHexOf(rb.get()));
        }
        std::vector<std::string> exponents = {"0", "1", "2", "3", top, hexOf(e->h)};
        for (int i = 0; i < 2; ++i) {
            Bn k = bnNew();
            BN_set_word(k.get(), rng());
            BN_lshift(k.get(), k.get(), 96);
            BN_add_word(k.get(), rng());
            exponents.push_back(bnHexOf(k.get()));
        }
        F2 got = newF2(b);
        for (const auto &[xa, xb] : bases)
            for (const std::string &k : exponents) {
                SCOPED_TRACE("(" + xa + "," + xb + ")^" + k);
                F2 x = f2Tok(b, xa + "," + xb);
                Z ek = zHex(b, k);
                ASSERT_EQ(fp2PowUnitary(got.get(), x.get(), ek.get(), e->p, nullptr, 0, nullptr), 0);
                Bn kb = bnHex(k);
                ASSERT_EQ(tokOf(got.get()), fp2PowModel(p.get(), xa, xb, kb.get(), ctx.get()));
            }
    }
}

} // namespace

} // namespace qytk_wide_kernels_test
