// Threads sharing one prefix cache: acquire, release, delete and the cache's
// destruction racing with the last releases.  Every table a thread reads must
// be a whole permutation, every value must decrypt back, and every block must
// be freed exactly once.  Run under ThreadSanitizer (label threads).
#include "prefix_support.h"

#include <atomic>
#include <memory>
#include <thread>

#include "support/counting_memory.h"
#include "support/data_file.h"

namespace prefix_threads_test { // file-local names, distinct in a unity build
namespace {

using namespace prefixtest;
using prefixtest::Domain; // not another file's of a unity batch
using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::fromHex;
using qbr::test::TestContext;

const Bytes kKeys[2] = {fromHex("2b7e151628aed2a6abf7158809cf4f3c"), fromHex("000102030405060708090a0b0c0d0e0f")};
const std::uint32_t kDomains[2] = {255, 300};
constexpr int kThreads = 8;

// A spin barrier: the destroy and the last releases start together.
class Barrier {
public:
    explicit Barrier(int parties) : waiting_(parties) {}
    void arriveAndWait() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0)
            std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

bool tablesAgree(const CorxPrefixCacheElement *element) {
    for (std::uint32_t i = 0; i <= element->largest; ++i)
        if (element->decryptTable[element->encryptTable[i]] != i)
            return false;
    return true;
}

TEST(PrefixCacheThreads, AcquireReleaseDeleteAndDestroyRace) {
    countingMemory().reset();
    const long before = countingMemory().live.load();
    {
        TestContext tc(true, countingMemoryImpl);
        ZkPrefixCacheCtx *cache = nullptr;
        ASSERT_EQ(ZkCreatePrefixCacheCtx(tc.ctx(), ZkPrefixCacheCtxImplBasic, nullptr, &cache), 0);
        std::atomic<int> failures{0};
        Barrier barrier(kThreads + 1);
        std::vector<std::thread> threads;
        for (int id = 0; id < kThreads; ++id)
            threads.emplace_back([&, id] {
                for (int round = 0; round < 60; ++round) {
                    const Bytes &key = kKeys[(id + round) % 2];
                    const std::uint32_t largest = kDomains[(id / 2 + round) % 2];
                    CorxPrefixCacheElement *element = nullptr;
                    if (CorxAcquirePrefixCacheEntry(cache, nullptr, key.data(), 16, largest, &element) != 0) {
                        ++failures;
                        continue;
                    }
                    if (CorxBuildPrefixCacheEncryptTable(tc.ctx(), element) != 0 || !tablesAgree(element))
                        ++failures;
                    if (round % 7 == id % 7) {
                        const int status = CorxDeletePrefixCacheEntry(cache, nullptr, round % 3);
                        if (status != 0 && status != ZK_ERROR_NO_ELEMENT_AT_INDEX)
                            ++failures;
                    }
                    if (round % 11 == 0 && CorxDeletePrefixCacheEntry(cache, element, 0) != 0)
                        ++failures;
                    if (CorxReleasePrefixCacheEntry(element, nullptr, nullptr) != 0)
                        ++failures;
                }
                // Hold one set across the cache's destruction.
                CorxPrefixCacheElement *held = nullptr;
                if (CorxAcquirePrefixCacheEntry(cache, nullptr, kKeys[id % 2].data(), 16, kDomains[0], &held) != 0)
                    ++failures;
                barrier.arriveAndWait();
                if (held != nullptr) {
                    if (CorxBuildPrefixCacheEncryptTable(tc.ctx(), held) != 0 || !tablesAgree(held))
                        ++failures;
                    if (CorxReleasePrefixCacheEntry(held, nullptr, nullptr) != 0)
                        ++failures;
                }
            });
        barrier.arriveAndWait();
        EXPECT_EQ(ZkDestroyPrefixCacheCtx(&cache), 0);
        for (auto &thread : threads)
            thread.join();
        EXPECT_EQ(failures.load(), 0);
    }
    EXPECT_EQ(countingMemory().live.load(), before);
}

// Cipher objects of their own on every thread, same keys and domains, with
// a thread deleting sets by index all along: results equal the model's.
// The cache is fresh, so the first uses race the deleter from the start.
TEST(PrefixCacheThreads, ObjectsShareSetsWhileTheyAreDeleted) {
    countingMemory().reset();
    const long before = countingMemory().live.load();
    {
        TestContext tc(true, countingMemoryImpl);
        ASSERT_EQ(loadCache(tc.ctx()), 0);
        Table enc[2][2];
        for (int k = 0; k < 2; ++k)
            for (int d = 0; d < 2; ++d)
                enc[k][d] = invert(modelDecryptTable(kKeys[k], kDomains[d]));
        std::atomic<int> failures{0};
        std::atomic<bool> done{false};
        std::thread deleter([&] {
            while (!done.load()) {
                const int status = ZkDeletePrefixCacheElement(tc.ctx(), 0);
                if (status != 0 && status != ZK_ERROR_NO_ELEMENT_AT_INDEX)
                    ++failures;
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> threads;
        for (int id = 0; id < kThreads; ++id)
            threads.emplace_back([&, id] {
                Domain domain{kDomains[0]};
                PrefixObject p(tc.ctx(), &domain);
                if (p.status() != 0) {
                    ++failures;
                    return;
                }
                for (int round = 0; round < 40; ++round) {
                    const int k = (id + round) % 2;
                    const int d = (id / 2 + round / 3) % 2;
                    domain.largest = kDomains[d];
                    const std::uint32_t x = static_cast<std::uint32_t>((id * 37 + round * 11) % (kDomains[d] + 1));
                    const std::uint32_t t = modelOffset(kKeys[k], {}, kDomains[d]);
                    std::uint32_t y = 0, back = 0;
                    if (p.setKey(kKeys[k]) != 0 || p.run(true, x, &y) != 0 ||
                        y != enc[k][d][(enc[k][d][x] + t) % (kDomains[d] + 1)] || p.run(false, y, &back) != 0 ||
                        back != x)
                        ++failures;
                }
            });
        for (auto &thread : threads)
            thread.join();
        done = true;
        deleter.join();
        EXPECT_EQ(failures.load(), 0);
    }
    EXPECT_EQ(countingMemory().live.load(), before);
}

// The cache destroyed again and again while every thread gives back the
// set it holds: whichever of the destroy and the releases comes last frees
// the store, exactly once, and each cycle leaves nothing behind.
TEST(PrefixCacheThreads, DestroyRacesTheLastReleasesEveryCycle) {
    countingMemory().reset();
    const long before = countingMemory().live.load();
    {
        TestContext tc(true, countingMemoryImpl);
        const long baseline = countingMemory().live.load();
        const ZkU32 ctxRefs = qbr::header(tc.ctx())->refCount;
        for (int cycle = 0; cycle < 25; ++cycle) {
            SCOPED_TRACE(cycle);
            ZkPrefixCacheCtx *cache = nullptr;
            ASSERT_EQ(ZkCreatePrefixCacheCtx(tc.ctx(), ZkPrefixCacheCtxImplBasic, nullptr, &cache), 0);
            std::atomic<int> failures{0};
            Barrier acquired(kThreads + 1);
            std::vector<std::thread> threads;
            for (int id = 0; id < kThreads; ++id)
                threads.emplace_back([&, id] {
                    // Threads of one key share a set; the other sets stay
                    // listed and unused, for the destroy to free.
                    CorxPrefixCacheElement *held = nullptr, *idle = nullptr;
                    const Bytes &key = kKeys[id % 2];
                    if (cache->acquire(cache, nullptr, key.data(), 16, kDomains[0], &held) != 0 ||
                        cache->acquire(cache, nullptr, key.data(), 16, kDomains[1] + id, &idle) != 0 ||
                        cache->release(idle, nullptr, nullptr) != 0)
                        ++failures;
                    acquired.arriveAndWait();
                    if (held == nullptr)
                        return;
                    if ((id + cycle) % 2 == 0 &&
                        (CorxBuildPrefixCacheEncryptTable(tc.ctx(), held) != 0 || !tablesAgree(held)))
                        ++failures;
                    if (CorxReleasePrefixCacheEntry(held, nullptr, nullptr) != 0)
                        ++failures;
                });
            acquired.arriveAndWait();
            EXPECT_EQ(cache->listed.load(), 2u + kThreads);
            EXPECT_EQ(ZkDestroyPrefixCacheCtx(&cache), 0);
            for (auto &thread : threads)
                thread.join();
            EXPECT_EQ(failures.load(), 0);
            EXPECT_EQ(countingMemory().live.load(), baseline);
            EXPECT_EQ(qbr::header(tc.ctx())->refCount, ctxRefs);
        }
    }
    EXPECT_EQ(countingMemory().live.load(), before);
}

} // namespace
} // namespace prefix_threads_test
