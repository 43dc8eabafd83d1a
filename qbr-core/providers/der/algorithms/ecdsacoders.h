// ecdsacoders.h - the tables the ECDSA coders share: signature identifiers
// and the DER of each curve's algorithm parameters.
#ifndef QBR_PROVIDERS_DER_ALGORITHMS_ECDSACODERS_H
#define QBR_PROVIDERS_DER_ALGORITHMS_ECDSACODERS_H

#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_ecdsa.h"

namespace qbr::ecdsader {

// An ECDSA signature AlgorithmIdentifier, parameters absent.
struct SignatureId {
    const char *coderName;
    const std::uint8_t *oid;
    ZkU32 oidLen;
    const std::uint8_t *der; // SEQUENCE { oid }
    ZkU32 derLen;
    ZkU32 typeCode;
    ZkAlgorithmImpl digestImpl;
    ZkU32 digestKind;
};

inline constexpr std::uint8_t kSha1Der[] = {0x30, 0x09, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01};
inline constexpr std::uint8_t kSha224Der[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                              0xCE, 0x3D, 0x04, 0x03, 0x01};
inline constexpr std::uint8_t kSha256Der[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                              0xCE, 0x3D, 0x04, 0x03, 0x02};

inline const SignatureId kSignatureIds[] = {
    {"ZkDerCoderECDSAwSHA1", oid::kEcdsaSha1.data(), oid::kEcdsaSha1.size(), kSha1Der, sizeof(kSha1Der),
     ZK_DER_TYPE_ECDSA_SHA1, ZkAlgorithmImplSHA1, ZK_DIGEST_ID_SHA1},
    {"ZkDerCoderECDSAwSHA224", oid::kEcdsaSha224.data(), oid::kEcdsaSha224.size(), kSha224Der, sizeof(kSha224Der),
     ZK_DER_TYPE_ECDSA_SHA224, ZkAlgorithmImplSHA224, ZK_DIGEST_ID_SHA224},
    {"ZkDerCoderECDSAwSHA256", oid::kEcdsaSha256.data(), oid::kEcdsaSha256.size(), kSha256Der, sizeof(kSha256Der),
     ZK_DER_TYPE_ECDSA_SHA256, ZkAlgorithmImplSHA256, ZK_DIGEST_ID_SHA256},
};

// A curve as the key coders write and read it: the named-curve parameters
// (its OBJECT IDENTIFIER, RFC 5480 section 2.1.1) and the form bound to its
// signature identifier, SEQUENCE { curve, SEQUENCE { SEQUENCE { signature
// OID, NULL } } }.
struct CurveDer {
    std::int32_t sizeWord;
    ZkU32 length; // v
    const std::uint8_t *named;
    ZkU32 namedLen;
    const std::uint8_t *bound;
    ZkU32 boundLen;
    const SignatureId *signature;
};

inline constexpr std::uint8_t kP192Named[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01};
inline constexpr std::uint8_t kP192Bound[] = {0x30, 0x19, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
                                              0x03, 0x01, 0x01, 0x30, 0x0D, 0x30, 0x0B, 0x06, 0x07,
                                              0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01, 0x05, 0x00};
inline constexpr std::uint8_t kP224Named[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21};
inline constexpr std::uint8_t kP224Bound[] = {0x30, 0x17, 0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21,
                                              0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                              0xCE, 0x3D, 0x04, 0x03, 0x01, 0x05, 0x00};
inline constexpr std::uint8_t kP256Named[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
inline constexpr std::uint8_t kP256Bound[] = {0x30, 0x1A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03,
                                              0x01, 0x07, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86,
                                              0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02, 0x05, 0x00};

inline const CurveDer kCurves[] = {
    {ZK_ECDSA_P192, 24, kP192Named, sizeof(kP192Named), kP192Bound, sizeof(kP192Bound), &kSignatureIds[0]},
    {ZK_ECDSA_P224, 28, kP224Named, sizeof(kP224Named), kP224Bound, sizeof(kP224Bound), &kSignatureIds[1]},
    {ZK_ECDSA_P256, 32, kP256Named, sizeof(kP256Named), kP256Bound, sizeof(kP256Bound), &kSignatureIds[2]},
};

// Equal byte strings: the same length, then the same octets by the library
// context's compare function (memcmp when no context is known).
inline bool sameBytes(ZkLibCtx *ctx, const std::uint8_t *a, ZkU32 aLen, const std::uint8_t *b, ZkU32 bLen) {
    if (aLen != bLen)
        return false;
    if (qbr::isLibCtx(ctx))
        return ctx->memory->Memcmp(a, b, aLen, ctx->memory) == 0;
    return std::memcmp(a, b, aLen) == 0;
}

} // namespace qbr::ecdsader

#endif
