// jkw2tags.cpp - versioned message tags such as
// "-----BEGIN CORVANE MESSAGE BLOCK V1-----": formatting one, and finding
// the first one in a buffer within a range of versions.
//
// A tag is ["<!--"] prefix version suffix ["-->"] [trailing text], the
// version written in decimal.  The finder reads at most 9 digits: a longer
// run of digits would not fit the 32-bit version, so the prefix before it
// starts no tag.
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/strings.h"
#include "qbr-core/crypto/object/text_ops.h"
#include "quiblumo/zk_jkw2.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pellisk/common/jkw2tags";

using qbr::ErrorSite;

constexpr const char kCommentOpen[] = "<!--";
constexpr const char kCommentClose[] = "-->";
constexpr std::uint32_t kNumberBuffer = 100;
constexpr std::uint32_t kMaxVersionDigits = 9;
constexpr std::uint64_t kMaxTagLength = 0x7FFFFFFFu;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The length bytes at buffer + at against text, letters without regard to
// case.
bool sameText(const qbr::TextOps &ops, const char *buffer, std::uint32_t at, const char *text, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i)
        if (ops.lower(static_cast<unsigned char>(buffer[at + i])) != ops.lower(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

class Writer {
public:
    Writer(const qbr::TextOps &ops, char *out) : ops_(ops), out_(out) {}
    void put(const char *text, std::uint32_t length) {
        ops_.move(out_ + used_, text, length);
        used_ += length;
    }
    void end() { out_[used_] = '\0'; }

private:
    const qbr::TextOps &ops_;
    char *out_;
    std::uint32_t used_ = 0;
};

} // namespace

extern "C" ZK_EXPORT int CorxJKW2FormatMessageTag(ZkLibCtx *ctx, const char *prefix, const char *suffix,
                                                  const char *trailing, ZkU32 version, int comment, char **tag) {
    return qbr::Entry(kSource, "CorxJKW2FormatMessageTag")
        .context(ctx)
        .notNull(prefix, suffix, tag)
        .clear(tag)
        .run([&](ErrorSite &err) {
            char number[kNumberBuffer] = {};
            if (int status = CorxNumToDecimalString(version, number, kNumberBuffer, ctx); status != 0)
                return err.pass(status, __LINE__);
            const qbr::TextOps ops(ctx);
            const std::uint32_t prefixLength = ops.length(prefix);
            const std::uint32_t numberLength = ops.length(number);
            const std::uint32_t suffixLength = ops.length(suffix);
            const std::uint32_t trailingLength = trailing != nullptr ? ops.length(trailing) : 0;
            const std::uint32_t openLength = comment != 0 ? sizeof(kCommentOpen) - 1 : 0;
            const std::uint32_t closeLength = comment != 0 ? sizeof(kCommentClose) - 1 : 0;
            const std::uint64_t total = std::uint64_t(openLength) + prefixLength + numberLength + suffixLength +
                                        closeLength + trailingLength + 1;
            if (total > kMaxTagLength)
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "tag too long");
            auto *out = static_cast<char *>(qbr::tableAlloc(ctx->memory, static_cast<std::uint32_t>(total),
                                                            ZK_MEM_FLAG_OWNED_COPY, "CorxJKW2FormatMessageTag",
                                                            __LINE__));
            if (out == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            Writer w(ops, out);
            w.put(kCommentOpen, openLength);
            w.put(prefix, prefixLength);
            w.put(number, numberLength);
            w.put(suffix, suffixLength);
            w.put(kCommentClose, closeLength);
            if (trailing != nullptr)
                w.put(trailing, trailingLength);
            w.end();
            *tag = out;
            return 0;
        });
}

extern "C" ZK_EXPORT int CorxJKW2FindMessageTag(ZkLibCtx *ctx, const char *prefix, const char *suffix,
                                                const char *buffer, ZkU32 bufferLength, ZkU32 lowestVersion,
                                                ZkU32 highestVersion, ZkU32 *version, ZkU32 *tagStart,
                                                ZkU32 *tagEnd) {
    // Not found is an answer here, never a failure: nothing is recorded.
    if (ctx == nullptr || !qbr::isLibCtx(ctx) || prefix == nullptr || suffix == nullptr || buffer == nullptr ||
        version == nullptr || tagStart == nullptr || tagEnd == nullptr)
        return 0;
    const qbr::TextOps ops(ctx);
    const std::uint32_t prefixLength = ops.length(prefix);
    const std::uint32_t suffixLength = ops.length(suffix);
    if (prefixLength == 0 || prefixLength > bufferLength)
        return 0;
    std::uint32_t at = 0;
    while (at <= bufferLength - prefixLength) {
        if (!sameText(ops, buffer, at, prefix, prefixLength)) {
            ++at;
            continue;
        }
        // The digits after the prefix: the whole run is skipped when the
        // prefix starts no tag.
        std::uint32_t digitsEnd = at + prefixLength;
        std::uint32_t value = 0;
        while (digitsEnd < bufferLength && isDigit(static_cast<unsigned char>(buffer[digitsEnd]))) {
            if (digitsEnd - (at + prefixLength) < kMaxVersionDigits)
                value = value * 10 + static_cast<std::uint32_t>(buffer[digitsEnd] - '0');
            ++digitsEnd;
        }
        const bool fits = digitsEnd - (at + prefixLength) <= kMaxVersionDigits;
        if (fits && value >= lowestVersion && value <= highestVersion) {
            if (suffixLength > bufferLength - digitsEnd)
                return 0;
            if (sameText(ops, buffer, digitsEnd, suffix, suffixLength)) {
                *version = value;
                *tagStart = at;
                *tagEnd = digitsEnd + suffixLength;
                return 1;
            }
        }
        // The next candidate starts after the digits (after the prefix when
        // there were none).
        at = digitsEnd;
    }
    return 0;
}
