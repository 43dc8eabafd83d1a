// zq_fp.h - what the field records need of the Montgomery prime field.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/zqtk/fields/zq_field.h"

namespace qbr::zq {

// The fixed-width constants of the odd prime p (at most kMaxLimbs limbs).
int buildMontLimbs(const ZQZ *p, MontLimbs &m);
void fillFpOps(ZQFieldOps &ops);

// z's value (0 to 2^(64 n) - 1) in n limbs, and back.
int zToLimbs(const ZQZ *z, std::uint32_t n, std::uint64_t *limbs);
int limbsToZ(const std::uint64_t *limbs, std::uint32_t n, ZQZ *z);

} // namespace qbr::zq
