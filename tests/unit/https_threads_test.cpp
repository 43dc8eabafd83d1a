// https_threads_test.cpp - eight threads sharing one HTTPS transport and
// the library context's connection cache against the loopback key server.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "https_keyserver.h"
#include "identity_fixture.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/curl/transport_curl.h"
#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/transport/connection_cache_layout.h"
#include "qbr-core/providers/transport/secure/curl/curl_global.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_connection_cache.h"
#include "quiblumo/zk_transport_curl.h"

namespace {

using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::KeyServer;

constexpr int kThreads = 8;
constexpr int kRounds = 6;

TEST(HttpsThreads, EightThreadsShareOneTransport) {
    KeyServer &server = KeyServer::get();
    ASSERT_TRUE(server.ready());
    IdentityContext ic;
    ZkConnectionCacheCtx *cache = nullptr;
    ASSERT_EQ(ZkCreateConnectionCacheCtx(ic.ctx(), ZkConnectionCacheCtxImplBasic, nullptr, &cache), 0);
    ASSERT_EQ(ZkSetLibCtxParam(ic.ctx(), ZkLibCtxParamConnectionCacheCtx, cache), 0);
    const std::string trust = server.trustFile();
    ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
    ZkTransportCtx *transport = nullptr;
    ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
    ZkUserPassInfo pair{"alice", "s3cret"};
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
    IdentityHandle id;
    ASSERT_EQ(ic.email(id, "ivy@d1.localhost", qbr::test::timeOf("20260101093000Z"), "d1.localhost#3"), 0);
    {
        const std::string host = "keys.d1.localhost:" + std::to_string(server.port("good"));
        ZkMemoryCtx *memory = ic.ctx()->memory;
        auto *copy = static_cast<char *>(memory->Malloc(static_cast<ZkU32>(host.size() + 1), memory, 0, "t", 0));
        ASSERT_NE(copy, nullptr);
        std::memcpy(copy, host.c_str(), host.size() + 1);
        id.id->district->keyServer = copy;
    }
    const std::string marker = KeyServer::unique("threads");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto *record = static_cast<ZkHttpsProviderCtx *>(transport->providerCtx);
            for (int round = 0; round < kRounds; ++round) {
                const bool auth = (round + t) % 3 == 0;
                const std::string path = (auth ? "/auth/alice/s3cret/" : "/doc/") + marker + "-" +
                                         std::to_string(t) + "-" + std::to_string(round);
                const std::string url = server.url("keys.d1.localhost", "good", path);
                CorxHttpRequest request{id.id, "request=1"};
                CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &request, transport};
                char *body = nullptr;
                std::uint32_t http = 0;
                const int status = record->doHttp(&method, &body, &http, url.c_str(), nullptr, record->trustStore,
                                                  transport->timeoutMs, nullptr);
                if (status != 0 || http != 200 || body == nullptr)
                    ++failures;
                void *block = body;
                ZkFree(ic.ctx(), &block);
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(server.requests(marker).size(), static_cast<std::size_t>(kThreads * kRounds + kThreads * kRounds / 3));

    // Every kept handle is free again, and each holds libcurl once.
    std::uint32_t kept = 0;
    ASSERT_EQ(cache->GetCacheEntryCount(cache, ZK_CONNECTION_KIND_CURL_EASY, &kept), 0);
    EXPECT_GE(kept, 1u);
    EXPECT_LE(kept, static_cast<std::uint32_t>(kThreads));
    for (std::uint32_t i = 0; i < kept; ++i) {
        ZkU32 kind = 0, inUse = 1;
        void *connection = nullptr;
        ZkTime time{};
        ASSERT_EQ(cache->GetCacheEntry(cache, ZK_CONNECTION_KIND_CURL_EASY, i, &kind, &connection, &inUse, &time), 0);
        EXPECT_EQ(inUse, 0u);
    }
    EXPECT_EQ(qbr::viewCurlGlobal().refCount, kept + 1);
    ZkDestroyTransportCtx(&transport);
    ASSERT_EQ(ZkSetLibCtxParam(ic.ctx(), ZkLibCtxParamConnectionCacheCtx, nullptr), 0);
    ZkDestroyConnectionCacheCtx(&cache);
    EXPECT_EQ(qbr::viewCurlGlobal().refCount, 0u);
}

} // namespace
