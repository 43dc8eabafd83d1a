// native_support.h - helpers shared by the test-only and benchmark-only
// natives (libqbrjnitest, libqbrjavabench): Java strings and arrays to C++,
// the Lumo context behind a Java LibraryContext handle, an identity's DER
// form, and a sender's DSA key and certificate put into the context's store
// with the certificate's root trusted.  Never built into the library.
#ifndef QBR_JAVA_TESTS_NATIVE_SUPPORT_H
#define QBR_JAVA_TESTS_NATIVE_SUPPORT_H

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quiblumo/qj_api.h"
#include "quiblumo/qx_library_context.hpp"
#include "quiblumo/qx_tarnix.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_certvfy.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_storage.h"

namespace qbr::jninative {

// Raises IllegalStateException(message) in the calling Java thread.
inline void Fail(JNIEnv *env, const std::string &message) {
    jclass cls = env->FindClass("java/lang/IllegalStateException");
    if (cls != nullptr)
        env->ThrowNew(cls, message.c_str());
}

inline std::string Text(JNIEnv *env, jstring s) {
    const char *chars = env->GetStringUTFChars(s, nullptr);
    std::string out = chars != nullptr ? chars : "";
    if (chars != nullptr)
        env->ReleaseStringUTFChars(s, chars);
    return out;
}

// A null array reads as empty.
inline std::vector<unsigned char> Bytes(JNIEnv *env, jbyteArray a) {
    std::vector<unsigned char> out(a == nullptr ? 0 : env->GetArrayLength(a));
    if (!out.empty())
        env->GetByteArrayRegion(a, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte *>(out.data()));
    return out;
}

// The first length bytes of b as a new Java array (NULL with an exception
// pending when the JVM has no memory).
inline jbyteArray ToJava(JNIEnv *env, const std::vector<unsigned char> &b, ZkU32 length) {
    jbyteArray out = env->NewByteArray(static_cast<jsize>(length));
    if (out != nullptr)
        env->SetByteArrayRegion(out, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte *>(b.data()));
    return out;
}

inline QjLibCtx *Ctx(jlong handle) {
    return reinterpret_cast<QX::LibraryContext *>(static_cast<intptr_t>(handle))->GetLibCtx();
}

// The identity's DER form (which also gives the identity the encoding the
// store keys its entries by).
inline int EncodeIdentity(ZkIdentityObject *id, std::vector<unsigned char> &der) {
    const ZkU32 flags = ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS;
    ZkU32 length = 0;
    int status = ZkEncodeIdentity(id, flags, nullptr, nullptr, nullptr, nullptr, 0, &length);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? ZK_ERROR_BUFFER_TOO_SMALL : status;
    der.resize(length);
    status = ZkEncodeIdentity(id, flags, nullptr, nullptr, nullptr, der.data(), length, &length);
    der.resize(length);
    return status;
}

// The sender's DSA private key (PKCS #8 DER) with its certificate stored as
// one key-and-certificate entry under the sender's identity, and root added
// to the trusted certificates of the context's verification context.
// Answers the first failing call's status.
inline int PrepareSender(QjLibCtx *ctx, const std::string &sender, const std::vector<unsigned char> &p8,
                         const std::vector<unsigned char> &der, const std::vector<unsigned char> &rootDer) {
    ZkLibCtx *zk = QxGetZkLibCtx(ctx);
    ZkIdentityObject *id = nullptr;
    ZkKeyObject *key = nullptr;
    ZkCertObject *cert = nullptr, *rootCert = nullptr;
    ZkDerCoder keyCoders[] = {ZkDerCoderDSAPrivateKey, ZkDerCoderDSAPublicKey};
    ZkDerCoder certCoders[] = {ZkDerCoderDSAPublicKey, ZkDerCoderDSAwSHA1};
    ZkKeyBerInfo keyInfo{{keyCoders, 2, p8.data(), static_cast<ZkU32>(p8.size())}, nullptr, nullptr, nullptr};
    ZkCertDerInfo certInfo{certCoders, 2, der.data(), static_cast<ZkU32>(der.size())};
    ZkCertDerInfo rootInfo{certCoders, 2, rootDer.data(), static_cast<ZkU32>(rootDer.size())};
    void *verify = nullptr;
    std::vector<unsigned char> encoding;
    int status = QxConstructQZIdentityFromString(ctx, sender.c_str(), &id);
    if (status == 0)
        status = EncodeIdentity(id, encoding);
    if (status == 0)
        status = ZkCreateKeyObject(zk, ZkKeyImplMpCtx, nullptr, &key);
    if (status == 0)
        status = ZkSetKeyParam(key, ZkKeyParamBer, &keyInfo);
    if (status == 0)
        status = ZkCreateCertObject(zk, ZkCertImplMpCtx, nullptr, &cert);
    if (status == 0)
        status = ZkSetCertParam(cert, ZkCertParamX509Der, &certInfo);
    if (status == 0)
        status = ZkSetKeyParam(key, ZkKeyParamPartnerCert, cert);
    if (status == 0)
        status = ZkStoreEntry(zk, ZK_STORAGE_ENTRY_KEY_AND_CERT, id, key, nullptr);
    if (status == 0)
        status = ZkCreateCertObject(zk, ZkCertImplMpCtx, nullptr, &rootCert);
    if (status == 0)
        status = ZkSetCertParam(rootCert, ZkCertParamX509Der, &rootInfo);
    if (status == 0)
        status = ZkGetLibCtxParam(zk, ZkLibCtxParamCertVerifyCtx, &verify);
    if (status == 0) {
        ZkCertList list{1, &rootCert};
        status = ZkSetCertVerifyParam(static_cast<ZkCertVerifyCtx *>(verify), ZkCertVerifyParamTrustedCerts, &list);
    }
    ZkDestroyCertObject(&rootCert);
    ZkDestroyCertObject(&cert);
    ZkDestroyKeyObject(&key);
    ZkDestroyIdentityObject(&id);
    return status;
}

} // namespace qbr::jninative

#endif
