// fixed_symkey.h - the body of a key parameter for a symmetric key kind of
// one fixed length held in an ordinary key object (the DUKPT BDK, the
// RUX-KDF key).
//
// Each kind keeps its own exported parameter, length check and source path,
// so that error records name that kind's function and file; only the logic
// lives here.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_types.h"

namespace qbr {

struct FixedSymKeyKind {
    const char *source;        // the kind's kSource
    const char *checkFunction; // the name of its length check
    const char *paramFunction; // the name of its exported key parameter
    std::uint32_t length;      // the one accepted key length in bytes
    std::uint32_t typeWord;    // its ZK_SYM_KEY_ value
};

// The length check: 0 for exactly kind.length bytes, otherwise
// ZK_ERROR_INVALID_KEY_LENGTH recorded under kind.checkFunction.
inline int checkFixedKeyLength(const FixedSymKeyKind &kind, ZkLibCtx *ctx, std::uint32_t length) {
    if (length == kind.length)
        return 0;
    return ErrorSite(ctx, nullptr, kind.source, kind.checkFunction).raise(ZK_ERROR_INVALID_KEY_LENGTH, __LINE__);
}

// The key parameter: ZK_SEL_KEY_PARAM_GET hands out the key's own item
// through info (a ZkItem **); every other selector goes to the setter, which
// loads info (a const ZkItem *) after check and refuses any selector but set.
inline int fixedSymKeyParam(const FixedSymKeyKind &kind, CorxKeyLengthCheck check, ZkKeyObject *key, void *info,
                            ZkU32 selector) {
    // Only a real key object lends its context to the record.
    Entry entry(kind.source, kind.paramFunction);
    entry.recordAgainst(key, ObjectKind::Key);
    if (selector != ZK_SEL_KEY_PARAM_GET) {
        // Set, and every other selector, which the setter refuses with
        // ZK_ERROR_INVALID_TYPE; the setter checks its own arguments.
        return entry.run([&](ErrorSite &err) {
            return err.pass(
                CorxSetSymmetricKey(key, static_cast<const ZkItem *>(info), selector, check, kind.typeWord),
                __LINE__);
        });
    }
    return entry.notNull(key).check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO).run([&](ErrorSite &err) {
        ZkItem *item = nullptr;
        if (int status = CorxGetSymmetricKey(key, &item, kind.typeWord); status != 0)
            return err.pass(status, __LINE__);
        *static_cast<ZkItem **>(info) = item;
        return 0;
    });
}

} // namespace qbr
