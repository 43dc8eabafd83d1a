// certdownload.cpp - the HTTPS transports' signing-certificate download:
// one key request carrying the PKCS#10 request to the identity's key
// server, and the certificate of the answer loaded into the caller's
// certificate object.
#include "qbr-core/ibe/cert/certdownload.h"

#include <cstring>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object_kinds.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/async_download.h"
#include "qbr-core/ibe/cert/p10request.h"
#include "qbr-core/ibe/cert/setprivatekey.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/district/distparams.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_p10.h"
#include "quiblumo/zk_status.h"

namespace {

// Fetches a signing certificate, an IBE private key or both in one key request and loads them into
// the caller's objects. CorxDefaultDownloadKeyAndCert checks the arguments, opens and prepares an
// exchange, and hands it with CorxStartKeyRequest to CorxAsyncKeyDownload, which may satisfy the
// request from storage instead. Otherwise the answer left on the exchange is checked and then
// loaded, key first and certificate last. The IBE parameters are looked up before the exchange is
// prepared, because the returned key is set over them.
constexpr const char kSource[] = "qbr-core/providers/transport/secure/defaulttransprov";
// Identity algorithm ids of the IBE schemes.
constexpr std::uint32_t kAlgBf = 1;
constexpr std::uint32_t kAlgBb = 2;
constexpr std::uint32_t kAlgBbx = 3;

using qbr::ErrorSite;

// Loads the answer's certificate into cert.
int setCertObject(const ErrorSite &err, ZkLibCtx *ctx, const Asn1X509Cert *certificate, ZkCertObject *cert) {
    // The first call, with no output, only measures. The second one below writes the encoding into
    // a buffer of exactly that size.
    const int size = i2d_Asn1X509Cert(certificate, nullptr);
    if (size <= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the answer's certificate does not encode");
    qbr::SecureBuffer der(ctx->memory);
    if (!der.allocate(static_cast<std::uint32_t>(size), "CorxSetCertObject", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // The encoder advances the pointer it is given, so it gets a copy while der keeps the start of
    // the buffer.
    unsigned char *at = der.data();
    if (i2d_Asn1X509Cert(certificate, &at) != size)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the answer's certificate does not encode");
    // The coders cover DSA and ECDSA public keys. The count of 2 in the next line must be kept
    // equal to the entries of this array.
    ZkDerCoder coders[] = {ZkDerCoderDSAPublicKey, ZkDerCoderECDSAPublicKey};
    ZkCertDerInfo info{coders, 2, der.data(), der.size()};
    return err.pass(ZkSetCertParam(cert, ZkCertParamX509Der, &info), __LINE__);
}

// The district's public parameters of the identity's IBE scheme: BF for an
// e-mail identity, else the application identity's algorithm (BF, BB type
// 1 or BBX) at its key size (default 1024 bits, BBX 2048); a district that
// holds no parameters yet has them downloaded first.
int ibeParams(const ErrorSite &err, ZkTransportCtx *transport, ZkIdentityObject *identity, ZkParameterObject **params) {
    // Only a district with no parameters at all triggers the download. One that holds parameters
    // of another scheme goes straight to the lookup below, as does a transport without a download
    // function.
    if (identity->district->paramCount == 0 && transport->DownloadParameters != nullptr) {
        std::uint32_t flags = 0;
        if (int status = transport->DownloadParameters(transport, identity->district, &flags, 1); status != 0)
            return err.pass(status, __LINE__);
    }
    const CorxIdentityRecord *record = identity->record;
    // The length is compared first so that memcmp does not read beyond the record's identifier.
    // Without a record the identity counts as no e-mail identity and its own algorithm is used.
    const bool email = record != nullptr && record->schemaOidLength == qbr::oid::kSchemaEmail.size() &&
                       std::memcmp(record->schemaOid, qbr::oid::kSchemaEmail.data(), record->schemaOidLength) == 0;
    const std::uint32_t algorithm = email ? kAlgBf : identity->algorithm;
    if (algorithm != kAlgBf && algorithm != kAlgBb && algorithm != kAlgBbx)
        return err.raise(ZK_ERROR_ALG_UNSUPPORTED_BY_DIST, __LINE__, "no IBE scheme for the identity");
    // An e-mail identity ignores its own key size: with keySize 2048 it still gets 1024. A BBX
    // identity with keySize 0 gets 2048, and one with keySize 1024 keeps 1024.
    const std::uint32_t size = email || identity->keySize == 0 ? (algorithm == kAlgBbx ? 2048u : 1024u)
                                                                : identity->keySize;
    return err.pass(CorxGetDistrictAlgParams(identity->district, algorithm, size, params), __LINE__);
}

// Lengths are compared first, and two empty values are equal without a memcmp call, since their
// pointers may be null.
bool sameBytes(const std::uint8_t *a, std::size_t aLength, const std::uint8_t *b, std::size_t bLength) {
    return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

} // namespace

int CorxDefaultDownloadKeyAndCert(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                                  ZkStorageCtx *storage, ZkObject *certRequest, ZkCertObject *cert,
                                  ZkKeyObject *ibeKey, std::uint32_t /*reserved*/) {
    ZkLibCtx *ctx = transport->header.libCtx;
    const ErrorSite err(ctx, transport, kSource, "CorxDefaultDownloadKeyAndCert");
    // Tested before storage is consulted, so with network access off the call fails even if the
    // store could have supplied the result.
    if ((qbr::libCtxFlags(ctx) & ZK_LIBCTX_FLAG_NO_NETWORK) != 0)
        return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__, "network access is off");
    // The first comparison is true when exactly one of request and certificate is given. The
    // second catches a call that wants neither a certificate nor a key.
    if ((certRequest == nullptr) != (cert == nullptr) || (cert == nullptr && ibeKey == nullptr))
        return err.raise(ZK_ERROR_INVALID_PROVIDER_USE, __LINE__);
    if (ibeKey != nullptr &&
        (!qbr::isKind(reinterpret_cast<ZkObject *>(ibeKey), qbr::ObjectKind::Key) || ibeKey->mpCtx == nullptr))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__, "no key object with a multiple-precision context");
    // The PKCS#10 request decoded below; it outlives the exchange that
    // carries it.
    Asn1P10Request *pkcs10 = nullptr;
    // Holds a reference to the pointer, so it frees whatever pkcs10 names at return, including the
    // request decoded further down. Being declared before exchange it is destroyed after it;
    // moving it below would free the request while the exchange still refers to it.
    struct Release {
        Asn1P10Request *&pkcs10;
        ~Release() { Asn1P10Request_free(pkcs10); }
    } release{pkcs10};
    CorxKeyRequestExchange exchange;
    if (int status = CorxOpenKeyRequest(err, transport, identity, exchange); status != 0)
        return status;
    // Stays null when no certificate is wanted, and that is what later skips the decoding. The
    // item belongs to the request object and is not freed here.
    void *requestDer = nullptr;
    if (certRequest != nullptr &&
        (ZkGetCertRequestParam(reinterpret_cast<ZkCertRequestObject *>(certRequest), ZkCertRequestParamP10DerData,
                               &requestDer) != 0 ||
         requestDer == nullptr))
        return err.raise(ZK_ERROR_INVALID_CERT_REQ_OBJ, __LINE__, "no request in the request object");
    // The objects are emptied before they are filled: a failure leaves them
    // empty.
    if (cert != nullptr)
        CorxClearCertObject(cert);
    // Filled only when a key is wanted. It is fetched ahead of the exchange, so a district without
    // suitable parameters fails before a key request is sent.
    ZkParameterObject *params = nullptr;
    if (ibeKey != nullptr) {
        CorxClearKeyObject(ibeKey);
        if (int status = ibeParams(err, transport, identity, &params); status != 0)
            return status;
    }

    // One bit for each object asked for. The same value goes to the exchange and the download, and
    // is compared with found afterwards.
    const std::uint32_t wanted =
        (cert != nullptr ? kAsyncWantCertificate : 0) | (ibeKey != nullptr ? kAsyncWantIBEKey : 0);
    exchange.policy = policy;
    exchange.wanted = wanted;
    if (int status = CorxPrepareKeyRequest(err, exchange); status != 0)
        return status;
    if (requestDer != nullptr) {
        const auto *der = static_cast<const ZkItem *>(requestDer);
        // The decoder advances the pointer it is given, so a copy is used; the item's own data
        // pointer is needed again for the download below.
        const unsigned char *in = der->data;
        pkcs10 = d2i_Asn1P10Request(nullptr, &in, static_cast<long>(der->len));
        if (pkcs10 == nullptr)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "the request does not decode");
        exchange.pkcs10 = pkcs10;
    }

    const auto *der = static_cast<const ZkItem *>(requestDer);
    // Carries the request's raw DER bytes, while the exchange carries the decoded form. The
    // download gets the address of exchange, which must therefore stay alive until
    // CorxAsyncKeyDownload returns and its answer has been read.
    CorxAsyncDownload download{transport,
                               identity,
                               storage,
                               wanted,
                               der != nullptr ? der->data : nullptr,
                               der != nullptr ? der->len : 0,
                               cert,
                               ibeKey,
                               nullptr,
                               CorxStartKeyRequest,
                               &exchange,
                               "CorxDefaultDownloadKeyAndCert"};
    std::uint32_t found = 0;
    if (int status = CorxAsyncKeyDownload(download, &found); status != 0)
        return err.pass(status, __LINE__);
    // When the bits found equal the bits wanted, the answer is not read at all.
    if (found == wanted)
        return 0; // everything came from the store
    qyServerObject *object = exchange.object;
    const qyServerAnswerRecord &answer = object->answer;
    // The check applies only when the answer names an identity. It compares encoded bytes, and
    // comes before anything is loaded so that another identity's key does not reach the caller's
    // object.
    if (answer.identity != nullptr &&
        !sameBytes(answer.identity, answer.identityLength, identity->encoding.data, identity->encoding.len))
        return err.raise(ZK_ERROR_IDENTITY_MISMATCH, __LINE__, "the answer names another identity");
    // Tested before the key is set, so an answer lacking the certificate fails without having
    // filled ibeKey.
    if (cert != nullptr && answer.certificate == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the answer holds no certificate");
    if (ibeKey != nullptr) {
        if (answer.key == nullptr || answer.keyLength == 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the answer holds no private key");
        // No district's keys come encrypted to this transport
        // (mQyServerIsEncryptedKey): an encrypted key has nothing to unwrap it.
        if (answer.encrypted != 0)
            return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "an encrypted private key");
        // Builds the key from the answer's bytes over the district parameters and the identity's
        // encoding. A message that begins with the terminator is passed as null, meaning no text.
        if (int set = CorxSetPrivateKeyObject(ctx, params, identity->encoding.data, identity->encoding.len, nullptr,
                                              answer.key, answer.keyLength,
                                              answer.message[0] != '\0' ? answer.message : nullptr, ibeKey);
            set != 0) {
            // The failed call may have filled part of the key, so it is emptied again before
            // returning.
            CorxClearKeyObject(ibeKey);
            return err.pass(set, __LINE__);
        }
    }
    if (cert != nullptr)
        if (int loaded = setCertObject(err, ctx, answer.certificate, cert); loaded != 0) {
            // The key was already set above, so a certificate that fails to load empties both
            // objects. The caller is not left with one half of a combined request.
            CorxClearCertObject(cert);
            if (ibeKey != nullptr)
                CorxClearKeyObject(ibeKey);
            return loaded;
        }
    return 0;
}
