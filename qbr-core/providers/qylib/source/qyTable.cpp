// qyTable.cpp - the name/value table.
#include "qbr-core/providers/qylib/source/qyTable.h"

#include "qbr-core/crypto/object/strings.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "quiblumo/zk_status.h"

namespace {
// Maps names to values in a singly linked chain that is searched from the head entry, so lookup
// time grows with the number of names. Put walks the chain once, both to find the name and to
// remember the tail for an append. The table owns copies of both strings, so callers may reuse
// their buffers at once, while get hands out a pointer into the table.
constexpr const char kSource[] = "qbr-core/providers/qylib/source/qyTable";

// The head entry's NULL name compares as "".
bool sameName(const qyTable *entry, const char *name, ZkLibCtx *ctx) {
    return CorxStrcmp(entry->name != nullptr ? entry->name : "", name, ctx) == 0;
}
} // namespace

int qyTableCreate(qyTable **table, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyTableCreate");
    if (table == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto *head = static_cast<qyTable *>(qy::allocateZeroed(ctx, sizeof(qyTable), "qyTableCreate", __LINE__));
    if (head == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *table = head;
    return 0;
}

int qyTablePut(qyTable *table, const char *name, const char *value, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyTablePut");
    if (table == nullptr || name == nullptr || value == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    qyTable *last = table;
    for (qyTable *entry = table; entry != nullptr; entry = entry->next) {
        if (sameName(entry, name, ctx)) {
            // The copy is made before the old value is released, so a failure keeps the old value,
            // and value may even point at the string being replaced.
            char *copy = qy::duplicate(ctx, value, "qyTablePut", __LINE__);
            if (copy == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            qy::release(ctx, entry->value);
            entry->value = copy;
            return 0;
        }
        last = entry;
    }
    auto *entry = static_cast<qyTable *>(qy::allocateZeroed(ctx, sizeof(qyTable), "qyTablePut", __LINE__));
    if (entry != nullptr) {
        entry->name = qy::duplicate(ctx, name, "qyTablePut", __LINE__);
        if (entry->name != nullptr)
            entry->value = qy::duplicate(ctx, value, "qyTablePut", __LINE__);
    }
    // entry->value is NULL on each way into this branch, so only the name and the record need
    // releasing. The entry is not linked yet, so the table has not changed.
    if (entry == nullptr || entry->name == nullptr || entry->value == nullptr) {
        if (entry != nullptr) {
            qy::release(ctx, entry->name);
            qy::release(ctx, entry);
        }
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    last->next = entry;
    return 0;
}

// The pointer stays the table's: it is valid until a put under the same name or qyTableFree. The
// name "" finds the head entry, whose value is NULL until something is put there.
int qyTableGet(const qyTable *table, const char *name, const char **value, ZkLibCtx *ctx) {
    if (value == nullptr)
        return 0;
    *value = nullptr;
    if (name == nullptr)
        return 0;
    for (const qyTable *entry = table; entry != nullptr; entry = entry->next)
        if (sameName(entry, name, ctx)) {
            *value = entry->value;
            break;
        }
    return 0;
}

void qyTableFree(qyTable **table, ZkLibCtx *ctx) {
    if (table == nullptr)
        return;
    qyTable *entry = *table;
    while (entry != nullptr) {
        // next is read before the entry that holds it is released.
        qyTable *next = entry->next;
        qy::release(ctx, entry->name);
        qy::release(ctx, entry->value);
        qy::release(ctx, entry);
        entry = next;
    }
    *table = nullptr;
}
