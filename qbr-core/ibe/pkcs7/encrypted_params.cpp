// encrypted_params.cpp - the parameters of the EncryptedData writer and
// reader: the content cipher (an identity's key or AES-CBC), a given key,
// the IV, and the identity whose key the reader needs.
#include "qbr-core/ibe/pkcs7/encrypted.h"
#include "qbr-core/ibe/pkcs7/enveloped_params.h"

#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/ibse.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_ibse.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Configures the content encryption of a message being written and supplies the key for one being
// read. Writer and reader functions share state through the content-type context found from the
// object, and change it only inside the run step, after the checks. On a writer the cipher comes
// first and can be set once, because it fixes the key size and block size that the key and vector
// functions test against. A reader either holds a given key before it meets the algorithm
// identifier, or stops in kEncWaitKey; there the caller can get the identity and then set the
// recipient index, which starts decryption. Four of the functions also serve EnvelopedData objects
// and forward those to the enveloped counterparts.
constexpr const char kSource[] = "qbr-core/ibe/pkcs7/encrypted/writeenctype";

using qbr::ErrorSite;
using namespace qbr::p7;

// Starts the check chain of the set-only parameters; callers append their own conditions and the
// work. A known GET selector is answered with ZK_ERROR_INVALID_GET, any selector that is neither
// SET nor GET with ZK_ERROR_INVALID_TYPE. The value passed to check is computed while the chain is
// being built, so it must guard its own null pointers; tests that look inside the object go into a
// rule lambda.
qbr::Entry setEntry(const char *function, ZkPkcs7Object *object, ZkU32 selector) {
    qbr::Entry entry(kSource, function);
    entry.recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .check(selector == ZK_SEL_PKCS7_PARAM_SET || selector == ZK_SEL_PKCS7_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .check(selector == ZK_SEL_PKCS7_PARAM_SET, ZK_ERROR_INVALID_GET);
    return entry;
}

// Drops a writer's content cipher and everything that goes with it.
void dropCipher(ZkPkcs7Object *object, CorxP7EncWriteCtx *context) {
    // The context owns the cipher, the key and the identifier, so all three are released here. The
    // coder is only a function taken from a list and is just forgotten. Clearing keyGiven and
    // keyBits along with them keeps a key setting of the old cipher from being applied to the next
    // one.
    ZkDestroyAlgorithmObject(&context->cipher);
    ZkDestroyKeyObject(&context->contentKey);
    qbr::wipeFree(memoryOf(object), context->algId);
    context->algId = nullptr;
    context->algIdLength = 0;
    context->coder = nullptr;
    context->identityKey = 0;
    context->fixedVector = 0;
    context->keyGiven = 0;
    context->keyBits = 0;
    context->blockSize = 0;
    context->ivOffset = 0;
}

// AES-CBC with a fresh IV and the RFC 3565 identifier.
int setPlainAes(const char *function, ZkPkcs7Object *object, void *info, ZkU32 selector, ZkU32 keyBits) {
    // Builds everything in locals and moves it into the context at the end. It makes no key:
    // ZkPkcs7ParamSpecifiedSymKey can add one later and checks its length against the keyBits
    // stored here.
    CorxP7EncWriteCtx *context = nullptr;
    return setEntry(function, object, selector)
        .rule(
            [&] {
                context = CorxP7EncWriteCtxOf(object);
                // A second cipher is refused rather than swapped in, so the identifier, key and
                // sizes in the context always belong to one cipher.
                return context != nullptr && context->cipher == nullptr;
            },
            ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) {
            ZkLibCtx *ctx = ctxOf(object);
            // For these parameters the associated info is the random object itself. It may be null
            // at this point: the support check gets its address and can fill it in, and only then
            // is a missing one an error.
            auto *random = static_cast<ZkRandomObject *>(info);
            if (int status = CorxCheckSupportObjects(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, &random, nullptr,
                                                     nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            if (random == nullptr)
                return err.raise(ZK_ERROR_NO_RANDOM_OBJECT, __LINE__, "no random object for the IV");
            std::uint8_t iv[kIvLength];
            if (int status = ZkGenerateRandomBytes(random, iv, kIvLength); status != 0)
                return err.pass(status, __LINE__);
            ZkFeedbackInfo feedback{{iv, kIvLength}, 0};
            ZkBlockCipherInfo cbc{nullptr, ZkFeedbackCBC, &feedback, ZkPaddingPkcs5, nullptr};
            ZkAlgorithmObject *cipher = nullptr;
            if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAES, &cbc, &cipher); status != 0)
                return err.pass(status, __LINE__);
            auto *algId = static_cast<std::uint8_t *>(qbr::tableAlloc(memoryOf(object), kPlainAlgIdLength, 0, function, __LINE__));
            if (algId == nullptr) {
                // The context does not own the new cipher yet, so this path must free it.
                ZkDestroyAlgorithmObject(&cipher);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            // 30 1D 06 09 2.16.840.1.101.3.4.1.{2,42} 04 10 IV (RFC 3565 section 4.1)
            static const std::uint8_t kHead[] = {0x30, 0x1D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                 0x65, 0x03, 0x04, 0x01, 0x02, 0x04, 0x10};
            // The head is 15 bytes, so the IV starts at offset 15 and the whole is 15 + 16 = 31
            // bytes. The outer length 0x1D is 29: 11 bytes for the object identifier element plus
            // 18 for the octet string.
            std::memcpy(algId, kHead, sizeof kHead);
            // Offset 12 is the last byte of the object identifier: 2 names AES-128-CBC and 0x2A
            // (42) names AES-256-CBC. Every size other than 128 takes the second value, so a new
            // key size needs its own case here.
            algId[12] = keyBits == 128 ? 0x02 : 0x2A;
            std::memcpy(algId + kPlainIvOffset, iv, kIvLength);
            OPENSSL_cleanse(iv, sizeof iv);
            // Nothing after this point can fail. An earlier failure therefore leaves
            // context->cipher null, and the parameter can be set again.
            context->cipher = cipher;
            context->algId = algId;
            context->algIdLength = kPlainAlgIdLength;
            context->ivOffset = kPlainIvOffset;
            context->blockSize = 16;
            context->keyBits = keyBits;
            context->identityKey = 0;
            context->coder = nullptr;
            return 0;
        });
}

} // namespace

// Creates a cipher bound to the identity, finds the coder that can write its identifier, and
// encodes that identifier at once, so a cipher that cannot be written is reported here and not in
// the middle of a message.
extern "C" ZK_EXPORT int ZkPkcs7ParamEncSymFromId(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    CorxP7EncWriteCtx *context = nullptr;
    const auto *request = static_cast<const ZkPkcs7EncSymFromIdInfo *>(info);
    return setEntry("ZkPkcs7ParamEncSymFromId", object, selector)
        .rule(
            [&] {
                context = CorxP7EncWriteCtxOf(object);
                return context != nullptr && context->cipher == nullptr;
            },
            ZK_ERROR_INVALID_P7_OBJ)
        .check(request != nullptr && qbr::isKind(reinterpret_cast<ZkObject *>(request->identity),
                                                 qbr::ObjectKind::Identity),
               ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkLibCtx *ctx = ctxOf(object);
            // The rule has shown that there is no cipher, so this only resets the remaining fields
            // to a known start.
            dropCipher(object, context);
            // Pointer and count are made to agree: a list with count 0, or a count without a list,
            // both become "none given" before the support check sees them.
            ZkDerCoder *coders = request->coderCount != 0 ? request->coders : nullptr;
            ZkU32 count = coders != nullptr ? request->coderCount : 0;
            if (int status = CorxCheckSupportObjects(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &coders,
                                                     &count, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            if (coders == nullptr || count == 0)
                return err.raise(ZK_ERROR_NO_DER_CODERS, __LINE__);
            // Without the caller's vector CBC gets a placeholder that every
            // WriteInit replaces before the first byte is encrypted.
            std::uint8_t placeholder[kIvLength] = {0};
            const bool given = request->vector != nullptr && request->vectorLength != 0;
            // A length without a pointer is an error, for example a null vector with length 16. A
            // pointer with length 0 counts as no vector given.
            if (!given && request->vectorLength != 0)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            ZkIBSEInfo ibse{request->identity, given ? request->vector : placeholder,
                            given ? request->vectorLength : kIvLength};
            ZkAlgorithmObject *cipher = nullptr;
            if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplIBSE, &ibse, &cipher); status != 0)
                return err.pass(status, __LINE__);
            CorxIBSEParts parts{};
            CorxIBSEPartsOf(cipher, &parts);
            // The feedback mode is known only once the cipher exists, so the placeholder is passed
            // in for every mode and taken away again here when the mode turns out not to be CBC.
            const bool cbc = (cipher->variant & ZK_VARIANT_FEEDBACK_MASK) == ZK_FEEDBACK_CBC;
            if (!given && !cbc)
                CorxIBSESetVector(cipher, nullptr, 0);
            ZkU32 index = 0;
            if (int status = ZkFindDerCoder(cipher, coders, count, &index); status != 0) {
                ZkDestroyAlgorithmObject(&cipher);
                return err.pass(status, __LINE__);
            }
            context->cipher = cipher;
            context->coder = coders[index];
            context->keyBits = parts.keyBits;
            // Block size 1 marks a cipher that is not CBC; ZkPkcs7ParamVector accepts only 16 and
            // so refuses it.
            context->blockSize = cbc ? 16 : 1;
            context->identityKey = 1;
            context->fixedVector = given ? 1 : 0;
            // The encoder works from the context, so cipher and coder must be stored before this
            // call. The context then owns the cipher, which is why a failure goes through
            // dropCipher instead of destroying the local pointer.
            if (int status = CorxP7EncEncodeAlgId(object, context); status != 0) {
                dropCipher(object, context);
                return err.pass(status, __LINE__);
            }
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkPkcs7ParamEnvAES128CBC(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    // The function serves two content types: an EnvelopedData object keeps its cipher in its own
    // context and is handled there, and anything else goes on to the EncryptedData checks.
    if (qbr::p7::isEnvelopedObject(object))
        return qbr::p7::envParamCipher("ZkPkcs7ParamEnvAES128CBC", object, info, selector, qbr::p7::ContentCipherId::Aes128);
    return setPlainAes("ZkPkcs7ParamEnvAES128CBC", object, info, selector, 128);
}

extern "C" ZK_EXPORT int ZkPkcs7ParamEnvAES256CBC(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    if (qbr::p7::isEnvelopedObject(object))
        return qbr::p7::envParamCipher("ZkPkcs7ParamEnvAES256CBC", object, info, selector, qbr::p7::ContentCipherId::Aes256);
    return setPlainAes("ZkPkcs7ParamEnvAES256CBC", object, info, selector, 256);
}

// On a reader the key is copied and kept for use when the identifier arrives; on a writer it goes
// to the chosen cipher immediately. Either way a key that has been accepted cannot be replaced
// through this function.
extern "C" ZK_EXPORT int ZkPkcs7ParamSpecifiedSymKey(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    if (qbr::p7::isEnvelopedObject(object))
        return qbr::p7::envParamSpecifiedSymKey("ZkPkcs7ParamSpecifiedSymKey", object, info, selector);
    const auto *key = static_cast<const ZkItem *>(info);
    return setEntry("ZkPkcs7ParamSpecifiedSymKey", object, selector)
        .check(key != nullptr && key->data != nullptr && key->len != 0, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return CorxP7EncWriteCtxOf(object) != nullptr || CorxP7EncReadCtxOf(object) != nullptr; },
              ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) {
            if (CorxP7EncReadCtx *reader = CorxP7EncReadCtxOf(object); reader != nullptr) {
                if (reader->givenKey != nullptr)
                    return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "a key is given already");
                // The length is not checked here, since the reader may not know its cipher yet.
                // checkAlgIdForDecrypt later hands the copy to the cipher or to a key object, and
                // a misfit shows up there.
                auto *copy = static_cast<std::uint8_t *>(
                    qbr::tableAlloc(memoryOf(object), key->len, 0, "ZkPkcs7ParamSpecifiedSymKey", __LINE__));
                if (copy == nullptr)
                    return err.raise(ZK_ERROR_MEMORY, __LINE__);
                std::memcpy(copy, key->data, key->len);
                reader->givenKey = copy;
                reader->givenKeyLength = key->len;
                return 0;
            }
            CorxP7EncWriteCtx *context = CorxP7EncWriteCtxOf(object);
            if (context->cipher == nullptr || context->keyGiven != 0 || context->contentKey != nullptr)
                return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "no cipher, or a key is had already");
            // Bits are rounded up to whole bytes: 128 gives (128 + 7) / 8 = 16, and 256 gives 32.
            if (key->len != (context->keyBits + 7) / 8)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "key length does not fit the cipher");
            // An identity-bound cipher takes the key into itself, while a plain one needs a
            // separate key object, which the context keeps and dropCipher destroys.
            if (context->identityKey != 0) {
                if (int status = CorxIBSEGiveKey(context->cipher, key->data, key->len); status != 0)
                    return err.pass(status, __LINE__);
            } else {
                ZkKeyObject *made = nullptr;
                if (int status = ZkCreateKeyObject(ctxOf(object), ZkKeyImplDefault, nullptr, &made); status != 0)
                    return err.pass(status, __LINE__);
                ZkItem item{key->data, key->len};
                if (int status = ZkSetKeyParam(made, ZkKeyParamAES, &item); status != 0) {
                    ZkDestroyKeyObject(&made);
                    return err.pass(status, __LINE__);
                }
                context->contentKey = made;
            }
            // Set only after success, so a key that was rejected does not block another attempt.
            context->keyGiven = 1;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkPkcs7ParamVector(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    CorxP7EncWriteCtx *context = nullptr;
    const auto *vector = static_cast<const ZkItem *>(info);
    return setEntry("ZkPkcs7ParamVector", object, selector)
        .rule(
            [&] {
                context = CorxP7EncWriteCtxOf(object);
                // The state test limits this to a writer whose init has run and which has not
                // moved on.
                return context != nullptr && context->cipher != nullptr && context->blockSize == 16 &&
                       object->state == (kEncWriter | kInitRun);
            },
            ZK_ERROR_INVALID_P7_OBJ)
        .check(vector != nullptr && vector->data != nullptr && vector->len == kIvLength,
               ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            // An identity-bound identifier has no fixed IV position recorded, so the vector goes
            // to the cipher and the whole identifier is encoded again.
            if (context->identityKey != 0) {
                if (int status = CorxIBSESetVector(context->cipher, vector->data, kIvLength); status != 0)
                    return err.pass(status, __LINE__);
                return err.pass(CorxP7EncEncodeAlgId(object, context), __LINE__);
            }
            // The IV is kept twice, for the cipher and in the identifier at bytes 15 to 30. Both
            // must change together, because the recipient decrypts with the one in the identifier.
            std::memcpy(context->iv, vector->data, kIvLength);
            std::memcpy(context->algId + context->ivOffset, vector->data, kIvLength);
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkPkcs7ParamRecipientIndex(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    if (qbr::p7::isEnvelopedObject(object))
        return qbr::p7::envParamRecipientIndex("ZkPkcs7ParamRecipientIndex", object, info, selector);
    CorxP7EncReadCtx *context = nullptr;
    ZkPkcs7Object *envelope = nullptr;
    const auto *request = static_cast<const ZkPkcs7RecipientIndexInfo *>(info);
    return setEntry("ZkPkcs7ParamRecipientIndex", object, selector)
        .check(request != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule(
            [&] {
                // The object itself, or the reader it holds that waits for
                // its key: an EncryptedData, or an EnvelopedData stopped for
                // its recipient, which chooses it as set on it directly.
                for (ZkPkcs7Object *at = object; at != nullptr && context == nullptr && envelope == nullptr;
                     at = at->nested.object) {
                    if (CorxP7EncReadCtx *found = CorxP7EncReadCtxOf(at); found != nullptr && at->state == kEncWaitKey) {
                        context = found;
                        object = at;
                    } else if (isEnvelopedReader(at) && at->state == kEnvChoose) {
                        envelope = at;
                    }
                }
                return envelope != nullptr || (context != nullptr && context->cipher != nullptr);
            },
            ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) {
            // The function's own address serves as the parameter's name, so this sets the same
            // parameter again, now on the inner envelope.
            if (envelope != nullptr)
                return err.pass(ZkSetPkcs7Param(envelope, ZkPkcs7ParamRecipientIndex, info), __LINE__);
            // Success sets keyReady but leaves the state at kEncWaitKey; the next read call sees
            // the flag and moves on to the encrypted content's header.
            return err.pass(CorxP7EncStartWithId(object, context, request->policy, request->storage, request->transport),
                            __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkPkcs7ParamRecipientIdentity(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    CorxP7EncReadCtx *context = nullptr;
    // This parameter can only be read, so it builds its own chain: setEntry would refuse the GET
    // selector.
    return qbr::Entry(kSource, "ZkPkcs7ParamRecipientIdentity")
        .recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .check(selector == ZK_SEL_PKCS7_PARAM_SET || selector == ZK_SEL_PKCS7_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .check(selector == ZK_SEL_PKCS7_PARAM_GET, ZK_ERROR_INVALID_SET)
        .notNull(info)
        .rule(
            [&] {
                context = CorxP7EncReadCtxOf(object);
                // The identity is available only while its key is still outstanding; after
                // CorxP7EncStartWithId has set keyReady the request is refused.
                return context != nullptr && object->state == kEncWaitKey && context->keyReady == 0 &&
                       context->cipher != nullptr;
            },
            ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) {
            CorxIBSEParts parts{};
            if (!CorxIBSEPartsOf(context->cipher, &parts))
                return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__);
            *static_cast<ZkIdentityObject **>(info) = parts.identity;
            return 0;
        });
}
