// zqBB1Comb.cpp - the fixed-sequence comb multiplication of fixed points of
// G1 and G2 by secret scalars (complete projective formulas, masked table
// scans).
#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/zqtk/bb/zq_bb1_comb.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"

namespace qbr::zq {

namespace {

// Upper limit on the comb width w. The table scans visit 2^w - 1 entries per column, so w = 8
// already means 255 masked reads for each selected entry.
constexpr int kMaxWindow = 8;

// A projective point (X : Y : Z), Z = 0 at infinity.
struct Proj {
    // The coordinates are homogeneous, so the affine point is (X / Z, Y / Z). The struct only
    // borrows its elements: copying a Proj gives a second view of the same storage.
    ZQFieldElement *X;
    ZQFieldElement *Y;
    ZQFieldElement *Z;
};

// Fresh elements of one prime field, destroyed at scope end.
class Elements {
public:
    explicit Elements(ZQField *f) : f_(f) {}
    // The elements held values of a secret's computation: cleared first.
    ~Elements() {
        for (unsigned i = 0; i < n_; ++i) {
            ops(f_).setZero(e_[i]);
            ops(f_).destroy(&e_[i]);
        }
    }
    Elements(const Elements &) = delete;
    Elements &operator=(const Elements &) = delete;
    // Raises the number of created elements to n, which must not exceed the 24 slots of e_. n_
    // advances only after a successful create, so after a failure the destructor releases exactly
    // the elements that exist.
    int make(unsigned n) {
        for (; n_ < n; ++n_) {
            const int status = ops(f_).create(f_, &e_[n_]);
            if (status != 0)
                return status;
        }
        return 0;
    }
    ZQFieldElement *operator[](unsigned i) const { return e_[i]; }

private:
    ZQField *f_;
    unsigned n_ = 0;
    ZQFieldElement *e_[24] = {};
};

// R = A + B (algorithm 7, a = 0); R may be A.  t holds 5 temporaries.
int completeAdd(const ZQFieldOps &f, const ZQFieldElement *b3, const Proj &A, const Proj &B, const Proj &R,
                ZQFieldElement *const *t) {
    // The caller must supply eight elements in t: t[0] to t[4] hold intermediates and t[5] to t[7]
    // build the result. None of them may be a coordinate of A or B.
    ZQFieldElement *t0 = t[0], *t1 = t[1], *t2 = t[2], *t3 = t[3], *t4 = t[4];
    ZQFieldElement *X3 = t[5], *Y3 = t[6], *Z3 = t[7];
    int s = 0;
    // Keeps the first failure and lets the later calls run, so the sequence of field operations
    // has no branch of its own. Only the status returned at the end tells whether R is meaningful.
    auto k = [&](int status) {
        if (s == 0)
            s = status;
    };
    k(mulFixed(A.X, B.X, t0));
    k(mulFixed(A.Y, B.Y, t1));
    k(mulFixed(A.Z, B.Z, t2));
    k(f.add(A.X, A.Y, t3));
    k(f.add(B.X, B.Y, t4));
    // Gets the cross term X1*Y2 + X2*Y1 with one multiplication: (X1 + Y1)(X2 + Y2) minus the
    // products already in t0 and t1. The same trick leaves Y1*Z2 + Y2*Z1 in t4 and X1*Z2 + X2*Z1
    // in Y3.
    k(mulFixed(t3, t4, t3));
    k(f.add(t0, t1, t4));
    k(f.sub(t3, t4, t3));
    k(f.add(A.Y, A.Z, t4));
    k(f.add(B.Y, B.Z, X3));
    k(mulFixed(t4, X3, t4));
    k(f.add(t1, t2, X3));
    k(f.sub(t4, X3, t4));
    k(f.add(A.X, A.Z, X3));
    k(f.add(B.X, B.Z, Y3));
    k(mulFixed(X3, Y3, X3));
    k(f.add(t0, t2, Y3));
    k(f.sub(X3, Y3, Y3));
    k(f.add(t0, t0, X3));
    k(f.add(X3, t0, t0));
    k(mulFixed(b3, t2, t2));
    // With t2 = 3b*Z1*Z2, Z3 becomes Y1*Y2 + t2 and t1 becomes Y1*Y2 - t2. Z3 must be formed
    // first, because the next step overwrites t1.
    k(f.add(t1, t2, Z3));
    k(f.sub(t1, t2, t1));
    k(mulFixed(b3, Y3, Y3));
    k(mulFixed(t4, Y3, X3));
    k(mulFixed(t3, t1, t2));
    k(f.sub(t2, X3, X3));
    k(mulFixed(Y3, t0, Y3));
    k(mulFixed(t1, Z3, t1));
    k(f.add(t1, Y3, Y3));
    k(mulFixed(t0, t3, t0));
    k(mulFixed(Z3, t4, Z3));
    k(f.add(Z3, t0, Z3));
    // The coordinates of A are read until the sums above are done, so the result is copied out
    // only here. That is what lets R be A. Adding infinity to itself runs the same steps and
    // yields (0 : 1 : 0) again.
    k(f.set(X3, R.X));
    k(f.set(Y3, R.Y));
    k(f.set(Z3, R.Z));
    return s;
}

// R = 2 A (algorithm 9, a = 0); R may be A.
int completeDouble(const ZQFieldOps &f, const ZQFieldElement *b3, const Proj &A, const Proj &R,
                   ZQFieldElement *const *t) {
    // Uses t[0] to t[2] and t[5] to t[7] of the same eight-element scratch array that completeAdd
    // takes.
    ZQFieldElement *t0 = t[0], *t1 = t[1], *t2 = t[2];
    ZQFieldElement *X3 = t[5], *Y3 = t[6], *Z3 = t[7];
    int s = 0;
    auto k = [&](int status) {
        if (s == 0)
            s = status;
    };
    k(sqrFixed(A.Y, t0));
    // Three doublings turn Y^2 into 8*Y^2, the factor shared by the new Z, 8*Y^3*Z, and by one
    // term of the new Y. For infinity Z is 0, so the result is infinity without a special case.
    k(f.add(t0, t0, Z3));
    k(f.add(Z3, Z3, Z3));
    k(f.add(Z3, Z3, Z3));
    k(mulFixed(A.Y, A.Z, t1));
    k(sqrFixed(A.Z, t2));
    k(mulFixed(b3, t2, t2));
    k(mulFixed(t2, Z3, X3));
    k(f.add(t0, t2, Y3));
    k(mulFixed(t1, Z3, Z3));
    // Triples 3b*Z^2 to 9b*Z^2 by additions, so that t0 becomes Y^2 - 9b*Z^2, a factor of both the
    // new X and the new Y.
    k(f.add(t2, t2, t1));
    k(f.add(t1, t2, t2));
    k(f.sub(t0, t2, t0));
    k(mulFixed(t0, Y3, Y3));
    k(f.add(X3, Y3, Y3));
    k(mulFixed(A.X, A.Y, t1));
    k(mulFixed(t0, t1, X3));
    k(f.add(X3, X3, X3));
    k(f.set(X3, R.X));
    k(f.set(Y3, R.Y));
    k(f.set(Z3, R.Z));
    return s;
}

// The scalar as m bits, least significant first, in a fixed-width buffer.
int scalarBits(const ZQZ *k, std::uint32_t bytes, unsigned char *out, unsigned char *scratch) {
    // Both buffers must have room for bytes octets. A scalar 0x0123 arrives in scratch as 01 23
    // with length 2 and leaves out as 23 01 followed by zeros, so a short scalar can be read at
    // high bit positions too. A scalar too long for the buffer is reported as invalid input.
    ZkU32 sign = 0;
    ZkU32 length = 0;
    std::memset(scratch, 0, bytes);
    int status = ZQZQZToOctetString(k, &sign, scratch, bytes, &length);
    if (status != 0)
        return status == ZK_ERROR_BUFFER_TOO_SMALL ? ZK_ERROR_INVALID_INPUT : status;
    // right-align the big-endian octets, then reverse into little-endian
    std::memset(out, 0, bytes);
    for (ZkU32 i = 0; i < length; ++i)
        out[i] = scratch[length - 1 - i];
    return 0;
}

// Bit 10, for example, is bit 2 of octet 1. The caller must keep i below eight times the buffer
// length.
inline unsigned bitAt(const unsigned char *le, std::uint32_t i) { return (le[i / 8] >> (i % 8)) & 1u; }

// sel = entry idx of the table (0: infinity, 1: the base, e: table[e - 2]),
// reading every entry.
void select(const ZQEllipticCurvePoint *base, ZQPrecompTable *table, unsigned n, unsigned idx, const Proj &sel,
            const ZQFieldElement *zero, const ZQFieldElement *one) {
    // infinity (0 : 1 : 0)
    condCopy(sel.X, zero, ~std::uint64_t{0});
    // Infinity is loaded first, so index 0, which matches no e in the loop below, leaves it in
    // place.
    condCopy(sel.Y, one, ~std::uint64_t{0});
    condCopy(sel.Z, zero, ~std::uint64_t{0});
    for (unsigned e = 1; e < n; ++e) {
        const std::uint64_t diff = static_cast<std::uint64_t>(idx ^ e);
        // Gives all ones when idx equals e and zero otherwise. Equal values make diff 0, and diff
        // - 1 wraps so that its top bit is set; idx = 5 and e = 4 give diff = 1, and the top bit
        // of 0 is clear.
        const std::uint64_t mask = 0 - ((diff - 1) >> 63);
        const ZQEllipticCurvePoint *entry = e == 1 ? base : table[e - 2];
        condCopy(sel.X, entry->X, mask);
        condCopy(sel.Y, entry->Y, mask);
        // The Z of the entry is not read but taken as 1, so the base and the table points must be
        // affine.
        condCopy(sel.Z, one, mask);
    }
}

} // namespace

// Computes k1*P1, plus k2*P2 when P2 is given, using one accumulator for both. Entry e of a table
// must be the sum of 2^(i*d)*P over the set bits i of e, with d as computed below; with d = 64,
// entry 5 is P + 2^128*P. result is written only after the last table read.
int combMulFixedSequence(const ZQEllipticCurveGroup *group, int w, int m, const ZQZ *k1,
                         const ZQEllipticCurvePoint *P1, ZQPrecompTable *table1, const ZQZ *k2,
                         const ZQEllipticCurvePoint *P2, ZQPrecompTable *table2, ZQEllipticCurvePoint *result) {
    ZQField *F = group->field;
    if (!isLimbTower(F) || w < 2 || w > kMaxWindow || m < 1 || table1 == nullptr ||
        (P2 != nullptr && (table2 == nullptr || k2 == nullptr)))
        return ZK_ERROR_INVALID_INPUT;
    const ZQFieldOps &f = ops(F);
    int aZero = 0;
    int status = f.isZero(group->curve->a, &aZero);
    if (status != 0)
        return status;
    // The addition and doubling formulas have no term for the curve coefficient a, so they hold
    // only for a = 0.
    if (aZero == 0)
        return ZK_ERROR_INVALID_INPUT;
    const unsigned n = 1u << w;
    // Number of comb columns, rounded up so that w rows of d bits cover m bits. For m = 254 and w
    // = 4, d is 64, the comb spans 256 bits, and bytes is 33.
    const int d = (m + w - 1) / w;
    const std::uint32_t bytes = static_cast<std::uint32_t>((d * w + 7) / 8 + 1);
    SecureBuffer bits(F->libCtx->memory);
    if (!bits.allocate(4 * bytes, "ZQBB1CombFixedSequence", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return ZK_ERROR_MEMORY;
    unsigned char *b1 = bits.data();
    unsigned char *b2 = bits.data() + bytes;
    unsigned char *scratch = bits.data() + 2 * bytes;
    if ((status = scalarBits(k1, bytes, b1, scratch)) != 0)
        return status;
    if (P2 != nullptr && (status = scalarBits(k2, bytes, b2, scratch)) != 0)
        return status;
    Elements el(F);
    if ((status = el.make(20)) != 0)
        return status;
    const Proj acc{el[8], el[9], el[10]};
    const Proj sel{el[11], el[12], el[13]};
    ZQFieldElement *zero = el[14];
    ZQFieldElement *one = el[15];
    ZQFieldElement *b3 = el[16];
    ZQFieldElement *tmp[8] = {el[0], el[1], el[2], el[3], el[4], el[5], el[6], el[7]};
    int s = 0;
    auto k = [&](int st) {
        if (s == 0)
            s = st;
    };
    k(f.setZero(zero));
    k(f.setOne(one));
    // The formulas take 3b rather than b; it is formed once here by two additions.
    k(f.add(group->curve->b, group->curve->b, b3));
    k(f.add(b3, group->curve->b, b3));
    k(f.setZero(acc.X));
    k(f.setOne(acc.Y));
    k(f.setZero(acc.Z));
    // Each column costs one doubling, shared by both scalars, and one addition per scalar even
    // when the index is 0. Starting from infinity makes the first doubling harmless. Only a field
    // error ends the loop early.
    for (int col = d - 1; col >= 0 && s == 0; --col) {
        k(completeDouble(f, b3, acc, acc, tmp));
        for (int which = 0; which < (P2 != nullptr ? 2 : 1); ++which) {
            const unsigned char *kb = which == 0 ? b1 : b2;
            unsigned idx = 0;
            // Collects one bit from each row of the comb. With w = 4, d = 64 and col = 3, these
            // are scalar bits 3, 67, 131 and 195.
            for (int i = 0; i < w; ++i)
                idx |= bitAt(kb, static_cast<std::uint32_t>(col + i * d)) << i;
            select(which == 0 ? P1 : P2, which == 0 ? table1 : table2, n, idx, sel, zero, one);
            k(completeAdd(f, b3, acc, sel, acc, tmp));
        }
    }
    // Comes before the status check so that the bits of both scalars are also wiped when the loop
    // failed.
    OPENSSL_cleanse(b1, 2 * bytes);
    if (s != 0)
        return s;
    // affine: (X / Z, Y / Z), or infinity (the result is public)
    int atInfinity = 0;
    if ((status = f.isZero(acc.Z, &atInfinity)) != 0)
        return status;
    // Infinity has Z = 0, which has no inverse, so it must be handled before the inversion.
    if (atInfinity != 0)
        return ZQEllipticCurvePointSetZero(result);
    ZQFieldElement *zi = el[17];
    k(f.inv(acc.Z, zi));
    k(mulFixed(acc.X, zi, result->X));
    k(mulFixed(acc.Y, zi, result->Y));
    k(f.setOne(result->Z));
    return s;
}

// Needs no precomputed table: it does one doubling and one addition for each bit of the group
// order. P may have a Z other than 1, since its Z is copied and used, unlike in the comb.
int mulFixedSequence(const ZQEllipticCurveGroup *group, const ZQZ *k, const ZQEllipticCurvePoint *P,
                     ZQEllipticCurvePoint *result) {
    ZQField *F = group->field;
    if (!isLimbTower(F))
        return ZK_ERROR_INVALID_INPUT;
    const ZQFieldOps &f = ops(F);
    int aZero = 0;
    int status = f.isZero(group->curve->a, &aZero);
    if (status != 0)
        return status;
    if (aZero == 0)
        return ZK_ERROR_INVALID_INPUT;
    ZkU32 m = 0;
    if ((status = ZQZGetBitLength(group->order, &m)) != 0)
        return status;
    // The reduced scalar is below the order and so fits in m bits; the buffer holds it twice, as
    // bits and as scratch.
    const std::uint32_t bytes = (m + 7) / 8 + 1;
    SecureBuffer bits(F->libCtx->memory);
    if (!bits.allocate(2 * bytes, "ZQBB1MulFixedSequence", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return ZK_ERROR_MEMORY;
    // k mod the order, always through the reduction
    TempZ reduced;
    if ((status = reduced.make(k->ctx)) != 0 || (status = ZQZModReduce(k, group->order, reduced)) != 0)
        return status;
    status = scalarBits(reduced, bytes, bits.data(), bits.data() + bytes);
    // Cleared before the status is examined, so the reduced scalar is wiped on both paths.
    ZQZSetZero(reduced);
    if (status != 0)
        return status;
    Elements el(F);
    if ((status = el.make(18)) != 0)
        return status;
    const Proj acc{el[8], el[9], el[10]};
    // The addition goes to a separate point, because acc must survive unchanged when the bit is 0.
    const Proj sum{el[11], el[12], el[13]};
    const Proj base{el[14], el[15], el[16]};
    ZQFieldElement *b3 = el[17];
    ZQFieldElement *tmp[8] = {el[0], el[1], el[2], el[3], el[4], el[5], el[6], el[7]};
    int s = 0;
    auto k2 = [&](int st) {
        if (s == 0)
            s = st;
    };
    k2(f.add(group->curve->b, group->curve->b, b3));
    k2(f.add(b3, group->curve->b, b3));
    k2(f.set(P->X, base.X));
    k2(f.set(P->Y, base.Y));
    k2(f.set(P->Z, base.Z));
    k2(f.setZero(acc.X));
    k2(f.setOne(acc.Y));
    k2(f.setZero(acc.Z));
    // double and add always: the sum is kept where the bit is set
    for (std::uint32_t i = m; i-- > 0 && s == 0;) {
        k2(completeDouble(f, b3, acc, acc, tmp));
        k2(completeAdd(f, b3, acc, base, sum, tmp));
        const std::uint64_t mask = 0 - static_cast<std::uint64_t>(bitAt(bits.data(), i));
        condCopy(acc.X, sum.X, mask);
        condCopy(acc.Y, sum.Y, mask);
        condCopy(acc.Z, sum.Z, mask);
    }
    OPENSSL_cleanse(bits.data(), 2 * bytes);
    if (s != 0)
        return s;
    int atInfinity = 0;
    if ((status = f.isZero(acc.Z, &atInfinity)) != 0)
        return status;
    if (atInfinity != 0)
        return ZQEllipticCurvePointSetZero(result);
    // The last sum is no longer needed, so its X serves as storage for the inverse.
    ZQFieldElement *zi = sum.X;
    k2(f.inv(acc.Z, zi));
    k2(mulFixed(acc.X, zi, result->X));
    k2(mulFixed(acc.Y, zi, result->Y));
    k2(f.setOne(result->Z));
    return s;
}

// Raises a to the power e with the same column layout as the point comb, with products in place of
// sums. The squaring used holds for unitary a, which the caller must ensure. Table entry j - 2
// must be the product of a^(2^(i*d)) over the set bits i of j. *done becomes 1 only when r holds
// the result.
int powCombUnitaryFixedSequence(int *done, const ZQFieldElement *a, const ZQZ *e, int w, int m,
                                ZQFieldElement *const *table, ZQFieldElement *r) {
    *done = 0;
    ZQField *F = a->field;
    if (!isLimbTower(F) || !isSexticLayout(F) || w < 2 || w > kMaxWindow || m < 1 || table == nullptr)
        return ZK_ERROR_INVALID_INPUT;
    const unsigned n = 1u << w;
    const int d = (m + w - 1) / w;
    const std::uint32_t bytes = static_cast<std::uint32_t>((d * w + 7) / 8 + 1);
    SecureBuffer bits(F->libCtx->memory);
    if (!bits.allocate(2 * bytes, "ZQBB1PowCombFixedSequence", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return ZK_ERROR_MEMORY;
    unsigned char *eb = bits.data();
    unsigned char *scratch = bits.data() + bytes;
    {
        ZkU32 sign = 0;
        ZkU32 length = 0;
        std::memset(scratch, 0, bytes);
        int status = ZQZQZToOctetString(e, &sign, scratch, bytes, &length);
        if (status != 0)
            return status == ZK_ERROR_BUFFER_TOO_SMALL ? ZK_ERROR_INVALID_INPUT : status;
        std::memset(eb, 0, bytes);
        for (ZkU32 i = 0; i < length; ++i)
            eb[i] = scratch[length - 1 - i];
        OPENSSL_cleanse(scratch, bytes);
        // a non-zero sign of a non-zero e; bits beyond the comb's d*w
        unsigned char high = 0;
        // The loop below reads only d*w bits, so an exponent with higher bits would give a wrong
        // power. With d*w = 256 and 33 octets, this gathers bits 256 to 263.
        for (std::uint32_t i = static_cast<std::uint32_t>(d * w); i < 8 * bytes; ++i)
            high |= static_cast<unsigned char>(bitAt(eb, i));
        unsigned char any = 0;
        for (std::uint32_t i = 0; i < bytes; ++i)
            any |= eb[i];
        // A sign on a zero exponent is accepted; a negative non-zero one is rejected.
        if (high != 0 || (sign != 0 && any != 0)) {
            OPENSSL_cleanse(eb, bytes);
            return ZK_ERROR_INVALID_INPUT;
        }
    }
    const ZQFieldOps &f = ops(F);
    OwnedElement acc, sel;
    int status = acc.make(F);
    if (status == 0)
        status = sel.make(F);
    if (status == 0)
        status = f.setOne(acc);
    // The unitary squaring on flat limbs where the field has it, else the
    // field's fixed squaring (operations replaced, as the tests' traces
    // do): chosen by the field alone, and by the first squaring.
    int flatStatus = 0;
    bool flat = false;
    if (status == 0) {
        // acc is 1 here, so this squaring leaves its value alone and serves to find out which
        // method the field supports.
        flat = flatUnitarySqr(acc, acc, nullptr, nullptr, &flatStatus);
        status = flat ? flatStatus : sqrFixed(acc, acc);
    }
    for (int col = d - 1; col >= 0 && status == 0; --col) {
        // The squaring for the top column was already done by the probe above, which keeps the
        // total at d.
        if (col != d - 1) {
            if (flat) {
                flatUnitarySqr(acc, acc, nullptr, nullptr, &flatStatus);
                status = flatStatus;
            } else {
                status = sqrFixed(acc, acc);
            }
        }
        unsigned idx = 0;
        for (int i = 0; i < w; ++i)
            idx |= bitAt(eb, static_cast<std::uint32_t>(col + i * d)) << i;
        // entry 0 is 1, entry 1 is a, entry j >= 2 is table[j - 2]
        if (status == 0)
            status = f.setOne(sel);
        // Index 0 matches no j and leaves sel at 1, so the multiplication below is done for that
        // column as well.
        for (unsigned j = 1; j < n; ++j) {
            const std::uint64_t diff = static_cast<std::uint64_t>(idx ^ j);
            condCopy(sel, j == 1 ? a : table[j - 2], 0 - ((diff - 1) >> 63));
        }
        idx = 0;
        if (status == 0)
            status = mulFixed(acc, sel, acc);
    }
    OPENSSL_cleanse(eb, bytes);
    if (status == 0)
        status = f.set(acc, r);
    // Overwrites the values derived from the exponent before the elements are released. The null
    // tests cover a make that failed earlier.
    if (acc.get() != nullptr)
        f.setOne(acc);
    if (sel.get() != nullptr)
        f.setOne(sel);
    if (status == 0)
        *done = 1;
    return status;
}

} // namespace qbr::zq
