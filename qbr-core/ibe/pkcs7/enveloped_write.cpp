// enveloped_write.cpp - the EnvelopedData writer (RFC 2315 section 10.1):
// a content key and IV of its own (or the caller's), the recipient infos
// made at WriteInit, and the inner writer's content octets encrypted with
// CBC and PKCS #5 padding as they stream through.
//
// The whole header, recipient infos included, leaves with the first output.
// Of the inner writer's output its own ContentInfo header is dropped: what
// is encrypted is the content octets of the inner content (RFC 2315
// section 10.3).
#include "qbr-core/ibe/pkcs7/enveloped.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/pkcs7/enveloped_recipient.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Streams the content of an EnvelopedData message: the header first, then the encrypted content.
// envMakeWriter allocates the context, lets an optional setup function fill it and registers the
// init, update and final functions. writeInit settles the IV, the content key and the sorted
// recipient records, and the first writeStep then computes all lengths through fixLengths. Update
// and final share writeStep, which carries a partial block in the context from call to call. The
// cipher, key and records must be in place before writeInit gets past its checks and derives the
// header parts from them.
constexpr const char kSource[] = "qbr-core/ibe/pkcs7/envelope/writeenv";

using qbr::ErrorSite;
using namespace qbr::p7;

// contentCtx is assigned at the very end of envMakeWriter, so a setup function has to use the
// context it is handed and not this lookup.
CorxP7EnvWriteCtx *contextOf(ZkPkcs7Object *object) { return static_cast<CorxP7EnvWriteCtx *>(object->contentCtx); }

// One tag byte plus the length octets. A length of 200 needs two of them (81 C8), so the header
// takes 3 bytes.
ZkU32 derHeaderLength(std::uint64_t length) {
    return 1 + CorxDetermineDerLengthLen(static_cast<ZkU32>(length), static_cast<ZkU32>(length >> 32));
}

ZkU32 putHeader(std::uint8_t *out, ZkU32 tag, std::uint64_t length) {
    return CorxWriteDerTagAndLen(out, tag, static_cast<ZkU32>(length), static_cast<ZkU32>(length >> 32));
}

// Also runs on a context that is only partly filled, when setup or the registration in
// envMakeWriter fails.
void destroyContext(ZkPkcs7Object *object, void *block) {
    auto *context = static_cast<CorxP7EnvWriteCtx *>(block);
    ZkMemoryCtx *memory = memoryOf(object);
    freeRecipientRecords(memory, context->records, context->recordCount);
    qbr::wipeFree(memory, context->key);
    ZkDestroyIdentityList(&context->recipients);
    if (context->random != nullptr)
        ZkDestroyRandomObject(&context->random);
    releaseRecipientInfoList(context->recipientInfoList);
    for (ZkAlgorithmObject *&digest : context->digests)
        ZkDestroyAlgorithmObject(&digest);
    // The context was built by placement new in a raw block, so its cipher run is destroyed by
    // hand. This must come before the wipe, which would overwrite the state the destructor works
    // on.
    context->run.~CbcRun();
    OPENSSL_cleanse(context, sizeof *context);
    qbr::tableFree(memory, context);
}

// X.690 11.6: as octet strings, the shorter one padded with zeros.
bool derOrder(const EnvRecipientRecord &a, const EnvRecipientRecord &b) {
    // The common part decides first. After that a longer encoding sorts later only if its extra
    // bytes hold something other than zero: 01 comes before 01 05, while 01 and 01 00 compare
    // equal in both directions, as std::sort requires of equivalent elements.
    const ZkU32 common = a.length < b.length ? a.length : b.length;
    const int c = std::memcmp(a.der, b.der, common);
    if (c != 0)
        return c < 0;
    const EnvRecipientRecord &longer = a.length < b.length ? b : a;
    bool zeros = true;
    for (ZkU32 i = common; i < longer.length && zeros; ++i)
        zeros = longer.der[i] == 0;
    return zeros ? false : a.length < b.length;
}

// The order of steps matters. The algorithm identifier contains the IV, and the recipient infos
// wrap the content key, so the IV and key have to exist before either is built.
int writeInit(ZkPkcs7Object *object, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport,
              ZkRandomObject *random) {
    ErrorSite err(nullptr, object, kSource, "CorxP7EnvWriteInit");
    CorxP7EnvWriteCtx *context = contextOf(object);
    if (object->state != kEnvelopedWriterCreated)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "an EnvelopedData writer is started once");
    // Recipients may come as identities, as records already added, or both.
    if (context->recipients == nullptr && context->recordCount == 0)
        return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "no recipients");
    if (!context->haveCipher)
        return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "no content cipher");
    // A random object stored with the cipher wins over the one passed to this call.
    if (context->random != nullptr)
        random = context->random;
    const ContentCipherKind &kind = contentCipherKind(context->cipher);
    // No IV the library chose serves two messages: a fresh one for every
    // writer, also when the key came with a recipient-info list.
    if (!context->ivGiven || context->key == nullptr) {
        if (random == nullptr)
            return err.raise(ZK_ERROR_NO_RANDOM_OBJECT, __LINE__, "no random object for the IV and content key");
    }
    if (!context->ivGiven) {
        if (int status = ZkGenerateRandomBytes(random, context->iv, kind.blockBytes); status != 0)
            return err.pass(status, __LINE__);
    }
    // Built once and kept, because both the length calculation and the header use these bytes.
    context->algIdLength = writeContentAlgId(context->cipher, context->iv, context->algId);
    if (context->key == nullptr) {
        // The new key stays in a local buffer until the random bytes are in, so context->key is
        // never left pointing at an unfilled block.
        qbr::SecureBuffer key(memoryOf(object));
        if (!key.allocate(kind.keyBytes, "CorxP7EnvWriteInit", __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        if (int status = ZkGenerateRandomBytes(random, key.data(), kind.keyBytes); status != 0)
            return err.pass(status, __LINE__);
        context->keyLength = kind.keyBytes;
        context->key = static_cast<std::uint8_t *>(key.release());
    }
    if (context->recipients != nullptr) {
        if (int status = buildRecipientRecords(object, context, policy, storage, transport, random); status != 0)
            return err.pass(status, __LINE__);
    }
    // Catches a list that exists but yields no record, for example one with no entries.
    if (context->recordCount == 0)
        return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "no active recipient");
    // DER orders a SET OF by its encodings (X.690 11.6), as OpenSSL
    // re-encodes it.
    std::sort(context->records, context->records + context->recordCount, derOrder);
    // The sum is the content length of the SET and does not include the SET's own header.
    context->recipientInfosLength = 0;
    for (ZkU32 i = 0; i < context->recordCount; ++i)
        context->recipientInfosLength += context->records[i].length;
    context->lengthsFixed = false;
    context->heldBytes = 0;
    context->prefixDropped = 0;
    context->padded = false;
    return 0;
}

// Fixes the lengths from the inner writer's output length (the record's
// data length): the total of the EnvelopedData content and the header.
int fixLengths(ZkPkcs7Object *object, CorxP7EnvWriteCtx *context, const ErrorSite &err) {
    CorxP7WriteInfoStruct *record = object->writeInfo;
    const ZkPkcs7Object *nested = object->nested.object;
    // The inner writer must be attached by the first write, because its prefix length is needed to
    // work out how much content will be encrypted.
    if (nested == nullptr || nested->writeInfo == nullptr)
        return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "no inner writer");
    context->innerPrefixLength = nested->writeInfo->prefixLen;
    if (record->dataLen < context->innerPrefixLength)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    const std::uint64_t inner = record->dataLen - context->innerPrefixLength;
    const ZkU32 b = contentCipherKind(context->cipher).blockBytes;
    // Padding always adds 1 to b bytes. With 16-byte blocks, 20 bytes of content become 32, 32
    // become 48, and empty content becomes 16.
    const std::uint64_t encrypted = (inner / b + 1) * b;
    // The first test catches a wrap of the rounding, and the second leaves room for the header
    // sums below.
    if (encrypted < inner || encrypted > (UINT64_MAX >> 2))
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    // The 11 bytes are the content type OID with its tag and length, and the 3 below are the
    // version INTEGER. With algIdLength 31, 48 encrypted bytes and 300 bytes of recipient infos,
    // eci is 11 + 31 + 2 + 48 = 92, total is 3 + 4 + 300 + 2 + 92 = 401, and headerLength is 353.
    // The sums must match the bytes writeStep puts out.
    const std::uint64_t eci = 11 + context->algIdLength + derHeaderLength(encrypted) + encrypted;
    const std::uint64_t total = 3 + derHeaderLength(context->recipientInfosLength) + context->recipientInfosLength +
                                derHeaderLength(eci) + eci;
    context->encryptedLength = encrypted;
    context->headerLength = static_cast<ZkU32>(total - encrypted);
    record->totalLen = total;
    context->lengthsFixed = true;
    return 0;
}

// One write step.  last: this input ends the inner writer's output.
int writeStep(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, std::uint8_t *output,
              ZkU32 outputSize, ZkU32 *outLength, bool final) {
    // The name follows the entry point, so errors from the shared code still tell update from
    // final.
    ErrorSite err(nullptr, object, kSource, final ? "CorxP7EnvWriteFinal" : "CorxP7EnvWriteUpdate");
    CorxP7EnvWriteCtx *context = contextOf(object);
    CorxP7WriteInfoStruct *record = object->writeInfo;
    *outLength = 0;
    // Lengths are computed on the first call, a size query included, and kept from then on.
    if (!context->lengthsFixed)
        if (int status = fixLengths(object, context, err); status != 0)
            return status;
    const ZkU32 b = contentCipherKind(context->cipher).blockBytes;
    // The padding block goes out once, with the last byte of content.
    const bool last = !context->padded && (final || record->received + length == record->dataLen);
    // The inner header may be split over several inputs. With a 15-byte prefix and inputs of 10
    // bytes, the first call drops 10 and the second drops 5 and encrypts the rest.
    const std::uint64_t dropLeft = context->innerPrefixLength - context->prefixDropped;
    const ZkU32 drop = dropLeft < length ? static_cast<ZkU32>(dropLeft) : length;
    const ZkU32 remaining = length - drop;
    const bool headerDue = (object->state & kContent) == 0;
    // Counts the whole blocks that held and new bytes make together. With 5 held and 30 new bytes,
    // 35 / 16 gives 32 bytes of output and leaves 3 held; if this is the last input, the padding
    // block raises it to 48.
    std::uint64_t needed = static_cast<std::uint64_t>(b) * ((remaining + static_cast<std::uint64_t>(context->heldBytes)) / b);
    if (last)
        needed += b;
    if (headerDue)
        needed += context->headerLength;
    if (needed > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "output of one call passes 32 bits");
    *outLength = static_cast<ZkU32>(needed);
    // A null input is a size query and leaves the stream position alone. It succeeds only in a
    // final call that has nothing left to put out, which is the case once an update has already
    // written the padding.
    if (input == nullptr)
        return final && needed == 0 ? 0 : ZK_ERROR_BUFFER_TOO_SMALL;
    // Up to here neither the held block nor the cipher has changed, so the caller can repeat the
    // call with the same input and a larger buffer.
    if (outputSize < needed)
        return ZK_ERROR_BUFFER_TOO_SMALL;

    std::uint8_t *out = output;
    // The version comes first; no enclosing SEQUENCE header is written here, and totalLen does not
    // count one.
    if (headerDue) {
        out[0] = 0x02;
        out[1] = 0x01;
        out[2] = 0x00;
        out += 3;
        out += putHeader(out, 0x31, context->recipientInfosLength);
        for (ZkU32 i = 0; i < context->recordCount; ++i) {
            std::memcpy(out, context->records[i].der, context->records[i].length);
            out += context->records[i].length;
        }
        const std::uint64_t eci =
            11 + context->algIdLength + derHeaderLength(context->encryptedLength) + context->encryptedLength;
        out += putHeader(out, 0x30, eci);
        *out++ = 0x06;
        *out++ = 0x09;
        std::memcpy(out, kPkcs7Arc, sizeof kPkcs7Arc);
        // The ninth OID byte names the type of the inner content, after the arc shared by the PKCS
        // #7 types.
        out[8] = static_cast<std::uint8_t>(object->nested.contentKind);
        out += 9;
        std::memcpy(out, context->algId, context->algIdLength);
        out += context->algIdLength;
        // The encrypted content carries the implicit tag 0x80 with a definite length. That length
        // is promised before any content is encrypted, which is why fixLengths has to know the
        // inner length in advance.
        out += putHeader(out, 0x80, context->encryptedLength);
        // The CBC run starts together with the header, so it happens once per message and chaining
        // then continues across calls.
        if (!context->run.start(context->cipher, context->key, context->iv, true))
            return err.raise(ZK_ERROR_GENERAL, __LINE__, "content cipher does not start");
    }
    context->prefixDropped += drop;
    const std::uint8_t *in = input + drop;
    ZkU32 left = remaining;
    // Complete the held block first, then whole blocks straight from the
    // input; the tail is held for the next call.
    if (context->heldBytes != 0) {
        // Takes what the held block still lacks, or all the input if that is less. In the second
        // case left becomes 0 and the steps for whole blocks and tail do nothing.
        const ZkU32 take = b - context->heldBytes < left ? b - context->heldBytes : left;
        std::memcpy(context->held + context->heldBytes, in, take);
        context->heldBytes += take;
        in += take;
        left -= take;
        if (context->heldBytes == b) {
            if (!context->run.blocks(context->held, b, out))
                return err.raise(ZK_ERROR_GENERAL, __LINE__, "content encryption failed");
            out += b;
            context->heldBytes = 0;
        }
    }
    // Rounds down to full blocks: 35 bytes left give 32 to encrypt now and 3 to hold.
    const ZkU32 whole = left - left % b;
    if (whole != 0) {
        if (!context->run.blocks(in, whole, out))
            return err.raise(ZK_ERROR_GENERAL, __LINE__, "content encryption failed");
        out += whole;
        in += whole;
        left -= whole;
    }
    if (left != 0) {
        // If input is left at this point, the held block was just flushed or was already empty, so
        // the tail always fits.
        std::memcpy(context->held + context->heldBytes, in, left);
        context->heldBytes += left;
    }
    if (last) {
        // A full block is never kept, so pad lies between 1 and b. With 3 bytes held, 13 bytes of
        // value 13 follow; with none held, the whole block is 16 bytes of value 16.
        const std::uint8_t pad = static_cast<std::uint8_t>(b - context->heldBytes);
        std::memset(context->held + context->heldBytes, pad, pad);
        if (!context->run.blocks(context->held, b, out))
            return err.raise(ZK_ERROR_GENERAL, __LINE__, "content encryption failed");
        out += b;
        context->heldBytes = 0;
        // The held block contained clear content, and neither it nor the cipher state is needed
        // once the padding is out. Setting padded stops a later final call from adding a second
        // padding block.
        OPENSSL_cleanse(context->held, sizeof context->held);
        context->run.reset();
        context->padded = true;
    }
    *outLength = static_cast<ZkU32>(out - output);
    return 0;
}

int writeUpdate(ZkPkcs7Object *object, ZkRandomObject *, const std::uint8_t *input, ZkU32 length,
                std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    return writeStep(object, input, length, output, outputSize, outLength, false);
}

// Forces the padding block out unless an update that reached the announced data length has already
// written it.
int writeFinal(ZkPkcs7Object *object, ZkRandomObject *, const std::uint8_t *input, ZkU32 length,
               std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    return writeStep(object, input, length, output, outputSize, outLength, true);
}

} // namespace

namespace qbr::p7 {

// A writer without a setup function has no use for info, so passing one is refused.
int envMakeWriter(const char *function, ZkPkcs7Object **object, void *info, ZkU32 selector, EnvWriterSetup setup) {
    return implEntry(kSource, function, object, selector)
        .check(setup != nullptr || info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkPkcs7Object *p7 = *object;
            void *block = qbr::tableAlloc(memoryOf(p7), sizeof(CorxP7EnvWriteCtx), 0, function, __LINE__);
            if (block == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            std::memset(block, 0, sizeof(CorxP7EnvWriteCtx));
            auto *context = new (block) CorxP7EnvWriteCtx{};
            if (setup != nullptr) {
                // Setup may stop halfway. Whatever it stored in the context is released with it,
                // so a setup function need not clean up after itself.
                if (int status = setup(p7, context, info, err); status != 0) {
                    destroyContext(p7, context);
                    return status;
                }
            }
            if (int status = CorxMakeWriteInfoStruct(p7, writeInit, writeUpdate, writeFinal); status != 0) {
                destroyContext(p7, context);
                return err.pass(status, __LINE__);
            }
            // The object takes over the context only after every step has succeeded. The error
            // paths above can therefore destroy it directly without the object destroying it a
            // second time.
            p7->contentCtx = context;
            p7->contentCtxDestroy = destroyContext;
            p7->state = kEnvelopedWriterCreated;
            p7->contentKind = ZK_PKCS7_ENVELOPED_DATA;
            return 0;
        });
}

// Stores a copy of der, so the caller keeps its buffer. The limit also bounds the array size that
// RecordGrowth computes, and on failure the existing records stay as they were.
int envAddRecipientRecord(ZkPkcs7Object *object, const std::uint8_t *der, ZkU32 length) {
    CorxP7EnvWriteCtx *context = contextOf(object);
    ZkMemoryCtx *memory = memoryOf(object);
    if (context->recordCount >= kMaxRecipientInfos)
        return ZK_ERROR_UNSUPPORTED;
    RecordGrowth grown(memory, context->records, context->recordCount, der, length, "envAddRecipientRecord");
    if (!grown.made())
        return ZK_ERROR_MEMORY;
    grown.commit(context->records, context->recordCount);
    return 0;
}

int envSetCipher(ZkPkcs7Object *object, ContentCipherId id, ZkRandomObject *random) {
    CorxP7EnvWriteCtx *context = contextOf(object);
    // The reference is taken before anything is stored, so a failure changes nothing;
    // destroyContext gives it back. Without a random object here, writeInit uses the one passed to
    // it.
    if (random != nullptr)
        if (int status = ZkAcquireObjectReference(reinterpret_cast<ZkObject *>(random)); status != 0)
            return status;
    context->cipher = id;
    context->haveCipher = true;
    context->random = random;
    return 0;
}

// A key set here makes writeInit skip generating one. The copy is complete before the old key is
// wiped, so a failed allocation keeps the old key in place.
int envSetKey(ZkPkcs7Object *object, const std::uint8_t *key, ZkU32 length) {
    CorxP7EnvWriteCtx *context = contextOf(object);
    qbr::SecureBuffer copy(memoryOf(object));
    if (!copy.allocate(length, "envSetKey", __LINE__))
        return ZK_ERROR_MEMORY;
    std::memcpy(copy.data(), key, length);
    qbr::wipeFree(memoryOf(object), context->key);
    context->key = static_cast<std::uint8_t *>(copy.release());
    context->keyLength = length;
    return 0;
}

} // namespace qbr::p7

// Passes no setup function, so info must be null, and chooseById stays false: recipients get BF or
// BF with SHA-256 as district and policy decide.
extern "C" ZK_EXPORT int ZkPkcs7ImplWriteEnvelopeIBEChoose(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return qbr::p7::envMakeWriter("ZkPkcs7ImplWriteEnvelopeIBEChoose", object, info, selector, nullptr);
}

// Creates no writer: a call that passes both checks ends in ZK_ERROR_UNSUPPORTED.
extern "C" ZK_EXPORT int ZkPkcs7ImplWriteEnvelopeIBE(ZkPkcs7Object **object, void *, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkPkcs7ImplWriteEnvelopeIBE")
        .check(selector == ZK_SEL_PKCS7_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .notNull(object)
        .run([&](ErrorSite &err) {
            return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "an envelope chooses its algorithm per recipient");
        });
}
