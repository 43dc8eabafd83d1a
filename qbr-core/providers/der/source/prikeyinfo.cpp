// prikeyinfo.cpp - PrivateKeyInfo (RFC 5208, section 5) for the key coders.
// The private key octets are wiped whenever OpenSSL frees the structure (see
// the template).
#include "qbr-core/providers/der/source/prikeyinfo.h"

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/ibeasn1.h"
#include "quiblumo/zk_status.h"

#include <memory>

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/source/prikeyinfo";

using qbr::ErrorSite;

struct PrivateKeyInfoDeleter {
    void operator()(Asn1PrivateKeyInfo *value) const { Asn1PrivateKeyInfo_free(value); }
};
using PrivateKeyInfoPtr = std::unique_ptr<Asn1PrivateKeyInfo, PrivateKeyInfoDeleter>;

} // namespace

int CorxEncodePrivateKeyInfoDer(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *params,
                                ZkU32 paramsLen, const std::uint8_t *keyData, ZkU32 keyDataLen, std::uint8_t *out,
                                ZkU32 outSize, ZkU32 *outLen) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxEncodePrivateKeyInfoDer");
    if (outLen == nullptr || (oid == nullptr && oidLen != 0) || (keyData == nullptr && keyDataLen != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (keyDataLen > 0x7FFFFFF0u)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    PrivateKeyInfoPtr pki(Asn1PrivateKeyInfo_new());
    if (!pki || ASN1_INTEGER_set(pki->version, 0) != 1 || Asn1ObjectId_set(pki->algId->oid, oid, oidLen) != 1 ||
        Asn1Encoded_setCreate(&pki->algId->params, params, params != nullptr ? paramsLen : 0) != 1 ||
        ASN1_OCTET_STRING_set(pki->encodedKey, keyData, static_cast<int>(keyDataLen)) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);

    const int length = i2d_Asn1PrivateKeyInfo(pki.get(), nullptr);
    if (length <= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    *outLen = static_cast<ZkU32>(length);
    if (out == nullptr || outSize < static_cast<ZkU32>(length))
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    unsigned char *p = out;
    if (i2d_Asn1PrivateKeyInfo(pki.get(), &p) != length)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    return 0;
}

// A failed decode is not recorded: the callers go on to try the other key
// forms, and the one that gives up records the failure.
int CorxDecodePriKeyInfoCreate(ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, Asn1PrivateKeyInfo **pkiOut,
                               Asn1IBEPrivateKey **ibeOut) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxDecodePriKeyInfoCreate");
    if (pkiOut == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (ibeOut != nullptr)
        *ibeOut = nullptr;
    ASN1_VALUE *value = nullptr;
    int decoded = Asn1DecodeExact(ASN1_ITEM_rptr(Asn1PrivateKeyInfo), ber, berLen, &value);
    *pkiOut = reinterpret_cast<Asn1PrivateKeyInfo *>(value);
    if (decoded == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (decoded > 0)
        return 0;
    // Not a PrivateKeyInfo: a bare identity-based private key, when the
    // caller takes one.
    if (ibeOut == nullptr)
        return ZK_ERROR_UNKNOWN_BER;
    decoded = Asn1DecodeExact(ASN1_ITEM_rptr(Asn1IBEPrivateKey), ber, berLen, &value);
    *ibeOut = reinterpret_cast<Asn1IBEPrivateKey *>(value);
    if (decoded == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return decoded < 0 ? static_cast<int>(ZK_ERROR_UNKNOWN_BER) : 0;
}
