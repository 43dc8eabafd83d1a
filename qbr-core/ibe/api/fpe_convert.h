// fpe_convert.h - one pass of a text through the character-set hook, with
// the block the hook may allocate wiped and freed at scope end.  Above
// fpe_object.h.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/util/strings.h"
#include "quiblumo/zk_memory.h"

namespace qbr::fpe {

// Direction 0: to UTF-8, 1: back.
class ConvertedText {
public:
    explicit ConvertedText(ZkMemoryCtx *memory) : memory_(memory) {}
    ~ConvertedText() { qbr::wipeFree(memory_, allocated_); }
    ConvertedText(const ConvertedText &) = delete;
    ConvertedText &operator=(const ConvertedText &) = delete;

    // length must not exceed INT_MAX (callers check).
    int convert(const void *object, void *characterSet, int direction, const unsigned char *input,
                std::uint32_t length) {
        return CorxUTF8ConvertAlloc(object, characterSet, direction, 0, reinterpret_cast<const char *>(input),
                                    static_cast<int>(length), &allocated_, &output_, &length_);
    }
    const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(output_); }
    std::uint32_t length() const { return length_; }
    // The hook handed the input back as it was: nothing to convert.
    bool unchanged(const unsigned char *input) const { return allocated_ == nullptr && data() == input; }

private:
    ZkMemoryCtx *memory_;
    char *allocated_ = nullptr;
    const char *output_ = nullptr;
    std::uint32_t length_ = 0;
};

}  // namespace qbr::fpe
