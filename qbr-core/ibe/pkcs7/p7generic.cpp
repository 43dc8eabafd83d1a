// p7generic.cpp - the generic reader: reads the ContentInfo header of a
// message of any content type, then lets the first of its DER coders that
// reads that type make the content's reader, and feeds it.
#include "qbr-core/ibe/pkcs7/p7object.h"

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Reads a message whose content type is not known beforehand. ZkPkcs7ImplRead installs the read
// slots and a context with the coder lists; the first update or final call makes a nested reader
// for the content kind, and from then on the calls are forwarded to it. The object thus does no
// content decoding of its own, and the nested reader's statuses become its own.
constexpr const char kSource[] = "qbr-core/ibe/pkcs7/p7generic";

using qbr::ErrorSite;
using namespace qbr::p7;

// The content-type context: the coder list, then the schema decoders, in
// one block.
struct GenericCtx {
    ZkDerCoder *coders;
    ZkU32 coderCount;
    ZkIdentitySchemaDecode *decoders;
    ZkU32 decoderCount;
};

// Called by destroyPkcs7 through contentCtxDestroy. The block goes last because the two list
// pointers are read from it.
void destroyContext(ZkPkcs7Object *object, void *block) {
    auto *context = static_cast<GenericCtx *>(block);
    ZkMemoryCtx *memory = memoryOf(object);
    qbr::wipeFree(memory, context->coders);
    qbr::wipeFree(memory, context->decoders);
    qbr::wipeFree(memory, context);
}

int readInit(ZkPkcs7Object *object) {
    // Only a freshly created reader can start, so a second init on the same object is refused. No
    // nested reader is made yet, since the content type is still unknown.
    if (object->state != kReaderCreated)
        return ZK_ERROR_INVALID_CALL_ORDER;
    object->state = kReaderStarted;
    return 0;
}

// Makes the content's reader once the header named the type.
int startNested(ZkPkcs7Object *object, const ErrorSite &err) {
    // Update and final both come through here on each call; the nested reader is made by the first
    // one and reused after that.
    if (object->nested.object != nullptr)
        return 0;
    // The low byte of contentKind becomes the last octet of the OID, after the common prefix: a
    // kind with low byte 3 gives an OID ending in 3.
    const ZkU32 n = object->contentKind & 0xFF;
    std::uint8_t oid[kOidContentLength];
    std::memcpy(oid, kPkcs7Arc, sizeof kPkcs7Arc);
    oid[8] = static_cast<std::uint8_t>(n);
    CorxP7ReadInfoStruct *record = object->readInfo;
    if (int status = openNestedReader(object, oid, record->coders, record->coderCount); status != 0)
        return err.pass(status, __LINE__);
    // The header was consumed by this object, so the tag and length it recorded are handed over
    // for the nested reader to start directly at the content.
    if (int status = CorxSetNestedObjectToRead(object->nested.object, object, n, record->innerTag, record->declaredLen);
        status != 0)
        return err.pass(status, __LINE__);
    return 0;
}

int readUpdate(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
               std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadUpdate");
    *consumed = 0;
    *outLength = 0;
    if (int status = startNested(object, err); status != 0)
        return status;
    const int status = ZkPkcs7ReadUpdate(object->nested.object, input, length, consumed, output, outputSize, outLength);
    // These two statuses ask the caller to act, with a larger buffer or a chosen recipient, so
    // they skip err.pass and are not recorded as errors.
    return status == ZK_ERROR_BUFFER_TOO_SMALL || status == ZK_ERROR_CHOOSE_RECIPIENT ? status
                                                                                        : err.pass(status, __LINE__);
}

int readFinal(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
              std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadFinal");
    *consumed = 0;
    *outLength = 0;
    // Final can be the first call that reaches the content, when the caller passes the rest of the
    // message in one piece, so the nested reader may still have to be made here.
    if (int status = startNested(object, err); status != 0)
        return status;
    const int status = ZkPkcs7ReadFinal(object->nested.object, input, length, consumed, output, outputSize, outLength);
    return status == ZK_ERROR_BUFFER_TOO_SMALL || status == ZK_ERROR_CHOOSE_RECIPIENT ? status
                                                                                        : err.pass(status, __LINE__);
}

} // namespace

extern "C" ZK_EXPORT int ZkPkcs7ImplRead(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return implEntry(kSource, "ZkPkcs7ImplRead", object, selector)
        .run([&](ErrorSite &err) {
            ZkPkcs7Object *p7 = *object;
            ZkLibCtx *ctx = ctxOf(p7);
            ZkMemoryCtx *memory = memoryOf(p7);
            const auto *given = static_cast<const ZkPkcs7ReadInfo *>(info);
            // Handed over as the one extra coder beside the caller's, so that content of type Data
            // has a coder too.
            static const ZkDerCoder kDataCoder[] = {ZkDerCoderPkcs7Data};
            auto *context = static_cast<GenericCtx *>(
                qbr::tableAlloc(memory, sizeof(GenericCtx), 0, "ZkPkcs7ImplRead", __LINE__));
            if (context == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // Zeroed and attached to the object before the lists are built: if a later step fails,
            // ZkCreatePkcs7Object releases the object and destroyContext finds either real lists
            // or null pointers, so the error paths below free nothing themselves.
            std::memset(static_cast<void *>(context), 0, sizeof *context);
            p7->contentCtx = context;
            p7->contentCtxDestroy = destroyContext;
            if (int status = buildReaderLists(ctx, given, kDataCoder, 1, context); status != 0)
                return err.raise(status, __LINE__);
            // The multiple-precision context, referenced for the reader's life.
            ZkMpIntCtx *mp = nullptr;
            if (int status = readerMpCtx(ctx, given, &mp); status != 0)
                return err.raise(status, __LINE__);
            if (int status = installReader(p7, ReaderSlots{readInit, readUpdate, readFinal, nullptr}, mp, context,
                                           kKindAny);
                status != 0)
                return err.pass(status, __LINE__);
            return 0;
        });
}
