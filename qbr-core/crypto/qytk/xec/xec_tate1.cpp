// xec_tate1.cpp - the single Tate pairing: the Solinas Miller loop with its
// running point in Jacobian coordinates, and the final power.
#include "qbr-core/crypto/qytk/qytk_progress.h"
#include "qbr-core/crypto/qytk/xbn/xbn_fp.h"
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/qytk/xec/xec_mul1.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/qytk/xec/xec_tate1";

using qbr::qy::Fp2L;
using qbr::qy::FpL;
using qbr::qy::MontLimbs;

// The doubling steps of the Miller loop in limbs: the same line values (the
// same scaling of each line), the same Jacobian doubling and the same
// progress steps as the integer form below.
struct LimbChain {
    const MontLimbs &m;
    FpL X, Y, Z;
    Fp2L tNum, tDen, bx, by;
    // Z^2 and x_B*Z^2 of the current Z: the vertical of one step forms them
    // and the tangent of the next takes them (x_B*3X^2*Z^2 as (x_B*Z^2)*3X^2,
    // the same element).  The chain's first step forms them itself.
    FpL zz;
    Fp2L bz;
    bool haveZz;

    ~LimbChain() {
        qbr::qy::lWipe(&X, static_cast<std::size_t>(reinterpret_cast<char *>(&bz + 1) - reinterpret_cast<char *>(&X)));
    }

    // Y != 0 (the caller's check).  yReal: y_B has no imaginary part (B is
    // the image of a point of E(Fp) under the distortion map), so y_B times
    // an element of Fp is one product; B is public, the choice shows nothing.
    int step(qbr::qy::Progress &steps, bool yReal) {
        using namespace qbr::qy;
        if (int status = steps.step(); status != 0)
            return status;
        l2Sqr(m, tNum, tNum);
        l2Sqr(m, tDen, tDen);
        if (!haveZz) {
            lSqr(m, Z, zz);
            l2MulFp(m, bx, zz, bz);
            haveZz = true;
        }
        // tangent 2YZ^3*y_B - 3X^2Z^2*x_B + (3X^3 - 2Y^2), its 2YZ^3 formed
        // as Z'Z^2 from the doubled point's Z' = 2YZ
        FpL X2, T, c0, M, cy, u, Z2;
        lSqr(m, X, X2);
        lMul(m, X2, X, c0);
        lAdd(m, c0, c0, u);
        lAdd(m, u, c0, c0);
        lSqr(m, Y, T);
        lSub(m, c0, T, c0);
        lSub(m, c0, T, c0);
        lAdd(m, X2, X2, M);
        lAdd(m, M, X2, M); // 3X^2, also the doubling's M
        lMul(m, Z, Y, Z2);
        lAdd(m, Z2, Z2, Z2);
        lMul(m, Z2, zz, cy);
        Fp2L line, w;
        if (yReal) {
            lMul(m, by.a, cy, line.a);
            lSetZero(m, line.b);
        } else {
            l2MulFp(m, by, cy, line);
        }
        l2MulFp(m, bz, M, w);
        lSub(m, line.a, w.a, line.a);
        lSub(m, line.b, w.b, line.b);
        lAdd(m, line.a, c0, line.a);
        l2Mul(m, tNum, line, tNum);
        if (int status = steps.step(); status != 0)
            return status;
        // (X, Y, Z) = 2(X, Y, Z): Z = 2YZ, S = 4XY^2, X = M^2 - 2S,
        // Y = M(S - X) - 8Y^4
        FpL S;
        lCopy(m, Z2, Z);
        lMul(m, X, T, S);
        lAdd(m, S, S, S);
        lAdd(m, S, S, S);
        lSqr(m, M, X);
        lSub(m, X, S, X);
        lSub(m, X, S, X);
        lSqr(m, T, u);
        lAdd(m, u, u, u);
        lAdd(m, u, u, u);
        lAdd(m, u, u, u);
        lSub(m, S, X, Y);
        lMul(m, Y, M, Y);
        lSub(m, Y, u, Y);
        if (int status = steps.step(); status != 0)
            return status;
        // vertical x_B*Z^2 - X
        lSqr(m, Z, zz);
        l2MulFp(m, bx, zz, bz);
        lSub(m, bz.a, X, line.a);
        lCopy(m, bz.b, line.b);
        l2Mul(m, tDen, line, tDen);
        return 0;
    }
};

// The Miller state of one pair.
struct Miller {
    const ec1Rec *E;
    const pt1Rec *B;
    pt1 V;  // Jacobian X, Y in x.a, y.a
    qxm_z Z;
    fp2 tNum, tDen, line;
    qbr::qy::Progress &steps;

    // t = t^2 * tangent / vertical at the doubled point; V = 2V.
    int doublingStep() {
        const qxm_zRec *p = E->p;
        int status = steps.step();
        if (status == 0)
            status = fp2Sqr(tNum, tNum, p);
        if (status == 0)
            status = fp2Sqr(tDen, tDen, p);
        if (status == 0)
            status = projEvalTangent(line, B, V, Z, p);
        if (status == 0)
            status = fp2Mul(tNum, tNum, line, p);
        if (status == 0)
            status = steps.step();
        int done = 0;
        if (status == 0)
            status = ec1ProjDouble(&done, V->x->a, V->y->a, Z, p, E->ctx);
        if (status == 0 && done == 0)
            V->infinity = 1;
        if (status == 0)
            status = steps.step();
        if (status == 0)
            status = projEvalVertical(line, B, V, Z, p);
        if (status == 0)
            status = fp2Mul(tDen, tDen, line, p);
        return status;
    }

    // count doubling steps: in limbs while the values allow, the rest (a
    // doubling that meets O, values outside [0, p)) in integers.
    int doublings(int count) {
        int done = 0;
        const MontLimbs *lm = qbr::qy::limbsOf(E->p);
        if (lm != nullptr && count > 0 && V->infinity == 0) {
            LimbChain c{*lm, {}, {}, {}, {}, {}, {}, {}, {}, {}, false};
            const qxm_zRec *p = E->p;
            using qbr::qy::l2Load;
            using qbr::qy::lLoad;
            if (lLoad(*lm, V->x->a, p, c.X) && lLoad(*lm, V->y->a, p, c.Y) && lLoad(*lm, Z, p, c.Z) &&
                l2Load(*lm, tNum, p, c.tNum) && l2Load(*lm, tDen, p, c.tDen) && l2Load(*lm, B->x, p, c.bx) &&
                l2Load(*lm, B->y, p, c.by)) {
                const bool yReal = qbr::qy::lIsZero(*lm, c.by.b);
                for (; done < count && !qbr::qy::lIsZero(*lm, c.Y); ++done)
                    if (int status = c.step(steps, yReal); status != 0)
                        return status;
                using qbr::qy::l2Store;
                using qbr::qy::lStore;
                int status = lStore(*lm, c.X, V->x->a);
                if (status == 0)
                    status = lStore(*lm, c.Y, V->y->a);
                if (status == 0)
                    status = lStore(*lm, c.Z, Z);
                if (status == 0)
                    status = l2Store(*lm, c.tNum, tNum);
                if (status == 0)
                    status = l2Store(*lm, c.tDen, tDen);
                if (status != 0)
                    return status;
            }
        }
        int status = 0;
        for (; done < count && status == 0; ++done)
            status = doublingStep();
        return status;
    }

    // V's coordinates = (X/Z^2, Y/Z^3) given zi = 1/Z; X, Y and zi2 are
    // overwritten.  Z itself is left to the caller.
    int storeScaled(const qbr::qy::MontLimbs &m, qbr::qy::FpL &X, qbr::qy::FpL &Y, const qbr::qy::FpL &zi,
                    qbr::qy::FpL &zi2) {
        using namespace qbr::qy;
        lSqr(m, zi, zi2);
        lMul(m, X, zi2, X); // x = X/Z^2
        lMul(m, zi2, zi, zi2);
        lMul(m, Y, zi2, Y); // y = Y/Z^3
        int status = lStore(m, X, V->x->a);
        if (status == 0)
            status = lStore(m, Y, V->y->a);
        return status;
    }

    // V = (X/Z^2, Y/Z^3) with Z = 1.  In limbs (the inverse by divsteps:
    // V is a multiple of A, which may be a private key) while V is not O and
    // its values allow; else in integers, with their statuses.
    int makeAffine() {
        using namespace qbr::qy;
        const qxm_zRec *p = E->p;
        if (const MontLimbs *lm = limbsOf(p); lm != nullptr && V->infinity == 0) {
            const MontLimbs &m = *lm;
            struct Values {
                FpL X, Y, Z, zi, zi2;
                ~Values() { lWipe(this, sizeof(*this)); }
            } v;
            if (lLoad(m, V->x->a, p, v.X) && lLoad(m, V->y->a, p, v.Y) && lLoad(m, Z, p, v.Z) &&
                !lIsZero(m, v.Z)) {
                lInvertDivsteps(m, v.Z, v.zi);
                int status = storeScaled(m, v.X, v.Y, v.zi, v.zi2);
                if (status == 0)
                    status = qxm_zSetUI(Z, 1);
                return status;
            }
        }
        int status = ec1ProjToAffine(V->x->a, V->y->a, V->x->a, V->y->a, Z, E->p, E->ctx);
        if (status == 0)
            status = qxm_zSetUI(Z, 1);
        return status;
    }

    // makeAffine for a V that is next added to the affine point M (V and M
    // of E(Fp), with different x): with D = Z(x_M Z^2 - X), one inversion
    // gives both 1/Z = (x_M Z^2 - X)/D and 1/(x_M - x) = Z^3/D, so that
    // addTo(M) needs none.  The same affine V as makeAffine.  *done = 0
    // (nothing changed) where that does not hold or the limb form is
    // missing: then makeAffine and ec1PointAdd take over.
    int makeAffineBeside(const pt1Rec *M, qxm_z invDx, int *done) {
        using namespace qbr::qy;
        *done = 0;
        const qxm_zRec *p = E->p;
        const MontLimbs *lm = limbsOf(p);
        if (lm == nullptr || V->infinity != 0 || M->infinity != 0 || !qxm_zIsZero(V->x->b) ||
            !qxm_zIsZero(V->y->b) || !qxm_zIsZero(M->x->b) || !qxm_zIsZero(M->y->b))
            return 0;
        const MontLimbs &m = *lm;
        struct Values { // derived from A, which may be a private key
            FpL X, Y, Z, xm, z2, e1, d, zi, zi2;
            ~Values() { lWipe(this, sizeof(*this)); }
        } v;
        if (!lLoad(m, V->x->a, p, v.X) || !lLoad(m, V->y->a, p, v.Y) || !lLoad(m, Z, p, v.Z) ||
            !lLoad(m, M->x->a, p, v.xm))
            return 0;
        lSqr(m, v.Z, v.z2);
        lMul(m, v.xm, v.z2, v.e1);
        lSub(m, v.e1, v.X, v.e1);
        lMul(m, v.Z, v.e1, v.d);
        if (lIsZero(m, v.d))
            return 0;
        lInvertDivsteps(m, v.d, v.d);
        lMul(m, v.e1, v.d, v.zi);   // 1/Z
        lMul(m, v.z2, v.Z, v.z2);   // Z^3
        lMul(m, v.z2, v.d, v.e1);   // 1/(x_M - x)
        int status = storeScaled(m, v.X, v.Y, v.zi, v.zi2);
        if (status == 0)
            status = lStore(m, v.e1, invDx);
        if (status == 0)
            status = qxm_zSetUI(Z, 1);
        if (status == 0)
            *done = 1;
        return status;
    }

    // V = V + M for the V of makeAffineBeside, given 1/(x_M - x): lambda =
    // (y_M - y)/(x_M - x), x3 = lambda^2 - x - x_M, y3 = (x - x3)lambda - y,
    // as ec1PointAdd.
    int addTo(const pt1Rec *M, const qxm_zRec *invDx) {
        using namespace qbr::qy;
        const qxm_zRec *p = E->p;
        const MontLimbs &m = *limbsOf(p);
        struct Values {
            FpL x, y, xm, ym, inv, lambda, x3;
            ~Values() { lWipe(this, sizeof(*this)); }
        } v;
        if (!lLoad(m, V->x->a, p, v.x) || !lLoad(m, V->y->a, p, v.y) || !lLoad(m, M->x->a, p, v.xm) ||
            !lLoad(m, M->y->a, p, v.ym) || !lLoad(m, invDx, p, v.inv))
            return ZK_ERROR_INVALID_INPUT;
        lSub(m, v.ym, v.y, v.lambda);
        lMul(m, v.lambda, v.inv, v.lambda);
        lSqr(m, v.lambda, v.x3);
        lSub(m, v.x3, v.x, v.x3);
        lSub(m, v.x3, v.xm, v.x3);
        lSub(m, v.x, v.x3, v.x);
        lMul(m, v.x, v.lambda, v.x);
        lSub(m, v.x, v.y, v.y);
        int status = lStore(m, v.x3, V->x->a);
        if (status == 0)
            status = lStore(m, v.y, V->y->a);
        V->infinity = 0;
        return status;
    }
};

} // namespace

namespace {

// The Miller loop of ec1TateSolinasMiller.  Without den, out = vNum / vDen
// (the Miller value); with den, out = vNum and den = vDen, undivided.
int solinasMiller(fp2 out, fp2 den, const pt1Rec *A, const pt1Rec *B, const ec1Rec *E, ZkSurrenderCtx *progress,
                  int code, int *counter) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSource, "ec1TateSolinasMiller");
    qbr::qy::Progress steps(progress, code, counter);
    const ec1Solinas &f = E->form;
    const qxm_zRec *p = E->p;
    if (A->infinity != 0 || B->infinity != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    qbr::qy::Fp2Temps<5> t(E->ctx); // vNum, vDen, tNum, tDen, line
    qbr::qy::PointTemps<2> pts(E->ctx); // V, middle
    qbr::qy::Temps<2> z(E->ctx->mpCtx); // Z, 1/(x_middle - x_V)
    int status = t.status() != 0 ? t.status() : (pts.status() != 0 ? pts.status() : z.status());
    if (status != 0)
        return err.pass(status, __LINE__);
    fp2 vNum = t[0], vDen = t[1];
    pt1 middle = pts[1];
    Miller m{E, B, pts[0], z[0], t[2], t[3], t[4], steps};
    status = steps.step();
    if (status == 0)
        status = fp2Set1(vNum);
    if (status == 0)
        status = fp2Set1(vDen);
    if (status == 0)
        status = fp2Set1(m.tNum);
    if (status == 0)
        status = fp2Set1(m.tDen);
    if (status == 0)
        status = pt1Set(m.V, A);
    if (status == 0)
        status = qxm_zSetUI(m.Z, 1);
    if (f.b != 0) {
        if (status == 0)
            status = m.doublings(f.b);
        if (status == 0)
            status = m.makeAffine();
        if (status == 0)
            status = f.s == -1 ? ec1PointNegate(middle, m.V, E) : pt1Set(middle, m.V);
        if (status == 0 && f.s == -1) {
            status = fp2Set(vNum, m.tDen);
            if (status == 0)
                status = fp2Set(vDen, m.tNum);
            if (status == 0)
                status = affineEvalVertical(m.line, B, m.V, p);
            if (status == 0)
                status = fp2Mul(vDen, vDen, m.line, p);
        } else if (status == 0) {
            status = fp2Set(vNum, m.tNum);
            if (status == 0)
                status = fp2Set(vDen, m.tDen);
        }
    }
    if (status == 0)
        status = m.doublings(f.a - f.b);
    if (status == 0)
        status = steps.step();
    int beside = 0; // V made affine with 1/(x_middle - x_V) in z[1]
    if (status == 0 && f.b != 0)
        status = m.makeAffineBeside(middle, z[1], &beside);
    if (status == 0 && beside == 0)
        status = m.makeAffine();
    // With b = 0 the chain itself is the value so far (vNum = vDen = 1).
    if (status == 0 && f.b != 0) {
        status = fp2Mul(vNum, vNum, m.tNum, p);
        if (status == 0)
            status = fp2Mul(vDen, vDen, m.tDen, p);
    } else if (status == 0) {
        status = fp2Set(vNum, m.tNum);
        if (status == 0)
            status = fp2Set(vDen, m.tDen);
    }
    if (status == 0 && f.b != 0) {
        status = affineEvalLine(m.line, B, m.V, middle, p);
        if (status == 0)
            status = fp2Mul(vNum, vNum, m.line, p);
        if (status == 0)
            status = beside != 0 ? m.addTo(middle, z[1]) : ec1PointAdd(m.V, m.V, middle, E);
        if (status == 0)
            status = affineEvalVertical(m.line, B, m.V, p);
        if (status == 0)
            status = fp2Mul(vDen, vDen, m.line, p);
    }
    if (status == 0)
        status = affineEvalVertical(m.line, B, m.V, p);
    if (status == 0)
        status = fp2Mul(vNum, vNum, m.line, p);
    if (status == 0 && f.c == -1) {
        status = affineEvalVertical(m.line, B, A, p);
        if (status == 0)
            status = fp2Mul(vDen, vDen, m.line, p);
    }
    if (status == 0 && den == nullptr)
        status = fp2Div(out, vNum, vDen, p);
    if (status == 0 && den != nullptr) {
        status = fp2Set(out, vNum);
        if (status == 0)
            status = fp2Set(den, vDen);
    }
    return err.pass(status, __LINE__);
}

// out = (num/den)^((p - 1)*h), the final power of the Miller value f =
// num/den.  Its first factor f^(p - 1) = conj(f)/f is w/conj(w) = w^2/|w|^2
// for w = conj(num)*den: one inversion in Fp where the quotient and the
// power's own division took one each.  The same element, so the same
// power.  num or den zero (|w|^2 = 0), or a prime beyond the limb form,
// takes the two divisions, with their statuses.
int tatePowerOfFraction(fp2 out, const fp2Rec *num, const fp2Rec *den, const ec1Rec *E, ZkSurrenderCtx *progress,
                        int code, int *counter) {
    using namespace qbr::qy;
    const qxm_zRec *p = E->p;
    if (const MontLimbs *lm = limbsOf(p); lm != nullptr) {
        const MontLimbs &m = *lm;
        struct Values { // the pairing's value may be a secret (decryption)
            Fp2L num, den, w;
            FpL norm, inverse;
            ~Values() { lWipe(this, sizeof(*this)); }
        } v;
        if (l2Load(m, num, p, v.num) && l2Load(m, den, p, v.den)) {
            lNeg(m, v.num.b, v.num.b);
            l2Mul(m, v.num, v.den, v.w);
            lSqr(m, v.w.a, v.norm);
            lSqr(m, v.w.b, v.inverse);
            lAdd(m, v.norm, v.inverse, v.norm);
            if (!lIsZero(m, v.norm)) {
                qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSource, "ec1TatePower");
                Fp2Temps<1> t(E->ctx);
                int status = t.status();
                if (status != 0)
                    return err.pass(status, __LINE__);
                lInvertDivsteps(m, v.norm, v.inverse);
                l2Sqr(m, v.w, v.w);
                l2MulFp(m, v.w, v.inverse, v.w);
                status = l2Store(m, v.w, t[0]);
                if (status == 0)
                    status = fp2PowUnitary(out, t[0], E->h, p, progress, code, counter); // w/conj(w)
                return err.pass(status, __LINE__);
            }
        }
    }
    qbr::qy::Fp2Temps<1> f(E->ctx);
    if (f.status() != 0)
        return f.status();
    int status = 0;
    {
        qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSource, "ec1TateSolinasMiller");
        if ((status = fp2Div(f[0], num, den, p)) != 0)
            return err.pass(status, __LINE__);
    }
    return ec1TatePower(out, f[0], E, progress, code, counter);
}

} // namespace

int ec1TateSolinasMiller(fp2 out, const pt1Rec *A, const pt1Rec *B, const ec1Rec *E, ZkSurrenderCtx *progress,
                         int code, int *counter) {
    return solinasMiller(out, nullptr, A, B, E, progress, code, counter);
}

int ec1TatePower(fp2 out, const fp2Rec *f, const ec1Rec *E, ZkSurrenderCtx *progress, int code, int *counter) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSource, "ec1TatePower");
    qbr::qy::Fp2Temps<1> t(E->ctx);
    if (t.status() != 0)
        return err.pass(t.status(), __LINE__);
    if (fp2IsZero(f))
        return err.raise(ZK_ERROR_NO_INVERSE, __LINE__);
    // conj(f) = f^p, so conj(f)/f = f^(p - 1).
    int status = fp2Set(t[0], f);
    if (status == 0)
        status = fpNegate(t[0]->b, t[0]->b, E->p);
    if (status == 0)
        status = fp2Div(t[0], t[0], f, E->p);
    if (status == 0)
        status = fp2PowUnitary(out, t[0], E->h, E->p, progress, code, counter);
    return err.pass(status, __LINE__);
}

int ec1TatePairing(fp2 out, const pt1Rec *A, const pt1Rec *B, const ec1Rec *E, ZkSurrenderCtx *progress, int code,
                   int *counter) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSource, "ec1TatePairing");
    qbr::qy::Progress steps(progress, code, counter);
    qbr::qy::Fp2Temps<2> t(E->ctx); // the Miller value's numerator and denominator
    if (t.status() != 0)
        return err.pass(t.status(), __LINE__);
    int status = solinasMiller(t[0], t[1], A, B, E, progress, code, steps.counter());
    if (status == 0)
        status = tatePowerOfFraction(out, t[0], t[1], E, progress, code, steps.counter());
    return err.pass(status, __LINE__);
}

int ec1TatePairingModified(fp2 out, const pt1Rec *A, const pt1Rec *B, const ec1Rec *E, ZkSurrenderCtx *progress,
                           int code, int *counter) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSource, "ec1TatePairingModified");
    qbr::qy::Progress steps(progress, code, counter);
    qbr::qy::PointTemps<1> t(E->ctx);
    if (t.status() != 0)
        return err.pass(t.status(), __LINE__);
    int status = ec1Distort(t[0], B, E);
    if (status == 0)
        status = ec1TatePairing(out, A, t[0], E, progress, code, steps.counter());
    return err.pass(status, __LINE__);
}
