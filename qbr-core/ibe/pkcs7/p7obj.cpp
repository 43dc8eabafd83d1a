// p7obj.cpp - life of the PKCS #7 object: creation, destruction, the
// parameter entry, the reader and writer records and the start of a nested
// reader.
#include "qbr-core/ibe/pkcs7/p7object.h"

#include <cstring>

#include "qbr-core/crypto/algorithms/openssl_access.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/object_create.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Creates, configures and destroys the PKCS #7 object, and holds the helpers that turn a blank one
// into a reader or a writer. ZkCreatePkcs7Object allocates the object and runs an impl function,
// which attaches either a read or a write record whose slots do the later work. For an inner
// content, offerContentType finds a coder that makes a reader for its OID, and
// CorxSetNestedObjectToRead starts that reader under its parent. destroyPkcs7 takes all of this
// apart, also after a construction that failed halfway.
constexpr const char kSource[] = "qbr-core/ibe/pkcs7/p7obj";

using qbr::ErrorSite;

// The last release: content-type state first, the owned inner object last.
int destroyPkcs7(ZkObject **slot) {
    if (slot == nullptr || *slot == nullptr)
        return 0;
    auto *object = static_cast<ZkPkcs7Object *>(*slot);
    ZkMemoryCtx *memory = qbr::p7::memoryOf(object);
    // The callback receives the object as well, so it runs while the records and nested objects
    // are still attached.
    if (object->contentCtxDestroy != nullptr && object->contentCtx != nullptr)
        object->contentCtxDestroy(object, object->contentCtx);
    object->contentCtx = nullptr;
    if (CorxP7WriteInfoStruct *write = object->writeInfo; write != nullptr) {
        qbr::wipeFree(memory, write->prefix);
        qbr::wipeFree(memory, write->innerOut);
        qbr::wipeFree(memory, write);
        object->writeInfo = nullptr;
    }
    if (CorxP7ReadInfoStruct *read = object->readInfo; read != nullptr) {
        qbr::wipeFree(memory, read->element.buffer);
        // The record holds its own reference to the multiple-precision context; it is released
        // before the record, which contains the pointer, is freed.
        if (read->mpCtx != nullptr)
            ZkDestroyMpIntCtx(&read->mpCtx);
        qbr::wipeFree(memory, read);
        object->readInfo = nullptr;
    }
    // A writer chained by the caller: unlinked, and the reference taken when
    // it was chained released (the caller releases its own).
    if (ZkPkcs7Object *chained = object->nested.object; chained != nullptr && chained != object->ownedInner) {
        object->nested = ZkPkcs7NestedContent{};
        // The back link is cleared only while it still names this object, so a link to some other
        // parent is left alone.
        if (chained->parent == object)
            chained->parent = nullptr;
        ZkReleaseObjectReferencePtr(chained);
    }
    if (ZkPkcs7Object *inner = object->ownedInner; inner != nullptr) {
        object->ownedInner = nullptr;
        // Another holder of a reference could keep the inner object alive, and its parent pointer
        // would then lead to freed memory.
        inner->parent = nullptr;
        ZkDestroyPkcs7Object(&inner);
    }
    // Comes last because every step above still reads fields of the object.
    return CorxDestroyObject(slot);
}

} // namespace

// Counts the parents above an object: 0 for the outermost, 2 for one inside two others. The walk
// stops at kMaxNesting + 1, which is enough to show that the limit is passed and also ends it
// should the links form a loop.
ZkU32 qbr::p7::nestingDepth(const ZkPkcs7Object *object) {
    ZkU32 depth = 0;
    for (const ZkPkcs7Object *up = object->parent; up != nullptr && depth <= kMaxNesting; up = up->parent)
        ++depth;
    return depth;
}

// Copies the given coders, or the library context's list when none are given, and appends the
// extra ones: 3 given and 1 extra make a block of 4 with the extra at index 3. Order matters,
// because offerContentType takes the first coder that knows a type. The caller owns the block, and
// *list and *count are written only on success.
int qbr::p7::buildCoderList(ZkLibCtx *ctx, ZkDerCoder *given, ZkU32 givenCount, const ZkDerCoder *extra,
                            ZkU32 extraCount, ZkDerCoder **list, ZkU32 *count) {
    ZkDerCoder *source = given;
    ZkU32 sourceCount = givenCount;
    if (source == nullptr || sourceCount == 0) {
        const auto *kept =
            static_cast<const ZkLibCtxFunctionList *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::DerCoderArray)));
        if (kept == nullptr || kept->functions == nullptr || kept->count == 0)
            return ZK_ERROR_NO_DER_CODERS;
        source = reinterpret_cast<ZkDerCoder *>(kept->functions);
        sourceCount = kept->count;
    }
    // Added in 64 bits so that the limit check sees the true sum: 0xFFFFFFFF given and 1 extra
    // make 4294967296 here, where 32 bits would wrap to 0.
    const std::uint64_t total = static_cast<std::uint64_t>(sourceCount) + extraCount;
    if (total > ZK_LIBCTX_LIST_MAX * 2u)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    ZkMemoryCtx *memory = ctx->memory;
    auto *block = static_cast<ZkDerCoder *>(
        qbr::tableAlloc(memory, static_cast<ZkU32>(total * sizeof(ZkDerCoder)), 0, "buildCoderList", __LINE__));
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    for (ZkU32 i = 0; i < sourceCount; ++i)
        block[i] = source[i];
    for (ZkU32 i = 0; i < extraCount; ++i)
        block[sourceCount + i] = extra[i];
    *list = block;
    *count = static_cast<ZkU32>(total);
    return 0;
}

int qbr::p7::buildDecoderList(ZkLibCtx *ctx, ZkIdentitySchemaDecode *given, ZkU32 givenCount,
                              ZkIdentitySchemaDecode **list, ZkU32 *count) {
    // A null array with a non-zero count and an array with count 0 are both treated as not given,
    // and the library context's list is used.
    ZkIdentitySchemaDecode *source = givenCount != 0 ? given : nullptr;
    ZkU32 sourceCount = source != nullptr ? givenCount : 0;
    if (source == nullptr) {
        const auto *kept = static_cast<const ZkLibCtxFunctionList *>(
            CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::SchemaDecodeArray)));
        if (kept == nullptr || kept->functions == nullptr || kept->count == 0)
            return ZK_ERROR_NO_SCHEMA_DECODERS;
        source = reinterpret_cast<ZkIdentitySchemaDecode *>(kept->functions);
        sourceCount = kept->count;
    }
    auto *block = static_cast<ZkIdentitySchemaDecode *>(qbr::tableAlloc(
        ctx->memory, sourceCount * static_cast<ZkU32>(sizeof(ZkIdentitySchemaDecode)), 0, "buildDecoderList",
        __LINE__));
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    for (ZkU32 i = 0; i < sourceCount; ++i)
        block[i] = source[i];
    *list = block;
    *count = sourceCount;
    return 0;
}

// The checks shared by the impl functions: a set selector, a valid PKCS #7 object, and one that is
// still blank. An object that already has a content kind or context is refused, so a second impl
// cannot overwrite the first one's state.
qbr::Entry qbr::p7::implEntry(const char *source, const char *function, ZkPkcs7Object **object, ZkU32 selector) {
    qbr::Entry entry(source, function);
    entry.check(selector == ZK_SEL_PKCS7_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .notNull(object)
        .object(object != nullptr ? *object : nullptr, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .rule([&] { return (*object)->contentKind == 0 && (*object)->contentCtx == nullptr; },
              ZK_ERROR_INVALID_P7_OBJ);
    return entry;
}

// Asks the coders in list order to make a reader for the OID. ZK_ERROR_UNKNOWN_BER means the type
// is not the coder's and the search goes on, while any other failure ends it. If the first coder
// answers unknown and the second succeeds, a third is not asked. The caller owns *reader.
int qbr::p7::offerContentType(ZkPkcs7Object *asking, const std::uint8_t *oid, ZkDerCoder *coders, ZkU32 count,
                              ZkPkcs7Object **reader) {
    ZkItem item{const_cast<std::uint8_t *>(oid), kOidContentLength};
    for (ZkU32 i = 0; i < count; ++i) {
        if (coders[i] == nullptr)
            continue;
        ZkPkcs7ContentRequest request{&item, nullptr};
        ZkDerCoderInfo info{};
        info.decode.kind = ZK_DER_DECODE_PKCS7_CONTENT;
        info.decode.decoded = &request;
        const int status = coders[i](&info, asking, ZK_SEL_DER_DECODE);
        if (status == ZK_ERROR_UNKNOWN_BER)
            continue;
        if (status != 0) {
            ZkDestroyPkcs7Object(&request.reader);
            return status;
        }
        // A zero status alone is not enough: the coder may have left the reader empty or made a
        // writer, and the callers go on to use the result as a reader.
        if (!isPkcs7(request.reader) || !isReader(request.reader)) {
            ZkDestroyPkcs7Object(&request.reader);
            return ZK_ERROR_UNSUPPORTED;
        }
        *reader = request.reader;
        return 0;
    }
    // Also the answer for an empty list or one with only null entries.
    return ZK_ERROR_UNSUPPORTED;
}

int CorxMakeReadInfoStruct(ZkPkcs7Object *object, ZkU32 innerTag, CorxP7ReadInitSlot readInit,
                           CorxP7ReadSlot readUpdate, CorxP7ReadSlot readFinal, CorxP7VerifySlot verify) {
    // An object is a reader or a writer, not both, and gets its record once;
    // CorxMakeWriteInfoStruct applies the same test.
    if (object->readInfo != nullptr || object->writeInfo != nullptr)
        return ZK_ERROR_INVALID_P7_OBJ;
    ZkMemoryCtx *memory = qbr::p7::memoryOf(object);
    auto *record = static_cast<CorxP7ReadInfoStruct *>(
        qbr::tableAlloc(memory, sizeof(CorxP7ReadInfoStruct), 0, "CorxMakeReadInfoStruct", __LINE__));
    if (record == nullptr)
        return ZK_ERROR_MEMORY;
    // Fields not set below must be zero, since destroyPkcs7 decides by a null test whether there
    // is an mpCtx to release.
    std::memset(static_cast<void *>(record), 0, sizeof *record);
    record->innerTag = innerTag;
    record->readInit = readInit;
    record->readUpdate = readUpdate;
    record->readFinal = readFinal;
    record->verifySignerInfo = verify;
    object->readInfo = record;
    return 0;
}

int CorxMakeWriteInfoStruct(ZkPkcs7Object *object, CorxP7WriteInitSlot writeInit, CorxP7WriteSlot writeUpdate,
                            CorxP7WriteSlot writeFinal) {
    if (object->readInfo != nullptr || object->writeInfo != nullptr)
        return ZK_ERROR_INVALID_P7_OBJ;
    ZkMemoryCtx *memory = qbr::p7::memoryOf(object);
    auto *record = static_cast<CorxP7WriteInfoStruct *>(
        qbr::tableAlloc(memory, sizeof(CorxP7WriteInfoStruct), 0, "CorxMakeWriteInfoStruct", __LINE__));
    if (record == nullptr)
        return ZK_ERROR_MEMORY;
    // The prefix and innerOut buffers start out null, so destroying a writer that never wrote
    // passes no stray pointers to wipeFree.
    std::memset(static_cast<void *>(record), 0, sizeof *record);
    record->writeInit = writeInit;
    record->writeUpdate = writeUpdate;
    record->writeFinal = writeFinal;
    object->writeInfo = record;
    return 0;
}

// Starts a nested reader directly at its content, with the tag and length its parent already
// knows. The parent link is set last, so a failed init leaves it unchanged.
int CorxSetNestedObjectToRead(ZkPkcs7Object *nested, ZkPkcs7Object *parent, ZkU32 contentKind, ZkU32 innerTag,
                              std::uint64_t innerLength) {
    ErrorSite err(nullptr, nested, kSource, "CorxSetNestedObjectToRead");
    if (nested->readInfo == nullptr)
        return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__);
    // The added 1 counts the nested reader itself: a parent at depth kMaxNesting - 1 may still
    // have one, a parent at kMaxNesting may not. This bounds the recursion, as calls pass down
    // level by level.
    if (qbr::p7::nestingDepth(parent) + 1 > qbr::p7::kMaxNesting)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "inner contents nested too deep");
    (void)contentKind;
    nested->readInfo->innerTag = innerTag;
    nested->readInfo->declaredLen = innerLength;
    // Clears the length bookkeeping so that nothing from an earlier content carries over into this
    // one.
    nested->readInfo->lengthPending = 0;
    nested->readInfo->endOwed = 0;
    nested->readInfo->owedLength = 0;
    if (int status = ZkPkcs7ReadInit(nested); status != 0)
        return err.pass(status, __LINE__);
    // Must follow the init, which expects a reader in its initial state (the generic readInit
    // refuses others) and sets a state of its own. This one then moves the reader past the header
    // stage.
    nested->state = qbr::p7::kReaderContent;
    nested->parent = parent;
    return 0;
}

extern "C" ZK_EXPORT int ZkCreatePkcs7Object(ZkLibCtx *ctx, ZkPkcs7Impl impl, void *info, ZkPkcs7Object **object) {
    // Cleared ahead of the checks, so the caller finds NULL after any failure.
    if (object != nullptr)
        *object = nullptr;
    return qbr::Entry(kSource, "ZkCreatePkcs7Object").recordInto(ctx).notNull(object).context(ctx).run(
        [&](ErrorSite &err) {
            ZkObject *made = nullptr;
            if (int status = CorxCreateObject(ctx, &made, sizeof(ZkPkcs7Object),
                                              qbr::kindWord(qbr::ObjectKind::Pkcs7), destroyPkcs7);
                status != 0)
                return err.raise(status, __LINE__);
            int status = CorxLoadSpecial(made, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
            // The setup reports this status when there was nothing for it to do, which counts as
            // success.
            if (status == ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED)
                status = 0;
            // Without an impl the object stays blank, with neither record, and an impl can still
            // be applied to it later.
            if (status == 0 && impl != nullptr) {
                auto *filling = static_cast<ZkPkcs7Object *>(made);
                status = impl(&filling, info, ZK_SEL_PKCS7_PARAM_SET);
            }
            if (status != 0) {
                // Releasing the only reference runs destroyPkcs7, which also frees whatever the
                // impl had attached before it failed.
                ZkReleaseObjectReference(&made);
                return err.pass(status, __LINE__);
            }
            *object = static_cast<ZkPkcs7Object *>(made);
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkDestroyPkcs7Object(ZkPkcs7Object **object) {
    // Checks the kind and gives up the caller's reference; destroyPkcs7 itself runs with the last
    // one.
    return qbr::destroyObjectOfKind(kSource, "ZkDestroyPkcs7Object", object, qbr::ObjectKind::Pkcs7,
                                    ZK_ERROR_INVALID_P7_OBJ);
}

extern "C" ZK_EXPORT int ZkSetPkcs7Param(ZkPkcs7Object *object, ZkPkcs7Param param, void *info) {
    return qbr::Entry(kSource, "ZkSetPkcs7Param")
        .recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object, param)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) { return err.pass(param(object, info, ZK_SEL_PKCS7_PARAM_SET), __LINE__); });
}

extern "C" ZK_EXPORT int ZkGetPkcs7Param(ZkPkcs7Object *object, ZkPkcs7Param param, void **out) {
    if (out != nullptr)
        *out = nullptr;
    return qbr::Entry(kSource, "ZkGetPkcs7Param")
        .recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object, param, out)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) { return err.pass(param(object, out, ZK_SEL_PKCS7_PARAM_GET), __LINE__); });
}
