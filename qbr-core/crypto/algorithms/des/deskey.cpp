// deskey.cpp - DES and triple-DES key parameters: 576 loads the key bytes
// into the key object and corrects their parity bits, 584 hands back the
// key's own item.
//
// The parity bits (bit 0 of every byte, FIPS 46-3 section 3) never reach the
// key schedule, so a key with wrong parity encrypts exactly as its corrected
// form; the stored copy is corrected so that what is read back or encoded is
// always a well-formed DES key.  The caller's bytes are not touched.
#include "qbr-core/crypto/algorithms/des/des.h"
#include "qbr-core/crypto/algorithms/des/des_family.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/object_kinds.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace qbr::des {

int DESCheckKeyLen(ZkLibCtx *, std::uint32_t length, std::uint32_t) { return checkKeyLength(length); }

int TDESCheckKeyLen(ZkLibCtx *, std::uint32_t length, std::uint32_t) { return checkTripleKeyLength(length); }

} // namespace qbr::des

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/des/deskey";

// Sets the parity of the key object's own copy of its bytes.
void CorxSetDESParity(ZkKeyObject *key) {
    auto *item = static_cast<ZkItem *>(key->data);
    if (item != nullptr && item->data != nullptr)
        qbr::des::setOddParity(item->data, item->len);
}

int keyParam(ZkKeyObject *key, void *info, ZkU32 selector, CorxKeyLengthCheck check, std::uint32_t kind,
             const char *function) {
    return qbr::Entry(kSource, function)
        .recordAgainst(key)
        .notNull(key)
        .check(qbr::isKeyObject(key), ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](qbr::ErrorSite &err) {
            if (selector == ZK_SEL_KEY_PARAM_SET) {
                if (int status = CorxSetSymmetricKey(key, static_cast<const ZkItem *>(info), selector, check, kind);
                    status != 0)
                    return err.pass(status, __LINE__);
                CorxSetDESParity(key);
                qbr::header(key)->typeWord |= qbr::kFlagSetUp;
                return 0;
            }
            if (selector == ZK_SEL_KEY_PARAM_GET) {
                if (info == nullptr)
                    return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
                ZkItem *item = nullptr;
                if (int status = CorxGetSymmetricKey(key, &item, kind); status != 0)
                    return err.pass(status, __LINE__);
                *static_cast<ZkItem **>(info) = item;
                return 0;
            }
            return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
        });
}

} // namespace

extern "C" ZK_EXPORT int ZkKeyParamDES(ZkKeyObject *key, void *info, ZkU32 selector) {
    return keyParam(key, info, selector, qbr::des::DESCheckKeyLen, ZK_SYM_KEY_DES, "ZkKeyParamDES");
}

extern "C" ZK_EXPORT int ZkKeyParamTripleDES(ZkKeyObject *key, void *info, ZkU32 selector) {
    return keyParam(key, info, selector, qbr::des::TDESCheckKeyLen, ZK_SYM_KEY_TRIPLE_DES, "ZkKeyParamTripleDES");
}
