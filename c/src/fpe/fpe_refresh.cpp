// fpe_refresh.cpp - the 60-second rebuild of Lumo FPE objects and the
// process-wide diagnostic counters.
#include <ctime>

#include "c/src/fpe/fpe_clock.h"
#include "c/src/fpe/fpe_internal.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_diag.h"
#include "quiblumo/qj_error_codes.h"

extern "C" {
ZK_EXPORT ZkU32 QjDiag_fpeRefreshCount = 0;
ZK_EXPORT ZkU32 QjDiag_aesRefreshCount = 0;
}

namespace qx {

namespace {
std::time_t platformTime() { return std::time(nullptr); }
} // namespace

FPEClock &fpeClock() {
    static FPEClock clock = platformTime;
    return clock;
}

void resetFPEClock() { fpeClock() = platformTime; }

} // namespace qx

extern "C" ZK_EXPORT int qj_FPERefresh(QxFPEObject *obj) {
    if (obj == nullptr || !qx::isLiveFPEObject(obj))
        return QJ_ERROR_NULL_ARG;
    const qbr::ErrorSite site(qx::toolkitOfObject(obj), nullptr, "c/src/fpe/fpe_refresh", "qj_FPERefresh");
    return qbr::guarded(site, [&] {
        // A torn-down object (a failed rebuild) is rebuilt at once; a bound
        // one once its last build is old enough.
        const bool bound = obj->fpe != nullptr;
        if (bound && std::difftime(qx::fpeClock()(), obj->initialisationTime) < QX_FPE_REFRESH_SECONDS)
            return 0;
        if (obj->mode != QX_FPE_MODE_PROTECT && obj->mode != QX_FPE_MODE_ACCESS)
            return site.raise(QJ_ERROR_LOGIC, __LINE__, qx::fpe::kInternalError);
        if (bound)
            qx::fpe::countRelaxed(&QjDiag_fpeRefreshCount);
        // A sibling keeps the key number it was built for; the object itself
        // follows the policy's current number.
        return obj->mode == QX_FPE_MODE_PROTECT ? qx_InitFPEEncObj(obj, obj->requestedKeyNumber)
                                                : qx_InitFPEDecObj(obj);
    });
}
