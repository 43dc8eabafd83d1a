// storage_records.h - the stored records of the file store as the entry
// codec uses them: names with credentials, the records of districts, keys
// and policies, their way back into objects, and the credential envelope.
#pragma once

#include <cstdint>

#include "qbr-core/providers/storage/storage_layout.h"

// prefix, then (when authLength is not 0) the 20-byte digest of the
// credential and the store's name label; NUL-terminated, a fresh block.
int CorxStorageNameWithAuthAlloc(ZkLibCtx *ctx, const std::uint8_t *prefix, std::uint32_t prefixLength,
                                 const std::uint8_t *auth, std::uint32_t authLength, std::uint8_t **name,
                                 std::uint32_t *nameLength);

// The record the file store writes for an entry of type 1, 2, 4, 5, 7, 9,
// 10 or 11 (time = now, taken once by the caller).
int CorxStorageBuildRecordAlloc(ZkStorageCtx *link, std::uint32_t type, void *reference, void *entry,
                                std::uint32_t mode, const ZkTime *now, std::uint8_t **record,
                                std::uint32_t *recordLength);

// Fills the entry object of type 1, 2, 4, 5, 7, 8, 9, 10 or 11 from its
// record.
int CorxStorageRecordToEntry(ZkStorageCtx *link, std::uint32_t type, void *reference, void *entry,
                             std::uint32_t mode, ZkTime *time, const std::uint8_t *record,
                             std::uint32_t recordLength);

// The credential of an authenticated call, and the envelope under it
// (the entry codec's authData and processAuth).
int CorxStorageAuthDataAlloc(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                             std::uint8_t **auth, std::uint32_t *authLength);
int CorxStorageProcessAuthAlloc(ZkStorageCtx *link, std::uint32_t direction, const std::uint8_t *data,
                                std::uint32_t length, ZkTime *time, const std::uint8_t *auth,
                                std::uint32_t authLength, std::uint8_t **out, std::uint32_t *outLength);
