// algid.cpp - AlgorithmIdentifier (RFC 5280, section 4.1.1.2): written byte
// by byte from the identifier's content octets, read through the
// Asn1AlgorithmId template.
#include "qbr-core/providers/der/source/algid.h"

#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/source/algid";

using qbr::ErrorSite;

constexpr ZkU32 kMaxOidLength = 16;
constexpr std::uint8_t kAsn1Null[2] = {0x05, 0x00};
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagObjectId = 0x06;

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

    auto fill = [&](qbr::ByteBuilder &builder) {
        return qbr::der::putElement(builder, kTagSequence, [&](qbr::ByteBuilder &content) {
            return qbr::der::putElement(content, kTagObjectId, oid, oidLen) && content.putBytes(params, paramsLen);
        });
    };
    qbr::ByteBuilder measure;
    fill(measure);
    // The content (at most 18 octets of identifier and the parameters) and
    // the whole must each fit 32 bits.
    const std::uint64_t content = std::uint64_t{2} + oidLen + paramsLen;
    if (!measure.ok() || content > 0xFFFFFFFFu || measure.length() > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);

    std::size_t needed = 0;
    const int status = qbr::writeMeasured(fill, out, outSize, &needed, ZK_ERROR_BUFFER_TOO_SMALL,
                                          ZK_ERROR_INVALID_INPUT);
    *outLen = static_cast<ZkU32>(needed);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL)
        return status;  // a measuring call: not a failure to record
    return status == 0 ? 0 : err.raise(status, __LINE__);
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
