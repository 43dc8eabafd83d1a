// qj_libctx_api.cpp - QjCreateLibCtx and QjDestroyLibCtx: a Lumo library
// context from a QjLibCtxParams_v1.
//
// Every refusal after the output handle is known leaves a context in the
// handle: an error-only one carrying the message when the structure is
// wrong, the failed context itself when its creation fails, the working
// context when a client-identifier field is refused.  The caller therefore
// reads QjGetErrorDetails from it and destroys it in every case.
#include "c/src/libctx_record.h"
#include "c/src/qjapi/qj_internal.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/qx_clientid.h"
#include "quiblumo/zk_libctx.h"

namespace {

constexpr char kSource[] = "c/src/qjapi/qj_libctx_api";
constexpr char kFunction[] = "QjCreateLibCtx";

constexpr const char kHandleSet[] = "Expected NULL pointer at address used to return LibCtx object.";
constexpr const char kBothPolicies[] = "Expected either policy URL or policy file path, but not both.";
constexpr const char kNoPolicy[] = "Expected either a policy URL or a policy file path.";
constexpr const char kBadEncoding[] =
    "Invalid value for \"encoding\" parameters structure member; it must be a valid constant value.";

// Tells whether a failed context can carry an error text. A failed query counts the same as a
// missing error context, and either one makes QjCreateLibCtx replace the context.
bool hasErrorContext(QjLibCtx *libCtx) {
    void *errors = nullptr;
    return ZkGetLibCtxParam(QxGetZkLibCtx(libCtx), ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr;
}

bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// A failed check: the message goes into an error-only context made in the
// handle (NULL when even that cannot be made).
struct Refusal {
    // Status 0 stands for "nothing refused", which is what check returns when each test has
    // passed. The location is the line of the failed test, so the record points there and not into
    // refuse.
    int status = 0;
    const char *message = nullptr;
    std::uint32_t location = 0;
};

int refuse(const Refusal &refusal, QjLibCtx **libCtx) {
    *libCtx = nullptr;
    // An error-only context is made without policy, storage or trust store, so it does not depend
    // on the parameters that were refused.
    if (QxCreateLibCtx(LIB_CTX_ERROR_ONLY, CHARACTER_SET_ASCII, nullptr, nullptr, nullptr, nullptr, libCtx) != 0) {
        QxDestroyLibCtx(libCtx);
        // The caller gets the status of the original refusal, not that of the failed attempt to
        // make a context for its text.
        return refusal.status;
    }
    const qbr::ErrorSite err(QxGetZkLibCtx(*libCtx), nullptr, kSource, kFunction);
    return err.raise(refusal.status, refusal.location, refusal.message);
}

// The checks of the structure in their documented order.
Refusal check(const QjLibCtxParams_v1 *p) {
    if (p == nullptr)
        return {QJ_ERROR_NULL_ARG, qj::text::kNullParams, __LINE__};
    if (p->magic != QJ_LIBCTX_PARAMS_MAGIC)
        return {QJ_ERROR_MISSING_DEFAULTS, qj::text::kUninitialised, __LINE__};
    if (p->version != QJ_PARAMS_VERSION_1)
        return {QJ_ERROR_UNEXPECTED_PARAMS_VERSION, qj::text::kBadVersion, __LINE__};
    // These two tests leave exactly one of the policy pointers set. They compare with NULL only,
    // so an empty text counts as given and is left for the context creation to judge.
    if (p->policyURL != nullptr && p->policyFilePath != nullptr)
        return {QJ_ERROR_INVALID_ARG, kBothPolicies, __LINE__};
    if (p->policyURL == nullptr && p->policyFilePath == nullptr)
        return {QJ_ERROR_NO_POLICY, kNoPolicy, __LINE__};
    if (p->enableMemoryCache > 1)
        return {QJ_ERROR_INVALID_BOOLEAN_ARG,
                "Invalid Boolean value for \"enableMemoryCache\" parameters structure member; it must be either 0 or "
                "1.",
                __LINE__};
    if (p->encoding > QJ_ENCODING_EBCDIC_1047)
        return {qj::kStatusInvalidEncodingValue, kBadEncoding, __LINE__};
    // A version needs a name, but a name may stand without a version. With productVersion "2.1"
    // and productName "" the structure is refused; with both empty the field is skipped later. The
    // operating system and the device follow the same rule.
    if (!empty(p->productVersion) && empty(p->productName))
        return {QJ_ERROR_INVALID_ARG, "A NULL or empty product was specified for the Client Identifier.", __LINE__};
    if (!empty(p->osVersion) && empty(p->osName))
        return {QJ_ERROR_INVALID_ARG, "A NULL or empty operating system was specified for the Client Identifier.",
                __LINE__};
    if (!empty(p->deviceVersion) && empty(p->deviceName))
        return {QJ_ERROR_INVALID_ARG, "A NULL or empty device was specified for the Client Identifier.", __LINE__};
    if (p->allowShortFPE > 1)
        return {QJ_ERROR_INVALID_BOOLEAN_ARG,
                "Invalid Boolean value for \"allowShortFPE\" parameters structure member; it must be either 0 or 1.",
                __LINE__};
    if (p->allowNonHardwareRNG > 1)
        return {QJ_ERROR_INVALID_BOOLEAN_ARG,
                "Invalid Boolean value for \"allowNonHardwareRNG\" parameters structure member; it must be either 0 "
                "or 1.",
                __LINE__};
    if (p->diagSSLTrace > 1)
        return {QJ_ERROR_INVALID_BOOLEAN_ARG,
                "Invalid Boolean value for \"diagSSLTrace\" parameters structure member; it must be either 0 or 1.",
                __LINE__};
    return {};
}

// Relies on check having passed: the Boolean members are then 0 or 1, and exactly one policy
// source is set.
ZkU32 flagsOf(const QjLibCtxParams_v1 *p) {
    // Asks for a context whose creation fails to be kept, so that its error text can still be read
    // through the handle.
    ZkU32 flags = LIB_CTX_KEEP_ON_ERROR;
    if (p->policyFilePath != nullptr)
        flags |= LIB_CTX_FILE_POLICY;
    // A storage path takes precedence: neither storage flag is set and enableMemoryCache has no
    // effect. Without a path, 1 selects memory storage and 0 selects no storage.
    if (p->storagePath == nullptr)
        flags |= p->enableMemoryCache == 1 ? LIB_CTX_MEMORY_STORAGE : LIB_CTX_NO_STORAGE;
    if (p->allowShortFPE == 1)
        flags |= LIB_CTX_FPE_ALL_BITSIZES;
    if (p->allowNonHardwareRNG == 1)
        flags |= LIB_CTX_ALLOW_NON_HARDWARE_RNG;
    if (p->diagSSLTrace == 1)
        flags |= LIB_CTX_SSLTRACE;
    return flags;
}

// One row per client-identifier field, pairing its number with the caller's texts and the message
// recorded if the pair is refused.
struct ClientIdField {
    int number;
    const char *name;
    const char *version;
    const char *failure;
};

} // namespace

extern "C" ZK_EXPORT int QjCreateLibCtx(const QjLibCtxParams_v1 *params, QjLibCtx **libCtx) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_LIB_CTX_ARG_IN_CREATE;
    // No context exists yet, so this site has no toolkit to record into; it only gives the guard a
    // place to report from.
    const qbr::ErrorSite guardSite(nullptr, nullptr, kSource, kFunction);
    return qbr::guarded(guardSite, [&]() -> int {
        if (*libCtx != nullptr)
            return refuse({QJ_ERROR_NON_NULL_ARG, kHandleSet, __LINE__}, libCtx);
        if (const Refusal refusal = check(params); refusal.status != 0)
            return refuse(refusal, libCtx);

        // An encoding other than EBCDIC 1047 that passed check becomes ASCII. QjCreateFPE differs
        // here, as it has a separate value for the stored character set.
        const ZkU32 charset =
            params->encoding == QJ_ENCODING_EBCDIC_1047 ? CHARACTER_SET_EBCDIC_1047 : CHARACTER_SET_ASCII;
        // The file path is chosen by the same test that sets LIB_CTX_FILE_POLICY in flagsOf; the
        // two must agree, or a path would be read as a URL.
        const char *locator = params->policyFilePath != nullptr ? params->policyFilePath : params->policyURL;
        const int created = QxCreateLibCtx(flagsOf(params), charset, locator, params->storagePath, nullptr,
                                           params->trustStorePath, libCtx);
        if (created != 0) {
            // A context that failed before its error context was installed
            // cannot carry the failure: an error-only one takes its place.
            if (*libCtx != nullptr && !hasErrorContext(*libCtx))
                QxDestroyLibCtx(libCtx);
            // Reached when creation left no context or the one above was destroyed. There is no
            // text to pass on, so the error-only context records the creation status alone.
            if (*libCtx == nullptr)
                return refuse({created, nullptr, __LINE__}, libCtx);
            return qbr::ErrorSite(QxGetZkLibCtx(*libCtx), nullptr, kSource, kFunction).pass(created, __LINE__);
        }

        // From here the handle holds a working context, so failures are recorded in it and it
        // stays with the caller.
        const qbr::ErrorSite err(QxGetZkLibCtx(*libCtx), nullptr, kSource, kFunction);
        const ClientIdField fields[] = {
            {1, params->productName, params->productVersion,
             "Invalid product and/or product version for Client Identifier."},
            {2, params->osName, params->osVersion,
             "Invalid operating system and/or operating system version for Client Identifier."},
            {3, params->deviceName, params->deviceVersion,
             "Invalid device and/or device version for Client Identifier."},
        };
        // Fields are set in order and the first refusal ends the loop. If field 2 is refused,
        // field 1 is already set and field 3 is not tried, yet the context remains in the handle
        // and must be destroyed.
        for (const ClientIdField &field : fields) {
            // A field without a name is left as the context made it; no version is lost by this,
            // because check refuses a version that has no name.
            if (empty(field.name))
                continue;
            if (const int status = QxSetClientIdField(*libCtx, field.number, field.name, field.version))
                return err.raise(status, __LINE__, field.failure);
        }
        return 0;
    });
}

extern "C" ZK_EXPORT int QjDestroyLibCtx(QjLibCtx **libCtx) {
    // An empty handle counts as already destroyed, so cleanup code can call this even when
    // creation left NULL behind.
    if (libCtx == nullptr || *libCtx == nullptr)
        return 0;
    return QxDestroyLibCtx(libCtx);
}
