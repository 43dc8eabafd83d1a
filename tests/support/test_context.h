// test_context.h - a library context for a test, torn down at scope end.
#pragma once

#include <vector>

#include "quiblumo/quiblumo.h"

namespace qbr::test {

class TestContext {
public:
    // A context over the default providers (or the given memory provider),
    // with a basic error context loaded unless withErrors is false.
    explicit TestContext(bool withErrors = true, ZkMemoryImpl memory = ZkMemoryImplDefault);
    ~TestContext();
    TestContext(const TestContext &) = delete;
    TestContext &operator=(const TestContext &) = delete;

    ZkLibCtx *ctx() const { return ctx_; }
    ZkErrorCtx *errors() const { return errors_; }

    // The calling thread's current recorded error, or NULL.
    ZkErrorStack *lastError() const;
    // The statuses of the calling thread's current error, innermost first.
    std::vector<ZkU32> lastStatuses() const;
    // The entries of the calling thread's current error, innermost first
    // (their strings belong to the record).
    std::vector<ZkErrorStackEntry> lastEntries() const;

private:
    ZkLibCtx *ctx_ = nullptr;
    ZkErrorCtx *errors_ = nullptr;
};

} // namespace qbr::test
