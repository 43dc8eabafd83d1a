// qy_test_support.h - what the qy tests share: a context over the counting
// memory table, and a runner that fails each allocation of an operation in
// turn.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qbr-core/crypto/util/error_site.h"
#include "support/counting_memory.h"
#include "support/test_context.h"
#include "quiblumo/quiblumo.h"

namespace qytest {

// A field of the qy data files: "-" empty, NULL none; \s \t \n \r \\ \xHH.
inline std::optional<std::string> unescape(const std::string &field) {
    if (field == "NULL")
        return std::nullopt;
    if (field == "-")
        return std::string();
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out.push_back(field[i]);
            continue;
        }
        const char e = field[++i];
        switch (e) {
        case 's': out.push_back(' '); break;
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 'x':
            out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)));
            i += 2;
            break;
        default: out.push_back(e); break;
        }
    }
    return out;
}


// Brings the thread's error record to one shape (made by a failure, then
// cleared), so that the blocks it holds are the same at every baseline: an
// out-of-memory failure frees what a clear keeps.
inline void settleErrors(qbr::test::TestContext &context) {
    qbr::ErrorSite(context.ctx(), nullptr, "qytest", "qytestSettle").raise(ZK_ERROR_INVALID_INPUT, 1);
    ZkClearErrorCtx(context.errors());
}

inline ZkU32 errorCount(const qbr::test::TestContext &context) {
    ZkU32 count = 0;
    ZkGetErrorCtxCount(context.errors(), &count);
    return count;
}

// The error context keeps an out-of-memory failure as one entry naming the
// function where it arose (the callers that pass it on add nothing, and the
// record is complete once the logger runs again).  Completes it and checks:
// one new error of that one entry, from a qy or toolkit function when the
// attempt records, else the completion's own.
inline void checkMemoryRecord(qbr::test::TestContext &context, ZkU32 errorsBefore, bool recorded, long n) {
    // A status passed on after an out-of-memory record adds nothing to it;
    // with none pending it is recorded itself.
    qbr::ErrorSite(context.ctx(), nullptr, "qytest", "qytestCompletion").pass(ZK_ERROR_INVALID_INPUT, 1);
    const auto entries = context.lastEntries();
    if (!recorded) {
        for (const auto &entry : entries)
            EXPECT_NE(entry.status, static_cast<ZkU32>(ZK_ERROR_MEMORY)) << "allocation " << n;
        return;
    }
    EXPECT_EQ(errorCount(context), errorsBefore + 1) << "allocation " << n;
    ASSERT_EQ(entries.size(), 1u) << "allocation " << n;
    EXPECT_EQ(entries[0].status, static_cast<ZkU32>(ZK_ERROR_MEMORY)) << "allocation " << n;
    ASSERT_NE(entries[0].functionName, nullptr);
    EXPECT_NE(std::string(entries[0].functionName), "qytestCompletion") << "allocation " << n;
}

// For n = 1, 2, ... runs setup, then attempt with the n-th allocation after
// setup failing, until attempt succeeds without a failure.  A failed attempt
// must answer ZK_ERROR_MEMORY; check(status) then looks at what it left;
// cleanup frees everything, after which the table holds exactly the blocks it
// held before setup.  Returns how many allocations the attempt makes.
// recorded: whether a failed attempt records its ZK_ERROR_MEMORY (the list
// calls record nothing).
inline long eachAllocationFails(qbr::test::TestContext &context, const std::function<void()> &setup,
                                const std::function<int()> &attempt, const std::function<void(int)> &check,
                                const std::function<void()> &cleanup, bool recorded = true) {
    auto &memory = qbr::test::countingMemory();
    for (long n = 1; n < 100000; ++n) {
        settleErrors(context);
        const long baseline = memory.live.load();
        setup();
        const ZkU32 errorsBefore = errorCount(context);
        memory.failAt = memory.mallocCalls.load() + n;
        const int status = attempt();
        const bool failed = memory.mallocCalls.load() >= memory.failAt.load();
        memory.failAt = -1;
        if (!failed) {
            EXPECT_EQ(status, 0) << "allocation " << n;
            check(status);
            cleanup();
            settleErrors(context);
            EXPECT_EQ(memory.live.load(), baseline);
            return n - 1;
        }
        EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << n;
        checkMemoryRecord(context, errorsBefore, recorded, n);
        check(status);
        cleanup();
        settleErrors(context);
        EXPECT_EQ(memory.live.load(), baseline) << "allocation " << n;
    }
    ADD_FAILURE() << "the operation never succeeded";
    return -1;
}

// A context over the counting memory table whose thread error record
// already exists (it is made by the first failure and kept when cleared).
class CountingContext {
public:
    CountingContext() {
        qbr::test::countingMemory().reset();
        context_ = std::make_unique<qbr::test::TestContext>(true, qbr::test::countingMemoryImpl);
        settleErrors(*context_);
    }
    qbr::test::TestContext &context() { return *context_; }
    ZkLibCtx *ctx() const { return context_->ctx(); }

private:
    std::unique_ptr<qbr::test::TestContext> context_;
};

} // namespace qytest
