// qz2write.cpp - the version-2 secure-file writer: its implementation (two
// header trees and an EnvelopedData writer, with the caller's SignedData
// writer to nest), its WriteInit (the data identifier, both headers
// serialised once) and its Update and Final, which write the insecure header
// ahead of the EnvelopedData (RFC 2315 section 10) and the secure header
// ahead of the data inside it.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/pellisk/common/tarnix2_contexts.h"
#include "qbr-core/ibe/pkcs7/p7object.h"
#include "quiblumo/zk_jkw2.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_stream.h"

namespace {

// Writes a secure file as two XML headers and the caller's data: the first header goes out in
// clear, the second is encrypted at the start of the EnvelopedData, ahead of the data. The
// implementation function builds the context and installs the three slots. Init nests the signer,
// starts the PKCS #7 writer and serialises both headers, whose lengths the later steps rely on.
// The first Update or Final fixes the total lengths, and both then share one step that sizes the
// output before writing it. The object's state enforces this order, and the context's flags make
// sure that lengths are settled and headers written once.
constexpr const char kSource[] = "qbr-core/ibe/pellisk/write/qz2write";

using qbr::ErrorSite;
using namespace qbr::tarnix;
using namespace qbr::tarnix2;

// The cast is unchecked: it relies on the slots being installed together with a context of this
// type in ZkTarnix2ImplWrite.
CorxTarnix2WriteCtx *contextOf(ZkTarnixObject *object) {
    return static_cast<CorxTarnix2WriteCtx *>(object->implCtx);
}

// A SignedData writer a caller may hand to the implementation: created,
// not yet started.
bool isSignedDataWriter(const void *info) {
    const auto *p7 = static_cast<const ZkPkcs7Object *>(info);
    // The kind is tested before any PKCS #7 field is read, because info arrives as an untyped
    // pointer.
    if (!qbr::isKind(static_cast<const ZkObject *>(info), qbr::ObjectKind::Pkcs7))
        return false;
    // Comparing the masked state with the full mask demands both flags; a plain non-zero test
    // would accept either one alone.
    return (p7->state & (qbr::p7::kWriter | qbr::p7::kGroupSigned)) == (qbr::p7::kWriter | qbr::p7::kGroupSigned) &&
           p7->writeInfo != nullptr && p7->contentKind == ZK_PKCS7_SIGNED_DATA;
}

// Resolves (creating) path under tree and sets its text.
int setText(ZkDataNodeObject *tree, const char *path, const char *text) {
    ZkDataNodeObject *node = nullptr;
    if (int status = ZkDataNodeResolveChild(tree, path, 1, &node); status != 0)
        return status;
    return ZkDataNodeSetStringValue(node, text);
}

// Fills one header tree and serialises it, followed by one further line
// feed, into a new block of the memory table.
int writeHeader(ZkTarnixObject *object, ZkDataNodeObject *tree, bool secure, std::uint8_t **bytes, ZkU32 *length) {
    // Runs once for each tree during Init. The outputs are assigned only at the end, so a failure
    // leaves the caller's pointer as it was.
    const ErrorSite err(nullptr, object, kSource, "CorxTarnix2WriteHeader");
    CorxTarnix2WriteCtx *context = contextOf(object);
    ZkLibCtx *ctx = ctxOf(object);
    // Twelve bytes hold the largest 32-bit value: 4294967295 has ten digits, plus the terminator.
    char version[12];
    std::snprintf(version, sizeof version, "%u", object->formatVersion);
    if (int status = setText(tree, kVersion, version); status != 0)
        return err.pass(status, __LINE__);
    if (int status = setText(tree, kCompatibleVersion, version); status != 0)
        return err.pass(status, __LINE__);
    // Both headers carry the same identifier, so Init has to have it ready before either is
    // written.
    if (int status = setText(tree, kDataID, context->dataId); status != 0)
        return err.pass(status, __LINE__);
    // These fields go only into the header that is encrypted; the clear header stays limited to
    // the versions and the identifier.
    if (secure) {
        if (context->contentType != nullptr)
            if (int status = setText(tree, kContentType, context->contentType); status != 0)
                return err.pass(status, __LINE__);
        if (context->characterSet != nullptr)
            if (int status = setText(tree, kCharacterSet, context->characterSet); status != 0)
                return err.pass(status, __LINE__);
        // A time counts as unset only when all six fields are zero. The current time is then
        // stored in the context itself, so a later run of this function finds it set and keeps it.
        const ZkTime &t = context->messageTime;
        if (t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0)
            if (int status = ZkGetTime(ctx, &context->messageTime); status != 0)
                return err.pass(status, __LINE__);
        // The extra zeroed byte keeps the stamp terminated when the conversion fills exactly
        // kGeneralizedTimeLength characters.
        char stamp[qbr::kGeneralizedTimeLength + 1] = {};
        if (CorxConvertZkTimeToGen(&context->messageTime, stamp) != qbr::kGeneralizedTimeLength)
            return err.raise(ZK_ERROR_INVALID_TIME, __LINE__, "the message time has no GeneralizedTime form");
        if (int status = setText(tree, kTimestamp, stamp); status != 0)
            return err.pass(status, __LINE__);
    }
    ZkMemoryStreamInfo info{nullptr, 0, ZK_STREAM_OPEN_WRITE, ZK_MEMORY_STREAM_AUTO_OPEN};
    ZkStreamObject *stream = nullptr;
    if (int status = ZkCreateStreamObject(ctx, ZkStreamImplMemory, &info, &stream); status != 0)
        return err.pass(status, __LINE__);
    // Destroys the stream on every return below. The buffer obtained from it dies with it, which
    // is why the bytes are copied out first.
    struct Release {
        ZkStreamObject *&stream;
        ~Release() { ZkDestroyStreamObject(&stream); }
    } release{stream};
    // The memory stream fails to write only when it cannot grow: memory.
    static const char kLineFeed[] = "\n";
    if (int status = ZkDataNodeWriteXML(tree, kHeaderXmlFlags, stream); status != 0)
        return status == ZK_ERROR_STREAM_WRITE ? err.raise(ZK_ERROR_MEMORY, __LINE__) : err.pass(status, __LINE__);
    if (int status = ZkStreamWrite(stream, kLineFeed, 1); status != 0)
        return status == ZK_ERROR_STREAM_WRITE ? err.raise(ZK_ERROR_MEMORY, __LINE__) : err.pass(status, __LINE__);
    void *buffer = nullptr;
    std::uint64_t size = 0;
    if (int status = ZkStreamGetBuffer(stream, &buffer, &size); status != 0)
        return err.pass(status, __LINE__);
    // The limit counts the added line feed, and it also makes the narrowing of size to 32 bits
    // below lossless.
    if (size > kMaxHeader)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "a header above 1 MiB");
    auto *copy = static_cast<std::uint8_t *>(
        qbr::tableAlloc(memoryOf(object), static_cast<ZkU32>(size), 0, "CorxTarnix2WriteHeader", __LINE__));
    if (copy == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(copy, buffer, static_cast<std::size_t>(size));
    // The stream's buffer still holds the clear text of the secure header after the copy, so it is
    // wiped before the stream is destroyed.
    if (secure)
        OPENSSL_cleanse(buffer, static_cast<std::size_t>(size));
    *bytes = copy;
    *length = static_cast<ZkU32>(size);
    return 0;
}

// Fixes the EnvelopedData's content length (header and data) and the
// file's total length: state 0x8800.
int settleLengths(ZkTarnixObject *object, CorxTarnix2WriteCtx *context) {
    // Must run before the first byte is written. The flag and the state change only after every
    // step has succeeded, so a failure leaves the lengths unsettled and the next call tries again.
    const ErrorSite err(nullptr, object, kSource, "CorxTarnix2WriteSetDataLength");
    // The secure header is part of the encrypted content: 1000 data bytes and a 400-byte header
    // announce 1400. A sum that wraps past 64 bits comes out smaller than dataLen and is refused.
    std::uint64_t content = object->dataLen + context->secureHeaderLen;
    if (content < object->dataLen)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    if (int status = ZkSetPkcs7Param(object->envelopedData, ZkPkcs7ParamDataLen64, &content); status != 0)
        return err.pass(status, __LINE__);
    // The envelope can report its total only once its content length is set above.
    std::uint64_t enveloped = 0;
    if (int status = ZkGetTotalOutputLen64(ctxOf(object), ZkGetOutputLen64ImplPkcs7, object->envelopedData,
                                           &enveloped);
        status != 0)
        return err.pass(status, __LINE__);
    // Tested by subtraction, because the sum itself could wrap. With an envelope of 2100 bytes and
    // a clear header of 300, the total becomes 2400.
    if (enveloped > UINT64_MAX - context->insecureHeaderLen)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    object->totalOutputLen = enveloped + context->insecureHeaderLen;
    context->lengthsSettled = 1;
    object->state = kWriterFixed;
    return 0;
}

// One Update or Final: the whole output sized first (22 before anything is
// taken), then the headers when they are still to go, then the data.
int writeStep(const ErrorSite &err, ZkTarnixObject *object, ZkRandomObject *random, bool final,
              const std::uint8_t *input, ZkU32 length, std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    // Both passes below must give the PKCS #7 writer the same byte count, or the size reported to
    // the caller would not match what is written.
    CorxTarnix2WriteCtx *context = contextOf(object);
    const bool headers = context->headersWritten == 0;
    // With a 400-byte secure header, a first call with 100 data bytes gives the envelope 500, and
    // a later one with 100 gives it 100.
    const std::uint64_t inner = std::uint64_t(length) + (headers ? context->secureHeaderLen : 0);
    if (inner > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "input of one call passes 32 bits");
    ZkU32 enveloped = 0;
    // Sizing pass with no output buffer: "too small" is the expected answer and leaves the needed
    // size in enveloped. An Update with nothing to encrypt skips it, but a Final is always sized,
    // since it closes the envelope even without data.
    if (final || inner != 0) {
        const int status =
            final ? ZkPkcs7WriteFinal(object->envelopedData, random, nullptr, static_cast<ZkU32>(inner), nullptr, 0,
                                      &enveloped)
                  : ZkPkcs7WriteUpdate(object->envelopedData, random, nullptr, static_cast<ZkU32>(inner), nullptr, 0,
                                       &enveloped);
        if (status == 0)
            enveloped = 0;
        else if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            return err.pass(status, __LINE__);
    }
    // The clear header counts towards the output but never passes through the envelope.
    const std::uint64_t needed = std::uint64_t(enveloped) + (headers ? context->insecureHeaderLen : 0);
    if (needed > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "output of one call passes 32 bits");
    *outLength = static_cast<ZkU32>(needed);
    // On this return outLength holds the size needed, while headersWritten and dataTaken are
    // unchanged, so the caller repeats the call with the same input and a larger buffer.
    if (needed != 0 && (output == nullptr || outputSize < needed))
        return ZK_ERROR_BUFFER_TOO_SMALL;
    *outLength = 0;

    std::uint8_t *out = output;
    // The end is set by the computed size, not by outputSize, so the envelope writer gets exactly
    // the room it asked for.
    const std::uint8_t *end = output + needed;
    // The first call carries the secure header ahead of the data, in one
    // call of the PKCS #7 writer, as it was sized.
    qbr::SecureBuffer joined(memoryOf(object));
    // From here input and length describe the joined block, which lives until the function
    // returns. If a later step fails, headersWritten stays 0 and outLength 0, so bytes already
    // copied to the output do not count.
    if (headers) {
        std::memcpy(out, context->insecureHeader, context->insecureHeaderLen);
        out += context->insecureHeaderLen;
        if (!joined.allocate(static_cast<ZkU32>(inner), "CorxTarnix2WriteUpdate", __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::memcpy(joined.data(), context->secureHeader, context->secureHeaderLen);
        // input may be null when length is 0, and memcpy must not be given a null pointer.
        if (length != 0)
            std::memcpy(joined.data() + context->secureHeaderLen, input, length);
        input = joined.data();
        length = static_cast<ZkU32>(inner);
    }
    // Gives an empty Final a non-null input pointer, unlike the sizing pass, which hands over
    // null.
    static const std::uint8_t kNothing[1] = {0};
    ZkU32 written = 0;
    // Stays 0 for an Update without data after the headers have gone out: nothing is written and
    // the call succeeds.
    int status = 0;
    if (final)
        status = ZkPkcs7WriteFinal(object->envelopedData, random, length != 0 ? input : kNothing, length, out,
                                   static_cast<ZkU32>(end - out), &written);
    else if (length != 0)
        status = ZkPkcs7WriteUpdate(object->envelopedData, random, input, length, out, static_cast<ZkU32>(end - out),
                                    &written);
    // The buffer was already found large enough, so passing "too small" on would send the caller
    // into a pointless retry.
    if (status != 0)
        return err.pass(status == ZK_ERROR_BUFFER_TOO_SMALL ? ZK_ERROR_GENERAL : status, __LINE__);
    out += written;
    // Marked only after the envelope has accepted the header. The header's length is taken off
    // again because dataTaken is compared with dataLen, which counts the caller's data alone: 500
    // goes back to 100.
    if (headers) {
        context->headersWritten = 1;
        length -= context->secureHeaderLen;
    }
    object->dataTaken += length;
    object->state = final ? kWriterDone : kWriterWriting;
    *outLength = static_cast<ZkU32>(out - output);
    return 0;
}

} // namespace

// Turns a fresh object into a version-2 writer. Everything is built in locals, and the target's
// fields are set only after the last step that can fail.
extern "C" ZK_EXPORT int ZkTarnix2ImplWrite(ZkTarnixObject **object, void *info, ZkU32 selector) {
    ZkTarnixObject *target = object != nullptr ? *object : nullptr;
    return qbr::Entry(kSource, "ZkTarnix2ImplWrite")
        .check(selector == ZK_SEL_TARNIX_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(target != nullptr, ZK_ERROR_INVALID_TARNIX_OBJ)
        .recordAgainst(target, qbr::ObjectKind::Tarnix)
        .rule([&] { return isTarnix(target) && isFresh(target); }, ZK_ERROR_INVALID_TARNIX_OBJ)
        .rule([&] { return info == nullptr || isSignedDataWriter(info); }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkMemoryCtx *memory = memoryOf(target);
            ZkLibCtx *ctx = ctxOf(target);
            auto *context = static_cast<CorxTarnix2WriteCtx *>(
                qbr::tableAlloc(memory, sizeof(CorxTarnix2WriteCtx), 0, "ZkTarnix2ImplWrite", __LINE__));
            if (context == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // Init and the clean-up tell unset members by null pointers and zero flags, so the
            // block must start zeroed.
            std::memset(context, 0, sizeof *context);
            ZkPkcs7Object *signedWriter = nullptr;
            ZkPkcs7Object *envelopeWriter = nullptr;
            // Releases whatever has been built so far; the context's destroy function covers the
            // two header trees.
            auto fail = [&](int status, std::uint32_t line) {
                ZkDestroyPkcs7Object(&signedWriter);
                ZkDestroyPkcs7Object(&envelopeWriter);
                CorxTarnix2WriteCtxDestroy(target, context);
                return err.pass(status, line);
            };
            // The writer holds its own reference beside the caller's. signedWriter is set only
            // once that reference is taken, so a failure never releases one that was not acquired.
            if (info != nullptr) {
                if (int status = ZkAcquireObjectReference(static_cast<ZkObject *>(info)); status != 0)
                    return fail(status, __LINE__);
                signedWriter = static_cast<ZkPkcs7Object *>(info);
            }
            if (int status = ZkCreatePkcs7Object(ctx, ZkPkcs7ImplWriteEnvelopeFromId, nullptr, &envelopeWriter);
                status != 0)
                return fail(status, __LINE__);
            if (int status = ZkCreateDataNodeObject(ctx, kRootName, &context->secureTree); status != 0)
                return fail(status, __LINE__);
            if (int status = ZkCreateDataNodeObject(ctx, kRootName, &context->insecureTree); status != 0)
                return fail(status, __LINE__);
            target->signedData = signedWriter;
            target->envelopedData = envelopeWriter;
            target->formatVersion = kFormatVersion;
            // Zero-initialised, so slots other than the three write ones stay empty.
            CorxTarnixSlots slots{};
            slots.writeInit = CorxTarnix2WriteInit;
            slots.writeUpdate = CorxTarnix2WriteUpdate;
            slots.writeFinal = CorxTarnix2WriteFinal;
            // Hands the context over with its destroy function and sets the one state that Init
            // accepts.
            install(target, kKindV2Writer, kWriterCreated, slots, context, CorxTarnix2WriteCtxDestroy);
            return 0;
        });
}

// The state advances only at the very end, so after a failure Update and Final still refuse the
// object.
int CorxTarnix2WriteInit(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                         ZkTransportCtx *transport, ZkRandomObject *random) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnix2WriteInit");
    if (object->state != kWriterCreated)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "a writer is started once");
    CorxTarnix2WriteCtx *context = contextOf(object);
    ZkMemoryCtx *memory = memoryOf(object);
    // A sender signs: its SignedData writer (given to the implementation or
    // made by a sender parameter) becomes the envelope's content.
    if (object->signedData != nullptr && object->envelopedData->nested.object != object->signedData) {
        // Nesting has to be in place before the envelope is started below. The test above skips it
        // when this signer is already nested.
        ZkPkcs7NestedContent nested{ZK_PKCS7_SIGNED_DATA, object->signedData};
        if (int status = ZkSetPkcs7Param(object->envelopedData, ZkPkcs7ParamNestedContent, &nested); status != 0)
            return err.pass(status, __LINE__);
    }
    if (int status = ZkPkcs7WriteInit(object->envelopedData, policy, storage, transport, random); status != 0)
        return err.pass(status, __LINE__);
    // An identifier already in the context is kept; one is generated only when there is none.
    if (context->dataId == nullptr)
        if (int status = CorxJKW2GenerateMessageID(ctxOf(object), random, &context->dataId, ""); status != 0)
            return err.pass(status, __LINE__);
    // The file name is put in the secure tree alone, so it does not show in the clear header.
    if (context->fileName != nullptr)
        if (int status = setText(context->secureTree, kFileName, context->fileName); status != 0)
            return err.pass(status, __LINE__);
    // Headers from an earlier failed Init are released first; the secure one is wiped because it
    // is clear text of what gets encrypted.
    qbr::wipeFree(memory, context->secureHeader);
    qbr::tableFree(memory, context->insecureHeader);
    // Cleared before the rebuild, so that a failure in writeHeader does not leave the context
    // pointing at freed memory.
    context->secureHeader = nullptr;
    context->insecureHeader = nullptr;
    if (int status = writeHeader(object, context->secureTree, true, &context->secureHeader, &context->secureHeaderLen);
        status != 0)
        return status;
    if (int status =
            writeHeader(object, context->insecureTree, false, &context->insecureHeader, &context->insecureHeaderLen);
        status != 0)
        return status;
    object->state = kWriterInit;
    return 0;
}

int CorxTarnix2WriteUpdate(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
                           std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnix2WriteUpdate");
    *outLength = 0;
    if (input == nullptr && length != 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__, "no input for a length");
    // A writer not yet started and one already finished are both refused.
    if (object->state != kWriterInit && object->state != kWriterFixed && object->state != kWriterWriting)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    // Refused before the lengths are fixed: a writer without a data length
    // that is given data here can still write its file with one Final.
    if (object->dataTaken + length > object->dataLen || object->dataTaken + length < object->dataTaken)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "more data than announced");
    CorxTarnix2WriteCtx *context = contextOf(object);
    // Settled on the first accepted call, even one that only asks for the size; later calls reuse
    // the result.
    if (context->lengthsSettled == 0)
        if (int status = settleLengths(object, context); status != 0)
            return status;
    return writeStep(err, object, random, false, input, length, output, outputSize, outLength);
}

// Closes the file, and can also write all of it alone when no Update came before.
int CorxTarnix2WriteFinal(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
                          std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnix2WriteFinal");
    *outLength = 0;
    if (input == nullptr && length != 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__, "no input for a length");
    if (object->state != kWriterInit && object->state != kWriterFixed && object->state != kWriterWriting)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    CorxTarnix2WriteCtx *context = contextOf(object);
    // A one-shot file: without a data length, this call's input is all.
    if (context->lengthsSettled == 0 && object->dataLen == 0)
        object->dataLen = length;
    // The total must match exactly: with 1000 announced and 900 taken, this call must bring 100. A
    // one-shot call that was told its buffer is too small has already fixed dataLen, so its repeat
    // must bring the same length.
    if (object->dataTaken + length != object->dataLen)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "data does not end at the announced length");
    if (context->lengthsSettled == 0)
        if (int status = settleLengths(object, context); status != 0)
            return status;
    // With no data at all this still writes both headers and closes the envelope.
    return writeStep(err, object, random, true, input, length, output, outputSize, outLength);
}
