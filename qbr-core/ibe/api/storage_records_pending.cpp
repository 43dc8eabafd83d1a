// storage_records_pending.cpp - the stored-record calls of the entry codec
// until the file store's record coders are part of the build: every record
// of those types answers ZK_ERROR_UNSUPPORTED, and names carry no
// credential digest (a credential answers ZK_ERROR_UNSUPPORTED).
#include "qbr-core/ibe/api/storage_records.h"

#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_status.h"

namespace {
// The same source string as the full implementation uses, so errors are reported under one place
// whichever of the two is linked. Both define the same external functions, so a program can
// contain just one of them.
constexpr const char kSource[] = "qbr-core/providers/storage/filestorage/entrytypes";
}

// Without a credential the name is a plain copy of the prefix: "ab" with length 2 gives the bytes
// 'a', 'b', 0 and nameLength 2. The caller owns the block.
int CorxStorageNameWithAuthAlloc(ZkLibCtx *ctx, const std::uint8_t *prefix, std::uint32_t prefixLength,
                                 const std::uint8_t *, std::uint32_t authLength, std::uint8_t **name,
                                 std::uint32_t *nameLength) {
    qbr::ErrorSite err(ctx, nullptr, kSource, "CorxGetNameFromStringsCatAlloc");
    // Refused before anything is allocated. Ignoring the credential instead would give an
    // authenticated entry the same name as an open one.
    if (authLength != 0)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
    auto *out = static_cast<std::uint8_t *>(qbr::tableAlloc(ctx->memory, prefixLength + 1, ZK_MEM_FLAG_NONE,
                                                            __func__, __LINE__));
    if (out == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // An empty prefix is allowed and gives a block with just the terminator; the test keeps a null
    // prefix away from memcpy.
    if (prefixLength != 0)
        std::memcpy(out, prefix, prefixLength);
    out[prefixLength] = 0;
    *name = out;
    *nameLength = prefixLength;
    return 0;
}

// Leaves record and recordLength untouched, so callers must go by the status.
int CorxStorageBuildRecordAlloc(ZkStorageCtx *link, std::uint32_t, void *, void *, std::uint32_t, const ZkTime *,
                                std::uint8_t **, std::uint32_t *) {
    return qbr::ErrorSite(nullptr, link, kSource, "CorxGetEntryByteArrayAlloc").raise(ZK_ERROR_UNSUPPORTED, __LINE__);
}

int CorxStorageRecordToEntry(ZkStorageCtx *link, std::uint32_t, void *, void *, std::uint32_t, ZkTime *,
                             const std::uint8_t *, std::uint32_t) {
    return qbr::ErrorSite(nullptr, link, kSource, "CorxStorageConstructEntry").raise(ZK_ERROR_UNSUPPORTED, __LINE__);
}

// Here auth and authLength keep their old values, whereas the full implementation clears them
// first. Callers should preset them if they free on failure.
int CorxStorageAuthDataAlloc(ZkStorageCtx *link, ZkTransportCtx *, std::uint32_t, void *, std::uint8_t **,
                             std::uint32_t *) {
    return qbr::ErrorSite(nullptr, link, kSource, "CorxGetAuthDataFromTransportCtxAlloc")
        .raise(ZK_ERROR_UNSUPPORTED, __LINE__);
}

int CorxStorageProcessAuthAlloc(ZkStorageCtx *link, std::uint32_t, const std::uint8_t *, std::uint32_t, ZkTime *,
                                const std::uint8_t *, std::uint32_t, std::uint8_t **, std::uint32_t *) {
    return qbr::ErrorSite(nullptr, link, kSource, "CorxProcessAuthContentsAlloc").raise(ZK_ERROR_UNSUPPORTED, __LINE__);
}
