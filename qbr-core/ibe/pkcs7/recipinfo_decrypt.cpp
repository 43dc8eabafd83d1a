// recipinfo_decrypt.cpp - unwrapping the content key of a recipient info
// with the recipient's IBE private key.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/surrender/surrender.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "quiblumo/zk_status.h"

namespace {

// Recovers the content key of a recipient info from its IBE ciphertext and caches it in the
// object's symKey. Both entry points return at once when symKey is already set, then require the
// parts that decryptable tests. One takes the IBE private key from its caller, the other obtains
// it for the identity first; both end in unwrap, which builds the cipher, decrypts and compares
// the result with the owner's key. symKey is written as the last step, so a failed attempt leaves
// it empty and can be repeated.
constexpr const char kSource[] = "qbr-core/ibe/api/recipinfo";

using qbr::ErrorSite;
using qbr::ObjectKind;

bool decryptable(const ZkRecipientInfoObject *object) {
    return object->identity != nullptr && object->encryptedKey.data != nullptr && object->ibeAlgId.data != nullptr &&
           object->ibeCoder != nullptr;
}

// The cipher the object's identifier names, built by its coder alone, with
// the object's progress callback.
int unwrap(const ErrorSite &err, ZkRecipientInfoObject *object, ZkKeyObject *privateKey) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkDerCoder only[1] = {object->ibeCoder};
    ZkBerInfo ber{only, 1, object->ibeAlgId.data, object->ibeAlgId.len};
    ZkAlgorithmObject *algorithm = nullptr;
    // Each later step runs only while status is 0, and none returns early, so control reaches
    // ZkDestroyAlgorithmObject whatever fails.
    int status = err.pass(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAlgId, &ber, &algorithm), __LINE__);
    if (status == 0)
        status = err.pass(CorxSetObjectSurrenderCtx(algorithm, qbr::header(object)->surrender), __LINE__);
    if (status == 0)
        status = err.pass(ZkDecryptInit(algorithm, privateKey), __LINE__);
    // The clear length comes from the cipher's own query, never from the
    // ciphertext's length less a fixed overhead.
    ZkU32 needed = 0;
    if (status == 0) {
        // Null output and size 0 turn this call into a length query, so ZK_ERROR_BUFFER_TOO_SMALL
        // is the good answer and is reset to 0. A plain 0 would mean a key with no bytes and is
        // raised as an error.
        status = ZkDecryptFinal(algorithm, nullptr, object->encryptedKey.data, object->encryptedKey.len, nullptr, 0,
                                &needed);
        if (status == 0)
            status = err.raise(ZK_ERROR_GENERAL, __LINE__);
        else if (status == ZK_ERROR_BUFFER_TOO_SMALL)
            status = 0;
        else
            err.pass(status, __LINE__);
    }
    qbr::SecureBuffer key(ctx->memory);
    if (status == 0 && !key.allocate(needed, err.function(), __LINE__))
        status = err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkU32 written = 0;
    if (status == 0)
        status = err.pass(ZkDecryptFinal(algorithm, nullptr, object->encryptedKey.data, object->encryptedKey.len,
                                         key.data(), needed, &written),
                          __LINE__);
    ZkDestroyAlgorithmObject(&algorithm);
    if (status != 0)
        return status;
    // The length written may be below the query's answer: with needed 48 and written 32 the key is
    // 32 bytes long. Zero bytes, or more than was allocated, is refused.
    if (written == 0 || written > needed)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const ZkItem clear{key.data(), written};
    // Recipients under one owner must carry the same content key. The test applies once the owner
    // holds a key; on a mismatch the local buffer still owns the block, so the object keeps no
    // part of it.
    if (object->owner != nullptr && object->owner->symKey.data != nullptr &&
        !qbr::recipinfo::sameKey(object->owner->symKey, clear))
        return err.raise(ZK_ERROR_MISMATCHED_KEYS, __LINE__);
    object->symKey = ZkItem{static_cast<unsigned char *>(key.release()), written};
    return 0;
}

} // namespace

int CorxDecryptRecipientInfoWithKey(ZkRecipientInfoObject *object, ZkKeyObject *privateKey) {
    return qbr::Entry(kSource, "CorxDecryptRecipientInfoWithKey")
        .recordAgainst(object, ObjectKind::RecipientInfo)
        .notNull(object, privateKey)
        .object(object, ObjectKind::RecipientInfo, ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .run([&](ErrorSite &err) {
            // With symKey set the given private key is neither used nor tested, so 0 here does not
            // show that it fits.
            if (object->symKey.data != nullptr)
                return 0;
            if (!decryptable(object))
                return err.raise(ZK_ERROR_INVALID_RECIP_INFO_OBJ, __LINE__);
            return unwrap(err, object, privateKey);
        });
}

extern "C" ZK_EXPORT int ZkDecryptRecipientInfo(ZkRecipientInfoObject *object, ZkPolicyCtx *policy,
                                                ZkStorageCtx *storage, ZkTransportCtx *transport) {
    return qbr::Entry(kSource, "ZkDecryptRecipientInfo")
        .recordAgainst(object, ObjectKind::RecipientInfo)
        .notNull(object)
        .object(object, ObjectKind::RecipientInfo, ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .run([&](ErrorSite &err) {
            if (object->symKey.data != nullptr)
                return 0;
            if (!decryptable(object))
                return err.raise(ZK_ERROR_INVALID_RECIP_INFO_OBJ, __LINE__);
            ZkLibCtx *ctx = qbr::header(object)->libCtx;
            if (int status = CorxCheckSupportObjects(ctx, &policy, &storage, &transport, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            ZkKeyObject *key = nullptr;
            int status = err.pass(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, object->mpCtx, &key), __LINE__);
            if (status == 0)
                status = err.pass(CorxRecipInfoPrivateKey(object->identity, policy, storage, transport, key),
                                  __LINE__);
            if (status == 0)
                status = unwrap(err, object, key);
            // The private key object lives for this one call. It is destroyed after a failed
            // lookup, a failed unwrap and a success alike.
            ZkDestroyKeyObject(&key);
            return status;
        });
}
