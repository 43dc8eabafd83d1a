// bbparamtype.cpp - BB1 public parameters over the Tate pairing: the
// parameter functions, the record a parameter object keeps, the BB1 context
// of parameters (through the IBE cache) and back, and the BB1 row of the
// cache's kind table.
#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bb.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_paramcommon.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/qytk/xbn/xbn_qxmath.h"
#include "qbr-core/crypto/qytk/xec/xec_ec1.h"
#include "qbr-core/crypto/qytk/xec/xec_mul1.h"
#include "qbr-core/crypto/qytk/xec/xec_pt1.h"
#include "qbr-core/crypto/qytk/xid/xid_bb1.h"
#include "qbr-core/crypto/qytk/xid/xid_bf.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bb1.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Turns BB1 parameters into a bb1Context and back, and keeps them in parameter objects. The
// parameter functions end in setParams, which normalises the points, copies everything into one
// block and asks CorxGetBbCtxFromIBEParams for the context. That function looks in the library
// context's IBE cache first when no check is wanted, and otherwise builds a context and offers it
// to the cache. The remaining functions give the cache its canonical byte form, its stored
// elements and the way back from an element to a context. A context got here is given back through
// CorxReleaseBbCtx.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/ibe/bbparamtype";

using qbr::ErrorSite;

// Counts contexts that were imported successfully; a cache hit adds nothing. Relaxed order is
// enough because no other data is published through the counter.
std::atomic<std::uint64_t> g_builds{0};

using qbr::ibe::getU32;
using qbr::ibe::given;
using qbr::ibe::present;
using qbr::ibe::putRight;
using qbr::ibe::putU32;
using qbr::ibe::stripped;

// Fixes the order P, P1, P2, P3 that the loops over 0 to 3 share with their slot and target
// arrays. An index outside 0 to 2 gives P3.
const ZkECPointInfo *pointsOf(const ZkBBType1IBEParamsInfo &p, int i) {
    switch (i) {
    case 0:
        return &p.P;
    case 1:
        return &p.P1;
    case 2:
        return &p.P2;
    default:
        return &p.P3;
    }
}

// True only when all four points have both coordinates, which compressInto needs: x for the slot
// and y for the parity.
bool complete(const ZkBBType1IBEParamsInfo &params) {
    for (int i = 0; i < 4; ++i)
        if (!given(pointsOf(params, i)->x) || !given(pointsOf(params, i)->y))
            return false;
    return true;
}

// The compressed form of a complete point: the prefix of y's parity, then
// x right-aligned in L bytes.
int compressInto(const ZkECPointInfo &point, unsigned char *slot, std::uint32_t L) {
    if (point.flag != 0 || !given(point.x) || !given(point.y))
        return ZK_ERROR_INVALID_INPUT;
    // A y ending in 0x17 gives 0x03, one ending in 0x16 gives 0x02. The slot must have room for L
    // + 1 bytes.
    slot[0] = static_cast<unsigned char>(0x02 | (point.y.data[point.y.len - 1] & 1));
    return putRight(slot + 1, L, point.x.data, point.x.len) ? 0 : ZK_ERROR_INVALID_INPUT;
}

// Builds a context from complete parameters, without the cache.
int buildContext(const ErrorSite &err, ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, std::uint32_t check,
                 const ZkBBType1IBEParamsInfo &params, const ZkItem *v, std::uint32_t count,
                 const unsigned char *tableP, const unsigned char *tableP1, const unsigned char *tableP3,
                 bb1Context *out) {
    *out = nullptr;
    const ZkItem p = stripped(params.p);
    const std::uint32_t L = p.len;
    // The upper bound keeps 6 * L + 6 and the slot offsets below within 32 bits.
    if (L == 0 || L > 0x0FFFFFF0u)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    bb1Context bb = nullptr;
    if (int status = bb1New(ctx, mpCtx, &bb); status != 0)
        return err.pass(status, __LINE__);
    ZkMemoryCtx *memory = ctx->memory;
    qbr::SecureBuffer buffer(memory);
    // One buffer holds a and b in L bytes each and four compressed points in L + 1 bytes each, 6 *
    // L + 6 in all. With L = 64 that is 390 bytes, the slots starting at 128, 193, 258 and 323.
    if (!buffer.allocate(6 * L + 6, "CorxGetBbCtxFromIBEParams", __LINE__)) {
        bb1Del(bb);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    memory->Memset(buffer.data(), 0, 6 * L + 6, memory);
    unsigned char *a = buffer.data();
    unsigned char *b = a + L;
    // After the wipe a is zero, and this last byte makes the big-endian b equal to 1, so the curve
    // is y^2 = x^3 + 1.
    b[L - 1] = 1;
    unsigned char *slots = b + L;
    int status = 0;
    for (int i = 0; i < 4 && status == 0; ++i)
        status = compressInto(*pointsOf(params, i), slots + i * (L + 1), L);
    if (status != 0) {
        bb1Del(bb);
        return err.raise(status, __LINE__);
    }
    {
        // The two temporaries live only in this inner block, so they are gone before the failure
        // path deletes bb.
        qbr::qy::Temps<2> pq(mpCtx);
        status = pq.status();
        if (status == 0)
            status = qxm_zRawDecode(pq[0], params.p.data, params.p.len);
        if (status == 0)
            status = qxm_zRawDecode(pq[1], params.q.data, params.q.len);
        if (status == 0) {
            // The record only borrows: p and q are the temporaries and the octet strings lie in
            // buffer, all of which end with this function.
            bb1ParsRec record{};
            record.libCtx = ctx;
            record.version = 1;
            record.p = pq[0];
            record.q = pq[1];
            record.a = a;
            record.aLength = L;
            record.b = b;
            record.bLength = L;
            record.P = slots;
            record.PLength = L + 1;
            record.P1 = slots + (L + 1);
            record.P1Length = L + 1;
            record.P2 = slots + 2 * (L + 1);
            record.P2Length = L + 1;
            record.P3 = slots + 3 * (L + 1);
            record.P3Length = L + 1;
            // Bytes of one table: count points of two coordinates, each L wide. A count of 128
            // with L = 64 gives 16384. The product is taken in 64 bits and checked before it is
            // narrowed, and count must also fit the int the import takes.
            const std::uint64_t tableLength = static_cast<std::uint64_t>(count) * 2 * L;
            if (tableLength > 0xFFFFFFFFu || count > 0x7FFFFFFFu)
                status = ZK_ERROR_INVALID_INPUT;
            else
                status = bb1ContextImportFromQyPars(
                    bb, &record, check != 0 ? 1 : 0, v != nullptr ? v->data : nullptr, v != nullptr ? v->len : 0,
                    static_cast<int>(count), tableP, tableP1, tableP3, static_cast<std::uint32_t>(tableLength),
                    nullptr, 0, nullptr);
        }
    }
    if (status != 0) {
        bb1Del(bb);
        return err.pass(status, __LINE__);
    }
    // Reached only after the import succeeded, so failed attempts are not counted.
    g_builds.fetch_add(1, std::memory_order_relaxed);
    *out = bb;
    return 0;
}

// v of a context in 2 len(p) bytes.
int vOf(bb1Context bb, qbr::SecureBuffer &v) {
    const std::uint32_t n = 2 * bb->pBytes;
    if (!v.allocate(n, "CorxGetBbCtxFromIBEParams", __LINE__))
        return ZK_ERROR_MEMORY;
    std::uint32_t length = 0;
    return bb1GetV(v.data(), n, &length, bb);
}

// ---------------------------------------------------------------------------
// The record of a parameter object.

int destroyParamData(ZkObject *object, void *block) {
    // The context may be one the cache also holds, so it is given back through CorxReleaseBbCtx
    // and not deleted directly.
    return qbr::ibe::destroyParamRecord<CorxBBParamData>(
        object, block, [](ZkLibCtx *ctx, CorxBBParamData *data) { CorxReleaseBbCtx(ctx, &data->bb); });
}

// Declared ahead because setParams stores it as the clone function and it calls setParams in turn.
int copyParams(ZkParameterObject *source, ZkParameterObject *clone);

// Fills a parameter object from the caller's values. Record, numbers and points share one block,
// so the caller's buffers are not needed afterwards and a single free drops them all. The object
// is touched only at the end, once nothing can fail any more.
int setParams(const ErrorSite &err, ZkParameterObject *object, const ZkBBType1IBEParamsInfo *info,
              std::uint32_t check) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkMemoryCtx *memory = ctx->memory;
    const std::uint32_t L = stripped(info->p).len;
    if (L == 0 || !given(info->q) || L > 0x0FFFFFF0u)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // An absent v is fine, since it is computed below. One that is present must be usable and fit
    // the 2 * L bytes reserved for it.
    if (present(info->v) && (!given(info->v) || info->v.len > 2 * L))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // Normalise the four points (their buffers are wiped and freed below).
    ZkECPointInfo normal[4] = {};
    // Frees the normalised points on every way out, early returns included. Entries the loop has
    // not reached still hold the null pointers of the initialiser.
    struct Free {
        ZkMemoryCtx *memory;
        ZkECPointInfo *points;
        ~Free() {
            for (int i = 0; i < 4; ++i) {
                qbr::wipeFree(memory, points[i].x.data);
                qbr::wipeFree(memory, points[i].y.data);
            }
        }
    } release{memory, normal};
    // Fills in a coordinate the caller left out, so that the context lookup below, which takes
    // complete points only, accepts the set.
    for (int i = 0; i < 4; ++i)
        if (int status = CorxBBCopyPoint(ctx, object->mpCtx, check, info, nullptr, pointsOf(*info, i), &normal[i]);
            status != 0)
            return err.pass(status, __LINE__);
    const std::uint32_t qLength = info->q.len;
    // The record, then p in L bytes, q in its given length, eight coordinates of up to L bytes and
    // 2 * L for v. With L = 64 and a q of 20 bytes that is 64 + 20 + 512 + 128 = 724 bytes after
    // the record.
    const std::uint64_t total = sizeof(CorxBBParamData) + std::uint64_t(L) + qLength + 8ull * L + 2ull * L;
    if (total > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, static_cast<std::uint32_t>(total), ZK_MEM_FLAG_NONE, "CorxSetBBParams", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, static_cast<std::uint32_t>(total), memory);
    auto *data = reinterpret_cast<CorxBBParamData *>(block);
    unsigned char *at = block + sizeof(CorxBBParamData);
    // Copies the next value behind the previous one and points target at the copy. It checks no
    // bounds: total must cover everything that is placed, which for the points means coordinates
    // of at most L bytes.
    auto place = [&](ZkItem &target, const unsigned char *source, std::uint32_t n) {
        memory->Memcpy(at, source, n, memory);
        target = ZkItem{at, n};
        at += n;
    };
    const ZkItem p = stripped(info->p);
    place(data->info.p, p.data, p.len);
    place(data->info.q, info->q.data, qLength);
    ZkECPointInfo *targets[4] = {&data->info.P, &data->info.P1, &data->info.P2, &data->info.P3};
    for (int i = 0; i < 4; ++i) {
        place(targets[i]->x, normal[i].x.data, normal[i].x.len);
        place(targets[i]->y, normal[i].y.data, normal[i].y.len);
    }
    unsigned char *vRoom = at;
    // Only an unchecked set keeps the caller's v. In a checked set the stored v starts with length
    // zero, so the context is built without it and the value is taken from the context below.
    const bool withV = check == 0 && given(info->v);
    if (withV)
        memory->Memcpy(vRoom, info->v.data, info->v.len, memory);
    data->info.v = ZkItem{vRoom, withV ? info->v.len : 0};
    // Works on the copies in the block, not on the caller's info. Count 0 and null tables mean
    // that no precomputed multiples are supplied.
    int status = CorxGetBbCtxFromIBEParams(ctx, object->mpCtx, check, &data->info, 0, nullptr, nullptr, nullptr,
                                           &data->bb);
    // The room behind the coordinates receives v from the finished context, and the item takes the
    // length bb1GetV reports.
    if (status == 0 && !withV) {
        std::uint32_t length = 0;
        status = bb1GetV(vRoom, 2 * L, &length, data->bb);
        data->info.v = ZkItem{vRoom, length};
    }
    // The failure may come from the lookup, which leaves data->bb null, or from bb1GetV, when a
    // context is already held and has to be given back before the block goes.
    if (status != 0) {
        CorxReleaseBbCtx(ctx, &data->bb);
        qbr::tableFree(memory, block);
        return err.pass(status, __LINE__);
    }
    // From here on the object owns the block; destroyParamData releases it and the context.
    object->data = data;
    object->flags = kCorxBBParamsWord;
    object->cloneData = copyParams;
    object->dataDestroy = destroyParamData;
    return 0;
}

// A clone is made by running setParams again on the stored info. Check is 0, so the stored v is
// reused, and with a cache the clone can get the context that is already there.
int copyParams(ZkParameterObject *source, ZkParameterObject *clone) {
    ErrorSite err(nullptr, source, kSource, "BBType1IBECopyParams");
    return qbr::ibe::copyParamRecord<CorxBBParamData>(err, source, clone, "BBType1IBECopyParams",
                                                      [&](const CorxBBParamData *data) {
                                                          return setParams(err, clone, &data->info, 0);
                                                      });
}

// Common body of the three exported parameter functions, which differ only in the recorded name
// and in check.
int paramsBody(const char *name, ZkParameterObject *object, void *info, ZkU32 selector, std::uint32_t check) {
    return qbr::ibe::paramFunction(kSource, name, object, info, selector, kCorxIBEKindBB, kCorxIBEParamFull,
                                   [&](ErrorSite &err) {
                                       return setParams(err, object, static_cast<const ZkBBType1IBEParamsInfo *>(info),
                                                        check);
                                   });
}

} // namespace

std::uint64_t CorxBbContextBuildCount() { return g_builds.load(std::memory_order_relaxed); }

// Copies a point in one of two ways. With bb given, the point lies on the curve of p and q, and
// CorxBFCopyPoint may complete it; with bb null, both coordinates are required and are only
// padded. On success the caller owns the two buffers in target; at the start target is cleared, so
// the early errors leave it empty.
int CorxBBCopyPoint(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, std::uint32_t check, const ZkBBType1IBEParamsInfo *bb,
                    const void *, const ZkECPointInfo *source, ZkECPointInfo *target) {
    ErrorSite err(ctx, nullptr, kSource, "CorxBBCopyPoint");
    *target = ZkECPointInfo{};
    if (source->flag != 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // Refuses a coordinate that is present but unusable. One that is simply absent passes here,
    // and the branch below decides whether it can be done without.
    for (const ZkItem *c : {&source->x, &source->y})
        if (present(*c) && !given(*c))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (bb != nullptr) {
        // The missing coordinate is found on the curve of p and q alone.
        const ZkBFType1IBEParamsInfo curve{bb->p, bb->q, ZkECPointInfo{}, ZkECPointInfo{}};
        const int status = CorxBFCopyPoint(ctx, mpCtx, &curve, check, source, target);
        // These two codes reach the caller unchanged. Any other failure, such as one from the
        // curve arithmetic, is reported as ZK_ERROR_INVALID_INPUT.
        if (status == ZK_ERROR_MEMORY || status == ZK_ERROR_INVALID_ASSOCIATED_INFO)
            return err.pass(status, __LINE__);
        return err.pass(status == 0 ? 0 : ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    // Points of the second group of a pairing: both coordinates, each within
    // the width of x.
    if (!given(source->x) || !given(source->y) || source->y.len > source->x.len)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // Both copies get the width of x. With an x of 32 bytes and a y of 31, y is stored with one
    // leading zero byte.
    const std::uint32_t w = source->x.len;
    ZkMemoryCtx *memory = ctx->memory;
    auto *x = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, w, ZK_MEM_FLAG_OWNED_COPY, "CorxBBCopyPoint", __LINE__));
    auto *y = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, w, ZK_MEM_FLAG_OWNED_COPY, "CorxBBCopyPoint", __LINE__));
    // One of the two allocations may have succeeded, so both pointers are handed back.
    if (x == nullptr || y == nullptr) {
        qbr::tableFree(memory, x);
        qbr::tableFree(memory, y);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    // The results need no test: x fills its buffer exactly, and y was found to be no longer than
    // x.
    putRight(x, w, source->x.data, source->x.len);
    putRight(y, w, source->y.data, source->y.len);
    target->x = ZkItem{x, w};
    target->y = ZkItem{y, w};
    return 0;
}

// Gives the context for a parameter set: from the cache if an equal one is there, else newly
// built. The caller gives the result back through CorxReleaseBbCtx. The tables and count matter
// only when a context is built; on a cache hit they are not looked at.
int CorxGetBbCtxFromIBEParams(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, std::uint32_t check,
                              const ZkBBType1IBEParamsInfo *params, std::uint32_t count, const unsigned char *tableP,
                              const unsigned char *tableP1, const unsigned char *tableP3, bb1Context *out) {
    ErrorSite err(ctx, nullptr, kSource, "CorxGetBbCtxFromIBEParams");
    *out = nullptr;
    // Without parameters the caller gets an empty context, which never goes through the cache.
    if (params == nullptr) {
        bb1Context empty = nullptr;
        if (int status = bb1New(ctx, mpCtx, &empty); status != 0)
            return err.pass(status, __LINE__);
        *out = empty;
        return 0;
    }
    // A point without x has no default here: the context is built from
    // complete points only.
    if (!complete(*params))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // A null v has two effects below: the cached context is not compared on v, and the import is
    // told that none was supplied.
    const ZkItem *v = given(params->v) ? &params->v : nullptr;
    ZkIBECacheCtx *cache = CorxIBECacheOf(ctx);
    // A checked set runs its check on a context of its own; the cache then
    // keeps one context of the parameters.
    if (cache != nullptr && check == 0) {
        // The key is made without v, so a set finds the same entry whether or not its v was given;
        // sameV then judges v apart.
        unsigned char *canonical = nullptr;
        std::uint32_t length = 0;
        const int made = CorxBBCanonicalParams(ctx, params, 0, &canonical, &length);
        // Only lack of memory ends the call here. When the set has no canonical form, for instance
        // because a coordinate does not fit the width of p, the lookup is skipped and buildContext
        // decides about the set.
        if (made == ZK_ERROR_MEMORY)
            return err.raise(made, __LINE__);
        if (made == 0) {
            bb1Context hit = nullptr;
            // A v given with the parameters must be the cached context's.
            auto sameV = [&](bb1Context found, bool *ok) {
                // With nothing to compare, *ok stays as the finder set it.
                if (v == nullptr)
                    return 0;
                qbr::SecureBuffer mine(ctx->memory);
                if (int got = vOf(found, mine); got != 0)
                    return got;
                qbr::SecureBuffer theirs(ctx->memory);
                // The given v is padded to the full 2 * pBytes before the comparison, so one that
                // lacks its leading zero bytes still matches: 127 bytes are compared as 128 when
                // pBytes is 64.
                if (!theirs.allocate(2 * found->pBytes, "CorxGetBbCtxFromIBEParams", __LINE__))
                    return static_cast<int>(ZK_ERROR_MEMORY);
                *ok = putRight(theirs.data(), 2 * found->pBytes, v->data, v->len) &&
                      ctx->memory->Memcmp(theirs.data(), mine.data(), 2 * found->pBytes, ctx->memory) == 0;
                return 0;
            };
            if (int status =
                    qbr::ibe::findCachedContext(err, ctx, cache, kCorxIBEKindBB, canonical, length, sameV, &hit);
                status != 0)
                return status;
            if (hit != nullptr) {
                *out = hit;
                return 0;
            }
        }
    }
    bb1Context bb = nullptr;
    if (int status = buildContext(err, ctx, mpCtx, check, *params, v, count, tableP, tableP1, tableP3, &bb);
        status != 0)
        return status;
    // The cache gets bb by address, so the context returned is the one it leaves there, which need
    // not be the one just built. Without a cache the new context goes to the caller as it is.
    if (cache != nullptr)
        if (int status = qbr::ibe::keepInCache(err, cache, kCorxIBEKindBB, &bb, bb1Del); status != 0)
            return status;
    *out = bb;
    return 0;
}

void CorxReleaseBbCtx(ZkLibCtx *ctx, bb1Context *bb) { qbr::ibe::releaseContext(ctx, bb, bb1Del); }

// The way back from a context to parameters. Header, numbers and points lie in one block, which
// the caller frees with CorxDemolishBBIBEParams; the items inside must not be freed on their own.
int CorxBuildIBEParamsFromBbCtx(ZkLibCtx *ctx, bb1Context bb, ZkBBType1IBEParamsInfo **out) {
    ErrorSite err(ctx, nullptr, kSource, "CorxBuildIBEParamsFromBbCtx");
    *out = nullptr;
    // A context without loaded parameters has no p, q or points to write out.
    if (bb == nullptr || bb->common == nullptr || bb->common->loaded == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const bb1CommonPars *common = bb->common;
    const std::uint32_t n = qxm_zSizeInBase(common->p, 256);
    const std::uint32_t m = qxm_zSizeInBase(common->q, 256);
    // 10 * n is v in 2 * n bytes and eight coordinates of n. With n = 64 and m = 20 the data after
    // the header takes 64 + 20 + 640 = 724 bytes.
    const std::uint64_t total64 = sizeof(ZkBBType1IBEParamsInfo) + std::uint64_t(n) + m + 10ull * n;
    if (n == 0 || total64 > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const auto total = static_cast<std::uint32_t>(total64);
    ZkMemoryCtx *memory = ctx->memory;
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, total, ZK_MEM_FLAG_NONE, "CorxBuildIBEParamsFromBbCtx", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, total, memory);
    auto *info = reinterpret_cast<ZkBBType1IBEParamsInfo *>(block);
    unsigned char *at = block + sizeof(ZkBBType1IBEParamsInfo);
    // The data lies in the order p, q, v, then x and y of each point, and at moves along in step
    // with the sizes summed above.
    info->p = ZkItem{at, n};
    info->q = ZkItem{at + n, m};
    at += n + m;
    info->v = ZkItem{at, 2 * n};
    at += 2 * n;
    const pt1Rec *pts[4] = {common->P, common->P1, common->P2, common->P3};
    ZkECPointInfo *targets[4] = {&info->P, &info->P1, &info->P2, &info->P3};
    int status = qxm_zRawEncode(info->p.data, n, common->p);
    if (status == 0)
        status = qxm_zRawEncode(info->q.data, m, common->q);
    std::uint32_t vLength = 0;
    if (status == 0)
        status = bb1GetV(info->v.data, 2 * n, &vLength, bb);
    // Every coordinate is written at the full width n. The loop stops at the first failure, and
    // the whole block is then freed.
    for (int i = 0; i < 4 && status == 0; ++i) {
        targets[i]->x = ZkItem{at, n};
        targets[i]->y = ZkItem{at + n, n};
        status = qbr::qy::pointOctets(at, at + n, n, pts[i]);
        at += 2 * n;
    }
    if (status != 0) {
        qbr::tableFree(memory, block);
        return err.pass(status, __LINE__);
    }
    *out = info;
    return 0;
}

// One free is enough, because the items point into the same block as the header.
void CorxDemolishBBIBEParams(ZkLibCtx *ctx, ZkBBType1IBEParamsInfo *params) { qbr::tableFree(ctx->memory, params); }

// ---------------------------------------------------------------------------
// The BB1 row of the cache's kind table.

int CorxBBCanonicalParams(ZkLibCtx *ctx, const ZkBBType1IBEParamsInfo *params, int withV, unsigned char **canonical,
                          std::uint32_t *length) {
    *canonical = nullptr;
    *length = 0;
    // Writes the set in a fixed form: n in four bytes, then p, q and the eight coordinates, each
    // right-aligned in n bytes, and v in 2 * n bytes if asked for. Equal sets thus give equal
    // bytes even when one was passed with fewer leading zeros. The caller owns the block.
    const std::uint32_t n = stripped(params->p).len;
    const ZkItem *parts[10] = {&params->p,    &params->q,    &params->P.x,  &params->P.y,  &params->P1.x,
                               &params->P1.y, &params->P2.x, &params->P2.y, &params->P3.x, &params->P3.y};
    for (const ZkItem *part : parts)
        if (!given(*part))
            return ZK_ERROR_INVALID_INPUT;
    // Dividing by 12 keeps the largest form, 12 * n + 4 bytes, within 32 bits.
    if (n == 0 || n > 0x0FFFFFF0u / 12)
        return ZK_ERROR_INVALID_INPUT;
    if (withV != 0 && !given(params->v))
        return ZK_ERROR_INVALID_INPUT;
    // With n = 64 this is 644 bytes without v and 772 with it.
    const std::uint32_t total = 4 + (withV != 0 ? 12 : 10) * n;
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(ctx->memory, total, ZK_MEM_FLAG_NONE, "CorxBBCanonicalParams", __LINE__));
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    putU32(block, n);
    bool ok = true;
    // q is padded to n like the rest, so each part's place follows from its index alone. A part
    // that does not fit ends the loop, and the set is refused.
    for (int i = 0; i < 10 && ok; ++i)
        ok = putRight(block + 4 + i * n, n, parts[i]->data, parts[i]->len);
    if (ok && withV != 0)
        ok = putRight(block + 4 + 10 * n, 2 * n, params->v.data, params->v.len);
    if (!ok) {
        qbr::tableFree(ctx->memory, block);
        return ZK_ERROR_INVALID_INPUT;
    }
    *canonical = block;
    *length = total;
    return 0;
}

// Goes through a temporary parameter block and includes v, unlike the key
// CorxGetBbCtxFromIBEParams looks up with. The block is freed whether or not the form could be
// made.
int CorxBBCanonicalOfCtx(ZkLibCtx *ctx, void *context, unsigned char **canonical, std::uint32_t *length) {
    ZkBBType1IBEParamsInfo *params = nullptr;
    if (int status = CorxBuildIBEParamsFromBbCtx(ctx, static_cast<bb1Context>(context), &params); status != 0)
        return status;
    const int status = CorxBBCanonicalParams(ctx, params, 1, canonical, length);
    CorxDemolishBBIBEParams(ctx, params);
    return status;
}

// Marks the coordinates of P and P1 as the reference: the offset skips the length word, p and q,
// and four coordinates follow. With n = 64 the reference is 256 bytes at offset 132.
void CorxBBReferenceOf(const unsigned char *canonical, std::uint32_t, std::uint32_t *offset,
                       std::uint32_t *referenceLength) {
    const std::uint32_t n = getU32(canonical);
    *offset = 4 + 2 * n;
    *referenceLength = 4 * n;
}

int CorxBuildCacheElementBB(ZkLibCtx *ctx, void *context, const unsigned char *canonical, std::uint32_t,
                            unsigned char *buffer, std::uint32_t size, std::uint32_t *length) {
    ErrorSite err(ctx, nullptr, kSource, "CorxBuildCacheElementBB");
    auto *bb = static_cast<bb1Context>(context);
    const mul1Rec *tables[3] = {bb->common->tableP, bb->common->tableP1, bb->common->tableP3};
    // The entry count of P's table sets how many points are stored for each base. Without that
    // table m is 0 and the element carries no tables.
    const std::uint32_t m =
        tables[0] != nullptr && tables[0]->count > 0 ? static_cast<std::uint32_t>(tables[0]->count) : 0;
    // The element has a single count for all three tables, so the other two must hold at least m
    // entries.
    for (int i = 1; i < 3 && m > 0; ++i)
        if (tables[i] == nullptr || tables[i]->count < static_cast<int>(m))
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // canonical + 4 skips the length word; the eight coordinates and three tables given here must
    // agree with what CorxReadCacheElementBB expects.
    return qbr::ibe::writeTateElement(err, ctx, 0xB1, getU32(canonical), qxm_zSizeInBase(bb->common->q, 256),
                                      canonical + 4, 8, tables, 3, m, buffer, size, length);
}

// Uses the counts of the writer, eight coordinates and three tables, and the same limit on n as
// CorxBBCanonicalParams, so what is read back can always be sized in 32 bits.
int CorxReadCacheElementBB(ZkLibCtx *ctx, const unsigned char *element, std::uint32_t length,
                           unsigned char **canonical, std::uint32_t *canonicalLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxSetIBECacheEntry");
    return qbr::ibe::readTateElement(err, ctx, element, length, 8, 3, 0x0FFFFFF0u / 12, 4, canonical,
                                     canonicalLength);
}

// Rebuilds a context from a stored element. The offsets follow from the lengths in its header, and
// length itself is used only in the final comparison, so the element must already have a valid
// layout.
int BuildBbCtxFromCacheEntry(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const unsigned char *element, std::uint32_t length,
                             void **context) {
    ErrorSite err(ctx, nullptr, kSource, "BuildBbCtxFromCacheEntry");
    *context = nullptr;
    // The header ends at byte 14; then come p in t bytes, q in u, eight coordinates of t and three
    // tables of m points. With t = 64, u = 20 and m = 128 the points start at 98 and the tables at
    // 610, each 16384 bytes long.
    const std::uint32_t t = getU32(element + 2);
    const std::uint32_t u = getU32(element + 6);
    const std::uint32_t m = getU32(element + 10);
    auto *at = const_cast<unsigned char *>(element + 14);
    unsigned char *pts = at + t + u;
    // A view into the element, with nothing copied, so element must stay in place until the
    // context is built.
    ZkBBType1IBEParamsInfo params{};
    params.p = ZkItem{at, t};
    params.q = ZkItem{at + t, u};
    ZkECPointInfo *targets[4] = {&params.P, &params.P1, &params.P2, &params.P3};
    for (int i = 0; i < 4; ++i) {
        targets[i]->x = ZkItem{pts + 2 * i * t, t};
        targets[i]->y = ZkItem{pts + (2 * i + 1) * t, t};
    }
    const unsigned char *tables = pts + 8 * t;
    // Taken in 64 bits, since t and m come from the element; buildContext then checks the size of
    // a table once more.
    const std::uint64_t tableBytes = 2ull * t * m;
    bb1Context bb = nullptr;
    // v is computed anew; the tables go to the import, which checks them.
    if (int status = buildContext(err, ctx, mpCtx, 0, params, nullptr, m, m > 0 ? tables : nullptr,
                                  m > 0 ? tables + tableBytes : nullptr, m > 0 ? tables + 2 * tableBytes : nullptr,
                                  &bb);
        status != 0)
        return status;
    // The points are rebuilt from x and the parity of y: a context whose
    // points differ from the element's is refused.
    return qbr::ibe::keepRebuilt(err, ctx, bb, CorxBBDestroyCtx, CorxBBCanonicalOfCtx, CorxReadCacheElementBB,
                                 element, length, context);
}

// Gives bb1Del the untyped signature that keepRebuilt takes.
void CorxBBDestroyCtx(void *context) { bb1Del(static_cast<bb1Context>(context)); }

// ---------------------------------------------------------------------------
// Parameter functions.

extern "C" ZK_EXPORT int ZkParameterParamBBType1IBEParams(ZkParameterObject *object, void *info, ZkU32 selector) {
    // Check 1: the context is built afresh with the import's check on, and a v passed in is
    // replaced by the computed one.
    return paramsBody("ZkParameterParamBBType1IBEParams", object, info, selector, 1);
}

extern "C" ZK_EXPORT int ZkParameterParamBBType1IBEParamsFull(ZkParameterObject *object, void *info,
                                                             ZkU32 selector) {
    // Check 0: a v passed in is kept, and an equal context may come straight from the cache.
    return paramsBody("ZkParameterParamBBType1IBEParamsFull", object, info, selector, 0);
}

extern "C" ZK_EXPORT int ZkParameterParamBBParamsNoCheck(ZkParameterObject *object, void *info, ZkU32 selector) {
    // Does the same as ZkParameterParamBBType1IBEParamsFull, under its own name in error records.
    return paramsBody("ZkParameterParamBBParamsNoCheck", object, info, selector, 0);
}
