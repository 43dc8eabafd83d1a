// algid.cpp - AlgorithmIdentifier (RFC 5280, section 4.1.1.2): written byte
// by byte from the identifier's content octets, read through the
// Asn1AlgorithmId template.
#include "qbr-core/providers/der/source/algid.h"

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_status.h"

#include <cstring>

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/source/algid";

using qbr::ErrorSite;

constexpr ZkU32 kMaxOidLength = 16;
constexpr std::uint8_t kAsn1Null[2] = {0x05, 0x00};

// Writes a header through a scratch area (the writer wants room for ten
// octets) and returns the octets written.
ZkU32 putHeader(std::uint8_t *out, ZkU32 tag, ZkU32 length) {
    std::uint8_t scratch[10];
    const ZkU32 written = CorxWriteDerTagAndLen(scratch, tag, length, 0);
    std::memcpy(out, scratch, written);
    return written;
}

} // namespace

int CorxEncodeAlgId(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *params,
                    ZkU32 paramsLen, ZkU32 nullParams, std::uint8_t *out, ZkU32 outSize, ZkU32 *outLen) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxEncodeAlgId");
    if (outLen == nullptr || (oid == nullptr && oidLen != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (oidLen > kMaxOidLength)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (out == nullptr)
        outSize = 0;
    if (params == nullptr)
        paramsLen = 0;
    if (paramsLen == 0 && nullParams != 0) {
        params = kAsn1Null;
        paramsLen = sizeof kAsn1Null;
    }

    const std::uint64_t oidElement = 1u + CorxDetermineDerLengthLen(oidLen, 0) + std::uint64_t{oidLen};
    const std::uint64_t content = oidElement + paramsLen;
    if (content > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const std::uint64_t total = 1u + CorxDetermineDerLengthLen(static_cast<ZkU32>(content), 0) + content;
    if (total > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);

    *outLen = static_cast<ZkU32>(total);
    if (outSize < total)
        return ZK_ERROR_BUFFER_TOO_SMALL;  // a measuring call: not a failure to record

    std::uint8_t *p = out;
    p += putHeader(p, 0x30, static_cast<ZkU32>(content));
    p += putHeader(p, 0x06, oidLen);
    if (oidLen != 0)
        std::memcpy(p, oid, oidLen);
    p += oidLen;
    if (paramsLen != 0)
        std::memcpy(p, params, paramsLen);
    return 0;
}

int CorxDecodeAlgIdCreate(ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, Asn1AlgorithmId **out) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxDecodeAlgIdCreate");
    if (out == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    ASN1_VALUE *value = nullptr;
    const int decoded = Asn1DecodeExact(ASN1_ITEM_rptr(Asn1AlgorithmId), ber, berLen, &value);
    *out = reinterpret_cast<Asn1AlgorithmId *>(value);
    if (decoded == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (decoded < 0)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    return 0;
}
