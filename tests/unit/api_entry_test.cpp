// api_entry_test.cpp - the one entry path of the exported functions: checks
// in the order written, the first failure recorded once at its place, the
// body in the catch-all, out values cleared, and the failure hook.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "qbr-core/crypto/object/api_entry.h"
#include "quiblumo/zk_status.h"
#include "support/test_context.h"

namespace {

using qbr::test::TestContext;

constexpr const char *kSource = "tests/unit/api_entry_test";

// Counts the calls of the failure hook.
void countCall(void *counter) { ++*static_cast<int *>(counter); }

// Each row moves the first failure one step further along the chain, while the final rule would
// fail in all of them. A later status or a second entry would therefore show that the chain went
// on after a failure.
TEST(ApiEntry, TheFirstFailingCheckAnswersAndIsRecordedOnceAtItsPlace) {
    TestContext tc;
    int value = 0;
    int *none = nullptr;
    struct Case {
        const char *what;
        bool firstOk;
        int *pointer;
        bool thirdOk;
        int status;
        // Counting starts after context(): check() is 1, notNull() is 2 and rule() is 3.
        ZkU32 location; // the failing check's place, from the base
    } cases[] = {
        {"first check", false, &value, false, ZK_ERROR_INVALID_TYPE, 1},
        {"NULL pointer", true, none, false, ZK_ERROR_NULL_ARG, 2},
        {"last rule", true, &value, false, ZK_ERROR_INVALID_SET, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the entry of the row before would still be there and the count of one
        // below would not hold.
        ZkClearErrorCtx(tc.errors());
        bool bodyRan = false;
        bool ruleRan = false;
        // check() takes a bool worked out before the call, while rule() takes a callable, which
        // lets the chain put off its evaluation. The ruleRan flag tells whether it was called.
        const int status = qbr::Entry(kSource, "EntryUnderTest")
                               .context(tc.ctx())
                               .check(c.firstOk, ZK_ERROR_INVALID_TYPE)
                               .notNull(c.pointer)
                               .rule(
                                   [&] {
                                       ruleRan = true;
                                       return c.thirdOk;
                                   },
                                   ZK_ERROR_INVALID_SET)
                               .run([&](qbr::ErrorSite &) {
                                   bodyRan = true;
                                   return 0;
                               });
        EXPECT_EQ(status, c.status);
        EXPECT_FALSE(bodyRan);
        // A rule after a failed check is never evaluated.
        EXPECT_EQ(ruleRan, c.location == 3);
        const std::vector<ZkErrorStackEntry> entries = tc.lastEntries();
        // Fatal on purpose, because entries[0] is read next.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].status, static_cast<ZkU32>(c.status));
        EXPECT_EQ(entries[0].location, qbr::kLocationEntryCheck + c.location);
        EXPECT_STREQ(entries[0].functionName, "EntryUnderTest");
    }
}

TEST(ApiEntry, ContextChecksNullThenKind) {
    TestContext tc;
    // A non-null pointer to storage of another kind: it gets past the null check, so only the
    // check of the kind can refuse it.
    int notAContext[16] = {};
    EXPECT_EQ(qbr::Entry(kSource, "EntryUnderTest").context(nullptr).run([](qbr::ErrorSite &) { return 0; }),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(qbr::Entry(kSource, "EntryUnderTest")
                  .context(reinterpret_cast<ZkLibCtx *>(notAContext))
                  .run([](qbr::ErrorSite &) { return 0; }),
              ZK_ERROR_INVALID_LIB_CTX);
    // A body's own status comes back unchanged; 7 is no answer the chain gives in the other two
    // calls.
    EXPECT_EQ(qbr::Entry(kSource, "EntryUnderTest").context(tc.ctx()).run([](qbr::ErrorSite &) { return 7; }), 7);
}

// Both exceptions must come back as statuses, std::bad_alloc with one of its own, and a plain
// status must pass through as it is.
TEST(ApiEntry, TheBodyRunsInsideTheCatchAll) {
    TestContext tc;
    struct Case {
        const char *what;
        int kind; // 0 bad_alloc, 1 another exception, 2 a plain status
        int status;
    } cases[] = {
        {"allocation failure", 0, ZK_ERROR_MEMORY},
        {"another exception", 1, ZK_ERROR_GENERAL},
        {"a status", 2, ZK_ERROR_INVALID_SET},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The return type is written out because the body mixes throws with a returned status that
        // run() hands back as an int.
        const int status = qbr::Entry(kSource, "EntryUnderTest").context(tc.ctx()).run([&](qbr::ErrorSite &) -> int {
            if (c.kind == 0)
                throw std::bad_alloc();
            if (c.kind == 1)
                throw std::runtime_error("unexpected");
            return ZK_ERROR_INVALID_SET;
        });
        EXPECT_EQ(status, c.status);
    }
}

TEST(ApiEntry, EmptyPlaceAndClear) {
    TestContext tc;
    int value = 1;
    int *empty = nullptr;
    int *full = &value;
    // The argument is the address of a pointer, which gives three cases: no place at all, a place
    // that already holds a pointer, and a place that holds null. Only the last is accepted.
    auto run = [&](int **place) {
        return qbr::Entry(kSource, "EntryUnderTest").context(tc.ctx()).emptyPlace(place).run([](qbr::ErrorSite &) {
            return 0;
        });
    };
    EXPECT_EQ(run(nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(run(&full), ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(run(&empty), 0);

    // clear() empties the out value once the earlier checks passed, and it
    // stays empty when a later check fails.
    int out = 5;
    // The order of the chain decides the result: clear() stands before the failing check here and
    // behind it in the next chain, with the same status from both.
    EXPECT_EQ(qbr::Entry(kSource, "EntryUnderTest")
                  .context(tc.ctx())
                  .clear(&out)
                  .check(false, ZK_ERROR_INVALID_TYPE)
                  .run([](qbr::ErrorSite &) { return 0; }),
              ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(out, 0);
    // The first chain left 0 here, so a value other than 0 is needed again to tell untouched from
    // cleared.
    out = 5;
    EXPECT_EQ(qbr::Entry(kSource, "EntryUnderTest")
                  .check(false, ZK_ERROR_INVALID_TYPE)
                  .clear(&out)
                  .run([](qbr::ErrorSite &) { return 0; }),
              ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(out, 5); // an earlier check failed: untouched
}

TEST(ApiEntry, TheFailureHookRunsOnceOnAnyFailureAndNeverOnSuccess) {
    TestContext tc;
    struct Case {
        const char *what;
        bool checkOk;
        // The body is not reached in the row whose check fails, so its 0 there plays no part.
        int bodyAnswer; // -1: the body throws
        int status;
        int hookCalls;
    } cases[] = {
        {"success", true, 0, 0, 0},
        {"check fails", false, 0, ZK_ERROR_INVALID_TYPE, 1},
        {"body fails", true, ZK_ERROR_INVALID_SET, ZK_ERROR_INVALID_SET, 1},
        {"body throws", true, -1, ZK_ERROR_MEMORY, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A counter for each row, so that a hook called twice shows as 2 and is not mixed with
        // earlier rows.
        int calls = 0;
        // The hook is set first in the chain, ahead of the steps whose failure it must report.
        const int status = qbr::Entry(kSource, "EntryUnderTest")
                               .onFailure(countCall, &calls)
                               .context(tc.ctx())
                               .check(c.checkOk, ZK_ERROR_INVALID_TYPE)
                               .run([&](qbr::ErrorSite &) -> int {
                                   // The throw takes the catch-all path, which must call the hook
                                   // just as a returned error does.
                                   if (c.bodyAnswer < 0)
                                       throw std::bad_alloc();
                                   return c.bodyAnswer;
                               });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(calls, c.hookCalls);
    }
}

} // namespace
