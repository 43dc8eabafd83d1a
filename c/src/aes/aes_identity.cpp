// aes_identity.cpp - the identity of a Lumo AES call from its text, and
// the district check of access: a message is read only with the key
// server of the caller's own district.
#include <cstring>
#include <string>

#include "c/src/aes/aes_internal.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr char kSource[] = "c/src/aes/aes_identity";
constexpr char kConstruct[] = "QxConstructIBSEIdentityFromString";
constexpr char kApplication[] = "data";
// The default version; only the district's name is wanted, not its
// parameters (no download for a district the call will not use).
constexpr ZkU32 kEncodeDefault = ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS;

// The domain of the district an identity's encoding names (the part of
// the qualified name before '#'), lower-cased (DNS names ignore case).
int districtDomain(ZkLibCtx *ctx, ZkIdentityObject *identity, std::string &domain, const char *function) {
    // Both the encoding and the name are fetched in two calls: one without a buffer to learn the
    // length, one to fill it. The sizing call has to stop with ZK_ERROR_BUFFER_TOO_SMALL; plain
    // success would leave no length to rely on and becomes QJ_ERROR_LOGIC.
    ZkU32 length = 0;
    int status = ZkEncodeIdentity(identity, kEncodeDefault, nullptr, nullptr, nullptr, nullptr, 0, &length);
    if (status == 0 || (status != ZK_ERROR_BUFFER_TOO_SMALL))
        return qx::logPass(ctx, status == 0 ? QJ_ERROR_LOGIC : status, function, __LINE__,
                           "Failed to encode the identity.");
    std::string der(length, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(der.data());
    // length goes in as the capacity and comes back as the bytes written, and the decoding below
    // uses that updated value.
    status = ZkEncodeIdentity(identity, kEncodeDefault, nullptr, nullptr, nullptr, bytes, length, &length);
    if (status != 0)
        return qx::logPass(ctx, status, function, __LINE__, "Failed to encode the identity.");
    ZkU32 nameLength = 0;
    status = ZkDecodeIdentityDistrict(ctx, bytes, length, nullptr, 0, &nameLength);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return qx::logPass(ctx, status == 0 ? QJ_ERROR_LOGIC : status, function, __LINE__,
                           "Failed to decode the identity district.");
    std::string name(nameLength, '\0');
    status = ZkDecodeIdentityDistrict(ctx, bytes, length, name.data(), nameLength, &nameLength);
    if (status != 0)
        return qx::logPass(ctx, status, function, __LINE__, "Failed to decode the identity district.");
    // Cuts the buffer at its first NUL, so that a terminator counted in nameLength does not become
    // part of the domain and spoil the comparison.
    name.resize(std::strlen(name.c_str()));
    // Without a '#', find gives npos and substr keeps the whole name. "D1.localhost#5" yields
    // "D1.localhost", which the loop turns into "d1.localhost".
    domain = name.substr(0, name.find('#'));
    // Only ASCII letters change, whatever the locale; other bytes are compared as they are.
    for (char &c : domain)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return 0;
}

} // namespace

namespace qx::aes {

// Reduces both identities to their domains through districtDomain and compares those. What follows
// '#' plays no part, so "d1.localhost#5" and "d1.localhost#6" match. Only the message's side has a
// fallback for an empty domain; the caller's is compared as it came.
int checkDistrict(QjLibCtx *libCtx, ZkIdentityObject *messageIdentity, ZkIdentityObject *callerIdentity,
                  const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    std::string message;
    std::string caller;
    if (int s = districtDomain(ctx, messageIdentity, message, function); s != 0)
        return s;
    if (int s = districtDomain(ctx, callerIdentity, caller, function); s != 0)
        return s;
    if (message.empty()) {
        // The message names no district: it belongs to the default one.
        IdentityHolder fallback;
        // The algorithm is needed to build the identity, but only the district is read from it.
        // The holder starts out null, as the call demands of its out argument, and releases the
        // identity at the end of this block.
        if (int s = QxConstructIBSEIdentityFromString(libCtx, "default", QX_IBSE_AES_CBC, &fallback.p); s != 0)
            return logPass(ctx, s, function, __LINE__, nullptr);
        if (int s = districtDomain(ctx, fallback.p, message, function); s != 0)
            return s;
    }
    if (message != caller)
        return logNew(ctx, QJ_ERROR_DISTRICT_MISMATCH, function, __LINE__, kMismatch);
    return 0;
}

} // namespace qx::aes

// Builds the identity from its text plus defaults for time, application, algorithm and key size.
// On success the caller owns *out and must destroy it; on failure *out is still null.
extern "C" ZK_EXPORT int QxConstructIBSEIdentityFromString(QjLibCtx *libCtx, const char *identity, ZkU32 algorithm,
                                                           ZkIdentityObject **out) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kConstruct);
    return qbr::guarded(site, [&] {
        // *out must be null on entry, so an identity the caller still holds is not overwritten and
        // lost. Callers have to initialise the pointer.
        if (identity == nullptr || out == nullptr || *out != nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        if (!qx::aes::knownAlgorithm(algorithm))
            return site.raise(QJ_ERROR_LOGIC, __LINE__, qx::aes::kInternalError);
        // The check above leaves four values, two EMES and two CBC, so whatever is not EMES here
        // is CBC.
        const bool emes = algorithm == QX_IBSE_AES_EMES || algorithm == QX_QJ_IBSE_AES_EMES;
        int time[6] = {};
        QxGetDefaultIdentityTime(libCtx, time);
        ZkAppIdStringInfo info{};
        // info only points at the caller's text, which must stay valid until ZkSetIdentityParam
        // below has returned.
        info.text = identity;
        info.defaults.time = ZkTime{time[0], time[1], time[2], time[3], time[4], time[5]};
        info.defaults.application = kApplication;
        info.defaults.algorithm = emes ? ZK_ID_ALG_AES_EMES : ZK_ID_ALG_AES_CBC;
        info.defaults.keySize = qx::aes::kKeySize;
        // Holds the object until release() hands it over, so a failure to set the parameter
        // destroys it on return.
        qx::aes::IdentityHolder made;
        int status = ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, nullptr, &made.p);
        if (status != 0)
            return qx::logPass(ctx, status, kConstruct, __LINE__, "Failed to create an identity object.");
        status = ZkSetIdentityParam(made.p, ZkIdentityParamAppIdString, &info);
        if (status != 0)
            return qx::logPass(ctx, status, kConstruct, __LINE__, "Failed to set an identity parameter.");
        *out = made.release();
        return 0;
    });
}
