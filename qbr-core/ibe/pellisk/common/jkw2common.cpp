// jkw2common.cpp - utilities for applications that wrap protected messages
// into HTML or text carriers: a random message identifier, the largest input
// whose Base64 form fits a budget, the split of a carrier template around its
// "${MessageData}" variable, and the expansion of a carrier template over a
// data-node tree.  The message tags are in jkw2tags.cpp.
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/text_ops.h"
#include "quiblumo/zk_jkw2.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_tarnix.h"
#include "quiblumo/zk_template.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pellisk/common/jkw2common";

using qbr::ErrorSite;

// Random bytes behind an identifier: 128 bits, 32 hexadecimal digits.
constexpr std::uint32_t kMessageIdBytes = 16;
constexpr std::uint32_t kMessageIdDigits = 2 * kMessageIdBytes;
// Longest suffix taken, so that every length stays in 31 bits.
constexpr std::uint64_t kMaxTextLength = 0x7FFFFFFFu;

// The largest input length the Base64 budget answers.
constexpr std::uint64_t kMaxBase64Input = std::uint64_t(1) << 63;

constexpr const char kUpperHex[] = "0123456789ABCDEF";

// "${" name "}" of the message-data variable: 14 bytes.
constexpr std::uint32_t kVariableOpenLength = 2;
constexpr std::uint32_t kVariableNameLength = sizeof("MessageData") - 1;
constexpr std::uint32_t kVariableLength = kVariableOpenLength + kVariableNameLength + 1;

// The byte i of "${MessageData}", built from the exported name.
char variableByte(std::uint32_t i) {
    if (i == 0)
        return '$';
    if (i == 1)
        return '{';
    if (i == kVariableLength - 1)
        return '}';
    return CorxJKW2MessageDataVariableName[i - kVariableOpenLength];
}

bool variableAt(const qbr::TextOps &text, const char *carrier, std::uint32_t at) {
    for (std::uint32_t i = 0; i < kVariableLength; ++i)
        if (text.lower(static_cast<unsigned char>(carrier[at + i])) !=
            text.lower(static_cast<unsigned char>(variableByte(i))))
            return false;
    return true;
}

// Stream and template objects released on every path.
struct StreamHolder {
    ZkStreamObject *stream = nullptr;
    ~StreamHolder() { ZkDestroyStreamObject(&stream); }
};
struct TemplateHolder {
    ZkTemplateObject *object = nullptr;
    ~TemplateHolder() { ZkDestroyTemplateObject(&object); }
};

} // namespace


extern "C" ZK_EXPORT int CorxJKW2GenerateMessageID(ZkLibCtx *ctx, ZkRandomObject *random, char **id,
                                                   const char *suffix) {
    return qbr::Entry(kSource, "CorxJKW2GenerateMessageID")
        .context(ctx)
        .notNull(id)
        .clear(id)
        .run([&](ErrorSite &err) {
            const char *tail = suffix != nullptr ? suffix : ZK_JKW2_DEFAULT_MESSAGE_ID_SUFFIX;
            const qbr::TextOps text(ctx);
            const std::uint64_t tailLength = text.length(tail);
            if (tailLength > kMaxTextLength - kMessageIdDigits - 1)
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "suffix too long");
            unsigned char bytes[kMessageIdBytes] = {};
            if (int status = ZkGenerateRandomBytesLibCtx(ctx, random, bytes, kMessageIdBytes); status != 0)
                return err.pass(status, __LINE__);
            const auto size = static_cast<std::uint32_t>(kMessageIdDigits + tailLength + 1);
            auto *out = static_cast<char *>(qbr::tableAlloc(ctx->memory, size, ZK_MEM_FLAG_OWNED_COPY,
                                                            "CorxJKW2GenerateMessageID", __LINE__));
            if (out == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            for (std::uint32_t i = 0; i < kMessageIdBytes; ++i) {
                out[2 * i] = kUpperHex[bytes[i] >> 4];
                out[2 * i + 1] = kUpperHex[bytes[i] & 0x0F];
            }
            text.move(out + kMessageIdDigits, tail, static_cast<std::uint32_t>(tailLength));
            out[size - 1] = '\0';
            *id = out;
            return 0;
        });
}

extern "C" ZK_EXPORT int CorxDetermineBase64InputSize(ZkLibCtx *ctx, ZkAlgorithmObject *encoder,
                                                      uint64_t encodedSize, uint64_t *inputSize) {
    return qbr::Entry(kSource, "CorxDetermineBase64InputSize")
        .context(ctx)
        .notNull(encoder, inputSize)
        .run([&](ErrorSite &err) {
            // Base64 never shrinks its input, so the answer lies in
            // 0 ... encodedSize, and the encoded size grows with the input:
            // a binary search for the last length that fits, with the middle
            // rounded up so that low = middle always moves.  Inputs stop at
            // 2^63, whose encoded size (at most 4/3 plus a newline per line
            // of at least 42 bytes) still has 64 bits.
            std::uint64_t low = 0;
            std::uint64_t high = encodedSize < kMaxBase64Input ? encodedSize : kMaxBase64Input;
            *inputSize = 0;
            while (low < high) {
                const std::uint64_t middle = low / 2 + high / 2 + ((low | high) & 1u);
                std::uint64_t size = 0;
                const int status = CorxBase64GetEncodeDecodeSize(encoder, ZK_ENCODE_SIZE_ENCODE_FINAL, middle, &size);
                if (status != ZK_ERROR_BUFFER_TOO_SMALL) {
                    *inputSize = low;
                    return err.pass(status == 0 ? ZK_ERROR_GENERAL : status, __LINE__);
                }
                if (size <= encodedSize)
                    low = middle;
                else
                    high = middle - 1;
            }
            *inputSize = low;
            return 0;
        });
}

extern "C" ZK_EXPORT int CorxJKW2FindMessageDataInTemplate(ZkLibCtx *ctx, const char *carrierTemplate,
                                                           ZkU32 templateLength, const char **head,
                                                           ZkU32 *headLength, const char **tail, ZkU32 *tailLength) {
    return qbr::Entry(kSource, "CorxJKW2FindMessageDataInTemplate")
        .context(ctx)
        .notNull(head, headLength, tail, tailLength)
        .check(carrierTemplate != nullptr || templateLength == 0, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) {
            const qbr::TextOps text(ctx);
            // Every start position, the last one (the variable ending the
            // template) included.
            for (std::uint32_t at = 0; templateLength >= kVariableLength && at <= templateLength - kVariableLength;
                 ++at) {
                if (!variableAt(text, carrierTemplate, at))
                    continue;
                *head = carrierTemplate;
                *headLength = at;
                *tail = carrierTemplate + at + kVariableLength;
                *tailLength = templateLength - at - kVariableLength;
                return 0;
            }
            return err.raise(ZK_ERROR_NO_MESSAGE_DATA_VAR, __LINE__);
        });
}

extern "C" ZK_EXPORT int CorxJKW2ExpandTemplate(ZkLibCtx *ctx, const char *carrierTemplate, ZkU32 templateLength,
                                                ZkDataNodeObject *tree, ZkStreamObject **output) {
    return qbr::Entry(kSource, "CorxJKW2ExpandTemplate")
        .context(ctx)
        .notNull(tree, output)
        .clear(output)
        .check(carrierTemplate != nullptr || templateLength == 0, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) {
            // The template's bytes are read in place: the stream neither
            // copies nor frees them.
            ZkMemoryStreamInfo sourceInfo{const_cast<char *>(carrierTemplate), templateLength, ZK_STREAM_OPEN_READ,
                                          ZK_MEMORY_STREAM_AUTO_OPEN};
            StreamHolder source;
            if (int status = ZkCreateStreamObject(ctx, ZkStreamImplMemory, &sourceInfo, &source.stream); status != 0)
                return err.pass(status, __LINE__);
            ZkMemoryStreamInfo resultInfo{nullptr, 0, ZK_STREAM_OPEN_READ_WRITE, ZK_MEMORY_STREAM_AUTO_OPEN};
            StreamHolder result;
            if (int status = ZkCreateStreamObject(ctx, ZkStreamImplMemory, &resultInfo, &result.stream); status != 0)
                return err.pass(status, __LINE__);
            TemplateHolder carrier;
            if (int status = ZkCreateTemplateObject(ctx, ZkTemplateImplFreeMarker, nullptr, &carrier.object);
                status != 0)
                return err.pass(status, __LINE__);
            if (int status = ZkTemplateCompile(carrier.object, source.stream); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ZkTemplateWrite(carrier.object, tree, result.stream); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ZkStreamSetPosition(result.stream, 0, ZK_STREAM_SEEK_SET); status != 0)
                return err.pass(status, __LINE__);
            *output = result.stream;
            result.stream = nullptr;
            return 0;
        });
}
