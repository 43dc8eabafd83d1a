// subjpubkey.cpp - SubjectPublicKeyInfo (RFC 5280, section 4.1.2.7) for the
// key coders.
#include "qbr-core/providers/der/source/subjpubkey.h"

#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

#include <memory>

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/source/subjpubkey";

using qbr::ErrorSite;

struct SubjectPublicKeyDeleter {
    void operator()(Asn1SubjectPublicKey *value) const { Asn1SubjectPublicKey_free(value); }
};
using SubjectPublicKeyPtr = std::unique_ptr<Asn1SubjectPublicKey, SubjectPublicKeyDeleter>;

// Key bits of whole octets.  Without the explicit count OpenSSL would derive
// the unused bits from trailing zero bits and drop trailing zero octets.
bool setKeyBits(ASN1_BIT_STRING *bits, const std::uint8_t *keyBits, ZkU32 keyBitsLen) {
    if (ASN1_BIT_STRING_set(bits, const_cast<std::uint8_t *>(keyBits), static_cast<int>(keyBitsLen)) != 1)
        return false;
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    return true;
}

} // namespace

int CorxEncodeSubjectPublicKeyDer(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *params,
                                  ZkU32 paramsLen, const std::uint8_t *keyBits, ZkU32 keyBitsLen, std::uint8_t *out,
                                  ZkU32 outSize, ZkU32 *outLen) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxEncodeSubjectPublicKeyDer");
    if (outLen == nullptr || (oid == nullptr && oidLen != 0) || (keyBits == nullptr && keyBitsLen != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (keyBitsLen > 0x7FFFFFF0u)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    SubjectPublicKeyPtr spki(Asn1SubjectPublicKey_new());
    if (!spki || Asn1ObjectId_set(spki->algId->oid, oid, oidLen) != 1 ||
        Asn1Encoded_setCreate(&spki->algId->params, params, params != nullptr ? paramsLen : 0) != 1 ||
        !setKeyBits(spki->encodedKey, keyBits, keyBitsLen))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);

    const int length = i2d_Asn1SubjectPublicKey(spki.get(), nullptr);
    if (length <= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    *outLen = static_cast<ZkU32>(length);
    if (out == nullptr || outSize < static_cast<ZkU32>(length))
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    unsigned char *p = out;
    if (i2d_Asn1SubjectPublicKey(spki.get(), &p) != length)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    return 0;
}

int CorxDecodeSubjPubKeyCreate(ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, Asn1SubjectPublicKey **out) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxDecodeSubjPubKeyCreate");
    if (out == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    ASN1_VALUE *value = nullptr;
    const int decoded = Asn1DecodeExact(ASN1_ITEM_rptr(Asn1SubjectPublicKey), ber, berLen, &value);
    *out = reinterpret_cast<Asn1SubjectPublicKey *>(value);
    if (decoded == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (decoded < 0)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    return 0;
}
