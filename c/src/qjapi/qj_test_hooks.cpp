// qj_test_hooks.cpp - the exported test hooks of the embedded API and its
// diagnostic record.
#include <atomic>

#include "c/src/aes/aes_object_record.h"
#include "c/src/fpe/fpe_object_record.h"
#include "c/src/qjapi/qj_internal.h"
#include "quiblumo/qj_diag.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/zk_storage.h"

namespace {

// The toolkit statistics in the order of the record, and the value the
// record reports for one that cannot be read.
constexpr ZkU32 kStatistics[9] = {5, 6, 1, 2, 7, 8, 3, 4, 9};
constexpr ZkU32 kUnreadable = 1111111111u;

// Base values taken at the last reset.  The refresh counters belong to the
// objects that count them and are never written here: the record reports
// their growth since the reset.
std::atomic<ZkU32> gAesBase{0};
std::atomic<ZkU32> gFpeBase{0};
std::atomic<ZkU32> gStatisticBase[9];

ZkU32 load(const ZkU32 &counter) { return __atomic_load_n(&counter, __ATOMIC_RELAXED); }

} // namespace

extern "C" {

ZK_EXPORT int qjTest_GetLibCtxFlags(QjLibCtx **libCtx, ZkU32 *flags) {
    if (libCtx == nullptr || *libCtx == nullptr || flags == nullptr)
        return QJ_ERROR_NULL_ARG;
    *flags = (*libCtx)->flags;
    return 0;
}

ZK_EXPORT int qjTest_GetLibCtxCharSet(QjLibCtx **libCtx, ZkU32 *charset) {
    if (libCtx == nullptr || *libCtx == nullptr || charset == nullptr)
        return QJ_ERROR_NULL_ARG;
    *charset = (*libCtx)->charset;
    return 0;
}

ZK_EXPORT int qjTest_GetLastZkFPEObjCreated(QxFPEObject **fpe, ZkFPEObject **out) {
    if (fpe == nullptr || *fpe == nullptr || out == nullptr)
        return QJ_ERROR_NULL_ARG;
    *out = QxGetZkFPEObject(*fpe);
    return 0;
}

ZK_EXPORT int qjTest_GetLastZkAESObjCreated(QxAESObject **aes, ZkPkcs7Object **out) {
    if (aes == nullptr || *aes == nullptr || out == nullptr)
        return QJ_ERROR_NULL_ARG;
    *out = (*aes)->pkcs7;
    return 0;
}

ZK_EXPORT int qjTest_SetObjTypeId(void *object, ZkU32 typeId) {
    if (object == nullptr)
        return QJ_ERROR_NULL_ARG;
    static_cast<QjObjHeader *>(object)->typeId = typeId;
    return 0;
}

ZK_EXPORT void qjTest_Free(QjLibCtx *libCtx, void *block) { qj_Free(libCtx, block); }

ZK_EXPORT int qjTest_Strdup(QjLibCtx *libCtx, char **copy, const char *source) {
    return qj_Strdup(libCtx, copy, source);
}

ZK_EXPORT int qjTest_GetCacheRefreshDiagCounters(QjCacheRefreshDiagCounters *counters) {
    if (counters == nullptr)
        return QJ_ERROR_NULL_ARG;
    counters->aesRefreshCount = load(QjDiag_aesRefreshCount) - gAesBase.load(std::memory_order_relaxed);
    counters->fpeRefreshCount = load(QjDiag_fpeRefreshCount) - gFpeBase.load(std::memory_order_relaxed);
    for (int i = 0; i < 9; ++i) {
        ZkU32 value = 0;
        counters->statistics[i] = ZkGetStatistic(nullptr, kStatistics[i], &value) == 0
                                      ? value - gStatisticBase[i].load(std::memory_order_relaxed)
                                      : kUnreadable;
    }
    return 0;
}

ZK_EXPORT void qjTest_ResetCacheRefreshDiagCounters(void) {
    gAesBase.store(load(QjDiag_aesRefreshCount), std::memory_order_relaxed);
    gFpeBase.store(load(QjDiag_fpeRefreshCount), std::memory_order_relaxed);
    for (int i = 0; i < 9; ++i) {
        ZkU32 value = 0;
        if (ZkGetStatistic(nullptr, kStatistics[i], &value) == 0)
            gStatisticBase[i].store(value, std::memory_order_relaxed);
    }
}

} // extern "C"
