// Thread-local keys of the POSIX thread provider across threads: deleting a
// key while other threads still hold values under it, thread ends racing the
// deletion, and the destructor rules on the thread-end path.
//
// Values are addresses of test-owned integers, so every block the counting
// memory table reports as live is the provider's own (table, key records and
// cells).  The races run in bounded rounds; their verdicts never depend on
// which side of a race won.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_thread.h"
#include "support/counting_memory.h"

namespace {

using qbr::test::countingMemory;
using Call = std::pair<ZkThreadCtx *, void *>;

// Destructor calls (table, data), from any thread.
struct CallLog {
    std::mutex mutex;
    std::vector<Call> calls;

    void add(ZkThreadCtx *table, void *data) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.emplace_back(table, data);
    }
    std::vector<Call> take() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<Call> taken = std::move(calls);
        calls.clear();
        std::sort(taken.begin(), taken.end());
        return taken;
    }
};

CallLog g_first;  // calls of firstDestructor
CallLog g_second; // calls of secondDestructor

int firstDestructor(ZkThreadCtx *table, void *data) {
    g_first.add(table, data);
    return 0;
}

int secondDestructor(ZkThreadCtx *table, void *data) {
    g_second.add(table, data);
    return 0;
}

std::vector<Call> sorted(std::vector<Call> calls) {
    std::sort(calls.begin(), calls.end());
    return calls;
}

// Opens once, for every waiter at the same time.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> guard(mutex_);
        cv_.wait(guard, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Counts arrivals; wait() returns once `expected` have arrived.
class Arrivals {
public:
    explicit Arrivals(int expected) : expected_(expected) {}
    void arrive() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++arrived_;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> guard(mutex_);
        cv_.wait(guard, [&] { return arrived_ == expected_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int arrived_ = 0;
    const int expected_;
};

// A counting memory table and a thread table over it.  Every block the
// provider allocated must be back, wiped, at tear-down.
class ThreadKeys : public testing::Test {
protected:
    void SetUp() override {
        countingMemory().reset();
        g_first.take();
        g_second.take();
        ZkMemoryImplRequest memoryRequest{ZK_SEL_MEMORY_IMPL, 0, nullptr, nullptr};
        ASSERT_EQ(qbr::test::countingMemoryImpl(nullptr, &memoryRequest, nullptr), 0);
        memory_ = memoryRequest.out;
        ZkThreadImplRequest request{ZK_SEL_THREAD_IMPL, nullptr, memory_, nullptr};
        ASSERT_EQ(ZkThreadImplPThread(nullptr, &request, nullptr), 0);
        table_ = request.out;
        ASSERT_NE(table_, nullptr);
    }

    void TearDown() override {
        for (ZkThreadLocalKey *key : keys_)
            EXPECT_EQ(table_->DestroyThreadLocalKey(table_, nullptr, &key), 0);
        if (table_ != nullptr) {
            EXPECT_EQ(table_->DestroyThreadCtx(&table_), 0);
        }
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(countingMemory().wipedFrees.load(), countingMemory().frees.load());
        if (memory_ != nullptr)
            memory_->DestroyMemoryCtx(&memory_);
    }

    // A key destroyed at tear-down unless the test destroys it (forget()).
    ZkThreadLocalKey *makeKey(ZkThreadLocalDestructor destructor) {
        ZkThreadLocalKey *key = nullptr;
        EXPECT_EQ(table_->CreateThreadLocalKey(table_, nullptr, destructor, &key), 0);
        if (key != nullptr)
            keys_.push_back(key);
        return key;
    }
    int destroyKey(ZkThreadLocalKey *key) {
        keys_.erase(std::remove(keys_.begin(), keys_.end(), key), keys_.end());
        return table_->DestroyThreadLocalKey(table_, nullptr, &key);
    }

    int set(ZkThreadLocalKey *key, void *data) { return table_->SetThreadLocalData(table_, nullptr, key, data); }
    void *get(ZkThreadLocalKey *key) {
        void *data = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(table_->GetThreadLocalData(table_, key, &data), 0);
        return data;
    }

    long live() const { return countingMemory().live.load(); }

    ZkMemoryCtx *memory_ = nullptr;
    ZkThreadCtx *table_ = nullptr;
    std::vector<ZkThreadLocalKey *> keys_;
};

// ---------------------------------------------------------------------------
// Deleting a key while other threads hold values under it.

TEST_F(ThreadKeys, DeletingAKeyFreesTheCellsOfThreadsStillRunning) {
    ZkThreadLocalKey *deleted = makeKey(firstDestructor);
    ZkThreadLocalKey *kept = makeKey(secondDestructor);
    ASSERT_NE(deleted, nullptr);
    ASSERT_NE(kept, nullptr);
    const long before = live(); // the table and two key records

    constexpr int kThreads = 8;
    int values[kThreads] = {}, others[kThreads] = {};
    int mine = 0;
    Arrivals holding(kThreads);
    Gate deletedGate;
    std::vector<void *> keptSeen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            EXPECT_EQ(set(deleted, &values[t]), 0);
            EXPECT_EQ(set(kept, &others[t]), 0);
            holding.arrive();
            deletedGate.wait();
            keptSeen[t] = get(kept); // the other key is untouched
        });
    }
    holding.wait();
    ASSERT_EQ(set(deleted, &mine), 0);
    EXPECT_EQ(live(), before + 2 * kThreads + 1);

    EXPECT_EQ(destroyKey(deleted), 0);
    // This thread's value is destroyed; the running threads' values are not,
    // but their cells under the deleted key are freed, with the key record.
    EXPECT_EQ(g_first.take(), std::vector<Call>({{table_, &mine}}));
    EXPECT_EQ(live(), before - 1 + kThreads);

    deletedGate.open();
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(keptSeen[t], &others[t]) << "thread " << t;
    // Thread end destroyed the values under the other key only.
    EXPECT_TRUE(g_first.take().empty());
    std::vector<Call> expected;
    for (int &other : others)
        expected.emplace_back(table_, &other);
    EXPECT_EQ(g_second.take(), sorted(expected));
    EXPECT_EQ(live(), before - 1);
}

TEST_F(ThreadKeys, DeletingSomeKeysLeavesTheOthersIntact) {
    // Many keys, each held by every thread, so that the cells of deleted and
    // kept keys sit side by side in the provider's bookkeeping.
    constexpr int kKeys = 24, kThreads = 4;
    std::vector<ZkThreadLocalKey *> keys;
    for (int k = 0; k < kKeys; ++k) {
        keys.push_back(makeKey(k % 2 == 0 ? firstDestructor : secondDestructor));
        ASSERT_NE(keys.back(), nullptr);
    }
    const long before = live();
    static int values[kThreads][kKeys];
    Arrivals holding(kThreads);
    Gate deletedGate;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k)
                EXPECT_EQ(set(keys[k], &values[t][k]), 0);
            holding.arrive();
            deletedGate.wait();
            for (int k = 1; k < kKeys; k += 2)
                EXPECT_EQ(get(keys[k]), &values[t][k]) << "thread " << t << " key " << k;
        });
    }
    holding.wait();
    EXPECT_EQ(live(), before + kThreads * kKeys);
    // The even keys go, in an order unlike their making.
    for (int k = kKeys - 2; k >= 0; k -= 2)
        EXPECT_EQ(destroyKey(keys[k]), 0);
    EXPECT_EQ(live(), before - kKeys / 2 + kThreads * kKeys / 2);
    EXPECT_TRUE(g_first.take().empty());

    deletedGate.open();
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_TRUE(g_first.take().empty());
    std::vector<Call> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int k = 1; k < kKeys; k += 2)
            expected.emplace_back(table_, &values[t][k]);
    EXPECT_EQ(g_second.take(), sorted(expected));
    EXPECT_EQ(live(), before - kKeys / 2);
}

// ---------------------------------------------------------------------------
// Thread ends racing the deletion.

// What one value went through in a race.
struct Outcome {
    std::atomic<int> destroyed{0};
    std::atomic<ZkThreadCtx *> table{nullptr};
};

// Held by the deleting thread in the lock race.  Recursive like the toolkit
// lock: the deleting thread's own value is destroyed inside the deletion.
std::recursive_mutex g_deleterLock;
Outcome *g_outcomes = nullptr;
int g_outcomeCount = 0;

Outcome *outcomeOf(void *data) {
    auto *outcome = static_cast<Outcome *>(data);
    if (outcome < g_outcomes || outcome >= g_outcomes + g_outcomeCount)
        return nullptr;
    return outcome;
}

int countingDestructor(ZkThreadCtx *table, void *data) {
    if (Outcome *outcome = outcomeOf(data)) {
        outcome->table.store(table);
        outcome->destroyed.fetch_add(1);
    } else {
        ADD_FAILURE() << "a destructor ran for a value nobody set";
    }
    return 0;
}

// Like countingDestructor, but first takes the lock the deleting thread
// holds while it deletes, as a destructor that looks its record up under a
// shared lock does.
int lockingDestructor(ZkThreadCtx *table, void *data) {
    std::lock_guard<std::recursive_mutex> guard(g_deleterLock);
    return countingDestructor(table, data);
}

struct RaceSettings {
    ZkThreadLocalDestructor destructor;
    bool deleteUnderLock;
    int rounds;
    std::chrono::seconds budget;
};

struct RaceTally {
    long threadEndsFirst = 0; // values destroyed by their thread's end
    long deletionFirst = 0;   // values whose cell the deletion took
};

// Rounds of: a fresh key; threads that set a value, wait for the start and
// end at once; the main thread deleting the key as they end.  Every value is
// destroyed at most once, by its own thread's end and with the key's table;
// once the deletion has returned every cell is back; nothing is left.
RaceTally raceThreadEndsAgainstDeletion(ZkThreadCtx *table, const RaceSettings &settings) {
    constexpr int kThreads = 6;
    const long baseline = countingMemory().live.load();
    const auto deadline = std::chrono::steady_clock::now() + settings.budget;
    RaceTally tally;
    for (int round = 0; round < settings.rounds && std::chrono::steady_clock::now() < deadline; ++round) {
        SCOPED_TRACE(round);
        Outcome outcomes[kThreads + 1]; // the last is the deleting thread's
        g_outcomes = outcomes;
        g_outcomeCount = kThreads + 1;
        ZkThreadLocalKey *key = nullptr;
        if (table->CreateThreadLocalKey(table, nullptr, settings.destructor, &key) != 0) {
            ADD_FAILURE() << "key not made";
            break;
        }
        Arrivals holding(kThreads);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                EXPECT_EQ(table->SetThreadLocalData(table, nullptr, key, &outcomes[t]), 0);
                holding.arrive();
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                // Ending now: the thread-end destructors race the deletion.
            });
        }
        const bool mineToo = round % 2 == 0;
        if (mineToo) {
            EXPECT_EQ(table->SetThreadLocalData(table, nullptr, key, &outcomes[kThreads]), 0);
        }
        holding.wait();
        go.store(true, std::memory_order_release);
        // Vary how far the threads get before the deletion starts: from not
        // at all to well into their ends (0, 2, 4 ... 512 microseconds).
        const int shift = round % 10;
        const auto start = std::chrono::steady_clock::now();
        const auto delay = std::chrono::microseconds(shift == 0 ? 0 : 1 << shift);
        while (std::chrono::steady_clock::now() - start < delay) {
        }
        {
            std::unique_lock<std::recursive_mutex> guard(g_deleterLock, std::defer_lock);
            if (settings.deleteUnderLock)
                guard.lock();
            EXPECT_EQ(table->DestroyThreadLocalKey(table, nullptr, &key), 0);
            // Whichever side took each cell, all are freed by now.
            EXPECT_EQ(countingMemory().live.load(), baseline);
        }
        for (std::thread &thread : threads)
            thread.join();
        for (int t = 0; t <= kThreads; ++t) {
            const int destroyed = outcomes[t].destroyed.load();
            EXPECT_LE(destroyed, 1) << "value " << t;
            if (destroyed == 1) {
                EXPECT_EQ(outcomes[t].table.load(), table) << "value " << t;
            }
            if (t < kThreads)
                ++(destroyed == 1 ? tally.threadEndsFirst : tally.deletionFirst);
        }
        // The deleting thread's own value is destroyed exactly once.
        EXPECT_EQ(outcomes[kThreads].destroyed.load(), mineToo ? 1 : 0);
        EXPECT_EQ(countingMemory().live.load(), baseline);
        g_outcomes = nullptr;
        g_outcomeCount = 0;
        if (testing::Test::HasFailure())
            break;
    }
    std::printf("values destroyed at their thread's end: %ld; taken by the deletion: %ld\n", tally.threadEndsFirst,
                tally.deletionFirst);
    return tally;
}

TEST_F(ThreadKeys, ThreadEndsRacingTheDeletionNeitherLeakNorDoubleFree) {
    const RaceTally tally = raceThreadEndsAgainstDeletion(
        table_, RaceSettings{countingDestructor, false, 400, std::chrono::seconds(8)});
    EXPECT_GT(tally.threadEndsFirst + tally.deletionFirst, 0);
}

// The deletion never waits for a destructor to run: one that needs a lock
// the deleting thread holds (the multiple-precision record sets are torn
// down that way) would otherwise hang both threads.  A watchdog turns a hang
// into a failure.
TEST_F(ThreadKeys, DeletionNeverWaitsForADestructorThatNeedsTheDeletersLock) {
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(doneMutex);
        if (!doneCv.wait_for(guard, std::chrono::seconds(120), [&] { return done; })) {
            std::fprintf(stderr, "deleting a key waited on a destructor: the test hangs\n");
            std::abort();
        }
    });
    const RaceTally tally = raceThreadEndsAgainstDeletion(
        table_, RaceSettings{lockingDestructor, true, 200, std::chrono::seconds(6)});
    {
        std::lock_guard<std::mutex> guard(doneMutex);
        done = true;
    }
    doneCv.notify_all();
    watchdog.join();
    EXPECT_GT(tally.threadEndsFirst + tally.deletionFirst, 0);
}

// ---------------------------------------------------------------------------
// Destructor rules on the thread-end path.

ZkThreadCtx *g_table = nullptr;
ZkThreadLocalKey *g_firstKey = nullptr;
ZkThreadLocalKey *g_secondKey = nullptr;
int g_late = 0;       // set from a destructor
int g_reSetCount = 0; // times the re-setting destructor ran

// Under the first key: sets a value under the second key while the thread
// ends.
int settingOtherKeyDestructor(ZkThreadCtx *table, void *data) {
    g_first.add(table, data);
    g_table->SetThreadLocalData(g_table, nullptr, g_secondKey, &g_late);
    return 0;
}

// Under the first key: the first run sets the thread's value again, which
// the platform destroys in its next round.
int reSettingDestructor(ZkThreadCtx *table, void *data) {
    g_first.add(table, data);
    if (g_reSetCount++ == 0)
        g_table->SetThreadLocalData(g_table, nullptr, g_firstKey, &g_late);
    return 0;
}

TEST_F(ThreadKeys, ThreadEndDestroysWhatTheThreadLastHeld) {
    static int a = 0, b = 0;
    using Step = std::pair<int, void *>; // (0 first key | 1 second key, value)
    struct Case {
        const char *name;
        ZkThreadLocalDestructor firstKeyDestructor;
        std::vector<Step> steps;
        std::vector<void *> firstDestroyed;  // values, in the order destroyed
        std::vector<void *> secondDestroyed; // values, any order
    };
    const Case cases[] = {
        {"kept", firstDestructor, {{0, &a}}, {&a}, {}},
        {"replaced: the old value is the caller's", firstDestructor, {{0, &a}, {0, &b}}, {&b}, {}},
        {"cleared: no destructor", firstDestructor, {{0, &a}, {0, nullptr}}, {}, {}},
        {"cleared, then set again", firstDestructor, {{0, &a}, {0, nullptr}, {0, &b}}, {&b}, {}},
        {"one value under two keys", firstDestructor, {{0, &a}, {1, &a}}, {&a}, {&a}},
        {"nothing set", firstDestructor, {}, {}, {}},
        {"a destructor sets a value under another key", settingOtherKeyDestructor, {{0, &a}}, {&a}, {&g_late}},
        {"a destructor sets its own key again", reSettingDestructor, {{0, &a}}, {&a, &g_late}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_table = table_;
        g_firstKey = makeKey(c.firstKeyDestructor);
        g_secondKey = makeKey(secondDestructor);
        ASSERT_NE(g_firstKey, nullptr);
        ASSERT_NE(g_secondKey, nullptr);
        g_reSetCount = 0;
        const long before = live();
        std::thread thread([&] {
            for (const Step &step : c.steps)
                EXPECT_EQ(set(step.first == 0 ? g_firstKey : g_secondKey, step.second), 0);
        });
        thread.join();
        std::vector<Call> first;
        {
            std::lock_guard<std::mutex> guard(g_first.mutex);
            first = std::exchange(g_first.calls, {});
        }
        std::vector<Call> expectedFirst, expectedSecond;
        for (void *value : c.firstDestroyed)
            expectedFirst.emplace_back(table_, value);
        for (void *value : c.secondDestroyed)
            expectedSecond.emplace_back(table_, value);
        EXPECT_EQ(first, expectedFirst);
        EXPECT_EQ(g_second.take(), sorted(expectedSecond));
        EXPECT_EQ(live(), before); // every cell freed at thread end
        EXPECT_EQ(destroyKey(g_firstKey), 0);
        EXPECT_EQ(destroyKey(g_secondKey), 0);
        EXPECT_TRUE(g_first.take().empty());
        EXPECT_TRUE(g_second.take().empty());
    }
}

// A value of the deleting thread is destroyed by the deletion, with the
// table the deletion was given, and never again at that thread's end; the
// other threads' values are never destroyed once their key is gone.
TEST_F(ThreadKeys, DeletionDestroysOnlyTheDeletingThreadsValue) {
    ZkThreadCtx *other = nullptr;
    {
        ZkThreadImplRequest request{ZK_SEL_THREAD_IMPL, nullptr, memory_, nullptr};
        ASSERT_EQ(ZkThreadImplPThread(nullptr, &request, nullptr), 0);
        other = request.out;
    }
    ZkThreadLocalKey *key = nullptr;
    ASSERT_EQ(table_->CreateThreadLocalKey(table_, nullptr, firstDestructor, &key), 0);
    static int deleters = 0, bystanders = 0;
    Arrivals holding(1);
    Gate deletedGate;
    std::thread bystander([&] {
        EXPECT_EQ(set(key, &bystanders), 0);
        holding.arrive();
        deletedGate.wait();
    });
    holding.wait();
    std::thread deleter([&] {
        EXPECT_EQ(set(key, &deleters), 0);
        EXPECT_EQ(other->DestroyThreadLocalKey(other, nullptr, &key), 0);
    });
    deleter.join();
    EXPECT_EQ(g_first.take(), std::vector<Call>({{other, &deleters}}));
    deletedGate.open();
    bystander.join();
    EXPECT_TRUE(g_first.take().empty());
    EXPECT_EQ(other->DestroyThreadCtx(&other), 0);
}

} // namespace
