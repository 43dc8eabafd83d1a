// lumo_context.h - a toolkit context set up as a Lumo library context sets up
// its error side (accumulating error context, the statuses never recorded,
// the per-thread error texts), behind a record with the Lumo head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "c/src/errors/qj_error_text.h"
#include "c/src/libctx_record.h"
#include "c/src/platform/libctx_platform.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/quiblumo.h"

namespace qbr::test {

class LumoContext {
public:
    explicit LumoContext(ZkMemoryImpl memory = ZkMemoryImplDefault) {
        int status = ZkCreateLibCtx(memory, nullptr, qx::platformThreads(), nullptr, &record_.zk);
        if (status != 0)
            throw std::runtime_error("ZkCreateLibCtx: " + std::to_string(status));
        ZkErrorCtx *errors = nullptr;
        ZkU32 excluded[] = {22, 538, 577, 579, 580};
        ZkExcludedErrorsInfo info{excluded, 5};
        status = ZkCreateErrorCtx(record_.zk, qj_ErrorCtxImplLumo, nullptr, &errors);
        if (status == 0)
            status = ZkSetErrorCtxParam(errors, ZkErrorCtxParamExcludedErrors, &info);
        if (status == 0)
            status = ZkSetLibCtxParam(record_.zk, ZkLibCtxParamErrorCtx, errors);
        ZkDestroyErrorCtx(&errors);
        if (status == 0)
            status = qj_CreateErrorTextKey(record_.zk);
        if (status != 0) {
            ZkDestroyLibCtx(&record_.zk);
            throw std::runtime_error("error side: " + std::to_string(status));
        }
    }
    ~LumoContext() { destroy(); }
    LumoContext(const LumoContext &) = delete;
    LumoContext &operator=(const LumoContext &) = delete;

    QjLibCtx *ctx() { return reinterpret_cast<QjLibCtx *>(&record_); }
    ZkLibCtx *zk() const { return record_.zk; }
    void destroy() {
        if (record_.zk != nullptr)
            ZkDestroyLibCtx(&record_.zk);
    }

private:
    // The head of a Lumo context's record, then the rest of it zero (ASCII
    // strings, no flags): the Lumo utilities read fields past the head, such
    // as the character set.
    struct Record {
        std::uint32_t magic = 0x38C0DAB7u;
        std::uint32_t typeId = 1;
        ZkLibCtx *zk = nullptr;
        unsigned char rest[sizeof(QjLibCtx) - sizeof(QjObjHeader)] = {};
    } record_;
    static_assert(sizeof(Record) == sizeof(QjLibCtx) && offsetof(Record, zk) == offsetof(QjObjHeader, owner));
};

} // namespace qbr::test
