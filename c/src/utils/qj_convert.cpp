// qj_convert.cpp - texts between the context's character set and UTF-8.
#include "c/src/errors/qj_record.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "c/src/utils/qj_convert";
constexpr const char kFunction[] = "QxConvertStringUTF8";

} // namespace

extern "C" ZK_EXPORT int QxConvertStringUTF8(QjLibCtx *ctx, ZkU32 direction, const char *text, char **output,
                                             ZkU32 *outputLength) {
    ZkLibCtx *zk = qj::toolkitOf(ctx);
    if (zk == nullptr || text == nullptr || output == nullptr || outputLength == nullptr || direction > 1)
        return qj::record(zk, direction > 1 ? ZK_ERROR_INVALID_PARAMS : ZK_ERROR_NULL_ARG, true, kSource, kFunction,
                          __LINE__, "Failed to determine the length of the input string.");
    if (qj::isEbcdic(ctx)) {
        // The alternate character sets of this build convert nothing (their
        // providers, ZkAltCharSetEBCDIC500 and ZkAltCharSetEBCDIC1047,
        // answer QJ_ERROR_UNSUPPORTED).
        return qj::record(zk, ZK_ERROR_UNSUPPORTED, true, kSource, kFunction, __LINE__, nullptr);
    }
    ZkU32 length = 0;
    int status = ZkStrlen(zk, text, &length);
    if (status != 0 || length == 0xFFFFFFFFu)
        return qj::record(zk, status != 0 ? status : ZK_ERROR_INVALID_INPUT_LENGTH, status == 0, kSource, kFunction,
                          __LINE__, "Failed to determine the length of the input string.");
    void *block = nullptr;
    status = ZkMalloc(zk, length + 1u, 0, &block);
    if (status != 0)
        return qj::record(zk, status, false, kSource, kFunction, __LINE__, nullptr);
    ZkMemcpy(zk, block, text, length);
    static_cast<char *>(block)[length] = '\0';
    *output = static_cast<char *>(block);
    *outputLength = length;
    return 0;
}
