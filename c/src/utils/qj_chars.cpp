// qj_chars.cpp - characters of the context's character set, reversal and
// buffer comparison.
#include "c/src/errors/qj_record.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"

namespace {

// '0', backslash, '-', ':', 'Z', '=', '/', '.'
constexpr int kAscii[] = {48, 92, 45, 58, 90, 61, 47, 46};
constexpr int kEbcdic[] = {240, 224, 96, 122, 233, 126, 97, 75};

} // namespace

extern "C" ZK_EXPORT int QxintGetCharNumber(QjLibCtx *ctx, int index) {
    if (index < 0 || index > 7)
        return 0;
    return qj::isEbcdic(ctx) ? kEbcdic[index] : kAscii[index];
}

extern "C" ZK_EXPORT int QxToLowerCase(QjLibCtx *ctx, int c) {
    if (qj::isEbcdic(ctx)) {
        if ((c >= 0xC1 && c <= 0xC9) || (c >= 0xD1 && c <= 0xD9) || (c >= 0xE2 && c <= 0xE9))
            return c - 0x40;
        return c;
    }
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}

extern "C" ZK_EXPORT int QxintDigitToChar(QjLibCtx *ctx, int value) { return value + QxintGetCharNumber(ctx, 0); }
extern "C" ZK_EXPORT int QxintCharToDigit(QjLibCtx *ctx, int c) { return c - QxintGetCharNumber(ctx, 0); }
extern "C" ZK_EXPORT int QxintDigitToUTF8Char(int value) { return value + 48; }
extern "C" ZK_EXPORT int QxintUTF8CharToDigit(int c) { return c - 48; }

extern "C" ZK_EXPORT char *QxStrrev(char *text, ZkU32 n) {
    if (text == nullptr)
        return nullptr;
    for (ZkU32 i = 0, j = n; i + 1 < j; ++i, --j) {
        const char kept = text[i];
        text[i] = text[j - 1];
        text[j - 1] = kept;
    }
    text[n] = '\0';
    return text;
}

extern "C" ZK_EXPORT int QxCompareBuffers(ZkLibCtx *ctx, const void *first, ZkU32 firstLength, const void *second,
                                          ZkU32 secondLength, int *result) {
    if (result == nullptr || ((first == nullptr || second == nullptr) && firstLength == secondLength && firstLength != 0))
        return ZK_ERROR_NULL_ARG;
    if (firstLength != secondLength) {
        *result = -1;
        return 0;
    }
    int difference = 0;
    const int status = ZkMemcmp(ctx, first, second, firstLength, &difference);
    if (status == 0)
        *result = difference == 0 ? 0 : 1;
    return status;
}
