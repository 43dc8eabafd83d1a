// object_header.h - the common object header every toolkit object begins
// with, and the tests of its type word.
//
// Every toolkit object is one block from its library context's memory table
// that begins with CorxObjectHeader.  The header carries the type word, the
// library context (on which the object holds a reference), the clone and
// destroy functions, three lists of attachments freed with the object, and
// the reference count.  The functions over objects are in object.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qbr-core/crypto/object/object_kinds.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_surrender.h"

struct CorxSpecialNode;

// Undoes a special set-up when its object is destroyed.
using CorxSpecialCleanup = void (*)(ZkLibCtx *ctx, CorxSpecialNode *node);
// Runs a set-up, filling node->data; ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED means
// "nothing to undo".
using CorxSpecialSetup = int (*)(ZkLibCtx *ctx, CorxSpecialNode *node, void *info);
using CorxCloneFunction = int (*)(ZkObject *object, ZkObject **clone);
using CorxDestroyFunction = int (*)(ZkObject **object);

// A set-up to undo at destruction; newest first.
struct CorxSpecialNode {
    CorxSpecialCleanup cleanup;
    void *data;
    CorxSpecialNode *next;
};

// A block attached to an object under an integer key; oldest first.
struct CorxElementNode {
    int key;
    void *data;
    CorxElementNode *next;
};

struct CorxObjectHeader {
    std::uint32_t typeWord;
    ZkLibCtx *libCtx;
    CorxCloneFunction clone;
    CorxSpecialNode *specials;
    CorxElementNode *elements;
    ZkSurrenderCtx *surrender;
    std::uint32_t refCount; // changed only through the atomic slots or under the toolkit lock
    CorxDestroyFunction destroy;
};

namespace qbr {

inline CorxObjectHeader *header(ZkObject *object) {
    return static_cast<CorxObjectHeader *>(object);
}
inline const CorxObjectHeader *header(const ZkObject *object) {
    return static_cast<const CorxObjectHeader *>(object);
}

inline bool isObject(const ZkObject *object) {
    return object != nullptr && isObjectWord(header(object)->typeWord);
}

inline bool isKind(const ZkObject *object, ObjectKind kind) {
    return object != nullptr && isKindWord(header(object)->typeWord, kind);
}

inline bool isLibCtx(const ZkLibCtx *ctx) {
    return ctx != nullptr && isLibCtxWord(header(ctx)->typeWord);
}

inline bool hasFlag(const ZkObject *object, std::uint32_t flag) {
    return (header(object)->typeWord & flag) != 0;
}

// Every object kind is a standard-layout struct whose first member is its
// CorxObjectHeader named header: an object pointer is a header pointer.
template <typename T>
constexpr bool hasObjectLayout() {
    return std::is_standard_layout_v<T> && offsetof(T, header) == 0;
}

} // namespace qbr
