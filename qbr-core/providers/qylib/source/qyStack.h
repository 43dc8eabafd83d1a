// qyStack.h - the qy library's stack of node pointers (it never owns what
// they point to).
#pragma once

#include <cstdint>

#include "quiblumo/zk_types.h"

struct qyXmlNode;

struct qyStack {
    qyXmlNode **items;      // the top is items[count - 1]; unused slots are NULL
    std::uint32_t capacity; // 8 at creation, doubled as needed
    std::uint32_t count;
};

// An empty stack of capacity 8.  ZK_ERROR_MEMORY with nothing left allocated.
int qyStackCreate(qyStack **stack, ZkLibCtx *ctx);

// Pushes node, doubling the array first when it is full.  ZK_ERROR_MEMORY
// with the stack unchanged.
int qyStackPush(qyStack *stack, qyXmlNode *node, ZkLibCtx *ctx);

// Removes the top item and hands it out through node when given (its slot
// is cleared).  ZK_ERROR_INVALID_INPUT for an empty stack, *node then NULL.
int qyStackPop(qyStack *stack, qyXmlNode **node, ZkLibCtx *ctx);

// The top item without removing it.  ZK_ERROR_INVALID_INPUT for an empty
// stack, *node then NULL.
int qyStackTop(qyStack *stack, qyXmlNode **node, ZkLibCtx *ctx);

// Frees the array and the record (never the items) and clears *stack.
void qyStackFree(qyStack **stack, ZkLibCtx *ctx);
