// recipinfo_items.h - the byte items of recipient-info objects and lists:
// copied, dropped (wiped first when they hold key material) and compared,
// the item parameters of both kinds and the item copies of a clone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_types.h"

namespace qbr::recipinfo {

// Frees an item's bytes (wiped first when `wipe`) and clears it.
void dropItem(ZkMemoryCtx *memory, ZkItem &item, bool wipe);

// Copies bytes into a fresh item of the memory table (wiping memory when
// `wipe`).  False when the table has no block.
bool copyItem(ZkMemoryCtx *memory, const std::uint8_t *data, std::uint32_t length, ZkItem &out, bool wipe,
              const char *function, std::uint32_t line);

// Equal length and bytes, compared in constant time over the bytes.
bool sameKey(const ZkItem &a, const ZkItem &b);

// A get-only item parameter: the item's address into *info, or
// ZK_ERROR_GET_INFO_UNAVAILABLE while it is empty.
int itemOut(const ErrorSite &err, ZkItem &item, void *info);

// A key-like item parameter kept in wiping memory.  Get as itemOut; set
// copies the ZkItem in info, which must hold bytes
// (ZK_ERROR_INVALID_ASSOCIATED_INFO), once (ZK_ERROR_INVALID_SET;
// ZK_ERROR_MEMORY without a block).
int wipedItemParam(const ErrorSite &err, ZkMemoryCtx *memory, ZkItem &item, void *info, bool get);

// One item of a clone: copied when the source holds bytes.
struct ItemCopy {
    const ZkItem &from;
    ZkItem &to;
    bool wipe;
};

// Copies the rows in order; ZK_ERROR_MEMORY at the first that finds no
// block (the items copied so far stay with the clone, dropped with it).
int copyItems(const ErrorSite &err, ZkMemoryCtx *memory, const ItemCopy *rows, std::size_t count);

template <std::size_t N>
int copyItems(const ErrorSite &err, ZkMemoryCtx *memory, const ItemCopy (&rows)[N]) {
    return copyItems(err, memory, rows, N);
}

} // namespace qbr::recipinfo
