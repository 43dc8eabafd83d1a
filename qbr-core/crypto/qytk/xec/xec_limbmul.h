// xec_limbmul.h - multiples by public scalars on the limb kernels
// (xbn_limbs.h): the cofactor multiple of the identity's point and the
// subgroup check.
//
// It answers with *done = 0 and writes nothing where it declines (no limb
// form of p, a scalar wider than the limb form, or one of the exceptional
// sums: equal or opposite points, a doubling of a point with y = 0); the
// caller then runs its integer form, which gives the same value and the
// same status there.  Where it does not decline, the result is the value
// of the integer form.  The sequence of operations depends on the scalar
// (public) only.
#pragma once

#include "qbr-core/crypto/qytk/xec/xec_mul1.h"

namespace qbr::qy {

// R = k*P for k >= 0 and a special P (the caller's check); R may be P.
int ec1PointMulLimbs(int *done, pt1 R, const qxm_zRec *k, const pt1Rec *P, const ec1Rec *E);

// *zero = 1 when k*P = O, else 0, for k > 0 and a finite P with coordinates
// in [0, p) on E (the caller's check): Jacobian sums that decide every case
// (O, equal and opposite points, y = 0), no inversion, the answer read from
// Z = 0.  false, *zero untouched, where it declines (no limb form of p, k <= 0
// or wider than the limb form); it never declines for a valid point otherwise.
bool ec1MultipleIsZeroLimbs(int *zero, const qxm_zRec *k, const pt1Rec *P, const ec1Rec *E);

} // namespace qbr::qy
