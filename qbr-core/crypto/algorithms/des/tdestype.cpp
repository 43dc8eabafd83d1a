// tdestype.cpp - three-key triple DES in EDE form (NIST SP 800-67 keying
// option 1, ANSI X9.52) as a block cipher of the block-cipher class: block
// length 8, subtype ZK_CIPHER_SUBTYPE_TRIPLE_DES, keys of type
// ZK_SYM_KEY_TRIPLE_DES.  The rounds are the library's own (desimpl.cpp);
// what the two DES ciphers share is in des_family.h.
#include "qbr-core/crypto/algorithms/des/des_family.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "quiblumo/zk_block_cipher.h"

namespace {

struct TripleDESTraits {
    using Core = qbr::des::TripleCipher;
    static constexpr const char *kSource = "qbr-core/crypto/algorithms/des/tdestype";
    static constexpr const char *kImplName = "ZkAlgorithmImpl3DESEDE";
    static constexpr const char *kSetterName = "CorxBlockAlgSetTripleDesEde";
    static constexpr const char *kEncryptInitName = "TripleDesEdeEncryptInit";
    static constexpr const char *kDecryptInitName = "TripleDesEdeDecryptInit";
    static constexpr std::uint8_t kSubtype = ZK_CIPHER_SUBTYPE_TRIPLE_DES;
    static constexpr std::uint32_t kKeyType = ZK_SYM_KEY_TRIPLE_DES;
    static constexpr ZkKeyParam kKeyParam = ZkKeyParamTripleDES;
};

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmImpl3DESEDE(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return qbr::Entry(TripleDESTraits::kSource, TripleDESTraits::kImplName)
        .recordAgainst(object == nullptr ? nullptr : *object)
        .run([&](qbr::ErrorSite &) { return qbr::des::Family<TripleDESTraits>::implement(object, info, selector); });
}
