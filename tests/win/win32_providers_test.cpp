// The Windows memory and thread providers, through their tables.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "qbr-core/providers/win32/memory_win32.h"
#include "quiblumo/zk_random.h"
#include "support/test_context.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_win32.h"

namespace {

// Takes the Windows memory and thread tables from their providers by filling in a request, then
// calls through the function pointers and checks statuses, results and side effects. A memory
// table comes first, because each thread table is made with one and has to be destroyed before it.
// The thread-local tests share one list of destructor calls: they empty it with takeCalls, let a
// thread end or a key or table be destroyed, then take the list again to see what ran. The last
// test uses the same memory provider in a full context to compare two random generators.
ZkMemoryCtx *makeMemory() {
    ZkMemoryImplRequest request{ZK_SEL_MEMORY_IMPL, 0, nullptr, nullptr};
    EXPECT_EQ(ZkMemoryImplWin32(nullptr, &request, nullptr), 0);
    return request.out;
}

// Owns one table for the length of a test. The tests free their own blocks before this destructor
// runs.
struct MemoryTable {
    ZkMemoryCtx *table = makeMemory();
    ~MemoryTable() { table->DestroyMemoryCtx(&table); }
};

// With 0, allocations fail from the next one on, and -1 puts normal behaviour back. The setting is
// not tied to a table, so it is kept in a narrow scope: whatever must succeed is made before the
// scope opens.
struct FailAfter {
    explicit FailAfter(long n) { CorxWin32MemoryFailAfter(n); }
    ~FailAfter() { CorxWin32MemoryFailAfter(-1); }
};

TEST(Win32Memory, RequestChecks) {
    struct Case {
        ZkU32 selector;
        ZkU32 ignoreInfo;
        bool giveInfo;
        ZkU32 info;
        int status;
        ZkU32 defaultFlag;
    };
    // No info gives default flag 1, while an info of 0 or 1 becomes the flag itself. An info of 2
    // is refused unless ignoreInfo is set; then it is not looked at and the flag is 1 again. The
    // last row has the wrong selector.
    const Case cases[] = {
        {ZK_SEL_MEMORY_IMPL, 0, false, 0, 0, 1},
        {ZK_SEL_MEMORY_IMPL, 0, true, 0, 0, 0},
        {ZK_SEL_MEMORY_IMPL, 0, true, 1, 0, 1},
        {ZK_SEL_MEMORY_IMPL, 0, true, 2, ZK_ERROR_INVALID_ASSOCIATED_INFO, 0},
        {ZK_SEL_MEMORY_IMPL, 1, true, 2, 0, 1},
        {ZK_SEL_THREAD_IMPL, 0, false, 0, ZK_ERROR_INVALID_TYPE, 0},
    };
    for (const Case &c : cases) {
        ZkU32 info = c.info;
        ZkMemoryImplRequest request{c.selector, c.ignoreInfo, c.giveInfo ? &info : nullptr, nullptr};
        EXPECT_EQ(ZkMemoryImplWin32(nullptr, &request, nullptr), c.status) << c.selector << " " << c.info;
        if (c.status == 0) {
            ASSERT_NE(request.out, nullptr);
            EXPECT_EQ(*request.out->defaultFlags, c.defaultFlag);
            request.out->DestroyMemoryCtx(&request.out);
            EXPECT_EQ(request.out, nullptr);
        } else {
            // The request went in with a null out, and a refusal must leave it so.
            EXPECT_EQ(request.out, nullptr);
        }
    }
    EXPECT_EQ(ZkMemoryImplWin32(nullptr, nullptr, nullptr), ZK_ERROR_NULL_ARG);
}

TEST(Win32Memory, BlocksAndInfo) {
    MemoryTable m;
    ZkMemoryCtx *t = m.table;
    // A size of zero still gives a real block, distinct from the null that means failure, and it
    // has to be freed like the others.
    void *empty = t->Malloc(0, t, 0, "test", __LINE__);
    ASSERT_NE(empty, nullptr);
    // Starting both at 99 shows that the zeros below were written by GetBufferInfo.
    ZkU32 size = 99, flags = 99;
    t->GetBufferInfo(empty, &size, &flags);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(flags, 0u);
    t->Free(empty, t);

    // Sizes this close to the 32-bit limit must be refused. Adding 8 to 0xFFFFFFF8 in 32 bits
    // gives 0, so a wrapped sum would turn a huge request into a tiny block.
    EXPECT_EQ(t->Malloc(0xFFFFFFF8u, t, 0, "test", __LINE__), nullptr);
    EXPECT_EQ(t->Malloc(0xFFFFFFFFu, t, 0, "test", __LINE__), nullptr);

    t->GetBufferInfo(nullptr, &size, &flags);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(flags, 0u);

    // Realloc: the flags carried are those of the realloc mask.
    struct Case {
        ZkU32 flags;
        ZkU32 carried;
    };
    // Bits 0x20 and 0x800 survive a move to a bigger block and bit 0x1 is dropped: 0x821 becomes
    // 0x820, and 0x1 alone becomes 0.
    for (const Case c : {Case{0x20, 0x20}, Case{0x801, 0x800}, Case{0x1, 0x0}, Case{0x821, 0x820}}) {
        auto *block = static_cast<unsigned char *>(t->Malloc(10, t, c.flags, "test", __LINE__));
        ASSERT_NE(block, nullptr);
        t->GetBufferInfo(block, &size, &flags);
        EXPECT_EQ(size, 10u);
        EXPECT_EQ(flags, c.flags);
        // The bytes run from 1 to 10, none of them zero, so a zero-filled new block cannot pass
        // for a copied one.
        for (int i = 0; i < 10; ++i)
            block[i] = static_cast<unsigned char>(i + 1);
        EXPECT_EQ(t->Realloc(block, 4, t, "test", __LINE__), block) << "a smaller size keeps the block";
        // The block was just shrunk to 4, yet all ten original bytes are expected after growing.
        // Shrinking in place must therefore not reduce what a later move copies. From here on only
        // the new pointer is used and freed.
        auto *bigger = static_cast<unsigned char *>(t->Realloc(block, 100, t, "test", __LINE__));
        ASSERT_NE(bigger, nullptr);
        t->GetBufferInfo(bigger, &size, &flags);
        EXPECT_EQ(size, 100u);
        EXPECT_EQ(flags, c.carried);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(bigger[i], i + 1);
        t->Free(bigger, t);
    }
    // Realloc of null acts as a fresh allocation, but the block carries ZK_MEM_FLAG_OWNED_COPY, as
    // there is no old block to take flags from.
    void *fresh = t->Realloc(nullptr, 16, t, "test", __LINE__);
    ASSERT_NE(fresh, nullptr);
    t->GetBufferInfo(fresh, &size, &flags);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(flags, ZK_MEM_FLAG_OWNED_COPY);
    t->Free(fresh, t);
    t->Free(nullptr, t);
}

TEST(Win32Memory, FailedReallocKeepsTheOldBlock) {
    MemoryTable m;
    ZkMemoryCtx *t = m.table;
    auto *block = static_cast<unsigned char *>(t->Malloc(8, t, 0x20, "test", __LINE__));
    ASSERT_NE(block, nullptr);
    // Seven letters and the terminator fill the 8 bytes exactly.
    std::memcpy(block, "keepme!", 8);
    {
        FailAfter fail(0);
        EXPECT_EQ(t->Malloc(1, t, 0, "test", __LINE__), nullptr);
        // 4096 is more than the block's 8 bytes, so a new block is needed and the failure is
        // reached; a smaller size would just keep the block. After the null result the caller
        // still owns the old block, with its bytes, size and flags unchanged.
        EXPECT_EQ(t->Realloc(block, 4096, t, "test", __LINE__), nullptr);
        EXPECT_EQ(t->Realloc(nullptr, 4, t, "test", __LINE__), nullptr);
    }
    EXPECT_EQ(std::memcmp(block, "keepme!", 8), 0);
    ZkU32 size = 0, flags = 0;
    t->GetBufferInfo(block, &size, &flags);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(flags, 0x20u);
    t->Free(block, t);
}

TEST(Win32Memory, ByteCalls) {
    MemoryTable m;
    ZkMemoryCtx *t = m.table;
    // The 0x80 byte shows that bytes compare as unsigned: 128 is above 1, whereas as a signed char
    // it would be -128 and sort below.
    const unsigned char a[] = {1, 2, 3}, b[] = {1, 2, 4}, high[] = {0x80, 0, 0};
    struct Case {
        const void *x;
        const void *y;
        ZkU32 n;
        int order;
    };
    // Null equals null and sorts before any real buffer. With a length of 2 the comparison stops
    // before the differing third byte, and a length of 0 is always equal. The results are exactly
    // -1, 0 or 1, not just a sign.
    const Case cases[] = {{nullptr, nullptr, 3, 0}, {nullptr, a, 3, -1}, {a, nullptr, 3, 1}, {a, b, 3, -1},
                          {b, a, 3, 1},           {a, b, 2, 0},        {high, a, 3, 1},   {a, high, 3, -1},
                          {a, b, 0, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(t->Memcmp(c.x, c.y, c.n, t), c.order);

    // Overlapping moves both ways.
    char text[] = "abcdefghij";
    // The target lies above the source, so a plain front-to-back byte copy would read bytes it had
    // already overwritten and give "ababababij".
    t->Memmove(text + 2, text, 6, t);
    EXPECT_STREQ(text, "ababcdefij");
    char back[] = "abcdefghij";
    // Here the target lies below the source, and a back-to-front copy would be the wrong one,
    // giving "ghghghghij".
    t->Memmove(back, back + 2, 6, t);
    EXPECT_STREQ(back, "cdefghghij");

    EXPECT_EQ(t->Strlen(nullptr, t), 0u);
    EXPECT_EQ(t->Strlen("four", t), 4u);
    EXPECT_EQ(t->Tolower('Q', t), 'q');
    // Only ASCII letters change case: 0xC4 comes back as it is, and so does 300 below, which does
    // not even fit in a byte.
    EXPECT_EQ(t->Tolower(0xC4, t), 0xC4);
    EXPECT_EQ(t->Toupper('q', t), 'Q');
    EXPECT_EQ(t->Toupper(300, t), 300);
    char untouched[2] = {'x', 0};
    // A zero length, a null target and a null source each make the call do nothing, so the 'x'
    // stays.
    t->Memset(untouched, 0, 0, t);
    t->Memset(nullptr, 0, 4, t);
    t->Memcpy(untouched, nullptr, 1, t);
    EXPECT_EQ(untouched[0], 'x');
}

// ---------------------------------------------------------------------------
// Threads.

struct ThreadTable {
    // Initialised before the constructor body runs, which passes it in the thread request.
    ZkMemoryCtx *memory = makeMemory();
    ZkThreadCtx *table = nullptr;
    ThreadTable() {
        ZkThreadImplRequest request{ZK_SEL_THREAD_IMPL, nullptr, memory, nullptr};
        EXPECT_EQ(ZkThreadImplWin32Multi(nullptr, &request, nullptr), 0);
        table = request.out;
    }
    ~ThreadTable() {
        // The thread table holds a pointer to the memory table, so it goes first. It is null if
        // the constructor's request failed, since EXPECT_EQ does not stop the test.
        if (table != nullptr)
            table->DestroyThreadCtx(&table);
        memory->DestroyMemoryCtx(&memory);
    }
};

// Records every destructor call: which value, on which key's behalf.
std::mutex g_callsLock;
// Guarded by g_callsLock, because destructors run on whichever thread ends or destroys the key.
// The number tells which destructor ran; the values are addresses of the tests' locals, recorded
// but never freed.
std::vector<std::pair<int, void *>> g_calls;
int destructorOne(ZkThreadCtx *, void *value) {
    std::lock_guard<std::mutex> hold(g_callsLock);
    g_calls.emplace_back(1, value);
    return 0;
}
int destructorTwo(ZkThreadCtx *, void *value) {
    std::lock_guard<std::mutex> hold(g_callsLock);
    g_calls.emplace_back(2, value);
    return 0;
}
// Returns the calls so far and leaves the list empty, so each use counts only what happened since
// the one before.
std::vector<std::pair<int, void *>> takeCalls() {
    std::lock_guard<std::mutex> hold(g_callsLock);
    return std::exchange(g_calls, {});
}

// A thread that ends the way a thread of the DLL's host would: the cleanup
// the entry point runs at DLL_THREAD_DETACH (a test program links the static
// library, whose entry point is its own).
template <typename F> void onThread(F body) {
    // The join comes before the return, so locals captured by reference stay valid and the
    // destructor calls are complete when the caller looks.
    std::thread([&] {
        body();
        ZkWin32ManualThreadCleanup();
    }).join();
}

TEST(Win32Thread, RequestChecks) {
    ZkMemoryCtx *memory = makeMemory();
    int info = 0;
    struct Case {
        ZkU32 selector;
        void *info;
        int status;
    };
    // A pointer to 0 is valid info for the memory request, but the thread request refuses it.
    for (const Case c : {Case{ZK_SEL_THREAD_IMPL, nullptr, 0}, Case{ZK_SEL_MEMORY_IMPL, nullptr, ZK_ERROR_INVALID_TYPE},
                         Case{ZK_SEL_THREAD_IMPL, &info, ZK_ERROR_INVALID_ASSOCIATED_INFO}}) {
        ZkThreadImplRequest request{c.selector, c.info, memory, nullptr};
        EXPECT_EQ(ZkThreadImplWin32Multi(nullptr, &request, nullptr), c.status);
        if (c.status == 0) {
            ASSERT_NE(request.out, nullptr);
            EXPECT_EQ(request.out->memory, memory);
            EXPECT_EQ(request.out->DestroyThreadCtx(&request.out), 0);
            EXPECT_EQ(request.out, nullptr);
        } else {
            EXPECT_EQ(request.out, nullptr);
        }
    }
    {
        // The memory table already exists at this point, so the failure hits the thread table's
        // own allocation.
        FailAfter fail(0);
        ZkThreadImplRequest request{ZK_SEL_THREAD_IMPL, nullptr, memory, nullptr};
        EXPECT_EQ(ZkThreadImplWin32Multi(nullptr, &request, nullptr), ZK_ERROR_MEMORY);
        EXPECT_EQ(request.out, nullptr);
    }
    memory->DestroyMemoryCtx(&memory);
}

TEST(Win32Thread, ToolkitLockIsOneForEveryTableAndThread) {
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves.
    std::vector<ZkLock *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            ThreadTable t;
            EXPECT_EQ(t.table->GetToolkitLock(t.table, &seen[i]), 0);
            EXPECT_EQ(t.table->GetToolkitLock(t.table, nullptr), ZK_ERROR_NULL_ARG);
        });
    for (auto &t : threads)
        t.join();
    for (ZkLock *lock : seen)
        EXPECT_EQ(lock, seen[0]);
    // Eight nulls would also have compared equal.
    ASSERT_NE(seen[0], nullptr);
}

TEST(Win32Thread, SixtyFourThreadsShareTheToolkitLock) {
    ThreadTable t;
    ZkLock *lock = nullptr;
    ASSERT_EQ(t.table->GetToolkitLock(t.table, &lock), 0);
    long counter = 0; // changed only under the lock, by read-pause-write
    std::vector<std::thread> threads;
    for (int i = 0; i < 64; ++i)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                t.table->AcquireLock(t.table, lock);
                t.table->AcquireLock(t.table, lock); // recursive
                const long seen = counter;
                // Giving up the processor between the read and the write invites other threads in.
                // Without a working lock they would read the same value and increments would be
                // lost, leaving the total below 64 * 200 = 12800.
                if (round % 50 == 0)
                    Sleep(0);
                counter = seen + 1;
                t.table->ReleaseLock(t.table, lock);
                t.table->ReleaseLock(t.table, lock);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(counter, 64 * 200);
}

TEST(Win32Thread, LocksAndCounters) {
    ThreadTable t;
    ZkThreadCtx *c = t.table;
    ZkLock *lock = nullptr;
    ASSERT_EQ(c->CreateLock(c, &lock), 0);
    EXPECT_EQ(c->TryLock(c, lock), 0) << "free";
    // The second success by the same thread counts as another hold, so two releases are needed
    // before another thread can get the lock.
    EXPECT_EQ(c->TryLock(c, lock), 0) << "held by this thread";
    int other = 99;
    std::thread([&] { other = c->TryLock(c, lock); }).join();
    EXPECT_EQ(other, -1) << "held by another thread";
    c->ReleaseLock(c, lock);
    c->ReleaseLock(c, lock);
    std::thread([&] {
        other = c->TryLock(c, lock);
        if (other == 0)
            c->ReleaseLock(c, lock);
    }).join();
    EXPECT_EQ(other, 0) << "released";
    EXPECT_EQ(c->DestroyLock(c, &lock), 0);
    EXPECT_EQ(lock, nullptr);
    // The pointer is null by now, and destroying nothing succeeds.
    EXPECT_EQ(c->DestroyLock(c, &lock), 0);
    {
        FailAfter fail(0);
        EXPECT_EQ(c->CreateLock(c, &lock), ZK_ERROR_MEMORY);
        EXPECT_EQ(lock, nullptr);
    }

    // Both calls return the new value and wrap around at 32 bits: 0xFFFFFFFE goes to 0xFFFFFFFF,
    // then 0, and the decrement goes back to 0xFFFFFFFF.
    ZkU32 counter = 0xFFFFFFFEu;
    EXPECT_EQ(c->AtomicIncrement(c, &counter), 0xFFFFFFFFu);
    EXPECT_EQ(c->AtomicIncrement(c, &counter), 0u);
    EXPECT_EQ(c->AtomicDecrement(c, &counter), 0xFFFFFFFFu);
    ZkU32 shared = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 1000; ++k)
                c->AtomicIncrement(c, &shared);
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(shared, 16000u);
}

TEST(Win32Thread, EndingThreadRunsEachDestructorOnceWithItsValues) {
    ThreadTable t;
    ZkThreadCtx *c = t.table;
    ZkThreadLocalKey *one = nullptr, *two = nullptr;
    ASSERT_EQ(c->CreateThreadLocalKey(c, nullptr, destructorOne, &one), 0);
    ASSERT_EQ(c->CreateThreadLocalKey(c, nullptr, destructorTwo, &two), 0);
    takeCalls();
    int a = 0, b = 0, mine = 0;
    // Sets a value under the same key on this thread, to show that the other thread's end neither
    // destroys nor changes it.
    ASSERT_EQ(c->SetThreadLocalData(c, nullptr, one, &mine), 0);
    onThread([&] {
        EXPECT_EQ(c->SetThreadLocalData(c, nullptr, one, &a), 0);
        EXPECT_EQ(c->SetThreadLocalData(c, nullptr, two, &b), 0);
        EXPECT_EQ(c->SetThreadLocalData(c, nullptr, two, &b), 0) << "the same value twice";
        void *got = nullptr;
        EXPECT_EQ(c->GetThreadLocalData(c, one, &got), 0);
        EXPECT_EQ(got, &a);
    });
    auto calls = takeCalls();
    std::map<int, std::vector<void *>> byKey;
    // Grouped by destructor, because the order in which the two keys are handled is not part of
    // the check.
    for (auto &call : calls)
        byKey[call.first].push_back(call.second);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(byKey[1], std::vector<void *>{&a});
    EXPECT_EQ(byKey[2], std::vector<void *>{&b});

    // This thread's value is untouched by the other's end.
    void *got = nullptr;
    EXPECT_EQ(c->GetThreadLocalData(c, one, &got), 0);
    EXPECT_EQ(got, &mine);
    // Destroying a key runs its destructor on values still held, so this one is cleared first;
    // otherwise the list would not be empty at the end.
    EXPECT_EQ(c->SetThreadLocalData(c, nullptr, one, nullptr), 0);
    EXPECT_EQ(c->DestroyThreadLocalKey(c, nullptr, &one), 0);
    EXPECT_EQ(c->DestroyThreadLocalKey(c, nullptr, &two), 0);
    EXPECT_TRUE(takeCalls().empty());
}

TEST(Win32Thread, ClearedValueRunsNothingAtThreadEnd) {
    ThreadTable t;
    ZkThreadCtx *c = t.table;
    ZkThreadLocalKey *key = nullptr;
    ASSERT_EQ(c->CreateThreadLocalKey(c, nullptr, destructorOne, &key), 0);
    takeCalls();
    int a = 0;
    onThread([&] {
        EXPECT_EQ(c->SetThreadLocalData(c, nullptr, key, &a), 0);
        EXPECT_EQ(c->SetThreadLocalData(c, nullptr, key, nullptr), 0);
        // Starts non-null, so the null read back must have come from the call.
        void *got = &a;
        EXPECT_EQ(c->GetThreadLocalData(c, key, &got), 0);
        EXPECT_EQ(got, nullptr);
    });
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(c->DestroyThreadLocalKey(c, nullptr, &key), 0);
    EXPECT_TRUE(takeCalls().empty());
}

TEST(Win32Thread, DestroyingAKeyDestroysEveryHeldValue) {
    ThreadTable t;
    ZkThreadCtx *c = t.table;
    ZkThreadLocalKey *key = nullptr;
    ASSERT_EQ(c->CreateThreadLocalKey(c, nullptr, destructorOne, &key), 0);
    takeCalls();
    int values[3] = {};
    // Manual-reset events: a single SetEvent on done releases all three waiting threads.
    HANDLE set[3], done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        set[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        threads.emplace_back([&, i] {
            EXPECT_EQ(c->SetThreadLocalData(c, nullptr, key, &values[i]), 0);
            SetEvent(set[i]);
            WaitForSingleObject(done, INFINITE);
            ZkWin32ManualThreadCleanup(); // the key is gone: nothing more runs
        });
    }
    // Every thread must have stored its value before the key goes, and all stay parked on done, so
    // none has ended when the destructors run.
    WaitForMultipleObjects(3, set, TRUE, INFINITE);
    EXPECT_EQ(c->DestroyThreadLocalKey(c, nullptr, &key), 0);
    // Taken before the threads are released, which proves that the three calls were made by the
    // key's destruction and not by the threads' cleanup.
    auto calls = takeCalls();
    SetEvent(done);
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(std::find(calls.begin(), calls.end(), std::make_pair(1, static_cast<void *>(&values[i]))),
                  calls.end());
    EXPECT_TRUE(takeCalls().empty());
    for (HANDLE h : set)
        CloseHandle(h);
    CloseHandle(done);
}

TEST(Win32Thread, TableDestroyedWithLiveKeysLeavesNothingForThreadEnds) {
    ZkMemoryCtx *memory = makeMemory();
    ZkThreadImplRequest request{ZK_SEL_THREAD_IMPL, nullptr, memory, nullptr};
    ASSERT_EQ(ZkThreadImplWin32Multi(nullptr, &request, nullptr), 0);
    ZkThreadCtx *c = request.out;
    ZkThreadLocalKey *key = nullptr;
    ASSERT_EQ(c->CreateThreadLocalKey(c, nullptr, destructorOne, &key), 0);
    takeCalls();
    int a = 0;
    HANDLE set = CreateEventW(nullptr, TRUE, FALSE, nullptr), done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        EXPECT_EQ(c->SetThreadLocalData(c, nullptr, key, &a), 0);
        SetEvent(set);
        WaitForSingleObject(done, INFINITE);
        // Runs after both the key and its table are gone, and must find nothing left to destroy.
        ZkWin32ManualThreadCleanup();
    });
    WaitForSingleObject(set, INFINITE);
    // The key was never destroyed separately: destroying the table has to run the destructor for
    // the value the parked thread still holds.
    EXPECT_EQ(c->DestroyThreadCtx(&c), 0);
    EXPECT_EQ(c, nullptr);
    auto calls = takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second, &a);
    SetEvent(done);
    holder.join();
    EXPECT_TRUE(takeCalls().empty());
    // Only after the join, so the memory table outlives the holder's cleanup.
    memory->DestroyMemoryCtx(&memory);
    CloseHandle(set);
    CloseHandle(done);
}

TEST(Win32Thread, KeyFailures) {
    ThreadTable t;
    ZkThreadCtx *c = t.table;
    ZkThreadLocalKey *key = nullptr;
    EXPECT_EQ(c->CreateThreadLocalKey(c, nullptr, nullptr, &key), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(c->CreateThreadLocalKey(c, nullptr, destructorOne, nullptr), ZK_ERROR_NULL_ARG);
    {
        FailAfter fail(0);
        EXPECT_EQ(c->CreateThreadLocalKey(c, nullptr, destructorOne, &key), ZK_ERROR_MEMORY);
        EXPECT_EQ(key, nullptr);
    }
    ASSERT_EQ(c->CreateThreadLocalKey(c, nullptr, destructorOne, &key), 0);
    int a = 0;
    {
        // The key exists already, so the failure falls on storing this thread's first value under
        // it.
        FailAfter fail(0);
        EXPECT_EQ(c->SetThreadLocalData(c, nullptr, key, &a), ZK_ERROR_MEMORY);
    }
    void *got = &a;
    EXPECT_EQ(c->GetThreadLocalData(c, key, &got), 0);
    EXPECT_EQ(got, nullptr) << "a refused set leaves no value";
    EXPECT_EQ(c->GetThreadLocalData(c, nullptr, &got), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(c->GetThreadLocalData(c, key, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(c->SetThreadLocalData(c, nullptr, nullptr, &a), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(c->DestroyThreadLocalKey(c, nullptr, &key), 0);
    ZkThreadLocalKey *none = nullptr;
    EXPECT_EQ(c->DestroyThreadLocalKey(c, nullptr, &none), 0);
    takeCalls();
}

// The default random object seeds from CryptoAPI (the machine's DSS
// provider); two objects made one after the other start differently.
TEST(Win32Seeding, CryptoApiSeedsDistinctGenerators) {
    qbr::test::TestContext context(true, ZkMemoryImplWin32);
    unsigned char first[2][32] = {};
    // Each round makes and destroys its own generator, so the two rows are the first 32 bytes of
    // two separately seeded ones. A fixed seed would make them equal.
    for (auto &out : first) {
        ZkRandomObject *random = nullptr;
        ASSERT_EQ(ZkCreateRandomObject(context.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
        ASSERT_EQ(ZkGenerateRandomBytes(random, out, sizeof out), 0);
        ZkDestroyRandomObject(&random);
    }
    EXPECT_NE(std::memcmp(first[0], first[1], sizeof first[0]), 0);
    const unsigned char zeros[32] = {};
    EXPECT_NE(std::memcmp(first[0], zeros, sizeof zeros), 0);
}

} // namespace
