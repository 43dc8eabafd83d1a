// packer_support.h - the small pieces of machinery every packer that runs the
// ranges packer needs: wiped memory of the library context, mp-int holders,
// working-character-set conversion of texts and the direction bit.  Nothing
// here raises an error record: callers hand the statuses on through their own
// ErrorSite, so every record keeps the caller's source path and function.
#pragma once

#include <cstdint>

#include <openssl/crypto.h>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "quiblumo/zk_status.h"

namespace qbr::packers {

// Frees a block of the memory table after wiping all of it: texts, values
// and slot counts all derive from protected data.  Accepts NULL.
inline void wipeFree(ZkMemoryCtx *memory, void *block) {
    if (block == nullptr)
        return;
    ZkU32 size = 0;
    ZkU32 flags = 0;
    memory->GetBufferInfo(block, &size, &flags);
    OPENSSL_cleanse(block, size);
    qbr::tableFree(memory, block);
}

// One zeroed block of the memory table (at least one byte), wiped and freed
// on scope exit unless released.
class Block {
public:
    explicit Block(ZkMemoryCtx *memory) : memory_(memory) {}
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { wipeFree(memory_, data_); }

    bool allocate(std::uint32_t size, const char *function, std::uint32_t line) {
        const std::uint32_t real = size == 0 ? 1 : size;
        data_ = static_cast<unsigned char *>(qbr::tableAlloc(memory_, real, ZK_MEM_FLAG_OWNED_COPY, function, line));
        if (data_ != nullptr)
            memory_->Memset(data_, 0, real, memory_);
        return data_ != nullptr;
    }
    unsigned char *data() const { return data_; }
    void *release() {
        void *block = data_;
        data_ = nullptr;
        return block;
    }

private:
    ZkMemoryCtx *memory_;
    unsigned char *data_ = nullptr;
};

// One integer of a multiple-precision context, destroyed on scope exit.
class Mp {
public:
    explicit Mp(const ZkMpIntOps *ops) : ops_(ops) {}
    Mp(const Mp &) = delete;
    Mp &operator=(const Mp &) = delete;
    ~Mp() {
        if (value_ != nullptr)
            ops_->DestroyMpInt(&value_);
    }
    int create(ZkMpIntCtx *ctx) { return ops_->CreateMpInt(ctx, &value_); }
    ZkMpInt *get() const { return value_; }

private:
    const ZkMpIntOps *ops_;
    ZkMpInt *value_ = nullptr;
};

// Whether PackData / UnpackData convert the text for this text kind.
inline bool packConverts(std::uint32_t textKind, const CorxFPECtx *fpe) {
    return textKind == kFPETextConvertIn ||
           (textKind == kFPETextByFlags && (fpe->textFlags & kFPETextFlagWorkingSet) == 0);
}

inline bool unpackConverts(std::uint32_t textKind, const CorxFPECtx *fpe) {
    return textKind == kFPETextConvertOut ||
           (textKind == kFPETextByFlags && (fpe->textFlags & kFPETextFlagWorkingSet) == 0);
}

constexpr int kToWorkingSet = 0;
constexpr int kFromWorkingSet = 1;

// A text in the working character set: the caller's own bytes, or a
// converted copy that is wiped and freed with this object.
class Converted {
public:
    explicit Converted(ZkLibCtx *ctx) : ctx_(ctx) {}
    Converted(const Converted &) = delete;
    Converted &operator=(const Converted &) = delete;
    ~Converted() {
        if (allocated_ != nullptr) {
            OPENSSL_cleanse(allocated_, length_);
            void *block = allocated_;
            ZkFree(ctx_, &block);
        }
    }

    int run(bool convert, int direction, const unsigned char *text, std::uint32_t length) {
        text_ = text;
        length_ = length;
        if (!convert)
            return 0;
        if (length > INT32_MAX)
            return ZK_ERROR_INVALID_INPUT_LENGTH;
        static const char kEmpty[] = "";
        const char *input = text != nullptr ? reinterpret_cast<const char *>(text) : kEmpty;
        const char *output = nullptr;
        std::uint32_t outputLength = 0;
        if (int status = CorxUTF8ConvertAlloc(ctx_, nullptr, direction, 0, input, static_cast<int>(length),
                                              &allocated_, &output, &outputLength);
            status != 0)
            return status;
        text_ = reinterpret_cast<const unsigned char *>(output);
        length_ = outputLength;
        return 0;
    }
    const unsigned char *text() const { return text_; }
    std::uint32_t length() const { return length_; }

private:
    ZkLibCtx *ctx_;
    char *allocated_ = nullptr;
    const unsigned char *text_ = nullptr;
    std::uint32_t length_ = 0;
};

// Whether a PackData call carries every pointer it needs: the text may be
// NULL only when empty, and the value and domain buffers may be NULL (the
// length query of the buffer protocol).
inline bool packArgumentsPresent(const std::uint32_t *outputSymbolCount, const unsigned char *text,
                                 std::uint32_t textLength, const std::uint32_t *valueLength,
                                 const std::uint32_t *domainLength, const std::uint32_t *bitLength) {
    return outputSymbolCount != nullptr && (text != nullptr || textLength == 0) && valueLength != nullptr &&
           domainLength != nullptr && bitLength != nullptr;
}

inline bool encrypting(std::uint32_t direction) { return (direction & kFPEDirectionEncryptBit) != 0; }

} // namespace qbr::packers
