// text_ops.h - the memory-table primitives the string utilities work with.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/libctx.h"

namespace qbr {

// Length, comparison, copying and case mapping through a library context's
// memory table, or through plain byte loops (ASCII case mapping) when the
// context given is not a library context.
class TextOps {
public:
    explicit TextOps(const ZkLibCtx *ctx) : memory_(isLibCtx(ctx) ? ctx->memory : nullptr) {}

    std::uint32_t length(const char *text) const {
        if (memory_ != nullptr)
            return memory_->Strlen(text, memory_);
        std::uint32_t n = 0;
        while (text[n] != '\0')
            ++n;
        return n;
    }

    // -1, 0 or 1 over length bytes compared as unsigned values.
    int compare(const void *first, const void *second, std::uint32_t length) const {
        if (length == 0)
            return 0;
        if (memory_ != nullptr)
            return memory_->Memcmp(first, second, length, memory_);
        const auto *a = static_cast<const unsigned char *>(first);
        const auto *b = static_cast<const unsigned char *>(second);
        for (std::uint32_t i = 0; i < length; ++i)
            if (a[i] != b[i])
                return a[i] < b[i] ? -1 : 1;
        return 0;
    }

    // Copies length bytes; the areas may overlap.
    void move(void *destination, const void *source, std::uint32_t length) const {
        if (length == 0)
            return;
        if (memory_ != nullptr) {
            memory_->Memmove(destination, source, length, memory_);
            return;
        }
        auto *to = static_cast<unsigned char *>(destination);
        const auto *from = static_cast<const unsigned char *>(source);
        if (to < from)
            for (std::uint32_t i = 0; i < length; ++i)
                to[i] = from[i];
        else
            for (std::uint32_t i = length; i > 0; --i)
                to[i - 1] = from[i - 1];
    }

    void fill(void *destination, int value, std::uint32_t length) const {
        if (length == 0)
            return;
        if (memory_ != nullptr) {
            memory_->Memset(destination, value, length, memory_);
            return;
        }
        auto *to = static_cast<unsigned char *>(destination);
        for (std::uint32_t i = 0; i < length; ++i)
            to[i] = static_cast<unsigned char>(value);
    }

    int lower(int character) const {
        if (memory_ != nullptr)
            return memory_->Tolower(character, memory_);
        return character >= 'A' && character <= 'Z' ? character + ('a' - 'A') : character;
    }

private:
    ZkMemoryCtx *memory_;
};

} // namespace qbr
