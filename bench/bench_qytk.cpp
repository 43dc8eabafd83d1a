// bench_qytk.cpp - the Tate-pairing arithmetic on RFC 5091's test curve
// (p of 512 bits, q = 2^159 + 2^17 + 1) and on a 1024/160 curve (q =
// 2^160 - 2^31 - 1) of the independent model, next to OpenSSL's
// BN_mod_mul_montgomery, BN_mod_mul and BN_mod_exp on the same p, in the
// same run: the unit costs the pairing's figures are read against.
//
// Pairing: the single pairing e(A, phi(B)); the product of two pairings
// with its precomputations found in the BF context's cache, built afresh
// each time (cache emptied), and given by the caller; the final power alone
// (fp2Pow by h).  Multiplication: the doubling-table method and the window
// method for a 160-bit scalar, and fpMul itself.  The fixed-sequence forms
// for secret scalars (the scalar reduced mod q) beside the table, window and
// fp2Pow they stand in for.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qbr-core/crypto/qytk/xbn/xbn_fp.h"
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/qytk/xec/xec_fixed.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xec/xec_tatecache.h"
#include "qbr-core/crypto/qytk/xpi/xpi_context.h"
#include "quiblumo/quiblumo.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

struct Curve {
    const char *name;
    const char *q;
    const char *h;
};

const Curve kCurves[] = {
    {"rfc5091-p512q160", "8000000000000000000000000000000000020001",
     "170232a052a2266e9dab02a898cfb31a7593548d8881e6820c4cf902860f81742a9c050b9404b423899b27ba4"},
    {"p1024q160", "ffffffffffffffffffffffffffffffff7fffffff",
     "b2b382101354a63b9060e52aa81cd6f838272bf786d54e8a10856957505b5065b6e3ef040ee679781f78e86060cfe8820a9ab2d688ce"
     "a51c53a33e2ebbccdc6058d0c3ff77f0ce947658b460727dacf353fe335a1338a13ff7987fc31cf5d787d56b987882aadfca3afc9cd0"},
};

struct Setup {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    bfContext bf = nullptr;
    BN_CTX *bn = nullptr;
};

Setup &setup() {
    static Setup *s = [] {
        auto *made = new Setup;
        check(ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &made->ctx) == 0);
        check(ZkCreateMpIntCtx(made->ctx, ZkMpIntImplOpenSSL, nullptr, &made->mp) == 0);
        check(bfContextNewBare(made->ctx, made->mp, &made->bf) == 0);
        made->bn = BN_CTX_new();
        return made;
    }();
    return *s;
}

qxm_z zHex(const std::string &hex) {
    BIGNUM *b = nullptr;
    check(BN_hex2bn(&b, hex.c_str()) != 0);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(b)) + 1);
    const int n = BN_bn2bin(b, bytes.data());
    BN_free(b);
    qxm_z z = nullptr;
    check(qxm_zNew(setup().mp, &z) == 0);
    check(qxm_zRawDecode(z, bytes.data(), n == 0 ? 1 : static_cast<std::uint32_t>(n)) == 0);
    return z;
}

BIGNUM *bnOf(const qxm_zRec *z) {
    std::vector<unsigned char> bytes(qxm_zSizeInBase(z, 256));
    check(qxm_zRawEncode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), z) == 0);
    return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}

// A curve with two points of order q, B already distorted, a doubling
// table of A and a 160-bit scalar.
struct Bench {
    ec1 e = nullptr;
    pt1 A = nullptr, A2 = nullptr, B = nullptr, dB = nullptr, R = nullptr;
    fp2 out = nullptr, f = nullptr;
    mul1 table = nullptr;
    qxm_z k = nullptr;
    BIGNUM *p = nullptr, *x = nullptr, *y = nullptr, *r = nullptr, *h = nullptr;
    BN_MONT_CTX *mont = nullptr;
};

pt1 mapped(ec1 e, std::uint32_t y) {
    pt1 P = nullptr;
    check(pt1New(&P, setup().bf) == 0);
    for (;; ++y) {
        qxm_z zy = nullptr;
        check(qxm_zNew(setup().mp, &zy) == 0);
        qxm_zSetUI(zy, y);
        const int status = ec1MapToPoint(P, zy, e);
        qxm_zDel(zy);
        if (status == 0)
            return P;
    }
}

Bench &benchOf(int index) {
    static Bench made[2];
    Bench &b = made[index];
    if (b.e == nullptr) {
        Setup &s = setup();
        qxm_z q = zHex(kCurves[index].q), h = zHex(kCurves[index].h);
        check(ec1New(&b.e, q, h, s.bf) == 0);
        qxm_zDel(q);
        qxm_zDel(h);
        b.A = mapped(b.e, 7);
        b.A2 = mapped(b.e, 1000);
        b.B = mapped(b.e, 77);
        check(pt1New(&b.dB, s.bf) == 0 && pt1New(&b.R, s.bf) == 0);
        check(ec1Distort(b.dB, b.B, b.e) == 0);
        check(fp2New(s.bf, &b.out) == 0 && fp2New(s.bf, &b.f) == 0);
        check(ec1TateSolinasMiller(b.f, b.A, b.dB, b.e, nullptr, 0, nullptr) == 0);
        check(mul1New(&b.table, b.e, s.bf) == 0 && ec1PointMulPreprocess(b.table, b.A, b.e) == 0);
        b.k = zHex("9e3779b97f4a7c15f39cc0605cedc8341082276b");
        b.p = bnOf(b.e->p);
        b.h = bnOf(b.e->h);
        b.x = BN_new();
        b.y = BN_new();
        b.r = BN_new();
        check(BN_rand_range(b.x, b.p) == 1 && BN_rand_range(b.y, b.p) == 1);
        b.mont = BN_MONT_CTX_new();
        check(BN_MONT_CTX_set(b.mont, b.p, s.bn) == 1);
    }
    return b;
}

void label(benchmark::State &state) { state.SetLabel(kCurves[state.range(0)].name); }

// ---- OpenSSL on the same p: the unit costs --------------------------------------

void BM_BnModMulMontgomery(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        BN_mod_mul_montgomery(b.r, b.x, b.y, b.mont, setup().bn);
        benchmark::DoNotOptimize(b.r);
    }
    label(state);
}

void BM_BnModMul(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        BN_mod_mul(b.r, b.x, b.y, b.p, setup().bn);
        benchmark::DoNotOptimize(b.r);
    }
    label(state);
}

// x^h mod p: an exponentiation by the same h the final power uses.
void BM_BnModExpByH(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        BN_mod_exp(b.r, b.x, b.h, b.p, setup().bn);
        benchmark::DoNotOptimize(b.r);
    }
    label(state);
}

// x^-1 mod p by OpenSSL's constant-time path (BN_FLG_CONSTTIME), the
// inversion the pairing's integers took.
void BM_QytkBnInverseConstTime(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    BIGNUM *x = BN_dup(b.x);
    check(x != nullptr);
    BN_set_flags(x, BN_FLG_CONSTTIME);
    for (auto _ : state) {
        check(BN_mod_inverse(b.r, x, b.p, setup().bn) != nullptr);
        benchmark::DoNotOptimize(b.r);
    }
    BN_free(x);
    label(state);
}

// ---- The library ------------------------------------------------------------------

void BM_QytkFpMul(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    qxm_z x = nullptr, y = nullptr, r = nullptr;
    check(qxm_zNew(setup().mp, &x) == 0 && qxm_zNew(setup().mp, &y) == 0 && qxm_zNew(setup().mp, &r) == 0);
    qxm_zSet(x, b.A->x->a);
    qxm_zSet(y, b.A->y->a);
    for (auto _ : state)
        check(fpMul(r, x, y, b.e->p) == 0);
    qxm_zDel(x);
    qxm_zDel(y);
    qxm_zDel(r);
    label(state);
}

// The limb kernels picked for the bench's p, and A's coordinates in their
// form.
const qbr::zq::MontLimbs *limbsOfA(Bench &b, qbr::qy::FpL &x, qbr::qy::FpL &y) {
    const qbr::zq::MontLimbs *m = qbr::qy::limbsOf(b.e->p);
    check(m != nullptr);
    check(qbr::qy::lLoad(*m, b.A->x->a, b.e->p, x) && qbr::qy::lLoad(*m, b.A->y->a, b.e->p, y));
    return m;
}

// The Fp product of the pairing's loops: the limb kernel picked for p
// (Montgomery form in and out), the unit the pairing's time is counted in.
void BM_QytkLimbMul(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    qbr::qy::FpL x{}, y{};
    const qbr::zq::MontLimbs *m = limbsOfA(b, x, y);
    for (auto _ : state) {
        m->mul(*m, x.v, y.v, x.v); // each product waits for the one before, as in the loops
        benchmark::DoNotOptimize(x);
    }
    label(state);
}

// The Fp square of the same loops.
void BM_QytkLimbSqr(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    qbr::qy::FpL x{}, y{};
    const qbr::zq::MontLimbs *m = limbsOfA(b, x, y);
    for (auto _ : state) {
        m->sqr(*m, x.v, x.v);
        benchmark::DoNotOptimize(x);
    }
    label(state);
}

// The Fp inverse in limbs: by divsteps (the pairing's) and by the power
// a^(p - 2) on the limb kernels, each result fed to the next as the loops do.
template <bool Divsteps>
void BM_QytkLimbInvert(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    qbr::qy::FpL x{}, y{};
    const qbr::zq::MontLimbs *m = limbsOfA(b, x, y);
    for (auto _ : state) {
        if (Divsteps)
            qbr::qy::lInvertDivsteps(*m, x, x);
        else
            qbr::qy::lInvert(*m, x, x);
        benchmark::DoNotOptimize(x);
    }
    label(state);
}

void BM_QytkTatePairing(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        check(ec1TatePairing(b.out, b.A, b.dB, b.e, nullptr, 0, nullptr) == 0);
    label(state);
}

void BM_QytkFinalPower(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        check(ec1TatePower(b.out, b.f, b.e, nullptr, 0, nullptr) == 0);
    label(state);
}

void BM_QytkProductCached(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        check(ec1MultiTatePairing(b.out, b.A, b.dB, b.A2, b.dB, b.e, nullptr, 0, nullptr) == 0);
    label(state);
}

void BM_QytkProductUncached(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CorxDestroyPrecompList(setup().bf);
        check(ec1MultiTatePairing(b.out, b.A, b.dB, b.A2, b.dB, b.e, nullptr, 0, nullptr) == 0);
    }
    label(state);
}

void BM_QytkProductGivenPrecomp(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    ec1TatePrecomp pre1{}, pre2{};
    check(ec1TateSolinasDoPrecomp(&pre1, b.A, b.e) == 0 && ec1TateSolinasDoPrecomp(&pre2, b.A2, b.e) == 0);
    for (auto _ : state)
        check(ec1MultiTatePairingWithPrecomp(b.out, b.A, b.dB, b.A2, b.dB, &pre1, &pre2, b.e, nullptr, 0, nullptr) ==
              0);
    ec1DestroyTateSolinasPrecomp(&pre1);
    ec1DestroyTateSolinasPrecomp(&pre2);
    label(state);
}

void BM_QytkMulTable(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        check(ec1PointMulPostprocess(b.R, b.k, b.table, b.e, nullptr, 0, nullptr) == 0);
    label(state);
}

void BM_QytkMulWindow(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        check(ec1PointMulFp(b.R, b.k, b.A, b.e) == 0);
    label(state);
}

// The 160-bit scalar reduced mod q, for the forms that take 0 <= k < q.
struct Reduced {
    qxm_z k = nullptr;
    explicit Reduced(Bench &b) {
        check(qxm_zNew(setup().mp, &k) == 0 && qxm_zMod(k, b.k, b.e->q) == 0);
    }
    ~Reduced() { qxm_zDel(k); }
};

void BM_QytkMulTableFixed(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    Reduced r(b);
    for (auto _ : state)
        check(ec1PointMulPostprocessFixed(b.R, r.k, b.table, b.e) == 0);
    label(state);
}

void BM_QytkMulWindowFixed(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    Reduced r(b);
    for (auto _ : state)
        check(ec1PointMulFpFixed(b.R, r.k, b.A, b.e) == 0);
    label(state);
}

void BM_QytkFp2Pow(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    Reduced r(b);
    for (auto _ : state)
        check(fp2Pow(b.out, b.f, r.k, b.e->p, nullptr, 0, nullptr) == 0);
    label(state);
}

void BM_QytkFp2PowFixed(benchmark::State &state) {
    Bench &b = benchOf(static_cast<int>(state.range(0)));
    Reduced r(b);
    const std::uint32_t bits = qxm_zSizeInBase(b.e->q, 2);
    for (auto _ : state)
        check(fp2PowFixed(b.out, b.f, r.k, bits, b.e->p) == 0);
    label(state);
}

BENCHMARK(BM_BnModMulMontgomery)->DenseRange(0, 1);
BENCHMARK(BM_BnModMul)->DenseRange(0, 1);
BENCHMARK(BM_BnModExpByH)->DenseRange(0, 1);
BENCHMARK(BM_QytkBnInverseConstTime)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkFpMul)->DenseRange(0, 1);
BENCHMARK_TEMPLATE(BM_QytkLimbInvert, true)->Name("BM_QytkLimbInvertDivsteps")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_QytkLimbInvert, false)->Name("BM_QytkLimbInvertFermat")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkLimbMul)->DenseRange(0, 1);
BENCHMARK(BM_QytkLimbSqr)->DenseRange(0, 1);
BENCHMARK(BM_QytkTatePairing)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkFinalPower)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkProductCached)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkProductUncached)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkProductGivenPrecomp)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkMulTable)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkMulWindow)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkMulTableFixed)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkMulWindowFixed)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkFp2Pow)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QytkFp2PowFixed)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

} // namespace
