// zq_field.h - the records of the pairing arithmetic's integers, field
// contexts, fields and elements, and the helpers the field and curve code
// share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zq_arith.h"

struct ZQZ {
    ZkMpIntCtx *ctx; // borrowed
    ZkMpInt *integer;
};

// The 27 element operations, in table order.
struct ZQFieldOps {
    int (*create)(ZQField *field, ZQFieldElement **element);
    int (*destroy)(ZQFieldElement **element);
    int (*equals)(const ZQFieldElement *a, const ZQFieldElement *b, int *flag);
    int (*set)(const ZQFieldElement *src, ZQFieldElement *dst);
    int (*setUI)(ZkU32 value, ZQFieldElement *element);
    int (*toZQZ)(const ZQFieldElement *element, ZQZ *z);
    int (*fromZQZ)(const ZQZ *z, ZQFieldElement *element);
    ZQFieldElement *(*getCoefficient)(const ZQFieldElement *element, ZkU32 i);
    int (*isZero)(const ZQFieldElement *a, int *flag);
    int (*setZero)(ZQFieldElement *a);
    int (*isOne)(const ZQFieldElement *a, int *flag);
    int (*setOne)(ZQFieldElement *a);
    int (*add)(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r);
    int (*sub)(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r);
    int (*neg)(const ZQFieldElement *a, ZQFieldElement *r);
    int (*mul)(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r);
    int (*constantMul)(ZQField *extension, const ZQFieldElement *a, ZQFieldElement *r, ZkU32 poolFlag);
    int (*subfieldMul)(const ZQFieldElement *a, const ZQFieldElement *s, ZQFieldElement *r);
    int (*div)(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r);
    int (*divByTwo)(const ZQFieldElement *a, ZQFieldElement *r);
    int (*sqr)(const ZQFieldElement *a, ZQFieldElement *r);
    int (*isSqr)(const ZQFieldElement *a, int *flag);
    int (*generateNonSquare)(ZQFieldElement *element);
    int (*sqroot)(const ZQFieldElement *a, ZQFieldElement *r);
    int (*inv)(const ZQFieldElement *a, ZQFieldElement *r);
    int (*pow)(const ZQFieldElement *a, const ZQZ *e, ZQFieldElement *r);
    int (*frob)(const ZQFieldElement *a, int k, ZQFieldElement *r);
};

struct ZQFieldCtx {
    ZkLibCtx *libCtx; // borrowed
    ZQFieldOps ops;
};

namespace qbr::zq {

// The slots of a field kind's own table that the flat tower paths stand in
// for, recorded where the kind fills its tables (zq_fp.h, zq_ext.h): the
// fill puts them from the record and the check compares against it, so the
// two cannot differ, and checking a context still holds them takes no call.
// The coefficient-wise ones and the products.
struct CommonSlots {
    decltype(ZQFieldOps::add) add;
    decltype(ZQFieldOps::sub) sub;
    decltype(ZQFieldOps::neg) neg;
    decltype(ZQFieldOps::set) set;
};
struct ProductSlots {
    decltype(ZQFieldOps::mul) mul;
    decltype(ZQFieldOps::sqr) sqr;
    decltype(ZQFieldOps::constantMul) constantMul;
};
inline void putSlots(ZQFieldOps &o, const CommonSlots &c) {
    o.add = c.add;
    o.sub = c.sub;
    o.neg = c.neg;
    o.set = c.set;
}
inline void putSlots(ZQFieldOps &o, const ProductSlots &p) {
    o.mul = p.mul;
    o.sqr = p.sqr;
    o.constantMul = p.constantMul;
}
inline bool holdsSlots(const ZQFieldOps &o, const CommonSlots &c, const ProductSlots &p) {
    return o.add == c.add && o.sub == c.sub && o.neg == c.neg && o.set == c.set && o.mul == p.mul && o.sqr == p.sqr &&
           o.constantMul == p.constantMul;
}

// The widest prime field kept in fixed-width limbs: 16 limbs of 64 bits.
inline constexpr std::uint32_t kMaxLimbs = 16;

// Extensions of total degree up to this keep X^(p^i), 0 < i < degree, once
// made (the degree-24 field of the BLS-24 tower is the largest in use).
inline constexpr std::uint32_t kFrobeniusPowers = 24;

// Scratch elements guarded by a recursive lock taken without waiting.  The
// held flag keeps one thread (which the recursive lock would let in again)
// from taking the same elements twice.
struct ScratchLock {
    ZkLock *lock = nullptr;
    std::atomic<std::uint32_t> held{0};

    // True when the caller now owns the scratch elements.  A busy lock, a
    // failed try (ZK_ERROR_PLATFORM_SPECIFIC) or a re-entry by the holder all answer false.
    bool tryTake(ZkThreadCtx *threads) noexcept;
    void give(ZkThreadCtx *threads) noexcept;
};

struct MontLimbs;
// r = a b R^-1 mod p for a < R, b < p (r may alias a or b).
using MontMulFn = void (*)(const MontLimbs &m, const std::uint64_t *a, const std::uint64_t *b,
                           std::uint64_t *r);
// r = a^2 R^-1 mod p for a < p (r may alias a).
using MontSqrFn = void (*)(const MontLimbs &m, const std::uint64_t *a, std::uint64_t *r);
// The double-width kernels (fp_wide.h): t (2n limbs) = a b and t = a^2 for
// a, b < p, not reduced; r = t R^-1 mod p (r < p) for t < p R.
using MontProductFn = void (*)(const MontLimbs &m, const std::uint64_t *a, const std::uint64_t *b,
                               std::uint64_t *t);
using MontSquareWideFn = void (*)(const MontLimbs &m, const std::uint64_t *a, std::uint64_t *t);
using MontReduceFn = void (*)(const MontLimbs &m, const std::uint64_t *t, std::uint64_t *r);
// The product and square of Fp2 = Fp[X] / (X^2 - 2) at 4 limbs, in one call
// each: c = a b, c = a^2 (two coefficients, c0 + c1 X, each < p), with the
// products, sums and reductions of the flat tower's composed steps (the same
// three double-width products and two reductions, the same two Montgomery
// multiplications for the square), t scratch of 32 words for the product
// and 12 for the square (left holding intermediate values: the caller's to
// wipe).  c may be a or b.
using MontQuadMulFn = void (*)(const MontLimbs &m, const std::uint64_t *a, const std::uint64_t *b,
                               std::uint64_t *c, std::uint64_t *t);
using MontQuadSqrFn = void (*)(const MontLimbs &m, const std::uint64_t *a, std::uint64_t *c, std::uint64_t *t);
struct MontWideKernels {
    MontProductFn product = nullptr;
    MontSquareWideFn square = nullptr;
    MontReduceFn reduce = nullptr;
    // null where the field has no such kernels (another width, processors
    // without BMI2 and ADX) and while products are counted
    MontQuadMulFn quadMul = nullptr;
    MontQuadSqrFn quadSqr = nullptr;
};

// r = a + b and r = a - b coefficient by coefficient over a run of words
// limbs (a whole number of coefficients, each below p; r may be a or b),
// and the same on double-width coefficients below p R (fp_wide.h), words
// then counting 2n limbs a coefficient.  One kernel per limb count
// (zqFpAddSub.cpp), chosen with the field's multiplication.
using MontRunFn = void (*)(const std::uint64_t *p, std::size_t words, const std::uint64_t *a,
                           const std::uint64_t *b, std::uint64_t *r);
// The plain forms on integers (FlatShape::exactTower): r = a + b and
// r = a - b on each coefficient of n limbs (plainAdd) or 2n limbs
// (plainAddWide, plainSubWide), the carry or borrow out of each coefficient
// dropped, so that each coefficient is exact modulo 2^(64 n) or 2^(128 n)
// whatever the order of the steps; p is not read.  plainMulSmall: r = s x
// on one integer of words limbs, the carry out dropped (r may be x).
using MontMulSmallFn = void (*)(std::size_t words, const std::uint64_t *x, std::uint32_t s, std::uint64_t *r);
// c (three double-width coefficients) = a b in Fp[X] / (X^3 - s) on exact
// integers, the first level of an exact tower (zqFpAddSub.cpp): the six
// products through m.wide.product, t 5 double-width coefficients and 2
// single ones of scratch; c is none of a, b, t.
using MontCubicFn = void (*)(const MontLimbs &m, const std::uint64_t *a, const std::uint64_t *b, std::uint32_t s,
                             std::uint64_t *c, std::uint64_t *t);
struct MontRunKernels {
    MontRunFn add = nullptr;
    MontRunFn sub = nullptr;
    MontRunFn addWide = nullptr;
    MontRunFn subWide = nullptr;
    MontRunFn plainAdd = nullptr;
    MontRunFn plainAddWide = nullptr;
    MontRunFn plainSubWide = nullptr;
    MontMulSmallFn plainMulSmall = nullptr;
    MontCubicFn plainCubicProduct = nullptr;
};

// The Montgomery constants of a prime field in fixed width, limbs least
// significant first.
struct MontLimbs {
    std::uint32_t n = 0;            // limbs
    MontMulFn mul = nullptr;        // CIOS unrolled for n limbs
    MontSqrFn sqr = nullptr;        // square, then reduce, for n limbs
    MontWideKernels wide;           // a prime field's double-width kernels
    MontRunKernels runs;            // sums and differences of runs, for n limbs
    std::uint64_t p[kMaxLimbs]{};   // the modulus
    std::uint64_t pInv = 0;         // -p^-1 mod 2^64
    std::uint64_t one[kMaxLimbs]{}; // R mod p
    std::uint64_t r2[kMaxLimbs]{};  // R^2 mod p
    std::uint64_t pMinus2[kMaxLimbs]{};
    std::uint64_t halfPMinus1[kMaxLimbs]{}; // (p - 1) / 2
    std::uint64_t sqrtExp[kMaxLimbs]{};     // (p + 1) / 4 when p = 3 mod 4
    std::uint64_t tsQ[kMaxLimbs]{};         // p - 1 = Q 2^S, Q odd
    std::uint64_t tsHalfQMinus1[kMaxLimbs]{};
    std::uint32_t tsS = 0;
};

// The shape of a tower over a prime field in limbs (zqTowerFlat.cpp),
// level 0 the prime field.
inline constexpr unsigned kMaxTowerDepth = 6;
struct FlatShape {
    const MontLimbs *m = nullptr;
    std::uint32_t n = 0;
    unsigned depth = 0;
    // deg and words are set by describe for levels 0 to depth and read no
    // higher; left without an initialiser, so that the shape made on every
    // product costs no block zeroing (rep stos took 6 % of an Fq2 product).
    unsigned deg[kMaxTowerDepth + 1];
    std::size_t words[kMaxTowerDepth + 1]; // limbs of an element of the level
    ZkU32 small = 0;                   // level 1's non-residue when a small integer
    const std::uint64_t *nr = nullptr; // else its Montgomery limbs
    // Products up to this level are formed on double-width coefficients
    // and reduced once per output coefficient (0: none).  Every level when
    // the non-residue is a small integer (its products stay additions) and
    // the stack block holds the double-width temporaries, else the highest
    // level it holds them for.  (Measured on BN's 256-bit tower, KSS-18 and
    // BLS-24: the fully lazy products beat those reduced at every level or
    // at the lowest levels only.)
    unsigned lazy = 0;
    // The same for squares, at most lazy; on 4 limbs only from the third
    // level up: below it a square saves few reductions (none in a quadratic
    // extension of the prime field: two products for two coefficients), and
    // there the double-width additions cost more than the reductions saved
    // (BN's Fq2 square 19 % slower lazy, its Fq6 square 3 %).
    unsigned lazySqr = 0;
    // The products of the first level (quadratic, small non-residue k) run
    // on exact integers: with h p < R for an h of at least 4 and k + 1, the
    // sums of two coefficients (below 2p) go into the double-width product
    // unreduced, (a0 + a1)(b0 + b1) - a0 b0 - a1 b1 is formed with plain
    // subtractions (it never borrows) and a0 b0 + k a1 b1 with plain
    // additions, every value staying below p R.
    bool exact = false;
    // The first level's square on exact integers: (a0 + a1)(a0 + k a1) -
    // (k + 1) a0 a1 with k a1 an integer below k p, for h of at least
    // 2 (k + 1) (the product's second factor is below (k + 1) p).
    bool exactSqr = false;
    // Every lazy product and square of the tower on exact integers (the
    // generic widths' path): the sums of operands plain, below h p for the
    // h of exact, the double-width values exact modulo 2^(128 n) coefficient
    // by coefficient, and no correction by p R anywhere.  With every level
    // above the first built on the generator below, the tower is
    // Fp[W] / (W^D - k) and a product of two reduced elements has
    // coefficients below D k p^2, so for D k <= h each is its own
    // representative below p R and the reduction gives the same value to
    // the bit as the corrected forms.
    bool exactTower = false;
    const MontWideKernels *wk = nullptr;
};

// A field's flat-path plan (zqTowerFlat.cpp), made once when the field is
// created: the shape and stack words of its products (three operands) and
// squares (two), words 0 when the field's records rule the flat path out.
// It is worked out from the field's own records alone (its chain of
// subfields, degrees, generator flags, non-residue and prime limbs, all
// fixed at creation), never from the contexts' tables: those may be
// replaced at any time (code holding these records may swap slots in and
// out on a live context, as the trace tests do), so every call still checks that each level's table is the
// library's own before it takes the flat path.
struct FlatPlan {
    bool made = false;
    FlatShape mul;
    FlatShape sqr;
    std::size_t mulWords = 0;
    std::size_t sqrWords = 0;
};

} // namespace qbr::zq

struct ZQField {
    ZQFieldCtx *ctx;           // borrowed
    ZkMpIntMontCtx *mont;      // prime field only
    ZQZ *one;                  // prime field only: R mod p
    ZQZ *characteristic;       // p
    ZQField *subfield;         // borrowed; NULL for the prime field
    ZQFieldElement *nonResidue;
    ZkU32 smallNonResidue;
    ZkU32 degree;
    ZkU32 totalDegree;
    ZkU32 generatorFlag;
    ZQZ *order;
    ZQZ *orderMinusOne;
    std::atomic<ZQFieldElement *> frobeniusImage; // published once, release/acquire
    std::atomic<ZQFieldElement *> nonSquare;      // published once, release/acquire
    // X^(p^i) at index i, each published once, release/acquire
    std::atomic<ZQFieldElement *> frobeniusPowers[qbr::zq::kFrobeniusPowers];
    // Per power, the constants of the Frobenius on the flat coefficients of
    // a tower over a prime field in limbs (zqTowerFlat.cpp), held as an
    // element of the field; published once like the powers.
    std::atomic<ZQFieldElement *> flatFrobenius[qbr::zq::kFrobeniusPowers];
    ZkU32 scratchCount;
    qbr::zq::ScratchLock scratch;
    ZQFieldElement **scratchElements;
    ZkLibCtx *libCtx;
    qbr::zq::MontLimbs *limbs; // prime field of at most kMaxLimbs limbs only
    qbr::zq::FlatPlan flat;    // extensions only; made by ZQCreateField
};

// An element: the prime field keeps its Montgomery value in limbs (the
// field's limb count of them), or, wider than the limbs allow, in an integer
// of the multiple-precision context; an extension keeps its coefficients.
struct ZQFieldElement {
    ZQField *field;
    ZQFieldElement **coefficients; // extension only
    ZQZ *value;                    // prime field wider than kMaxLimbs limbs only
    std::uint64_t limbs[1];        // prime field in limbs: MontLimbs::n of them
};

namespace qbr::zq {

inline const ZQFieldOps &ops(const ZQField *field) { return field->ctx->ops; }
inline const ZQFieldOps &ops(const ZQFieldElement *element) { return element->field->ctx->ops; }
inline ZkLibCtx *libCtxOf(const ZQZ *z) { return qbr::header(z->ctx)->libCtx; }
inline ZkLibCtx *libCtxOf(const ZQFieldElement *e) { return e->field->libCtx; }

inline ErrorSite site(ZkLibCtx *ctx, const char *source, const char *function) {
    return ErrorSite(ctx, nullptr, source, function);
}

// The byte length of |z| (1 for zero), without asking the provider to
// measure into a missing buffer.
inline int byteLength(const ZQZ *z, ZkU32 *length) {
    ZkU32 bits = 0;
    const int status = ZQZGetBitLength(z, &bits);
    *length = (bits + 7) / 8;
    return status;
}

// Owns a ZQZ for a scope.
class TempZ {
public:
    TempZ() = default;
    TempZ(const TempZ &) = delete;
    TempZ &operator=(const TempZ &) = delete;
    ~TempZ() { ZQZDestroy(&z_); }
    int make(ZkMpIntCtx *ctx) { return ZQZCreate(ctx, &z_); }
    ZQZ *get() const { return z_; }
    operator ZQZ *() const { return z_; }

private:
    ZQZ *z_ = nullptr;
};

// Owns a field element for a scope.
class TempElement {
public:
    TempElement() = default;
    TempElement(const TempElement &) = delete;
    TempElement &operator=(const TempElement &) = delete;
    ~TempElement() { reset(); }
    int make(ZQField *field) { return ops(field).create(field, &e_); }
    void reset() {
        if (e_ != nullptr)
            ops(e_).destroy(&e_);
    }
    ZQFieldElement *get() const { return e_; }
    operator ZQFieldElement *() const { return e_; }

private:
    ZQFieldElement *e_ = nullptr;
};

// Constant-time helpers on the limbs of prime-field elements of one field.
// mask is all ones or zero.
void fpCondSwap(ZQFieldElement *a, ZQFieldElement *b, std::uint64_t mask);
void fpCondCopy(ZQFieldElement *dst, const ZQFieldElement *src, std::uint64_t mask);
// All ones when the element is zero, else zero; no branch on the value.
std::uint64_t fpZeroMask(const ZQFieldElement *a);
// True when the field keeps its elements in fixed-width limbs; false for a
// prime field wider than kMaxLimbs limbs, whose elements keep an integer of
// the multiple-precision context (and for an extension).
inline bool isLimbField(const ZQField *field) { return field->limbs != nullptr; }

} // namespace qbr::zq
