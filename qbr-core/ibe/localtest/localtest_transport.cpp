// localtest_transport.cpp - the local test transport: its implementation
// and its four download operations over the record of the information
// files.
#include "qbr-core/ibe/localtest/localtest_transport.h"

#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/object/charset_hook.h"
#include "qbr-core/crypto/object/filectx.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/district/distparams.h"
#include "qbr-core/ibe/district/distread.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/localtest/localtest_cert.h"
#include "qbr-core/ibe/policy/netpolicy.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_ibe_derive.h"
#include "quiblumo/zk_localtest.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/transport/localtest/localtest";

constexpr std::uint32_t kLocalTestFlags = ZK_TRANSPORT_FLAG_LOCAL_TEST | ZK_TRANSPORT_FLAG_USER_PASS;
constexpr std::uint32_t kDownloaded = 0x1001;
constexpr std::uint32_t kFormIetf = 2;
constexpr std::uint32_t kHmacLength = 32;

// Identity algorithm ids.
constexpr std::uint32_t kAlgBf = 1;
constexpr std::uint32_t kAlgBb = 2;
constexpr std::uint32_t kAlgBbx = 3;

using qbr::ErrorSite;
namespace lt = qbr::localtest;

ZkLibCtx *ctxOf(ZkTransportCtx *transport) { return transport->header.libCtx; }

const ZkLocalTestCtx *recordOf(ZkTransportCtx *transport) {
    return static_cast<const ZkLocalTestCtx *>(transport->providerCtx);
}

bool sameOid(const CorxIdentityRecord *record, const std::array<std::uint8_t, 10> &oid) {
    return record->schemaOidLength == oid.size() && std::memcmp(record->schemaOid, oid.data(), oid.size()) == 0;
}

// The UTF-8 form of a caller's text, freed at scope end when it is a copy.
class Utf8Text {
public:
    explicit Utf8Text(ZkLibCtx *ctx) : ctx_(ctx) {}
    ~Utf8Text() { qbr::tableFree(ctx_->memory, allocated_); }
    Utf8Text(const Utf8Text &) = delete;
    Utf8Text &operator=(const Utf8Text &) = delete;

    int convert(const void *object, const char *input) {
        if (input == nullptr)
            return 0;
        std::uint32_t length = 0;
        return CorxUTF8ConvertAlloc(object, nullptr, 0, 0, input, -1, &allocated_, &text_, &length);
    }
    const char *text() const { return text_; }

private:
    ZkLibCtx *ctx_;
    char *allocated_ = nullptr;
    const char *text_ = nullptr;
};

// The master-secret items of the identity's scheme, or the refusal.
int chooseScheme(const ErrorSite &err, const ZkLocalTestCtx *record, ZkIdentityObject *identity) {
    const CorxIdentityRecord *description = identity->record;
    if (description == nullptr || description->schemaOid == nullptr || description->schemaOidLength == 0)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "the identity has no schema");
    if (description->schemaOidLength != qbr::oid::kSchemaAppId.size())
        return err.raise(ZK_ERROR_SCHEMA_UNSUPPORTED_BY_DIST, __LINE__);
    std::uint32_t first = 0;
    if (sameOid(description, qbr::oid::kSchemaEmail)) {
        first = lt::kItemBfSecret;
    } else if (sameOid(description, qbr::oid::kSchemaAppId)) {
        const std::uint32_t size = identity->keySize;
        switch (identity->algorithm) {
        case kAlgBf:
            first = lt::kItemBfSecret;
            break;
        case kAlgBb:
            if (size == 0 || size == 1024)
                first = 1;
            else if (size == 2048)
                first = 4;
            else if (size == 3072)
                first = 7;
            else
                return err.raise(ZK_ERROR_INVALID_KEY_LENGTH, __LINE__);
            break;
        case kAlgBbx:
            if (size == 0 || size == 2048)
                first = 10;
            else if (size == 3072)
                first = 13;
            else if (size == 7680)
                first = 16;
            else if (size == 15360)
                first = 19;
            else
                return err.raise(ZK_ERROR_INVALID_KEY_LENGTH, __LINE__);
            break;
        default:
            return err.raise(ZK_ERROR_ALG_UNSUPPORTED_BY_DIST, __LINE__);
        }
    } else {
        return err.raise(ZK_ERROR_SCHEMA_UNSUPPORTED_BY_DIST, __LINE__);
    }
    // Boneh-Franklin needs one item, BB and BBX three.
    const std::uint32_t count = first == lt::kItemBfSecret ? 1 : 3;
    for (std::uint32_t i = first; i < first + count; ++i)
        if (record->items[i].len == 0)
            return err.raise(ZK_ERROR_DIST_UNSUPPORTED_ALG, __LINE__, "the file holds no master secret");
    return 0;
}

// HMAC-SHA-256(master, data) into out (32 bytes).
int hmacSha256(const ErrorSite &err, ZkLibCtx *ctx, const ZkItem &master, const ZkItem &data, unsigned char *out) {
    ZkHMACInfo info{ZkAlgorithmImplSHA256, nullptr};
    ZkAlgorithmObject *mac = nullptr;
    ZkKeyObject *key = nullptr;
    struct Release {
        ZkAlgorithmObject *&mac;
        ZkKeyObject *&key;
        ~Release() {
            ZkDestroyAlgorithmObject(&mac);
            ZkDestroyKeyObject(&key);
        }
    } release{mac, key};
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplHMAC, &info, &mac); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key); status != 0)
        return err.pass(status, __LINE__);
    ZkItem keyBytes = master;
    if (int status = ZkSetKeyParam(key, ZkKeyParamHMAC, &keyBytes); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ZkMACInit(mac, key); status != 0)
        return err.pass(status, __LINE__);
    ZkU32 length = 0;
    if (int status = ZkMACFinal(mac, data.data, data.len, out, kHmacLength, &length); status != 0)
        return err.pass(status, __LINE__);
    if (length != kHmacLength)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    return 0;
}

int implLocalTest(ZkTransportCtx **place, void *info, ZkU32 selector) {
    ZkTransportCtx *transport = place != nullptr ? *place : nullptr;
    ErrorSite err(transport != nullptr ? ctxOf(transport) : nullptr, transport, kSource, "ZkTransportImplLocalTest");
    if (transport == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (selector != ZK_SEL_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    // A transport already set up keeps its record: setting it up again
    // would leave the first record behind.
    if (transport->providerCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "the transport is set up already");
    const auto *given = static_cast<const ZkLocalTestInfo *>(info);
    if (given == nullptr || given->directory == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no directory");
    ZkLibCtx *ctx = ctxOf(transport);
    ZkMpIntCtx *mpCtx = given->mpCtx;
    if (mpCtx != nullptr && !qbr::isKind(reinterpret_cast<const ZkObject *>(mpCtx), qbr::ObjectKind::MpIntCtx))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not a multiple-precision context");
    ZkFileCtx *fileCtx = given->fileCtx;
    if (fileCtx != nullptr && !qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not a file context");
    if (mpCtx == nullptr)
        mpCtx = static_cast<ZkMpIntCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
    if (fileCtx == nullptr)
        fileCtx = static_cast<ZkFileCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::FileCtx)));
    if (mpCtx == nullptr || fileCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no multiple-precision or file context");

    Utf8Text directory(ctx);
    Utf8Text district(ctx);
    if (int status = directory.convert(transport, given->directory); status != 0)
        return err.pass(status, __LINE__);
    if (int status = district.convert(transport, given->districtName); status != 0)
        return err.pass(status, __LINE__);

    auto *record = static_cast<ZkLocalTestCtx *>(
        qbr::tableAlloc(ctx->memory, sizeof(ZkLocalTestCtx), ZK_MEM_FLAG_NONE, "ZkTransportImplLocalTest", __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memset(record, 0, sizeof *record);
    transport->flags.store(kLocalTestFlags, std::memory_order_relaxed);
    transport->DownloadParameters = LocalTestDownloadParameters;
    transport->DownloadKeyAndCert = LocalTestDownloadKeyAndCert;
    transport->DownloadSymmetricKey = LocalTestDownloadSymmetricKey;
    transport->DownloadPolicy = LocalTestDownloadPolicy;
    if (int status = CorxLoadKeyServerInfo(ctx, directory.text(), district.text(), mpCtx, fileCtx, record);
        status != 0) {
        LocalTestTransCtxDestroy(transport, record);
        return err.pass(status, __LINE__);
    }
    transport->providerCtx = record;
    transport->providerCtxDestroy = LocalTestTransCtxDestroy;
    return 0;
}

} // namespace

bool CorxLocalTestSymKeyRule(std::uint32_t algorithm, CorxLocalTestKeyRule *rule) {
    switch (algorithm) {
    case 21: // AES
        *rule = {lt::kItemAesKey, {16, 24, 32}};
        return true;
    case 23: // triple DES
        *rule = {lt::kItemTdesKey, {24, 0, 0}};
        return true;
    case 25: // LRFC
    case 26: // AES-EMES
    case 29: // PREFIX
    case 30: // FFX
    case 31: // FPE
        *rule = {lt::kItemFpeKey, {16, 24, 32}};
        return true;
    case 27: // BRCW
        *rule = {lt::kItemFpeKey, {24, 0, 0}};
        return true;
    case 41: // RUX-KDF
        *rule = {lt::kItemRuxKey, {32, 0, 0}};
        return true;
    case 42: // DUKPT-BDK
        *rule = {lt::kItemDukptKey, {16, 0, 0}};
        return true;
    default:
        return false;
    }
}

int LocalTestDownloadParameters(ZkTransportCtx *transport, ZkDistrictObject *district, std::uint32_t *resultFlags,
                                std::uint32_t form) {
    if (transport == nullptr)
        return ZK_ERROR_NULL_ARG;
    ZkLibCtx *ctx = ctxOf(transport);
    const ErrorSite err(ctx, transport, kSource, "LocalTestDownloadParameters");
    if (district == nullptr || resultFlags == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *resultFlags = 0;
    const ZkLocalTestCtx *record = recordOf(transport);
    if (record == nullptr)
        return err.raise(ZK_ERROR_INVALID_TRANSPORT_CTX, __LINE__);
    const std::size_t localLength = std::strlen(record->districtName);
    if (district->domainName.data != nullptr) {
        if (district->domainName.len < localLength ||
            std::memcmp(district->domainName.data, record->districtName, localLength) != 0)
            return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__, "another district");
    } else if (district->qualifiedName.data == nullptr) {
        return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__, "a district without a name");
    }
    if (district->qualifiedName.data != nullptr) {
        const char *qualified = reinterpret_cast<const char *>(district->qualifiedName.data);
        if (record->origDistrictName == nullptr || std::strcmp(qualified, record->origDistrictName) != 0)
            return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__, "another generation of the district");
    }
    const char *text = form == kFormIetf ? record->ietfParamsText : record->paramsText;
    const std::uint32_t length = form == kFormIetf ? record->ietfParamsTextLength : record->paramsTextLength;
    if (text == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__, "the file holds no parameters of that form");
    if (int status = CorxSetDistFromParamsText(text, length, district, district->mpCtx, nullptr, ctx); status != 0)
        return err.pass(status, __LINE__);
    *resultFlags = kDownloaded;
    return 0;
}

namespace {

// The IBE private key of the identity, derived as a key server does from
// the master secret of its scheme (zk_ibe_derive.h) over the district's
// public parameters: BF, BB type 1 and BBX (the identity hashed with the
// SHA-2 digest of its size, FIPS 180-4).
int deriveIBEKey(const ErrorSite &err, ZkTransportCtx *transport, const ZkLocalTestCtx *record,
                 ZkIdentityObject *identity, ZkKeyObject *key) {
    ZkLibCtx *ctx = ctxOf(transport);
    if (identity->encoding.data == nullptr || identity->encoding.len == 0)
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__, "the identity has no encoding");
    ZkDistrictObject *district = identity->district;
    if (district == nullptr)
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__, "the identity has no district");
    if (district->paramCount == 0) {
        std::uint32_t flags = 0;
        if (int status = LocalTestDownloadParameters(transport, district, &flags, 1); status != 0)
            return err.pass(status, __LINE__);
    }
    const bool email = sameOid(identity->record, qbr::oid::kSchemaEmail);
    const std::uint32_t algorithm = email ? kAlgBf : identity->algorithm;
    if (algorithm != kAlgBf && algorithm != kAlgBb && algorithm != kAlgBbx)
        return err.raise(ZK_ERROR_ALG_UNSUPPORTED_BY_DIST, __LINE__);
    const std::uint32_t defaultSize = algorithm == kAlgBbx ? 2048 : 1024;
    const std::uint32_t size = email || identity->keySize == 0 ? defaultSize : identity->keySize;
    ZkParameterObject *published = nullptr;
    if (int status = CorxGetDistrictAlgParams(district, algorithm, size, &published); status != 0)
        return err.pass(status, __LINE__);
    // The secret goes into a clone of its own, never into the district's
    // parameters, and leaves memory with it.
    ZkObject *made = nullptr;
    if (int status = ZkCloneObject(reinterpret_cast<ZkObject *>(published), &made); status != 0)
        return err.pass(status, __LINE__);
    auto *master = reinterpret_cast<ZkParameterObject *>(made);
    int status = 0;
    if (algorithm == kAlgBf) {
        ZkItem secret = record->items[lt::kItemBfSecret];
        status = ZkSetParameterParam(master, ZkParameterParamBFMasterSecretNoCheck, &secret);
        if (status == 0)
            status = ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, master, nullptr, identity->encoding.data,
                                    identity->encoding.len, key);
    } else if (algorithm == kAlgBbx) {
        const std::uint32_t first = size == 3072 ? 13 : size == 7680 ? 16 : size == 15360 ? 19 : 10;
        ZkBBMasterSecretInfo secret{record->items[first], record->items[first + 1], record->items[first + 2]};
        ZkBBXAlgorithmInfo digests{{{ZkAlgorithmImplSHA224, nullptr},
                                    {ZkAlgorithmImplSHA256, nullptr},
                                    {ZkAlgorithmImplSHA384, nullptr},
                                    {ZkAlgorithmImplSHA512, nullptr}}};
        status = ZkSetParameterParam(master, ZkParameterParamBBXMasterSecret, &secret);
        if (status == 0)
            status = ZkDeriveIBEKey(ZkIBEKeyDeriveImplBbx, &digests, master, nullptr, identity->encoding.data,
                                    identity->encoding.len, key);
    } else {
        const std::uint32_t first = size == 2048 ? 4 : size == 3072 ? 7 : 1;
        ZkBBMasterSecretInfo secret{record->items[first], record->items[first + 1], record->items[first + 2]};
        status = ZkSetParameterParam(master, ZkParameterParamBBMasterSecretNoCheck, &secret);
        if (status == 0)
            status = ZkDeriveIBEKey(ZkIBEKeyDeriveImplBbNoCheck, nullptr, master, nullptr, identity->encoding.data,
                                    identity->encoding.len, key);
    }
    ZkDestroyParameterObject(&master);
    (void)ctx;
    return status == 0 ? 0 : err.pass(status, __LINE__);
}

} // namespace

int LocalTestDownloadKeyAndCert(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkPolicyCtx *, ZkStorageCtx *,
                                ZkObject *certRequest, ZkCertObject *cert, ZkKeyObject *ibeKey, std::uint32_t) {
    if (transport == nullptr)
        return ZK_ERROR_NULL_ARG;
    const ErrorSite err(ctxOf(transport), transport, kSource, "LocalTestDownloadKeyAndCert");
    if (identity == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const ZkLocalTestCtx *record = recordOf(transport);
    if (record == nullptr)
        return err.raise(ZK_ERROR_INVALID_TRANSPORT_CTX, __LINE__);
    if (int status = chooseScheme(err, record, identity); status != 0)
        return status;
    // A certificate goes with its request; something must be asked for.
    if ((certRequest == nullptr) != (cert == nullptr) || (cert == nullptr && ibeKey == nullptr))
        return err.raise(ZK_ERROR_INVALID_PROVIDER_USE, __LINE__);
    if (certRequest != nullptr && !qbr::isKind(certRequest, qbr::ObjectKind::CertRequest))
        return err.raise(ZK_ERROR_INVALID_CERT_REQ_OBJ, __LINE__);
    if (cert != nullptr && !qbr::isKind(reinterpret_cast<ZkObject *>(cert), qbr::ObjectKind::Certificate))
        return err.raise(ZK_ERROR_INVALID_CERT_OBJ, __LINE__);
    return qbr::guarded(err, [&] {
        // The certificate, unless the object holds one already.
        bool issued = false;
        if (cert != nullptr && cert->der.len == 0) {
            auto *request = reinterpret_cast<ZkCertRequestObject *>(certRequest);
            if (int status = CorxLocalTestIssueCertificate(transport, record, identity, request, cert); status != 0)
                return err.pass(status, __LINE__);
            issued = true;
        }
        if (ibeKey == nullptr)
            return 0;
        const int status = deriveIBEKey(err, transport, record, identity, ibeKey);
        if (status != 0 && issued)
            CorxClearCertObject(cert);
        return status;
    });
}

int LocalTestDownloadSymmetricKey(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkSymKeyRequest *request,
                                  ZkPolicyCtx *, ZkStorageCtx *, ZkKeyObject *key, std::uint32_t) {
    if (transport == nullptr)
        return ZK_ERROR_NULL_ARG;
    ZkLibCtx *ctx = ctxOf(transport);
    const ErrorSite err(ctx, transport, kSource, "LocalTestDownloadSymmetricKey");
    if (identity == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (request == nullptr || request->keyParam == nullptr || key == nullptr)
        return err.raise(ZK_ERROR_INVALID_PROVIDER_USE, __LINE__);
    const ZkLocalTestCtx *record = recordOf(transport);
    if (record == nullptr)
        return err.raise(ZK_ERROR_INVALID_TRANSPORT_CTX, __LINE__);
    const CorxIdentityRecord *description = identity->record;
    if (description == nullptr || description->schemaOid == nullptr || !sameOid(description, qbr::oid::kSchemaAppId))
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__, "not an application identity");
    if (identity->encoding.data == nullptr || identity->encoding.len == 0)
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__, "the identity has no encoding");
    if (identity->keySize == 0 || identity->keySize % 8 != 0)
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__, "the key size is no whole number of bytes");
    const std::uint32_t length = identity->keySize / 8;
    CorxLocalTestKeyRule rule{};
    if (!CorxLocalTestSymKeyRule(identity->algorithm, &rule))
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__, "no symmetric key for the algorithm");
    const ZkItem &master = record->items[rule.item];
    bool allowed = false;
    for (std::uint32_t allowedLength : rule.lengths)
        allowed = allowed || (allowedLength != 0 && allowedLength == length);
    if (master.len == 0 || !allowed)
        return err.raise(ZK_ERROR_DIST_UNSUPPORTED_ALG, __LINE__);

    unsigned char derived[kHmacLength];
    struct Wipe {
        unsigned char *bytes;
        ~Wipe() { OPENSSL_cleanse(bytes, kHmacLength); }
    } wipe{derived};
    if (int status = hmacSha256(err, ctx, master, identity->encoding, derived); status != 0)
        return status;
    ZkItem bytes{derived, length};
    if (int status = ZkSetKeyParam(key, request->keyParam, &bytes); status != 0)
        return err.pass(status, __LINE__);
    return 0;
}

int LocalTestDownloadPolicy(ZkTransportCtx *transport, const char *url, ZkPolicyCtx **policy,
                            std::uint32_t *resultFlags) {
    if (transport == nullptr)
        return ZK_ERROR_NULL_ARG;
    const ErrorSite err(ctxOf(transport), transport, kSource, "LocalTestDownloadPolicy");
    if (url == nullptr || policy == nullptr || *policy == nullptr || resultFlags == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *resultFlags = 0;
    const ZkLocalTestCtx *record = recordOf(transport);
    if (record == nullptr)
        return err.raise(ZK_ERROR_INVALID_TRANSPORT_CTX, __LINE__);
    if (record->policyUrl == nullptr || std::strcmp(url, record->policyUrl) != 0)
        return err.raise(ZK_ERROR_URL, __LINE__, "not the policy URL of the file");
    if (int status = CorxInstallPolicyText(*policy, record->policyText, nullptr, nullptr); status != 0)
        return err.pass(status, __LINE__);
    *resultFlags = kDownloaded;
    return 0;
}

extern "C" ZK_EXPORT int ZkTransportImplLocalTest(ZkTransportCtx **transport, void *info, ZkU32 selector) {
    ZkTransportCtx *object = transport != nullptr ? *transport : nullptr;
    ErrorSite err(object != nullptr ? ctxOf(object) : nullptr, object, kSource, "ZkTransportImplLocalTest");
    return qbr::guarded(err, [&] { return implLocalTest(transport, info, selector); });
}
