// ibeprivatekey.cpp - the entry points of IBE private-key derivation: into
// a key object, or as octets into the caller's buffer, through a derive
// implementation of the scheme.
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_ibe_derive.h"
#include "quiblumo/zk_status.h"

namespace {

// Checks the arguments of an IBE key derivation and passes them to the implementation the caller
// supplies. Both entry points use the same selector, and the implementation can tell them apart by
// the key argument: an object to fill, or NULL with an output record in place of the algorithm
// info.
constexpr const char kSource[] = "qbr-core/server/api/ibeprivatekey";

} // namespace

// The key object must be empty, with no type and no data, so a derivation cannot overwrite a key
// already held. The rule reads key's fields and therefore stands after the object check. random is
// passed on unchecked.
extern "C" ZK_EXPORT int ZkDeriveIBEKey(ZkIBEKeyDeriveImpl impl, void *algorithmInfo, ZkParameterObject *params,
                                        ZkRandomObject *random, const unsigned char *identity, ZkU32 identityLength,
                                        ZkKeyObject *key) {
    return qbr::Entry(kSource, "ZkDeriveIBEKey")
        .recordAgainst(params, qbr::ObjectKind::Parameter)
        .notNull(impl)
        .object(params, qbr::ObjectKind::Parameter, ZK_ERROR_NULL_ARG)
        .notNull(identity)
        .check(identityLength != 0, ZK_ERROR_NULL_ARG)
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_NULL_ARG)
        .rule([&] { return key->typeWord == 0 && key->data == nullptr; }, ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](qbr::ErrorSite &) {
            return impl(params, key, random, identity, identityLength, algorithmInfo, ZK_SEL_IBE_KEY_DERIVE);
        });
}

// length must not be NULL, but output and size go to the implementation unchecked.
extern "C" ZK_EXPORT int ZkDeriveIBEKeyData(ZkIBEKeyDeriveImpl impl, void *algorithmInfo, ZkParameterObject *params,
                                            ZkRandomObject *random, const unsigned char *identity,
                                            ZkU32 identityLength, unsigned char *output, ZkU32 size, ZkU32 *length) {
    return qbr::Entry(kSource, "ZkDeriveIBEKeyData")
        .recordAgainst(params, qbr::ObjectKind::Parameter)
        .notNull(impl)
        .object(params, qbr::ObjectKind::Parameter, ZK_ERROR_NULL_ARG)
        .notNull(identity, length)
        .check(identityLength != 0, ZK_ERROR_NULL_ARG)
        .run([&](qbr::ErrorSite &) {
            // Lives on this stack frame, so the implementation may use it only during the call. It
            // carries algorithmInfo along, since the record takes that argument's place.
            ZkIBEKeyDeriveOutput out{algorithmInfo, output, size, length};
            return impl(params, nullptr, random, identity, identityLength, &out, ZK_SEL_IBE_KEY_DERIVE);
        });
}
