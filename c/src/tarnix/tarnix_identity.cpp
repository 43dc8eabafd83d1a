// tarnix_identity.cpp - the e-mail identity of a secure-file call from its
// text: "address" (now) or "address:YYMMDDhhmmssZ" (UTCTime without the
// seconds' omission, RFC 5280 section 4.1.2.5.1: YY >= 50 is 19YY).
#include "c/src/tarnix/tarnix_internal.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_time.h"

namespace {

// Turns one text into an e-mail identity object: the text is split into parts, the first becoming
// the address and an optional second the identity's time, with the current time standing in when
// there is none. The text is checked in full before an object is made. A failing step returns its
// status at once, and the holders in the body free what exists by then. The caller's pointer is
// written only after the last step has succeeded.
constexpr char kSource[] = "c/src/tarnix/tarnix_identity";
constexpr char kConstruct[] = "QxConstructQZIdentityFromString";
constexpr char kTooMany[] = "Too many parts specified for Tarnix identity.";
constexpr char kTimeLength[] = "Incorrect time value length (!=13).";
constexpr char kNoZ[] = "Failed to find capital \"Z\" character at the end of the time string.";
constexpr char kBadTime[] = "Invalid component(s) in specified time value.";

// The parts of QxParseFormatString, freed whatever happens.
struct Parts {
    QjLibCtx *libCtx;
    ZkU32 count = 0;
    char **parts = nullptr;
    explicit Parts(QjLibCtx *c) : libCtx(c) {}
    ~Parts() {
        // The strings go before the array that points to them. With count still 0, as when parsing
        // stopped early, the loop frees nothing.
        for (ZkU32 i = 0; i < count; ++i)
            qj_Free(libCtx, parts[i]);
        qj_Free(libCtx, parts);
    }
};

// The default branch would also answer for a number that is no month, so the caller has to test
// the range 1 to 12 first.
int daysIn(int month) {
    switch (month) {
    case 2:
        return 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

// The 13-character time; 0 or 17 with its message in *message.
int parseTime(QjLibCtx *libCtx, const char *text, ZkTime &time, const char *&message) {
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    // The exact length is what makes index 12 and the digit loop over 0 to 11 valid reads.
    if (length != 13) {
        message = kTimeLength;
        return QJ_ERROR_INVALID_INPUT;
    }
    if (static_cast<unsigned char>(text[12]) != static_cast<unsigned>(QxintGetCharNumber(libCtx, 4))) {
        message = kNoZ;
        return QJ_ERROR_INVALID_INPUT;
    }
    int v[6] = {};
    for (int i = 0; i < 12; ++i) {
        const int digit = QxintCharToDigit(libCtx, static_cast<unsigned char>(text[i]));
        if (digit < 0 || digit > 9) {
            message = kBadTime;
            return QJ_ERROR_INVALID_INPUT;
        }
        // Two characters make one component: in "240315..." i = 0 and 1 build v[0] = 24, and i = 2
        // and 3 build v[1] = 3.
        v[i / 2] = v[i / 2] * 10 + digit;
    }
    // 49 becomes 2049 and 50 becomes 1950.
    time.year = v[0] > 49 ? 1900 + v[0] : 2000 + v[0];
    time.month = v[1];
    time.day = v[2];
    time.hour = v[3];
    time.minute = v[4];
    time.second = v[5];
    // Hour, minute and second need no lower bound, since digits cannot make a negative number. The
    // fields of time are already filled here, so after a failure the caller must not use them.
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > daysIn(time.month) || time.hour > 23 ||
        time.minute > 59 || time.second > 59) {
        message = kBadTime;
        return QJ_ERROR_INVALID_INPUT;
    }
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int QxConstructQZIdentityFromString(QjLibCtx *libCtx, const char *text,
                                                         ZkIdentityObject **identity) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kConstruct);
    return qbr::guarded(site, [&] {
        // *identity must come in as NULL, so an object the caller still holds is not overwritten.
        if (text == nullptr || identity == nullptr || *identity != nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        Parts parts(libCtx);
        const char separator = static_cast<char>(QxintGetCharNumber(libCtx, 3));
        if (int s = QxParseFormatString(libCtx, text, separator, &parts.count, &parts.parts); s != 0)
            return qx::logPass(ctx, s, kConstruct, __LINE__, nullptr);
        // A count of 0 is refused as well, because parts[0] is read next.
        if (parts.count < 1 || parts.count > 2)
            return qx::logNew(ctx, QJ_ERROR_INVALID_INPUT, kConstruct, __LINE__, kTooMany);
        ZkEmailInfo info{parts.parts[0], ZkTime{}};
        if (parts.count == 2) {
            const char *message = nullptr;
            if (int s = parseTime(libCtx, parts.parts[1], info.time, message); s != 0)
                return qx::logNew(ctx, s, kConstruct, __LINE__, message);
        } else if (int s = ZkGetTime(ctx, &info.time); s != 0) {
            return qx::logPass(ctx, s, kConstruct, __LINE__, "Failed to get current time.");
        }
        // Owns the new object until release(), so a failure to set the address destroys it and
        // leaves *identity NULL.
        qx::tarnix::IdentityHolder made;
        int status = ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, nullptr, &made.p);
        if (status != 0)
            return qx::logPass(ctx, status, kConstruct, __LINE__, "Failed to create an identity object.");
        status = ZkSetIdentityParam(made.p, ZkIdentityParam822Email, &info);
        if (status != 0)
            return qx::logPass(ctx, status, kConstruct, __LINE__, "Failed to set an identity parameter.");
        *identity = made.release();
        return 0;
    });
}
