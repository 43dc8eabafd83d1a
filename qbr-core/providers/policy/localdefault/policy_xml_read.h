// policy_xml_read.h - reading the elements and attributes of a
// client-policy document (qy node tree).
#pragma once

#include <cstdint>
#include <cstring>

#include "qbr-core/providers/qylib/source/qyTable.h"
#include "qbr-core/providers/qylib/source/qyXmlNode.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "qbr-core/providers/qylib/source/qyutils.h"
#include "quiblumo/zk_status.h"

namespace qbr::policyxml {

// ---------------------------------------------------------------------------
// Reading nodes.

inline const char *attribute(const qyXmlNode *node, const char *name, ZkLibCtx *ctx) {
    const char *value = nullptr;
    qyTableGet(node->attributes, name, &value, ctx);
    return value;
}

inline bool isElement(const qyXmlNode *node) { return node != nullptr && node->kind == kQyXmlElement && node->name != nullptr; }

inline bool named(const qyXmlNode *node, const char *name) { return isElement(node) && std::strcmp(node->name, name) == 0; }

inline bool isTrue(const char *value) { return value != nullptr && std::strcmp(value, "true") == 0; }

// An optional "-" and decimal digits; the empty text and "-" alone are 0.
inline bool readSigned(const char *text, std::int32_t *out) {
    if (text == nullptr)
        return false;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
    }
    std::int64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        value = value * 10 + (*text - '0');
        if (value > static_cast<std::int64_t>(INT32_MAX) + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return false;
    *out = static_cast<std::int32_t>(value);
    return true;
}

// Decimal digits only; the empty text is 0.
inline bool readUnsignedText(const char *text, std::uint32_t *out) {
    std::uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(*text - '0');
        if (value > UINT32_MAX)
            return false;
    }
    *out = static_cast<std::uint32_t>(value);
    return true;
}

inline bool signedAttribute(const qyXmlNode *node, const char *name, std::int32_t *out, ZkLibCtx *ctx) {
    return readSigned(attribute(node, name, ctx), out);
}

// A signed attribute for a field of 32 unsigned bits: negative is malformed.
inline bool countAttribute(const qyXmlNode *node, const char *name, std::uint32_t *out, ZkLibCtx *ctx) {
    std::int32_t value = 0;
    if (!signedAttribute(node, name, &value, ctx) || value < 0)
        return false;
    *out = static_cast<std::uint32_t>(value);
    return true;
}

// An unsigned attribute: absent is 0.
inline bool unsignedAttribute(const qyXmlNode *node, const char *name, std::uint32_t *out, ZkLibCtx *ctx) {
    const char *text = attribute(node, name, ctx);
    if (text == nullptr) {
        *out = 0;
        return true;
    }
    return readUnsignedText(text, out);
}

// A copy of text, or NULL when it cannot be made.
inline char *copyText(ZkLibCtx *ctx, const char *text) { return qy::duplicate(ctx, text, "ClientPolicyCopy", __LINE__); }

inline void freeText(ZkLibCtx *ctx, char *&text) { qy::releaseAndClear(ctx, text); }

// Replaces *field with a copy of text; false when the copy cannot be made
// (the field unchanged).
inline bool replaceText(ZkLibCtx *ctx, char *&field, const char *text) {
    char *copy = copyText(ctx, text);
    if (copy == nullptr)
        return false;
    qy::release(ctx, field);
    field = copy;
    return true;
}

// The text of a text element: exactly one child, a text node.
inline const char *elementText(const qyXmlNode *node) {
    if (node->childCount != 1 || node->children[0] == nullptr || node->children[0]->kind != kQyXmlText)
        return nullptr;
    return node->children[0]->text;
}

// A text element into field (replacing an earlier value); trimmed when asked.
// 0; ZK_ERROR_INVALID_INPUT when the element holds no single text;
// ZK_ERROR_MEMORY when the copy cannot be made (the field unchanged).
inline int readTextElement(ZkLibCtx *ctx, const qyXmlNode *node, char *&field, bool trim) {
    const char *text = elementText(node);
    if (text == nullptr)
        return ZK_ERROR_INVALID_INPUT;
    char *copy = copyText(ctx, text);
    if (copy == nullptr)
        return ZK_ERROR_MEMORY;
    if (trim)
        static_cast<void>(qyTrim(copy, ctx)); // blank texts stay as they are
    qy::release(ctx, field);
    field = copy;
    return 0;
}

} // namespace qbr::policyxml
