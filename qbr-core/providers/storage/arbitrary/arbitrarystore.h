// arbitrarystore.h - the container of free-form entries behind handles, and
// the DER of a stored key request (Asn1RequestInfo).
//
// An implementation, called once with ZK_SEL_ARBITRARY_STORAGE_IMPL, fills
// the local context, its destroy function and the five operations.  Callers
// open a handle per request, store under it, read or delete its entries by
// index and release it.  The container has no lock: its users serialise.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/object_header.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_libctx.h"

// A handle: zeroed when made and owned by the container.  entryCount is
// kept by the implementation; the rest is the implementation's.
struct CorxArbitraryHandle {
    std::uint32_t entryCount;
    void *implData;
};

using CorxArbitraryStorageImpl = int (*)(CorxArbitraryStorageObject **object, void *info, ZkU32 selector);
using CorxArbitraryLocalDestroy = void (*)(CorxArbitraryStorageObject *object, void *localCtx);
using CorxArbitraryGetEntryHandleOp = int (*)(CorxArbitraryStorageObject *object, void *requestInfo,
                                              CorxArbitraryHandle *handle);
using CorxArbitraryReleaseHandleOp = int (*)(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle);
using CorxArbitraryStoreEntryOp = int (*)(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle,
                                          const ZkItem *data);
using CorxArbitraryRetrieveEntryOp = int (*)(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle,
                                             std::uint32_t index, ZkItem *out);
using CorxArbitraryDeleteEntryOp = int (*)(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle,
                                           std::uint32_t index);

struct CorxArbitraryStorageObject {
    CorxObjectHeader header;
    void *localCtx;
    CorxArbitraryLocalDestroy localCtxDestroy;
    std::uint32_t handleCount;       // slots, released ones included
    CorxArbitraryHandle **handles;   // a released handle leaves NULL
    CorxArbitraryGetEntryHandleOp GetEntryHandle;
    CorxArbitraryReleaseHandleOp ReleaseHandle;
    CorxArbitraryStoreEntryOp StoreEntry;
    CorxArbitraryRetrieveEntryOp RetrieveEntry;
    CorxArbitraryDeleteEntryOp DeleteEntry;
};

static_assert(qbr::hasObjectLayout<CorxArbitraryStorageObject>());

// Creates the container; without impl it has no operations.  A failing
// impl destroys it and its status is returned (*object stays NULL).
int CorxCreateArbitraryStorageObject(ZkLibCtx *ctx, CorxArbitraryStorageImpl impl, void *info,
                                     CorxArbitraryStorageObject **object);
// Releases one reference and clears *object; NULL or another kind: nothing.
// The last release releases every open handle, then the local context.
void CorxDestroyArbitraryStorageObject(CorxArbitraryStorageObject **object);

// ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_ARB_STORE_OBJ, ZK_ERROR_MEMORY, or
// GetEntryHandle's status (the handle then stays in the container).
int CorxArbitraryGetEntryHandle(CorxArbitraryStorageObject *object, void *requestInfo, CorxArbitraryHandle **out);
// NULL object, pointer or handle: 0.  ZK_ERROR_INVALID_STORAGE_HANDLE for a
// handle the container does not hold; ReleaseHandle's failure keeps it.
int CorxArbitraryReleaseHandle(CorxArbitraryStorageObject *object, CorxArbitraryHandle **handle);
int CorxArbitraryStoreEntry(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, const ZkItem *data);
// ZK_ERROR_ENTRY_NOT_FOUND, without calling the implementation, for an index
// not below the handle's entry count.
int CorxArbitraryRetrieveEntry(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, std::uint32_t index,
                               ZkItem *out);
int CorxArbitraryDeleteEntry(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, std::uint32_t index);

// Asn1RequestInfo ::= SEQUENCE { encodedId OCTET STRING, ibeKeyRequest
// INTEGER, certRequestDer OCTET STRING, storageType INTEGER, location
// UTF8String, timeOfStore ANY (one whole DER value) }.
struct CorxRequestInfo {
    const std::uint8_t *encodedId;
    std::uint32_t encodedIdLength;
    std::int64_t ibeKeyRequest;
    const std::uint8_t *certRequestDer;
    std::uint32_t certRequestDerLength;
    std::int64_t storageType;
    const char *location;
    std::uint32_t locationLength;
    const std::uint8_t *timeOfStore; // one whole DER element
    std::uint32_t timeOfStoreLength;
};

// ZK_ERROR_INVALID_INPUT when timeOfStore is not exactly one DER element;
// ZK_ERROR_NULL_ARG; ZK_ERROR_MEMORY.
int CorxEncodeRequestInfoAlloc(ZkLibCtx *ctx, const CorxRequestInfo *info, std::uint8_t **der,
                               std::uint32_t *derLength);
// DER only; the fields point into der.  ZK_ERROR_UNKNOWN_BER otherwise, with
// *info cleared.
int CorxDecodeRequestInfo(ZkLibCtx *ctx, const std::uint8_t *der, std::uint32_t length, CorxRequestInfo *info);
