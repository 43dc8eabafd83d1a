// qj_strings.cpp - bounded appends and copies through a context's memory
// table, used by the error text and the rest of the Lumo layer.
#include <cstdint>

#include "c/src/errors/qj_header_view.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_status.h"

extern "C" ZK_EXPORT void qj_strSafeAppend(char **cursor, const char *end, const char *text) {
    if (cursor == nullptr || *cursor == nullptr || end == nullptr || text == nullptr)
        return;
    char *write = *cursor;
    while (write < end && *text != '\0')
        *write++ = *text++;
    *cursor = write;
}

extern "C" ZK_EXPORT void qj_strSafeAppendInt(char **cursor, const char *end, int value) {
    // Digits of the magnitude, taken in 64 bits so that INT_MIN has one.
    char digits[12];
    int count = 0;
    std::int64_t magnitude = value;
    if (magnitude < 0)
        magnitude = -magnitude;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char text[13];
    int length = 0;
    if (value < 0)
        text[length++] = '-';
    while (count > 0)
        text[length++] = digits[--count];
    text[length] = '\0';
    qj_strSafeAppend(cursor, end, text);
}

// Blocks of this layer often hold credentials (split "user:password" texts,
// secrets): every block is wiped whole before it is released.
extern "C" ZK_EXPORT void qj_Free(QjLibCtx *ctx, void *block) {
    ZkLibCtx *zk = qj::toolkitOf(ctx);
    if (zk == nullptr || block == nullptr)
        return;
    qbr::wipeFree(zk->memory, block);
}

extern "C" ZK_EXPORT int qj_DupBytes(QjLibCtx *ctx, void **copy, const void *source, ZkU32 length) {
    ZkLibCtx *zk = qj::toolkitOf(ctx);
    if (zk == nullptr || copy == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (source == nullptr) {
        *copy = nullptr;
        return 0;
    }
    void *block = nullptr;
    const int status = ZkMalloc(zk, length != 0 ? length : 1u, 0, &block);
    if (status != 0)
        return status;
    ZkMemset(zk, block, 0, length != 0 ? length : 1u);
    if (length != 0)
        ZkMemcpy(zk, block, source, length);
    *copy = block;
    return 0;
}

extern "C" ZK_EXPORT int qj_Strdup(QjLibCtx *ctx, char **copy, const char *source) {
    ZkLibCtx *zk = qj::toolkitOf(ctx);
    if (zk == nullptr || copy == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (source == nullptr) {
        *copy = nullptr;
        return 0;
    }
    ZkU32 length = 0;
    int status = ZkStrlen(zk, source, &length);
    if (status != 0)
        return status;
    if (length == 0xFFFFFFFFu)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    void *block = nullptr;
    status = ZkMalloc(zk, length + 1u, 0, &block);
    if (status != 0)
        return status;
    ZkMemset(zk, block, 0, length + 1u); // terminated whatever is copied
    if (length != 0)
        ZkMemcpy(zk, block, source, length);
    *copy = static_cast<char *>(block);
    return 0;
}
