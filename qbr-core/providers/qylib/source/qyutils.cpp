// qyutils.cpp - the qy string helpers.
#include "qbr-core/providers/qylib/source/qyutils.h"

#include "qbr-core/crypto/algorithms/base64/base64.h"
#include "qbr-core/crypto/object/strings.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/providers/qylib/source/qyutils";

int upper(ZkLibCtx *ctx, char c) { return ctx->memory->Toupper(static_cast<unsigned char>(c), ctx->memory); }

bool isTrimmed(char c) { return c == ' ' || c == '\n' || c == '\r'; }

// Joins first and second into a new block for *string (see qyStrcatalloc).
int joinInto(char **string, const char *first, const char *second, ZkLibCtx *ctx, const qbr::ErrorSite &err) {
    const std::uint32_t firstLength = qy::length(ctx, first);
    const std::uint32_t secondLength = qy::length(ctx, second);
    char *joined = nullptr;
    if (firstLength < UINT32_MAX - secondLength)
        joined = static_cast<char *>(qy::allocate(ctx, firstLength + secondLength + 1, err.function(), __LINE__));
    if (joined == nullptr) {
        qy::releaseAndClear(ctx, *string);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    qy::copy(ctx, joined, first, firstLength);
    qy::copy(ctx, joined + firstLength, second, secondLength);
    joined[firstLength + secondLength] = '\0';
    qy::release(ctx, *string);
    *string = joined;
    return 0;
}

// Runs the toolkit's Base64 coder (64-character lines, the given newline,
// lenient decoding) over input into a new block of the measured length and
// one 0 byte.  The coders answer their sizes up front, so measuring leaves
// nothing on the thread's error record.
int runBase64(bool encode, const unsigned char *input, std::uint32_t inputLength, std::uint32_t newline,
              unsigned char **output, std::uint32_t *outputLength, ZkLibCtx *ctx, const qbr::ErrorSite &err) {
    qbr::base64::Options options;
    options.lineLength = 64;
    options.newline = newline;
    options.strict = 0;
    qbr::base64::Encoder encoder;
    qbr::base64::Decoder decoder;
    int status = encode ? encoder.configure(options) : decoder.configure(options);
    if (status != 0)
        return err.raise(status, __LINE__);
    // Decoding: what update writes, then the held quantum's final bytes
    // (at most 3, whatever update leaves held).
    const std::size_t needed =
        encode ? encoder.finalSize(inputLength) : decoder.updateSize(inputLength) + 3;
    if (needed >= UINT32_MAX)
        return err.raise(ZK_ERROR_MEMORY, __LINE__, "Base64 output above 2^32 - 2 bytes");
    auto *block = static_cast<unsigned char *>(
        qy::allocate(ctx, static_cast<std::uint32_t>(needed) + 1, err.function(), __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::size_t head = 0;
    std::size_t tail = 0;
    if (encode) {
        status = encoder.update(input, inputLength, reinterpret_cast<char *>(block), needed, &head);
        if (status == 0)
            status = encoder.final(reinterpret_cast<char *>(block) + head, needed - head, &tail);
    } else {
        status = decoder.update(reinterpret_cast<const char *>(input), inputLength, block, needed, &head);
        const bool held = status == 0 && decoder.finalSize(0) != 0;
        if (status == 0)
            status = decoder.final(block + head, needed - head, &tail);
        // One symbol left over holds six bits, no byte: the text was cut.
        if (status == 0 && held && tail == 0)
            status = ZK_ERROR_INVALID_ENCODING;
    }
    if (status != 0) {
        qbr::wipeFree(ctx->memory, block);
        return err.raise(status, __LINE__);
    }
    block[head + tail] = 0;
    *output = block;
    *outputLength = static_cast<std::uint32_t>(head + tail);
    return 0;
}
} // namespace

int qyPatimat(const char *pattern, const char *text, ZkLibCtx *ctx) {
    const std::uint32_t patternLength = qy::length(ctx, pattern);
    const std::uint32_t textLength = qy::length(ctx, text);
    std::uint32_t p = 0;
    std::uint32_t t = 0;
    bool starSeen = false;
    std::uint32_t afterStar = 0; // pattern position after the last star
    std::uint32_t starText = 0;  // text position that star's run ends at so far
    for (;;) {
        if (p < patternLength && pattern[p] == '*') {
            starSeen = true;
            afterStar = ++p;
            starText = t;
            continue;
        }
        if (t == textLength) {
            // Only stars may be left; a longer run of the last star cannot help.
            while (p < patternLength && pattern[p] == '*')
                ++p;
            return p == patternLength ? 1 : 0;
        }
        if (p < patternLength && (pattern[p] == '?' || upper(ctx, pattern[p]) == upper(ctx, text[t]))) {
            ++p;
            ++t;
            continue;
        }
        if (!starSeen)
            return 0;
        // The last star takes one more character of text.
        p = afterStar;
        t = ++starText;
    }
}

int qyXstricmpsafe(const char *pattern, const char *text, ZkLibCtx *ctx) {
    if (pattern == nullptr || text == nullptr)
        return 0;
    return qyPatimat(pattern, text, ctx);
}

int qyStringlower(char *buffer, ZkLibCtx *) {
    if (buffer == nullptr)
        return 0;
    for (char *c = buffer; *c != '\0'; ++c)
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');
    return 0;
}

int qyIsStringlower(const char *, ZkLibCtx *) { return 1; }

int qyTrim(char *string, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyTrim");
    if (string == nullptr || string[0] == '\0')
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    std::uint32_t end = qy::length(ctx, string);
    while (end > 0 && isTrimmed(string[end - 1]))
        --end;
    if (end == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "nothing but blanks");
    string[end] = '\0';
    std::uint32_t start = 0;
    while (isTrimmed(string[start]))
        ++start;
    if (start > 0)
        qy::move(ctx, string, string + start, end - start + 1);
    return 0;
}

int qyStrcatalloc(char **string, const char *suffix, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyStrcatalloc");
    if (string == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return joinInto(string, *string, suffix, ctx, err);
}

int qyStrprependalloc(char **string, const char *prefix, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyStrprependalloc");
    if (string == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return joinInto(string, prefix, *string, ctx, err);
}

int qySafeStrncpy(char *destination, const char *source, std::uint32_t n, ZkLibCtx *ctx) {
    if (destination == nullptr || source == nullptr || n == 0 || ctx == nullptr)
        return 0;
    CorxStrncpy(destination, source, n, ctx);
    destination[n - 1] = '\0';
    return 0;
}

int qyStrrepl(char **string, const char *search, const char *replacement, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyStrrepl");
    if (string == nullptr || *string == nullptr || search == nullptr || replacement == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const std::uint32_t s = qy::length(ctx, search);
    const std::uint32_t r = qy::length(ctx, replacement);
    if (s == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "empty search text");
    std::uint32_t position = 0;
    for (;;) {
        const char *found = CorxStrstr(*string + position, search, ctx);
        if (found == nullptr)
            return 0;
        const auto at = static_cast<std::uint32_t>(found - *string);
        const std::uint32_t current = qy::length(ctx, *string);
        const std::uint32_t rest = current - at - s; // characters after the occurrence
        if (r <= s) {
            qy::copy(ctx, *string + at, replacement, r);
            if (r < s)
                qy::move(ctx, *string + at + r, *string + at + s, rest + 1);
        } else {
            char *larger = nullptr;
            if (current - s < UINT32_MAX - 1 - r)
                larger = static_cast<char *>(qy::allocate(ctx, current - s + r + 1, "qyStrrepl", __LINE__));
            if (larger == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            qy::copy(ctx, larger, *string, at);
            qy::copy(ctx, larger + at, replacement, r);
            qy::copy(ctx, larger + at + r, *string + at + s, rest + 1);
            qy::release(ctx, *string);
            *string = larger;
        }
        position = at + r;
    }
}

int qyBase64Encode(char **text, std::uint32_t *textLength, const unsigned char *bytes, std::uint32_t count,
                   int noLineBreak, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyBase64Encode");
    if (text == nullptr || textLength == nullptr || (bytes == nullptr && count != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    unsigned char *block = nullptr;
    const int status = runBase64(true, bytes, count, noLineBreak != 0 ? 0 : 0x0D0A, &block, textLength, ctx, err);
    if (status == 0)
        *text = reinterpret_cast<char *>(block);
    return status;
}

int qyBase64Decode(unsigned char **bytes, std::uint32_t *count, const char *text, std::int32_t length,
                   ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyBase64Decode");
    if (bytes == nullptr || count == nullptr || (text == nullptr && length != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const std::uint32_t n = length < 0 ? qy::length(ctx, text) : static_cast<std::uint32_t>(length);
    return runBase64(false, reinterpret_cast<const unsigned char *>(text), n, 0x0D0A, bytes, count, ctx, err);
}
