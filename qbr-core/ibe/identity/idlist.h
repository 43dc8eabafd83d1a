// idlist.h - the identity list's layout and its internal calls.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_identity_list.h"

struct ZkIdentityListEntry {
    ZkIdentityObject *identity; // owned by the list
    std::uint32_t status;       // 1 active, 0 inactive
};

struct ZkIdentityList {
    CorxObjectHeader header;
    ZkIdentityListImpl impl; // ZkIdentityListImplMpCtx when made with it, else NULL
    void *implInfo;          // for ZkIdentityListImplMpCtx: the ZkMpIntCtx
    std::uint32_t capacity;
    std::uint32_t activeCount;
    std::uint32_t usedCount;
    ZkMpIntCtx *mpCtx;
    ZkIdentityListEntry *entries; // capacity slots; unused ones are zero
};

static_assert(qbr::hasObjectLayout<ZkIdentityList>());

// The header's destroy and clone functions.
int CorxDestroyIdentityList(ZkObject **object);
int CorxCloneIdentityList(ZkObject *object, ZkObject **clone);

// Appends identity, which the list takes over, as an active entry; *index
// (index may be NULL) receives its index.  ZK_ERROR_MEMORY when the slot
// array cannot grow; the identity is then still the caller's.
int CorxAddIdObjectReference(ZkIdentityList *list, ZkIdentityObject *identity, std::uint32_t *index);

// The index of the first active entry whose kept encoding equals identity's
// kept encoding (nothing is encoded here).  ZK_ERROR_INVALID_ID_OBJ when
// identity holds no encoding; ZK_ERROR_ENTRY_NOT_FOUND without a match.
int CorxFindIdInList(ZkLibCtx *ctx, ZkIdentityObject *identity, ZkIdentityList *list, std::uint32_t *index);

// The comparison of the common-name sort: <0, 0 or >0.  Never reads past
// either name.
int CorxCompareCommonNames(const std::uint8_t *a, std::uint32_t aLength, const std::uint8_t *b,
                           std::uint32_t bLength);
