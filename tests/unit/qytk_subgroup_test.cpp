// The subgroup check of points from outside and the limb form's test of
// k*P = O under it, against OpenSSL's EC_POINT_mul on the same curves
// y^2 = x^3 + 1 built with EC_GROUP_new_curve_GFp: every point of the
// smallest curves, and on the larger ones points of each order the cofactor
// allows (q, divisors of h, their products), O, and points off the curve or
// outside Fp.  Points of order q run one Fp-operation sequence (private key
// points are checked this way).
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include <memory>
#include <string>
#include <vector>

#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/qytk/xec/xec_limbmul.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "support/fixture_sample.h"
#include "unit/qytk_test_support.h"

namespace qytk_subgroup_test { // file-local names, distinct in a unity build
using namespace qyt;

namespace {

struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct PointFree {
    void operator()(EC_POINT *p) const { EC_POINT_free(p); }
};
using SslPoint = std::unique_ptr<EC_POINT, PointFree>;

Bn bnHex(const std::string &hex) {
    BIGNUM *b = nullptr;
    if (BN_hex2bn(&b, hex.c_str()) == 0)
        throw std::runtime_error("BN_hex2bn");
    return Bn(b);
}
Bn bnWord(BN_ULONG w) {
    Bn b(BN_new());
    BN_set_word(b.get(), w);
    return b;
}

// One curve in both libraries.
class TwoViews {
public:
    TwoViews(const Bf &b, ec1 e, const CurveLine &line)
        : b_(b), e_(e), p_(bnHex(line.p)), q_(bnHex(line.q)), h_(bnHex(line.h)), ctx_(BN_CTX_new()) {
        Bn a = bnWord(0), one = bnWord(1);
        group_ = EC_GROUP_new_curve_GFp(p_.get(), a.get(), one.get(), ctx_);
        if (group_ == nullptr)
            throw std::runtime_error("EC_GROUP_new_curve_GFp");
    }
    ~TwoViews() {
        EC_GROUP_free(group_);
        BN_CTX_free(ctx_);
    }
    TwoViews(const TwoViews &) = delete;
    TwoViews &operator=(const TwoViews &) = delete;

    const BIGNUM *p() const { return p_.get(); }
    const BIGNUM *q() const { return q_.get(); }
    const BIGNUM *h() const { return h_.get(); }

    SslPoint point() const { return SslPoint(EC_POINT_new(group_)); }
    // (x, y) when it lies on the curve, else null.
    SslPoint affine(const BIGNUM *x, const BIGNUM *y) const {
        SslPoint P = point();
        return EC_POINT_set_affine_coordinates(group_, P.get(), x, y, ctx_) == 1 ? std::move(P) : SslPoint();
    }
    // The point of x with the y of the given parity, or null.
    SslPoint compressed(const BIGNUM *x, int odd) const {
        SslPoint P = point();
        const int ok = EC_POINT_set_compressed_coordinates(group_, P.get(), x, odd, ctx_);
        ERR_clear_error();
        return ok == 1 ? std::move(P) : SslPoint();
    }
    SslPoint mul(const EC_POINT *P, const BIGNUM *k) const {
        SslPoint R = point();
        if (EC_POINT_mul(group_, R.get(), nullptr, P, k, ctx_) != 1)
            throw std::runtime_error("EC_POINT_mul");
        return R;
    }
    bool isZero(const EC_POINT *P) const { return EC_POINT_is_at_infinity(group_, P) == 1; }

    // The same point as a pt1 (O included).
    Pt ours(const EC_POINT *P) const {
        Pt R = newPt(b_);
        if (pt1Set0(R.get()) != 0)
            throw std::runtime_error("pt1Set0");
        if (isZero(P))
            return R;
        Bn x(BN_new()), y(BN_new());
        if (EC_POINT_get_affine_coordinates(group_, P, x.get(), y.get(), ctx_) != 1)
            throw std::runtime_error("EC_POINT_get_affine_coordinates");
        setZ(R->x->a, x.get());
        setZ(R->y->a, y.get());
        R->infinity = 0;
        return R;
    }
    Z z(const BIGNUM *v) const {
        Z out = newZ(b_);
        setZ(out.get(), v);
        return out;
    }
    ec1 curve() const { return e_; }

private:
    static void setZ(qxm_z z, const BIGNUM *v) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(v)) + 1);
        BN_bn2binpad(v, bytes.data(), static_cast<int>(bytes.size()));
        if (qxm_zRawDecode(z, bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0)
            throw std::runtime_error("qxm_zRawDecode");
    }

    const Bf &b_;
    ec1 e_;
    Bn p_, q_, h_;
    BN_CTX *ctx_;
    EC_GROUP *group_ = nullptr;
};

// The scalars every point is tried with: the small ones, where the table of
// odd multiples meets O and equal points on curves of small q, and those
// around q, h and p + 1 = q*h.  The 1024-bit curve takes q -+ 1, q and p + 1
// only (OpenSSL's multiples at that size are slow in the test build).
enum class Scalars { kAll, kFewSmall, kAroundQ };

std::vector<Bn> scalars(const TwoViews &v, Scalars which) {
    std::vector<Bn> out;
    if (which != Scalars::kAroundQ) {
        for (BN_ULONG k : {1, 2, 3, 15, 16, 17, 4, 5, 6, 7, 8, 9, 12, 18, 24, 31, 32, 33, 47, 63, 65}) {
            if (which == Scalars::kFewSmall && k == 4)
                break;
            out.push_back(bnWord(k));
        }
    }
    Bn pPlus1(BN_dup(v.p()));
    BN_add_word(pPlus1.get(), 1);
    for (const BIGNUM *base : {v.q(), v.h(), static_cast<const BIGNUM *>(pPlus1.get())}) {
        for (int delta : {-1, 0, 1}) {
            if (which == Scalars::kAroundQ && base != v.q() && delta != 0)
                continue;
            if (which == Scalars::kAroundQ && base == v.h())
                continue;
            Bn k(BN_dup(base));
            if (delta < 0)
                BN_sub_word(k.get(), 1);
            if (delta > 0)
                BN_add_word(k.get(), 1);
            if (!BN_is_zero(k.get()))
                out.push_back(std::move(k));
        }
    }
    if (which != Scalars::kAroundQ) {
        Bn twice(BN_new());
        BN_lshift1(twice.get(), pPlus1.get());
        BN_add_word(twice.get(), 1);
        out.push_back(std::move(twice));
    }
    return out;
}

// Both answers for one point: k*P = O for every scalar, and the subgroup
// check (q*P = O for a finite P).
void checkPoint(const TwoViews &v, const std::vector<Bn> &ks, const EC_POINT *P, const std::string &what) {
    SCOPED_TRACE(what);
    Pt R = v.ours(P);
    const bool finite = !v.isZero(P);
    for (const Bn &k : ks) {
        Z zk = v.z(k.get());
        int zero = -1;
        if (!finite)
            continue; // the caller's check keeps O out of the limb form
        ASSERT_TRUE(qbr::qy::ec1MultipleIsZeroLimbs(&zero, zk.get(), R.get(), v.curve()))
            << "declined for a point on the curve";
        char *text = BN_bn2dec(k.get());
        EXPECT_EQ(zero, v.isZero(v.mul(P, k.get()).get()) ? 1 : 0) << "k = " << text;
        OPENSSL_free(text);
    }
    int in = -1;
    ASSERT_EQ(ec1IsInSubgroup(&in, R.get(), v.curve()), 0);
    EXPECT_EQ(in, finite && v.isZero(v.mul(P, v.q()).get()) ? 1 : 0);
}

// Every point of the curves with p below 500.
TEST(QytkSubgroup, EveryPointOfTheSmallCurvesAgreesWithOpenSSL) {
    Bf b;
    Curves curves(b);
    qbr::test::FixtureSample sample(4); // every fourth point under the sanitizers
    for (const char *name : {"q5", "q7", "q37"}) {
        SCOPED_TRACE(name);
        const TwoViews v(b, curves[name], curves.line(name));
        const std::vector<Bn> ks = scalars(v, Scalars::kAll);
        const BN_ULONG p = BN_get_word(v.p());
        ASSERT_LT(p, 500u);
        int count = 0;
        checkPoint(v, ks, v.point().get(), "O");
        for (BN_ULONG x = 0; x < p; ++x) {
            for (BN_ULONG y = 0; y < p; ++y) {
                if ((y * y) % p != (x * x % p * x + 1) % p)
                    continue;
                Bn bx = bnWord(x), by = bnWord(y);
                SslPoint P = v.affine(bx.get(), by.get());
                ASSERT_TRUE(P) << x << ", " << y;
                ++count;
                if (!sample.take())
                    continue;
                checkPoint(v, ks, P.get(), "(" + std::to_string(x) + ", " + std::to_string(y) + ")");
            }
        }
        EXPECT_EQ(static_cast<BN_ULONG>(count), p) << "E(Fp) has p + 1 points, O among them";
    }
}

// Small primes dividing h (the orders a point outside the subgroup can add).
std::vector<BN_ULONG> smallFactors(const BIGNUM *h) {
    std::vector<BN_ULONG> out;
    for (BN_ULONG d = 2; d < 200 && out.size() < 2; ++d) {
        bool prime = true;
        for (BN_ULONG e = 2; e * e <= d; ++e)
            prime = prime && d % e != 0;
        if (prime && BN_mod_word(h, d) == 0)
            out.push_back(d);
    }
    return out;
}

// On curves of real size: points of order q, of order dividing h, of order
// q*d and d for small primes d | h, random points of E(Fp), and the points
// of order 2 and 3 every such curve has.
TEST(QytkSubgroup, PointsOfEachOrderAgreeWithOpenSSL) {
    Bf b;
    Curves curves(b);
    struct Row {
        const char *name;
        int randomPoints;
        Scalars scalars;
    };
    const Row rows[] = {{"q59", 2, Scalars::kFewSmall},      {"q1021", 2, Scalars::kFewSmall},
                        {"q65537", 2, Scalars::kFewSmall},   {"p256q127", 2, Scalars::kFewSmall},
                        {"p512q160", 2, Scalars::kFewSmall}, {"p1024q160", 1, Scalars::kAroundQ}};
    for (const Row &row : rows) {
        const char *name = row.name;
        SCOPED_TRACE(name);
        const TwoViews v(b, curves[name], curves.line(name));
        const std::vector<Bn> ks = scalars(v, row.scalars);
        const std::vector<BN_ULONG> ds = smallFactors(v.h());
        Bn zero = bnWord(0), one = bnWord(1), pMinus1(BN_dup(v.p()));
        BN_sub_word(pMinus1.get(), 1);
        checkPoint(v, ks, v.affine(zero.get(), one.get()).get(), "(0, 1), order 3");
        checkPoint(v, ks, v.affine(zero.get(), pMinus1.get()).get(), "(0, -1), order 3");
        checkPoint(v, ks, v.affine(pMinus1.get(), zero.get()).get(), "(-1, 0), order 2");
        int randomPoints = 0;
        for (BN_ULONG x = 2; randomPoints < row.randomPoints && x < 200; ++x) {
            Bn bx = bnWord(x);
            SslPoint R = v.compressed(bx.get(), static_cast<int>(x & 1u));
            if (!R)
                continue;
            ++randomPoints;
            const std::string at = "x = " + std::to_string(x);
            checkPoint(v, ks, R.get(), at + ": R");
            checkPoint(v, ks, v.mul(R.get(), v.h()).get(), at + ": h*R");
            checkPoint(v, ks, v.mul(R.get(), v.q()).get(), at + ": q*R");
            Bn k(BN_new()), rem(BN_new());
            BN_CTX *ctx = BN_CTX_new();
            for (BN_ULONG d : ds) {
                BN_div(k.get(), rem.get(), v.h(), bnWord(d).get(), ctx);
                checkPoint(v, ks, v.mul(R.get(), k.get()).get(), at + ": (h/" + std::to_string(d) + ")*R");
                BN_mul(k.get(), k.get(), v.q(), ctx);
                checkPoint(v, ks, v.mul(R.get(), k.get()).get(), at + ": (qh/" + std::to_string(d) + ")*R");
            }
            BN_CTX_free(ctx);
        }
        EXPECT_EQ(randomPoints, row.randomPoints);
    }
}

// The model's generators lie in the subgroup; O, a point off the curve and
// one with a coordinate outside Fp do not (the check answers 0, no status).
TEST(QytkSubgroup, GeneratorsInsideOffCurveAndFp2PointsOutside) {
    Bf b;
    Curves curves(b);
    for (const char *name : {"q65537", "p512q160", "p1024q160"}) {
        SCOPED_TRACE(name);
        ec1 e = curves[name];
        Pt G = ptTok(b, curves.line(name).generator);
        struct Row {
            const char *what;
            int (*change)(pt1 P); // returns a status
            int in;
        };
        const Row rows[] = {
            {"generator", [](pt1) { return 0; }, 1},
            {"O", [](pt1 P) { return pt1Set0(P); }, 0},
            {"y + 1: off the curve", [](pt1 P) { return qxm_zAddUI(P->y->a, P->y->a, 1); }, 0},
            {"x with an i part", [](pt1 P) { return qxm_zSetUI(P->x->b, 1); }, 0},
        };
        for (const Row &row : rows) {
            SCOPED_TRACE(row.what);
            Pt P = newPt(b);
            ASSERT_EQ(pt1Set(P.get(), G.get()), 0);
            ASSERT_EQ(row.change(P.get()), 0);
            int in = -1;
            EXPECT_EQ(ec1IsInSubgroup(&in, P.get(), e), 0);
            EXPECT_EQ(in, row.in);
        }
    }
}

using Trace = OpTrace;

// Key points are checked here: every point of order q runs the operations
// the scalar q fixes, whatever its coordinates.
TEST(QytkSubgroup, PointsOfOrderQRunOneSequence) {
    Bf b;
    Curves curves(b);
    const char *name = "p512q160";
    const TwoViews v(b, curves[name], curves.line(name));
    Pt G = ptTok(b, curves.line(name).generator);
    std::string first;
    for (const char *k : {"1", "2", "3", "10001", "7fffffffffffffffffffffffffffffff", "123456789abcdef0123456789"}) {
        SCOPED_TRACE(k);
        Pt P = newPt(b);
        Z zk = zHex(b, k);
        ASSERT_EQ(ec1PointMulFp(P.get(), zk.get(), G.get(), v.curve()), 0);
        std::string ops;
        int in = 0;
        {
            Trace trace;
            ASSERT_EQ(ec1IsInSubgroup(&in, P.get(), v.curve()), 0);
            ops = trace.text();
        }
        EXPECT_EQ(in, 1);
        EXPECT_EQ(ops.find('i'), std::string::npos);
        if (first.empty())
            first = ops;
        EXPECT_EQ(ops, first);
    }
    EXPECT_GT(first.size(), 1000u);
}

} // namespace
} // namespace qytk_subgroup_test
