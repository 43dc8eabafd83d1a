// tarnix_verify.cpp - the signature check of a secure file read and the
// signer report: the result digit, ':' and each signer's common name, ':'
// and the domain of the last signer's district.
#include <cstring>

#include "c/src/tarnix/tarnix_internal.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_certvfy.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr char kSource[] = "c/src/tarnix/tarnix_verify";
constexpr char kVerifyV1[] = "QxintVerifyV1QZSignature";
constexpr char kVerifyV2[] = "QxintVerifyV2QZSignature";
constexpr char kConstruct[] = "QxintConstructVerificationList";
constexpr char kFailed[] = "Tarnix verification failed.";
constexpr char kNotVerifiedV1[] = "Failed to verify Version 1 Tarnix signature.";
constexpr char kNotVerifiedV2[] = "Failed to verify Version 2 Tarnix signature.";
constexpr char kDomain[] = "Failed to get domain from district params.";
// Certificates verified for digitalSignature (KeyUsage bit 0, RFC 5280
// section 4.2.1.3, in the layout of ZkCertVerifyInfo).
constexpr ZkU32 kDigitalSignature = 0x8000;

using CertVerifyHolder = ::qx::Holder<ZkCertVerifyCtx, ZkDestroyCertVerifyCtx>;

// The domain name of the district of identity.
int signerDomain(QjLibCtx *libCtx, ZkIdentityObject *identity, std::string &domain, const char *function) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    void *district = nullptr;
    int status = ZkGetIdentityParam(identity, ZkIdentityParamDistrict, &district);
    if (status == ZK_ERROR_GET_INFO_UNAVAILABLE)
        return qx::tarnix::districtDomain(libCtx, identity, domain, function);
    if (status != 0)
        return qx::logPass(ctx, status, function, __LINE__, qx::tarnix::kIdentityParam);
    void *text = nullptr;
    status = ZkGetDistrictParam(static_cast<ZkDistrictObject *>(district), ZkDistrictParamDomainName, &text);
    if (status != 0)
        return qx::logPass(ctx, status, function, __LINE__, kDomain);
    domain = static_cast<const char *>(text);
    return 0;
}

// ':' and each present signer's common name, then ':' and the domain.
int signerText(QjLibCtx *libCtx, ZkTarnixObject *reader, std::string &text, const char *function) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    void *out = nullptr;
    if (int s = ZkGetTarnixParam(reader, ZkTarnixParamSignerList, &out); s != 0)
        return qx::logPass(ctx, s, function, __LINE__, qx::tarnix::kGetParam);
    auto *list = static_cast<ZkIdentityList *>(out);
    ZkU32 count = 0, last = 0;
    if (int s = ZkGetIdentityListCount(list, &count, &last); s != 0)
        return qx::logPass(ctx, s, function, __LINE__, qx::tarnix::kListCount);
    ZkIdentityObject *lastSigner = nullptr;
    for (ZkU32 i = 0; count != 0 && i <= last; ++i) {
        ZkIdentityObject *id = nullptr;
        if (ZkGetIdentityListIdentity(list, i, &id) != 0)
            continue;
        std::string name;
        if (int s = qx::tarnix::commonName(libCtx, id, name, function); s != 0)
            return s;
        text += ':';
        text += name;
        lastSigner = id;
    }
    if (lastSigner == nullptr)
        return qx::logNew(ctx, QJ_ERROR_INVALID_TARNIX_MSG, function, __LINE__, "The file names no signer.");
    std::string domain;
    if (int s = signerDomain(libCtx, lastSigner, domain, function); s != 0)
        return s;
    text += ':';
    text += domain;
    return 0;
}

// text and its terminator into signer; 22 with the size needed.
int deliver(const std::string &text, char *signer, ZkU32 signerSize, ZkU32 *signerLen) {
    const auto length = static_cast<ZkU32>(text.size());
    if (signer == nullptr || signerSize <= length) {
        *signerLen = length + 1;
        return QJ_ERROR_BUFFER_TOO_SMALL;
    }
    std::memcpy(signer, text.data(), length);
    signer[length] = '\0';
    *signerLen = length;
    return 0;
}

int verify(QjLibCtx *libCtx, ZkTarnixObject *reader, ZkTransportCtx *transport, char *signer, ZkU32 signerSize,
           ZkU32 *signerLen, bool version2) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const char *function = version2 ? kVerifyV2 : kVerifyV1;
    *signerLen = 0;
    if (signer != nullptr && signerSize != 0)
        signer[0] = '\0';
    // The chain is checked at the time the file claims (its signing time),
    // so a file stays readable after its signer's certificate expired;
    // without one, now.
    ZkCertVerifyInfo info{};
    info.requiredUsage = kDigitalSignature;
    void *time = nullptr;
    int status = ZkGetTarnixParam(reader, ZkTarnixParamMessageTime, &time);
    if (status == 0)
        info.time = *static_cast<const ZkTime *>(time);
    else if (status != ZK_ERROR_GET_INFO_UNAVAILABLE)
        return qx::logPass(ctx, status, function, __LINE__, qx::tarnix::kGetParam);
    // The library context's verification context, or one of our own whose
    // anchors are the signer's district's trusted certificates alone.
    CertVerifyHolder own;
    void *installed = nullptr;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamCertVerifyCtx, &installed) != 0 || installed == nullptr) {
        if (int s = ZkCreateCertVerifyCtx(ctx, ZkCertVerifyImplBasic, nullptr, &own.p); s != 0)
            return qx::logPass(ctx, s, function, __LINE__, kFailed);
    }
    ZkU32 result = 0;
    status = ZkTarnixVerify(reader, nullptr, nullptr, transport, own.p, &info, nullptr, &result);
    if (status == QJ_ERROR_DATA_NOT_SIGNED && version2)
        return 0; // unsigned: an empty report, the sender not authenticated
    if (status != 0)
        return qx::logPass(ctx, status, function, __LINE__, kFailed);
    if (result == 0) {
        if (signer != nullptr && signerSize >= 2) {
            signer[0] = '0';
            signer[1] = '\0';
        }
        *signerLen = 1;
        return qx::logNew(ctx, QJ_ERROR_INVALID_TARNIX_MSG, function, __LINE__,
                          version2 ? kNotVerifiedV2 : kNotVerifiedV1);
    }
    std::string text(1, static_cast<char>('0' + result));
    if (int s = signerText(libCtx, reader, text, function); s != 0)
        return s;
    return deliver(text, signer, signerSize, signerLen);
}

template <typename Body>
int entry(QjLibCtx *libCtx, const char *function, Body &&body) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    const qbr::ErrorSite site(qx::toolkitOf(libCtx), nullptr, kSource, function);
    return qbr::guarded(site, [&] { return body(site); });
}

} // namespace

extern "C" ZK_EXPORT int QxintVerifyV1QZSignature(QjLibCtx *libCtx, ZkTarnixObject *reader,
                                                  ZkTransportCtx *transport, char *signer, ZkU32 signerSize,
                                                  ZkU32 *signerLen) {
    return entry(libCtx, kVerifyV1, [&](const qbr::ErrorSite &site) {
        if (reader == nullptr || signerLen == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        return verify(libCtx, reader, transport, signer, signerSize, signerLen, false);
    });
}

extern "C" ZK_EXPORT int QxintVerifyV2QZSignature(QjLibCtx *libCtx, ZkTarnixObject *reader,
                                                  ZkTransportCtx *transport, char *signer, ZkU32 signerSize,
                                                  ZkU32 *signerLen) {
    return entry(libCtx, kVerifyV2, [&](const qbr::ErrorSite &site) {
        if (reader == nullptr || signerLen == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        return verify(libCtx, reader, transport, signer, signerSize, signerLen, true);
    });
}

extern "C" ZK_EXPORT int QxintConstructVerificationList(QjLibCtx *libCtx, ZkTarnixObject *reader, char *signer,
                                                        ZkU32 signerSize, ZkU32 *signerLen) {
    return entry(libCtx, kConstruct, [&](const qbr::ErrorSite &site) {
        if (reader == nullptr || signer == nullptr || signerSize == 0 || signerLen == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        std::string text(1, signer[0]);
        if (int s = signerText(libCtx, reader, text, kConstruct); s != 0)
            return s;
        return deliver(text, signer, signerSize, signerLen);
    });
}
