// zqECCMul.cpp - scalar multiples of curve points: the binary method, comb
// tables for fixed bases, width-w NAF, two-scalar comb and Shamir's trick
// over the joint sparse form; and the constant-time ladder for secret
// scalars.
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

#include <openssl/crypto.h>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"
#include "qbr-core/crypto/zqtk/fields/zq_fp.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/zqtk/ecc/zqECC";

using qbr::ErrorSite;
using qbr::zq::ops;
using qbr::zq::TempZ;

// A point owned for a scope.
class TempPoint {
public:
    TempPoint() = default;
    TempPoint(const TempPoint &) = delete;
    TempPoint &operator=(const TempPoint &) = delete;
    // This also runs when makeLike was never called, as for the heap_ of a WorkPoint in limbs; p_
    // is then still null.
    ~TempPoint() { ZQDestroyEllipticCurvePoint(&p_); }
    // A new point on base's curve over the field of its X, at infinity.
    int makeLike(const ZQEllipticCurvePoint *base) {
        int status = ZQCreateEllipticCurvePoint(base->curve, base->X->field, &p_);
        // A new point starts as (0, 1, 1), not at infinity, hence this second step. If it fails,
        // p_ already owns the point and the destructor releases it.
        if (status == 0)
            status = ZQEllipticCurvePointSetZero(p_);
        return status;
    }
    ZQEllipticCurvePoint *get() const { return p_; }
    // Lets the object be passed straight to the point functions. The pointer is borrowed: it ends
    // with the scope, and nobody else may destroy it.
    operator ZQEllipticCurvePoint *() const { return p_; }

private:
    ZQEllipticCurvePoint *p_ = nullptr;
};

// A working point of a method, at infinity when made: over a prime field in
// limbs its coordinates are laid out in the object itself (no allocation),
// over other fields it is a point of the memory table.  Never handed out:
// settle() copies (or, for a point of the memory table, swaps) its value
// into the caller's point at the end.
class WorkPoint {
public:
    WorkPoint() = default;
    // p_ may point at this object's own local_, and local_ at its own coords_, so a copied
    // WorkPoint would work on the coordinates of the one it was copied from.
    WorkPoint(const WorkPoint &) = delete;
    WorkPoint &operator=(const WorkPoint &) = delete;
    // Must succeed before the point is used or settled: until then p_ is null. The new point takes
    // its curve and the field of X from base, but none of base's value.
    int makeLike(const ZQEllipticCurvePoint *base) {
        ZQField *field = base->X->field;
        if (qbr::zq::isLimbField(field) && base->Y->field == field && base->Z->field == field) {
            local_.curve = base->curve;
            local_.X = coords_[0].bind(field);
            local_.Y = coords_[1].bind(field);
            local_.Z = coords_[2].bind(field);
            p_ = &local_;
            return ZQEllipticCurvePointSetZero(p_);
        }
        // p_ is set only once the point exists and is at infinity, so it never shows a half-made
        // one. heap_ keeps the ownership in either case.
        const int status = heap_.makeLike(base);
        if (status == 0)
            p_ = heap_;
        return status;
    }
    ZQEllipticCurvePoint *get() const { return p_; }
    operator ZQEllipticCurvePoint *() const { return p_; }

    // result = this point, by steps that cannot fail once the fields agree:
    // limbs copied, or the coordinates of a point of the memory table
    // swapped with result's.  Points over other fields are set one
    // coordinate at a time.
    int settle(ZQEllipticCurvePoint *result) {
        // Both ways below rely on equal fields: a swap between different fields would change the
        // field of result's coordinates, and a limb copy could fail. With unequal fields the
        // conversion is left to ZQEllipticCurvePointSet, whose status counts.
        const bool sameFields = result->X->field == p_->X->field && result->Y->field == p_->Y->field &&
                                result->Z->field == p_->Z->field;
        if (!sameFields)
            return ZQEllipticCurvePointSet(p_, result);
        // The swaps below move coordinates alone, so the curve has to be carried over separately.
        result->curve = p_->curve;
        if (p_ == &local_) {
            ZQEllipticCurvePointSet(p_, result); // limbs: no failure
            return 0;
        }
        // The two points trade coordinate objects: result keeps the computed ones, and its old
        // ones are released with heap_. After this the working point holds result's former value
        // and must not be read as the answer.
        std::swap(result->X, p_->X);
        std::swap(result->Y, p_->Y);
        std::swap(result->Z, p_->Z);
        return 0;
    }

private:
    ZQEllipticCurvePoint local_{};
    qbr::zq::LocalFpElement coords_[3];
    TempPoint heap_;
    ZQEllipticCurvePoint *p_ = nullptr;
};

// Scalars up to this many bytes, and digit strings up to this many digits,
// live on the stack; longer ones take a wiped block of the memory table.
constexpr ZkU32 kLocalScalarBytes = 8 * qbr::zq::kMaxLimbs * 2;
// One digit per bit and two to spare. With L = kMaxLimbs this is 128 L + 2, so the two digit
// strings that jsfMul takes from one call, 64 L + 1 digits each, just fit for scalars of L full
// limbs.
constexpr ZkU32 kLocalDigits = 8 * kLocalScalarBytes + 2;

// The bits of |k|, least significant first, wiped when it goes.
class ScalarBits {
public:
    explicit ScalarBits(ZkMemoryCtx *memory) : block_(memory) {}
    // bytes_ may point into this object's own local_, so a copy would read another object's bytes,
    // perhaps after they were wiped.
    ScalarBits(const ScalarBits &) = delete;
    ScalarBits &operator=(const ScalarBits &) = delete;
    // OPENSSL_cleanse rather than memset, because a compiler may drop a plain memset on memory
    // that is about to go out of scope.
    ~ScalarBits() { OPENSSL_cleanse(local_, sizeof(local_)); }
    int read(const ZQZ *k) {
        ZkU32 sign = 0;
        // The length is asked for first, since it decides between local_ and the block. It then
        // serves as the capacity for the export, which puts the length really written in its
        // place.
        int status = qbr::zq::byteLength(k, &length_);
        if (status != 0)
            return status;
        bytes_ = local_;
        if (length_ > kLocalScalarBytes) {
            if (!block_.allocate(length_, "ZQEllipticCurvePointScalarMul", __LINE__))
                return ZK_ERROR_MEMORY;
            bytes_ = block_.data();
        }
        status = ZQZQZToOctetString(k, &sign, bytes_, length_, &length_);
        negative_ = sign != 0;
        return status;
    }
    // The bytes are big-endian, so bit i is counted from the last byte. For 258, stored as 01 02,
    // bit 8 gives i / 8 = 1 and reads bytes_[0], the 01, at shift 0. Positions past the top read
    // as 0, which the comb loops need when w * d is larger than the scalar's bit length.
    unsigned bit(std::uint32_t i) const {
        if (i >= 8 * length_)
            return 0;
        return (bytes_[length_ - 1 - i / 8] >> (i % 8)) & 1u;
    }
    // The bytes hold the magnitude alone; the sign is kept here for combMul, which applies it at
    // the very end.
    bool negative() const { return negative_; }

private:
    unsigned char local_[kLocalScalarBytes];
    qbr::SecureBuffer block_;
    unsigned char *bytes_ = local_;
    ZkU32 length_ = 0;
    bool negative_ = false;
};

// count digits (NAF or JSF), wiped when it goes.
class Digits {
public:
    explicit Digits(ZkMemoryCtx *memory) : block_(memory) {}
    Digits(const Digits &) = delete;
    Digits &operator=(const Digits &) = delete;
    ~Digits() { OPENSSL_cleanse(local_, sizeof(local_)); }
    // Returns room for count digits, not cleared, valid as long as this object lives; null means
    // the allocation failed. A second short request would hand out the same local_ array again, so
    // a caller needing two strings must ask for both at once, as jsfMul does.
    int *make(ZkU32 count, const char *function, int line) {
        if (count <= kLocalDigits)
            return local_;
        if (!block_.allocate(count * sizeof(int), function, line))
            return nullptr;
        return reinterpret_cast<int *>(block_.data());
    }

private:
    int local_[kLocalDigits];
    qbr::SecureBuffer block_;
};

// The curve's library context supplies the memory table, so p->curve must be set before any of the
// helpers below are called.
ZkMemoryCtx *memoryOf(const ZQEllipticCurvePoint *p) { return p->curve->libCtx->memory; }

// Every method accumulates in a working point and writes the caller's
// result only at the end: a failure on the way leaves it as it was.

// The affine value of the working point acc, negated when negate is set
// (the point at infinity stays the canonical (0, 1, 0)), into result.
int finish(WorkPoint &acc, bool negate, ZQEllipticCurvePoint *result) {
    // The one conversion out of Jacobian form, made in place on acc. It comes before the sign
    // change so that the infinity test and the negation see the affine value.
    int status = ZQEllipticCurvePointJacobianToAffine(acc, acc);
    if (status == 0 && negate) {
        // Negating (0, 1, 0) would turn its Y into -1 and break the canonical form of infinity,
        // hence the test.
        ZkU32 infinity = 0;
        status = ZQEllipticCurvePointIsZero(acc, &infinity);
        if (status == 0 && infinity == 0)
            status = ZQEllipticCurvePointNeg(acc, acc);
    }
    // result is touched here for the first time, after every step that can fail along the way.
    // This is also what lets a caller pass the same point as input and result.
    return status != 0 ? status : acc.settle(result);
}

// The callers use just the sign of code: below zero, zero or above zero.
int sign(const ZQZ *k, int &code) { return ZQZEvenOddZeroPositiveNegative(k, &code); }

// Left-to-right double-and-add: every bit from the top doubles a, and a set bit adds the base. For
// k = 5, binary 101, a runs through P, then 2P, then 4P + P = 5P. It needs no table, so the table
// methods fall back on it for small widths.
int binary(const ZQZ *k, const ZQEllipticCurvePoint *p, ZQEllipticCurvePoint *result) {
    int code = 0;
    int status = sign(k, code);
    if (status != 0)
        return status;
    if (code == 0)
        return ZQEllipticCurvePointSetZero(result);
    // (-k) P = k (-P): |k| times the negated base
    WorkPoint negated;
    const ZQEllipticCurvePoint *base = p;
    if (code < 0) {
        // negated stays in scope until the end, because base points into it. With the base negated
        // up front, both calls to finish below pass false.
        if ((status = negated.makeLike(p)) != 0 || (status = ZQEllipticCurvePointNeg(p, negated)) != 0)
            return status;
        base = negated;
    }
    ZkU32 bits = 0;
    if ((status = ZQZGetBitLength(k, &bits)) != 0)
        return status;
    ScalarBits kb(memoryOf(p)); // |k|
    WorkPoint a;
    if ((status = kb.read(k)) != 0 || (status = a.makeLike(p)) != 0)
        return status;
    // G2 and other points over a tower: the whole loop on flat coordinates
    int aZero = 0;
    // The shortcut needs coordinates over an extension field and a curve with a = 0. For a field
    // without a subfield, a is not even looked at: aZero stays 0 and the generic loop runs.
    if (base->X->field->subfield != nullptr &&
        (status = ops(base->curve->a).isZero(base->curve->a, &aZero)) != 0)
        return status;
    if (aZero != 0) {
        const ZQEllipticCurvePoint *acc = a;
        // The callback captures nothing; it gets the scalar back through the untyped pointer &kb.
        // The last three members name a's own coordinates as the output, so a holds the Jacobian
        // result when the call returns true.
        const qbr::zq::FlatBinaryIo io{base->X, base->Y, base->Z, bits,
                                       [](const void *c, std::uint32_t i) {
                                           return static_cast<const ScalarBits *>(c)->bit(i) != 0;
                                       },
                                       &kb, acc->X, acc->Y, acc->Z};
        // A false return means the point was not computed this way. Control then falls to the loop
        // below, which relies on a still being at infinity.
        if (qbr::zq::flatBinaryMul(io))
            return finish(a, false, result);
    }
    // The test before the decrement lets an unsigned counter run from bits - 1 down to 0 without
    // wrapping.
    for (ZkU32 i = bits; i-- > 0;) {
        if ((status = ZQEllipticCurvePointJacobianDouble(a, a)) != 0)
            return status;
        if (kb.bit(i) != 0 && (status = ZQEllipticCurvePointJacobianAdd(a, base, a)) != 0)
            return status;
    }
    return finish(a, false, result);
}

// A table over a prime field in limbs is one block of the memory table:
// the entry pointers, then the points, then their coordinates.  Its first
// entry then sits right after the pointers, where no point of its own
// block can be.
bool isOneBlock(ZQPrecompTable *table, ZkU32 entries) {
    // The layout is recognised by address alone, so entries must be the very count the table was
    // made with; another count would compare against the wrong place and choose the wrong way to
    // free it. The test for zero keeps table[0] from being read in an empty table.
    return entries > 0 && table[0] == reinterpret_cast<ZQEllipticCurvePoint *>(table + entries);
}

// Clears *table as well, so a second call on the same variable does nothing.
void destroyTable(ZQPrecompTable **table, ZkU32 entries, ZkMemoryCtx *memory) {
    if (table == nullptr || *table == nullptr)
        return;
    if (isOneBlock(*table, entries)) {
        // The points and coordinates lie inside the block and were not allocated one by one, so
        // they must not go to ZQDestroyEllipticCurvePoint; the block is wiped and freed whole.
        qbr::wipeFree(memory, *table);
        *table = nullptr;
        return;
    }
    // After a build that stopped halfway, the entries not yet made are null here, from the
    // clearing in newTable.
    for (ZkU32 i = 0; i < entries; ++i)
        ZQDestroyEllipticCurvePoint(&(*table)[i]);
    qbr::tableFree(memory, *table);
    *table = nullptr;
}

// entries points like those of ZQCreateEllipticCurvePoint ((0, 1, 1)) in one
// block; false (nothing made) when p's coordinates are not over one prime
// field in limbs or the block would pass 4 GB.
int newTableOneBlock(const ZQEllipticCurvePoint *p, ZkU32 entries, ZQPrecompTable **out, bool *made) {
    *made = false;
    ZQField *field = p->X->field;
    // The fields of Y and Z are compared too, because the block binds all coordinates to the field
    // of X.
    if (entries == 0 || !qbr::zq::isLimbField(field) || p->Y->field != field || p->Z->field != field)
        return 0;
    // Space for the n limbs in use, not for the widest field, rounded up to a multiple of 8 so
    // that the next element stays aligned: 44 bytes would become (44 + 7) & ~7 = 48.
    const std::uint64_t elementBytes = (offsetof(ZQFieldElement, limbs) + sizeof(std::uint64_t) * field->limbs->n + 7) &
                                       ~static_cast<std::uint64_t>(7);
    // Computed in 64 bits because the allocator takes a 32-bit size; a 32-bit product could wrap
    // and yield a block too small for its entries. *made is set only after this bound holds, and
    // before the allocation, so that running out of memory is reported and not retried with the
    // other layout.
    const std::uint64_t size = std::uint64_t{entries} * (sizeof(ZQEllipticCurvePoint *) + sizeof(ZQEllipticCurvePoint) +
                                                          3 * elementBytes);
    if (size > 0xFFFFFFFFu)
        return 0;
    *made = true;
    auto *block = static_cast<unsigned char *>(qbr::tableAlloc(memoryOf(p), static_cast<std::uint32_t>(size),
                                                               ZK_MEM_FLAG_OWNED_COPY, "ZQPrecompTable", __LINE__));
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    // The zeroed limbs are the X = 0 of each point, so the loop has to set just Y and Z to one.
    std::memset(block, 0, static_cast<std::size_t>(size));
    auto *t = reinterpret_cast<ZQPrecompTable *>(block);
    auto *points = reinterpret_cast<ZQEllipticCurvePoint *>(block + entries * sizeof(ZQEllipticCurvePoint *));
    // Coordinates are handed out one after another from here, three for each point; with the
    // rounded elementBytes the last one ends exactly at size.
    unsigned char *cursor = reinterpret_cast<unsigned char *>(points + entries);
    const ZQFieldOps &f = ops(field);
    for (ZkU32 i = 0; i < entries; ++i) {
        ZQFieldElement **coords[3] = {&points[i].X, &points[i].Y, &points[i].Z};
        for (ZQFieldElement **c : coords) {
            *c = reinterpret_cast<ZQFieldElement *>(cursor);
            (*c)->field = field;
            cursor += elementBytes;
        }
        points[i].curve = p->curve;
        f.setOne(points[i].Y); // limbs: no failure
        f.setOne(points[i].Z);
        t[i] = &points[i];
    }
    *out = t;
    return 0;
}

// The table's own memory table: that of its first entry's curve.
ZkMemoryCtx *tableMemory(ZQPrecompTable *table) { return table[0]->curve->libCtx->memory; }

// Tries the single block first and falls back to separately made points. On failure *out is not
// set to a table and nothing is left for the caller to free.
int newTable(const ZQEllipticCurvePoint *p, ZkU32 entries, ZQPrecompTable **out) {
    bool made = false;
    const int status = newTableOneBlock(p, entries, out, &made);
    if (made)
        return status;
    const ZkU32 size = entries * sizeof(ZQEllipticCurvePoint *);
    auto *t = static_cast<ZQPrecompTable *>(qbr::tableAlloc(memoryOf(p), size, 0, "ZQPrecompTable", __LINE__));
    if (t == nullptr)
        return ZK_ERROR_MEMORY;
    // The pointers must be null before the first point is made: if a later one fails, destroyTable
    // walks over all entries, made or not.
    std::memset(t, 0, size);
    for (ZkU32 i = 0; i < entries; ++i) {
        const int status = ZQCreateEllipticCurvePoint(p->curve, p->X->field, &t[i]);
        if (status != 0) {
            destroyTable(&t, entries, memoryOf(p));
            return status;
        }
    }
    *out = t;
    return 0;
}

// Comb method: |k| is read as w rows of d bits, and each step takes one column, bits t, t + d, t +
// 2d and so on, as a table index. With w = 2, m = 4, d = 2 and k = 11 (1011), t = 1 gives index 3,
// which adds 5P; doubling gives 10P; t = 0 gives index 1, which adds P, for 11P in two doublings.
int combMul(const ZQZ *k, int w, int m, const ZQEllipticCurvePoint *p, ZQPrecompTable *table,
            ZQEllipticCurvePoint *result) {
    int code = 0;
    int status = sign(k, code);
    if (status != 0)
        return status;
    if (code == 0)
        return ZQEllipticCurvePointSetZero(result);
    ZkU32 bits = 0;
    if ((status = ZQZGetBitLength(k, &bits)) != 0)
        return status;
    // Bits above m may lie in no column and would be dropped without notice, so a longer scalar is
    // refused. m must also be the value the table was built with, since d follows from it.
    if (m < 1 || bits > static_cast<ZkU32>(m))
        return ZK_ERROR_INVALID_INPUT;
    ScalarBits kb(memoryOf(p));
    WorkPoint a;
    if ((status = kb.read(k)) != 0 || (status = a.makeLike(p)) != 0)
        return status;
    // m / w rounded up, as in the table build. Where w * d exceeds m, the extra positions read as
    // 0.
    const int d = (m - 1) / w + 1;
    for (int t = d - 1; t >= 0; --t) {
        if ((status = ZQEllipticCurvePointJacobianDouble(a, a)) != 0)
            return status;
        unsigned idx = 0;
        for (int i = 0; i < w; ++i)
            idx |= kb.bit(static_cast<std::uint32_t>(t + i * d)) << i;
        // Index 1 is P itself and index 0 adds nothing; neither is stored, so the entry for idx
        // sits at idx - 2.
        if (idx == 1)
            status = ZQEllipticCurvePointJacobianAdd(a, p, a);
        else if (idx >= 2)
            status = ZQEllipticCurvePointJacobianAdd(a, table[idx - 2], a);
        if (status != 0)
            return status;
    }
    return finish(a, kb.negative(), result);
}

// Recodes |k| into signed digits that are zero or odd, then works from the top: double, and add or
// subtract the multiple the digit names. Subtraction costs about what an addition does, so the
// table needs positive multiples only.
int nafMul(const ZQZ *k, int w, const ZQEllipticCurvePoint *p, ZQPrecompTable *table,
           ZQEllipticCurvePoint *result) {
    int code = 0;
    int status = sign(k, code);
    if (status != 0)
        return status;
    if (code == 0)
        return ZQEllipticCurvePointSetZero(result);
    // |k|: k itself when positive, a negated copy otherwise.
    TempZ negated;
    const ZQZ *abs = k;
    if (code < 0) {
        // Computes 0 - k into a temporary, because k belongs to the caller and is const. The sign
        // returns through the negate argument of finish.
        if ((status = negated.make(k->ctx)) != 0 || (status = ZQZSetZero(negated)) != 0 ||
            (status = ZQZSubtract(negated, k, negated)) != 0)
            return status;
        abs = negated;
    }
    ZkU32 bits = 0;
    if ((status = ZQZGetBitLength(abs, &bits)) != 0)
        return status;
    Digits digits(memoryOf(p));
    // The recoding can be one digit longer than the number: 7 has 3 bits but becomes 1, 0, 0, -1,
    // that is 8 - 1.
    int *d = digits.make(bits + 1, "ZQEllipticCurvePointScalarMulNAFwTableInput", __LINE__);
    if (d == nullptr)
        return ZK_ERROR_MEMORY;
    ZkU32 n = 0;
    if ((status = ZQZNAFRepresentation(abs, w, d, &n)) != 0)
        return status;
    WorkPoint a;
    if ((status = a.makeLike(p)) != 0)
        return status;
    for (ZkU32 i = n; i-- > 0;) {
        if ((status = ZQEllipticCurvePointJacobianDouble(a, a)) != 0)
            return status;
        // 1 and -1 use P directly. The table starts at 3P, so an odd digit maps to (digit >> 1) -
        // 1: 3 to entry 0, 5 to entry 1, 7 to entry 2. Negative digits use the same entry and
        // subtract it.
        const int digit = d[i];
        if (digit == 1)
            status = ZQEllipticCurvePointJacobianAdd(a, p, a);
        else if (digit == -1)
            status = ZQEllipticCurvePointJacobianSubtract(a, p, a);
        else if (digit >= 3)
            status = ZQEllipticCurvePointJacobianAdd(a, table[(digit >> 1) - 1], a);
        else if (digit <= -3)
            status = ZQEllipticCurvePointJacobianSubtract(a, table[(-digit >> 1) - 1], a);
        if (status != 0)
            return status;
    }
    return finish(a, code < 0, result);
}

// Computes k1 P + k2 Q with one shared run of doublings and at most one addition per digit
// position, because P + Q and P - Q are made beforehand.
int jsfMul(const ZQZ *k1, const ZQEllipticCurvePoint *p, const ZQZ *k2, const ZQEllipticCurvePoint *q,
           ZQEllipticCurvePoint *result) {
    ZkU32 b1 = 0;
    ZkU32 b2 = 0;
    int status = ZQZGetBitLength(k1, &b1);
    if (status == 0)
        status = ZQZGetBitLength(k2, &b2);
    if (status != 0)
        return status;
    // The joint recoding can be one digit longer than the longer scalar. Both strings come from
    // one buffer of 2 l digits, the second starting at d1 + l.
    const ZkU32 l = (b1 > b2 ? b1 : b2) + 1;
    Digits digits(memoryOf(p));
    int *d1 = digits.make(2 * l, "ZQEllipticCurvePointScalarMulTwoJSF", __LINE__);
    if (d1 == nullptr)
        return ZK_ERROR_MEMORY;
    int *d2 = d1 + l;
    ZkU32 n = 0;
    if ((status = ZQZJSFRepresentation(k1, k2, d1, d2, &n)) != 0)
        return status;
    WorkPoint s, dm, a;
    // s = P + Q and dm = P - Q are made with the affine operations, so p and q must be given in
    // affine form.
    if ((status = s.makeLike(p)) != 0 || (status = dm.makeLike(p)) != 0 || (status = a.makeLike(p)) != 0 ||
        (status = ZQEllipticCurvePointAffineAdd(p, q, s)) != 0 ||
        (status = ZQEllipticCurvePointAffineSubtract(p, q, dm)) != 0)
        return status;
    for (ZkU32 i = n; i-- > 0;) {
        if ((status = ZQEllipticCurvePointJacobianDouble(a, a)) != 0)
            return status;
        const int x = d1[i];
        const int y = d2[i];
        // Equal digits use s, opposite ones dm, with the sign of x deciding between adding and
        // subtracting. For digits 1, 0, -1 and 0, 0, 1 (the scalars 3 and 1), a runs through P, 2P
        // and 4P, and then subtracting P - Q gives 3P + Q.
        if (x != 0 && y != 0) {
            if (x == y)
                status = x > 0 ? ZQEllipticCurvePointJacobianAdd(a, s, a) : ZQEllipticCurvePointJacobianSubtract(a, s, a);
            else
                status = x > 0 ? ZQEllipticCurvePointJacobianAdd(a, dm, a)
                               : ZQEllipticCurvePointJacobianSubtract(a, dm, a);
        } else if (x != 0) {
            status = x > 0 ? ZQEllipticCurvePointJacobianAdd(a, p, a) : ZQEllipticCurvePointJacobianSubtract(a, p, a);
        } else if (y != 0) {
            status = y > 0 ? ZQEllipticCurvePointJacobianAdd(a, q, a) : ZQEllipticCurvePointJacobianSubtract(a, q, a);
        }
        if (status != 0)
            return status;
    }
    return finish(a, false, result);
}

// Two combs over one accumulator: the doublings are shared and each step adds at most one entry
// per scalar. With w = 2, m = 4 and scalars 11 and 6, t = 1 adds 5 P1 and P2; after doubling, t =
// 0 adds P1 and 4 P2, giving 11 P1 + 6 P2.
int twoCombMul(int w, int m, const ZQZ *k1, const ZQEllipticCurvePoint *p1, ZQPrecompTable *t1, const ZQZ *k2,
               const ZQEllipticCurvePoint *p2, ZQPrecompTable *t2, ZQEllipticCurvePoint *result) {
    ZkU32 b1 = 0;
    ZkU32 b2 = 0;
    int status = ZQZGetBitLength(k1, &b1);
    if (status == 0)
        status = ZQZGetBitLength(k2, &b2);
    if (status != 0)
        return status;
    // Both tables must have been built with this same w and m, because a single d sets the columns
    // of both scalars.
    if (m < 1 || b1 > static_cast<ZkU32>(m) || b2 > static_cast<ZkU32>(m))
        return ZK_ERROR_INVALID_INPUT;
    ScalarBits kb1(memoryOf(p1));
    ScalarBits kb2(memoryOf(p1));
    WorkPoint a;
    if ((status = kb1.read(k1)) != 0 || (status = kb2.read(k2)) != 0 || (status = a.makeLike(p1)) != 0)
        return status;
    const int d = (m - 1) / w + 1;
    for (int t = d - 1; t >= 0; --t) {
        if ((status = ZQEllipticCurvePointJacobianDouble(a, a)) != 0)
            return status;
        // Both additions belong to the same step and follow its single doubling; a doubling
        // between them would double the first scalar's share once too often.
        for (int which = 0; which < 2; ++which) {
            const ScalarBits &kb = which == 0 ? kb1 : kb2;
            const ZQEllipticCurvePoint *base = which == 0 ? p1 : p2;
            ZQPrecompTable *table = which == 0 ? t1 : t2;
            unsigned idx = 0;
            for (int i = 0; i < w; ++i)
                idx |= kb.bit(static_cast<std::uint32_t>(t + i * d)) << i;
            if (idx == 1)
                status = ZQEllipticCurvePointJacobianAdd(a, base, a);
            else if (idx >= 2)
                status = ZQEllipticCurvePointJacobianAdd(a, table[idx - 2], a);
            if (status != 0)
                return status;
        }
    }
    return finish(a, false, result);
}

// The NAFw entries (2j + 3) P for a P over a prime field in limbs, by
// Jacobian doubling and additions and one inversion for all of them
// (Montgomery's simultaneous inversion): the same affine points as the
// chain of affine additions, which pays an inversion per entry.  P is taken
// as (X, Y, 1), as the affine operations take it.  *done is left false, and
// the caller runs the affine chain, when P is at infinity or of order 2,
// when an entry is the point at infinity, or for more entries than the
// stack holds prefix products for.
constexpr ZkU32 kBatchedNafEntries = 31;

// Needs n of at least 1, which the caller's lower bound of 3 on w ensures. Returning 0 with *done
// false is not an error, and t may by then hold Jacobian values; the affine chain writes over all
// of them.
int nafEntriesBatched(const ZQEllipticCurvePoint *p, ZQPrecompTable *t, ZkU32 n, bool *done) {
    *done = false;
    ZQField *field = p->X->field;
    if (n > kBatchedNafEntries || !qbr::zq::isLimbField(field) || p->Y->field != field || p->Z->field != field)
        return 0;
    const ZQFieldOps &f = ops(field);
    int atInfinity = 0;
    int yZero = 0;
    int status = f.isZero(p->Z, &atInfinity);
    if (status == 0)
        status = f.isZero(p->Y, &yZero);
    if (status != 0 || atInfinity != 0 || yZero != 0)
        return status;
    // base is P with Z set to one and twice is 2P, so t[0] = 3P and every later entry is the one
    // before plus 2P: 5P, 7P and so on.
    WorkPoint base, twice;
    if ((status = base.makeLike(p)) != 0 || (status = twice.makeLike(p)) != 0 ||
        (status = f.set(p->X, base.get()->X)) != 0 || (status = f.set(p->Y, base.get()->Y)) != 0 ||
        (status = f.setOne(base.get()->Z)) != 0 || (status = ZQEllipticCurvePointJacobianDouble(base, twice)) != 0 ||
        (status = ZQEllipticCurvePointJacobianAdd(base, twice, t[0])) != 0)
        return status;
    for (ZkU32 j = 1; j < n && status == 0; ++j)
        status = ZQEllipticCurvePointJacobianAdd(t[j - 1], twice, t[j]);
    if (status != 0)
        return status;
    // prefix[j] = Z_0 ... Z_j; then from the last entry down, z = Z_j^-1.
    qbr::zq::LocalFpElement store[kBatchedNafEntries + 4];
    // The prefix products take the front of store; the four temporaries sit at fixed places behind
    // the longest possible run, so they cannot overlap for any n accepted above.
    ZQFieldElement *prefix[kBatchedNafEntries];
    for (ZkU32 j = 0; j < n; ++j)
        prefix[j] = store[j].bind(field);
    ZQFieldElement *inv = store[kBatchedNafEntries].bind(field);
    ZQFieldElement *z = store[kBatchedNafEntries + 1].bind(field);
    ZQFieldElement *z2 = store[kBatchedNafEntries + 2].bind(field);
    ZQFieldElement *z3 = store[kBatchedNafEntries + 3].bind(field);
    for (ZkU32 j = 0; j < n; ++j) {
        int zero = 0;
        if ((status = f.isZero(t[j]->Z, &zero)) != 0)
            return status;
        // A single zero Z would make the whole product zero, and then no entry's inverse could be
        // recovered from it.
        if (zero != 0)
            return 0;
        if ((status = j == 0 ? f.set(t[0]->Z, prefix[0]) : f.mul(prefix[j - 1], t[j]->Z, prefix[j])) != 0)
            return status;
    }
    if ((status = f.inv(prefix[n - 1], inv)) != 0)
        return status;
    // Example mod 7 with Z_0 = 2 and Z_1 = 3: the product is 6 and its inverse 6. For j = 1, z = 6
    // * 2 = 5, the inverse of 3, and inv becomes 6 * 3 = 4, the inverse of 2, which is what j = 0
    // needs.
    for (ZkU32 j = n; j-- > 0;) {
        // inv = (Z_0 ... Z_j)^-1
        if (j > 0) {
            // z must be taken before inv is updated, and t[j]->Z must be used up here because it
            // is set to one below.
            if ((status = f.mul(inv, prefix[j - 1], z)) != 0 || (status = f.mul(inv, t[j]->Z, inv)) != 0)
                return status;
        } else if ((status = f.set(inv, z)) != 0) {
            return status;
        }
        // Jacobian to affine: X is multiplied by z^2 and Y by z^3, after which Z = 1 is true of
        // the entry.
        if ((status = f.sqr(z, z2)) != 0 || (status = f.mul(z2, z, z3)) != 0 ||
            (status = f.mul(t[j]->X, z2, t[j]->X)) != 0 || (status = f.mul(t[j]->Y, z3, t[j]->Y)) != 0 ||
            (status = f.setOne(t[j]->Z)) != 0)
            return status;
    }
    *done = true;
    return 0;
}

} // namespace

extern "C" {

ZK_EXPORT int ZQEllipticCurvePointScalarMul(const ZQZ *k, const ZQEllipticCurvePoint *p,
                                            ZQEllipticCurvePoint *result) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointScalarMul").notNull(k, p, result).run([&](ErrorSite &err) {
        // Set inside run, after the null checks, because it reads through p.
        err.setContext(p->curve->libCtx);
        return err.pass(binary(k, p, result), __LINE__);
    });
}

// Entry idx - 2 holds the sum of 2^(j d) P over the set bits j of idx. With w = 2 and m = 4 that
// is 4P and 5P. The caller owns the table and must free it with the same w; *table is written only
// on success.
ZK_EXPORT int ZQEllipticCurvePointBuildPrecompTableCombMethod(const ZQEllipticCurvePoint *p, int w, int m,
                                                              ZQPrecompTable **table) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointBuildPrecompTableCombMethod")
        .notNull(p, table)
        .run([&](ErrorSite &err) {
            err.setContext(p->curve->libCtx);
            if (w < 2 || w > 16 || m < 1)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // 2^w indices less the two that are not stored, 0 and 1. At w = 16 this is already
            // 65534 points.
            const ZkU32 n = 1u << w;
            const int d = (w + m - 1) / w;
            ZQPrecompTable *t = nullptr;
            int status = newTable(p, n - 2, &t);
            if (status != 0)
                return status == ZK_ERROR_MEMORY ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
            WorkPoint work;
            status = work.makeLike(p);
            if (status == 0)
                status = ZQEllipticCurvePointSet(p, work);
            // Fills the power-of-two indices first: work is doubled d times per round, so round j
            // stores 2^(j d) P at index 2^j. work carries on from one round to the next and must
            // not be reset.
            for (int j = 1; j < w && status == 0; ++j) {
                for (int i = 0; i < d && status == 0; ++i)
                    status = ZQEllipticCurvePointAffineDouble(work, work);
                if (status == 0)
                    status = ZQEllipticCurvePointSet(work, t[(1u << j) - 2]);
            }
            // Every other index is a sum of the entries stored above, which is why this loop has
            // to come second. A power of two met here has one term and is rewritten with its own
            // value.
            for (ZkU32 i = 3; i < n && status == 0; ++i) {
                status = ZQEllipticCurvePointSetZero(work);
                for (int j = 0; j < w && status == 0; ++j)
                    if (((i >> j) & 1u) != 0)
                        status = ZQEllipticCurvePointAffineAdd(work, j == 0 ? p : t[(1u << j) - 2], work);
                if (status == 0)
                    status = ZQEllipticCurvePointSet(work, t[i - 2]);
            }
            if (status != 0) {
                destroyTable(&t, n - 2, memoryOf(p));
                return err.pass(status, __LINE__);
            }
            *table = t;
            return 0;
        });
}

ZK_EXPORT int ZQEllipticCurvePointScalarMulCombMethodTableInput(const ZQZ *k, int w, int m,
                                                                const ZQEllipticCurvePoint *p,
                                                                ZQPrecompTable *table, ZQEllipticCurvePoint *result) {
    // The table's length is not stored with it, so nothing here can tell a table built for another
    // w, m or point; the caller has to keep the three together.
    return qbr::Entry(kSource, "ZQEllipticCurvePointScalarMulCombMethodTableInput")
        .notNull(k, p, table, result)
        .check(w >= 2 && w <= 16, ZK_ERROR_INVALID_INPUT)
        .run([&](ErrorSite &err) {
            err.setContext(p->curve->libCtx);
            const int status = combMul(k, w, m, p, table, result);
            return status == ZK_ERROR_INVALID_INPUT ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
        });
}

ZK_EXPORT int ZQEllipticCurvePointScalarMulPrecompCombMethod(const ZQZ *k, int w, int m,
                                                             const ZQEllipticCurvePoint *p, ZQPrecompTable *table,
                                                             ZQEllipticCurvePoint *result) {
    // Widths below 2 mean there is no table: m and table are then not looked at and may be null. A
    // width above 16 is not turned into the plain method but rejected by the table version.
    if (w >= 2)
        return ZQEllipticCurvePointScalarMulCombMethodTableInput(k, w, m, p, table, result);
    return ZQEllipticCurvePointScalarMul(k, p, result);
}

ZK_EXPORT int ZQEllipticCurvePointDestroyPrecompTableCombMethod(int w, ZQPrecompTable **table) {
    // The same widths the build accepts; outside them no table can have been made. Null, or a
    // variable already cleared by an earlier call, counts as done.
    if (table == nullptr || *table == nullptr || w < 2 || w > 16)
        return 0;
    // The count comes from w alone, so w must be the one given to the build; isOneBlock depends on
    // it.
    destroyTable(table, (1u << w) - 2, tableMemory(*table));
    return 0;
}

// Stores the odd multiples 3P, 5P up to (2^(w-1) - 1) P: for w = 4 the three entries 3P, 5P and
// 7P. P itself is left out, since nafMul takes it from its own argument.
ZK_EXPORT int ZQEllipticCurvePointBuildPrecompTableNAFw(const ZQEllipticCurvePoint *p, int w,
                                                        ZQPrecompTable **table) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointBuildPrecompTableNAFw")
        .notNull(p, table)
        .run([&](ErrorSite &err) {
            err.setContext(p->curve->libCtx);
            if (w < 3 || w > 30)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            const ZkU32 n = (1u << (w - 2)) - 1;
            ZQPrecompTable *t = nullptr;
            int status = newTable(p, n, &t);
            if (status != 0)
                return status == ZK_ERROR_MEMORY ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
            bool batched = false;
            status = nafEntriesBatched(p, t, n, &batched);
            // A failure in the batched way ends the build; only a clean return with batched still
            // false leads to the affine chain, which starts again from t[0].
            if (status == 0 && !batched) {
                WorkPoint twice;
                status = twice.makeLike(p);
                if (status == 0)
                    status = ZQEllipticCurvePointAffineDouble(p, twice);
                if (status == 0)
                    status = ZQEllipticCurvePointAffineAdd(p, twice, t[0]);
                for (ZkU32 j = 1; j < n && status == 0; ++j)
                    status = ZQEllipticCurvePointAffineAdd(t[j - 1], twice, t[j]);
            }
            if (status != 0) {
                destroyTable(&t, n, memoryOf(p));
                return err.pass(status, __LINE__);
            }
            *table = t;
            return 0;
        });
}

ZK_EXPORT int ZQEllipticCurvePointScalarMulNAFwTableInput(const ZQZ *k, int w, const ZQEllipticCurvePoint *p,
                                                          ZQPrecompTable *table, ZQEllipticCurvePoint *result) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointScalarMulNAFwTableInput")
        .notNull(k, p, table, result)
        .check(w >= 3 && w <= 30, ZK_ERROR_INVALID_INPUT)
        .run([&](ErrorSite &err) {
            err.setContext(p->curve->libCtx);
            return err.pass(nafMul(k, w, p, table, result), __LINE__);
        });
}

ZK_EXPORT int ZQEllipticCurvePointScalarMulPrecompNAFw(const ZQZ *k, int w, const ZQEllipticCurvePoint *p,
                                                       ZQPrecompTable *table, ZQEllipticCurvePoint *result) {
    // Width 3 is the smallest with a table, of the single entry 3P. Below it the binary method
    // runs and table is ignored.
    if (w >= 3)
        return ZQEllipticCurvePointScalarMulNAFwTableInput(k, w, p, table, result);
    return ZQEllipticCurvePointScalarMul(k, p, result);
}

ZK_EXPORT int ZQEllipticCurvePointDestroyPrecompTableNAFw(int w, ZQPrecompTable **table) {
    if (table == nullptr || *table == nullptr || w < 3 || w > 30)
        return 0;
    // Must give the same count as the build: 1 for w = 3, 3 for w = 4.
    destroyTable(table, (1u << (w - 2)) - 1, tableMemory(*table));
    return 0;
}

// Builds a table for this one call, so it suits a point used once; for repeated use of a point,
// build the table apart and pass it in.
ZK_EXPORT int ZQEllipticCurvePointScalarMulNAFw(const ZQZ *k, int w, const ZQEllipticCurvePoint *p,
                                                ZQEllipticCurvePoint *result) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointScalarMulNAFw").notNull(k, p, result).run([&](ErrorSite &err) {
        err.setContext(p->curve->libCtx);
        ZQPrecompTable *table = nullptr;
        int status = ZQEllipticCurvePointBuildPrecompTableNAFw(p, w, &table);
        if (status == 0)
            status = ZQEllipticCurvePointScalarMulNAFwTableInput(k, w, p, table, result);
        // Runs after failures too. If the build failed, table is still null and the call does
        // nothing; the status returned is that of the build or the multiplication.
        ZQEllipticCurvePointDestroyPrecompTableNAFw(w, &table);
        return err.pass(status, __LINE__);
    });
}

ZK_EXPORT int ZQEllipticCurvePointScalarMulTwoCombMethodTableInput(int w, int m, const ZQZ *k1,
                                                                   const ZQEllipticCurvePoint *p1,
                                                                   ZQPrecompTable *table1, const ZQZ *k2,
                                                                   const ZQEllipticCurvePoint *p2,
                                                                   ZQPrecompTable *table2,
                                                                   ZQEllipticCurvePoint *result) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointScalarMulTwoCombMethodTableInput")
        .notNull(k1, p1, table1, k2, p2, table2, result)
        .check(w >= 2 && w <= 16, ZK_ERROR_INVALID_INPUT)
        .run([&](ErrorSite &err) {
            err.setContext(p1->curve->libCtx);
            const int status = twoCombMul(w, m, k1, p1, table1, k2, p2, table2, result);
            return status == ZK_ERROR_INVALID_INPUT ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
        });
}

ZK_EXPORT int ZQEllipticCurvePointScalarMulTwoJSF(const ZQZ *k1, const ZQEllipticCurvePoint *p, const ZQZ *k2,
                                                  const ZQEllipticCurvePoint *q, ZQEllipticCurvePoint *result) {
    return qbr::Entry(kSource, "ZQEllipticCurvePointScalarMulTwoJSF")
        .notNull(k1, p, k2, q, result)
        .run([&](ErrorSite &err) {
            err.setContext(p->curve->libCtx);
            return err.pass(jsfMul(k1, p, k2, q, result), __LINE__);
        });
}

ZK_EXPORT int ZQEllipticCurvePointScalarMulTwoPrecompCombMethod(int w, int m, const ZQZ *k1,
                                                                const ZQEllipticCurvePoint *p1,
                                                                ZQPrecompTable *table1, const ZQZ *k2,
                                                                const ZQEllipticCurvePoint *p2,
                                                                ZQPrecompTable *table2,
                                                                ZQEllipticCurvePoint *result) {
    // Without tables the two points go to the joint sparse form, which needs no preparation by the
    // caller; m, table1 and table2 are not read.
    if (w >= 2)
        return ZQEllipticCurvePointScalarMulTwoCombMethodTableInput(w, m, k1, p1, table1, k2, p2, table2, result);
    return ZQEllipticCurvePointScalarMulTwoJSF(k1, p1, k2, p2, result);
}

} // extern "C"

namespace qbr::zq {

// The first failing status of a run of field operations.
#define KEEP(expr)                                                                                                \
    do {                                                                                                          \
        const int kept_ = (expr);                                                                                 \
        if (s == 0)                                                                                               \
            s = kept_;                                                                                            \
    } while (0)

namespace {

// The ladder's working points and temporaries: elements of a field in
// limbs, on the stack (no allocation per call), wiped when they go.
struct LadderState {
    // Elements 0 to 2 and 3 to 5 are the two ladder points, 6 to 15 temporaries. e points into
    // local, so make must run before use and the struct must stay where it is.
    LocalFpElement local[16];
    ZQFieldElement *e[16] = {};
    void make(ZQField *f) {
        for (int i = 0; i < 16; ++i)
            e[i] = local[i].bind(f);
    }
};

// (X, Y, Z) = 2 (X, Y, Z) in place, by the curve's doubling formula; Z = 0
// stays at infinity.  No branch on the values.
int ctDouble(const ZQFieldOps &f, const ZQFieldElement *a, bool aZero, ZQFieldElement *X, ZQFieldElement *Y,
             ZQFieldElement *Z, ZQFieldElement *const *t) {
    // KEEP runs every operation even after one has failed and remembers the first error, so the
    // sequence of steps is the same for all values.
    int s = 0;
    // t[0] becomes S = 4 X Y^2 and t[1] becomes M = 3 X^2 + a Z^4. Then X = M^2 - 2S, Z = 2YZ and
    // Y = M (S - X) - 8 Y^4.
    KEEP(f.sqr(Y, t[2]));
    KEEP(f.mul(X, t[2], t[0]));
    KEEP(f.add(t[0], t[0], t[0]));
    KEEP(f.add(t[0], t[0], t[0]));
    KEEP(f.sqr(X, t[3]));
    KEEP(f.add(t[3], t[3], t[1]));
    KEEP(f.add(t[1], t[3], t[1]));
    // This branch depends on the curve's coefficient, which is the same for every scalar.
    if (!aZero) {
        KEEP(f.sqr(Z, t[4]));
        KEEP(f.sqr(t[4], t[3]));
        KEEP(f.mul(a, t[3], t[4]));
        KEEP(f.add(t[1], t[4], t[1]));
    }
    KEEP(f.sqr(t[1], X));
    KEEP(f.sub(X, t[0], X));
    KEEP(f.sub(X, t[0], X));
    // Z needs the old Y, so it is computed before Y is overwritten; Y^2 survives in t[2] for the
    // last term.
    KEEP(f.mul(Y, Z, Z));
    KEEP(f.add(Z, Z, Z));
    KEEP(f.sub(t[0], X, t[3]));
    KEEP(f.mul(t[1], t[3], Y));
    KEEP(f.sqr(t[2], t[3]));
    KEEP(f.add(t[3], t[3], t[3]));
    KEEP(f.add(t[3], t[3], t[3]));
    KEEP(f.add(t[3], t[3], t[3]));
    KEEP(f.sub(Y, t[3], Y));
    return s;
}

// (X2, Y2, Z2) = (X1, Y1, Z1) + (X2, Y2, Z2) by the addition formula, the
// infinity of either side chosen by mask.  P1 = P2 does not occur in the
// ladder; P1 = -P2 gives Z = 0 by itself.
int ctAdd(const ZQFieldOps &f, ZQFieldElement *X1, ZQFieldElement *Y1, ZQFieldElement *Z1, ZQFieldElement *X2,
          ZQFieldElement *Y2, ZQFieldElement *Z2, ZQFieldElement *const *t) {
    ZQFieldElement *X3 = t[6];
    ZQFieldElement *Y3 = t[7];
    ZQFieldElement *Z3 = t[8];
    int s = 0;
    // Brings both points to a common denominator: U1 = X1 Z2^2 and U2 = X2 Z1^2 in t[0] and t[1],
    // S1 = Y1 Z2^3 and S2 = Y2 Z1^3 in t[2] and t[3].
    KEEP(f.sqr(Z2, t[2]));
    KEEP(f.sqr(Z1, t[3]));
    KEEP(f.mul(X1, t[2], t[0]));
    KEEP(f.mul(X2, t[3], t[1]));
    KEEP(f.mul(Z2, t[2], t[4]));
    KEEP(f.mul(Z1, t[3], t[5]));
    KEEP(f.mul(Y1, t[4], t[2]));
    KEEP(f.mul(Y2, t[5], t[3]));
    // With H = U2 - U1 and R = S2 - S1: X3 = R^2 - 2 U1 H^2 - H^3, Y3 = R (U1 H^2 - X3) - S1 H^3,
    // Z3 = Z1 Z2 H. Equal points would give H = R = 0 and so a false infinity, which is why the
    // ladder must keep its two points apart.
    KEEP(f.sub(t[1], t[0], t[4]));
    KEEP(f.sub(t[3], t[2], t[5]));
    KEEP(f.sqr(t[4], t[1]));
    KEEP(f.mul(t[0], t[1], t[3]));
    KEEP(f.mul(t[1], t[4], t[0]));
    KEEP(f.sqr(t[5], X3));
    KEEP(f.sub(X3, t[3], X3));
    KEEP(f.sub(X3, t[3], X3));
    KEEP(f.sub(X3, t[0], X3));
    KEEP(f.sub(t[3], X3, t[1]));
    KEEP(f.mul(t[5], t[1], Y3));
    KEEP(f.mul(t[2], t[0], t[1]));
    KEEP(f.sub(Y3, t[1], Y3));
    KEEP(f.mul(Z1, t[4], t[1]));
    KEEP(f.mul(Z2, t[1], Z3));
    // The formula gives Z3 = 0 if either Z is zero, though the sum is then the other point. Both
    // masks are taken and all six copies made whatever the values; the second mask excludes the
    // first, so at most one replacement takes effect.
    const std::uint64_t oneAtInfinity = fpZeroMask(Z1);
    const std::uint64_t twoAtInfinity = fpZeroMask(Z2);
    fpCondCopy(X3, X2, oneAtInfinity);
    fpCondCopy(Y3, Y2, oneAtInfinity);
    fpCondCopy(Z3, Z2, oneAtInfinity);
    fpCondCopy(X3, X1, twoAtInfinity & ~oneAtInfinity);
    fpCondCopy(Y3, Y1, twoAtInfinity & ~oneAtInfinity);
    fpCondCopy(Z3, Z1, twoAtInfinity & ~oneAtInfinity);
    // The output goes through t[6] to t[8] because X2, Y2 and Z2 are still read by the formula and
    // by the copies above.
    KEEP(f.set(X3, X2));
    KEEP(f.set(Y3, Y2));
    KEEP(f.set(Z3, Z2));
    return s;
}

} // namespace

// Montgomery ladder with R1 - R0 = P throughout, over a number of steps fixed by the group order.
// p is taken as the affine (X, Y, 1); its Z is not read. result is written last, so it may be p
// itself.
int scalarMulConstTime(const ZQZ *k, const ZQEllipticCurveGroup *group, const ZQEllipticCurvePoint *p,
                       ZQEllipticCurvePoint *result) {
    const ErrorSite err(p->curve->libCtx, nullptr, kSource, "ZQEllipticCurvePointScalarMulConstTime");
    ZQField *field = p->X->field;
    // The masked copies and swaps work on limbs, so other fields are refused.
    if (!isLimbField(field))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const ZQZ *n = group->order;
    ZkU32 tBits = 0;
    int status = ZQZGetBitLength(n, &tBits);
    if (status != 0)
        return err.pass(status, __LINE__);
    // Room for one bit more than the order, since the scalar used below has bit tBits set: an
    // order of 255 bits takes 4 limbs, one of 256 bits takes 5.
    const std::uint32_t limbs = (tBits + 1 + 63) / 64;
    if (limbs > kMaxLimbs)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // k mod n, always reduced: a compare of the secret scalar to skip it
    // would branch on its value.  A non-negative k of at most twice n's
    // limbs is reduced in the limbs (fixed steps, no allocation); anything
    // else (a negative or wider k, a provider without the fixed-width
    // export) goes through the provider's reduction.
    u64 kl[kMaxLimbs] = {};
    u64 nl[kMaxLimbs] = {};
    u64 k1[kMaxLimbs];
    u64 k2[kMaxLimbs];
    if ((status = zToLimbs(n, limbs, nl)) != 0)
        return err.pass(status, __LINE__);
    if (!zModToLimbs(k, nl, limbs, kl)) {
        TempZ reduced;
        if ((status = reduced.make(k->ctx)) != 0 || (status = ZQZModReduce(k, n, reduced)) != 0 ||
            (status = zToLimbs(reduced, limbs, kl)) != 0)
            return err.pass(status, __LINE__);
    }
    // Taken before kl is replaced by k + n or k + 2n, after which a zero scalar could no longer be
    // told by a zero value.
    const std::uint64_t zeroScalar = zeroMask(kl, limbs);
    // k1 = k + n, k2 = k + 2n; the one with bit tBits set is kept.
    u64 c1 = 0;
    u64 c2 = 0;
    // Adding n or 2n leaves the multiple unchanged but fixes the length. With n = 11 and tBits =
    // 4, k = 7 gives 18 (10010), bit 4 set, and is kept; k = 3 gives 14, bit 4 clear, so 25
    // (11001) is used. Both sums are always computed.
    for (std::uint32_t j = 0; j < limbs; ++j) {
        u128 x = static_cast<u128>(kl[j]) + nl[j] + c1;
        k1[j] = static_cast<u64>(x);
        c1 = static_cast<u64>(x >> 64);
        x = static_cast<u128>(k1[j]) + nl[j] + c2;
        k2[j] = static_cast<u64>(x);
        c2 = static_cast<u64>(x >> 64);
    }
    // All ones when k + n has the bit, otherwise zero, so the choice below is made by masking and
    // not by a branch.
    const u64 useK1 = 0 - ((k1[tBits / 64] >> (tBits % 64)) & 1u);
    for (std::uint32_t j = 0; j < limbs; ++j)
        kl[j] = (k1[j] & useK1) | (k2[j] & ~useK1);
    // Either sum would reveal the scalar to anyone who knows n, so both are wiped as soon as the
    // choice is made.
    OPENSSL_cleanse(k1, sizeof(k1));
    OPENSSL_cleanse(k2, sizeof(k2));

    const ZQFieldOps &f = ops(field);
    const ZQFieldElement *a = p->curve->a;
    int aZero = 0;
    if ((status = ops(a).isZero(a, &aZero)) != 0)
        return err.pass(status, __LINE__);
    LadderState st;
    st.make(field);
    ZQFieldElement *X0 = st.e[0], *Y0 = st.e[1], *Z0 = st.e[2];
    ZQFieldElement *X1 = st.e[3], *Y1 = st.e[4], *Z1 = st.e[5];
    // ctAdd uses t[0] to t[8] and ctDouble t[0] to t[4]. t[9], which is st.e[15], is left free for
    // the zero needed at the end.
    ZQFieldElement *const *t = &st.e[6];
    int s = 0;
    // Starting from R0 = P and R1 = 2P accounts for the top bit, which is known to be set.
    KEEP(f.set(p->X, X0));
    KEEP(f.set(p->Y, Y0));
    KEEP(f.setOne(Z0));
    KEEP(f.set(p->X, X1));
    KEEP(f.set(p->Y, Y1));
    KEEP(f.setOne(Z1));
    KEEP(ctDouble(f, a, aZero != 0, X1, Y1, Z1, t));
    // For 18 (10010) the pair starts at (1, 2) and the bits 0, 0, 1, 0 lead to (2, 3), (4, 5), (9,
    // 10) and (18, 19) times P; with n = 11, 18P is 7P.
    for (std::uint32_t i = tBits; i-- > 0;) {
        // On a set bit the points trade places before and after the step, so the same addition and
        // doubling serve both bit values: R0 becomes the sum and R1 is doubled, instead of the
        // reverse.
        const u64 swap = 0 - ((kl[i / 64] >> (i % 64)) & 1u);
        fpCondSwap(X0, X1, swap);
        fpCondSwap(Y0, Y1, swap);
        fpCondSwap(Z0, Z1, swap);
        // The addition must come first, since it needs R0 before it is doubled; its sum goes into
        // the second point.
        KEEP(ctAdd(f, X0, Y0, Z0, X1, Y1, Z1, t));
        KEEP(ctDouble(f, a, aZero != 0, X0, Y0, Z0, t));
        fpCondSwap(X0, X1, swap);
        fpCondSwap(Y0, Y1, swap);
        fpCondSwap(Z0, Z1, swap);
    }
    OPENSSL_cleanse(kl, sizeof(kl));
    // k = 0 mod n: the ladder ran on n or 2n; the answer is infinity.
    ZQFieldElement *zero = st.e[15];
    KEEP(f.setZero(zero));
    // Done by mask for every scalar, so a zero scalar takes the same path as the others. Z = 0
    // alone marks infinity; the conversion to affine form follows.
    fpCondCopy(Z0, zero, zeroScalar);
    if (s != 0)
        return err.pass(s, __LINE__);
    // The affine form on the ladder's own point; result is written last.
    ZQEllipticCurvePoint acc{p->curve, X0, Y0, Z0};
    if ((s = ZQEllipticCurvePointJacobianToAffine(&acc, &acc)) != 0)
        return err.pass(s, __LINE__);
    return err.pass(ZQEllipticCurvePointSet(&acc, result), __LINE__);
}

} // namespace qbr::zq
