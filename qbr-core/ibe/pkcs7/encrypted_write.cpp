// encrypted_write.cpp - the EncryptedData writer (RFC 2315, section 13):
//
//   EncryptedData ::= SEQUENCE { version 0, EncryptedContentInfo {
//     contentType, contentEncryptionAlgorithm, [0] IMPLICIT encryptedContent } }
//
// What is encrypted is the inner writer's output after its own ContentInfo
// header (for Data: the payload octets).  The cipher is AES-CBC with PKCS #5
// padding or AES-EMES, under an identity's symmetric key or a given or
// random key; the whole length is known before the first output, so the
// message is definite-length DER from its first byte.
#include "qbr-core/ibe/pkcs7/encrypted.h"

#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/ibse.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_ibse.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Writes the content of an EncryptedData message in streaming steps. The exported Impl installs a
// zeroed context and three callbacks; writeInit prepares the cipher, IV, key and algorithm
// identifier, writeUpdate produces the output, and writeFinal ends the message through
// writeUpdate. The record's dataLen must be set after writeInit, which zeroes it, and before the
// first writeUpdate, because every length in the header comes from it. The context carries the
// progress between calls: header written, inner prefix octets dropped, and plaintext octets the
// cipher still holds.
constexpr const char kSource[] = "qbr-core/ibe/pkcs7/encrypted/writeenc";

using qbr::ErrorSite;
using namespace qbr::p7;

// Octets of a DER length of n.
ZkU32 lengthOctets(std::uint64_t n) {
    // One octet holds any length below 0x80. Longer ones need a count octet plus the big-endian
    // value: 300 is 0x012C, two value octets, so the result is 3.
    ZkU32 octets = 1;
    if (n >= 0x80)
        for (std::uint64_t v = n; v != 0; v >>= 8)
            ++octets;
    return octets;
}

// Writes tag and the DER length of n at out; returns the octets written.
ZkU32 putHeader(std::uint8_t *out, std::uint8_t tag, std::uint64_t n) {
    out[0] = tag;
    const ZkU32 octets = lengthOctets(n);
    if (octets == 1) {
        out[1] = static_cast<std::uint8_t>(n);
        return 2;
    }
    // Long form: the first length octet is 0x80 plus the number of value octets. For n = 300,
    // octets is 3, so 82 01 2C follows the tag and the function returns 4.
    out[1] = static_cast<std::uint8_t>(0x80 | (octets - 1));
    for (ZkU32 i = 0; i < octets - 1; ++i)
        out[2 + i] = static_cast<std::uint8_t>(n >> (8 * (octets - 2 - i)));
    return 1 + octets;
}

// Doubles as the mark of this writer's context: CorxP7EncWriteCtxOf compares the object's destroy
// pointer with this function before it casts contentCtx. The context itself goes last, since the
// other releases read their pointers from it.
void destroyContext(ZkPkcs7Object *object, void *block) {
    auto *context = static_cast<CorxP7EncWriteCtx *>(block);
    ZkMemoryCtx *memory = memoryOf(object);
    ZkDestroyAlgorithmObject(&context->cipher);
    ZkDestroyKeyObject(&context->contentKey);
    qbr::wipeFree(memory, context->algId);
    qbr::wipeFree(memory, context);
}

// A fresh IV for this message from the random object.
int drawVector(ZkPkcs7Object *object, ZkRandomObject *random, std::uint8_t *iv, const ErrorSite &err) {
    if (random == nullptr)
        return err.raise(ZK_ERROR_NO_RANDOM_OBJECT, __LINE__, "no random object for the IV");
    if (int status = ZkGenerateRandomBytes(random, iv, kIvLength); status != 0)
        return err.pass(status, __LINE__);
    (void)object;
    return 0;
}

// Starts a message and may run again on the same object, so the previous message's prefix, lengths
// and counters are cleared first. The cipher must have been set on the context by then. totalLen =
// 0 also tells writeUpdate that the lengths have yet to be fixed.
int writeInit(ZkPkcs7Object *object, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport,
              ZkRandomObject *random) {
    ErrorSite err(nullptr, object, kSource, "CorxP7EncWriteInit");
    CorxP7EncWriteCtx *context = CorxP7EncWriteCtxOf(object);
    if (context == nullptr || context->cipher == nullptr)
        return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "no content cipher");
    CorxP7WriteInfoStruct *record = object->writeInfo;
    qbr::wipeFree(memoryOf(object), record->prefix);
    record->prefix = nullptr;
    record->prefixLen = 0;
    record->dataLen = 0;
    record->received = 0;
    record->totalLen = 0;
    record->dataLen32 = 0;
    context->started = 0;
    context->headerDone = 0;
    context->heldBack = 0;
    context->encryptedLength = 0;
    context->headerLength = 0;
    context->prefixDropped = 0;
    // With an identity key the cipher object is started here, so its algorithm identifier can be
    // encoded only after this start. Otherwise the start waits for the first output in
    // writeUpdate.
    if (context->identityKey != 0) {
        if (int status = ZkEncryptInitId(context->cipher, policy, storage, transport, random); status != 0)
            return err.pass(status, __LINE__);
        // A CBC cipher without the caller's vector never reuses one.
        if (context->blockSize > 1 && context->fixedVector == 0) {
            std::uint8_t iv[kIvLength];
            int status = drawVector(object, random, iv, err);
            if (status == 0)
                status = CorxIBSESetVector(context->cipher, iv, kIvLength);
            if (status != 0)
                return err.pass(status, __LINE__);
        }
        // Keeps writeUpdate from starting the cipher a second time with contentKey and
        // context->iv, which this branch does not set.
        context->started = 1;
        // Must follow the vector: the identifier is encoded from the cipher object, and the reader
        // needs the IV this message really uses.
        if (int status = CorxP7EncEncodeAlgId(object, context); status != 0)
            return err.pass(status, __LINE__);
    } else {
        if (int status = drawVector(object, random, context->iv, err); status != 0)
            return status;
        // The identifier was encoded beforehand with room for the IV at ivOffset; overwriting
        // those octets leaves its length unchanged.
        std::memcpy(context->algId + context->ivOffset, context->iv, kIvLength);
        // A random key is made only when none is held. It stays in the context, so a later
        // writeInit on this object keeps the key and draws just a new IV.
        if (context->contentKey == nullptr) {
            // Rounds bits up to whole octets: 128 gives 16.
            const ZkU32 keyBytes = (context->keyBits + 7) / 8;
            qbr::SecureBuffer key(memoryOf(object));
            if (!key.allocate(keyBytes, "CorxP7EncWriteInit", __LINE__))
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            if (random == nullptr)
                return err.raise(ZK_ERROR_NO_RANDOM_OBJECT, __LINE__, "no random object for the content key");
            if (int status = ZkGenerateRandomBytes(random, key.data(), keyBytes); status != 0)
                return err.pass(status, __LINE__);
            ZkKeyObject *made = nullptr;
            if (int status = ZkCreateKeyObject(ctxOf(object), ZkKeyImplDefault, nullptr, &made); status != 0)
                return err.pass(status, __LINE__);
            ZkItem item{key.data(), keyBytes};
            if (int status = ZkSetKeyParam(made, ZkKeyParamAES, &item); status != 0) {
                ZkDestroyKeyObject(&made);
                return err.pass(status, __LINE__);
            }
            context->contentKey = made;
        }
    }
    object->state = kEncWriter | kInitRun;
    return 0;
}

// The encrypted length of n content octets.
std::uint64_t encryptedLengthOf(std::uint64_t n, ZkU32 blockSize) {
    // CBC padding adds 1 to blockSize octets, so a full block still grows: with 16-octet blocks, 0
    // becomes 16, 16 becomes 32 and 20 becomes 32.
    if (blockSize > 1)
        return (n / blockSize + 1) * blockSize;
    // Without blocks the output is one octet longer than the content and at least 16: 5 becomes
    // 16, 20 becomes 21.
    return n + 1 > 16 ? n + 1 : 16;
}

// Fixes all lengths of the message once, from dataLen, which counts the inner writer's whole
// output including its ContentInfo prefix. The prefix is subtracted because it is not encrypted.
int fixLengths(ZkPkcs7Object *object, CorxP7EncWriteCtx *context, const ErrorSite &err) {
    CorxP7WriteInfoStruct *record = object->writeInfo;
    ZkPkcs7Object *nested = object->nested.object;
    if (nested == nullptr || nested->writeInfo == nullptr)
        return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "no inner writer");
    const std::uint64_t nestedPrefix = nested->writeInfo->prefixLen;
    if (record->dataLen < nestedPrefix)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    const std::uint64_t n = record->dataLen - nestedPrefix;
    const std::uint64_t encrypted = encryptedLengthOf(n, context->blockSize);
    // The first test catches a wrap in encryptedLengthOf; the upper bound leaves room for the
    // header sums below to be added without overflow.
    if (encrypted < n || encrypted > (UINT64_MAX >> 2))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "content too long");
    // The 11 is the content type OID: tag, length and 9 octets; the 1 is the [0] tag. With 20
    // content octets, 16-octet blocks and a 31-octet algId, encrypted is 32 and eci is 11 + 31 + 1
    // + 1 + 32 = 76.
    const std::uint64_t eci = 11 + context->algIdLength + 1 + lengthOctets(encrypted) + encrypted;
    // Version takes 3 octets and the inner SEQUENCE tag 1. Continuing the example, total is 3 + 1
    // + 1 + 76 = 81 and headerLength 49. The tag and length of the outer EncryptedData SEQUENCE
    // are not counted here, nor written by writeUpdate.
    const std::uint64_t total = 3 + 1 + lengthOctets(eci) + eci;
    context->encryptedLength = encrypted;
    context->headerLength = static_cast<ZkU32>(total - encrypted);
    record->totalLen = total;
    return 0;
}

// Computes the exact output size before touching the cipher. A null input or a short buffer
// returns ZK_ERROR_BUFFER_TOO_SMALL with the size in outLength and no progress recorded, so the
// caller can repeat the call with the same input.
int writeUpdate(ZkPkcs7Object *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
                std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7EncWriteUpdate");
    CorxP7EncWriteCtx *context = CorxP7EncWriteCtxOf(object);
    CorxP7WriteInfoStruct *record = object->writeInfo;
    *outLength = 0;
    if (record->totalLen == 0)
        if (int status = fixLengths(object, context, err); status != 0)
            return status;
    // The call that reaches dataLen finishes the cipher. received is only read here, so it must
    // count the input of the earlier calls and not this one.
    const bool last = record->received + length == record->dataLen;
    const ZkU32 nestedPrefix = object->nested.object->writeInfo->prefixLen;
    // The inner prefix may be spread over several calls. With a 15-octet prefix, a first call of
    // 10 drops all 10, and a second call of 10 drops 5 and encrypts 5.
    const ZkU32 dropLeft = nestedPrefix - context->prefixDropped;
    const ZkU32 drop = length < dropLeft ? length : dropLeft;
    const ZkU32 remaining = length - drop;
    const ZkU32 b = context->blockSize;
    std::uint64_t out = 0;
    // CBC gives out whole blocks, plus one padding block at the end. With b = 16, 5 octets held
    // and 30 new, 35 / 16 gives 32 octets of output, or 48 on the last call. The other mode gives
    // out nothing until the last call, then everything at once.
    if (b > 1)
        out = static_cast<std::uint64_t>(b) * ((static_cast<std::uint64_t>(remaining) + context->heldBack) / b) +
              (last ? b : 0);
    else if (last)
        out = encryptedLengthOf(static_cast<std::uint64_t>(remaining) + context->heldBack, 1);
    const ZkU32 header = context->headerDone == 0 ? context->headerLength : 0;
    out += header;
    if (out > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    *outLength = static_cast<ZkU32>(out);
    if (input == nullptr || outputSize < out)
        return ZK_ERROR_BUFFER_TOO_SMALL;

    if (context->started == 0) {
        // A plain cipher starts at the first output, with this message's IV.
        if (int status = ZkEncryptInit(context->cipher, context->contentKey); status != 0)
            return err.pass(status, __LINE__);
        ZkItem iv{context->iv, kIvLength};
        if (int status = ZkAlgorithmParamVector(context->cipher, &iv, ZK_SEL_ALGORITHM_PARAM_SET); status != 0)
            return err.pass(status, __LINE__);
        context->started = 1;
    }
    ZkU32 at = 0;
    // Written once, ahead of the first ciphertext. The octets put out here must add up to
    // headerLength, so eci has to use the same formula as in fixLengths.
    if (header != 0) {
        const std::uint64_t encrypted = context->encryptedLength;
        const std::uint64_t eci = 11 + context->algIdLength + 1 + lengthOctets(encrypted) + encrypted;
        output[at++] = 0x02;
        output[at++] = 0x01;
        output[at++] = 0x00;
        at += putHeader(output + at, 0x30, eci);
        output[at++] = 0x06;
        output[at++] = 0x09;
        std::memcpy(output + at, kPkcs7Arc, sizeof kPkcs7Arc);
        at += sizeof kPkcs7Arc;
        // The last OID octet is the inner content's kind, for example 1 for Data.
        output[at++] = static_cast<std::uint8_t>(object->nested.contentKind);
        std::memcpy(output + at, context->algId, context->algIdLength);
        at += context->algIdLength;
        // 0x80 is the primitive context tag [0], which replaces the OCTET STRING tag because the
        // tagging is IMPLICIT.
        at += putHeader(output + at, 0x80, encrypted);
    }
    ZkU32 written = 0;
    const std::uint8_t *plain = input + drop;
    const int status = last ? ZkEncryptFinal(context->cipher, random, plain, remaining, output + at,
                                             outputSize - at, &written)
                            : ZkEncryptUpdate(context->cipher, random, plain, remaining, output + at,
                                              outputSize - at, &written);
    if (status != 0) {
        // Takes back the header already placed in the caller's buffer, since headerDone is still 0
        // and the message has not advanced.
        if (at != 0)
            std::memset(output, 0, at);
        *outLength = 0;
        // The buffer was measured above, so a size complaint from the cipher is an internal error.
        // Passed on unchanged, it would look to the caller like a size answer.
        return err.pass(status == ZK_ERROR_BUFFER_TOO_SMALL ? ZK_ERROR_GENERAL : status, __LINE__);
    }
    context->prefixDropped += drop;
    // Mirrors what the cipher object keeps inside, on which the next size calculation depends. In
    // the example above, 35 % 16 leaves 3; without blocks the whole input accumulates.
    context->heldBack = last ? 0 : (b > 1 ? (remaining + context->heldBack) % b : context->heldBack + remaining);
    context->headerDone = 1;
    *outLength = at + written;
    object->state = kEncWriter | kContent;
    return 0;
}

int writeFinal(ZkPkcs7Object *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
               std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    *outLength = 0;
    // Remaining input goes through writeUpdate, whose errors, the size answer included, leave the
    // object unfinished so that the call can be repeated.
    if (length != 0) {
        if (int status = writeUpdate(object, random, input, length, output, outputSize, outLength); status != 0)
            return status;
    } else if (input == nullptr) {
        // No input and no length is answered with zero output, and the state does not change.
        return 0;
    }
    object->state = kEncWriter | kFinished;
    return 0;
}

} // namespace

CorxP7EncWriteCtx *CorxP7EncWriteCtxOf(ZkPkcs7Object *object) {
    // Returns NULL for an object whose context was installed by another kind of writer or reader,
    // so contentCtx is never cast to the wrong type.
    if (object == nullptr || object->contentCtxDestroy != destroyContext)
        return nullptr;
    return static_cast<CorxP7EncWriteCtx *>(object->contentCtx);
}

int CorxP7EncEncodeAlgId(ZkPkcs7Object *object, CorxP7EncWriteCtx *context) {
    ErrorSite err(nullptr, object, kSource, "CorxP7EncEncodeAlgId");
    ZkLibCtx *ctx = ctxOf(object);
    ZkU32 needed = 0;
    // The first pass, without a buffer, only asks for the size. ZK_ERROR_BUFFER_TOO_SMALL is the
    // expected answer, and success counts as an error because nothing was encoded.
    int status = ZkDerEncodeAlgId(ctx, context->coder, context->cipher, nullptr, 0, &needed);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? err.raise(ZK_ERROR_GENERAL, __LINE__) : err.pass(status, __LINE__);
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(memoryOf(object), needed, 0, "CorxP7EncEncodeAlgId", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (status = ZkDerEncodeAlgId(ctx, context->coder, context->cipher, block, needed, &needed); status != 0) {
        qbr::wipeFree(memoryOf(object), block);
        return err.pass(status, __LINE__);
    }
    // The old identifier is released only once the new one is complete, so a failure above leaves
    // the context with its previous algId and length.
    qbr::wipeFree(memoryOf(object), context->algId);
    context->algId = block;
    context->algIdLength = needed;
    return 0;
}

extern "C" ZK_EXPORT int ZkPkcs7ImplWriteEncryptedData(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return implEntry(kSource, "ZkPkcs7ImplWriteEncryptedData", object, selector)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkPkcs7Object *p7 = *object;
            auto *context = static_cast<CorxP7EncWriteCtx *>(
                qbr::tableAlloc(memoryOf(p7), sizeof(CorxP7EncWriteCtx), 0, "ZkPkcs7ImplWriteEncryptedData", __LINE__));
            if (context == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // Zeroed fields mean no cipher, no key and no identity key; writeInit refuses to run
            // until a cipher is set.
            std::memset(static_cast<void *>(context), 0, sizeof *context);
            // The context and its destroy function are attached before the next step can fail, so
            // from here on the object owns the block.
            p7->contentCtx = context;
            p7->contentCtxDestroy = destroyContext;
            if (int status = CorxMakeWriteInfoStruct(p7, writeInit, writeUpdate, writeFinal); status != 0)
                return err.pass(status, __LINE__);
            // The state and kind are set last, so an object whose set-up failed is not marked as a
            // created EncryptedData writer.
            p7->state = kEncWriter | kCreated;
            p7->contentKind = ZK_PKCS7_ENCRYPTED_DATA;
            return 0;
        });
}
