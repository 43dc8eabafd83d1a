// zqField.cpp - field contexts, fields and the octet form of elements.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/zqtk/fields/zq_field.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"
#include "qbr-core/crypto/zqtk/fields/zq_fp.h"

namespace qbr::zq {

// Never waits: false tells the caller that the shared scratch elements aren't available and it
// must manage without them. A prime field has no lock, so it gets false at once. After true, the
// caller owes exactly one call of give.
bool ScratchLock::tryTake(ZkThreadCtx *threads) noexcept {
    if (lock == nullptr)
        return false;
    if (threads->TryLock(threads, lock) != 0)
        return false; // held by another thread, or the try failed (ZK_ERROR_PLATFORM_SPECIFIC)
    // The lock alone can't tell a nested use from a first one, since the thread that holds it may
    // be let in again. The flag does that, and it is read and written only while the lock is held,
    // which is why relaxed ordering is enough.
    if (held.load(std::memory_order_relaxed) != 0) {
        // Undoes just the nested take. The outer holder keeps the lock and its elements, and held
        // stays 1 for it.
        threads->ReleaseLock(threads, lock); // this thread already holds the elements
        return false;
    }
    held.store(1, std::memory_order_relaxed);
    return true;
}

// Call only after tryTake returned true. The flag is cleared before the release; in the other
// order a new holder could still read 1 and be refused, or have its own 1 wiped out.
void ScratchLock::give(ZkThreadCtx *threads) noexcept {
    held.store(0, std::memory_order_relaxed);
    threads->ReleaseLock(threads, lock);
}

} // namespace qbr::zq

namespace {

constexpr const char *kSource = "qbr-core/crypto/zqtk/fields/zqField";

using qbr::ErrorSite;

// Frees a finished field or one abandoned halfway through ZQCreateField. This works because
// creation zeroes the record first, so members not yet made are null and the guarded steps skip
// them. The subfield and the field context are borrowed and are left alone, so they must be
// released separately by their owner.
void destroyFieldContents(ZQField *f) {
    ZkLibCtx *lib = f->libCtx;
    if (f->one != nullptr)
        ZQZDestroy(&f->one);
    // Needs the context of characteristic, so it has to run before characteristic is destroyed
    // further down.
    if (f->mont != nullptr)
        ZQZDestroyMontCtx(f->characteristic->ctx, &f->mont);
    if (f->nonResidue != nullptr)
        qbr::zq::ops(f->nonResidue).destroy(&f->nonResidue);
    // The exchange takes the pointer out of the slot, so the cached element is destroyed once and
    // no stale pointer stays behind. The other caches below are emptied in the same way.
    ZQFieldElement *cached = f->frobeniusImage.exchange(nullptr);
    if (cached != nullptr)
        qbr::zq::ops(cached).destroy(&cached);
    cached = f->nonSquare.exchange(nullptr);
    if (cached != nullptr)
        qbr::zq::ops(cached).destroy(&cached);
    for (auto &power : f->frobeniusPowers) {
        cached = power.exchange(nullptr);
        if (cached != nullptr)
            qbr::zq::ops(cached).destroy(&cached);
    }
    for (auto &constants : f->flatFrobenius) {
        cached = constants.exchange(nullptr);
        if (cached != nullptr)
            qbr::zq::ops(cached).destroy(&cached);
    }
    if (f->scratchElements != nullptr) {
        // Entries can be null when creation stopped partway through the array, so each one is
        // tested before its table is looked up.
        for (ZkU32 i = 0; i < f->scratchCount; ++i)
            if (f->scratchElements[i] != nullptr)
                qbr::zq::ops(f->scratchElements[i]).destroy(&f->scratchElements[i]);
        qbr::tableFree(lib->memory, f->scratchElements);
        f->scratchElements = nullptr;
    }
    if (f->scratch.lock != nullptr)
        lib->threads->DestroyLock(lib->threads, &f->scratch.lock);
    ZQZDestroy(&f->orderMinusOne);
    ZQZDestroy(&f->order);
    ZQZDestroy(&f->characteristic);
    if (f->limbs != nullptr) {
        // The limbs were built with placement new in a block from the library's allocator, so the
        // destructor is called by hand and the block is then given back to that allocator.
        f->limbs->~MontLimbs();
        qbr::tableFree(lib->memory, f->limbs);
        f->limbs = nullptr;
    }
    // These members were also constructed in place over raw memory, so their lifetimes are ended
    // explicitly before the record itself is freed.
    f->scratch.~ScratchLock();
    f->frobeniusImage.~atomic();
    f->nonSquare.~atomic();
    for (auto &power : f->frobeniusPowers)
        power.~atomic();
    for (auto &constants : f->flatFrobenius)
        constants.~atomic();
    qbr::tableFree(lib->memory, f);
}

} // namespace

extern "C" {

// The new context has an all-zero operation table, and ZQCreateField refuses it until an init
// function has filled it in. On failure *fieldCtx isn't written.
ZK_EXPORT int ZQCreateFieldCtx(ZkLibCtx *ctx, ZQFieldCtx **fieldCtx) {
    return qbr::Entry(kSource, "ZQCreateFieldCtx").context(ctx).notNull(fieldCtx).run([&](ErrorSite &err) {
        auto *record = static_cast<ZQFieldCtx *>(
            qbr::tableAlloc(ctx->memory, sizeof(ZQFieldCtx), 0, "ZQCreateFieldCtx", __LINE__));
        if (record == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::memset(record, 0, sizeof(ZQFieldCtx));
        // Kept so that ZQDestroyFieldCtx can free the record through the same allocator without
        // being given the library context.
        record->libCtx = ctx;
        *fieldCtx = record;
        return 0;
    });
}

// Fields keep a plain pointer to their context, so destroy the fields first. The caller's pointer
// is cleared, which makes a second call a no-op.
ZK_EXPORT int ZQDestroyFieldCtx(ZQFieldCtx **fieldCtx) {
    if (fieldCtx == nullptr || *fieldCtx == nullptr)
        return 0;
    qbr::tableFree((*fieldCtx)->libCtx->memory, *fieldCtx);
    *fieldCtx = nullptr;
    return 0;
}

ZK_EXPORT int ZQInitFpContext(ZQFieldCtx *fieldCtx) {
    return qbr::Entry(kSource, "ZQInitFpContext").notNull(fieldCtx).run([&](ErrorSite &) {
        qbr::zq::fillFpOps(fieldCtx->ops);
        return 0;
    });
}

// Builds a prime field when subfield is null, with degree 1, or else a step of degree 2 or 3 over
// subfield. The caller must pass the same p as the subfield's characteristic, because the order is
// computed from p. The record is zeroed, filled in stages and handed out only when all stages have
// succeeded.
ZK_EXPORT int ZQCreateField(ZQFieldCtx *fieldCtx, const ZQZ *p, ZQField *subfield, int degree, int generatorFlag,
                            const ZQFieldElement *nonResidue, ZQField **field) {
    return qbr::Entry(kSource, "ZQCreateField")
        .notNull(fieldCtx, p, field)
        .check(subfield == nullptr ? degree == 1 : (degree == 2 || degree == 3), ZK_ERROR_INVALID_INPUT)
        .check(subfield == nullptr || nonResidue != nullptr, ZK_ERROR_NULL_ARG)
        .rule([&] { return fieldCtx->ops.create != nullptr; }, ZK_ERROR_INVALID_INPUT)
        .run([&](ErrorSite &err) {
            // The library context comes from p, and with it the allocator and the thread functions
            // used for the whole field.
            ZkLibCtx *lib = qbr::zq::libCtxOf(p);
            err.setContext(lib);
            bool limbField = false;
            if (subfield == nullptr) {
                // An odd prime; wider than the fixed-width limbs, its
                // elements are integers of p's multiple-precision context.
                ZkU32 bits = 0;
                int code = 0;
                int status = ZQZGetBitLength(p, &bits);
                if (status == 0)
                    status = ZQZEvenOddZeroPositiveNegative(p, &code);
                if (status != 0)
                    return err.pass(status, __LINE__);
                // This tests parity and size, not primality, which the caller must ensure. The
                // value 1 has a bit length of 1 and is refused; 3 has 2 bits and is the smallest
                // accepted.
                if (code != 1 || bits < 2)
                    return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
                limbField = bits <= 64 * qbr::zq::kMaxLimbs;
            }
            auto *f = static_cast<ZQField *>(qbr::tableAlloc(lib->memory, sizeof(ZQField), 0, "ZQCreateField",
                                                             __LINE__));
            if (f == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // Must come before the in-place construction below, as it would overwrite the
            // constructed members. It also gives destroyFieldContents the null pointers it relies
            // on.
            std::memset(static_cast<void *>(f), 0, sizeof(ZQField));
            new (&f->frobeniusImage) std::atomic<ZQFieldElement *>(nullptr);
            new (&f->nonSquare) std::atomic<ZQFieldElement *>(nullptr);
            for (auto &power : f->frobeniusPowers)
                new (&power) std::atomic<ZQFieldElement *>(nullptr);
            for (auto &constants : f->flatFrobenius)
                new (&constants) std::atomic<ZQFieldElement *>(nullptr);
            new (&f->scratch) qbr::zq::ScratchLock();
            f->libCtx = lib;
            // Usable from here on because libCtx and the atomics are now in place. It releases
            // whatever has been built so far and passes the status on.
            auto fail = [&](int status, std::uint32_t location) {
                destroyFieldContents(f);
                return err.pass(status, location);
            };
            int status = ZQZCreate(p->ctx, &f->characteristic);
            if (status != 0) {
                destroyFieldContents(f);
                return err.pass(status, __LINE__);
            }
            if ((status = ZQZQZToZQZ(p, f->characteristic)) != 0)
                return fail(status, __LINE__);
            f->ctx = fieldCtx;
            f->subfield = subfield;
            f->degree = static_cast<ZkU32>(degree);
            f->generatorFlag = static_cast<ZkU32>(generatorFlag);
            // Degrees multiply up the tower: a quadratic step over a cubic step over the prime
            // field gives 2 * 3 * 1 = 6.
            f->totalDegree = subfield == nullptr ? 1 : f->degree * subfield->totalDegree;
            if ((status = ZQZCreate(p->ctx, &f->order)) != 0 || (status = ZQZCreate(p->ctx, &f->orderMinusOne)) != 0)
                return fail(status, __LINE__);
            if (subfield == nullptr && limbField) {
                void *block = qbr::tableAlloc(lib->memory, sizeof(qbr::zq::MontLimbs), 0, "ZQCreateField", __LINE__);
                // raise records the memory error and returns its code, which fail then passes on
                // after cleaning up.
                if (block == nullptr)
                    return fail(err.raise(ZK_ERROR_MEMORY, __LINE__), __LINE__);
                f->limbs = new (block) qbr::zq::MontLimbs();
                if ((status = qbr::zq::buildMontLimbs(p, *f->limbs)) != 0)
                    return fail(status, __LINE__);
            }
            if (subfield == nullptr) {
                // The constant one is converted in place to Montgomery form. This is done for
                // every prime field, whether or not it also has limbs.
                if ((status = ZQZCreateMontCtx(p, &f->mont)) != 0 || (status = ZQZCreate(p->ctx, &f->one)) != 0 ||
                    (status = ZQZSetOne(f->one)) != 0 ||
                    (status = ZQZConvertToMont(f->one, p, f->mont, f->one)) != 0)
                    return fail(status, __LINE__);
            } else {
                const ZQFieldOps &sub = qbr::zq::ops(subfield);
                // The field makes its own non-residue element in the subfield and destroys it
                // itself, so the caller keeps ownership of the one passed in.
                if ((status = sub.create(subfield, &f->nonResidue)) != 0 ||
                    (status = sub.set(nonResidue, f->nonResidue)) != 0)
                    return fail(status, __LINE__);
                // True only when the subfield has total degree 1, that is, directly over the prime
                // field, where the non-residue is a single integer. The order member serves as a
                // temporary here and gets its real value further down.
                if (f->totalDegree == f->degree) {
                    int below = 0;
                    if ((status = sub.toZQZ(f->nonResidue, f->order)) != 0 ||
                        (status = ZQZCompareUI(f->order, 15, &below)) != 0)
                        return fail(status, __LINE__);
                    // A non-residue of 3 is stored as 3. One of 15 or more leaves smallNonResidue
                    // at the zero set by the memset.
                    if (below < 0) {
                        ZkU32 value = 0;
                        if ((status = ZQZQZToUInt32(f->order, &value, 1)) != 0)
                            return fail(status, __LINE__);
                        f->smallNonResidue = value;
                    }
                }
            }
            // The order is p to the total degree: for p = 7 and total degree 2 it is 49, and
            // orderMinusOne is 48. This must follow the block above, which used order as a
            // temporary.
            if ((status = ZQZExpUI(p, static_cast<int>(f->totalDegree), f->order)) != 0 ||
                (status = ZQZSubtractUI(f->order, 1, f->orderMinusOne)) != 0)
                return fail(status, __LINE__);
            f->scratchCount = degree == 2 ? 7 : (degree == 3 ? 10 : 0);
            if (f->scratchCount != 0) {
                if ((status = lib->threads->CreateLock(lib->threads, &f->scratch.lock)) != 0) {
                    // Makes sure the cleanup doesn't try to destroy a lock that was never created.
                    f->scratch.lock = nullptr;
                    return fail(err.raise(ZK_ERROR_MEMORY, __LINE__), __LINE__);
                }
                const ZkU32 size = f->scratchCount * sizeof(ZQFieldElement *);
                f->scratchElements =
                    static_cast<ZQFieldElement **>(qbr::tableAlloc(lib->memory, size, 0, "ZQCreateField", __LINE__));
                if (f->scratchElements == nullptr)
                    return fail(err.raise(ZK_ERROR_MEMORY, __LINE__), __LINE__);
                // The array is zeroed before it is filled, so if the third create fails, the
                // cleanup destroys the first two elements and skips the rest.
                std::memset(f->scratchElements, 0, size);
                const ZQFieldOps &sub = qbr::zq::ops(subfield);
                for (ZkU32 i = 0; i < f->scratchCount; ++i)
                    if ((status = sub.create(subfield, &f->scratchElements[i])) != 0 ||
                        (status = sub.setZero(f->scratchElements[i])) != 0)
                        return fail(status, __LINE__);
            }
            // Runs last, when the non-residue, the orders and the scratch elements are all in
            // place for it to use.
            if (subfield != nullptr)
                qbr::zq::planFlat(f);
            *field = f;
            return 0;
        });
}

// The field's contents and record go together, so elements that still point to it must be
// destroyed beforehand.
ZK_EXPORT int ZQDestroyField(ZQField **field) {
    if (field == nullptr || *field == nullptr)
        return 0;
    destroyFieldContents(*field);
    *field = nullptr;
    return 0;
}

ZK_EXPORT int CorxZQDestroyFieldElement(ZQFieldElement **element) {
    if (element == nullptr || *element == nullptr)
        return 0;
    // The table is found through the element, so one call serves elements of any degree.
    return qbr::zq::ops(*element).destroy(element);
}

// The length follows from the field order, not the value, so all elements of a field encode to the
// same size. For p = 251 and total degree 2 the order 63001 has 16 bits, giving (16 + 7) / 8 = 2
// octets.
ZK_EXPORT int ZQFieldElementOctetLength(const ZQFieldElement *element, ZkU32 *length) {
    return qbr::Entry(kSource, "ZQFieldElementOctetLength").notNull(element, length).run([&](ErrorSite &err) {
        err.setContext(element->field->libCtx);
        ZkU32 bits = 0;
        const int status = ZQZGetBitLength(element->field->order, &bits);
        *length = (bits + 7) / 8;
        return err.pass(status, __LINE__);
    });
}

// Turns the element into one integer and writes it big end first, padded on the left to the
// field's fixed length. A null buffer with bufferLength 0 asks for the size: *length is set and
// ZK_ERROR_BUFFER_TOO_SMALL comes back.
ZK_EXPORT int ZQFieldElementToOctetString(const ZQFieldElement *element, unsigned char *buffer,
                                          ZkU32 bufferLength, ZkU32 *length) {
    return qbr::Entry(kSource, "ZQFieldElementToOctetString")
        .notNull(element, length)
        .check(buffer != nullptr || bufferLength == 0, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) {
            err.setContext(element->field->libCtx);
            qbr::zq::TempZ t;
            int status = t.make(element->field->characteristic->ctx);
            if (status == 0)
                status = qbr::zq::ops(element).toZQZ(element, t);
            ZkU32 octets = 0;
            if (status == 0)
                status = ZQFieldElementOctetLength(element, &octets);
            if (status != 0)
                return err.pass(status, __LINE__);
            // Clearing the buffer supplies the leading zeros, since only the significant octets
            // are written later. Octets beyond the encoded length stay zero too.
            if (bufferLength != 0)
                std::memset(buffer, 0, bufferLength);
            *length = octets;
            if (bufferLength < octets)
                return static_cast<int>(ZK_ERROR_BUFFER_TOO_SMALL); // an answer, not recorded
            ZkU32 sign = 0;
            ZkU32 needed = 0;
            status = qbr::zq::byteLength(t, &needed);
            if (status != 0)
                return err.pass(status, __LINE__);
            // Guards the unsigned subtraction below: with octets 2 and needed 3 it would wrap
            // round and point far outside the buffer.
            if (needed > octets)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            // Right-aligns the value: with octets 2 and the value 5, needed is 1, so the write
            // starts at buffer + 1 and the result is 00 05.
            return err.pass(ZQZQZToOctetString(t, &sign, buffer + (octets - needed), needed, &needed), __LINE__);
        });
}

// Reads the octets as one integer and lets the element's own fromZQZ slot split it into
// coefficients. The length isn't compared with the field's octet length; only an empty string is
// refused here.
ZK_EXPORT int ZQOctetStringToFieldElement(const unsigned char *octets, ZkU32 length, ZQFieldElement *element) {
    return qbr::Entry(kSource, "ZQOctetStringToFieldElement")
        .notNull(octets, element)
        .run([&](ErrorSite &err) {
            err.setContext(element->field->libCtx);
            if (length == 0)
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
            qbr::zq::TempZ t;
            int status = t.make(element->field->characteristic->ctx);
            if (status == 0)
                status = ZQOctetStringToZQZ(0, octets, length, t);
            if (status == 0)
                status = qbr::zq::ops(element).fromZQZ(t, element);
            return err.pass(status, __LINE__);
        });
}

} // extern "C"
