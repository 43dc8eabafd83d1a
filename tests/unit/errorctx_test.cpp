// errorctx_test.cpp - the error context, its per-thread records and the logger.
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qbr-core/crypto/object/errorctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace errorctx_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::countingMemory;
using qbr::test::TestContext;

// One source name for the helpers, so the tests can compare the sourceFile of an entry with it.
constexpr const char kTestSource[] = "tests/unit/errorctx_test";

// A failure chain three functions deep: the innermost raises, the other two
// pass the status on.
int innermost(ZkLibCtx *ctx, int status, const char *description) {
    // Raising marks the entry as new and is the only step in the chain that carries the
    // description. The locations 101, 202 and 303 differ so that each entry can be traced to its
    // function.
    const qbr::ErrorSite err(ctx, nullptr, kTestSource, "Innermost");
    return err.raise(status, 101, description);
}
int middle(ZkLibCtx *ctx, int status, const char *description) {
    const qbr::ErrorSite err(ctx, nullptr, kTestSource, "Middle");
    // The inner call is an argument of pass, so it has finished recording before this function
    // adds its own entry. That is what puts the innermost function first.
    return err.pass(innermost(ctx, status, description), 202);
}
// Returns the status it was given, so a test can check the recording and the return value with one
// call. One call leaves three entries when the status is recorded normally.
int outer(ZkLibCtx *ctx, int status, const char *description = nullptr) {
    const qbr::ErrorSite err(ctx, nullptr, kTestSource, "Outer");
    return err.pass(middle(ctx, status, description), 303);
}

// One function that passes a callee's status on.
int passOn(ZkLibCtx *ctx, int status, const char *function = "PassOn") {
    // Adds to the thread's current error, or starts one without the new flag if there is none.
    // After an out-of-memory failure, this call is also what completes the record.
    const qbr::ErrorSite err(ctx, nullptr, kTestSource, function);
    return err.pass(status, 404);
}

// Raises a fresh error with a single entry at location 505. The function name is a parameter so
// that tests can tell errors apart and try names of different lengths.
int raiseNamed(ZkLibCtx *ctx, int status, const char *function) {
    const qbr::ErrorSite err(ctx, nullptr, kTestSource, function);
    return err.raise(status, 505);
}

// Answers for the calling thread only. The start value is one no test expects, so a count left
// unwritten cannot pass for a real one.
ZkU32 countOf(ZkErrorCtx *errors) {
    ZkU32 count = 0xFFFFFFFFu;
    EXPECT_EQ(ZkGetErrorCtxCount(errors, &count), 0);
    return count;
}

// Building a std::string from a null pointer is undefined, so null becomes "(null)". Two missing
// texts then compare equal, and a missing text differs from an empty one.
std::string text(const char *value) { return value != nullptr ? value : "(null)"; }

// The info points into the vector, which is taken by value and lives until the call returns. Each
// call appends to the context's list and does not replace it.
int setExcluded(ZkErrorCtx *errors, std::vector<ZkU32> statuses) {
    ZkExcludedErrorsInfo info{statuses.data(), static_cast<ZkU32>(statuses.size())};
    return ZkSetErrorCtxParam(errors, ZkErrorCtxParamExcludedErrors, &info);
}

// A null answer means no list was ever set and becomes an empty vector. Otherwise the statuses are
// copied out, so the result does not depend on the context's storage after a later append.
std::vector<ZkU32> excludedOf(ZkErrorCtx *errors) {
    void *out = nullptr;
    EXPECT_EQ(ZkGetErrorCtxParam(errors, ZkErrorCtxParamExcludedErrors, &out), 0);
    const auto *info = static_cast<const ZkExcludedErrorsInfo *>(out);
    if (info == nullptr)
        return {};
    return std::vector<ZkU32>(info->statuses, info->statuses + info->count);
}

// A context over the counting memory provider; the counters start at zero.
struct CountingContext {
    // The context member is constructed before this body runs, so the reset leaves its creation
    // out of the counters. Tests using this type must compare live with a value read after
    // construction, not with zero.
    CountingContext() { countingMemory().reset(); }
    TestContext context{true, qbr::test::countingMemoryImpl};
};

TEST(ErrorCtx, CreatedContextIsASharedErrorContextObject) {
    TestContext tc;
    const std::uint32_t word = qbr::header(tc.errors())->typeWord;
    // The flag bits are masked off first, since they share the word with the type; the shared flag
    // is then checked by itself.
    EXPECT_EQ(word & ~qbr::kObjectFlagMask, 0x1486000Eu);
    EXPECT_NE(word & qbr::kFlagShared, 0u);
    EXPECT_EQ(qbr::header(tc.errors())->libCtx, tc.ctx());
}

TEST(ErrorCtx, ThreeLevelFailureIsOneRecordInnermostFirst) {
    TestContext tc;
    ASSERT_EQ(outer(tc.ctx(), ZK_ERROR_INVALID_INPUT, "byte 7 is not a digit"), ZK_ERROR_INVALID_INPUT);

    EXPECT_EQ(countOf(tc.errors()), 1u);
    ZkErrorStack *record = tc.lastError();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->entryCount, 3u);
    EXPECT_EQ(record->outOfMemory, 0u);

    struct Expected {
        const char *function;
        ZkU32 flags;
        ZkU32 location;
        const char *description;
    };
    // Ordered as the entries must be. Only the raising function has the new flag and the
    // description; the two that pass the status on have neither.
    const Expected expected[] = {
        {"Innermost", ZK_ERROR_FLAG_NEW, 101, "byte 7 is not a digit"},
        {"Middle", 0, 202, nullptr},
        {"Outer", 0, 303, nullptr},
    };
    for (ZkU32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ZkErrorStackEntry &entry = record->entries[i];
        // Each level repeats the same status, so an entry can be read without looking at its
        // neighbours.
        EXPECT_EQ(entry.status, static_cast<ZkU32>(ZK_ERROR_INVALID_INPUT));
        EXPECT_EQ(entry.errorType, 0u);
        EXPECT_EQ(entry.flags, expected[i].flags);
        EXPECT_EQ(entry.location, expected[i].location);
        EXPECT_EQ(text(entry.functionName), expected[i].function);
        EXPECT_EQ(text(entry.sourceFile), kTestSource);
        EXPECT_EQ(text(entry.message), "ZK_ERROR_INVALID_INPUT");
        EXPECT_EQ(text(entry.description), text(expected[i].description));
    }
}

TEST(ErrorCtx, EntriesHoldTheirOwnCopies) {
    TestContext tc;
    // Writable arrays, not literals, because the test overwrites them after the call.
    char function[] = "Volatile";
    char source[] = "qbr-core/volatile/source";
    char description[] = "original words";
    CorxLogErrorInfo(tc.ctx(), nullptr, ZK_ERROR_INVALID_KEY_LENGTH, 0, ZK_ERROR_FLAG_NEW, source, function, 9,
                     description);
    // Leaves the terminator in place, so an entry that had kept the caller's pointer would read
    // "xxxxxxxx" and fail the comparison instead of running past the end.
    std::memset(function, 'x', sizeof function - 1);
    std::memset(source, 'x', sizeof source - 1);
    std::memset(description, 'x', sizeof description - 1);

    ZkErrorStack *record = tc.lastError();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->entryCount, 1u);
    const ZkErrorStackEntry &entry = record->entries[0];
    EXPECT_EQ(text(entry.functionName), "Volatile");
    EXPECT_EQ(text(entry.sourceFile), "qbr-core/volatile/source");
    EXPECT_EQ(text(entry.description), "original words");
    EXPECT_EQ(entry.location, 9u);
}

TEST(ErrorCtx, NewErrorReplacesThePreviousOne) {
    TestContext tc;
    outer(tc.ctx(), ZK_ERROR_INVALID_INPUT);
    ASSERT_EQ(tc.lastStatuses().size(), 3u);

    // The raise runs first, as the argument, and discards the three old entries; passOn then adds
    // the second. The result is two entries, not five.
    passOn(tc.ctx(), raiseNamed(tc.ctx(), ZK_ERROR_NO_KEY, "Second"));
    EXPECT_EQ(countOf(tc.errors()), 1u);
    EXPECT_EQ(tc.lastStatuses(), (std::vector<ZkU32>{ZK_ERROR_NO_KEY, ZK_ERROR_NO_KEY}));
    EXPECT_EQ(text(tc.lastError()->entries[0].functionName), "Second");
    EXPECT_EQ(tc.lastError()->entries[0].flags, ZK_ERROR_FLAG_NEW);
}

// A status can arrive from code that recorded nothing. It still gets a record, but its first entry
// lacks the new flag, which tells it apart from a raised error.
TEST(ErrorCtx, PassingOnWithoutAnErrorStartsOne) {
    TestContext tc;
    EXPECT_EQ(countOf(tc.errors()), 0u);
    passOn(tc.ctx(), ZK_ERROR_INVALID_STATE);
    EXPECT_EQ(countOf(tc.errors()), 1u);
    ASSERT_EQ(tc.lastStatuses(), std::vector<ZkU32>{ZK_ERROR_INVALID_STATE});
    EXPECT_EQ(tc.lastError()->entries[0].flags, 0u);
}

TEST(ErrorCtx, ClearEmptiesTheThreadsRecord) {
    TestContext tc;
    outer(tc.ctx(), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(ZkClearErrorCtx(tc.errors()), 0);
    EXPECT_EQ(countOf(tc.errors()), 0u);
    ZkErrorStack *record = reinterpret_cast<ZkErrorStack *>(1);
    // With no errors held, index 0 is already out of range.
    EXPECT_EQ(ZkGetErrorStack(tc.errors(), 0, &record), ZK_ERROR_GET_INFO_UNAVAILABLE);
}

TEST(ErrorCtx, ExcludedListAppendsInOrder) {
    TestContext tc;
    // A new context has no exclusions, so the lists below consist only of what this test adds.
    EXPECT_TRUE(excludedOf(tc.errors()).empty());
    ASSERT_EQ(setExcluded(tc.errors(), {ZK_ERROR_BUFFER_TOO_SMALL}), 0);
    ASSERT_EQ(setExcluded(tc.errors(), {ZK_ERROR_ASYNC_DOWNLOAD, ZK_ERROR_DOWNLOAD_PENDING}), 0);
    EXPECT_EQ(excludedOf(tc.errors()),
              (std::vector<ZkU32>{ZK_ERROR_BUFFER_TOO_SMALL, ZK_ERROR_ASYNC_DOWNLOAD, ZK_ERROR_DOWNLOAD_PENDING}));
    // Neither sorted nor merged: a repeat is kept.
    ASSERT_EQ(setExcluded(tc.errors(), {ZK_ERROR_BUFFER_TOO_SMALL}), 0);
    EXPECT_EQ(excludedOf(tc.errors()).size(), 4u);
}

TEST(ErrorCtx, ExcludedStatusesAreNeverRecorded) {
    TestContext tc;
    ASSERT_EQ(setExcluded(tc.errors(), {ZK_ERROR_BUFFER_TOO_SMALL, ZK_ERROR_DOWNLOAD_PENDING}), 0);

    // On a thread without an error nothing starts one.
    EXPECT_EQ(outer(tc.ctx(), ZK_ERROR_BUFFER_TOO_SMALL), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(countOf(tc.errors()), 0u);

    // A real failure stays as it was, whether the excluded status arises
    // anew or is passed on.
    outer(tc.ctx(), ZK_ERROR_INVALID_INPUT);
    // What outer leaves for an ordinary failure: three entries with one status.
    const std::vector<ZkU32> real(3, ZK_ERROR_INVALID_INPUT);
    // A raise normally replaces the record. For an excluded status it must not, or a routine
    // answer would wipe out the failure the caller wants to read.
    EXPECT_EQ(raiseNamed(tc.ctx(), ZK_ERROR_DOWNLOAD_PENDING, "Pending"), ZK_ERROR_DOWNLOAD_PENDING);
    EXPECT_EQ(tc.lastStatuses(), real);
    EXPECT_EQ(passOn(tc.ctx(), ZK_ERROR_BUFFER_TOO_SMALL), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tc.lastStatuses(), real);
    EXPECT_EQ(countOf(tc.errors()), 1u);
}

TEST(ErrorCtx, MessageIsTheStatusName) {
    TestContext tc;
    struct Case {
        ZkU32 status;
        const char *name;
    };
    // Covers named statuses, one given by its number, and two values without a name, which share a
    // fixed text instead of leaving the message null.
    const Case cases[] = {
        {ZK_ERROR_GENERAL, "ZK_ERROR_GENERAL"},
        {ZK_ERROR_INVALID_ERROR_CTX, "ZK_ERROR_INVALID_ERROR_CTX"},
        {ZK_ERROR_UNKNOWN_BER, "ZK_ERROR_UNKNOWN_BER"},
        {1088, "ZK_ERROR_FIPS_ECDSA_PAIR_GEN"},
        {95, "Unknown Error"},
        {0xFFFFFFFFu, "Unknown Error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // Each raise replaces the error of the pass before, so the entry count stays 1 throughout.
        // The cast turns 0xFFFFFFFF into a negative int, and the lookup must still cope with it.
        raiseNamed(tc.ctx(), static_cast<int>(c.status), "Named");
        ZkErrorStack *record = tc.lastError();
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->entryCount, 1u);
        EXPECT_EQ(text(record->entries[0].message), c.name);
    }
}

TEST(ErrorCtx, NoTextFlagsSkipTheMessage) {
    TestContext tc;
    // The second word does not add the new flag explicitly, yet the entry count must be 1 in both
    // passes: an external error also starts a fresh record.
    const ZkU32 flagWords[] = {ZK_ERROR_FLAG_NEW | ZK_ERROR_FLAG_NO_TEXT, ZK_ERROR_FLAG_EXTERNAL};
    for (ZkU32 flags : flagWords) {
        SCOPED_TRACE(flags);
        CorxLogErrorInfo(tc.ctx(), nullptr, ZK_ERROR_FILE_OPEN, 2, flags, kTestSource, "OpenFile", 12, nullptr);
        ZkErrorStack *record = tc.lastError();
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->entryCount, 1u);
        // Only the message is left out; the function name, type and flags are still stored.
        EXPECT_EQ(record->entries[0].message, nullptr);
        EXPECT_EQ(record->entries[0].errorType, 2u);
        EXPECT_EQ(record->entries[0].flags, flags);
        EXPECT_EQ(text(record->entries[0].functionName), "OpenFile");
    }
    // raiseExternal is the usual way to get there.
    const qbr::ErrorSite err(tc.ctx(), nullptr, kTestSource, "ReadFile");
    // The 5 ends up in errorType, so the caller can keep the foreign error number beside the
    // library's own status.
    err.raiseExternal(ZK_ERROR_FILE_READ, 5, 13);
    ASSERT_EQ(tc.lastStatuses(), std::vector<ZkU32>{ZK_ERROR_FILE_READ});
    EXPECT_EQ(tc.lastError()->entries[0].message, nullptr);
    EXPECT_EQ(tc.lastError()->entries[0].errorType, 5u);
}

TEST(ErrorCtx, ContextIsTakenFromTheObject) {
    TestContext tc;
    // The error context is itself an object created in tc.ctx().
    CorxLogErrorInfo(nullptr, tc.errors(), ZK_ERROR_INVALID_STATE, 0, ZK_ERROR_FLAG_NEW, kTestSource, "ByObject", 1,
                     nullptr);
    ASSERT_EQ(tc.lastStatuses(), std::vector<ZkU32>{ZK_ERROR_INVALID_STATE});
    EXPECT_EQ(text(tc.lastError()->entries[0].functionName), "ByObject");
}

TEST(ErrorCtx, NothingIsRecordedWithoutAContext) {
    TestContext tc;
    outer(tc.ctx(), ZK_ERROR_INVALID_INPUT);
    const std::vector<ZkU32> before = tc.lastStatuses();

    // Neither a library context nor an object, or something that is not an
    // object at all.
    alignas(8) unsigned char notAnObject[sizeof(CorxObjectHeader)] = {};
    CorxLogErrorInfo(nullptr, nullptr, ZK_ERROR_GENERAL, 0, ZK_ERROR_FLAG_NEW, kTestSource, "Nowhere", 1, nullptr);
    CorxLogErrorInfo(nullptr, notAnObject, ZK_ERROR_GENERAL, 0, ZK_ERROR_FLAG_NEW, kTestSource, "Nowhere", 2,
                     nullptr);
    // Neither call may touch the existing record, although both carry the new flag that would
    // normally replace it.
    EXPECT_EQ(tc.lastStatuses(), before);
}

TEST(ErrorCtx, NothingIsRecordedWithoutALoadedErrorContext) {
    // The false argument creates the library context without an error context. Failures must still
    // return their status when there is nowhere to record them.
    TestContext tc(false);
    EXPECT_EQ(outer(tc.ctx(), ZK_ERROR_INVALID_INPUT), ZK_ERROR_INVALID_INPUT);

    // An error context that exists but is not loaded receives nothing.
    ZkErrorCtx *unloaded = nullptr;
    ASSERT_EQ(ZkCreateErrorCtx(tc.ctx(), ZkErrorCtxImplBasic, nullptr, &unloaded), 0);
    EXPECT_EQ(outer(tc.ctx(), ZK_ERROR_INVALID_INPUT), ZK_ERROR_INVALID_INPUT);
    // Creating an error context in a library context does not attach it; only the parameter call
    // below does.
    EXPECT_EQ(countOf(unloaded), 0u);

    // Loaded, then unloaded again: recording stops with it.
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamErrorCtx, unloaded), 0);
    outer(tc.ctx(), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(countOf(unloaded), 1u);
    // Cleared before unloading, so that the zero at the end can only mean that nothing was
    // recorded afterwards.
    ASSERT_EQ(ZkClearErrorCtx(unloaded), 0);
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamErrorCtx, nullptr), 0);
    outer(tc.ctx(), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(countOf(unloaded), 0u);
    EXPECT_EQ(ZkDestroyErrorCtx(&unloaded), 0);
    EXPECT_EQ(unloaded, nullptr);
}

// When memory has run out, recording must not ask for more. The test follows the malloc counter
// through the raise and the calls that pass the status on, and checks what the finished record
// holds.
TEST(ErrorCtx, OutOfMemoryIsRecordedWithoutAllocating) {
    CountingContext cc;
    TestContext &tc = cc.context;
    outer(tc.ctx(), ZK_ERROR_INVALID_INPUT); // an earlier error, replaced below

    // Longer than the 63 characters that are kept, so the stored name must be a shortened copy.
    const std::string longName(100, 'n');
    // Read after the earlier error and the long name are in place, so any further call belongs to
    // the out-of-memory path.
    const long callsBefore = countingMemory().mallocCalls.load();
    EXPECT_EQ(raiseNamed(tc.ctx(), ZK_ERROR_MEMORY, longName.c_str()), ZK_ERROR_MEMORY);
    EXPECT_EQ(countingMemory().mallocCalls.load(), callsBefore);

    // The error is complete only once the logger runs again on this thread.
    EXPECT_EQ(countOf(tc.errors()), 0u);
    ZkErrorStack *record = nullptr;
    EXPECT_EQ(ZkGetErrorStack(tc.errors(), 0, &record), ZK_ERROR_GET_INFO_UNAVAILABLE);

    // The callers that pass it on add nothing, and allocate nothing either.
    passOn(tc.ctx(), ZK_ERROR_MEMORY, "FirstCaller");
    // The first call completes the record and the second finds it complete. Both are needed to
    // show that neither adds an entry.
    passOn(tc.ctx(), ZK_ERROR_MEMORY, "SecondCaller");
    EXPECT_EQ(countingMemory().mallocCalls.load(), callsBefore);
    EXPECT_EQ(countOf(tc.errors()), 1u);
    ASSERT_EQ(ZkGetErrorStack(tc.errors(), 0, &record), 0);
    ASSERT_EQ(record->entryCount, 1u);
    // 3 is the value of a completed out-of-memory record; the failing-copy test below tells its
    // two outcomes apart by it.
    EXPECT_EQ(record->outOfMemory, 3u);
    const ZkErrorStackEntry &entry = record->entries[0];
    EXPECT_EQ(entry.status, static_cast<ZkU32>(ZK_ERROR_MEMORY));
    EXPECT_EQ(entry.flags, ZK_ERROR_FLAG_NEW);
    EXPECT_EQ(entry.location, 505u);
    EXPECT_EQ(text(entry.functionName), longName.substr(0, 63));
    // Message and source file stay null because storing them would need memory. Code that reads
    // such an entry must expect that.
    EXPECT_EQ(entry.message, nullptr);
    EXPECT_EQ(entry.sourceFile, nullptr);

    // Another status passed on does not disturb it either; a new error does.
    passOn(tc.ctx(), ZK_ERROR_INVALID_INPUT);
    // An ordinary passed-on status would normally append an entry, but an out-of-memory record
    // stays at one.
    EXPECT_EQ(tc.lastStatuses(), std::vector<ZkU32>{ZK_ERROR_MEMORY});
    outer(tc.ctx(), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(tc.lastStatuses(), std::vector<ZkU32>(3, ZK_ERROR_INVALID_INPUT));
    EXPECT_EQ(tc.lastError()->outOfMemory, 0u);
}

TEST(ErrorCtx, OutOfMemoryNameIsCutAtSixtyThreeCharacters) {
    TestContext tc;
    // Longest first, so that a shorter name must bring its own terminator.
    const std::size_t lengths[] = {200, 64, 63, 62, 1, 0};
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const std::string name(length, 'f');
        raiseNamed(tc.ctx(), ZK_ERROR_MEMORY, name.c_str());
        // Needed to complete the record; until the logger runs again, lastError has no finished
        // error to return.
        passOn(tc.ctx(), ZK_ERROR_MEMORY);
        ZkErrorStack *record = tc.lastError();
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->entryCount, 1u);
        EXPECT_EQ(text(record->entries[0].functionName), name.substr(0, 63));
    }
}

// Makes each allocation of one recording fail in turn.  A failing copy of a
// text must leave the thread with the single status-3 entry of the copy;
// any other failure just ends the recording.  Nothing may leak either way.
TEST(ErrorCtx, FailingCopyEndsAsOutOfMemoryRecord) {
    CountingContext cc;
    TestContext &tc = cc.context;
    ASSERT_EQ(countOf(tc.errors()), 0u); // the thread's record now exists

    int copyFailures = 0;
    int otherFailures = 0;
    // n picks which allocation of the recording fails. The bound of 32 only stops a runaway loop;
    // the break below is the normal way out.
    for (long n = 1; n < 32; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(ZkClearErrorCtx(tc.errors()), 0);
        // Both values are read after the clear, so each pass starts from the same empty record.
        const long liveBefore = countingMemory().live.load();
        const long callsBefore = countingMemory().mallocCalls.load();
        // The counter never goes back, so the target is relative to it: with 40 calls made, n = 3
        // fails the 43rd.
        countingMemory().failAt = callsBefore + n;
        // The caller gets its own status even when the recording fails; trouble in the logger must
        // not replace the original failure.
        EXPECT_EQ(innermost(tc.ctx(), ZK_ERROR_INVALID_INPUT, "with a description"), ZK_ERROR_INVALID_INPUT);
        countingMemory().failAt = -1;
        // The counter stopped short of the chosen call, so nothing failed in this pass. If a
        // recording needs 6 allocations, this happens first at n = 7.
        if (countingMemory().mallocCalls.load() < callsBefore + n)
            break; // the recording needed fewer allocations

        // Completes an out-of-memory record. In the other case it appends to what was stored or
        // starts a record, so at least one entry exists either way.
        passOn(tc.ctx(), ZK_ERROR_INVALID_INPUT, "Caller");
        ZkErrorStack *record = tc.lastError();
        ASSERT_NE(record, nullptr);
        ASSERT_GE(record->entryCount, 1u);
        if (record->outOfMemory == 3) {
            ++copyFailures;
            ASSERT_EQ(record->entryCount, 1u);
            EXPECT_EQ(record->entries[0].status, static_cast<ZkU32>(ZK_ERROR_MEMORY));
            // The entry names the copying helper, not "Innermost": the original error has given
            // way to the memory failure.
            EXPECT_EQ(text(record->entries[0].functionName), "StrdupConvert");
        } else {
            ++otherFailures;
            // How many entries survive depends on which allocation failed, so only the last one is
            // checked, which passOn added after failures were switched off.
            const ZkErrorStackEntry &last = record->entries[record->entryCount - 1];
            EXPECT_EQ(last.status, static_cast<ZkU32>(ZK_ERROR_INVALID_INPUT));
            EXPECT_EQ(text(last.functionName), "Caller");
        }
        ASSERT_EQ(ZkClearErrorCtx(tc.errors()), 0);
        // Measured after the clear, as liveBefore was, so a difference means a block lost by the
        // failed recording.
        EXPECT_EQ(countingMemory().live.load(), liveBefore);
    }
    // Four texts are copied (message, function, source, description); the
    // entries array and the status text are the other allocations.
    EXPECT_EQ(copyFailures, 4);
    EXPECT_GE(otherFailures, 2);
}

TEST(ErrorCtx, RecordsOfOneThreadAreNotSeenByAnother) {
    TestContext tc;
    outer(tc.ctx(), ZK_ERROR_INVALID_INPUT);

    std::vector<ZkU32> seenByThread;
    ZkU32 countBeforeByThread = 99;
    // The worker only fills local variables, and the main thread reads them after join, so no lock
    // is needed.
    std::thread worker([&] {
        // Counted before the worker records anything: the main thread's error is already there and
        // must not be visible here.
        countBeforeByThread = countOf(tc.errors());
        passOn(tc.ctx(), raiseNamed(tc.ctx(), ZK_ERROR_NO_KEY, "WorkerFailure"));
        seenByThread = tc.lastStatuses();
    });
    worker.join();

    EXPECT_EQ(countBeforeByThread, 0u);
    EXPECT_EQ(seenByThread, (std::vector<ZkU32>{ZK_ERROR_NO_KEY, ZK_ERROR_NO_KEY}));
    // The worker's raise would have replaced this error had the record been shared.
    EXPECT_EQ(tc.lastStatuses(), std::vector<ZkU32>(3, ZK_ERROR_INVALID_INPUT));
}

TEST(ErrorCtx, ThreadsRecordInParallel) {
    TestContext tc;
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    // Each thread writes only its own element, so the counters need no synchronisation. This would
    // not hold for a std::vector<bool>, whose elements share storage.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        workers.emplace_back([&, t] {
            // The statuses differ by thread, from ZK_ERROR_INVALID_INPUT up to that plus 5, so an
            // entry written to another thread's record is noticed.
            const int status = ZK_ERROR_INVALID_INPUT + t; // a status per thread
            for (int round = 0; round < kRounds; ++round) {
                outer(tc.ctx(), status);
                const std::vector<ZkU32> statuses = tc.lastStatuses();
                if (statuses != std::vector<ZkU32>(3, static_cast<ZkU32>(status)))
                    ++failures[t];
                // Clearing in rounds 0, 3, 6 and so on makes some recordings start from an empty
                // record and others replace an earlier one.
                if (round % 3 == 0)
                    ZkClearErrorCtx(tc.errors());
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

TEST(ErrorCtx, ThreadsRecordIsFreedWhenTheThreadEnds) {
    CountingContext cc;
    TestContext &tc = cc.context;
    // Taken before the worker starts, so the worker's record and its texts must all be gone by the
    // time the thread has been joined.
    const long liveBefore = countingMemory().live.load();

    std::thread worker([&] {
        outer(tc.ctx(), ZK_ERROR_INVALID_INPUT, "a description too");
        passOn(tc.ctx(), ZK_ERROR_INVALID_INPUT);
    });
    worker.join();
    EXPECT_EQ(countingMemory().live.load(), liveBefore);

    // Also when the thread ended in the out-of-memory state.
    std::thread oomWorker([&] {
        // No clear is made here: the end of the thread alone has to release the record.
        raiseNamed(tc.ctx(), ZK_ERROR_MEMORY, "Exhausted");
        passOn(tc.ctx(), ZK_ERROR_MEMORY);
    });
    oomWorker.join();
    EXPECT_EQ(countingMemory().live.load(), liveBefore);
}

TEST(ErrorCtx, DestroyingTheContextFreesEverything) {
    // Reset before the context exists, unlike in CountingContext, so zero at the end accounts for
    // everything from creation onwards.
    countingMemory().reset();
    {
        TestContext tc(true, qbr::test::countingMemoryImpl);
        // The excluded list and the uncleared error give the context extra blocks of its own,
        // which destruction must release without a prior clear.
        ASSERT_EQ(setExcluded(tc.errors(), {ZK_ERROR_BUFFER_TOO_SMALL}), 0);
        outer(tc.ctx(), ZK_ERROR_INVALID_INPUT, "left behind");
    }
    EXPECT_EQ(countingMemory().live.load(), 0);
    EXPECT_EQ(countingMemory().tablesLive.load(), 0);
}

// The thread has never recorded, so there may be no record for it yet. The question must still get
// a plain status; -1 would show that the worker never stored one.
TEST(ErrorCtx, GetErrorStackOnAFreshThreadAnswers15) {
    TestContext tc;
    int status = -1;
    std::thread worker([&] {
        ZkErrorStack *record = nullptr;
        status = ZkGetErrorStack(tc.errors(), 0, &record);
    });
    worker.join();
    EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);
}

// A stand-in implementation that fails, to see the half-made context go.
int failingImpl(ZkErrorCtx **, void *, ZkU32) { return ZK_ERROR_INVALID_IMPL; }

TEST(ErrorCtx, CreateFailuresLeaveNothingBehind) {
    CountingContext cc;
    TestContext &tc = cc.context;
    const long liveBefore = countingMemory().live.load();

    ZkErrorCtx *made = nullptr;
    EXPECT_EQ(ZkCreateErrorCtx(tc.ctx(), nullptr, nullptr, &made), ZK_ERROR_NO_IMPL);
    EXPECT_EQ(ZkCreateErrorCtx(tc.ctx(), failingImpl, nullptr, &made), ZK_ERROR_INVALID_IMPL);
    EXPECT_EQ(made, nullptr);
    int marker = 2;
    EXPECT_EQ(ZkCreateErrorCtx(tc.ctx(), ZkErrorCtxImplBasic, &marker, &made), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(made, nullptr);
    // One comparison covers all three failed attempts, each of which may have allocated before
    // giving up.
    EXPECT_EQ(countingMemory().live.load(), liveBefore);
}

TEST(ErrorCtx, ApiStatuses) {
    TestContext tc;
    ZkErrorCtx *errors = tc.errors();
    // A library context is an object, but not an error context.
    auto *wrongKind = reinterpret_cast<ZkErrorCtx *>(tc.ctx());
    ZkErrorCtx *nullCtx = nullptr;
    // Destroy takes the address of a pointer, so the wrong object needs a variable of its own,
    // which is checked afterwards.
    ZkErrorCtx *wrongHolder = wrongKind;
    // Claims one status but gives no array, so the pointer must be checked before the count is
    // used.
    ZkExcludedErrorsInfo noStatuses{nullptr, 1};
    ZkU32 count = 0;
    ZkErrorStack *record = nullptr;
    void *out = nullptr;

    // The API records nothing itself: this error must survive every call.
    outer(tc.ctx(), ZK_ERROR_INVALID_INPUT);
    // One error is held from here on, so index 1 in the table is the first that is out of range.
    const std::vector<ZkU32> recorded = tc.lastStatuses();

    struct Case {
        const char *what;
        int status;
        int expected;
    };
    // The calls run in order while this array is initialised, and the loop below only compares
    // their results. Two parameter and implementation functions are called directly where a row
    // needs a selector that the ordinary calls do not let it choose.
    const Case cases[] = {
        {"create without implementation", ZkCreateErrorCtx(tc.ctx(), nullptr, nullptr, &nullCtx), ZK_ERROR_NO_IMPL},
        {"destroy NULL pointer", ZkDestroyErrorCtx(nullptr), 0},
        {"destroy NULL context", ZkDestroyErrorCtx(&nullCtx), 0},
        {"destroy wrong kind", ZkDestroyErrorCtx(&wrongHolder), ZK_ERROR_INVALID_ERROR_CTX},
        {"set NULL context", ZkSetErrorCtxParam(nullptr, ZkErrorCtxParamExcludedErrors, nullptr), ZK_ERROR_NULL_ARG},
        {"set NULL function", ZkSetErrorCtxParam(errors, nullptr, nullptr), ZK_ERROR_NULL_ARG},
        {"set wrong kind", ZkSetErrorCtxParam(wrongKind, ZkErrorCtxParamExcludedErrors, nullptr),
         ZK_ERROR_INVALID_ERROR_CTX},
        {"set excluded without info", ZkSetErrorCtxParam(errors, ZkErrorCtxParamExcludedErrors, nullptr),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"set excluded without statuses", ZkSetErrorCtxParam(errors, ZkErrorCtxParamExcludedErrors, &noStatuses),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"excluded other selector", ZkErrorCtxParamExcludedErrors(errors, &noStatuses, 333), ZK_ERROR_INVALID_TYPE},
        {"get NULL context", ZkGetErrorCtxParam(nullptr, ZkErrorCtxParamExcludedErrors, &out), ZK_ERROR_NULL_ARG},
        {"get NULL function", ZkGetErrorCtxParam(errors, nullptr, &out), ZK_ERROR_NULL_ARG},
        {"get NULL out", ZkGetErrorCtxParam(errors, ZkErrorCtxParamExcludedErrors, nullptr), ZK_ERROR_NULL_ARG},
        {"get wrong kind", ZkGetErrorCtxParam(wrongKind, ZkErrorCtxParamExcludedErrors, &out),
         ZK_ERROR_INVALID_ERROR_CTX},
        {"stack NULL context", ZkGetErrorStack(nullptr, 0, &record), ZK_ERROR_NULL_ARG},
        {"stack NULL out", ZkGetErrorStack(errors, 0, nullptr), ZK_ERROR_NULL_ARG},
        {"stack wrong kind", ZkGetErrorStack(wrongKind, 0, &record), ZK_ERROR_INVALID_ERROR_CTX},
        {"stack beyond the errors", ZkGetErrorStack(errors, 1, &record), ZK_ERROR_GET_INFO_UNAVAILABLE},
        {"count NULL context", ZkGetErrorCtxCount(nullptr, &count), ZK_ERROR_NULL_ARG},
        {"count NULL out", ZkGetErrorCtxCount(errors, nullptr), ZK_ERROR_NULL_ARG},
        {"count wrong kind", ZkGetErrorCtxCount(wrongKind, &count), ZK_ERROR_INVALID_ERROR_CTX},
        {"clear NULL", ZkClearErrorCtx(nullptr), 0},
        {"clear wrong kind", ZkClearErrorCtx(wrongKind), 0},
        {"basic with info", ZkErrorCtxImplBasic(&errors, &count, ZK_SEL_ERROR_CTX_PARAM_SET),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"basic with get selector", ZkErrorCtxImplBasic(&errors, nullptr, ZK_SEL_ERROR_CTX_PARAM_GET),
         ZK_ERROR_INVALID_TYPE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.status, c.expected) << c.what;

    EXPECT_EQ(wrongHolder, wrongKind); // a refused destroy keeps the pointer
    EXPECT_EQ(tc.lastStatuses(), recorded);
    EXPECT_TRUE(excludedOf(errors).empty()); // the refused sets changed nothing
}

TEST(ErrorCtx, DestroyClearsThePointerAndOtherReferencesKeepTheContext) {
    TestContext tc(false);
    ZkErrorCtx *errors = nullptr;
    ASSERT_EQ(ZkCreateErrorCtx(tc.ctx(), ZkErrorCtxImplBasic, nullptr, &errors), 0);
    // A second pointer to the same context. The acquire that follows gives it a reference of its
    // own, so destroying through errors gives up only one of the two.
    ZkErrorCtx *held = errors;
    ASSERT_EQ(ZkAcquireObjectReference(held), 0);
    EXPECT_EQ(ZkDestroyErrorCtx(&errors), 0);
    EXPECT_EQ(errors, nullptr);

    // Still usable through the remaining reference.
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamErrorCtx, held), 0);
    outer(tc.ctx(), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(countOf(held), 1u);
    // Unloaded before the last destroy, so the library context no longer uses the context when the
    // test gives up its remaining reference.
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamErrorCtx, nullptr), 0);
    EXPECT_EQ(ZkDestroyErrorCtx(&held), 0);
}

} // namespace
} // namespace errorctx_test
