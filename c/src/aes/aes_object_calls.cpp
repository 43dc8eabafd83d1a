// aes_object_calls.cpp - protect and access through a Lumo AES object,
// and its rebuild 60 seconds after the last.
#include <ctime>

#include "c/src/aes/aes_internal.h"
#include "c/src/fpe/fpe_clock.h"
#include "c/src/qjapi/qj_internal.h"
#include "quiblumo/qj_diag.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_status.h"

namespace {

// Runs single messages through an object built earlier, reusing its identity and transport from
// one message to the next. A call checks mode and length, lets qj_AESRefresh rebuild the toolkit
// parts if they are too old or missing, and then starts the message. Protect reuses the object's
// writer, while access replaces the reader for each message. Protect also records the last
// message's two lengths in the object, so a repeated question about the size is answered before
// any refresh or toolkit call.
constexpr char kSource[] = "c/src/aes/aes_object_calls";
constexpr char kRefresh[] = "qj_AESRefresh";
constexpr char kProtect[] = "QxAESObjectProtect";
constexpr char kAccess[] = "QxAESObjectAccess";

} // namespace

// At 59 seconds after the last initialisation nothing happens; at 60 the toolkit parts are torn
// down and built again from the stored copies. If the rebuild fails, the caller gets the error and
// the object stays torn down until a later use tries again.
extern "C" ZK_EXPORT int qj_AESRefresh(QxAESObject *obj) {
    if (obj == nullptr || !qx::isLiveAESObject(obj))
        return QJ_ERROR_NULL_ARG;
    const qbr::ErrorSite site(qx::toolkitOfObject(obj), nullptr, kSource, kRefresh);
    return qbr::guarded(site, [&] {
        // A torn-down object (a failed rebuild) keeps its old time stamp,
        // so it is rebuilt at this use.
        if (std::difftime(qx::fpeClock()(), obj->initialisedAt) < QX_AES_REFRESH_SECONDS && obj->pkcs7 != nullptr)
            return 0;
        // Tested before the tear-down, so an object with an unknown mode keeps its parts.
        if (obj->mode != QX_AES_MODE_PROTECT && obj->mode != QX_AES_MODE_ACCESS)
            return site.raise(QJ_ERROR_LOGIC, __LINE__, qx::aes::kInternalError);
        // Counts attempts, including rebuilds that then fail. Relaxed order keeps the count exact
        // but orders no other memory access.
        __atomic_fetch_add(&QjDiag_aesRefreshCount, 1u, __ATOMIC_RELAXED);
        qx_TearDownAESObj(obj);
        const int status = obj->mode == QX_AES_MODE_PROTECT ? qx_InitAESEncObj(obj) : qx_InitAESDecObj(obj);
        return site.pass(status, __LINE__);
    });
}

extern "C" ZK_EXPORT int QxAESObjectProtect(QxAESObject *obj, const unsigned char *plaintext, ZkU32 plaintextLen,
                                            unsigned char *ciphertext, ZkU32 ciphertextSize, ZkU32 *ciphertextLen) {
    // Cleared ahead of the checks, so a refused call reports length 0 as well.
    if (ciphertextLen != nullptr)
        *ciphertextLen = 0;
    if (obj == nullptr || plaintext == nullptr || ciphertextLen == nullptr || !qx::isLiveAESObject(obj))
        return QJ_ERROR_NULL_ARG;
    QjLibCtx *libCtx = qx::ownerOf(obj);
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kProtect);
    return qbr::guarded(site, [&] {
        if (obj->mode != QX_AES_MODE_PROTECT)
            return site.raise(QJ_ERROR_INVALID_INPUT, __LINE__, "The AES object was built for access.");
        if (plaintextLen == 0)
            return site.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, qx::aes::kEmptyInput);
        // The caller's first buffer is often the plaintext's length and a
        // little more, always short: answer from the last message's length.
        if (obj->sizedCiphertextLen != 0 && obj->sizedPlaintextLen == plaintextLen &&
            ciphertextSize < obj->sizedCiphertextLen) {
            *ciphertextLen = obj->sizedCiphertextLen;
            // If 100 bytes of plaintext were last sized at 640, a 120-byte buffer gets 640 back
            // here. Nothing is logged, just as for the same answer from ZkPkcs7WriteFinal below.
            return static_cast<int>(ZK_ERROR_BUFFER_TOO_SMALL);
        }
        if (int s = qj_AESRefresh(obj); s != 0)
            return site.pass(s, __LINE__);
        int status = ZkPkcs7WriteInit(obj->pkcs7, nullptr, nullptr, obj->transport, nullptr);
        if (status != 0)
            return qx::logPass(ctx, status, kProtect, __LINE__, qx::aes::kWriteInit);
        // The vector is drawn anew for each message, so that equal plaintexts do not give equal
        // ciphertexts. It must be set before ZkPkcs7WriteFinal, which takes the plaintext. The
        // other algorithms keep the vector their writer was created with.
        if (obj->algorithm == QX_QJ_IBSE_AES_CBC) {
            unsigned char vector[qx::aes::kVectorLength];
            status = qj_GenerateRandomBytes(libCtx, vector, sizeof vector);
            if (status != 0)
                return qx::logPass(ctx, status, kProtect, __LINE__, nullptr);
            ZkItem item{vector, sizeof vector};
            status = ZkSetPkcs7Param(obj->pkcs7, ZkPkcs7ParamVector, &item);
            if (status != 0)
                return qx::logPass(ctx, status, kProtect, __LINE__, qx::aes::kSetParam);
        }
        status = ZkPkcs7WriteFinal(obj->pkcs7, nullptr, plaintext, plaintextLen, ciphertext, ciphertextSize,
                                   ciphertextLen);
        // A too-small result counts as well, since it carries the needed length; a first sizing
        // call thus prepares the short answer above. Other failures leave the previous pair in
        // place.
        if (status == 0 || status == ZK_ERROR_BUFFER_TOO_SMALL) {
            obj->sizedPlaintextLen = plaintextLen;
            obj->sizedCiphertextLen = *ciphertextLen;
        }
        if (status == ZK_ERROR_BUFFER_TOO_SMALL)
            return status;
        if (status != 0)
            return qx::logPass(ctx, status, kProtect, __LINE__, qx::aes::kWriteFinal);
        qj_clearErrorStack(libCtx);
        return 0;
    });
}

extern "C" ZK_EXPORT int QxAESObjectAccess(QxAESObject *obj, const unsigned char *ciphertext, ZkU32 ciphertextLen,
                                           unsigned char *plaintext, ZkU32 plaintextSize, ZkU32 *plaintextLen) {
    if (plaintextLen != nullptr)
        *plaintextLen = 0;
    if (obj == nullptr || ciphertext == nullptr || plaintextLen == nullptr || !qx::isLiveAESObject(obj))
        return QJ_ERROR_NULL_ARG;
    QjLibCtx *libCtx = qx::ownerOf(obj);
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kAccess);
    return qbr::guarded(site, [&] {
        if (obj->mode != QX_AES_MODE_ACCESS)
            return site.raise(QJ_ERROR_INVALID_INPUT, __LINE__, "The AES object was built for protection.");
        if (ciphertextLen == 0)
            return site.raise(QJ_ERROR_INVALID_INPUT_LENGTH, __LINE__, qx::aes::kEmptyInput);
        // For access this serves to renew the identity and transport; a reader made here is
        // replaced just below.
        if (int s = qj_AESRefresh(obj); s != 0)
            return site.pass(s, __LINE__);
        // A fresh reader for every message: the toolkit reader keeps the
        // cipher of the last message for the next one of the same identity,
        // and an EMES identifier without vector does not replace the vector
        // kept from before (the key itself comes from the store).
        ZkPkcs7Object *fresh = nullptr;
        // The new reader is made before the old one is destroyed, so a failure here leaves the
        // object with the reader it had.
        if (int s = qx::aes::createReader(libCtx, &fresh, kAccess); s != 0)
            return s;
        ZkDestroyPkcs7Object(&obj->pkcs7);
        obj->pkcs7 = fresh;
        const int status = ZkPkcs7ReadInit(obj->pkcs7);
        if (status != 0)
            return qx::logPass(ctx, status, kAccess, __LINE__, qx::aes::kReadInit);
        if (int s = qx::aes::accessOne(libCtx, obj->pkcs7, obj->identity, obj->transport, ciphertext, ciphertextLen,
                                       plaintext, plaintextSize, plaintextLen, kAccess);
            s != 0)
            return s;
        qj_clearErrorStack(libCtx);
        return 0;
    });
}
