// tarnixobj.cpp - life of the secure-file object: creation, the last
// release and the parameter entries.
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/object_create.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Creates a secure-file object on top of the generic object layer, lets an optional implementation
// fill it, and tears down what it holds. Creation hands destroyTarnix to CorxCreateObject, and
// that callback leads to CorxDestroyTarnixObject, which clears the Tarnix fields before the base
// object goes. The set and get entries share one pattern: they check the object, follow a PDF
// object to its inner one, and otherwise call the caller's parameter function with a selector that
// tells set from get.
constexpr const char kSource[] = "qbr-core/ibe/api/tarnix";

using qbr::ErrorSite;

// The cast reinterprets the slot, not the pointer inside it, so it holds only while the ZkObject
// base sits at the very start of ZkTarnixObject.
int destroyTarnix(ZkObject **slot) {
    auto *object = reinterpret_cast<ZkTarnixObject **>(slot);
    return CorxDestroyTarnixObject(object);
}

} // namespace

int CorxDestroyTarnixObject(ZkTarnixObject **slot) {
    if (slot == nullptr || *slot == nullptr)
        return 0;
    ZkTarnixObject *object = *slot;
    // Fetched while the object is still whole, because wipeFree below needs it.
    ZkMemoryCtx *memory = qbr::tarnix::memoryOf(object);
    ZkDestroyPkcs7Object(&object->signedData);
    ZkDestroyPkcs7Object(&object->envelopedData);
    ZkDestroyAlgorithmObject(&object->coder);
    qbr::wipeFree(memory, object->contentType);
    object->contentType = nullptr;
    object->contentTypeLen = 0;
    // The callback still receives a live base object, but the PKCS7 objects, the coder and the
    // content type have been torn down by now, so it must not rely on them. A context without a
    // destroy function is only forgotten here, not freed.
    if (object->implCtxDestroy != nullptr && object->implCtx != nullptr)
        object->implCtxDestroy(object, object->implCtx);
    object->implCtx = nullptr;
    object->implCtxDestroy = nullptr;
    // CorxDestroyObject wants the address of a base pointer, so it gets a copy; the caller's slot
    // is then cleared whatever status comes back.
    ZkObject *base = object;
    const int status = CorxDestroyObject(&base);
    *slot = nullptr;
    return status;
}

extern "C" ZK_EXPORT int ZkCreateTarnixObject(ZkLibCtx *ctx, ZkTarnixImpl impl, void *info, ZkTarnixObject **object) {
    if (object != nullptr)
        *object = nullptr;
    return qbr::Entry(kSource, "ZkCreateTarnixObject").recordInto(ctx).notNull(object).context(ctx).run(
        [&](ErrorSite &err) {
            ZkObject *made = nullptr;
            // The size asked for is that of the whole ZkTarnixObject, which is what makes the
            // later downcasts of made valid.
            if (int status = CorxCreateObject(ctx, &made, sizeof(ZkTarnixObject),
                                              qbr::kindWord(qbr::ObjectKind::Tarnix), destroyTarnix);
                status != 0)
                return err.raise(status, __LINE__);
            if (impl != nullptr) {
                // The implementation fills a pointer of its own; made stays
                // the object to hand out or destroy.
                auto *filling = static_cast<ZkTarnixObject *>(made);
                // If the implementation fails, the half-filled object is released here and *object
                // keeps the null written at the start.
                if (int status = impl(&filling, info, ZK_SEL_TARNIX_PARAM_SET); status != 0) {
                    ZkReleaseObjectReference(&made);
                    return err.pass(status, __LINE__);
                }
            }
            *object = static_cast<ZkTarnixObject *>(made);
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkDestroyTarnixObject(ZkTarnixObject **object) {
    return qbr::destroyObjectOfKind(kSource, "ZkDestroyTarnixObject", object, qbr::ObjectKind::Tarnix,
                                    ZK_ERROR_INVALID_TARNIX_OBJ);
}

extern "C" ZK_EXPORT int ZkSetTarnixParam(ZkTarnixObject *object, ZkTarnixParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetTarnixParam")
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object, param)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_TARNIX_OBJ)
        .run([&](ErrorSite &err) {
            // A PDF object's parameters are its inner object's.
            if (ZkTarnixObject *inner = qbr::tarnix::pdfInner(object); inner != nullptr)
                return err.pass(ZkSetTarnixParam(inner, param, info), __LINE__);
            return err.pass(param(object, info, ZK_SEL_TARNIX_PARAM_SET), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkGetTarnixParam(ZkTarnixObject *object, ZkTarnixParam param, void **answer) {
    // *answer is left as it is: the attribute parameters read their request
    // from it.
    return qbr::Entry(kSource, "ZkGetTarnixParam")
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object, param, answer)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_TARNIX_OBJ)
        .run([&](ErrorSite &err) {
            // The call goes back through the public entry, so the inner object gets the same kind
            // check, and a PDF object inside another would be followed one level per call.
            if (ZkTarnixObject *inner = qbr::tarnix::pdfInner(object); inner != nullptr)
                return err.pass(ZkGetTarnixParam(inner, param, answer), __LINE__);
            return err.pass(param(object, answer, ZK_SEL_TARNIX_PARAM_GET), __LINE__);
        });
}
