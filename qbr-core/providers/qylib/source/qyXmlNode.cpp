// qyXmlNode.cpp - the nodes of the XML tree.
#include "qbr-core/providers/qylib/source/qyXmlNode.h"

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/qylib/source/qyTable.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "quiblumo/zk_status.h"

namespace {
// Builds and tears down a tree in which a parent owns its children through a growing pointer
// array. Nodes are created loose, filled in by the caller and then attached; an attached child
// must not be freed on its own, since freeing the root reaches it through the array. Freeing uses
// the freeNext field of the nodes themselves as its work list, so it needs no memory of its own.
constexpr const char kSource[] = "qbr-core/providers/qylib/source/qyXmlNode";
constexpr std::int32_t kInitialChildren = 4;
constexpr std::int32_t kMaxChildren = 0x7FFFFFFF;
} // namespace

int qyXmlNodeCreate(qyXmlNode **node, std::int32_t kind, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyXmlNodeCreate");
    if (node == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (kind != kQyXmlElement && kind != kQyXmlText)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "node kind neither element nor text");
    auto *made = static_cast<qyXmlNode *>(qy::allocateZeroed(ctx, sizeof(qyXmlNode), "qyXmlNodeCreate", __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    made->kind = kind;
    *node = made;
    return 0;
}

int qyXmlNodeAddChild(qyXmlNode *parent, qyXmlNode *child, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyXmlNodeAddChild");
    if (parent == nullptr || child == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (parent->childCount == parent->childCapacity) {
        if (parent->childCapacity == kMaxChildren)
            return err.raise(ZK_ERROR_MEMORY, __LINE__, "more than 2^31 - 1 children");
        // Capacity runs 0, 4, 8, 16 and so on. At 2^30 doubling would overflow the signed 32-bit
        // count, so that step goes to 2^31 - 1 instead.
        const std::int32_t capacity = parent->childCapacity == 0 ? kInitialChildren
                                      : parent->childCapacity > kMaxChildren / 2 ? kMaxChildren
                                                                                 : parent->childCapacity * 2;
        auto **larger = qy::allocateArray<qyXmlNode *>(ctx, static_cast<std::uint64_t>(capacity),
                                                       "qyXmlNodeAddChild", __LINE__);
        if (larger == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        qy::copy(ctx, larger, parent->children,
                 static_cast<std::uint32_t>(parent->childCount) * static_cast<std::uint32_t>(sizeof(qyXmlNode *)));
        qy::release(ctx, parent->children);
        parent->children = larger;
        parent->childCapacity = capacity;
    }
    // Ownership of child passes to parent here, on the success path only.
    parent->children[parent->childCount++] = child;
    return 0;
}

void qyXmlNodeFree(qyXmlNode **node, ZkLibCtx *ctx) {
    if (node == nullptr || *node == nullptr)
        return;
    // A chain of nodes still to free, threaded through freeNext: each node
    // freed puts its children on the chain first, so no depth of tree needs
    // more than this one loop.
    qyXmlNode *pending = *node;
    pending->freeNext = nullptr;
    while (pending != nullptr) {
        qyXmlNode *gone = pending;
        pending = gone->freeNext;
        // Children go to the front of the chain, so of children a and b, b is taken next, and its
        // subtree before a. freeNext is written as a node joins the chain, so its earlier value
        // does not matter.
        for (std::int32_t i = 0; i < gone->childCount; ++i) {
            qyXmlNode *child = gone->children[i];
            if (child == nullptr)
                continue;
            child->freeNext = pending;
            pending = child;
        }
        qy::release(ctx, gone->text);
        qy::release(ctx, gone->name);
        qyTableFree(&gone->attributes, ctx);
        // Only the array goes here; the children are already on the chain.
        qy::release(ctx, gone->children);
        qy::release(ctx, gone);
    }
    *node = nullptr;
}
