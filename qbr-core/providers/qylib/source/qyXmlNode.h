// qyXmlNode.h - the nodes of the qy XML tree.
#pragma once

#include <cstdint>

#include "quiblumo/zk_types.h"

struct qyTable;

inline constexpr std::int32_t kQyXmlElement = 0;
inline constexpr std::int32_t kQyXmlText = 1;

struct qyXmlNode {
    std::int32_t kind;     // kQyXmlElement or kQyXmlText
    char *text;            // owned; text nodes only
    char *name;            // owned; element nodes only
    qyTable *attributes;   // owned; element nodes (may hold only its head entry)
    qyXmlNode **children;  // owned array of childCount nodes in document order
    std::int32_t childCount;
    // Kept by qyXmlNodeAddChild and qyXmlNodeFree; callers read only the
    // array and its count.
    std::int32_t childCapacity;
    qyXmlNode *freeNext;
};

// A zeroed node of kind kQyXmlElement or kQyXmlText.  ZK_ERROR_INVALID_INPUT
// for another kind; ZK_ERROR_MEMORY.
int qyXmlNodeCreate(qyXmlNode **node, std::int32_t kind, ZkLibCtx *ctx);

// Appends child to parent's children; the array grows geometrically.
// ZK_ERROR_NULL_ARG for a NULL parent or child; ZK_ERROR_MEMORY (parent
// unchanged, child still the caller's).
int qyXmlNodeAddChild(qyXmlNode *parent, qyXmlNode *child, ZkLibCtx *ctx);

// Frees the node and everything under it, without recursion (any depth),
// and clears *node.  NULL accepted.
void qyXmlNodeFree(qyXmlNode **node, ZkLibCtx *ctx);
