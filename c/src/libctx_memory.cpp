// libctx_memory.cpp - copies and failure records of the Lumo layer.
#include <openssl/crypto.h>

#include <cstring>

#include "c/src/errors/qj_error_text.h"
#include "c/src/libctx_record.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace qx {

// A null text succeeds with a null copy, so an optional setting needs no check by the caller. On
// either error return *out keeps its old value.
int copyText(ZkLibCtx *ctx, const char *text, char **out) {
    if (text == nullptr) {
        *out = nullptr;
        return 0;
    }
    const std::size_t length = std::strlen(text);
    // The allocator call below takes a 32-bit length. Without this bound a length of 0x100000005
    // would be cast to 5 and the copy cut short without an error.
    if (length >= 0xFFFFFFF0u)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    char *copy = qbr::tableCopyText(ctx->memory, text, static_cast<std::uint32_t>(length), "copyText", __LINE__);
    if (copy == nullptr)
        return ZK_ERROR_MEMORY;
    *out = copy;
    return 0;
}

// The length must be below 0xFFFFFFFF, because length + 1 is computed in 32 bits;
// QxPasswordAppDataCopy refuses that value before it calls. Length 0 still yields a one-byte
// buffer holding 0, not a null pointer.
int copyBytes(ZkLibCtx *ctx, const unsigned char *bytes, std::uint32_t length, unsigned char **out) {
    // One byte more than asked, so that a copy of a text stays terminated.
    auto *copy = static_cast<unsigned char *>(qbr::tableAlloc(ctx->memory, length + 1, 0, "copyBytes", __LINE__));
    if (copy == nullptr)
        return ZK_ERROR_MEMORY;
    // With length 0 the source may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (length != 0)
        std::memcpy(copy, bytes, length);
    copy[length] = 0;
    *out = copy;
    return 0;
}

// Takes the address of the pointer so that it can be cleared: a second call on the same field does
// nothing. With wipe set the text must still be terminated, since strlen decides how much is
// overwritten.
void freeText(ZkLibCtx *ctx, char **text, bool wipe) {
    if (*text == nullptr)
        return;
    if (wipe)
        OPENSSL_cleanse(*text, std::strlen(*text));
    qbr::tableFree(ctx->memory, *text);
    *text = nullptr;
}

// The buffer does not carry its size, so the caller gives the number of bytes to wipe.
// QxPasswordAppDataFree passes length + 1 to cover the terminator that copyBytes added.
void freeBytes(ZkLibCtx *ctx, unsigned char **bytes, std::uint32_t length) {
    if (*bytes == nullptr)
        return;
    OPENSSL_cleanse(*bytes, length);
    qbr::tableFree(ctx->memory, *bytes);
    *bytes = nullptr;
}

// Returns the status unchanged, so a caller can record and return in one statement. Status 0 or a
// null context records nothing, and an out-of-memory status goes through its own recorder.
int logPass(ZkLibCtx *ctx, int status, const char *function, std::uint32_t location, const char *message,
            const char *source) {
    if (status == ZK_ERROR_MEMORY && ctx != nullptr)
        qj_RecordOutOfMemoryStep(ctx, source, function, location, message);
    else if (status != 0 && ctx != nullptr)
        CorxLogErrorInfo(ctx, nullptr, static_cast<std::uint32_t>(status), 0, 0, source, function, location,
                         message);
    return status;
}

// Differs from logPass in passing ZK_ERROR_FLAG_NEW, which marks the failure as starting here.
int logNew(ZkLibCtx *ctx, int status, const char *function, std::uint32_t location, const char *message,
           const char *source) {
    if (status != 0 && ctx != nullptr)
        CorxLogErrorInfo(ctx, nullptr, static_cast<std::uint32_t>(status), 0, ZK_ERROR_FLAG_NEW, source, function,
                         location, message);
    return status;
}

} // namespace qx
