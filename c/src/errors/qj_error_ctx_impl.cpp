// qj_error_ctx_impl.cpp - the error context of Lumo library contexts.
//
// The toolkit's basic error context starts a thread's records afresh at each
// new failure.  The Lumo API promises more: the records of consecutive
// failing calls stay until a call succeeds (which clears them), so that the
// error text explains every failure since the last success.  This
// implementation differs from the basic one only there: a new failure adds
// its entries behind the ones already recorded.
//
// An out-of-memory status is recorded without allocating: it replaces the
// thread's entries by one entry kept inside the thread's first record and
// marks the record, and while the mark is set the logger adds nothing more.
// The basic context ends that state at the next new failure by clearing
// everything; here the out-of-memory entry is one of the failures to keep,
// so a new failure moves it into an ordinary entry array and lifts the mark.
// The logger records every status 3 by that allocation-free path, which
// replaces the thread's entries; the Lumo layer's own entries that pass an
// out-of-memory status on (a creation step's message) are appended here
// instead (qj_RecordOutOfMemoryStep).
#include <cstdint>
#include <cstring>

#include "c/src/errors/qj_error_text.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/errorctx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "c/src/errors/qj_error_ctx_impl";

// The out-of-memory entry of a marked record as the first entry of an
// ordinary array (its function name stays in the record's reserved buffer,
// which clearing never frees); the mark is lifted.  Without memory for the
// array the record stays marked and the new failure goes unrecorded, as it
// would have anyway.
int reopenAfterOutOfMemory(ZkErrorCtx *errorCtx, ZkErrorStack *first) {
    if (first->entries != &first->reservedEntry || first->entryCount != 1) {
        first->outOfMemory = 0; // nothing of its own to move
        return 0;
    }
    ZkMemoryCtx *memory = errorCtx->header.libCtx->memory;
    auto *entries = static_cast<ZkErrorStackEntry *>(qbr::tableAlloc(
        memory, sizeof(ZkErrorStackEntry), ZK_MEM_FLAG_OWNED_COPY, "qj_ErrorCtxImplLumo", __LINE__));
    if (entries == nullptr)
        return ZK_ERROR_MEMORY;
    std::memcpy(entries, &first->reservedEntry, sizeof(ZkErrorStackEntry));
    first->entries = entries;
    first->outOfMemory = 0;
    return 0;
}

int keepEarlierRecords(ZkErrorCtx *errorCtx) {
    ZkErrorStack *first = nullptr;
    const int status = CorxGetErrorCtxThreadLocalData(errorCtx, &first);
    if (status != 0)
        return status;
    if (first->errorCount == 0)
        first->errorCount = 1;
    if (first->outOfMemory != 0)
        return reopenAfterOutOfMemory(errorCtx, first);
    return 0;
}

// A copy of text in the table, or NULL (when text is NULL or the copy
// fails: the entry then goes without it).
char *copyOrNull(ZkMemoryCtx *memory, const char *text) {
    if (text == nullptr)
        return nullptr;
    return qbr::tableCopyText(memory, text, static_cast<std::uint32_t>(std::strlen(text)), "qj_RecordOutOfMemoryStep",
                              __LINE__);
}

} // namespace

void qj_RecordOutOfMemoryStep(ZkLibCtx *zk, const char *source, const char *function, ZkU32 location,
                              const char *description) {
    if (!qbr::isLibCtx(zk))
        return;
    auto *errorCtx = static_cast<ZkErrorCtx *>(CorxGetLibCtxInfo(zk, qbr::infoKey(qbr::InfoKey::ErrorCtx)));
    if (!qbr::isKind(errorCtx, qbr::ObjectKind::ErrorCtx))
        return;
    if (errorCtx->newError != keepEarlierRecords) {
        // Another error context keeps its own rules.
        CorxLogErrorInfo(zk, nullptr, ZK_ERROR_MEMORY, 0, 0, source, function, location, description);
        return;
    }
    ZkErrorStack *first = nullptr;
    if (CorxGetErrorCtxThreadLocalData(errorCtx, &first) != 0 || first == nullptr)
        return;
    if (keepEarlierRecords(errorCtx) != 0 || first->outOfMemory != 0)
        return;
    ZkMemoryCtx *memory = zk->memory;
    const std::uint32_t count = first->entryCount;
    if (count >= UINT32_MAX / sizeof(ZkErrorStackEntry) - 1)
        return;
    auto *entries = static_cast<ZkErrorStackEntry *>(
        qbr::tableAlloc(memory, static_cast<std::uint32_t>((count + 1) * sizeof(ZkErrorStackEntry)),
                        ZK_MEM_FLAG_OWNED_COPY, "qj_RecordOutOfMemoryStep", __LINE__));
    if (entries == nullptr)
        return;
    if (count != 0)
        std::memcpy(entries, first->entries, count * sizeof(ZkErrorStackEntry));
    ZkErrorStackEntry &entry = entries[count];
    std::memset(&entry, 0, sizeof entry);
    entry.status = ZK_ERROR_MEMORY;
    entry.location = location;
    entry.functionName = copyOrNull(memory, function);
    entry.sourceFile = copyOrNull(memory, source);
    entry.description = copyOrNull(memory, description);
    if (first->entries != &first->reservedEntry)
        qbr::tableFree(memory, first->entries);
    first->entries = entries;
    first->entryCount = count + 1;
}

int qj_ErrorCtxImplLumo(ZkErrorCtx **errorCtx, void *info, ZkU32 selector) {
    ZkErrorCtx *target = errorCtx != nullptr ? *errorCtx : nullptr;
    return qbr::Entry(kSource, "qj_ErrorCtxImplLumo")
        .check(selector == ZK_SEL_ERROR_CTX_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .notNull(target)
        .check(qbr::isKind(target, qbr::ObjectKind::ErrorCtx), ZK_ERROR_INVALID_ERROR_CTX)
        .run([&](qbr::ErrorSite &) {
            target->newError = keepEarlierRecords;
            target->statusText = CorxGetErrorAsASCIIString;
            return 0;
        });
}
