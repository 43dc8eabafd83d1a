// https_transport_test.cpp - the transports over libcurl against the
// loopback key server: their records, the 401 rules with stored pairs and
// collectors, where credentials may go, domain mappings, the cipher-suite
// restriction, handles kept in the connection cache, and libcurl's
// process-wide reference count.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cstring>
#include <string>
#include <vector>

#include "district_keyserver.h"
#include "https_keyserver.h"
#include "identity_fixture.h"
#include "qbr-core/ibe/curl/transport_curl.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/transport/connection_cache_layout.h"
#include "qbr-core/providers/transport/secure/curl/curl_exchange.h"
#include "qbr-core/providers/transport/secure/curl/curl_global.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_connection_cache.h"
#include "quiblumo/zk_transport_curl.h"

namespace https_transport_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::contains;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::KeyServer;
using qbr::test::setKeyServer;
using qbr::test::timeOf;

KeyServer &server() { return KeyServer::get(); }


struct Answer {
    int status = -1;
    std::uint32_t http = 0;
    std::string body;
};

Answer run(ZkTransportCtx *transport, CorxHttpMethod &method, const std::string &url) {
    auto *record = static_cast<ZkHttpsProviderCtx *>(transport->providerCtx);
    char *body = nullptr;
    Answer answer;
    answer.status = record->doHttp(&method, &body, &answer.http, url.c_str(), nullptr, record->trustStore,
                                   transport->timeoutMs, record->extraHeader);
    if (body != nullptr) {
        answer.body = body;
        void *block = body;
        ZkFree(transport->header.libCtx, &block);
    }
    return answer;
}

// Records what a collector was asked and answers from a script.
struct Collector {
    std::vector<ZkU32> operations;
    std::vector<std::string> passwords; // answered in turn; the last one repeats
    int retryStatus = 0;                 // answer to ZK_COLLECT_RETRY when not 0
    std::string user = "alice";
    std::string current;
    std::size_t next = 0;

    static int call(ZkLibCtx *, void *data, ZkIdentityObject *, ZkU32 operation, char **user, ZkU32 *userLength,
                    char **password, ZkU32 *passwordLength) {
        auto *self = static_cast<Collector *>(data);
        self->operations.push_back(operation);
        if (operation == ZK_COLLECT_RELEASE) {
            *user = nullptr;
            *password = nullptr;
            return 0;
        }
        if (operation == ZK_COLLECT_RETRY && self->retryStatus != 0)
            return self->retryStatus;
        self->current = self->passwords[std::min(self->next++, self->passwords.size() - 1)];
        *user = self->user.data();
        *userLength = static_cast<ZkU32>(self->user.size());
        *password = self->current.data();
        *passwordLength = static_cast<ZkU32>(self->current.size());
        return 0;
    }
};

class HttpsTransport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server().ready()) << "the loopback key server is not running";
        trust = server().trustFile();
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ASSERT_EQ(ic.email(id, "ivy@d1.localhost", timeOf("20260101093000Z"), "d1.localhost#3"), 0);
        setKeyServer(id.id, "keys.d1.localhost:" + std::to_string(server().port("good")));
    }
    void TearDown() override { ZkDestroyTransportCtx(&transport); }

    std::string district(const std::string &path) const { return server().url("keys.d1.localhost", "good", path); }

    // A key request (a POST when body is given, else a GET) of the identity.
    Answer keyRequest(const std::string &url, const char *body = "request=1") {
        request = CorxHttpRequest{id.id, body};
        CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &request, transport};
        return run(transport, method, url);
    }
    Answer policyGet(const std::string &url) {
        CorxHttpMethod method{kHttpMethodGet, kHttpUsePolicy, ic.ctx(), transport};
        return run(transport, method, url);
    }
    void storePair(const char *user, const char *password) {
        ZkUserPassInfo pair{user, password};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
    }
    void install(Collector &collector) {
        ZkUserPassCollectorInfo info{Collector::call, &collector, nullptr, nullptr};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPassCollector, &info), 0);
    }

    IdentityContext ic;
    IdentityHandle id;
    std::string trust;
    ZkTransportCtx *transport = nullptr;
    CorxHttpRequest request{};
};

// "authorization": null, or the Basic user of a request line.
std::string authorizationOf(const std::string &line) {
    if (contains(line, "\"authorization\": null"))
        return "none";
    const std::string key = "\"user\": \"";
    auto at = line.find(key);
    if (at == std::string::npos)
        return "other";
    return line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size());
}

std::vector<std::string> authorizations(const std::string &marker) {
    std::vector<std::string> found;
    for (const std::string &line : server().requests(marker))
        found.push_back(authorizationOf(line));
    return found;
}

TEST_F(HttpsTransport, RecordsOfTheImplementations) {
    EXPECT_EQ(transport->flags.load(), 13u);
    EXPECT_EQ(transport->timeoutMs, 30000u);
    auto *record = static_cast<ZkHttpsProviderCtx *>(transport->providerCtx);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->serverMode, 5u);
    EXPECT_STREQ(record->trustStore, trust.c_str());
    EXPECT_NE(record->trustStore, trust.c_str());
    EXPECT_EQ(record->extraHeader, nullptr);
    EXPECT_EQ(record->doHttp, curlDoHTTP);
    // The download operations come with the default provider; the
    // parameter download is installed (tests/unit/district_download_test.cpp).
    EXPECT_EQ(transport->DownloadParameters(transport, nullptr, nullptr, 1), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(transport->DownloadPolicy(transport, "https://localhost/p", nullptr, nullptr), ZK_ERROR_NULL_ARG);
    // The certificate download is installed: asked for nothing, it is a
    // misuse of the provider.
    EXPECT_EQ(transport->DownloadKeyAndCert(transport, id.id, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              ZK_ERROR_INVALID_PROVIDER_USE);
    // The symmetric-key download is installed: without a request record it
    // is a misuse of the provider.
    EXPECT_EQ(transport->DownloadSymmetricKey(transport, id.id, nullptr, nullptr, nullptr, nullptr, 0),
              ZK_ERROR_INVALID_PROVIDER_USE);
    // Another selector, or no info: refused, nothing left behind.
    ZkHttpsCurlInfo info{"X-Test: 1", 7, nullptr, "dir:/tmp"};
    EXPECT_EQ(ZkTransportImplHttpsCurl(&transport, &info, ZK_SEL_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(transport->providerCtx, record);
    ZkTransportCtx *none = nullptr;
    EXPECT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsCurl, nullptr, &none), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(none, nullptr);

    ZkTransportCtx *zssl = nullptr;
    ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsZssl, &info, &zssl), 0);
    auto *copy = static_cast<ZkHttpsProviderCtx *>(zssl->providerCtx);
    EXPECT_STREQ(copy->extraHeader, "X-Test: 1");
    EXPECT_STREQ(copy->trustStore, "dir:/tmp");
    EXPECT_EQ(copy->serverMode, 7u);
    EXPECT_EQ(zssl->flags.load(), 13u);
    ZkDestroyTransportCtx(&zssl);

    ZkTransportCtx *delegated = nullptr;
    ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplDelegatedCurl, const_cast<char *>("file:/x.pem"),
                                   &delegated),
              0);
    EXPECT_EQ(delegated->flags.load(), 10u);
    EXPECT_EQ(delegated->timeoutMs, 10000u);
    auto *token = static_cast<ZkDelegatedProviderCtx *>(delegated->providerCtx);
    EXPECT_STREQ(token->https.trustStore, "file:/x.pem");
    EXPECT_EQ(token->https.doHttp, curlDoHTTP);
    EXPECT_EQ(ZkTransportImplDelegatedCurl(&delegated, nullptr, ZK_SEL_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    ZkDestroyTransportCtx(&delegated);
}

TEST_F(HttpsTransport, StoredPairIsSentAfterA401) {
    storePair("alice", "s3cret");
    const std::string marker = KeyServer::unique("pair");
    const Answer answer = keyRequest(district("/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 200u);
    EXPECT_EQ(answer.body, "<doc auth=\"ok\"/>");
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice"}));
}

TEST_F(HttpsTransport, StoredPairRefusedTwiceGives566AfterOneRetry) {
    storePair("alice", "wrong");
    const std::string marker = KeyServer::unique("pairbad");
    const Answer answer = keyRequest(district("/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, ZK_ERROR_AUTHORIZATION_DENIED);
    EXPECT_EQ(answer.http, 401u);
    EXPECT_TRUE(answer.body.empty());
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice"}));
    // The password reached no log line.
    for (const std::string &line : server().requests(marker))
        EXPECT_FALSE(contains(line, "wrong"));
}

TEST_F(HttpsTransport, CollectorIsAskedAgainThenReleased) {
    Collector collector;
    collector.passwords = {"first-guess", "s3cret"};
    install(collector);
    const std::string marker = KeyServer::unique("collect");
    const Answer answer = keyRequest(district("/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 200u);
    EXPECT_EQ(collector.operations,
              (std::vector<ZkU32>{ZK_COLLECT_CREDENTIALS, ZK_COLLECT_RETRY, ZK_COLLECT_RELEASE}));
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice", "alice"}));
}

TEST_F(HttpsTransport, CollectorGetsThreeRefusals) {
    Collector collector;
    collector.passwords = {"never"};
    install(collector);
    const std::string marker = KeyServer::unique("refused");
    const Answer answer = keyRequest(district("/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, ZK_ERROR_AUTHORIZATION_DENIED);
    EXPECT_EQ(collector.operations, (std::vector<ZkU32>{ZK_COLLECT_CREDENTIALS, ZK_COLLECT_RETRY, ZK_COLLECT_RETRY,
                                                        ZK_COLLECT_RELEASE}));
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice", "alice", "alice"}));
}

TEST_F(HttpsTransport, CollectorEndingTheRetryKeepsItsStatus) {
    Collector collector;
    collector.passwords = {"wrong"};
    collector.retryStatus = ZK_ERROR_NEED_USERNAME_PASSWORD;
    install(collector);
    const std::string marker = KeyServer::unique("giveup");
    const Answer answer = keyRequest(district("/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, ZK_ERROR_NEED_USERNAME_PASSWORD);
    EXPECT_EQ(collector.operations,
              (std::vector<ZkU32>{ZK_COLLECT_CREDENTIALS, ZK_COLLECT_RETRY, ZK_COLLECT_RELEASE}));
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice"}));
}

TEST_F(HttpsTransport, WithoutCollectorOrPairTheDefaultCollectorRefuses) {
    const Answer answer = keyRequest(district("/auth401/" + KeyServer::unique("nocred")));
    EXPECT_EQ(answer.status, ZK_ERROR_NEED_USERNAME_PASSWORD);
}

TEST_F(HttpsTransport, NoCredentialsForADistrictFromAnEmailDomain) {
    storePair("alice", "s3cret");
    Collector collector;
    collector.passwords = {"s3cret"};
    id.id->district->fromEmailDomain = 1;
    const std::string marker = KeyServer::unique("emaildist");
    const Answer answer = keyRequest(district("/auth/alice/s3cret/" + marker));
    id.id->district->fromEmailDomain = 0;
    EXPECT_EQ(answer.status, ZK_ERROR_AUTHORIZATION_DENIED);
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none"}));
}

TEST_F(HttpsTransport, NoCredentialsForAnotherHost) {
    Collector collector;
    collector.passwords = {"s3cret"};
    install(collector);
    const std::string marker = KeyServer::unique("otherhost");
    const Answer answer = keyRequest(server().url("other.localhost", "good", "/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, ZK_ERROR_AUTHORIZATION_DENIED);
    EXPECT_TRUE(collector.operations.empty());
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none"}));
}

TEST_F(HttpsTransport, NoCredentialsForARedirectTarget) {
    storePair("alice", "s3cret");
    const std::string marker = KeyServer::unique("redirected");
    const std::string target = server().url("other.localhost", "good", "/auth/alice/s3cret/" + marker);
    const Answer answer = keyRequest(district("/redirect/302/x?to=" + target), nullptr);
    EXPECT_EQ(answer.status, ZK_ERROR_AUTHORIZATION_DENIED);
    for (const std::string &line : server().requests(marker))
        EXPECT_EQ(authorizationOf(line), "none") << line;
}

TEST_F(HttpsTransport, ThePolicyUrlGetsCredentials) {
    storePair("alice", "s3cret");
    const std::string marker = KeyServer::unique("policy");
    const Answer answer = policyGet(server().url("policy.localhost", "good", "/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 200u);
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice"}));
}

TEST_F(HttpsTransport, DomainMappingTriesTheTargetsWithTheTenantHeader) {
    storePair("alice", "s3cret");
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDownloadTrace, nullptr), 0);
    // The first target's name is not in the server's certificate.
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "keys.d1.localhost", "keys.unnamed.localhost"), 0);
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "keys.d1.localhost", "keys.m2.localhost"), 0);
    const std::string marker = KeyServer::unique("mapped");
    const std::string given = district("/auth/alice/s3cret/" + marker);
    const Answer answer = keyRequest(given);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 200u);

    const auto lines = server().requests(marker);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string &line : lines) {
        EXPECT_TRUE(contains(line, "\"host\": \"keys.m2.localhost:")) << line;
        EXPECT_FALSE(contains(line, "\"tenant\": null")) << line;
    }
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice"}));

    const ZkDownloadTrace *trace = nullptr;
    ASSERT_EQ(ZkGetTransportParam(transport, ZkTransportParamDownloadTrace, &trace), 0);
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(trace->count, 2u);
    const std::string tag = trace->entries[0].text2 != nullptr ? trace->entries[0].text2 : "";
    EXPECT_EQ(tag.size(), 16u);
    EXPECT_TRUE(contains(lines[0], "\"tenant\": \"" + tag + "\"")) << lines[0];
    EXPECT_EQ(trace->entries[0].kind, ZK_TRACE_KIND_MAPPED_DOMAIN);
    EXPECT_EQ(trace->entries[0].status, static_cast<ZkU32>(ZK_ERROR_CANNOT_VERIFY_CERT));
    EXPECT_TRUE(contains(trace->entries[0].text1, "https://keys.unnamed.localhost:"));
    EXPECT_STREQ(trace->entries[0].text3, given.c_str());
    EXPECT_EQ(trace->entries[1].kind, ZK_TRACE_KIND_MAPPED_DOMAIN);
    EXPECT_EQ(trace->entries[1].status, 0u);
    EXPECT_EQ(trace->entries[1].httpStatus, 200u);
    EXPECT_TRUE(contains(trace->entries[1].text1, "https://keys.m2.localhost:"));
    EXPECT_STREQ(trace->entries[1].text2, tag.c_str());
}

TEST_F(HttpsTransport, EveryMappedTargetFailingFallsBackToTheUrlAsGiven) {
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "keys.d1.localhost", "keys.unnamed.localhost"), 0);
    const std::string marker = KeyServer::unique("fallback");
    const Answer answer = keyRequest(district("/doc/" + marker));
    EXPECT_EQ(answer.status, 0);
    const auto lines = server().requests(marker);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "\"host\": \"keys.d1.localhost:"));
    EXPECT_TRUE(contains(lines[0], "\"tenant\": null"));
}

TEST_F(HttpsTransport, CipherSuiteRestriction) {
    const std::string unrestricted = KeyServer::unique("tls13");
    ASSERT_EQ(keyRequest(district("/doc/" + unrestricted), nullptr).status, 0);
    ASSERT_EQ(server().requests(unrestricted).size(), 1u);
    EXPECT_TRUE(contains(server().connectionOf(server().requests(unrestricted)[0]), "\"tls\": \"TLSv1.3\""));

    ZkU32 on = 1;
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamRestrictCipherSuite, &on), 0);
    const std::string restricted = KeyServer::unique("aes128");
    ASSERT_EQ(keyRequest(district("/doc/" + restricted), nullptr).status, 0);
    ASSERT_EQ(server().requests(restricted).size(), 1u);
    const std::string conn = server().connectionOf(server().requests(restricted)[0]);
    EXPECT_TRUE(contains(conn, "\"tls\": \"TLSv1.2\"")) << conn;
    EXPECT_TRUE(contains(conn, "\"cipher\": \"ECDHE-RSA-AES128-GCM-SHA256\"")) << conn;

    const std::string legacy = KeyServer::unique("sha1");
    ASSERT_EQ(keyRequest(server().url("keys.d1.localhost", "aes128sha", "/doc/" + legacy), nullptr).status, 0);
    ASSERT_EQ(server().requests(legacy).size(), 1u);
    EXPECT_TRUE(contains(server().connectionOf(server().requests(legacy)[0]), "\"cipher\": \"AES128-SHA\""));

    const Answer tls13 = keyRequest(server().url("keys.d1.localhost", "tls13", "/doc/x"), nullptr);
    EXPECT_EQ(tls13.status, ZK_ERROR_NETWORK_CONNECT);
    EXPECT_EQ(ic.tc().lastEntries()[0].errorType, static_cast<ZkU32>(CURLE_SSL_CONNECT_ERROR));
}

TEST_F(HttpsTransport, TheTlsHookRefusesOtherOptions) {
    std::uint32_t options = 0x20000;
    EXPECT_EQ(qbr::CorxCurlSslCtxCallback(nullptr, nullptr, &options), CURLE_SSL_CIPHER);
}

// ---------------------------------------------------------------------------
// Handles kept in the connection cache.

struct CacheOwner {
    ZkConnectionCacheCtx *cache = nullptr;
    explicit CacheOwner(ZkLibCtx *ctx) {
        EXPECT_EQ(ZkCreateConnectionCacheCtx(ctx, ZkConnectionCacheCtxImplBasic, nullptr, &cache), 0);
        EXPECT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamConnectionCacheCtx, cache), 0);
    }
    ~CacheOwner() { ZkDestroyConnectionCacheCtx(&cache); }
    std::uint32_t count() const {
        std::uint32_t n = 0;
        cache->GetCacheEntryCount(cache, ZK_CONNECTION_KIND_CURL_EASY, &n);
        return n;
    }
};

TEST_F(HttpsTransport, HandleIsKeptAndReusedWithItsTlsSession) {
    CacheOwner owner(ic.ctx());
    const qbr::CurlGlobalView before = qbr::viewCurlGlobal();
    const std::string first = KeyServer::unique("reuse1");
    ASSERT_EQ(keyRequest(district("/doc/" + first)).status, 0);
    EXPECT_EQ(owner.count(), 1u);
    EXPECT_EQ(qbr::viewCurlGlobal().refCount, before.refCount + 1); // the kept handle holds libcurl
    const std::string second = KeyServer::unique("reuse2");
    ASSERT_EQ(keyRequest(district("/doc/" + second)).status, 0);
    EXPECT_EQ(owner.count(), 1u);
    ASSERT_EQ(server().requests(second).size(), 1u);
    EXPECT_TRUE(contains(server().connectionOf(server().requests(second)[0]), "\"resumed\": true"));
    // A stored pair set on a kept handle does not stay on it.
    storePair("alice", "s3cret");
    const std::string authed = KeyServer::unique("reuse3");
    ASSERT_EQ(keyRequest(district("/auth/alice/s3cret/" + authed)).status, 0);
    const std::string after = KeyServer::unique("reuse4");
    ASSERT_EQ(policyGet(district("/doc/" + after)).status, 0);
    EXPECT_EQ(authorizations(after), (std::vector<std::string>{"none"}));
}

// A collector that deletes the cache's entries while the exchange holds
// its handle.
struct PruningCollector {
    ZkConnectionCacheCtx *cache;
    static int call(ZkLibCtx *, void *data, ZkIdentityObject *, ZkU32 operation, char **user, ZkU32 *userLength,
                    char **password, ZkU32 *passwordLength) {
        auto *self = static_cast<PruningCollector *>(data);
        if (operation == ZK_COLLECT_RELEASE)
            return 0;
        self->cache->DeleteCacheEntry(self->cache, ZK_CONNECTION_KIND_CURL_EASY, 0);
        static char name[] = "alice";
        static char secret[] = "s3cret";
        *user = name;
        *userLength = 5;
        *password = secret;
        *passwordLength = 6;
        return 0;
    }
};

TEST_F(HttpsTransport, AHandleTheCacheNoLongerKnowsIsCleanedUp) {
    CacheOwner owner(ic.ctx());
    ASSERT_EQ(keyRequest(district("/doc/" + KeyServer::unique("prime"))).status, 0);
    ASSERT_EQ(owner.count(), 1u);
    const std::uint32_t held = qbr::viewCurlGlobal().refCount;
    PruningCollector pruning{owner.cache};
    ZkUserPassCollectorInfo info{PruningCollector::call, &pruning, nullptr, nullptr};
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPassCollector, &info), 0);
    ASSERT_EQ(keyRequest(district("/auth/alice/s3cret/" + KeyServer::unique("pruned"))).status, 0);
    EXPECT_EQ(owner.count(), 0u);
    EXPECT_EQ(qbr::viewCurlGlobal().refCount, held - 1);
}

// ---------------------------------------------------------------------------
// libcurl's process-wide state.

TEST(HttpsCurlGlobal, ReferencesOfTransportsAndTheAllocatorContext) {
    ASSERT_EQ(qbr::viewCurlGlobal().refCount, 0u);
    const std::uint64_t inits = qbr::viewCurlGlobal().inits;
    IdentityContext first;
    IdentityContext second;
    ZkHttpsCurlInfo info{nullptr, 5, nullptr, nullptr};
    ZkTransportCtx *a = nullptr;
    ZkTransportCtx *b = nullptr;
    ASSERT_EQ(ZkCreateTransportCtx(first.ctx(), ZkTransportImplHttpsCurl, &info, &a), 0);
    qbr::CurlGlobalView view = qbr::viewCurlGlobal();
    EXPECT_EQ(view.state, qbr::CurlInitState::ByLibrary);
    EXPECT_EQ(view.refCount, 1u);
    EXPECT_EQ(view.allocatorCtx, first.ctx());
    EXPECT_EQ(view.inits, inits + 1);
    ASSERT_EQ(ZkCreateTransportCtx(second.ctx(), ZkTransportImplDelegatedCurl, nullptr, &b), 0);
    EXPECT_EQ(qbr::viewCurlGlobal().refCount, 2u);
    EXPECT_EQ(qbr::viewCurlGlobal().inits, inits + 1);
    // The application is too late once the library has initialised libcurl.
    EXPECT_EQ(ZkDoNotInitCurl(first.ctx()), ZK_ERROR_CURL_ALREADY_INITIALIZED);
    EXPECT_EQ(qbr::viewCurlGlobal().state, qbr::CurlInitState::ByLibrary);
    // The first context's transport goes first: libcurl stays, and keeps
    // allocating from the first context's table.
    ZkDestroyTransportCtx(&a);
    view = qbr::viewCurlGlobal();
    EXPECT_EQ(view.refCount, 1u);
    EXPECT_EQ(view.allocatorCtx, first.ctx());
    ZkDestroyTransportCtx(&b);
    view = qbr::viewCurlGlobal();
    EXPECT_EQ(view.refCount, 0u);
    EXPECT_EQ(view.state, qbr::CurlInitState::NotInitialised);
    EXPECT_EQ(view.allocatorCtx, nullptr);
    EXPECT_EQ(view.cleanups, view.inits);
}

TEST(HttpsCurlGlobal, AllocatorContextOutlivesItsApplication) {
    KeyServer &ks = server();
    ASSERT_TRUE(ks.ready());
    ZkLibCtx *first = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &first), 0);
    ZkHttpsCurlInfo info{nullptr, 5, nullptr, nullptr};
    ZkTransportCtx *a = nullptr;
    ASSERT_EQ(ZkCreateTransportCtx(first, ZkTransportImplHttpsCurl, &info, &a), 0);
    IdentityContext second;
    const std::string trust = ks.trustFile();
    ZkHttpsCurlInfo secondInfo{nullptr, 5, nullptr, trust.c_str()};
    ZkTransportCtx *b = nullptr;
    ASSERT_EQ(ZkCreateTransportCtx(second.ctx(), ZkTransportImplHttpsCurl, &secondInfo, &b), 0);
    // The first context and its transport go; libcurl still allocates from
    // its table, which lives on until libcurl is cleaned up.
    ZkDestroyTransportCtx(&a);
    ASSERT_EQ(ZkDestroyLibCtx(&first), 0);
    CorxHttpMethod method{kHttpMethodGet, kHttpUseParameters, second.ctx(), b};
    char *body = nullptr;
    std::uint32_t http = 0;
    EXPECT_EQ(curlDoHTTP(&method, &body, &http, ks.url("localhost", "good", "/doc/after").c_str(), nullptr,
                         trust.c_str(), 5000, nullptr),
              0);
    EXPECT_EQ(http, 200u);
    void *block = body;
    ZkFree(second.ctx(), &block);
    ZkDestroyTransportCtx(&b);
    EXPECT_EQ(qbr::viewCurlGlobal().allocatorCtx, nullptr);
}

TEST(HttpsCurlGlobal, ApplicationInitialisesLibcurlItself) {
    ASSERT_EQ(qbr::viewCurlGlobal().refCount, 0u);
    IdentityContext ic;
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    EXPECT_EQ(ZkDoNotInitCurl(ic.ctx()), 0);
    const std::uint64_t inits = qbr::viewCurlGlobal().inits;
    ZkHttpsCurlInfo info{nullptr, 5, nullptr, nullptr};
    ZkTransportCtx *t = nullptr;
    ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsCurl, &info, &t), 0);
    EXPECT_EQ(qbr::viewCurlGlobal().state, qbr::CurlInitState::ByApplication);
    EXPECT_EQ(qbr::viewCurlGlobal().refCount, 0u);
    EXPECT_EQ(qbr::viewCurlGlobal().inits, inits);
    EXPECT_EQ(ZkCurlGlobalInit(), ZK_ERROR_INVALID_CALL_ORDER);
    ZkDestroyTransportCtx(&t);
    EXPECT_EQ(qbr::viewCurlGlobal().cleanups, qbr::viewCurlGlobal().inits);
    curl_global_cleanup();
    EXPECT_EQ(qbr::resetCurlGlobalForTest(), 0);
    EXPECT_EQ(ZkDoNotInitCurl(nullptr), ZK_ERROR_NULL_ARG);
}

TEST(HttpsCurlGlobal, ProcessLevelInitialisation) {
    ASSERT_EQ(qbr::viewCurlGlobal().refCount, 0u);
    ASSERT_EQ(ZkCurlGlobalInit(), 0);
    qbr::CurlGlobalView view = qbr::viewCurlGlobal();
    EXPECT_TRUE(view.processInit);
    EXPECT_EQ(view.refCount, 0u);
    EXPECT_EQ(view.allocatorCtx, nullptr);
    {
        IdentityContext ic;
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, nullptr};
        ZkTransportCtx *t = nullptr;
        ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsCurl, &info, &t), 0);
        EXPECT_EQ(qbr::viewCurlGlobal().refCount, 1u);
        ZkDestroyTransportCtx(&t);
        // The process-level call still holds libcurl.
        EXPECT_EQ(qbr::viewCurlGlobal().state, qbr::CurlInitState::ByLibrary);
    }
    EXPECT_EQ(ZkCurlGlobalCleanup(), 0);
    view = qbr::viewCurlGlobal();
    EXPECT_EQ(view.state, qbr::CurlInitState::NotInitialised);
    EXPECT_FALSE(view.processInit);
    EXPECT_EQ(view.cleanups, view.inits);
    EXPECT_EQ(ZkCurlGlobalCleanup(), 0);
}

} // namespace
} // namespace https_transport_test
