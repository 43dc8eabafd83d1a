// zqtk_test_support.h - owners and converters shared by the pairing
// arithmetic tests: integers to and from OpenSSL BIGNUMs, prime fields,
// curves rebuilt by OpenSSL from explicit parameters.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "qbr-core/crypto/zqtk/fields/zq_field.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zq_arith.h"
#include "support/test_context.h"

namespace zqt {

// Scoped owners tie each OpenSSL or library handle to a C++ object, so a failed assertion that
// returns early still frees it. BIGNUM is the common form: a value goes through Z as sign and
// bytes into a ZQZ, then through the field's operations into an element, and comes back the same
// way. Arith holds the contexts, Fp builds a field on it and Curve builds a curve and group on its
// own Fp, so each must outlive what is made from it. Most failures of the library calls are thrown
// as runtime_error.
struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
struct GroupFree {
    void operator()(EC_GROUP *g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT *p) const { EC_POINT_free(p); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

inline Bn bnHex(const std::string &hex) {
    // BN_hex2bn allocates the number because b starts null. It returns the count of characters it
    // parsed, so 0 means nothing was read.
    BIGNUM *b = nullptr;
    if (BN_hex2bn(&b, hex.c_str()) == 0)
        throw std::runtime_error("bad hex");
    return Bn(b);
}
inline Bn bnWord(unsigned long w) {
    Bn b(BN_new());
    BN_set_word(b.get(), w);
    return b;
}
inline Bn bnDup(const BIGNUM *a) { return Bn(BN_dup(a)); }

// A ZQZ owned by the test.
class Z {
public:
    explicit Z(ZkMpIntCtx *mp) {
        if (ZQZCreate(mp, &z_) != 0)
            throw std::runtime_error("ZQZCreate");
    }
    // Delegating to Z(mp) completes the object first, so if set throws, the destructor still runs
    // and frees z_.
    Z(ZkMpIntCtx *mp, const BIGNUM *value) : Z(mp) { set(value); }
    ~Z() { ZQZDestroy(&z_); }
    Z(const Z &) = delete;
    Z &operator=(const Z &) = delete;
    void set(const BIGNUM *value) {
        // BN_num_bytes is 0 for zero, so the extra byte keeps a valid zero octet in the buffer.
        // Zero is then passed as one byte 00, not as an empty string.
        std::vector<unsigned char> bytes(BN_num_bytes(value) + 1);
        const int n = BN_bn2bin(value, bytes.data());
        // BN_bn2bin writes only the magnitude, so the sign travels separately: -1 becomes sign 1
        // and the byte 01.
        if (ZQOctetStringToZQZ(BN_is_negative(value) ? 1 : 0, bytes.data(), n == 0 ? 1 : n, z_) != 0)
            throw std::runtime_error("ZQOctetStringToZQZ");
    }
    Bn bn() const {
        ZkU32 sign = 0, len = 0;
        // The call with a null buffer only asks for the length; the second call fills the buffer,
        // and its status is the one checked.
        ZQZQZToOctetString(z_, &sign, nullptr, 0, &len);
        std::vector<unsigned char> bytes(len);
        if (ZQZQZToOctetString(z_, &sign, bytes.data(), len, &len) != 0)
            throw std::runtime_error("ZQZQZToOctetString");
        Bn b(BN_bin2bn(bytes.data(), static_cast<int>(len), nullptr));
        BN_set_negative(b.get(), sign != 0);
        return b;
    }
    ZQZ *get() const { return z_; }
    operator ZQZ *() const { return z_; }

private:
    ZQZ *z_ = nullptr;
};

// The comparison is signed, so 1 and -1 differ.
inline bool bnEq(const BIGNUM *a, const BIGNUM *b) { return BN_cmp(a, b) == 0; }
inline std::string hex(const BIGNUM *a) {
    // The string belongs to OpenSSL's allocator, so it is copied and released with OPENSSL_free.
    char *s = BN_bn2hex(a);
    std::string out(s);
    OPENSSL_free(s);
    return out;
}

// A library context with a multiple-precision context.
class Arith {
public:
    // tc_ is declared before mp_, so the library context exists when the integer context is made
    // from it. A test that counts or fails allocations passes its own memory implementation here.
    explicit Arith(ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(true, memory) {
        if (ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_) != 0)
            throw std::runtime_error("ZkCreateMpIntCtx");
    }
    // The integer context goes first; tc_, the context it was created from, is destroyed after
    // this body.
    ~Arith() { ZkDestroyMpIntCtx(&mp_); }
    ZkLibCtx *ctx() const { return tc_.ctx(); }
    ZkMpIntCtx *mp() const { return mp_; }
    qbr::test::TestContext &tc() { return tc_; }

private:
    qbr::test::TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
};

// A prime field over p with its own context (Fp operations unless a table
// is given).
class Fp {
public:
    Fp(Arith &arith, const BIGNUM *p, const ZQFieldOps *table = nullptr) : arith_(arith) {
        if (ZQCreateFieldCtx(arith.ctx(), &ctx_) != 0 || ZQInitFpContext(ctx_) != 0)
            throw std::runtime_error("field ctx");
        // The table is copied over the default slots before the field is created, so creation
        // already sees the replaced operations. Later changes to *table have no effect on this
        // field.
        if (table != nullptr)
            ctx_->ops = *table;
        Z pz(arith.mp(), p);
        if (ZQCreateField(ctx_, pz, nullptr, 1, 1, nullptr, &field_) != 0)
            throw std::runtime_error("ZQCreateField");
        p_ = bnDup(p);
    }
    ~Fp() {
        // The field is destroyed before the context it was created in.
        ZQDestroyField(&field_);
        ZQDestroyFieldCtx(&ctx_);
    }
    Fp(const Fp &) = delete;
    Fp &operator=(const Fp &) = delete;
    ZQField *field() const { return field_; }
    ZQFieldCtx *fieldCtx() const { return ctx_; }
    // This is the context's live table, so elements created, set and read through E also go
    // through a replaced slot.
    const ZQFieldOps &ops() const { return ctx_->ops; }
    const BIGNUM *p() const { return p_.get(); }
    Arith &arith() const { return arith_; }

private:
    Arith &arith_;
    ZQFieldCtx *ctx_ = nullptr;
    ZQField *field_ = nullptr;
    Bn p_;
};

// An element owned by the test.
class E {
public:
    // Only a pointer to the field is kept, and set and bn follow it, so f must outlive the
    // element.
    explicit E(const Fp &f) : f_(&f) {
        if (f.ops().create(f.field(), &e_) != 0)
            throw std::runtime_error("create");
    }
    E(const Fp &f, const BIGNUM *value) : E(f) { set(value); }
    ~E() { CorxZQDestroyFieldElement(&e_); }
    E(const E &) = delete;
    E &operator=(const E &) = delete;
    void set(const BIGNUM *value) {
        Z z(f_->arith().mp(), value);
        if (f_->ops().fromZQZ(z, e_) != 0)
            throw std::runtime_error("fromZQZ");
    }
    Bn bn() const {
        // The value is converted back to a plain integer, so results compare directly with BIGNUMs
        // whatever form the element stores.
        Z z(f_->arith().mp());
        if (f_->ops().toZQZ(e_, z) != 0)
            throw std::runtime_error("toZQZ");
        return z.bn();
    }
    ZQFieldElement *get() const { return e_; }
    operator ZQFieldElement *() const { return e_; }

private:
    const Fp *f_;
    ZQFieldElement *e_ = nullptr;
};

// A named curve's parameters, from OpenSSL.
struct CurveParams {
    std::string name;
    // Field prime, curve coefficients, affine generator, order and cofactor. The Bn members make
    // the struct movable but not copyable.
    Bn p, a, b, gx, gy, n, h;
};

inline CurveParams curveParams(int nid, const std::string &name) {
    CurveParams c{name, Bn(BN_new()), Bn(BN_new()), Bn(BN_new()), Bn(BN_new()), Bn(BN_new()), Bn(BN_new()),
                  Bn(BN_new())};
    Group g(EC_GROUP_new_by_curve_name(nid));
    if (!g)
        throw std::runtime_error("curve " + name);
    EC_GROUP_get_curve(g.get(), c.p.get(), c.a.get(), c.b.get(), nullptr);
    const EC_POINT *gen = EC_GROUP_get0_generator(g.get());
    EC_POINT_get_affine_coordinates(g.get(), gen, c.gx.get(), c.gy.get(), nullptr);
    // The get0 calls return pointers owned by g, which is freed on return, so the order and
    // cofactor are copied.
    BN_copy(c.n.get(), EC_GROUP_get0_order(g.get()));
    BN_copy(c.h.get(), EC_GROUP_get0_cofactor(g.get()));
    return c;
}

// OpenSSL's generic curve from explicit parameters.
inline Group explicitGroup(const CurveParams &c) {
    Group g(EC_GROUP_new_curve_GFp(c.p.get(), c.a.get(), c.b.get(), nullptr));
    Point gen(EC_POINT_new(g.get()));
    EC_POINT_set_affine_coordinates(g.get(), gen.get(), c.gx.get(), c.gy.get(), nullptr);
    // OpenSSL copies the generator, order and cofactor into the group, so gen may be freed here.
    EC_GROUP_set_generator(g.get(), gen.get(), c.n.get(), c.h.get());
    return g;
}

// Our curve, group and points over a prime field.
class Curve {
public:
    // params_ keeps the address of c, so the parameters must outlive the curve. fp_ is declared
    // first and is therefore ready for the coefficients and the generator.
    Curve(Arith &arith, const CurveParams &c, const ZQFieldOps *table = nullptr)
        : fp_(arith, c.p.get(), table), params_(&c) {
        E a(fp_, c.a.get()), b(fp_, c.b.get());
        if (ZQCreateEllipticCurve(a, b, &curve_) != 0)
            throw std::runtime_error("curve");
        ZQEllipticCurvePoint *g = point(c.gx.get(), c.gy.get());
        Z n(arith.mp(), c.n.get()), h(arith.mp(), c.h.get());
        const int status = ZQCreateEllipticCurveGroup(curve_, fp_.field(), n, h, g, &group_);
        // The status is checked only after g is destroyed, so the point is freed on the failure
        // path too.
        ZQDestroyEllipticCurvePoint(&g);
        if (status != 0)
            throw std::runtime_error("group");
    }
    ~Curve() {
        // Group before curve, the reverse of creation; fp_, which both are built over, is
        // destroyed after this body.
        ZQDestroyEllipticCurveGroup(&group_);
        ZQDestroyEllipticCurve(&curve_);
    }
    Curve(const Curve &) = delete;
    Curve &operator=(const Curve &) = delete;

    // A new affine point (caller destroys).
    ZQEllipticCurvePoint *point(const BIGNUM *x, const BIGNUM *y) const {
        // Only curve_ is used, not group_, because the constructor calls this for the generator
        // before the group exists. Z is set to one, giving (x, y, 1).
        E ex(fp_, x), ey(fp_, y), ez(fp_);
        fp_.ops().setOne(ez);
        ZQEllipticCurvePoint *pt = nullptr;
        if (ZQCreateEllipticCurvePointFromCoordinates(curve_, ex, ey, ez, &pt) != 0)
            throw std::runtime_error("point");
        return pt;
    }
    // A new point for results, which the caller destroys; unlike point, it needs group_.
    ZQEllipticCurvePoint *fresh() const {
        ZQEllipticCurvePoint *pt = nullptr;
        if (ZQCreateEllipticCurvePointInGroup(group_, &pt) != 0)
            throw std::runtime_error("point");
        return pt;
    }
    // Plain coordinates of a point (X, Y, Z as stored).
    std::vector<Bn> coords(const ZQEllipticCurvePoint *pt) const {
        std::vector<Bn> out;
        // Nothing is divided by Z, so two Jacobian forms of one point can give different lists.
        // Comparing lists is meaningful for affine results (Z = 1) or an agreed form of infinity
        // such as (0, 1, 0).
        for (const ZQFieldElement *e : {pt->X, pt->Y, pt->Z}) {
            Z z(fp_.arith().mp());
            fp_.ops().toZQZ(e, z);
            out.push_back(z.bn());
        }
        return out;
    }
    const Fp &fp() const { return fp_; }
    ZQEllipticCurve *curve() const { return curve_; }
    ZQEllipticCurveGroup *group() const { return group_; }
    const CurveParams &params() const { return *params_; }

private:
    Fp fp_;
    const CurveParams *params_;
    ZQEllipticCurve *curve_ = nullptr;
    ZQEllipticCurveGroup *group_ = nullptr;
};

// Takes over a point from Curve::point or Curve::fresh and destroys it at scope end. The
// conversion to a raw pointer lets it be passed straight to library calls without giving up
// ownership.
struct PointOwner {
    ZQEllipticCurvePoint *p = nullptr;
    explicit PointOwner(ZQEllipticCurvePoint *q) : p(q) {}
    ~PointOwner() { ZQDestroyEllipticCurvePoint(&p); }
    operator ZQEllipticCurvePoint *() const { return p; }
    ZQEllipticCurvePoint *operator->() const { return p; }
};

} // namespace zqt
