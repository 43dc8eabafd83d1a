// bbxparamtype.cpp - BBX public parameters: the size table, the parameter
// function, the record a parameter object keeps, points and their
// coordinates, the BBX math context (through the IBE cache) and the BBX row
// of the cache's kind table.
#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_paramcommon.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"
#include "qbr-core/crypto/zqtk/fields/zq_field.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Turns the BBX public values P1, P3 and v into a math context with a pairing and comb tables, and
// keeps a copy of the values on a parameter object. Setting parameters runs from setParams to
// CorxGetBbxCtxFromBBXParams, which asks the IBE cache first and calls buildContext on a miss. The
// cache side works on two byte forms: a canonical form that identifies the parameters, and a
// longer element that also carries the tables. An element read back is rebuilt from its values and
// compared, so the writer and reader must agree on the layout byte for byte.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/ibe/bbxparamtype";

using qbr::ErrorSite;

// Raised once for each context that buildContext completes; a cache hit leaves it alone. Relaxed
// order is enough, as no other data is published through this counter.
std::atomic<std::uint64_t> g_builds{0};

// Ties a parameter size to its level, its byte widths and the pair of functions that make and
// destroy its pairing. The two functions of a row belong together: buildContext stores destroy in
// the context, so that destroyCtx needs no lookup.
struct SizeRow {
    int size;
    int level;
    std::uint32_t coordinateLength;
    std::uint32_t rLength;
    int (*create)(ZkMpIntCtx *, ZQPairing **);
    int (*destroy)(ZQPairing **);
};

// Within a column no value occurs twice, so one value is enough to find a row. Across columns it
// is not: 65 is the coordinate length of size 7680 and also the r length of size 15360.
const SizeRow kSizes[] = {
    {2048, 112, 28, 28, ZQCreateInitPairingAES112Opt, ZQDeepDestroyPairingAES112Opt},
    {3072, 128, 32, 32, ZQCreateInitPairingAES128Opt, ZQDeepDestroyPairingAES128Opt},
    {7680, 192, 65, 48, ZQCreateInitPairingAES192Opt, ZQDeepDestroyPairingAES192Opt},
    {15360, 256, 81, 65, ZQCreateInitPairingAES256Opt, ZQDeepDestroyPairingAES256Opt},
};

const SizeRow *rowOfSize(int size) {
    for (const SizeRow &row : kSizes)
        if (row.size == size)
            return &row;
    return nullptr;
}

const SizeRow *rowOfLevel(int level) {
    for (const SizeRow &row : kSizes)
        if (row.level == level)
            return &row;
    return nullptr;
}

using qbr::ibe::getU32;
using qbr::ibe::given;
using qbr::ibe::putU32;

// Stores the low 16 bits, high byte first, so 0x0102 becomes 01 02. Higher bits are dropped
// without notice, which is why CorxBuildCacheElementBBX checks its counts against 0xFFFF first.
void putU16(unsigned char *at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v >> 8);
    at[1] = static_cast<unsigned char>(v);
}
std::uint32_t getU16(const unsigned char *at) { return (std::uint32_t(at[0]) << 8) | at[1]; }

// Takes a context down in the reverse order of buildContext: bb1 was created on the pairing, so it
// goes first. Null is accepted and does nothing.
void destroyCtx(CorxBbxCtx *bbx) {
    if (bbx == nullptr)
        return;
    // The library context is reached through bb1, so it has to be read out before bb1 is
    // destroyed; its memory functions are still needed to free the block.
    ZkLibCtx *lib = bbx->bb1 != nullptr ? bbx->bb1->libCtx : nullptr;
    ZQDestroyBB1Ctx(&bbx->bb1);
    if (bbx->pairing != nullptr && bbx->destroyPairing != nullptr)
        bbx->destroyPairing(&bbx->pairing);
    if (lib != nullptr)
        qbr::tableFree(lib->memory, bbx);
}

// The windows the cache's row count asks for (no cache: 4).
CorxBBXWindows windowsOfRows(ZkIBECacheCtx *cache) {
    // This value stands when there is no cache to ask. Row counts 4 and 2 become window widths 4
    // and 2, and another count gives width 0, which makes precompute build no tables.
    std::uint32_t rows = 4;
    if (cache != nullptr)
        CorxGetIBECacheBBXNrow(cache, &rows);
    const std::uint32_t w = rows == 4 ? 4 : (rows == 2 ? 2 : 0);
    return CorxBBXWindows{w, w, w, w};
}

// Builds the comb tables that the widths ask for; width 0 skips a table. Widths {4, 4, 4, 4} build
// P, then P1 and P3 in one joint call, then v, while {4, 2, 4, 0} builds P, P1 and P3 one by one
// and no v table.
int precompute(ZQBB1Ctx *bb1, const CorxBBXWindows &w) {
    int status = 0;
    if (w.P != 0)
        status = ZQInitCachePCombMethod(w.P, bb1);
    // A failure in the P table also lands in the else branch, where each step tests status again,
    // so nothing more is built and the first error is returned.
    if (status == 0 && w.P1 != 0 && w.P1 == w.P3)
        status = ZQInitCacheP1P3CombMethod(w.P1, bb1);
    else {
        if (status == 0 && w.P1 != 0)
            status = ZQInitCacheP1CombMethod(w.P1, bb1);
        if (status == 0 && w.P3 != 0)
            status = ZQInitCacheP3CombMethod(w.P3, bb1);
    }
    if (status == 0 && w.v != 0)
        status = ZQInitCachevCombMethod(w.v, bb1);
    return status;
}

// Builds a context from parameters whose size is known, without the cache.
int buildContext(const ErrorSite &err, ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkBBXParamsInfo &params,
                 const CorxBBXWindows &windows, CorxBbxCtx **out) {
    *out = nullptr;
    const SizeRow *row = rowOfSize(params.size);
    if (row == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    ZkMemoryCtx *memory = ctx->memory;
    auto *bbx = static_cast<CorxBbxCtx *>(
        qbr::tableAlloc(memory, sizeof(CorxBbxCtx), ZK_MEM_FLAG_NONE, "CorxGetBbxCtxFromBBXParams", __LINE__));
    if (bbx == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(bbx, 0, sizeof(CorxBbxCtx), memory);
    // Stored before the pairing exists, so that destroyCtx can undo the later steps without
    // knowing the size row.
    bbx->destroyPairing = row->destroy;
    int status = row->create(mpCtx, &bbx->pairing);
    if (status == 0)
        status = ZQCreateBB1Ctx(row->level, bbx->pairing, &bbx->bb1);
    // The context is not complete yet, so the pairing and the block are undone by hand here; from
    // the next step on destroyCtx does the cleanup.
    if (status != 0) {
        if (bbx->pairing != nullptr)
            row->destroy(&bbx->pairing);
        qbr::tableFree(memory, bbx);
        return err.pass(status, __LINE__);
    }
    const std::uint32_t c = row->coordinateLength;
    // The coordinates go straight into the points that bb1 already owns. Loading does not test the
    // curve equation, so the check of the public values further down must stay ahead of the table
    // building.
    status = CorxBuildBBXPointFromXY(ctx, c, params.P1.x.data, params.P1.x.len, params.P1.y.data, params.P1.y.len,
                                     bbx->bb1->P1);
    if (status == 0)
        status = CorxBuildBBXPointFromXY(ctx, c, params.P3.x.data, params.P3.x.len, params.P3.y.data,
                                         params.P3.y.len, bbx->bb1->P3);
    if (status == 0)
        status = ZQOctetStringToFieldElement(params.v.data, params.v.len, bbx->bb1->v);
    // Every set is checked: P1 and P3 finite points of the first group, v of
    // order r and not 1.
    if (status == 0)
        status = ZQBB1CheckPublicValues(bbx->bb1);
    if (status == 0)
        status = precompute(bbx->bb1, windows);
    if (status != 0) {
        destroyCtx(bbx);
        // Past this point a failure other than lack of memory is reported as invalid input, since
        // the values being loaded came from the caller.
        return err.raise(status == ZK_ERROR_MEMORY ? ZK_ERROR_MEMORY : ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    g_builds.fetch_add(1, std::memory_order_relaxed);
    *out = bbx;
    return 0;
}

// Canonical form: the size (4 bytes), P1.x, P1.y, P3.x, P3.y (c each), v.
int canonicalOf(ZkLibCtx *ctx, const ZkBBXParamsInfo &params, std::uint32_t c, unsigned char **canonical,
                std::uint32_t *length) {
    *canonical = nullptr;
    // Summed in 64 bits so that a large v cannot wrap the total. For size 2048, c is 28 and the
    // form takes 4 + 112 = 116 bytes plus the length of v.
    const std::uint64_t total = 4 + 4ull * c + params.v.len;
    if (total > 0x0FFFFFFFu)
        return ZK_ERROR_INVALID_INPUT;
    auto *block = static_cast<unsigned char *>(qbr::tableAlloc(
        ctx->memory, static_cast<std::uint32_t>(total), ZK_MEM_FLAG_NONE, "CorxBBXCanonical", __LINE__));
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    putU32(block, static_cast<std::uint32_t>(params.size));
    const ZkItem *parts[4] = {&params.P1.x, &params.P1.y, &params.P3.x, &params.P3.y};
    // Copies exactly c bytes of each coordinate and does not look at its len, so callers must hand
    // over coordinates of full width.
    for (int i = 0; i < 4; ++i)
        ctx->memory->Memcpy(block + 4 + i * c, parts[i]->data, c, ctx->memory);
    ctx->memory->Memcpy(block + 4 + 4 * c, params.v.data, params.v.len, ctx->memory);
    *canonical = block;
    *length = static_cast<std::uint32_t>(total);
    return 0;
}

// ---------------------------------------------------------------------------
// The record of a parameter object.

int destroyParamData(ZkObject *object, void *block) {
    // The context goes back through CorxReleaseBbxCtx and not destroyCtx, because it may have come
    // out of the cache and not belong to this record alone.
    return qbr::ibe::destroyParamRecord<CorxBBXParamData>(
        object, block, [](ZkLibCtx *ctx, CorxBBXParamData *data) { CorxReleaseBbxCtx(ctx, &data->bbx); });
}

// Declared ahead because setParams installs it as the object's clone function, and it calls
// setParams in turn.
int copyParams(ZkParameterObject *source, ZkParameterObject *clone);

// Asks for flag 0 and both coordinates at exactly c bytes. This is stricter than
// CorxBuildBBXPointFromXY, which pads short input, because canonicalOf and the record layout count
// on full width.
bool pointOk(const ZkECPointInfo &point, std::uint32_t c) {
    return point.flag == 0 && given(point.x) && given(point.y) && point.x.len == c && point.y.len == c;
}

// Checks the caller's values, copies them into one block and obtains a context for them. The
// object's fields are written only after everything has succeeded, so a failed call leaves them as
// they were.
int setParams(const ErrorSite &err, ZkParameterObject *object, const ZkBBXParamsInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkMemoryCtx *memory = ctx->memory;
    const SizeRow *row = rowOfSize(info->size);
    if (row == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const std::uint32_t c = row->coordinateLength;
    if (!pointOk(info->P1, c) || !pointOk(info->P3, c))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // v cannot be computed here (P2 is not public): it is required.
    if (!given(info->v) || info->v.len > 0x00FFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // The record and its bytes share one block, so one free releases both. With size 3072 and a v
    // of 100 bytes, 4 * 32 + 100 = 228 bytes follow the struct.
    const std::uint32_t total = sizeof(CorxBBXParamData) + 4 * c + info->v.len;
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, total, ZK_MEM_FLAG_NONE, "CorxSetBBXParams", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, total, memory);
    auto *data = reinterpret_cast<CorxBBXParamData *>(block);
    unsigned char *at = block + sizeof(CorxBBXParamData);
    // Copies one item to the write position, points the record at the copy and moves on. The five
    // calls fill the tail exactly, because pointOk has fixed each coordinate at c bytes.
    auto place = [&](ZkItem &target, const ZkItem &source) {
        memory->Memcpy(at, source.data, source.len, memory);
        target = ZkItem{at, source.len};
        at += source.len;
    };
    data->info.size = info->size;
    place(data->info.P1.x, info->P1.x);
    place(data->info.P1.y, info->P1.y);
    place(data->info.P3.x, info->P3.x);
    place(data->info.P3.y, info->P3.y);
    place(data->info.v, info->v);
    data->level = row->level;
    data->coordinateLength = c;
    data->rLength = row->rLength;
    // Works from the record's own copy of the values, not the caller's. The null windows argument
    // leaves the table widths to the cache's row count. No context is handed out on failure, so
    // only the block has to be freed.
    if (int status = CorxGetBbxCtxFromBBXParams(ctx, object->mpCtx, &data->info, nullptr, &data->bbx);
        status != 0) {
        qbr::tableFree(memory, block);
        return err.pass(status, __LINE__);
    }
    object->data = data;
    object->flags = kCorxBBXParamsWord;
    object->cloneData = copyParams;
    object->dataDestroy = destroyParamData;
    return 0;
}

int copyParams(ZkParameterObject *source, ZkParameterObject *clone) {
    ErrorSite err(nullptr, source, kSource, "BBXCopyParams");
    // The clone is filled by running setParams on the source's values. A plain byte copy would not
    // do, as the items point into the source's own block and each record releases its context
    // itself.
    return qbr::ibe::copyParamRecord<CorxBBXParamData>(
        err, source, clone, "BBXCopyParams", [&](const CorxBBXParamData *data) { return setParams(err, clone, &data->info); });
}

// Element fields of a point table or the v table.
struct TableView {
    // Count and window are two bytes each in the element, high byte first, and the entries follow
    // directly.
    std::uint32_t count;
    std::uint32_t window;
    // Points into the element and owns nothing, so it is valid only as long as the element's
    // memory.
    const unsigned char *entries;
};

} // namespace

std::uint64_t CorxBbxContextBuildCount() { return g_builds.load(std::memory_order_relaxed); }

// Looks up a row by exactly one known value; the other three must be zero on entry. An rLength of
// 65 alone gives 15360, 256, 81 and 65, while a coordinateLength of 65 alone gives 7680, 192, 65
// and 48. If nothing matches, or more than one value is set, the call fails and leaves the
// arguments unchanged.
int CorxGetBBXSizes(ZkLibCtx *ctx, int *size, int *level, std::uint32_t *coordinateLength, std::uint32_t *rLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxGetBBXSizes");
    const SizeRow *found = nullptr;
    if (*size != 0) {
        if (*level == 0 && *coordinateLength == 0 && *rLength == 0)
            found = rowOfSize(*size);
    } else if (*level != 0) {
        if (*coordinateLength == 0 && *rLength == 0)
            found = rowOfLevel(*level);
    } else if (*coordinateLength != 0) {
        if (*rLength == 0)
            for (const SizeRow &row : kSizes)
                if (row.coordinateLength == *coordinateLength) {
                    found = &row;
                    break;
                }
    } else if (*rLength != 0) {
        for (const SizeRow &row : kSizes)
            if (row.rLength == *rLength) {
                found = &row;
                break;
            }
    }
    if (found == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    *size = found->size;
    *level = found->level;
    *coordinateLength = found->coordinateLength;
    *rLength = found->rLength;
    return 0;
}

// Loads a point from big-endian coordinates that may be shorter than width; they are padded with
// zeros on the left. An empty x counts as zero, but y must have at least one byte. Whether the
// point lies on the curve is not tested here.
int CorxBuildBBXPointFromXY(ZkLibCtx *ctx, std::uint32_t width, const unsigned char *x, std::uint32_t xLength,
                            const unsigned char *y, std::uint32_t yLength, ZQEllipticCurvePoint *point) {
    ErrorSite err(ctx, nullptr, kSource, "CorxBuildBBXPointFromXY");
    if (yLength == 0 || y == nullptr || xLength > width || yLength > width || (x == nullptr && xLength != 0))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    qbr::SecureBuffer buffer(ctx->memory);
    if (!buffer.allocate(2 * width, "CorxBuildBBXPointFromXY", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *bx = buffer.data();
    unsigned char *by = bx + width;
    ctx->memory->Memset(bx, 0, 2 * width, ctx->memory);
    if (xLength != 0)
        ctx->memory->Memcpy(bx + (width - xLength), x, xLength, ctx->memory);
    ctx->memory->Memcpy(by + (width - yLength), y, yLength, ctx->memory);
    bool xZero = true;
    bool yLow = true;
    for (std::uint32_t i = 0; i < width; ++i) {
        // After the loop xZero means that x is all zeros, and yLow that y is 0 or 1: its last byte
        // may be 0 or 1 and the bytes before it must be 0.
        xZero = xZero && bx[i] == 0;
        yLow = yLow && (i + 1 == width ? by[i] <= 1 : by[i] == 0);
    }
    // The pairs (0, 0) and (0, 1) stand for the point at infinity and are set as such instead of
    // being loaded as coordinates.
    if (xZero && yLow)
        return err.pass(ZQEllipticCurvePointSetZero(point), __LINE__);
    int status = ZQOctetStringToFieldElement(bx, width, point->X);
    if (status == 0)
        status = ZQOctetStringToFieldElement(by, width, point->Y);
    // The input is affine, so Z becomes 1 to make X and Y valid as projective coordinates.
    if (status == 0)
        status = point->Z->field->ctx->ops.setOne(point->Z);
    if (status != 0)
        return err.raise(status == ZK_ERROR_MEMORY ? ZK_ERROR_MEMORY : ZK_ERROR_INVALID_INPUT, __LINE__);
    return 0;
}

// Writes X and Y as they are stored and ignores Z, so the point must already be affine. Both
// halves get the same width e, the largest of width and the two octet lengths.
int CorxGetXYFromBBXPoint(ZkLibCtx *ctx, const ZQEllipticCurvePoint *point, std::uint32_t width,
                          unsigned char *buffer, std::uint32_t capacity, std::uint32_t *length) {
    ErrorSite err(ctx, nullptr, kSource, "CorxGetXYFromBBXPoint");
    ZkU32 lx = 0;
    ZkU32 ly = 0;
    int status = ZQFieldElementOctetLength(point->X, &lx);
    if (status == 0)
        status = ZQFieldElementOctetLength(point->Y, &ly);
    if (status != 0)
        return err.pass(status, __LINE__);
    std::uint32_t e = width;
    if (lx > e)
        e = lx;
    if (ly > e)
        e = ly;
    *length = 2 * e;
    // The length is set before this test, so a call with a null buffer serves to ask for the size.
    // The status is returned without raising an error.
    if (buffer == nullptr || capacity < 2 * e)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    ctx->memory->Memset(buffer, 0, 2 * e, ctx->memory);
    ZkU32 written = 0;
    // Right-aligns each value in its half, over the zeros written before. With e = 28 and an x of
    // 27 bytes, x starts at offset 1 and a y of 28 bytes at offset 28.
    status = ZQFieldElementToOctetString(point->X, buffer + (e - lx), lx, &written);
    if (status == 0)
        status = ZQFieldElementToOctetString(point->Y, buffer + e + (e - ly), ly, &written);
    return err.pass(status, __LINE__);
}

// Returns a context for the parameters, from the cache if it has one. The caller gives it back
// with CorxReleaseBbxCtx. On failure the output is null.
int CorxGetBbxCtxFromBBXParams(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkBBXParamsInfo *params,
                               const CorxBBXWindows *windows, CorxBbxCtx **out) {
    ErrorSite err(ctx, nullptr, kSource, "CorxGetBbxCtxFromBBXParams");
    *out = nullptr;
    const SizeRow *row = rowOfSize(params->size);
    if (row == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    ZkIBECacheCtx *cache = CorxIBECacheOf(ctx);
    if (cache != nullptr) {
        unsigned char *canonical = nullptr;
        std::uint32_t length = 0;
        if (int made = canonicalOf(ctx, *params, row->coordinateLength, &canonical, &length); made != 0)
            return err.raise(made, __LINE__);
        CorxBbxCtx *hit = nullptr;
        if (int status = qbr::ibe::findCachedContext(
                err, ctx, cache, kCorxIBEKindBBX, canonical, length, [](CorxBbxCtx *, bool *) { return 0; }, &hit);
            status != 0)
            return status;
        // A hit is returned with the tables it already has; the windows argument matters only when
        // a context is built.
        if (hit != nullptr) {
            *out = hit;
            return 0;
        }
    }
    CorxBbxCtx *bbx = nullptr;
    if (int status = buildContext(err, ctx, mpCtx, *params, windows != nullptr ? *windows : windowsOfRows(cache),
                                  &bbx);
        status != 0)
        return status;
    // The output is set only after this step, because keepInCache receives the address of bbx and
    // may change it.
    if (cache != nullptr)
        if (int status = qbr::ibe::keepInCache(err, cache, kCorxIBEKindBBX, &bbx, destroyCtx); status != 0)
            return status;
    *out = bbx;
    return 0;
}

void CorxReleaseBbxCtx(ZkLibCtx *ctx, CorxBbxCtx **bbx) { qbr::ibe::releaseContext(ctx, bbx, destroyCtx); }

// ---------------------------------------------------------------------------
// The BBX row of the cache's kind table.

namespace {

// P1, P3 (x, y in c bytes each) and v (its octet form) of a context.
int publicOf(ZkLibCtx *ctx, const CorxBbxCtx *bbx, std::uint32_t *c, qbr::SecureBuffer &points,
             qbr::SecureBuffer &v, std::uint32_t *vLength, int *size) {
    const SizeRow *row = rowOfLevel(bbx->bb1->level);
    if (row == nullptr)
        return ZK_ERROR_INVALID_INPUT;
    *c = row->coordinateLength;
    *size = row->size;
    if (!points.allocate(4 * *c, "CorxBuildBBXParamsFromBbxCtx", __LINE__))
        return ZK_ERROR_MEMORY;
    std::uint32_t length = 0;
    int status = CorxGetXYFromBBXPoint(ctx, bbx->bb1->P1, *c, points.data(), 2 * *c, &length);
    if (status == 0 && length != 2 * *c)
        status = ZK_ERROR_INVALID_INPUT_LENGTH;
    if (status == 0)
        status = CorxGetXYFromBBXPoint(ctx, bbx->bb1->P3, *c, points.data() + 2 * *c, 2 * *c, &length);
    if (status == 0 && length != 2 * *c)
        status = ZK_ERROR_INVALID_INPUT_LENGTH;
    ZkU32 g = 0;
    if (status == 0)
        status = ZQFieldElementOctetLength(bbx->bb1->v, &g);
    // Asks for at least one byte, so that an element with octet length 0 does not lead to an empty
    // allocation.
    if (status == 0 && !v.allocate(g == 0 ? 1 : g, "CorxBuildBBXParamsFromBbxCtx", __LINE__))
        status = ZK_ERROR_MEMORY;
    if (status == 0)
        status = ZQFieldElementToOctetString(bbx->bb1->v, v.data(), g, vLength);
    return status;
}

// The tables of an element: P, P1, P3 and v, when their counts fit the
// element at every step and the v table ends at its end.
bool tablesOf(const unsigned char *element, std::uint32_t length, std::uint32_t t, std::uint32_t g,
              TableView views[4]) {
    // Skips the 14 header bytes, the four coordinates and v. With t = 28, g = 100 and four empty
    // tables the walk starts at 226 and ends at 242, after four heads of 4 bytes.
    std::uint64_t at = 14 + 4ull * t + g;
    for (int i = 0; i < 3; ++i) {
        if (at + 4 > length)
            return false;
        views[i] = TableView{getU16(element + at), getU16(element + at + 2), element + at + 4};
        // Entries are not tested here; if they run past the end, the next head check or the final
        // comparison fails. The 64-bit sum keeps a large t from wrapping past those tests.
        at += 4 + 2ull * t * views[i].count;
    }
    if (at + 4 > length)
        return false;
    views[3] = TableView{getU16(element + at), getU16(element + at + 2), element + at + 4};
    at += 4 + std::uint64_t(g) * views[3].count;
    return at == length;
}

} // namespace

// Gives the canonical form of a finished context in the same layout as canonicalOf, so that the
// two can be compared byte by byte. The items only borrow the local buffers; canonicalOf copies
// them into a new block that the caller frees.
int CorxBBXCanonicalOfCtx(ZkLibCtx *ctx, void *context, unsigned char **canonical, std::uint32_t *length) {
    auto *bbx = static_cast<CorxBbxCtx *>(context);
    qbr::SecureBuffer points(ctx->memory);
    qbr::SecureBuffer v(ctx->memory);
    std::uint32_t c = 0;
    std::uint32_t vLength = 0;
    int size = 0;
    if (int status = publicOf(ctx, bbx, &c, points, v, &vLength, &size); status != 0)
        return status;
    ZkBBXParamsInfo params{};
    params.size = size;
    params.P1 = ZkECPointInfo{0, ZkItem{points.data(), c}, ZkItem{points.data() + c, c}};
    params.P3 = ZkECPointInfo{0, ZkItem{points.data() + 2 * c, c}, ZkItem{points.data() + 3 * c, c}};
    params.v = ZkItem{v.data(), vLength};
    return canonicalOf(ctx, params, c, canonical, length);
}

// Marks the four coordinates inside the canonical form, leaving out the size before them and v
// after them. For size 3072 this is offset 4 and length 128; an unknown size gives length 0.
void CorxBBXReferenceOf(const unsigned char *canonical, std::uint32_t, std::uint32_t *offset,
                        std::uint32_t *referenceLength) {
    int size = static_cast<int>(getU32(canonical));
    const SizeRow *row = rowOfSize(size);
    *offset = 4;
    *referenceLength = row != nullptr ? 4 * row->coordinateLength : 0;
}

// Writes a context as a cache element: header, P1, P3, v, then the tables P, P1, P3 and v. The
// length is set before the buffer is tested, so a first call with a null buffer gives the size to
// allocate.
int CorxBuildCacheElementBBX(ZkLibCtx *ctx, void *context, const unsigned char *canonical,
                             std::uint32_t canonicalLength, unsigned char *buffer, std::uint32_t size,
                             std::uint32_t *length) {
    ErrorSite err(ctx, nullptr, kSource, "CorxBuildCacheElementBBX");
    auto *bbx = static_cast<CorxBbxCtx *>(context);
    const ZQBB1Ctx *bb1 = bbx->bb1;
    const SizeRow *row = rowOfSize(static_cast<int>(getU32(canonical)));
    if (row == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const std::uint32_t t = row->coordinateLength;
    // Starts as the length of v and grows to the longest entry of the v table, because v and its
    // table entries share one fixed width.
    std::uint32_t g = canonicalLength - 4 - 4 * t;
    const ZQBB1PointCache *tables[3] = {&bb1->cacheP, &bb1->cacheP1, &bb1->cacheP3};
    std::uint32_t counts[4] = {};
    // A table without a window or without memory counts as empty and gets only its 4-byte head.
    for (int i = 0; i < 3; ++i)
        counts[i] = tables[i]->combWindow != 0 && tables[i]->table != nullptr ? tables[i]->count : 0;
    counts[3] = bb1->cachev.combWindow != 0 && bb1->cachev.table != nullptr ? bb1->cachev.count : 0;
    for (std::uint32_t i = 0; i < counts[3]; ++i) {
        ZkU32 l = 0;
        if (int status = ZQFieldElementOctetLength(bb1->cachev.table[i], &l); status != 0)
            return err.pass(status, __LINE__);
        if (l > g)
            g = l;
    }
    for (std::uint32_t c : counts)
        if (c > 0xFFFFu)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // 30 is the 14-byte header plus four table heads of 4 bytes; the extra 2 points are P1 and P3,
    // and the extra 1 is v itself. With t = 28, g = 100 and 16 entries in each table this is 30 +
    // 56 * 50 + 100 * 17 = 4530.
    const std::uint64_t total =
        30 + 2ull * t * (std::uint64_t(counts[0]) + counts[1] + counts[2] + 2) + std::uint64_t(g) * (counts[3] + 1);
    if (total > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    *length = static_cast<std::uint32_t>(total);
    if (buffer == nullptr || size < total)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    ZkMemoryCtx *memory = ctx->memory;
    memory->Memset(buffer, 0, *length, memory);
    // The header is two fixed bytes, then t, g and the whole length in 4 bytes each, so the body
    // begins at 14. The size is not stored; readers find it again from t.
    buffer[0] = 0x05;
    buffer[1] = 0xBB;
    putU32(buffer + 2, t);
    putU32(buffer + 6, g);
    putU32(buffer + 10, *length);
    unsigned char *at = buffer + 14;
    memory->Memcpy(at, canonical + 4, 4 * t, memory);
    at += 4 * t;
    const std::uint32_t vLength = canonicalLength - 4 - 4 * t;
    // Right-aligns v in its g bytes; the zeros in front come from the Memset above.
    memory->Memcpy(at + (g - vLength), canonical + 4 + 4 * t, vLength, memory);
    at += g;
    int status = 0;
    // One scratch point serves all the table entries. It is created at the first entry, whose
    // curve and field it needs.
    ZQEllipticCurvePoint *affine = nullptr;
    for (int i = 0; i < 3 && status == 0; ++i) {
        putU16(at, counts[i]);
        putU16(at + 2, tables[i]->combWindow);
        at += 4;
        for (std::uint32_t k = 0; k < counts[i] && status == 0; ++k) {
            const ZQEllipticCurvePoint *entry = tables[i]->table[k];
            if (affine == nullptr)
                status = ZQCreateEllipticCurvePoint(entry->curve, entry->X->field, &affine);
            // CorxGetXYFromBBXPoint ignores Z, so an entry has to be made affine before its
            // coordinates are written.
            if (status == 0)
                status = ZQEllipticCurvePointJacobianToAffine(entry, affine);
            std::uint32_t written = 0;
            if (status == 0)
                status = CorxGetXYFromBBXPoint(ctx, affine, t, at, 2 * t, &written);
            at += 2 * t;
        }
    }
    ZQDestroyEllipticCurvePoint(&affine);
    if (status == 0) {
        putU16(at, counts[3]);
        putU16(at + 2, bb1->cachev.combWindow);
        at += 4;
        for (std::uint32_t k = 0; k < counts[3] && status == 0; ++k) {
            ZkU32 l = 0;
            status = ZQFieldElementOctetLength(bb1->cachev.table[k], &l);
            ZkU32 written = 0;
            if (status == 0)
                status = ZQFieldElementToOctetString(bb1->cachev.table[k], at + (g - l), l, &written);
            at += g;
        }
    }
    if (status != 0) {
        // Clears the half-written element, so that a failed call leaves no partial data in the
        // caller's buffer.
        memory->Memset(buffer, 0, *length, memory);
        // To callers, a buffer that is too small means a size query. The same status from a
        // coordinate wider than t is therefore turned into invalid input.
        return err.raise(status == ZK_ERROR_BUFFER_TOO_SMALL ? ZK_ERROR_INVALID_INPUT : status, __LINE__);
    }
    return 0;
}

// Checks the fixed part of an element and derives its canonical form, which the caller frees. The
// tables are not looked at here; BuildBbxCtxFromCacheEntry deals with them.
int CorxReadCacheElementBBX(ZkLibCtx *ctx, const unsigned char *element, std::uint32_t length,
                            unsigned char **canonical, std::uint32_t *canonicalLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxSetIBECacheEntry");
    if (length < 14 || getU32(element + 10) != length)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    const std::uint32_t t = getU32(element + 2);
    const std::uint32_t g = getU32(element + 6);
    int size = 0, level = 0;
    // Only the coordinate length is given, so the lookup finds the row from t alone and rejects a
    // t that no row has.
    std::uint32_t c = t, r = 0;
    if (CorxGetBBXSizes(ctx, &size, &level, &c, &r) != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (g == 0 || 14 + 4ull * t + g > length)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    ZkBBXParamsInfo params{};
    auto *at = const_cast<unsigned char *>(element + 14);
    params.size = size;
    params.P1 = ZkECPointInfo{0, ZkItem{at, t}, ZkItem{at + t, t}};
    params.P3 = ZkECPointInfo{0, ZkItem{at + 2 * t, t}, ZkItem{at + 3 * t, t}};
    params.v = ZkItem{at + 4 * t, g};
    if (int status = canonicalOf(ctx, params, t, canonical, canonicalLength); status != 0)
        return err.raise(status, __LINE__);
    return 0;
}

// Rebuilds a context from an element and accepts it only if the result matches the element. It
// reads t, g and the values without testing the length, so the element must first have passed the
// checks of CorxReadCacheElementBBX.
int BuildBbxCtxFromCacheEntry(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const unsigned char *element, std::uint32_t length,
                              void **context) {
    ErrorSite err(ctx, nullptr, kSource, "BuildBbxCtxFromCacheEntry");
    *context = nullptr;
    const std::uint32_t t = getU32(element + 2);
    const std::uint32_t g = getU32(element + 6);
    int size = 0, level = 0;
    std::uint32_t c = t, r = 0;
    if (CorxGetBBXSizes(ctx, &size, &level, &c, &r) != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    auto *at = const_cast<unsigned char *>(element + 14);
    ZkBBXParamsInfo params{};
    params.size = size;
    params.P1 = ZkECPointInfo{0, ZkItem{at, t}, ZkItem{at + t, t}};
    params.P3 = ZkECPointInfo{0, ZkItem{at + 2 * t, t}, ZkItem{at + 3 * t, t}};
    params.v = ZkItem{at + 4 * t, g};
    TableView views[4] = {};
    const bool withTables = tablesOf(element, length, t, g, views);
    // An element from outside: its tables are built again from P1, P3 and v
    // at its window widths and must equal it; tables that overrun it are
    // left to the row setting.
    CorxBBXWindows windows = withTables ? CorxBBXWindows{views[0].window, views[1].window, views[2].window,
                                                         views[3].window}
                                        : windowsOfRows(CorxIBECacheOf(ctx));
    // The widths come from 16-bit fields in the element, so they are limited before any table is
    // built from them. This applies even to a table with no entries.
    for (std::uint32_t *w : {&windows.P, &windows.P1, &windows.P3, &windows.v})
        if (*w > 8)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (withTables) {
        // An empty table gets width 0 so that precompute skips it. This runs before the test for
        // width 1, so a width of 1 on an empty table does not fail that test.
        if (views[0].count == 0)
            windows.P = 0;
        if (views[1].count == 0)
            windows.P1 = 0;
        if (views[2].count == 0)
            windows.P3 = 0;
        if (views[3].count == 0)
            windows.v = 0;
    }
    // A comb table has a window of at least 2: a table of width 1 is no
    // table this library writes, so the element is refused as malformed
    // rather than answered as a failed allocation by the table builder.
    for (std::uint32_t *w : {&windows.P, &windows.P1, &windows.P3, &windows.v})
        if (*w == 1)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    CorxBbxCtx *bbx = nullptr;
    if (int status = buildContext(err, ctx, mpCtx, params, windows, &bbx); status != 0)
        return status;
    unsigned char *canonical = nullptr;
    std::uint32_t canonicalLength = 0;
    int status = CorxBBXCanonicalOfCtx(ctx, bbx, &canonical, &canonicalLength);
    unsigned char *mine = nullptr;
    std::uint32_t mineLength = 0;
    if (status == 0 && withTables) {
        // Called with no buffer, only to learn the length; the status for a small buffer is the
        // expected answer, and another error skips the allocation.
        status = CorxBuildCacheElementBBX(ctx, bbx, canonical, canonicalLength, nullptr, 0, &mineLength);
        if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
            mine = static_cast<unsigned char *>(
                qbr::tableAlloc(ctx->memory, mineLength, ZK_MEM_FLAG_NONE, "BuildBbxCtxFromCacheEntry", __LINE__));
            status = mine == nullptr ? ZK_ERROR_MEMORY
                                     : CorxBuildCacheElementBBX(ctx, bbx, canonical, canonicalLength, mine,
                                                                mineLength, &mineLength);
        }
        // The lengths are compared first, so the byte comparison does not read past the shorter
        // block.
        if (status == 0 &&
            (mineLength != length || ctx->memory->Memcmp(mine, element, length, ctx->memory) != 0))
            status = ZK_ERROR_INVALID_INPUT;
    } else if (status == 0) {
        // P1, P3 and v as the element gives them.
        if (canonicalLength != 4 + 4 * t + g ||
            ctx->memory->Memcmp(canonical + 4, element + 14, 4 * t + g, ctx->memory) != 0)
            status = ZK_ERROR_INVALID_INPUT;
    }
    qbr::tableFree(ctx->memory, mine);
    qbr::tableFree(ctx->memory, canonical);
    if (status != 0) {
        // This context has not been handed to the cache or a caller, so it is destroyed directly
        // instead of being released.
        destroyCtx(bbx);
        return err.raise(status, __LINE__);
    }
    *context = bbx;
    return 0;
}

void CorxBBXDestroyCtx(void *context) { destroyCtx(static_cast<CorxBbxCtx *>(context)); }

// ---------------------------------------------------------------------------
// The parameter function.

extern "C" ZK_EXPORT int ZkParameterParamBBXParams(ZkParameterObject *object, void *info, ZkU32 selector) {
    // The shared parameter function receives the object, the selector and the BBX kind; the lambda
    // adds the BBX part by passing info, read as ZkBBXParamsInfo, to setParams.
    return qbr::ibe::paramFunction(kSource, "ZkParameterParamBBXParams", object, info, selector, kCorxIBEKindBBX,
                                   kCorxIBEParamFull, [&](ErrorSite &err) {
                                       return setParams(err, object, static_cast<const ZkBBXParamsInfo *>(info));
                                   });
}
