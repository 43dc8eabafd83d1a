// prefixalgid.cpp - the coder of the prefix cipher identifier
// ({arc}.4.1.3).  The cipher takes the BRCW info record with AES.
#include "qbr-core/crypto/algorithms/prefix/prefix.h"
#include "qbr-core/providers/der/algorithms/fpealgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_prefix.h"

namespace {

// The object variant byte of the prefix cipher (zk_prefix.h).
constexpr std::uint8_t kPrefixVariantByte = 0x92;

ZkU32 prefixVariant(ZkAlgorithmObject *cipher) {
    return qbr::fpeCipherOwnOf<CorxPrefixOwn>(qbr::fpeCipherCtxOf(cipher))->variant;
}

constexpr qbr::der::FpeCoderTraits kPrefix{"ZkDerCoderPrefixCipher",
                                            &qbr::oid::kFpePrefix,
                                            ZK_DER_TYPE_PREFIX_CIPHER,
                                            ZK_CIPHER_SUBTYPE_PREFIX,
                                            kPrefixVariantByte,
                                            ZkAlgorithmImplPrefixCipher,
                                            qbr::der::FpeInfoKind::BRCW,
                                            ZkAlgorithmImplAES,
                                            ZkKeyParamAES,
                                            prefixVariant};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderPrefixCipher(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::fpeAlgIdCoder(kPrefix, info, object, selector);
}
