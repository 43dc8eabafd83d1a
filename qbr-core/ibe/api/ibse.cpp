// ibse.cpp - identity-bound symmetric encryption: an AES-CBC or AES-EMES
// cipher wrapped so that its key is the identity's symmetric key, obtained
// through the key protocol when the object is started.
#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/api/ibse.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/zk_aesemes.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_ibse.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_symkey.h"

namespace {

// Wraps an AES-CBC or AES-EMES cipher so that it is started by identity instead of by key. build
// takes algorithm and key size from the identity, creates the inner cipher and installs a
// CorxIBSECtx record behind the outer object's class context, with slots that refuse ordinary use.
// The Id calls then fetch the key, or take the one stored by CorxIBSEGiveKey, start the inner
// cipher and move the outer object's state. These calls share that state and the record, so the
// object must be built before a start, key or vector is accepted. CorxIBSEPartsOf lends the
// record's contents to the DER coders.
constexpr const char kSource[] = "qbr-core/ibe/identity/encfromid";
constexpr std::uint8_t kVariantCbc = ZK_FEEDBACK_CBC | ZK_VARIANT_PKCS5_PADDING; // 0x82
// CorxIBSESetVector tells the two families apart by this byte, and the DER coders compare it with
// a constant of their own, so both definitions must hold the same value.
constexpr std::uint8_t kVariantEmes = 0x38;
constexpr std::uint32_t kIvLength = 16;

using qbr::ErrorSite;

// The wrapper's record; the cipher drivers read its first word as the inner
// object.
struct CorxIBSECtx {
    ZkAlgorithmObject *inner;
    ZkIdentityObject *identity; // the object's own clone
    ZkKeyObject *key;           // NULL until a key was obtained
    ZkDerCoder coder;           // names the key for the key protocol
    // Kept for the algorithm identifier; the bytes count when ivLength is 16 and are stale or zero
    // when it is 0.
    unsigned char iv[kIvLength];
    std::uint32_t ivLength;
    // 128, 192 or 256, fixed by build; a key given by the caller must have keyBits / 8 bytes, so
    // 32 for 256.
    std::uint32_t keyBits;
    std::uint32_t keyGiven;     // 1: the key came from the caller, never from the key server
};

CorxIBSECtx *recordOf(ZkAlgorithmObject *object) {
    CorxCipherClassCtx *ctx = qbr::cipherCtxOf(object);
    // Nothing here proves that inner is a CorxIBSECtx; CorxIBSEPartsOf therefore compares class,
    // subtype and destroy function before it calls this.
    return ctx != nullptr ? static_cast<CorxIBSECtx *>(ctx->inner) : nullptr;
}

// The slots that would start or run the object without its key.
int refuseInit(ZkAlgorithmObject *object, ZkKeyObject *) {
    return ErrorSite(nullptr, object, kSource, "CorxEncFromIdInit").raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
}
int refuseUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *, ZkU32, unsigned char *,
                 ZkU32 *) {
    return ErrorSite(nullptr, object, kSource, "CorxEncFromIdUpdate").raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
}
int refuseSize(ZkAlgorithmObject *object, ZkU32, const unsigned char *, ZkU32, ZkU32 *, ZkU32 *, ZkRandomObject *) {
    return ErrorSite(nullptr, object, kSource, "CorxEncFromIdGetOutputSize").raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
}

int destroyRecord(ZkObject *object, CorxIBSECtx *record) {
    if (record == nullptr)
        return 0;
    ZkDestroyKeyObject(&record->key);
    ZkDestroyIdentityObject(&record->identity);
    ZkDestroyAlgorithmObject(&record->inner);
    qbr::wipeAndFree(object, record);
    return 0;
}

// The class context's destroy: the key, the identity clone, the inner
// object, then the context.
int CorxEncFromIdCtxDestroy(ZkObject *object, void *classCtx) {
    auto *ctx = static_cast<CorxCipherClassCtx *>(classCtx);
    if (ctx != nullptr) {
        destroyRecord(object, static_cast<CorxIBSECtx *>(ctx->inner));
        // The record is gone, so the pointer is cleared before the common destroy sees the
        // context.
        ctx->inner = nullptr;
    }
    return CorxCipherClassCtxDestroy(object, classCtx);
}

// Checks the whole info before creating anything that would need release, then creates in the
// order inner cipher, record, identity clone, class context. Ownership moves along that chain, and
// each failure path releases just the outermost owner reached so far.
int build(const ErrorSite &err, ZkAlgorithmObject *object, const ZkIBSEInfo *info) {
    ZkIdentityObject *identity = info->identity;
    if (!qbr::isIdentity(identity) || identity->record == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const CorxAppIdFields *fields = CorxAppIdRecordFields(identity->record);
    if (fields == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not an application identity");
    // A key size of 0 stands for 128: such an identity gets ZkDerCoderAES128CBC under CBC and
    // needs a 16-byte key in CorxIBSEGiveKey.
    const std::uint32_t keyBits = fields->keySize == 0 ? 128 : fields->keySize;
    if (keyBits != 128 && keyBits != 192 && keyBits != 256)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (info->ivLength != 0 && info->ivLength != kIvLength)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // With length 0 the caller's pointer is ignored, so past these checks iv is NULL exactly when
    // no IV was given; the code below relies on that.
    const unsigned char *iv = info->ivLength != 0 ? info->iv : nullptr;
    if (info->ivLength != 0 && iv == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkAlgorithmObject *inner = nullptr;
    ZkDerCoder coder = nullptr;
    std::uint8_t variant = 0;
    std::uint32_t blockSize = 0;
    if (fields->algorithm == ZK_ID_ALG_AES_EMES) {
        ZkAESEMESInfo emes{iv, iv != nullptr ? kIvLength : 0, 1, identity->mpCtx};
        if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAESEMES, &emes, &inner); status != 0)
            return err.pass(status, __LINE__);
        coder = ZkDerCoderAESEMES;
        variant = kVariantEmes;
        blockSize = 1;
    } else if (fields->algorithm == ZK_ID_ALG_AES_CBC) {
        // CBC without an IV would repeat the ciphertexts of equal messages.
        if (iv == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "AES-CBC needs an IV");
        ZkFeedbackInfo feedback{{const_cast<unsigned char *>(iv), kIvLength}, 0};
        ZkBlockCipherInfo cbc{nullptr, ZkFeedbackCBC, &feedback, ZkPaddingPkcs5, nullptr};
        if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAES, &cbc, &inner); status != 0)
            return err.pass(status, __LINE__);
        coder = keyBits == 128 ? ZkDerCoderAES128CBC : keyBits == 192 ? ZkDerCoderAES192CBC : ZkDerCoderAES256CBC;
        variant = kVariantCbc;
        blockSize = 16;
    } else {
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not an AES-CBC or AES-EMES identity");
    }

    auto *record = static_cast<CorxIBSECtx *>(
        qbr::tableAlloc(ctx->memory, sizeof(CorxIBSECtx), ZK_MEM_FLAG_NONE, "ZkAlgorithmImplIBSEAESCBC", __LINE__));
    if (record == nullptr) {
        // No record owns the inner object yet, so it is released by hand.
        ZkDestroyAlgorithmObject(&inner);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    // Zeroing makes key and identity NULL, which destroyRecord needs if the clone below fails; it
    // also sets keyGiven to 0, so the key is fetched at the first start.
    std::memset(record, 0, sizeof *record);
    record->inner = inner;
    record->coder = coder;
    record->keyBits = keyBits;
    if (iv != nullptr) {
        std::memcpy(record->iv, iv, kIvLength);
        record->ivLength = kIvLength;
    }
    // A clone, because the key is requested later, at the Id calls, when the caller may have
    // changed or destroyed its own identity.
    ZkObject *clone = nullptr;
    if (int status = ZkCloneObject(identity, &clone); status != 0) {
        destroyRecord(object, record);
        return err.pass(status, __LINE__);
    }
    record->identity = static_cast<ZkIdentityObject *>(clone);

    CorxCipherClassCtx *classCtx = nullptr;
    if (int status = CorxAllocCipherClassCtx(object, sizeof(CorxCipherClassCtx), blockSize, blockSize, 0, &classCtx);
        status != 0) {
        destroyRecord(object, record);
        return err.pass(status, __LINE__);
    }
    // These refusals stay installed after a start too: encDecInitId works on record->inner and
    // leaves the slots alone.
    classCtx->GetOutputSize = refuseSize;
    classCtx->EncryptInit = refuseInit;
    classCtx->EncryptUpdate = refuseUpdate;
    classCtx->DecryptInit = refuseInit;
    classCtx->DecryptUpdate = refuseUpdate;
    // From here the class context owns the record, so a failed install is undone through
    // CorxEncFromIdCtxDestroy alone; a separate destroyRecord would free the record twice.
    classCtx->inner = record;
    if (int status = CorxInstallClassCtx(object, ZK_ALG_CLASS_BLOCK_CIPHER, classCtx, CorxEncFromIdCtxDestroy);
        status != 0) {
        CorxEncFromIdCtxDestroy(object, classCtx);
        return err.pass(status, __LINE__);
    }
    // Set after the install has succeeded, so a failed build does not leave the object marked as
    // an identity-bound cipher.
    object->subtype = ZK_CIPHER_SUBTYPE_IBSE;
    object->variant = variant;
    object->keyParam = ZkKeyParamAES;
    return 0;
}

int encDecInitId(const char *name, ZkAlgorithmObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                 ZkTransportCtx *transport, ZkRandomObject *random, bool encrypt) {
    return qbr::Entry(kSource, name)
        .notNull(object)
        .check(qbr::isAlgorithmObject(object), ZK_ERROR_INVALID_CIPHER_OBJ)
        .rule([&] { return object->algClass == ZK_ALG_CLASS_BLOCK_CIPHER && qbr::isWrapperSubtype(object->subtype); },
              ZK_ERROR_INVALID_CIPHER_OBJ)
        .rule([&] { return recordOf(object) != nullptr && recordOf(object)->inner != nullptr; },
              ZK_ERROR_INVALID_CIPHER_OBJ)
        .run([&](ErrorSite &err) {
            CorxIBSECtx *record = recordOf(object);
            ZkLibCtx *ctx = qbr::header(object)->libCtx;
            // Without a given key, state CREATED means that a key is fetched: at the first start,
            // or at the one after a failed init. A second start finds ENCRYPT_INIT and a key, so
            // it reuses that key without the key server. After CorxIBSEGiveKey the state is
            // CREATED but keyGiven is 1, so the given key is used.
            if ((object->state == ZK_ALG_STATE_CREATED && record->keyGiven == 0) || record->key == nullptr) {
                ZkDestroyKeyObject(&record->key);
                if (int status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &record->key); status != 0)
                    return err.pass(status, __LINE__);
                // A list of one, so that the key obtained fits the algorithm and size of the inner
                // cipher.
                ZkDerCoder coders[1] = {record->coder};
                if (int status = ZkObtainSymmetricKey(record->identity, random, 0, coders, 1, policy, storage,
                                                      transport, record->key);
                    status != 0) {
                    // A key object that got no key must not stay in the record, where a later
                    // start could take it for a usable one.
                    ZkDestroyKeyObject(&record->key);
                    return err.pass(status, __LINE__);
                }
            }
            const int status =
                encrypt ? ZkEncryptInit(record->inner, record->key) : ZkDecryptInit(record->inner, record->key);
            if (status != 0) {
                // Back to CREATED: the next start fetches a new key unless the caller gave one.
                object->state = ZK_ALG_STATE_CREATED;
                return err.pass(status, __LINE__);
            }
            object->state = encrypt ? ZK_ALG_STATE_ENCRYPT_INIT : ZK_ALG_STATE_DECRYPT_INIT;
            return 0;
        });
}

} // namespace

bool CorxIBSEPartsOf(const void *object, CorxIBSEParts *parts) {
    auto *candidate = static_cast<ZkObject *>(const_cast<void *>(object));
    if (!qbr::isAlgorithmObject(candidate))
        return false;
    ZkAlgorithmObject *cipher = qbr::asAlgorithm(candidate);
    // The destroy function tells this implementation's objects from others
    // of the same class and subtype.
    if (cipher->algClass != ZK_ALG_CLASS_BLOCK_CIPHER || cipher->subtype != ZK_CIPHER_SUBTYPE_IBSE ||
        cipher->classCtxDestroy != CorxEncFromIdCtxDestroy)
        return false;
    const CorxIBSECtx *record = recordOf(cipher);
    if (record == nullptr || record->identity == nullptr)
        return false;
    // parts borrows from the record: the pointers are good while the object lives, and
    // CorxIBSESetVector changes the vector's bytes in place.
    parts->identity = record->identity;
    parts->vector = record->ivLength != 0 ? record->iv : nullptr;
    parts->vectorLength = record->ivLength;
    parts->keyBits = record->keyBits;
    return true;
}

extern "C" ZK_EXPORT int ZkAlgorithmImplIBSE(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object != nullptr ? *object : nullptr;
    ErrorSite err(nullptr, target, kSource, "ZkAlgorithmImplIBSEAESCBC");
    if (target == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(target))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    err.setContext(qbr::header(target)->libCtx);
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (info == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // A class other than 0 means that an implementation is already installed; building over it
    // would lose its class context.
    if (target->algClass != 0)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    return qbr::guarded(err, [&] { return build(err, target, static_cast<const ZkIBSEInfo *>(info)); });
}

extern "C" ZK_EXPORT int ZkEncryptInitId(ZkAlgorithmObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                         ZkTransportCtx *transport, ZkRandomObject *random) {
    return encDecInitId("ZkEncryptInitId", object, policy, storage, transport, random, true);
}

extern "C" ZK_EXPORT int ZkDecryptInitId(ZkAlgorithmObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                         ZkTransportCtx *transport, ZkRandomObject *random) {
    return encDecInitId("ZkDecryptInitId", object, policy, storage, transport, random, false);
}

int CorxIBSEGiveKey(ZkAlgorithmObject *object, const std::uint8_t *key, ZkU32 length) {
    CorxIBSEParts parts{};
    if (!CorxIBSEPartsOf(object, &parts) || key == nullptr)
        return ZK_ERROR_INVALID_CIPHER_OBJ;
    CorxIBSECtx *record = recordOf(object);
    if (length != record->keyBits / 8)
        return ZK_ERROR_INVALID_KEY_LENGTH;
    ZkKeyObject *given = nullptr;
    if (int status = ZkCreateKeyObject(qbr::header(object)->libCtx, ZkKeyImplDefault, nullptr, &given); status != 0)
        return status;
    ZkItem item{const_cast<std::uint8_t *>(key), length};
    if (int status = ZkSetKeyParam(given, ZkKeyParamAES, &item); status != 0) {
        ZkDestroyKeyObject(&given);
        return status;
    }
    // The old key goes once the new one is complete, so a failure above leaves the object as it
    // was.
    ZkDestroyKeyObject(&record->key);
    record->key = given;
    record->keyGiven = 1;
    // The new key reaches the inner cipher at the next Id call, so the object must be started
    // again.
    object->state = ZK_ALG_STATE_CREATED;
    return 0;
}

int CorxIBSESetVector(ZkAlgorithmObject *object, const std::uint8_t *iv, ZkU32 length) {
    CorxIBSEParts parts{};
    if (!CorxIBSEPartsOf(object, &parts))
        return ZK_ERROR_INVALID_CIPHER_OBJ;
    if ((length != 0 && length != kIvLength) || (length != 0 && iv == nullptr))
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    CorxIBSECtx *record = recordOf(object);
    if (object->variant == kVariantEmes) {
        // The EMES tweak is the vector of the next message, none included:
        // a tweak left behind would encrypt under a vector the identifier
        // does not carry.
        ZkItem item{const_cast<std::uint8_t *>(iv), length};
        // The inner cipher is asked first; if it refuses, the record still holds the vector it had
        // before.
        if (int status = CorxAlgorithmParamNewTweakVector(record->inner, length != 0 ? &item : nullptr,
                                                          ZK_SEL_ALGORITHM_PARAM_SET);
            status != 0)
            return status;
    } else if (length != 0 && record->inner->state != ZK_ALG_STATE_CREATED) {
        ZkItem item{const_cast<std::uint8_t *>(iv), length};
        if (int status = ZkAlgorithmParamVector(record->inner, &item, ZK_SEL_ALGORITHM_PARAM_SET); status != 0)
            return status;
    }
    if (length != 0)
        std::memcpy(record->iv, iv, kIvLength);
    // Length 0 leaves the old bytes in iv, but CorxIBSEPartsOf then reports no vector, since it
    // goes by this length.
    record->ivLength = length;
    return 0;
}
