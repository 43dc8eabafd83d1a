// libctx.cpp - creation, destruction and the setters of the Lumo library
// context.
#include <openssl/crypto.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "c/src/clientid.h"
#include "c/src/errors/qj_error_text.h"
#include "c/src/libctx_record.h"
#include "c/src/libctx_seams.h"
#include "c/src/platform/libctx_platform.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_libctx.h"
#include "quiblumo/zk_error.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_string.h"

namespace {

constexpr char kCreate[] = "QxCreateLibCtx";
constexpr int kNullLibCtxArgInCreate = 1607; // QJ_ERROR_NULL_LIB_CTX_ARG_IN_CREATE
constexpr std::uint32_t kTransportTimeout = 10000;

// The statuses a Lumo context never records: a short buffer answers the
// length, and the others are answers a caller acts on, not failures.
ZkU32 kExcludedStatuses[] = {22, 538, 577, 579, 580};

std::atomic<void *> localTestDirectory{nullptr};
std::atomic<void *> localTestDistrict{nullptr};

// The failure rule of creation once the record exists: without
// LIB_CTX_KEEP_ON_ERROR the context goes; with it the status is recorded
// with the step's message and the context stays for its error text.
int creationFailed(QjLibCtx **handle, int status, std::uint32_t location, const char *message) {
    QjLibCtx *libCtx = *handle;
    if ((libCtx->flags & LIB_CTX_KEEP_ON_ERROR) == 0) {
        QxDestroyLibCtx(handle);
        return status;
    }
    // A step before the error context (the thread key, the character set)
    // still has its failure told: the context is kept for its text, so it
    // gets the text key (when its own step failed) and the error context
    // now.  When even that fails the status alone comes back.
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    qj_CreateErrorTextKey(ctx); // 13 when it exists already
    void *errors = nullptr;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, &errors) != 0 && QxAddErrorContext(libCtx->flags, libCtx) != 0)
        return status;
    return qx::logPass(ctx, status, kCreate, location, message);
}

int createBody(ZkU32 flags, ZkU32 charset, const char *policyLocator, const char *storagePath,
               const char *storagePassword, const char *trustStore, QjLibCtx **handle) {
    // 3: the toolkit context and the record; nothing is recorded yet.
    ZkLibCtx *ctx = nullptr;
    int status = ZkCreateLibCtx(qx::libCtxSeams().memory, nullptr, qx::platformThreads(), nullptr, &ctx);
    if (status != 0)
        return status;
    void *block = nullptr;
    if ((status = ZkMalloc(ctx, sizeof(QjLibCtx), 0, &block)) != 0 ||
        (status = ZkMemset(ctx, block, 0, sizeof(QjLibCtx))) != 0) {
        ZkFree(ctx, &block);
        ZkDestroyLibCtx(&ctx);
        return status;
    }
    // 4: publish the record.
    auto *libCtx = static_cast<QjLibCtx *>(block);
    libCtx->header.owner = ctx;
    libCtx->header.magic = kQjMagicAlive;
    libCtx->header.typeId = kQjTypeLibCtx;
    libCtx->flags = flags; // the failure rule reads it from here on
    *handle = libCtx;

    // 5: the key of each thread's error text (its store lives in the toolkit
    // context and goes with it).
    status = qj_CreateErrorTextKey(ctx);
    if (status != 0)
        return creationFailed(handle, status, __LINE__, "Failed to create a thread local key for storing errors.");
    // 6
    libCtx->charset = charset;
    libCtx->transportTimeout = kTransportTimeout;
    // 7: EBCDIC needs an alternate character set in the toolkit context.
    if (charset == CHARACTER_SET_EBCDIC_500 || charset == CHARACTER_SET_EBCDIC_1047) {
        ZkAltCharSetImpl impl = charset == CHARACTER_SET_EBCDIC_500 ? ZkAltCharSetEBCDIC500 : ZkAltCharSetEBCDIC1047;
        status = ZkSetLibCtxParam(ctx, reinterpret_cast<ZkLibCtxParam>(ZkLibCtxParamAlternateCharSet),
                                  reinterpret_cast<void *>(impl));
        if (status != 0)
            return creationFailed(handle, status, __LINE__,
                                  "Failed to set up character set for the lib context being created.");
    }
    // 8
    if ((status = QxAddErrorContext(flags, libCtx)) != 0)
        return creationFailed(handle, status, __LINE__,
                              "Failed to add the error context to the lib context being created.");
    // 9
    if ((flags & LIB_CTX_ERROR_ONLY) != 0)
        return 0;
    // 10
    if ((flags & LIB_CTX_FPE_ALL_BITSIZES) != 0 &&
        (status = ZkSetLibCtxParam(ctx, ZkLibCtxParamFPEAllBitsizes, reinterpret_cast<void *>(1))) != 0)
        return creationFailed(handle, status, __LINE__, "Failed to establish FPE protection of all bit sizes.");
    if ((flags & LIB_CTX_SSLTRACE) != 0 &&
        (status = ZkSetLibCtxParam(ctx, ZkLibCtxParamSSLTrace, reinterpret_cast<void *>(1))) != 0)
        return creationFailed(handle, status, __LINE__, "Failed to set up SSL tracing.");
    // 11
    status = QxBuildSupportContexts(flags, policyLocator, storagePath, storagePassword, trustStore, libCtx);
    if (status != 0)
        return creationFailed(handle, status, __LINE__, "Failed to build supporting contexts.");
    // 12
    if ((status = QxSetDefaultIdentityTime(libCtx, 2007, 1, 1, 0, 0, 0)) != 0)
        return creationFailed(handle, status, __LINE__, "Failed to set default identity time.");
    // 13
    if ((status = QxintUpdateClientIdFromFields(libCtx)) != 0)
        return creationFailed(handle, status, __LINE__, "Failed to update Client Identifier fields.");
    // 14: what the steps met and got over (a policy not yet in the store,
    // the generator's fallback) is no failure of the caller's: a successful
    // creation, like every successful Lumo call, leaves no records.
    QxClearErrorCtx(libCtx);
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int QxCreateLibCtx(ZkU32 flags, ZkU32 charset, const char *policyLocator,
                                        const char *storagePath, const char *storagePassword,
                                        const char *trustStore, QjLibCtx **libCtx) {
    if (libCtx == nullptr)
        return kNullLibCtxArgInCreate;
    *libCtx = nullptr;
    if (policyLocator == nullptr && (flags & (LIB_CTX_NO_POLICY | LIB_CTX_ERROR_ONLY)) == 0)
        return ZK_ERROR_NULL_ARG;
    QjLibCtx **handle = libCtx;
    const qbr::ErrorSite site(nullptr, nullptr, "c/src/libctx", kCreate);
    const int status = qbr::guarded(site, [&] {
        return createBody(flags, charset, policyLocator, storagePath, storagePassword, trustStore, handle);
    });
    // An exception escaping after the record exists still follows the rule.
    if (status != 0 && *handle != nullptr && ((*handle)->flags & LIB_CTX_KEEP_ON_ERROR) == 0)
        QxDestroyLibCtx(handle);
    return status;
}

extern "C" ZK_EXPORT int QxDestroyLibCtx(QjLibCtx **libCtx) {
    if (libCtx == nullptr || *libCtx == nullptr)
        return 0;
    QjLibCtx *record = *libCtx;
    ZkLibCtx *ctx = qx::toolkitOf(record);
    qx::freeBytes(ctx, &record->password, record->passwordLength);
    record->passwordLength = 0;
    qx::freeText(ctx, &record->trustStore, false);
    qj_DestroyErrorTextKey(ctx);
    for (QjClientIdField &field : record->clientId) {
        qx::freeText(ctx, &field.name, false);
        qx::freeText(ctx, &field.version, false);
    }
    record->header.owner = nullptr;
    record->header.magic = kQjMagicDead;
    void *block = record;
    ZkFree(ctx, &block);
    *libCtx = nullptr;
    ZkDestroyLibCtx(&ctx);
    return 0;
}

extern "C" ZK_EXPORT int QxAddErrorContext(ZkU32, QjLibCtx *libCtx) {
    static constexpr char kName[] = "QxAddErrorContext";
    if (libCtx == nullptr)
        return ZK_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    ZkErrorCtx *errors = nullptr;
    // Records accumulate until a Lumo call succeeds (qj_ErrorCtxImplLumo).
    int status = ZkCreateErrorCtx(ctx, qj_ErrorCtxImplLumo, nullptr, &errors);
    if (status != 0)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to create error context.");
    ZkExcludedErrorsInfo excluded{kExcludedStatuses, sizeof kExcludedStatuses / sizeof kExcludedStatuses[0]};
    status = ZkSetErrorCtxParam(errors, ZkErrorCtxParamExcludedErrors, &excluded);
    if (status != 0) {
        ZkDestroyErrorCtx(&errors);
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to set error context parameter.");
    }
    status = ZkSetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, errors);
    ZkDestroyErrorCtx(&errors);
    return qx::logPass(ctx, status, kName, __LINE__, "Failed to set lib context parameter.");
}

extern "C" ZK_EXPORT ZkLibCtx *QxGetZkLibCtx(QjLibCtx *libCtx) {
    return libCtx == nullptr ? nullptr : qx::toolkitOf(libCtx);
}

extern "C" ZK_EXPORT int QxClearErrorCtx(QjLibCtx *libCtx) {
    if (libCtx == nullptr)
        return ZK_ERROR_NULL_ARG;
    void *errors = nullptr;
    if (ZkGetLibCtxParam(qx::toolkitOf(libCtx), ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
    return 0;
}

extern "C" ZK_EXPORT int QxSetDefaultIdentityTime(QjLibCtx *libCtx, int year, int month, int day, int hour,
                                                  int minute, int second) {
    if (libCtx == nullptr)
        return ZK_ERROR_NULL_ARG;
    const std::int32_t values[6] = {year, month, day, hour, minute, second};
    std::memcpy(libCtx->defaultIdentityTime, values, sizeof values);
    return 0;
}

extern "C" ZK_EXPORT int QxGetDefaultIdentityTime(QjLibCtx *libCtx, int time[6]) {
    if (libCtx == nullptr || time == nullptr)
        return ZK_ERROR_NULL_ARG;
    for (int i = 0; i < 6; ++i)
        time[i] = libCtx->defaultIdentityTime[i];
    return 0;
}

extern "C" ZK_EXPORT int QxSetTrustStoreDirectory(QjLibCtx *libCtx, const char *location) {
    static constexpr char kName[] = "QxSetTrustStoreDirectory";
    if (libCtx == nullptr)
        return ZK_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    char *copy = nullptr;
    if (int status = qx::copyText(ctx, location, &copy); status != 0)
        return qx::logNew(ctx, status, kName, __LINE__, "Failed to copy the trustStore directory string.");
    qx::freeText(ctx, &libCtx->trustStore, false);
    libCtx->trustStore = copy;
    return 0;
}

extern "C" ZK_EXPORT int QxSetCtxPassword(QjLibCtx *libCtx, const unsigned char *password, ZkU32 length) {
    static constexpr char kName[] = "QxSetCtxPassword";
    if (libCtx == nullptr || (password == nullptr && length != 0))
        return ZK_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    unsigned char *copy = nullptr;
    if (length == 0xFFFFFFFFu)
        return qx::logNew(ctx, ZK_ERROR_INVALID_INPUT_LENGTH, kName, __LINE__, nullptr);
    if (int status = qx::copyBytes(ctx, password, length, &copy); status != 0)
        return qx::logNew(ctx, status, kName, __LINE__, "Failed to copy the password.");
    qx::freeBytes(ctx, &libCtx->password, libCtx->passwordLength);
    libCtx->password = copy;
    libCtx->passwordLength = length;
    return 0;
}

extern "C" ZK_EXPORT void QxInternalSetLocalTestParams(void *directory, void *districtName) {
    localTestDirectory = directory;
    localTestDistrict = districtName;
}

extern "C" ZK_EXPORT int QxDeleteThreadLocalCallback(ZkThreadCtx *threads, void *data) {
    if (threads != nullptr && data != nullptr)
        threads->memory->Free(data, threads->memory);
    return 0;
}

// The character set the Lumo utilities read.
extern "C" ZkU32 qj_LibCtxCharacterSet(const QjLibCtx *libCtx) { return libCtx != nullptr ? libCtx->charset : 0; }

namespace qx {

void localTestParams(void **directory, void **districtName) {
    *directory = localTestDirectory.load();
    *districtName = localTestDistrict.load();
}

} // namespace qx
