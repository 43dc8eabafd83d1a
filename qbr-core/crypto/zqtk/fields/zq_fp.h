// zq_fp.h - what the field records need of the Montgomery prime field.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/zqtk/fields/zq_field.h"

namespace qbr::zq {

// The fixed-width constants of the odd prime p (at most kMaxLimbs limbs).
int buildMontLimbs(const ZQZ *p, MontLimbs &m);
void fillFpOps(ZQFieldOps &ops);
// True when ops are this prime field's own (fillFpOps), not replaced.
extern const CommonSlots kFpCommonSlots;
extern const ProductSlots kFpProductSlots;
inline bool isPlainFpOps(const ZQFieldOps &ops) { return holdsSlots(ops, kFpCommonSlots, kFpProductSlots); }

// z's value (0 to 2^(64 n) - 1) in n limbs, and back.
int zToLimbs(const ZQZ *z, std::uint32_t n, std::uint64_t *limbs);
int limbsToZ(const std::uint64_t *limbs, std::uint32_t n, ZQZ *z);
// limbs = z mod m in n limbs, for an odd modulus m > 1 of n limbs (its top
// limb may be 0) and 0 <= z < 2^(128 n): the provider's fixed-width export
// of z into 2n limbs, then hi*R + lo folded by Montgomery products modulo m
// (R = 2^(64 n)); the steps depend on n only, no allocation.  false, limbs
// untouched, where it declines: a provider without the fixed-width export,
// an even m or m = 1, a negative or wider z (the caller reduces through the
// provider then).
bool zModToLimbs(const ZQZ *z, const std::uint64_t *m, std::uint32_t n, std::uint64_t *limbs);

// The element operations of a prime field wider than kMaxLimbs limbs, whose
// elements keep an integer of the multiple-precision context
// (zqFpMontWide.cpp); the field's operations hand such fields to these.
int wideCreate(ZQField *field, ZQFieldElement **element);
int wideDestroy(ZQFieldElement **element);
int wideEquals(const ZQFieldElement *a, const ZQFieldElement *b, int *flag);
int wideSet(const ZQFieldElement *src, ZQFieldElement *dst);
int wideSetUI(ZkU32 value, ZQFieldElement *a);
int wideToZQZ(const ZQFieldElement *a, ZQZ *z);
int wideFromZQZ(const ZQZ *z, ZQFieldElement *a);
int wideIsZero(const ZQFieldElement *a, int *flag);
int wideSetZero(ZQFieldElement *a);
int wideIsOne(const ZQFieldElement *a, int *flag);
int wideSetOne(ZQFieldElement *a);
int wideAdd(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r);
int wideSub(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r);
int wideNeg(const ZQFieldElement *a, ZQFieldElement *r);
int wideMul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r);
int wideConstantMul(ZQField *extension, const ZQFieldElement *a, ZQFieldElement *r, ZkU32 poolFlag);
int wideDiv(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r);
int wideDivByTwo(const ZQFieldElement *a, ZQFieldElement *r);
int wideSqr(const ZQFieldElement *a, ZQFieldElement *r);
int wideIsSqr(const ZQFieldElement *a, int *flag);
int wideGenerateNonSquare(ZQFieldElement *element);
int wideSqroot(const ZQFieldElement *a, ZQFieldElement *r);
int wideInv(const ZQFieldElement *a, ZQFieldElement *r);
int widePow(const ZQFieldElement *a, const ZQZ *e, ZQFieldElement *r);

} // namespace qbr::zq
