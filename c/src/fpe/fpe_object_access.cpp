// fpe_object_access.cpp - access to one value through a Lumo FPE object:
// the first value of an eFPE access object binds it, a value of another
// key number goes through a sibling object bound to that number.
#include "c/src/fpe/fpe_internal.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/qj_errors.h"

namespace {

// Decrypts one value through an FPE object, choosing the object whose key number matches the
// value. The public calls lead to one guarded entry, which refreshes the object, binds it if this
// is its first access, and otherwise compares key numbers. A match goes straight to the shared
// value helper; a mismatch goes to a sibling, which is found in the object's chain or built from
// its stored creation parameters and runs through the same entry. The chain belongs to the object
// and grows during access calls.
constexpr char kSource[] = "c/src/fpe/fpe_object_access";
constexpr char kAccess[] = "QxintFPEObjectAccessWithLength_withKeyNum";
constexpr char kDelegate[] = "QxintFPEObjectAccess_delegateToKeyNumSibling";

// Runs the value through the sibling bound to keyNumber.  A new sibling is
// an access object whose first value binds it; it joins the chain only
// once bound, so a value with a forged key number leaves nothing behind.
int throughSibling(QxFPEObject *obj, ZkU32 keyNumber, const unsigned char *input, ZkU32 inputLen,
                   unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen) {
    QjLibCtx *libCtx = qx::ownerOf(obj);
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    // Only siblings already bound to this number qualify. Passing the number on saves the sibling
    // from reading it out of the value again.
    for (QxFPEObject *s = obj->nextSibling; s != nullptr; s = s->nextSibling)
        if (s->initialised != 0 && s->keyNumber == keyNumber) {
            const int status =
                QxintFPEObjectAccessWithLength_withKeyNum(s, input, inputLen, output, outputSize, outputLen, keyNumber);
            if (status != 0 && status != QJ_ERROR_BUFFER_TOO_SMALL)
                qx::logPass(ctx, status, kDelegate, __LINE__, nullptr);
            return status;
        }
    QxFPEObject *sibling = nullptr;
    int status = QxBuildFPDecryptor(libCtx, obj->charsetDescriptor, obj->identity, obj->formatName, obj->options,
                                    &obj->auth, &sibling);
    if (status != 0)
        return qx::logPass(ctx, status, kDelegate, __LINE__, nullptr);
    // The new sibling is not yet initialised, so this call binds it from the value itself and
    // replaces the number passed in. That is why the number it ended up with is compared below.
    status = QxintFPEObjectAccessWithLength_withKeyNum(sibling, input, inputLen, output, outputSize, outputLen,
                                                       keyNumber);
    // The test looks at the binding and not at status: a sibling that bound correctly but found
    // the output too small is kept, and the retry with a larger buffer finds it in the chain.
    if (sibling->initialised != 0 && sibling->keyNumber == keyNumber) {
        // Inserted directly behind the object: with object 3 already linked to sibling 5, a new
        // sibling 7 gives 3, 7, 5.
        sibling->nextSibling = obj->nextSibling;
        obj->nextSibling = sibling;
    } else {
        QxDestroyFPEObject(&sibling);
    }
    // A too-small buffer is an ordinary answer that tells the caller the needed length, so it is
    // not logged as a failure.
    if (status != 0 && status != QJ_ERROR_BUFFER_TOO_SMALL)
        qx::logPass(ctx, status, kDelegate, __LINE__, nullptr);
    return status;
}

int access(QxFPEObject *obj, const unsigned char *input, ZkU32 inputLen, unsigned char *output, ZkU32 outputSize,
           ZkU32 *outputLen, ZkU32 keyNumber) {
    QjLibCtx *libCtx = qx::ownerOf(obj);
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    // Has to come first, because the decisions below depend on the initialised state and key
    // number that the object has after the refresh.
    if (int status = qj_FPERefresh(obj); status != 0)
        return status;
    if (obj->initialised == 0 && obj->mode == QX_FPE_MODE_ACCESS) {
        if (int status = qx::fpe::bindDeferred(obj, input, inputLen, kAccess); status != 0)
            return status;
        // From here on the number the object was just bound to counts, whatever the caller passed,
        // so a first access does not go on to a sibling.
        keyNumber = obj->keyNumber;
    } else if (obj->keyNumber != 0) {
        // Zero means that the caller does not know the number and it must be read from the value.
        // An object bound to 3 that reads 5 here sends the value to a sibling; if it reads 3, it
        // carries on with its own toolkit object. Objects whose own number is 0 skip this whole
        // branch.
        if (keyNumber == 0) {
            if (int status = qx::fpe::embeddedKeyNumber(libCtx, obj->fpe, input, inputLen, &keyNumber, kAccess);
                status != 0)
                return status;
            if (keyNumber == 0)
                return qx::logNew(ctx, QJ_ERROR_LOGIC, kAccess, __LINE__, qx::fpe::kInternalError);
        }
        if (keyNumber != obj->keyNumber)
            return throughSibling(obj, keyNumber, input, inputLen, output, outputSize, outputLen);
    }
    // The final false marks an object call, where packed values are as long as their input instead
    // of being sized from the digit count.
    const qx::fpe::ValueShape shape{obj->format, obj->sign, obj->bytes, obj->digits, false};
    const int status = qx::fpe::accessValue(libCtx, obj->fpe, shape, input, inputLen, output, outputSize, outputLen,
                                            keyNumber, kAccess);
    if (status == 0)
        qj_clearErrorStack(libCtx);
    return status;
}

} // namespace

extern "C" ZK_EXPORT int QxintFPEObjectAccessWithLength_withKeyNum(QxFPEObject *obj, const unsigned char *input,
                                                                   ZkU32 inputLen, unsigned char *output,
                                                                   ZkU32 outputSize, ZkU32 *outputLen,
                                                                   ZkU32 keyNumber) {
    // Cleared before the argument checks, so that a rejected call also leaves a length of 0.
    if (outputLen != nullptr)
        *outputLen = 0;
    if (obj == nullptr || input == nullptr || output == nullptr || outputLen == nullptr || !qx::isLiveFPEObject(obj))
        return QJ_ERROR_NULL_ARG;
    const qbr::ErrorSite site(qx::toolkitOfObject(obj), nullptr, kSource, kAccess);
    return qbr::guarded(site, [&] { return access(obj, input, inputLen, output, outputSize, outputLen, keyNumber); });
}

extern "C" ZK_EXPORT int QxFPEObjectAccessWithLength(QxFPEObject *obj, const unsigned char *ciphertext,
                                                     ZkU32 ciphertextLen, unsigned char *plaintext,
                                                     ZkU32 plaintextSize, ZkU32 *plaintextLen) {
    return QxintFPEObjectAccessWithLength_withKeyNum(obj, ciphertext, ciphertextLen, plaintext, plaintextSize,
                                                     plaintextLen, 0);
}

extern "C" ZK_EXPORT int QxFPEObjectAccess(QxFPEObject *obj, const char *ciphertext, char *plaintext,
                                           ZkU32 plaintextSize, ZkU32 *plaintextLen) {
    return qx::fpe::terminatedObjectCall(obj, false, ciphertext, plaintext, plaintextSize, plaintextLen,
                                         "QxFPEObjectAccess");
}
