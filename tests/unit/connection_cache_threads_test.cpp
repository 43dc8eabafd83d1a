// Eight threads acquiring and releasing connections of one cache: a
// connection is never held by two threads at once, and every thread that
// finds all connections in use adds one of its own, as the HTTPS engine
// does.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qbr-core/providers/transport/connection_cache_layout.h"
#include "support/test_context.h"

namespace {

constexpr ZkU32 kCurl = ZK_CONNECTION_KIND_CURL_EASY;

struct Connection {
    std::atomic<int> holders{0};
    std::atomic<long> uses{0};
};

std::atomic<int> gDestroyed{0};
void destroyConnection(void *connection, ZkLibCtx *) {
    delete static_cast<Connection *>(connection);
    ++gDestroyed;
}

TEST(ConnectionCacheThreads, NoConnectionHeldTwice) {
    qbr::test::TestContext tc;
    ZkConnectionCacheCtx *cache = nullptr;
    ASSERT_EQ(ZkCreateConnectionCacheCtx(tc.ctx(), ZkConnectionCacheCtxImplBasic, nullptr, &cache), 0);
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    std::atomic<int> made{0};
    std::atomic<int> twice{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                void *handle = nullptr;
                int status = cache->AcquireConnection(cache, kCurl, &handle);
                Connection *connection = nullptr;
                bool fresh = false;
                if (status == ZK_ERROR_ALL_CONNECTIONS_IN_USE) {
                    connection = new Connection;
                    fresh = true;
                    ++made;
                } else if (status == 0) {
                    connection = static_cast<Connection *>(handle);
                } else {
                    ++failures;
                    continue;
                }
                if (connection->holders.fetch_add(1) != 0)
                    ++twice;
                connection->uses.fetch_add(1);
                std::this_thread::yield();
                connection->holders.fetch_sub(1);
                if (fresh) {
                    if (cache->AddConnection(cache, kCurl, connection, destroyConnection, 0) != 0) {
                        delete connection;
                        ++failures;
                    }
                } else {
                    void *back = connection;
                    if (cache->ReleaseConnection(cache, kCurl, &back) != 0 || back != nullptr)
                        ++failures;
                }
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(twice.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    // At most one connection per thread was ever needed.
    EXPECT_GE(made.load(), 1);
    EXPECT_LE(made.load(), kThreads);
    ZkU32 count = 0;
    ASSERT_EQ(cache->GetCacheEntryCount(cache, kCurl, &count), 0);
    EXPECT_EQ(static_cast<int>(count), made.load());
    long uses = 0;
    for (ZkU32 i = 0; i < count; ++i) {
        void *handle = nullptr;
        ZkU32 inUse = 9;
        ASSERT_EQ(cache->GetCacheEntry(cache, kCurl, i, nullptr, &handle, &inUse, nullptr), 0);
        EXPECT_EQ(inUse, 0u);
        uses += static_cast<Connection *>(handle)->uses.load();
    }
    EXPECT_EQ(uses, static_cast<long>(kThreads) * kRounds);
    gDestroyed = 0;
    ASSERT_EQ(ZkDestroyConnectionCacheCtx(&cache), 0);
    EXPECT_EQ(gDestroyed.load(), made.load());
}

} // namespace
