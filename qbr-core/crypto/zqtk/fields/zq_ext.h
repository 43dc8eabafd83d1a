// zq_ext.h - what the quadratic and cubic extensions and the exponentiation
// methods share: temporaries taken from a field's scratch pool or laid out on
// the stack, and the element operations common to every tower level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/zqtk/fields/zq_field.h"

namespace qbr::zq {

// Bytes of stack memory one Temps object may lay its fresh elements out in.
inline constexpr std::size_t kTempBytes = 16384;
inline constexpr unsigned kMaxTemps = 10;

// The temporaries of one operation.  takeScratch(F, n) hands out F's first
// n scratch elements when F's scratch lock is free (try-lock, never waiting)
// and n fresh elements of F's subfield otherwise; fresh(K, n) always hands
// out fresh elements of K.  Fresh elements of a tower over a prime field in
// limbs are laid out in this object's own (stack) memory and wiped when it
// goes; above the limbs they are made by the field's create operation and
// destroyed.  The lock is given back when the object goes.
class Temps {
public:
    Temps() = default;
    Temps(const Temps &) = delete;
    Temps &operator=(const Temps &) = delete;
    ~Temps() { release(); }

    int takeScratch(ZQField *field, unsigned n, std::uint32_t offset = 0);
    int fresh(ZQField *field, unsigned n);
    void release() noexcept;

    ZQFieldElement *operator[](unsigned i) const { return e_[i]; }
    // The pool flag to pass on: 1 exactly when the scratch lock is held.
    ZkU32 poolFlag() const { return locked_ != nullptr ? 1u : 0u; }

private:
    ZQField *locked_ = nullptr;  // the field whose scratch lock is held
    ZQField *heapField_ = nullptr;
    unsigned count_ = 0;
    std::size_t used_ = 0;       // bytes of buf_ laid out
    ZQFieldElement *e_[kMaxTemps] = {};
    alignas(16) unsigned char buf_[kTempBytes];
};

// Owns a field element until it is handed on with take().
class OwnedElement {
public:
    OwnedElement() = default;
    OwnedElement(const OwnedElement &) = delete;
    OwnedElement &operator=(const OwnedElement &) = delete;
    ~OwnedElement() {
        if (e_ != nullptr)
            ops(e_).destroy(&e_);
    }
    int make(ZQField *field) { return ops(field).create(field, &e_); }
    ZQFieldElement *get() const { return e_; }
    operator ZQFieldElement *() const { return e_; }
    ZQFieldElement *take() {
        ZQFieldElement *e = e_;
        e_ = nullptr;
        return e;
    }

private:
    ZQFieldElement *e_ = nullptr;
};

// Publishes a cached element of a field (its Frobenius image or its
// non-square) once: the first thread to finish stores its element, a later
// one discards its own (equal) copy.  Returns the published element.
ZQFieldElement *publishOnce(std::atomic<ZQFieldElement *> &slot, OwnedElement &made);

// X^(p^i) of the extension F for i mod F's total degree d not 0: made by
// frobOnX (F's own ZQFq2ElementFrobOnX or ZQFq3ElementFrobOnX) once per power
// and published like the Frobenius image when d is at most kFrobeniusPowers,
// else made into spare (a fresh temporary of F) on every call.
int frobeniusPower(ZQField *F, int i, int (*frobOnX)(int, ZQFieldElement *), Temps &spare,
                   const ZQFieldElement **power);

// The element operations that do not depend on the degree, for D = 2 or 3.
template <unsigned D>
void fillExtensionCommonOps(ZQFieldOps &ops);

// The operations of the quadratic and cubic extensions.
void fillFq2Ops(ZQFieldOps &ops);
void fillFq3Ops(ZQFieldOps &ops);
// True when ops are the extension's own (fillFq2Ops, fillFq3Ops), the
// coefficient-wise ones and the products, not replaced.
extern const CommonSlots kFq2CommonSlots;
extern const CommonSlots kFq3CommonSlots;
extern const ProductSlots kFq2ProductSlots;
extern const ProductSlots kFq3ProductSlots;
inline bool isPlainFq2Ops(const ZQFieldOps &ops) { return holdsSlots(ops, kFq2CommonSlots, kFq2ProductSlots); }
inline bool isPlainFq3Ops(const ZQFieldOps &ops) { return holdsSlots(ops, kFq3CommonSlots, kFq3ProductSlots); }

// Products of a tower over a prime field in limbs formed on flat limbs
// (zqTowerFlat.cpp): true when done, false when the field does not take
// that path (the caller then runs the element operations).  The same values
// as the element operations, without their shortcuts for 0 and 1 and with
// one sequence of limb operations whatever the values; c may be a or b.
bool flatMul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c);
// Makes the field's flat-path plan (ZQField::flat); run by ZQCreateField
// once the field's records are complete, before the field is handed out.
void planFlat(ZQField *field);
bool flatSqr(const ZQFieldElement *a, ZQFieldElement *c);
// c = a ((x, 0, 0) + (y, z, 0) w) for a field of the degree-6 layout (F
// quadratic over K cubic over B; x, y, z in B), the product by a placed
// Miller line without its zero coefficients; c may be a.  false, nothing
// done, when the field does not take the flat path.
bool flatMulByLine(const ZQFieldElement *a, const ZQFieldElement *x, const ZQFieldElement *y,
                   const ZQFieldElement *z, ZQFieldElement *c);
// The unitary squaring of a degree-6 layout the same way; mid (when not
// NULL) runs where the element operations report their second progress
// step, and a non-zero answer stops the squaring with that status in
// *status (r then holds what the element operations would have written).
bool flatUnitarySqr(const ZQFieldElement *a, ZQFieldElement *r, int (*mid)(void *), void *midCtx, int *status);
// The NAF power of a unitary element of a degree-6 layout on the flat
// path: r = a^e (e's magnitude in digits[0 .. count), least significant
// first, conjugated at the end when negate), table[j] = a^(2j + 3) for the
// digits above 1.  step (when not NULL) runs where the element operations
// report progress: before each squaring, between its halves and before
// each product; a nonzero answer ends the power with it in *status and r
// untouched.  false, nothing done, when the field does not take that path.
struct FlatPowIo {
    const ZQFieldElement *a;
    const ZQFieldElement *const *table;
    std::uint32_t tableSize;
    const int *digits;
    std::uint32_t count;
    bool negate;
    ZQFieldElement *r;
    int (*step)(void *);
    void *stepCtx;
};
bool flatPowNaf(const FlatPowIo &io, int *status);
// r = L g for the degree-6 layout at 4 limbs on the flat path: L the line
// (l0, l1, l2, elements of K's base field B) placed at (x, y) (prime-field
// elements) as the Miller loops place it, l2 y + l0 x w + l1 v w, and g =
// f^2 (square) or f; the same prime-field products as placing the line
// (each coefficient of l0 and l2 times x and y), squaring f and the
// general product, with the same values.  r may be f.  false, nothing
// done, when the elements do not take that path; flatLineProductTaken
// answers that beforehand from f's field, l's field and x's field.
struct FlatLineIo {
    const ZQFieldElement *f;
    const ZQFieldElement *l0, *l1, *l2;
    const ZQFieldElement *x, *y;
    bool square;
    ZQFieldElement *r;
};
bool flatLineProduct(const FlatLineIo &io);
// The optimal ate Miller loop of a degree-6 layout at 4 limbs on the flat
// path, iterations *next - 1 down to 0 of s's bits: per iteration
// step(stepCtx) (a nonzero answer ends the loop with it), the doubling of
// T with its line, f = L f^2, and for a set bit the addition of Q with its
// line and f = L f (L the line placed at P); the formulas, products and
// values of the element steps.  T (in Jacobian coordinates) and f are read
// at the start and written at the end.  A step the block does not take (T
// or Q at infinity, an addition with H = 0) is left to the caller: on
// return the iterations below *next are to be run, and *phase is 1 when
// iteration *next stopped before its addition (its bit set).  When the
// elements do not take the path nothing is done and *next is unchanged.
struct FlatMillerIo {
    const ZQFieldElement *xP, *yP;
    const ZQFieldElement *xQ, *yQ, *zQ;
    ZQFieldElement *xT, *yT, *zT;
    ZQFieldElement *f;
    const ZQZ *s;
    int (*step)(void *);
    void *stepCtx;
};
int flatMillerLoop(const FlatMillerIo &io, std::uint32_t *next, int *phase);
bool flatLineProductTaken(const ZQFieldElement *f, const ZQFieldElement *l, const ZQFieldElement *x);

// The Jacobian doubling and addition of points on a curve with a = 0 (the
// formulas of zqECC's Jacobian operations, with the line through the points
// when l0, l1, l2 are set) on the flat coefficients of a tower over a prime
// field in limbs.  P1 = (x1, y1, z1), P2 = (x2, y2, z2) (addition only), the
// result (x3, y3, z3); every element of one field; the outputs may be the
// inputs.  The caller has ruled out points at infinity.  kNotTaken, nothing
// done, when the field does not take the flat path; kDegenerate, nothing
// written, when the addition meets P1 = +-P2 (H = 0), which the element
// operations handle.  No allocation, no failure.
enum class FlatPointResult { kNotTaken, kDone, kDegenerate };
struct FlatPointIo {
    const ZQFieldElement *x1, *y1, *z1;
    const ZQFieldElement *x2, *y2, *z2;
    ZQFieldElement *x3, *y3, *z3;
    ZQFieldElement *l0, *l1, *l2;
};
FlatPointResult flatPointDouble(const FlatPointIo &io);
FlatPointResult flatPointAdd(const FlatPointIo &io, bool subtract);
// acc = k P by the binary method of zqECCMul for a curve with a = 0 over such
// a tower: for i from bits - 1 down to 0 a doubling, and an addition of P
// when bit(bitCtx, i) is 1, all on one block; the accumulator starts at
// infinity and (ax, ay, az) receives its Jacobian value (infinity as
// (0, 1, 0)).  false, nothing done, when the field does not take the flat
// path.  No allocation, no failure.
struct FlatBinaryIo {
    const ZQFieldElement *x, *y, *z; // P
    std::uint32_t bits;
    bool (*bit)(const void *bitCtx, std::uint32_t i);
    const void *bitCtx;
    ZQFieldElement *ax, *ay, *az;
};
bool flatBinaryMul(const FlatBinaryIo &io);

// c = a^(p^i) on the flat coefficients of a tower over a prime field in
// limbs whose levels above the first are built on generators, the field
// Fp[W] / (W^D - b) with W the top generator: a_k W^k goes to
// a_k g_k W^(k p^i mod D), one prime-field multiplication per coefficient
// by constants made once per power (from the published X^(p^i)).  true with
// the status in *status when the field takes this path (the status is not
// 0 only when making the constants failed), false, nothing done, when not.
// c may be a.
bool flatFrob(const ZQFieldElement *a, int i, ZQFieldElement *c, int *status);

// The products of the extensions; fixed: no shortcut for 0 and 1 at any
// level and the products of the level below through mulFixed and sqrFixed.
int fq2MulCore(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c, bool fixed);
int fq2SqrCore(const ZQFieldElement *a, ZQFieldElement *c, bool fixed);
int fq3MulCore(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c, bool fixed);
int fq3SqrCore(const ZQFieldElement *a, ZQFieldElement *c, bool fixed);

// X^(p^i) for the field of c, X its generator.
int fq2FrobOnX(int i, ZQFieldElement *c);
int fq3FrobOnX(int i, ZQFieldElement *c);

// Multiplication and squaring of every tower level without the shortcuts
// for 0 and 1 and without reading the operands' values to choose a path: the
// same sequence of prime-field operations whatever the values.
int mulFixed(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r);
int sqrFixed(const ZQFieldElement *a, ZQFieldElement *r);
// dst = src where mask is all ones, dst kept where it is zero; both of one
// field in limbs.
void condCopy(ZQFieldElement *dst, const ZQFieldElement *src, std::uint64_t mask);
// True when the field and all below it keep prime-field elements in limbs.
bool isLimbTower(const ZQField *field);

// r = a^e for a unitary element a of a degree-6 extension (the layout of the
// unitary squaring), e not negative and of at most bitlength(order) bits
// (ZK_ERROR_INVALID_INPUT otherwise).  The exponent is read in fixed
// windows over bitlength(order) bits; each window costs the same squarings
// and one multiplication by an entry of a table of the powers of a, read by
// a masked scan of the whole table.  The sequence of field operations does
// not depend on e or a.  The squarings are unitary squarings, so a must be
// an element the unitary squaring serves (one raised to the easy part of the
// final exponentiation, as every pairing value is; an element of norm 1
// alone, -1 say, is not); for such a the result equals
// ZQFieldElementPowGen's.
int powUnitaryFixedSequence(const ZQFieldElement *a, const ZQZ *e, const ZQZ *order, ZQFieldElement *r);

// The degree-6 layout: F quadratic over K, K cubic over B (generator flag
// set at F's level).  False for any other field.
bool isSexticLayout(const ZQField *field);

} // namespace qbr::zq
