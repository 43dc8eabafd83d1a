// fpe_dates.cpp - the text form of the FPE date record.
//
// The nine components of ZkFPEDateRecord (year, month, day, hour, minute,
// second and three sub-second fields) are written in decimal and separated
// by colons; an absent component (-1) is an empty field.  Colons and digits
// are those of the context's character set.
#include <cstdint>
#include <cstring>

#include "c/src/errors/qj_header_view.h"
#include "c/src/fpe/fpe_format.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/qj_utils.h"

namespace {

constexpr const char kSource[] = "c/src/fpe/fpe_dates";
constexpr const char kComponentCount[] = "Encountered date string with incorrect number of components (!=9).";
constexpr ZkU32 kComponents = 9;

// The record's nine int32_t fields, in the order of the text.
static_assert(sizeof(ZkFPEDateRecord) == 9 * sizeof(int32_t), "nine packed components");

void toArray(const ZkFPEDateRecord &date, int32_t (&out)[9]) { std::memcpy(out, &date, sizeof out); }
void fromArray(const int32_t (&in)[9], ZkFPEDateRecord *date) { std::memcpy(date, in, sizeof in); }

} // namespace

extern "C" ZK_EXPORT int QxintLoadEncryptDateInfo(QjLibCtx *ctx, const char *const *pieces, ZkFPEDateRecord *date) {
    const qbr::ErrorSite err(qj::toolkitOf(ctx), nullptr, kSource, "QxintLoadEncryptDateInfo");
    if (ctx == nullptr || pieces == nullptr || date == nullptr)
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__);
    int32_t out[kComponents];
    for (ZkU32 i = 0; i < kComponents; ++i) {
        if (pieces[i] == nullptr || pieces[i][0] == '\0') {
            out[i] = -1;
            continue;
        }
        int value = 0;
        if (int status = QxStringToInt(ctx, pieces[i], &value); status != 0)
            return err.pass(status, __LINE__);
        out[i] = value;
    }
    fromArray(out, date);
    return 0;
}

extern "C" ZK_EXPORT int QxintStringToDateInfo(QjLibCtx *ctx, const char *text, ZkFPEDateRecord *date) {
    const qbr::ErrorSite err(qj::toolkitOf(ctx), nullptr, kSource, "QxintStringToDateInfo");
    if (ctx == nullptr || text == nullptr || date == nullptr)
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__);
    ZkU32 count = 0;
    char **parts = nullptr;
    int status = QxParseFormatString(ctx, text, static_cast<char>(QxintGetCharNumber(ctx, 3)), &count, &parts);
    if (status != 0)
        status = err.pass(status, __LINE__);
    else if (count != kComponents)
        status = err.raise(QJ_ERROR_GENERAL, __LINE__, kComponentCount);
    else
        status = err.pass(QxintLoadEncryptDateInfo(ctx, parts, date), __LINE__);
    for (ZkU32 i = 0; parts != nullptr && i < count; ++i)
        qj_Free(ctx, parts[i]);
    qj_Free(ctx, parts);
    return status;
}

extern "C" ZK_EXPORT int QxintUnloadEncryptDateInfo(int32_t out[9], ZkFPEDateRecord date) {
    if (out == nullptr)
        return QJ_ERROR_NULL_ARG;
    int32_t in[kComponents];
    toArray(date, in);
    for (ZkU32 i = 0; i < kComponents; ++i)
        out[i] = in[kComponents - 1 - i];
    return 0;
}

extern "C" ZK_EXPORT int QxintDateInfoToString(QjLibCtx *ctx, char *buf, ZkU32 bufSize, ZkU32 *textLen,
                                               ZkU32 *overflow, ZkFPEDateRecord date) {
    if (textLen == nullptr || overflow == nullptr || (buf == nullptr && bufSize != 0))
        return QJ_ERROR_NULL_ARG;
    // At most nine components of eleven characters and eight separators:
    // the text is built whole, then copied only when it fits with its
    // terminator, so a short buffer never holds part of a date.
    char text[kComponents * 11 + kComponents];
    ZkU32 length = 0;
    int32_t in[kComponents];
    toArray(date, in);
    for (ZkU32 i = 0; i < kComponents; ++i) {
        if (i != 0)
            text[length++] = static_cast<char>(QxintGetCharNumber(ctx, 3));
        if (in[i] == -1)
            continue;
        std::int64_t value = in[i];
        if (value < 0) {
            text[length++] = static_cast<char>(QxintGetCharNumber(ctx, 2));
            value = -value;
        }
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>(QxintDigitToChar(ctx, static_cast<int>(value % 10)));
            value /= 10;
        } while (value != 0);
        while (n > 0)
            text[length++] = digits[--n];
    }
    *textLen = length;
    *overflow = bufSize <= length ? 1u : 0u;
    if (*overflow == 0) {
        for (ZkU32 i = 0; i < length; ++i)
            buf[i] = text[i];
        buf[length] = '\0';
    }
    return 0;
}
