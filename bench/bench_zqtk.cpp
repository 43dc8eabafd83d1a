// bench_zqtk.cpp - the pairing arithmetic's prime field and scalar
// multiplication next to OpenSSL on the same numbers, in the same run.
//
// Field: one multiplication, squaring and inversion of the Montgomery prime
// field at 256, 384, 512 and 521 bits (fixed-width limbs) and at 2048 bits
// (over the multiple-precision provider), against BN_mod_mul_montgomery and
// BN_mod_inverse with BN_FLG_CONSTTIME, as the provider runs it.
//
// Curves: k G on P-256 and secp256k1 by every method (binary, comb w = 4,
// NAF w = 5 with its table built per call and given, two-scalar comb, JSF,
// the constant-time ladder with low- and high-weight scalars) against
// EC_POINT_mul on the same curve built from explicit parameters (OpenSSL's
// generic code) and, for reference only, on the named curve.
//
// The counter allocs/op counts blocks taken from the library context's
// memory table per operation (OpenSSL's own BIGNUM storage is not counted).
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "qbr-core/crypto/zqtk/fields/zq_field.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zq_arith.h"
#include "support/counting_memory.h"
#include "zqtk_bench_support.h"

namespace {

using qbr::bench::check;
using qbr::bench::newZ;
using qbr::bench::toolkit;

struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct GroupFree {
    void operator()(EC_GROUP *g) const { EC_GROUP_free(g); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
struct PointFree {
    void operator()(EC_POINT *p) const { EC_POINT_free(p); }
};
using SslPoint = std::unique_ptr<EC_POINT, PointFree>;


// The prime of each field size: the NIST primes, and for other sizes (a
// full 8-limb field, the provider path) a prime made once per run.
const BIGNUM *primeOf(int bits) {
    static std::map<int, Bn> made;
    Bn &slot = made[bits];
    if (!slot) {
        int nid = 0;
        switch (bits) {
        case 256:
            nid = NID_X9_62_prime256v1;
            break;
        case 384:
            nid = NID_secp384r1;
            break;
        case 521:
            nid = NID_secp521r1;
            break;
        default:
            break;
        }
        slot.reset(BN_new());
        if (nid != 0) {
            Group g(EC_GROUP_new_by_curve_name(nid));
            check(EC_GROUP_get_curve(g.get(), slot.get(), nullptr, nullptr, nullptr) == 1);
        } else {
            check(BN_generate_prime_ex(slot.get(), bits, 0, nullptr, nullptr, nullptr) == 1);
        }
    }
    return slot.get();
}

// A prime field of our own and two operands below p.
struct FieldBench {
    explicit FieldBench(int bits) : p(BN_dup(primeOf(bits))), a(BN_new()), b(BN_new()) {
        check(BN_rand_range(a.get(), p.get()) == 1 && BN_rand_range(b.get(), p.get()) == 1);
        check(ZQCreateFieldCtx(toolkit().ctx, &ctx) == 0 && ZQInitFpContext(ctx) == 0);
        ZQZ *pz = newZ(p.get());
        check(ZQCreateField(ctx, pz, nullptr, 1, 1, nullptr, &field) == 0);
        for (auto [value, out] : {std::pair{a.get(), &ea}, {b.get(), &eb}, {nullptr, &er}}) {
            check(ctx->ops.create(field, out) == 0);
            if (value != nullptr) {
                ZQZ *z = newZ(value);
                check(ctx->ops.fromZQZ(z, *out) == 0);
                ZQZDestroy(&z);
            }
        }
        ZQZDestroy(&pz);
    }
    Bn p, a, b;
    ZQFieldCtx *ctx = nullptr;
    ZQField *field = nullptr;
    ZQFieldElement *ea = nullptr, *eb = nullptr, *er = nullptr;
};

FieldBench &fieldOf(int bits) {
    static std::map<int, std::unique_ptr<FieldBench>> made;
    auto &slot = made[bits];
    if (!slot)
        slot = std::make_unique<FieldBench>(bits);
    return *slot;
}

// Runs body once per iteration and reports the memory table's allocations
// per iteration.
template <typename Body> void timed(benchmark::State &state, Body body) {
    auto &memory = qbr::test::countingMemory();
    const long before = memory.mallocCalls.load();
    for (auto _ : state)
        body();
    const long calls = memory.mallocCalls.load() - before;
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(calls) / static_cast<double>(state.iterations()));
}

// ---- Field ------------------------------------------------------------------

void BM_FpMul(benchmark::State &state) {
    FieldBench &f = fieldOf(static_cast<int>(state.range(0)));
    const ZQFieldOps &o = f.ctx->ops;
    timed(state, [&] {
        o.mul(f.ea, f.eb, f.er);
        benchmark::DoNotOptimize(f.er);
    });
}

void BM_FpSqr(benchmark::State &state) {
    FieldBench &f = fieldOf(static_cast<int>(state.range(0)));
    const ZQFieldOps &o = f.ctx->ops;
    timed(state, [&] {
        o.sqr(f.ea, f.er);
        benchmark::DoNotOptimize(f.er);
    });
}

void BM_FpInv(benchmark::State &state) {
    FieldBench &f = fieldOf(static_cast<int>(state.range(0)));
    const ZQFieldOps &o = f.ctx->ops;
    timed(state, [&] {
        o.inv(f.ea, f.er);
        benchmark::DoNotOptimize(f.er);
    });
}

// OpenSSL on the same operands in Montgomery form.
struct BnMontBench {
    explicit BnMontBench(int bits) : mont(BN_MONT_CTX_new()), a(BN_new()), b(BN_new()), r(BN_new()) {
        const FieldBench &f = fieldOf(bits);
        check(BN_MONT_CTX_set(mont, f.p.get(), toolkit().bn) == 1);
        check(BN_to_montgomery(a.get(), f.a.get(), mont, toolkit().bn) == 1);
        check(BN_to_montgomery(b.get(), f.b.get(), mont, toolkit().bn) == 1);
    }
    BN_MONT_CTX *mont;
    Bn a, b, r;
};

BnMontBench &bnMontOf(int bits) {
    static std::map<int, std::unique_ptr<BnMontBench>> made;
    auto &slot = made[bits];
    if (!slot)
        slot = std::make_unique<BnMontBench>(bits);
    return *slot;
}

void BM_BnModMulMontgomery(benchmark::State &state) {
    BnMontBench &m = bnMontOf(static_cast<int>(state.range(0)));
    BN_CTX *c = toolkit().bn;
    for (auto _ : state) {
        BN_mod_mul_montgomery(m.r.get(), m.a.get(), m.b.get(), m.mont, c);
        benchmark::DoNotOptimize(m.r.get());
    }
}

void BM_BnModSqrMontgomery(benchmark::State &state) {
    BnMontBench &m = bnMontOf(static_cast<int>(state.range(0)));
    BN_CTX *c = toolkit().bn;
    for (auto _ : state) {
        BN_mod_mul_montgomery(m.r.get(), m.a.get(), m.a.get(), m.mont, c);
        benchmark::DoNotOptimize(m.r.get());
    }
}

void BM_BnModInverseConstTime(benchmark::State &state) {
    const FieldBench &f = fieldOf(static_cast<int>(state.range(0)));
    Bn a(BN_dup(f.a.get()));
    Bn r(BN_new());
    BN_set_flags(a.get(), BN_FLG_CONSTTIME);
    BN_CTX *c = toolkit().bn;
    for (auto _ : state) {
        BN_mod_inverse(r.get(), a.get(), f.p.get(), c);
        benchmark::DoNotOptimize(r.get());
    }
}

// ---- Curves -----------------------------------------------------------------

// A named curve as our curve and group, the same curve from explicit
// parameters in OpenSSL, the named curve in OpenSSL, scalars and tables.
struct CurveBench {
    explicit CurveBench(int nid) : named(EC_GROUP_new_by_curve_name(nid)) {
        BN_CTX *c = toolkit().bn;
        Bn p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
        check(EC_GROUP_get_curve(named.get(), p.get(), a.get(), b.get(), c) == 1);
        check(EC_POINT_get_affine_coordinates(named.get(), EC_GROUP_get0_generator(named.get()), gx.get(), gy.get(),
                                              c) == 1);
        n.reset(BN_dup(EC_GROUP_get0_order(named.get())));
        explicitGroup.reset(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), c));
        SslPoint gen(EC_POINT_new(explicitGroup.get()));
        check(EC_POINT_set_affine_coordinates(explicitGroup.get(), gen.get(), gx.get(), gy.get(), c) == 1);
        check(EC_GROUP_set_generator(explicitGroup.get(), gen.get(), n.get(), BN_value_one()) == 1);
        sslOut.reset(EC_POINT_new(explicitGroup.get()));
        namedOut.reset(EC_POINT_new(named.get()));

        check(ZQCreateFieldCtx(toolkit().ctx, &ctx) == 0 && ZQInitFpContext(ctx) == 0);
        ZQZ *pz = newZ(p.get());
        check(ZQCreateField(ctx, pz, nullptr, 1, 1, nullptr, &field) == 0);
        ZQZDestroy(&pz);
        ZQFieldElement *ea = element(a.get()), *eb = element(b.get());
        check(ZQCreateEllipticCurve(ea, eb, &curve) == 0);
        ZQFieldElement *ex = element(gx.get()), *ey = element(gy.get()), *ez = element(BN_value_one());
        check(ZQCreateEllipticCurvePointFromCoordinates(curve, ex, ey, ez, &g) == 0);
        for (ZQFieldElement *e : {ea, eb, ex, ey, ez})
            CorxZQDestroyFieldElement(&e);
        ZQZ *nz = newZ(n.get());
        ZQZ *h = newZ(BN_value_one());
        check(ZQCreateEllipticCurveGroup(curve, field, nz, h, g, &group) == 0);
        ZQZDestroy(&nz);
        ZQZDestroy(&h);
        check(ZQCreateEllipticCurvePointInGroup(group, &out) == 0);

        // A second base point Q = 7 G for the two-scalar methods.
        Bn seven(BN_new());
        BN_set_word(seven.get(), 7);
        sslQ.reset(EC_POINT_new(explicitGroup.get()));
        check(EC_POINT_mul(explicitGroup.get(), sslQ.get(), seven.get(), nullptr, nullptr, c) == 1);
        Bn qx(BN_new()), qy(BN_new());
        check(EC_POINT_get_affine_coordinates(explicitGroup.get(), sslQ.get(), qx.get(), qy.get(), c) == 1);
        ex = element(qx.get());
        ey = element(qy.get());
        ez = element(BN_value_one());
        check(ZQCreateEllipticCurvePointFromCoordinates(curve, ex, ey, ez, &q) == 0);
        for (ZQFieldElement *e : {ex, ey, ez})
            CorxZQDestroyFieldElement(&e);

        m = BN_num_bits(n.get()) + 1;
        check(ZQEllipticCurvePointBuildPrecompTableCombMethod(g, 4, m, &combG) == 0);
        check(ZQEllipticCurvePointBuildPrecompTableCombMethod(q, 4, m, &combQ) == 0);
        check(ZQEllipticCurvePointBuildPrecompTableNAFw(g, 5, &nafG) == 0);

        // Scalars: random below n; a low-weight and a high-weight one of
        // full length (reduced below n).
        const int bits = BN_num_bits(n.get());
        k.reset(BN_new());
        k2.reset(BN_new());
        check(BN_rand_range(k.get(), n.get()) == 1 && BN_rand_range(k2.get(), n.get()) == 1);
        low.reset(BN_new());
        BN_set_bit(low.get(), bits - 2);
        BN_set_bit(low.get(), 0);
        high.reset(BN_new());
        BN_set_bit(high.get(), bits - 1);
        BN_sub_word(high.get(), 1);
        BN_mod(high.get(), high.get(), n.get(), c);
        zk = newZ(k.get());
        zk2 = newZ(k2.get());
        zlow = newZ(low.get());
        zhigh = newZ(high.get());
    }

    ZQFieldElement *element(const BIGNUM *value) const {
        ZQFieldElement *e = nullptr;
        check(ctx->ops.create(field, &e) == 0);
        ZQZ *z = newZ(value);
        check(ctx->ops.fromZQZ(z, e) == 0);
        ZQZDestroy(&z);
        return e;
    }

    Group named, explicitGroup;
    Bn n, k, k2, low, high;
    SslPoint sslOut, namedOut, sslQ;
    ZQFieldCtx *ctx = nullptr;
    ZQField *field = nullptr;
    ZQEllipticCurve *curve = nullptr;
    ZQEllipticCurveGroup *group = nullptr;
    ZQEllipticCurvePoint *g = nullptr, *q = nullptr, *out = nullptr;
    ZQPrecompTable *combG = nullptr, *combQ = nullptr, *nafG = nullptr;
    ZQZ *zk = nullptr, *zk2 = nullptr, *zlow = nullptr, *zhigh = nullptr;
    int m = 0;
};

CurveBench &curveOf(int nid) {
    static std::map<int, std::unique_ptr<CurveBench>> made;
    auto &slot = made[nid];
    if (!slot)
        slot = std::make_unique<CurveBench>(nid);
    return *slot;
}

int nidOf(const benchmark::State &state) { return state.range(0) == 0 ? NID_X9_62_prime256v1 : NID_secp256k1; }

void labelCurve(benchmark::State &state) { state.SetLabel(state.range(0) == 0 ? "P-256" : "secp256k1"); }

void BM_SslMulGeneric(benchmark::State &state) {
    CurveBench &c = curveOf(nidOf(state));
    labelCurve(state);
    for (auto _ : state)
        check(EC_POINT_mul(c.explicitGroup.get(), c.sslOut.get(), c.k.get(), nullptr, nullptr, toolkit().bn) == 1);
}

void BM_SslMulNamed(benchmark::State &state) {
    CurveBench &c = curveOf(nidOf(state));
    labelCurve(state);
    for (auto _ : state)
        check(EC_POINT_mul(c.named.get(), c.namedOut.get(), c.k.get(), nullptr, nullptr, toolkit().bn) == 1);
}

void BM_SslMulTwoGeneric(benchmark::State &state) {
    CurveBench &c = curveOf(nidOf(state));
    labelCurve(state);
    for (auto _ : state)
        check(EC_POINT_mul(c.explicitGroup.get(), c.sslOut.get(), c.k.get(), c.sslQ.get(), c.k2.get(), toolkit().bn) ==
              1);
}

void BM_ZqMulBinary(benchmark::State &state) {
    CurveBench &c = curveOf(nidOf(state));
    labelCurve(state);
    timed(state, [&] { check(ZQEllipticCurvePointScalarMul(c.zk, c.g, c.out) == 0); });
}

void BM_ZqMulComb4(benchmark::State &state) {
    CurveBench &c = curveOf(nidOf(state));
    labelCurve(state);
    timed(state,
          [&] { check(ZQEllipticCurvePointScalarMulCombMethodTableInput(c.zk, 4, c.m, c.g, c.combG, c.out) == 0); });
}

void BM_ZqMulNaf5Table(benchmark::State &state) {
    CurveBench &c = curveOf(nidOf(state));
    labelCurve(state);
    timed(state, [&] { check(ZQEllipticCurvePointScalarMulNAFwTableInput(c.zk, 5, c.g, c.nafG, c.out) == 0); });
}

void BM_ZqMulNaf5(benchmark::State &state) {
    CurveBench &c = curveOf(nidOf(state));
    labelCurve(state);
    timed(state, [&] { check(ZQEllipticCurvePointScalarMulNAFw(c.zk, 5, c.g, c.out) == 0); });
}

void BM_ZqMulTwoComb4(benchmark::State &state) {
    CurveBench &c = curveOf(nidOf(state));
    labelCurve(state);
    timed(state, [&] {
        check(ZQEllipticCurvePointScalarMulTwoCombMethodTableInput(4, c.m, c.zk, c.g, c.combG, c.zk2, c.q, c.combQ,
                                                                   c.out) == 0);
    });
}

void BM_ZqMulTwoJsf(benchmark::State &state) {
    CurveBench &c = curveOf(nidOf(state));
    labelCurve(state);
    timed(state, [&] { check(ZQEllipticCurvePointScalarMulTwoJSF(c.zk, c.g, c.zk2, c.q, c.out) == 0); });
}

// The constant-time ladder with a random, a low-weight and a high-weight
// scalar: the three should agree within noise.
void BM_ZqMulConstTime(benchmark::State &state) {
    CurveBench &c = curveOf(nidOf(state));
    const ZQZ *k = state.range(1) == 0 ? c.zk : (state.range(1) == 1 ? c.zlow : c.zhigh);
    state.SetLabel(std::string(state.range(0) == 0 ? "P-256" : "secp256k1") +
                   (state.range(1) == 0 ? " random" : (state.range(1) == 1 ? " low-weight" : " high-weight")));
    timed(state, [&] { check(qbr::zq::scalarMulConstTime(k, c.group, c.g, c.out) == 0); });
}

// One Jacobian addition and one doubling, for the allocations per point
// operation.
void BM_ZqPointAddDouble(benchmark::State &state) {
    CurveBench &c = curveOf(nidOf(state));
    labelCurve(state);
    check(ZQEllipticCurvePointScalarMul(c.zk, c.g, c.out) == 0);
    timed(state, [&] {
        check(ZQEllipticCurvePointJacobianAdd(c.out, c.g, c.out) == 0);
        check(ZQEllipticCurvePointJacobianDouble(c.out, c.out) == 0);
    });
}

} // namespace

// Each of ours next to its reference, size by size.
#define FIELD_SIZES Arg(256)->Arg(384)->Arg(512)->Arg(521)->Arg(2048)
BENCHMARK(BM_FpMul)->FIELD_SIZES;
BENCHMARK(BM_BnModMulMontgomery)->FIELD_SIZES;
BENCHMARK(BM_FpSqr)->FIELD_SIZES;
BENCHMARK(BM_BnModSqrMontgomery)->FIELD_SIZES;
BENCHMARK(BM_FpInv)->FIELD_SIZES;
BENCHMARK(BM_BnModInverseConstTime)->FIELD_SIZES;

// 0 = P-256, 1 = secp256k1.
BENCHMARK(BM_SslMulGeneric)->Arg(0)->Arg(1);
BENCHMARK(BM_SslMulNamed)->Arg(0)->Arg(1);
BENCHMARK(BM_ZqMulConstTime)->Args({0, 0})->Args({0, 1})->Args({0, 2})->Args({1, 0})->Args({1, 1})->Args({1, 2});
BENCHMARK(BM_ZqMulBinary)->Arg(0)->Arg(1);
BENCHMARK(BM_ZqMulComb4)->Arg(0)->Arg(1);
BENCHMARK(BM_ZqMulNaf5Table)->Arg(0)->Arg(1);
BENCHMARK(BM_ZqMulNaf5)->Arg(0)->Arg(1);
BENCHMARK(BM_SslMulTwoGeneric)->Arg(0)->Arg(1);
BENCHMARK(BM_ZqMulTwoComb4)->Arg(0)->Arg(1);
BENCHMARK(BM_ZqMulTwoJsf)->Arg(0)->Arg(1);
BENCHMARK(BM_ZqPointAddDouble)->Arg(0)->Arg(1);
