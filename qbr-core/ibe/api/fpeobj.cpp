// fpeobj.cpp - the FPE object: creation, destruction, the parameter
// interface and the parameter functions other than the mask formats.
#include <openssl/crypto.h>

#include "qbr-core/ibe/api/fpeobj.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/fpe/fpecc.h"
#include "qbr-core/ibe/util/strings.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Builds and destroys FPE objects, manages their scratch memory, and reads or changes their
// settings. A format callback fills a new object, which then gets its SHA-256 tweak digest; the
// last release runs the destroy function here. Settings travel through ZkSetFPEParam and
// ZkGetFPEParam, which call a parameter function with a set or get selector. The card and
// social-security parameters depend on bits in formatWord, so the format has to be in place before
// they are used. Work blocks are either the caller's own or kept in the object while inPipeline is
// set, and FormatBlock tells the two apart when it lets go.
constexpr const char kSource[] = "qbr-core/ibe/api/fpeobj";

using qbr::ErrorSite;

constexpr const char kGetNotValid[] = "get call not valid for this param";
constexpr const char kNotCardNorSsn[] = "object not a credit card nor a SSN object";
constexpr const char kNotCard[] = "object not a credit card object";
constexpr const char kInfoNull[] = "info is null";

// The shared entry of every parameter function: the object is an FPE object
// (ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_FPE_OBJ) and the selector is a set or
// a get (ZK_ERROR_INVALID_TYPE).
qbr::Entry paramEntry(const char *function, ZkFPEObject *object, ZkU32 selector) {
    qbr::Entry entry(kSource, function);
    // Only the selector test belongs here. Tests that read object->formatWord stay in the run
    // bodies, because an argument of check() is evaluated before the chain can refuse a null
    // object.
    entry.notNull(object)
        .object(object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ)
        .check(selector == ZK_SEL_FPE_PARAM_SET || selector == ZK_SEL_FPE_PARAM_GET, ZK_ERROR_INVALID_TYPE);
    return entry;
}

// Either bit is enough. The object is dereferenced unchecked, so call this only after paramEntry
// has accepted it.
bool isCardOrSsn(const ZkFPEObject *object) {
    return (object->formatWord & (qbr::fpe::kCreditCardEx | qbr::fpe::kSocialSecurity)) != 0;
}

bool isCard(const ZkFPEObject *object) { return (object->formatWord & qbr::fpe::kCreditCardEx) != 0; }

ZkLibCtx *ctxOf(const ZkFPEObject *object) { return object->header.libCtx; }

} // namespace

// ---------------------------------------------------------------------------
// Life.

// Runs on the last release.  Every field may be empty: a half-made object
// (a format that failed, no digest yet) goes through here too.
int CorxDestroyFPEObject(ZkObject **objectSlot) {
    // Nothing to destroy counts as success.
    if (objectSlot == nullptr || *objectSlot == nullptr)
        return 0;
    auto *object = static_cast<ZkFPEObject *>(*objectSlot);
    ZkLibCtx *ctx = ctxOf(object);

    // ZkFree takes the address of a void pointer, so a local copy is passed and the field is
    // cleared separately. The ranges below are handled the same way.
    void *name = object->tableName;
    ZkFree(ctx, &name);
    object->tableName = nullptr;

    CorxFreeKeyNumSaveInfo(ctx, object->keyNumSaveInfo);
    object->keyNumSaveInfo = nullptr;

    ZkDestroyAlgorithmObject(&object->cipher1);
    ZkDestroyAlgorithmObject(&object->cipher2);
    ZkDestroyAlgorithmObject(&object->tweakDigest);

    void *ranges = object->rangeBlock.ranges;
    ZkFree(ctx, &ranges);
    object->rangeBlock = ZkFPERangeList{};

    // The format's destroy function receives the object itself, so it must run while the object
    // still exists. By now the table name, ciphers, digest and range block have been released, and
    // it must not use them.
    if (object->formatCtxDestroy != nullptr && object->formatCtx != nullptr)
        object->formatCtxDestroy(object, object->formatCtx);
    object->formatCtx = nullptr;
    object->formatCtxDestroy = nullptr;

    CorxFreeMaskFormat(ctx, object->maskFormat);
    object->maskFormat = nullptr;
    CorxFreeMaskFormat(ctx, object->policyMaskFormat);
    object->policyMaskFormat = nullptr;

    // The cache lies inside the object, so no free of its own would clear it. OPENSSL_cleanse is
    // used because a compiler may drop a plain memset on memory that is about to be freed.
    OPENSSL_cleanse(&object->tweakCache, sizeof object->tweakCache);
    // This needs the library context from the object's header, so it has to come before
    // CorxDestroyObject.
    qbr::fpe::freeScratch(object);
    return CorxDestroyObject(objectSlot);
}

// Returns a zeroed block of at least size bytes, or null when allocation fails. Outside a pipeline
// the block is new and the caller must free it. Inside one it belongs to scratch and stays usable
// only until the next request on the same scratch. With a capacity of 64, a request for 40 reuses
// the block, while a request for 100 replaces it.
unsigned char *qbr::fpe::scratchBlock(ZkFPEObject *object, CorxFPEScratch &scratch, std::uint32_t size,
                                      const char *function, std::uint32_t line) {
    ZkMemoryCtx *memory = ctxOf(object)->memory;
    // An empty request still gets one byte, so a null result means a failed allocation and not a
    // size of zero.
    const std::uint32_t needed = size == 0 ? 1 : size;
    if (!object->inPipeline) {
        auto *block = static_cast<unsigned char *>(qbr::tableAlloc(memory, needed, ZK_MEM_FLAG_WIPE, function, line));
        if (block != nullptr)
            memory->Memset(block, 0, needed, memory);
        return block;
    }
    if (scratch.block == nullptr || scratch.capacity < needed) {
        // The old contents are not carried over. Pointer and capacity are cleared before
        // allocating, so a failure leaves an empty scratch and not a freed pointer with its old
        // capacity.
        qbr::wipeFree(memory, scratch.block);
        scratch.block = nullptr;
        scratch.capacity = 0;
        scratch.block = static_cast<unsigned char *>(qbr::tableAlloc(memory, needed, ZK_MEM_FLAG_WIPE, function, line));
        if (scratch.block == nullptr)
            return nullptr;
        scratch.capacity = needed;
    }
    // The whole capacity is wiped, not just the bytes asked for: a shorter request must not leave
    // the tail of an earlier, longer value behind.
    OPENSSL_cleanse(scratch.block, scratch.capacity);
    return scratch.block;
}

// Both records are reset to empty after the free, so a later scratchBlock call allocates afresh.
void qbr::fpe::freeScratch(ZkFPEObject *object) {
    ZkMemoryCtx *memory = ctxOf(object)->memory;
    for (CorxFPEScratch *scratch : {&object->distillScratch, &object->tweakScratch}) {
        qbr::wipeFree(memory, scratch->block);
        *scratch = CorxFPEScratch{};
    }
}

// Takes charge of a block that Distill or a similar call returned. Comparing its address with the
// two scratch records shows who owns it: on a match the object does, otherwise this holder must
// free it. The block held before is let go first, so the new one must be a different block.
void qbr::fpe::FormatBlock::adopt(void *block, std::uint32_t /*size*/) noexcept {
    reset();
    data_ = static_cast<unsigned char *>(block);
    for (CorxFPEScratch *kept : {&object_->distillScratch, &object_->tweakScratch})
        if (data_ != nullptr && kept->block == data_)
            scratch_ = kept;
}

void qbr::fpe::FormatBlock::reset() noexcept {
    // A scratch block is wiped but not freed, since freeScratch or a larger request will free it
    // later; freeing it here too would be a double free. The wipe uses the record's own pointer
    // and capacity, not data_, because scratchBlock may have replaced the block in the meantime.
    if (scratch_ != nullptr) {
        if (scratch_->block != nullptr)
            OPENSSL_cleanse(scratch_->block, scratch_->capacity);
    } else {
        qbr::wipeFree(object_->header.libCtx->memory, data_);
    }
    scratch_ = nullptr;
    data_ = nullptr;
}

extern "C" ZK_EXPORT int ZkCreateFPEObject(ZkLibCtx *ctx, ZkFPEImpl impl, void *info, ZkFPEObject **object) {
    // Cleared before any check, so the caller sees null after every failure that follows.
    if (object != nullptr)
        *object = nullptr;
    return qbr::Entry(kSource, "ZkCreateFPEObject").notNull(object).context(ctx).run([&](ErrorSite &err) {
        ZkObject *made = nullptr;
        // Registering CorxDestroyFPEObject here lets the failure path below clean up with a plain
        // release.
        if (int status = CorxCreateObject(ctx, &made, sizeof(ZkFPEObject), qbr::kindWord(qbr::ObjectKind::FPE),
                                          CorxDestroyFPEObject);
            status != 0)
            return err.raise(status, __LINE__);
        auto *fpe = static_cast<ZkFPEObject *>(made);
        // The block is zeroed: no masks, no table name, no ciphers.
        int status = 0;
        if (impl != nullptr) {
            // The format gets a pointer of its own; made stays the object to
            // hand out or destroy whatever the format does with it.
            ZkFPEObject *filling = fpe;
            status = impl(&filling, info, ZK_SEL_FPE_PARAM_SET);
        }
        // The digest is made for an object without a format too, but not after the format has
        // failed, so the format's status is the one reported.
        if (status == 0)
            status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplSHA256, nullptr, &fpe->tweakDigest);
        if (status != 0) {
            // Releasing the only reference runs CorxDestroyFPEObject, which also frees whatever
            // the format had already attached.
            ZkReleaseObjectReference(&made);
            return err.pass(status, __LINE__);
        }
        *object = fpe;
        return 0;
    });
}

// A null pointer or an empty slot is accepted. The caller's pointer is cleared only when the
// release succeeds.
extern "C" ZK_EXPORT int ZkDestroyFPEObject(ZkFPEObject **object) {
    if (object == nullptr || *object == nullptr)
        return 0;
    return qbr::Entry(kSource, "ZkDestroyFPEObject")
        .object(*object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ)
        .run([&](ErrorSite &) {
            // The release records its own failure: the object and its
            // context may be gone afterwards.
            if (int status = ZkReleaseObjectReferencePtr(*object); status != 0)
                return status;
            *object = nullptr;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkSetFPEParam(ZkFPEObject *object, ZkFPEParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetFPEParam")
        .recordAgainst(object, qbr::ObjectKind::FPE)
        .notNull(object, param)
        .object(object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ)
        .run([&](ErrorSite &err) { return err.pass(param(object, info, ZK_SEL_FPE_PARAM_SET), __LINE__); });
}

// The parameter function receives out itself and writes the result through it. Who owns the result
// depends on the parameter: the mask parameters hand out the record the object still holds, while
// ZkFPEParamTableName hands out a copy.
extern "C" ZK_EXPORT int ZkGetFPEParam(ZkFPEObject *object, ZkFPEParam param, void **out) {
    if (out != nullptr)
        *out = nullptr;
    return qbr::Entry(kSource, "ZkGetFPEParam")
        .recordAgainst(object, qbr::ObjectKind::FPE)
        .notNull(object, param, out)
        .object(object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ)
        .run([&](ErrorSite &err) { return err.pass(param(object, out, ZK_SEL_FPE_PARAM_GET), __LINE__); });
}

// ---------------------------------------------------------------------------
// Parameters.

extern "C" ZK_EXPORT int ZkFPEParamSuppressQLWProtectionType(ZkFPEObject *object, void *, ZkU32 selector) {
    return paramEntry("ZkFPEParamSuppressQLWProtectionType", object, selector).run([&](ErrorSite &err) -> int {
        if (selector == ZK_SEL_FPE_PARAM_GET)
            return err.raise(ZK_ERROR_INVALID_GET, __LINE__, kGetNotValid);
        if (!isCardOrSsn(object))
            return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, kNotCardNorSsn);
        // The info argument is ignored, as the call itself is the request. Clearing the bit again
        // changes nothing.
        object->formatWord &= ~qbr::fpe::kQlwProtectionType;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkFPEParamSuppressObviouslyEncryptedMode(ZkFPEObject *object, void *, ZkU32 selector) {
    return paramEntry("ZkFPEParamSuppressObviouslyEncryptedMode", object, selector).run([&](ErrorSite &err) -> int {
        if (selector == ZK_SEL_FPE_PARAM_GET)
            return err.raise(ZK_ERROR_INVALID_GET, __LINE__, kGetNotValid);
        if (!isCardOrSsn(object))
            return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, kNotCardNorSsn);
        // With the bit already set, the call succeeds and leaves the range block untouched.
        if ((object->formatWord & qbr::fpe::kFfxOverAlphabet) != 0)
            return 0;
        // The card and social-security formats build their range block with four
        // entries: the input digits (group A), the letters of the last character
        // (group B) and two entries of group C.  A block of another shape is not
        // one of theirs and is left alone.
        ZkFPERangeList &block = object->rangeBlock;
        // The writes below reach ranges[3], so a format that sets a card or social-security bit
        // must allocate all four entries. The test comes before any change, so a refused object
        // stays as it was.
        if (block.ranges == nullptr || block.inputRangeCount != 1 || block.finalRangeCount != 1)
            return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, kNotCardNorSsn);
        object->formatWord |= qbr::fpe::kFfxOverAlphabet;
        // In each entry the fifth number is the first minus the third, which turns a character
        // code into its value. Entry 1 maps A to Z onto 0 to 25. Entries 2 and 3 together cover 36
        // values: digits give 0 to 9, and letters give 10 to 35, as 65 - 55 = 10 for A and 90 - 55
        // = 35 for Z.
        block.ranges[1] = ZkFPERange{65, 90, 0, 25, 65, 65, 26};
        block.ranges[2] = ZkFPERange{48, 57, 0, 9, 48, 48, 36};
        block.ranges[3] = ZkFPERange{65, 90, 10, 35, 55, 48, 36};
        // Counts entries 2 and 3; with one input and one final range this makes up the four.
        block.otherRangeCount = 2;
        block.rangeFlags = 0x21;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkFPEParamCreditCardMinimumDigits(ZkFPEObject *object, void *info, ZkU32 selector) {
    return paramEntry("ZkFPEParamCreditCardMinimumDigits", object, selector).run([&](ErrorSite &err) -> int {
        if (selector == ZK_SEL_FPE_PARAM_GET)
            return err.raise(ZK_ERROR_INVALID_GET, __LINE__, kGetNotValid);
        if (!isCard(object))
            return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, kNotCard);
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__, kInfoNull);
        const ZkU32 minimum = *static_cast<const ZkU32 *>(info);
        // Accepted values run from 3 to 12: 2 and 13 are refused, and the object is not touched.
        if (minimum <= 2)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "minimumDigits too small");
        if (minimum > 12)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "minimumDigits too large");
        return err.pass(CorxFPECCSetMinimumDigits(object, minimum), __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkFPEParamCreditCardLengthSpecificSettings(ZkFPEObject *object, void *info,
                                                                    ZkU32 selector) {
    return paramEntry("ZkFPEParamCreditCardLengthSpecificSettings", object, selector).run([&](ErrorSite &err) -> int {
        if (selector == ZK_SEL_FPE_PARAM_GET)
            return err.raise(ZK_ERROR_INVALID_GET, __LINE__, kGetNotValid);
        if (!isCard(object))
            return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, kNotCard);
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__, kInfoNull);
        const auto *settings = static_cast<const ZkFPECreditCardLengthSpecificSettings *>(info);
        // Lengths 12 and 50 are both still accepted.
        if (settings->length > 50)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "length parameter too large");
        if (settings->length < 12)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "length parameter too small");
        // In 64 bits: two retained counts near 2^32 must not wrap below the length.
        const std::uint64_t retained =
            static_cast<std::uint64_t>(settings->retainLeading) + static_cast<std::uint64_t>(settings->retainTrailing);
        // For length 16, retaining 6 and 4 leaves 6 digits and passes. Retaining 6 and 10 leaves
        // none and passes only for a card without Luhn handling. A sum of 17 is refused for every
        // card.
        if (retained > settings->length)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "sum of retainLeading and retainTrailing too large");
        // A card that keeps or breaks the Luhn check needs one digit between the
        // retained ones for its adjust digit.
        if (retained == settings->length && CorxFPECCHandlesLuhn(object))
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "sum of retainLeading and retainTrailing too large");
        return err.pass(CorxFPECCSetLengthSettings(object, settings->length, settings->retainLeading,
                                                   settings->retainTrailing),
                        __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkFPEParamTableName(ZkFPEObject *object, void *info, ZkU32 selector) {
    return paramEntry("ZkFPEParamTableName", object, selector).run([&](ErrorSite &err) -> int {
        // The name can only be read through this parameter.
        if (selector == ZK_SEL_FPE_PARAM_SET)
            return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__, kInfoNull);
        auto **out = static_cast<void **>(info);
        *out = nullptr;
        // A missing name is reported as an error, with the result left null, and not as an empty
        // string.
        if (object->tableName == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        ZkLibCtx *ctx = ctxOf(object);
        // The converted text is read through text, while allocated is what has to be freed; the
        // two are kept apart because they need not be the same pointer.
        char *allocated = nullptr;
        const char *text = nullptr;
        std::uint32_t length = 0;
        if (int status = CorxUTF8ConvertAlloc(object, nullptr, 1, 0, object->tableName, -1, &allocated, &text, &length);
            status != 0)
            return err.pass(status, __LINE__);
        // Always a copy of the caller's own: the object's name lives only as
        // long as the object, and a caller cannot tell the two apart.
        void *copy = nullptr;
        // One byte more than the text for the terminator, so a name of 5 bytes takes 6. The result
        // is published only once it is filled and terminated.
        int status = ZkMalloc(ctx, length + 1, 0, &copy);
        if (status == 0) {
            ZkMemcpy(ctx, copy, text, length);
            static_cast<char *>(copy)[length] = '\0';
            *out = copy;
        }
        // Runs whether or not the copy was made, and the status of ZkMalloc is still what the
        // caller gets.
        void *converted = allocated;
        ZkFree(ctx, &converted);
        return err.pass(status, __LINE__);
    });
}
