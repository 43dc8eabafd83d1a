// ibeprivatekey_download.cpp - the key-and-certificate request of an encoded
// identity relayed to a key server, the server's answer handed back as text.
//
// The request is the key-request document of the key protocol (identity,
// optional PKCS#10 request, token line) in its form body, posted through
// the transport's HTTP engine as a key request ({16, 4}) that names the
// decoded identity, so the engine's credential rule (the transport's own
// credentials only to the identity's district's key server or a mapped
// target of it) applies to this request as to every other.  A token made
// from a delegated secret is bound the same way: it goes only to the
// district's key server; asked to send elsewhere, the call answers
// ZK_ERROR_AUTHORIZATION_DENIED and sends nothing.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/cert/p10request.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/transport/keyrequest/qyrequest.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_ibe_server.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_token.h"

namespace {

constexpr const char kSource[] = "qbr-core/server/api/ibeprivatekey_download";

using qbr::ErrorSite;

// Everything the call holds, released on every path: the identity object,
// the secret and token (wiped), the decoded request, the body (wiped: it
// carries the token) and an answer not handed to the caller.
struct Held {
    explicit Held(ZkLibCtx *ctx) : ctx(ctx), token(ctx->memory) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() {
        ZkDestroyIdentityObject(&identity);
        if (transport != nullptr)
            CorxFreeSecret(transport, &secret);
        Asn1P10Request_free(pkcs10);
        qbr::wipeFree(ctx->memory, body);
        qbr::wipeFree(ctx->memory, answer);
    }
    ZkLibCtx *ctx;
    ZkTransportCtx *transport = nullptr;
    ZkIdentityObject *identity = nullptr;
    unsigned char *secret = nullptr;
    std::uint32_t secretLength = 0;
    qbr::SecureBuffer token;
    Asn1P10Request *pkcs10 = nullptr;
    char *body = nullptr;
    char *answer = nullptr;
};

// The delegated transport's token for the identity: HMAC-SHA1 under the
// district's delegated secret, sized first and then made into a block of
// that size.
int makeToken(const ErrorSite &err, Held &held) {
    ZkAuthTokenInfo info{};
    info.secret = held.secret;
    info.secretLength = held.secretLength;
    info.transport = held.transport;
    ZkU32 length = 0;
    int status = ZkConstructAuthToken(held.identity, CorxAuthTokenImplCorvane, &info, nullptr, 0, &length);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? err.raise(ZK_ERROR_GENERAL, __LINE__, "the token generator answered no size")
                           : err.pass(status, __LINE__);
    if (!held.token.allocate(length + 1, err.function(), __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    status = ZkConstructAuthToken(held.identity, CorxAuthTokenImplCorvane, &info, held.token.data(), length, &length);
    if (status != 0)
        return err.pass(status, __LINE__);
    held.token.data()[length] = 0;
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkDownloadKeysAndCertXMLAlloc(ZkLibCtx *ctx, ZkTransportCtx *transport, ZkMpIntCtx *mpCtx,
                                                       ZkU32 timeoutMs, const char *serverAddress,
                                                       const ZkItem *identity, const ZkItem *pkcs10, char **response,
                                                       ZkU32 *length) {
    return qbr::Entry(kSource, "ZkDownloadKeysAndCertXMLAlloc")
        .notNull(ctx, serverAddress, identity, response, length)
        .rule([&] { return identity->data != nullptr && identity->len != 0; }, ZK_ERROR_NULL_ARG)
        .emptyPlace(response)
        .context(ctx)
        .clear(length)
        .run([&](ErrorSite &err) {
            ZkTransportCtx *through = transport;
            if (int status = CorxCheckSupportObjects(ctx, nullptr, nullptr, &through, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            if (through == nullptr)
                return err.raise(ZK_ERROR_NO_TRANSPORT_CTX, __LINE__);
            const std::uint32_t flags = through->flags.load();
            if ((flags & (ZK_TRANSPORT_FLAG_HTTPS | ZK_TRANSPORT_FLAG_DELEGATED)) == 0)
                return err.raise(ZK_ERROR_INVALID_TRANSPORT_CTX, __LINE__, "neither HTTPS nor delegated");
            const auto *record = static_cast<const ZkHttpsProviderCtx *>(through->providerCtx);
            if (record == nullptr || record->doHttp == nullptr)
                return err.raise(ZK_ERROR_INVALID_TRANSPORT_CTX, __LINE__, "the transport has no HTTP engine");

            Held held(ctx);
            held.transport = through;
            if (int status = ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, mpCtx, &held.identity); status != 0)
                return err.pass(status, __LINE__);
            ZkIdentitySchemaDecode decoders[] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
            if (int status = CorxDecodeIdentity(identity->data, identity->len, decoders, 2, nullptr, held.identity);
                status != 0)
                return err.pass(status, __LINE__);

            CorxHttpRequest post{held.identity, nullptr};
            CorxHttpRequestInfo method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &post, through};
            if ((flags & ZK_TRANSPORT_FLAG_DELEGATED) != 0) {
                // A delegated secret speaks for the district: its token goes
                // to the district's key server and nowhere else.
                if (CorxTransportMayAuthenticate(through, &method, serverAddress, serverAddress) == 0)
                    return err.raise(ZK_ERROR_AUTHORIZATION_DENIED, __LINE__,
                                     "the address is not the key server of the identity's district");
                const ZkDistrictObject *district = held.identity->district;
                const CorxIdentityRecord *id = held.identity->record;
                if (district == nullptr || district->qualifiedName.data == nullptr || id == nullptr ||
                    id->commonName == nullptr)
                    return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__, "no common name or no district");
                if (int status = CorxGetDistrictSecretAlloc(
                        through, reinterpret_cast<const char *>(district->qualifiedName.data),
                        reinterpret_cast<const unsigned char *>(id->commonName), id->commonNameLength, &held.secret,
                        &held.secretLength);
                    status != 0)
                    return err.pass(status, __LINE__);
                if (int status = makeToken(err, held); status != 0)
                    return status;
            }

            if (pkcs10 != nullptr && pkcs10->data != nullptr && pkcs10->len != 0) {
                ASN1_VALUE *value = nullptr;
                const int decoded = Asn1DecodeExact(ASN1_ITEM_rptr(Asn1P10Request), pkcs10->data, pkcs10->len, &value);
                held.pkcs10 = reinterpret_cast<Asn1P10Request *>(value);
                if (decoded == 0)
                    return err.raise(ZK_ERROR_MEMORY, __LINE__);
                if (decoded < 0 || held.pkcs10 == nullptr)
                    return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "the PKCS#10 request does not decode");
            }

            const char *tokens[1] = {reinterpret_cast<const char *>(held.token.data())};
            qyServerRequestRecord request{};
            request.keyServerHost = serverAddress;
            request.clientVersion = through->componentVersion;
            request.tokens = held.token.data() != nullptr ? tokens : nullptr;
            request.tokenCount = held.token.data() != nullptr ? 1 : 0;
            request.keyForm = kQyKeyFormPlain;
            request.identity = held.identity->encoding.data;
            request.identityLength = held.identity->encoding.len;
            request.pkcs10 = held.pkcs10;
            if (int status = qyFormServerRequest(ctx, &request, held.identity, nullptr, &held.body); status != 0)
                return err.pass(status, __LINE__);

            post.body = held.body;
            std::uint32_t httpStatus = 0;
            const int exchanged = record->doHttp(&method, &held.answer, &httpStatus, serverAddress, nullptr,
                                                 record->trustStore, timeoutMs != 0 ? timeoutMs : through->timeoutMs,
                                                 nullptr);
            if (exchanged != 0)
                return err.pass(exchanged, __LINE__);
            if (httpStatus == 401)
                return err.raise(ZK_ERROR_AUTHORIZATION_DENIED, __LINE__, "the key server answered 401");
            if (httpStatus != 200 || held.answer == nullptr)
                return err.raise(ZK_ERROR_DOWNLOAD_FAILURE, __LINE__);
            const std::size_t answerLength = std::strlen(held.answer);
            if (answerLength > UINT32_MAX)
                return err.raise(ZK_ERROR_DOWNLOAD_FAILURE, __LINE__);
            *response = held.answer;
            *length = static_cast<ZkU32>(answerLength);
            held.answer = nullptr;
            return 0;
        });
}
