// bdkey.cpp - the DUKPT base derivation key (BDK, ANSI X9.24-3): 16 bytes
// held in an ordinary key object.
//
// No cipher runs with this key; the library only stores, fetches and encodes
// it.  Its type word keeps it apart from AES keys of the same length, so that
// a BDK can never be handed to AES by mistake (and vice versa).
#include "qbr-core/crypto/algorithms/dukpt/bdkey.h"

#include "qbr-core/crypto/object/fixed_symkey.h"
#include "quiblumo/zk_kdf_keys.h"

namespace {

constexpr qbr::FixedSymKeyKind kBDK{"qbr-core/crypto/algorithms/dukpt/bdkey", "BDKCheckKeyLen", "ZkKeyParamDUKPTBDK",
                                    16, ZK_SYM_KEY_DUKPT_BDK};

} // namespace

int BDKCheckKeyLen(ZkLibCtx *ctx, std::uint32_t length, std::uint32_t) {
    return qbr::checkFixedKeyLength(kBDK, ctx, length);
}

extern "C" ZK_EXPORT int ZkKeyParamDUKPTBDK(ZkKeyObject *key, void *info, ZkU32 selector) {
    return qbr::fixedSymKeyParam(kBDK, BDKCheckKeyLen, key, info, selector);
}
