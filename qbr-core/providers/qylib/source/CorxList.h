// CorxList.h - the toolkit's growable list of (element, destroy function)
// pairs, owned by a library context.  Its calls record nothing.
#pragma once

#include <cstdint>

#include "quiblumo/zk_types.h"

// Called as destroy(library context, element); may be NULL.
using CorxListElementDestroy = void (*)(ZkLibCtx *ctx, void *element);

struct CorxListPair {
    void *element;
    CorxListElementDestroy destroy;
};

struct CorxList {
    ZkLibCtx *ctx;          // the context that allocated the list; destroy functions receive it
    std::uint32_t capacity; // 4 at creation, grows by 4
    std::uint32_t count;
    CorxListPair *elements; // capacity pairs; those at and beyond count are zero
};

// A list of capacity 4 in *list.  ZK_ERROR_INVALID_INPUT when ctx or list is
// NULL, ctx is no library context or *list already holds a list;
// ZK_ERROR_MEMORY with nothing left allocated.
int CorxCreateList(ZkLibCtx *ctx, CorxList **list);

// Appends the pair, growing the array by 4 pairs when it is full.
// ZK_ERROR_INVALID_INPUT for a NULL list or array or a count above the
// capacity; ZK_ERROR_MEMORY with the list unchanged.
int CorxAddListElement(CorxList *list, void *element, CorxListElementDestroy destroy);

// Runs the destroy function of the pair at index (when set), moves the later
// pairs down and zeroes the freed last pair.  Nothing for a NULL list or an
// index at or beyond the count.
void CorxDeleteListElement(CorxList *list, std::uint32_t index);

// Runs every pair's destroy function in index order, frees the list and
// clears *list.  Nothing for a NULL address, NULL list or list without
// library context.
void CorxDestroyList(CorxList **list);
