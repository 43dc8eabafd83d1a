// aesalgid.cpp - the coders of the NIST AES identifiers
// (2.16.840.1.101.3.4.1.n, RFC 3565): ECB, CBC, OFB and CFB for 128, 192
// and 256-bit keys.  CBC has two coders per key size over one identifier:
// the PKCS#5 padded form (the one the default coder list holds, since CMS
// content is padded so) and the unpadded form.
#include <array>
#include <cstdint>

#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/blockalgid.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"

namespace {

constexpr ZkU32 kEcb = ZK_FEEDBACK_NONE | ZK_VARIANT_NO_PADDING;
constexpr ZkU32 kCbc = ZK_FEEDBACK_CBC | ZK_VARIANT_NO_PADDING;
constexpr ZkU32 kCbcPadded = ZK_FEEDBACK_CBC | ZK_VARIANT_PKCS5_PADDING;
constexpr ZkU32 kOfb = ZK_FEEDBACK_OFB | ZK_VARIANT_NO_PADDING;
constexpr ZkU32 kCfb = ZK_FEEDBACK_CFB | ZK_VARIANT_NO_PADDING;

template <std::size_t N>
constexpr CorxBlockCipherDescriptor aes(const std::array<std::uint8_t, N> &oid, ZkU32 typeCode, ZkU32 modeCode,
                                        ZkU32 keyBits) {
    return {oid.data(), static_cast<ZkU32>(N), typeCode, ZK_CIPHER_SUBTYPE_AES, modeCode, keyBits,
            ZkAlgorithmImplAES, ZkKeyParamAES};
}

constexpr CorxBlockCipherDescriptor kAES128ECB = aes(qbr::oid::kAes128Ecb, ZK_DER_TYPE_AES128_ECB, kEcb, 128);
constexpr CorxBlockCipherDescriptor kAES128CBC = aes(qbr::oid::kAes128Cbc, ZK_DER_TYPE_AES128_CBC, kCbc, 128);
constexpr CorxBlockCipherDescriptor kPkcs7AES128CBC =
    aes(qbr::oid::kAes128Cbc, ZK_DER_TYPE_AES128_CBC, kCbcPadded, 128);
constexpr CorxBlockCipherDescriptor kAES128OFB = aes(qbr::oid::kAes128Ofb, ZK_DER_TYPE_AES128_OFB, kOfb, 128);
constexpr CorxBlockCipherDescriptor kAES128CFB = aes(qbr::oid::kAes128Cfb, ZK_DER_TYPE_AES128_CFB, kCfb, 128);
constexpr CorxBlockCipherDescriptor kAES192ECB = aes(qbr::oid::kAes192Ecb, ZK_DER_TYPE_AES192_ECB, kEcb, 192);
constexpr CorxBlockCipherDescriptor kAES192CBC = aes(qbr::oid::kAes192Cbc, ZK_DER_TYPE_AES192_CBC, kCbc, 192);
constexpr CorxBlockCipherDescriptor kPkcs7AES192CBC =
    aes(qbr::oid::kAes192Cbc, ZK_DER_TYPE_AES192_CBC, kCbcPadded, 192);
constexpr CorxBlockCipherDescriptor kAES192OFB = aes(qbr::oid::kAes192Ofb, ZK_DER_TYPE_AES192_OFB, kOfb, 192);
constexpr CorxBlockCipherDescriptor kAES192CFB = aes(qbr::oid::kAes192Cfb, ZK_DER_TYPE_AES192_CFB, kCfb, 192);
constexpr CorxBlockCipherDescriptor kAES256ECB = aes(qbr::oid::kAes256Ecb, ZK_DER_TYPE_AES256_ECB, kEcb, 256);
constexpr CorxBlockCipherDescriptor kAES256CBC = aes(qbr::oid::kAes256Cbc, ZK_DER_TYPE_AES256_CBC, kCbc, 256);
constexpr CorxBlockCipherDescriptor kPkcs7AES256CBC =
    aes(qbr::oid::kAes256Cbc, ZK_DER_TYPE_AES256_CBC, kCbcPadded, 256);
constexpr CorxBlockCipherDescriptor kAES256OFB = aes(qbr::oid::kAes256Ofb, ZK_DER_TYPE_AES256_OFB, kOfb, 256);
constexpr CorxBlockCipherDescriptor kAES256CFB = aes(qbr::oid::kAes256Cfb, ZK_DER_TYPE_AES256_CFB, kCfb, 256);

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderAES128ECB(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES128ECB", kAES128ECB, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderAES128CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES128CBC", kAES128CBC, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderPkcs7AES128CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderPkcs7AES128CBC", kPkcs7AES128CBC, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderAES128OFB(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES128OFB", kAES128OFB, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderAES128CFB(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES128CFB", kAES128CFB, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderAES192ECB(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES192ECB", kAES192ECB, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderAES192CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES192CBC", kAES192CBC, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderPkcs7AES192CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderPkcs7AES192CBC", kPkcs7AES192CBC, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderAES192OFB(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES192OFB", kAES192OFB, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderAES192CFB(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES192CFB", kAES192CFB, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderAES256ECB(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES256ECB", kAES256ECB, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderAES256CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES256CBC", kAES256CBC, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderPkcs7AES256CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderPkcs7AES256CBC", kPkcs7AES256CBC, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderAES256OFB(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES256OFB", kAES256OFB, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderAES256CFB(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderAES256CFB", kAES256CFB, info, object, selector);
}
