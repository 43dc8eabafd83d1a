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

} // namespace qbr::zq
