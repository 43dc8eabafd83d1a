// qz2read.cpp - the version-2 secure-file reader's steps: the opening tag,
// the insecure header up to its blank line, the EnvelopedData (RFC 2315
// section 10) decrypted, the secure header taken off the front of its
// content, the data handed to the caller, and the Verify slot.
//
// While the secure header is collected the decrypted bytes land in the
// context, a slice of input at a time (so memory stays bounded whatever the
// caller passes in one call); the data that follows the header waits there
// and goes out ahead of the next decrypted bytes.  Afterwards the
// EnvelopedData reader writes straight into the caller's buffer.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/pellisk/common/tarnix2_contexts.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pellisk/read/qz2read";

using qbr::ErrorSite;
using namespace qbr::tarnix;
using namespace qbr::tarnix2;

// "<TarnixAttributes>": '<', the root name, '>'.
constexpr ZkU32 kOpeningLength = sizeof(kRootName) - 1 + 2;
// Input handed to the EnvelopedData reader at a time while the secure
// header is collected.
constexpr ZkU32 kSlice = 64 * 1024;

CorxTarnix2ReadCtx *contextOf(ZkTarnixObject *object) { return static_cast<CorxTarnix2ReadCtx *>(object->implCtx); }

// 22 and 538 are answers, not failures: handed on without a record.
int passQuiet(const ErrorSite &err, int status, std::uint32_t location) {
    if (status == ZK_ERROR_BUFFER_TOO_SMALL || status == ZK_ERROR_CHOOSE_RECIPIENT)
        return status;
    return err.pass(status, location);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Grows a block of the memory table to hold at least `needed` bytes; the
// old block is wiped (it may hold clear content).
int reserve(ZkMemoryCtx *memory, std::uint8_t **data, ZkU32 length, ZkU32 *capacity, std::uint64_t needed) {
    if (needed <= *capacity)
        return 0;
    if (needed > UINT32_MAX)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    std::uint64_t grown = std::uint64_t(*capacity) * 2;
    if (grown < needed)
        grown = needed;
    if (grown > UINT32_MAX)
        grown = UINT32_MAX;
    auto *made =
        static_cast<std::uint8_t *>(qbr::tableAlloc(memory, static_cast<ZkU32>(grown), 0, "reserve", __LINE__));
    if (made == nullptr)
        return ZK_ERROR_MEMORY;
    if (length != 0)
        std::memcpy(made, *data, length);
    qbr::wipeFree(memory, *data);
    *data = made;
    *capacity = static_cast<ZkU32>(grown);
    return 0;
}

// A text copy of the string form of node.
int copyText(ZkMemoryCtx *memory, ZkDataNodeObject *node, char **copy) {
    const char *text = nullptr;
    if (int status = ZkDataNodeGetStringValue(node, &text); status != 0)
        return status;
    const std::size_t length = std::strlen(text);
    if (length > UINT32_MAX - 1)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    char *made = qbr::tableCopyText(memory, text, static_cast<ZkU32>(length), "copyText", __LINE__);
    if (made == nullptr)
        return ZK_ERROR_MEMORY;
    *copy = made;
    return 0;
}

// The child of the root named exactly name, or NULL.
ZkDataNodeObject *childNamed(ZkDataNodeObject *root, const char *name) {
    ZkU32 count = 0;
    if (ZkDataNodeGetChildCount(root, &count) != 0 || count == 0)
        return nullptr;
    ZkDataNodeObject *child = nullptr;
    return ZkDataNodeLookupChild(root, name, &child) == 0 ? child : nullptr;
}

// Parses one header from its bytes into header (CorxTarnix2ParseHeaders).
int parseHeader(ZkTarnixObject *object, const std::uint8_t *bytes, ZkU32 length, CorxTarnix2HeaderInfo &header) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnix2ParseHeaders");
    ZkMemoryCtx *memory = memoryOf(object);
    if (int status = ZkCreateDataNodeObjectFromXMLBuffer(ctxOf(object), bytes, length, &header.tree); status != 0)
        return err.pass(status, __LINE__);
    ZkDataNodeObject *root = header.tree;
    for (auto [name, value] : {std::pair{kVersion, &header.version}, {kCompatibleVersion, &header.compatibleVersion}})
        if (ZkDataNodeObject *node = childNamed(root, name); node != nullptr)
            if (int status = ZkDataNodeGetIntegerValue(node, value); status != 0)
                return err.pass(status, __LINE__);
    for (auto [name, copy] : {std::pair{kContentType, &header.contentType}, {kCharacterSet, &header.characterSet},
                              {kFileName, &header.fileName}, {kDataID, &header.dataId}})
        if (ZkDataNodeObject *node = childNamed(root, name); node != nullptr)
            if (int status = copyText(memory, node, copy); status != 0)
                return err.raise(status, __LINE__);
    if (ZkDataNodeObject *node = childNamed(root, kTimestamp); node != nullptr) {
        const char *text = nullptr;
        if (int status = ZkDataNodeGetStringValue(node, &text); status != 0)
            return err.pass(status, __LINE__);
        const std::size_t textLength = std::strlen(text);
        ZkTime stamp{};
        if (textLength != qbr::kGeneralizedTimeLength ||
            CorxConvertGenTimeToZkTime(nullptr, text, static_cast<std::uint32_t>(textLength), &stamp) != 0)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "a time stamp not of the form YYYYMMDDHHMMSSZ");
        header.timestamp = stamp;
    }
    return 0;
}

// The end of a header in bytes[from, length): the offset just past the
// second of two line feeds in a row (counting the run left by earlier
// bytes in *run), or 0 when it has not come yet.
ZkU32 headerEnd(const std::uint8_t *bytes, ZkU32 from, ZkU32 length, ZkU32 *run) {
    for (ZkU32 i = from; i < length; ++i) {
        if (bytes[i] == '\n') {
            if (++*run == 2)
                return i + 1;
        } else {
            *run = 0;
        }
    }
    return 0;
}

// The opening tag and the insecure header: takes input until the header
// has been parsed (state 0x4059) or the input ends.
int readOuterHeader(const ErrorSite &err, ZkTarnixObject *object, CorxTarnix2ReadCtx *context,
                    const std::uint8_t *input, ZkU32 length, ZkU32 *consumed) {
    ZkMemoryCtx *memory = memoryOf(object);
    ZkU32 at = 0;
    if (object->state == kReadV2Step1) {
        // The opening tag, its letters in any case, compared byte by byte
        // as it comes.
        static const char kOpening[] = "<TarnixAttributes>";
        static_assert(sizeof(kOpening) - 1 == kOpeningLength);
        const ZkU32 take = std::min(length, kOpeningLength - context->collectionLen);
        for (ZkU32 i = 0; i < take; ++i)
            if (lower(static_cast<char>(input[i])) != lower(kOpening[context->collectionLen + i]))
                return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "no opening tag <TarnixAttributes>");
        if (int status = reserve(memory, &context->collection, context->collectionLen, &context->collectionCapacity,
                                 std::uint64_t(kOpeningLength) + 256);
            status != 0)
            return err.raise(status, __LINE__);
        if (take != 0) // input may be NULL with a length of 0
            std::memcpy(context->collection + context->collectionLen, input, take);
        context->collectionLen += take;
        at = take;
        if (context->collectionLen == kOpeningLength) {
            context->lineFeedRun = 0;
            object->state = kReadV1FirstLine;
        }
    }
    if (object->state == kReadV1FirstLine && at < length) {
        const ZkU32 end = headerEnd(input, at, length, &context->lineFeedRun);
        const ZkU32 take = (end != 0 ? end : length) - at;
        if (std::uint64_t(context->collectionLen) + take > kMaxHeader)
            return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "an insecure header above 1 MiB");
        if (int status = reserve(memory, &context->collection, context->collectionLen, &context->collectionCapacity,
                                 std::uint64_t(context->collectionLen) + take);
            status != 0)
            return err.raise(status, __LINE__);
        std::memcpy(context->collection + context->collectionLen, input + at, take);
        context->collectionLen += take;
        at += take;
        if (end != 0) {
            const int status = parseHeader(object, context->collection, context->collectionLen, context->outer);
            qbr::tableFree(memory, context->collection);
            context->collection = nullptr;
            context->collectionLen = context->collectionCapacity = 0;
            context->lineFeedRun = 0;
            if (status != 0)
                return status;
            object->state = kReadV2Step2;
        }
    }
    *consumed = at;
    return 0;
}

// Parses the secure header once its end is in the decrypted bytes; the
// data after it stays at the start of the buffer, waiting.
int takeInnerHeader(const ErrorSite &err, ZkTarnixObject *object, CorxTarnix2ReadCtx *context, ZkU32 scanned) {
    const ZkU32 end = headerEnd(context->clear, scanned, context->clearLen, &context->lineFeedRun);
    if (end == 0) {
        if (context->clearLen > kMaxHeader)
            return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "a secure header above 1 MiB");
        return 0;
    }
    if (end > kMaxHeader)
        return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "a secure header above 1 MiB");
    const int status = parseHeader(object, context->clear, end, context->inner);
    context->lineFeedRun = 0;
    // The header's bytes are not handed out: wiped where they were.
    const ZkU32 rest = context->clearLen - end;
    std::memmove(context->clear, context->clear + end, rest);
    OPENSSL_cleanse(context->clear + rest, end);
    context->clearLen = rest;
    context->held = rest;
    if (status != 0)
        return status;
    if (context->inner.tree == nullptr)
        return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__);
    return 0;
}

// One call of the EnvelopedData reader with its content appended to the
// context's buffer, grown as the reader asks.
int decryptInto(const ErrorSite &err, ZkTarnixObject *object, CorxTarnix2ReadCtx *context, bool final,
                const std::uint8_t *input, ZkU32 length, ZkU32 *consumed) {
    ZkMemoryCtx *memory = memoryOf(object);
    *consumed = 0;
    static const std::uint8_t kNothing[1] = {0};
    for (;;) {
        const ZkU32 room = context->clearCapacity - context->clearLen;
        ZkU32 used = 0, produced = 0;
        const std::uint8_t *in = length != 0 ? input : kNothing;
        std::uint8_t *out = context->clear != nullptr ? context->clear + context->clearLen : nullptr;
        const int status = final ? ZkPkcs7ReadFinal(object->envelopedData, in, length, &used, out, room, &produced)
                                 : ZkPkcs7ReadUpdate(object->envelopedData, in, length, &used, out, room, &produced);
        if (used > length)
            return err.raise(ZK_ERROR_GENERAL, __LINE__, "EnvelopedData reader took more than it was given");
        *consumed += used;
        input += used;
        length -= used;
        if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
            if (produced <= room)
                return err.raise(ZK_ERROR_GENERAL, __LINE__, "EnvelopedData reader asks for room it has");
            if (int grown = reserve(memory, &context->clear, context->clearLen, &context->clearCapacity,
                                    std::uint64_t(context->clearLen) + produced);
                grown != 0)
                return err.raise(grown, __LINE__);
            continue;
        }
        if (status != 0) {
            // Content handed out before a fault further on (a SignedData
            // content, then a bad element after it) came first in the
            // stream: it is kept, so that the secure header in it is judged
            // before that fault is answered (collectInnerHeader).
            if (produced <= room)
                context->clearLen += produced;
            return passQuiet(err, status, __LINE__);
        }
        context->clearLen += produced;
        if (final)
            context->envelopeDone = 1;
        return 0;
    }
}

// While the secure header is still to come: the input a slice at a time
// through the EnvelopedData reader into the context's buffer, until the
// header has been parsed or the input is used up (with final, the
// EnvelopedData reader is then finished).
int collectInnerHeader(const ErrorSite &err, ZkTarnixObject *object, CorxTarnix2ReadCtx *context, bool final,
                       const std::uint8_t *input, ZkU32 length, ZkU32 *consumed) {
    *consumed = 0;
    while (context->inner.tree == nullptr) {
        if (length == 0 && !final)
            return 0;
        const bool last = final && length == 0;
        const ZkU32 slice = std::min(length, kSlice);
        const ZkU32 scanned = context->clearLen;
        ZkU32 used = 0;
        const int status = decryptInto(err, object, context, last, input, slice, &used);
        *consumed += used;
        // The first byte at fault decides, wherever the input was cut: the
        // decrypted bytes of one call may carry both the end of the secure
        // header and a fault after it.  Had the cut fallen between the two,
        // the header would have been judged before the rest arrived.
        if (status != 0 && context->clearLen != scanned)
            if (int judged = takeInnerHeader(err, object, context, scanned); judged != 0)
                return judged;
        // A body that ends before the secure header is complete.
        if (last && status == ZK_ERROR_INVALID_INPUT_LENGTH)
            return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "the content ends before its secure header");
        if (status != 0)
            return status;
        input += used;
        length -= used;
        if (int status = takeInnerHeader(err, object, context, scanned); status != 0)
            return status;
        if (last && context->inner.tree == nullptr)
            return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "the content ends before its secure header");
        if (!last && used == 0 && context->clearLen == scanned)
            return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "EnvelopedData reader makes no progress");
    }
    return 0;
}

// Once the secure header has been parsed: the waiting data, then what the
// EnvelopedData reader decrypts from input, into output.  An Update that
// finds data waiting hands out only that (ZK_ERROR_BUFFER_TOO_SMALL with its
// length when it does not fit) and takes no input; a Final sizes the waiting
// data and the rest together, and ZK_ERROR_BUFFER_TOO_SMALL with that length
// keeps the waiting data (and takes only the envelope's structure bytes).
int readData(const ErrorSite &err, ZkTarnixObject *object, CorxTarnix2ReadCtx *context, bool final,
             const std::uint8_t *input, ZkU32 length, ZkU32 *consumed, std::uint8_t *output, ZkU32 outputSize,
             ZkU32 *outLength) {
    *consumed = 0;
    const ZkU32 held = context->held;
    const bool fits = held == 0 || (output != nullptr && outputSize >= held);
    ZkU32 produced = 0;
    if (context->envelopeDone == 0 && (final || (length != 0 && held == 0))) {
        static const std::uint8_t kNothing[1] = {0};
        const std::uint8_t *in = length != 0 ? input : kNothing;
        std::uint8_t *direct = fits && output != nullptr ? output + held : nullptr;
        const ZkU32 room = direct != nullptr ? outputSize - held : 0;
        ZkU32 used = 0;
        const int status = final ? ZkPkcs7ReadFinal(object->envelopedData, in, length, &used, direct, room, &produced)
                                 : ZkPkcs7ReadUpdate(object->envelopedData, in, length, &used, direct, room, &produced);
        if (used > length)
            return err.raise(ZK_ERROR_GENERAL, __LINE__, "EnvelopedData reader took more than it was given");
        *consumed = used;
        if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
            if (std::uint64_t(held) + produced > UINT32_MAX)
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
            *outLength = held + produced;
            return ZK_ERROR_BUFFER_TOO_SMALL;
        }
        if (status != 0)
            return passQuiet(err, status, __LINE__);
        if (final)
            context->envelopeDone = 1;
    }
    if (!fits) {
        *outLength = held;
        return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    if (held != 0) {
        std::memcpy(output, context->clear, held);
        OPENSSL_cleanse(context->clear, held);
        context->held = 0;
        context->clearLen = 0;
    }
    *outLength = held + produced;
    return 0;
}

int readStep(ZkTarnixObject *object, bool final, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
             std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    const ErrorSite err(nullptr, object, kSource, final ? "CorxTarnix2ReadFinal" : "CorxTarnix2ReadUpdate");
    *consumed = 0;
    *outLength = 0;
    if (input == nullptr)
        length = 0;
    if (object->state == kReaderDone) {
        // Further input is taken and ignored.
        *consumed = length;
        return 0;
    }
    if (object->state != kReadV2Step1 && object->state != kReadV1FirstLine && object->state != kReadV2Step2)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    CorxTarnix2ReadCtx *context = contextOf(object);
    context->finalFlag = final ? 1 : 0;
    ZkU32 at = 0;
    if (object->state != kReadV2Step2) {
        if (int status = readOuterHeader(err, object, context, input, length, &at); status != 0)
            return status;
        *consumed = at;
        if (object->state != kReadV2Step2)
            return final ? err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "the file ends in its insecure header")
                         : 0;
    }
    if (context->inner.tree == nullptr) {
        ZkU32 used = 0;
        const int status = collectInnerHeader(err, object, context, final, input + at, length - at, &used);
        at += used;
        *consumed = at;
        if (status != 0)
            return status;
        if (context->inner.tree == nullptr)
            return 0;
    }
    ZkU32 used = 0;
    const int status = readData(err, object, context, final, input + at, length - at, &used, output, outputSize,
                                outLength);
    *consumed = at + used;
    return status;
}

} // namespace

int CorxTarnix2ReadInit(ZkTarnixObject *object) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnix2ReadInit");
    if (object->state != kReaderCreated)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (int status = ZkPkcs7ReadInit(object->envelopedData); status != 0)
        return err.pass(status, __LINE__);
    object->state = kReadV2Step1;
    return 0;
}

int CorxTarnix2ReadUpdate(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                          std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    return readStep(object, false, input, length, consumed, output, outputSize, outLength);
}

int CorxTarnix2ReadFinal(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                         std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnix2ReadFinal");
    if (object->state == kReaderDone) {
        *consumed = input != nullptr ? length : 0;
        *outLength = 0;
        return 0;
    }
    if (int status = readStep(object, true, input, length, consumed, output, outputSize, outLength); status != 0)
        return status;
    object->state = kReaderDone;
    // A signed file: the SignedData reader the envelope made is kept for
    // Verify, the signers and the signing time.
    ZkPkcs7NestedContent *nested = nullptr;
    if (ZkGetPkcs7Param(object->envelopedData, ZkPkcs7ParamNestedContent, reinterpret_cast<void **>(&nested)) == 0 &&
        nested != nullptr && nested->contentKind == ZK_PKCS7_SIGNED_DATA && nested->object != nullptr &&
        object->signedData == nullptr) {
        if (int status = ZkAcquireObjectReference(nested->object); status != 0)
            return err.pass(status, __LINE__);
        object->signedData = nested->object;
    }
    return 0;
}

int CorxTarnix2Verify(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport,
                      ZkCertVerifyCtx *certVerify, void *options, ZkVerifyFailureList *failures, ZkU32 *result) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnix2Verify");
    *result = 0;
    if (object->signedData == nullptr)
        return err.raise(ZK_ERROR_DATA_NOT_SIGNED, __LINE__, "the file's content is not signed");
    ZkU32 all = 0;
    if (int status =
            ZkPkcs7VerifyAll(object->signedData, policy, storage, transport, certVerify, options, failures, &all);
        status != 0)
        return err.pass(status, __LINE__);
    *result = all;
    return 0;
}
