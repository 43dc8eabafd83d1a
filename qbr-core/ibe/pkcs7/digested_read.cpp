// digested_read.cpp - the DigestedData reader (RFC 2315, section 12):
//
//   DigestedData ::= SEQUENCE {
//     version INTEGER (0), digestAlgorithm AlgorithmIdentifier,
//     contentInfo ContentInfo, digest OCTET STRING }
//
// read as a stream: the inner content goes to a nested reader (made by the
// reader's DER coders for the inner content type) and is digested on the
// way; the digest the message states is kept for ZkPkcs7ParamDigestResult.
#include "qbr-core/ibe/pkcs7/digested.h"

#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/pkcs7/inner_content.h"
#include "qbr-core/ibe/pkcs7/stage_reader.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pkcs7/digested_read";

using qbr::ErrorSite;
using namespace qbr::p7;

constexpr ZkU32 kVersion = 0x441001;
constexpr ZkU32 kAlgorithm = 0x441002;
constexpr ZkU32 kContentType = 0x441003;
constexpr ZkU32 kInnerHeader = 0x441004;
constexpr ZkU32 kInnerContent = 0x441005;
constexpr ZkU32 kDigest = 0x441006;
constexpr ZkU32 kComplete = 0x441007;

CorxP7DigestedReadCtx *contextOf(ZkPkcs7Object *object) {
    return static_cast<CorxP7DigestedReadCtx *>(object->contentCtx);
}

void freeDigests(ZkMemoryCtx *memory, CorxP7DigestedReadCtx *context) {
    qbr::wipeFree(memory, context->result.computed);
    qbr::wipeFree(memory, context->result.stated);
    context->result = ZkPkcs7DigestResult{};
}

void destroyContext(ZkPkcs7Object *object, void *block) {
    auto *context = static_cast<CorxP7DigestedReadCtx *>(block);
    ZkMemoryCtx *memory = memoryOf(object);
    ZkDestroyAlgorithmObject(&context->digest);
    freeDigests(memory, context);
    qbr::wipeFree(memory, context->coders);
    qbr::wipeFree(memory, context);
}

// A copy of n octets in a new block of the object's memory.
int copyOut(ZkPkcs7Object *object, const std::uint8_t *bytes, ZkU32 n, std::uint8_t **copy) {
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(memoryOf(object), n == 0 ? 1 : n, 0, "copyOut", __LINE__));
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    if (n != 0)
        std::memcpy(block, bytes, n);
    *copy = block;
    return 0;
}

int readInit(ZkPkcs7Object *object) {
    CorxP7ReadInfoStruct *record = object->readInfo;
    CorxP7DigestedReadCtx *context = contextOf(object);
    record->contentRead = 0;
    record->stageBytes = 0;
    CorxResetDerElement(&record->element);
    ZkDestroyAlgorithmObject(&context->digest);
    freeDigests(memoryOf(object), context);
    context->innerLeft = 0;
    context->innerLength = 0;
    object->state = kReaderStarted;
    return 0;
}

// Finishes the digest of the inner content into the computed digest.
int finishDigest(ZkPkcs7Object *object, CorxP7DigestedReadCtx *context, const ErrorSite &err) {
    ZkU32 length = 0;
    int status = ZkDigestFinal(context->digest, nullptr, 0, nullptr, 0, &length);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? err.raise(ZK_ERROR_GENERAL, __LINE__) : err.pass(status, __LINE__);
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(memoryOf(object), length, 0, "finishDigest", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    status = ZkDigestFinal(context->digest, nullptr, 0, block, length, &length);
    if (status != 0) {
        qbr::wipeFree(memoryOf(object), block);
        return err.pass(status, __LINE__);
    }
    context->result.computed = block;
    context->result.computedLength = length;
    return 0;
}

int readUpdate(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
               std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadDigestedUpdate");
    CorxP7ReadInfoStruct *record = object->readInfo;
    CorxP7DigestedReadCtx *context = contextOf(object);
    CorxDerElement &element = record->element;
    ZkLibCtx *ctx = ctxOf(object);
    *outLength = 0;
    StageReader stage(object, record, context->stageLeft, input, length, consumed, err,
                      "element runs past the DigestedData");

    if (object->state == kReaderContent)
        stage.nextStage(kVersion);
    while (length > 0 || object->state == kInnerContent) {
        int status = 0;
        switch (object->state) {
        case kVersion:
            if (!stage.feed(0, 0x02, 1, status))
                return status;
            if (element.valueLen != 1 || element.buffer[element.needed - 1] != 0)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "DigestedData version is not 0");
            stage.nextStage(kAlgorithm);
            break;
        case kAlgorithm: {
            if (!stage.feed(0, 0x30, 1, status))
                return status;
            if (status = makeContentDigest(err, ctx, context->coders, context->coderCount, element,
                                           "digestAlgorithm names no digest", &context->digest);
                status != 0)
                return status;
            stage.nextStage(kContentType);
            break;
        }
        case kContentType: {
            const bool done = stage.feed(0x30, 0x06, 1, status);
            if (status != 0)
                return status;
            if (element.tag != 0 && element.valueLen != kOidContentLength)
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "inner content type is no PKCS #7 identifier");
            if (!done)
                break;
            // The contentInfo SEQUENCE lies inside the body.
            const std::uint64_t header = record->stageBytes - 11;
            if (element.outerValueLen > context->stageLeft || header > context->stageLeft - element.outerValueLen)
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "contentInfo runs past the DigestedData");
            context->contentInfoLength = element.outerValueLen;
            std::memcpy(context->innerOid, element.buffer + 2, kOidContentLength);
            const ZkU32 n = context->innerOid[8];
            ZkPkcs7Object *nested = object->nested.object;
            // A reader kept from the last message serves again only for the
            // same content type, and only the types that can restart.
            if (nested != nullptr && !(n == (nested->contentKind & 0xFF) &&
                                       (n == ZK_PKCS7_DATA || n == ZK_PKCS7_DIGESTED_DATA)))
                dropNestedReader(object);
            if (object->nested.object == nullptr)
                if (status = openNestedReader(object, context->innerOid, context->coders, context->coderCount);
                    status != 0)
                    return err.pass(status, __LINE__);
            stage.nextStage(kInnerHeader);
            break;
        }
        case kInnerHeader: {
            const ZkU32 innerTag = context->innerOid[8] == ZK_PKCS7_DATA ? 0x04 : 0x30;
            if (!stage.feed(0xA0, innerTag, 0, status))
                return status;
            // Exactly { identifier, [0] { T L content } }.
            const std::uint64_t l2 = element.outerValueLen;
            const std::uint64_t innerHeader = element.needed;
            const std::uint64_t inner = element.valueLen;
            if (l2 < innerHeader || l2 - innerHeader != inner || context->contentInfoLength < 11 + record->stageBytes ||
                context->contentInfoLength - 11 - record->stageBytes != inner || inner > stage.bodyLeft())
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "inner content lengths disagree");
            if (status = beginInnerContent(err, object, context->innerOid[8], innerTag, inner, context->digest);
                status != 0)
                return status;
            context->innerLength = inner;
            context->innerLeft = inner;
            stage.nextStage(kInnerContent);
            break;
        }
        case kInnerContent: {
            // The inner reader gets the last of its content with its final
            // call, which hands out whatever it still holds (an inner
            // EnvelopedData the plaintext of its last block and what its own
            // inner reader held back) or answers 22 for all of it, taking
            // no content.  A call without input still asks it, so that an
            // inner reader waiting for its key answers 538 again, as the
            // decrypting readers' calls do.
            const ZkU32 n = context->innerLeft < length ? static_cast<ZkU32>(context->innerLeft) : length;
            const bool last = n == context->innerLeft;
            ZkU32 used = 0;
            const int nestedStatus =
                last ? ZkPkcs7ReadFinal(object->nested.object, n != 0 ? input : nullptr, n, &used, output, outputSize,
                                        outLength)
                     : ZkPkcs7ReadUpdate(object->nested.object, input, n, &used, output, outputSize, outLength);
            if (used != 0)
                if (status = ZkDigestUpdate(context->digest, input, used); status != 0)
                    return err.pass(status, __LINE__);
            stage.take(used);
            context->innerLeft -= used;
            if (nestedStatus != 0)
                return passNested(err, nestedStatus, __LINE__);
            if (!last || context->innerLeft != 0)
                return 0;
            if (status = finishDigest(object, context, err); status != 0)
                return status;
            stage.nextStage(kDigest);
            break;
        }
        case kDigest:
            if (!stage.feed(0, 0x04, 1, status))
                return status;
            if (status = copyOut(object, element.buffer + (element.needed - element.valueLen),
                                 static_cast<ZkU32>(element.valueLen), &context->result.stated);
                status != 0)
                return err.raise(status, __LINE__);
            context->result.statedLength = static_cast<ZkU32>(element.valueLen);
            context->hasStated = 1;
            stage.nextStage(kComplete);
            break;
        default:
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "input after the digest");
        }
    }
    return 0;
}

int readFinal(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
              std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadDigestedFinal");
    *consumed = 0;
    *outLength = 0;
    if (length != 0 || object->state == kReaderContent) {
        const int status = readUpdate(object, input, length, consumed, output, outputSize, outLength);
        if (status != 0)
            return status;
    }
    if (object->state != kComplete)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "DigestedData ends early");
    object->state = kReaderFinished;
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkPkcs7ImplReadDigestedData(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return implEntry(kSource, "ZkPkcs7ImplReadDigestedData", object, selector)
        .run([&](ErrorSite &err) {
            ZkPkcs7Object *p7 = *object;
            ZkLibCtx *ctx = ctxOf(p7);
            const auto *given = static_cast<const ZkDerCoderArray *>(info);
            // The content types a DigestedData may hold, after the caller's coders.
            static const ZkDerCoder kContentCoders[] = {ZkDerCoderPkcs7Data, ZkDerCoderPkcs7EnvelopedData,
                                                        ZkDerCoderPkcs7SignedData, ZkDerCoderPkcs7DigestedData};
            ZkDerCoder *coders = nullptr;
            ZkU32 count = 0;
            if (int status = buildCoderList(ctx, given != nullptr ? given->coders : nullptr,
                                            given != nullptr ? given->count : 0, kContentCoders, 4, &coders, &count);
                status != 0)
                return err.raise(status, __LINE__);
            auto *context = static_cast<CorxP7DigestedReadCtx *>(
                qbr::tableAlloc(memoryOf(p7), sizeof(CorxP7DigestedReadCtx), 0, "ZkPkcs7ImplReadDigestedData", __LINE__));
            if (context == nullptr) {
                qbr::tableFree(memoryOf(p7), coders);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            std::memset(static_cast<void *>(context), 0, sizeof *context);
            context->coders = coders;
            context->coderCount = count;
            p7->contentCtx = context;
            p7->contentCtxDestroy = destroyContext;
            if (int status = CorxMakeReadInfoStruct(p7, 0x30, readInit, readUpdate, readFinal, nullptr); status != 0)
                return err.pass(status, __LINE__);
            p7->readInfo->coders = coders;
            p7->readInfo->coderCount = count;
            p7->state = kReaderCreated;
            p7->contentKind = kKindFixedReader | ZK_PKCS7_DIGESTED_DATA;
            return 0;
        });
}

int CorxP7DigestResult(ZkPkcs7Object *object, ZkPkcs7DigestResult **result) {
    for (ZkPkcs7Object *at = object; at != nullptr; at = at->nested.object) {
        if (at->contentKind != (kKindFixedReader | ZK_PKCS7_DIGESTED_DATA))
            continue;
        CorxP7DigestedReadCtx *context = contextOf(at);
        if (at->state != kReaderFinished || context == nullptr || context->hasStated == 0)
            return ZK_ERROR_GET_INFO_UNAVAILABLE;
        ZkPkcs7DigestResult &r = context->result;
        r.match = r.computed != nullptr && r.computedLength == r.statedLength &&
                          CRYPTO_memcmp(r.computed, r.stated, r.statedLength) == 0
                      ? 1
                      : 0;
        *result = &r;
        return 0;
    }
    return ZK_ERROR_GET_INFO_UNAVAILABLE;
}
