// xec_comb.h - the comb rows of a point's doubling table, for the
// fixed-sequence multiplication by signed windows of width 4: row i holds
// (2d + 1)*16^i*P for d = 0 .. 7, affine, x then y, in the limb form of p.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/qytk/xec/xec_ec1.h"

namespace qbr::qy {

// The number of comb rows a full doubling table of `count` entries gets on
// E: one for every signed window of width 4 of a scalar below 2q, when the
// table reaches them; 0 (no comb) for a p without a limb form or a q of 64
// or less.
std::uint32_t combRowsFor(const ec1Rec *E, int count);

// Fills `rows` rows at comb from the table's `count` entries at limbs
// (entry i: x at limbs[2*i*m.n], y after it).  false, the rows unusable,
// when the table is too short for them or a sum meets O (not for a point of
// prime order q > 64).
bool combFill(const MontLimbs &m, const std::uint64_t *limbs, int count, std::uint64_t *comb, std::uint32_t rows);

} // namespace qbr::qy
