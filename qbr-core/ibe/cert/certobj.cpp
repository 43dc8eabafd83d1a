// certobj.cpp - the certificate object: creation and implementations,
// destruction, clearing and cloning, the certificate parameters, keys built
// from certificates and the partner certificate of a private key.
#include <cstring>

#include "qbr-core/crypto/algorithms/dsa/dsakey.h"
#include "qbr-core/crypto/algorithms/ecdsa/ecdsa_key.h"
#include "qbr-core/crypto/algorithms/openssl_access.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/object_plumbing.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/cert";
constexpr const char kParamSource[] = "qbr-core/ibe/cert/setcerttype";

using qbr::ErrorSite;
using qbr::ObjectKind;
using qbr::cert::isCert;

constexpr std::uint8_t kKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr std::uint8_t kBasicConstraints[] = {0x55, 0x1D, 0x13};

int destroyCert(ZkObject **object) {
    auto *cert = static_cast<ZkCertObject *>(*object);
    CorxClearCertObject(cert);
    if (cert->lock != nullptr) {
        ZkThreadCtx *threads = cert->header.libCtx->threads;
        threads->DestroyLock(threads, &cert->lock);
    }
    const int released = ZkDestroyMpIntCtx(&cert->mpCtx);
    const int destroyed = CorxDestroyObject(object);
    return released != 0 ? released : destroyed;
}

int makeCert(const ErrorSite &err, ZkLibCtx *ctx, ZkCertImpl impl, void *info, ZkCertObject **out) {
    ZkObject *made = nullptr;
    if (int status = CorxCreateObject(ctx, &made, sizeof(ZkCertObject), qbr::kindWord(ObjectKind::Certificate),
                                      destroyCert);
        status != 0)
        return err.pass(status, __LINE__);
    auto *fresh = static_cast<ZkCertObject *>(made);
    qbr::header(fresh)->clone = CorxCloneCertObject;
    int status = ctx->threads->CreateLock(ctx->threads, &fresh->lock) == 0 ? 0 : err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (status == 0)
        status = err.pass(CorxLoadSpecial(made, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr), __LINE__);
    if (status == 0 && impl != nullptr) {
        fresh->impl = impl;
        fresh->implInfo = info;
        ZkCertObject *filling = fresh;
        status = err.pass(impl(&filling, info, ZK_SEL_CERT_PARAM_SET), __LINE__);
    }
    if (status != 0) {
        ZkReleaseObjectReference(&made);
        return status;
    }
    *out = fresh;
    return 0;
}

void freeText(ZkMemoryCtx *memory, void *&text, ZkU32 &length) {
    qbr::wipeFree(memory, text);
    text = nullptr;
    length = 0;
}

// The library context's coder list when the given one is empty.
int coderList(ZkLibCtx *ctx, ZkDerCoder *given, ZkU32 count, ZkDerCoder **list, ZkU32 *listCount) {
    if (given != nullptr && count != 0) {
        *list = given;
        *listCount = count;
        return 0;
    }
    const auto *kept =
        static_cast<const ZkLibCtxFunctionList *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::DerCoderArray)));
    if (kept == nullptr || kept->functions == nullptr || kept->count == 0)
        return ZK_ERROR_NO_DER_CODERS;
    *list = reinterpret_cast<ZkDerCoder *>(kept->functions);
    *listCount = kept->count;
    return 0;
}

// Loads key (empty) with the SubjectPublicKeyInfo of a decoded certificate.
int loadPublicKey(ZkKeyObject *key, ZkDerCoder *coders, ZkU32 count, const Asn1X509Cert *decoded) {
    const Asn1Encoded *pubKey = decoded->innerCert->pubKey;
    ZkKeyBerInfo ber{{coders, count, pubKey->data, pubKey->length}, nullptr, nullptr, nullptr};
    return ZkSetKeyParam(key, ZkKeyParamBer, &ber);
}

// Sets a certificate into an empty object with a multiple-precision
// context; on failure the object stays empty.
int setCertificate(const ErrorSite &err, ZkCertObject *cert, const ZkCertDerInfo *info) {
    ZkLibCtx *ctx = cert->header.libCtx;
    ZkDerCoder *coders = nullptr;
    ZkU32 count = 0;
    if (int status = coderList(ctx, info->coders, info->coderCount, &coders, &count); status != 0)
        return err.raise(status, __LINE__);
    Asn1X509Cert *decoded = nullptr;
    if (int status = CorxDecodeX509CertCreate(ctx, info->der, info->derLength, &decoded); status != 0)
        return err.pass(status, __LINE__);
    ZkKeyObject *key = nullptr;
    int status = err.pass(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, cert->mpCtx, &key), __LINE__);
    if (status == 0)
        status = err.pass(loadPublicKey(key, coders, count, decoded), __LINE__);
    std::uint8_t *copy = nullptr;
    if (status == 0) {
        copy = static_cast<std::uint8_t *>(
            qbr::tableAlloc(ctx->memory, info->derLength, 0, "ZkCertParamX509Der", __LINE__));
        if (copy == nullptr)
            status = err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    if (status != 0) {
        ZkDestroyKeyObject(&key);
        Asn1X509Cert_free(decoded);
        return status;
    }
    std::memcpy(copy, info->der, info->derLength);
    cert->der = ZkItem{copy, info->derLength};
    cert->decoded = decoded;
    cert->publicKey = key;
    cert->coder = reinterpret_cast<ZkDerCoder>(key->coder);
    return 0;
}

// Reads one extension's value for the basic usage, through a bounded
// cursor.  Returns true when a KeyUsage of one octet of bits was read.
bool readKeyUsage(const ASN1_OCTET_STRING *value, ZkU32 &keyUsage) {
    // BIT STRING of 2 content octets: unused-bits count, one octet of bits.
    if (value->length != 4 || value->data[0] != 0x03 || value->data[1] != 0x02)
        return false;
    keyUsage = static_cast<ZkU32>(value->data[3]) << 8;
    return true;
}

// basicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE,
// pathLenConstraint INTEGER (0..MAX) OPTIONAL }.  True with the values when
// cA is present and TRUE.
bool readBasicConstraints(const ASN1_OCTET_STRING *value, ZkU32 &pathLength) {
    qbr::ByteReader all(value->data, static_cast<std::size_t>(value->length));
    qbr::der::TagAndLength header;
    if (qbr::der::readTagAndLength(all, 4, header) != 0 || header.tag != 0x30 || header.length != all.remaining())
        return false;
    qbr::der::TagAndLength flag;
    if (qbr::der::readTagAndLength(all, 4, flag) != 0 || flag.tag != 0x01 || flag.length != 1)
        return false;
    std::uint8_t ca = 0;
    if (!all.readU8(ca) || ca == 0)
        return false;
    pathLength = 0;
    if (all.empty())
        return true;
    qbr::der::TagAndLength integer;
    if (qbr::der::readTagAndLength(all, 4, integer) != 0 || integer.tag != 0x02 || integer.length == 0 ||
        integer.length != all.remaining())
        return true;
    const std::uint8_t *bytes = nullptr;
    all.readBytes(static_cast<std::size_t>(integer.length), bytes);
    std::size_t n = static_cast<std::size_t>(integer.length);
    if ((bytes[0] & 0x80) != 0)
        return true; // negative: no constraint to report
    while (n > 1 && bytes[0] == 0) {
        ++bytes;
        --n;
    }
    if (n > 4)
        pathLength = 0xFFFFFFFFu;
    else
        for (std::size_t i = 0; i < n; ++i)
            pathLength = (pathLength << 8) | bytes[i];
    return true;
}

int basicUsage(const ErrorSite &err, ZkCertObject *cert) {
    if (cert->usage.keyUsage != 0)
        return 0;
    const STACK_OF(Asn1X509Extension) *extensions = cert->decoded->innerCert->extensions;
    bool keyUsageFound = false;
    bool caFound = false;
    ZkCertBasicUsage usage{};
    for (int i = 0; extensions != nullptr && i < sk_Asn1X509Extension_num(extensions); ++i) {
        if (keyUsageFound && caFound)
            break;
        const Asn1X509Extension *extension = sk_Asn1X509Extension_value(extensions, i);
        if (extension->oid->length != 3)
            continue;
        if (!keyUsageFound && std::memcmp(extension->oid->data, kKeyUsage, 3) == 0)
            keyUsageFound = readKeyUsage(extension->value, usage.keyUsage);
        else if (!caFound && std::memcmp(extension->oid->data, kBasicConstraints, 3) == 0 &&
                 readBasicConstraints(extension->value, usage.pathLength)) {
            caFound = true;
            usage.isCA = 1;
        }
    }
    cert->usage = usage;
    if (!keyUsageFound)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no KeyUsage extension");
    return 0;
}

int districtName(const ErrorSite &err, ZkCertObject *cert) {
    ZkLibCtx *ctx = cert->header.libCtx;
    ZkU32 idLength = 0;
    int status = CorxGetEncodedIdFromCert(cert, nullptr, 0, &idLength);
    if (status != 0 && status != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.pass(status, __LINE__);
    qbr::cert::CacheLock hold(cert);
    if (cert->districtName != nullptr)
        return 0;
    ZkU32 length = 0;
    status = CorxDecodeIdentityDistrict(ctx, cert->encodedId, cert->encodedIdLength, nullptr, 0, &length);
    if (status != 0 && status != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.pass(status, __LINE__);
    if (length <= 1)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "identity names no district");
    auto *text = static_cast<char *>(qbr::tableAlloc(ctx->memory, length + 1, 0, "ZkCertParamDistrictName", __LINE__));
    if (text == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkU32 written = 0;
    status = CorxDecodeIdentityDistrict(ctx, cert->encodedId, cert->encodedIdLength, text, length + 1, &written);
    if (status != 0) {
        qbr::wipeFree(ctx->memory, text);
        return err.pass(status, __LINE__);
    }
    text[length] = '\0';
    cert->districtName = text;
    cert->districtNameLength = static_cast<ZkU32>(std::strlen(text));
    return 0;
}

// The pair-wise test of a private key against a certificate's public key.
int pairTest(ZkLibCtx *ctx, ZkKeyObject *publicKey, ZkKeyObject *privateKey, ZkRandomObject *random) {
    if ((privateKey->typeWord & ZK_KEY_KIND_MASK) == ZK_KEY_KIND_ECDSA)
        return CorxTestEcdsaKeyPair(ctx, nullptr, publicKey, privateKey, random);
    return CorxTestKeyPairDSA(ctx, nullptr, 0, publicKey, privateKey, random);
}

int destroyPartner(ZkObject *self, void *data) {
    CorxDestroyPartnerCert(static_cast<ZkKeyObject *>(self), static_cast<ZkCertObject *>(data));
    return 0;
}

// Points a returned item at a cached value.  Called under the cache lock;
// the item is written only when it changes (the first time), because other
// threads may be reading it through a pointer an earlier get handed out.
void publishItem(ZkItem &item, std::uint8_t *data, ZkU32 length) {
    if (item.data != data || item.len != length)
        item = ZkItem{data, length};
}

} // namespace

// ---------------------------------------------------------------------------
// Life.

void CorxClearCertObject(ZkCertObject *cert) {
    if (cert == nullptr)
        return;
    ZkMemoryCtx *memory = qbr::memoryOf(cert);
    qbr::wipeFree(memory, cert->der.data);
    cert->der = ZkItem{};
    void *text = cert->commonName;
    freeText(memory, text, cert->commonNameLength);
    cert->commonName = nullptr;
    text = cert->encodedId;
    freeText(memory, text, cert->encodedIdLength);
    cert->encodedId = nullptr;
    text = cert->districtName;
    freeText(memory, text, cert->districtNameLength);
    cert->districtName = nullptr;
    if (cert->decoded != nullptr)
        Asn1X509Cert_free(cert->decoded);
    cert->decoded = nullptr;
    ZkDestroyKeyObject(&cert->publicKey);
    cert->coder = nullptr;
    cert->usage = ZkCertBasicUsage{};
    cert->encodedIdItem = ZkItem{};
    cert->districtItem = ZkItem{};
    cert->commonNameItem = ZkItem{};
}

int CorxCloneCertObject(ZkObject *object, ZkObject **clone) {
    ErrorSite err(nullptr, isCert(object) ? object : nullptr, kSource, "CorxCloneCertObject");
    if (object == nullptr || clone == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!isCert(object))
        return err.raise(ZK_ERROR_INVALID_CERT_OBJ, __LINE__);
    auto *source = static_cast<ZkCertObject *>(object);
    if (source->der.data == nullptr || source->coder == nullptr)
        return err.raise(ZK_ERROR_NOT_CLONABLE, __LINE__);
    ZkCertObject *made = nullptr;
    if (int status = makeCert(err, source->header.libCtx, source->impl, source->implInfo, &made); status != 0)
        return status;
    if (made->mpCtx == nullptr && source->mpCtx != nullptr) {
        if (int status = ZkAcquireObjectReference(source->mpCtx); status == 0)
            made->mpCtx = source->mpCtx;
    }
    ZkDerCoder coder = source->coder;
    ZkCertDerInfo info{&coder, 1, source->der.data, source->der.len};
    int status = made->mpCtx == nullptr ? err.raise(ZK_ERROR_INVALID_CERT_OBJ, __LINE__) : setCertificate(err, made, &info);
    if (status != 0) {
        ZkObject *half = made;
        ZkReleaseObjectReference(&half);
        return status;
    }
    *clone = made;
    return 0;
}

extern "C" ZK_EXPORT int ZkCreateCertObject(ZkLibCtx *ctx, ZkCertImpl impl, void *info, ZkCertObject **cert) {
    return qbr::Entry(kSource, "ZkCreateCertObject")
        .recordInto(ctx)
        .notNull(ctx)
        .emptyPlace(cert)
        .context(ctx)
        .run([&](ErrorSite &err) { return makeCert(err, ctx, impl, info, cert); });
}

extern "C" ZK_EXPORT int ZkCertImplBasic(ZkCertObject **cert, void *info, ZkU32 selector) {
    return qbr::defaultImplEntry(kSource, "ZkCertImplBasic", cert, ObjectKind::Certificate, info, selector,
                                 ZK_SEL_CERT_PARAM_SET)
        .rule([&] { return cert != nullptr && isCert(*cert); }, ZK_ERROR_INVALID_CERT_OBJ)
        .run([&](ErrorSite &err) {
            ZkCertObject *self = *cert;
            if (self->mpCtx != nullptr)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
            if (int status = CorxGetMpCtxCloneFromLibCtx(self->header.libCtx, &self->mpCtx); status != 0)
                return err.pass(status, __LINE__);
            return self->mpCtx == nullptr ? err.raise(ZK_ERROR_INVALID_SET, __LINE__) : 0;
        });
}

extern "C" ZK_EXPORT int ZkCertImplMpCtx(ZkCertObject **cert, void *info, ZkU32 selector) {
    return qbr::mpCtxImplEntry(kSource, "ZkCertImplMpCtx", cert, ObjectKind::Certificate, ZK_ERROR_INVALID_CERT_OBJ,
                               selector, ZK_SEL_CERT_PARAM_SET)
        .run([&](ErrorSite &err) {
            if (int status = qbr::takeMpCtx(err, *cert, info, __LINE__); status != 0)
                return status;
            (*cert)->implInfo = (*cert)->mpCtx;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkSetCertParam(ZkCertObject *cert, ZkCertParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetCertParam")
        .notNull(cert, param)
        .object(cert, ObjectKind::Certificate, ZK_ERROR_INVALID_CERT_OBJ)
        .run([&](ErrorSite &) { return param(cert, info, ZK_SEL_CERT_PARAM_SET); });
}

extern "C" ZK_EXPORT int ZkGetCertParam(ZkCertObject *cert, ZkCertParam param, void **out) {
    return qbr::Entry(kSource, "ZkGetCertParam")
        .notNull(cert, param, out)
        .object(cert, ObjectKind::Certificate, ZK_ERROR_INVALID_CERT_OBJ)
        .run([&](ErrorSite &) { return param(cert, out, ZK_SEL_CERT_PARAM_GET); });
}

extern "C" ZK_EXPORT int ZkDestroyCertObject(ZkCertObject **cert) {
    return qbr::releaseCallerReference(kSource, "ZkDestroyCertObject", cert, ObjectKind::Certificate,
                                       ZK_ERROR_INVALID_CERT_OBJ, __LINE__);
}

// ---------------------------------------------------------------------------
// Certificate parameters.

extern "C" ZK_EXPORT int ZkCertParamX509Der(ZkCertObject *cert, void *info, ZkU32 selector) {
    return qbr::Entry(kParamSource, "ZkCertParamX509Der")
        .object(cert, ObjectKind::Certificate, ZK_ERROR_INVALID_CERT_OBJ)
        .check(selector != ZK_SEL_CERT_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_CERT_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return cert->der.data == nullptr && cert->publicKey == nullptr; }, ZK_ERROR_INVALID_CERT_OBJ)
        .rule([&] { return info != nullptr && static_cast<ZkCertDerInfo *>(info)->der != nullptr; },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return cert->mpCtx != nullptr; }, ZK_ERROR_INVALID_CERT_OBJ)
        .run([&](ErrorSite &err) { return setCertificate(err, cert, static_cast<ZkCertDerInfo *>(info)); });
}

extern "C" ZK_EXPORT int ZkCertParamX509DerData(ZkCertObject *cert, void *info, ZkU32 selector) {
    return qbr::Entry(kParamSource, "ZkCertParamX509DerData")
        .object(cert, ObjectKind::Certificate, ZK_ERROR_INVALID_CERT_OBJ)
        .check(selector != ZK_SEL_CERT_PARAM_SET, ZK_ERROR_INVALID_SET)
        .notNull(info)
        .rule([&] { return cert->der.data != nullptr; }, ZK_ERROR_GET_INFO_UNAVAILABLE)
        .run([&](ErrorSite &) {
            *static_cast<void **>(info) = &cert->der;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkCertParamBasicUsage(ZkCertObject *cert, void *info, ZkU32 selector) {
    return qbr::Entry(kParamSource, "ZkCertParamBasicUsage")
        .object(cert, ObjectKind::Certificate, ZK_ERROR_INVALID_CERT_OBJ)
        .check(selector != ZK_SEL_CERT_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(selector == ZK_SEL_CERT_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .notNull(info)
        .rule([&] { return cert->decoded != nullptr; }, ZK_ERROR_GET_INFO_UNAVAILABLE)
        .run([&](ErrorSite &err) {
            qbr::cert::CacheLock hold(cert);
            if (int status = basicUsage(err, cert); status != 0)
                return status;
            *static_cast<void **>(info) = &cert->usage;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkCertParamSubjectEncodedID(ZkCertObject *cert, void *info, ZkU32 selector) {
    return qbr::Entry(kParamSource, "ZkCertParamSubjectEncodedID")
        .object(cert, ObjectKind::Certificate, ZK_ERROR_INVALID_CERT_OBJ)
        .check(selector != ZK_SEL_CERT_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(selector == ZK_SEL_CERT_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .notNull(info)
        .rule([&] { return cert->decoded != nullptr; }, ZK_ERROR_GET_INFO_UNAVAILABLE)
        .run([&](ErrorSite &err) {
            ZkU32 length = 0;
            const int status = CorxGetEncodedIdFromCert(cert, nullptr, 0, &length);
            if (status == ZK_ERROR_ENTRY_NOT_FOUND)
                return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no identity extension");
            if (status != 0 && status != ZK_ERROR_BUFFER_TOO_SMALL)
                return err.pass(status, __LINE__);
            qbr::cert::CacheLock hold(cert);
            publishItem(cert->encodedIdItem, cert->encodedId, cert->encodedIdLength);
            *static_cast<void **>(info) = &cert->encodedIdItem;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkCertParamDistrictName(ZkCertObject *cert, void *info, ZkU32 selector) {
    return qbr::Entry(kParamSource, "ZkCertParamDistrictName")
        .object(cert, ObjectKind::Certificate, ZK_ERROR_INVALID_CERT_OBJ)
        .check(selector != ZK_SEL_CERT_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(selector == ZK_SEL_CERT_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .notNull(info)
        .rule([&] { return cert->decoded != nullptr; }, ZK_ERROR_GET_INFO_UNAVAILABLE)
        .run([&](ErrorSite &err) {
            if (int status = districtName(err, cert); status != 0)
                return status;
            qbr::cert::CacheLock hold(cert);
            publishItem(cert->districtItem, reinterpret_cast<std::uint8_t *>(cert->districtName), cert->districtNameLength);
            *static_cast<void **>(info) = &cert->districtItem;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkCertParamSubjectCommonName(ZkCertObject *cert, void *info, ZkU32 selector) {
    return qbr::Entry(kParamSource, "ZkCertParamSubjectCommonName")
        .object(cert, ObjectKind::Certificate, ZK_ERROR_INVALID_CERT_OBJ)
        .check(selector != ZK_SEL_CERT_PARAM_SET, ZK_ERROR_INVALID_SET)
        .notNull(info)
        .rule([&] { return cert->decoded != nullptr; }, ZK_ERROR_GET_INFO_UNAVAILABLE)
        .run([&](ErrorSite &err) {
            qbr::cert::CacheLock hold(cert);
            if (cert->commonName == nullptr) {
                char *name = nullptr;
                if (int status = qyGetCNFromCertAlloc(cert->header.libCtx, cert->decoded, &name); status != 0)
                    return err.pass(status, __LINE__);
                cert->commonName = name;
                cert->commonNameLength = static_cast<ZkU32>(std::strlen(name));
            }
            publishItem(cert->commonNameItem, reinterpret_cast<std::uint8_t *>(cert->commonName), cert->commonNameLength);
            *static_cast<void **>(info) = &cert->commonNameItem;
            return 0;
        });
}

// ---------------------------------------------------------------------------
// Keys from certificates.

extern "C" ZK_EXPORT int ZkKeyParamX509Cert(ZkKeyObject *key, void *info, ZkU32 selector) {
    const auto *der = static_cast<const ZkCertDerInfo *>(info);
    return qbr::Entry(kSource, "ZkKeyParamX509Cert")
        .object(key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector != ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return key->typeWord == 0; }, ZK_ERROR_INVALID_SET)
        .rule([&] { return der != nullptr && der->coders != nullptr && der->coderCount != 0 && der->der != nullptr &&
                           der->derLength != 0; },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            Asn1X509Cert *decoded = nullptr;
            if (int status = CorxDecodeX509CertCreate(key->header.libCtx, der->der, der->derLength, &decoded);
                status != 0)
                return err.pass(status, __LINE__);
            const int status = loadPublicKey(key, der->coders, der->coderCount, decoded);
            Asn1X509Cert_free(decoded);
            return status == 0 ? 0 : err.pass(status, __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkKeyParamX509CertObject(ZkKeyObject *key, void *info, ZkU32 selector) {
    auto *cert = static_cast<ZkCertObject *>(info);
    return qbr::Entry(kSource, "ZkKeyParamX509CertObject")
        .object(key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector != ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return key->typeWord == 0; }, ZK_ERROR_INVALID_SET)
        .rule([&] { return isCert(cert) && cert->der.data != nullptr && cert->publicKey != nullptr &&
                           cert->coder != nullptr; },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            Asn1X509Cert *decoded = nullptr;
            if (int status = CorxDecodeX509CertCreate(key->header.libCtx, cert->der.data, cert->der.len, &decoded);
                status != 0)
                return err.pass(status, __LINE__);
            ZkDerCoder coder = cert->coder;
            const int status = loadPublicKey(key, &coder, 1, decoded);
            Asn1X509Cert_free(decoded);
            return status == 0 ? 0 : err.pass(status, __LINE__);
        });
}

void CorxDestroyPartnerCert(ZkKeyObject *key, ZkCertObject *cert) {
    if (key == nullptr || cert == nullptr || key->further != cert)
        return;
    ZkCertObject *held = cert;
    ZkDestroyCertObject(&held);
    key->further = nullptr;
    key->furtherDestroy = nullptr;
}

extern "C" ZK_EXPORT int ZkKeyParamPartnerCert(ZkKeyObject *key, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkKeyParamPartnerCert")
        .object(key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector == ZK_SEL_KEY_PARAM_SET || selector == ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .run([&](ErrorSite &err) {
            const bool holds = key->further != nullptr && key->furtherDestroy == destroyPartner;
            if (selector == ZK_SEL_KEY_PARAM_GET) {
                if (info == nullptr)
                    return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
                if (!holds)
                    return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
                *static_cast<void **>(info) = key->further;
                return 0;
            }
            if ((key->typeWord & ZK_KEY_PRIVATE_PART) == 0)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "no private key");
            auto *cert = static_cast<ZkCertObject *>(info);
            if (!isCert(cert) || cert->publicKey == nullptr ||
                (cert->publicKey->typeWord & ZK_KEY_KIND_MASK) != (key->typeWord & ZK_KEY_KIND_MASK))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            if (holds) {
                const auto *old = static_cast<const ZkCertObject *>(key->further);
                if (old->der.len == cert->der.len && std::memcmp(old->der.data, cert->der.data, cert->der.len) == 0)
                    return 0;
                destroyPartner(key, key->further);
            } else if (key->further != nullptr) {
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "key holds other data");
            }
            const ZkU32 kind = key->typeWord & ZK_KEY_KIND_MASK;
            if (kind != ZK_KEY_KIND_DSA && kind != ZK_KEY_KIND_ECDSA)
                return err.raise(ZK_ERROR_INVALID_PRI_KEY_OBJ, __LINE__, "no pair-wise test for this key kind");
            void *usage = nullptr;
            if (int status = ZkGetCertParam(cert, ZkCertParamBasicUsage, &usage); status != 0)
                return err.pass(status, __LINE__);
            if (int status = pairTest(key->header.libCtx, cert->publicKey, key, nullptr); status != 0)
                return err.pass(status, __LINE__);
            ZkObject *clone = nullptr;
            if (int status = ZkCloneObject(cert, &clone); status != 0)
                return err.pass(status, __LINE__);
            key->further = clone;
            key->furtherDestroy = destroyPartner;
            return 0;
        });
}

int CorxCheckKeyAndCert(ZkKeyObject *privateKey, ZkCertObject *cert, ZkRandomObject *random, int *match) {
    ErrorSite err(nullptr, cert, kSource, "CorxCheckKeyAndCert");
    *match = -1;
    void *derItem = nullptr;
    if (int status = ZkGetCertParam(cert, ZkCertParamX509DerData, &derItem); status != 0)
        return err.pass(status, __LINE__);
    const auto *der = static_cast<const ZkItem *>(derItem);
    ZkLibCtx *ctx = cert->header.libCtx;
    ZkKeyObject *publicKey = nullptr;
    if (int status = ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, cert->mpCtx, &publicKey); status != 0)
        return err.pass(status, __LINE__);
    ZkDerCoder coders[] = {ZkDerCoderDSAPublicKey, ZkDerCoderECDSAPublicKey};
    ZkCertDerInfo info{coders, 2, der->data, der->len};
    int status = ZkSetKeyParam(publicKey, ZkKeyParamX509Cert, &info);
    if (status == 0) {
        void *details = nullptr;
        status = ZkGetKeyParam(privateKey, ZkKeyParamKeyDetails, &details);
        if (status == 0) {
            const bool ecdsa = static_cast<ZkKeyDetails *>(details)->algorithm == ZK_KEY_ALG_ECDSA;
            status = ecdsa ? CorxTestEcdsaKeyPair(ctx, nullptr, publicKey, privateKey, random)
                           : CorxTestKeyPairDSA(ctx, nullptr, 0, publicKey, privateKey, random);
            if (status == 0)
                *match = 0;
            else if (status == ZK_ERROR_BAD_KEY_GEN || status == ZK_ERROR_UNMATCHED_KEY_PAIR)
                status = 0;
        }
    }
    ZkDestroyKeyObject(&publicKey);
    return status == 0 ? 0 : err.pass(status, __LINE__);
}
