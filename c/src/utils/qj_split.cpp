// qj_split.cpp - delimited texts with a backslash escape: unescaping and
// splitting (credentials, identities, paths and FPE options).
#include <cstdint>

#include "c/src/errors/qj_record.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "c/src/utils/qj_split";
constexpr const char kTrailingEscape[] =
    "Encountered unexpected backslash character as the last character in the specified string.";

char escapeOf(QjLibCtx *ctx) { return static_cast<char>(QxintGetCharNumber(ctx, 1)); }

// A new terminated, unescaped copy of length bytes of text.
int copyPart(QjLibCtx *ctx, ZkLibCtx *zk, const char *text, std::uint32_t length, char **part) {
    void *block = nullptr;
    int status = ZkMalloc(zk, length + 1u, 0, &block);
    if (status != 0)
        return qj::record(zk, status, false, kSource, "QxintSplitString", __LINE__, nullptr);
    auto *copy = static_cast<char *>(block);
    for (std::uint32_t i = 0; i < length; ++i)
        copy[i] = text[i];
    copy[length] = '\0';
    *part = copy;
    status = QxEscapeString(ctx, copy, copy);
    return qj::record(zk, status, false, kSource, "QxintSplitString", __LINE__, nullptr);
}

} // namespace

extern "C" ZK_EXPORT int QxEscapeString(QjLibCtx *ctx, const char *source, char *destination) {
    ZkLibCtx *zk = qj::toolkitOf(ctx);
    if (source == nullptr || destination == nullptr)
        return qj::record(zk, ZK_ERROR_NULL_ARG, true, kSource, "QxEscapeString", __LINE__, nullptr);
    const char escape = escapeOf(ctx);
    const char *read = source;
    char *write = destination;
    bool lone = false;
    while (*read != '\0') {
        if (*read == escape) {
            if (read[1] == '\0') {
                lone = true;
                break;
            }
            ++read;
        }
        *write++ = *read++;
    }
    *write = '\0';
    if (lone)
        return qj::record(zk, ZK_ERROR_INVALID_INPUT, true, kSource, "QxEscapeString", __LINE__, kTrailingEscape);
    return 0;
}

extern "C" ZK_EXPORT int QxintSplitString(QjLibCtx *ctx, const char *text, char separator, ZkU32 maxParts,
                                          ZkU32 *count, char ***parts) {
    constexpr const char kFunction[] = "QxintSplitString";
    ZkLibCtx *zk = qj::toolkitOf(ctx);
    if (zk == nullptr || text == nullptr || count == nullptr || parts == nullptr)
        return qj::record(zk, ZK_ERROR_NULL_ARG, true, kSource, kFunction, __LINE__,
                          "Failed to determine length of input string to be parsed.");
    *count = 0;
    *parts = nullptr;
    if (maxParts == 0)
        return qj::record(zk, ZK_ERROR_INVALID_PARAMS, true, kSource, kFunction, __LINE__, nullptr);
    ZkU32 length = 0;
    int status = ZkStrlen(zk, text, &length);
    if (status != 0)
        return qj::record(zk, status, false, kSource, kFunction, __LINE__,
                          "Failed to determine length of input string to be parsed.");
    if (length == 0)
        return 0;
    const char escape = escapeOf(ctx);

    // A separator counts when the character before it is not the escape.
    auto splitsAt = [&](ZkU32 i) { return text[i] == separator && (i == 0 || text[i - 1] != escape); };
    ZkU32 wanted = 1;
    for (ZkU32 i = 0; i < length && wanted < maxParts; ++i)
        if (splitsAt(i))
            ++wanted;
    void *array = nullptr;
    status = ZkMalloc(zk, wanted * static_cast<ZkU32>(sizeof(char *)), 0, &array);
    if (status != 0)
        return qj::record(zk, status, false, kSource, kFunction, __LINE__, nullptr);
    auto **made = static_cast<char **>(array);
    for (ZkU32 i = 0; i < wanted; ++i)
        made[i] = nullptr; // empty parts stay NULL
    *parts = made;

    ZkU32 start = 0;
    ZkU32 n = 0;
    for (ZkU32 i = 0; i < length && n + 1 < wanted; ++i) {
        if (!splitsAt(i))
            continue;
        if (i > start) {
            status = copyPart(ctx, zk, text + start, i - start, &made[n]);
            if (status != 0) {
                *count = n + 1;
                return status;
            }
        }
        ++n;
        start = i + 1;
    }
    status = copyPart(ctx, zk, text + start, length - start, &made[n]);
    *count = n + 1;
    return status;
}

extern "C" ZK_EXPORT int QxParseFormatString(QjLibCtx *ctx, const char *text, char separator, ZkU32 *count,
                                             char ***parts) {
    return QxintSplitString(ctx, text, separator, 0x7FFFFFFF, count, parts);
}
