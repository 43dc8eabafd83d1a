// ietfparams.cpp - reading and writing the IETF-form parameter wrapper.
#include "qbr-core/providers/der/source/ietfparams.h"

#include <memory>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "qbr-core/providers/der/source/ibeasn1.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/source/ietfparams";

using qbr::ErrorSite;

constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagOctetString = 0x04;

struct IetfParamsFree {
    void operator()(Asn1IETFParams *value) const { Asn1IETFParams_free(value); }
};

// One element of the expected tag whose content lies within in; in moves
// past the content.  0, the tag reader's status, or ZK_ERROR_UNKNOWN_BER.
int readElement(qbr::ByteReader &in, ZkU32 maxLenOctets, std::uint8_t tag, qbr::ByteReader &content) {
    qbr::der::TagAndLength header;
    if (int status = qbr::der::readTagAndLength(in, maxLenOctets, header); status != 0)
        return status;
    if (header.tag != tag || header.length > in.remaining() || !in.readSub(header.length, content))
        return ZK_ERROR_UNKNOWN_BER;
    return 0;
}

} // namespace

int CorxDecodeIETFParams(ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, const std::uint8_t **oid,
                         ZkU32 *oidLen, const std::uint8_t **params, ZkU32 *paramsLen) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxDecodeIETFParams");
    if (oid == nullptr || oidLen == nullptr || params == nullptr || paramsLen == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (ber == nullptr || berLen == 0)
        return ZK_ERROR_UNKNOWN_BER;
    qbr::ByteReader in(ber, berLen);
    qbr::ByteReader outer, oidContent, paramsContent;
    int status = readElement(in, 4, kTagSequence, outer);
    if (status == 0)
        status = readElement(outer, 2, kTagOid, oidContent);
    if (status == 0)
        status = readElement(outer, 4, kTagOctetString, paramsContent);
    if (status == ZK_ERROR_UNKNOWN_BER)
        return status;
    if (status != 0)
        return err.raise(status, __LINE__);
    *oid = oidContent.current();
    *oidLen = static_cast<ZkU32>(oidContent.remaining());
    *params = paramsContent.current();
    *paramsLen = static_cast<ZkU32>(paramsContent.remaining());
    return 0;
}

int CorxEncodeIETFParamsAlloc(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *params,
                              ZkU32 paramsLen, std::uint8_t **out, ZkU32 *outLen) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxEncodeIETFParamsAlloc");
    if (out != nullptr)
        *out = nullptr;
    if (ctx == nullptr || out == nullptr || outLen == nullptr || oid == nullptr || params == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (paramsLen > 0x7FFFFFF0u)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    std::unique_ptr<Asn1IETFParams, IetfParamsFree> wrapper(Asn1IETFParams_new());
    if (!wrapper || Asn1ObjectId_set(wrapper->oid, oid, oidLen) != 1 ||
        ASN1_OCTET_STRING_set(wrapper->params, params, static_cast<int>(paramsLen)) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    const int length = i2d_Asn1IETFParams(wrapper.get(), nullptr);
    if (length <= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    auto *block = static_cast<std::uint8_t *>(
        qbr::tableAlloc(ctx->memory, static_cast<ZkU32>(length), ZK_MEM_FLAG_NONE, "CorxEncodeIETFParamsAlloc",
                        __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *p = block;
    if (i2d_Asn1IETFParams(wrapper.get(), &p) != length) {
        qbr::tableFree(ctx->memory, block);
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    *out = block;
    *outLen = static_cast<ZkU32>(length);
    return 0;
}
