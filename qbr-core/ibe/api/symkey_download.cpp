// symkey_download.cpp - the symmetric-key downloads of the HTTPS and the
// delegated-secret transports: one key request to the identity's key
// server (the delegated one with a token made from the district's secret),
// and the key portion of the answer loaded into a key object.
//
// The key portion (DER):
//   SymKeyPortion ::= SEQUENCE {
//       format  SEQUENCE { oid OBJECT IDENTIFIER,   -- {arc}.1.2.6.1
//                          keyData OCTET STRING },
//       id      ANY }                               -- the Identity DER
#include <cstring>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/async_download.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/id_keyitems.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_token.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/transport/secure/defaulttransprov";
constexpr const char kTokenSource[] = "qbr-core/providers/transport/secure/tokentransport";
constexpr std::size_t kAttachedLocation = 2;

using qbr::ErrorSite;

// One DER element of in: its tag, content and the whole element.
bool readElement(qbr::ByteReader &in, std::uint8_t &tag, qbr::ByteReader &content, const std::uint8_t *&whole,
                 std::size_t &wholeLength) {
    const std::uint8_t *start = in.current();
    const std::size_t before = in.remaining();
    qbr::der::TagAndLength header;
    if (qbr::der::readTagAndLength(in, 4, header) != 0 || header.length > in.remaining())
        return false;
    if (!in.readSub(static_cast<std::size_t>(header.length), content))
        return false;
    tag = header.tag;
    whole = start;
    wholeLength = before - in.remaining();
    return true;
}

struct KeyPortion {
    const std::uint8_t *keyData = nullptr;
    std::size_t keyLength = 0;
    const std::uint8_t *id = nullptr;
    std::size_t idLength = 0;
};

// The portion's parts; false for anything but exactly one portion of the
// symmetric key format.
bool readPortion(const std::uint8_t *der, std::uint32_t length, KeyPortion &portion) {
    qbr::ByteReader in(der, length);
    std::uint8_t tag = 0;
    qbr::ByteReader outer(static_cast<const std::uint8_t *>(nullptr), 0);
    const std::uint8_t *whole = nullptr;
    std::size_t wholeLength = 0;
    if (!readElement(in, tag, outer, whole, wholeLength) || tag != 0x30 || in.remaining() != 0)
        return false;
    qbr::ByteReader format(static_cast<const std::uint8_t *>(nullptr), 0);
    if (!readElement(outer, tag, format, whole, wholeLength) || tag != 0x30)
        return false;
    qbr::ByteReader oid(static_cast<const std::uint8_t *>(nullptr), 0);
    if (!readElement(format, tag, oid, whole, wholeLength) || tag != 0x06)
        return false;
    const auto &expected = qbr::oid::kSymKeyFormat;
    if (oid.remaining() != expected.size() || std::memcmp(oid.current(), expected.data(), expected.size()) != 0)
        return false;
    qbr::ByteReader keyData(static_cast<const std::uint8_t *>(nullptr), 0);
    if (!readElement(format, tag, keyData, whole, wholeLength) || tag != 0x04 || format.remaining() != 0)
        return false;
    portion.keyData = keyData.current();
    portion.keyLength = keyData.remaining();
    qbr::ByteReader idContent(static_cast<const std::uint8_t *>(nullptr), 0);
    if (!readElement(outer, tag, idContent, portion.id, portion.idLength) || outer.remaining() != 0)
        return false;
    return true;
}

// A NUL-terminated copy into a key's attached item.
bool attach(ZkMemoryCtx *memory, ZkItem &item, const void *bytes, std::size_t length) {
    auto *copy = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, static_cast<std::uint32_t>(length + 1), ZK_MEM_FLAG_NONE, "attach", __LINE__));
    if (copy == nullptr)
        return false;
    if (length != 0)
        std::memcpy(copy, bytes, length);
    copy[length] = 0;
    item.data = copy;
    item.len = static_cast<std::uint32_t>(length);
    return true;
}

bool sameBytes(const std::uint8_t *a, std::size_t aLength, const std::uint8_t *b, std::size_t bLength) {
    return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

} // namespace

int CorxKeyParamDownloadSymKeyInfo(ZkKeyObject *key, void *info, ZkU32 selector) {
    ErrorSite err(nullptr, key, kSource, "CorxKeyParamDownloadSymKeyInfo");
    if (qbr::isKeyObject(key))
        err.setContext(qbr::header(key)->libCtx);
    if (selector == ZK_SEL_KEY_PARAM_GET)
        return err.raise(ZK_ERROR_INVALID_GET, __LINE__);
    if (selector != ZK_SEL_KEY_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    const auto *given = static_cast<const CorxDownloadSymKeyInfo *>(info);
    if (given == nullptr || given->der == nullptr || given->derLength == 0 || given->keyParam == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    KeyPortion portion;
    if (!readPortion(given->der, given->derLength, portion))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    if (given->encryptedKeyEntry != nullptr)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "encrypted keys are not unwrapped");
    if (given->expectedId != nullptr &&
        !sameBytes(portion.id, portion.idLength, given->expectedId, given->expectedIdLength))
        return err.raise(ZK_ERROR_IDENTITY_MISMATCH, __LINE__, "the key portion names another identity");
    ZkItem bytes{const_cast<unsigned char *>(portion.keyData), static_cast<ZkU32>(portion.keyLength)};
    if (int status = ZkSetKeyParam(key, given->keyParam, &bytes); status != 0)
        return err.pass(status, __LINE__);
    ZkMemoryCtx *memory = qbr::header(key)->libCtx->memory;
    const bool kept =
        attach(memory, key->attached[kKeyAttachedEncodedIdentity], portion.id, portion.idLength) &&
        (given->message == nullptr ||
         attach(memory, key->attached[kKeyAttachedResponseMessage], given->message, std::strlen(given->message))) &&
        (given->location == nullptr ||
         attach(memory, key->attached[kAttachedLocation], given->location, std::strlen(given->location)));
    if (!kept) {
        CorxClearKeyObject(key);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    return 0;
}

namespace {

// The key exchange both transports' slots share: one key request to the
// identity's key server with the tokens given (the token made for this
// request from a delegated secret, or NULL; then the transport's own token
// where its credentials may go), the answer's key portion checked and
// loaded into key.  async: the HTTPS transport's asynchronous download
// (CorxAsyncKeyDownload); the delegated transport has none, and an
// activation answer ends its request with ZK_ERROR_UNIMPLEMENTED.
int symKeyExchange(const ErrorSite &err, ZkTransportCtx *transport, ZkIdentityObject *identity,
                   ZkSymKeyRequest *request, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkKeyObject *key,
                   const char *madeToken, bool async, bool ownTokenRequired = false) {
    CorxKeyRequestExchange exchange;
    if (int status = CorxOpenKeyRequest(err, transport, identity, exchange); status != 0)
        return status;
    CorxClearKeyObject(key);

    // The token made for this request goes first.  The transport's own
    // token, and the tokens an activation brought, go only where its
    // credentials may go: the district's own key server, never one worked
    // out from an e-mail domain.
    exchange.policy = policy;
    exchange.madeToken = madeToken;
    exchange.wanted = kAsyncWantSymmetricKey;
    if (int status = CorxPrepareKeyRequest(err, exchange); status != 0)
        return status;
    // A request that stands on the transport's own token asks nothing when
    // that token may not go there.
    const bool ownToken = transport->token != nullptr && transport->tokenLength != 0;
    if (ownTokenRequired && madeToken == nullptr && !(ownToken && exchange.credentials))
        return err.raise(ZK_ERROR_NO_DISTRICT_SECRET, __LINE__,
                         "no secret for the district, and the transport's token does not go to this key server");

    int status = 0;
    if (async) {
        CorxAsyncDownload download{transport, identity, storage,    kAsyncWantSymmetricKey, nullptr, 0,
                                   nullptr,   nullptr,  key,        CorxStartKeyRequest,    &exchange, err.function()};
        std::uint32_t found = 0;
        status = CorxAsyncKeyDownload(download, &found);
        if (status == 0 && found == kAsyncWantSymmetricKey)
            return 0; // it came from the store
    } else {
        const char *location = nullptr;
        status = CorxStartKeyRequest(&exchange, nullptr, &location);
        if (status == ZK_ERROR_ASYNC_DOWNLOAD)
            return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "the key server asks for browser activation");
    }
    if (status != 0)
        return err.pass(status, __LINE__);
    const ZkHttpsProviderCtx *record = exchange.record;
    const qyServerObject *object = exchange.object;
    const std::uint32_t entryIndex = exchange.entryIndex;
    const qyServerAnswerRecord &answer = object->answer;
    if (answer.identity != nullptr &&
        !sameBytes(answer.identity, answer.identityLength, identity->encoding.data, identity->encoding.len))
        return err.raise(ZK_ERROR_IDENTITY_MISMATCH, __LINE__, "the answer names another identity");
    if (answer.key == nullptr || answer.keyLength == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the answer holds no key");
    const void *entry = nullptr;
    if (answer.encrypted != 0 && record->encryptedKeyDistrictCount > entryIndex)
        entry = &record->encryptedKeyDistricts[entryIndex];
    if (answer.encrypted != 0 && entry == nullptr)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "encrypted keys are not unwrapped");
    CorxDownloadSymKeyInfo info{answer.key,
                                answer.keyLength,
                                answer.message[0] != '\0' ? answer.message : nullptr,
                                answer.location,
                                entry,
                                request->keyParam,
                                identity->encoding.data,
                                identity->encoding.len};
    if (int loaded = CorxKeyParamDownloadSymKeyInfo(key, &info, ZK_SEL_KEY_PARAM_SET); loaded != 0) {
        CorxClearKeyObject(key);
        return err.pass(loaded, __LINE__);
    }
    return 0;
}

// The common checks of both slots: network access, the request.
int checkDownload(const ErrorSite &err, ZkTransportCtx *transport, ZkSymKeyRequest *request, ZkKeyObject *key) {
    if ((qbr::libCtxFlags(transport->header.libCtx) & ZK_LIBCTX_FLAG_NO_NETWORK) != 0)
        return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__, "network access is off");
    if (request == nullptr || request->keyParam == nullptr || key == nullptr)
        return err.raise(ZK_ERROR_INVALID_PROVIDER_USE, __LINE__);
    return 0;
}

// The delegated transport's token for identity: HMAC-SHA1 under the
// district's delegated secret (size first, then into a block of that size).
int makeToken(const ErrorSite &err, ZkIdentityObject *identity, const unsigned char *secret,
              std::uint32_t secretLength, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport,
              qbr::SecureBuffer &token) {
    ZkAuthTokenInfo info{};
    info.secret = secret;
    info.secretLength = secretLength;
    info.policy = policy;
    info.storage = storage;
    info.transport = transport;
    ZkU32 length = 0;
    int status = ZkConstructAuthToken(identity, CorxAuthTokenImplCorvane, &info, nullptr, 0, &length);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? err.raise(ZK_ERROR_GENERAL, __LINE__, "the token generator answered no size")
                           : err.pass(status, __LINE__);
    if (!token.allocate(length, err.function(), __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    status = ZkConstructAuthToken(identity, CorxAuthTokenImplCorvane, &info, token.data(), length, &length);
    return status == 0 ? 0 : err.pass(status, __LINE__);
}

} // namespace

int CorxDefaultDownloadSymmetricKey(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkSymKeyRequest *request,
                                    ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkKeyObject *key,
                                    std::uint32_t /*reserved*/) {
    const ErrorSite err(transport->header.libCtx, transport, kSource, "CorxDefaultDownloadSymmetricKey");
    if (int status = checkDownload(err, transport, request, key); status != 0)
        return status;
    return symKeyExchange(err, transport, identity, request, policy, storage, key, nullptr, true);
}

int CorxTokenDownloadSymmetricKey(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkSymKeyRequest *request,
                                  ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkKeyObject *key,
                                  std::uint32_t /*reserved*/) {
    ZkLibCtx *ctx = transport->header.libCtx;
    const ErrorSite err(ctx, transport, kTokenSource, "CorxTokenDownloadSymmetricKey");
    if (int status = checkDownload(err, transport, request, key); status != 0)
        return status;
    const auto *record = static_cast<const ZkDelegatedProviderCtx *>(transport->providerCtx);
    if (record == nullptr || (transport->flags.load() & ZK_TRANSPORT_FLAG_DELEGATED) == 0)
        return err.raise(ZK_ERROR_INVALID_PROVIDER_USE, __LINE__);
    if (identity->encoding.data == nullptr) {
        ZkU32 needed = 0;
        const int status = ZkEncodeIdentity(identity, 0x80FF, policy, storage, transport, nullptr, 0, &needed);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            return status == 0 ? err.raise(ZK_ERROR_GENERAL, __LINE__, "the encoder answered no size")
                               : err.pass(status, __LINE__);
    }
    const ZkDistrictObject *district = identity->district;
    const CorxIdentityRecord *id = identity->record;
    if (district == nullptr || district->qualifiedName.data == nullptr || id == nullptr || id->commonName == nullptr)
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__, "the identity has no common name or no district");

    // The secret of the identity's district.  Without one the request may
    // still go with the transport's own token, or when the record allows it.
    unsigned char *secret = nullptr;
    std::uint32_t secretLength = 0;
    const int found = CorxGetDistrictSecretAlloc(transport, reinterpret_cast<const char *>(district->qualifiedName.data),
                                                 reinterpret_cast<const unsigned char *>(id->commonName),
                                                 id->commonNameLength, &secret, &secretLength);
    struct Wipe {
        ZkTransportCtx *transport;
        unsigned char *&secret;
        ~Wipe() { CorxFreeSecret(transport, &secret); }
    } wipe{transport, secret};
    const bool ownToken = transport->token != nullptr && transport->tokenLength != 0;
    if (found != 0 && !(found == ZK_ERROR_NO_DISTRICT_SECRET && (record->allowWithoutSecret != 0 || ownToken)))
        return err.pass(found, __LINE__);

    qbr::SecureBuffer token(ctx->memory);
    if (secret != nullptr)
        if (int status = makeToken(err, identity, secret, secretLength, policy, storage, transport, token);
            status != 0)
            return status;
    // Without a secret the request stands on the transport's own token,
    // unless the record lets it go without any.
    return symKeyExchange(err, transport, identity, request, policy, storage, key,
                          secret != nullptr ? token.chars() : nullptr, false,
                          secret == nullptr && record->allowWithoutSecret == 0);
}
