// jqread.cpp - what the version-1 file reader and the mail reader share:
// their context, the EnvelopedData reader fed with the message, the
// content-descriptor lines collected from the decrypted content, the data
// handed to the caller, and the Verify slot.
#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/pellisk/common/reader_lists.h"
#include "qbr-core/ibe/pellisk/read/read_pellisk.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/ibe/pkcs7/p7object.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::ErrorSite;
using namespace qbr::tarnix;

// One call of the EnvelopedData reader may hand out up to its held-back
// tail (64 KiB) beside the content of the call: room asked for at first.
constexpr ZkU32 kFirstRoom = 16 * 1024;
constexpr ZkU32 kUnlimited = 0xFFFFFFFFu;

void freeLines(ZkMemoryCtx *memory, CorxReadPelliskCtx *context) {
    for (CorxDescriptorLine *node = context->descriptorLines; node != nullptr;) {
        CorxDescriptorLine *next = node->next;
        qbr::wipeFree(memory, node->line);
        qbr::tableFree(memory, node);
        node = next;
    }
    context->descriptorLines = nullptr;
}

// The envelope's content is Data holding the SignedData message, and the
// SignedData's content is Data: any other layering would hand out content
// that no signature covers, or that this format does not carry.
int checkLayers(ZkTarnixObject *object, const ErrorSite &err) {
    const ZkPkcs7Object *envelope = object->envelopedData;
    if (envelope->nested.object != nullptr && envelope->nested.contentKind != ZK_PKCS7_DATA)
        return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "the envelope's content is not Data");
    const ZkPkcs7Object *signedData = object->signedData;
    if (signedData != nullptr && signedData->nested.object != nullptr &&
        signedData->nested.contentKind != ZK_PKCS7_DATA)
        return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "the SignedData's content is not Data");
    return 0;
}

// Hands the whole of a decrypted piece of the SignedData message to the
// SignedData reader, its content appended to the data buffer (grown as
// the reader asks).
int feedSigned(ZkTarnixObject *object, CorxReadPelliskCtx *context, const std::uint8_t *bytes, ZkU32 length,
               const ErrorSite &err, std::uint8_t *direct = nullptr, ZkU32 *directLength = nullptr) {
    ZkMemoryCtx *memory = memoryOf(object);
    if (direct != nullptr) {
        // The SignedData's content is never longer than the message bytes
        // that carry it: it fits where the caller made room for those.
        while (length != 0) {
            ZkU32 used = 0, produced = 0;
            const int status = ZkPkcs7ReadUpdate(object->signedData, bytes, length, &used, direct + *directLength,
                                                 length, &produced);
            if (used > length)
                return err.raise(ZK_ERROR_GENERAL, __LINE__, "SignedData reader took more than it was given");
            bytes += used;
            length -= used;
            if (int checked = checkLayers(object, err); checked != 0)
                return checked;
            if (status != 0)
                return status == ZK_ERROR_BUFFER_TOO_SMALL
                           ? err.raise(ZK_ERROR_GENERAL, __LINE__, "signed content longer than its message")
                           : passQuiet(err, status, __LINE__);
            *directLength += produced;
            if (used == 0 && produced == 0)
                return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "SignedData reader makes no progress");
        }
        return 0;
    }
    while (length != 0) {
        DataBlock data(context);
        CorxJQBlock *block = data.get();
        if (block->capacity - block->length < length)
            if (int status = CorxJQBlockReserve(memory, block, length); status != 0)
                return err.raise(status, __LINE__);
        const ZkU32 room = block->capacity - block->length;
        ZkU32 used = 0, produced = 0;
        const int status = ZkPkcs7ReadUpdate(object->signedData, bytes, length, &used, block->data + block->length,
                                             room, &produced);
        if (used > length)
            return err.raise(ZK_ERROR_GENERAL, __LINE__, "SignedData reader took more than it was given");
        bytes += used;
        length -= used;
        if (int checked = checkLayers(object, err); checked != 0)
            return checked;
        if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
            if (produced <= room && used == 0)
                return err.raise(ZK_ERROR_GENERAL, __LINE__, "SignedData reader asks for room it has");
            if (int grown = CorxJQBlockReserve(memory, block, produced); grown != 0)
                return err.raise(grown, __LINE__);
            continue;
        }
        if (status != 0) {
            // Content handed out before a fault further on in the SignedData
            // came first in the stream: it is kept, so that its descriptor
            // lines are judged before that fault is answered
            // (CorxJQEnvelopeToData).
            if (produced <= room)
                block->length += produced;
            return passQuiet(err, status, __LINE__);
        }
        block->length += produced;
        if (used == 0 && produced == 0)
            return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "SignedData reader makes no progress");
    }
    return 0;
}

// Appends a new descriptor-line node at the end of the list.
CorxDescriptorLine *appendNode(ZkMemoryCtx *memory, CorxReadPelliskCtx *context) {
    auto *node = static_cast<CorxDescriptorLine *>(
        qbr::tableAlloc(memory, static_cast<ZkU32>(sizeof(CorxDescriptorLine)), 0, "appendNode", __LINE__));
    if (node == nullptr)
        return nullptr;
    std::memset(node, 0, sizeof *node);
    CorxDescriptorLine **end = &context->descriptorLines;
    while (*end != nullptr)
        end = &(*end)->next;
    *end = node;
    return node;
}

CorxDescriptorLine *lastNode(CorxReadPelliskCtx *context) {
    CorxDescriptorLine *node = context->descriptorLines;
    while (node != nullptr && node->next != nullptr)
        node = node->next;
    return node;
}

void dropLastNode(ZkMemoryCtx *memory, CorxReadPelliskCtx *context) {
    CorxDescriptorLine **at = &context->descriptorLines;
    while (*at != nullptr && (*at)->next != nullptr)
        at = &(*at)->next;
    if (*at == nullptr)
        return;
    qbr::wipeFree(memory, (*at)->line);
    qbr::tableFree(memory, *at);
    *at = nullptr;
}

// Collects descriptor lines from the data buffer until it is empty or the
// block has ended.
int collectDescriptors(ZkTarnixObject *object, CorxReadPelliskCtx *context, int malformed, const ErrorSite &err) {
    ZkMemoryCtx *memory = memoryOf(object);
    if (context->descriptorState == kDescWaiting) {
        if (context->dataLen == 0)
            return 0;
        context->descriptorState = kDescReading;
    }
    while (context->descriptorState != kDescComplete && context->dataLen != 0) {
        CorxDescriptorLine *node =
            context->descriptorState == kDescReading ? appendNode(memory, context) : lastNode(context);
        if (node == nullptr)
            return context->descriptorState == kDescReading ? err.raise(ZK_ERROR_MEMORY, __LINE__)
                                                            : err.raise(ZK_ERROR_INVALID_PELLISK_OBJ, __LINE__);
        CorxJQBlock line{node->line, node->length, node->capacity};
        ZkU32 taken = 0, complete = 0, terminator = 0;
        const int status = CorxJQGetNextBlock(memory, &line, context->data, context->dataLen, kJQKeepTerminator,
                                              kMaxDescriptorLine, &taken, &complete, &terminator);
        node->line = line.data;
        node->length = line.length;
        node->capacity = line.capacity;
        if (status == ZK_ERROR_INVALID_INPUT_LENGTH)
            return err.raise(malformed, __LINE__, "content-descriptor line too long");
        if (status != 0)
            return err.raise(status, __LINE__);
        DataBlock data(context);
        CorxJQBlockDrop(data.get(), taken);
        data.sync();
        if (complete == 0) {
            context->descriptorState = kDescPartial;
            continue;
        }
        if (node->length == terminator) {
            // The blank line that ends the block.
            dropLastNode(memory, context);
            context->descriptorState = kDescComplete;
            break;
        }
        if (context->descriptorLineCount == kMaxDescriptorLines)
            return err.raise(malformed, __LINE__, "too many content-descriptor lines");
        node->length -= terminator;
        node->line[node->length] = '\0';
        ++context->descriptorLineCount;
        context->descriptorState = kDescReading;
    }
    return 0;
}

} // namespace

int CorxBuildReadPelliskCtx(ZkTarnixObject *object, void *info, CorxReadPelliskCtx **out, const ErrorSite &err) {
    *out = nullptr;
    ZkLibCtx *ctx = ctxOf(object);
    ZkMemoryCtx *memory = memoryOf(object);
    const auto *given = static_cast<const ZkPkcs7ReadInfo *>(info);
    ReaderLists lists;
    if (int status = readerLists(ctx, given, lists); status != 0)
        return err.raise(status, __LINE__);
    const ZkU32 coderCount = lists.coderCount, decoderCount = lists.decoderCount;
    if (coderCount > ZK_LIBCTX_LIST_MAX * 2u || decoderCount > ZK_LIBCTX_LIST_MAX * 2u)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMpIntCtx *mp = nullptr;
    if (int status = qbr::p7::readerMpCtx(ctx, given, &mp); status != 0)
        return err.raise(status, __LINE__);

    const std::size_t size = sizeof(CorxReadPelliskCtx) + (coderCount + 1) * sizeof(ZkDerCoder) +
                             decoderCount * sizeof(ZkIdentitySchemaDecode);
    auto *context = static_cast<CorxReadPelliskCtx *>(
        qbr::tableAlloc(memory, static_cast<ZkU32>(size), 0, "CorxBuildReadPelliskCtx", __LINE__));
    if (context == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memset(context, 0, size);
    context->coders = reinterpret_cast<ZkDerCoder *>(context + 1);
    context->decoders = reinterpret_cast<ZkIdentitySchemaDecode *>(context->coders + coderCount + 1);
    context->coderCount = withBfSha256(lists.coders, coderCount, context->coders);
    for (ZkU32 i = 0; i < decoderCount; ++i)
        context->decoders[i] = lists.decoders[i];
    context->decoderCount = decoderCount;
    if (int status = ZkAcquireObjectReference(reinterpret_cast<ZkObject *>(mp)); status != 0) {
        qbr::tableFree(memory, context);
        return err.pass(status, __LINE__);
    }
    context->mpCtx = mp;
    ZkPkcs7ReadInfo readInfo{context->coders, context->coderCount, context->decoders, context->decoderCount, mp};
    int status = ZkCreatePkcs7Object(ctx, ZkPkcs7ImplReadSignedData, &readInfo, &object->signedData);
    if (status == 0)
        status = ZkCreatePkcs7Object(ctx, ZkPkcs7ImplReadEnvelopedData, &readInfo, &object->envelopedData);
    // The SignedData message is parsed as it is decrypted: its bytes before
    // the last block meet the SignedData reader before that block's padding
    // is judged, so that a whole read and a read cut anywhere fail alike.
    if (status == 0)
        status = qbr::p7::envReaderLastBlockAlone(object->envelopedData);
    if (status != 0) {
        CorxReadPelliskCtxDestroy(object, context);
        return err.pass(status, __LINE__);
    }
    *out = context;
    return 0;
}

void CorxReadPelliskCtxDestroy(ZkTarnixObject *object, void *block) {
    if (object == nullptr || block == nullptr)
        return;
    ZkMemoryCtx *memory = memoryOf(object);
    auto *context = static_cast<CorxReadPelliskCtx *>(block);
    ZkMpIntCtx *mp = context->mpCtx;
    ZkDestroyMpIntCtx(&mp);
    qbr::wipeFree(memory, context->data);
    qbr::wipeFree(memory, context->clear);
    qbr::wipeFree(memory, context->headerLines);
    qbr::tableFree(memory, context->fileName);
    freeLines(memory, context);
    qbr::tableFree(memory, context->descriptors.lines);
    qbr::tableFree(memory, context);
}

namespace {

int envelopeStep(ZkTarnixObject *object, CorxReadPelliskCtx *context, const std::uint8_t *input, ZkU32 length,
                 ZkU32 limit, ZkU32 *consumed, ZkU32 *needed, std::uint8_t *direct, ZkU32 *directLength,
                 const ErrorSite &err) {
    ZkMemoryCtx *memory = memoryOf(object);
    *consumed = 0;
    *needed = 0;
    // The decrypted bytes of one call, part of the SignedData message, in
    // the context's buffer (kept for the next call; wiped when it grows and
    // when the reader goes).
    struct Keep {
        CorxReadPelliskCtx *context;
        CorxJQBlock block;
        ~Keep() {
            context->clear = block.data;
            context->clearCapacity = block.capacity;
        }
    } keep{context, CorxJQBlock{context->clear, 0, context->clearCapacity}};
    CorxJQBlock &clear = keep.block;
    while (length != 0) {
        if (clear.capacity < kFirstRoom && limit == kUnlimited)
            if (int status = CorxJQBlockReserve(memory, &clear, kFirstRoom); status != 0)
                return err.raise(status, __LINE__);
        ZkU32 room = clear.capacity;
        if (room > limit)
            room = limit;
        ZkU32 used = 0, produced = 0;
        const int status = ZkPkcs7ReadUpdate(object->envelopedData, input, length, &used, clear.data, room, &produced);
        if (used > length)
            return err.raise(ZK_ERROR_GENERAL, __LINE__, "EnvelopedData reader took more than it was given");
        *consumed += used;
        input += used;
        length -= used;
        if (int checked = checkLayers(object, err); checked != 0)
            return checked;
        if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
            if (produced > limit) {
                *needed = produced;
                return ZK_ERROR_BUFFER_TOO_SMALL;
            }
            if (produced <= room && used == 0)
                return err.raise(ZK_ERROR_GENERAL, __LINE__, "EnvelopedData reader asks for room it has");
            if (int grown = CorxJQBlockReserve(memory, &clear, produced); grown != 0)
                return err.raise(grown, __LINE__);
            continue;
        }
        if (status != 0)
            return passQuiet(err, status, __LINE__);
        if (produced != 0)
            return feedSigned(object, context, clear.data, produced, err, direct, directLength);
        if (used == 0)
            return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "EnvelopedData reader makes no progress");
    }
    return 0;
}

} // namespace

int CorxJQEnvelopeToData(ZkTarnixObject *object, CorxReadPelliskCtx *context, const std::uint8_t *input,
                         ZkU32 length, ZkU32 limit, ZkU32 *consumed, ZkU32 *needed, int malformed,
                         const ErrorSite &err) {
    const int status = envelopeStep(object, context, input, length, limit, consumed, needed, nullptr, nullptr, err);
    if (status == 0 || status == ZK_ERROR_BUFFER_TOO_SMALL || status == ZK_ERROR_CHOOSE_RECIPIENT)
        return status;
    // The first byte at fault decides, wherever the input was cut: the
    // decrypted bytes of one call may carry both the end of the content and
    // a fault after it, and a descriptor line at fault in that content
    // comes first.  Had the cut fallen between the two, the content would
    // have been judged before the rest arrived.
    if (int judged = collectDescriptors(object, context, malformed, err); judged != 0)
        return judged;
    return status;
}

int CorxJQEnvelopeToOutput(ZkTarnixObject *object, CorxReadPelliskCtx *context, const std::uint8_t *input,
                           ZkU32 length, std::uint8_t *output, ZkU32 outputSize, ZkU32 *consumed, ZkU32 *outLength,
                           ZkU32 *needed, const ErrorSite &err) {
    *outLength = 0;
    if (output == nullptr)
        outputSize = 0;
    return envelopeStep(object, context, input, length, outputSize, consumed, needed, output, outLength, err);
}

int CorxJQCollectDescriptors(ZkTarnixObject *object, CorxReadPelliskCtx *context, int malformed,
                             const ErrorSite &err) {
    return collectDescriptors(object, context, malformed, err);
}

int CorxJQDoSignedDataRead(ZkTarnixObject *object, CorxReadPelliskCtx *context, std::uint8_t *output,
                           ZkU32 outputSize, ZkU32 *outLength, int malformed, const ErrorSite &err) {
    *outLength = 0;
    if (int status = collectDescriptors(object, context, malformed, err); status != 0)
        return status;
    if (context->descriptorState != kDescComplete || context->dataLen == 0)
        return 0;
    if (output == nullptr || outputSize < context->dataLen) {
        *outLength = context->dataLen;
        return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    std::memcpy(output, context->data, context->dataLen);
    *outLength = context->dataLen;
    DataBlock data(context);
    CorxJQBlockDrop(data.get(), context->dataLen);
    return 0;
}

int CorxJQFinishEnvelope(ZkTarnixObject *object, CorxReadPelliskCtx *context, const ErrorSite &err) {
    ZkU32 used = 0, produced = 0;
    int status = ZkPkcs7ReadFinal(object->envelopedData, nullptr, 0, &used, nullptr, 0, &produced);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "decrypted bytes left over");
    if (status != 0)
        return passQuiet(err, status, __LINE__);
    if (int checked = checkLayers(object, err); checked != 0)
        return checked;
    status = ZkPkcs7ReadFinal(object->signedData, nullptr, 0, &used, nullptr, 0, &produced);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "signed content left over");
    if (status != 0)
        return passQuiet(err, status, __LINE__);
    if (context->descriptorState != kDescComplete)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the content descriptor did not end");
    return 0;
}

int CorxPelliskVerify(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport,
                      ZkCertVerifyCtx *certVerify, void *options, ZkVerifyFailureList *failures, ZkU32 *result) {
    ErrorSite err(nullptr, object, "qbr-core/ibe/pellisk/read/jqread", "CorxPelliskVerify");
    *result = 0;
    if (object->signedData == nullptr)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "no signed content read");
    ZkU32 all = 0;
    const int status =
        ZkPkcs7VerifyAll(object->signedData, policy, storage, transport, certVerify, options, failures, &all);
    if (status != 0)
        return err.pass(status, __LINE__);
    *result = all == 1 ? 1 : 0;
    return 0;
}
