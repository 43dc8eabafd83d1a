// zqFieldPow.cpp - exponentiation of field elements, written once over the
// element operations so that it serves every field of a tower: the general
// binary method, comb and sliding-window tables, Shamir's method, the
// unitary family of degree-6 extensions and a fixed-sequence power for
// secret exponents.
#include <cstring>

#include <openssl/crypto.h>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"

namespace qbr::zq {

namespace {

constexpr const char *kSource = "qbr-core/crypto/zqtk/fields/zqField";
constexpr int kMaxWidth = 30; // 2^w must fit in 32 bits

// The magnitude of an exponent as big-endian bytes, with its sign.
class Exponent {
public:
    // The context is used for the heap block only, which load() needs when the value does not fit
    // in inline_.
    explicit Exponent(ZkMemoryCtx *memory) : heap_(memory) {}
    // The exponent may be secret, so its bytes are wiped from the stack when the object goes.
    ~Exponent() { OPENSSL_cleanse(inline_, sizeof(inline_)); }
    Exponent(const Exponent &) = delete;
    Exponent &operator=(const Exponent &) = delete;

    // Loaded into at least minBytes bytes (left-padded).
    int load(const ZQZ *e, ZkU32 minBytes = 0) {
        ZkU32 length = 0;
        int status = ZQZGetBitLength(e, &bits_);
        if (status == 0)
            status = byteLength(e, &length);
        if (status != 0)
            return status;
        // A caller that must not let the length of e show passes minBytes from a public bound. The
        // extra leading bytes are zero and leave the value unchanged.
        size_ = length > minBytes ? length : minBytes;
        // Up to 1024 bytes, an exponent of 8192 bits, stay in the object and need no allocation.
        // Otherwise bytes_ points into heap_, so it is valid for as long as this object lives.
        if (size_ <= sizeof(inline_)) {
            bytes_ = inline_;
        } else {
            if (!heap_.allocate(size_, "ZQFieldElementPow", __LINE__))
                return ZK_ERROR_MEMORY;
            bytes_ = heap_.data();
        }
        // The octets are written at the right-hand end, so the padding in front of them has to be
        // cleared first. With length 2 and size_ 32, bytes 0 to 29 stay zero and the value sits in
        // bytes 30 and 31.
        std::memset(bytes_, 0, size_);
        ZkU32 sign = 0;
        status = ZQZQZToOctetString(e, &sign, bytes_ + (size_ - length), length, &length);
        // Zero counts as non-negative whatever sign is reported, so callers do not invert for it.
        negative_ = sign != 0 && bits_ != 0;
        return status;
    }
    ZkU32 bits() const { return bits_; }
    bool negative() const { return negative_; }
    // Bit 0 is the least significant. With size_ 2, bit 9 is bit 1 of bytes_[0]. Positions past
    // the loaded bytes read as 0, which powComb and the Shamir loop rely on when they ask for bits
    // above a short exponent.
    unsigned bit(ZkU32 i) const {
        if (i >= size_ * 8)
            return 0;
        return (bytes_[size_ - 1 - i / 8] >> (i % 8)) & 1u;
    }
    unsigned nibble(ZkU32 i) const { // bits 4i .. 4i + 3
        return bit(4 * i) | (bit(4 * i + 1) << 1) | (bit(4 * i + 2) << 2) | (bit(4 * i + 3) << 3);
    }

private:
    qbr::SecureBuffer heap_;
    unsigned char inline_[1024] = {};
    unsigned char *bytes_ = inline_;
    ZkU32 size_ = 0;
    ZkU32 bits_ = 0;
    bool negative_ = false;
};

// Progress of the unitary family: each step adds one to the counter and
// reports it; the counter is written back when the object goes.
class Progress {
public:
    // Counting goes on from the caller's value, so several calls can share one running counter. A
    // null counter starts from 0 and nothing is written back.
    Progress(ZkSurrenderCtx *surrender, int code, int *counter)
        : surrender_(surrender), code_(code), counter_(counter), count_(counter != nullptr ? *counter : 0) {}
    ~Progress() {
        // This runs on error and abort paths too, so the caller's counter shows the steps taken up
        // to that point.
        if (counter_ != nullptr)
            *counter_ = count_;
    }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    // A nonzero return comes from the callback and asks for the operation to stop. Callers hand it
    // back as it is, without passing it through their ErrorSite.
    int step() {
        ++count_;
        // Without a callback the step is still counted, so the counter advances the same way
        // whether or not anyone listens.
        if (surrender_ == nullptr || surrender_->surrender == nullptr)
            return 0;
        surrender_->progress.operation = code_;
        surrender_->progress.detail = 0;
        surrender_->progress.stage = count_;
        return surrender_->surrender(surrender_->ctx, surrender_->appData, &surrender_->progress);
    }

private:
    ZkSurrenderCtx *surrender_;
    int code_;
    int *counter_;
    int count_;
};

inline ZQFieldElement *co(const ZQFieldElement *e, unsigned i) { return e->coefficients[i]; }

// r = conj(a) = g - h w for a = g + h w.
int conjugate(const ZQFieldElement *a, ZQFieldElement *r) {
    // For a unitary element a * conj(a) = 1, so this stands in for an inversion at the cost of one
    // negation in the subfield. Both halves are handled separately, and powComb and powNaf call it
    // with a == r.
    const ZQFieldOps &k = ops(a->field->subfield);
    int status = k.set(co(a, 0), co(r, 0));
    if (status == 0)
        status = k.neg(co(a, 1), co(r, 1));
    return status;
}

// The table of count entries of a's field, each created; NULL-filled on
// failure after releasing what was made.
int newTable(const ZQFieldElement *a, std::uint64_t count, ZQFieldElement ***table, const char *function) {
    ZkMemoryCtx *memory = a->field->libCtx->memory;
    const std::uint64_t bytes = count * sizeof(ZQFieldElement *);
    // The allocator takes a 32-bit size, so the product is formed in 64 bits and checked before
    // the cast. With 8-byte pointers a comb table of width 29 takes (2^29 - 2) * 8 = 2^32 - 16
    // bytes and passes, while width 30 is refused here.
    if (count == 0 || bytes > 0xFFFFFFFFu)
        return ZK_ERROR_MEMORY;
    auto *t = static_cast<ZQFieldElement **>(
        qbr::tableAlloc(memory, static_cast<std::uint32_t>(bytes), ZK_MEM_FLAG_OWNED_COPY, function, __LINE__));
    if (t == nullptr)
        return ZK_ERROR_MEMORY;
    std::memset(t, 0, static_cast<std::size_t>(bytes));
    for (std::uint64_t i = 0; i < count; ++i) {
        const int status = ops(a).create(a->field, &t[i]);
        if (status != 0) {
            // Entries 0 to i - 1 were created and are destroyed. Entry i failed in create and is
            // left alone.
            for (std::uint64_t j = 0; j < i; ++j)
                ops(t[j]).destroy(&t[j]);
            qbr::wipeFree(memory, t);
            return status;
        }
    }
    *table = t;
    // The caller's pointer is set on success only, so a failed build leaves it as it was.
    return 0;
}

// The count must be the one the table was built with, because the array does not record its own
// length. Callers derive it again from the width.
void freeTable(ZQFieldElement ***table, std::uint64_t count) {
    if (table == nullptr || *table == nullptr)
        return;
    ZQFieldElement **t = *table;
    ZkMemoryCtx *memory = nullptr;
    for (std::uint64_t i = 0; i < count; ++i)
        if (t[i] != nullptr) {
            // The context is not passed in, so it is taken from an entry's field. It must be read
            // before destroy, which clears away the entry it comes from.
            memory = t[i]->field->libCtx->memory;
            ops(t[i]).destroy(&t[i]);
        }
    if (memory != nullptr)
        qbr::wipeFree(memory, t);
    *table = nullptr;
}

// How a table method squares: the field's own squaring or the unitary one
// (with or without progress).
struct Squarer {
    // Unitary squaring gives the right result for unitary elements in the sextic layout only. The
    // default is the field's own squaring.
    bool unitary = false;
    // This is used with unitary squaring alone; null means that the squarings report nothing.
    Progress *progress = nullptr;
    int operator()(const ZQFieldElement *a, ZQFieldElement *r) const;
};

// Declared ahead because Squarer calls it. The default for fixed belongs here and must not be
// repeated at the definition.
int unitarySquare(const ZQFieldElement *a, ZQFieldElement *r, Progress *progress, bool fixed = false);

int Squarer::operator()(const ZQFieldElement *a, ZQFieldElement *r) const {
    return unitary ? unitarySquare(a, r, progress) : ops(a).sqr(a, r);
}

// ---- general method ----

int powGen(const ZQFieldElement *a, const ZQZ *e, ZQFieldElement *r) {
    // Bits are taken from the lowest up: t[1] holds a^(2^i) and t[0] the product of the powers
    // whose bit is set. For e = 6 (110 in binary) the loop skips a, multiplies by a^2, then by
    // a^4. For e = 0 it does not run and the result is 1.
    const ErrorSite err = site(a->field->libCtx, kSource, "ZQFieldElementPowGen");
    const ZQFieldOps &f = ops(a);
    Exponent x(a->field->libCtx->memory);
    Temps t;
    int status = x.load(e);
    if (status == 0)
        status = t.fresh(a->field, 2);
    if (status == 0)
        status = f.setOne(t[0]);
    // For a negative exponent the base is inverted once at the start, and the loop then works on
    // the magnitude.
    if (status == 0)
        status = x.negative() ? f.inv(a, t[1]) : f.set(a, t[1]);
    for (ZkU32 i = 0; i < x.bits() && status == 0; ++i) {
        if (x.bit(i) != 0)
            status = f.mul(t[1], t[0], t[0]);
        // No squaring follows the top bit, since its result would not be used.
        if (status == 0 && i + 1 < x.bits())
            status = f.sqr(t[1], t[1]);
    }
    // r is written last, from a temporary, so it may be the same element as a.
    if (status == 0)
        status = f.set(t[0], r);
    return err.pass(status, __LINE__);
}

// ---- comb ----

int buildComb(const ZQFieldElement *a, ZkU32 w, ZkU32 b, ZQFieldElement ***table, const Squarer &square,
              const char *function) {
    const ErrorSite err = site(a->field->libCtx, kSource, function);
    // A width outside the range is reported as a memory error, as in the other table builders and
    // table powers here.
    if (w < 2 || w > static_cast<ZkU32>(kMaxWidth))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // The table is indexed by a column value j from 0 to n - 1. Entries for j = 0 (the value 1)
    // and j = 1 (a itself) are not stored, so n - 2 elements remain and column j is at t[j - 2].
    const std::uint64_t n = std::uint64_t{1} << w;
    // The exponent is split into w rows of d bits, rounded up so that w * d covers b. Table and
    // power must use the same w and b, or the entries stand for other powers.
    const ZkU32 d = (b + w - 1) / w;
    ZQFieldElement **t = nullptr;
    int status = newTable(a, n - 2, &t, function);
    if (status != 0)
        return status == ZK_ERROR_MEMORY ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
    const ZQFieldOps &f = ops(a);
    Temps work;
    status = work.fresh(a->field, 1);
    if (status == 0)
        status = f.set(a, work[0]);
    // First the single-bit entries: d squarings in each round take work[0] from a^(2^((j-1) d)) to
    // a^(2^(j d)), stored for column value 2^j. With w = 2 and b = 4, d is 2 and t[0] becomes a^4.
    for (ZkU32 j = 1; j < w && status == 0; ++j) {
        for (ZkU32 i = 0; i < d && status == 0; ++i)
            status = square(work[0], work[0]);
        if (status == 0)
            status = f.set(work[0], t[(std::uint64_t{1} << j) - 2]);
    }
    // The remaining entries are products of the single-bit ones, so the loop above must be done
    // first. With w = 2 and b = 4, j = 3 gives a * a^4 = a^5 in t[1].
    for (std::uint64_t j = 3; j < n && status == 0; ++j) {
        if ((j & (j - 1)) == 0)
            continue; // a^(2^(k d)) itself, stored above
        status = f.setOne(work[0]);
        // Bit k of j selects a^(2^(k d)). Row 0 is a itself, which has no table entry.
        for (ZkU32 k = 0; k < w && status == 0; ++k)
            if (((j >> k) & 1u) != 0)
                status = f.mul(work[0], k == 0 ? a : t[(std::uint64_t{1} << k) - 2], work[0]);
        if (status == 0)
            status = f.set(work[0], t[j - 2]);
    }
    if (status != 0) {
        // All n - 2 entries exist by now, whether filled or not, so the whole table is released.
        freeTable(&t, n - 2);
        return err.pass(status, __LINE__);
    }
    *table = t;
    return 0;
}

int powComb(const ZQFieldElement *a, const ZQZ *e, int w, int b, ZQFieldElement *const *table, ZQFieldElement *r,
            const Squarer &square, Progress *progress, const char *function) {
    const ErrorSite err = site(a->field->libCtx, kSource, function);
    if (w < 2 || w > kMaxWidth)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (b < 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const ZQFieldOps &f = ops(a);
    // One step is reported before any work, so a caller can stop the power at once.
    int status = progress != nullptr ? progress->step() : 0;
    if (status != 0)
        return status;
    Exponent x(a->field->libCtx->memory);
    if ((status = x.load(e)) != 0)
        return err.pass(status, __LINE__);
    // The table covers b bits. A longer exponent would lose its upper bits in the columns, so it
    // is refused.
    if (x.bits() > static_cast<ZkU32>(b))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const ZkU32 uw = static_cast<ZkU32>(w);
    const ZkU32 d = (static_cast<ZkU32>(b) + uw - 1) / uw;
    Temps acc;
    if ((status = acc.fresh(a->field, 1)) != 0 || (status = f.setOne(acc[0])) != 0)
        return err.pass(status, __LINE__);
    // Columns run from the highest down. With w = 2, b = 4 and e = 11 (1011 in binary), column 1
    // holds bits 1 and 3, so j = 3 and acc is a^5. Column 0 squares to a^10, then bits 0 and 2
    // give j = 1 and acc becomes a^11.
    for (ZkU32 col = d; col-- > 0;) {
        if (progress != nullptr && (status = progress->step()) != 0)
            return status;
        // With progress the squaring may return the callback's own stop value, which is passed on
        // as it is. Without progress a nonzero status is a field error.
        if ((status = square(acc[0], acc[0])) != 0)
            return progress != nullptr ? status : err.pass(status, __LINE__);
        std::uint64_t j = 0;
        // Row k contributes bit col + k * d. When w * d is larger than b the top positions lie
        // beyond the exponent and read as 0.
        for (ZkU32 k = 0; k < uw; ++k)
            j |= static_cast<std::uint64_t>(x.bit(col + k * d)) << k;
        // A zero column needs no product. The choice depends on the exponent's bits, so the
        // sequence of operations varies with e.
        if (j == 1)
            status = f.mul(acc[0], a, acc[0]);
        else if (j >= 2)
            status = f.mul(acc[0], table[j - 2], acc[0]);
        if (status != 0)
            return err.pass(status, __LINE__);
    }
    // The table holds positive powers, so the sign is applied to the result: by conjugation for
    // unitary elements, by a field inversion otherwise.
    if (x.negative())
        status = square.unitary ? conjugate(acc[0], acc[0]) : f.inv(acc[0], acc[0]);
    if (status == 0)
        status = f.set(acc[0], r);
    return err.pass(status, __LINE__);
}

// ---- sliding window ----

int buildSliding(const ZQFieldElement *a, int w, ZQFieldElement ***table) {
    const ErrorSite err = site(a->field->libCtx, kSource, "ZQFieldElementBuildPrecompTableSlidingWindow");
    if (w < 2 || w > kMaxWidth)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // A window is trimmed to an odd value below 2^w, so only the odd powers from a^3 on are kept
    // and t[i] = a^(2i + 3). Width 3 gives three entries: a^3, a^5 and a^7.
    const std::uint64_t n = (std::uint64_t{1} << (w - 1)) - 1;
    ZQFieldElement **t = nullptr;
    int status = newTable(a, n, &t, "ZQFieldElementBuildPrecompTableSlidingWindow");
    if (status != 0)
        return status == ZK_ERROR_MEMORY ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
    const ZQFieldOps &f = ops(a);
    Temps sq;
    status = sq.fresh(a->field, 1);
    if (status == 0)
        status = f.sqr(a, sq[0]);
    if (status == 0)
        status = f.mul(a, sq[0], t[0]);
    // Each entry is the one before times a^2, so the order of filling matters.
    for (std::uint64_t i = 1; i < n && status == 0; ++i)
        status = f.mul(t[i - 1], sq[0], t[i]);
    if (status != 0) {
        freeTable(&t, n);
        return err.pass(status, __LINE__);
    }
    *table = t;
    return 0;
}

int powSliding(const ZQFieldElement *a, const ZQZ *e, int w, ZQFieldElement *const *table, ZQFieldElement *r,
               bool invertResult) {
    const ErrorSite err = site(a->field->libCtx, kSource, "ZQFieldElementPowSlidingWindowTableInput");
    if (w < 2 || w > kMaxWidth)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    const ZQFieldOps &f = ops(a);
    Exponent x(a->field->libCtx->memory);
    Temps acc;
    int status = x.load(e);
    if (status == 0)
        status = acc.fresh(a->field, 1);
    if (status == 0)
        status = f.setOne(acc[0]);
    // The index is signed because the loop ends when it falls below 0. A zero exponent starts at
    // -1 and yields 1.
    long i = static_cast<long>(x.bits()) - 1;
    while (i >= 0 && status == 0) {
        if (x.bit(static_cast<ZkU32>(i)) == 0) {
            status = f.sqr(acc[0], acc[0]);
            --i;
            continue;
        }
        // The window starts at the set bit i and spans at most w bits, cut off at bit 0. For e =
        // 23 (10111 in binary) and w = 3 the first window is bits 4 to 2, value 5, and the second
        // is bits 1 and 0, value 3. The result is a^(5 * 4 + 3) = a^23.
        long j = i - w + 1 > 0 ? i - w + 1 : 0;
        // Trailing zeros are dropped to make the value odd. The loop stops at i at the latest,
        // since that bit is set.
        while (x.bit(static_cast<ZkU32>(j)) == 0)
            ++j;
        // One squaring for each bit in the window makes room for its value in the exponent of acc.
        for (long s = 0; s < i - j + 1 && status == 0; ++s)
            status = f.sqr(acc[0], acc[0]);
        std::uint64_t v = 0;
        for (long k = i; k >= j; --k)
            v = (v << 1) | x.bit(static_cast<ZkU32>(k));
        // The value v is odd: 1 uses a itself, 3 is table[0], 5 is table[1].
        if (status == 0)
            status = f.mul(acc[0], v == 1 ? a : table[(v - 3) / 2], acc[0]);
        i = j - 1;
    }
    // invertResult is false when the caller has already inverted the base and passes the
    // magnitude.
    if (status == 0 && x.negative() && invertResult)
        status = f.inv(acc[0], acc[0]);
    if (status == 0)
        status = f.set(acc[0], r);
    return err.pass(status, __LINE__);
}

// ---- unitary family ----

// a^2 for unitary a = g + h w (g, h in K = B[v]/(v^3 - c)); the products
// by c are B's constantMul with K as the field.  fixed: the products of B
// without their shortcuts for 0 and 1 (towers that do not take the flat
// path have them otherwise).
int unitarySquare(const ZQFieldElement *a, ZQFieldElement *r, Progress *progress, bool fixed) {
    ZQField *F = a->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFieldElementSquareUnitarySexticExtension");
    // The formulas read two halves of three coefficients each, so another tower shape is rejected.
    // Whether a is unitary is not tested; for other elements the result is not a^2.
    if (!isSexticLayout(F))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    int status = progress != nullptr ? progress->step() : 0;
    if (status != 0)
        return status;
    ZQField *K = F->subfield;
    int flatStatus = 0;
    // The lambda captures nothing, so it can become a plain function pointer. The unary plus below
    // forces that, which gives the conditional with nullptr a common type.
    auto mid = [](void *p) { return static_cast<Progress *>(p)->step(); };
    // A true return means that the flat path has taken the operation over, and flatStatus is then
    // the final result, including a stop from the callback.
    if (flatUnitarySqr(a, r, progress != nullptr ? +mid : nullptr, progress, &flatStatus))
        return flatStatus;
    const ZQFieldOps &bo = ops(K->subfield);
    auto mulB = fixed ? mulFixed : bo.mul;
    // out1 is complete before half0 reads g and h again. When a and r are the same element,
    // writing straight to r would destroy inputs, so two more scratch elements take the output.
    const bool inPlace = a == r;
    Temps t;
    if ((status = t.takeScratch(F, inPlace ? 5 : 3)) != 0)
        return err.pass(status, __LINE__);
    ZQFieldElement *T = t[1];
    ZQFieldElement *S = t[2];
    ZQFieldElement *out0 = inPlace ? t[3] : co(r, 0);
    ZQFieldElement *out1 = inPlace ? t[4] : co(r, 1);
    const ZQFieldElement *g0 = co(co(a, 0), 0), *g1 = co(co(a, 0), 1), *g2 = co(co(a, 0), 2);
    const ZQFieldElement *h0 = co(co(a, 1), 0), *h1 = co(co(a, 1), 1), *h2 = co(co(a, 1), 2);
    ZQFieldElement *t0 = co(T, 0), *t1 = co(T, 1), *t2 = co(T, 2);
    ZQFieldElement *s0 = co(S, 0), *s1 = co(S, 1), *s2 = co(S, 2);
    // With fixed set and generatorFlag 0 the constant is multiplied in as an ordinary element
    // through mulFixed. Otherwise constantMul does it.
    auto cMul = [&](const ZQFieldElement *x, ZQFieldElement *y) {
        return fixed && K->generatorFlag == 0 ? mulFixed(K->nonResidue, x, y) : bo.constantMul(K, x, y, 0);
    };
    // y = 2 (3 x + z)
    auto twice3 = [&](const ZQFieldElement *x, const ZQFieldElement *z, ZQFieldElement *y) {
        // The sum is built in s2, so x and z must not be s2; s1 is allowed and is used below for c
        // * g1 * h2. y is written last.
        int s = bo.add(x, x, s2);
        if (s == 0)
            s = bo.add(s2, x, s2);
        if (s == 0)
            s = bo.add(s2, z, s2);
        if (s == 0)
            s = bo.add(s2, s2, y);
        return s;
    };
    // y = 3 s - 2 n, s = (g + c h)(g + h) - m - c m
    auto half0 = [&](const ZQFieldElement *g, const ZQFieldElement *h, const ZQFieldElement *m,
                     const ZQFieldElement *n, ZQFieldElement *y) {
        // m must be g * h. Expanding (g + c h)(g + h) and taking off m and c m leaves g^2 + c h^2
        // for a single general product. With g = 2, h = 3, c = 5 and m = 6: 17 * 5 - 6 - 30 = 49 =
        // 4 + 45. s0, s1 and s2 are all overwritten.
        int s = cMul(h, s0);
        if (s == 0)
            s = bo.add(g, s0, s0);
        if (s == 0)
            s = bo.add(g, h, s1);
        if (s == 0)
            s = mulB(s0, s1, s0);
        if (s == 0)
            s = bo.sub(s0, m, s0);
        if (s == 0)
            s = cMul(m, s1);
        if (s == 0)
            s = bo.sub(s0, s1, s0);
        if (s == 0)
            s = bo.add(s0, s0, s1);
        if (s == 0)
            s = bo.add(s1, s0, s1);
        if (s == 0)
            s = bo.add(n, n, s2);
        if (s == 0)
            s = bo.sub(s1, s2, y);
        return s;
    };
    // The three cross products serve twice: tripled and doubled into out1 here, then as m in the
    // half0 calls. They stay in T, apart from the scratch S. Together with one product in each
    // half0 call the squaring takes six general products in B.
    if ((status = mulB(g1, h2, t0)) != 0 || (status = mulB(g0, h1, t1)) != 0 ||
        (status = mulB(g2, h0, t2)) != 0 || (status = cMul(t0, s1)) != 0 ||
        (status = twice3(s1, h0, co(out1, 0))) != 0 || (status = twice3(t1, h1, co(out1, 1))) != 0 ||
        (status = twice3(t2, h2, co(out1, 2))) != 0)
        return err.pass(status, __LINE__);
    // out1 is written: when r is not a, g and h are still a's own
    if ((status = half0(g0, h1, t1, g0, co(out0, 0))) != 0)
        return err.pass(status, __LINE__);
    // A second step in the middle lets a caller stop a long squaring. If it does, r may already be
    // partly written.
    if (progress != nullptr && (status = progress->step()) != 0)
        return status;
    if ((status = half0(h0, g2, t2, g1, co(out0, 1))) != 0 || (status = half0(g1, h2, t0, g2, co(out0, 2))) != 0)
        return err.pass(status, __LINE__);
    // The inputs are no longer needed at this point, so the results can be copied over them.
    if (inPlace) {
        const ZQFieldOps &ko = ops(K);
        if ((status = ko.set(out0, co(r, 0))) != 0 || (status = ko.set(out1, co(r, 1))) != 0)
            return err.pass(status, __LINE__);
    }
    return 0;
}

int buildNaf(const ZQFieldElement *a, int w, ZQFieldElement ***table) {
    const ErrorSite err =
        site(a->field->libCtx, kSource, "ZQFieldElementBuildPrecompTableNAFwUnitarySexticExtension");
    // Width 2 would need no stored entries and newTable refuses a count of 0, so the range starts
    // at 3.
    if (w < 3 || w > kMaxWidth)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (!isSexticLayout(a->field))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // Width-w digits are odd and below 2^(w-1) in magnitude. Negative digits use the conjugate of
    // the positive entry, so the table is a^3, a^5, ..., a^(2^(w-1) - 1). Width 4 gives three
    // entries, up to a^7.
    const std::uint64_t n = (std::uint64_t{1} << (w - 2)) - 1;
    ZQFieldElement **t = nullptr;
    int status = newTable(a, n, &t, "ZQFieldElementBuildPrecompTableNAFwUnitarySexticExtension");
    if (status != 0)
        return status == ZK_ERROR_MEMORY ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
    const ZQFieldOps &f = ops(a);
    Temps sq;
    status = sq.fresh(a->field, 1);
    // Squaring a as a unitary element needs no progress here, so building the table adds nothing
    // to the caller's counter.
    if (status == 0)
        status = unitarySquare(a, sq[0], nullptr);
    if (status == 0)
        status = f.mul(a, sq[0], t[0]);
    for (std::uint64_t i = 1; i < n && status == 0; ++i)
        status = f.mul(t[i - 1], sq[0], t[i]);
    if (status != 0) {
        freeTable(&t, n);
        return err.pass(status, __LINE__);
    }
    *table = t;
    return 0;
}

int powNaf(const ZQZ *e, int w, const ZQFieldElement *a, ZQFieldElement *const *table, ZQFieldElement *r,
           Progress &progress) {
    const ErrorSite err = site(a->field->libCtx, kSource, "ZQFieldElementPowNAFwTableInputUnitarySexticExtension");
    if (w < 3 || w > kMaxWidth)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (!isSexticLayout(a->field))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const ZQFieldOps &f = ops(a);
    ZkMemoryCtx *memory = a->field->libCtx->memory;
    ZkU32 bits = 0;
    int code = 0;
    int status = ZQZGetBitLength(e, &bits);
    // code is negative for a negative exponent; the sign is applied at the end, by conjugation.
    if (status == 0)
        status = ZQZEvenOddZeroPositiveNegative(e, &code);
    if (status != 0)
        return err.pass(status, __LINE__);
    TempZ magnitude;
    // The recoding works on the magnitude, formed as 0 - e when e is negative. e itself is not
    // changed.
    if ((status = magnitude.make(e->ctx)) != 0 || (status = ZQZQZToZQZ(e, magnitude)) != 0 ||
        (code < 0 && ((status = ZQZSetZero(magnitude)) != 0 || (status = ZQZSubtract(magnitude, e, magnitude)) != 0)))
        return err.pass(status, __LINE__);
    qbr::SecureBuffer digitsBlock(memory);
    // The signed form can be one digit longer than the binary one. With w = 3, 7 (three bits)
    // becomes 8 - 1, which takes four digits.
    if (!digitsBlock.allocate((bits + 1) * static_cast<ZkU32>(sizeof(int)),
                              "ZQFieldElementPowNAFwTableInputUnitarySexticExtension", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memset(digitsBlock.data(), 0, (bits + 1) * sizeof(int));
    int *digits = reinterpret_cast<int *>(digitsBlock.data());
    ZkU32 count = 0;
    if ((status = ZQZNAFRepresentation(magnitude, w, digits, &count)) != 0)
        return err.pass(status, __LINE__);
    // The flat path gets the digits, the table with its entry count, the sign and the progress
    // callback, so it can do the whole power, the final conjugation included.
    const FlatPowIo io{a,         table, static_cast<std::uint32_t>((std::uint64_t{1} << (w - 2)) - 1),
                       digits,    count, code < 0,
                       r,         [](void *p) { return static_cast<Progress *>(p)->step(); },
                       &progress};
    // True means that the power was handled there and status is final, so the generic loop below
    // is skipped.
    if (flatPowNaf(io, &status))
        return status;
    Temps t;
    if ((status = t.fresh(a->field, 2)) != 0 || (status = f.setOne(t[0])) != 0)
        return err.pass(status, __LINE__);
    // digits[i] has weight 2^i, so the loop runs from the top. For 7 with w = 3 the digits from
    // the top are 1, 0, 0, -1: acc goes through a, a^2 and a^4 to a^8, and the last digit
    // multiplies by conj(a) to give a^7.
    for (ZkU32 i = count; i-- > 0;) {
        // The status may be the callback's stop value, so it is returned without going through
        // err.
        if ((status = unitarySquare(t[0], t[0], &progress)) != 0)
            return status;
        const int u = digits[i];
        if (u == 0)
            continue;
        // A nonzero digit reports one more step for its product, so the total count depends on the
        // exponent's digits.
        if ((status = progress.step()) != 0)
            return status;
        if (u == 1)
            status = f.mul(t[0], a, t[0]);
        else if (u >= 3)
            status = f.mul(t[0], table[(u - 3) / 2], t[0]);
        else {
            // The conjugate goes to t[1], because a and the table belong to the caller and are
            // used again. Digit -5 takes table[1], which is a^5.
            status = conjugate(u == -1 ? a : table[(-u - 3) / 2], t[1]);
            if (status == 0)
                status = f.mul(t[0], t[1], t[0]);
        }
        if (status != 0)
            return err.pass(status, __LINE__);
    }
    if (code < 0)
        status = conjugate(t[0], t[0]);
    if (status == 0)
        status = f.set(t[0], r);
    return err.pass(status, __LINE__);
}

} // namespace

// ---- fixed sequence ----

int powUnitaryFixedSequence(const ZQFieldElement *a, const ZQZ *e, const ZQZ *order, ZQFieldElement *r) {
    ZQField *F = a->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFieldElementPowFixedSequence");
    if (!isLimbTower(F))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    constexpr unsigned kWidth = 4;
    constexpr unsigned kEntries = 1u << kWidth;
    ZkU32 bits = 0;
    // Only the bit length of order is used. It fixes the number of windows, so the work does not
    // follow the length of e.
    int status = ZQZGetBitLength(order, &bits);
    if (status != 0)
        return err.pass(status, __LINE__);
    Exponent x(F->libCtx->memory);
    // e is padded to the byte length of order. An order of 254 bits gives 32 bytes, whatever the
    // size of e.
    if ((status = x.load(e, (bits + 7) / 8)) != 0)
        return err.pass(status, __LINE__);
    // e is not reduced here: a negative value, or one with more bits than order, is refused. A
    // value as long as order but larger than it is accepted.
    if (x.negative() || x.bits() > bits)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const ZQFieldOps &f = ops(a);
    OwnedElement table[kEntries];
    OwnedElement acc, sel;
    for (unsigned i = 0; i < kEntries && status == 0; ++i)
        status = table[i].make(F);
    if (status == 0)
        status = acc.make(F);
    if (status == 0)
        status = sel.make(F);
    // table[i] holds a^i for i = 0 to 15. The entry for 0 is a real 1, so a zero digit can be
    // multiplied in like the others.
    if (status == 0)
        status = f.setOne(table[0]);
    if (status == 0)
        status = f.set(a, table[1]);
    for (unsigned i = 2; i < kEntries && status == 0; ++i)
        status = mulFixed(table[i - 1], a, table[i]);
    if (status == 0)
        status = f.setOne(acc);
    // a is unitary: its squares are unitary squarings, without shortcuts
    const bool sextic = isSexticLayout(F);
    // Rounded up, so the top window may be partly empty: 254 bits give 64 windows of four bits.
    const ZkU32 windows = (bits + kWidth - 1) / kWidth;
    // Each window does four squarings and one product, zero digits and leading zero windows
    // included. For e = 27 the last two digits are 1 and 11: acc becomes a, then a^16 * a^11 =
    // a^27.
    for (ZkU32 wi = windows; wi-- > 0 && status == 0;) {
        // The unitary squaring is called with fixed set and without progress; other limb towers
        // use sqrFixed.
        for (unsigned s = 0; s < kWidth && status == 0; ++s)
            status = sextic ? unitarySquare(acc, acc, nullptr, true) : sqrFixed(acc, acc);
        const unsigned digit = x.nibble(wi);
        // The loop goes over all 16 entries, so the addresses it reads do not depend on the digit.
        // An index of digit into the table would reveal it through the cache.
        for (unsigned j = 0; j < kEntries; ++j) {
            const std::uint64_t diff = static_cast<std::uint64_t>(j ^ digit);
            // The mask is all ones when j equals digit and zero otherwise. For diff = 0 the
            // subtraction wraps to 2^64 - 1, whose top bit is 1; for diff from 1 to 15 the top bit
            // of diff - 1 is 0. No branch is taken on the digit.
            condCopy(sel, table[j], 0 - ((diff - 1) >> 63));
        }
        if (status == 0)
            status = mulFixed(acc, sel, acc);
    }
    if (status == 0)
        status = f.set(acc, r);
    return err.pass(status, __LINE__);
}

} // namespace qbr::zq

using qbr::ErrorSite;
using qbr::zq::Progress;
using qbr::zq::Squarer;

namespace {
// The constant of the same name above lives inside qbr::zq and is not visible at global scope, so
// the exported functions need their own.
constexpr const char *kSource = "qbr-core/crypto/zqtk/fields/zqField";
}

extern "C" {

ZK_EXPORT int ZQFieldElementPowGen(const ZQFieldElement *a, const ZQZ *e, ZQFieldElement *r) {
    return qbr::Entry(kSource, "ZQFieldElementPowGen").notNull(a, e, r).run([&](ErrorSite &) {
        return qbr::zq::powGen(a, e, r);
    });
}

ZK_EXPORT int ZQFieldElementBuildPrecompTableCombMethod(const ZQFieldElement *a, ZkU32 w, ZkU32 b,
                                                        ZQFieldPrecompEntry **table) {
    return qbr::Entry(kSource, "ZQFieldElementBuildPrecompTableCombMethod").notNull(a, table).run([&](ErrorSite &) {
        // A default Squarer selects the field's own squaring, so this table works for elements
        // that are not unitary.
        return qbr::zq::buildComb(a, w, b, table, Squarer{}, "ZQFieldElementBuildPrecompTableCombMethod");
    });
}

ZK_EXPORT int ZQFieldElementPowCombMethodTableInput(const ZQFieldElement *a, const ZQZ *e, int w, int b,
                                                    ZQFieldPrecompEntry *table, ZQFieldElement *r) {
    return qbr::Entry(kSource, "ZQFieldElementPowCombMethodTableInput")
        .notNull(a, e, table, r)
        .run([&](ErrorSite &) {
            return qbr::zq::powComb(a, e, w, b, table, r, Squarer{}, nullptr, "ZQFieldElementPowCombMethodTableInput");
        });
}

ZK_EXPORT int ZQFieldElementPowPrecompCombMethod(const ZQFieldElement *a, const ZQZ *e, int w, int b,
                                                 ZQFieldPrecompEntry *table, ZQFieldElement *r) {
    // Width 0 means that there is no table: the binary method runs, and b and table are not looked
    // at.
    if (w == 0)
        return ZQFieldElementPowGen(a, e, r);
    return ZQFieldElementPowCombMethodTableInput(a, e, w, b, table, r);
}

ZK_EXPORT int ZQFieldElementDestroyPrecompTableCombMethod(ZkU32 w, ZQFieldPrecompEntry **table) {
    // Widths that the builder refuses are ignored with success, and the pointer is left unchanged.
    if (table == nullptr || *table == nullptr || w < 2 || w > 30)
        return 0;
    // w must be the width given to the builder, since the number of entries is computed from it.
    qbr::zq::freeTable(table, (std::uint64_t{1} << w) - 2);
    return 0;
}

ZK_EXPORT int ZQFieldElementBuildPrecompTableSlidingWindow(const ZQFieldElement *a, int w,
                                                           ZQFieldPrecompEntry **table) {
    return qbr::Entry(kSource, "ZQFieldElementBuildPrecompTableSlidingWindow")
        .notNull(a, table)
        .run([&](ErrorSite &) { return qbr::zq::buildSliding(a, w, table); });
}

ZK_EXPORT int ZQFieldElementPowSlidingWindowTableInput(const ZQFieldElement *a, const ZQZ *e, int w,
                                                       ZQFieldPrecompEntry *table, ZQFieldElement *r) {
    // Passing true means that a negative exponent is handled by inverting the result, as the table
    // was built from a itself.
    return qbr::Entry(kSource, "ZQFieldElementPowSlidingWindowTableInput")
        .notNull(a, e, table, r)
        .run([&](ErrorSite &) { return qbr::zq::powSliding(a, e, w, table, r, true); });
}

ZK_EXPORT int ZQFieldElementPowPrecompSlidingWindow(const ZQFieldElement *a, const ZQZ *e, ZkU32 w,
                                                    ZQFieldPrecompEntry *table, ZQFieldElement *r) {
    // Widths 0 and 1 have no window table, so the binary method takes over and table may be null.
    if (w < 2)
        return ZQFieldElementPowGen(a, e, r);
    // The width is checked while still unsigned, before the cast to int below.
    if (w > 30)
        return qbr::Entry(kSource, "ZQFieldElementPowPrecompSlidingWindow").run([&](ErrorSite &err) {
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        });
    return ZQFieldElementPowSlidingWindowTableInput(a, e, static_cast<int>(w), table, r);
}

ZK_EXPORT int ZQFieldElementDestroyPrecompTableSlidingWindow(int w, ZQFieldPrecompEntry **table) {
    if (table == nullptr || *table == nullptr || w < 2 || w > 30)
        return 0;
    // This is the count buildSliding used for the same width.
    qbr::zq::freeTable(table, (std::uint64_t{1} << (w - 1)) - 1);
    return 0;
}

ZK_EXPORT int ZQFieldElementPowSlidingWindow(const ZQFieldElement *a, const ZQZ *e, ZkU32 w, ZQFieldElement *r) {
    if (w < 2)
        return ZQFieldElementPowGen(a, e, r);
    return qbr::Entry(kSource, "ZQFieldElementPowSlidingWindow").notNull(a, e, r).run([&](ErrorSite &err) {
        err.setContext(a->field->libCtx);
        if (w > 30)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        int code = 0;
        int status = ZQZEvenOddZeroPositiveNegative(e, &code);
        if (status != 0)
            return err.pass(status, __LINE__);
        qbr::zq::Temps base;
        qbr::zq::TempZ magnitude;
        // For a negative exponent the base is inverted and the magnitude used, so the table
        // already holds powers of the inverse. With e = -5 the call computes (a^-1)^5.
        if ((status = base.fresh(a->field, 1)) != 0 ||
            (status = code < 0 ? qbr::zq::ops(a).inv(a, base[0]) : qbr::zq::ops(a).set(a, base[0])) != 0 ||
            (status = magnitude.make(e->ctx)) != 0 || (status = ZQZQZToZQZ(e, magnitude)) != 0 ||
            (code < 0 && ((status = ZQZSetZero(magnitude)) != 0 || (status = ZQZSubtract(magnitude, e, magnitude)) != 0)))
            return err.pass(status, __LINE__);
        ZQFieldElement **table = nullptr;
        if ((status = qbr::zq::buildSliding(base[0], static_cast<int>(w), &table)) != 0)
            return err.pass(status, __LINE__);
        // The final argument is false because the sign was dealt with in the base.
        status = qbr::zq::powSliding(base[0], magnitude, static_cast<int>(w), table, r, false);
        // The table is local to this call and is freed whether or not the power succeeded.
        qbr::zq::freeTable(&table, (std::uint64_t{1} << (w - 1)) - 1);
        return err.pass(status, __LINE__);
    });
}

ZK_EXPORT int ZQFieldElementPowMultiShamir(const ZQFieldElement *a, const ZQZ *e1, const ZQFieldElement *b,
                                           const ZQZ *e2, ZQFieldElement *r) {
    return qbr::Entry(kSource, "ZQFieldElementPowMultiShamir").notNull(a, e1, b, e2, r).run([&](ErrorSite &err) {
        err.setContext(a->field->libCtx);
        // The operations of a's field are applied to b as well, so both must belong to the same
        // field.
        const ZQFieldOps &f = qbr::zq::ops(a);
        qbr::zq::Exponent x1(a->field->libCtx->memory), x2(a->field->libCtx->memory);
        qbr::zq::Temps t;
        int status = x1.load(e1);
        if (status == 0)
            status = x2.load(e2);
        if (status == 0)
            status = t.fresh(a->field, 4);
        // t[0] and t[1] are the two bases, inverted where the exponent is negative, t[2] is their
        // product and t[3] the accumulator.
        if (status == 0)
            status = x1.negative() ? f.inv(a, t[0]) : f.set(a, t[0]);
        if (status == 0)
            status = x2.negative() ? f.inv(b, t[1]) : f.set(b, t[1]);
        if (status == 0)
            status = f.mul(t[0], t[1], t[2]);
        if (status == 0)
            status = f.setOne(t[3]);
        // The longer exponent sets the number of rounds; the shorter one reads as 0 above its own
        // bits.
        const ZkU32 top = x1.bits() > x2.bits() ? x1.bits() : x2.bits();
        // Both powers share one chain of squarings, with at most one product for each bit. For e1
        // = 5 and e2 = 3 the accumulator goes a, then a^2 * b, then a^4 * b^2 * (a * b) = a^5 *
        // b^3.
        for (ZkU32 n = top; n-- > 0 && status == 0;) {
            status = f.sqr(t[3], t[3]);
            const unsigned b1 = x1.bit(n), b2 = x2.bit(n);
            if (status == 0 && (b1 | b2) != 0)
                status = f.mul(t[3], b1 != 0 && b2 != 0 ? t[2] : (b1 != 0 ? t[0] : t[1]), t[3]);
        }
        if (status == 0)
            status = f.set(t[3], r);
        return err.pass(status, __LINE__);
    });
}

ZK_EXPORT int ZQFieldElementSquareUnitarySexticExtension(const ZQFieldElement *a, ZQFieldElement *r,
                                                         ZkSurrenderCtx *surrender, int code, int *counter) {
    return qbr::Entry(kSource, "ZQFieldElementSquareUnitarySexticExtension").notNull(a, r).run([&](ErrorSite &) {
        // The Progress object lives inside the lambda, so the counter is written back before the
        // call returns, on failure too.
        Progress progress(surrender, code, counter);
        return qbr::zq::unitarySquare(a, r, &progress);
    });
}

ZK_EXPORT int ZQFieldElementBuildPrecompTableNAFwUnitarySexticExtension(const ZQFieldElement *a, int w,
                                                                        ZQFieldPrecompEntry **table) {
    return qbr::Entry(kSource, "ZQFieldElementBuildPrecompTableNAFwUnitarySexticExtension")
        .notNull(a, table)
        .run([&](ErrorSite &) { return qbr::zq::buildNaf(a, w, table); });
}

ZK_EXPORT int ZQFieldElementPowNAFwTableInputUnitarySexticExtension(const ZQZ *e, int w, const ZQFieldElement *a,
                                                                    ZQFieldPrecompEntry *table, ZQFieldElement *r,
                                                                    ZkSurrenderCtx *surrender, ZkU32 code,
                                                                    int *counter) {
    return qbr::Entry(kSource, "ZQFieldElementPowNAFwTableInputUnitarySexticExtension")
        .notNull(e, a, table, r)
        .run([&](ErrorSite &) {
            Progress progress(surrender, static_cast<int>(code), counter);
            return qbr::zq::powNaf(e, w, a, table, r, progress);
        });
}

ZK_EXPORT int ZQFieldElementPowNAFwUnitarySexticExtension(const ZQZ *e, ZkU32 w, const ZQFieldElement *a,
                                                          ZQFieldElement *r, ZkSurrenderCtx *surrender, int code,
                                                          int *counter) {
    return qbr::Entry(kSource, "ZQFieldElementPowNAFwUnitarySexticExtension")
        .notNull(e, a, r)
        .run([&](ErrorSite &err) {
            err.setContext(a->field->libCtx);
            Progress progress(surrender, code, counter);
            // Widths above 30 are mapped to 31, which buildNaf refuses. This keeps the conversion
            // to int in range for large unsigned values and leaves the error to one place.
            const int width = w > 30 ? 31 : static_cast<int>(w);
            ZQFieldElement **table = nullptr;
            int status = qbr::zq::buildNaf(a, width, &table);
            if (status != 0)
                return err.pass(status, __LINE__);
            // The table is built from a itself, so a and table agree in base and width, as powNaf
            // requires.
            status = qbr::zq::powNaf(e, width, a, table, r, progress);
            qbr::zq::freeTable(&table, (std::uint64_t{1} << (width - 2)) - 1);
            // The status goes back unchanged because it may be the value with which the callback
            // stopped the power.
            return status;
        });
}

ZK_EXPORT int ZQFieldElementDestroyPrecompTableNAFwUnitarySexticExtension(ZkU32 w, ZQFieldPrecompEntry **table) {
    if (table == nullptr || *table == nullptr || w < 3 || w > 30)
        return 0;
    // The width must be the one used to build, as the entry count comes from it.
    qbr::zq::freeTable(table, (std::uint64_t{1} << (w - 2)) - 1);
    return 0;
}

ZK_EXPORT int ZQFieldElementBuildPrecompTableCombMethodUnitarySexticExtension(const ZQFieldElement *a, ZkU32 w,
                                                                              ZkU32 b,
                                                                              ZQFieldPrecompEntry **table) {
    return qbr::Entry(kSource, "ZQFieldElementBuildPrecompTableCombMethodUnitarySexticExtension")
        .notNull(a, table)
        .run([&](ErrorSite &err) {
            err.setContext(a->field->libCtx);
            // Unitary squaring depends on this layout, so the field is checked before a table is
            // allocated.
            if (!qbr::zq::isSexticLayout(a->field))
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            // No progress is attached, so building the table makes no callbacks.
            Squarer unitary;
            unitary.unitary = true;
            return qbr::zq::buildComb(a, w, b, table, unitary,
                                      "ZQFieldElementBuildPrecompTableCombMethodUnitarySexticExtension");
        });
}

ZK_EXPORT int ZQFieldElementPowCombMethodTableInputUnitarySexticExtension(const ZQFieldElement *a, const ZQZ *e,
                                                                          int w, int b, ZQFieldPrecompEntry *table,
                                                                          ZQFieldElement *r,
                                                                          ZkSurrenderCtx *surrender, int code,
                                                                          int *counter) {
    return qbr::Entry(kSource, "ZQFieldElementPowCombMethodTableInputUnitarySexticExtension")
        .notNull(a, e, table, r)
        .run([&](ErrorSite &err) {
            err.setContext(a->field->libCtx);
            if (!qbr::zq::isSexticLayout(a->field))
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            // powComb and its squarings share this object, so steps for columns and steps inside
            // squarings run on one counter.
            Progress progress(surrender, code, counter);
            Squarer unitary;
            unitary.unitary = true;
            unitary.progress = &progress;
            return qbr::zq::powComb(a, e, w, b, table, r, unitary, &progress,
                                    "ZQFieldElementPowCombMethodTableInputUnitarySexticExtension");
        });
}

ZK_EXPORT int ZQFieldElementPowPrecompCombMethodUnitarySexticExtension(const ZQFieldElement *a, const ZQZ *e,
                                                                       int w, int b, ZQFieldPrecompEntry *table,
                                                                       ZQFieldElement *r,
                                                                       ZkSurrenderCtx *surrender, int code,
                                                                       int *counter) {
    // Without a table the general power is used. It does not need a to be unitary, inverts through
    // the field, and neither calls surrender nor touches counter.
    if (w == 0)
        return ZQFieldElementPowGen(a, e, r);
    return ZQFieldElementPowCombMethodTableInputUnitarySexticExtension(a, e, w, b, table, r, surrender, code,
                                                                      counter);
}

} // extern "C"
