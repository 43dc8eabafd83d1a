// encrypted_read.cpp - the EncryptedData reader (RFC 2315, section 13) and
// its content coder.
//
// The reader decrypts the encrypted content as it comes and hands the
// plaintext to a nested reader of the inner content type.  CBC carries no
// integrity: what goes out before ZkPkcs7ReadFinal succeeds is
// unauthenticated, and a bad key shows only as bad padding at the end.
#include "qbr-core/ibe/pkcs7/encrypted.h"

#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/ibse.h"
#include "qbr-core/ibe/pkcs7/stage_reader.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_ibse.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pkcs7/encrypted/readenc";

using qbr::ErrorSite;
using namespace qbr::p7;

constexpr ZkU32 kVersion = kEncReaderBody | 0x01;    // 0x421001
constexpr ZkU32 kContentType = kEncReaderBody | 0x07; // 0x421007
constexpr ZkU32 kAlgorithm = kEncReaderBody | 0x08;   // 0x421008
constexpr ZkU32 kEncHeader = kEncReaderBody | 0x0A;   // 0x42100A
constexpr ZkU32 kEncContent = kEncReaderBody | 0x0B;  // 0x42100B
constexpr ZkU32 kComplete = kEncReaderBody | 0x0D;    // 0x42100D

void destroyContext(ZkPkcs7Object *object, void *block) {
    auto *context = static_cast<CorxP7EncReadCtx *>(block);
    ZkMemoryCtx *memory = memoryOf(object);
    ZkDestroyAlgorithmObject(&context->cipher);
    qbr::wipeFree(memory, context->givenKey);
    qbr::wipeFree(memory, context->lastAlgId);
    qbr::wipeFree(memory, context->buffer);
    qbr::wipeFree(memory, context->coders);
    qbr::wipeFree(memory, context->decoders);
    qbr::wipeFree(memory, context);
}

CorxP7EncReadCtx *contextOf(ZkPkcs7Object *object) { return static_cast<CorxP7EncReadCtx *>(object->contentCtx); }

int readInit(ZkPkcs7Object *object) {
    CorxP7ReadInfoStruct *record = object->readInfo;
    CorxP7EncReadCtx *context = contextOf(object);
    // The declared length stays: a parent that starts this reader on its
    // inner content sets it before ReadInit; the header sets it otherwise.
    record->contentRead = 0;
    record->stageBytes = 0;
    CorxResetDerElement(&record->element);
    context->keyReady = 0;
    context->decrypting = 0;
    context->encryptedLeft = 0;
    context->encryptedTotal = 0;
    context->encryptedTaken = 0;
    context->plainTotal = 0;
    context->finalDone = 0;
    if (context->buffer != nullptr && context->bufferSize != 0)
        OPENSSL_cleanse(context->buffer, context->bufferSize);
    context->held = 0;
    context->heldStart = 0;
    object->state = kReaderStarted;
    return 0;
}

// The application-identity text of an identity-bound cipher, or NULL.
const char *identityTextOf(ZkAlgorithmObject *cipher) {
    CorxIBSEParts parts{};
    if (!CorxIBSEPartsOf(cipher, &parts))
        return nullptr;
    void *out = nullptr;
    if (ZkGetIdentityParam(parts.identity, ZkIdentityParamAppIdString, &out) != 0 || out == nullptr)
        return nullptr;
    return static_cast<const ZkAppIdStringInfo *>(out)->text;
}

bool sameIdentity(ZkAlgorithmObject *a, ZkAlgorithmObject *b) {
    const char *left = identityTextOf(a);
    if (left == nullptr)
        return false;
    // The text of the first lives with its identity until the next get on it.
    const std::size_t n = std::strlen(left);
    const char *right = identityTextOf(b);
    return right != nullptr && std::strlen(right) == n && std::memcmp(left, right, n) == 0;
}

int remember(ZkPkcs7Object *object, CorxP7EncReadCtx *context, const std::uint8_t *algId, ZkU32 length) {
    auto *copy = static_cast<std::uint8_t *>(qbr::tableAlloc(memoryOf(object), length, 0, "CorxCheckAlgIdForDecrypt", __LINE__));
    if (copy == nullptr)
        return ZK_ERROR_MEMORY;
    std::memcpy(copy, algId, length);
    qbr::wipeFree(memoryOf(object), context->lastAlgId);
    context->lastAlgId = copy;
    context->lastAlgIdLength = length;
    return 0;
}

// Chooses the cipher of this message and starts it when its key is had:
// 0 to go on, ZK_ERROR_CHOOSE_RECIPIENT to wait for the identity's key.
int checkAlgIdForDecrypt(ZkPkcs7Object *object, CorxP7EncReadCtx *context, const std::uint8_t *algId, ZkU32 length,
                         const ErrorSite &err) {
    ZkLibCtx *ctx = ctxOf(object);
    const bool same = context->cipher != nullptr && context->lastAlgIdLength == length &&
                      std::memcmp(context->lastAlgId, algId, length) == 0;
    if (!same) {
        ZkAlgorithmObject *made = nullptr;
        ZkBerInfo ber{context->coders, context->coderCount, algId, length};
        if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAlgId, &ber, &made); status != 0)
            return err.pass(status, __LINE__);
        CorxIBSEParts newParts{};
        if (context->cipher != nullptr && CorxIBSEPartsOf(made, &newParts) && context->givenKey == nullptr &&
            sameIdentity(context->cipher, made)) {
            // The same identity: keep the cipher with its key, take the new IV.
            int status = CorxIBSESetVector(context->cipher, newParts.vector, newParts.vectorLength);
            ZkDestroyAlgorithmObject(&made);
            if (status != 0)
                return err.pass(status, __LINE__);
        } else {
            ZkDestroyAlgorithmObject(&context->cipher);
            context->cipher = made;
        }
        if (int status = remember(object, context, algId, length); status != 0) {
            ZkDestroyAlgorithmObject(&context->cipher);
            return err.raise(status, __LINE__);
        }
    }
    ZkAlgorithmObject *cipher = context->cipher;
    if ((cipher->algClass & 0x80) == 0) {
        ZkDestroyAlgorithmObject(&context->cipher);
        qbr::wipeFree(memoryOf(object), context->lastAlgId);
        context->lastAlgId = nullptr;
        context->lastAlgIdLength = 0;
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__, "contentEncryptionAlgorithm names no cipher");
    }
    CorxIBSEParts parts{};
    const bool identityBound = CorxIBSEPartsOf(cipher, &parts);
    if (context->givenKey == nullptr) {
        if (!identityBound)
            return err.raise(ZK_ERROR_NO_KEY, __LINE__, "no key for a plain cipher");
        object->state = kEncWaitKey;
        return ZK_ERROR_CHOOSE_RECIPIENT;
    }
    if (identityBound) {
        if (int status = CorxIBSEGiveKey(cipher, context->givenKey, context->givenKeyLength); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ZkDecryptInitId(cipher, nullptr, nullptr, nullptr, nullptr); status != 0)
            return err.pass(status, __LINE__);
    } else {
        if (cipher->keyParam == nullptr)
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        ZkKeyObject *key = nullptr;
        if (int status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key); status != 0)
            return err.pass(status, __LINE__);
        ZkItem item{context->givenKey, context->givenKeyLength};
        int status = ZkSetKeyParam(key, cipher->keyParam, &item);
        if (status == 0)
            status = ZkDecryptInit(cipher, key);
        ZkDestroyKeyObject(&key);
        if (status != 0)
            return err.pass(status, __LINE__);
    }
    context->decrypting = 1;
    return 0;
}

// Room for n more bytes after the held ones (at freeAt()).
int reserve(ZkPkcs7Object *object, CorxP7EncReadCtx *context, ZkU32 n, const ErrorSite &err) {
    if (int status = qbr::p7::reserveStaging(memoryOf(object), context->buffer, context->bufferSize,
                                             context->heldStart, context->held, n, UINT32_MAX,
                                             "CorxP7ReadEncryptedUpdate");
        status != 0)
        return err.raise(status, __LINE__);
    return 0;
}

// Where the next plaintext goes, and the room there.
std::uint8_t *freeAt(const CorxP7EncReadCtx *context) {
    return context->buffer + context->heldStart + context->held;
}
ZkU32 freeRoom(const CorxP7EncReadCtx *context) {
    return context->bufferSize - context->heldStart - context->held;
}

// Hands the held plaintext to the nested reader; 22 (not recorded) when
// the caller's output is too small for it.  With none to hand it is still
// asked, without input, so that a reader that took all it was given and
// waits for its key answers 538 again.
int flush(ZkPkcs7Object *object, CorxP7EncReadCtx *context, std::uint8_t *output, ZkU32 outputSize,
          ZkU32 *outLength, const ErrorSite &err) {
    *outLength = 0;
    const ZkU32 n = context->finalDone != 0 ? context->held
                                            : qbr::p7::clearBeforeLastBlock(context->innerOid, context->held);
    ZkU32 used = 0;
    const int status = ZkPkcs7ReadUpdate(object->nested.object, n != 0 ? context->buffer + context->heldStart : nullptr,
                                         n, &used, output, outputSize, outLength);
    // The staging buffer holds content, not keys: it is wiped when the
    // reader starts again and when it goes, not after every hand-over.
    context->heldStart += used;
    context->held -= used;
    return passNested(err, status, __LINE__);
}

// Decrypts n octets of encrypted content (and finishes after the last).
int decrypt(ZkPkcs7Object *object, CorxP7EncReadCtx *context, const std::uint8_t *input, ZkU32 n,
            const ErrorSite &err) {
    const bool last = context->encryptedLeft == n;
    // Plaintext never outgrows the ciphertext fed: what the cipher may still
    // hand out is bounded by the bytes fed less the plaintext made.
    const std::uint64_t fed = context->encryptedTotal - context->encryptedLeft;
    std::uint64_t bound = fed + n - context->plainTotal;
    if (bound > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    int status = reserve(object, context, static_cast<ZkU32>(bound), err);
    if (status != 0)
        return status;
    ZkU32 got = 0;
    if (status = ZkDecryptUpdate(context->cipher, nullptr, input, n, freeAt(context), freeRoom(context), &got);
        status != 0)
        return err.pass(status, __LINE__);
    context->held += got;
    context->plainTotal += got;
    context->encryptedLeft -= n;
    if (!last)
        return 0;
    bound = context->encryptedTotal - context->plainTotal;
    if (status = reserve(object, context, static_cast<ZkU32>(bound), err); status != 0)
        return status;
    got = 0;
    if (status = ZkDecryptFinal(context->cipher, nullptr, nullptr, 0, freeAt(context), freeRoom(context), &got);
        status != 0)
        return err.pass(status, __LINE__);
    context->held += got;
    context->plainTotal += got;
    context->finalDone = 1;
    // The inner content is as long as the plaintext turned out.
    object->nested.object->readInfo->declaredLen = context->plainTotal;
    object->nested.object->readInfo->lengthPending = 0;
    return 0;
}

int readUpdate(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
               std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadEncryptedUpdate");
    CorxP7ReadInfoStruct *record = object->readInfo;
    CorxP7EncReadCtx *context = contextOf(object);
    CorxDerElement &element = record->element;
    *outLength = 0;
    StageReader stage(object, record, context->stageLeft, input, length, consumed, err,
                      "element runs past the EncryptedData");
    if (object->state == kReaderContent)
        stage.nextStage(kVersion);
    while (length > 0 || object->state == kEncContent || object->state == kEncWaitKey) {
        int status = 0;
        switch (object->state) {
        case kVersion:
            if (!stage.feed(0, 0x02, 1, status))
                return status;
            if (element.valueLen != 1 || element.buffer[element.needed - 1] != 0)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "EncryptedData version is not 0");
            stage.nextStage(kContentType);
            break;
        case kContentType: {
            const bool done = stage.feed(0x30, 0x06, 1, status);
            if (status != 0)
                return status;
            if (element.tag != 0 && element.valueLen != kOidContentLength)
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "content type is no PKCS #7 identifier");
            if (!done)
                break;
            // Inside a decrypting parent the body may still count its
            // padding: the end is then owed to the driver (endsBody).
            if (!stage.endsBody(element.outerValueLen - element.needed))
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "EncryptedContentInfo does not fill the body");
            context->eciLength = element.outerValueLen;
            std::memcpy(context->innerOid, element.buffer + (element.needed - kOidContentLength), kOidContentLength);
            if (std::memcmp(context->innerOid, kPkcs7Arc, sizeof kPkcs7Arc) != 0)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "inner content type is not PKCS #7");
            const ZkU32 n = context->innerOid[8];
            ZkPkcs7Object *nested = object->nested.object;
            if (nested != nullptr && !(n == (nested->contentKind & 0xFF) && n == ZK_PKCS7_DATA))
                dropNestedReader(object);
            if (object->nested.object == nullptr)
                if (status = openNestedReader(object, context->innerOid, context->coders, context->coderCount);
                    status != 0)
                    return err.pass(status, __LINE__);
            stage.nextStage(kAlgorithm);
            break;
        }
        case kAlgorithm:
            if (!stage.feed(0, 0x30, 1, status))
                return status;
            if (status = checkAlgIdForDecrypt(object, context, element.buffer, element.have, err); status != 0) {
                if (status == ZK_ERROR_CHOOSE_RECIPIENT) {
                    CorxResetDerElement(&record->element);
                    record->stageBytes = 0;
                    context->stageLeft = stage.bodyLeft();
                }
                return status;
            }
            stage.nextStage(kEncHeader);
            break;
        case kEncWaitKey:
            if (context->keyReady == 0)
                return ZK_ERROR_CHOOSE_RECIPIENT;
            stage.nextStage(kEncHeader);
            if (length == 0)
                return 0;
            break;
        case kEncHeader: {
            if (!stage.feed(0, 0x80, 0, status))
                return status;
            const std::uint64_t encrypted = element.valueLen;
            if (!stage.endsBody(encrypted))
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "encryptedContent does not end the body");
            if (encrypted == 0)
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "no encrypted content");
            const ZkU32 innerTag = context->innerOid[8] == ZK_PKCS7_DATA ? 0x04 : 0x30;
            if (status = CorxSetNestedObjectToRead(object->nested.object, object, context->innerOid[8], innerTag,
                                                   encrypted);
                status != 0)
                return err.pass(status, __LINE__);
            // The inner length counts the padding until the last block.
            object->nested.object->readInfo->lengthPending = 1;
            context->encryptedLeft = encrypted;
            context->encryptedTotal = encrypted;
            context->encryptedTaken = 0;
            stage.nextStage(kEncContent);
            break;
        }
        case kEncContent: {
            // Ciphertext is decrypted once, but taken only by a call that
            // answers 0: a call answering 22 takes no content, and its
            // repeat passes the same bytes again, which are then skipped
            // (their plaintext is held).
            const std::uint64_t ahead = context->encryptedTotal - context->encryptedLeft - context->encryptedTaken;
            const ZkU32 skip = ahead < length ? static_cast<ZkU32>(ahead) : length;
            const ZkU32 fresh = length - skip;
            const ZkU32 n = context->encryptedLeft < fresh ? static_cast<ZkU32>(context->encryptedLeft) : fresh;
            // Held plaintext goes first.
            ZkU32 written = 0;
            if (context->finalCall == 0) {
                status = flush(object, context, output, outputSize, &written, err);
                if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                    *outLength = written;
                    return status;
                }
                if (status != 0)
                    return status;
                output = output != nullptr ? output + written : nullptr;
                outputSize -= written;
            }
            // Data content passes unchanged: with nothing held and room for
            // all the cipher may hand out, it is decrypted straight into the
            // caller's output, and the Data reader is told it passed.
            const std::uint64_t bound = context->encryptedTotal - context->encryptedLeft + n - context->plainTotal;
            ZkPkcs7Object *nested = object->nested.object;
            if (n != 0 && n != context->encryptedLeft && context->held == 0 && output != nullptr &&
                bound <= outputSize && nested->contentKind == (kKindFixedReader | ZK_PKCS7_DATA) &&
                nested->state == kReaderContent) {
                ZkU32 got = 0;
                if (status = ZkDecryptUpdate(context->cipher, nullptr, input + skip, n, output, outputSize, &got);
                    status != 0)
                    return err.pass(status, __LINE__);
                context->encryptedLeft -= n;
                context->plainTotal += got;
                nested->readInfo->contentRead += got;
                *outLength += written + got;
                stage.take(skip + n);
                context->encryptedTaken += skip + n;
                return 0;
            }
            if (n != 0)
                if (status = decrypt(object, context, input + skip, n, err); status != 0)
                    return status;
            // A final call writes all or nothing: the plaintext left goes to
            // the nested reader's own final call, whose 22 names the output
            // that the repeat gives (less than the plaintext for any inner
            // content but Data) and takes no content.
            if (context->finalCall != 0 && context->encryptedLeft == 0) {
                ZkU32 used = 0, tail = 0;
                status = ZkPkcs7ReadFinal(nested, context->held != 0 ? context->buffer + context->heldStart : nullptr,
                                          context->held, &used, output, outputSize, &tail);
                context->heldStart += used;
                context->held -= used;
                if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                    *outLength = tail;
                    return status;
                }
                if (status != 0)
                    return passNested(err, status, __LINE__);
                *outLength += written + tail;
                stage.take(skip + n);
                context->encryptedTaken += skip + n;
                stage.nextStage(kComplete);
                break;
            }
            ZkU32 more = 0;
            status = flush(object, context, output, outputSize, &more, err);
            if (status == ZK_ERROR_BUFFER_TOO_SMALL && written == 0) {
                *outLength = more;
                return status;
            }
            if (status != 0 && status != ZK_ERROR_BUFFER_TOO_SMALL)
                return status;
            if (status == 0) {
                output = output != nullptr ? output + more : nullptr;
                outputSize -= more;
            } else {
                more = 0;
            }
            *outLength += written + more;
            stage.take(skip + n);
            context->encryptedTaken += skip + n;
            if (context->encryptedLeft != 0 || context->held != 0 ||
                context->encryptedTaken != context->encryptedTotal)
                return 0;
            ZkU32 used = 0, tail = 0;
            if (status = ZkPkcs7ReadFinal(object->nested.object, nullptr, 0, &used, output, outputSize, &tail);
                status != 0)
                return passNested(err, status, __LINE__);
            *outLength += tail;
            stage.nextStage(kComplete);
            break;
        }
        default:
            // Body bytes after an encrypted content that owed the end of the
            // body (endsBody): it did not end it, as a whole read finds.
            if (record->endOwed != 0)
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "encryptedContent does not end the body");
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "input after the encrypted content");
        }
    }
    return 0;
}

int readFinal(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
              std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadEncryptedFinal");
    *consumed = 0;
    *outLength = 0;
    if (object->state != kComplete) {
        CorxP7EncReadCtx *context = contextOf(object);
        context->finalCall = 1;
        const int status = readUpdate(object, input, length, consumed, output, outputSize, outLength);
        context->finalCall = 0;
        if (status != 0)
            return status;
    }
    if (object->state != kComplete)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "EncryptedData ends early");
    object->state = kReaderFinished;
    return 0;
}

// The content types an EncryptedData may hold, after the caller's coders.
constexpr ZkDerCoder kContentCoders[] = {ZkDerCoderPkcs7Data, ZkDerCoderPkcs7EnvelopedData, ZkDerCoderPkcs7SignedData,
                                         ZkDerCoderPkcs7DigestedData};

} // namespace

CorxP7EncReadCtx *CorxP7EncReadCtxOf(ZkPkcs7Object *object) {
    if (object == nullptr || object->contentCtxDestroy != destroyContext)
        return nullptr;
    return static_cast<CorxP7EncReadCtx *>(object->contentCtx);
}

int CorxP7EncStartWithId(ZkPkcs7Object *object, CorxP7EncReadCtx *context, ZkPolicyCtx *policy,
                         ZkStorageCtx *storage, ZkTransportCtx *transport) {
    ErrorSite err(nullptr, object, kSource, "CorxP7EncStartWithId");
    if (int status = ZkDecryptInitId(context->cipher, policy, storage, transport, nullptr); status != 0)
        return err.pass(status, __LINE__);
    context->decrypting = 1;
    context->keyReady = 1;
    return 0;
}

extern "C" ZK_EXPORT int ZkPkcs7ImplReadEncryptedData(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return implEntry(kSource, "ZkPkcs7ImplReadEncryptedData", object, selector)
        .run([&](ErrorSite &err) {
            ZkPkcs7Object *p7 = *object;
            const auto *given = static_cast<const ZkPkcs7ReadInfo *>(info);
            auto *context = static_cast<CorxP7EncReadCtx *>(
                qbr::tableAlloc(memoryOf(p7), sizeof(CorxP7EncReadCtx), 0, "ZkPkcs7ImplReadEncryptedData", __LINE__));
            if (context == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            std::memset(static_cast<void *>(context), 0, sizeof *context);
            if (int status = buildReaderLists(ctxOf(p7), given, kContentCoders, 4, context); status != 0) {
                qbr::wipeFree(memoryOf(p7), context->coders);
                qbr::wipeFree(memoryOf(p7), context->decoders);
                qbr::wipeFree(memoryOf(p7), context);
                return err.raise(status, __LINE__);
            }
            p7->contentCtx = context;
            p7->contentCtxDestroy = destroyContext;
            // The EncryptedData reader keeps no multiple-precision context.
            if (int status = installReader(p7, ReaderSlots{readInit, readUpdate, readFinal, nullptr}, nullptr, context,
                                           kKindFixedReader | ZK_PKCS7_ENCRYPTED_DATA);
                status != 0)
                return err.pass(status, __LINE__);
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkDerCoderPkcs7EncryptedData(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return makeContentReader("ZkDerCoderPkcs7EncryptedData", info, object, selector, ZK_PKCS7_ENCRYPTED_DATA,
                             ZkPkcs7ImplReadEncryptedData);
}
