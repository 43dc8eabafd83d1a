// Tests of the library context: creation over providers and its unwinding,
// two-stage teardown, unloading of support objects (with the parked IBE
// cache), the toolkit lock, thread descriptors and the version queries.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"

namespace libctx_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;

// ---------------------------------------------------------------------------
// Providers that log what they are asked to do.

std::vector<std::string> g_events;

// Holds the memory request as it stood on entry. The defaults differ from what the tests expect
// (99 against 0, address 1 against null), so a provider that was never called cannot pass for one
// that was called with cleared fields.
struct MemoryRequestSeen {
    int calls = 0;
    ZkU32 selector = 0;
    ZkU32 ignoreInfo = 99;
    void *info = nullptr;
    ZkMemoryCtx *outOnEntry = reinterpret_cast<ZkMemoryCtx *>(1);
    // Filled in after the wrapped provider succeeds, unlike the other fields. It stays null when
    // that provider fails or leaves no table.
    ZkMemoryCtx *built = nullptr;
};
MemoryRequestSeen g_memorySeen;

// Counterpart for the thread request. The memory field keeps the table handed to the thread
// provider, so a test can check that it is the one the memory provider built.
struct ThreadRequestSeen {
    int calls = 0;
    ZkU32 selector = 0;
    void *info = nullptr;
    ZkMemoryCtx *memory = nullptr;
    ZkThreadCtx *outOnEntry = reinterpret_cast<ZkThreadCtx *>(1);
    ZkThreadCtx *built = nullptr;
};
ThreadRequestSeen g_threadSeen;

// Status that loggingAttach hands back. A non-zero value makes ZkCreateLibCtx fail at a point
// where both tables already exist.
int g_attachResult = 0;
int g_attachCalls = 0;
int g_detachCalls = 0;
ZkMemoryCtx *g_attachMemory = nullptr;
ZkThreadCtx *g_attachThreads = nullptr;
// Functions displaced by the logging wrappers. There is a single set, overwritten by each
// successful provider call, so the wrappers serve the most recently built tables and a test should
// keep only one logged context alive at a time.
void (*g_realDestroyMemory)(ZkMemoryCtx **);
int (*g_realDestroyLock)(ZkThreadCtx *, ZkLock **);
int (*g_realDestroyKey)(ZkThreadCtx *, void *, ZkThreadLocalKey **);
int (*g_realDestroyThreads)(ZkThreadCtx **);
int (*g_realGetToolkitLock)(ZkThreadCtx *, ZkLock **);
// Read on every call of maybeFailingToolkitLock, so a test can switch the failure on and off while
// a context is alive.
bool g_toolkitLockFails = false;

// The event is logged whatever the result, so a failing attach also shows up in g_events.
int loggingAttach(ZkMemoryCtx *memory, ZkThreadCtx *threads) {
    ++g_attachCalls;
    g_attachMemory = memory;
    g_attachThreads = threads;
    g_events.push_back("attach");
    return g_attachResult;
}
void loggingDetach(ZkMemoryCtx *, ZkThreadCtx *) {
    ++g_detachCalls;
    g_events.push_back("detach");
}
// Logs first and then forwards, because the real function disposes of the table that holds this
// very pointer.
void loggingDestroyMemory(ZkMemoryCtx **table) {
    g_events.push_back("memory");
    g_realDestroyMemory(table);
}

// Counting memory with both thread hooks and a logged DestroyMemoryCtx.
int loggingMemory(void *a, ZkMemoryImplRequest *request, void *b) {
    // The request is copied before anything is forwarded, since info is swapped below and out is
    // filled in by the wrapped provider.
    ++g_memorySeen.calls;
    g_memorySeen.selector = request->selector;
    g_memorySeen.ignoreInfo = request->ignoreInfo;
    g_memorySeen.info = request->info;
    g_memorySeen.outOnEntry = request->out;
    void *info = request->info;
    request->info = nullptr; // whatever the test passed, the table is the default one
    int status = countingMemoryImpl(a, request, b);
    // Puts the caller's pointer back before the status is looked at, so the request is restored on
    // the failure path as well.
    request->info = info;
    if (status != 0 || request->out == nullptr)
        return status;
    ZkMemoryCtx *table = request->out;
    g_memorySeen.built = table;
    // The hooks go in before the provider returns, so the creating code already finds them in the
    // table when it reaches the attach step.
    table->AttachThreadCtx = loggingAttach;
    table->DetachThreadCtx = loggingDetach;
    // The original has to be saved before the slot is overwritten. In the other order the wrapper
    // would save its own address and call itself without end.
    g_realDestroyMemory = table->DestroyMemoryCtx;
    table->DestroyMemoryCtx = loggingDestroyMemory;
    return 0;
}

// Logs only when there is a lock to destroy, so "lock" in g_events means that one had been made.
// The call is forwarded either way.
int loggingDestroyLock(ZkThreadCtx *table, ZkLock **lock) {
    if (lock != nullptr && *lock != nullptr)
        g_events.push_back("lock");
    return g_realDestroyLock(table, lock);
}
// Logs under the same condition as the lock wrapper. That is why a creation that stops before the
// descriptor key exists leaves no "key" event.
int loggingDestroyKey(ZkThreadCtx *table, void *reserved, ZkThreadLocalKey **key) {
    if (key != nullptr && *key != nullptr)
        g_events.push_back("key");
    return g_realDestroyKey(table, reserved, key);
}
int loggingDestroyThreads(ZkThreadCtx **table) {
    g_events.push_back("threads");
    return g_realDestroyThreads(table);
}
// Stands in for the table's own GetToolkitLock. While the flag is set it returns before touching
// *lock, so clearing the output is left to the caller.
int maybeFailingToolkitLock(ZkThreadCtx *table, ZkLock **lock) {
    if (g_toolkitLockFails)
        return ZK_ERROR_TOOLKIT_LOCK;
    return g_realGetToolkitLock(table, lock);
}

// The POSIX provider with its destroying slots logged.
int loggingThreads(void *a, ZkThreadImplRequest *request, void *b) {
    ++g_threadSeen.calls;
    g_threadSeen.selector = request->selector;
    g_threadSeen.info = request->info;
    g_threadSeen.memory = request->memory;
    g_threadSeen.outOnEntry = request->out;
    void *info = request->info;
    request->info = nullptr;
    int status = ZkThreadImplPThread(a, request, b);
    request->info = info;
    if (status != 0 || request->out == nullptr)
        return status;
    ZkThreadCtx *table = request->out;
    g_threadSeen.built = table;
    // All four originals are saved before the first slot is replaced, and each wrapper forwards to
    // its own one.
    g_realDestroyLock = table->DestroyLock;
    g_realDestroyKey = table->DestroyThreadLocalKey;
    g_realDestroyThreads = table->DestroyThreadCtx;
    g_realGetToolkitLock = table->GetToolkitLock;
    table->DestroyLock = loggingDestroyLock;
    table->DestroyThreadLocalKey = loggingDestroyKey;
    table->DestroyThreadCtx = loggingDestroyThreads;
    table->GetToolkitLock = maybeFailingToolkitLock;
    return 0;
}

// Reports success but leaves request->out null. Creation has to treat this as an error of its own,
// separate from a provider that returns a failure status.
int memoryBuildsNothing(void *, ZkMemoryImplRequest *, void *) { return 0; }
int threadsBuildNothing(void *, ZkThreadImplRequest *, void *) { return 0; }
int threadsRefuse(void *, ZkThreadImplRequest *, void *) { return ZK_ERROR_THREAD_LOCAL_DATA; }

// ---------------------------------------------------------------------------
// Test objects.

struct MyObj {
    // The header has to stay the first member: the block comes from CorxCreateObject, and the
    // library and these tests reach the header through the same pointer.
    CorxObjectHeader header;
    int payload;
    unsigned char room[192]; // a support object is read as its kind's layout
};

std::vector<int> g_destroyed; // payloads, in order of destruction

// The payload is read before CorxDestroyObject, which gives the block back. Reading it afterwards
// would touch freed memory.
int myDestroy(ZkObject **object) {
    g_destroyed.push_back(static_cast<MyObj *>(*object)->payload);
    return CorxDestroyObject(object);
}

// The caller receives the object with one reference and must release it. On failure the
// expectation is recorded and null comes back, so a caller that dereferences the result relies on
// creation having worked.
MyObj *makeObject(ZkLibCtx *ctx, qbr::ObjectKind kind, int payload) {
    ZkObject *object = nullptr;
    EXPECT_EQ(CorxCreateObject(ctx, &object, sizeof(MyObj), qbr::kindWord(kind), myDestroy), 0);
    if (object != nullptr)
        static_cast<MyObj *>(object)->payload = payload;
    return static_cast<MyObj *>(object);
}

// Works on a copy of the handle, so the caller's pointer keeps its value. After the last reference
// has gone, that pointer dangles and must not be read.
void release(ZkObject *object) {
    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
}

// ---------------------------------------------------------------------------

class LibCtxTest : public ::testing::Test {
protected:
    // The logs and counters are globals shared by all tests in the process, so what an earlier
    // test left behind would otherwise show up in this test's expectations.
    void SetUp() override {
        countingMemory().reset();
        g_events.clear();
        g_memorySeen = {};
        g_threadSeen = {};
        g_attachResult = 0;
        g_attachCalls = 0;
        g_detachCalls = 0;
        g_attachMemory = nullptr;
        g_attachThreads = nullptr;
        g_toolkitLockFails = false;
        g_destroyed.clear();
    }
    // Acts as a leak check for every test in the fixture. A test therefore has to destroy its
    // context and release its objects before it ends, since an object still held keeps the context
    // and its tables alive.
    void TearDown() override {
        g_toolkitLockFails = false;
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(countingMemory().tablesLive.load(), 0);
    }

    // Uses EXPECT because an ASSERT can only be used in a function returning void. If creation
    // fails the result is null and the test has to cope with it.
    static ZkLibCtx *create() {
        ZkLibCtx *ctx = nullptr;
        EXPECT_EQ(ZkCreateLibCtx(loggingMemory, nullptr, loggingThreads, nullptr, &ctx), 0);
        return ctx;
    }

    // Loads a basic error context; the library context holds the only
    // reference.
    static void loadErrors(ZkLibCtx *ctx) {
        ZkErrorCtx *errors = nullptr;
        ASSERT_EQ(ZkCreateErrorCtx(ctx, ZkErrorCtxImplBasic, nullptr, &errors), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, errors), 0);
        // Gives up the creator's reference. The context took its own when the parameter was set,
        // so the error context stays alive and can still be fetched with ZkGetLibCtxParam.
        ASSERT_EQ(ZkDestroyErrorCtx(&errors), 0);
    }

    static long live() { return countingMemory().live.load(); }
};

// ---------------------------------------------------------------------------
// Creation

TEST_F(LibCtxTest, CreatedOverTheDefaultProviders) {
    ZkLibCtx *ctx = nullptr;
    // This test goes through the plain default memory provider and not the counting one, so the
    // leak counters checked in TearDown tell nothing about this context.
    ASSERT_EQ(ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->header.typeWord, 0x14862800u); // shared, not made by CorxCreateObject
    // The context is its own owning context, so code that goes from a header to its libCtx works
    // for it as it does for other objects.
    EXPECT_EQ(ctx->header.libCtx, ctx);
    EXPECT_EQ(ctx->header.refCount, 1u);
    EXPECT_EQ(ctx->header.destroy, &CorxRefDestroyLibCtx);
    EXPECT_EQ(ctx->header.clone, nullptr);
    EXPECT_EQ(ctx->header.elements, nullptr);
    EXPECT_EQ(ctx->header.specials, nullptr);
    EXPECT_EQ(ctx->header.surrender, nullptr);
    EXPECT_EQ(qbr::libCtxFlags(ctx), 0u);
    ASSERT_NE(ctx->memory, nullptr);
    ASSERT_NE(ctx->threads, nullptr);
    // The thread table carries the memory table, which is why the memory table has to be built
    // first and destroyed last.
    EXPECT_EQ(ctx->threads->memory, ctx->memory);
    EXPECT_NE(ctx->threads->descriptorKey, nullptr);
    EXPECT_NE(ctx->lock, nullptr);
    EXPECT_EQ(CorxGetLibCtxInfoStruct(ctx, 1), nullptr);
    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
}

TEST_F(LibCtxTest, ProvidersAreAskedWithTheirRequests) {
    // Only the addresses matter. The logging providers record them and then pass null on, so the
    // values are never interpreted as provider options.
    int memoryInfo = 0, threadInfo = 0;
    ZkLibCtx *ctx = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(loggingMemory, &memoryInfo, loggingThreads, &threadInfo, &ctx), 0);
    EXPECT_EQ(g_memorySeen.calls, 1);
    EXPECT_EQ(g_memorySeen.selector, 288u);
    EXPECT_EQ(g_memorySeen.ignoreInfo, 0u);
    EXPECT_EQ(g_memorySeen.info, &memoryInfo);
    EXPECT_EQ(g_memorySeen.outOnEntry, nullptr);
    EXPECT_EQ(g_threadSeen.calls, 1);
    EXPECT_EQ(g_threadSeen.selector, 304u);
    EXPECT_EQ(g_threadSeen.info, &threadInfo);
    EXPECT_EQ(g_threadSeen.memory, g_memorySeen.built);
    EXPECT_EQ(g_threadSeen.outOnEntry, nullptr);
    EXPECT_EQ(ctx->memory, g_memorySeen.built);
    EXPECT_EQ(ctx->threads, g_threadSeen.built);
    // The attach hook ran once, with the two tables.
    EXPECT_EQ(g_attachCalls, 1);
    EXPECT_EQ(g_attachMemory, ctx->memory);
    EXPECT_EQ(g_attachThreads, ctx->threads);
    EXPECT_EQ(g_detachCalls, 0);

    // Drops the "attach" logged during creation, so the list compared below holds teardown events
    // alone.
    g_events.clear();
    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
    // The context lock goes with the contents, then the hook, the
    // descriptor key, the thread table and last the memory table.
    EXPECT_EQ(g_events, (std::vector<std::string>{"lock", "detach", "key", "threads", "memory"}));
}

TEST_F(LibCtxTest, ArgumentAndProviderFailures) {
    // Any non-null address would do here. It is only compared, to show that a rejected call leaves
    // a set out pointer as it was.
    ZkLibCtx *preset = reinterpret_cast<ZkLibCtx *>(&g_events);
    // Passed as provider info. Both the memory and the thread provider are expected to reject this
    // value with ZK_ERROR_INVALID_ASSOCIATED_INFO.
    ZkU32 badFlag = 2;
    // nullOut passes no out pointer at all, while presetOut passes one that already holds a value.
    // With neither set, the call gets the address of a null pointer, which is the valid form.
    struct Case {
        const char *name;
        ZkMemoryImpl memory;
        void *memoryInfo;
        ZkThreadImpl threads;
        void *threadInfo;
        bool nullOut;
        bool presetOut;
        int expected;
    };
    // One row breaks two rules at once, with a null provider and a set out pointer. It expects
    // ZK_ERROR_NULL_ARG, which fixes the order of the checks: null arguments first, then the state
    // of the out pointer.
    const Case cases[] = {
        {"NULL out pointer", countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, true, false,
         ZK_ERROR_NULL_ARG},
        {"NULL memory provider", nullptr, nullptr, ZkThreadImplPThread, nullptr, false, false, ZK_ERROR_NULL_ARG},
        {"NULL thread provider", countingMemoryImpl, nullptr, nullptr, nullptr, false, false, ZK_ERROR_NULL_ARG},
        {"out pointer already set", countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, false, true,
         ZK_ERROR_NON_NULL_ARG},
        {"NULL provider before a set out pointer", nullptr, nullptr, ZkThreadImplPThread, nullptr, false, true,
         ZK_ERROR_NULL_ARG},
        {"memory provider fails", countingMemoryImpl, &badFlag, ZkThreadImplPThread, nullptr, false, false,
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"memory provider builds no table", memoryBuildsNothing, nullptr, ZkThreadImplPThread, nullptr, false, false,
         ZK_ERROR_UNSUPPORTED_MEMORY_TYPE},
        {"thread provider fails", countingMemoryImpl, nullptr, ZkThreadImplPThread, &badFlag, false, false,
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"thread provider refuses", countingMemoryImpl, nullptr, threadsRefuse, nullptr, false, false,
         ZK_ERROR_THREAD_LOCAL_DATA},
        {"thread provider builds no table", countingMemoryImpl, nullptr, threadsBuildNothing, nullptr, false, false,
         ZK_ERROR_UNSUPPORTED_THREAD_TYPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counters are reset for each row, so a leak is reported under the row that caused it.
        // Rows where the thread provider fails check that the memory table already built is taken
        // down again.
        countingMemory().reset();
        ZkLibCtx *ctx = c.presetOut ? preset : nullptr;
        EXPECT_EQ(ZkCreateLibCtx(c.memory, c.memoryInfo, c.threads, c.threadInfo, c.nullOut ? nullptr : &ctx),
                  c.expected);
        EXPECT_EQ(ctx, c.presetOut ? preset : nullptr);
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(countingMemory().tablesLive.load(), 0);
    }
}

TEST_F(LibCtxTest, FailingAttachHookUndoesEverything) {
    // The expected events have no "key", because the descriptor key is made only after the attach
    // hook has succeeded. "detach" is there although attach failed, so a detach hook must cope
    // with an attach that did not complete.
    g_attachResult = ZK_ERROR_INVALID_STATE;
    ZkLibCtx *ctx = nullptr;
    EXPECT_EQ(ZkCreateLibCtx(loggingMemory, nullptr, loggingThreads, nullptr, &ctx), ZK_ERROR_INVALID_STATE);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(g_events, (std::vector<std::string>{"attach", "lock", "detach", "threads", "memory"}));
}

TEST_F(LibCtxTest, CreationUnwindsCompletelyAfterEachAllocationFailure) {
    // The full undo sequence. A failed creation must produce a part of it in this order, since
    // steps that were never reached are left out.
    const std::vector<std::string> undoOrder{"lock", "detach", "key", "threads", "memory"};
    int failures = 0;
    bool created = false;
    // Each round lets one more allocation through before failing, until creation needs fewer than
    // n allocations and succeeds. The limit of 100 keeps the loop finite if creation never
    // succeeds, and the check of created after the loop reports that case.
    for (long n = 1; n <= 100 && !created; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        countingMemory().reset();
        g_events.clear();
        countingMemory().failAt = n;
        ZkLibCtx *ctx = nullptr;
        int status = ZkCreateLibCtx(loggingMemory, nullptr, loggingThreads, nullptr, &ctx);
        if (status == 0) {
            created = true;
            // Switches the injected failure off, so the destruction that follows is not disturbed
            // by it.
            countingMemory().failAt = -1;
            EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
        } else {
            ++failures;
            EXPECT_EQ(status, ZK_ERROR_MEMORY);
            EXPECT_EQ(ctx, nullptr);
            // What was made is undone in reverse order.
            std::vector<std::string> undone;
            // Attach is a step forward and not an undo step, so it is left out before the order is
            // compared.
            for (const std::string &e : g_events)
                if (e != "attach")
                    undone.push_back(e);
            // Guards the call to back(), which is undefined on an empty vector. It also shows that
            // the memory table exists before the first counted allocation: even n = 1 must leave a
            // "memory" event.
            ASSERT_FALSE(undone.empty());
            EXPECT_EQ(undone.back(), "memory");
            // pos only moves forward. For lock, detach, threads, memory it stops at 0, 1, 3 and 4,
            // skipping the key. If threads came before detach, the search for detach would start
            // at 3, run to 5 and fail the bound check.
            size_t pos = 0;
            for (const std::string &e : undone) {
                while (pos < undoOrder.size() && undoOrder[pos] != e)
                    ++pos;
                EXPECT_LT(pos, undoOrder.size()) << "out of order: " << e;
            }
            // Once the thread table exists its failure runs the detach hook.
            bool threadsMade = std::find(undone.begin(), undone.end(), "threads") != undone.end();
            bool detached = std::find(undone.begin(), undone.end(), "detach") != undone.end();
            EXPECT_EQ(detached, threadsMade);
        }
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(countingMemory().tablesLive.load(), 0);
    }
    EXPECT_TRUE(created);
    // Thread table, context lock, descriptor key, context block at least.
    EXPECT_GE(failures, 4);
}

// ---------------------------------------------------------------------------
// Teardown

TEST_F(LibCtxTest, DestroyArguments) {
    ZkLibCtx *ctx = create();
    loadErrors(ctx);
    // A borrowed pointer: fetching the parameter adds no reference, so nothing here gives it back.
    // It is valid only while the context keeps the error context loaded.
    ZkErrorCtx *errors = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, reinterpret_cast<void **>(&errors)), 0);

    EXPECT_EQ(ZkDestroyLibCtx(nullptr), 0);
    ZkLibCtx *none = nullptr;
    EXPECT_EQ(ZkDestroyLibCtx(&none), 0);

    // Two kinds of impostor are tried: a block of zeros, large and aligned enough for a header to
    // be read from it, and a live object with a proper header but another kind.
    alignas(16) unsigned char zeroed[sizeof(MyObj)] = {};
    MyObj *object = makeObject(ctx, qbr::ObjectKind::Template, 1);
    ZkLibCtx *notACtx[] = {reinterpret_cast<ZkLibCtx *>(zeroed), reinterpret_cast<ZkLibCtx *>(object)};
    for (ZkLibCtx *bogus : notACtx) {
        ZkClearErrorCtx(errors);
        ZkLibCtx *handle = bogus;
        EXPECT_EQ(ZkDestroyLibCtx(&handle), ZK_ERROR_INVALID_LIB_CTX);
        EXPECT_EQ(handle, bogus);
        // The count starts at 99, so a call that fails to write it cannot be mistaken for an empty
        // error list.
        ZkU32 count = 99;
        EXPECT_EQ(ZkGetErrorCtxCount(errors, &count), 0);
        EXPECT_EQ(count, 0u); // not recorded
    }
    // The rejected destroy must not have released a reference, or the release below would act on
    // an object that is already gone.
    EXPECT_EQ(object->header.refCount, 1u);
    release(object);
    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
}

TEST_F(LibCtxTest, TwoStageTeardown) {
    ZkLibCtx *ctx = create();
    loadErrors(ctx);
    MyObj *random = makeObject(ctx, qbr::ObjectKind::Random, 11);
    // After this the object has two references, ours and the context's. Releasing ours leaves its
    // lifetime to the context.
    ASSERT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, random), 0);
    release(random); // the context holds the only reference now
    // Not a support object, so the first stage does not touch it. Its own reference to the context
    // is what keeps the context alive after ZkDestroyLibCtx.
    MyObj *algorithm = makeObject(ctx, qbr::ObjectKind::Algorithm, 6);
    // ZkDestroyLibCtx nulls the handle, so a second pointer is needed to look at the context
    // afterwards. That is legal only while the algorithm object still holds it.
    ZkLibCtx *kept = ctx;
    // Four references at this point: the application's, the error context's, the random object's
    // and the algorithm object's. The first stage takes away three, which leaves 4 - 3 = 1.
    const ZkU32 refsBefore = ctx->header.refCount;

    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
    // The support objects went at once...
    EXPECT_EQ(g_destroyed, (std::vector<int>{11}));
    // Starts non-null to show that a failed query clears the output and does not merely leave it
    // alone.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(ZkGetLibCtxParam(kept, ZkLibCtxParamErrorCtx, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ZkGetLibCtxParam(kept, ZkLibCtxParamRandomObj, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    // ...less the application's and the two support objects' references.
    EXPECT_EQ(kept->header.refCount, refsBefore - 3);
    EXPECT_EQ(kept->header.refCount, 1u);
    // The context, its tables and its block survive the algorithm object.
    ZkLibCtx *owner = nullptr;
    EXPECT_EQ(ZkGetLibCtxFromObject(algorithm, &owner), 0);
    EXPECT_EQ(owner, kept);
    EXPECT_GT(live(), 0);
    EXPECT_EQ(countingMemory().tablesLive.load(), 1);
    // The detach hook belongs to the second stage, so it must not have run while an object still
    // depends on the thread table.
    EXPECT_EQ(g_detachCalls, 0);
    void *block = nullptr;
    // Allocation has to keep working between the two stages, because the remaining objects still
    // use the context's memory table.
    EXPECT_EQ(ZkMalloc(kept, 16, 0, &block), 0);
    ZkFree(kept, &block);

    // The last object takes the context with it.
    release(algorithm);
    EXPECT_EQ(g_destroyed, (std::vector<int>{11, 6}));
    EXPECT_EQ(g_detachCalls, 1);
    EXPECT_EQ(live(), 0);
    EXPECT_EQ(countingMemory().tablesLive.load(), 0);
}

TEST_F(LibCtxTest, UnloadAllSupportObjectsKeepsTheContextUsable) {
    ZkLibCtx *ctx = create();
    loadErrors(ctx);
    ZkErrorCtx *errors = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, reinterpret_cast<void **>(&errors)), 0);

    EXPECT_EQ(ZkUnloadAllSupportObjects(nullptr), ZK_ERROR_NULL_ARG);
    alignas(16) unsigned char zeroed[sizeof(MyObj)] = {};
    EXPECT_EQ(ZkUnloadAllSupportObjects(reinterpret_cast<ZkLibCtx *>(zeroed)), ZK_ERROR_INVALID_LIB_CTX);
    MyObj *notACtx = makeObject(ctx, qbr::ObjectKind::Template, 0);
    ZkClearErrorCtx(errors);
    EXPECT_EQ(ZkUnloadAllSupportObjects(reinterpret_cast<ZkLibCtx *>(notACtx)), ZK_ERROR_INVALID_LIB_CTX);
    ZkU32 count = 99;
    EXPECT_EQ(ZkGetErrorCtxCount(errors, &count), 0);
    EXPECT_EQ(count, 0u);
    release(notACtx);
    // Releasing the impostor above logged its payload 0. Clearing the list lets the later
    // comparisons cover the random objects only.
    g_destroyed.clear();

    MyObj *random = makeObject(ctx, qbr::ObjectKind::Random, 1);
    ASSERT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, random), 0);
    release(random);
    // Three references: the application's, the error context's and the random object's. Unloading
    // drops the last two. The borrowed errors pointer dangles from then on and must not be used
    // again.
    const ZkU32 refs = ctx->header.refCount;

    EXPECT_EQ(ZkUnloadAllSupportObjects(ctx), 0);
    EXPECT_EQ(g_destroyed, (std::vector<int>{1}));
    EXPECT_EQ(ctx->header.refCount, refs - 2); // random object and error context
    EXPECT_EQ(ctx->header.refCount, 1u);

    // Still usable: objects, memory, new support objects.
    MyObj *again = makeObject(ctx, qbr::ObjectKind::Random, 2);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, again), 0);
    void *out = nullptr;
    EXPECT_EQ(ZkGetLibCtxParam(ctx, ZkLibCtxParamRandomObj, &out), 0);
    EXPECT_EQ(out, static_cast<void *>(again));
    // Leaves the context as the sole holder, so the next unload destroys the object and adds its
    // payload 2 to the list.
    release(again);
    EXPECT_EQ(ZkUnloadAllSupportObjects(ctx), 0);
    EXPECT_EQ(g_destroyed, (std::vector<int>{1, 2}));
    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
}

TEST_F(LibCtxTest, IBECacheStillHeldElsewhereIsParked) {
    ZkLibCtx *ctx = create();
    MyObj *first = makeObject(ctx, qbr::ObjectKind::IBECacheCtx, 1);
    ASSERT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamIBECacheCtx, first), 0);
    EXPECT_EQ(first->header.refCount, 2u);
    // An unheld random object is cleared as usual.
    MyObj *random = makeObject(ctx, qbr::ObjectKind::Random, 3);
    // Our own reference is kept until the end of the test, so the count is 2 here and 1 after the
    // unload. The object survives, yet its entry is removed, unlike that of the cache.
    ASSERT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, random), 0);

    EXPECT_EQ(ZkUnloadAllSupportObjects(ctx), 0);
    EXPECT_EQ(first->header.refCount, 1u); // still ours
    EXPECT_EQ(random->header.refCount, 1u);
    EXPECT_TRUE(g_destroyed.empty());
    // Parked under 92, no longer found under 2.
    EXPECT_EQ(CorxGetLibCtxInfoStruct(ctx, 2), nullptr);
    // The parked entry still points at the cache, but the count checked above has already fallen
    // from 2 to 1, so the entry holds no reference. Anything that released it again would take
    // away the application's reference.
    CorxLibCtxInfo *parked = CorxGetLibCtxInfoStruct(ctx, 92);
    ASSERT_NE(parked, nullptr);
    EXPECT_EQ(parked->data, static_cast<void *>(first));
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(ZkGetLibCtxParam(ctx, ZkLibCtxParamIBECacheCtx, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(out, nullptr);
    // A random object held elsewhere is not parked.
    EXPECT_EQ(CorxGetLibCtxInfoStruct(ctx, 11), nullptr);

    // A fresh cache can be loaded under 2.
    MyObj *second = makeObject(ctx, qbr::ObjectKind::IBECacheCtx, 2);
    ASSERT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamIBECacheCtx, second), 0);
    EXPECT_EQ(ZkGetLibCtxParam(ctx, ZkLibCtxParamIBECacheCtx, &out), 0);
    EXPECT_EQ(out, static_cast<void *>(second));
    release(second); // the context holds the only reference

    // Later unloads skip the parked entry.
    EXPECT_EQ(ZkUnloadAllSupportObjects(ctx), 0);
    EXPECT_EQ(g_destroyed, (std::vector<int>{2}));
    EXPECT_EQ(first->header.refCount, 1u);
    EXPECT_NE(CorxGetLibCtxInfoStruct(ctx, 92), nullptr);

    // Teardown does not release it again: it lives until we let it go, and
    // goes exactly once.
    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
    EXPECT_EQ(first->header.refCount, 1u);
    release(random);
    // The last object alive, so this release also finishes the teardown of the context. The
    // payloads then read 2, 3, 1.
    release(first);
    EXPECT_EQ(g_destroyed, (std::vector<int>{2, 3, 1}));
}

TEST_F(LibCtxTest, ParkedIBECacheWithTheContextAlreadyDestroyed) {
    // The parked cache is the last object alive: its destruction tears the
    // context down, which must not touch the cache again.
    ZkLibCtx *ctx = create();
    MyObj *cache = makeObject(ctx, qbr::ObjectKind::IBECacheCtx, 1);
    ASSERT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamIBECacheCtx, cache), 0);
    // Destroying the context unloads its support objects too. The cache loses the context's
    // reference here and is left with ours, which in turn keeps the context alive.
    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
    EXPECT_EQ(cache->header.refCount, 1u);
    EXPECT_GT(live(), 0);
    // The context's final teardown runs inside the destruction of the cache, at a time when the
    // parked entry still names that same object. A second release from there would destroy it
    // twice.
    release(cache);
    EXPECT_EQ(g_destroyed, (std::vector<int>{1}));
}

int g_lastDestroyResult = 0;
// Destroys the object properly and only then reports the configured status. A genuine failure of
// CorxDestroyObject takes precedence, so it is not hidden by the simulated one.
int destroyThenFail(ZkObject **object) {
    g_destroyed.push_back(static_cast<MyObj *>(*object)->payload);
    int status = CorxDestroyObject(object);
    return status != 0 ? status : g_lastDestroyResult;
}

TEST_F(LibCtxTest, FailingDestroyOfTheLastObjectAfterTeardown) {
    // The destroy function of the last object tears the context down (inside
    // CorxDestroyObject) and then fails.  Its status comes back to the caller;
    // recording it must not reach into the context that is already gone
    // (ASan sees the use after free).
    ZkLibCtx *ctx = create();
    loadErrors(ctx);
    ZkObject *object = nullptr;
    ASSERT_EQ(CorxCreateObject(ctx, &object, sizeof(MyObj), qbr::kindWord(qbr::ObjectKind::Template),
                               destroyThenFail),
              0);
    static_cast<MyObj *>(object)->payload = 7;
    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
    // Set just before the release that matters, so the simulated failure hits the last object and
    // nothing earlier.
    g_lastDestroyResult = ZK_ERROR_INVALID_STATE;
    EXPECT_EQ(ZkReleaseObjectReference(&object), ZK_ERROR_INVALID_STATE);
    // The result is a global that SetUp does not reset, so it is put back here for any later user
    // of destroyThenFail.
    g_lastDestroyResult = 0;
    EXPECT_EQ(g_destroyed, (std::vector<int>{7}));
    EXPECT_EQ(live(), 0);
    EXPECT_EQ(countingMemory().tablesLive.load(), 0);
}

// ---------------------------------------------------------------------------
// Toolkit lock

TEST_F(LibCtxTest, LockAndUnlockToolkit) {
    ZkLibCtx *ctx = create();
    // An address that is only compared. It makes visible that a failing lock call writes null to
    // its output.
    ZkLock *const kSentinel = reinterpret_cast<ZkLock *>(0x10);
    alignas(16) unsigned char zeroed[sizeof(MyObj)] = {};

    ZkLock *lock = kSentinel;
    EXPECT_EQ(CorxLockToolkit(ctx, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxLockToolkit(nullptr, &lock), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(lock, nullptr);
    lock = kSentinel;
    EXPECT_EQ(CorxLockToolkit(reinterpret_cast<ZkLibCtx *>(zeroed), &lock), ZK_ERROR_INVALID_LIB_CTX);
    EXPECT_EQ(lock, nullptr);

    // Fetched straight from the thread table for comparison. Getting the lock does not take it, so
    // the lock depth is still zero here.
    ZkLock *expected = nullptr;
    ASSERT_EQ(ctx->threads->GetToolkitLock(ctx->threads, &expected), 0);
    ASSERT_EQ(CorxLockToolkit(ctx, &lock), 0);
    EXPECT_EQ(lock, expected);
    ZkLock *again = nullptr;
    // The same thread takes the lock a second time. Without recursion this call would block for
    // good; with it the depth is now 2 and two unlocks are needed.
    ASSERT_EQ(CorxLockToolkit(ctx, &again), 0); // recursive
    EXPECT_EQ(again, expected);

    // The probe runs in a thread of its own because the holder could always take a recursive lock
    // again. TryLock reports a held lock without waiting, a lock that was obtained is given back
    // by the same thread, and the join makes result ready to read.
    auto otherThreadCanTake = [&] {
        int result = -2;
        std::thread([&] {
            result = ctx->threads->TryLock(ctx->threads, expected);
            if (result == 0)
                ctx->threads->ReleaseLock(ctx->threads, expected);
        }).join();
        return result == 0;
    };
    EXPECT_FALSE(otherThreadCanTake());
    // Brings the depth from 2 to 1, so the handle is cleared but other threads stay locked out
    // until the second unlock.
    CorxUnlockToolkit(ctx, &again);
    EXPECT_EQ(again, nullptr);
    EXPECT_FALSE(otherThreadCanTake());

    // Unlocking with something missing does nothing.
    CorxUnlockToolkit(ctx, nullptr);
    ZkLock *empty = nullptr;
    CorxUnlockToolkit(ctx, &empty);
    // A successful unlock nulls the handle it is given. Using a copy keeps the real handle for
    // later, and an unchanged copy shows that the call did nothing.
    ZkLock *copy = lock;
    CorxUnlockToolkit(nullptr, &copy);
    EXPECT_EQ(copy, lock);
    CorxUnlockToolkit(reinterpret_cast<ZkLibCtx *>(zeroed), &copy);
    EXPECT_EQ(copy, lock);
    EXPECT_FALSE(otherThreadCanTake());

    CorxUnlockToolkit(ctx, &lock);
    EXPECT_EQ(lock, nullptr);
    EXPECT_TRUE(otherThreadCanTake());

    // The thread table cannot hand out the lock.
    g_toolkitLockFails = true;
    lock = kSentinel;
    EXPECT_EQ(CorxLockToolkit(ctx, &lock), ZK_ERROR_TOOLKIT_LOCK);
    EXPECT_EQ(lock, nullptr);
    // Restored before the destruction, so the teardown meets the table's real function. TearDown
    // clears the flag as well, in case an assertion ends the test early.
    g_toolkitLockFails = false;
    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
}

// ---------------------------------------------------------------------------
// Thread descriptors

TEST_F(LibCtxTest, ThreadDescriptorsThroughTheContextsThreadTable) {
    ZkLibCtx *ctx = create();
    ZkThreadCtx *threads = ctx->threads;
    ZkThreadDescriptor *mine = nullptr, *mineAgain = nullptr;
    ASSERT_EQ(threads->GetThreadDescriptor(threads, &mine), 0);
    ASSERT_EQ(threads->GetThreadDescriptor(threads, &mineAgain), 0);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine, mineAgain);
    EXPECT_EQ(mine->owner, threads);
    // The identifier lies in the same block, directly behind a 16-byte head, so one free releases
    // both. With an 8-byte pthread_t the usable size checked below is 16 + 8 = 24.
    EXPECT_EQ(mine->id, reinterpret_cast<unsigned char *>(mine) + 16);
    pthread_t self = pthread_self();
    EXPECT_EQ(std::memcmp(mine->id, &self, sizeof self), 0);
    ZkU32 usable = 0, flags = 0;
    ctx->memory->GetBufferInfo(mine, &usable, &flags);
    EXPECT_EQ(usable, 16u + sizeof(pthread_t));

    // Taken after this thread's own descriptor was made, so that one is part of the baseline and
    // only the other thread's allocation can change the count.
    const long liveBefore = live();
    long liveInThread = 0;
    ZkThreadDescriptor *theirs = nullptr;
    int equalAcross = -1, equalWithin = -1;
    std::thread([&] {
        ZkThreadDescriptor *d1 = nullptr, *d2 = nullptr;
        threads->GetThreadDescriptor(threads, &d1);
        threads->GetThreadDescriptor(threads, &d2);
        // Carried out of the thread as a bare address. Once the thread has ended the descriptor is
        // gone, so it may be compared but not dereferenced. It cannot equal mine, which is still
        // allocated.
        theirs = d1;
        threads->AreThreadDescriptorsEqual(threads, d1, d2, &equalWithin);
        threads->AreThreadDescriptorsEqual(threads, d1, mine, &equalAcross);
        // Measured inside the thread, because the descriptor is freed when the thread exits and
        // would no longer be counted after the join.
        liveInThread = live();
    }).join();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(equalWithin, 1);
    EXPECT_EQ(equalAcross, 0);
    EXPECT_GT(liveInThread, liveBefore);
    // The thread's descriptor went with the thread.
    EXPECT_EQ(live(), liveBefore);
    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
}

TEST_F(LibCtxTest, BuildThreadDescriptor) {
    ZkLibCtx *ctx = create();
    ZkThreadCtx *threads = ctx->threads;
    const unsigned char id[5] = {1, 2, 3, 4, 5};
    ZkThreadDescriptor *const kSentinel = reinterpret_cast<ZkThreadDescriptor *>(0x10);

    // No memory for the descriptor.
    ZkThreadDescriptor *d = kSentinel;
    // Makes exactly the next allocation fail. This relies on the thread having no descriptor yet,
    // since an existing one would be returned without allocating. The failure does not repeat, so
    // the next build succeeds without a reset.
    countingMemory().failAt = countingMemory().mallocCalls + 1;
    EXPECT_EQ(CorxBuildThreadDescriptor(threads, id, sizeof id, &d), ZK_ERROR_MEMORY);
    EXPECT_EQ(d, nullptr);

    const long liveBefore = live();
    d = kSentinel;
    ASSERT_EQ(CorxBuildThreadDescriptor(threads, id, sizeof id, &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->owner, threads);
    EXPECT_EQ(d->id, reinterpret_cast<unsigned char *>(d) + 16);
    EXPECT_EQ(std::memcmp(d->id, id, sizeof id), 0);
    ZkU32 usable = 0, flags = 0;
    ctx->memory->GetBufferInfo(d, &usable, &flags);
    // 16 bytes of head plus the 5 identifier bytes make 21: the block is sized to the identifier
    // passed in, not to a pthread_t.
    EXPECT_EQ(usable, 16u + sizeof id);
    EXPECT_GT(live(), liveBefore);

    // Built once per thread: another id gives the same descriptor back.
    const unsigned char other[3] = {9, 9, 9};
    ZkThreadDescriptor *same = nullptr;
    ASSERT_EQ(CorxBuildThreadDescriptor(threads, other, sizeof other, &same), 0);
    EXPECT_EQ(same, d);
    ZkThreadDescriptor *viaTable = nullptr;
    ASSERT_EQ(threads->GetThreadDescriptor(threads, &viaTable), 0);
    EXPECT_EQ(viaTable, d);

    // Deleting a null descriptor succeeds and does nothing.
    EXPECT_EQ(CorxThreadDescDelete(threads, nullptr), 0);
    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0); // the key's destructor frees ours
}

// ---------------------------------------------------------------------------
// Versions

int g_versionCalls = 0;
int g_versionNumberSeen = 0;
// Keeps the value of *number on entry, which is how the test sees the query the library passes
// down. It fails on purpose after setting the text, so the returned status can be told apart from
// a normal answer.
int recordingVersion(ZkLibCtx *, int *number, const char **text) {
    ++g_versionCalls;
    g_versionNumberSeen = *number;
    if (text != nullptr)
        *text = "custom";
    return ZK_ERROR_INVALID_STATE;
}

TEST_F(LibCtxTest, VersionQueries) {
    ZkLibCtx *ctx = create();
    alignas(16) unsigned char zeroed[sizeof(MyObj)] = {};
    const char *const kUntouched = "untouched";

    int number = 0;
    const char *text = kUntouched;
    EXPECT_EQ(ZkGetVersionNumber(ctx, ZkLibraryVersionCrypto, &number, &text), 0);
    EXPECT_EQ(number, 502524);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "quibcrypto version 5.2.4");
    number = 0;
    EXPECT_EQ(ZkGetVersionNumber(ctx, ZkLibraryVersionCrypto, &number, nullptr), 0);
    EXPECT_EQ(number, 502524);

    // Each row breaks one argument and leaves the others valid, so the expected status can be
    // traced to that argument.
    struct Case {
        const char *name;
        ZkLibCtx *ctx;
        ZkVersionFunction version;
        bool nullNumber;
        int expected;
    };
    const Case cases[] = {
        {"NULL context", nullptr, ZkLibraryVersionCrypto, false, ZK_ERROR_NULL_ARG},
        {"NULL function", ctx, nullptr, false, ZK_ERROR_NULL_ARG},
        {"NULL number", ctx, ZkLibraryVersionCrypto, true, ZK_ERROR_NULL_ARG},
        {"not a context", reinterpret_cast<ZkLibCtx *>(zeroed), ZkLibraryVersionCrypto, false,
         ZK_ERROR_INVALID_LIB_CTX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        number = 7;
        // The text pointer is set again for every row. The check below compares addresses, not
        // characters, so it proves that a rejected call did not write to the output at all.
        text = kUntouched;
        EXPECT_EQ(ZkGetVersionNumber(c.ctx, c.version, c.nullNumber ? nullptr : &number, &text), c.expected);
        EXPECT_EQ(text, kUntouched);
    }

    // The query value is 256 and the function's status is the result.
    number = 0;
    // The caller's number is 0 here while the function sees 256, so the query comes from
    // ZkGetVersionNumber and not from the caller's variable.
    EXPECT_EQ(ZkGetVersionNumber(ctx, recordingVersion, &number, &text), ZK_ERROR_INVALID_STATE);
    EXPECT_EQ(g_versionCalls, 1);
    EXPECT_EQ(g_versionNumberSeen, 256);

    // This library's version function asked directly.
    const int queries[] = {0, 1, 255, 257, 502524, -256};
    for (int q : queries) {
        SCOPED_TRACE(q);
        number = q;
        text = kUntouched;
        EXPECT_EQ(ZkLibraryVersionCrypto(ctx, &number, &text), ZK_ERROR_INVALID_TYPE);
        EXPECT_EQ(text, kUntouched);
    }
    // The number is both input and output: 256 goes in as the query and the version number
    // replaces it. The text pointer is optional here too.
    number = 256;
    EXPECT_EQ(ZkLibraryVersionCrypto(ctx, &number, nullptr), 0);
    EXPECT_EQ(number, 502524);

    EXPECT_EQ(ZkDestroyLibCtx(&ctx), 0);
}

// Needs neither a context nor the fixture. The second call shows that asking once does not change
// the answer.
TEST(FipsError, AlwaysZero) {
    EXPECT_EQ(ZkGetFipsError(), 0);
    EXPECT_EQ(ZkGetFipsError(), 0);
}

} // namespace
} // namespace libctx_test
