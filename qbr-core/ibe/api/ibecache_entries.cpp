// ibecache_entries.cpp - IBE cache elements as storage entries of type 8.
//
// An entry is named by the cache reference of a parameter set (the public
// points' coordinates, each right-aligned in len(p) bytes) and holds the
// cache's portable element of those parameters, so that another library
// context loads the prepared pairing tables instead of computing them.
#include "qbr-core/ibe/api/ibecache_entries.h"

#include <cstring>

#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_parameter.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/storage";

using qbr::ErrorSite;

// The low byte of the kind word of IBE keys and parameter objects.
constexpr std::uint32_t kKindBF = 1;
constexpr std::uint32_t kKindBB = 4;
constexpr std::uint32_t kKindBBX = 8;

// The cache reference of one parameter set of the given kind: BF as they
// are, BB1 by P and P1 in the places of P and Ppub, BBX by P1 and P3 in
// slots of its coordinate length.  (NULL, 0) for parameters of another
// kind.
int paramsReferenceAlloc(const ErrorSite &err, ZkLibCtx *ctx, ZkParameterObject *params, std::uint32_t kind,
                         unsigned char **reference, std::uint32_t *length) {
    *reference = nullptr;
    *length = 0;
    void *view = nullptr;
    if (kind == kKindBF) {
        if (int status = ZkGetParameterParam(params, ZkParameterParamBFType1IBEParams, &view); status != 0)
            return err.pass(status, __LINE__);
        return err.pass(CorxBuildIBECacheRefAlloc(ctx, static_cast<const ZkBFType1IBEParamsInfo *>(view), nullptr,
                                                  nullptr, reference, length),
                        __LINE__);
    }
    if (kind == kKindBB) {
        if (int status = ZkGetParameterParam(params, ZkParameterParamBBType1IBEParams, &view); status != 0)
            return err.pass(status, __LINE__);
        const auto *bb = static_cast<const ZkBBType1IBEParamsInfo *>(view);
        const ZkBFType1IBEParamsInfo points{bb->p, bb->q, bb->P, bb->P1};
        return err.pass(CorxBuildIBECacheRefAlloc(ctx, &points, nullptr, nullptr, reference, length), __LINE__);
    }
    if (kind == kKindBBX) {
        if (int status = ZkGetParameterParam(params, ZkParameterParamBBXParams, &view); status != 0)
            return err.pass(status, __LINE__);
        const auto *bbx = static_cast<const ZkBBXParamsInfo *>(view);
        int size = bbx->size, level = 0;
        std::uint32_t width = 0, rLength = 0;
        if (int status = CorxGetBBXSizes(ctx, &size, &level, &width, &rLength); status != 0)
            return err.pass(status, __LINE__);
        // Only the width of p is read: each coordinate sits right-aligned
        // in a slot of that many bytes.
        const ZkBFType1IBEParamsInfo points{ZkItem{nullptr, width}, ZkItem{nullptr, 0}, bbx->P1, bbx->P3};
        return err.pass(CorxBuildIBECacheRefAlloc(ctx, &points, nullptr, nullptr, reference, length), __LINE__);
    }
    return 0;
}

// The parameters of an IBE private key and their kind; NULL for a key of
// another kind.
int keyParams(const ErrorSite &err, ZkKeyObject *key, ZkParameterObject **params, std::uint32_t *kind) {
    *params = nullptr;
    *kind = key->typeWord & 0xFFu;
    const ZkKeyParam param = *kind == kKindBF    ? ZkKeyParamBFType1IBEPrivate
                             : *kind == kKindBB  ? ZkKeyParamBBType1IBEPrivate
                             : *kind == kKindBBX ? ZkKeyParamBBXPrivate
                                                 : nullptr;
    if (param == nullptr)
        return 0;
    void *view = nullptr;
    if (int status = ZkGetKeyParam(key, param, &view); status != 0)
        return err.pass(status, __LINE__);
    *params = static_cast<ZkIBEPrivateKeyInfo *>(view)->params;
    return 0;
}

// Stores the cache element of one parameter set as a type-8 entry; sets
// the cache does not hold (ZK_ERROR_INVALID_STORAGE_REF) and parameters of
// no IBE kind are passed over.
int storeParams(const ErrorSite &err, ZkLibCtx *ctx, ZkIBECacheCtx *cache, ZkStorageCtx *link,
                ZkStorageCtx *storage, ZkParameterObject *params, std::uint32_t kind) {
    if (params == nullptr)
        return 0;
    unsigned char *reference = nullptr;
    std::uint32_t referenceLength = 0;
    if (int status = paramsReferenceAlloc(err, ctx, params, kind, &reference, &referenceLength); status != 0)
        return status;
    if (reference == nullptr)
        return 0;
    ZkItem named{reference, referenceLength};
    const int status = link != nullptr ? CorxCtxStoreEntry(link, nullptr, ZK_STORAGE_ENTRY_IBE_CACHE, &named, cache)
                                       : CorxStoreEntry(ctx, nullptr, ZK_STORAGE_ENTRY_IBE_CACHE, &named, cache, storage);
    qbr::tableFree(ctx->memory, reference);
    if (status == ZK_ERROR_INVALID_STORAGE_REF)
        return 0;
    return err.pass(status, __LINE__);
}

} // namespace

int CorxIBECacheElementOfReferenceAlloc(ZkLibCtx *ctx, ZkIBECacheCtx *cache, const unsigned char *reference,
                                        std::uint32_t referenceLength, std::uint8_t **element,
                                        std::uint32_t *elementLength) {
    ErrorSite err(ctx, cache, kSource, "CorxBuildIBECacheStoreInfo");
    *element = nullptr;
    *elementLength = 0;
    if (!qbr::isIBECacheCtx(cache) || cache->entryCount == nullptr || cache->getEntry == nullptr ||
        cache->parseEntry == nullptr)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    std::uint32_t count = 0;
    if (int status = cache->entryCount(cache, &count); status != 0)
        return err.pass(status, __LINE__);
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t needed = 0;
        int status = cache->getEntry(cache, index, nullptr, 0, &needed);
        if (status == ZK_ERROR_NO_ELEMENT_AT_INDEX)
            break; // the cache shrank meanwhile
        if (status != ZK_ERROR_BUFFER_TOO_SMALL && status != 0)
            return err.pass(status, __LINE__);
        if (needed == 0)
            continue;
        auto *block = static_cast<std::uint8_t *>(
            qbr::tableAlloc(ctx->memory, needed, ZK_MEM_FLAG_NONE, "CorxBuildIBECacheStoreInfo", __LINE__));
        if (block == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::uint32_t written = 0;
        status = cache->getEntry(cache, index, block, needed, &written);
        int kind = 0;
        const unsigned char *own = nullptr;
        std::uint32_t ownLength = 0;
        if (status == 0)
            status = cache->parseEntry(ctx, cache, block, written, &kind, &own, &ownLength);
        int differs = 1;
        if (status == 0)
            status = CorxCompareIBECacheReferences(ctx, own, ownLength, reference, referenceLength, &differs);
        if (status == 0 && differs == 0) {
            *element = block;
            *elementLength = written;
            return 0;
        }
        qbr::tableFree(ctx->memory, block);
        // An entry that changed between the two calls is passed over.
        if (status != 0 && status != ZK_ERROR_BUFFER_TOO_SMALL && status != ZK_ERROR_NO_ELEMENT_AT_INDEX)
            return err.pass(status, __LINE__);
    }
    return err.raise(ZK_ERROR_INVALID_STORAGE_REF, __LINE__, "the cache holds no such parameters");
}

int CorxIBECacheLoadElement(ZkLibCtx *ctx, ZkIBECacheCtx *cache, const ZkStorageIBECacheRef *reference,
                            const std::uint8_t *element, std::uint32_t elementLength) {
    ErrorSite err(ctx, cache, kSource, "CorxGetIBECacheEntryFromStore");
    if (!qbr::isIBECacheCtx(cache) || cache->setEntry == nullptr || cache->parseEntry == nullptr)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    if (reference != nullptr && reference->data != nullptr && reference->len != 0) {
        int kind = 0;
        const unsigned char *own = nullptr;
        std::uint32_t ownLength = 0;
        if (int status = cache->parseEntry(ctx, cache, element, elementLength, &kind, &own, &ownLength); status != 0)
            return err.pass(status, __LINE__);
        int differs = 1;
        if (int status = CorxCompareIBECacheReferences(ctx, own, ownLength, reference->data, reference->len, &differs);
            status != 0)
            return err.pass(status, __LINE__);
        if (differs != 0)
            return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__, "the stored element is of other parameters");
    }
    ZkMpIntCtx *mp = reference != nullptr ? reference->mpCtx : nullptr;
    if (mp == nullptr)
        mp = static_cast<ZkMpIntCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
    if (!qbr::isKind(mp, qbr::ObjectKind::MpIntCtx))
        return err.raise(ZK_ERROR_INVALID_MP_INT_CTX, __LINE__);
    int index = 0;
    return err.pass(cache->setEntry(cache, mp, element, elementLength, &index), __LINE__);
}

int CorxStoreIBECacheEntry(ZkStorageCtx *link, ZkStorageCtx *storage, ZkDistrictObject *district, ZkKeyObject *key) {
    ZkStorageCtx *where = link != nullptr ? link : storage;
    ZkLibCtx *ctx = where != nullptr ? where->header.libCtx : nullptr;
    ErrorSite err(ctx, where, kSource, "CorxStoreIBECacheEntry");
    if (where == nullptr || ctx == nullptr)
        return err.raise(ZK_ERROR_NO_STORAGE_CTX, __LINE__);
    if (district == nullptr && key == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (district != nullptr && !qbr::isKind(district, qbr::ObjectKind::District))
        return err.raise(ZK_ERROR_INVALID_DIST_OBJ, __LINE__);
    if (district == nullptr && !qbr::isKind(key, qbr::ObjectKind::Key))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    ZkIBECacheCtx *cache = CorxIBECacheOf(ctx);
    if (cache == nullptr)
        return 0; // no IBE cache: nothing to keep
    if (district != nullptr) {
        // The named parameter sets, then the primary one.
        for (std::uint32_t i = 0; i < district->namedCount; ++i) {
            ZkParameterObject *params = district->namedSets[i].params;
            if (params == nullptr)
                continue;
            if (int status = storeParams(err, ctx, cache, link, storage, params, params->flags & ZK_KEY_KIND_MASK);
                status != 0)
                return status;
        }
        ZkParameterObject *primary = district->currentParams;
        return primary == nullptr
                   ? 0
                   : storeParams(err, ctx, cache, link, storage, primary, primary->flags & ZK_KEY_KIND_MASK);
    }
    ZkParameterObject *params = nullptr;
    std::uint32_t kind = 0;
    if (int status = keyParams(err, key, &params, &kind); status != 0)
        return status;
    return storeParams(err, ctx, cache, link, storage, params, kind);
}
