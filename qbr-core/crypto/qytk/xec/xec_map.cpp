// xec_map.cpp - hashing a y coordinate onto the subgroup, and the check that
// a point from outside lies in it.
#include "qbr-core/crypto/qytk/xec/xec_map.h"

#include "qbr-core/crypto/qytk/xec/xec_limbmul.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/crypto/qytk/xec/xec_ec1";

// R = 2R, where a point with y = 0 doubles to O.
int doubleComplete(pt1 R, const ec1Rec *E) {
    if (R->infinity != 0 || fp2IsZero(R->y) != 0)
        return pt1Set0(R);
    return ec1PointDouble(R, R, E);
}

// *zero = 1 when [k]P is O: left to right, one bit at a time, over the
// additions that handle every case.  Public k and P only; used where the
// windowed form cannot decide.
int multipleIsZero(int *zero, const qxm_zRec *k, const pt1Rec *P, const ec1Rec *E) {
    *zero = 0;
    qbr::qy::PointTemps<1> acc(E->ctx);
    if (acc.status() != 0)
        return acc.status();
    int status = pt1Set0(acc[0]);
    for (int i = static_cast<int>(qxm_zSizeInBase(k, 2)) - 1; i >= 0 && status == 0; --i) {
        status = doubleComplete(acc[0], E);
        if (status == 0 && qxm_zTestBit(k, i) != 0) {
            const bool same = acc[0]->infinity == 0 && fp2IsEqual(acc[0]->x, P->x) && fp2IsEqual(acc[0]->y, P->y);
            if (same) {
                status = doubleComplete(acc[0], E);
            } else {
                status = ec1PointAdd(acc[0], acc[0], P, E);
            }
        }
    }
    if (status == 0)
        *zero = acc[0]->infinity != 0 ? 1 : 0;
    return status;
}
}

int ec1MapToPoint(pt1 P, const qxm_zRec *y, const ec1Rec *E) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSource, "ec1MapToPoint");
    qbr::qy::Temps<2> t(E->ctx->mpCtx);
    if (t.status() != 0)
        return err.pass(t.status(), __LINE__);
    int status = qxm_zMod(t[1], y, E->p);
    if (status == 0)
        status = ec1XfromY(t[0], t[1], E);
    if (status == 0)
        status = pt1Set0(P);
    if (status == 0)
        status = qxm_zSet(P->x->a, t[0]);
    if (status == 0)
        status = qxm_zSet(P->y->a, t[1]);
    if (status != 0)
        return err.pass(status, __LINE__);
    P->infinity = 0;
    if ((status = ec1PointMulFp(P, E->h, P, E)) != 0)
        return err.pass(status, __LINE__);
    int special = 0;
    if ((status = ec1IsPointSpecial(&special, P, E)) != 0)
        return err.pass(status, __LINE__);
    return special != 0 ? 0 : err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
}

int ec1IsInSubgroup(int *inGroup, const pt1Rec *P, const ec1Rec *E) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSource, "ec1IsInSubgroup");
    *inGroup = 0;
    int special = 0;
    if (int status = ec1IsPointSpecial(&special, P, E); status != 0)
        return err.pass(status, __LINE__);
    if (special == 0)
        return 0;
    // Jacobian sums on the limb form, no inversion; the integer forms below
    // only for a p without a limb form.
    if (qbr::qy::ec1MultipleIsZeroLimbs(inGroup, E->q, P, E))
        return 0;
    qbr::qy::PointTemps<1> t(E->ctx);
    if (t.status() != 0)
        return err.pass(t.status(), __LINE__);
    int status = ec1PointMulFp(t[0], E->q, P, E);
    if (status == ZK_ERROR_NO_INVERSE) {
        // The windowed multiplication meets a zero denominator only on a
        // point of small order; such a point comes from outside (a set or an
        // import), so decide on the plain ladder, which handles O, doubling
        // a point with y = 0 and adding opposite points.
        status = multipleIsZero(inGroup, E->q, P, E);
        return err.pass(status, __LINE__);
    }
    if (status != 0)
        return err.pass(status, __LINE__);
    *inGroup = t[0]->infinity != 0 ? 1 : 0;
    return 0;
}
