// district_from_cert.cpp - the district of a certificate's signer: named by the
// encoded identity the certificate carries, with its parameters obtained.
#include "qbr-core/ibe/district/district_from_cert.h"

#include <cstring>

#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/district/district_from_id.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_district_protocol.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/ibe/district/distpending";

// commonName (2.5.4.3)
constexpr std::uint8_t kCommonNameOid[] = {0x55, 0x04, 0x03};

// One DER element with a definite length (short or long form of up to four
// octets): its tag and content.  False, with in unmoved, when it runs past
// the end.
bool readElement(qbr::ByteReader &in, std::uint8_t &tag, qbr::ByteReader &content) {
    qbr::ByteReader probe = in;
    std::uint8_t first = 0;
    if (!probe.readU8(tag) || (tag & 0x1F) == 0x1F || !probe.readU8(first))
        return false;
    std::uint64_t length = first;
    if (first >= 0x80) {
        const std::size_t octets = first & 0x7F;
        if (octets == 0 || octets > 4 || !probe.readBigEndian(octets, length))
            return false;
    }
    if (length > probe.remaining() || !probe.readSub(static_cast<std::size_t>(length), content))
        return false;
    in = probe;
    return true;
}

// The content of the first commonName of a Name (RDN by RDN, attribute by
// attribute), pointing into der; NULL when it has none or does not decode.
const char *commonNameOf(const std::uint8_t *der, std::uint32_t length, std::uint32_t *nameLength) {
    qbr::ByteReader in(der, length), name;
    std::uint8_t tag = 0;
    if (der == nullptr || !readElement(in, tag, name) || tag != 0x30)
        return nullptr;
    qbr::ByteReader rdn;
    while (!name.empty()) {
        if (!readElement(name, tag, rdn) || tag != 0x31)
            return nullptr;
        qbr::ByteReader pair;
        while (!rdn.empty()) {
            qbr::ByteReader type, value;
            std::uint8_t typeTag = 0, valueTag = 0;
            if (!readElement(rdn, tag, pair) || tag != 0x30 || !readElement(pair, typeTag, type) || typeTag != 0x06 ||
                !readElement(pair, valueTag, value))
                return nullptr;
            if (type.remaining() == sizeof kCommonNameOid &&
                std::memcmp(type.current(), kCommonNameOid, sizeof kCommonNameOid) == 0) {
                *nameLength = static_cast<std::uint32_t>(value.remaining());
                return reinterpret_cast<const char *>(value.current());
            }
        }
    }
    return nullptr;
}

// The first place of needle in haystack, or NULL.
const std::uint8_t *findBytes(const std::uint8_t *haystack, std::uint32_t length, const std::uint8_t *needle,
                              std::uint32_t needleLength) {
    if (needleLength == 0 || needleLength > length)
        return nullptr;
    for (std::uint32_t i = 0; i + needleLength <= length; ++i)
        if (std::memcmp(haystack + i, needle, needleLength) == 0)
            return haystack + i;
    return nullptr;
}

} // namespace

int CorxDistrictObjectFromCert(ZkLibCtx *ctx, ZkObject *certificate, ZkObject *policy, ZkObject *storage,
                               ZkObject *transport, void *schemaDecoders, std::uint32_t decoderCount,
                               ZkCertIdentityInfo *info, ZkDistrictObject **district) {
    qbr::ErrorSite err(ctx, nullptr, kSource, "CorxDistrictObjectFromCert");
    if (info == nullptr || district == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *info = ZkCertIdentityInfo{};
    if (!qbr::cert::isCert(certificate))
        return err.raise(ZK_ERROR_INVALID_CERT_OBJ, __LINE__);
    auto *cert = reinterpret_cast<ZkCertObject *>(certificate);

    // 1. The encoded identity the certificate carries (kept by the
    // certificate object once asked for).
    ZkU32 encodedLength = 0;
    const int carried = CorxGetEncodedIdFromCert(cert, nullptr, 0, &encodedLength);
    if (carried != 0 && carried != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__, "the certificate carries no identity");
    const std::uint8_t *encoded = cert->encodedId;
    encodedLength = cert->encodedIdLength;
    if (encoded == nullptr || encodedLength == 0)
        return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__, "the certificate carries no identity");

    // 2, 3. Its common name, and where that occurs in the encoding.
    auto *decoders = static_cast<ZkIdentitySchemaDecode *>(schemaDecoders);
    ZkU32 count = decoderCount;
    if (int status = CorxCheckSupportObjects(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, &decoders, &count);
        status != 0)
        return err.pass(status, __LINE__);
    if (decoders == nullptr || count == 0)
        return err.raise(ZK_ERROR_NO_SCHEMA_DECODERS, __LINE__);
    ZkIdentityObject *identity = nullptr;
    if (int status = ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &identity); status != 0)
        return err.pass(status, __LINE__);
    std::uint32_t index = 0;
    int status = CorxDecodeIdentity(encoded, encodedLength, decoders, count, &index, identity);
    void *nameItem = nullptr;
    if (status == 0)
        status = ZkGetIdentityParam(identity, ZkIdentityParamCommonName, &nameItem);
    const std::uint8_t *inEncoding = nullptr;
    std::uint32_t nameLength = 0;
    if (status == 0) {
        const auto *name = static_cast<const ZkItem *>(nameItem);
        nameLength = name->len;
        inEncoding = findBytes(encoded, encodedLength, name->data, name->len);
    }
    ZkDestroyIdentityObject(&identity);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (inEncoding == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__, "the identity's common name is not in its encoding");
    info->encodedCommonName = reinterpret_cast<const char *>(inEncoding);
    info->encodedCommonNameLength = nameLength;

    // 4. The common names of subject and issuer.
    void *subject = nullptr;
    if (ZkGetCertParam(cert, ZkCertParamSubjectCommonName, &subject) == 0 && subject != nullptr) {
        const auto *item = static_cast<const ZkItem *>(subject);
        info->subjectCommonName = reinterpret_cast<const char *>(item->data);
        info->subjectCommonNameLength = item->len;
        const void *at = std::memchr(item->data, '@', item->len);
        if (at != nullptr) {
            const auto *domain = static_cast<const std::uint8_t *>(at) + 1;
            info->subjectDomain = reinterpret_cast<const char *>(domain);
            info->subjectDomainLength = static_cast<std::uint32_t>(item->data + item->len - domain);
        }
    }
    if (cert->decoded != nullptr && cert->decoded->innerCert != nullptr && cert->decoded->innerCert->issuer != nullptr) {
        const Asn1Encoded *issuer = cert->decoded->innerCert->issuer;
        info->issuerCommonName = commonNameOf(issuer->data, static_cast<std::uint32_t>(issuer->length),
                                              &info->issuerCommonNameLength);
    }

    // 5. The district, with its parameters.
    ZkMpIntCtx *mp = nullptr;
    if (cert->mpCtx == nullptr)
        CorxGetMpCtxCloneFromLibCtx(ctx, &mp);
    ZkDistrictObject *made = nullptr;
    status = CorxDistrictObjectFromId(ctx, cert->mpCtx != nullptr ? cert->mpCtx : mp, encoded, encodedLength, &made);
    ZkDestroyMpIntCtx(&mp);
    if (status != 0)
        return err.pass(status, __LINE__);
    info->state = ZK_VFY_FAIL_REASON_DIST_UNAVAILABLE;
    if (int status = ZkObtainIBEParams(made, reinterpret_cast<ZkPolicyCtx *>(policy),
                                       reinterpret_cast<ZkStorageCtx *>(storage),
                                       reinterpret_cast<ZkTransportCtx *>(transport));
        status != 0) {
        ZkDestroyDistrictObject(&made);
        return err.pass(status, __LINE__);
    }
    info->state = 0;
    info->qualifiedName = reinterpret_cast<const char *>(made->qualifiedName.data);
    info->qualifiedNameLength = made->qualifiedName.len;
    *district = made;
    return 0;
}
