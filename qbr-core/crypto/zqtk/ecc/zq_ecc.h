// zq_ecc.h - the records of curves, groups and points, and the
// constant-time scalar multiplication for secret scalars.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/zqtk/fields/zq_field.h"

struct ZQEllipticCurve {
    ZQFieldElement *a;
    ZQFieldElement *b;
    ZkU32 scratchCount; // always 6
    qbr::zq::ScratchLock scratch;
    ZQFieldElement **scratchElements;
    ZkLibCtx *libCtx;
};

struct ZQEllipticCurveGroup {
    ZQEllipticCurve *curve; // borrowed
    ZQField *field;         // borrowed
    ZQZ *order;
    ZQZ *cofactor;
    ZQEllipticCurvePoint *generator;
};

struct ZQEllipticCurvePoint {
    ZQEllipticCurve *curve; // borrowed
    ZQFieldElement *X;
    ZQFieldElement *Y;
    ZQFieldElement *Z;
};

namespace qbr::zq {

inline constexpr std::uint32_t kCurveScratchCount = 6;

// result = k P in affine form for a secret k, P an affine point of order
// group->order (prime, above 2) over a prime field kept in limbs.  k is taken
// modulo the order; k = 0 mod the order gives the point at infinity.  The
// scalar is brought to the order's bit length plus one by adding the order
// once or twice, and a Montgomery ladder then runs one doubling and one
// addition per bit, choosing by masked swaps of the coordinate limbs: no
// branch, loop bound or memory index depends on a bit of k.
int scalarMulConstTime(const ZQZ *k, const ZQEllipticCurveGroup *group, const ZQEllipticCurvePoint *p,
                       ZQEllipticCurvePoint *result);

// result = u1 G + u2 Q in affine form for public scalars u1, u2 >= 0 (the
// two multiplications of a signature verification), G and Q affine points
// of one curve with a = -3 over a prime field of 3, 4 or 6 limbs with its
// own operations.  G's odd multiples are made once per process and kept
// (a few bases; later ones get a table per call).  Runs in variable time:
// never for secret scalars.  When the points or field are of another kind,
// answers 0 with *done false and result untouched: the caller then takes
// ZQEllipticCurvePointScalarMulTwoJSF.
int scalarMulTwoPublic(const ZQZ *u1, const ZQEllipticCurvePoint *g, const ZQZ *u2, const ZQEllipticCurvePoint *q,
                       ZQEllipticCurvePoint *result, bool *done);

} // namespace qbr::zq
