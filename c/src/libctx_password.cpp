// libctx_password.cpp - the password manager a library context hands to
// the password-protected file store.
//
// The store asks for the current password (request 4), a new one (1), or
// both for a change (2); 0x4000 is added when its previous answer was wrong.
// This manager knows only the one password given at creation, so a second
// ask after a wrong answer cannot be answered better: it ends the call with
// ZK_ERROR_NO_PASSWORD instead of handing the same wrong password again.
#include <openssl/crypto.h>

#include <cstdint>

#include "c/src/libctx_record.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "quiblumo/qj_libctx.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr ZkU32 kRequestNew = 1;
constexpr ZkU32 kRequestChange = 2;
constexpr ZkU32 kRequestCurrent = 4;
constexpr ZkU32 kRequestChangeRetry = 0x4002;
constexpr ZkU32 kRequestCurrentRetry = 0x4004;

using PasswordData = QjPasswordData;

} // namespace

extern "C" ZK_EXPORT int QxPasswordManager(ZkLibCtx *, void *data, ZkU32 request, unsigned char **first,
                                           ZkU32 *firstLength, unsigned char **second, ZkU32 *secondLength) {
    if (first != nullptr)
        *first = nullptr;
    if (firstLength != nullptr)
        *firstLength = 0;
    if (second != nullptr)
        *second = nullptr;
    if (secondLength != nullptr)
        *secondLength = 0;
    if (data == nullptr)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    const auto *record = static_cast<const PasswordData *>(data);
    switch (request) {
    case kRequestNew:
    case kRequestCurrent:
        if (second == nullptr || secondLength == nullptr)
            return ZK_ERROR_NULL_ARG;
        *second = record->password;
        *secondLength = record->length;
        return 0;
    case kRequestChange:
    case kRequestChangeRetry:
        if (first == nullptr || firstLength == nullptr || second == nullptr || secondLength == nullptr)
            return ZK_ERROR_NULL_ARG;
        *first = *second = record->password;
        *firstLength = *secondLength = record->length;
        return 0;
    case kRequestCurrentRetry:
        return ZK_ERROR_NO_PASSWORD;
    default:
        return 0;
    }
}

extern "C" ZK_EXPORT int QxPasswordAppDataCopy(ZkLibCtx *ctx, void *source, void **copy) {
    if (ctx == nullptr || source == nullptr || copy == nullptr)
        return ZK_ERROR_NULL_ARG;
    const auto *from = static_cast<const PasswordData *>(source);
    auto *record = static_cast<PasswordData *>(
        qbr::tableAlloc(ctx->memory, sizeof(PasswordData), 0, "QxPasswordAppDataCopy", __LINE__));
    if (record == nullptr)
        return ZK_ERROR_MEMORY;
    record->password = nullptr;
    record->length = from->length;
    if (from->length == 0xFFFFFFFFu ||
        (from->length != 0 && from->password == nullptr) ||
        qx::copyBytes(ctx, from->password, from->length, &record->password) != 0) {
        qbr::tableFree(ctx->memory, record);
        return from->length == 0xFFFFFFFFu || (from->length != 0 && from->password == nullptr)
                   ? ZK_ERROR_INVALID_ASSOCIATED_INFO
                   : ZK_ERROR_MEMORY;
    }
    *copy = record;
    return 0;
}

extern "C" ZK_EXPORT void QxPasswordAppDataFree(ZkLibCtx *ctx, void **data) {
    if (ctx == nullptr || data == nullptr || *data == nullptr)
        return;
    auto *record = static_cast<PasswordData *>(*data);
    qx::freeBytes(ctx, &record->password, record->length + 1);
    OPENSSL_cleanse(record, sizeof *record);
    qbr::tableFree(ctx->memory, record);
    *data = nullptr;
}

