// qj_error_text.cpp - the error text of a thread: the recorded stack
// formatted as "Status:", "External error code:", "Description:" and "In:"
// lines, kept per context and per thread.
#include "c/src/errors/qj_error_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "c/src/errors/qj_header_view.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/qj_version.h"
#include "quiblumo/zk_error.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_thread.h"

namespace {

// Turns the calling thread's recorded failures into readable text and keeps that text alive for
// the caller. A Store, held by the toolkit context under kInfoKey, owns a thread-local key, a lock
// and a list of Slots, one for a thread that has asked for a text. A request passes from
// qj_GetErrorDetails to qj_ErrorDetailsOfToolkit, which finds the Slot, formats the stack into a
// scratch block and stores a copy in the Slot. qj_CreateErrorTextKey must have run first,
// otherwise a fixed message comes back. A stored text lasts until the thread's next request, its
// end, or the Store's destruction.
constexpr const char kNullQjCtx[] = "(GetErrorDetails: NULL QjLibCtx passed.)";
constexpr const char kNullZkCtx[] = "(GetErrorDetails: NULL ZkLibCtx in QjLibCtx.)";
constexpr const char kNoThreads[] = "(GetErrorDetails: Missing ThreadCtx in ZkLibCtx.)";
constexpr const char kNoKey[] = "(GetErrorDetails: No threadLocalKeyForError in ZkLibCtx.)";
// This message and the next two are copied into the slot like a formatted text, so a thread that
// has no slot gets kNoStored in their place.
constexpr const char kNoErrorCtx[] = "(Failed to get errorCtx.)";
constexpr const char kNoDetails[] =
    "(No error details to report. Always call QjGetErrorDetails immediately after any failure.)";
constexpr const char kNoScratch[] = "(Failed to allocate temporary buffer for error stack formatting.)";
constexpr const char kNoStored[] = "(GetErrorDetails: Missing TLS-stored details string.)";

constexpr int kInfoKey = qbr::infoKey(qbr::InfoKey::LumoErrorText);
// An allowance, not a bound: an entry with a long description may use more, and the text is then
// cut at the end of the block.
constexpr std::uint32_t kBytesPerEntry = 500;
constexpr std::uint32_t kBytesExtra = 100;

struct Store;

// One thread's text; the value of the store's thread-local key.
struct Slot {
    // The key's destructor is handed nothing but the slot, so it reaches the lock and the list
    // through this pointer.
    Store *store;
    Slot *previous;
    Slot *next;
    // Replaced without the lock, because only the owning thread does so; NULL before the first
    // text and after a failed copy.
    char *text;
};

struct Store {
    ZkThreadCtx *threads;
    ZkMemoryCtx *memory;
    ZkThreadLocalKey *key;
    ZkLock *lock; // guards the list of slots (thread ends against teardown)
    // Needed beside the key because a thread can read only its own value of a thread-local key,
    // while teardown has to reach the slots of other threads.
    Slot *slots;
};

// The caller holds the store's lock, and the slot must be in the list: a slot without a previous
// one is taken for the head, so unlinking it twice would drop the whole list.
void unlink(Store *store, Slot *slot) {
    if (slot->previous != nullptr)
        slot->previous->next = slot->next;
    else
        store->slots = slot->next;
    if (slot->next != nullptr)
        slot->next->previous = slot->previous;
    slot->previous = slot->next = nullptr;
}

// Texts may quote descriptions that carry what callers passed in: wiped.
void freeSlot(ZkMemoryCtx *memory, Slot *slot) {
    // The slot must be off the list by now, or the store would keep a pointer to freed memory.
    qbr::wipeFree(memory, slot->text);
    qbr::tableFree(memory, slot);
}

// The key's destructor: the thread ends holding a slot.
int deleteThreadText(ZkThreadCtx *threads, void *data) {
    auto *slot = static_cast<Slot *>(data);
    if (slot == nullptr)
        return 0;
    Store *store = slot->store;
    threads->AcquireLock(threads, store->lock);
    unlink(store, slot);
    threads->ReleaseLock(threads, store->lock);
    freeSlot(threads->memory, slot);
    return 0;
}

void destroyStore(Store *store) {
    ZkThreadCtx *threads = store->threads;
    // The calling thread's slot goes through the key's destructor.
    if (store->key != nullptr)
        threads->DestroyThreadLocalKey(threads, nullptr, &store->key);
    store->key = nullptr;
    // Taken only after the key is destroyed, since deleteThreadText takes the same lock and would
    // otherwise wait for its own thread.
    threads->AcquireLock(threads, store->lock);
    // What is left belongs to threads that have not ended; their slots are freed here on their
    // behalf.
    while (store->slots != nullptr) {
        Slot *slot = store->slots;
        unlink(store, slot);
        freeSlot(store->memory, slot);
    }
    threads->ReleaseLock(threads, store->lock);
    threads->DestroyLock(threads, &store->lock);
    // The store goes last because the lock and the list head live in it.
    qbr::tableFree(store->memory, store);
}

void destroyStoreInfo(ZkLibCtx *, void *data) {
    if (data != nullptr)
        destroyStore(static_cast<Store *>(data));
}

Store *storeOf(ZkLibCtx *zk) { return static_cast<Store *>(CorxGetLibCtxInfo(zk, kInfoKey)); }

// The calling thread's slot, made on its first call; NULL when it cannot be.
Slot *slotOf(Store *store) {
    ZkThreadCtx *threads = store->threads;
    void *data = nullptr;
    if (threads->GetThreadLocalData(threads, store->key, &data) != 0)
        return nullptr;
    if (data != nullptr)
        return static_cast<Slot *>(data);
    auto *slot = static_cast<Slot *>(qbr::tableAlloc(store->memory, sizeof(Slot), 0, "qj_GetErrorDetails", __LINE__));
    if (slot == nullptr)
        return nullptr;
    *slot = Slot{store, nullptr, nullptr, nullptr};
    // The slot is linked before it becomes the key's value, so the destructor, which unlinks what
    // it is given, does not meet a slot outside the list.
    threads->AcquireLock(threads, store->lock);
    slot->next = store->slots;
    if (store->slots != nullptr)
        store->slots->previous = slot;
    store->slots = slot;
    threads->ReleaseLock(threads, store->lock);
    // Without the thread-local value the thread could not find this slot again and would add
    // another at each request, so it is taken back.
    if (threads->SetThreadLocalData(threads, nullptr, store->key, slot) != 0) {
        threads->AcquireLock(threads, store->lock);
        unlink(store, slot);
        threads->ReleaseLock(threads, store->lock);
        freeSlot(store->memory, slot);
        return nullptr;
    }
    return slot;
}

// The source path from the library's own directories on.
const char *shortenedPath(const char *path) {
    if (path == nullptr)
        return "unknown-file";
    // The first pattern that matches wins, and the result points into path without a copy. For
    // example, "/build/qbr-core/a.cpp" gives "qbr-core/a.cpp" and "/build/c/src/a.cpp" gives
    // "src/a.cpp"; a path that matches nothing is returned whole.
    const char *found = nullptr;
    if ((found = std::strstr(path, "/qbr-")) != nullptr)
        return found + 1;
    if ((found = std::strstr(path, "/c/src/")) != nullptr)
        return found + 3;
    if ((found = std::strstr(path, "\\qbr-")) != nullptr)
        return found + 1;
    if ((found = std::strstr(path, "\\c\\src\\")) != nullptr)
        return found + 3;
    if ((found = std::strstr(path, "/c/product/src/")) != nullptr)
        return found + 11;
    return path;
}

// Formats the stack into buffer (size bytes); the text is cut at size - 1
// characters and always terminated.
void formatStack(const ZkErrorStack *stack, char *buffer, std::uint32_t size) {
    char *cursor = buffer;
    // The last byte is held back for the terminator: the append functions stop at end, so the
    // cursor can at most equal it.
    const char *end = buffer + size - 1;
    qj_strSafeAppend(&cursor, end, "C API error stack from ");
    qj_strSafeAppend(&cursor, end, QjGetVersion());
    qj_strSafeAppend(&cursor, end, ":\n");
    std::uint32_t previous = 0;
    // Entries are appended as failures are passed on, so walking backwards puts the latest one
    // first.
    for (std::uint32_t n = stack->entryCount; n-- > 0;) {
        const ZkErrorStackEntry &entry = stack->entries[n];
        // A run of entries with one status gets a single status line. Entries recorded with
        // statuses 8, 8, 3 print "Status: 3", then "Status: 8" once, and the oldest entry adds
        // only its own details.
        const bool statusLine = entry.status != previous;
        if (statusLine) {
            qj_strSafeAppend(&cursor, end, "\nStatus: ");
            qj_strSafeAppendInt(&cursor, end, static_cast<int>(entry.status));
            qj_strSafeAppend(&cursor, end, " ");
            qj_strSafeAppend(&cursor, end, qj_GetLumoAPIErrorCodeString(static_cast<int>(entry.status)));
            qj_strSafeAppend(&cursor, end, "\n");
        }
        if (entry.errorType != 0) {
            // With no status line above it, a blank line sets this entry apart from the one
            // before.
            if (!statusLine)
                qj_strSafeAppend(&cursor, end, "\n");
            qj_strSafeAppend(&cursor, end, "External error code: ");
            qj_strSafeAppendInt(&cursor, end, static_cast<int>(entry.errorType));
            qj_strSafeAppend(&cursor, end, "\n");
        }
        if (entry.description != nullptr) {
            if (!statusLine)
                qj_strSafeAppend(&cursor, end, "\n");
            qj_strSafeAppend(&cursor, end, "Description: ");
            qj_strSafeAppend(&cursor, end, entry.description);
            qj_strSafeAppend(&cursor, end, "\n");
        }
        qj_strSafeAppend(&cursor, end, "In: ");
        if (entry.functionName != nullptr) {
            qj_strSafeAppend(&cursor, end, entry.functionName);
            qj_strSafeAppend(&cursor, end, " ");
        }
        qj_strSafeAppend(&cursor, end, shortenedPath(entry.sourceFile));
        qj_strSafeAppend(&cursor, end, "(");
        qj_strSafeAppendInt(&cursor, end, static_cast<int>(entry.location));
        qj_strSafeAppend(&cursor, end, ")\n");
        previous = entry.status;
    }
    *cursor = '\0';
}

// Replaces the thread's stored text by a copy of text; the stored text.
const char *storeText(Store *store, Slot *slot, const char *text) {
    // A missing slot is handled here, so callers can pass on the result of slotOf untested.
    if (slot == nullptr)
        return kNoStored;
    const auto length = static_cast<std::uint32_t>(std::strlen(text));
    char *copy = qbr::tableCopyText(store->memory, text, length, "qj_GetErrorDetails", __LINE__);
    // The old text goes even when the copy failed, so a stale text is not mistaken for the latest
    // failure; pointers handed out earlier to this thread end here.
    qbr::wipeFree(store->memory, slot->text);
    slot->text = copy;
    return slot->text != nullptr ? slot->text : kNoStored;
}

} // namespace

int qj_CreateErrorTextKey(ZkLibCtx *zk) {
    if (zk == nullptr || zk->threads == nullptr || zk->memory == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (storeOf(zk) != nullptr)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    ZkThreadCtx *threads = zk->threads;
    auto *store = static_cast<Store *>(qbr::tableAlloc(zk->memory, sizeof(Store), 0, "qj_CreateErrorTextKey", __LINE__));
    if (store == nullptr)
        return ZK_ERROR_MEMORY;
    *store = Store{threads, zk->memory, nullptr, nullptr, nullptr};
    // Each step runs only if the one before succeeded. Installing the store comes last, because
    // from then on the context's teardown destroys it; until then a failure is undone by hand
    // below.
    int status = threads->CreateLock(threads, &store->lock);
    if (status == 0)
        status = threads->CreateThreadLocalKey(threads, nullptr, deleteThreadText, &store->key);
    if (status == 0)
        status = CorxAddLibCtxInfo(zk, kInfoKey, qbr::kInfoKeyLimit, store, destroyStoreInfo, nullptr);
    if (status != 0) {
        if (store->key != nullptr)
            threads->DestroyThreadLocalKey(threads, nullptr, &store->key);
        threads->DestroyLock(threads, &store->lock);
        qbr::tableFree(zk->memory, store);
    }
    return status;
}

void qj_DestroyErrorTextKey(ZkLibCtx *zk) {
    if (zk == nullptr)
        return;
    CorxLibCtxInfo *entry = CorxGetLibCtxInfoStruct(zk, kInfoKey);
    if (entry == nullptr || entry->data == nullptr)
        return;
    auto *store = static_cast<Store *>(entry->data);
    // The entry stays in the list (entries are freed only at teardown) but
    // no longer holds anything.
    entry->data = nullptr;
    // Both fields are cleared before the store is destroyed, so that the context's teardown does
    // not destroy it a second time.
    entry->destroy = nullptr;
    destroyStore(store);
}

const char *qj_ErrorDetailsOfToolkit(ZkLibCtx *zk) {
    if (zk == nullptr)
        return kNullZkCtx;
    if (zk->threads == nullptr)
        return kNoThreads;
    Store *store = storeOf(zk);
    if (store == nullptr || store->key == nullptr)
        return kNoKey;
    Slot *slot = slotOf(store);

    void *found = nullptr;
    if (ZkGetLibCtxParam(zk, ZkLibCtxParamErrorCtx, &found) != 0 || found == nullptr)
        return storeText(store, slot, kNoErrorCtx);
    ZkErrorStack *stack = nullptr;
    if (ZkGetErrorStack(static_cast<ZkErrorCtx *>(found), 0, &stack) != 0 || stack == nullptr)
        return storeText(store, slot, kNoDetails);

    // Computed in 64 bits so that the product cannot wrap: 3 entries ask for 1600 bytes, and
    // 8589934 entries are the most whose size still fits in 32 bits.
    const std::uint64_t wanted = std::uint64_t{stack->entryCount} * kBytesPerEntry + kBytesExtra;
    if (wanted > 0xFFFFFFFFu)
        return storeText(store, slot, kNoScratch);
    const auto size = static_cast<std::uint32_t>(wanted);
    auto *scratch = static_cast<char *>(qbr::tableAlloc(store->memory, size, 0, "qj_GetErrorDetails", __LINE__));
    if (scratch == nullptr)
        return storeText(store, slot, kNoScratch);
    formatStack(stack, scratch, size);
    // The stored copy is only as long as the text, while the scratch block has the full estimated
    // size and is wiped straight away.
    const char *stored = storeText(store, slot, scratch);
    qbr::wipeFree(store->memory, scratch);
    return stored;
}

void qj_ClearErrorStackOfToolkit(ZkLibCtx *zk) {
    if (zk == nullptr)
        return;
    // Only the records are discarded; a text already stored in the slot stays valid.
    void *found = nullptr;
    if (ZkGetLibCtxParam(zk, ZkLibCtxParamErrorCtx, &found) == 0 && found != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(found));
}

extern "C" ZK_EXPORT const char *qj_GetErrorDetails(QjLibCtx *ctx) {
    if (ctx == nullptr)
        return kNullQjCtx;
    return qj_ErrorDetailsOfToolkit(qj::toolkitOf(ctx));
}

extern "C" ZK_EXPORT int qj_GetErrorDetailsPreAlloc(QjLibCtx *ctx, char *buffer, ZkU32 length) {
    // Five bytes are the least that hold "FAIL" and its terminator; a smaller buffer is left
    // untouched.
    if (buffer == nullptr || length <= 4)
        return 0;
    // Stays as the answer when there is no context to ask. The return value is 0 on each path, so
    // the buffer alone carries the result.
    std::memcpy(buffer, "FAIL", 5);
    if (ctx == nullptr || qj::toolkitOf(ctx) == nullptr)
        return 0;
    const char *text = qj_GetErrorDetails(ctx);
    // No NULL test is needed, as qj_GetErrorDetails returns either a stored text or a fixed
    // message.
    const std::size_t textLength = std::strlen(text);
    // A text of 25 characters and a length of 10 give 9 characters and the terminator.
    const std::size_t copied = textLength < length ? textLength : length - 1u;
    std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
    return 0;
}

extern "C" ZK_EXPORT const char *QxGetLastError(QjLibCtx *ctx, const char **text) {
    const char *details = qj_GetErrorDetails(ctx);
    if (text != nullptr)
        *text = details;
    return details;
}

extern "C" ZK_EXPORT int QxGetLastErrorPreAlloc(QjLibCtx *ctx, char *buffer, ZkU32 length) {
    return qj_GetErrorDetailsPreAlloc(ctx, buffer, length);
}

// A NULL context becomes a NULL toolkit context, which the callee ignores.
extern "C" ZK_EXPORT void qj_clearErrorStack(QjLibCtx *ctx) { qj_ClearErrorStackOfToolkit(qj::toolkitOf(ctx)); }
