// qyInputStream.cpp - the character input stream and the string source.
#include "qbr-core/providers/qylib/source/qyInputStream.h"

#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/providers/qylib/source/qyInputStream";
constexpr std::size_t kMaxStringLength = 0x7FFFFFFF;

// The string source: a reader over the characters (its position is the
// index of the next byte, never above 2^31 - 1) and the private copy, if any.
struct StringSource {
    qbr::ByteReader reader;
    char *owned;
};

StringSource *sourceOf(qyInputStream *stream) { return static_cast<StringSource *>(stream->source); }

std::uint32_t available(const StringSource *source, std::uint32_t count) {
    const std::size_t left = source->reader.remaining();
    return left < count ? static_cast<std::uint32_t>(left) : count;
}

int stringPeek(qyInputStream *stream, char *destination, std::uint32_t count, std::uint32_t *read) {
    StringSource *source = sourceOf(stream);
    const std::uint32_t n = available(source, count);
    qbr::ByteReader ahead = source->reader;
    ahead.copyBytes(n, destination);
    *read = n;
    return 0;
}

int stringSkip(qyInputStream *stream, std::uint32_t count, std::uint32_t *skipped) {
    StringSource *source = sourceOf(stream);
    const std::uint32_t n = available(source, count);
    source->reader.skip(n);
    *skipped = n;
    return 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
} // namespace

int qyInputStreamCreate(qyInputStreamImpl impl, const char *data, std::size_t length, int flag,
                        qyInputStream **stream, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyInputStreamCreate");
    if (impl == nullptr || stream == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto *made = static_cast<qyInputStream *>(
        qy::allocateZeroed(ctx, sizeof(qyInputStream), "qyInputStreamCreate", __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (const int status = impl(data, length, flag, made, ctx); status != 0) {
        qy::release(ctx, made);
        return status; // recorded by the Impl
    }
    *stream = made;
    return 0;
}

int QYInputStreamImplString(const char *data, std::size_t length, int flag, qyInputStream *stream, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "QYInputStreamImplString");
    if (stream == nullptr || (data == nullptr && length != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (length > kMaxStringLength)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "string source longer than 2^31 - 1");
    auto *source =
        static_cast<StringSource *>(qy::allocateZeroed(ctx, sizeof(StringSource), "QYInputStreamImplString", __LINE__));
    if (source == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    const auto n = static_cast<std::uint32_t>(length);
    const char *characters = data;
    if (flag == 1) {
        source->owned = static_cast<char *>(qy::allocate(ctx, n + 1, "QYInputStreamImplString", __LINE__));
        if (source->owned == nullptr) {
            qy::release(ctx, source);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        qy::copy(ctx, source->owned, data, n);
        source->owned[n] = '\0';
        characters = source->owned;
    }
    source->reader = qbr::ByteReader(characters, n);
    stream->read = qyStringInputStreamRead;
    stream->peek = stringPeek;
    stream->skip = stringSkip;
    stream->free = qyStringInputStreamFree;
    stream->source = source;
    return 0;
}

int qyStringInputStreamRead(qyInputStream *stream, char *destination, std::uint32_t count, std::uint32_t *read) {
    StringSource *source = sourceOf(stream);
    const std::uint32_t n = available(source, count);
    source->reader.copyBytes(n, destination);
    *read = n;
    return 0;
}

void qyStringInputStreamFree(qyInputStream *stream, ZkLibCtx *ctx) {
    StringSource *source = sourceOf(stream);
    if (source == nullptr)
        return;
    qy::release(ctx, source->owned);
    qy::release(ctx, source);
    stream->source = nullptr;
}

int qyInputStreamRead(qyInputStream *stream, char *destination, std::uint32_t count, std::uint32_t *read,
                      ZkLibCtx *ctx) {
    const int status = stream->read(stream, destination, count, read);
    if (status != 0)
        return qbr::ErrorSite(ctx, nullptr, kSource, "qyInputStreamRead").raise(status, __LINE__);
    return 0;
}

int qyInputStreamPeek(qyInputStream *stream, char *destination, std::uint32_t count, std::uint32_t *read,
                      ZkLibCtx *ctx) {
    const int status = stream->peek(stream, destination, count, read);
    if (status != 0)
        return qbr::ErrorSite(ctx, nullptr, kSource, "qyInputStreamPeek").raise(status, __LINE__);
    return 0;
}

int qyInputStreamSkipWhitespace(qyInputStream *stream, std::uint32_t *count, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyInputStreamSkipWhitespace");
    std::uint32_t skippedTotal = 0;
    for (;;) {
        char c = 0;
        std::uint32_t got = 0;
        if (const int status = stream->peek(stream, &c, 1, &got); status != 0)
            return err.raise(status, __LINE__);
        if (got == 0 || !isBlank(c))
            break;
        std::uint32_t skipped = 0;
        if (const int status = stream->skip(stream, 1, &skipped); status != 0)
            return err.raise(status, __LINE__);
        ++skippedTotal;
    }
    if (count != nullptr)
        *count = skippedTotal;
    return 0;
}

void qyInputStreamFree(qyInputStream **stream, ZkLibCtx *ctx) {
    if (stream == nullptr || *stream == nullptr)
        return;
    if ((*stream)->free != nullptr)
        (*stream)->free(*stream, ctx);
    qy::release(ctx, *stream);
    *stream = nullptr;
}
