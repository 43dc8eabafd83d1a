// pellisk_engine.cpp - the writer engine of the version-1 secure file and
// the secure mail.  Each call sizes its whole output first (SignedData,
// then EnvelopedData, then the encoder), answers ZK_ERROR_BUFFER_TOO_SMALL
// with that size before taking anything, and only then runs the data
// through the two PKCS #7 writers (RFC 2315 sections 9 and 10) and the
// encoder into the caller's buffer.  The framing lines go out with the
// first output (prefix) and the last (suffix).
#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pellisk/write/pellisk_write.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_status.h"

namespace {

// Turns a descriptor and caller data into a framed message, pushing the bytes through a signing
// writer, an enveloping writer and an encoder. SetTotalLengths builds the descriptor and fixes the
// lengths of the layers before the first byte is taken; Update and Final then ask for the size of
// their own step, compare it with the caller's buffer and run the layers. The object's state word
// orders the calls: created, initialised, lengths fixed, writing, done. Final on a writer that has
// written nothing goes through Update first, so that prefix, descriptor and data take one path.
constexpr const char kSource[] = "qbr-core/ibe/pellisk/write/jqwrite";

using qbr::ErrorSite;
using namespace qbr::tarnix;

CorxWritePelliskCtx *contextOf(ZkTarnixObject *object) { return static_cast<CorxWritePelliskCtx *>(object->implCtx); }

// A block of the memory table for one call's intermediate bytes; wiped on
// release when it holds clear content.
class Scratch {
public:
    Scratch(ZkMemoryCtx *memory, bool wipe) : memory_(memory), wipe_(wipe) {}
    ~Scratch() {
        if (data_ != nullptr) {
            // OPENSSL_cleanse is used because a plain memset just before the block is freed could
            // be optimised away.
            if (wipe_)
                OPENSSL_cleanse(data_, size_);
            qbr::tableFree(memory_, data_);
        }
    }
    // Two copies would free the same block, so copying is ruled out.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    // Call once per object: a second call would drop the first block without freeing it. Size 0
    // still takes one byte, so a null result means that memory ran out and data() can be passed on
    // as a real pointer.
    bool allocate(ZkU32 size) {
        size_ = size;
        data_ = static_cast<std::uint8_t *>(qbr::tableAlloc(memory_, size == 0 ? 1 : size, 0, "Scratch", __LINE__));
        return data_ != nullptr;
    }
    std::uint8_t *data() const { return data_; }

private:
    ZkMemoryCtx *memory_;
    bool wipe_;
    std::uint8_t *data_ = nullptr;
    ZkU32 size_ = 0;
};

// The output a PKCS #7 write step would give for length bytes, asked
// without input: the answer comes with 22; 0 means the writer gave none.
int sizeOfStep(const ErrorSite &err, ZkPkcs7Object *writer, ZkRandomObject *random, bool final, ZkU32 length,
               ZkU32 *size) {
    ZkU32 needed = 0;
    const int status = final ? ZkPkcs7WriteFinal(writer, random, nullptr, length, nullptr, 0, &needed)
                             : ZkPkcs7WriteUpdate(writer, random, nullptr, length, nullptr, 0, &needed);
    // Too small is the expected answer here, since the writer is offered no room; it carries the
    // size and is turned into success. Other failures are passed on.
    if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
        *size = needed;
        return 0;
    }
    if (status == 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "a PKCS #7 writer answered no output length");
    return err.pass(status, __LINE__);
}

int encodedSize(const ErrorSite &err, ZkTarnixObject *object, ZkU32 mode, std::uint64_t length,
                std::uint64_t *size) {
    if (object->slots.encodeSize == nullptr || object->coder == nullptr)
        return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "no encoder");
    // Follows the same convention as sizeOfStep: too small means that size has been filled in, and
    // plain success counts as an error. The mode selects between the size of an update step and
    // that of a final one.
    const int status = object->slots.encodeSize(object->coder, mode, length, size);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL)
        return 0;
    if (status == 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "the encoder answered no output length");
    return err.pass(status, __LINE__);
}

// Each non-empty line followed by the newline.
std::uint8_t *putLines(std::uint8_t *out, const ZkItem *lines, int count, const ZkItem &newline) {
    // An empty line loses its newline too, which matches how prefixLen and suffixLen are counted.
    // With a two-byte newline, lines of 10, 0 and 5 bytes give 12 + 0 + 7 = 19 bytes. Room is not
    // checked here; the callers compare the buffer with those lengths beforehand.
    for (int i = 0; i < count; ++i) {
        if (lines[i].len == 0)
            continue;
        std::memcpy(out, lines[i].data, lines[i].len);
        out += lines[i].len;
        std::memcpy(out, newline.data, newline.len);
        out += newline.len;
    }
    return out;
}

// Content through the SignedData writer (in order), the signed bytes
// through the EnvelopedData writer, the envelope through the encoder into
// out.  S and E are the sizes asked before; *written the encoder's output.
int runLayers(const ErrorSite &err, ZkTarnixObject *object, ZkRandomObject *random, bool final,
              const std::uint8_t *first, ZkU32 firstLength, const std::uint8_t *second, ZkU32 secondLength, ZkU32 S,
              ZkU32 E, std::uint8_t *out, ZkU32 room, ZkU32 *written) {
    ZkMemoryCtx *memory = memoryOf(object);
    // The signed bytes still contain the message in clear and are wiped on release; the envelope
    // holds the enveloping writer's output and is not.
    Scratch signedBytes(memory, true);
    Scratch envelope(memory, false);
    if (!signedBytes.allocate(S) || !envelope.allocate(E))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkU32 at = 0;
    // The descriptor must be signed ahead of the content, so the pieces go in argument order, each
    // written behind the output of the one before. An empty piece is skipped.
    for (const auto &[bytes, length] : {std::pair{first, firstLength}, std::pair{second, secondLength}}) {
        if (length == 0)
            continue;
        ZkU32 got = 0;
        // A too-small answer at this point is reported as a general error. Passed on unchanged, it
        // would tell the caller to retry with a larger buffer, although the writer may already
        // have taken data.
        if (int status = ZkPkcs7WriteUpdate(object->signedData, random, bytes, length, signedBytes.data() + at, S - at,
                                            &got);
            status != 0)
            return err.pass(status == ZK_ERROR_BUFFER_TOO_SMALL ? ZK_ERROR_GENERAL : status, __LINE__);
        at += got;
    }
    if (final) {
        static const std::uint8_t kNothing[1] = {0};
        ZkU32 got = 0;
        // The data went in through the loop above, so this call only closes the signature and gets
        // a valid pointer with length 0. S was asked for a single final step with the data
        // included; the update output and this output together must add up to it.
        if (int status = ZkPkcs7WriteFinal(object->signedData, random, kNothing, 0, signedBytes.data() + at, S - at, &got);
            status != 0)
            return err.pass(status == ZK_ERROR_BUFFER_TOO_SMALL ? ZK_ERROR_GENERAL : status, __LINE__);
        at += got;
    }
    // E was computed from S, so a different signed length would make the envelope size wrong as
    // well.
    if (at != S)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "SignedData output differs from its size");
    ZkU32 enveloped = 0;
    // An update that yielded no signed bytes has nothing to envelope, and its E is 0 as well. A
    // final step runs even with S equal to 0, because the envelope still has to be closed.
    if (S != 0 || final) {
        const int status = final ? ZkPkcs7WriteFinal(object->envelopedData, random, signedBytes.data(), S,
                                                     envelope.data(), E, &enveloped)
                                 : ZkPkcs7WriteUpdate(object->envelopedData, random, signedBytes.data(), S,
                                                      envelope.data(), E, &enveloped);
        if (status != 0)
            return err.pass(status == ZK_ERROR_BUFFER_TOO_SMALL ? ZK_ERROR_GENERAL : status, __LINE__);
    }
    if (enveloped != E)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "EnvelopedData output differs from its size");
    const int status = final ? ZkEncodeFinal(object->coder, random, envelope.data(), E, out, room, written)
                             : ZkEncodeUpdate(object->coder, random, envelope.data(), E, out, room, written);
    if (status != 0)
        return err.pass(status == ZK_ERROR_BUFFER_TOO_SMALL ? ZK_ERROR_GENERAL : status, __LINE__);
    return 0;
}

int appendText(ZkMemoryCtx *memory, ZkItem *item, const char *text) {
    return AppendToZkItem(memory, text, static_cast<ZkU32>(std::strlen(text)), nullptr, 0, item);
}

// The content descriptor of the object's kind into context->descriptor.
int buildDescriptor(ZkTarnixObject *object, CorxWritePelliskCtx *context) {
    // Mail gives a type line, a length line and a blank line; the file gives one line with type
    // and file name, then a blank line. For mail of type text/plain with 5 data bytes and CR LF
    // the parts are 24 + 2 + 17 + 2 + 2 = 47 bytes. The text is assembled in a local item, so a
    // failure leaves the context's descriptor as it was.
    ZkMemoryCtx *memory = memoryOf(object);
    ZkItem built{nullptr, 0};
    const ZkItem &nl = context->newline;
    const char *type = object->contentType != nullptr ? object->contentType : "application/octet-stream";
    int status = appendText(memory, &built, "content-type: ");
    if (status == 0)
        status = appendText(memory, &built, type);
    if (object->messageKind == kKindMail) {
        char *digits = nullptr;
        ZkU32 digitsLength = 0;
        if (status == 0)
            status = ConvertNumToAsciiAlloc(memory, object->dataLen, &digits, &digitsLength);
        if (status == 0)
            status = AppendToZkItem(memory, nl.data, nl.len, "content-length: ", 16, &built);
        if (status == 0)
            status = AppendToZkItem(memory, digits, digitsLength, nl.data, nl.len, &built);
        qbr::tableFree(memory, digits);
    } else {
        if (status == 0)
            status = appendText(memory, &built, "; file-name=");
        if (status == 0 && context->fileName != nullptr)
            status = AppendToZkItem(memory, context->fileName, context->fileNameLen, nullptr, 0, &built);
        if (status == 0)
            status = AppendToZkItem(memory, ";", 1, nl.data, nl.len, &built);
    }
    // The previous line already ended with its newline; this second one makes the blank line that
    // separates the descriptor from the content.
    if (status == 0)
        status = AppendToZkItem(memory, nl.data, nl.len, nullptr, 0, &built);
    if (status != 0) {
        qbr::tableFree(memory, built.data);
        return status;
    }
    // The old descriptor is released here because SetTotalLengths can run again after a later step
    // of it failed. The context then owns the new block.
    qbr::tableFree(memory, context->descriptor.data);
    context->descriptor = built;
    return 0;
}

} // namespace

int AppendToZkItem(ZkMemoryCtx *memory, const void *text, ZkU32 length, const void *second, ZkU32 secondLength,
                   ZkItem *item) {
    // Added in 64 bits, where three 32-bit lengths cannot overflow.
    const std::uint64_t total = std::uint64_t(item->len) + length + secondLength;
    // One below the 32-bit maximum, because the allocation adds a byte for the terminator and that
    // sum must still fit.
    if (total > UINT32_MAX - 1)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    auto *grown = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, static_cast<ZkU32>(total) + 1, 0, "AppendToZkItem", __LINE__));
    if (grown == nullptr)
        return ZK_ERROR_MEMORY;
    // The length tests keep null pointers of empty parts away from memcpy.
    if (item->len != 0)
        std::memcpy(grown, item->data, item->len);
    if (length != 0)
        std::memcpy(grown + item->len, text, length);
    if (secondLength != 0)
        std::memcpy(grown + item->len + length, second, secondLength);
    // The terminator is not counted in len, so the next append overwrites its position with new
    // text.
    grown[total] = 0;
    // Released after the copies, so text or second may point into the item's own block, and a
    // failed allocation above leaves the item intact.
    qbr::tableFree(memory, item->data);
    item->data = grown;
    item->len = static_cast<ZkU32>(total);
    return 0;
}

int ConvertNumToAsciiAlloc(ZkMemoryCtx *memory, std::uint64_t value, char **text, ZkU32 *length) {
    // Twenty digits are enough for the largest 64-bit value, 18446744073709551615.
    char digits[20];
    ZkU32 count = 0;
    // The loop body runs before the test, so 0 gives one digit. Digits come out lowest first: 305
    // is stored as 5, 0, 3.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    auto *out = static_cast<char *>(qbr::tableAlloc(memory, count + 1, 0, "ConvertNumToAsciiAlloc", __LINE__));
    if (out == nullptr)
        return ZK_ERROR_MEMORY;
    // Reverses the order: for 305 count is 3, so out[0] takes digits[2], which is 3.
    for (ZkU32 i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    out[count] = 0;
    *text = out;
    *length = count;
    return 0;
}

int CorxMakePelliskWriters(ZkTarnixObject *object, void *info, ZkPkcs7Object **signedWriter,
                           ZkPkcs7Object **envelopeWriter) {
    *signedWriter = nullptr;
    *envelopeWriter = nullptr;
    ZkPkcs7Object *made = nullptr;
    if (info != nullptr) {
        // The reference taken here gives this function a share of its own in the supplied writer.
        // The failure path below can therefore release a supplied writer and a newly made one in
        // the same way.
        if (int status = ZkAcquireObjectReference(static_cast<ZkObject *>(info)); status != 0)
            return status;
        made = static_cast<ZkPkcs7Object *>(info);
    } else if (int status = ZkCreatePkcs7Object(ctxOf(object), ZkPkcs7ImplWriteSignedDSA, nullptr, &made);
               status != 0) {
        return status;
    }
    if (int status = ZkCreatePkcs7Object(ctxOf(object), ZkPkcs7ImplWriteEnvelopeFromId, nullptr, envelopeWriter);
        status != 0) {
        // Gives back the reference or the new writer, so the caller has nothing to clean up.
        // signedWriter is still null, as it is set only once both writers exist.
        ZkDestroyPkcs7Object(&made);
        *envelopeWriter = nullptr;
        return status;
    }
    *signedWriter = made;
    return 0;
}

void CorxInstallPelliskWriter(ZkTarnixObject *object, ZkPkcs7Object *signedWriter, ZkPkcs7Object *envelopeWriter,
                              ZkU32 kind, CorxTarnixWriteInitSlot writeInit, ZkTarnixEncodeSize encodeSize,
                              CorxWritePelliskCtx *context) {
    object->signedData = signedWriter;
    object->envelopedData = envelopeWriter;
    CorxTarnixSlots slots{};
    slots.writeInit = writeInit;
    slots.writeUpdate = CorxPelliskWriteUpdate;
    slots.writeFinal = CorxPelliskWriteFinal;
    slots.encodeSize = encodeSize;
    // The state starts as created, which Update and Final refuse; a WriteInit has to move it on
    // first. The destroy function travels with the context, so the object can release it.
    qbr::tarnix::install(object, kind, qbr::tarnix::kWriterCreated, slots, context, CorxWritePelliskCtxDestroy);
}

int CorxStartPelliskWriters(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                            ZkTransportCtx *transport, ZkRandomObject *random) {
    // The coder must already exist when this runs. A failure returns at once, leaving the later
    // layers unstarted.
    if (int status = ZkPkcs7WriteInit(object->signedData, policy, storage, transport, random); status != 0)
        return status;
    if (int status = ZkPkcs7WriteInit(object->envelopedData, policy, storage, transport, random); status != 0)
        return status;
    return CorxEncodeInit(object->coder);
}

CorxWritePelliskCtx *CorxNewWritePelliskCtx(ZkTarnixObject *object) {
    ZkMemoryCtx *memory = memoryOf(object);
    auto *context = static_cast<CorxWritePelliskCtx *>(
        qbr::tableAlloc(memory, sizeof(CorxWritePelliskCtx), 0, "CorxNewWritePelliskCtx", __LINE__));
    if (context == nullptr)
        return nullptr;
    // Zeroed items have length 0 and no block, so unset prefix and suffix lines are skipped by
    // putLines.
    std::memset(context, 0, sizeof *context);
    context->newline.data =
        static_cast<unsigned char *>(qbr::tableAlloc(memory, 2, 0, "CorxNewWritePelliskCtx", __LINE__));
    if (context->newline.data == nullptr) {
        // The context is not yet attached to the object, so it is freed directly; nothing else has
        // been allocated for it.
        qbr::tableFree(memory, context);
        return nullptr;
    }
    context->newline.data[0] = '\r';
    context->newline.data[1] = '\n';
    context->newline.len = 2;
    return context;
}

// The items own their blocks, so they must be released before the context that holds the pointers
// to them. The memory table comes from the object, which therefore has to be still usable here.
void CorxWritePelliskCtxDestroy(ZkTarnixObject *object, void *block) {
    if (object == nullptr || block == nullptr)
        return;
    ZkMemoryCtx *memory = memoryOf(object);
    auto *context = static_cast<CorxWritePelliskCtx *>(block);
    qbr::tableFree(memory, context->newline.data);
    qbr::tableFree(memory, context->descriptor.data);
    for (ZkItem &line : context->prefix)
        qbr::tableFree(memory, line.data);
    for (ZkItem &line : context->suffix)
        qbr::tableFree(memory, line.data);
    qbr::tableFree(memory, context->fileName);
    qbr::tableFree(memory, context);
}

int SetTotalLengths(ZkTarnixObject *object, CorxWritePelliskCtx *context) {
    const ErrorSite err(nullptr, object, kSource, "SetTotalLengths");
    if (int status = buildDescriptor(object, context); status != 0)
        return err.raise(status, __LINE__);
    // The signed data is descriptor plus content: a 47-byte descriptor and 5 data bytes make 52.
    // An unsigned sum that wraps round comes out smaller than dataLen, which the next test
    // catches.
    std::uint64_t signedLength = context->descriptor.len + object->dataLen;
    if (signedLength < object->dataLen)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    ZkLibCtx *ctx = ctxOf(object);
    if (int status = ZkSetPkcs7Param(object->signedData, ZkPkcs7ParamDataLen64, &signedLength); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ZkGetTotalOutputLen64(ctx, ZkGetOutputLen64ImplPkcs7, object->signedData, &context->signedOutLen);
        status != 0)
        return err.pass(status, __LINE__);
    // The layers are chained by length: the whole output of the signing writer is the data length
    // of the enveloping writer, whose own output length then goes to the encoder. The order of
    // these calls cannot change.
    if (int status = ZkSetPkcs7Param(object->envelopedData, ZkPkcs7ParamDataLen64, &context->signedOutLen);
        status != 0)
        return err.pass(status, __LINE__);
    if (int status =
            ZkGetTotalOutputLen64(ctx, ZkGetOutputLen64ImplPkcs7, object->envelopedData, &context->envelopedOutLen);
        status != 0)
        return err.pass(status, __LINE__);
    // encodedSize has already recorded its error, so the status is returned as it is.
    if (int status = encodedSize(err, object, ZK_ENCODE_SIZE_ENCODE_FINAL, context->envelopedOutLen,
                                 &context->encodedLen);
        status != 0)
        return status;
    const std::uint64_t framing = std::uint64_t(context->prefixLen) + context->suffixLen;
    // Tested by subtraction, because adding first could wrap round and hide the overflow.
    if (context->encodedLen > UINT64_MAX - framing)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    object->totalOutputLen = context->encodedLen + framing;
    // Set last, so that a failure in an earlier step leaves the state alone and the next call
    // computes the lengths afresh.
    object->state = kWriterFixed;
    return 0;
}

int CorxPelliskWriteUpdate(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
                           std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    const ErrorSite err(nullptr, object, kSource, "CorxPelliskWriteUpdate");
    *outLength = 0;
    if (input == nullptr && length != 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__, "no input for a length");
    CorxWritePelliskCtx *context = contextOf(object);
    if (object->state != kWriterInit && object->state != kWriterFixed && object->state != kWriterWriting)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    // Refused before the lengths are fixed: a writer without a data length
    // that is given data here can still write its file with one Final.
    if (object->dataTaken + length > object->dataLen || object->dataTaken + length < object->dataTaken)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "more data than announced");
    if (object->state == kWriterInit)
        if (int status = SetTotalLengths(object, context); status != 0)
            return status;
    // Read after SetTotalLengths, which has just moved a new writer to the fixed state. A
    // too-small answer below does not change the state, so the retry again counts prefix and
    // descriptor.
    const bool first = object->state == kWriterFixed;
    const ZkU32 P = first ? context->prefixLen : 0;
    const ZkU32 D = first ? context->descriptor.len : 0;
    if (std::uint64_t(length) + D > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    // The descriptor is signed as the front part of the first call's data. That call therefore has
    // content to run even when length is 0.
    const ZkU32 content = length + D;
    ZkU32 S = 0, E = 0;
    std::uint64_t encoded = 0;
    if (content != 0) {
        if (int status = sizeOfStep(err, object->signedData, random, false, content, &S); status != 0)
            return status;
        // The signing writer may give no output for this step; the envelope is then not asked and
        // E stays 0, as runLayers expects.
        if (S != 0)
            if (int status = sizeOfStep(err, object->envelopedData, random, false, S, &E); status != 0)
                return status;
        if (int status = encodedSize(err, object, ZK_ENCODE_SIZE_ENCODE_UPDATE, E, &encoded); status != 0)
            return status;
    }
    const std::uint64_t needed = P + encoded;
    if (needed > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "output of one call passes 32 bits");
    *outLength = static_cast<ZkU32>(needed);
    // A normal answer to a size query, so no error is recorded. Nothing has been taken or written
    // yet, and the caller can repeat the call with outLength bytes of room.
    if (outputSize < needed)
        return ZK_ERROR_BUFFER_TOO_SMALL;

    std::uint8_t *out = output;
    if (first)
        out = putLines(out, context->prefix, 3, context->newline);
    if (content != 0) {
        ZkU32 written = 0;
        // The room passed on is what the prefix left: with outputSize 112 and 12 prefix bytes
        // written, the encoder gets 100.
        if (int status = runLayers(err, object, random, false, context->descriptor.data, D, input, length, S, E, out,
                                   static_cast<ZkU32>(output + outputSize - out), &written);
            status != 0) {
            *outLength = 0;
            return status;
        }
        out += written;
    }
    // Advanced only after the layers succeeded. The writing state stops later calls from sending
    // prefix and descriptor again.
    object->dataTaken += length;
    object->state = kWriterWriting;
    *outLength = static_cast<ZkU32>(out - output);
    return 0;
}

int CorxPelliskWriteFinal(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
                          std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    const ErrorSite err(nullptr, object, kSource, "CorxPelliskWriteFinal");
    *outLength = 0;
    if (input == nullptr && length != 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__, "no input for a length");
    if (object->state != kWriterInit && object->state != kWriterFixed && object->state != kWriterWriting)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    CorxWritePelliskCtx *context = contextOf(object);
    // A one-shot file: without a data length, this call's input is all.
    if (object->state == kWriterInit && object->dataLen == 0)
        object->dataLen = length;
    // The data must end with this call; checked before anything is taken,
    // so that a short Final leaves the writer as it was.
    if (object->dataTaken + length != object->dataLen)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "data does not end at the announced length");
    // This fixes a length taken from a one-shot call as well, so a retry after a too-small answer
    // must bring the same number of bytes.
    if (object->state == kWriterInit)
        if (int status = SetTotalLengths(object, context); status != 0)
            return status;

    std::uint8_t *out = output;
    ZkU32 rest = length;
    const std::uint8_t *restInput = input;
    if (object->state == kWriterFixed) {
        // Nothing written yet: this call writes the whole message.
        if (object->totalOutputLen > UINT32_MAX)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "message passes 32 bits");
        *outLength = static_cast<ZkU32>(object->totalOutputLen);
        // The buffer is compared with the total of the whole message before Update runs. Testing
        // just the first part could consume the data and then find no room for the closing bytes.
        if (outputSize < object->totalOutputLen)
            return ZK_ERROR_BUFFER_TOO_SMALL;
        ZkU32 written = 0;
        if (int status = CorxPelliskWriteUpdate(object, random, input, length, output, outputSize, &written);
            status != 0) {
            *outLength = 0;
            return status;
        }
        out += written;
        // Update has taken the input and counted it in dataTaken. Clearing rest keeps it from
        // being signed a second time and makes the addition at the end of this function add 0.
        rest = 0;
        restInput = nullptr;
    }
    if (object->state != kWriterWriting)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    ZkU32 S = 0, E = 0;
    std::uint64_t encoded = 0;
    if (int status = sizeOfStep(err, object->signedData, random, true, rest, &S); status != 0)
        return status;
    // Asked even when S is 0, unlike in Update, because closing the envelope can produce output of
    // its own.
    if (int status = sizeOfStep(err, object->envelopedData, random, true, S, &E); status != 0)
        return status;
    if (int status = encodedSize(err, object, ZK_ENCODE_SIZE_ENCODE_FINAL, E, &encoded); status != 0)
        return status;
    const std::uint64_t needed = encoded + context->suffixLen;
    if (needed > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "output of one call passes 32 bits");
    // What is left behind the bytes already written: 500 bytes of buffer with 320 used leave 180.
    // A size query without a buffer gets 0, which avoids arithmetic on a null pointer.
    const ZkU32 room = output != nullptr ? static_cast<ZkU32>(output + outputSize - out) : 0;
    // Equal pointers mean that this call has written nothing, so it can still answer too small and
    // be repeated. After a one-shot Update the data is already consumed; lack of room then
    // contradicts the total checked earlier and is a hard error.
    if (out == output) {
        *outLength = static_cast<ZkU32>(needed);
        if (room < needed)
            return ZK_ERROR_BUFFER_TOO_SMALL;
    } else if (room < needed) {
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "message longer than its total");
    }
    ZkU32 written = 0;
    if (int status = runLayers(err, object, random, true, restInput, rest, nullptr, 0, S, E, out, room, &written);
        status != 0) {
        *outLength = 0;
        return status;
    }
    out += written;
    // Fits without another test, since needed included suffixLen. The suffix must follow the
    // encoder's final output, which ends the encoded body.
    out = putLines(out, context->suffix, 2, context->newline);
    object->dataTaken += rest;
    // In the done state both Update and Final refuse further calls as out of order.
    object->state = kWriterDone;
    *outLength = static_cast<ZkU32>(out - output);
    return 0;
}
