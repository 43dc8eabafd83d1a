// zq_bb1_comb.h - multiples of points of G1 and G2 by secret scalars in one
// sequence of field operations: through the comb tables of fixed points, and
// by double and add always; the power of v by a secret through its comb
// table.
#pragma once

#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "quiblumo/zq_bb1.h"

namespace qbr::zq {

// result = k1 P1 (+ k2 P2 when P2 is given) for secret k1, k2 below the
// group's order of at most m bits, through comb tables of window w (2 to 8)
// built for m bits by ZQEllipticCurvePointBuildPrecompTableCombMethod, on a
// curve y^2 = x^3 + b (a = 0) over a tower of prime fields in limbs (G1 or
// G2); k1 and k2 must be below 2^(d w), d = ceil(m / w).  The products
// are those of every tower level without shortcuts (mulFixed, sqrFixed).  Every column
// doubles once and adds one entry per table, read by a masked scan of the
// whole table, with the complete projective formulas of Renes, Costello and
// Batina (EUROCRYPT 2016, algorithms 7 and 9), so that neither a zero
// column nor equal points take another path.  result is affine.
// ZK_ERROR_INVALID_INPUT for a curve or field the method does not serve.
int combMulFixedSequence(const ZQEllipticCurveGroup *group, int w, int m, const ZQZ *k1,
                         const ZQEllipticCurvePoint *P1, ZQPrecompTable *table1, const ZQZ *k2,
                         const ZQEllipticCurvePoint *P2, ZQPrecompTable *table2, ZQEllipticCurvePoint *result);

// result = k P for a secret k and an affine point P of the group, on a curve
// with a = 0 over a tower of prime fields in limbs (G1 or G2): k is reduced
// below the order and read over the order's bit length, each bit doubling
// and adding with the complete formulas above and keeping the sum by a
// masked copy.  result is affine.  ZK_ERROR_INVALID_INPUT for a curve or
// field the method does not serve.
int mulFixedSequence(const ZQEllipticCurveGroup *group, const ZQZ *k, const ZQEllipticCurvePoint *P,
                     ZQEllipticCurvePoint *result);

// r = a^e for a secret e of at most d*w bits (d = ceil(m / w); e in [0, r)
// for the order r of m bits) through the comb table of a unitary element a
// of a degree-6 layout, window w (2 to 8), built for m bits by
// ZQFieldElementBuildPrecompTableCombMethodUnitarySexticExtension.  Every
// column squares once (the unitary squaring on flat limbs; the field's
// fixed squaring where the field has no flat form) and multiplies by one
// entry (1, a or a table entry), read by a masked scan of the whole table:
// one sequence of field operations whatever e.  The result equals
// ZQFieldElementPowGen's.  *done = 1 on success, 0 otherwise;
// ZK_ERROR_INVALID_INPUT (r untouched) for a negative or too long e, a
// field, window or table the method does not serve.
int powCombUnitaryFixedSequence(int *done, const ZQFieldElement *a, const ZQZ *e, int w, int m,
                                ZQFieldElement *const *table, ZQFieldElement *r);

// Prepares a private key for decryption: the Miller lines of K0 and K1
// (set before) into key->lines, used by every later decryption in place of
// the points' loops.  ZK_ERROR_INVALID_INPUT (key unchanged) when the set's
// pairing has no such form or a point is at infinity; ZK_ERROR_MEMORY.
int bb1PrepareKeyLines(ZQBB1PrivateKeyID *key);

} // namespace qbr::zq
