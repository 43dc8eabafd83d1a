// token.cpp - building authentication tokens for identities: the token
// construction call and the Corvane token implementation, which reads the
// identity's common name and district and hands them with the current time
// to the token generator.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/token/authtokengen.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_time.h"
#include "quiblumo/zk_token.h"

// The internal form of ZkAuthTokenImplCorvane: the secret in UTF-8.
int CorxAuthTokenImplCorvane(ZkIdentityObject *identity, void *info, unsigned char *buffer, ZkU32 bufferSize,
                             ZkU32 *length, ZkU32 selector);

namespace {

// Builds a token in three layers. ZkConstructAuthToken checks the identity and calls whichever
// implementation the caller supplies; ZkAuthTokenImplCorvane is one of these, and it converts the
// secret before handing over to CorxAuthTokenImplCorvane. That inner form makes sure the identity
// is encoded, gathers the name, district and time, and calls CorxBuildAuthToken.
// ZK_ERROR_BUFFER_TOO_SMALL travels up through all layers unchanged, so a caller can ask for the
// size first and call again with enough room.
constexpr const char kSource[] = "qbr-core/ibe/api/token";

// Encodes an identity that has no encoding yet: the size question must be
// answered with ZK_ERROR_BUFFER_TOO_SMALL.
int ensureEncoded(const qbr::ErrorSite &err, ZkIdentityObject *identity, const ZkAuthTokenInfo &info) {
    // An encoding already present is kept as it is, so repeated token calls don't encode again.
    if (identity->encoding.data != nullptr)
        return 0;
    // The call is made for its effect on the identity, not for the bytes: there is no output
    // buffer, and needed is dropped afterwards.
    ZkU32 needed = 0;
    const int status = ZkEncodeIdentity(identity, 0x80FF, info.policy, info.storage, info.transport, nullptr, 0,
                                        &needed);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL)
        return 0;
    // Success is an error here, since an encoder given a null buffer of size 0 cannot have
    // delivered an encoding. Returning that 0 would let the caller go on as if the identity were
    // encoded.
    return status == 0 ? err.raise(ZK_ERROR_GENERAL, __LINE__, "the encoder answered no size")
                       : err.pass(status, __LINE__);
}

} // namespace

int CorxAuthTokenImplCorvane(ZkIdentityObject *identity, void *info, unsigned char *buffer, ZkU32 bufferSize,
                             ZkU32 *length, ZkU32 selector) {
    // This form can be called without the public entry, so it makes its own null, selector and
    // secret checks instead of relying on the qbr::Entry chain.
    const qbr::ErrorSite err(nullptr, identity, kSource, "CorxAuthTokenImplCorvane");
    if (identity == nullptr || length == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *length = 0;
    if (selector != ZK_SEL_AUTH_TOKEN_IMPL)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    const auto *tokenInfo = static_cast<const ZkAuthTokenInfo *>(info);
    // An empty secret is refused just like a missing one.
    if (tokenInfo == nullptr || tokenInfo->secret == nullptr || tokenInfo->secretLength == 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = identity->header.libCtx;

    // Comes before the record and district are read, so the code below sees the identity as the
    // encoder left it.
    if (int status = ensureEncoded(err, identity, *tokenInfo); status != 0)
        return status;
    const CorxIdentityRecord *record = identity->record;
    if (record == nullptr || record->commonName == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no common name");
    const ZkDistrictObject *district = identity->district;
    if (district == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no district");
    // Both the pointer and the length are tested, so a district name that is present but empty
    // counts as missing.
    if (district->qualifiedName.data == nullptr || district->qualifiedName.len == 0)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no qualified district name");

    // The clock is read on each call, so a size query and the call that follows it can carry
    // different times. The text form has a fixed width, so this alone does not change how much
    // room the time takes.
    ZkTime now{};
    if (int status = ZkGetTime(ctx, &now); status != 0)
        return err.pass(status, __LINE__);
    // The extra character holds the terminating zero: a 14-digit time needs 15 characters.
    char timeText[kAuthTokenTimeLength + 1];
    if (int status = CorxAuthTokenTimeText(now, timeText); status != 0)
        return err.raise(status, __LINE__, "the clock reads a time without a 14-digit form");

    const int status = CorxBuildAuthToken(
        ctx, reinterpret_cast<const std::uint8_t *>(record->commonName), record->commonNameLength,
        district->qualifiedName.data, district->qualifiedName.len, timeText, tokenInfo->secret,
        tokenInfo->secretLength, reinterpret_cast<char *>(buffer), bufferSize, length);
    // Here *length is left as the generator set it, because the caller needs it to size the
    // buffer. Any other failure sets it back to 0 below, so no stale size goes out with an error.
    if (status == ZK_ERROR_BUFFER_TOO_SMALL)
        return status;
    if (status != 0) {
        *length = 0;
        return err.pass(status, __LINE__);
    }
    return 0;
}

extern "C" ZK_EXPORT int ZkConstructAuthToken(ZkIdentityObject *identity, ZkAuthTokenImpl impl, void *info,
                                              unsigned char *buffer, ZkU32 bufferSize, ZkU32 *length) {
    return qbr::Entry(kSource, "ZkConstructAuthToken")
        .notNull(identity, length)
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &err) {
            // Without an implementation the call succeeds but builds nothing, and neither buffer
            // nor *length is written here. A caller cannot take status 0 alone as proof of a
            // token.
            if (impl == nullptr)
                return 0;
            const int status = impl(identity, info, buffer, bufferSize, length, ZK_SEL_AUTH_TOKEN_IMPL);
            return status == ZK_ERROR_BUFFER_TOO_SMALL ? status : err.pass(status, __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkAuthTokenImplCorvane(ZkIdentityObject *identity, void *info, unsigned char *buffer,
                                                ZkU32 bufferSize, ZkU32 *length, ZkU32 selector) {
    // Casting a null info is harmless; the chain tests tokenInfo before the rule reads through it.
    auto *tokenInfo = static_cast<ZkAuthTokenInfo *>(info);
    return qbr::Entry(kSource, "ZkAuthTokenImplCorvane")
        .notNull(identity, length)
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .clear(length)
        .check(selector == ZK_SEL_AUTH_TOKEN_IMPL, ZK_ERROR_INVALID_TYPE)
        .check(tokenInfo != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return tokenInfo->secret != nullptr && tokenInfo->secretLength != 0; },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](qbr::ErrorSite &err) {
            // The secret in UTF-8 (the same bytes in this library's
            // character sets; a converted copy is wiped after use).
            char *allocated = nullptr;
            // secret is the text to use, while allocated is only what must be freed, so the two
            // must not be swapped in the cleanup.
            const char *secret = nullptr;
            ZkU32 secretLength = 0;
            if (int status = CorxUTF8ConvertAlloc(identity, nullptr, 0, 0,
                                                  reinterpret_cast<const char *>(tokenInfo->secret),
                                                  static_cast<int>(tokenInfo->secretLength), &allocated, &secret,
                                                  &secretLength);
                status != 0)
                return err.pass(status, __LINE__);
            // Working on a copy carries the policy, storage and transport over and leaves the
            // caller's structure with its own secret pointer and length.
            ZkAuthTokenInfo converted = *tokenInfo;
            converted.secret = reinterpret_cast<const unsigned char *>(secret);
            converted.secretLength = secretLength;
            // The status is kept rather than returned at once, so that the wipe below runs on
            // success, on a short buffer and on failure alike. After it, converted.secret may
            // point at freed memory and must not be used.
            const int status = CorxAuthTokenImplCorvane(identity, &converted, buffer, bufferSize, length, selector);
            qbr::wipeFree(identity->header.libCtx->memory, allocated);
            return status == ZK_ERROR_BUFFER_TOO_SMALL ? status : err.pass(status, __LINE__);
        });
}
