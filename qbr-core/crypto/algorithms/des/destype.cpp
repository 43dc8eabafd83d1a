// destype.cpp - DES (FIPS 46-3) as a block cipher of the block-cipher class:
// block length 8, subtype ZK_CIPHER_SUBTYPE_DES, keys of type ZK_SYM_KEY_DES.
// The rounds are the library's own (desimpl.cpp); what the two DES ciphers
// share is in des_family.h.
#include "qbr-core/crypto/algorithms/des/des_family.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "quiblumo/zk_block_cipher.h"

namespace {

struct DESTraits {
    using Core = qbr::des::Cipher;
    static constexpr const char *kSource = "qbr-core/crypto/algorithms/des/destype";
    static constexpr const char *kImplName = "ZkAlgorithmImplDES";
    static constexpr const char *kSetterName = "CorxBlockAlgSetDes";
    static constexpr const char *kEncryptInitName = "DESEncryptInit";
    static constexpr const char *kDecryptInitName = "DESDecryptInit";
    static constexpr std::uint8_t kSubtype = ZK_CIPHER_SUBTYPE_DES;
    static constexpr std::uint32_t kKeyType = ZK_SYM_KEY_DES;
    static constexpr ZkKeyParam kKeyParam = ZkKeyParamDES;
};

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmImplDES(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return qbr::Entry(DESTraits::kSource, DESTraits::kImplName)
        .recordAgainst(object == nullptr ? nullptr : *object)
        .run([&](qbr::ErrorSite &) { return qbr::des::Family<DESTraits>::implement(object, info, selector); });
}
