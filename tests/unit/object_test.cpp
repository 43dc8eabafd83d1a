// Tests of the object model: creation, reference counting, destruction,
// attachments (surrender record, elements, specials), cloning, and the item
// and string copies every layer uses.
//
// Each test runs in its own library context over the counting memory table
// and an instrumented thread table (the POSIX provider with its toolkit-lock
// and atomic slots wrapped), so that leaks, lock use and atomic use are seen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/surrender/surrender.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"

namespace object_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;

// The kind word identifies the object type, and callers OR flags such as kFlagShared into it. The
// tests pass it without kFlagCreated, because creation adds that bit itself and the header is then
// expected to carry it.
constexpr ZkU32 kTemplateWord = qbr::kindWord(qbr::ObjectKind::Template);

// ---------------------------------------------------------------------------
// An instrumented thread provider.

struct ThreadHooks {
    // These members are atomic because the worker threads of the concurrent test run through the
    // hooks at the same time. While this flag is set, the lock cannot even be looked up, so no
    // acquire follows and the acquire and release counts stay equal.
    std::atomic<bool> lockFails{false};     // GetToolkitLock answers 591
    // The real counter is still incremented. Just the returned value is replaced, so the object's
    // count stays right.
    std::atomic<bool> incrementLies{false}; // AtomicIncrement returns nonsense
    std::atomic<long> toolkitAcquires{0};
    std::atomic<long> toolkitReleases{0};
    std::atomic<long> increments{0};
    std::atomic<long> decrements{0};
    // Learned from the latest successful GetToolkitLock call, and compared by address in the
    // acquire and release hooks to tell the toolkit lock from other locks. reset() leaves it as it
    // is.
    std::atomic<ZkLock *> toolkitLock{nullptr};

    // SetUp calls this before the context is created, so the counters already include locking done
    // by context creation and make(). Tests therefore compare differences, or acquires against
    // releases, rather than absolute values.
    void reset() {
        lockFails = false;
        incrementLies = false;
        toolkitAcquires = 0;
        toolkitReleases = 0;
        increments = 0;
        decrements = 0;
    }
};

// The hooks have fixed signatures that carry just the table and a lock or counter, so they reach
// their switches and counters through this global.
ThreadHooks g_hooks;
// Thread-local so that a callback sees just the levels held by its own thread. A destroy callback
// that reads 0 here shows that the library released the lock before calling it.
thread_local int t_toolkitDepth = 0; // levels of the toolkit lock this thread holds

// The provider's own slots, filled in by hookThreads each time a context is created, which happens
// before a test starts its worker threads. The hooks forward to them.
int (*g_realGetToolkitLock)(ZkThreadCtx *, ZkLock **);
int (*g_realAcquireLock)(ZkThreadCtx *, ZkLock *);
int (*g_realReleaseLock)(ZkThreadCtx *, ZkLock *);
ZkU32 (*g_realIncrement)(ZkThreadCtx *, ZkU32 *);
ZkU32 (*g_realDecrement)(ZkThreadCtx *, ZkU32 *);

int hookedGetToolkitLock(ZkThreadCtx *table, ZkLock **lock) {
    // Returns before the real call, so the caller's lock pointer is not written and the remembered
    // toolkit lock does not change.
    if (g_hooks.lockFails)
        return ZK_ERROR_TOOLKIT_LOCK;
    int status = g_realGetToolkitLock(table, lock);
    if (status == 0 && lock != nullptr)
        g_hooks.toolkitLock = *lock;
    return status;
}

int hookedAcquireLock(ZkThreadCtx *table, ZkLock *lock) {
    int status = g_realAcquireLock(table, lock);
    // Counted after the real acquire, while the release hook counts before the real release, so
    // both updates fall within the span in which the lock is held.
    if (lock != nullptr && lock == g_hooks.toolkitLock.load()) {
        ++g_hooks.toolkitAcquires;
        ++t_toolkitDepth;
    }
    return status;
}

int hookedReleaseLock(ZkThreadCtx *table, ZkLock *lock) {
    if (lock != nullptr && lock == g_hooks.toolkitLock.load()) {
        ++g_hooks.toolkitReleases;
        --t_toolkitDepth;
    }
    return g_realReleaseLock(table, lock);
}

ZkU32 hookedIncrement(ZkThreadCtx *table, ZkU32 *counter) {
    ++g_hooks.increments;
    ZkU32 value = g_realIncrement(table, counter);
    // The real increment has already happened on the line above, so code that relied on the return
    // value would misbehave while code that ignores it would still see a correct count.
    return g_hooks.incrementLies ? 0xDEADBEEFu : value;
}

ZkU32 hookedDecrement(ZkThreadCtx *table, ZkU32 *counter) {
    ++g_hooks.decrements;
    return g_realDecrement(table, counter);
}

// Lets the POSIX provider fill its table, saves the original slots, then puts the hooks in their
// place. With atomics false both atomic slots become null, which makes the library count
// references under the toolkit lock instead.
int hookThreads(void *a, ZkThreadImplRequest *request, void *b, bool atomics) {
    int status = ZkThreadImplPThread(a, request, b);
    // A provider failure, or a success that yields no table, is passed back unchanged because
    // there is nothing to hook.
    if (status != 0 || request->out == nullptr)
        return status;
    ZkThreadCtx *t = request->out;
    // The originals have to be read before the slots are overwritten. In the other order a hook
    // would forward to itself without end.
    g_realGetToolkitLock = t->GetToolkitLock;
    g_realAcquireLock = t->AcquireLock;
    g_realReleaseLock = t->ReleaseLock;
    g_realIncrement = t->AtomicIncrement;
    g_realDecrement = t->AtomicDecrement;
    t->GetToolkitLock = hookedGetToolkitLock;
    t->AcquireLock = hookedAcquireLock;
    t->ReleaseLock = hookedReleaseLock;
    t->AtomicIncrement = atomics ? hookedIncrement : nullptr;
    t->AtomicDecrement = atomics ? hookedDecrement : nullptr;
    return 0;
}

// The provider signature has no place for the extra flag, so each setting needs a plain function
// of its own whose address can be given to ZkCreateLibCtx.
int threadsWithAtomics(void *a, ZkThreadImplRequest *request, void *b) { return hookThreads(a, request, b, true); }
int threadsWithoutAtomics(void *a, ZkThreadImplRequest *request, void *b) {
    return hookThreads(a, request, b, false);
}

// ---------------------------------------------------------------------------
// Test objects.

struct MyObj {
    // The header has to stay the first member: the tests and the library treat the same address
    // both as a header and as a MyObj.
    CorxObjectHeader header;
    int payload;
};

// Atomic because the concurrent test destroys objects on several threads at once.
std::atomic<int> g_destroyCalls{0};
std::function<void(ZkObject **)> g_onDestroy; // set by single-threaded tests only
int g_destroyResult = 0;                      // returned after a successful CorxDestroyObject

// The destroy function given to the test objects. It counts the call, runs the test's callback
// while the object is still whole, then lets CorxDestroyObject free the block and clear the
// pointer. A failure of CorxDestroyObject wins over g_destroyResult; otherwise g_destroyResult is
// returned although the object is already gone.
int myDestroy(ZkObject **object) {
    ++g_destroyCalls;
    // This has to come before CorxDestroyObject, because callbacks read the header through *object
    // and that memory is freed afterwards.
    if (g_onDestroy)
        g_onDestroy(object);
    int status = CorxDestroyObject(object);
    return status != 0 ? status : g_destroyResult;
}

int g_cloneCalls = 0;
int g_cloneResult = 0;          // non-zero: the clone function fails with it
bool g_cloneDropsCreated = false; // the clone lacks 0x4000

// Creates a second object in the source's context and copies the payload. It does not touch the
// surrender record: ZkCloneObject adds that after this function returns, which is what the clone
// tests examine. A forced failure returns before anything is created, so *clone is left as the
// caller had it.
int myClone(ZkObject *source, ZkObject **clone) {
    ++g_cloneCalls;
    if (g_cloneResult != 0)
        return g_cloneResult;
    auto *src = static_cast<MyObj *>(source);
    int status = CorxCreateObject(src->header.libCtx, clone, sizeof(MyObj), kTemplateWord, myDestroy);
    if (status != 0)
        return status;
    auto *copy = static_cast<MyObj *>(*clone);
    copy->payload = src->payload;
    // Creation leaves the clone slot null, so without this line the copy could not itself be
    // cloned.
    copy->header.clone = myClone;
    // Cleared on the finished object, so ZkCloneObject receives a valid clone that lacks just this
    // flag.
    if (g_cloneDropsCreated)
        copy->header.typeWord &= ~qbr::kFlagCreated;
    return 0;
}

// One recorded entry, as the tests compare them.
struct Entry {
    // An entry holds its own copy of the function name, so a vector returned by recorded() stays
    // usable after live() or clearErrors() has emptied the library's record.
    ZkU32 status;
    std::string function;
    bool isNew;
    bool operator==(const Entry &o) const { return status == o.status && function == o.function && isNew == o.isNew; }
};

// GoogleTest finds this operator through the namespace of Entry when it prints a failed
// comparison. Moved to another namespace, failures would show raw bytes instead.
std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.status << ", " << e.function << ", " << (e.isNew ? "new" : "passed") << "}";
}

// ---------------------------------------------------------------------------

class ObjectTest : public ::testing::Test {
protected:
    // Derived fixtures override this to choose another thread table. It is called from SetUp and
    // not from a constructor, so the override is in effect.
    virtual ZkThreadImpl threadProvider() const { return threadsWithAtomics; }

    // The counters are reset before the context exists, so the live count starts from zero and
    // TearDown can demand zero again. The callback and clone switches are globals that would
    // otherwise carry over from the previous test.
    void SetUp() override {
        countingMemory().reset();
        g_hooks.reset();
        g_destroyCalls = 0;
        g_onDestroy = nullptr;
        g_destroyResult = 0;
        g_cloneCalls = 0;
        g_cloneResult = 0;
        g_cloneDropsCreated = false;
        ASSERT_EQ(ZkCreateLibCtx(countingMemoryImpl, nullptr, threadProvider(), nullptr, &ctx_), 0);
        ASSERT_EQ(ZkCreateErrorCtx(ctx_, ZkErrorCtxImplBasic, nullptr, &errors_), 0);
        // From here on, errors raised inside the library go to errors_, which is where recorded()
        // looks for them.
        ASSERT_EQ(ZkSetLibCtxParam(ctx_, ZkLibCtxParamErrorCtx, errors_), 0);
        // The thread's first error record is made once and kept for reuse.
        ZkErrorStack *record = nullptr;
        // Making the record now puts it into each test's starting count of live blocks. Made
        // later, on a test's first error, it would look like a leak.
        ZkGetErrorStack(errors_, 0, &record);
    }

    void TearDown() override {
        // The callback may hold references to local variables of the test body, which no longer
        // exist when TearDown runs.
        g_onDestroy = nullptr;
        // Tearing down uses the same lock and counter slots, so the simulated failures are
        // switched off before the contexts are destroyed.
        g_hooks.lockFails = false;
        g_hooks.incrementLies = false;
        // The error context was created in the library context, so it is destroyed first.
        EXPECT_EQ(ZkDestroyErrorCtx(&errors_), 0);
        EXPECT_EQ(ZkDestroyLibCtx(&ctx_), 0);
        // Every object of the test is gone, so the context went with them.
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(countingMemory().tablesLive.load(), 0);
    }

    // Returns an object with a count of 1 that belongs to the caller. A test that does not release
    // it fails TearDown's live count. EXPECT is used because GoogleTest's ASSERT macros cannot be
    // used in a function that returns a value, so on failure the result is null.
    MyObj *make(int payload = 0, ZkU32 word = kTemplateWord) {
        ZkObject *object = nullptr;
        EXPECT_EQ(CorxCreateObject(ctx_, &object, sizeof(MyObj), word, myDestroy), 0);
        if (object != nullptr)
            static_cast<MyObj *>(object)->payload = payload;
        return static_cast<MyObj *>(object);
    }

    void clearErrors() { ZkClearErrorCtx(errors_); }

    // The calling thread's current error, innermost first.
    std::vector<Entry> recorded() const {
        // Reads the record with the highest index. If a query fails or there is no record, the
        // result is empty, which tests read as nothing recorded. A missing function name becomes
        // an empty string so that it can be compared.
        std::vector<Entry> entries;
        ZkU32 count = 0;
        ZkErrorStack *record = nullptr;
        if (ZkGetErrorCtxCount(errors_, &count) != 0 || count == 0 ||
            ZkGetErrorStack(errors_, count - 1, &record) != 0)
            return entries;
        for (ZkU32 i = 0; i < record->entryCount; ++i) {
            const ZkErrorStackEntry &e = record->entries[i];
            entries.push_back({e.status, e.functionName ? e.functionName : "", (e.flags & ZK_ERROR_FLAG_NEW) != 0});
        }
        return entries;
    }

    // A plain read of the counter, so it is meaningful just while no worker thread runs. The
    // concurrent test calls it before starting its threads and after joining them.
    ZkU32 ctxRefs() const { return ctx_->header.refCount; }
    // Live blocks, not counting the error text held by the thread's record
    // (cleared first: read recorded() before calling this).
    long live() {
        clearErrors();
        return countingMemory().live.load();
    }

    ZkLibCtx *ctx_ = nullptr;
    ZkErrorCtx *errors_ = nullptr;
};

class NoAtomicsObjectTest : public ObjectTest {
protected:
    ZkThreadImpl threadProvider() const override { return threadsWithoutAtomics; }
};

// ---------------------------------------------------------------------------
// Creation

TEST_F(ObjectTest, CreateSetsTheHeaderAndTakesAContextReference) {
    // Both baselines are taken before creation, because an object costs exactly one context
    // reference and one memory block. Releasing it has to bring both numbers back.
    const ZkU32 refsBefore = ctxRefs();
    const long liveBefore = live();
    constexpr ZkU32 kSize = 200;
    ZkObject *object = nullptr;
    ASSERT_EQ(CorxCreateObject(ctx_, &object, kSize, kTemplateWord | qbr::kFlagShared, myDestroy), 0);
    ASSERT_NE(object, nullptr);
    const CorxObjectHeader *h = qbr::header(object);
    // The caller passed just the kind and the shared flag; the created flag was added by the
    // library.
    EXPECT_EQ(h->typeWord, kTemplateWord | qbr::kFlagShared | qbr::kFlagCreated);
    EXPECT_EQ(h->libCtx, ctx_);
    EXPECT_EQ(h->refCount, 1u);
    EXPECT_EQ(h->destroy, &myDestroy);
    EXPECT_EQ(h->clone, nullptr);
    EXPECT_EQ(h->specials, nullptr);
    EXPECT_EQ(h->elements, nullptr);
    EXPECT_EQ(h->surrender, nullptr);
    EXPECT_EQ(ctxRefs(), refsBefore + 1);
    EXPECT_EQ(live(), liveBefore + 1);

    // One block of exactly the size asked, allocated with flags 0, zeroed
    // behind the header.
    ZkU32 usable = 0, flags = 0;
    // The block is inspected through the memory table itself, which shows that the size asked for
    // is the size allocated, with no hidden prefix or padding.
    ctx_->memory->GetBufferInfo(object, &usable, &flags);
    EXPECT_EQ(usable, kSize);
    EXPECT_EQ(flags, *ctx_->memory->defaultFlags);
    const auto *bytes = static_cast<const unsigned char *>(object);
    for (ZkU32 i = sizeof(CorxObjectHeader); i < kSize; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;

    // The count is 1, so this release destroys the object, clears the handle and gives back the
    // context reference.
    EXPECT_EQ(ZkReleaseObjectReference(&object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(g_destroyCalls, 1);
    EXPECT_EQ(ctxRefs(), refsBefore);
    EXPECT_EQ(live(), liveBefore);
}

TEST_F(ObjectTest, CreateArgumentErrors) {
    // A real object of the wrong kind, used below as a context. It has a valid header, so it is
    // refused for its kind and not for being unreadable. The zeroed block covers the other case, a
    // type word of 0, and is aligned so that it can be read as a header.
    MyObj *notACtx = make();
    alignas(16) unsigned char zeroed[256] = {};
    ZkObject *preset = reinterpret_cast<ZkObject *>(zeroed);

    struct Case {
        const char *name;
        ZkLibCtx *ctx;
        bool nullOut;
        bool presetOut;
        CorxDestroyFunction destroy;
        int expected;
        bool recordable; // a valid context to record into
    };
    // The rows also fix the order of the checks. With a NULL context and an out pointer that is
    // already set, the answer is ZK_ERROR_NULL_ARG and not ZK_ERROR_NON_NULL_ARG, so the context
    // is examined first.
    const Case cases[] = {
        {"NULL context", nullptr, false, false, myDestroy, ZK_ERROR_NULL_ARG, false},
        {"NULL out pointer", ctx_, true, false, myDestroy, ZK_ERROR_NULL_ARG, true},
        {"NULL destroy function", ctx_, false, false, nullptr, ZK_ERROR_NULL_ARG, true},
        {"NULL context before a set out pointer", nullptr, false, true, myDestroy, ZK_ERROR_NULL_ARG, false},
        {"out pointer already set", ctx_, false, true, myDestroy, ZK_ERROR_NON_NULL_ARG, true},
        {"zeroed block as context", reinterpret_cast<ZkLibCtx *>(zeroed), false, false, myDestroy,
         ZK_ERROR_INVALID_LIB_CTX, false},
        {"template object as context", reinterpret_cast<ZkLibCtx *>(notACtx), false, false, myDestroy,
         ZK_ERROR_INVALID_LIB_CTX, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearErrors();
        const long liveBefore = live();
        const ZkU32 refsBefore = ctxRefs();
        ZkObject *object = c.presetOut ? preset : nullptr;
        int status = CorxCreateObject(c.ctx, c.nullOut ? nullptr : &object, sizeof(MyObj), kTemplateWord, c.destroy);
        // Has to be read directly after the call, because live() below clears the error record.
        const std::vector<Entry> entries = recorded();
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(object, c.presetOut ? preset : nullptr);
        EXPECT_EQ(live(), liveBefore);
        EXPECT_EQ(ctxRefs(), refsBefore);
        if (c.recordable) {
            // The entry carries the name ZkCreateObject although CorxCreateObject was called, and
            // it is marked as passed on rather than new. Callers that match on recorded names
            // depend on both.
            EXPECT_EQ(entries, (std::vector<Entry>{{ZkU32(c.expected), "ZkCreateObject", false}}));
        } else {
            // Without a valid context there is no error context to reach, so the status is the
            // caller's sole sign of the failure.
            EXPECT_TRUE(entries.empty());
        }
    }
    ZkObject *object = notACtx;
    EXPECT_EQ(ZkReleaseObjectReference(&object), 0);
}

TEST_F(ObjectTest, CreateMemoryFailureLeavesNothing) {
    const long liveBefore = live();
    const ZkU32 refsBefore = ctxRefs();
    // failAt selects an allocation by its running number. If 12 allocations have been made, 13
    // makes the next one fail, and later ones succeed again.
    countingMemory().failAt = countingMemory().mallocCalls + 1;
    ZkObject *object = nullptr;
    EXPECT_EQ(CorxCreateObject(ctx_, &object, sizeof(MyObj), kTemplateWord, myDestroy), ZK_ERROR_MEMORY);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(live(), liveBefore);
    EXPECT_EQ(ctxRefs(), refsBefore);
}

// ---------------------------------------------------------------------------
// Acquire and release

TEST_F(ObjectTest, AcquireCases) {
    alignas(16) unsigned char zeroed[sizeof(MyObj)] = {};
    {
        SCOPED_TRACE("NULL");
        EXPECT_EQ(ZkAcquireObjectReference(nullptr), ZK_ERROR_NULL_ARG);
    }
    {
        SCOPED_TRACE("zeroed block");
        EXPECT_EQ(ZkAcquireObjectReference(zeroed), ZK_ERROR_INVALID_OBJ);
    }

    // The object test looks at the upper 16 bits only.
    MyObj *object = make();
    struct WordCase {
        ZkU32 word;
        int expected;
    };
    // Worked through: 0x1486FFFF and 0x14860000 both have 0x1486 in the upper half, so they pass
    // whatever the lower half holds. 0x14870080 has 0x1487 and 0x04864080 has 0x0486, so both are
    // refused, the second even though its lower half contains the created flag 0x4000.
    const WordCase words[] = {
        {kTemplateWord | qbr::kFlagCreated, 0},
        {0x1486FFFFu, 0},
        {0x14860000u, 0},
        {0x14870080u, ZK_ERROR_INVALID_OBJ},
        {0x04864080u, ZK_ERROR_INVALID_OBJ},
        {0x00000000u, ZK_ERROR_INVALID_OBJ},
    };
    for (const WordCase &w : words) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << w.word);
        // The word of a live object is overwritten on purpose. It is put back after the loop,
        // because a release would refuse the object while the word is wrong.
        object->header.typeWord = w.word;
        const ZkU32 before = object->header.refCount;
        EXPECT_EQ(ZkAcquireObjectReference(object), w.expected);
        EXPECT_EQ(object->header.refCount, w.expected == 0 ? before + 1 : before);
    }
    object->header.typeWord = kTemplateWord | qbr::kFlagCreated;
    // One reference from make() and one from each of the three accepted words. The refused words
    // added none.
    EXPECT_EQ(object->header.refCount, 4u);
    // Takes the count from 4 to 1, so the destroy function must not have run yet.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ZkReleaseObjectReferencePtr(object), 0);
    EXPECT_EQ(g_destroyCalls, 0);
    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    EXPECT_EQ(g_destroyCalls, 1);
}

TEST_F(ObjectTest, AcquireDuringDestructionAnswers84AndIsRecordedAsNew) {
    MyObj *object = make();
    // The starting values -1 and 99 cannot come from a correct run, so the checks at the end also
    // show that the callback was reached.
    int acquireStatus = -1;
    ZkU32 countSeen = 99;
    std::vector<Entry> entries;
    // Runs inside myDestroy, when the count has dropped to 0 but the block still exists. Acquiring
    // has to fail here: raising the count from 0 to 1 would hand out a reference to an object that
    // is about to be freed. The errors are cleared first so that just the entry of this acquire is
    // seen.
    g_onDestroy = [&](ZkObject **o) {
        clearErrors();
        countSeen = qbr::header(*o)->refCount;
        acquireStatus = ZkAcquireObjectReference(*o);
        entries = recorded();
    };
    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    EXPECT_EQ(countSeen, 0u);
    EXPECT_EQ(acquireStatus, ZK_ERROR_ACQUIRE_REFERENCE);
    EXPECT_EQ(entries, (std::vector<Entry>{{ZK_ERROR_ACQUIRE_REFERENCE, "ZkAcquireObjectReference", true}}));
    EXPECT_EQ(g_destroyCalls, 1);
}

TEST_F(ObjectTest, ReleaseCases) {
    alignas(16) unsigned char zeroed[sizeof(MyObj)] = {};
    // A value no release would report, so that a result left unwritten can be told from a result
    // written as 0.
    const ZkU32 kUntouched = 777;

    {
        SCOPED_TRACE("NULL pointer");
        ZkU32 remaining = kUntouched;
        EXPECT_EQ(CorxReleaseObjectReference(nullptr, &remaining), 0);
        EXPECT_EQ(remaining, kUntouched);
        EXPECT_EQ(ZkReleaseObjectReference(nullptr), 0);
        EXPECT_EQ(ZkReleaseObjectReferencePtr(nullptr), 0);
    }
    {
        SCOPED_TRACE("pointer to NULL");
        ZkObject *none = nullptr;
        ZkU32 remaining = kUntouched;
        EXPECT_EQ(CorxReleaseObjectReference(&none, &remaining), 0);
        EXPECT_EQ(remaining, kUntouched);
        EXPECT_EQ(ZkReleaseObjectReference(&none), 0);
    }
    {
        SCOPED_TRACE("not an object");
        ZkObject *bogus = zeroed;
        ZkU32 remaining = kUntouched;
        EXPECT_EQ(CorxReleaseObjectReference(&bogus, &remaining), ZK_ERROR_INVALID_OBJ);
        // For something that is not an object the result is set to 0, unlike the NULL cases above,
        // while the caller's pointer is kept.
        EXPECT_EQ(remaining, 0u);
        EXPECT_EQ(bogus, static_cast<ZkObject *>(zeroed));
        EXPECT_EQ(ZkReleaseObjectReference(&bogus), ZK_ERROR_INVALID_OBJ);
        EXPECT_EQ(bogus, static_cast<ZkObject *>(zeroed));
        EXPECT_EQ(ZkReleaseObjectReferencePtr(zeroed), ZK_ERROR_INVALID_OBJ);
    }
    {
        SCOPED_TRACE("not the last reference");
        MyObj *object = make();
        // Two acquires on top of the first reference give a count of 3. The first release below
        // reports 2 remaining and the second leaves 1.
        ASSERT_EQ(ZkAcquireObjectReference(object), 0);
        ASSERT_EQ(ZkAcquireObjectReference(object), 0);
        ZkObject *handle = object;
        ZkU32 remaining = kUntouched;
        EXPECT_EQ(CorxReleaseObjectReference(&handle, &remaining), 0);
        EXPECT_EQ(remaining, 2u);
        EXPECT_EQ(handle, nullptr);
        // The release cleared the handle although the object lives on, so it has to be set again
        // from object before the next release.
        handle = object;
        EXPECT_EQ(CorxReleaseObjectReference(&handle, nullptr), 0);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(object->header.refCount, 1u);
        EXPECT_EQ(g_destroyCalls, 0);

        // By value: the caller's variable stays.
        ASSERT_EQ(ZkAcquireObjectReference(object), 0);
        ZkObject *byValue = object;
        EXPECT_EQ(ZkReleaseObjectReferencePtr(byValue), 0);
        EXPECT_EQ(byValue, static_cast<ZkObject *>(object));
        EXPECT_EQ(object->header.refCount, 1u);

        // The last reference: the destroy function runs once, with the
        // caller's pointer, which is cleared.
        ZkObject **seen = nullptr;
        // Keeps the address of the pointer, not the object, to show that the destroy function gets
        // the caller's own variable. That is why clearing it in CorxDestroyObject is visible to
        // the caller.
        g_onDestroy = [&](ZkObject **o) { seen = o; };
        handle = object;
        remaining = kUntouched;
        EXPECT_EQ(CorxReleaseObjectReference(&handle, &remaining), 0);
        EXPECT_EQ(remaining, 0u);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(seen, &handle);
        EXPECT_EQ(g_destroyCalls, 1);
        g_onDestroy = nullptr;
    }
    {
        SCOPED_TRACE("last reference through ZkReleaseObjectReferencePtr");
        // The previous block already destroyed one object, so the counter starts again for this
        // one.
        g_destroyCalls = 0;
        MyObj *object = make();
        EXPECT_EQ(ZkReleaseObjectReferencePtr(object), 0);
        EXPECT_EQ(g_destroyCalls, 1);
    }
}

TEST_F(ObjectTest, ReleaseOfACountAlreadyZeroIsLeftAlone) {
    MyObj *object = make();
    int status = -1;
    ZkU32 remaining = 777, countAfter = 99;
    ZkObject *second = nullptr;
    int destroysInside = -1;
    g_onDestroy = [&](ZkObject **o) {
        // A separate variable is released because the call sets its argument to NULL. *o has to
        // survive, since myDestroy still passes it to CorxDestroyObject.
        second = *o;
        status = CorxReleaseObjectReference(&second, &remaining);
        countAfter = qbr::header(*o)->refCount;
        // Still 1 here, so the inner release did not call the destroy function a second time. Had
        // the count been decremented from 0, it would have wrapped to 0xFFFFFFFF.
        destroysInside = g_destroyCalls;
    };
    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(countAfter, 0u); // not wrapped round
    EXPECT_EQ(destroysInside, 1);
    EXPECT_EQ(g_destroyCalls, 1);
}

TEST_F(ObjectTest, FailingDestroyFunctionIsReturnedAndRecordedOnTheWayUp) {
    // myDestroy returns this after the object has been freed. A non-zero status from a release
    // therefore does not mean that the object still exists.
    g_destroyResult = ZK_ERROR_INVALID_INPUT;
    {
        SCOPED_TRACE("CorxReleaseObjectReference");
        MyObj *object = make();
        clearErrors();
        ZkObject *handle = object;
        ZkU32 remaining = 777;
        EXPECT_EQ(CorxReleaseObjectReference(&handle, &remaining), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(remaining, 0u);
        EXPECT_EQ(recorded(), (std::vector<Entry>{{ZK_ERROR_INVALID_INPUT, "CorxReleaseObjectReference", false}}));
    }
    {
        SCOPED_TRACE("ZkReleaseObjectReference");
        MyObj *object = make();
        clearErrors();
        ZkObject *handle = object;
        EXPECT_EQ(ZkReleaseObjectReference(&handle), ZK_ERROR_INVALID_INPUT);
        // The public function goes through CorxReleaseObjectReference, so one failure leaves two
        // entries, the inner one first. Neither is marked as new because the status came from the
        // destroy function.
        EXPECT_EQ(recorded(), (std::vector<Entry>{{ZK_ERROR_INVALID_INPUT, "CorxReleaseObjectReference", false},
                                                  {ZK_ERROR_INVALID_INPUT, "ZkReleaseObjectReference", false}}));
    }
    EXPECT_EQ(g_destroyCalls, 2);
}

TEST_F(ObjectTest, DestroyObjectFreesTheBlockAndDropsTheContextReference) {
    const ZkU32 refsBefore = ctxRefs();
    const long liveBefore = live();
    MyObj *object = make();
    ZkObject *handle = object;
    // CorxDestroyObject is the last step of a destroy function; calling it
    // directly on an object whose count is 1 is what a destroy function does.
    object->header.refCount = 0;
    EXPECT_EQ(CorxDestroyObject(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(ctxRefs(), refsBefore);
    EXPECT_EQ(live(), liveBefore);
}

// ---------------------------------------------------------------------------
// Reference counting through the thread table

class RefCountTest : public ObjectTest, public ::testing::WithParamInterface<bool> {
protected:
    // Each test of this suite runs twice, once counting through the atomic slots and once with
    // those slots null, so both ways of counting must give the same visible results.
    ZkThreadImpl threadProvider() const override { return GetParam() ? threadsWithAtomics : threadsWithoutAtomics; }
};

TEST_P(RefCountTest, CountsThroughAtomicsOrUnderTheToolkitLock) {
    const bool atomics = GetParam();
    MyObj *object = make();
    // Creating the context and the object may already have used the lock and the counters, so
    // these starting values are subtracted below.
    const long acquiresBefore = g_hooks.toolkitAcquires;
    const long incrementsBefore = g_hooks.increments;
    const long decrementsBefore = g_hooks.decrements;

    ASSERT_EQ(ZkAcquireObjectReference(object), 0);
    ASSERT_EQ(ZkAcquireObjectReference(object), 0);
    EXPECT_EQ(object->header.refCount, 3u);
    // With atomic counting the check for 0 and the increment are one
    // compare-and-swap on the counter, so the slot itself is not called.
    EXPECT_EQ(g_hooks.increments - incrementsBefore, 0);
    // Without atomics each acquire takes the lock once, which gives 2 here. The release further
    // down takes it a third time.
    EXPECT_EQ(g_hooks.toolkitAcquires - acquiresBefore, atomics ? 0 : 2);
    EXPECT_EQ(g_hooks.toolkitAcquires.load(), g_hooks.toolkitReleases.load());

    ZkObject *handle = object;
    ASSERT_EQ(ZkReleaseObjectReference(&handle), 0);
    EXPECT_EQ(object->header.refCount, 2u);
    // Unlike acquiring, releasing does call the decrement slot. Without atomics the slot is null
    // and the count changes under the lock, so the hook sees nothing.
    EXPECT_EQ(g_hooks.decrements - decrementsBefore, atomics ? 1 : 0);
    EXPECT_EQ(g_hooks.toolkitAcquires - acquiresBefore, atomics ? 0 : 3);
    EXPECT_EQ(g_hooks.toolkitAcquires.load(), g_hooks.toolkitReleases.load());

    // The destroy function runs outside the lock.
    int depthInDestroy = -1;
    // Reads the depth of the thread that runs the destroy function. A destroy function may itself
    // call into the library, so it has to be entered with the lock already released.
    g_onDestroy = [&](ZkObject **) { depthInDestroy = t_toolkitDepth; };
    // Takes the count from 2 to 1 and leaves handle alone. The release after it is the last one
    // and triggers the callback.
    ASSERT_EQ(ZkReleaseObjectReferencePtr(object), 0);
    handle = object;
    ASSERT_EQ(ZkReleaseObjectReference(&handle), 0);
    EXPECT_EQ(g_destroyCalls, 1);
    EXPECT_EQ(depthInDestroy, 0);
    EXPECT_EQ(t_toolkitDepth, 0);
    EXPECT_EQ(g_hooks.toolkitAcquires.load(), g_hooks.toolkitReleases.load());
}

TEST_P(RefCountTest, ToolkitLockFailure) {
    const bool atomics = GetParam();
    MyObj *object = make();
    const long liveBefore = live();
    const ZkU32 refsBefore = ctxRefs();
    // Set after make(), because without atomics creation itself needs the lock to take its context
    // reference.
    g_hooks.lockFails = true;

    clearErrors();
    int status = ZkAcquireObjectReference(object);
    if (atomics) {
        // Counting through the atomic slot needs no lock.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(object->header.refCount, 2u);
        ZkObject *handle = object;
        EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
        EXPECT_EQ(object->header.refCount, 1u);
    } else {
        EXPECT_EQ(status, ZK_ERROR_TOOLKIT_LOCK);
        EXPECT_EQ(object->header.refCount, 1u);
        EXPECT_EQ(recorded(), (std::vector<Entry>{{ZK_ERROR_TOOLKIT_LOCK, "ZkAcquireObjectReference", false}}));

        clearErrors();
        ZkObject *handle = object;
        ZkU32 remaining = 777;
        EXPECT_EQ(CorxReleaseObjectReference(&handle, &remaining), ZK_ERROR_TOOLKIT_LOCK);
        // A release that cannot get the lock changes nothing: count, handle and object are kept,
        // so the caller still owns its reference and can try again with the same handle, as the
        // next call does.
        EXPECT_EQ(object->header.refCount, 1u);
        EXPECT_EQ(handle, static_cast<ZkObject *>(object));
        EXPECT_EQ(g_destroyCalls, 0);
        EXPECT_EQ(recorded(), (std::vector<Entry>{{ZK_ERROR_TOOLKIT_LOCK, "CorxReleaseObjectReference", false}}));

        clearErrors();
        EXPECT_EQ(ZkReleaseObjectReference(&handle), ZK_ERROR_TOOLKIT_LOCK);
        EXPECT_EQ(handle, static_cast<ZkObject *>(object));
        EXPECT_EQ(object->header.refCount, 1u);
        EXPECT_EQ(recorded(), (std::vector<Entry>{{ZK_ERROR_TOOLKIT_LOCK, "CorxReleaseObjectReference", false},
                                                  {ZK_ERROR_TOOLKIT_LOCK, "ZkReleaseObjectReference", false}}));

        // Creation cannot take its context reference: the block is freed.
        clearErrors();
        ZkObject *other = nullptr;
        EXPECT_EQ(CorxCreateObject(ctx_, &other, sizeof(MyObj), kTemplateWord, myDestroy), ZK_ERROR_TOOLKIT_LOCK);
        EXPECT_EQ(other, nullptr);
        // The inner failure comes first: taking the context reference failed, and creation passed
        // the status on. This is read before live() because live() clears it.
        EXPECT_EQ(recorded(), (std::vector<Entry>{{ZK_ERROR_TOOLKIT_LOCK, "ZkAcquireObjectReference", false},
                                                  {ZK_ERROR_TOOLKIT_LOCK, "ZkCreateObject", false}}));
        EXPECT_EQ(live(), liveBefore);
        EXPECT_EQ(ctxRefs(), refsBefore);
    }
    EXPECT_EQ(t_toolkitDepth, 0);
    // The lock has to work again before the object can be released, or the variant without atomics
    // would leave it behind.
    g_hooks.lockFails = false;
    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    EXPECT_EQ(g_destroyCalls, 1);
}

TEST_P(RefCountTest, ConcurrentAcquireReleaseCreateDestroyAndSharedElements) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    const ZkU32 refsBefore = ctxRefs();
    // The shared flag is what makes the library change the element list under the toolkit lock.
    // Without it, the parallel attachments below would race on the list.
    MyObj *shared = make(0, kTemplateWord | qbr::kFlagShared);
    ASSERT_NE(shared, nullptr);
    // Workers count failures instead of asserting, because a failed ASSERT would leave just the
    // lambda and not the test.
    std::atomic<int> failures{0};

    auto worker = [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            if (ZkAcquireObjectReference(shared) != 0)
                ++failures;
            ZkObject *own = nullptr;
            if (CorxCreateObject(ctx_, &own, sizeof(MyObj), kTemplateWord, myDestroy) != 0) {
                ++failures;
                continue;
            }
            if (ZkAcquireObjectReference(own) != 0)
                ++failures;
            // The element list of a shared object changes under the lock.
            void *block = nullptr;
            // Keys do not collide: thread 0 uses 1 to 400, thread 1 uses 401 to 800, and thread 7
            // ends at 3200. Once a block is attached, it belongs to the shared object and the
            // worker does not free it.
            if (ZkMalloc(ctx_, 8, ZK_MEM_FLAG_OWNED_COPY, &block) != 0 ||
                CorxLoadConvertedString(shared, t * kRounds + i + 1, block) != 0)
                ++failures;
            ZkU32 remaining = 0;
            ZkObject *handle = own;
            // The worker's own object has two references. This release has to report 1 remaining,
            // and the next one has to destroy the object and clear own.
            if (CorxReleaseObjectReference(&handle, &remaining) != 0 || remaining != 1)
                ++failures;
            if (ZkReleaseObjectReference(&own) != 0 || own != nullptr)
                ++failures;
            if (ZkReleaseObjectReferencePtr(shared) != 0)
                ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, t);
    for (auto &th : threads)
        th.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shared->header.refCount, 1u);
    // 8 threads times 400 rounds gives 3200 destroyed objects. The shared object is not among
    // them, and it accounts for the one extra context reference below.
    EXPECT_EQ(g_destroyCalls, kThreads * kRounds);
    EXPECT_EQ(ctxRefs(), refsBefore + 1);
    // Comparing both numbers catches two kinds of damage: a lost insertion lowers the node count,
    // and a key inserted twice makes the set smaller than the list.
    std::set<int> keys;
    int nodes = 0;
    for (CorxElementNode *n = shared->header.elements; n != nullptr; n = n->next, ++nodes)
        keys.insert(n->key);
    EXPECT_EQ(nodes, kThreads * kRounds);
    EXPECT_EQ(keys.size(), size_t(kThreads * kRounds));

    ZkObject *handle = shared;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    EXPECT_EQ(ctxRefs(), refsBefore);
}

INSTANTIATE_TEST_SUITE_P(Slots, RefCountTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // GoogleTest appends this to the test name and accepts just letters,
                             // digits and underscores, with a different name for each parameter.
                             return info.param ? "WithAtomics" : "WithoutAtomics";
                         });

TEST_F(ObjectTest, ResultOfAtomicIncrementIsNotExamined) {
    MyObj *object = make();
    // Switched on after make() and off before the releases, so just the acquire runs while the
    // slot would answer 0xDEADBEEF. The call still succeeds and the count goes from 1 to 2.
    g_hooks.incrementLies = true;
    EXPECT_EQ(ZkAcquireObjectReference(object), 0);
    g_hooks.incrementLies = false;
    EXPECT_EQ(object->header.refCount, 2u);
    EXPECT_EQ(ZkReleaseObjectReferencePtr(object), 0);
    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    EXPECT_EQ(g_destroyCalls, 1);
}

// ---------------------------------------------------------------------------
// Clone

int g_copyCalls = 0;
int g_copyFailsOnCall = 0; // 1-based; 0 never
struct FreeCall {
    // Remembers what the free function was given: the context, the address of the pointer and the
    // pointer's value at that moment. Comparing addresses shows which record the call came from.
    ZkLibCtx *ctx;
    void **address;
    void *copy;
};
std::vector<FreeCall> g_freeCalls;
std::vector<std::string> g_events; // destruction order

// The tests compare just its address, to see whether a record kept or copied the surrender
// function.
int surrenderNever(ZkLibCtx *, void *, ZkSurrenderProgress *) { return 0; }

// Copies the int that appData points to into a fresh block. The forced failure comes before the
// allocation, and *copy is written on success alone, so a failed call leaves nothing to free.
int copyToken(ZkLibCtx *ctx, void *appData, void **copy) {
    ++g_copyCalls;
    if (g_copyCalls == g_copyFailsOnCall)
        return ZK_ERROR_INVALID_STATE;
    void *block = nullptr;
    int status = ZkMalloc(ctx, sizeof(int), 0, &block);
    if (status != 0)
        return status;
    *static_cast<int *>(block) = *static_cast<int *>(appData);
    *copy = block;
    return 0;
}

// Notes its arguments before calling ZkFree, while *copy still refers to a live block. The event
// entry lets the destruction test compare this moment with the special cleanups.
void freeToken(ZkLibCtx *ctx, void **copy) {
    g_freeCalls.push_back({ctx, copy, *copy});
    g_events.push_back("surrender");
    ZkFree(ctx, copy);
}

class CloneTest : public ObjectTest {
protected:
    void SetUp() override {
        // The base fixture does not know about the copy and free logs, so they are reset here,
        // after the contexts have been created.
        ObjectTest::SetUp();
        g_copyCalls = 0;
        g_copyFailsOnCall = 0;
        g_freeCalls.clear();
        g_events.clear();
    }
    MyObj *makeClonable(int payload) {
        MyObj *object = make(payload);
        // Creation leaves the clone slot null, so an object can be cloned just after it has been
        // given a function here.
        object->header.clone = myClone;
        return object;
    }
    // Works on its own copy of the pointer, so the caller's variable keeps the old address and
    // must not be used once the last reference is gone.
    static void release(ZkObject *object) {
        ZkObject *handle = object;
        EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    }
};

TEST_F(CloneTest, ArgumentCases) {
    alignas(16) unsigned char zeroed[sizeof(MyObj)] = {};
    MyObj *plain = make(1);
    MyObj *clonable = makeClonable(2);
    ZkObject *occupied = plain;

    struct Case {
        const char *name;
        ZkObject *object;
        bool nullOut;
        bool presetOut;
        int expected;
        bool recordable;
    };
    // The rows fix the order of the checks: the object first, then its clone function, then the
    // out pointer. A plain object with a NULL out pointer therefore answers ZK_ERROR_NOT_CLONABLE
    // and not ZK_ERROR_NULL_ARG.
    const Case cases[] = {
        {"NULL object", nullptr, false, false, ZK_ERROR_NULL_ARG, false},
        {"not an object", zeroed, false, false, ZK_ERROR_INVALID_OBJ, false},
        {"no clone function", plain, false, false, ZK_ERROR_NOT_CLONABLE, true},
        {"no clone function before a NULL out pointer", plain, true, false, ZK_ERROR_NOT_CLONABLE, true},
        {"no clone function before a set out pointer", plain, false, true, ZK_ERROR_NOT_CLONABLE, true},
        {"NULL out pointer", clonable, true, false, ZK_ERROR_NULL_ARG, true},
        {"out pointer already set", clonable, false, true, ZK_ERROR_NON_NULL_ARG, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearErrors();
        ZkObject *clone = c.presetOut ? occupied : nullptr;
        EXPECT_EQ(ZkCloneObject(c.object, c.nullOut ? nullptr : &clone), c.expected);
        EXPECT_EQ(clone, c.presetOut ? occupied : nullptr);
        if (c.recordable) {
            // Failures that ZkCloneObject detects itself are marked as new. The failure of the
            // clone function further down appears as passed on.
            EXPECT_EQ(recorded(), (std::vector<Entry>{{ZkU32(c.expected), "ZkCloneObject", true}}));
        }
    }
    // None of the rows above got as far as the clone function.
    EXPECT_EQ(g_cloneCalls, 0);

    // The clone function's failure is passed on.
    g_cloneResult = ZK_ERROR_INVALID_STATE;
    clearErrors();
    ZkObject *clone = nullptr;
    EXPECT_EQ(ZkCloneObject(clonable, &clone), ZK_ERROR_INVALID_STATE);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(recorded(), (std::vector<Entry>{{ZK_ERROR_INVALID_STATE, "ZkCloneObject", false}}));

    release(plain);
    release(clonable);
}

TEST_F(CloneTest, CloneWithoutSurrenderRecord) {
    MyObj *source = makeClonable(42);
    ZkObject *clone = nullptr;
    ASSERT_EQ(ZkCloneObject(source, &clone), 0);
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, static_cast<ZkObject *>(source));
    EXPECT_EQ(static_cast<MyObj *>(clone)->payload, 42);
    EXPECT_EQ(qbr::header(clone)->surrender, nullptr);
    EXPECT_EQ(g_cloneCalls, 1);
    release(clone);
    release(source);
    EXPECT_EQ(g_destroyCalls, 2);
}

TEST_F(CloneTest, SurrenderRecordWithoutCopyFunctionIsSharedByData) {
    MyObj *source = makeClonable(1);
    int token = 5;
    // The members are the surrender function, its data, the copy function and the free function.
    // With the last two null, a record simply holds the caller's pointer.
    ZkSurrenderCallback callback{surrenderNever, &token, nullptr, nullptr};
    ASSERT_EQ(CorxSetObjectSurrender(source, &callback, 0, 0, 0), 0);

    ZkObject *clone = nullptr;
    ASSERT_EQ(ZkCloneObject(source, &clone), 0);
    const ZkSurrenderCtx *theirs = qbr::header(clone)->surrender;
    ASSERT_NE(theirs, nullptr);
    // The clone has a record of its own, yet both records point to the same token. Destroying one
    // object therefore does not affect the other's record.
    EXPECT_NE(theirs, source->header.surrender);
    EXPECT_EQ(theirs->ctx, ctx_);
    EXPECT_EQ(theirs->surrender, &surrenderNever);
    EXPECT_EQ(theirs->appData, &token);
    EXPECT_EQ(theirs->copy, nullptr);
    EXPECT_EQ(theirs->free, nullptr);
    release(clone);
    release(source);
    EXPECT_TRUE(g_freeCalls.empty());
}

TEST_F(CloneTest, SurrenderRecordWithCopyFunctionGetsAFreshCopy) {
    MyObj *source = makeClonable(1);
    int token = 77;
    ZkSurrenderCallback callback{surrenderNever, &token, copyToken, freeToken};
    ASSERT_EQ(CorxSetObjectSurrender(source, &callback, 0, 0, 0), 0);
    // Setting the record already calls the copy function once, so the source holds a copy and not
    // the address of the local token.
    ASSERT_EQ(g_copyCalls, 1);
    // Saved now because the records are freed with their objects, and the checks after the
    // releases still need the values.
    void *sourceCopy = source->header.surrender->appData;
    void **sourceAddress = &source->header.surrender->appData;

    ZkObject *clone = nullptr;
    ASSERT_EQ(ZkCloneObject(source, &clone), 0);
    EXPECT_EQ(g_copyCalls, 2);
    ZkSurrenderCtx *theirs = qbr::header(clone)->surrender;
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(theirs->surrender, &surrenderNever);
    EXPECT_EQ(theirs->copy, &copyToken);
    EXPECT_EQ(theirs->free, &freeToken);
    ASSERT_NE(theirs->appData, nullptr);
    EXPECT_NE(theirs->appData, sourceCopy);
    // The clone's data differs from both the source's copy and the original token, but holds the
    // same value, 77. This gives each object exactly one block to free.
    EXPECT_NE(theirs->appData, static_cast<void *>(&token));
    EXPECT_EQ(*static_cast<int *>(theirs->appData), 77);
    void *cloneCopy = theirs->appData;
    void **cloneAddress = &theirs->appData;

    // Releasing the clone frees just the clone's copy. The free function gets the address of the
    // appData field inside that record, and the source's copy is freed when the source goes.
    release(clone);
    ASSERT_EQ(g_freeCalls.size(), 1u);
    EXPECT_EQ(g_freeCalls[0].ctx, ctx_);
    EXPECT_EQ(g_freeCalls[0].address, cloneAddress);
    EXPECT_EQ(g_freeCalls[0].copy, cloneCopy);

    release(source);
    ASSERT_EQ(g_freeCalls.size(), 2u);
    EXPECT_EQ(g_freeCalls[1].address, sourceAddress);
    EXPECT_EQ(g_freeCalls[1].copy, sourceCopy);
}

TEST_F(CloneTest, SurrenderRecordIsCopiedOnlyBetweenCreatedObjects) {
    int token = 3;
    ZkSurrenderCallback callback{surrenderNever, &token, nullptr, nullptr};
    {
        SCOPED_TRACE("clone lacks 0x4000");
        MyObj *source = makeClonable(1);
        ASSERT_EQ(CorxSetObjectSurrender(source, &callback, 0, 0, 0), 0);
        g_cloneDropsCreated = true;
        ZkObject *clone = nullptr;
        // The missing flag is not an error: cloning succeeds and the clone simply has no surrender
        // record.
        EXPECT_EQ(ZkCloneObject(source, &clone), 0);
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(qbr::header(clone)->surrender, nullptr);
        g_cloneDropsCreated = false;
        release(clone);
        release(source);
    }
    {
        SCOPED_TRACE("source lacks 0x4000");
        MyObj *source = makeClonable(1);
        ASSERT_EQ(CorxSetObjectSurrender(source, &callback, 0, 0, 0), 0);
        // Cleared after the record was attached, so the source still has a record to copy and just
        // the flag decides that it is not copied.
        source->header.typeWord &= ~qbr::kFlagCreated;
        ZkObject *clone = nullptr;
        EXPECT_EQ(ZkCloneObject(source, &clone), 0);
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(qbr::header(clone)->surrender, nullptr);
        release(clone);
        release(source);
    }
}

TEST_F(CloneTest, FailingCopyOfTheSurrenderRecordIsPassedOn) {
    MyObj *source = makeClonable(1);
    int token = 9;
    ZkSurrenderCallback callback{surrenderNever, &token, copyToken, freeToken};
    ASSERT_EQ(CorxSetObjectSurrender(source, &callback, 0, 0, 0), 0);
    // The first copy call was made by CorxSetObjectSurrender above, so the second is the one made
    // while cloning.
    g_copyFailsOnCall = 2;
    clearErrors();
    ZkObject *clone = nullptr;
    EXPECT_EQ(ZkCloneObject(source, &clone), ZK_ERROR_INVALID_STATE);
    std::vector<Entry> entries = recorded();
    ASSERT_FALSE(entries.empty());
    // Just the last, outermost entry is checked, so entries recorded further down may change
    // without breaking this test.
    EXPECT_EQ(entries.back(), (Entry{ZK_ERROR_INVALID_STATE, "ZkCloneObject", false}));
    // A failed clone is destroyed, not handed to a caller who trusts the
    // status and would leak it.
    EXPECT_EQ(clone, nullptr);
    // This one call is for the half-made clone. The source is still alive, and its copy is the
    // single one freed below, because the clone did not get a copy.
    EXPECT_EQ(g_destroyCalls, 1);
    release(source);
    EXPECT_EQ(g_freeCalls.size(), 1u);
}

// ---------------------------------------------------------------------------
// Element list

std::vector<std::pair<int, void *>> elementsOf(const MyObj *object) {
    // Takes keys and data pointers in list order. The pointers still belong to the object, and the
    // list is walked without the lock, so this suits just tests with a single thread.
    std::vector<std::pair<int, void *>> out;
    for (const CorxElementNode *n = object->header.elements; n != nullptr; n = n->next)
        out.emplace_back(n->key, n->data);
    return out;
}

TEST_F(ObjectTest, ElementsKeepOrderAndASecondBlockReplacesTheFirstInPlace) {
    MyObj *object = make();
    const long liveStart = live();
    void *a = nullptr, *b = nullptr, *c = nullptr, *b2 = nullptr;
    ASSERT_EQ(ZkMalloc(ctx_, 4, ZK_MEM_FLAG_OWNED_COPY, &a), 0);
    ASSERT_EQ(ZkMalloc(ctx_, 4, ZK_MEM_FLAG_OWNED_COPY, &b), 0);
    ASSERT_EQ(ZkMalloc(ctx_, 4, ZK_MEM_FLAG_OWNED_COPY, &c), 0);
    ASSERT_EQ(ZkMalloc(ctx_, 4, ZK_MEM_FLAG_OWNED_COPY, &b2), 0);
    EXPECT_EQ(CorxLoadConvertedString(object, 10, a), 0);
    EXPECT_EQ(CorxLoadConvertedString(object, 20, b), 0);
    EXPECT_EQ(CorxLoadConvertedString(object, 30, c), 0);
    using List = std::vector<std::pair<int, void *>>;
    EXPECT_EQ(elementsOf(object), (List{{10, a}, {20, b}, {30, c}}));
    EXPECT_EQ(live(), liveStart + 4 + 3); // four blocks, three nodes

    // Nodes come from the memory table with flags 0x20.
    ZkU32 usable = 0, flags = 0;
    ctx_->memory->GetBufferInfo(object->header.elements, &usable, &flags);
    EXPECT_NE(flags & ZK_MEM_FLAG_OWNED_COPY, 0u);

    const long freesBefore = countingMemory().frees;
    CorxElementNode *middle = object->header.elements->next;
    // The key exists, so the library frees b and stores b2 in the same node. No node is allocated,
    // and the order of the list stays 10, 20, 30.
    EXPECT_EQ(CorxLoadConvertedString(object, 20, b2), 0);
    EXPECT_EQ(elementsOf(object), (List{{10, a}, {20, b2}, {30, c}}));
    EXPECT_EQ(object->header.elements->next, middle); // same node
    EXPECT_EQ(countingMemory().frees - freesBefore, 1); // the first block under 20
    // It was 4 blocks and 3 nodes. Freeing b leaves 3 and 3, and the object now owns all of them,
    // so the final release returns everything.
    EXPECT_EQ(live(), liveStart + 3 + 3);

    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
}

TEST_F(ObjectTest, AttachingTheSameBlockAgainKeepsIt) {
    // The block held under the key is the one offered: freeing "the block
    // held there" would leave the node pointing at freed memory.
    MyObj *object = make();
    void *block = nullptr;
    ASSERT_EQ(ZkMalloc(ctx_, 8, 0, &block), 0);
    // A known pattern, so that the check of the last byte below shows the block was not disturbed.
    std::memset(block, 0x42, 8);
    ASSERT_EQ(CorxLoadConvertedString(object, 5, block), 0);
    const long freesBefore = countingMemory().frees;
    EXPECT_EQ(CorxLoadConvertedString(object, 5, block), 0);
    EXPECT_EQ(countingMemory().frees, freesBefore);
    using List = std::vector<std::pair<int, void *>>;
    EXPECT_EQ(elementsOf(object), (List{{5, block}}));
    EXPECT_EQ(static_cast<unsigned char *>(block)[7], 0x42);
    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0); // frees it once
}

TEST_F(ObjectTest, AllocAndLoadStruct) {
    MyObj *object = make();
    const long liveStart = live();
    void *block = nullptr;
    // Allocates a zeroed block of 48 bytes and attaches it under key 7 in one step. The live count
    // rises by 2, one for the block and one for its node. The object owns the block, and the
    // caller just borrows the pointer.
    ASSERT_EQ(CorxAllocAndLoadStruct(object, 48, 7, &block), 0);
    ASSERT_NE(block, nullptr);
    ZkU32 usable = 0, flags = 0;
    ctx_->memory->GetBufferInfo(block, &usable, &flags);
    EXPECT_EQ(usable, 48u);
    EXPECT_NE(flags & ZK_MEM_FLAG_OWNED_COPY, 0u);
    for (ZkU32 i = 0; i < 48; ++i)
        ASSERT_EQ(static_cast<unsigned char *>(block)[i], 0) << i;
    using List = std::vector<std::pair<int, void *>>;
    EXPECT_EQ(elementsOf(object), (List{{7, block}}));
    EXPECT_EQ(live(), liveStart + 2);

    // Failure of the block's allocation.
    clearErrors();
    void *none = nullptr;
    // The block is allocated first and the node second, so + 1 fails the block here and + 2 below
    // fails the node.
    countingMemory().failAt = countingMemory().mallocCalls + 1;
    EXPECT_EQ(CorxAllocAndLoadStruct(object, 16, 8, &none), ZK_ERROR_MEMORY);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(live(), liveStart + 2);

    // Failure of the node's allocation: the block is freed again.
    countingMemory().failAt = countingMemory().mallocCalls + 2;
    EXPECT_EQ(CorxAllocAndLoadStruct(object, 16, 9, &none), ZK_ERROR_MEMORY);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(live(), liveStart + 2);
    EXPECT_EQ(elementsOf(object), (List{{7, block}}));

    // Attaching under a new key when the node cannot be allocated leaves the
    // caller's block to the caller.
    void *mine = nullptr;
    ASSERT_EQ(ZkMalloc(ctx_, 4, 0, &mine), 0);
    // Here the block already exists, so the next allocation is the node. That is why + 1 is right,
    // unlike the + 2 above.
    countingMemory().failAt = countingMemory().mallocCalls + 1;
    EXPECT_EQ(CorxLoadConvertedString(object, 11, mine), ZK_ERROR_MEMORY);
    EXPECT_EQ(elementsOf(object), (List{{7, block}}));
    // The failed call did not take ownership, so the test frees the block itself. After a
    // successful attachment this would free it twice.
    ZkFree(ctx_, &mine);

    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
}

TEST_F(ObjectTest, SharedObjectChangesItsElementsUnderTheToolkitLock) {
    MyObj *shared = make(0, kTemplateWord | qbr::kFlagShared);
    MyObj *plain = make();
    void *blocks[4] = {};
    for (void *&b : blocks)
        ASSERT_EQ(ZkMalloc(ctx_, 4, 0, &b), 0);

    long before = g_hooks.toolkitAcquires;
    // The shared flag decides about the lock: one acquire for the shared object and none for the
    // plain one, even though this context counts references atomically.
    EXPECT_EQ(CorxLoadConvertedString(shared, 1, blocks[0]), 0);
    EXPECT_EQ(g_hooks.toolkitAcquires - before, 1);
    before = g_hooks.toolkitAcquires;
    EXPECT_EQ(CorxLoadConvertedString(plain, 1, blocks[1]), 0);
    EXPECT_EQ(g_hooks.toolkitAcquires - before, 0);
    EXPECT_EQ(g_hooks.toolkitAcquires.load(), g_hooks.toolkitReleases.load());

    // The lock cannot be taken: the shared object refuses, the plain one
    // does not need it.
    g_hooks.lockFails = true;
    clearErrors();
    EXPECT_EQ(CorxLoadConvertedString(shared, 2, blocks[2]), ZK_ERROR_TOOLKIT_LOCK);
    EXPECT_EQ(recorded(), (std::vector<Entry>{{ZK_ERROR_TOOLKIT_LOCK, "CorxLoadConvertedString", false}}));
    EXPECT_EQ(elementsOf(shared).size(), 1u);
    EXPECT_EQ(CorxLoadConvertedString(plain, 2, blocks[3]), 0);
    g_hooks.lockFails = false;
    // Attaching this block was refused, so it still belongs to the test. The other three are freed
    // with the objects that hold them.
    ZkFree(ctx_, &blocks[2]);

    ZkObject *handle = shared;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    handle = plain;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
}

// ---------------------------------------------------------------------------
// Special list

struct CleanupCall {
    ZkLibCtx *ctx;
    void *data;
    // The number of frees made up to this cleanup. Comparing it with a starting value shows which
    // blocks had been freed by then, even those whose release runs no callback.
    long freesSoFar;
};
std::vector<CleanupCall> g_cleanups;
bool g_nodeWasZeroed = false;
ZkLibCtx *g_setupCtx = nullptr;
int g_setupCalls = 0;

int setupStoresInfo(ZkLibCtx *ctx, CorxSpecialNode *node, void *info) {
    ++g_setupCalls;
    g_setupCtx = ctx;
    // Checked before data is written below. A null next also shows that the node is not yet linked
    // into the list while its setup runs.
    g_nodeWasZeroed = node->cleanup == nullptr && node->data == nullptr && node->next == nullptr;
    node->data = info;
    return 0;
}
int setupNotNeeded(ZkLibCtx *, CorxSpecialNode *node, void *info) {
    ++g_setupCalls;
    node->data = info;
    // This status tells the library to drop the node. CorxLoadSpecial turns it into success for
    // its caller, with nothing attached.
    return ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED;
}
int setupFails(ZkLibCtx *, CorxSpecialNode *node, void *info) {
    ++g_setupCalls;
    // The node is filled in before failing, to show that a failed setup still leaves nothing
    // attached and that no cleanup runs for it.
    node->data = info;
    return ZK_ERROR_INVALID_STATE;
}
// Just records the call. The data are local ints of the tests, and the library frees the node
// itself after this returns.
void cleanupRecords(ZkLibCtx *ctx, CorxSpecialNode *node) {
    g_cleanups.push_back({ctx, node->data, countingMemory().frees.load()});
    g_events.push_back("special");
}

class SpecialTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        g_cleanups.clear();
        g_events.clear();
        g_freeCalls.clear();
        // The copy counters are reset here too, because the destruction test of this fixture also
        // attaches a surrender record.
        g_copyCalls = 0;
        g_copyFailsOnCall = 0;
        g_nodeWasZeroed = false;
        g_setupCtx = nullptr;
        g_setupCalls = 0;
    }
};

TEST_F(SpecialTest, SetupResults) {
    MyObj *object = make();
    const long liveStart = live();
    int a = 1, b = 2;

    struct Case {
        const char *name;
        CorxSpecialSetup setup;
        int expected;
        bool attached;
    };
    // The successful row comes last on purpose: the first two rows must leave the live count at
    // liveStart, which would no longer hold once a node is attached.
    const Case cases[] = {
        {"not needed (83)", setupNotNeeded, 0, false},
        {"fails", setupFails, ZK_ERROR_INVALID_STATE, false},
        {"succeeds", setupStoresInfo, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearErrors();
        g_setupCalls = 0;
        CorxSpecialNode *headBefore = object->header.specials;
        EXPECT_EQ(CorxLoadSpecial(object, c.setup, cleanupRecords, &a), c.expected);
        const std::vector<Entry> entries = recorded();
        EXPECT_EQ(g_setupCalls, 1);
        if (c.attached) {
            ASSERT_NE(object->header.specials, nullptr);
            EXPECT_EQ(object->header.specials->data, &a);
            EXPECT_EQ(object->header.specials->cleanup, &cleanupRecords);
            // A new node goes to the front and links to the former head.
            EXPECT_EQ(object->header.specials->next, headBefore);
            EXPECT_EQ(live(), liveStart + 1);
            EXPECT_TRUE(g_nodeWasZeroed);
            EXPECT_EQ(g_setupCtx, ctx_);
        } else {
            EXPECT_EQ(object->header.specials, headBefore);
            EXPECT_EQ(live(), liveStart);
        }
        if (c.expected != 0) {
            EXPECT_EQ(entries, (std::vector<Entry>{{ZkU32(c.expected), "CorxLoadSpecial", false}}));
        } else {
            EXPECT_TRUE(entries.empty());
        }
    }

    // The node cannot be allocated: the setup does not run.
    g_setupCalls = 0;
    countingMemory().failAt = countingMemory().mallocCalls + 1;
    // No new node was attached, so the live count stays at the one node left from the table, and
    // the data pointer b is not seen again.
    EXPECT_EQ(CorxLoadSpecial(object, setupStoresInfo, cleanupRecords, &b), ZK_ERROR_MEMORY);
    EXPECT_EQ(g_setupCalls, 0);
    EXPECT_EQ(live(), liveStart + 1);

    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    // One cleanup in total. The nodes dropped after a failed or unneeded setup did not get theirs
    // called.
    ASSERT_EQ(g_cleanups.size(), 1u);
    EXPECT_EQ(g_cleanups[0].data, &a);
}

TEST_F(SpecialTest, CleanupsRunNewestFirstAndANullCleanupIsSkipped) {
    MyObj *object = make();
    int a = 1, b = 2, c = 3;
    ASSERT_EQ(CorxLoadSpecial(object, setupStoresInfo, cleanupRecords, &a), 0);
    ASSERT_EQ(CorxLoadSpecial(object, setupStoresInfo, nullptr, &b), 0);
    ASSERT_EQ(CorxLoadSpecial(object, setupStoresInfo, cleanupRecords, &c), 0);
    std::vector<void *> order;
    for (CorxSpecialNode *n = object->header.specials; n != nullptr; n = n->next)
        order.push_back(n->data);
    // Nodes are added at the front, so the list runs opposite to the order of loading. The node
    // for b is linked like the others; its null cleanup just means that no call is made for it.
    EXPECT_EQ(order, (std::vector<void *>{&c, &b, &a}));

    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    ASSERT_EQ(g_cleanups.size(), 2u);
    EXPECT_EQ(g_cleanups[0].data, &c);
    EXPECT_EQ(g_cleanups[1].data, &a);
    EXPECT_EQ(g_cleanups[0].ctx, ctx_);
    EXPECT_EQ(g_cleanups[1].ctx, ctx_);
}

TEST_F(SpecialTest, DestructionFreesSurrenderThenElementsThenSpecials) {
    MyObj *object = make();
    int token = 1, a = 1, b = 2;
    ZkSurrenderCallback callback{surrenderNever, &token, copyToken, freeToken};
    ASSERT_EQ(CorxSetObjectSurrender(object, &callback, 0, 0, 0), 0);
    void *blocks[2] = {};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(CorxAllocAndLoadStruct(object, 8, i + 1, &blocks[i]), 0);
    ASSERT_EQ(CorxLoadSpecial(object, setupStoresInfo, cleanupRecords, &a), 0);
    ASSERT_EQ(CorxLoadSpecial(object, setupStoresInfo, cleanupRecords, &b), 0);

    const long liveBefore = live();
    // Read after live(), since that call clears the error record and any block freed by it would
    // otherwise be counted as part of the destruction.
    const long freesBefore = countingMemory().frees;
    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    // Elements run no callback and so do not appear in this list. Their place between surrender
    // and specials follows from the free counts: 6 frees have happened before the first cleanup,
    // and 4 of those are the element blocks and nodes.
    EXPECT_EQ(g_events, (std::vector<std::string>{"surrender", "special", "special"}));
    ASSERT_EQ(g_cleanups.size(), 2u);
    // Before the first cleanup: the copy (freed by the free function), the
    // record, and two blocks with their nodes.
    EXPECT_EQ(g_cleanups[0].freesSoFar - freesBefore, 1 + 1 + 4);
    // Each special node is freed after its cleanup.
    EXPECT_EQ(g_cleanups[1].freesSoFar - freesBefore, 1 + 1 + 4 + 1);
    // Then the second node and the object's block.
    EXPECT_EQ(liveBefore - live(), 1 + 1 + 4 + 2 + 1);
}

// ---------------------------------------------------------------------------
// Library context of an object; object state

TEST_F(ObjectTest, GetLibCtxFromObject) {
    alignas(16) unsigned char zeroed[sizeof(MyObj)] = {};
    MyObj *object = make();
    ZkLibCtx *found = nullptr;

    EXPECT_EQ(ZkGetLibCtxFromObject(nullptr, &found), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetLibCtxFromObject(object, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetLibCtxFromObject(zeroed, &found), ZK_ERROR_INVALID_OBJ);

    const ZkU32 refsBefore = ctxRefs();
    clearErrors();
    EXPECT_EQ(ZkGetLibCtxFromObject(object, &found), 0);
    EXPECT_EQ(found, ctx_);
    // The returned pointer is borrowed. No reference is taken, so the caller must not release it.
    EXPECT_EQ(ctxRefs(), refsBefore);
    EXPECT_TRUE(recorded().empty());

    found = nullptr;
    // A library context is itself an object, and it answers with its own address.
    EXPECT_EQ(ZkGetLibCtxFromObject(ctx_, &found), 0);
    EXPECT_EQ(found, ctx_);

    // A header whose context is missing or is not a context.
    MyObj *other = make();
    struct Case {
        const char *name;
        ZkLibCtx *ctx;
    };
    const Case cases[] = {
        {"NULL context", nullptr},
        {"an object that is not a context", reinterpret_cast<ZkLibCtx *>(other)},
        {"a zeroed block", reinterpret_cast<ZkLibCtx *>(zeroed)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The live object's context pointer is replaced and restored on each turn. It has to be
        // right again before the release, because destruction uses it to free the block and drop
        // the context reference.
        object->header.libCtx = c.ctx;
        EXPECT_EQ(ZkGetLibCtxFromObject(object, &found), ZK_ERROR_INVALID_LIB_CTX);
        object->header.libCtx = ctx_;
    }

    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
    handle = other;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
}

TEST_F(ObjectTest, ObjectStateIsUnimplemented) {
    MyObj *object = make();
    int state = 0;
    void *out = nullptr;
    clearErrors();
    EXPECT_EQ(ZkSetObjectState(object, &state), ZK_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(recorded(), (std::vector<Entry>{{ZK_ERROR_UNIMPLEMENTED, "ZkSetObjectState", true}}));
    clearErrors();
    EXPECT_EQ(ZkGetObjectState(object, &out), ZK_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(recorded(), (std::vector<Entry>{{ZK_ERROR_UNIMPLEMENTED, "ZkGetObjectState", true}}));
    // NULL arguments give the same answer, so these calls do not check their arguments first.
    EXPECT_EQ(ZkSetObjectState(nullptr, nullptr), ZK_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(ZkGetObjectState(nullptr, nullptr), ZK_ERROR_UNIMPLEMENTED);
    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
}

// ---------------------------------------------------------------------------
// Item and string copies

TEST_F(ObjectTest, CopyItemDataAlloc) {
    // Contains a zero byte at the start and values above 0x7F, so a copy that treated the data as
    // text would stop early and fail the comparison.
    unsigned char bytes[] = {0x00, 0x11, 0xFF, 0x80, 0x7F};
    unsigned char other[] = {1};
    struct Case {
        const char *name;
        bool nullSource;
        ZkItem source;
        bool nullDestination;
        bool destinationSet;
        ZkU32 flags;
        int terminator;
        int expected;
        bool copied;
    };
    // Three kinds of empty source, a NULL item, NULL data and length 0, all succeed with an empty
    // destination. With length 0 this holds even when a terminator is asked for, so no block of
    // one byte is allocated.
    const Case cases[] = {
        {"NULL destination", false, {bytes, 5}, true, false, 0, 0, ZK_ERROR_NULL_ARG, false},
        {"destination holds data", false, {bytes, 5}, false, true, 0, 0, ZK_ERROR_NON_NULL_ARG, false},
        {"NULL source", true, {}, false, false, 0, 0, 0, false},
        {"source data NULL", false, {nullptr, 5}, false, false, 0, 0, 0, false},
        {"source length 0", false, {bytes, 0}, false, false, 0, 1, 0, false},
        {"bytes", false, {bytes, 5}, false, false, 0, 0, 0, true},
        {"bytes with terminator", false, {bytes, 5}, false, false, 0, 1, 0, true},
        {"flags 0x20", false, {bytes, 3}, false, false, ZK_MEM_FLAG_OWNED_COPY, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearErrors();
        const long liveBefore = live();
        // The length 99 is junk on purpose: the empty cases have to write 0 over it and not just
        // leave it.
        ZkItem destination{c.destinationSet ? other : nullptr, 99};
        int status = CorxCopyItemDataAlloc(ctx_, c.flags, c.terminator, c.nullSource ? nullptr : &c.source,
                                           c.nullDestination ? nullptr : &destination);
        EXPECT_EQ(status, c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(recorded(), (std::vector<Entry>{{ZkU32(c.expected), "CorxCopyItemDataAlloc", true}}));
            EXPECT_EQ(live(), liveBefore);
            continue;
        }
        if (!c.copied) {
            EXPECT_EQ(destination.data, nullptr);
            EXPECT_EQ(destination.len, 0u);
            EXPECT_EQ(live(), liveBefore);
            continue;
        }
        ASSERT_NE(destination.data, nullptr);
        EXPECT_NE(destination.data, c.source.data);
        EXPECT_EQ(destination.len, c.source.len);
        EXPECT_EQ(std::memcmp(destination.data, c.source.data, c.source.len), 0);
        ZkU32 usable = 0, flags = 0;
        ctx_->memory->GetBufferInfo(destination.data, &usable, &flags);
        // The terminator adds a byte to the block but not to the length: 5 bytes with a terminator
        // give a block of 6 and a len of 5.
        EXPECT_EQ(usable, c.source.len + (c.terminator ? 1u : 0u));
        if (c.terminator) {
            EXPECT_EQ(destination.data[c.source.len], 0);
        }
        // The block carries the requested flags combined with the memory table's default flags.
        EXPECT_EQ(flags, c.flags | *ctx_->memory->defaultFlags);
        void *block = destination.data;
        ZkFree(ctx_, &block);
        EXPECT_EQ(live(), liveBefore);
    }

    // Allocation failure: the destination stays empty.
    ZkItem source{bytes, 5};
    ZkItem destination{nullptr, 99};
    countingMemory().failAt = countingMemory().mallocCalls + 1;
    // The length drops from 99 to 0 here as well, so after a failure the destination reads as an
    // empty item.
    EXPECT_EQ(CorxCopyItemDataAlloc(ctx_, 0, 1, &source, &destination), ZK_ERROR_MEMORY);
    EXPECT_EQ(destination.data, nullptr);
    EXPECT_EQ(destination.len, 0u);
}

TEST_F(ObjectTest, StrdupConvert) {
    // Covers the empty string, which still gets a block of one byte, and a UTF-8 string whose 3
    // characters take 5 bytes and so need a block of 6. Sizes are counted in bytes, not
    // characters.
    const char *strings[] = {"", "a", "hello, world", "\xC3\xA9t\xC3\xA9"};
    for (const char *s : strings) {
        SCOPED_TRACE(s);
        const long liveBefore = live();
        // A junk pointer that is not null. StrdupConvert overwrites its out pointer without
        // requiring it to be NULL, unlike ZkCloneObject and CorxCreateObject, which refuse one
        // that is set.
        char *copy = reinterpret_cast<char *>(0x1);
        ASSERT_EQ(StrdupConvert(s, &copy, ctx_), 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, s);
        EXPECT_STREQ(copy, s);
        ZkU32 usable = 0, flags = 0;
        ctx_->memory->GetBufferInfo(copy, &usable, &flags);
        EXPECT_EQ(usable, std::strlen(s) + 1);
        EXPECT_NE(flags & ZK_MEM_FLAG_OWNED_COPY, 0u);
        void *block = copy;
        ZkFree(ctx_, &block);
        EXPECT_EQ(live(), liveBefore);
    }

    char *copy = reinterpret_cast<char *>(0x1);
    countingMemory().failAt = countingMemory().mallocCalls + 1;
    EXPECT_EQ(StrdupConvert("abc", &copy, ctx_), ZK_ERROR_MEMORY);
    // The junk value is replaced by NULL on failure too, so a caller can test the pointer alone.
    EXPECT_EQ(copy, nullptr);
}

} // namespace
} // namespace object_test
