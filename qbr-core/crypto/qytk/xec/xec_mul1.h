// xec_mul1.h - scalar multiplication of points of E(Fp): the NAF, the
// Jacobian steps (x = X/Z^2, y = Y/Z^3) shared with the Miller loop, the
// doubling table of a fixed point with its multiplication, the sliding
// window over the NAF for any point, and the small table that keeps only
// the base point.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/qytk/xec/xec_ec1.h"
#include "quiblumo/zk_surrender.h"

// Doubling table: xs[i], ys[i] = 2^i * P for i < count = bit length of p + 1.
// A small table has the same count but only entry 0 (xs[1] is NULL).
struct mul1Rec {
    int count;
    qxm_z *xs;
    qxm_z *ys;
    bfContext ctx;
    // A full table's entries in the limb form of p (Montgomery form; entry i
    // is x at limbs[2i*limbsWidth], y after it), for the fixed-sequence
    // multiplication; NULL for a small table or a p without a limb form.
    // They stand for xs and ys only while limbsReady is 1: whatever writes
    // the entries clears it first and calls mul1FillLimbs after.
    std::uint64_t *limbs;
    std::uint32_t limbsWidth;
    int limbsReady;
    // The comb rows beside them (same allocation, after the entries): row i
    // holds (2d + 1)*16^i*P for d = 0 .. 7, affine, x then y, for the
    // fixed-sequence multiplication's signed windows of width 4; combRows
    // rows (0 where the table has none), valid while combReady is 1.
    std::uint64_t *comb;
    std::uint32_t combRows;
    int combReady;
};
typedef mul1Rec *mul1;

// *digits = count + 1 NAF digits of k >= 0 (count = bit length of k, 1 for
// zero), least significant first, each -1, 0 or +1, no two adjacent nonzero.
int zMakeNAF(int **digits, int *count, const qxm_zRec *k, bfContext bf);
// Wipes and frees the digits and clears the pointer; NULL accepted.
void zFreeNAF(int **digits, bfContext bf);

// (X, Y, Z) = 2*(X, Y, Z) in place (curve coefficient a = 0); *done = 0 and
// nothing changed when Y = 0 (the double is O).
int ec1ProjDouble(int *done, qxm_z X, qxm_z Y, qxm_z Z, const qxm_zRec *p, bfContext bf);
// (X, Y, Z) += (x2, y2) in place; *done = 0 and nothing changed when both
// have the same x (equal or opposite points).
int ec1ProjAccu(int *done, qxm_z X, qxm_z Y, qxm_z Z, const qxm_zRec *x2, const qxm_zRec *y2, const qxm_zRec *p,
                bfContext bf);
// x = X/Z^2, y = Y/Z^3; ZK_ERROR_NO_INVERSE for Z = 0.
int ec1ProjToAffine(qxm_z x, qxm_z y, const qxm_zRec *X, const qxm_zRec *Y, const qxm_zRec *Z, const qxm_zRec *p,
                    bfContext bf);

int mul1New(mul1 *T, const ec1Rec *E, bfContext bf);
// Converts the entries of a full table into its limb form and sets
// limbsReady (nothing for a table without one, or with an entry outside
// [0, p)).
void mul1FillLimbs(mul1 T, const ec1Rec *E);
void mul1Del(mul1 T); // NULL accepted
// Fills T with 2^i * P; ZK_ERROR_INVALID_INPUT unless P is special.
int ec1PointMulPreprocess(mul1 T, const pt1Rec *P, const ec1Rec *E);
// R = k*P for T's point P, 0 < k < p (else ZK_ERROR_INVALID_INPUT, also when
// the multiple is O); small tables go to ec1PointMulSmall.
int ec1PointMulPostprocess(pt1 R, const qxm_zRec *k, const mul1Rec *T, const ec1Rec *E, ZkSurrenderCtx *progress,
                           int code, int *counter);
// R = k*P (k >= 0; O for k = 0 or P = O); ZK_ERROR_INVALID_INPUT for a P
// that is not special.  R may be P.
int ec1PointMulFp(pt1 R, const qxm_zRec *k, const pt1Rec *P, const ec1Rec *E);

int mul1NewSmall(mul1 *T, const ec1Rec *E, bfContext bf);
int ec1PointMulPreprocessSmall(mul1 T, const pt1Rec *P, const ec1Rec *E);
// R = k*P by doubling and adding; ZK_ERROR_INVALID_INPUT for k = 0.
int ec1PointMulSmall(pt1 R, const qxm_zRec *k, const mul1Rec *T, const ec1Rec *E, ZkSurrenderCtx *progress,
                     int code, int *counter);

namespace qbr::qy {

// A Jacobian running sum; invalid stands for O.
struct Jacobian {
    qxm_z X;
    qxm_z Y;
    qxm_z Z;
    int valid;
};

// acc += (x, y) for every case: equal points double, opposite points give O,
// an invalid accumulator is loaded with (x, y, 1).
int jacobianAdd(Jacobian &acc, const qxm_zRec *x, const qxm_zRec *y, const qxm_zRec *p, bfContext bf);
// acc = 2*acc (O stays O; a point with Y = 0 gives O).
int jacobianDouble(Jacobian &acc, const qxm_zRec *p, bfContext bf);

} // namespace qbr::qy
