// fpe_format.cpp - Lumo format names to format numbers, and the format a
// custom format of the client policy behaves as.
//
// The names are compared in the context's character set: each is converted
// from UTF-8 first, so that an EBCDIC caller's lower-cased name matches.
#include <cstring>

#include "c/src/errors/qj_header_view.h"
#include "c/src/fpe/fpe_format.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/qj_utils.h"

namespace {

constexpr const char kSource[] = "c/src/fpe/fpe_format";

// Index i holds the name of format number i + 1.
constexpr const char *kFormatNames[] = {"lettersnumbers", "specifiedformat", "number", "cc",
                                        "ssn",            "date",            "specifiedchars", "packed",
                                        "integer",        "custom",          "specifiedio"};


// The number of an already lower-cased name; a failed conversion of a
// format name is a failure, not an unknown name.
int matchFormat(QjLibCtx *ctx, const char *lowerName, ZkU32 *format) {
    const std::size_t length = std::strlen(lowerName);
    ZkU32 found = QX_FPE_FORMAT_UNKNOWN;
    for (ZkU32 i = 0; i < sizeof kFormatNames / sizeof kFormatNames[0]; ++i) {
        char *converted = nullptr;
        ZkU32 convertedLength = 0;
        if (int status = QxConvertStringUTF8(ctx, 1, kFormatNames[i], &converted, &convertedLength); status != 0)
            return status;
        if (found == QX_FPE_FORMAT_UNKNOWN && convertedLength == length &&
            std::memcmp(converted, lowerName, length) == 0)
            found = i + 1;
        qj_Free(ctx, converted);
    }
    *format = found;
    return 0;
}

} // namespace

extern "C" ZK_EXPORT QxFPEFormat QxintGetFormat(QjLibCtx *ctx, const char *lowerName) {
    ZkU32 format = QX_FPE_FORMAT_UNKNOWN;
    if (ctx == nullptr || lowerName == nullptr || matchFormat(ctx, lowerName, &format) != 0)
        return QX_FPE_FORMAT_UNKNOWN;
    return static_cast<QxFPEFormat>(format);
}

extern "C" ZK_EXPORT int QxintGetFormatIntFromString(QjLibCtx *ctx, const char *formatName, ZkU32 *format) {
    const qbr::ErrorSite err(qj::toolkitOf(ctx), nullptr, kSource, "QxintGetFormatIntFromString");
    if (ctx == nullptr || formatName == nullptr || format == nullptr)
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__, "Failed to determine length of format string.");
    return qbr::guarded(err, [&] {
        char *lower = nullptr;
        if (int status = qj_Strdup(ctx, &lower, formatName); status != 0)
            return err.pass(status, __LINE__);
        for (char *c = lower; *c != '\0'; ++c)
            *c = static_cast<char>(QxToLowerCase(ctx, static_cast<unsigned char>(*c)));
        ZkU32 found = QX_FPE_FORMAT_UNKNOWN;
        const int status = matchFormat(ctx, lower, &found);
        qj_Free(ctx, lower);
        if (status != 0)
            return err.pass(status, __LINE__);
        *format = found;
        return 0;
    });
}

extern "C" ZK_EXPORT ZkU32 QxintCheckFormatInt(ZkU32 format, ZkU32 customType) {
    // Policy types 1 .. 9 (zk_fpe.h, ZkFPECustomFormatInfo) to Lumo formats.
    static constexpr ZkU32 kByType[] = {QX_FPE_FORMAT_NUMBER,         QX_FPE_FORMAT_LETTERSNUMBERS,
                                        QX_FPE_FORMAT_SPECIFIEDFORMAT, QX_FPE_FORMAT_SPECIFIEDCHARS,
                                        QX_FPE_FORMAT_DATE,           QX_FPE_FORMAT_CC,
                                        QX_FPE_FORMAT_SSN,            QX_FPE_FORMAT_SPECIFIEDIO,
                                        QX_FPE_FORMAT_CC};
    if (customType >= 1 && customType <= 9)
        return kByType[customType - 1];
    return format;
}
