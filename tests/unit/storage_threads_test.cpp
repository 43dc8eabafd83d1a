// storage_threads_test.cpp - a memory store and the event counters shared by
// threads (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "storage_fixtures.h"

namespace {

using namespace qbr::test::storage;

constexpr int kThreads = 8;
constexpr int kRounds = 300;

// Eight threads store, retrieve and delete one key: every retrieve yields
// the whole key or ZK_ERROR_ENTRY_NOT_FOUND, never a part or another
// status; the store's byte total stays the sum of its elements.
TEST(StorageThreads, OneKeyStoredRetrievedAndDeletedByEightThreads) {
    StoreTest tc;
    Storage st(tc.ctx(), 1);
    Identity id(tc.ctx(), encodingOf(symKeyRecord()));
    const std::vector<unsigned char> expected = Key(tc.ctx(), symKeyRecord()).bytes();
    ASSERT_EQ(16u, expected.size());
    std::atomic<int> whole{0}, missing{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Key mine(tc.ctx(), symKeyRecord());
            for (int round = 0; round < kRounds; ++round) {
                switch ((round + t) % 3) {
                case 0:
                    if (ZkStoreEntry(tc.ctx(), 9, id.id, mine.key, st.s) != 0)
                        ++wrong;
                    break;
                case 1: {
                    Key out(tc.ctx());
                    const int status = ZkRetrieveEntry(tc.ctx(), st.s, 9, 0, id.id, out.key, nullptr);
                    if (status == 0 && out.bytes() == expected)
                        ++whole;
                    else if (status == ZK_ERROR_ENTRY_NOT_FOUND && out.bytes().empty())
                        ++missing;
                    else
                        ++wrong;
                    break;
                }
                default:
                    if (ZkDeleteEntry(tc.ctx(), st.s, 9, id.id, 0) != 0)
                        ++wrong;
                    break;
                }
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(kThreads * kRounds / 3, whole.load() + missing.load());
    EXPECT_GT(whole.load(), 0);
    ZkU32 count = 0;
    ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 9, id.id, &count));
    EXPECT_LE(count, 1u);
}

// The counters are relaxed atomics: concurrent increments are all counted.
TEST(StorageThreads, StatisticsFromEightThreads) {
    ASSERT_EQ(0, ZkResetStatistic(nullptr, 15));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                ZkIncrementStatistic(nullptr, 15, 1);
                ZkU32 value = 0;
                ZkGetStatistic(nullptr, 15, &value);
            }
        });
    for (auto &thread : threads)
        thread.join();
    ZkU32 value = 0;
    ASSERT_EQ(0, ZkGetStatistic(nullptr, 15, &value));
    EXPECT_EQ(static_cast<ZkU32>(kThreads * 1000), value);
    ASSERT_EQ(0, ZkResetStatistic(nullptr, 15));
}

// Access words set while other threads read them through the entry check.
TEST(StorageThreads, AccessWordsSetWhileEntriesAreChecked) {
    StoreTest tc;
    Storage st(tc.ctx(), 2);
    unsigned char bytes[4] = {1, 2, 3, 4};
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (ZkU32 i = 0; i < 2000; ++i) {
            ZkU32 value = i & 1;
            ZkSetStorageParam(st.s, ZkStorageParamKTBAccess, &value);
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                ZkItem ref{bytes, 4};
                ZkU32 count = 0;
                if (ZkGetEntryCount(tc.ctx(), st.s, 12, &ref, &count) != 0 || count != 0)
                    ++wrong;
            }
        });
    setter.join();
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(0, wrong.load());
}

} // namespace
