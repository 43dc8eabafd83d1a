// ruxkdfkey.cpp - the RUX-KDF key: 32 bytes held in an ordinary key object.
//
// No cipher runs with this key; the library only stores, fetches and encodes
// it.  Its type word keeps it apart from AES keys of the same length, so that
// a RUX-KDF key can never be handed to AES by mistake (and vice versa).
#include "qbr-core/crypto/algorithms/ruxkdf/ruxkdfkey.h"

#include "qbr-core/crypto/object/fixed_symkey.h"
#include "quiblumo/zk_kdf_keys.h"

namespace {

constexpr qbr::FixedSymKeyKind kRUXKDF{"qbr-core/crypto/algorithms/ruxkdf/ruxkdfkey", "RUXKDFCheckKeyLen",
                                       "ZkKeyParamRUXKDF", 32, ZK_SYM_KEY_RUX_KDF};

} // namespace

int RUXKDFCheckKeyLen(ZkLibCtx *ctx, std::uint32_t length, std::uint32_t) {
    return qbr::checkFixedKeyLength(kRUXKDF, ctx, length);
}

extern "C" ZK_EXPORT int ZkKeyParamRUXKDF(ZkKeyObject *key, void *info, ZkU32 selector) {
    return qbr::fixedSymKeyParam(kRUXKDF, RUXKDFCheckKeyLen, key, info, selector);
}
