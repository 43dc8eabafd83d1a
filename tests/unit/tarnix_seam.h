// tarnix_seam.h - secure-file objects in any kind and state for tests of
// the object, its drivers and its parameters, without the format
// implementations: a test implementation installs the contexts the real
// ones install (writer and reader contexts, PKCS #7 writers) and the test
// then sets the state word directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "quiblumo/quiblumo.h"

namespace qbr::test::tarnixseam {

using namespace qbr::tarnix;

// Frees the item's buffer, then resets the item to empty, so no pointer to the freed buffer stays
// behind in a context that is still being taken apart. The memory context must be the one that
// allocated the data.
inline void freeItem(ZkMemoryCtx *memory, ZkItem &item) {
    qbr::wipeFree(memory, item.data);
    item = ZkItem{};
}

// Frees what seamWriter put into the context, working inward to outward: item buffers and file
// name first, the context last, since the pointers live inside it. It walks the whole of both item
// arrays, though the seam fills at most prefix[0]; zeroed() left the other items with null data.
// The PKCS #7 writers hang on the object rather than on this context, so they are not touched
// here.
inline void destroyWriteCtx(ZkTarnixObject *object, void *context) {
    if (object == nullptr || context == nullptr)
        return;
    ZkMemoryCtx *memory = memoryOf(object);
    auto *ctx = static_cast<CorxWritePelliskCtx *>(context);
    freeItem(memory, ctx->newline);
    freeItem(memory, ctx->descriptor);
    for (ZkItem &item : ctx->prefix)
        freeItem(memory, item);
    for (ZkItem &item : ctx->suffix)
        freeItem(memory, item);
    qbr::wipeFree(memory, ctx->fileName);
    qbr::wipeFree(memory, ctx);
}

// Releases a reader context together with lines a test added through giveDescriptorLines. Buffers
// that a driver under test attached to the context are released here too, so a new owned field in
// the context needs a line here.
inline void destroyReadCtx(ZkTarnixObject *object, void *context) {
    if (object == nullptr || context == nullptr)
        return;
    ZkMemoryCtx *memory = memoryOf(object);
    auto *ctx = static_cast<CorxReadPelliskCtx *>(context);
    for (CorxDescriptorLine *node = ctx->descriptorLines; node != nullptr;) {
        // The successor must be read before the node is freed, because the link is stored in the
        // node itself.
        CorxDescriptorLine *next = node->next;
        qbr::wipeFree(memory, node->line);
        qbr::wipeFree(memory, node);
        node = next;
    }
    qbr::tableFree(memory, ctx->descriptors.lines);
    qbr::wipeFree(memory, ctx->fileName);
    qbr::wipeFree(memory, ctx->data);
    qbr::wipeFree(memory, ctx->headerLines);
    qbr::wipeFree(memory, ctx);
}

// Destroys the child readers before the entry array that holds their pointers. It visits count
// entries, which can exceed the number of children made: with children == 0, or after a failed
// child creation, the remaining child pointers are null from the memset in makeGeneric.
inline void destroyGenericCtx(ZkTarnixObject *object, void *context) {
    if (object == nullptr || context == nullptr)
        return;
    ZkMemoryCtx *memory = memoryOf(object);
    auto *ctx = static_cast<CorxGenericReadCtx *>(context);
    for (ZkU32 i = 0; i < ctx->count; ++i) {
        ZkDestroyTarnixObject(&ctx->entries[i].child);
        qbr::wipeFree(memory, ctx->entries[i].work);
        qbr::wipeFree(memory, ctx->entries[i].pending);
    }
    qbr::wipeFree(memory, ctx->entries);
    qbr::wipeFree(memory, ctx);
}

template <typename T>
T *zeroed(ZkTarnixObject *object) {
    // The memory comes from the object's own memory context, the same one the destroy functions
    // obtain through memoryOf. Null means the allocation failed, and the callers turn that into
    // ZK_ERROR_MEMORY or false.
    auto *made = static_cast<T *>(qbr::tableAlloc(memoryOf(object), sizeof(T), 0, "seam", __LINE__));
    if (made != nullptr)
        std::memset(static_cast<void *>(made), 0, sizeof(T));
    return made;
}

// Stores a copy of text in a new buffer of room bytes; room must be at least strlen(text). The
// item's length leaves out any padding: "version: 1" with room 12 gives len 10 and two zero bytes
// after it, while "\r\n" with room 2 gives len 2 and no terminating NUL. An earlier buffer in the
// item would be overwritten without being freed, so the item must be empty.
inline bool setItem(ZkTarnixObject *object, ZkItem &item, const char *text, ZkU32 room) {
    auto *data = static_cast<unsigned char *>(qbr::tableAlloc(memoryOf(object), room, 0, "seam", __LINE__));
    if (data == nullptr)
        return false;
    std::memset(data, 0, room);
    std::memcpy(data, text, std::strlen(text));
    item.data = data;
    item.len = static_cast<ZkU32>(std::strlen(text));
    return true;
}

// The object kinds the seam makes.
enum class Seam { Bare, V1Writer, V1NoVersionWriter, MailWriter, V2Writer, V1Reader, MailReader, V2Reader, Generic };

// A writer as the version-1 and mail implementations leave it: writer
// context with CR LF, version line for kind 4, a DSA SignedData writer and
// an EnvelopedData writer.
inline int seamWriter(ZkTarnixObject **slot, ZkU32 kind) {
    ZkTarnixObject *object = *slot;
    auto *ctx = zeroed<CorxWritePelliskCtx>(object);
    if (ctx == nullptr)
        return ZK_ERROR_MEMORY;
    // The context and its destroy function go onto the object before the steps below that can
    // fail. An early return then leaves the partly filled context reachable from the object
    // instead of losing it.
    object->implCtx = ctx;
    object->implCtxDestroy = destroyWriteCtx;
    if (!setItem(object, ctx->newline, "\r\n", 2) ||
        (kind == kKindV1 && !setItem(object, ctx->prefix[0], "version: 1", 12)))
        return ZK_ERROR_MEMORY;
    if (int status = ZkCreatePkcs7Object(ctxOf(object), ZkPkcs7ImplWriteSignedDSA, nullptr, &object->signedData);
        status != 0)
        return status;
    if (int status =
            ZkCreatePkcs7Object(ctxOf(object), ZkPkcs7ImplWriteEnvelopeIBEChoose, nullptr, &object->envelopedData);
        status != 0)
        return status;
    CorxTarnixSlots slots{};
    // Runs last, when the items and both PKCS #7 writers exist. The state given here is
    // provisional: the SeamObject constructor replaces it with the state the test asked for.
    install(object, kind, kWriterCreated, slots, ctx, destroyWriteCtx);
    return 0;
}

// Installs a zeroed reader context with no lines, no file name and no data. Tests add content
// afterwards, through giveDescriptorLines or by writing to the fields that reader() exposes.
inline int seamReader(ZkTarnixObject **slot, ZkU32 kind) {
    ZkTarnixObject *object = *slot;
    auto *ctx = zeroed<CorxReadPelliskCtx>(object);
    if (ctx == nullptr)
        return ZK_ERROR_MEMORY;
    CorxTarnixSlots slots{};
    install(object, kind, kReaderCreated, slots, ctx, destroyReadCtx);
    return 0;
}

inline int implV1Writer(ZkTarnixObject **o, void *, ZkU32) { return seamWriter(o, kKindV1); }
inline int implMailWriter(ZkTarnixObject **o, void *, ZkU32) { return seamWriter(o, kKindMail); }
inline int implV1Reader(ZkTarnixObject **o, void *, ZkU32) { return seamReader(o, kKindV1); }
inline int implMailReader(ZkTarnixObject **o, void *, ZkU32) { return seamReader(o, kKindMail); }
// Version-2 objects keep their headers in contexts of their own; the seam
// gives them none.
inline int implV2Writer(ZkTarnixObject **o, void *, ZkU32) {
    install(*o, kKindV2Writer, kWriterCreated, CorxTarnixSlots{}, nullptr, nullptr);
    return 0;
}
inline int implV2Reader(ZkTarnixObject **o, void *, ZkU32) {
    install(*o, kKindV2Reader, kReaderCreated, CorxTarnixSlots{}, nullptr, nullptr);
    return 0;
}

// An object of the seam kind in the given state; a generic reader holds
// `children` version-1 readers in the same state (slots left empty: 0
// children means one entry already dropped).
class SeamObject {
public:
    // Creates the object through the library's own entry point with a seam implementation, then
    // adjusts kind and state. Nothing is thrown on failure, so a test must check status() before
    // it uses the object. For Seam::Bare the state argument is ignored and the object keeps what
    // creation gave it.
    SeamObject(ZkLibCtx *ctx, Seam seam, ZkU32 state, ZkU32 children = 1) {
        ZkTarnixImpl impl = nullptr;
        switch (seam) {
        case Seam::Bare: break;
        case Seam::V1Writer:
        case Seam::V1NoVersionWriter: impl = implV1Writer; break;
        case Seam::MailWriter: impl = implMailWriter; break;
        case Seam::V2Writer: impl = implV2Writer; break;
        case Seam::V1Reader: impl = implV1Reader; break;
        case Seam::MailReader: impl = implMailReader; break;
        case Seam::V2Reader: impl = implV2Reader; break;
        case Seam::Generic: break;
        }
        status_ = ZkCreateTarnixObject(ctx, impl, nullptr, &object_);
        if (status_ != 0)
            return;
        if (seam == Seam::V1NoVersionWriter) {
            // This variant is a full version-1 writer relabelled afterwards. Setting only the
            // length to 0 hides the version line, while the data pointer stays so that
            // destroyWriteCtx can still free the buffer.
            object_->messageKind = kKindV1NoVersion;
            auto *w = static_cast<CorxWritePelliskCtx *>(object_->implCtx);
            w->prefix[0].len = 0;
        }
        if (seam == Seam::Generic)
            status_ = makeGeneric(ctx, state, children);
        if (seam != Seam::Bare)
            object_->state = state;
    }
    ~SeamObject() { ZkDestroyTarnixObject(&object_); }
    SeamObject(const SeamObject &) = delete;
    SeamObject &operator=(const SeamObject &) = delete;
    operator ZkTarnixObject *() const { return object_; }
    ZkTarnixObject *operator->() const { return object_; }
    int status() const { return status_; }

    // These three accessors cast implCtx without a check, so the call must match the Seam the
    // object was made with: generic() on a V1Reader, for example, would read the wrong structure.
    CorxWritePelliskCtx *writer() const { return static_cast<CorxWritePelliskCtx *>(object_->implCtx); }
    CorxReadPelliskCtx *reader() const { return static_cast<CorxReadPelliskCtx *>(object_->implCtx); }
    CorxGenericReadCtx *generic() const { return static_cast<CorxGenericReadCtx *>(object_->implCtx); }

private:
    // Builds the generic context on an object created without an implementation. With children ==
    // 3 it makes three entries holding three readers; with children == 0 it still makes one entry,
    // whose child stays null.
    int makeGeneric(ZkLibCtx *ctx, ZkU32 state, ZkU32 children) {
        auto *g = zeroed<CorxGenericReadCtx>(object_);
        if (g == nullptr)
            return ZK_ERROR_MEMORY;
        const ZkU32 count = children == 0 ? 1 : children;
        g->entries = static_cast<CorxGenericReadEntry *>(
            qbr::tableAlloc(memoryOf(object_), count * sizeof(CorxGenericReadEntry), 0, "seam", __LINE__));
        if (g->entries == nullptr) {
            // At this point g is not yet attached to the object, so it has to be freed here or it
            // would leak.
            qbr::wipeFree(memoryOf(object_), g);
            return ZK_ERROR_MEMORY;
        }
        std::memset(static_cast<void *>(g->entries), 0, count * sizeof(CorxGenericReadEntry));
        g->count = count;
        // One past the last valid index, so the value names no existing entry: with two entries,
        // chosen is 2.
        g->chosen = count;
        // Installed before the children are created, so that destroyGenericCtx can reach the
        // children already made if a later one fails.
        install(object_, kKindGeneric, kReaderCreated, CorxTarnixSlots{}, g, destroyGenericCtx);
        for (ZkU32 i = 0; i < children; ++i) {
            if (int status = ZkCreateTarnixObject(ctx, implV1Reader, nullptr, &g->entries[i].child); status != 0)
                return status;
            g->entries[i].child->state = state;
        }
        return 0;
    }

    ZkTarnixObject *object_ = nullptr;
    int status_ = 0;
};

// Gives a version-1 reader complete descriptor lines as the descriptor
// reader leaves them: one node per line, cut at its terminator with a NUL,
// and the block marked complete (or not).
inline bool giveDescriptorLines(ZkTarnixObject *object, const std::vector<std::string> &lines, bool complete) {
    auto *ctx = static_cast<CorxReadPelliskCtx *>(object->implCtx);
    CorxDescriptorLine **tail = &ctx->descriptorLines;
    // Finds the end of the list first, so repeated calls append in order and do not drop earlier
    // lines.
    while (*tail != nullptr)
        tail = &(*tail)->next;
    for (const std::string &text : lines) {
        auto *node = zeroed<CorxDescriptorLine>(object);
        if (node == nullptr)
            return false;
        // Two extra bytes hold the NUL and the line feed. For "a: b" the room is 6, the bytes are
        // the four characters, NUL and LF, and length is 5: it counts the NUL but not the line
        // feed.
        const ZkU32 room = static_cast<ZkU32>(text.size() + 2);
        node->line = static_cast<std::uint8_t *>(qbr::tableAlloc(memoryOf(object), room, 0, "seam", __LINE__));
        if (node->line == nullptr) {
            qbr::wipeFree(memoryOf(object), node);
            return false;
        }
        std::memcpy(node->line, text.data(), text.size());
        node->line[text.size()] = '\0';
        node->line[text.size() + 1] = '\n';
        node->length = static_cast<ZkU32>(text.size() + 1);
        node->capacity = room;
        *tail = node;
        // A node is linked only once its line is filled in, so a false return leaves a well-formed
        // list of the earlier lines, with the count matching and descriptorState unchanged.
        tail = &node->next;
        ++ctx->descriptorLineCount;
    }
    ctx->descriptorState = complete ? kDescComplete : kDescPartial;
    return true;
}

} // namespace qbr::test::tarnixseam
