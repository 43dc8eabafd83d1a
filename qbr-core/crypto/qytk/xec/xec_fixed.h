// xec_fixed.h - fixed-sequence forms of the scalar multiplications and of
// the power in Fp2, for secret scalars and exponents.
//
// Each runs one sequence of Fp operations (in the limb form of the curve's
// prime, xbn_limbs.h) for every scalar or exponent of its range: no branch
// and no memory index depends on a secret bit.  Table entries and signs are
// chosen by masks over every candidate, the scalar is made odd by a masked
// addition of q (k and k + q give the same multiple of a point of order q),
// and the exceptional sums (equal points, opposite points, O) are computed
// beside the general sum and chosen by masks.  Only the final answer "the
// multiple is O" shows in the result.  Results equal those of
// ec1PointMulFp, ec1PointMulPostprocess and fp2Pow.
//
// They need the limb form of p (a p of at most 1024 bits); without it they
// answer ZK_ERROR_INVALID_INPUT.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/qytk/xbn/xbn_fp2.h"
#include "qbr-core/crypto/qytk/xec/xec_mul1.h"
#include "quiblumo/zk_surrender.h"

// R = k*P for 0 <= k < q and a special P of order q (the caller's check for
// points from outside: ec1IsInSubgroup); a regular signed window of width 4
// over the odd k or k + q, P, 3P, ..., 15P in affine form.  R may be P.
// ZK_ERROR_INVALID_INPUT for k outside [0, q) or P not special;
// ZK_ERROR_NO_INVERSE when the odd multiples of P meet O.
int ec1PointMulFpFixed(pt1 R, const qxm_zRec *k, const pt1Rec *P, const ec1Rec *E);

// R = k*P for T's point P (of order q) and 0 <= k < q: with the table's
// comb rows (combReady), the odd k or k + q in signed digits of width 4
// (L = bit length of q + 1), one mixed addition per digit of an entry
// chosen by mask in its row; without them, as 2^(L-1) + sum of +-2^i, one
// mixed addition for each entry 0 .. L - 2 of the doubling table.  A small
// table goes to ec1PointMulFpFixed with its base point.  ZK_ERROR_INVALID_INPUT for k
// outside [0, q) or a table too short for L.
int ec1PointMulPostprocessFixed(pt1 R, const qxm_zRec *k, const mul1Rec *T, const ec1Rec *E);

// r = x^e for 0 <= e < 2^bits: a fixed window of width 4 over bits, every
// window one product by a table entry chosen by mask (x^0 included).
// ZK_ERROR_INVALID_INPUT for e outside the range, bits 0 or above 2048.
int fp2PowFixed(fp2 r, const fp2Rec *x, const qxm_zRec *e, std::uint32_t bits, const qxm_zRec *p);

// The forms the schemes call for their secrets (master secrets, private
// keys, encryption randomness).  Each offers one progress step (a
// non-zero answer of the surrender function is the status) and then runs
// the fixed-sequence form above; results and statuses are those of the
// variable form named.  The variable form runs instead only where no
// fixed form exists: a p beyond the limb form (above 1024 bits), and for
// the window a q of 15 or less, whose odd multiples meet O.

// As ec1PointMulPostprocess: ZK_ERROR_INVALID_INPUT for k outside (0, p)
// and for a multiple that is O; a k in [q, p) is reduced modulo q first.
int ec1PointMulPostprocessSecret(pt1 R, const qxm_zRec *k, const mul1Rec *T, const ec1Rec *E,
                                 ZkSurrenderCtx *progress, int code, int *counter);

// As ec1PointMulFp for a special P of order q: O for k = 0 (and for O
// itself); a k of q or more is reduced modulo q first.
int ec1PointMulFpSecret(pt1 R, const qxm_zRec *k, const pt1Rec *P, const ec1Rec *E);

// As fp2Pow(r, x, e, E's p) for 0 <= e < q: the fixed power over the bit
// length of q (of e when e is longer).
int fp2PowSecret(fp2 r, const fp2Rec *x, const qxm_zRec *e, const ec1Rec *E, ZkSurrenderCtx *progress,
                 int code, int *counter);
