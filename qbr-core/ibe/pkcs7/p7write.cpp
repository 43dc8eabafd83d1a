// p7write.cpp - the writer drivers: WriteInit, WriteUpdate, WriteFinal, the
// fixing of a writer's lengths and the whole-output length.
//
// An outer writer receives the output of its inner writer (a Data writer
// unless another was chained in), so every length is known before the first
// byte goes out and the first output starts with the whole ContentInfo
// header.
#include "qbr-core/ibe/pkcs7/p7object.h"

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pkcs7/p7write";

using qbr::ErrorSite;
using namespace qbr::p7;

// Real runs hand the slots a non-NULL input, so that NULL always means a
// length query.
constexpr std::uint8_t kNoInput[1] = {0};

bool writerReady(const ZkPkcs7Object *object, bool final) {
    const CorxP7WriteInfoStruct *record = object->writeInfo;
    return isWriter(object) && record != nullptr &&
           (final ? record->writeFinal != nullptr : record->writeUpdate != nullptr);
}

// One driver step.  query: only the output length is wanted (22 with it;
// a final step may answer 0 for no output).
int writeStep(ZkPkcs7Object *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 inputLength,
              std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength, bool final, bool query,
              const ErrorSite &err) {
    CorxP7WriteInfoStruct *record = object->writeInfo;
    *outLength = 0;
    if ((object->state & (kCreated | kFinished)) != 0) {
        if (inputLength == 0)
            return 0;
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "writer not started or already finished");
    }
    if (output == nullptr)
        outputSize = 0;
    if (random == nullptr)
        CorxCheckSupportObjects(ctxOf(object), nullptr, nullptr, nullptr, nullptr, nullptr, &random, nullptr, nullptr,
                                nullptr, nullptr);
    // A one-shot final takes its input as the whole payload.
    if (final && (object->state & kInitRun) != 0 && record->dataLen == 0)
        record->dataLen = inputLength;
    if ((object->state & kInitRun) != 0)
        if (int status = P7SetWriteLengths(object); status != 0)
            return err.pass(status, __LINE__);
    const bool prefixDue = (object->state & kContent) == 0;
    if (!prefixDue && inputLength == 0 && !final)
        return 0;

    ZkPkcs7Object *nested = object->nested.object;
    ZkU32 amount = inputLength;
    if (nested != nullptr) {
        ZkU32 nestedOut = 0;
        const int status =
            writeStep(nested, random, nullptr, inputLength, nullptr, 0, &nestedOut, final, true, err);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL && !(final && status == 0))
            return status == 0 ? err.raise(ZK_ERROR_GENERAL, __LINE__, "inner writer answered no length")
                               : err.pass(status, __LINE__);
        amount = nestedOut;
    }
    if (final ? record->received + amount != record->dataLen : record->received + amount > record->dataLen)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "payload does not match the data length");

    CorxP7WriteSlot slot = final ? record->writeFinal : record->writeUpdate;
    ZkU32 slotOut = 0;
    int status = slot(object, random, nullptr, amount, nullptr, 0, &slotOut);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL && !(final && status == 0))
        return status == 0 ? err.raise(ZK_ERROR_GENERAL, __LINE__, "content writer answered no length")
                           : err.pass(status, __LINE__);
    const std::uint64_t needed = static_cast<std::uint64_t>(slotOut) + (prefixDue ? record->prefixLen : 0);
    if (needed > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "output of one call passes 32 bits");
    *outLength = static_cast<ZkU32>(needed);
    if (query)
        return final && needed == 0 ? 0 : ZK_ERROR_BUFFER_TOO_SMALL;
    if (outputSize < needed)
        return ZK_ERROR_BUFFER_TOO_SMALL;

    const std::uint8_t *content = input != nullptr ? input : kNoInput;
    if (nested != nullptr) {
        // The inner writer's output lands in a block the record keeps for
        // the next call (wiped when it grows and when the object goes).
        if (record->innerOutSize < amount || record->innerOut == nullptr) {
            qbr::wipeFree(memoryOf(object), record->innerOut);
            record->innerOutSize = 0;
            record->innerOut = static_cast<std::uint8_t *>(
                qbr::tableAlloc(memoryOf(object), amount == 0 ? 1 : amount, 0, "writeStep", __LINE__));
            if (record->innerOut == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            record->innerOutSize = amount;
        }
        ZkU32 got = 0;
        status = writeStep(nested, random, content, inputLength, record->innerOut, amount, &got, final, false, err);
        if (status != 0) {
            *outLength = 0;
            return err.pass(status == ZK_ERROR_BUFFER_TOO_SMALL ? ZK_ERROR_GENERAL : status, __LINE__);
        }
        content = record->innerOut;
        amount = got;
    }
    const ZkU32 prefixLen = prefixDue ? record->prefixLen : 0;
    if (prefixLen != 0)
        std::memcpy(output, record->prefix, prefixLen);
    ZkU32 written = 0;
    status = slot(object, random, content, amount, output + prefixLen, outputSize - prefixLen, &written);
    if (status != 0) {
        *outLength = 0;
        return err.pass(status, __LINE__);
    }
    record->received += amount;
    object->state = (object->state & ~kPhaseMask) | (final ? kFinished : kContent);
    *outLength = prefixLen + written;
    return 0;
}

int writeDriver(const char *function, ZkPkcs7Object *object, ZkRandomObject *random, const unsigned char *input,
                ZkU32 inputLength, unsigned char *output, ZkU32 outputSize, ZkU32 *outLength, bool final) {
    return qbr::Entry(kSource, function)
        .recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object, outLength)
        .clear(outLength)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .rule([&] { return writerReady(object, final); }, ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) {
            const bool query = input == nullptr && inputLength != 0;
            return writeStep(object, random, input, inputLength, output, outputSize, outLength, final, query, err);
        });
}

} // namespace

int P7SetWriteLengths(ZkPkcs7Object *object) {
    ErrorSite err(nullptr, object, kSource, "P7SetWriteLengths");
    CorxP7WriteInfoStruct *record = object->writeInfo;
    ZkLibCtx *ctx = ctxOf(object);
    qbr::wipeFree(memoryOf(object), record->prefix);
    record->prefix = nullptr;
    record->prefixLen = 0;
    if (record->dataLen == 0)
        return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "no data length");
    ZkPkcs7Object *nested = object->nested.object;
    std::uint64_t content = record->dataLen;
    ZkU32 tag = 0x04;
    if (nested == nullptr) {
        if (object->contentKind != ZK_PKCS7_DATA)
            return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "content writer without an inner writer");
    } else {
        if (object->contentKind == ZK_PKCS7_DATA || nested->writeInfo == nullptr)
            return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "a Data writer wraps no writer");
        nested->writeInfo->dataLen = record->dataLen;
        if (int status = P7SetWriteLengths(nested); status != 0)
            return err.pass(status, __LINE__);
        record->dataLen = nested->writeInfo->totalLen;
        ZkU32 ignored = 0;
        const int status = record->writeUpdate(object, nullptr, nullptr, 1, nullptr, 0, &ignored);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            return status == 0 ? err.raise(ZK_ERROR_GENERAL, __LINE__) : err.pass(status, __LINE__);
        content = record->totalLen;
        tag = 0x30;
    }
    if (int status = CorxP7WritePrefixAlloc(ctx, object->contentKind, tag, static_cast<ZkU32>(content),
                                            static_cast<ZkU32>(content >> 32), &record->prefix, &record->prefixLen);
        status != 0)
        return err.pass(status, __LINE__);
    record->totalLen = content + record->prefixLen;
    if (record->totalLen < content)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    object->state = (object->state & ~kInitRun) | kLengthsFixed;
    return 0;
}

extern "C" ZK_EXPORT int ZkPkcs7WriteInit(ZkPkcs7Object *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                          ZkTransportCtx *transport, ZkRandomObject *random) {
    return qbr::Entry(kSource, "ZkPkcs7WriteInit")
        .recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .rule([&] { return isWriter(object) && object->writeInfo != nullptr && object->writeInfo->writeInit != nullptr; },
              ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) {
            ZkLibCtx *ctx = ctxOf(object);
            if (int status = CorxCheckSupportObjects(ctx, &policy, &storage, &transport, nullptr, nullptr, &random,
                                                     nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            if (object->nested.object == nullptr && object->contentKind != ZK_PKCS7_DATA) {
                ZkPkcs7Object *inner = nullptr;
                if (int status = ZkCreatePkcs7Object(ctx, ZkPkcs7ImplWriteData, nullptr, &inner); status != 0)
                    return err.pass(status, __LINE__);
                object->ownedInner = inner;
                object->nested = ZkPkcs7NestedContent{ZK_PKCS7_DATA, inner};
                inner->parent = object;
            }
            if (object->nested.object != nullptr)
                if (int status = ZkPkcs7WriteInit(object->nested.object, policy, storage, transport, random);
                    status != 0)
                    return err.pass(status, __LINE__);
            if (int status = object->writeInfo->writeInit(object, policy, storage, transport, random); status != 0)
                return err.pass(status, __LINE__);
            object->state = (object->state & ~kPhaseMask) | kInitRun;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkPkcs7WriteUpdate(ZkPkcs7Object *object, ZkRandomObject *random, const unsigned char *input,
                                            ZkU32 inputLength, unsigned char *output, ZkU32 outputSize,
                                            ZkU32 *outLength) {
    return writeDriver("ZkPkcs7WriteUpdate", object, random, input, inputLength, output, outputSize, outLength, false);
}

extern "C" ZK_EXPORT int ZkPkcs7WriteFinal(ZkPkcs7Object *object, ZkRandomObject *random, const unsigned char *input,
                                           ZkU32 inputLength, unsigned char *output, ZkU32 outputSize,
                                           ZkU32 *outLength) {
    return writeDriver("ZkPkcs7WriteFinal", object, random, input, inputLength, output, outputSize, outLength, true);
}

extern "C" ZK_EXPORT int ZkGetTotalOutputLen64(ZkLibCtx *ctx, ZkOutputLen64Impl impl, void *object,
                                               uint64_t *length) {
    return qbr::Entry(kSource, "ZkGetTotalOutputLen64")
        .recordInto(ctx)
        .notNull(ctx, impl, length)
        .context(ctx)
        .run([&](ErrorSite &err) { return err.pass(impl(ctx, object, length, ZK_SEL_OUTPUT_LEN_IMPL), __LINE__); });
}

extern "C" ZK_EXPORT int ZkGetOutputLen64ImplPkcs7(ZkLibCtx *ctx, void *object, uint64_t *length, ZkU32 selector) {
    auto *p7 = static_cast<ZkPkcs7Object *>(object);
    return qbr::Entry(kSource, "ZkGetOutputLen64ImplPkcs7")
        .recordInto(ctx)
        .check(selector == ZK_SEL_OUTPUT_LEN_IMPL, ZK_ERROR_INVALID_IMPL)
        .check(isPkcs7(object), ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .notNull(length)
        .rule([&] { return isWriter(p7) && p7->writeInfo != nullptr; }, ZK_ERROR_INVALID_P7_OBJ)
        .rule([&] { return (p7->state & kInitRun) != 0 && p7->writeInfo->dataLen != 0; },
              ZK_ERROR_GET_INFO_UNAVAILABLE)
        .run([&](ErrorSite &err) {
            err.setObject(p7);
            ZkU32 ignored = 0;
            const int status = writeStep(p7, nullptr, nullptr, 1, nullptr, 0, &ignored, false, true, err);
            if (status != ZK_ERROR_BUFFER_TOO_SMALL)
                return status == 0 ? err.raise(ZK_ERROR_GENERAL, __LINE__) : err.pass(status, __LINE__);
            *length = p7->writeInfo->totalLen;
            return 0;
        });
}
