// qyStringBuffer.cpp - the growable character buffer.
#include "qbr-core/providers/qylib/source/qyStringBuffer.h"

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "quiblumo/zk_status.h"

namespace {
// Collects characters one at a time into a heap block that doubles when it runs short, to build
// strings whose length is not known beforehand. No terminator is written: the string ends because
// at least one zero byte is kept after the last character, which the growth test in append and the
// zeroed blocks ensure together.
constexpr const char kSource[] = "qbr-core/providers/qylib/source/qyStringBuffer";
constexpr std::uint32_t kInitialCapacity = 8;
} // namespace

int qyStringBufferCreate(qyStringBuffer **buffer, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyStringBufferCreate");
    if (buffer == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto *made = static_cast<qyStringBuffer *>(
        qy::allocateZeroed(ctx, sizeof(qyStringBuffer), "qyStringBufferCreate", __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    made->data = qy::allocateArray<char>(ctx, kInitialCapacity, "qyStringBufferCreate", __LINE__);
    if (made->data == nullptr) {
        qy::release(ctx, made);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    made->capacity = kInitialCapacity;
    *buffer = made;
    return 0;
}

int qyStringBufferAppend(qyStringBuffer *buffer, char character, ZkLibCtx *ctx) {
    // Grows while one byte is still free, to keep room for the NUL: with capacity 8 and 7
    // characters, 7 + 1 >= 8 holds, so the eighth character goes into a block of 16.
    if (buffer->length + 1 >= buffer->capacity) {
        const qbr::ErrorSite err(ctx, nullptr, kSource, "qyStringBufferAppend");
        if (buffer->capacity > UINT32_MAX / 2)
            return err.raise(ZK_ERROR_MEMORY, __LINE__, "buffer size above 2^32 - 1");
        const std::uint32_t capacity = buffer->capacity * 2;
        char *larger = qy::allocateArray<char>(ctx, capacity, "qyStringBufferAppend", __LINE__);
        if (larger == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        // Copies the characters without a terminator; the rest of the new block has to be zero
        // already for the string to end.
        qy::copy(ctx, larger, buffer->data, buffer->length);
        qy::release(ctx, buffer->data);
        buffer->data = larger;
        buffer->capacity = capacity;
    }
    buffer->data[buffer->length++] = character;
    return 0;
}

void qyStringBufferFree(qyStringBuffer **buffer, ZkLibCtx *ctx) {
    if (buffer == nullptr || *buffer == nullptr)
        return;
    qy::release(ctx, (*buffer)->data);
    qy::release(ctx, *buffer);
    *buffer = nullptr;
}
