// qyStack.cpp - the stack of node pointers.
#include "qbr-core/providers/qylib/source/qyStack.h"

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "quiblumo/zk_status.h"

namespace {
// Keeps node pointers in one heap array that push fills from index 0 and doubles when full, so the
// top is the slot just below count. Pop and top report an empty stack as an error rather than as a
// NULL item, and the items are borrowed: no function here frees or follows one. The create call
// has to come first, because push, pop and top use the stack pointer unchecked.
constexpr const char kSource[] = "qbr-core/providers/qylib/source/qyStack";
constexpr std::uint32_t kInitialCapacity = 8;
} // namespace

int qyStackCreate(qyStack **stack, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyStackCreate");
    if (stack == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto *made = static_cast<qyStack *>(qy::allocateZeroed(ctx, sizeof(qyStack), "qyStackCreate", __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    made->items = qy::allocateArray<qyXmlNode *>(ctx, kInitialCapacity, "qyStackCreate", __LINE__);
    if (made->items == nullptr) {
        // The record is released before the error is raised, so a failed create leaves *stack
        // untouched and nothing allocated.
        qy::release(ctx, made);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    made->capacity = kInitialCapacity;
    *stack = made;
    return 0;
}

int qyStackPush(qyStack *stack, qyXmlNode *node, ZkLibCtx *ctx) {
    if (stack->count == stack->capacity) {
        const qbr::ErrorSite err(ctx, nullptr, kSource, "qyStackPush");
        // Tested before doubling, because 2^31 * 2 would wrap to 0 in 32 bits; 2^30 still passes
        // and becomes 2^31.
        if (stack->capacity > UINT32_MAX / 2)
            return err.raise(ZK_ERROR_MEMORY, __LINE__, "stack size above 2^32 - 1");
        const std::uint32_t capacity = stack->capacity * 2;
        auto **larger = qy::allocateArray<qyXmlNode *>(ctx, capacity, "qyStackPush", __LINE__);
        if (larger == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        qy::copy(ctx, larger, stack->items, stack->count * static_cast<std::uint32_t>(sizeof(qyXmlNode *)));
        // The old array goes only after the copy, so a failed allocation above leaves the stack as
        // it was.
        qy::release(ctx, stack->items);
        stack->items = larger;
        stack->capacity = capacity;
    }
    stack->items[stack->count++] = node;
    return 0;
}

int qyStackPop(qyStack *stack, qyXmlNode **node, ZkLibCtx *ctx) {
    if (node != nullptr)
        *node = nullptr;
    if (stack->count == 0)
        return qbr::ErrorSite(ctx, nullptr, kSource, "qyStackPop").raise(ZK_ERROR_INVALID_INPUT, __LINE__,
                                                                         "empty stack");
    // count drops first, which makes it the index of the top: with 3 items, slot 2 is read and
    // then cleared.
    --stack->count;
    if (node != nullptr)
        *node = stack->items[stack->count];
    stack->items[stack->count] = nullptr;
    return 0;
}

int qyStackTop(qyStack *stack, qyXmlNode **node, ZkLibCtx *ctx) {
    *node = nullptr;
    if (stack->count == 0)
        return qbr::ErrorSite(ctx, nullptr, kSource, "qyStackTop").raise(ZK_ERROR_INVALID_INPUT, __LINE__,
                                                                         "empty stack");
    *node = stack->items[stack->count - 1];
    return 0;
}

void qyStackFree(qyStack **stack, ZkLibCtx *ctx) {
    if (stack == nullptr || *stack == nullptr)
        return;
    qy::release(ctx, (*stack)->items);
    qy::release(ctx, *stack);
    *stack = nullptr;
}
