// time_posix.cpp - the clock and the breaking down of POSIX seconds, over
// time(), localtime_r() and tzset(); UTC by the calendar's own arithmetic.
// Only the reentrant forms are used: these calls run on any number of
// threads at once.
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "qbr-core/providers/time/clock_seam.h"

#include <atomic>
#include <new>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/calendar.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/time/time_posix";

// Every 32-bit second count has a broken-down form, so the conversion of one
// cannot fail.
static_assert(sizeof(time_t) >= 8, "time_t must hold every 32-bit second count");

ZkTime fromTm(const struct tm &tm) {
    // A zone with leap seconds may report second 60; a ZkTime has none, so
    // the leap second reads as the last second of its minute.
    return ZkTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec > 59 ? 59 : tm.tm_sec};
}

// Local readings take this lock around tzset() and localtime_r(), which
// rewrite and read the process's zone state.  The C library serialises them
// with a lock of its own, but one that the thread sanitizer cannot see, and
// POSIX does not promise it everywhere.
std::mutex &localTimeLock() {
    static std::mutex lock;
    return lock;
}

// Breaks now down in the process time zone: tzset() makes localtime_r()
// see a TZ changed since the last call.  UTC readings skip it (qbr::calendar::utcOfSeconds, not gmtime_r()), for
// it re-examines the zone under a process-wide lock on every call (a file
// status check when TZ is unset), which costs a hundred times the reading
// itself and serialises threads.
struct tm *breakDownLocal(const time_t &now, struct tm &broken) {
    std::lock_guard<std::mutex> hold(localTimeLock());
    tzset();
    return localtime_r(&now, &broken);
}

// Reads the clock into *time, in UTC or local time.
int readClock(const qbr::ErrorSite &err, ZkTime *time, bool local) {
    errno = 0;
    const time_t now = ::time(nullptr);
    if (now == static_cast<time_t>(-1))
        return err.raiseExternal(ZK_ERROR_GENERAL, static_cast<std::uint32_t>(errno), __LINE__);
    if (!local) {
        *time = qbr::calendar::utcOfSeconds(static_cast<std::int64_t>(now));
        return 0;
    }
    struct tm broken {};
    if (breakDownLocal(now, broken) == nullptr)
        return err.raiseExternal(ZK_ERROR_GENERAL, static_cast<std::uint32_t>(errno), __LINE__);
    *time = fromTm(broken);
    return 0;
}

// A clock set on a library context: the seconds since the epoch it reads.
struct ClockSeam {
    std::atomic<long long> seconds{0};
    std::atomic<int> set{0};
};

void destroySeam(ZkLibCtx *ctx, void *data) {
    auto *seam = static_cast<ClockSeam *>(data);
    seam->~ClockSeam();
    qbr::tableFree(ctx->memory, seam);
}

ClockSeam *seamOf(ZkLibCtx *ctx) {
    return static_cast<ClockSeam *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::ClockSeam)));
}

// The set clock's time, when the context has one.
bool readSeam(ZkLibCtx *ctx, ZkTime *time) {
    ClockSeam *seam = seamOf(ctx);
    if (seam == nullptr || seam->set.load() == 0)
        return false;
    const long long seconds = seam->seconds.load();
    return ZkConvertSecondsToZkTime(nullptr, static_cast<std::uint64_t>(seconds), time) == 0;
}

} // namespace

int CorxSetLibCtxClock(ZkLibCtx *ctx, const ZkTime *time) {
    qbr::ErrorSite err(qbr::isLibCtx(ctx) ? ctx : nullptr, nullptr, kSource, "CorxSetLibCtxClock");
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    std::uint64_t seconds = 0;
    if (time != nullptr)
        if (int status = ZkConvertTimeToSeconds(nullptr, time, &seconds); status != 0)
            return err.raise(status, __LINE__);
    ClockSeam *seam = seamOf(ctx);
    if (seam == nullptr) {
        if (time == nullptr)
            return 0;
        void *block = qbr::tableAlloc(ctx->memory, sizeof(ClockSeam), 0, "CorxSetLibCtxClock", __LINE__);
        if (block == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        seam = new (block) ClockSeam;
        if (int status = CorxAddLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::ClockSeam), qbr::kInfoKeyLimit, seam,
                                           destroySeam, nullptr);
            status != 0) {
            destroySeam(ctx, seam);
            return err.pass(status, __LINE__);
        }
    }
    seam->seconds.store(static_cast<long long>(seconds));
    seam->set.store(time != nullptr ? 1 : 0);
    return 0;
}

int CorxMoveLibCtxClock(ZkLibCtx *ctx, long long seconds) {
    if (!qbr::isLibCtx(ctx))
        return ZK_ERROR_INVALID_LIB_CTX;
    if (ClockSeam *seam = seamOf(ctx); seam != nullptr)
        seam->seconds.fetch_add(seconds);
    return 0;
}

extern "C" ZK_EXPORT int ZkGetTime(ZkLibCtx *ctx, ZkTime *time) {
    return qbr::Entry(kSource, "ZkGetTime")
        .recordInto(ctx)
        .notNull(ctx, time)
        .rule([&] { return qbr::isLibCtx(ctx); }, ZK_ERROR_INVALID_LIB_CTX)
        .run([&](qbr::ErrorSite &err) { return readSeam(ctx, time) ? 0 : readClock(err, time, false); });
}

int CorxGetLocalTime(ZkLibCtx *ctx, ZkTime *time) {
    qbr::ErrorSite err(qbr::isLibCtx(ctx) ? ctx : nullptr, nullptr, kSource, "CorxGetLocalTime");
    if (ctx == nullptr || time == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    return qbr::guarded(err, [&] { return readClock(err, time, true); });
}

void CorxConvertTimeToCorvane(const std::uint32_t *seconds, ZkTime *time) {
    if (seconds == nullptr || time == nullptr)
        return;
    *time = qbr::calendar::utcOfSeconds(static_cast<std::int64_t>(*seconds));
}
