// secure_buffer.h - the one home of secrets in memory.
//
// wipeFree() is the one wipe-and-free helper.  Its size rule: the memory
// table's own record of the block (GetBufferInfo) says how many bytes are
// wiped, so a caller can never wipe too little or past the block.
//
// SecureBuffer owns one zeroed block of a memory table and wipes and frees
// it when it goes (or on reset); release() hands the block over.
// SecureVector is a std::vector over the memory table whose storage is wiped
// before every release, for scratch that grows.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qbr-core/crypto/util/ctx_allocator.h"
#include "quiblumo/zk_memory.h"

namespace qbr {

// Wipes the whole block as the table recorded it, then frees it.  NULL is
// accepted.
inline void wipeFree(ZkMemoryCtx *memory, void *block) noexcept {
    if (block == nullptr)
        return;
    ZkU32 size = 0;
    ZkU32 flags = 0;
    memory->GetBufferInfo(block, &size, &flags);
    OPENSSL_cleanse(block, size);
    memory->Free(block, memory);
}

class SecureBuffer {
public:
    explicit SecureBuffer(ZkMemoryCtx *memory) noexcept : memory_(memory) {}
    SecureBuffer(const SecureBuffer &) = delete;
    SecureBuffer &operator=(const SecureBuffer &) = delete;
    SecureBuffer(SecureBuffer &&other) noexcept
        : memory_(other.memory_), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    SecureBuffer &operator=(SecureBuffer &&other) noexcept {
        if (this != &other) {
            reset();
            memory_ = other.memory_;
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~SecureBuffer() { reset(); }

    // A fresh zeroed block of `size` bytes (at least one is taken from the
    // table, so an empty buffer still has a valid pointer); the old block is
    // wiped and freed first.  False when the table has no block.
    bool allocate(std::uint32_t size, const char *function, std::uint32_t line,
                  std::uint32_t flags = ZK_MEM_FLAG_NONE) {
        reset();
        const std::uint32_t real = size == 0 ? 1 : size;
        data_ = static_cast<std::uint8_t *>(memory_->Malloc(real, memory_, flags, function, line));
        if (data_ == nullptr)
            return false;
        memory_->Memset(data_, 0, real, memory_);
        size_ = size;
        return true;
    }

    std::uint8_t *data() const noexcept { return data_; }
    char *chars() const noexcept { return reinterpret_cast<char *>(data_); }
    std::uint32_t size() const noexcept { return size_; }
    bool empty() const noexcept { return data_ == nullptr; }
    ZkMemoryCtx *memory() const noexcept { return memory_; }

    // Takes over a block of the same table that a callee handed out (NULL
    // is fine); the old block is wiped and freed first.  The release wipes
    // the whole block as the table recorded it, whatever size is given.
    void adopt(void *block, std::uint32_t size) noexcept {
        reset();
        data_ = static_cast<std::uint8_t *>(block);
        size_ = block != nullptr ? size : 0;
    }

    // Hands the block to the caller, who frees it through the table.
    void *release() noexcept {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

    void reset() noexcept {
        wipeFree(memory_, data_);
        data_ = nullptr;
        size_ = 0;
    }

private:
    ZkMemoryCtx *memory_;
    std::uint8_t *data_ = nullptr;
    std::uint32_t size_ = 0;
};

// CtxAllocator that wipes every block before it goes back to the table.
template <typename T>
class WipingAllocator : public CtxAllocator<T> {
public:
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = WipingAllocator<U>;
    };

    explicit WipingAllocator(ZkMemoryCtx *memory) noexcept : CtxAllocator<T>(memory) {}
    template <typename U>
    WipingAllocator(const WipingAllocator<U> &other) noexcept : CtxAllocator<T>(other) {}

    void deallocate(T *block, std::size_t count) noexcept {
        OPENSSL_cleanse(block, count * sizeof(T));
        CtxAllocator<T>::deallocate(block, count);
    }
};

template <typename T>
using SecureVector = std::vector<T, WipingAllocator<T>>;

} // namespace qbr
