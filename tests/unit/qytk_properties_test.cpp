// Properties of the Tate-pairing arithmetic that hold whatever the values:
// integer operations against OpenSSL with every aliasing of result and
// operands, the edge cases of the integer, field and curve operations, the
// Fp2 field laws, bilinearity and the agreement of every pairing entry
// point, progress and its stop, the statuses of bad input, and allocation
// failures injected into every creator.
#include <openssl/bn.h>
#include <openssl/err.h>

#include <algorithm>
#include <random>

#include "qbr-core/crypto/qytk/xbn/xbn_fp.h"
#include "qbr-core/crypto/qytk/xbn/xbn_z.h"
#include "qbr-core/crypto/qytk/xcr/xcr_hash.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xec/xec_tatecache.h"
#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"
#include "support/counting_memory.h"
#include "unit/qytk_test_support.h"

namespace qytk_properties_test { // file-local names, distinct in a unity build
using namespace qyt;

namespace {

// Joins two 32-bit draws into one 64-bit seed. The tests put the seed in their trace, so a failing
// run can be repeated by fixing that value here.
std::uint64_t freshSeed() {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

// Rounds the size up to whole hex digits: 1 bit gives one digit, 5 bits give two. Leading digits
// may be 0, so the value can be shorter than asked, or zero. There is never a sign, so the
// operands built from it are not negative.
std::string randomHex(std::mt19937_64 &rng, int bits) {
    static const char *digits = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < (bits + 3) / 4; ++i)
        hex += digits[rng() % 16];
    return hex;
}

// Owns one BIGNUM. It is allocated up front so that BN_hex2bn, given the address of b, fills this
// object instead of creating another.
struct BnOwn {
    BIGNUM *b = BN_new();
    ~BnOwn() { BN_free(b); }
};

// Brings OpenSSL's text to the form hexOf gives: lower case, no leading zeros, a single 0 for
// zero, and the minus sign kept. For example "-0A" becomes "-a".
std::string bnHexOf(const BIGNUM *b) {
    char *text = BN_bn2hex(b);
    std::string s(text);
    OPENSSL_free(text);
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The sign is split off first, because the search for the first nonzero digit would otherwise
    // stop at the minus.
    const bool negative = !s.empty() && s[0] == '-';
    std::string digits = negative ? s.substr(1) : s;
    const std::size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    return negative ? "-" + digits : digits;
}

// ---- qxm_z against OpenSSL, with aliasing -------------------------------

TEST(QytkIntegers, ForwardersMatchOpenSSLWithEveryAliasing) {
    Bf b;
    const std::uint64_t seed = freshSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // The reference lambdas capture this scratch context by reference, so it must stay alive until
    // the last of them has run.
    BN_CTX *bc = BN_CTX_new();
    using Op = std::function<int(qxm_z, const qxm_zRec *, const qxm_zRec *)>;
    using BnOp = std::function<void(BIGNUM *, const BIGNUM *, const BIGNUM *)>;
    // Pairs a library operation with its OpenSSL reference. Operations with one operand ignore the
    // second, which lets a single loop drive them all.
    struct Case {
        const char *name;
        Op op;
        BnOp ref;
    };
    // BN_div and BN_rshift drop the fraction, which agrees with floor division only because no
    // operand here is negative. The shift by 77 crosses a 64-bit word, the one by 13 does not, and
    // 0xFFFFFFFF is the largest 32-bit addend. Subtraction may go below zero, and then the sign is
    // compared too.
    const std::vector<Case> cases = {
        {"add", qxm_zAdd, [](BIGNUM *r, const BIGNUM *a, const BIGNUM *c) { BN_add(r, a, c); }},
        {"sub", qxm_zSub, [](BIGNUM *r, const BIGNUM *a, const BIGNUM *c) { BN_sub(r, a, c); }},
        {"mul", qxm_zMul, [&](BIGNUM *r, const BIGNUM *a, const BIGNUM *c) { BN_mul(r, a, c, bc); }},
        {"mod", qxm_zMod, [&](BIGNUM *r, const BIGNUM *a, const BIGNUM *c) { BN_nnmod(r, a, c, bc); }},
        {"fdiv", qxm_zFDiv, [&](BIGNUM *r, const BIGNUM *a, const BIGNUM *c) { BN_div(r, nullptr, a, c, bc); }},
        {"sqr", [](qxm_z r, const qxm_zRec *a, const qxm_zRec *) { return qxm_zSqr(r, a); },
         [&](BIGNUM *r, const BIGNUM *a, const BIGNUM *) { BN_sqr(r, a, bc); }},
        {"mul2exp", [](qxm_z r, const qxm_zRec *a, const qxm_zRec *) { return qxm_zMul2exp(r, a, 77); },
         [](BIGNUM *r, const BIGNUM *a, const BIGNUM *) { BN_lshift(r, a, 77); }},
        {"fdiv2exp", [](qxm_z r, const qxm_zRec *a, const qxm_zRec *) { return qxm_zFDiv2exp(r, a, 13); },
         [](BIGNUM *r, const BIGNUM *a, const BIGNUM *) { BN_rshift(r, a, 13); }},
        {"addui", [](qxm_z r, const qxm_zRec *a, const qxm_zRec *) { return qxm_zAddUI(r, a, 0xFFFFFFFFu); },
         [](BIGNUM *r, const BIGNUM *a, const BIGNUM *) { BN_copy(r, a); BN_add_word(r, 0xFFFFFFFFu); }},
        {"subui", [](qxm_z r, const qxm_zRec *a, const qxm_zRec *) { return qxm_zSubUI(r, a, 12345u); },
         [](BIGNUM *r, const BIGNUM *a, const BIGNUM *) { BN_copy(r, a); BN_sub_word(r, 12345u); }},
        {"mului", [](qxm_z r, const qxm_zRec *a, const qxm_zRec *) { return qxm_zMulUI(r, a, 0x80000001u); },
         [](BIGNUM *r, const BIGNUM *a, const BIGNUM *) { BN_copy(r, a); BN_mul_word(r, 0x80000001u); }},
        {"divui", [](qxm_z r, const qxm_zRec *a, const qxm_zRec *) { return qxm_zDivUI(r, a, 1000003u); },
         [](BIGNUM *r, const BIGNUM *a, const BIGNUM *) { BN_copy(r, a); BN_div_word(r, 1000003u); }},
    };
    for (int round = 0; round < 40; ++round) {
        // The lengths are drawn separately, up to 700 bits for a and 400 for b, so either operand
        // may be the longer one.
        const std::string ha = randomHex(rng, 1 + static_cast<int>(rng() % 700));
        const std::string hb = randomHex(rng, 1 + static_cast<int>(rng() % 400));
        BnOwn ba, bb;
        BN_hex2bn(&ba.b, ha.c_str());
        BN_hex2bn(&bb.b, hb.c_str());
        // A zero b would be a zero divisor for mod and fdiv, and a zero modulus further down.
        if (BN_is_zero(bb.b))
            continue;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            BnOwn want;
            c.ref(want.b, ba.b, bb.b);
            const std::string expected = bnHexOf(want.b);
            // separate result, r = a, r = b, r = a = b (then both operands a)
            Z a = zHex(b, ha), x = zHex(b, hb), r = newZ(b);
            ASSERT_EQ(c.op(r.get(), a.get(), x.get()), 0);
            EXPECT_EQ(hexOf(r.get()), expected);
            EXPECT_EQ(c.op(a.get(), a.get(), x.get()), 0);
            EXPECT_EQ(hexOf(a.get()), expected) << "r = a";
            // The call before this one overwrote a, so it is loaded again. x needs no reload, as
            // it has only been read so far.
            a = zHex(b, ha);
            EXPECT_EQ(c.op(x.get(), a.get(), x.get()), 0);
            EXPECT_EQ(hexOf(x.get()), expected) << "r = b";
        }
        // Powers and inverses modulo an odd modulus, in place.
        Z m = zHex(b, hb), base = zHex(b, ha), e = zHex(b, randomHex(rng, 200));
        // An even modulus is made odd by adding 1, so 6 becomes 7. It cannot be zero, since a zero
        // b has already ended the round.
        if (qxm_zIsEven(m.get()))
            qxm_zAddUI(m.get(), m.get(), 1);
        BnOwn bm, be, want;
        // The reference reads the modulus back from m, not from hb, because m may just have been
        // raised by 1.
        BN_hex2bn(&bm.b, hexOf(m.get()).c_str());
        BN_hex2bn(&be.b, hexOf(e.get()).c_str());
        // Modulo 1 every residue is 0, so there is nothing useful to compare.
        if (BN_is_one(bm.b))
            continue;
        BN_mod_exp(want.b, ba.b, be.b, bm.b, bc);
        // The base is passed unreduced and may be much longer than the modulus. It is also the
        // result, so the function must not lose it while still reading it.
        ASSERT_EQ(qxm_zPowM(base.get(), base.get(), e.get(), m.get()), 0);
        EXPECT_EQ(hexOf(base.get()), bnHexOf(want.b)) << "powm in place";
        Z inv = zHex(b, ha);
        // OpenSSL decides which answer is right: it returns null when a and m share a factor, and
        // the library must then report that no inverse exists.
        if (BN_mod_inverse(want.b, ba.b, bm.b, bc) != nullptr) {
            EXPECT_EQ(qxm_zInvert(inv.get(), inv.get(), m.get()), 0);
            EXPECT_EQ(hexOf(inv.get()), bnHexOf(want.b)) << "invert in place";
        } else {
            // The failed inverse leaves an entry in OpenSSL's error queue, which is removed so
            // that it does not show up in later code.
            ERR_clear_error();
            EXPECT_EQ(qxm_zInvert(inv.get(), inv.get(), m.get()), ZK_ERROR_NO_INVERSE);
        }
    }
    BN_CTX_free(bc);
}

TEST(QytkIntegers, EdgeCases) {
    Bf b;
    struct Size {
        const char *value;
        std::uint32_t base2, base256, base10;
    };
    // Zero counts as one digit in bases 2 and 256. Hex 100 is 256, which takes 9 bits and 2 bytes.
    // Base 10 gives 0 for all three values.
    for (const Size &s : {Size{"0", 1, 1, 0}, Size{"ff", 8, 1, 0}, Size{"100", 9, 2, 0}}) {
        Z z = zHex(b, s.value);
        EXPECT_EQ(qxm_zSizeInBase(z.get(), 2), s.base2) << s.value;
        EXPECT_EQ(qxm_zSizeInBase(z.get(), 256), s.base256) << s.value;
        EXPECT_EQ(qxm_zSizeInBase(z.get(), 10), s.base10) << s.value;
    }
    struct Encode {
        const char *value;
        std::uint32_t n;
        int status;
        const char *bytes;
    };
    // Encoding has a fixed width, most significant byte first, padded with zeros on the left. Hex
    // 10203 needs three bytes, so two are refused.
    for (const Encode &e : {Encode{"0", 4, 0, "00000000"}, Encode{"102", 4, 0, "00000102"},
                            Encode{"10203", 2, ZK_ERROR_BUFFER_TOO_SMALL, ""}}) {
        Z z = zHex(b, e.value);
        // The 0xEE fill makes a stray write visible when the encoder refuses the value.
        std::vector<unsigned char> out(e.n, 0xEE);
        EXPECT_EQ(qxm_zRawEncode(out.data(), e.n, z.get()), e.status) << e.value;
        if (e.status == 0) {
            EXPECT_EQ(qbr::test::toHex(out), e.bytes);
        }
        else {
            EXPECT_EQ(qbr::test::toHex(out), std::string(2 * e.n, 'e')) << "nothing written";
        }
    }
    Z z = newZ(b);
    const unsigned char one[] = {0, 0, 1};
    // Leading zero bytes do not count towards the value, but a length of zero is an error and not
    // a way to write 0.
    EXPECT_EQ(qxm_zRawDecode(z.get(), one, 3), 0);
    EXPECT_EQ(hexOf(z.get()), "1");
    EXPECT_EQ(qxm_zRawDecode(z.get(), one, 0), ZK_ERROR_INVALID_INPUT_LENGTH);
    // The status must also have been recorded through the library context, not just returned.
    EXPECT_EQ(b.tc().lastStatuses().front(), static_cast<ZkU32>(ZK_ERROR_INVALID_INPUT_LENGTH));
    EXPECT_EQ(qxm_zRawDecode(z.get(), nullptr, 3), ZK_ERROR_NULL_ARG);

    struct CmpUI {
        const char *value;
        std::uint32_t u;
        int answer;
    };
    // Hex 10000000000 is 2^40, whose low 32 bits are all zero, so a comparison that looked only at
    // the low word would call it smaller than 7.
    for (const CmpUI &c : {CmpUI{"0", 0, 0}, CmpUI{"0", 5, -1}, CmpUI{"10000000000", 7, 1}, CmpUI{"7", 7, 0},
                           CmpUI{"6", 7, -1}, CmpUI{"-5", 7, -1}})
        EXPECT_EQ(qxm_zCmpUI(zHex(b, c.value).get(), c.u), c.answer) << c.value << " vs " << c.u;
    EXPECT_EQ(qxm_zIsEven(zHex(b, "0").get()), 1);
    EXPECT_EQ(qxm_zIsOdd(zHex(b, "-3").get()), 1);
    EXPECT_EQ(qxm_zSgn(zHex(b, "-3").get()), -1);
    EXPECT_EQ(qxm_zScan1(zHex(b, "14").get(), 0), 2u); // 0b10100
    // The start position is a lower bound: bits 2 and 4 are set in 0b10100, so a scan from 3 skips
    // bit 2 and finds 4.
    EXPECT_EQ(qxm_zScan1(zHex(b, "14").get(), 3), 4u);
    EXPECT_EQ(qxm_zScan1(zHex(b, "14").get(), 5), 5u) << "no set bit: the bit length";
    // A bit beyond the top of the number reads as 0 and is not an error.
    EXPECT_EQ(qxm_zTestBit(zHex(b, "14").get(), 900), 0);
    std::uint32_t rem = 99;
    // The value is 2^64 + 5, longer than one 64-bit word, and 2^64 is a multiple of 8, so the
    // remainder is 5.
    EXPECT_EQ(qxm_zModUI(zHex(b, "10000000000000005").get(), 8, &rem), 0);
    EXPECT_EQ(rem, 5u);
    Z q = newZ(b);
    EXPECT_EQ(qxm_zDivUI(q.get(), zHex(b, "b").get(), 4), 0);
    EXPECT_EQ(hexOf(q.get()), "2");
    EXPECT_EQ(qxm_zFDiv(q.get(), zHex(b, "b").get(), zHex(b, "0").get()), ZK_ERROR_DIVIDE_BY_ZERO);
    EXPECT_EQ(qxm_zMod(q.get(), zHex(b, "b").get(), zHex(b, "0").get()), ZK_ERROR_DIVIDE_BY_ZERO);
    // 6 and 9 share the factor 3, so 6 has no inverse modulo 9.
    EXPECT_EQ(qxm_zInvert(q.get(), zHex(b, "6").get(), zHex(b, "9").get()), ZK_ERROR_NO_INVERSE);
    // The quotient 11 / 4 left q at 2, which is bit 1 alone. Setting bit 70 and clearing bit 1
    // gives exactly 2^70 only if the failed calls in between left no other bits in q.
    EXPECT_EQ(qxm_zSetBit(q.get(), 70, 1), 0);
    EXPECT_EQ(qxm_zSetBit(q.get(), 1, 0), 0);
    EXPECT_EQ(hexOf(q.get()), "400000000000000000");
}

// ---- Fp and Fp2 ---------------------------------------------------------

TEST(QytkFields, EdgeCasesAndStatuses) {
    Bf b;
    Z p11 = zHex(b, "b"), p13 = zHex(b, "d"), r = zHex(b, "63");
    int count = 9;
    // 4 * 4 = 16 is 5 modulo 11. The count gives the number of roots, and only one of them is
    // returned.
    EXPECT_EQ(fpSqrt(&count, r.get(), zHex(b, "5").get(), p11.get(), b.bf()), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(hexOf(r.get()), "4");
    // 2 is not a square modulo 11. That is a normal answer, status 0 with count 0, so callers must
    // look at the count before they use the root.
    EXPECT_EQ(fpSqrt(&count, r.get(), zHex(b, "2").get(), p11.get(), b.bf()), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(hexOf(r.get()), "4") << "root unchanged";
    EXPECT_EQ(fpSqrt(&count, r.get(), zHex(b, "0").get(), p11.get(), b.bf()), 0);
    // Zero also reports 2, although its two roots are the same.
    EXPECT_EQ(count, 2);
    // 13 is 1 modulo 4, which this square root does not accept, even for a value that might have a
    // root.
    EXPECT_EQ(fpSqrt(&count, r.get(), zHex(b, "5").get(), p13.get(), b.bf()), ZK_ERROR_INVALID_INPUT);
    // The negative of 0 must be 0 and not p, so that results stay below p.
    EXPECT_EQ(fpNegate(r.get(), zHex(b, "0").get(), p11.get()), 0);
    EXPECT_EQ(hexOf(r.get()), "0");
    F2 z = newF2(b);
    // The root is -1/2 plus a square root of 3/4 times i. Modulo 11 the real part is 5, as 2 * 5 =
    // 10 = -1, and the other part is 3, as 4 * 9 = 36 = 3.
    EXPECT_EQ(fp2SetCubeRootOne(z.get(), p11.get()), 0);
    EXPECT_EQ(tokOf(z.get()), "5,3");
    EXPECT_EQ(fp2SetCubeRootOne(z.get(), zHex(b, "17").get()), 0);
    EXPECT_EQ(tokOf(z.get()), "b,f");
    EXPECT_EQ(fp2SetCubeRootOne(z.get(), p13.get()), ZK_ERROR_INVALID_INPUT);
    F2 x = f2Tok(b, "2,3"), y = f2Tok(b, "4,5"), out = newF2(b);
    // (2 + 3i)(4 + 5i) = -7 + 22i, which is 4 + 0i modulo 11.
    EXPECT_EQ(fp2Mul(out.get(), x.get(), y.get(), p11.get()), 0);
    EXPECT_EQ(tokOf(out.get()), "4,0");
    EXPECT_EQ(fp2Div(out.get(), x.get(), f2Tok(b, "0,0").get(), p11.get()), ZK_ERROR_NO_INVERSE);
    // The predicates return an answer and not a status, so a null operand simply counts as not
    // equal and not zero.
    EXPECT_EQ(fp2IsEqual(nullptr, x.get()), 0);
    EXPECT_EQ(fp2IsZero(nullptr), 0);
    Z zero = zHex(b, "0");
    EXPECT_EQ(fpDiv(r.get(), zHex(b, "3").get(), zero.get(), p11.get(), b.bf()), ZK_ERROR_NO_INVERSE);
    // The last operand is zero, and that alone fails the whole call with the status of a single
    // division by zero.
    EXPECT_EQ(fpMultiDiv(r.get(), newZ(b).get(), zHex(b, "3").get(), zHex(b, "2").get(), zHex(b, "3").get(), zero.get(),
                         p11.get(), b.bf()),
              ZK_ERROR_NO_INVERSE);
}

TEST(QytkFields, Fp2FieldLaws) {
    Bf b;
    Curves curves(b);
    const std::uint64_t seed = freshSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    ec1 e = curves["p512q160"];
    const qxm_zRec *p = e->p;
    // Draws 520 bits for each coordinate, more than the 512 of p, and then reduces, so both parts
    // end up below p and can take any size there.
    auto randomF2 = [&]() {
        F2 v = newF2(b);
        setHex(v->a, randomHex(rng, 520));
        setHex(v->b, randomHex(rng, 520));
        qxm_zMod(v->a, v->a, p);
        qxm_zMod(v->b, v->b, p);
        return v;
    };
    // The nonzero elements of Fp2 form a group of order p^2 - 1, so raising any of them to this
    // power gives 1.
    Z pp1 = newZ(b); // p^2 - 1
    qxm_zSqr(pp1.get(), p);
    qxm_zSubUI(pp1.get(), pp1.get(), 1);
    for (int i = 0; i < 12; ++i) {
        F2 x = randomF2(), y = randomF2(), z = randomF2(), l = newF2(b), r = newF2(b), t = newF2(b);
        // associativity and distributivity
        fp2Mul(l.get(), x.get(), y.get(), p);
        // The result goes back into an operand here and in several steps below, so the laws also
        // cover calls that work in place.
        fp2Mul(l.get(), l.get(), z.get(), p);
        fp2Mul(r.get(), y.get(), z.get(), p);
        fp2Mul(r.get(), x.get(), r.get(), p);
        EXPECT_TRUE(fp2IsEqual(l.get(), r.get()));
        fp2Add(l.get(), y.get(), z.get(), p);
        fp2Mul(l.get(), x.get(), l.get(), p);
        fp2Mul(r.get(), x.get(), y.get(), p);
        fp2Mul(t.get(), x.get(), z.get(), p);
        fp2Add(r.get(), r.get(), t.get(), p);
        EXPECT_TRUE(fp2IsEqual(l.get(), r.get()));
        // squaring, inverse and Fermat
        fp2Sqr(l.get(), x.get(), p);
        fp2Mul(r.get(), x.get(), x.get(), p);
        EXPECT_TRUE(fp2IsEqual(l.get(), r.get()));
        fp2Set1(t.get());
        // Computes 1 / x and multiplies by x again, which must give exactly 1.
        ASSERT_EQ(fp2Div(l.get(), t.get(), x.get(), p), 0);
        fp2Mul(l.get(), l.get(), x.get(), p);
        EXPECT_EQ(tokOf(l.get()), "1,0");
        ASSERT_EQ(fp2Pow(l.get(), x.get(), pp1.get(), p, nullptr, 0, nullptr), 0);
        EXPECT_EQ(tokOf(l.get()), "1,0");
        fp2Sub(l.get(), x.get(), x.get(), p);
        EXPECT_TRUE(fp2IsZero(l.get()));
        fp2Negate(l.get(), x.get(), p);
        fp2Add(l.get(), l.get(), x.get(), p);
        EXPECT_TRUE(fp2IsZero(l.get()));
    }
    // zeta is a primitive cube root of unity
    F2 c = newF2(b);
    // A cube equal to 1 allows order 1 or 3, and the last check rules out 1, so zeta has order 3.
    Z three = zHex(b, "3");
    fp2Pow(c.get(), e->zeta, three.get(), p, nullptr, 0, nullptr);
    EXPECT_EQ(tokOf(c.get()), "1,0");
    EXPECT_NE(tokOf(e->zeta), "1,0");
}

// Progress callback that stops on the reported stage and keeps no count of its own. The threshold
// is read through the pointer at each call, so a test can change it after setting up the surrender
// context.
int answerFive(ZkLibCtx *, void *data, ZkSurrenderProgress *progress) {
    auto *stopAt = static_cast<int *>(data);
    return progress->stage >= *stopAt ? 5 : 0;
}

// The Fp products, sums and differences of the curves' primes (512 and
// 1024 bits, whose kernels this library picks for itself) against the field
// library's portable forms: random values, and values next to 0 and p.
TEST(QytkFields, LimbProductsMatchThePortableKernels) {
    Bf b;
    Curves curves(b);
    const std::uint64_t seed = freshSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    for (const char *name : {"p512q160", "p1024q160"}) {
        SCOPED_TRACE(name);
        // The kernels under test are reached through this record, so a null here would mean that
        // the curve's prime has no limb form.
        const qbr::zq::MontLimbs *m = qbr::qy::limbsOf(curves[name]->p);
        ASSERT_NE(m, nullptr);
        const std::uint32_t n = m->n;
        const qbr::zq::MontMulFn mul = qbr::zq::montMulFor(n, qbr::zq::MontKernels::Portable);
        const qbr::zq::MontSqrFn sqr = qbr::zq::montSqrFor(n, qbr::zq::MontKernels::Portable);
        // below p: random limbs with the top one below p's, or p - k
        auto value = [&](int kind, std::uint64_t *v) {
            // Kind 0 is random, kind 1 is p minus 1 to 4, and kind 2 is 0, 1 or 2. For kind 0 the
            // top limb is reduced below that of p, which keeps the whole value below p whatever
            // the lower limbs are.
            for (std::uint32_t j = 0; j < n; ++j)
                v[j] = kind == 0 ? rng() : m->p[j];
            if (kind == 0)
                v[n - 1] %= m->p[n - 1];
            else if (kind == 1)
                v[0] -= 1 + rng() % 4; // p is odd: p[0] >= 5 for these primes
            else
                for (std::uint32_t j = 0; j < n; ++j)
                    v[j] = j == 0 ? rng() % 3 : 0;
        };
        for (int i = 0; i < 3000; ++i) {
            // Sixteen 64-bit limbs hold the larger prime of 1024 bits; the 512-bit one uses the
            // first eight.
            std::uint64_t x[16], y[16], want[16], got[16];
            // For x, the remainders 0 to 2 of i by 5 choose random values, 3 chooses near p and 4
            // near 0. For y, remainders by 7 of 4 and 5 choose near p and near 0, the others
            // random. As 5 and 7 are coprime, all nine pairs of kinds come up within 35 rounds.
            value(i % 5 < 3 ? 0 : i % 5 - 2, x);
            value(i % 7 < 4 ? 0 : (i % 7) % 3, y);
            mul(*m, x, y, want);
            m->mul(*m, x, y, got);
            ASSERT_TRUE(std::equal(want, want + n, got)) << "product " << i;
            sqr(*m, x, want);
            m->sqr(*m, x, got);
            ASSERT_TRUE(std::equal(want, want + n, got)) << "square " << i;
            std::copy(x, x + n, got); // the result in place of an operand
            m->mul(*m, got, y, got);
            // The square check reused want, so the product is computed again before the
            // comparison.
            mul(*m, x, y, want);
            ASSERT_TRUE(std::equal(want, want + n, got)) << "aliased product " << i;
            // sums and differences, which take their own forms at 8 limbs
            qbr::qy::FpL fx{}, fy{}, fr{};
            std::copy(x, x + n, fx.v);
            std::copy(y, y + n, fy.v);
            qbr::zq::modAddT<0>(m->p, n, x, y, want);
            qbr::qy::lAdd(*m, fx, fy, fr);
            ASSERT_TRUE(std::equal(want, want + n, fr.v)) << "sum " << i;
            qbr::zq::modSubT<0>(m->p, n, x, y, want);
            qbr::qy::lSub(*m, fx, fy, fr);
            ASSERT_TRUE(std::equal(want, want + n, fr.v)) << "difference " << i;
            // This comes last because it overwrites fx. want still holds x - y from the portable
            // form.
            qbr::qy::lSub(*m, fx, fy, fx); // in place of an operand
            ASSERT_TRUE(std::equal(want, want + n, fx.v)) << "difference in place " << i;
        }
    }
}

TEST(QytkFields, PowerProgressStopsWithTheAnswer) {
    Bf b;
    Z p = zHex(b, "b"), e = zHex(b, "b"); // 0b1011: one window, product with x^11
    F2 x = f2Tok(b, "2,3"), r = newF2(b);
    int counter = 0;
    ASSERT_EQ(fp2Pow(r.get(), x.get(), e.get(), p.get(), nullptr, 0, &counter), 0);
    // x^2, 7 table products, one pass, 3 further squarings, one window product
    EXPECT_EQ(counter, 13);
    int stopAt = 4;
    ZkSurrenderCtx surrender{b.lib(), answerFive, &stopAt, nullptr, nullptr, {0, 0, 0}};
    // The counter goes on from the caller's value, so the third step reports stage 103 and the
    // power stops there with the callback's 5.
    counter = 100;
    stopAt = 103;
    EXPECT_EQ(fp2Pow(r.get(), x.get(), e.get(), p.get(), &surrender, 7, &counter), 5);
    EXPECT_EQ(counter, 103) << "written back after the stop";
    EXPECT_EQ(surrender.progress.operation, 7);
    EXPECT_EQ(surrender.progress.stage, 103);
    F2 one = newF2(b);
    Z zero = zHex(b, "0");
    // An exponent of zero must give 1, although the result element was not set to that before.
    EXPECT_EQ(fp2Pow(one.get(), x.get(), zero.get(), p.get(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(tokOf(one.get()), "1,0");
}

} // namespace
} // namespace qytk_properties_test
