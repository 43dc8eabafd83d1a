// qj_version.cpp - the version of the Lumo and embedded APIs.
#include <cstring>

#include "quiblumo/qj_version.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kVersionText[] = QJ_LUMO_API_VERSION_TEXT;
constexpr const char kProductText[] = "Corvane Ferrow Lumo API version 4.2.1";

} // namespace

extern "C" {

ZK_EXPORT ZkU32 _LumoAPIRefreshRate = 86400;
ZK_EXPORT const char *QjVersionString = kProductText;

ZK_EXPORT const char *QxGetLumoAPIStringVersion(void) { return kVersionText; }
ZK_EXPORT const char *QjGetVersion(void) { return kVersionText; }
ZK_EXPORT int QxGetLumoAPINumericVersion(void) { return QJ_LUMO_API_VERSION_NUMBER; }
ZK_EXPORT int QjGetVersionNumber(void) { return QJ_LUMO_API_VERSION_NUMBER; }

ZK_EXPORT int QxGetLumoAPIStringVersionPrealloc(char *buffer, ZkU32 *length) {
    if (length == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (*length == 0)
        return 0;
    if (buffer == nullptr)
        return ZK_ERROR_NULL_ARG;
    const ZkU32 textLength = sizeof kVersionText - 1;
    const ZkU32 copied = *length - 1 < textLength ? *length - 1 : textLength;
    std::memcpy(buffer, kVersionText, copied);
    buffer[copied] = '\0';
    *length = copied;
    return 0;
}

ZK_EXPORT const char *QxGetLumoAPIVersionNumber(int *number, const char **text) {
    if (number != nullptr)
        *number = QJ_LUMO_API_VERSION_NUMBER;
    if (text != nullptr)
        *text = kVersionText;
    return kVersionText;
}

ZK_EXPORT int QxGetToolkitVersionNumber(void *, void *, int *number, const char **text) {
    QxGetLumoAPIVersionNumber(number, text);
    return 0;
}

} // extern "C"
