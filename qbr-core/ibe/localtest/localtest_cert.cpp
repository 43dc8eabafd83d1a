// localtest_cert.cpp - the signing certificates of the local test
// transport, built and signed with OpenSSL (RFC 5280 certificates; ECDSA and
// DSA with SHA-1, RFC 3279 section 2.2).
//
// Keys reach OpenSSL through EVP_PKEY_fromdata (ECDSA on its named curve,
// the signing DSA key from p, q, g, y, x) and d2i_PUBKEY (the DER
// SubjectPublicKeyInfo of a DSA request key, checked to be DSA).  Every
// OpenSSL result is checked; the private parameters built for signing are
// cleared with the key.
#include "qbr-core/ibe/localtest/localtest_cert.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/calendar.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_time.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/transport/localtest/localtestcert";

using qbr::ErrorSite;
namespace lt = qbr::localtest;

// Key type a verified request reports for an ECDSA key.
constexpr ZkU32 kRequestKeyEcdsa = 24;
// Validity of an issued certificate.
constexpr long kValiditySeconds = 7L * 24 * 3600;
// Key usage: digital signature only, as the key server writes it.
constexpr unsigned char kKeyUsageValue[] = {0x03, 0x02, 0x00, 0x80};

struct FreeX509 {
    void operator()(X509 *x) const { X509_free(x); }
};
struct FreePkey {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct FreeName {
    void operator()(X509_NAME *n) const { X509_NAME_free(n); }
};
struct FreeExtension {
    void operator()(X509_EXTENSION *e) const { X509_EXTENSION_free(e); }
};
struct FreeString {
    void operator()(ASN1_STRING *s) const { ASN1_STRING_free(s); }
};
struct FreeObject {
    void operator()(ASN1_OBJECT *o) const { ASN1_OBJECT_free(o); }
};
struct FreeTime {
    void operator()(ASN1_TIME *t) const { ASN1_TIME_free(t); }
};
struct FreeBuilder {
    void operator()(OSSL_PARAM_BLD *b) const { OSSL_PARAM_BLD_free(b); }
};
struct FreeParams {
    void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
};
struct FreeBn {
    void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
struct FreeCtx {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using X509Ptr = std::unique_ptr<X509, FreeX509>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, FreePkey>;
using BnPtr = std::unique_ptr<BIGNUM, FreeBn>;

// The curve of an ECDSA size word and its coordinate length.
const char *curveOf(std::int32_t size, std::uint32_t *coordinate) {
    switch (size) {
    case ZK_ECDSA_P192:
        *coordinate = 24;
        return "P-192";
    case ZK_ECDSA_P224:
        *coordinate = 28;
        return "P-224";
    case ZK_ECDSA_P256:
        *coordinate = 32;
        return "P-256";
    default:
        return nullptr;
    }
}

// 04 || x || y, each coordinate left-padded with zeros to its length.
bool uncompressedPoint(const ZkECPointInfo &q, std::uint32_t coordinate, unsigned char *out) {
    if (q.flag != 0 || q.x.len > coordinate || q.y.len > coordinate)
        return false;
    std::memset(out, 0, 1 + 2 * coordinate);
    out[0] = 0x04;
    if (q.x.len != 0)
        std::memcpy(out + 1 + coordinate - q.x.len, q.x.data, q.x.len);
    if (q.y.len != 0)
        std::memcpy(out + 1 + 2 * coordinate - q.y.len, q.y.data, q.y.len);
    return true;
}

// A key of OpenSSL from the parameters the builder holds; selection
// EVP_PKEY_PUBLIC_KEY or EVP_PKEY_KEYPAIR.
PkeyPtr keyFromData(const char *type, OSSL_PARAM_BLD *builder, int selection) {
    std::unique_ptr<OSSL_PARAM, FreeParams> params(OSSL_PARAM_BLD_to_param(builder));
    if (!params)
        return nullptr;
    std::unique_ptr<EVP_PKEY_CTX, FreeCtx> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
        return nullptr;
    return PkeyPtr(key);
}

// An ECDSA key on its named curve: the point, and d when given.
PkeyPtr ecKey(std::int32_t size, const ZkECPointInfo &q, const ZkItem *d) {
    std::uint32_t coordinate = 0;
    const char *curve = curveOf(size, &coordinate);
    unsigned char point[1 + 2 * 32];
    if (curve == nullptr || !uncompressedPoint(q, coordinate, point))
        return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, FreeBuilder> builder(OSSL_PARAM_BLD_new());
    BnPtr scalar(d != nullptr ? BN_bin2bn(d->data, static_cast<int>(d->len), nullptr) : nullptr);
    if (!builder || (d != nullptr && !scalar) ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point, 1 + 2 * coordinate) != 1 ||
        (scalar && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1))
        return nullptr;
    return keyFromData("EC", builder.get(), d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
}

// The signing DSA key from its domain parameters, y and x.
PkeyPtr dsaKey(const ZkDSAPrivateKeyInfo &info) {
    std::unique_ptr<OSSL_PARAM_BLD, FreeBuilder> builder(OSSL_PARAM_BLD_new());
    BnPtr p(BN_bin2bn(info.p.data, static_cast<int>(info.p.len), nullptr));
    BnPtr q(BN_bin2bn(info.q.data, static_cast<int>(info.q.len), nullptr));
    BnPtr g(BN_bin2bn(info.g.data, static_cast<int>(info.g.len), nullptr));
    BnPtr y(BN_bin2bn(info.y.data, static_cast<int>(info.y.len), nullptr));
    BnPtr x(BN_bin2bn(info.x.data, static_cast<int>(info.x.len), nullptr));
    if (!builder || !p || !q || !g || !y || !x || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_Q, q.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, x.get()) != 1)
        return nullptr;
    return keyFromData("DSA", builder.get(), EVP_PKEY_KEYPAIR);
}

// The request's public key as an OpenSSL key.
int requestKey(const ErrorSite &err, ZkLibCtx *ctx, ZkKeyObject *publicKey, ZkU32 keyType, PkeyPtr &out) {
    if (keyType == kRequestKeyEcdsa) {
        void *view = nullptr;
        if (ZkGetKeyParam(publicKey, ZkKeyParamECDSAPublic, &view) != 0 || view == nullptr)
            return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__, "the request holds no ECDSA key");
        const auto *info = static_cast<const ZkECDSAPublicKeyInfo *>(view);
        out = ecKey(info->size, info->Q, nullptr);
        if (!out)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the request's ECDSA key does not decode");
        return 0;
    }
    ZkU32 length = 0;
    if (int status = ZkDerEncodeKey(ctx, ZkDerCoderDSAPublicKey, publicKey, nullptr, 0, &length);
        status != ZK_ERROR_BUFFER_TOO_SMALL && status != 0)
        return err.pass(status, __LINE__);
    qbr::SecureBuffer der(ctx->memory);
    if (!der.allocate(length, "CorxLocalTestIssueCertificate", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (int status = ZkDerEncodeKey(ctx, ZkDerCoderDSAPublicKey, publicKey, der.data(), length, &length); status != 0)
        return err.pass(status, __LINE__);
    const unsigned char *in = der.data();
    out.reset(d2i_PUBKEY(nullptr, &in, static_cast<long>(length)));
    if (!out || EVP_PKEY_is_a(out.get(), "DSA") != 1) {
        out.reset();
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the request's key is no DSA key");
    }
    return 0;
}

// The file's signing key: ECDSA when it has one, else DSA.
int signingKey(const ErrorSite &err, const ZkLocalTestCtx *record, PkeyPtr &out) {
    if (ZkKeyObject *ec = record->keys[lt::kKeyEcdsaSign]; ec != nullptr) {
        void *view = nullptr;
        if (ZkGetKeyParam(ec, ZkKeyParamECDSAPrivate, &view) != 0 || view == nullptr)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the signing ECDSA key has no private part");
        const auto *info = static_cast<const ZkECDSAPrivateKeyInfo *>(view);
        out = ecKey(info->size, info->Q, &info->d);
    } else if (ZkKeyObject *dsa = record->keys[lt::kKeyDsaSign]; dsa != nullptr) {
        void *view = nullptr;
        if (ZkGetKeyParam(dsa, ZkKeyParamDSAPrivate, &view) != 0 || view == nullptr)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the signing DSA key has no private part");
        out = dsaKey(*static_cast<const ZkDSAPrivateKeyInfo *>(view));
    } else {
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the file holds no signing key");
    }
    if (!out)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the signing key does not load");
    return 0;
}

// {arc}.3.1, not critical: the DER UTF8String of the identity encoding in
// Base64 without line breaks.
int addIdentityExtension(const ErrorSite &err, ZkLibCtx *ctx, X509 *x, const ZkItem &encoding) {
    const std::uint32_t base64Length = 4 * ((encoding.len + 2) / 3);
    qbr::SecureBuffer text(ctx->memory);
    if (!text.allocate(base64Length + 1, "CorxLocalTestIssueCertificate", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (EVP_EncodeBlock(text.data(), encoding.data, static_cast<int>(encoding.len)) != static_cast<int>(base64Length))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    std::unique_ptr<ASN1_STRING, FreeString> utf8(ASN1_STRING_type_new(V_ASN1_UTF8STRING));
    if (!utf8 || ASN1_STRING_set(utf8.get(), text.data(), static_cast<int>(base64Length)) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *der = nullptr;
    const int derLength = i2d_ASN1_UTF8STRING(utf8.get(), &der);
    if (derLength <= 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::unique_ptr<ASN1_STRING, FreeString> value(ASN1_OCTET_STRING_new());
    const bool set = value && ASN1_OCTET_STRING_set(value.get(), der, derLength) == 1;
    OPENSSL_free(der);
    std::unique_ptr<ASN1_OBJECT, FreeObject> oid(
        ASN1_OBJECT_create(NID_undef, const_cast<unsigned char *>(qbr::oid::kCertIdentityExtension.data()),
                           static_cast<int>(qbr::oid::kCertIdentityExtension.size()), nullptr, nullptr));
    if (!set || !oid)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::unique_ptr<X509_EXTENSION, FreeExtension> ext(
        X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, value.get()));
    if (!ext || X509_add_ext(x, ext.get(), -1) != 1)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the identity extension is not added");
    return 0;
}

int addKeyUsage(const ErrorSite &err, X509 *x) {
    std::unique_ptr<ASN1_STRING, FreeString> value(ASN1_OCTET_STRING_new());
    if (!value || ASN1_OCTET_STRING_set(value.get(), kKeyUsageValue, sizeof kKeyUsageValue) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::unique_ptr<X509_EXTENSION, FreeExtension> ext(
        X509_EXTENSION_create_by_NID(nullptr, NID_key_usage, 1, value.get()));
    if (!ext || X509_add_ext(x, ext.get(), -1) != 1)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the key usage is not added");
    return 0;
}

// Not before the identity's time, not after seven days later, as UTCTime.
int setValidity(const ErrorSite &err, X509 *x, const ZkTime &from) {
    namespace cal = qbr::calendar;
    if (!cal::fieldsValid(from))
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__, "the identity has no time");
    const std::int64_t start = cal::daysFromCivil(from.year, from.month, from.day) * cal::kSecondsPerDay +
                               cal::secondsOfDay(from);
    std::unique_ptr<ASN1_TIME, FreeTime> notBefore(ASN1_UTCTIME_adj(nullptr, static_cast<time_t>(start), 0, 0));
    std::unique_ptr<ASN1_TIME, FreeTime> notAfter(
        ASN1_UTCTIME_adj(nullptr, static_cast<time_t>(start), 0, kValiditySeconds));
    if (!notBefore || !notAfter)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the validity is no UTCTime");
    if (X509_set1_notBefore(x, notBefore.get()) != 1 || X509_set1_notAfter(x, notAfter.get()) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int issue(const ErrorSite &err, ZkLibCtx *ctx, const ZkLocalTestCtx *record, ZkIdentityObject *identity,
          ZkCertRequestObject *request, ZkCertObject *cert) {
    // a. The request's own signature.
    ZkU32 keyType = 0;
    int verified = 0;
    if (int status = CorxVerifyCertRequest(request, &keyType, &verified); status != 0)
        return err.pass(status == ZK_ERROR_MEMORY ? status : ZK_ERROR_CERT_REQUEST, __LINE__);
    if (verified != 1)
        return err.raise(ZK_ERROR_CERT_REQUEST, __LINE__, "the request's signature does not verify");
    const CorxIdentityRecord *description = identity->record;
    if (description == nullptr || description->commonName == nullptr || description->commonNameLength == 0 ||
        identity->encoding.data == nullptr || identity->encoding.len == 0)
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__, "the identity has no text or no encoding");

    // b. The authority.
    const ZkItem &authorityDer = record->items[lt::kItemCaCert];
    const unsigned char *in = authorityDer.data;
    X509Ptr authority(authorityDer.len != 0 ? d2i_X509(nullptr, &in, static_cast<long>(authorityDer.len)) : nullptr);
    if (!authority)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the authority's certificate does not decode");

    // c. The new certificate and its key.
    X509Ptr x(X509_new());
    if (!x || X509_set_version(x.get(), 2) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    PkeyPtr subjectKey;
    if (int status = requestKey(err, ctx, request->publicKey, keyType, subjectKey); status != 0)
        return status;
    if (X509_set_pubkey(x.get(), subjectKey.get()) != 1)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__, "the public key is not set");

    // d. Subject.
    std::unique_ptr<X509_NAME, FreeName> subject(X509_NAME_new());
    if (!subject ||
        X509_NAME_add_entry_by_txt(subject.get(), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(description->commonName),
                                   static_cast<int>(description->commonNameLength), -1, 0) != 1 ||
        X509_set_subject_name(x.get(), subject.get()) != 1)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__, "the subject is not set");

    // e, f. Extensions.
    if (int status = addIdentityExtension(err, ctx, x.get(), identity->encoding); status != 0)
        return status;
    if (int status = addKeyUsage(err, x.get()); status != 0)
        return status;

    // g. Issuer, validity, serial number.
    if (X509_set_issuer_name(x.get(), X509_get_subject_name(authority.get())) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (int status = setValidity(err, x.get(), description->identityTime); status != 0)
        return status;
    ZkTime now{};
    if (int status = ZkGetTime(ctx, &now); status != 0)
        return err.pass(status, __LINE__);
    const std::int64_t serial = qbr::calendar::daysFromCivil(now.year, now.month, now.day) *
                                    qbr::calendar::kSecondsPerDay +
                                qbr::calendar::secondsOfDay(now);
    if (ASN1_INTEGER_set_int64(X509_get_serialNumber(x.get()), serial) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);

    // h. Signature.
    PkeyPtr signer;
    if (int status = signingKey(err, record, signer); status != 0)
        return status;
    if (X509_sign(x.get(), signer.get(), EVP_sha1()) <= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the certificate is not signed");

    // i. Into the certificate object.
    unsigned char *der = nullptr;
    const int derLength = i2d_X509(x.get(), &der);
    if (derLength <= 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkDerCoder coders[] = {ZkDerCoderDSAPublicKey, ZkDerCoderECDSAPublicKey};
    ZkCertDerInfo info{coders, 2, der, static_cast<ZkU32>(derLength)};
    const int status = ZkSetCertParam(cert, ZkCertParamX509Der, &info);
    OPENSSL_free(der);
    return status == 0 ? 0 : err.pass(status, __LINE__);
}

} // namespace

int CorxLocalTestIssueCertificate(ZkTransportCtx *transport, const ZkLocalTestCtx *record,
                                  ZkIdentityObject *identity, ZkCertRequestObject *request, ZkCertObject *cert) {
    ZkLibCtx *ctx = transport->header.libCtx;
    const ErrorSite err(ctx, transport, kSource, "CorxLocalTestIssueCertificate");
    return issue(err, ctx, record, identity, request, cert);
}
