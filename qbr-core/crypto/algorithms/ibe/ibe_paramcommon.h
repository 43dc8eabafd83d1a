// ibe_paramcommon.h - what the BF, BB and BBX parameter objects share: octet
// helpers, the parameter-function body (set and get), the clone and destroy
// of a parameter record with its master secret, and giving a context back
// to the IBE cache.  Internal to the IBE key and parameter sources.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace qbr::ibe {

inline bool given(const ZkItem &item) { return item.data != nullptr && item.len != 0; }
inline bool present(const ZkItem &item) { return item.data != nullptr || item.len != 0; }

// A number without its leading zero bytes.
inline ZkItem stripped(const ZkItem &item) {
    ZkItem out = item;
    while (out.len > 0 && out.data[0] == 0) {
        ++out.data;
        --out.len;
    }
    return out;
}

// Copies n bytes right-aligned into a field of width bytes; false when the
// value (without leading zeros) does not fit.
inline bool putRight(unsigned char *field, std::uint32_t width, const unsigned char *data, std::uint32_t n) {
    while (n > width && *data == 0) {
        ++data;
        --n;
    }
    if (n > width)
        return false;
    for (std::uint32_t i = 0; i < width - n; ++i)
        field[i] = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        field[width - n + i] = data[i];
    return true;
}

inline void putU32(unsigned char *at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v >> 24);
    at[1] = static_cast<unsigned char>(v >> 16);
    at[2] = static_cast<unsigned char>(v >> 8);
    at[3] = static_cast<unsigned char>(v);
}

inline std::uint32_t getU32(const unsigned char *at) {
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

// Data held in the object: bits 31 and 30 are 10, or bit 30 with bit 20.
inline bool paramHeldInObject(std::uint32_t flags) {
    return (flags & 0xC0000000u) == ZK_PARAMETER_HELD_IN_OBJECT ||
           ((flags & 0x40000000u) != 0 && (flags & 0x00100000u) != 0);
}

// The body of a parameter function of one kind.  Get: NULL info
// ZK_ERROR_NULL_ARG; an empty object, another kind or none of the flags of
// getMask ZK_ERROR_GET_INFO_UNAVAILABLE; the record when held in the object,
// else the object's fetch callback (none: ZK_ERROR_INVALID_GET).  Set: a
// loaded object ZK_ERROR_INVALID_SET, no info ZK_ERROR_INVALID_ASSOCIATED_INFO,
// no mp-int context ZK_ERROR_INVALID_PARAM_OBJ, then set(err).
template <class Set>
int paramFunction(const char *source, const char *name, ZkParameterObject *object, void *info, ZkU32 selector,
                  int kind, std::uint32_t getMask, Set set) {
    return qbr::Entry(source, name)
        .object(object, qbr::ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .check(selector == ZK_SEL_PARAMETER_PARAM_SET || selector == ZK_SEL_PARAMETER_PARAM_GET,
               ZK_ERROR_INVALID_TYPE)
        .run([&](qbr::ErrorSite &err) {
            if (selector == ZK_SEL_PARAMETER_PARAM_GET) {
                if (info == nullptr)
                    return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
                auto **out = static_cast<void **>(info);
                if (object->flags == 0 || (object->flags & 0xFFu) != static_cast<std::uint32_t>(kind) ||
                    (object->flags & getMask) == 0)
                    return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
                if (paramHeldInObject(object->flags)) {
                    *out = object->data;
                    return 0;
                }
                *out = nullptr;
                if (object->fetch == nullptr)
                    return err.raise(ZK_ERROR_INVALID_GET, __LINE__);
                return err.pass(object->fetch(object, out), __LINE__);
            }
            if (object->flags != 0 || object->data != nullptr)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
            if (info == nullptr)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            if (object->mpCtx == nullptr)
                return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
            return set(err);
        });
}

// The clone of a parameter record (Data: a record with a masterSecret
// item): a record held elsewhere, or none, is shared through the source's
// operations; one held in the object is rebuilt by rebuild(data) and its
// master secret copied as one block of wiped memory.
template <class Data, class Rebuild>
int copyParamRecord(const qbr::ErrorSite &err, ZkParameterObject *source, ZkParameterObject *clone,
                    const char *name, Rebuild rebuild) {
    clone->fetch = source->fetch;
    if (source->data == nullptr || (source->flags & ZK_PARAMETER_HELD_IN_OBJECT) == 0) {
        clone->flags = source->flags;
        clone->cloneData = source->cloneData;
        clone->dataDestroy = source->dataDestroy;
        return 0;
    }
    const auto *data = static_cast<const Data *>(source->data);
    if (int status = rebuild(data); status != 0)
        return status;
    clone->flags = source->flags;
    if (data->masterSecret.data != nullptr) {
        ZkMemoryCtx *memory = qbr::memoryOf(clone);
        auto *secret = static_cast<unsigned char *>(
            qbr::tableAlloc(memory, data->masterSecret.len, ZK_MEM_FLAG_OWNED_COPY, name, __LINE__));
        if (secret == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        memory->Memcpy(secret, data->masterSecret.data, data->masterSecret.len, memory);
        static_cast<Data *>(clone->data)->masterSecret = ZkItem{secret, data->masterSecret.len};
    }
    return 0;
}

// The data destroy of a parameter record: release(ctx, data) gives its
// context back, then the master secret is wiped and the record freed.
template <class Data, class Release> int destroyParamRecord(ZkObject *object, void *block, Release release) {
    auto *data = static_cast<Data *>(block);
    if (data == nullptr)
        return 0;
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    release(ctx, data);
    if (data->masterSecret.data != nullptr)
        qbr::wipeFree(ctx->memory, data->masterSecret.data);
    qbr::tableFree(ctx->memory, data);
    return 0;
}

// Gives a context back to the library context's IBE cache, or destroys it
// when the cache does not hold it (or there is none); *context ends NULL.
template <class T> void releaseContext(ZkLibCtx *ctx, T **context, void (*destroy)(T *)) {
    if (context == nullptr || *context == nullptr)
        return;
    if (ZkIBECacheCtx *cache = CorxIBECacheOf(ctx); cache != nullptr) {
        void *held = *context;
        CorxIBECacheRelease(cache, &held);
        if (held == nullptr) {
            *context = nullptr;
            return;
        }
    }
    destroy(*context);
    *context = nullptr;
}

// A context found in the cache by its canonical parameters (which this
// frees): 0 with *out set when accept(hit, &ok) takes it; a hit it refuses
// is given back.  A miss leaves *out NULL; other cache statuses are passed.
template <class T, class Accept>
int findCachedContext(const qbr::ErrorSite &err, ZkLibCtx *ctx, ZkIBECacheCtx *cache, int kind,
                      unsigned char *canonical, std::uint32_t length, Accept accept, T **out) {
    void *found = nullptr;
    const int status = CorxIBECacheFind(cache, kind, canonical, length, &found);
    qbr::tableFree(ctx->memory, canonical);
    if (status != 0 && status != ZK_ERROR_NO_ELEMENT_AT_INDEX)
        return err.pass(status, __LINE__);
    if (status != 0)
        return 0;
    bool ok = true;
    if (int refused = accept(static_cast<T *>(found), &ok); refused != 0) {
        CorxIBECacheRelease(cache, &found);
        return err.pass(refused, __LINE__);
    }
    if (ok) {
        *out = static_cast<T *>(found);
        return 0;
    }
    CorxIBECacheRelease(cache, &found);
    return 0;
}

// Hands a context just built to the cache (one use taken); when an entry of
// the same parameters came in meanwhile, *context becomes that entry's.  On
// failure the context is destroyed and *context cleared.
template <class T>
int keepInCache(const qbr::ErrorSite &err, ZkIBECacheCtx *cache, int kind, T **context, void (*destroy)(T *)) {
    void *held = *context;
    int added = 0;
    if (int status = CorxIBECacheAdd(cache, kind, &held, &added); status != 0) {
        destroy(*context);
        *context = nullptr;
        return err.pass(status, __LINE__);
    }
    *context = static_cast<T *>(held);
    return 0;
}

} // namespace qbr::ibe

struct mul1Rec;

namespace qbr::ibe {

// The portable element of the Tate-pairing kinds (BF, BB): 0x0B, the kind's
// tag, then t = len(p), u = len(q) and the table count m (4 bytes each),
// p (t bytes), q (u bytes), the point coordinates (coordinates x t bytes)
// and the tables (x, y of each entry in t bytes each).  numbers holds p, q
// and the coordinates each right-aligned in t bytes (the canonical form
// without its head).  *length receives the length needed;
// ZK_ERROR_BUFFER_TOO_SMALL (not recorded) when buffer is NULL or short.
int writeTateElement(const qbr::ErrorSite &err, ZkLibCtx *ctx, unsigned char tag, std::uint32_t t, std::uint32_t u,
                     const unsigned char *numbers, std::uint32_t coordinates, const mul1Rec *const *tables,
                     int tableCount, std::uint32_t m, unsigned char *buffer, std::uint32_t size,
                     std::uint32_t *length);

// The size rule of such an element (ZK_ERROR_INVALID_SET when broken; p
// must fill its t bytes, 0 < u <= t and t <= tLimit, else
// ZK_ERROR_INVALID_INPUT) and its canonical form: head bytes (the width in
// 4 bytes when head is 4), then p, q and the coordinates in t bytes each.
int readTateElement(const qbr::ErrorSite &err, ZkLibCtx *ctx, const unsigned char *element, std::uint32_t length,
                    std::uint32_t coordinates, std::uint32_t tableCount, std::uint64_t tLimit, std::uint32_t head,
                    unsigned char **canonical, std::uint32_t *canonicalLength);

// A context built from an element must give back the element's
// parameters: the element's canonical form must begin the context's.
int checkRebuilt(ZkLibCtx *ctx, void *context,
                 int (*canonicalOfCtx)(ZkLibCtx *, void *, unsigned char **, std::uint32_t *),
                 int (*readElement)(ZkLibCtx *, const unsigned char *, std::uint32_t, unsigned char **,
                                    std::uint32_t *),
                 const unsigned char *element, std::uint32_t length);

// The context built from an element goes to *context when checkRebuilt
// accepts it; otherwise it is destroyed and the refusal recorded.
int keepRebuilt(const qbr::ErrorSite &err, ZkLibCtx *ctx, void *built, void (*destroy)(void *),
                int (*canonicalOfCtx)(ZkLibCtx *, void *, unsigned char **, std::uint32_t *),
                int (*readElement)(ZkLibCtx *, const unsigned char *, std::uint32_t, unsigned char **,
                                   std::uint32_t *),
                const unsigned char *element, std::uint32_t length, void **context);

} // namespace qbr::ibe
