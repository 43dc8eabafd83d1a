// recipinfo_items.cpp - the byte items of recipient-info objects and lists.
#include "qbr-core/ibe/pkcs7/recipinfo_items.h"

#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_status.h"

namespace qbr::recipinfo {

// Manages the byte items in which recipient infos and lists keep keys and encodings. copyItem and
// dropItem are the base: the first replaces an item through the second, and the wipe flag says
// whether the old block is erased on its way back to the memory table. wipedItemParam and
// copyItems build on copyItem, so a set or cloned item owns its bytes. A null data pointer marks
// an empty item throughout.
void dropItem(ZkMemoryCtx *memory, ZkItem &item, bool wipe) {
    if (item.data != nullptr) {
        if (wipe)
            wipeFree(memory, item.data);
        else
            tableFree(memory, item.data);
    }
    item = ZkItem{nullptr, 0};
}

bool copyItem(ZkMemoryCtx *memory, const std::uint8_t *data, std::uint32_t length, ZkItem &out, bool wipe,
              const char *function, std::uint32_t line) {
    SecureBuffer block(memory);
    if (!block.allocate(length, function, line))
        return false;
    if (length != 0)
        std::memcpy(block.data(), data, length);
    // The old bytes go after the copy is complete, so a failed allocation leaves the item as it
    // was, and data may point into it.
    dropItem(memory, out, wipe);
    out = ZkItem{static_cast<unsigned char *>(block.release()), length};
    return true;
}

bool sameKey(const ZkItem &a, const ZkItem &b) {
    // Two empty items do not count as equal: with both data pointers null the result is false.
    if (a.len != b.len || a.data == nullptr || b.data == nullptr)
        return false;
    return CRYPTO_memcmp(a.data, b.data, a.len) == 0;
}

int itemOut(const ErrorSite &err, ZkItem &item, void *info) {
    if (item.data == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    *static_cast<ZkItem **>(info) = &item;
    return 0;
}

int wipedItemParam(const ErrorSite &err, ZkMemoryCtx *memory, ZkItem &item, void *info, bool get) {
    if (get)
        return itemOut(err, item, info);
    const auto *given = static_cast<const ZkItem *>(info);
    if (given == nullptr || given->data == nullptr || given->len == 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (item.data != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (!copyItem(memory, given->data, given->len, item, true, err.function(), __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int copyItems(const ErrorSite &err, ZkMemoryCtx *memory, const ItemCopy *rows, std::size_t count) {
    // Rows without source bytes leave their target untouched.
    for (std::size_t i = 0; i < count; ++i)
        if (rows[i].from.data != nullptr && !copyItem(memory, rows[i].from.data, rows[i].from.len, rows[i].to,
                                                      rows[i].wipe, err.function(), __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

} // namespace qbr::recipinfo
