// fpe_identity.cpp - the identities of Lumo FPE bindings: an application
// identity from its text with the FPE defaults, and the key-number
// identities of eFPE formats.
#include <cstdlib>
#include <string>

#include "c/src/fpe/fpe_internal.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/qj_error_codes.h"

namespace {

constexpr char kSource[] = "c/src/fpe/fpe_identity";
constexpr char kConstruct[] = "QxConstructFPEIdentityFromString";
constexpr char kApplication[] = "data";

// An application identity from text and defaults into *out.
int appIdentity(QjLibCtx *libCtx, const char *text, const ZkAppIdInfo &defaults, ZkIdentityObject **out,
                const char *function) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    // The holder keeps the new object until both calls have succeeded, so *out is written only on
    // success and then belongs to the caller.
    qx::fpe::IdentityHolder made;
    int status = ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, nullptr, &made.p);
    if (status != 0)
        return qx::logPass(ctx, status, function, __LINE__, "Failed to create an identity object.");
    ZkAppIdStringInfo info{};
    info.text = text;
    info.defaults = defaults;
    status = ZkSetIdentityParam(made.p, ZkIdentityParamAppIdString, &info);
    if (status != 0)
        return qx::logPass(ctx, status, function, __LINE__, "Failed to set an identity parameter.");
    *out = made.release();
    return 0;
}

} // namespace

namespace qx::fpe {

// Works in two stages: the caller's text is parsed through appIdentity just to read a common name,
// then a second object gets that name, the table and the key number. Null and empty text both skip
// the first stage.
int keyNumberIdentity(QjLibCtx *libCtx, const char *identityText, const char *table, ZkU32 keyNumber,
                      ZkIdentityObject **out, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    std::string commonName;
    if (identityText != nullptr && identityText[0] != '\0') {
        // Only the common name of the caller's identity is used: the table
        // supplies everything else.
        ZkAppIdInfo defaults{};
        defaults.application = kApplication;
        defaults.algorithm = ZK_ID_ALG_FPE;
        IdentityHolder given;
        if (int status = appIdentity(libCtx, identityText, defaults, &given.p, function); status != 0)
            return status;
        void *item = nullptr;
        if (int status = ZkGetIdentityParam(given.p, ZkIdentityParamCommonName, &item); status != 0)
            return logPass(ctx, status, function, __LINE__, "Failed to get identity parameter.");
        const auto *name = static_cast<const ZkItem *>(item);
        // Copied by length into a string declared outside the block, because the object the item
        // was read from goes out of scope at the closing brace.
        commonName.assign(reinterpret_cast<const char *>(name->data), name->len);
    }
    IdentityHolder made;
    int status = ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, nullptr, &made.p);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, "Failed to create an identity object.");
    ZkFPEKeyNumInfo info{};
    // An empty name is passed as null, so no text and a text with an empty common name give the
    // same request. The pointer borrows from commonName, which must stay unchanged until the
    // parameter is set.
    info.fields.commonName = commonName.empty() ? nullptr : commonName.c_str();
    info.formatName = table;
    info.keyNumber = keyNumber;
    status = ZkSetIdentityParam(made.p, ZkIdentityParamFPEKeyNum, &info);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, "Failed to set an identity parameter.");
    *out = made.release();
    return 0;
}

// *first and *second borrow the pointers held by identity and maskIdentity, so the caller must
// keep both holders alive while using them. A holder that is filled here must come in empty,
// because QxConstructFPEIdentityFromString refuses a non-null target.
int accessIdentities(QjLibCtx *libCtx, const char *identityText, const Setup &setup, bool customWithoutTable,
                     IdentityHolder &identity, IdentityHolder &maskIdentity, ZkIdentityObject **first,
                     ZkIdentityObject **second, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    const bool ssn = setup.format == QX_FPE_FORMAT_SSN;
    const bool firstFive = setup.extras.ssnFirstFiveOnly != 0;
    // Built before the main identity is looked at, since the mask may have to stand in for it
    // below. With first-five or another format the mask text is not parsed at all.
    if (ssn && !firstFive && setup.maskIdentity() != nullptr)
        if (int s = QxConstructFPEIdentityFromString(libCtx, setup.maskIdentity(), &maskIdentity.p); s != 0)
            return logPass(ctx, s, function, __LINE__, nullptr);
    if (identityText != nullptr) {
        if (int s = QxConstructFPEIdentityFromString(libCtx, identityText, &identity.p); s != 0)
            return logPass(ctx, s, function, __LINE__, nullptr);
        *first = identity.p;
        *second = ssn && !firstFive ? maskIdentity.p : nullptr;
        return 0;
    }
    // From here on no identity text was given. This test comes before the general ones so that a
    // custom format without a table gets its own error code; an SSN format with a mask identity
    // and no first-five passes through.
    if (customWithoutTable && (!ssn || maskIdentity.p == nullptr || firstFive))
        return logNew(ctx, QJ_ERROR_CENTRALIZED_FORMAT_NO_IDENTITY, function, __LINE__, kNoIdentityCustom);
    if (!ssn)
        return logNew(ctx, QJ_ERROR_INVALID_INPUT, function, __LINE__, kNoIdentity);
    if (firstFive)
        return logNew(ctx, QJ_ERROR_INVALID_INPUT, function, __LINE__, "Invalid firstFiveOnly.");
    if (maskIdentity.p == nullptr)
        return logNew(ctx, QJ_ERROR_INVALID_INPUT, function, __LINE__, "Invalid mask identity length.");
    // Only the mask identity: it serves as both.
    *first = maskIdentity.p;
    *second = maskIdentity.p;
    return 0;
}

} // namespace qx::fpe

extern "C" ZK_EXPORT int QxConstructFPEIdentityFromString(QjLibCtx *libCtx, const char *identity,
                                                          ZkIdentityObject **out) {
    // Answered without a record, since the error site is built from the toolkit context that
    // libCtx supplies.
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kConstruct);
    return qbr::guarded(site, [&] {
        // A non-null *out is refused, so an object the caller still holds there is not
        // overwritten.
        if (identity == nullptr || out == nullptr || *out != nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        int time[6] = {};
        QxGetDefaultIdentityTime(libCtx, time);
        ZkAppIdInfo defaults{};
        defaults.time = ZkTime{time[0], time[1], time[2], time[3], time[4], time[5]};
        defaults.application = kApplication;
        defaults.algorithm = ZK_ID_ALG_FPE;
        defaults.keySize = 256;
        return appIdentity(libCtx, identity, defaults, out, kConstruct);
    });
}

extern "C" ZK_EXPORT int QxKeyNumberCompare(const void *a, const void *b) {
    const ZkU32 x = *static_cast<const ZkU32 *>(a);
    const ZkU32 y = *static_cast<const ZkU32 *>(b);
    // Compares instead of subtracting, because an unsigned difference wraps: 1 - 3000000000 gives
    // 1294967297, which would sort 1 after 3000000000.
    return x < y ? -1 : (x > y ? 1 : 0);
}
