// CorxList.cpp - the toolkit's element list.
#include "qbr-core/providers/qylib/source/CorxList.h"

#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr std::uint32_t kGrowth = 4;
}

int CorxCreateList(ZkLibCtx *ctx, CorxList **list) {
    if (ctx == nullptr || list == nullptr || *list != nullptr || !qbr::isLibCtx(ctx))
        return ZK_ERROR_INVALID_INPUT;
    auto *made = static_cast<CorxList *>(qy::allocateZeroed(ctx, sizeof(CorxList), "CorxCreateList", __LINE__));
    if (made == nullptr)
        return ZK_ERROR_MEMORY;
    made->elements = qy::allocateArray<CorxListPair>(ctx, kGrowth, "CorxCreateList", __LINE__);
    if (made->elements == nullptr) {
        qy::release(ctx, made);
        return ZK_ERROR_MEMORY;
    }
    made->ctx = ctx;
    made->capacity = kGrowth;
    *list = made;
    return 0;
}

int CorxAddListElement(CorxList *list, void *element, CorxListElementDestroy destroy) {
    if (list == nullptr || list->elements == nullptr || list->count > list->capacity)
        return ZK_ERROR_INVALID_INPUT;
    if (list->count == list->capacity) {
        if (list->capacity > UINT32_MAX - kGrowth)
            return ZK_ERROR_MEMORY;
        const std::uint32_t capacity = list->capacity + kGrowth;
        CorxListPair *larger = qy::allocateArray<CorxListPair>(list->ctx, capacity, "CorxAddListElement", __LINE__);
        if (larger == nullptr)
            return ZK_ERROR_MEMORY;
        qy::copy(list->ctx, larger, list->elements, list->count * static_cast<std::uint32_t>(sizeof(CorxListPair)));
        qy::release(list->ctx, list->elements);
        list->elements = larger;
        list->capacity = capacity;
    }
    list->elements[list->count].element = element;
    list->elements[list->count].destroy = destroy;
    ++list->count;
    return 0;
}

void CorxDeleteListElement(CorxList *list, std::uint32_t index) {
    if (list == nullptr || index >= list->count)
        return;
    const CorxListPair gone = list->elements[index];
    if (gone.destroy != nullptr)
        gone.destroy(list->ctx, gone.element);
    const std::uint32_t later = list->count - index - 1;
    if (later > 0)
        qy::move(list->ctx, &list->elements[index], &list->elements[index + 1],
                 later * static_cast<std::uint32_t>(sizeof(CorxListPair)));
    --list->count;
    list->elements[list->count] = CorxListPair{nullptr, nullptr};
}

void CorxDestroyList(CorxList **list) {
    if (list == nullptr || *list == nullptr || (*list)->ctx == nullptr)
        return;
    CorxList *gone = *list;
    ZkLibCtx *ctx = gone->ctx;
    if (gone->elements != nullptr)
        for (std::uint32_t i = 0; i < gone->capacity; ++i)
            if (gone->elements[i].destroy != nullptr)
                gone->elements[i].destroy(ctx, gone->elements[i].element);
    qy::release(ctx, gone->elements);
    qy::release(ctx, gone);
    *list = nullptr;
}
