// transctx.cpp - the transport context: creation with a transport
// implementation, destruction, the parameter calls, the surrender-callback
// parameter, the authentication digest and the reads of identities and
// districts the transport layer needs (which host may receive credentials).
#include <cstring>

#include "qbr-core/crypto/algorithms/openssl_access.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/object_create.h"
#include "qbr-core/crypto/surrender/surrender.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/district/distparams.h"
#include "qbr-core/ibe/district/distpending.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Creates, configures and tears down transport contexts, and answers two questions for the
// transport layer through a table set at creation: whether a request may carry credentials, and
// which common name and district an identity has. ZkCreateTransportCtx registers
// CorxDestroyTransportCtx before the implementation function fills the context, so a failed
// creation goes through the same teardown as a finished one. The digest parameter reads the flags,
// credentials and collector left on the context, copies the chosen pair into wiped buffers and
// hashes it, so that stored keys can be bound to those credentials.
constexpr const char kSource[] = "qbr-core/ibe/api/transctx";

using qbr::ErrorSite;
using qbr::ObjectKind;

// Reads through header.libCtx, so the transport must be non-null and still attached to its library
// context.
ZkMemoryCtx *memoryOf(const ZkTransportCtx *transport) { return transport->header.libCtx->memory; }

// ---------------------------------------------------------------------------
// Hosts.

struct Host {
    // Points into the string given to hostOf and is not terminated at the host's end: use it with
    // length, and only while that string lives.
    const char *text = nullptr;
    std::size_t length = 0;
};

// The host of a URL or of a bare "host[:port][/...]" text: after any
// "scheme://", within the authority, after any user part, without the port;
// an IPv6 literal without its brackets.
Host hostOf(const char *text) {
    // Starts out empty, and the early returns hand it back that way; sameHost treats an empty host
    // as equal to nothing. As an example, "u@host:80/x" ends at the slash, starts after the at
    // sign and is cut at the colon, which leaves "host" with length 4.
    Host host;
    if (text == nullptr)
        return host;
    const char *start = text;
    if (const char *scheme = std::strstr(text, "://"); scheme != nullptr) {
        bool isScheme = scheme != text;
        for (const char *p = text; p < scheme && isScheme; ++p)
            isScheme = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                       *p == '+' || *p == '-' || *p == '.';
        if (isScheme)
            start = scheme + 3;
    }
    // The authority's end is fixed before the user part is looked for, so an at sign in the path,
    // query or fragment has no effect: "h/a@b" gives "h".
    const char *end = start;
    while (*end != '\0' && *end != '/' && *end != '?' && *end != '#')
        ++end;
    // Searching backwards makes the last at sign the one that counts, so "a@b@h" gives "h" and not
    // "b@h".
    for (const char *p = end; p > start; --p)
        if (p[-1] == '@') {
            start = p;
            break;
        }
    // The bracket form is handled before the port is cut, because the literal itself contains
    // colons. "[a:b]:80" gives "a:b": the closing bracket is at offset 4, and 4 - 0 - 1 is length
    // 3.
    if (start < end && *start == '[') {
        const char *close = static_cast<const char *>(std::memchr(start, ']', static_cast<std::size_t>(end - start)));
        // An opening bracket without its partner yields the empty host, which then matches no
        // other host.
        if (close == nullptr)
            return host;
        host.text = start + 1;
        host.length = static_cast<std::size_t>(close - start - 1);
        return host;
    }
    const char *colon = static_cast<const char *>(std::memchr(start, ':', static_cast<std::size_t>(end - start)));
    host.text = start;
    host.length = static_cast<std::size_t>((colon != nullptr ? colon : end) - start);
    return host;
}

// Compares whole hosts with ASCII case folded. Two empty hosts are unequal on purpose: a text that
// could not be parsed must not count as a match for another such text.
bool sameHost(const Host &a, const Host &b) {
    if (a.text == nullptr || b.text == nullptr || a.length == 0 || a.length != b.length)
        return false;
    for (std::size_t i = 0; i < a.length; ++i) {
        // Folds A to Z by hand, so the result does not depend on the process locale as tolower
        // would.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a.text[i]) != lower(b.text[i]))
            return false;
    }
    return true;
}

// Whether host is the district's key-server host: its own key-server
// address, or the host its qualified name gives.
bool isDistrictHost(ZkDistrictObject *district, const Host &host) {
    // Tries the district's key-server parameter first and falls back to the name derived from the
    // qualified name when that call fails or its host differs. Either match is enough.
    void *text = nullptr;
    if (CorxDistrictParamKeyServer(district, &text, ZK_SEL_DISTRICT_PARAM_GET) == 0 &&
        sameHost(hostOf(static_cast<const char *>(text)), host))
        return true;
    char *named = nullptr;
    bool same = false;
    if (district->qualifiedName.data != nullptr &&
        mQyDistrictToServerAlloc(district->header.libCtx, district, &named) == 0)
        same = sameHost(hostOf(named), host);
    // The comparison has to be finished by now, since hostOf's result points into named. The free
    // also runs when the derivation was skipped and named is still null.
    qbr::tableFree(district->header.libCtx->memory, named);
    return same;
}

// Whether url is givenUrl rewritten by one of the library context's domain
// mappings for it.
bool isMappedRewrite(ZkLibCtx *ctx, const char *givenUrl, const char *url) {
    // A result other than 1 counts as having no mapping, so a failed lookup refuses the rewrite.
    if (CorxLibCtxHasDomainMapping(ctx, givenUrl) != 1)
        return false;
    CorxDomainMappingSet set{};
    if (CorxLibCtxGetDomainMappingSet(ctx, givenUrl, &set) != 0)
        return false;
    const Host requested = hostOf(url);
    char buffer[4096];
    // Builds each target's rewrite of givenUrl and accepts url only if it equals one of them in
    // full, path and port included. A substitution that fails, for instance for want of room in
    // buffer, is passed over and the next target is tried.
    for (std::uint32_t i = 0; i < set.count; ++i)
        if (CorxLibCtxSubstituteDomainMapping(ctx, givenUrl, set.source, set.targets[i], buffer, sizeof buffer) == 0 &&
            sameHost(hostOf(buffer), requested) && std::strcmp(buffer, url) == 0)
            return true;
    return false;
}

// Decides in order: the kind of request, the identity's district, the host the caller named, and
// last the address really contacted. It returns 1 for yes and 0 for no, and a missing piece along
// the way means no.
int mayAuthenticate(ZkTransportCtx *transport, const CorxHttpMethod *method, const char *url, const char *givenUrl) {
    if (method == nullptr || url == nullptr)
        return 0;
    // A GET is settled by its use alone. The identity checks below read method->pointer as a
    // CorxHttpRequest, which is done only for the other kinds.
    if (method->kind == kHttpMethodGet)
        return method->use == kHttpUsePolicy ? 1 : 0;
    const auto *request = static_cast<const CorxHttpRequest *>(method->pointer);
    if (request == nullptr || !qbr::isIdentity(request->identity))
        return 0;
    ZkDistrictObject *district = request->identity->district;
    // A district flagged as coming from an e-mail domain is refused before its host is compared,
    // so a matching host does not help it.
    if (!qbr::district::isDistrict(district) || district->fromEmailDomain != 0)
        return 0;
    // The district is compared with the address as it was given, before domain mapping, because a
    // mapped target may well have a host the district does not know. Without a givenUrl the
    // contacted url stands for both.
    const char *asGiven = givenUrl != nullptr ? givenUrl : url;
    if (!isDistrictHost(district, hostOf(asGiven)))
        return 0;
    // With no rewrite the host check above already covers the contacted address. Otherwise the
    // difference must be explained by a configured mapping, or the answer is no.
    if (std::strcmp(asGiven, url) == 0)
        return 1;
    return isMappedRewrite(transport->header.libCtx, asGiven, url) ? 1 : 0;
}

// Hands out pointers into the identity's record and its district without copying, so they hold
// only as long as those do. The outputs are cleared first and set together at the end: a failure
// leaves them null and zero.
int nameAndDistrict(ZkIdentityObject *identity, const unsigned char **commonName, std::uint32_t *commonNameLength,
                    const char **qualifiedDistrict, std::uint32_t *qualifiedDistrictLength) {
    *commonName = nullptr;
    *commonNameLength = 0;
    *qualifiedDistrict = nullptr;
    *qualifiedDistrictLength = 0;
    if (!qbr::isIdentity(identity))
        return ZK_ERROR_INVALID_ID_OBJ;
    const CorxIdentityRecord *record = identity->record;
    ZkDistrictObject *district = identity->district;
    if (record == nullptr || record->commonName == nullptr || district == nullptr ||
        district->qualifiedName.data == nullptr)
        return ZK_ERROR_GET_INFO_UNAVAILABLE;
    *commonName = reinterpret_cast<const unsigned char *>(record->commonName);
    *commonNameLength = record->commonNameLength;
    *qualifiedDistrict = reinterpret_cast<const char *>(district->qualifiedName.data);
    *qualifiedDistrictLength = district->qualifiedName.len;
    return 0;
}

// The initialisers are positional and must follow the member order of CorxTransportSubjects. The
// table has static lifetime, so contexts share its address and teardown does not free it.
constexpr CorxTransportSubjects kSubjects = {mayAuthenticate, nameAndDistrict};

// ---------------------------------------------------------------------------
// The authentication digest.

// A block of the memory table holding a copy of secret bytes, wiped and
// freed at scope end.
class SecretCopy {
public:
    explicit SecretCopy(ZkMemoryCtx *memory) : buffer_(memory) {}
    // Returns false when the allocation fails and leaves the reported length at 0. The line
    // argument lets the allocation be recorded against the caller's line.
    bool assign(const void *bytes, std::uint32_t length, std::uint32_t line) {
        if (!buffer_.allocate(length, "CorxTransportParamAuthData", line))
            return false;
        // bytes may be null when length is 0, and memcpy must not be given a null pointer even for
        // zero bytes.
        if (length != 0)
            std::memcpy(buffer_.data(), bytes, length);
        length_ = length;
        return true;
    }
    const unsigned char *data() const { return static_cast<const unsigned char *>(buffer_.data()); }
    std::uint32_t length() const { return length_; }

private:
    qbr::SecureBuffer buffer_;
    std::uint32_t length_ = 0;
};

// Hashes a followed by b as one message: a goes in through the update and b is the last part given
// to the final call. Swapping them would change the digest and so break the match with values
// computed earlier.
int digestOf(const ErrorSite &err, ZkLibCtx *ctx, ZkAlgorithmImpl impl, const SecretCopy &a, const SecretCopy &b,
             ZkTransportAuthDataInfo *info) {
    ZkAlgorithmObject *digest = nullptr;
    int status = ZkCreateAlgorithmObject(ctx, impl, nullptr, &digest);
    if (status == 0)
        status = ZkDigestInit(digest);
    if (status == 0)
        status = ZkDigestUpdate(digest, a.data(), a.length());
    ZkU32 length = 0;
    // The limit of 32 is passed as the room at info->output, so the caller's buffer has to provide
    // that many bytes.
    if (status == 0)
        status = ZkDigestFinal(digest, b.data(), b.length(), info->output, 32, &length);
    // Runs before the status is tested, so the digest object is released on success and failure
    // alike. outputLength is written only on success and otherwise keeps the 0 the caller set.
    ZkDestroyAlgorithmObject(&digest);
    if (status != 0)
        return err.pass(status, __LINE__);
    info->outputLength = length;
    return 0;
}

} // namespace

// A read-only parameter: a set gives ZK_ERROR_INVALID_SET, and a selector that is neither set nor
// get gives ZK_ERROR_INVALID_TYPE. The type test comes first so that the two cases stay apart.
int CorxTransportParamAuthData(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    auto *request = static_cast<ZkTransportAuthDataInfo *>(info);
    return qbr::Entry(kSource, "CorxTransportParamAuthData")
        .object(transport, ObjectKind::TransportCtx, ZK_ERROR_INVALID_TRANSPORT_CTX)
        .check(selector == ZK_SEL_PARAM_SET || selector == ZK_SEL_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .check(selector != ZK_SEL_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(request != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            // Cleared before the first failure inside the body, so a caller that looks at the
            // length after an error finds 0.
            request->outputLength = 0;
            if (request->identity == nullptr)
                return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
            if (request->output == nullptr)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            const unsigned char *commonName = nullptr;
            std::uint32_t commonNameLength = 0;
            const char *qualified = nullptr;
            std::uint32_t qualifiedLength = 0;
            // Runs for both kinds of credentials, although the user-name and password pair does
            // not use the names. An identity without a common name or qualified district therefore
            // gets no digest in either mode.
            if (int status =
                    nameAndDistrict(request->identity, &commonName, &commonNameLength, &qualified, &qualifiedLength);
                status != 0)
                return err.raise(status, __LINE__);

            ZkLibCtx *lib = transport->header.libCtx;
            ZkMemoryCtx *memory = lib->memory;
            // The flags are read once, so both branch tests below see the same value even if
            // another thread changes them meanwhile.
            const std::uint32_t flags = transport->flags.load(std::memory_order_relaxed);
            SecretCopy a(memory);
            SecretCopy b(memory);
            bool collected = false;
            char *user = nullptr;
            char *password = nullptr;
            ZkU32 userLength = 0;
            ZkU32 passwordLength = 0;
            // Delegated secrets take precedence when both flags are set. The pair hashed here is
            // the secret and its registered name, or the transport's token and the qualified
            // district when the district has no secret.
            if ((flags & ZK_TRANSPORT_FLAG_DELEGATED) != 0) {
                unsigned char *secret = nullptr;
                std::uint32_t secretLength = 0;
                char *registered = nullptr;
                std::uint32_t registeredLength = 0;
                const int found = CorxGetSecretFromTransAlloc(transport, 0, qualified, commonName, commonNameLength,
                                                              &secret, &secretLength, &registered, &registeredLength);
                // No secret for the district: a key this transport fetched
                // went with its own token alone, and is bound to it as on
                // the HTTPS transport.
                const bool tokenOnly = found == ZK_ERROR_NO_DISTRICT_SECRET && transport->token != nullptr &&
                                       transport->tokenLength != 0;
                // The missing-secret status is tolerated only with a non-empty token to use
                // instead; other lookup failures are passed on as they are.
                if (found != 0 && !tokenOnly)
                    return err.pass(found, __LINE__);
                const bool copied =
                    tokenOnly ? a.assign(transport->token, transport->tokenLength, __LINE__) &&
                                    b.assign(qualified, qualifiedLength, __LINE__)
                              : a.assign(secret, secretLength, __LINE__) && b.assign(registered, registeredLength, __LINE__);
                // Both blocks are released before copied is tested, so a failed copy does not
                // leave them behind. Only the secret is wiped; the registered name takes the plain
                // free.
                qbr::wipeFree(memory, secret);
                qbr::tableFree(memory, registered);
                if (!copied)
                    return err.raise(ZK_ERROR_MEMORY, __LINE__);
            } else if ((flags & ZK_TRANSPORT_FLAG_USER_PASS) != 0) {
                const ZkUserPass &pair = transport->userPass;
                // The sources are tried in a fixed order: a complete stored pair, then the
                // collector, then the token. A user name without a password, or the reverse,
                // counts as no pair.
                if (pair.userName != nullptr && pair.password != nullptr) {
                    if (!a.assign(pair.password, static_cast<std::uint32_t>(std::strlen(pair.password)), __LINE__) ||
                        !b.assign(pair.userName, static_cast<std::uint32_t>(std::strlen(pair.userName)), __LINE__))
                        return err.raise(ZK_ERROR_MEMORY, __LINE__);
                } else if (transport->collector == nullptr) {
                    // Only a null token is refused here; its length is not looked at, unlike in
                    // the delegated branch.
                    if (transport->token == nullptr)
                        return err.raise(ZK_ERROR_INVALID_TRANSPORT_CTX, __LINE__,
                                         "no credentials to bind stored keys to: the transport holds no user name "
                                         "and password, collector or token");
                    if (!a.assign(transport->token, transport->tokenLength, __LINE__) ||
                        !b.assign(qualified, qualifiedLength, __LINE__))
                        return err.raise(ZK_ERROR_MEMORY, __LINE__);
                } else {
                    // The collector lends the strings: what a successful ZK_COLLECT_FOR_DIGEST
                    // call returns must go back through a ZK_COLLECT_RELEASE call with the same
                    // four variables. A failed call is not followed by a release.
                    if (int status = transport->collector(lib, transport->collectorData, request->identity,
                                                          ZK_COLLECT_FOR_DIGEST, &user, &userLength, &password,
                                                          &passwordLength);
                        status != 0)
                        return err.pass(status, __LINE__);
                    collected = true;
                    // A null pointer is accepted only with length 0, since assign would otherwise
                    // read through it. The tests stand before the copies so that short-circuiting
                    // keeps assign from running.
                    const bool copied = (password != nullptr || passwordLength == 0) &&
                                        (user != nullptr || userLength == 0) &&
                                        a.assign(password, passwordLength, __LINE__) &&
                                        b.assign(user, userLength, __LINE__);
                    if (!copied) {
                        // This path returns before the release at the end of the body, so it has
                        // to give the strings back itself.
                        transport->collector(lib, transport->collectorData, request->identity, ZK_COLLECT_RELEASE,
                                             &user, &userLength, &password, &passwordLength);
                        return err.raise(password == nullptr || user == nullptr ? ZK_ERROR_NEED_USERNAME_PASSWORD
                                                                                : ZK_ERROR_MEMORY,
                                         __LINE__);
                    }
                }
            } else {
                return err.raise(ZK_ERROR_INVALID_TRANSPORT_CTX, __LINE__,
                                 "no credentials to bind stored keys to: the transport takes neither delegated "
                                 "secrets nor a user name and password");
            }
            // The default is written into the request, so the caller can read back which digest
            // was used.
            if (request->digest == nullptr)
                request->digest = ZkAlgorithmImplSHA256;
            const int status = digestOf(err, lib, request->digest, a, b, request);
            // Runs whether or not the digest succeeded, which is why its status is kept in a
            // variable and returned afterwards.
            if (collected)
                transport->collector(lib, transport->collectorData, request->identity, ZK_COLLECT_RELEASE, &user,
                                     &userLength, &password, &passwordLength);
            return status;
        });
}

// ---------------------------------------------------------------------------
// Life.

extern "C" ZK_EXPORT int ZkCreateTransportCtx(ZkLibCtx *ctx, ZkTransportImpl impl, void *info,
                                              ZkTransportCtx **transport) {
    return qbr::Entry(kSource, "ZkCreateTransportCtx")
        .recordInto(ctx)
        .check(impl != nullptr, ZK_ERROR_NO_IMPL)
        .emptyPlace(transport)
        .context(ctx)
        .run([&](ErrorSite &err) {
            ZkObject *object = nullptr;
            // The destroy function is registered with the object here, so from this point cleanup
            // goes through the object's reference and not through separate frees.
            if (int status = CorxCreateObject(ctx, &object, sizeof(ZkTransportCtx),
                                              qbr::kindWord(ObjectKind::TransportCtx), CorxDestroyTransportCtx);
                status != 0)
                return err.pass(status, __LINE__);
            auto *made = static_cast<ZkTransportCtx *>(object);
            made->flags.store(0, std::memory_order_relaxed);
            made->subjects = &kSubjects;
            int status = CorxResetComponent(made, ZK_TRANSPORT_DEFAULT_COMPONENT_VERSION);
            if (status == 0) {
                // The flag is added with an OR because the same word also carries the object's
                // kind, which later kind checks rely on.
                qbr::header(object)->typeWord |= qbr::kFlagShared;
                status = CorxLoadSpecial(object, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
            }
            if (status == 0) {
                // The implementation gets the address of a separate variable, so even if it
                // changes that pointer, made still names the object to return or release. It runs
                // last and can count on the subjects table, the version and the special setup
                // being in place.
                ZkTransportCtx *filling = made;
                status = impl(&filling, info, ZK_SEL_PARAM_SET);
            }
            if (status != 0) {
                // The context may be only partly filled here, so CorxDestroyTransportCtx has to
                // cope with callbacks and credentials that were not set. The caller's place is
                // written only after this test.
                ZkReleaseObjectReference(&object);
                return err.pass(status, __LINE__);
            }
            *transport = made;
            return 0;
        });
}

// Frees what the context owns, then lets the callbacks clean up their own data, and frees the
// object last. The library context and memory table are read up front for use throughout.
int CorxDestroyTransportCtx(ZkObject **object) {
    auto *transport = static_cast<ZkTransportCtx *>(*object);
    ZkLibCtx *lib = transport->header.libCtx;
    ZkMemoryCtx *memory = memoryOf(transport);
    qbr::tableFree(memory, transport->componentVersion);
    transport->componentVersion = nullptr;
    // The credentials are wiped as they are freed. Their fields are reset before the callbacks
    // below run, so those do not meet dangling pointers.
    qbr::wipeFree(memory, transport->userPass.userName);
    qbr::wipeFree(memory, transport->userPass.password);
    qbr::wipeFree(memory, transport->token);
    transport->userPass = ZkUserPass{};
    transport->token = nullptr;
    transport->tokenLength = 0;
    // The destroy callbacks are optional. This one gets the address of collectorData and so may
    // clear it; the assignment after it covers the case without a callback.
    if (transport->collectorDestroy != nullptr)
        transport->collectorDestroy(lib, &transport->collectorData);
    transport->collectorData = nullptr;
    // The trace is cleared while providerCtx still exists. Both calls receive the transport
    // itself, so they must come before CorxDestroyObject.
    if (transport->traceClear != nullptr)
        transport->traceClear(transport);
    if (transport->providerCtxDestroy != nullptr)
        transport->providerCtxDestroy(transport, transport->providerCtx);
    transport->providerCtx = nullptr;
    return CorxDestroyObject(object);
}

// Supplies only the kind to check and the error for a wrong object; releasing the context's
// contents is the work of CorxDestroyTransportCtx, registered at creation.
extern "C" ZK_EXPORT int ZkDestroyTransportCtx(ZkTransportCtx **transport) {
    return qbr::destroyObjectOfKind(kSource, "ZkDestroyTransportCtx", transport, ObjectKind::TransportCtx,
                                    ZK_ERROR_INVALID_TRANSPORT_CTX);
}

// The parameter is itself a function, called with the set selector. info is not checked here, so a
// null reaches param, which decides whether it is acceptable.
extern "C" ZK_EXPORT int ZkSetTransportParam(ZkTransportCtx *transport, ZkTransportParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetTransportParam")
        .notNull(transport, param)
        .object(transport, ObjectKind::TransportCtx, ZK_ERROR_INVALID_TRANSPORT_CTX)
        .run([&](ErrorSite &) { return param(transport, info, ZK_SEL_PARAM_SET); });
}

// Unlike the set call this one also requires info, since a get needs somewhere to put its result.
extern "C" ZK_EXPORT int ZkGetTransportParam(ZkTransportCtx *transport, ZkTransportParam param, void *info) {
    return qbr::Entry(kSource, "ZkGetTransportParam")
        .notNull(transport, param, info)
        .object(transport, ObjectKind::TransportCtx, ZK_ERROR_INVALID_TRANSPORT_CTX)
        .run([&](ErrorSite &) { return param(transport, info, ZK_SEL_PARAM_GET); });
}

extern "C" ZK_EXPORT int ZkTransportParamSurrenderCallback(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkTransportParamSurrenderCallback")
        .object(transport, ObjectKind::TransportCtx, ZK_ERROR_INVALID_TRANSPORT_CTX)
        .run([&](ErrorSite &err) {
            // The helper is told which selector values mean set and get for a transport, so that
            // it need not know this object's parameter numbering.
            return err.pass(CorxSetObjectSurrender(transport, static_cast<const ZkSurrenderCallback *>(info),
                                                   selector, ZK_SEL_PARAM_SET, ZK_SEL_PARAM_GET),
                            __LINE__);
        });
}
