// ecdsakeytype.cpp - the ECDSA key parameters: loading and reading public
// and private keys, and the key's size word.
#include "qbr-core/crypto/algorithms/ecdsa/ecdsa_key.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Sets and reads the key material of an ECDSA key object, with the selector choosing between the
// two. A set checks the caller's info, gathers it in a LoadRequest and leaves the filling of the
// key object to loadKey; it needs a key that holds nothing yet and already has its mpCtx. A get
// hands out a pointer into the key data held by the key object, so the result is good only while
// the key keeps that data. The size word can be read but not set.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/ecdsa/ecdsakeytype";

using qbr::ErrorSite;
using qbr::ObjectKind;

// Either sign is enough. ZkKeyPairGenECDSA gives a key a typeWord without setting its data, and
// such a prepared key must refuse a parameter set as well.
bool isLoaded(const ZkKeyObject *key) { return key->typeWord != 0 || key->data != nullptr; }

// Both coordinates present and non-empty (their values are checked by the
// load).
bool hasPoint(const ZkECPointInfo &q) {
    return q.x.data != nullptr && q.x.len != 0 && q.y.data != nullptr && q.y.len != 0;
}

// The set, then the get, of the public and private parameters share their
// entry: the key, the selector, a loaded key on set.
qbr::Entry keyEntry(const char *function, const ZkKeyObject *key, ZkU32 selector) {
    qbr::Entry entry(kSource, function);
    // The set rule is a lambda because it reads key, which must not be touched before the object
    // check has accepted it. A get passes this rule even on an empty key and fails later, when no
    // key data is found.
    entry.object(key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector == ZK_SEL_KEY_PARAM_SET || selector == ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return selector != ZK_SEL_KEY_PARAM_SET || !isLoaded(key); }, ZK_ERROR_INVALID_SET);
    return entry;
}

} // namespace

extern "C" ZK_EXPORT int ZkKeyParamECDSAPublic(ZkKeyObject *key, void *info, ZkU32 selector) {
    if (selector == ZK_SEL_KEY_PARAM_GET) {
        return keyEntry("CorxKeyGetEcdsaPublic", key, selector)
            .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
            .run([&](ErrorSite &err) {
                // The key data stores its info in the private form. The public get casts that
                // address, so ZkECDSAPublicKeyInfo has to match the start of the private
                // structure.
                qbr::ecdsa::KeyData *data = qbr::ecdsa::keyDataOf(key, false);
                if (data == nullptr)
                    return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
                *static_cast<ZkECDSAPublicKeyInfo **>(info) = reinterpret_cast<ZkECDSAPublicKeyInfo *>(&data->info);
                return 0;
            });
    }
    // Every selector other than get arrives here, unknown ones included; keyEntry turns those away
    // with ZK_ERROR_INVALID_TYPE.
    const auto *request = static_cast<const ZkECDSAPublicKeyInfo *>(info);
    return keyEntry("ZkKeyParamECDSAPublic", key, selector)
        .rule(
            [&] {
                return request != nullptr && qbr::ecdsa::findCurve(request->size) != nullptr &&
                       hasPoint(request->Q);
            },
            ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return key->mpCtx != nullptr; }, ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](ErrorSite &err) {
            // Only the size and the point are filled in, so the load sees a key without d.
            qbr::ecdsa::LoadRequest load;
            load.sizeWord = request->size;
            load.Q = &request->Q;
            return err.pass(qbr::ecdsa::loadKey(err, key, load), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkKeyParamECDSAPrivate(ZkKeyObject *key, void *info, ZkU32 selector) {
    if (selector == ZK_SEL_KEY_PARAM_GET) {
        return keyEntry("CorxKeyGetEcdsaPrivate", key, selector)
            .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
            .run([&](ErrorSite &err) {
                qbr::ecdsa::KeyData *data = qbr::ecdsa::keyDataOf(key, true);
                if (data == nullptr)
                    return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
                *static_cast<ZkECDSAPrivateKeyInfo **>(info) = &data->info;
                return 0;
            });
    }
    // Here d must be present, but Q is not tested with hasPoint: it is passed on as given, empty
    // or not. loadKey can work from d alone, as key generation does.
    const auto *request = static_cast<const ZkECDSAPrivateKeyInfo *>(info);
    return keyEntry("ZkKeyParamECDSAPrivate", key, selector)
        .rule(
            [&] {
                return request != nullptr && qbr::ecdsa::findCurve(request->size) != nullptr &&
                       request->d.data != nullptr && request->d.len != 0;
            },
            ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return key->mpCtx != nullptr; }, ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](ErrorSite &err) {
            qbr::ecdsa::LoadRequest load;
            load.sizeWord = request->size;
            load.Q = &request->Q;
            load.d = request->d.data;
            load.dLength = request->d.len;
            return err.pass(qbr::ecdsa::loadKey(err, key, load), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkKeyParamECDSASecuritySize(ZkKeyObject *key, void *out, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkKeyParamECDSASecuritySize")
        .object(key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector != ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(selector == ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .check(out != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            // The caller receives the address of the key data through out, not a number, so out
            // must point to a pointer.
            qbr::ecdsa::KeyData *data = qbr::ecdsa::keyDataOf(key, false);
            if (data == nullptr)
                return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
            *static_cast<void **>(out) = data;
            return 0;
        });
}
