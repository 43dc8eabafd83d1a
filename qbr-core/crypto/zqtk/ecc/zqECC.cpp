// zqECC.cpp - short Weierstrass curves over any field of the tower, their
// groups and points: Jacobian and affine arithmetic and the octet form.
// Elements are reached only through their field context's operations.
#include <cstring>
#include <new>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"

namespace {

// Point arithmetic on y^2 = x^3 + a x + b, with infinity held as Z = 0 and a Jacobian triple
// standing for x = X/Z^2, y = Y/Z^3. The exported operations check their arguments through
// qbr::Entry and hand over to internal helpers, which settle infinity, equal and opposite points
// first, then try the flat path for extension fields where there is one, and last run the generic
// formulas as a Chain of field operations. Those formulas borrow temporaries through CurveTemps,
// usually the scratch elements that users of one curve share under its lock. Points and groups
// keep a bare pointer to their curve, so it must outlive them.
constexpr const char *kSource = "qbr-core/crypto/zqtk/ecc/zqECC";

using qbr::ErrorSite;
using qbr::zq::ops;

// k temporaries of a point operation over the field of the point's
// coordinates: the curve's scratch elements when they are of that field (the
// field of a) and the curve's scratch lock is free, else elements laid out on
// this object's stack memory (Temps::fresh of zq_ext.h: no allocation over a
// prime field in limbs) and wiped when they go.  Given back when it goes.
class CurveTemps {
public:
    // The const_cast is needed because borrowing takes the curve's scratch lock and writes its
    // scratch elements, while callers hold the curve as const.
    CurveTemps(const ZQEllipticCurve *curve, ZQField *field)
        : curve_(const_cast<ZQEllipticCurve *>(curve)), field_(field) {}
    // A copy would give the same scratch lock back twice.
    CurveTemps(const CurveTemps &) = delete;
    CurveTemps &operator=(const CurveTemps &) = delete;
    ~CurveTemps() { give(); }

    // k must not exceed kCurveScratchCount, the size of t_. Elements from the curve's scratch
    // still hold what the last user left in them, so a formula must write each temporary before
    // reading it.
    int take(std::uint32_t k) {
        // The scratch elements are all laid out in the field of a, so a point over another field
        // cannot use them. The attempt does not wait: if another operation holds the scratch, the
        // local elements serve instead.
        if (field_ == curve_->a->field && curve_->scratch.tryTake(curve_->libCtx->threads)) {
            pooled_ = true;
            for (std::uint32_t i = 0; i < k; ++i)
                t_[i] = curve_->scratchElements[i];
            return 0;
        }
        const int status = local_.fresh(field_, k);
        if (status != 0)
            return status;
        for (std::uint32_t i = 0; i < k; ++i)
            t_[i] = local_[i];
        return 0;
    }

    // May be called before the object goes, to free the scratch for a nested operation; the
    // destructor then calls it again, and the cleared pooled_ keeps the lock from being given back
    // twice.
    void give() {
        if (pooled_) {
            curve_->scratch.give(curve_->libCtx->threads);
            pooled_ = false;
        } else {
            local_.release();
        }
        // Cleared because the elements may belong to another operation as soon as the lock is
        // free.
        for (ZQFieldElement *&t : t_)
            t = nullptr;
    }

    ZQFieldElement *operator[](std::uint32_t i) const { return t_[i]; }

private:
    ZQEllipticCurve *curve_;
    ZQField *field_;
    bool pooled_ = false;
    ZQFieldElement *t_[qbr::zq::kCurveScratchCount] = {};
    qbr::zq::Temps local_;
};

// Runs field operations in order until one fails.
struct Chain {
    // The first failure stays here and the steps after it are skipped, so outputs such as zero
    // flags keep their initial values; test status before branching on them.
    int status = 0;
    template <typename F>
    Chain &operator()(F &&f) {
        if (status == 0)
            status = f();
        return *this;
    }
};

// Only Z decides: X and Y of an infinite point may hold anything, as after doubling a point with Y
// = 0.
int isInfinity(const ZQEllipticCurvePoint *p, int &flag) { return ops(p->Z).isZero(p->Z, &flag); }

// True when p's curve has a = 0 (the curves the flat point operations of a
// tower field serve); a failed test counts as not.
bool aIsZero(const ZQEllipticCurvePoint *p) {
    int zero = 0;
    return ops(p->curve->a).isZero(p->curve->a, &zero) == 0 && zero != 0;
}

// The coordinates of a point operation for the flat path (zq_ext.h): p2 NULL
// for a doubling, l0, l1, l2 set for the line through the points.
qbr::zq::FlatPointIo pointIo(const ZQEllipticCurvePoint *p1, const ZQEllipticCurvePoint *p2,
                             ZQEllipticCurvePoint *r, ZQFieldElement *l0 = nullptr, ZQFieldElement *l1 = nullptr,
                             ZQFieldElement *l2 = nullptr) {
    return {p1->X, p1->Y, p1->Z, p2 != nullptr ? p2->X : nullptr, p2 != nullptr ? p2->Y : nullptr,
            p2 != nullptr ? p2->Z : nullptr, r->X, r->Y, r->Z, l0, l1, l2};
}

// Writes infinity in the one form (0, 1, 0), so that two points set here also compare equal in
// ZQEllipticCurvePointAffineEquals, which looks at X and Y too. p->curve is left as it is.
int setZero(ZQEllipticCurvePoint *p) {
    Chain c;
    c([&] { return ops(p->Z).setZero(p->Z); })([&] { return ops(p->X).setZero(p->X); })(
        [&] { return ops(p->Y).setOne(p->Y); });
    return c.status;
}

int setPoint(const ZQEllipticCurvePoint *s, ZQEllipticCurvePoint *d) {
    d->curve = s->curve;
    Chain c;
    c([&] { return ops(s->X).set(s->X, d->X); })([&] { return ops(s->Y).set(s->Y, d->Y); })(
        [&] { return ops(s->Z).set(s->Z, d->Z); });
    return c.status;
}

// The inverse of (X, Y, Z) is (X, -Y, Z) in Jacobian as in affine form. Infinity stays infinity
// because Z is copied.
int negPoint(const ZQEllipticCurvePoint *s, ZQEllipticCurvePoint *d) {
    d->curve = s->curve;
    Chain c;
    c([&] { return ops(s->X).set(s->X, d->X); })([&] { return ops(s->Y).neg(s->Y, d->Y); })(
        [&] { return ops(s->Z).set(s->Z, d->Z); });
    return c.status;
}

// Accepts a point whose coordinates were only partly created, which createPoint relies on after a
// failure. p->curve must be set and still alive, since the memory context is reached through it.
void destroyPoint(ZQEllipticCurvePoint *p) {
    ZkMemoryCtx *memory = p->curve->libCtx->memory;
    if (p->X != nullptr)
        ops(p->X).destroy(&p->X);
    if (p->Y != nullptr)
        ops(p->Y).destroy(&p->Y);
    if (p->Z != nullptr)
        ops(p->Z).destroy(&p->Z);
    qbr::tableFree(memory, p);
}

// With S = 4 X Y^2 and M = 3 X^2 + a Z^4, the result is X' = M^2 - 2 S, Y' = M (S - X') - 8 Y^4,
// Z' = 2 Y Z. For (2, 3, 1) on y^2 = x^3 + 1, S = 72 and M = 12 give (0, 216, 6), which is the
// affine point (0, 1). A point with Y = 0 comes out with Z' = 0, infinity, without a case of its
// own. On failure r may be partly written.
int jacobianDouble(const ZQEllipticCurvePoint *p, ZQEllipticCurvePoint *r) {
    int inf = 0;
    int status = isInfinity(p, inf);
    if (status != 0)
        return status;
    if (inf != 0)
        return setZero(r);
    // The flat doubling serves only a = 0, hence the test before it. Any result other than kDone
    // falls through to the generic formulas, which read p again although r may be the same point.
    if (p->X->field->subfield != nullptr && aIsZero(p) &&
        qbr::zq::flatPointDouble(pointIo(p, nullptr, r)) == qbr::zq::FlatPointResult::kDone)
        return 0;
    const ZQFieldOps &f = ops(p->X);
    const ZQFieldElement *a = p->curve->a;
    CurveTemps t(p->curve, p->X->field);
    if ((status = t.take(5)) != 0)
        return status;
    int aZero = 0;
    Chain c;
    // Leaves Y^2 in t[2], S in t[0] and 3 X^2 in t[1]. Multiples by 3, 4 and 8 are built from
    // additions throughout.
    c([&] { return f.sqr(p->Y, t[2]); })([&] { return f.mul(p->X, t[2], t[0]); })(
        [&] { return f.add(t[0], t[0], t[0]); })([&] { return f.add(t[0], t[0], t[0]); })(
        [&] { return f.sqr(p->X, t[3]); })([&] { return f.add(t[3], t[3], t[1]); })(
        [&] { return f.add(t[1], t[3], t[1]); })([&] { return ops(a).isZero(a, &aZero); });
    // Adds a Z^4 to M, and saves two squarings and a product when a is zero.
    if (c.status == 0 && aZero == 0)
        c([&] { return f.sqr(p->Z, t[4]); })([&] { return f.sqr(t[4], t[3]); })(
            [&] { return f.mul(a, t[3], t[4]); })([&] { return f.add(t[1], t[4], t[1]); });
    // The order lets r be p: X was last read above, Y and Z are read for the new Z before either
    // is overwritten, and the new Y is built from temporaries.
    c([&] { return f.sqr(t[1], r->X); })([&] { return f.sub(r->X, t[0], r->X); })(
        [&] { return f.sub(r->X, t[0], r->X); })([&] { return f.mul(p->Y, p->Z, r->Z); })(
        [&] { return f.add(r->Z, r->Z, r->Z); })([&] { return f.sub(t[0], r->X, t[3]); })(
        [&] { return f.mul(t[1], t[3], r->Y); })([&] { return f.sqr(t[2], t[3]); })(
        [&] { return f.add(t[3], t[3], t[3]); })([&] { return f.add(t[3], t[3], t[3]); })(
        [&] { return f.add(t[3], t[3], t[3]); })([&] { return f.sub(r->Y, t[3], r->Y); });
    return c.status;
}

// Brings both points to a common denominator: U1 = Xp Zq^2, U2 = Xq Zp^2, S1 = Yp Zq^3, S2 = Yq
// Zp^3, the last negated to subtract. With H = U2 - U1, R = S2 - S1 and V = U1 H^2, the sum is X'
// = R^2 - 2 V - H^3, Y' = R (V - X') - S1 H^3, Z' = Zp Zq H. On y^2 = x^3 + 1, (2, 3, 1) + (0, 1,
// 1) has H = R = -2 and V = 8, giving (-4, 0, -2), the affine point (-1, 0).
int jacobianAddSub(const ZQEllipticCurvePoint *p, const ZQEllipticCurvePoint *q, ZQEllipticCurvePoint *r,
                   bool subtract) {
    // One object given twice is settled without any field comparison; p may be infinity here,
    // which both branches handle.
    if (p == q)
        return subtract ? setZero(r) : jacobianDouble(p, r);
    int pInf = 0;
    int qInf = 0;
    int status = isInfinity(p, pInf);
    if (status == 0)
        status = isInfinity(q, qInf);
    if (status != 0)
        return status;
    // Infinity has to be sorted out before the formulas: a zero Z would make Z' zero and lose the
    // other point. 0 - q is -q, while p - 0 and p + 0 are both p.
    if (pInf != 0)
        return subtract ? negPoint(q, r) : setPoint(q, r);
    if (qInf != 0)
        return setPoint(p, r);
    // No test for a = 0 as in jacobianDouble, since the sum of two points with different x does
    // not involve a. If the flat path does not finish, p and q must still be intact for the
    // formulas below, even when r is one of them.
    if (p->X->field->subfield != nullptr &&
        qbr::zq::flatPointAdd(pointIo(p, q, r), subtract) == qbr::zq::FlatPointResult::kDone)
        return 0;
    const ZQFieldOps &f = ops(p->X);
    CurveTemps t(p->curve, p->X->field);
    if ((status = t.take(6)) != 0)
        return status;
    Chain c;
    c([&] { return f.sqr(q->Z, t[2]); })([&] { return f.sqr(p->Z, t[3]); })(
        [&] { return f.mul(p->X, t[2], t[0]); })([&] { return f.mul(q->X, t[3], t[1]); })(
        [&] { return f.mul(q->Z, t[2], t[4]); })([&] { return f.mul(p->Z, t[3], t[5]); })(
        [&] { return f.mul(p->Y, t[4], t[2]); })([&] { return f.mul(q->Y, t[5], t[3]); });
    // Negating S2 turns q into -q without touching the caller's point; from here on addition and
    // subtraction are the same.
    if (subtract)
        c([&] { return f.neg(t[3], t[3]); });
    c([&] { return f.sub(t[1], t[0], t[4]); })([&] { return f.sub(t[3], t[2], t[5]); });
    int hZero = 0;
    int rZero = 0;
    c([&] { return f.isZero(t[4], &hZero); })([&] { return f.isZero(t[5], &rZero); });
    if (c.status != 0)
        return c.status;
    // H = 0 means both points have the same affine x. R = 0 then means that p equals q (or -q when
    // subtracting), so the answer is 2p; otherwise the two cancel to infinity. The general formula
    // would yield Z' = 0 in both cases and so miss the doubling.
    if (hZero != 0) {
        // Gives the curve's scratch back first, so that jacobianDouble can borrow it instead of
        // laying out its own elements.
        t.give();
        return rZero != 0 ? jacobianDouble(p, r) : setZero(r);
    }
    // p and q are needed here only for their Z, and r->Z is written last, so r may be p or q.
    c([&] { return f.sqr(t[4], t[1]); })([&] { return f.mul(t[0], t[1], t[3]); })(
        [&] { return f.mul(t[1], t[4], t[0]); })([&] { return f.sqr(t[5], r->X); })(
        [&] { return f.sub(r->X, t[3], r->X); })([&] { return f.sub(r->X, t[3], r->X); })(
        [&] { return f.sub(r->X, t[0], r->X); })([&] { return f.sub(t[3], r->X, t[1]); })(
        [&] { return f.mul(t[5], t[1], r->Y); })([&] { return f.mul(t[2], t[0], t[1]); })(
        [&] { return f.sub(r->Y, t[1], r->Y); })([&] { return f.mul(p->Z, t[4], t[1]); })(
        [&] { return f.mul(q->Z, t[1], r->Z); });
    return c.status;
}

// One inversion serves both coordinates: with i = 1/Z the result is (X i^2, Y i^3, 1). For
// instance (0, 216, 6) becomes (0, 216/216, 1) = (0, 1, 1). Infinity has no inverse of Z and is
// returned as (0, 1, 0).
int toAffine(const ZQEllipticCurvePoint *p, ZQEllipticCurvePoint *r) {
    int inf = 0;
    int status = isInfinity(p, inf);
    if (status != 0)
        return status;
    r->curve = p->curve;
    if (inf != 0)
        return setZero(r);
    ZQField *field = p->X->field;
    const ZQFieldOps &f = ops(field);
    CurveTemps t(p->curve, field);
    if ((status = t.take(3)) != 0)
        return status;
    Chain c;
    c([&] { return f.inv(p->Z, t[0]); })([&] { return f.sqr(t[0], t[1]); })([&] { return f.mul(t[0], t[1], t[2]); })(
        [&] { return f.mul(p->X, t[1], r->X); })([&] { return f.mul(p->Y, t[2], r->Y); })(
        [&] { return ops(r->Z).setOne(r->Z); });
    return c.status;
}

// Uses X and Y as the affine coordinates and looks at Z only for infinity, so a finite p must have
// Z = 1. The slope is L = (3 x^2 + a) / (2 y), then x' = L^2 - 2 x and y' = L (x - x') - y. For
// (2, 3) with a = 0, L = 12/6 = 2 gives (0, 1).
int affineDouble(const ZQEllipticCurvePoint *p, ZQEllipticCurvePoint *r) {
    int inf = 0;
    int yZero = 0;
    int status = isInfinity(p, inf);
    if (status == 0)
        status = ops(p->Y).isZero(p->Y, &yZero);
    if (status != 0)
        return status;
    // A point with y = 0 is its own inverse, so its double is infinity; the test also keeps 2y = 0
    // away from the inversion.
    if (inf != 0 || yZero != 0)
        return setZero(r);
    const ZQFieldOps &f = ops(p->X);
    const ZQFieldElement *a = p->curve->a;
    CurveTemps t(p->curve, p->X->field);
    if ((status = t.take(3)) != 0)
        return status;
    Chain c;
    // The new x waits in t[1] until x - x' has been formed, since r->X may be p->X.
    c([&] { return f.add(p->Y, p->Y, t[0]); })([&] { return f.inv(t[0], t[1]); })(
        [&] { return f.sqr(p->X, t[0]); })([&] { return f.add(t[0], t[0], t[2]); })(
        [&] { return f.add(t[0], t[2], t[0]); })([&] { return f.add(t[0], a, t[0]); })(
        [&] { return f.mul(t[0], t[1], t[2]); })([&] { return f.sqr(t[2], t[0]); })(
        [&] { return f.sub(t[0], p->X, t[1]); })([&] { return f.sub(t[1], p->X, t[1]); })(
        [&] { return f.sub(p->X, t[1], t[0]); })([&] { return f.set(t[1], r->X); })(
        [&] { return f.mul(t[0], t[2], t[1]); })([&] { return f.sub(t[1], p->Y, r->Y); })(
        [&] { return f.setOne(r->Z); });
    return c.status;
}

// Chord rule for points with Z = 1 or infinity: L = (yp - yq) / (xp - xq), x' = L^2 - xp - xq, y'
// = L (xp - x') - yp. Subtracting puts -yq for yq, so the numerator becomes yp + yq. With p = (2,
// 3) and q = (0, 1) on y^2 = x^3 + 1, the sum has L = 1 and is (-1, 0); the difference has L = 2
// and is (2, -3).
int affineAddSub(const ZQEllipticCurvePoint *p, const ZQEllipticCurvePoint *q, ZQEllipticCurvePoint *r,
                 bool subtract) {
    if (p == q)
        return subtract ? setZero(r) : affineDouble(p, r);
    int pInf = 0;
    int qInf = 0;
    int status = isInfinity(p, pInf);
    if (status == 0)
        status = isInfinity(q, qInf);
    if (status != 0)
        return status;
    if (pInf != 0)
        return subtract ? negPoint(q, r) : setPoint(q, r);
    if (qInf != 0)
        return setPoint(p, r);
    const ZQFieldOps &f = ops(p->X);
    int xEqual = 0;
    int yEqual = 0;
    if ((status = f.equals(p->X, q->X, &xEqual)) != 0)
        return status;
    // Equal x would make the divisor zero. Two points of the curve with the same x are equal or
    // opposite, so comparing y tells whether the result is 2p or infinity, and subtraction swaps
    // the two answers.
    if (xEqual != 0) {
        if ((status = f.equals(p->Y, q->Y, &yEqual)) != 0)
            return status;
        if (subtract)
            return yEqual != 0 ? setZero(r) : affineDouble(p, r);
        return yEqual != 0 ? affineDouble(p, r) : setZero(r);
    }
    CurveTemps t(p->curve, p->X->field);
    if ((status = t.take(3)) != 0)
        return status;
    Chain c;
    c([&] { return f.sub(p->X, q->X, t[0]); })([&] { return f.inv(t[0], t[1]); })([&] {
        return subtract ? f.add(p->Y, q->Y, t[0]) : f.sub(p->Y, q->Y, t[0]);
    })([&] { return f.mul(t[0], t[1], t[2]); })([&] { return f.sqr(t[2], t[0]); })(
        [&] { return f.sub(t[0], p->X, t[1]); })([&] { return f.sub(t[1], q->X, t[1]); })(
        [&] { return f.sub(p->X, t[1], t[0]); })([&] { return f.set(t[1], r->X); })(
        [&] { return f.mul(t[0], t[2], t[1]); })([&] { return f.sub(t[1], p->Y, r->Y); })(
        [&] { return f.setOne(r->Z); });
    return c.status;
}

// Each coordinate may have its own field. The new point holds (0, 1, 1), which is neither infinity
// nor tied to the curve's equation, so callers must set it before using it in arithmetic. *out is
// written only on success.
int createPoint(ZQEllipticCurve *curve, ZQField *fx, ZQField *fy, ZQField *fz, ZQEllipticCurvePoint **out) {
    auto *p = static_cast<ZQEllipticCurvePoint *>(qbr::tableAlloc(
        curve->libCtx->memory, sizeof(ZQEllipticCurvePoint), 0, "ZQCreateEllipticCurvePoint", __LINE__));
    if (p == nullptr)
        return ZK_ERROR_MEMORY;
    // The null coordinates let destroyPoint clean up after a create that failed halfway; it also
    // needs p->curve, set before the first step that can fail.
    std::memset(p, 0, sizeof(*p));
    p->curve = curve;
    Chain c;
    c([&] { return ops(fx).create(fx, &p->X); })([&] { return ops(fy).create(fy, &p->Y); })(
        [&] { return ops(fz).create(fz, &p->Z); })([&] { return ops(fx).setZero(p->X); })(
        [&] { return ops(fy).setOne(p->Y); })([&] { return ops(fz).setOne(p->Z); });
    if (c.status != 0) {
        destroyPoint(p);
        return c.status;
    }
    *out = p;
    return 0;
}

} // namespace

extern "C" {

// Copies a and b, so the caller keeps its own elements. The library context comes from the field
// of a, and *curve is written only when everything was created.
ZK_EXPORT int ZQCreateEllipticCurve(const ZQFieldElement *a, const ZQFieldElement *b, ZQEllipticCurve **curve) {
    return qbr::Entry(kSource, "ZQCreateEllipticCurve").notNull(a, b, curve).run([&](ErrorSite &err) {
        ZkLibCtx *lib = a->field->libCtx;
        err.setContext(lib);
        auto *c = static_cast<ZQEllipticCurve *>(
            qbr::tableAlloc(lib->memory, sizeof(ZQEllipticCurve), 0, "ZQCreateEllipticCurve", __LINE__));
        if (c == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        // Zeroed so that ZQDestroyEllipticCurve can tell which members exist if a later step
        // fails.
        std::memset(static_cast<void *>(c), 0, sizeof(*c));
        // The structure comes from raw memory, so the scratch lock object must be constructed in
        // place; ZQDestroyEllipticCurve calls its destructor by hand to match.
        new (&c->scratch) qbr::zq::ScratchLock();
        c->libCtx = lib;
        ZQEllipticCurve *half = c;
        int status = 0;
        Chain ch;
        ch([&] { return ops(a).create(a->field, &c->a); })([&] { return ops(a).set(a, c->a); })(
            [&] { return ops(b).create(b->field, &c->b); })([&] { return ops(b).set(b, c->b); })([&] {
            return lib->threads->CreateLock(lib->threads, &c->scratch.lock) == 0 ? 0 : ZK_ERROR_MEMORY;
        });
        if (ch.status == 0) {
            const ZkU32 size = qbr::zq::kCurveScratchCount * sizeof(ZQFieldElement *);
            c->scratchElements = static_cast<ZQFieldElement **>(
                qbr::tableAlloc(lib->memory, size, 0, "ZQCreateEllipticCurve", __LINE__));
            if (c->scratchElements == nullptr) {
                ch.status = ZK_ERROR_MEMORY;
            } else {
                // Null entries mark the elements not yet created. Once a create fails, the chain
                // skips the rest of the loop, and the destroy function passes over what is still
                // null.
                std::memset(c->scratchElements, 0, size);
                c->scratchCount = qbr::zq::kCurveScratchCount;
                // All in the field of a, which is what CurveTemps::take compares with before
                // lending them out.
                for (ZkU32 i = 0; i < c->scratchCount; ++i)
                    ch([&] { return ops(a).create(a->field, &c->scratchElements[i]); })(
                        [&] { return ops(a).setZero(c->scratchElements[i]); });
            }
        }
        status = ch.status;
        if (status != 0) {
            ZQDestroyEllipticCurve(&half);
            return err.pass(status, __LINE__);
        }
        *curve = c;
        return 0;
    });
}

// Also takes a curve that was only partly built. Destroy the points and groups of the curve first:
// their own destroy functions reach the memory context through it.
ZK_EXPORT int ZQDestroyEllipticCurve(ZQEllipticCurve **curve) {
    if (curve == nullptr || *curve == nullptr)
        return 0;
    ZQEllipticCurve *c = *curve;
    ZkLibCtx *lib = c->libCtx;
    if (c->a != nullptr)
        ops(c->a).destroy(&c->a);
    if (c->b != nullptr)
        ops(c->b).destroy(&c->b);
    if (c->scratchElements != nullptr) {
        for (ZkU32 i = 0; i < qbr::zq::kCurveScratchCount; ++i)
            if (c->scratchElements[i] != nullptr)
                ops(c->scratchElements[i]).destroy(&c->scratchElements[i]);
        qbr::tableFree(lib->memory, c->scratchElements);
    }
    if (c->scratch.lock != nullptr)
        lib->threads->DestroyLock(lib->threads, &c->scratch.lock);
    // The memory is freed as raw bytes below, so the destructor has to be run explicitly, after
    // the lock it refers to is gone.
    c->scratch.~ScratchLock();
    qbr::tableFree(lib->memory, c);
    *curve = nullptr;
    return 0;
}

ZK_EXPORT int ZQCreateEllipticCurvePoint(ZQEllipticCurve *curve, ZQField *field, ZQEllipticCurvePoint **point) {
    return qbr::Entry(kSource, "ZQCreateEllipticCurvePoint").notNull(curve, field, point).run([&](ErrorSite &err) {
        err.setContext(curve->libCtx);
        const int status = createPoint(curve, field, field, field, point);
        // createPoint has no ErrorSite of its own, so running out of memory is raised here, while
        // other codes are passed on from the field operations.
        return status == ZK_ERROR_MEMORY ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
    });
}

ZK_EXPORT int ZQCreateEllipticCurvePointInGroup(ZQEllipticCurveGroup *group, ZQEllipticCurvePoint **point) {
    return qbr::Entry(kSource, "ZQCreateEllipticCurvePointInGroup").notNull(group, point).run([&](ErrorSite &err) {
        err.setContext(group->curve->libCtx);
        return err.pass(ZQCreateEllipticCurvePoint(group->curve, group->field, point), __LINE__);
    });
}

// The coordinates are copied as they stand, each in the field of its source element. The caller
// answers for their satisfying the curve's equation.
ZK_EXPORT int ZQCreateEllipticCurvePointFromCoordinates(ZQEllipticCurve *curve, const ZQFieldElement *x,
                                                        const ZQFieldElement *y, const ZQFieldElement *z,
                                                        ZQEllipticCurvePoint **point) {
    return qbr::Entry(kSource, "ZQCreateEllipticCurvePointFromCoordinates")
        .notNull(curve, x, y, z, point)
        .run([&](ErrorSite &err) {
            err.setContext(curve->libCtx);
            ZQEllipticCurvePoint *p = nullptr;
            int status = createPoint(curve, x->field, y->field, z->field, &p);
            if (status != 0)
                return status == ZK_ERROR_MEMORY ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
            Chain c;
            c([&] { return ops(x).set(x, p->X); })([&] { return ops(y).set(y, p->Y); })(
                [&] { return ops(z).set(z, p->Z); });
            if (c.status != 0) {
                destroyPoint(p);
                return err.pass(c.status, __LINE__);
            }
            *point = p;
            return 0;
        });
}

ZK_EXPORT int ZQDestroyEllipticCurvePoint(ZQEllipticCurvePoint **point) {
    if (point == nullptr || *point == nullptr)
        return 0;
    destroyPoint(*point);
    *point = nullptr;
    return 0;
}

// The order, cofactor and generator are copied; curve and field are only referred to and must
// outlive the group. The generator is rebuilt on the given curve, whichever curve object the
// caller's point names.
ZK_EXPORT int ZQCreateEllipticCurveGroup(ZQEllipticCurve *curve, ZQField *field, const ZQZ *order,
                                         const ZQZ *cofactor, const ZQEllipticCurvePoint *generator,
                                         ZQEllipticCurveGroup **group) {
    return qbr::Entry(kSource, "ZQCreateEllipticCurveGroup")
        .notNull(curve, field, order, cofactor, generator, group)
        .run([&](ErrorSite &err) {
            err.setContext(curve->libCtx);
            auto *g = static_cast<ZQEllipticCurveGroup *>(qbr::tableAlloc(
                curve->libCtx->memory, sizeof(ZQEllipticCurveGroup), 0, "ZQCreateEllipticCurveGroup", __LINE__));
            if (g == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // Lets the destroy function run on a half-built group; it needs g->curve, which is set
            // before the first step that can fail.
            std::memset(g, 0, sizeof(*g));
            g->curve = curve;
            g->field = field;
            ZkMpIntCtx *mp = field->characteristic->ctx;
            Chain c;
            c([&] { return ZQZCreate(mp, &g->order); })([&] { return ZQZQZToZQZ(order, g->order); })(
                [&] { return ZQZCreate(mp, &g->cofactor); })([&] { return ZQZQZToZQZ(cofactor, g->cofactor); })(
                [&] {
                    return ZQCreateEllipticCurvePointFromCoordinates(curve, generator->X, generator->Y,
                                                                     generator->Z, &g->generator);
                });
            if (c.status != 0) {
                ZQDestroyEllipticCurveGroup(&g);
                return err.pass(c.status, __LINE__);
            }
            *group = g;
            return 0;
        });
}

// Frees only the group's own copies. The curve must still exist, because both the generator and
// the group's memory are released through it.
ZK_EXPORT int ZQDestroyEllipticCurveGroup(ZQEllipticCurveGroup **group) {
    if (group == nullptr || *group == nullptr)
        return 0;
    ZQEllipticCurveGroup *g = *group;
    ZQZDestroy(&g->order);
    ZQZDestroy(&g->cofactor);
    ZQDestroyEllipticCurvePoint(&g->generator);
    qbr::tableFree(g->curve->libCtx->memory, g);
    *group = nullptr;
    return 0;
}

// Expands to the whole function body, including the return. A variable named p must be in scope to
// supply the library context, which is why functions with other parameter names declare one. body
// is evaluated inside the lambda, so it runs only after the listed pointers have passed the null
// check.
#define ZQ_POINT_OP(name, body, ...)                                                                              \
    return qbr::Entry(kSource, name).notNull(__VA_ARGS__).run([&](ErrorSite &err) {                               \
        err.setContext(p->curve->libCtx);                                                                         \
        return err.pass(body, __LINE__);                                                                          \
    })

ZK_EXPORT int ZQEllipticCurvePointSet(const ZQEllipticCurvePoint *source, ZQEllipticCurvePoint *destination) {
    const ZQEllipticCurvePoint *p = source;
    ZQ_POINT_OP("ZQEllipticCurvePointSet", setPoint(source, destination), source, destination);
}

ZK_EXPORT int ZQEllipticCurvePointSetZero(ZQEllipticCurvePoint *point) {
    const ZQEllipticCurvePoint *p = point;
    ZQ_POINT_OP("ZQEllipticCurvePointSetZero", setZero(point), point);
}

ZK_EXPORT int ZQEllipticCurvePointIsZero(const ZQEllipticCurvePoint *p, ZkU32 *flag) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointIsZero").notNull(p, flag).run([&](ErrorSite &err) {
        err.setContext(p->curve->libCtx);
        int inf = 0;
        const int status = isInfinity(p, inf);
        *flag = inf != 0 ? 1 : 0;
        return err.pass(status, __LINE__);
    });
}

// Compares the stored triples, not the points they stand for: (0, 216, 6) and (0, 1, 1) are the
// same point in Jacobian form but differ here. Convert both with
// ZQEllipticCurvePointJacobianToAffine first.
ZK_EXPORT int ZQEllipticCurvePointAffineEquals(const ZQEllipticCurvePoint *p, const ZQEllipticCurvePoint *q,
                                               ZkU32 *flag) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointAffineEquals").notNull(p, q, flag).run([&](ErrorSite &err) {
        err.setContext(p->curve->libCtx);
        *flag = 0;
        // Curves are compared by address, so points on two curve objects with equal coefficients
        // count as different.
        if (p->curve != q->curve)
            return 0;
        const ZQFieldElement *const pc[3] = {p->X, p->Y, p->Z};
        const ZQFieldElement *const qc[3] = {q->X, q->Y, q->Z};
        for (int i = 0; i < 3; ++i) {
            int equal = 0;
            const int status = ops(pc[i]).equals(pc[i], qc[i], &equal);
            if (status != 0)
                return err.pass(status, __LINE__);
            if (equal == 0)
                return 0;
        }
        *flag = 1;
        return 0;
    });
}

ZK_EXPORT int ZQEllipticCurvePointNeg(const ZQEllipticCurvePoint *p, ZQEllipticCurvePoint *result) {
    ZQ_POINT_OP("ZQEllipticCurvePointNeg", negPoint(p, result), p, result);
}

// Any Jacobian triple is accepted, and the result has Z = 1 or is (0, 1, 0), the form that the
// affine operations, the comparison and the octet string expect.
ZK_EXPORT int ZQEllipticCurvePointJacobianToAffine(const ZQEllipticCurvePoint *p, ZQEllipticCurvePoint *result) {
    ZQ_POINT_OP("ZQEllipticCurvePointJacobianToAffine", toAffine(p, result), p, result);
}

ZK_EXPORT int ZQEllipticCurvePointJacobianDouble(const ZQEllipticCurvePoint *p, ZQEllipticCurvePoint *result) {
    ZQ_POINT_OP("ZQEllipticCurvePointJacobianDouble", jacobianDouble(p, result), p, result);
}

ZK_EXPORT int ZQEllipticCurvePointJacobianAdd(const ZQEllipticCurvePoint *p, const ZQEllipticCurvePoint *q,
                                              ZQEllipticCurvePoint *result) {
    ZQ_POINT_OP("ZQEllipticCurvePointJacobianAdd", jacobianAddSub(p, q, result, false), p, q, result);
}

ZK_EXPORT int ZQEllipticCurvePointJacobianSubtract(const ZQEllipticCurvePoint *p, const ZQEllipticCurvePoint *q,
                                                   ZQEllipticCurvePoint *result) {
    ZQ_POINT_OP("ZQEllipticCurvePointJacobianSubtract", jacobianAddSub(p, q, result, true), p, q, result);
}

// A finite p must already have Z = 1, since other values of Z are not divided out.
ZK_EXPORT int ZQEllipticCurvePointAffineDouble(const ZQEllipticCurvePoint *p, ZQEllipticCurvePoint *result) {
    ZQ_POINT_OP("ZQEllipticCurvePointAffineDouble", affineDouble(p, result), p, result);
}

ZK_EXPORT int ZQEllipticCurvePointAffineAdd(const ZQEllipticCurvePoint *p, const ZQEllipticCurvePoint *q,
                                            ZQEllipticCurvePoint *result) {
    ZQ_POINT_OP("ZQEllipticCurvePointAffineAdd", affineAddSub(p, q, result, false), p, q, result);
}

ZK_EXPORT int ZQEllipticCurvePointAffineSubtract(const ZQEllipticCurvePoint *p, const ZQEllipticCurvePoint *q,
                                                 ZQEllipticCurvePoint *result) {
    ZQ_POINT_OP("ZQEllipticCurvePointAffineSubtract", affineAddSub(p, q, result, true), p, q, result);
}

// Infinity takes a single octet; other points take one leading octet and two coordinates of the
// length of X. Coordinates of 32 octets give 2 * 32 + 1 = 65.
ZK_EXPORT int ZQEllipticCurvePointOctetLength(const ZQEllipticCurvePoint *p, ZkU32 *length) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointOctetLength").notNull(p, length).run([&](ErrorSite &err) {
        err.setContext(p->curve->libCtx);
        int inf = 0;
        int status = isInfinity(p, inf);
        if (status != 0)
            return err.pass(status, __LINE__);
        if (inf != 0) {
            *length = 1;
            return 0;
        }
        ZkU32 l = 0;
        status = ZQFieldElementOctetLength(p->X, &l);
        *length = 2 * l + 1;
        return err.pass(status, __LINE__);
    });
}

// Writes X and Y as stored without dividing by Z, so p must be affine. To ask for the length, pass
// a null buffer with bufferLength 0: *length is set and ZK_ERROR_BUFFER_TOO_SMALL returned.
ZK_EXPORT int ZQEllipticCurvePointToOctetStringXY(const ZQEllipticCurvePoint *p, unsigned char *buffer,
                                                  ZkU32 bufferLength, ZkU32 *length) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointToOctetStringXY")
        .notNull(p, length)
        .check(buffer != nullptr || bufferLength == 0, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) {
            err.setContext(p->curve->libCtx);
            // Clearing the buffer also produces the encoding of infinity, a single zero octet, so
            // that case can return below without writing anything.
            if (bufferLength != 0)
                std::memset(buffer, 0, bufferLength);
            ZkU32 needed = 0;
            int status = ZQEllipticCurvePointOctetLength(p, &needed);
            if (status != 0)
                return err.pass(status, __LINE__);
            *length = needed;
            if (bufferLength < needed)
                return static_cast<int>(ZK_ERROR_BUFFER_TOO_SMALL); // an answer, not recorded
            if (needed == 1)
                return 0;
            // Undoes the length computation: 65 octets give l = 32, with X at offset 1 and Y at
            // offset 33. The leading 0x04 marks the uncompressed form.
            const ZkU32 l = (needed - 1) / 2;
            buffer[0] = 0x04;
            ZkU32 written = 0;
            status = ZQFieldElementToOctetString(p->X, buffer + 1, l, &written);
            if (status == 0)
                status = ZQFieldElementToOctetString(p->Y, buffer + 1 + l, l, &written);
            return err.pass(status, __LINE__);
        });
}

} // extern "C"

// ---- Steps with lines (curves with a = 0) --------------------------------

namespace qbr::zq {

namespace {

// The line (Z, -X, 0) of a point: Z xP - X, vertical through it when Z = 1.
int verticalLine(const ZQEllipticCurvePoint *p, ZQFieldElement *l0, ZQFieldElement *l1, ZQFieldElement *l2) {
    Chain c;
    c([&] { return ops(l0).set(p->Z, l0); })([&] { return ops(l1).neg(p->X, l1); })(
        [&] { return ops(l2).setZero(l2); });
    return c.status;
}

} // namespace

// Doubles as jacobianDouble does and also yields the tangent at p as l0 x + l1 + l2 y, scaled by 2
// Y Z^3 to avoid a division: l0 = -M Z^2, l1 = M X - 2 Y^2, l2 = 2 Y Z^3. M is 3 X^2 with no term
// in a, so the curve must have a = 0. For (2, 3, 1) on y^2 = x^3 + 1 the line is -12 x + 6 + 6 y,
// which vanishes at (2, 3) and at (0, -1), the inverse of the double.
int doubleWithLine(const ZQEllipticCurvePoint *p, ZQEllipticCurvePoint *r, ZQFieldElement *l0,
                   ZQFieldElement *l1, ZQFieldElement *l2) {
    int inf = 0;
    int status = isInfinity(p, inf);
    if (status != 0)
        return status;
    // Infinity has no tangent; the line becomes the constant 1 (0, 1, 0), which leaves a product
    // unchanged when multiplied in.
    if (inf != 0) {
        Chain c;
        c([&] { return setZero(r); })([&] { return ops(l0).setZero(l0); })([&] { return ops(l1).setOne(l1); })(
            [&] { return ops(l2).setZero(l2); });
        return c.status;
    }
    r->curve = p->curve;
    // Unlike jacobianDouble there is no test of a: both the flat path and the formulas below count
    // on a = 0.
    if (p->X->field->subfield != nullptr &&
        flatPointDouble(pointIo(p, nullptr, r, l0, l1, l2)) == FlatPointResult::kDone)
        return 0;
    const ZQFieldOps &f = ops(p->X);
    CurveTemps t(p->curve, p->X->field);
    if ((status = t.take(5)) != 0)
        return status;
    Chain c;
    // l0 and l1 are finished before r->X is written, and Z^2 is kept in t[4] for l2, so r may be
    // p.
    c([&] { return f.sqr(p->Y, t[2]); })([&] { return f.sqr(p->Z, t[4]); })([&] { return f.mul(p->X, t[2], t[0]); })(
        [&] { return f.add(t[0], t[0], t[0]); })([&] { return f.add(t[0], t[0], t[0]); })(
        [&] { return f.sqr(p->X, t[3]); })([&] { return f.add(t[3], t[3], t[1]); })(
        [&] { return f.add(t[1], t[3], t[1]); })([&] { return f.mul(t[4], t[1], l0); })(
        [&] { return f.neg(l0, l0); })([&] { return f.mul(t[1], p->X, l1); })([&] { return f.sub(l1, t[2], l1); })(
        [&] { return f.sub(l1, t[2], l1); })([&] { return f.sqr(t[1], r->X); })(
        [&] { return f.sub(r->X, t[0], r->X); })([&] { return f.sub(r->X, t[0], r->X); })(
        [&] { return f.mul(p->Y, p->Z, r->Z); })([&] { return f.add(r->Z, r->Z, r->Z); })(
        [&] { return f.mul(r->Z, t[4], l2); })([&] { return f.sub(t[0], r->X, t[3]); })(
        [&] { return f.mul(t[1], t[3], r->Y); })([&] { return f.sqr(t[2], t[3]); })(
        [&] { return f.add(t[3], t[3], t[3]); })([&] { return f.add(t[3], t[3], t[3]); })(
        [&] { return f.add(t[3], t[3], t[3]); })([&] { return f.sub(r->Y, t[3], r->Y); });
    return c.status;
}

// Adds as jacobianAddSub does, with the same H and R, and yields the chord as l0 x + l1 + l2 y,
// scaled by the new Z: l0 = -R, l1 = R x2 - y2 Z', l2 = Z'. X and Y of p2 enter l1 as affine
// coordinates, so p2 must have Z = 1 for the line to be right. For (2, 3, 1) and (0, 1, 1) on y^2
// = x^3 + 1 the line is 2 x + 2 - 2 y, zero at both points.
int addWithLine(const ZQEllipticCurvePoint *p1, const ZQEllipticCurvePoint *p2, ZQEllipticCurvePoint *r,
                ZQFieldElement *l0, ZQFieldElement *l1, ZQFieldElement *l2) {
    if (p1 == p2)
        return doubleWithLine(p1, r, l0, l1, l2);
    int inf1 = 0;
    int inf2 = 0;
    int status = isInfinity(p1, inf1);
    if (status == 0)
        status = isInfinity(p2, inf2);
    if (status != 0)
        return status;
    if (inf1 != 0) {
        if (inf2 != 0)
            return doubleWithLine(p1, r, l0, l1, l2);
        Chain c;
        c([&] { return verticalLine(p2, l0, l1, l2); })([&] { return setPoint(p2, r); });
        return c.status;
    }
    if (inf2 != 0) {
        Chain c;
        c([&] { return verticalLine(p1, l0, l1, l2); })([&] { return setPoint(p1, r); });
        return c.status;
    }
    if (p1->X->field->subfield != nullptr &&
        flatPointAdd(pointIo(p1, p2, r, l0, l1, l2), false) == FlatPointResult::kDone) {
        r->curve = p1->curve;
        return 0;
    }
    const ZQFieldOps &f = ops(p1->X);
    CurveTemps t(p1->curve, p1->X->field);
    if ((status = t.take(6)) != 0)
        return status;
    Chain c;
    c([&] { return f.sqr(p2->Z, t[2]); })([&] { return f.sqr(p1->Z, t[3]); })(
        [&] { return f.mul(p1->X, t[2], t[0]); })([&] { return f.mul(p2->X, t[3], t[1]); })(
        [&] { return f.mul(p2->Z, t[2], t[4]); })([&] { return f.mul(p1->Z, t[3], t[5]); })(
        [&] { return f.mul(p1->Y, t[4], t[2]); })([&] { return f.mul(p2->Y, t[5], t[3]); })(
        [&] { return f.sub(t[1], t[0], t[4]); })([&] { return f.sub(t[3], t[2], t[5]); });
    int hZero = 0;
    int rZero = 0;
    c([&] { return f.isZero(t[4], &hZero); })([&] { return f.isZero(t[5], &rZero); });
    if (c.status != 0)
        return c.status;
    // Same x: either p1 equals p2 and the chord becomes the tangent, or they are opposite, the sum
    // is infinity and the line is vertical.
    if (hZero != 0) {
        t.give();
        if (rZero != 0)
            return doubleWithLine(p1, r, l0, l1, l2);
        // The line is taken before r is cleared, because r may be p1. The chain can be reused, as
        // its status was just found to be 0.
        c([&] { return verticalLine(p1, l0, l1, l2); })([&] { return setZero(r); });
        return c.status;
    }
    r->curve = p1->curve;
    // p2's Y is saved in t[3] because r may be p2: r->Y is overwritten before the last product,
    // which needs the old value and the new Z. For the same reason l1 reads p2's X before r->X is
    // written.
    c([&] { return f.neg(t[5], l0); })([&] { return f.mul(t[5], p2->X, l1); })([&] { return f.sqr(t[4], t[1]); })(
        [&] { return f.mul(t[0], t[1], t[3]); })([&] { return f.mul(t[1], t[4], t[0]); })(
        [&] { return f.sqr(t[5], r->X); })([&] { return f.sub(r->X, t[3], r->X); })(
        [&] { return f.sub(r->X, t[3], r->X); })([&] { return f.sub(r->X, t[0], r->X); })(
        [&] { return f.sub(t[3], r->X, t[1]); })([&] { return f.set(p2->Y, t[3]); })(
        [&] { return f.mul(t[5], t[1], r->Y); })([&] { return f.mul(t[2], t[0], t[1]); })(
        [&] { return f.sub(r->Y, t[1], r->Y); })([&] { return f.mul(p1->Z, t[4], t[1]); })(
        [&] { return f.mul(p2->Z, t[1], r->Z); })([&] { return f.set(r->Z, l2); })(
        [&] { return f.mul(t[3], r->Z, t[1]); })([&] { return f.sub(l1, t[1], l1); });
    return c.status;
}

} // namespace qbr::zq

extern "C" {

// For curves with a = 0 only. The line elements must be distinct from each other and from the
// coordinates of both points, since they are written while the formulas still read those.
ZK_EXPORT int ZQEllipticCurvePointJacobianDoubleWithLine(const ZQEllipticCurvePoint *P, ZQEllipticCurvePoint *R,
                                                         ZQFieldElement *l0, ZQFieldElement *l1,
                                                         ZQFieldElement *l2) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointJacobianDoubleWithLine")
        .notNull(P, R, l0, l1, l2)
        .run([&](ErrorSite &err) {
            err.setContext(P->curve->libCtx);
            return err.pass(qbr::zq::doubleWithLine(P, R, l0, l1, l2), __LINE__);
        });
}

// P2 should be affine, as the line is built from its X and Y directly; P1 may be any finite
// Jacobian triple, such as the running point of a loop.
ZK_EXPORT int ZQEllipticCurvePointJacobianAddWithLine(const ZQEllipticCurvePoint *P1,
                                                      const ZQEllipticCurvePoint *P2, ZQEllipticCurvePoint *R,
                                                      ZQFieldElement *l0, ZQFieldElement *l1, ZQFieldElement *l2) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointJacobianAddWithLine")
        .notNull(P1, P2, R, l0, l1, l2)
        .run([&](ErrorSite &err) {
            err.setContext(P1->curve->libCtx);
            return err.pass(qbr::zq::addWithLine(P1, P2, R, l0, l1, l2), __LINE__);
        });
}

} // extern "C"
