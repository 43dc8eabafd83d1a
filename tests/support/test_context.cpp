#include "support/test_context.h"

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include "quiblumo/zk_win32.h"
#endif

namespace qbr::test {

TestContext::TestContext(bool withErrors, ZkMemoryImpl memory) {
#ifdef _WIN32
    const ZkThreadImpl threads = ZkThreadImplWin32Multi;
#else
    const ZkThreadImpl threads = ZkThreadImplPThread;
#endif
    int status = ZkCreateLibCtx(memory, nullptr, threads, nullptr, &ctx_);
    if (status != 0)
        throw std::runtime_error("ZkCreateLibCtx: " + std::to_string(status));
    if (!withErrors)
        return;
    status = ZkCreateErrorCtx(ctx_, ZkErrorCtxImplBasic, nullptr, &errors_);
    if (status == 0)
        status = ZkSetLibCtxParam(ctx_, ZkLibCtxParamErrorCtx, errors_);
    if (status != 0)
        throw std::runtime_error("error context: " + std::to_string(status));
}

TestContext::~TestContext() {
    ZkDestroyErrorCtx(&errors_);
    ZkDestroyLibCtx(&ctx_);
}

ZkErrorStack *TestContext::lastError() const {
    ZkU32 count = 0;
    if (errors_ == nullptr || ZkGetErrorCtxCount(errors_, &count) != 0 || count == 0)
        return nullptr;
    ZkErrorStack *record = nullptr;
    return ZkGetErrorStack(errors_, count - 1, &record) == 0 ? record : nullptr;
}

std::vector<ZkU32> TestContext::lastStatuses() const {
    std::vector<ZkU32> statuses;
    if (ZkErrorStack *record = lastError())
        for (ZkU32 i = 0; i < record->entryCount; ++i)
            statuses.push_back(record->entries[i].status);
    return statuses;
}

std::vector<ZkErrorStackEntry> TestContext::lastEntries() const {
    std::vector<ZkErrorStackEntry> entries;
    if (ZkErrorStack *record = lastError())
        entries.assign(record->entries, record->entries + record->entryCount);
    return entries;
}

} // namespace qbr::test
