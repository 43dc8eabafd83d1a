// fpe_object_init.cpp - binding a Lumo FPE object to its key: for
// protection at once (eFPE: the policy's current key number unless a
// number is given), for access at once, or for an eFPE access object at
// its first value, whose embedded key number chooses the key.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "c/src/fpe/fpe_clock.h"
#include "c/src/fpe/fpe_internal.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/qj_errors.h"

namespace {

constexpr char kSource[] = "c/src/fpe/fpe_object_init";
constexpr char kInitEnc[] = "QxInitFPEEncObj";
constexpr char kInitDec[] = "QxInitFPEDecObj";

using qx::fpe::IdentityHolder;
using qx::fpe::Setup;
using qx::fpe::TransportHolder;

// Moves what a binding made into the object.
void commit(QxFPEObject *obj, Setup &setup, IdentityHolder &identity, TransportHolder &transport, ZkU32 mode,
            bool bound) {
    obj->fpe = setup.takeFPE();
    obj->identityObject = identity.release();
    obj->transport = transport.release();
    obj->mode = mode;
    obj->format = setup.format;
    obj->digits = setup.extras.digits;
    obj->sign = setup.extras.sign;
    obj->bytes = setup.extras.bytes;
    obj->initialised = bound ? 1u : 0u;
    obj->initialisationTime = qx::fpeClock()();
}

int initEnc(QxFPEObject *obj, ZkU32 keyNumber) {
    QjLibCtx *libCtx = qx::ownerOf(obj);
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    Setup setup(libCtx);
    if (int status = setup.build(obj->charsetDescriptor, obj->formatName, obj->options, kInitEnc); status != 0)
        return status;
    IdentityHolder identity;
    char *table = nullptr;
    std::uint32_t *numbers = nullptr;
    ZkU32 count = 0;
    ZkU32 current = 0;
    // Whatever is not committed is released on the way out.
    struct Scratch {
        ZkLibCtx *ctx;
        char **table;
        std::uint32_t **numbers;
        ~Scratch() {
            void *t = *table;
            ZkFree(ctx, &t);
            qbr::tableFree(ctx->memory, *numbers);
        }
    } scratch{ctx, &table, &numbers};
    if (setup.rawFormat == QX_FPE_FORMAT_CUSTOM && setup.fpe != nullptr) {
        const int status = qx::fpe::tableNameOf(setup.fpe, &table);
        if (status == QJ_ERROR_GET_INFO_UNAVAILABLE) {
            if (keyNumber != 0)
                return qx::logNew(ctx, QJ_ERROR_LOGIC, kInitEnc, __LINE__, qx::fpe::kInternalError);
            if (obj->identity == nullptr)
                return qx::logNew(ctx, QJ_ERROR_CENTRALIZED_FORMAT_NO_IDENTITY, kInitEnc, __LINE__,
                                  qx::fpe::kNoIdentityCustom);
            if (int s = QxConstructFPEIdentityFromString(libCtx, obj->identity, &identity.p); s != 0)
                return qx::logPass(ctx, s, kInitEnc, __LINE__, nullptr);
        } else if (status == 0) {
            if (int s = qx::fpe::keyNumbersOf(libCtx, table, &numbers, &count, &current, false, kInitEnc); s != 0)
                return qx::logPass(ctx, s, kInitEnc, __LINE__, nullptr);
            std::qsort(numbers, count, sizeof(std::uint32_t), QxKeyNumberCompare);
            if (keyNumber == 0)
                keyNumber = current;
            if (int s = qx::fpe::keyNumberIdentity(libCtx, obj->identity, table, keyNumber, &identity.p, kInitEnc);
                s != 0)
                return s;
        } else {
            return qx::logPass(ctx, status, kInitEnc, __LINE__, "Failed to get an FPE parameter.");
        }
    } else {
        if (keyNumber != 0)
            return qx::logNew(ctx, QJ_ERROR_EFPE_FORMAT_REQUIRED, kInitEnc, __LINE__,
                              "Specific key number may only be used with eFPE formats.");
        if (obj->identity == nullptr)
            return qx::logNew(ctx, QJ_ERROR_INVALID_INPUT, kInitEnc, __LINE__, qx::fpe::kNoIdentity);
        if (int s = QxConstructFPEIdentityFromString(libCtx, obj->identity, &identity.p); s != 0)
            return qx::logPass(ctx, s, kInitEnc, __LINE__, nullptr);
    }
    TransportHolder transport;
    if (int s = QxintCreateTransportCtxWithAuth(libCtx, identity.p, &obj->auth, &transport.p); s != 0)
        return qx::logPass(ctx, s, kInitEnc, __LINE__, nullptr);
    IdentityHolder maskIdentity;
    if (setup.format == QX_FPE_FORMAT_SSN && setup.extras.ssnFirstFiveOnly == 0 && setup.maskIdentity() != nullptr)
        if (int s = QxConstructFPEIdentityFromString(libCtx, setup.maskIdentity(), &maskIdentity.p); s != 0)
            return qx::logPass(ctx, s, kInitEnc, __LINE__, nullptr);
    if (setup.fpe == nullptr) // an unknown format name: the toolkit refuses the missing object
        return qx::logPass(ctx, QJ_ERROR_INVALID_INPUT, kInitEnc, __LINE__, "Failed to initialize for FPE encryption.");
    const int status = ZkFPEncryptInit(setup.fpe, identity.p, maskIdentity.p, nullptr, nullptr, nullptr,
                                       transport.p, nullptr, 0);
    if (status != 0)
        return qx::logPass(ctx, status, kInitEnc, __LINE__, "Failed to initialize for FPE encryption.");
    commit(obj, setup, identity, transport, QX_FPE_MODE_PROTECT, true);
    obj->tableName = table;
    table = nullptr;
    obj->keyNumbers = numbers;
    numbers = nullptr;
    obj->keyNumberCount = count;
    obj->currentKeyNumber = current;
    obj->keyNumber = obj->tableName != nullptr ? keyNumber : 0;
    return 0;
}

// Keeps what the first access of an eFPE access object needs.
int keepDeferred(QxFPEObject *obj, const Setup &setup) {
    QjLibCtx *libCtx = qx::ownerOf(obj);
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    if (int s = qx_AuthParamsdup(libCtx, &obj->deferredAuth, &obj->auth); s != 0)
        return qx::logPass(ctx, s, kInitDec, __LINE__, nullptr);
    if (obj->identity != nullptr) {
        if (int s = qx::copyText(ctx, obj->identity, &obj->deferredIdentity); s != 0)
            return qx::logPass(ctx, s, kInitDec, __LINE__, "Failed to determine the identity length.");
        obj->deferredIdentityLength = static_cast<ZkU32>(std::strlen(obj->deferredIdentity));
    }
    if (setup.format == QX_FPE_FORMAT_SSN) {
        obj->deferredFirstFiveOnly = setup.extras.ssnFirstFiveOnly;
        if (setup.maskIdentity() != nullptr) {
            if (int s = qx::copyText(ctx, setup.maskIdentity(), &obj->deferredMaskIdentity); s != 0)
                return qx::logPass(ctx, s, kInitDec, __LINE__, "Failed to allocate memory for mask identity.");
            obj->deferredMaskIdentityLength = static_cast<ZkU32>(std::strlen(obj->deferredMaskIdentity));
        }
    }
    return 0;
}

int initDec(QxFPEObject *obj) {
    QjLibCtx *libCtx = qx::ownerOf(obj);
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    Setup setup(libCtx);
    if (int status = setup.build(obj->charsetDescriptor, obj->formatName, obj->options, kInitDec); status != 0)
        return status;
    bool efpe = false;
    bool customWithoutTable = false;
    if (setup.rawFormat == QX_FPE_FORMAT_CUSTOM && setup.fpe != nullptr) {
        char *table = nullptr;
        const int status = qx::fpe::tableNameOf(setup.fpe, &table);
        void *t = table;
        ZkFree(ctx, &t);
        if (status == 0)
            efpe = true;
        else if (status == QJ_ERROR_GET_INFO_UNAVAILABLE)
            customWithoutTable = true;
        else
            return qx::logPass(ctx, status, kInitDec, __LINE__, "Failed to get an FPE parameter.");
    }
    IdentityHolder identity;
    IdentityHolder maskIdentity;
    TransportHolder transport;
    if (efpe) {
        if (int s = keepDeferred(obj, setup); s != 0)
            return s;
        commit(obj, setup, identity, transport, QX_FPE_MODE_ACCESS, false);
        return 0;
    }
    const bool ssn = setup.format == QX_FPE_FORMAT_SSN;
    ZkIdentityObject *first = nullptr;
    ZkIdentityObject *second = nullptr;
    if (int s = qx::fpe::accessIdentities(libCtx, obj->identity, setup, customWithoutTable, identity, maskIdentity,
                                          &first, &second, kInitDec);
        s != 0)
        return s;
    if (int s = QxintCreateTransportCtxWithAuth(libCtx, first, &obj->auth, &transport.p); s != 0)
        return qx::logPass(ctx, s, kInitDec, __LINE__, nullptr);
    if (setup.fpe == nullptr)
        return qx::logPass(ctx, QJ_ERROR_INVALID_INPUT, kInitDec, __LINE__, nullptr);
    const int status =
        ZkFPDecryptInit(setup.fpe, first, second, nullptr, nullptr, nullptr, transport.p, nullptr, 0);
    if (status != 0)
        return qx::logPass(ctx, status, kInitDec, __LINE__, ssn ? "Failed to initialize for FPE decryption." : nullptr);
    if (identity.p == nullptr) // the mask identity was the one bound
        identity.p = maskIdentity.release();
    commit(obj, setup, identity, transport, QX_FPE_MODE_ACCESS, true);
    return 0;
}

} // namespace

namespace qx::fpe {

int bindDeferred(QxFPEObject *obj, const unsigned char *input, ZkU32 inputLen, const char *function) {
    QjLibCtx *libCtx = ownerOf(obj);
    ZkLibCtx *ctx = toolkitOf(libCtx);
    if (obj->fpe == nullptr)
        return logNew(ctx, QJ_ERROR_LOGIC, function, __LINE__, kInternalError);
    char *table = nullptr;
    int status = tableNameOf(obj->fpe, &table);
    ToolkitText tableText(ctx);
    tableText.p = table;
    const bool ssn = obj->format == QX_FPE_FORMAT_SSN;
    IdentityHolder identity;
    IdentityHolder maskIdentity;
    TransportHolder transport;
    ZkU32 keyNumber = 0;
    if (status == 0) {
        if (int s = embeddedKeyNumber(libCtx, obj->fpe, input, inputLen, &keyNumber, function); s != 0)
            return s;
        if (int s = keyNumberIdentity(libCtx, obj->deferredIdentity, table, keyNumber, &identity.p, function);
            s != 0)
            return s;
    } else if (status == QJ_ERROR_GET_INFO_UNAVAILABLE) {
        if (obj->deferredIdentity == nullptr)
            return logNew(ctx, QJ_ERROR_CENTRALIZED_FORMAT_NO_IDENTITY, function, __LINE__, kNoIdentityCustom);
        if (int s = QxConstructFPEIdentityFromString(libCtx, obj->deferredIdentity, &identity.p); s != 0)
            return logPass(ctx, s, function, __LINE__, nullptr);
    } else {
        return logPass(ctx, status, function, __LINE__, "Failed to get an FPE parameter.");
    }
    if (int s = QxintCreateTransportCtxWithAuth(libCtx, identity.p, &obj->deferredAuth, &transport.p); s != 0)
        return logPass(ctx, s, function, __LINE__, nullptr);
    if (ssn && obj->deferredFirstFiveOnly == 0 && obj->deferredMaskIdentity != nullptr)
        if (int s = QxConstructFPEIdentityFromString(libCtx, obj->deferredMaskIdentity, &maskIdentity.p); s != 0)
            return logPass(ctx, s, function, __LINE__, nullptr);
    status = ZkFPDecryptInit(obj->fpe, identity.p, maskIdentity.p, nullptr, nullptr, nullptr, transport.p, nullptr, 0);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, "Failed to initialize for FPE decryption.");
    obj->identityObject = identity.release();
    obj->transport = transport.release();
    obj->keyNumber = keyNumber;
    obj->initialised = 1;
    QxintFreeAuth(libCtx, &obj->deferredAuth);
    freeText(ctx, &obj->deferredIdentity, true);
    freeText(ctx, &obj->deferredMaskIdentity, true);
    obj->deferredIdentityLength = 0;
    obj->deferredMaskIdentityLength = 0;
    return 0;
}

} // namespace qx::fpe

extern "C" ZK_EXPORT int qx_InitFPEEncObj(QxFPEObject *obj, ZkU32 keyNumber) {
    if (obj == nullptr || !qx::isLiveFPEObject(obj))
        return QJ_ERROR_NULL_ARG;
    const qbr::ErrorSite site(qx::toolkitOfObject(obj), nullptr, kSource, kInitEnc);
    return qbr::guarded(site, [&] {
        qx_TearDownFPEObj(obj);
        obj->requestedKeyNumber = keyNumber;
        const int status = initEnc(obj, keyNumber);
        if (status != 0)
            qx_TearDownFPEObj(obj);
        return status;
    });
}

extern "C" ZK_EXPORT int qx_InitFPEDecObj(QxFPEObject *obj) {
    if (obj == nullptr || !qx::isLiveFPEObject(obj))
        return QJ_ERROR_NULL_ARG;
    const qbr::ErrorSite site(qx::toolkitOfObject(obj), nullptr, kSource, kInitDec);
    return qbr::guarded(site, [&] {
        qx_TearDownFPEObj(obj);
        const int status = initDec(obj);
        if (status != 0)
            qx_TearDownFPEObj(obj);
        return status;
    });
}
