// The connection cache: creation, the slots of the basic implementation and
// their edge cases, as a table of steps over one cache.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qbr-core/providers/transport/connection_cache_layout.h"
#include "support/test_context.h"

namespace {

constexpr ZkU32 kCurl = ZK_CONNECTION_KIND_CURL_EASY;
constexpr ZkU32 kOther = 0x20000;

// Connections are ints; destroying one records it.
std::vector<int> gDestroyed;
void destroyConnection(void *connection, ZkLibCtx *) { gDestroyed.push_back(*static_cast<int *>(connection)); }

struct Cache {
    ZkConnectionCacheCtx *ctx = nullptr;
    explicit Cache(ZkLibCtx *lib) {
        EXPECT_EQ(ZkCreateConnectionCacheCtx(lib, ZkConnectionCacheCtxImplBasic, nullptr, &ctx), 0);
    }
    ~Cache() { ZkDestroyConnectionCacheCtx(&ctx); }
};

TEST(ConnectionCache, CreationAndDestruction) {
    qbr::test::TestContext tc;
    ZkConnectionCacheCtx *cache = nullptr;
    int info = 0;
    EXPECT_EQ(ZkCreateConnectionCacheCtx(tc.ctx(), nullptr, nullptr, &cache), ZK_ERROR_NO_IMPL);
    EXPECT_EQ(ZkCreateConnectionCacheCtx(tc.ctx(), ZkConnectionCacheCtxImplBasic, &info, &cache),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(ZkCreateConnectionCacheCtx(nullptr, ZkConnectionCacheCtxImplBasic, nullptr, &cache), ZK_ERROR_NULL_ARG);
    ASSERT_EQ(ZkCreateConnectionCacheCtx(tc.ctx(), ZkConnectionCacheCtxImplBasic, nullptr, &cache), 0);
    EXPECT_TRUE(qbr::hasFlag(cache, qbr::kFlagShared));
    EXPECT_EQ(ZkConnectionCacheCtxImplBasic(&cache, nullptr, 912), ZK_ERROR_INVALID_TYPE);

    // A cache held by the library context is found there.
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamConnectionCacheCtx, cache), 0);
    ZkConnectionCacheCtx *held = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(tc.ctx(), ZkLibCtxParamConnectionCacheCtx, reinterpret_cast<void **>(&held)), 0);
    EXPECT_EQ(held, cache);

    // Another kind of object is refused and left alone.
    ZkTransportCtx *none = nullptr;
    auto *wrong = reinterpret_cast<ZkConnectionCacheCtx *>(tc.ctx());
    EXPECT_EQ(ZkDestroyConnectionCacheCtx(&wrong), ZK_ERROR_INVALID_CONNECTION_CACHE_CTX);
    (void)none;
    ZkConnectionCacheCtx *empty = nullptr;
    EXPECT_EQ(ZkDestroyConnectionCacheCtx(&empty), 0);
    EXPECT_EQ(ZkDestroyConnectionCacheCtx(&cache), 0);
    EXPECT_EQ(cache, nullptr);
}

TEST(ConnectionCache, SlotsRefuseANullCache) {
    qbr::test::TestContext tc;
    Cache c(tc.ctx());
    ZkConnectionCacheCtx *cache = c.ctx;
    void *connection = nullptr;
    ZkU32 count = 0;
    EXPECT_EQ(cache->Lock(nullptr), ZK_ERROR_INVALID_CONNECTION_CACHE_CTX);
    EXPECT_EQ(cache->Unlock(nullptr), ZK_ERROR_INVALID_CONNECTION_CACHE_CTX);
    EXPECT_EQ(cache->AddConnection(nullptr, kCurl, &count, nullptr, 0), ZK_ERROR_INVALID_CONNECTION_CACHE_CTX);
    EXPECT_EQ(cache->AcquireConnection(nullptr, kCurl, &connection), ZK_ERROR_INVALID_CONNECTION_CACHE_CTX);
    EXPECT_EQ(cache->ReleaseConnection(nullptr, kCurl, &connection), ZK_ERROR_INVALID_CONNECTION_CACHE_CTX);
    EXPECT_EQ(cache->GetCacheEntryCount(nullptr, 0, &count), ZK_ERROR_INVALID_CONNECTION_CACHE_CTX);
    EXPECT_EQ(cache->GetCacheEntry(nullptr, 0, 0, nullptr, &connection, nullptr, nullptr),
              ZK_ERROR_INVALID_CONNECTION_CACHE_CTX);
    EXPECT_EQ(cache->DeleteCacheEntry(nullptr, 0, 0), ZK_ERROR_INVALID_CONNECTION_CACHE_CTX);
}

// One step on the cache: what it does, what it must answer, and what it
// must hand out (connection number, -1 for NULL, ignored when 0).
struct Step {
    const char *what;
    std::function<int(ZkConnectionCacheCtx *, void **)> run;
    int expected;
    int connection = 0;
};

int conn[6] = {1, 2, 3, 4, 5, 6};
void *c(int n) { return &conn[n - 1]; }

TEST(ConnectionCache, EdgeCases) {
    qbr::test::TestContext tc;
    gDestroyed.clear();
    const auto add = [](int n, ZkU32 kind, ZkU32 inUse) {
        return [=](ZkConnectionCacheCtx *k, void **) { return k->AddConnection(k, kind, c(n), destroyConnection, inUse); };
    };
    const auto acquire = [](ZkU32 kind) {
        return [=](ZkConnectionCacheCtx *k, void **out) { return k->AcquireConnection(k, kind, out); };
    };
    const auto release = [](int n, ZkU32 kind) {
        return [=](ZkConnectionCacheCtx *k, void **out) {
            *out = n > 0 ? c(n) : nullptr;
            return k->ReleaseConnection(k, kind, out);
        };
    };
    const auto count = [](ZkU32 kind, ZkU32 expect) {
        return [=](ZkConnectionCacheCtx *k, void **) {
            ZkU32 n = 99;
            const int status = k->GetCacheEntryCount(k, kind, &n);
            return status != 0 ? status : (n == expect ? 0 : 1000 + static_cast<int>(n));
        };
    };
    const auto get = [](ZkU32 kind, ZkU32 index, ZkU32 inUseExpected) {
        return [=](ZkConnectionCacheCtx *k, void **out) {
            ZkU32 entryKind = 0;
            ZkU32 inUse = 99;
            ZkTime time{};
            const int status = k->GetCacheEntry(k, kind, index, &entryKind, out, &inUse, &time);
            if (status != 0)
                return status;
            if (time.year < 2024 || (kind != 0 && entryKind != kind))
                return 2000;
            return inUse == inUseExpected ? 0 : 3000;
        };
    };
    const auto remove = [](ZkU32 kind, ZkU32 index) {
        return [=](ZkConnectionCacheCtx *k, void **) { return k->DeleteCacheEntry(k, kind, index); };
    };
    const auto destroyed = [](std::vector<int> expect) {
        return [=](ZkConnectionCacheCtx *, void **) { return gDestroyed == expect ? 0 : 4000; };
    };

    const std::vector<Step> steps = {
        {"acquire from an empty cache", acquire(kCurl), ZK_ERROR_ALL_CONNECTIONS_IN_USE, -1},
        {"count of an empty cache", count(0, 0), 0},
        {"add a NULL connection",
         [](ZkConnectionCacheCtx *k, void **) { return k->AddConnection(k, kCurl, nullptr, destroyConnection, 0); },
         ZK_ERROR_INVALID_CONNECTION},
        {"add 1 free", add(1, kCurl, 0), 0},
        {"acquire it", acquire(kCurl), 0, 1},
        {"acquire again: all in use", acquire(kCurl), ZK_ERROR_ALL_CONNECTIONS_IN_USE, -1},
        {"acquire another kind", acquire(kOther), ZK_ERROR_ALL_CONNECTIONS_IN_USE, -1},
        {"add 2 of another kind", add(2, kOther, 0), 0},
        {"acquiring curl never hands out another kind", acquire(kCurl), ZK_ERROR_ALL_CONNECTIONS_IN_USE, -1},
        {"release 1", release(1, kCurl), 0, -1},
        {"release 1 again", release(1, kCurl), ZK_ERROR_INVALID_CONNECTION},
        {"release a connection the cache does not hold", release(5, kCurl), ZK_ERROR_INVALID_CONNECTION},
        {"release under the wrong kind", release(2, kCurl), ZK_ERROR_INVALID_CONNECTION},
        {"release NULL pointer",
         [](ZkConnectionCacheCtx *k, void **) { return k->ReleaseConnection(k, kCurl, nullptr); }, ZK_ERROR_NULL_ARG},
        {"acquire NULL pointer",
         [](ZkConnectionCacheCtx *k, void **) { return k->AcquireConnection(k, kCurl, nullptr); }, ZK_ERROR_NULL_ARG},
        {"add 3 in use", add(3, kCurl, 1), 0},
        {"add 4 free", add(4, kCurl, 0), 0},
        {"the newest free entry first", acquire(kCurl), 0, 4},
        {"then the older one", acquire(kCurl), 0, 1},
        {"count all", count(0, 4), 0},
        {"count curl", count(kCurl, 3), 0},
        {"count the other kind", count(kOther, 1), 0},
        {"count a kind with none", count(0x30000, 0), 0},
        {"get curl #0 (4, in use)", get(kCurl, 0, 1), 0, 4},
        {"get curl #1 (3, added in use)", get(kCurl, 1, 1), 0, 3},
        {"get all #1 (3)", get(0, 1, 1), 0, 3},
        {"get all #2 (2, free)", get(0, 2, 0), 0, 2},
        {"get past the end", get(kCurl, 3, 0), ZK_ERROR_NO_ELEMENT_AT_INDEX},
        {"get with a NULL output",
         [](ZkConnectionCacheCtx *k, void **) { return k->GetCacheEntry(k, 0, 0, nullptr, nullptr, nullptr, nullptr); },
         ZK_ERROR_NULL_ARG},
        {"delete an entry in use: not destroyed", remove(kCurl, 0), 0},
        {"nothing destroyed", destroyed({}), 0},
        {"count after delete", count(kCurl, 2), 0},
        {"delete past the end", remove(kOther, 1), ZK_ERROR_NO_ELEMENT_AT_INDEX},
        {"delete the free one of the other kind: destroyed", remove(kOther, 0), 0},
        {"2 destroyed", destroyed({2}), 0},
        {"lock is recursive",
         [](ZkConnectionCacheCtx *k, void **) {
             int s = k->Lock(k);
             if (s == 0)
                 s = k->Lock(k);
             if (s == 0)
                 s = k->AddConnection(k, kCurl, c(6), destroyConnection, 0);
             k->Unlock(k);
             return s != 0 ? s : k->Unlock(k);
         },
         0},
    };

    {
        Cache cache(tc.ctx());
        for (const Step &s : steps) {
            SCOPED_TRACE(s.what);
            void *out = reinterpret_cast<void *>(0x1);
            EXPECT_EQ(s.run(cache.ctx, &out), s.expected);
            if (s.connection == -1) {
                EXPECT_EQ(out, nullptr);
            } else if (s.connection > 0) {
                EXPECT_EQ(out, c(s.connection));
            }
        }
    }
    // Destroying the cache destroys what it still holds, in use or not:
    // 6, 3 (in use) and 1 (in use); 4 was deleted while in use and stays its
    // user's.
    std::vector<int> rest(gDestroyed.begin() + 1, gDestroyed.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<int>{1, 3, 6}));
}

} // namespace
