// ibepubkey_param.cpp - CorxKeyParamIBEIdPublic: the IBE public key of an
// identity set through the key-parameter interface.
#include "qbr-core/ibe/api/ibepubkey_param.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Sets an identity's IBE public key into an empty key object. The call goes through an ordered
// chain of checks, where later rules read fields of a key that the earlier ones have accepted, and
// ends by handing the info's identity, encoding version and contexts to ZkBuildIBEPublicKey, which
// fills the key.
constexpr const char kSource[] = "qbr-core/ibe/ibekeys/ibepubkeyid";

bool knownRequest(ZkU32 request) { return request == 1 || request == 2 || request == ZK_ID_VERSION_DEFAULT; }

} // namespace

int CorxKeyParamIBEIdPublic(ZkKeyObject *key, void *info, ZkU32 selector) {
    // The cast comes before info is checked, so given must not be read until the rule below has
    // tested it.
    const auto *given = static_cast<const ZkIBEIdPublicKeyInfo *>(info);
    return qbr::Entry(kSource, "CorxKeyParamIBEIdPublic")
        .notNull(key)
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector == ZK_SEL_KEY_PARAM_SET || selector == ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .check(selector == ZK_SEL_KEY_PARAM_SET, ZK_ERROR_GET_INFO_UNAVAILABLE)
        .rule([&] { return key->typeWord == 0; }, ZK_ERROR_INVALID_SET)
        .rule([&] { return key->mpCtx != nullptr; }, ZK_ERROR_INVALID_KEY_OBJ)
        .rule([&] {
            // The NULL test has to stay first, since the other two read through given; run relies
            // on this rule for the identity it passes on.
            return given != nullptr && knownRequest(given->encodingRequest) &&
                   qbr::isKind(reinterpret_cast<ZkObject *>(given->identity), qbr::ObjectKind::Identity);
        },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](qbr::ErrorSite &err) {
            return err.pass(ZkBuildIBEPublicKey(given->identity, static_cast<int>(given->encodingRequest),
                                                given->policy, given->storage, given->transport, key),
                            __LINE__);
        });
}
