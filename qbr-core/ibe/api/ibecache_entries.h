// ibecache_entries.h - IBE cache elements as storage entries of type 8: the
// element a cache reference names, written as the entry's value; a stored
// element loaded back into a cache; and the store-back of the elements that
// go with an IBE private key.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/ibecachectx.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_storage.h"

// The portable element of the cache entry whose reference matches
// reference (coordinates missing on one side are passed over), newly
// allocated from the library context's memory table.
// ZK_ERROR_INVALID_STORAGE_REF when no entry of the cache matches,
// ZK_ERROR_INVALID_STORAGE_ENTRY when cache is no IBE cache context,
// ZK_ERROR_MEMORY, or the cache's own status.
int CorxIBECacheElementOfReferenceAlloc(ZkLibCtx *ctx, ZkIBECacheCtx *cache, const unsigned char *reference,
                                        std::uint32_t referenceLength, std::uint8_t **element,
                                        std::uint32_t *elementLength);

// Loads a stored element into cache with the reference's multiple-precision
// context (NULL reference or context: the library context's).  When the
// reference names bytes, the element's own reference must match them
// (ZK_ERROR_ENTRY_NOT_FOUND otherwise: two references share a file name
// when their first and third quarters agree).  The cache is unchanged after
// a failure.
int CorxIBECacheLoadElement(ZkLibCtx *ctx, ZkIBECacheCtx *cache, const ZkStorageIBECacheRef *reference,
                            const std::uint8_t *element, std::uint32_t elementLength);

// Stores IBE cache elements as type-8 entries into link, or the head of
// storage when link is NULL: with a district, those of its named parameter
// sets and then of its primary one; without, that of the IBE private key's
// parameters (BF, BB1 or BBX).  Without an IBE cache in the library
// context, or for parameters of no IBE kind, nothing is stored and 0 is
// answered; a store answering ZK_ERROR_INVALID_STORAGE_REF (parameters the
// cache does not hold) is passed over; any other failure ends the call with
// its status, the elements stored before it staying.  ZK_ERROR_NULL_ARG
// without district and key; ZK_ERROR_INVALID_DIST_OBJ or
// ZK_ERROR_INVALID_KEY_OBJ for an object of another kind.
int CorxStoreIBECacheEntry(ZkStorageCtx *link, ZkStorageCtx *storage, ZkDistrictObject *district, ZkKeyObject *key);
