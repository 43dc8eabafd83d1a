// errorctx.cpp - the error context: per-thread error records and their API.
//
// Each thread reaches its own chain of ZkErrorStack records through the
// context's thread-local key, so recording and reading need no lock.  The
// functions here record nothing themselves: they are what the application
// uses to read the records, and a failure of theirs would overwrite the very
// error being read.
//
// A deleted thread-local key runs no destructors for the values other
// threads still hold, so every first record is also listed with the context
// that made it: a thread's end frees its own and removes it from the list,
// and the context's destruction frees those of threads that outlive it.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/errorctx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::ObjectKind;

constexpr const char kSource[] = "qbr-core/crypto/object/errorctx";

ZkMemoryCtx *memoryOf(ZkErrorCtx *errorCtx) { return qbr::memoryOf(errorCtx); }
ZkThreadCtx *threadsOf(ZkErrorCtx *errorCtx) { return qbr::header(errorCtx)->libCtx->threads; }

bool isErrorCtx(const ZkErrorCtx *errorCtx) { return qbr::isKind(errorCtx, qbr::ObjectKind::ErrorCtx); }

void freeEntryStrings(ZkErrorStack *record, ZkErrorStackEntry &entry, ZkMemoryCtx *memory) {
    qbr::tableFree(memory, entry.message);
    if (entry.functionName != record->reservedName)
        qbr::tableFree(memory, entry.functionName);
    qbr::tableFree(memory, entry.description);
    qbr::tableFree(memory, entry.sourceFile);
}

// Frees a whole chain: its entries, the records behind the first, the first.
void freeThreadRecords(ZkErrorStack *first, ZkMemoryCtx *memory) {
    CorxClearThreadErrors(first, memory);
    ZkErrorStack *record = first->next;
    while (record != nullptr) {
        ZkErrorStack *next = record->next;
        qbr::tableFree(memory, record);
        record = next;
    }
    qbr::tableFree(memory, first);
}

// Every thread's first record, with the context that made it.  Never
// destroyed: thread ends may come after static destructors have run.
struct RecordList {
    std::mutex mutex;
    std::unordered_map<ZkErrorStack *, ZkErrorCtx *> owner;
};

RecordList &recordList() {
    static RecordList *const list = new RecordList;
    return *list;
}

// Removes first from the list; false when it was not listed.
bool delistRecord(ZkErrorStack *first) {
    RecordList &list = recordList();
    std::lock_guard<std::mutex> hold(list.mutex);
    return list.owner.erase(first) != 0;
}

// Takes every record errorCtx made off the list and frees them.
void freeListedRecords(ZkErrorCtx *errorCtx) {
    std::vector<ZkErrorStack *> mine;
    {
        RecordList &list = recordList();
        std::lock_guard<std::mutex> hold(list.mutex);
        for (auto it = list.owner.begin(); it != list.owner.end();) {
            if (it->second == errorCtx) {
                // Freed below, outside the lock; one the list of them
                // cannot take is freed at once.
                try {
                    mine.push_back(it->first);
                } catch (const std::bad_alloc &) {
                    freeThreadRecords(it->first, memoryOf(errorCtx));
                }
                it = list.owner.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (ZkErrorStack *first : mine)
        freeThreadRecords(first, memoryOf(errorCtx));
}

// The first failure of a sequence of steps that all have to run.
void keepFirstFailure(int &status, int stepStatus) {
    if (status == 0)
        status = stepStatus;
}

// Releases the thread-local side of the context: the calling thread's
// records and the key.  Records of other threads that are still running are
// not visited: once the key is gone their thread-end destructors no longer
// run, so an application destroys the error context after its workers end.
int releaseThreadData(ZkErrorCtx *errorCtx) {
    if (errorCtx->key == nullptr)
        return 0;
    ZkThreadCtx *threads = threadsOf(errorCtx);
    int status = 0;
    keepFirstFailure(status, threads->SetThreadLocalData(threads, nullptr, errorCtx->key, nullptr));
    const int deleted = threads->DestroyThreadLocalKey(threads, nullptr, &errorCtx->key);
    keepFirstFailure(status, deleted);
    // Once the key is gone no thread end frees a record of this context any
    // more (the provider waits for those already under way): the calling
    // thread's and those of threads still running are freed here.  Should
    // the key stay, so do they, since it still points at them.
    if (deleted == 0)
        freeListedRecords(errorCtx);
    errorCtx->key = nullptr;
    return status;
}

// Appends info's statuses to the context's list (never sorted or merged).
int appendExcluded(ZkErrorCtx *errorCtx, const ZkExcludedErrorsInfo *info) {
    if (info == nullptr || info->statuses == nullptr)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    const std::uint32_t oldCount = errorCtx->excluded.count;
    const std::uint32_t maxCount = UINT32_MAX / sizeof(std::uint32_t);
    if (info->count > maxCount - oldCount)
        return ZK_ERROR_MEMORY;
    const std::uint32_t count = oldCount + info->count;
    ZkMemoryCtx *memory = memoryOf(errorCtx);
    auto *statuses = static_cast<std::uint32_t *>(qbr::tableAlloc(
        memory, count * static_cast<std::uint32_t>(sizeof(std::uint32_t)), ZK_MEM_FLAG_NONE,
        "ZkErrorCtxParamExcludedErrors", __LINE__));
    if (statuses == nullptr)
        return ZK_ERROR_MEMORY;
    const auto width = static_cast<std::uint32_t>(sizeof(std::uint32_t));
    memory->Memcpy(statuses, errorCtx->excluded.statuses, oldCount * width, memory);
    memory->Memcpy(statuses + oldCount, info->statuses, info->count * width, memory);
    qbr::tableFree(memory, errorCtx->excluded.statuses);
    errorCtx->excluded.statuses = statuses;
    errorCtx->excluded.count = count;
    return 0;
}

} // namespace

int CorxGetErrorCtxThreadLocalData(ZkErrorCtx *errorCtx, ZkErrorStack **record) {
    *record = nullptr;
    ZkThreadCtx *threads = threadsOf(errorCtx);
    void *value = nullptr;
    int status = threads->GetThreadLocalData(threads, errorCtx->key, &value);
    if (status != 0)
        return status;
    if (value != nullptr) {
        *record = static_cast<ZkErrorStack *>(value);
        return 0;
    }
    ZkMemoryCtx *memory = memoryOf(errorCtx);
    auto *first = static_cast<ZkErrorStack *>(qbr::tableAlloc(memory, sizeof(ZkErrorStack), ZK_MEM_FLAG_OWNED_COPY,
                                                              "CorxGetErrorCtxThreadLocalData", __LINE__));
    if (first == nullptr)
        return ZK_ERROR_MEMORY;
    memory->Memset(first, 0, sizeof(ZkErrorStack), memory);
    try {
        RecordList &list = recordList();
        std::lock_guard<std::mutex> hold(list.mutex);
        list.owner.emplace(first, errorCtx);
    } catch (const std::bad_alloc &) {
        qbr::tableFree(memory, first);
        return ZK_ERROR_MEMORY;
    }
    status = threads->SetThreadLocalData(threads, nullptr, errorCtx->key, first);
    if (status != 0) {
        delistRecord(first);
        qbr::tableFree(memory, first);
        return status;
    }
    *record = first;
    return 0;
}

void CorxClearThreadErrors(ZkErrorStack *first, ZkMemoryCtx *memory) {
    for (ZkErrorStack *record = first; record != nullptr; record = record->next) {
        for (std::uint32_t i = 0; i < record->entryCount; ++i)
            freeEntryStrings(record, record->entries[i], memory);
        if (record->entries != &record->reservedEntry)
            qbr::tableFree(memory, record->entries);
        record->outOfMemory = 0;
        record->entryCount = 0;
        record->entries = nullptr;
    }
    first->errorCount = 0;
}

int CorxBasicErrorCtxNewError(ZkErrorCtx *errorCtx) {
    ZkErrorStack *first = nullptr;
    int status = CorxGetErrorCtxThreadLocalData(errorCtx, &first);
    if (status != 0)
        return status;
    CorxClearThreadErrors(first, memoryOf(errorCtx));
    first->errorCount = 1;
    return 0;
}

int CorxErrorCtxThreadDataDestroy(ZkThreadCtx *threads, void *first) {
    // A record no longer listed was freed with its context.
    if (threads != nullptr && first != nullptr && delistRecord(static_cast<ZkErrorStack *>(first)))
        freeThreadRecords(static_cast<ZkErrorStack *>(first), threads->memory);
    return 0;
}

int CorxDestroyErrorCtx(ZkObject **object) {
    if (object == nullptr || *object == nullptr)
        return 0;
    auto *errorCtx = static_cast<ZkErrorCtx *>(*object);
    int status = releaseThreadData(errorCtx);
    qbr::tableFree(memoryOf(errorCtx), errorCtx->excluded.statuses);
    errorCtx->excluded.statuses = nullptr;
    errorCtx->excluded.count = 0;
    if (errorCtx->implDestroy != nullptr)
        errorCtx->implDestroy(errorCtx, errorCtx->implCtx);
    errorCtx->implCtx = nullptr;
    errorCtx->implDestroy = nullptr;
    errorCtx->newError = nullptr;
    keepFirstFailure(status, CorxDestroyObject(object));
    return status;
}

extern "C" ZK_EXPORT int ZkCreateErrorCtx(ZkLibCtx *ctx, ZkErrorCtxImpl impl, void *info, ZkErrorCtx **errorCtx) {
    // The statuses are handed back unrecorded: the error context is the
    // recorder.  A missing implementation is refused before anything else.
    return qbr::Entry(kSource, "ZkCreateErrorCtx")
        .check(impl != nullptr, ZK_ERROR_NO_IMPL)
        .recordInto(ctx)
        .run([&](qbr::ErrorSite &) {
            // CorxCreateObject checks the out pointer (ZK_ERROR_NULL_ARG for none,
            // ZK_ERROR_NON_NULL_ARG when it is set); a local of its own type
            // stands in for it.
            ZkObject *object = errorCtx != nullptr ? *errorCtx : nullptr;
            int status = CorxCreateObject(ctx, errorCtx != nullptr ? &object : nullptr, sizeof(ZkErrorCtx),
                                          qbr::kindWord(qbr::ObjectKind::ErrorCtx), CorxDestroyErrorCtx);
            if (status != 0)
                return status;
            auto *made = static_cast<ZkErrorCtx *>(object);
            qbr::header(made)->typeWord |= qbr::kFlagShared;

            ZkThreadCtx *threads = threadsOf(made);
            status = threads->CreateThreadLocalKey(threads, nullptr, CorxErrorCtxThreadDataDestroy, &made->key);
            if (status == 0)
                status = impl(&made, info, ZK_SEL_ERROR_CTX_PARAM_SET);
            if (status != 0) {
                CorxDestroyErrorCtx(&object);
                return status;
            }
            *errorCtx = made;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkDestroyErrorCtx(ZkErrorCtx **errorCtx) {
    if (errorCtx == nullptr || *errorCtx == nullptr)
        return 0;
    return qbr::Entry(kSource, "ZkDestroyErrorCtx").object(*errorCtx, ObjectKind::ErrorCtx, ZK_ERROR_INVALID_ERROR_CTX).run([&](qbr::ErrorSite &) {
        int status = ZkReleaseObjectReferencePtr(*errorCtx);
        if (status == 0)
            *errorCtx = nullptr;
        return status;
    });
}

extern "C" ZK_EXPORT int ZkSetErrorCtxParam(ZkErrorCtx *errorCtx, ZkErrorCtxParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetErrorCtxParam")
        .notNull(errorCtx, param)
        .object(errorCtx, ObjectKind::ErrorCtx, ZK_ERROR_INVALID_ERROR_CTX)
        .run([&](qbr::ErrorSite &) { return param(errorCtx, info, ZK_SEL_ERROR_CTX_PARAM_SET); });
}

extern "C" ZK_EXPORT int ZkGetErrorCtxParam(ZkErrorCtx *errorCtx, ZkErrorCtxParam param, void **out) {
    return qbr::Entry(kSource, "ZkGetErrorCtxParam")
        .notNull(errorCtx, param, out)
        .object(errorCtx, ObjectKind::ErrorCtx, ZK_ERROR_INVALID_ERROR_CTX)
        .run([&](qbr::ErrorSite &) { return param(errorCtx, out, ZK_SEL_ERROR_CTX_PARAM_GET); });
}

extern "C" ZK_EXPORT int ZkErrorCtxParamExcludedErrors(ZkErrorCtx *errorCtx, void *info, ZkU32 selector) {
    // Reached directly as well as through the set and get calls, so the
    // context is checked here too.
    return qbr::Entry(kSource, "ZkErrorCtxParamExcludedErrors")
        .check(selector == ZK_SEL_ERROR_CTX_PARAM_SET || selector == ZK_SEL_ERROR_CTX_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .object(errorCtx, ObjectKind::ErrorCtx, ZK_ERROR_INVALID_ERROR_CTX)
        .run([&](qbr::ErrorSite &) {
            if (selector == ZK_SEL_ERROR_CTX_PARAM_SET)
                return appendExcluded(errorCtx, static_cast<const ZkExcludedErrorsInfo *>(info));
            if (info == nullptr)
                return static_cast<int>(ZK_ERROR_NULL_ARG);
            // info is the caller's void ** out pointer (ZkGetErrorCtxParam).
            *static_cast<void **>(info) = &errorCtx->excluded;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkGetErrorStack(ZkErrorCtx *errorCtx, ZkU32 index, ZkErrorStack **record) {
    return qbr::Entry(kSource, "ZkGetErrorStack")
        .notNull(errorCtx, record)
        .object(errorCtx, ObjectKind::ErrorCtx, ZK_ERROR_INVALID_ERROR_CTX)
        .run([&](qbr::ErrorSite &) {
            *record = nullptr;
            ZkErrorStack *first = nullptr;
            int status = CorxGetErrorCtxThreadLocalData(errorCtx, &first);
            if (status != 0)
                return status;
            if (index >= first->errorCount)
                return static_cast<int>(ZK_ERROR_GET_INFO_UNAVAILABLE);
            ZkErrorStack *found = first;
            for (ZkU32 i = 0; i < index && found != nullptr; ++i)
                found = found->next;
            if (found == nullptr)
                return static_cast<int>(ZK_ERROR_GET_INFO_UNAVAILABLE);
            *record = found;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkGetErrorCtxCount(ZkErrorCtx *errorCtx, ZkU32 *count) {
    return qbr::Entry(kSource, "ZkGetErrorCtxCount")
        .notNull(errorCtx, count)
        .object(errorCtx, ObjectKind::ErrorCtx, ZK_ERROR_INVALID_ERROR_CTX)
        .run([&](qbr::ErrorSite &) {
            ZkErrorStack *first = nullptr;
            int status = CorxGetErrorCtxThreadLocalData(errorCtx, &first);
            if (status != 0)
                return status;
            *count = first->errorCount;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkClearErrorCtx(ZkErrorCtx *errorCtx) {
    if (!isErrorCtx(errorCtx))
        return 0; // anything else has nothing to clear
    return qbr::Entry(kSource, "ZkClearErrorCtx").recordAgainst(errorCtx).run([&](qbr::ErrorSite &) {
        // A thread without records has nothing to clear: none is made here.
        ZkThreadCtx *threads = threadsOf(errorCtx);
        void *value = nullptr;
        if (threads->GetThreadLocalData(threads, errorCtx->key, &value) == 0 && value != nullptr)
            CorxClearThreadErrors(static_cast<ZkErrorStack *>(value), memoryOf(errorCtx));
        return 0;
    });
}

// The status name from the one status table, as an owned copy.
int CorxGetErrorAsASCIIString(ZkLibCtx *ctx, std::uint32_t status, char **copy) {
    *copy = nullptr;
    const char *name = ZkGetErrorAsString(ctx, status);
    ZkMemoryCtx *memory = ctx->memory;
    const std::uint32_t length = memory->Strlen(name, memory);
    auto *text = static_cast<char *>(qbr::tableAlloc(memory, length + 1, ZK_MEM_FLAG_NONE, "CorxGetErrorAsASCIIString",
                                                     __LINE__));
    if (text == nullptr)
        return ZK_ERROR_MEMORY;
    memory->Memcpy(text, name, length + 1, memory);
    *copy = text;
    return 0;
}
