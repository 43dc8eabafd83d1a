// ibeparamtype.cpp - BF type-1 public parameters: the parameter functions,
// the record a parameter object keeps, the missing coordinate of a point,
// the BF context of parameters (through the IBE cache) and back, and the BF
// row of the cache's kind table.
#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_paramcommon.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/qytk/xbn/xbn_qxmath.h"
#include "qbr-core/crypto/qytk/xec/xec_ec1.h"
#include "qbr-core/crypto/qytk/xec/xec_pt1.h"
#include "qbr-core/crypto/qytk/xid/xid_bf.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bf.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Two source names, because the functions for full parameters and those for the curve alone report
// their errors under different ones.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/ibe/ibeparamtype";
constexpr const char kCurveSource[] = "qbr-core/crypto/algorithms/ibe/ibecurvetype";

using qbr::ErrorSite;

// Raised in buildContext after a successful import, so neither a failed build nor a cache hit
// moves it. Relaxed order is enough because no other data is published through the count.
std::atomic<std::uint64_t> g_builds{0};

using qbr::ibe::getU32;
using qbr::ibe::present;
using qbr::ibe::putRight;
using qbr::ibe::putU32;
using qbr::ibe::stripped;

// A context that knows the curve of p and q and nothing more: enough to
// find the missing coordinate of a point.
int curveContext(const ErrorSite &err, ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkItem &p, const ZkItem &q,
                 bfContext *out) {
    *out = nullptr;
    // The new context stays in a local until everything has succeeded; a caller that gets an error
    // finds null in *out and has nothing to delete.
    bfContext bf = nullptr;
    if (int status = bfNew(ctx, mpCtx, &bf); status != 0)
        return err.pass(status, __LINE__);
    int status = 0;
    {
        qbr::qy::Temps<4> t(mpCtx); // p, q, h, q*h - 1
        // Each step runs only while status is still 0, so the first failure is the one reported
        // and no later step works on a half-made number.
        status = t.status();
        if (status == 0)
            status = qxm_zRawDecode(t[0], p.data, p.len);
        if (status == 0)
            status = qxm_zRawDecode(t[1], q.data, q.len);
        // This must come before the division below: q is the divisor and may not be zero, and a
        // negative value makes no sense for either number.
        if (status == 0 && (qxm_zSgn(t[0]) <= 0 || qxm_zSgn(t[1]) <= 0))
            status = ZK_ERROR_INVALID_INPUT;
        if (status == 0)
            status = qxm_zAddUI(t[2], t[0], 1);
        // The cofactor is h = (p + 1) / q, rounded down. With p = 11 and q = 3 this gives h = 12 /
        // 3 = 4.
        if (status == 0)
            status = qxm_zFDiv(t[2], t[2], t[1]);
        if (status == 0)
            status = qxm_zMul(t[3], t[2], t[1]);
        if (status == 0)
            status = qxm_zSubUI(t[3], t[3], 1);
        // Multiplying back shows whether q divides p + 1 exactly. For p = 11, q = 3 gives 3 * 4 -
        // 1 = 11 and passes, while q = 5 gives h = 2 and 5 * 2 - 1 = 9, which is refused.
        if (status == 0 && !qxm_zIsEqual(t[3], t[0]))
            status = ZK_ERROR_INVALID_INPUT;
        if (status == 0)
            status = xidBFcoreLoadPlainEC(bf->common, t[1], t[2]);
    }
    if (status != 0) {
        bfDel(bf);
        return err.raise(status, __LINE__);
    }
    // yOfCompressed and xOfY size their buffers by bf->pBytes, so the lengths have to be set
    // before the context is handed out.
    qbr::qy::setLengths(bf);
    *out = bf;
    return 0;
}

// y (len(p) bytes) of a compressed point of order q, on a context that has
// its curve.
int yOfCompressed(const ErrorSite &err, bfContext bf, const unsigned char *x, std::uint32_t xLength,
                  unsigned char *y) {
    const std::uint32_t L = bf->pBytes;
    const ec1Rec *E = bf->common->curve;
    // A compressed point is one prefix byte followed by x in the full length of p, so with L = 64
    // exactly 65 bytes are accepted. An x with its leading zeros dropped fails here.
    if (xLength != L + 1)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    qbr::qy::PointTemps<1> P(bf);
    if (P.status() != 0)
        return err.pass(P.status(), __LINE__);
    if (int status = bfPointDecompressSpecial(P[0], x, xLength, E, bf); status != 0)
        return err.pass(status, __LINE__);
    // Decompression yields a point of the curve, but the curve has q * h points and many of them
    // lie outside the subgroup of order q. Such a point is refused as invalid input.
    int ok = 0;
    if (int status = qbr::qy::checkSubgroup(&ok, P[0], E); status != 0)
        return err.pass(status, __LINE__);
    if (ok == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // pointOctets writes both coordinates. The caller wants y alone, so x goes to this scratch
    // buffer.
    qbr::SecureBuffer xs(bf->libCtx->memory);
    if (!xs.allocate(L, "CorxGetYCoordFromX", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return err.pass(qbr::qy::pointOctets(xs.data(), y, L, P[0]), __LINE__);
}

// x (len(p) bytes) of the point with this y.
int xOfY(const ErrorSite &err, bfContext bf, const unsigned char *y, std::uint32_t yLength, unsigned char *x) {
    const std::uint32_t L = bf->pBytes;
    const ec1Rec *E = bf->common->curve;
    qbr::SecureBuffer ys(bf->libCtx->memory);
    if (!ys.allocate(L, "CorxGetXCoordFromY", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // unpackBytes takes exactly L bytes, so a shorter y is moved to the right end of the buffer; a
    // y that does not fit in L bytes is refused.
    if (!putRight(ys.data(), L, y, yLength))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    qbr::qy::PointTemps<1> P(bf);
    if (P.status() != 0)
        return err.pass(P.status(), __LINE__);
    // Whatever the reason unpackBytes gives, the caller sees invalid input.
    if (int status = qbr::qy::unpackBytes(P[0], ys.data(), L, E); status != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // x goes to the caller's L bytes. ys has done its work as input by now and is reused to take
    // the y that pointOctets also writes.
    return err.pass(qbr::qy::pointOctets(x, ys.data(), L, P[0]), __LINE__);
}

// The compressed form of a point for the flat record: the prefix of y's
// parity and x as given, or the compressed x as given when y is missing.
int compressInto(ZkMemoryCtx *memory, const ZkECPointInfo &point, unsigned char *slot, std::uint32_t L,
                 std::uint32_t *length) {
    // The slot must have room for L + 1 bytes. With y present the length is that of x plus one: a
    // 64-byte x with a y ending in 0x35 gives prefix 0x02 | 1 = 0x03 and a length of 65, and a y
    // ending in 0x34 gives prefix 0x02. The parity is taken from the last byte, so y must be
    // big-endian.
    if (point.y.data != nullptr && point.y.len != 0) {
        if (point.x.len > L)
            return ZK_ERROR_INVALID_INPUT;
        slot[0] = static_cast<unsigned char>(0x02 | (point.y.data[point.y.len - 1] & 1));
        memory->Memcpy(slot + 1, point.x.data, point.x.len, memory);
        *length = point.x.len + 1;
        return 0;
    }
    // Without y, x already carries its prefix byte, hence the limit of L + 1 here against L above.
    // The prefix itself is not looked at; that is left to the import.
    if (point.x.len > L + 1)
        return ZK_ERROR_INVALID_INPUT;
    memory->Memcpy(slot, point.x.data, point.x.len, memory);
    *length = point.x.len;
    return 0;
}

// Builds a context from parameters, without the cache.
int buildContext(const ErrorSite &err, ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkBFType1IBECurveInfo *params,
                 const ZkECPointInfo *Ppub, std::uint32_t tableCount, const unsigned char *table, std::uint32_t check,
                 bfContext *out) {
    *out = nullptr;
    bfContext bf = nullptr;
    if (int status = bfNew(ctx, mpCtx, &bf); status != 0)
        return err.pass(status, __LINE__);
    // L is the length of the stripped p and sets the size of every slot below, so a padded p does
    // not make the coordinates longer.
    const ZkItem p = stripped(params->p);
    const std::uint32_t L = p.len;
    // The upper limit keeps 4 * L + 2 within 32 bits: 4 * 0x3FFFFFF0 + 2 is 0xFFFFFFC2, whereas L
    // = 0x40000000 would wrap round to a buffer of 2 bytes.
    if (L == 0 || L > 0x3FFFFFF0u) {
        bfDel(bf);
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    ZkMemoryCtx *memory = ctx->memory;
    qbr::SecureBuffer buffer(memory);
    // One buffer holds a (L bytes), b (L bytes) and two compressed points (L + 1 bytes each),
    // which makes 4 * L + 2.
    if (!buffer.allocate(4 * L + 2, "CorxGetBfCtxFromIBEParams", __LINE__)) {
        bfDel(bf);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    unsigned char *a = buffer.data();
    unsigned char *b = a + L;
    // The curve is y^2 = x^3 + 1: a is 0 and b is 1. Only the last byte of b is written, so this
    // relies on the buffer starting out as zeros.
    b[L - 1] = 1;
    unsigned char *P = b + L;
    unsigned char *Q = P + L + 1;
    std::uint32_t PLength = 0;
    std::uint32_t QLength = 0;
    int status = compressInto(memory, params->P, P, L, &PLength);
    // Ppub is optional. A caller that has just the curve passes null, and a Ppub without x counts
    // as missing too.
    const bool withPpub = Ppub != nullptr && Ppub->x.data != nullptr && Ppub->x.len != 0;
    if (status == 0 && withPpub)
        status = compressInto(memory, *Ppub, Q, L, &QLength);
    if (status != 0) {
        bfDel(bf);
        return err.raise(status, __LINE__);
    }
    qbr::qy::Temps<2> pq(mpCtx);
    status = pq.status();
    if (status == 0)
        status = qxm_zRawDecode(pq[0], params->p.data, params->p.len);
    if (status == 0)
        status = qxm_zRawDecode(pq[1], params->q.data, params->q.len);
    if (status == 0) {
        // The record only borrows p, q and the slots of the buffer. All of them end with this
        // function, so the import must take what it needs before it returns.
        bfQyParsRec record{};
        record.libCtx = ctx;
        record.version = 1;
        record.p = pq[0];
        record.q = pq[1];
        record.a = a;
        record.aLength = L;
        record.b = b;
        record.bLength = L;
        record.P = P;
        record.PLength = PLength;
        // When there is no Ppub, P is put in its place, so the record is complete in either case.
        record.Ppub = withPpub ? Q : P;
        record.PpubLength = withPpub ? QLength : PLength;
        // A table entry takes 2 * L bytes, so 10 entries at L = 64 make 1280. The product is
        // formed in 64 bits so that a large count is refused below instead of wrapping to a small
        // length.
        const std::uint64_t tableLength = static_cast<std::uint64_t>(tableCount) * 2 * L;
        if (tableLength > 0xFFFFFFFFu)
            status = ZK_ERROR_INVALID_INPUT;
        else
            status = bfContextImportFromQyPars(bf, &record, static_cast<int>(tableCount), table,
                                               static_cast<std::uint32_t>(tableLength), check != 0 ? 1 : 0, nullptr,
                                               0, nullptr);
    }
    if (status != 0) {
        bfDel(bf);
        return err.pass(status, __LINE__);
    }
    g_builds.fetch_add(1, std::memory_order_relaxed);
    *out = bf;
    return 0;
}

// ---------------------------------------------------------------------------
// The record of a parameter object.

int destroyParamData(ZkObject *object, void *block) {
    // The context may have come from the cache or been put there by CorxGetBfCtxFromIBEParams, so
    // it is given back through CorxReleaseBfCtx and not deleted directly.
    return qbr::ibe::destroyParamRecord<CorxBFParamData>(
        object, block, [](ZkLibCtx *ctx, CorxBFParamData *data) { CorxReleaseBfCtx(ctx, &data->bf); });
}

// The record and the octets its items point to are one block, so a single free is enough. The
// context is released first because the pointer to it lies in that block.
int destroyCurveData(ZkObject *object, void *block) {
    auto *data = static_cast<CorxBFCurveData *>(block);
    if (data == nullptr)
        return 0;
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    CorxReleaseBfCtx(ctx, &data->bf);
    qbr::tableFree(ctx->memory, data);
    return 0;
}

// Declared ahead because setParams and setCurve install these as clone functions, while the clone
// functions in turn call setParams and setCurve.
int copyParams(ZkParameterObject *source, ZkParameterObject *clone);
int copyCurve(ZkParameterObject *source, ZkParameterObject *clone);

// Fills the missing coordinates of a point (on a copy); bufX and bufY
// receive the computed coordinates, which the caller frees.
int completePoint(const ErrorSite &err, ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkBFType1IBEParamsInfo &params,
                  bfContext *curve, ZkECPointInfo &point, qbr::SecureBuffer &computed) {
    // A point with neither coordinate takes the path for a missing y and fails there, since a
    // length of 0 is not L + 1.
    const bool hasX = point.x.data != nullptr && point.x.len != 0;
    const bool hasY = point.y.data != nullptr && point.y.len != 0;
    if (hasX && hasY)
        return 0;
    // The curve context is built when the first point needs it and kept in *curve for the second
    // one. The caller deletes it after both points are done.
    if (*curve == nullptr) {
        if (int status = curveContext(err, ctx, mpCtx, stripped(params.p), params.q, curve); status != 0)
            return status;
    }
    const std::uint32_t L = (*curve)->pBytes;
    if (!computed.allocate(L, "CorxSetIBEParams", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (!hasY) {
        if (int status = yOfCompressed(err, *curve, point.x.data, point.x.len, computed.data()); status != 0)
            return status;
        // y now points into computed, which therefore has to outlive the point. x is moved past
        // its prefix byte, so the point ends as two plain coordinates: a 65-byte x becomes 64
        // bytes.
        point.y = ZkItem{computed.data(), L};
        point.x = ZkItem{point.x.data + 1, point.x.len - 1};
        return 0;
    }
    if (int status = xOfY(err, *curve, point.y.data, point.y.len, computed.data()); status != 0)
        return status;
    point.x = ZkItem{computed.data(), L};
    return 0;
}

// Works on a shallow copy of the caller's info: completing a point changes the items of the copy,
// while the caller's structure stays as it was. The object is not touched until the block and the
// context both exist.
int setParams(const ErrorSite &err, ZkParameterObject *object, const ZkBFType1IBEParamsInfo *info,
              std::uint32_t check) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkMemoryCtx *memory = ctx->memory;
    ZkBFType1IBEParamsInfo copy = *info;
    bfContext curve = nullptr;
    // One buffer for each point. They must live until the coordinates have been copied into the
    // block below.
    qbr::SecureBuffer computed[2] = {qbr::SecureBuffer(memory), qbr::SecureBuffer(memory)};
    int status = completePoint(err, ctx, object->mpCtx, copy, &curve, copy.P, computed[0]);
    if (status == 0)
        status = completePoint(err, ctx, object->mpCtx, copy, &curve, copy.Ppub, computed[1]);
    // Runs on success and failure alike. curve is still null here if both points came complete.
    bfDel(curve);
    if (status != 0)
        return status;

    // Added up in 64 bits, because six 32-bit lengths together can pass the 32-bit size that the
    // allocator takes.
    const std::uint64_t octets = std::uint64_t(copy.p.len) + copy.q.len + copy.P.x.len + copy.P.y.len +
                                 copy.Ppub.x.len + copy.Ppub.y.len;
    const std::uint64_t total = sizeof(CorxBFParamData) + octets;
    if (total > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // The record and its octets share one block: first the structure, then p, q, P.x, P.y, Ppub.x
    // and Ppub.y without gaps. The items point into the block itself, so nothing in it depends on
    // the caller's memory.
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, static_cast<std::uint32_t>(total), ZK_MEM_FLAG_NONE, "CorxSetIBEParams", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, static_cast<std::uint32_t>(total), memory);
    auto *data = reinterpret_cast<CorxBFParamData *>(block);
    unsigned char *at = block + sizeof(CorxBFParamData);
    auto place = [&](ZkItem &target, const ZkItem &source) {
        memory->Memcpy(at, source.data, source.len, memory);
        target = ZkItem{at, source.len};
        at += source.len;
    };
    place(data->info.p, copy.p);
    place(data->info.q, copy.q);
    place(data->info.P.x, copy.P.x);
    place(data->info.P.y, copy.P.y);
    place(data->info.Ppub.x, copy.Ppub.x);
    place(data->info.Ppub.y, copy.Ppub.y);
    // The context is built from the stored copy, where both points have x and y. That also lets
    // CorxBFCanonicalParams form a cache key even if the caller gave compressed points.
    const ZkBFType1IBECurveInfo curveView{data->info.p, data->info.q, data->info.P};
    if (int built = CorxGetBfCtxFromIBEParams(ctx, object->mpCtx, &curveView, &data->info.Ppub, 0, nullptr, check,
                                              &data->bf);
        built != 0) {
        // The object has not been changed yet, so freeing the block undoes everything done here.
        qbr::tableFree(memory, block);
        return err.pass(built, __LINE__);
    }
    // From here the object owns the block and the context, and destroyParamData gives both back.
    // The flags, the clone function and the destroy function must match the kind of record stored.
    object->data = data;
    object->flags = kCorxBFParamsWord;
    object->cloneData = copyParams;
    object->dataDestroy = destroyParamData;
    return 0;
}

// Unlike setParams, this stores P as it was given: a compressed x keeps its prefix byte and a
// missing coordinate stays missing.
int setCurve(const ErrorSite &err, ZkParameterObject *object, const ZkBFType1IBECurveInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkMemoryCtx *memory = ctx->memory;
    const std::uint64_t total =
        sizeof(CorxBFCurveData) + std::uint64_t(info->p.len) + info->q.len + info->P.x.len + info->P.y.len;
    if (total > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, static_cast<std::uint32_t>(total), ZK_MEM_FLAG_NONE, "CorxSetIBECurve", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, static_cast<std::uint32_t>(total), memory);
    auto *data = reinterpret_cast<CorxBFCurveData *>(block);
    unsigned char *at = block + sizeof(CorxBFCurveData);
    auto place = [&](ZkItem &target, const ZkItem &source) {
        // A missing coordinate is skipped, and its item keeps the null and zero length set by the
        // Memset above.
        if (source.data == nullptr)
            return;
        memory->Memcpy(at, source.data, source.len, memory);
        target = ZkItem{at, source.len};
        at += source.len;
    };
    place(data->info.p, info->p);
    place(data->info.q, info->q);
    place(data->info.P.x, info->P.x);
    place(data->info.P.y, info->P.y);
    // The curve alone never goes through the cache.
    if (int built = buildContext(err, ctx, object->mpCtx, &data->info, nullptr, 0, nullptr, 1, &data->bf);
        built != 0) {
        qbr::tableFree(memory, block);
        return built;
    }
    object->data = data;
    object->flags = kCorxBFCurveWord;
    object->cloneData = copyCurve;
    object->dataDestroy = destroyCurveData;
    return 0;
}

// The clone gets a record of its own, made by setParams from the source's stored info. It passes
// check 0 because these parameters have already given a context in the source.
int copyParams(ZkParameterObject *source, ZkParameterObject *clone) {
    ErrorSite err(nullptr, source, kSource, "BFType1IBECopyParams");
    return qbr::ibe::copyParamRecord<CorxBFParamData>(err, source, clone, "BFType1IBECopyParams",
                                                      [&](const CorxBFParamData *data) {
                                                          return setParams(err, clone, &data->info, 0);
                                                      });
}

int copyCurve(ZkParameterObject *source, ZkParameterObject *clone) {
    ErrorSite err(nullptr, source, kCurveSource, "BFType1IBECopyCurve");
    // Copied before the test for data, so that a clone of an empty object still has the source's
    // fetch function.
    clone->fetch = source->fetch;
    if (source->data == nullptr)
        return 0;
    // Data is read as a curve record only if the flags mark it as held in the object and the
    // second bit is clear; anything else cannot be copied this way.
    if ((source->flags & ZK_PARAMETER_HELD_IN_OBJECT) == 0 || (source->flags & 0x40000000u) != 0)
        return err.raise(ZK_ERROR_INVALID_GET, __LINE__);
    return setCurve(err, clone, &static_cast<const CorxBFCurveData *>(source->data)->info);
}

// Shared by the two public functions for full parameters, which differ just in their name and in
// check. The form of the info is tested before setParams follows its pointers.
int paramsBody(const char *name, ZkParameterObject *object, void *info, ZkU32 selector, std::uint32_t check) {
    return qbr::ibe::paramFunction(kSource, name, object, info, selector, kCorxIBEKindBF, kCorxIBEParamFull,
                                   [&](ErrorSite &err) {
                                       const auto *params = static_cast<const ZkBFType1IBEParamsInfo *>(info);
                                       if (CorxCheckParams(qbr::header(object)->libCtx, params) != 0)
                                           return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
                                       return setParams(err, object, params, check);
                                   });
}

// The point rules: flag 0; a coordinate given with octets has a length and
// one given with a length has octets; with y, y and x at most len(p); x
// alone at most len(p) + 1.
bool pointOk(const ZkECPointInfo &point, std::uint32_t L) {
    if (point.flag != 0)
        return false;
    // Catches half-given items: octets without a length, or a length without octets.
    for (const ZkItem *c : {&point.x, &point.y})
        if (present(*c) && (c->data == nullptr || c->len == 0))
            return false;
    // With L = 64, an x of 65 bytes passes if it stands alone, as its first byte is the prefix,
    // but fails next to a y. With y present, x may be missing and then counts as length 0.
    if (present(point.y))
        return point.y.len <= L && point.x.len <= L;
    return present(point.x) && point.x.len <= L + 1;
}

} // namespace

std::uint64_t CorxBfContextBuildCount() { return g_builds.load(std::memory_order_relaxed); }

// Looks at pointers and lengths, not at the numbers. Whether q divides p + 1 or a point lies on
// the curve is found out later, when a context is built.
int CorxCheckCurve(ZkLibCtx *, const ZkBFType1IBECurveInfo *curve) {
    if (curve == nullptr || curve->p.data == nullptr || curve->p.len == 0 || curve->q.data == nullptr ||
        curve->q.len == 0)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    return pointOk(curve->P, curve->p.len) ? 0 : ZK_ERROR_INVALID_ASSOCIATED_INFO;
}

int CorxCheckParams(ZkLibCtx *ctx, const ZkBFType1IBEParamsInfo *params) {
    if (params == nullptr)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    // The curve part is viewed as a curve structure so that both kinds of parameters go through
    // the same rules; Ppub is then held to the same point rules as P.
    const ZkBFType1IBECurveInfo curve{params->p, params->q, params->P};
    if (CorxCheckCurve(ctx, &curve) != 0)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    return pointOk(params->Ppub, params->p.len) ? 0 : ZK_ERROR_INVALID_ASSOCIATED_INFO;
}

// Looks in the cache first and builds on a miss. tableCount and table matter only for a build; on
// a hit they are not used.
int CorxGetBfCtxFromIBEParams(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkBFType1IBECurveInfo *params,
                              const ZkECPointInfo *Ppub, std::uint32_t tableCount, const unsigned char *table,
                              std::uint32_t check, bfContext *out) {
    ErrorSite err(ctx, nullptr, kSource, "CorxGetBfCtxFromIBEParams");
    *out = nullptr;
    // No parameters is not an error: the caller gets a new context with nothing loaded.
    if (params == nullptr) {
        bfContext empty = nullptr;
        if (int status = bfNew(ctx, mpCtx, &empty); status != 0)
            return err.pass(status, __LINE__);
        *out = empty;
        return 0;
    }
    // Without a Ppub there is no full set of parameters to look up, so cache stays null and the
    // new context is not stored either.
    ZkIBECacheCtx *cache =
        Ppub != nullptr && Ppub->x.data != nullptr && Ppub->x.len != 0 ? CorxIBECacheOf(ctx) : nullptr;
    if (cache != nullptr) {
        const ZkBFType1IBEParamsInfo full{params->p, params->q, params->P, *Ppub};
        unsigned char *canonical = nullptr;
        std::uint32_t length = 0;
        // Lack of memory ends the call, but any other failure, such as a point without y, just
        // means that there is no key to look up. The context is then built as if the cache had
        // missed.
        const int made = CorxBFCanonicalParams(ctx, &full, &canonical, &length);
        if (made == ZK_ERROR_MEMORY)
            return err.raise(made, __LINE__);
        if (made == 0) {
            bfContext hit = nullptr;
            // The checked form takes a context only once its pairing check
            // has passed.
            if (int status = qbr::ibe::findCachedContext(
                    err, ctx, cache, kCorxIBEKindBF, canonical, length,
                    [&](bfContext found, bool *ok) {
                        *ok = check == 0 || found->common->hasG != 0;
                        return 0;
                    },
                    &hit);
                status != 0)
                return status;
            // A context found but not accepted leaves hit null, so a checked request falls through
            // to a full build.
            if (hit != nullptr) {
                *out = hit;
                return 0;
            }
        }
    }
    bfContext bf = nullptr;
    if (int status = buildContext(err, ctx, mpCtx, params, Ppub, tableCount, table, check, &bf); status != 0)
        return status;
    // keepInCache receives the address of bf, so what goes to the caller is whatever bf holds
    // after the call.
    if (cache != nullptr && params->P.x.len + params->P.y.len >= 2)
        if (int status = qbr::ibe::keepInCache(err, cache, kCorxIBEKindBF, &bf, bfDel); status != 0)
            return status;
    *out = bf;
    return 0;
}

void CorxReleaseBfCtx(ZkLibCtx *ctx, bfContext *bf) { qbr::ibe::releaseContext(ctx, bf, bfDel); }

int CorxGetXCoordFromY(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkBFType1IBEParamsInfo *params, std::uint32_t,
                       const unsigned char *y, std::uint32_t yLength, unsigned char *x, std::uint32_t capacity,
                       std::uint32_t *length) {
    ErrorSite err(ctx, nullptr, kSource, "CorxGetXCoordFromY");
    // The length is set before the capacity is tested, so a caller with a null or short buffer
    // learns the size it needs from the failed call.
    const ZkItem p = stripped(params->p);
    *length = p.len;
    if (capacity < p.len || x == nullptr)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    // Cleared first, so that a failure to build the curve leaves zeros in the output and not old
    // bytes.
    ctx->memory->Memset(x, 0, p.len, ctx->memory);
    bfContext curve = nullptr;
    if (int status = curveContext(err, ctx, mpCtx, p, params->q, &curve); status != 0)
        return status;
    const int status = xOfY(err, curve, y, yLength, x);
    bfDel(curve);
    return status;
}

int CorxGetYCoordFromX(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, bfContext bf, const ZkBFType1IBEParamsInfo *params,
                       std::uint32_t, const unsigned char *x, std::uint32_t xLength, unsigned char *y,
                       std::uint32_t capacity, std::uint32_t *length) {
    ErrorSite err(ctx, nullptr, kSource, "CorxGetYCoordFromX");
    const ZkItem p = stripped(params->p);
    *length = p.len;
    if (capacity < p.len || y == nullptr)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    ctx->memory->Memset(y, 0, p.len, ctx->memory);
    // A context that already has its curve is used as it is, which saves building one. It must be
    // over the same p as params, because yOfCompressed writes bf->pBytes bytes while capacity was
    // compared with params->p.
    bfContext curve = bf;
    if (curve == nullptr || curve->common == nullptr || curve->common->curve == nullptr) {
        curve = nullptr;
        if (int status = curveContext(err, ctx, mpCtx, p, params->q, &curve); status != 0)
            return status;
    }
    const int status = yOfCompressed(err, curve, x, xLength, y);
    // Only a context made here is deleted; one passed in by the caller stays the caller's.
    if (curve != bf)
        bfDel(curve);
    return status;
}

int CorxBuildIBEParamsFromBfCtx(ZkLibCtx *ctx, bfContext bf, ZkBFType1IBEParamsInfo **out) {
    ErrorSite err(ctx, nullptr, kSource, "CorxBuildIBEParamsFromBfCtx");
    *out = nullptr;
    // All the numbers and points below are read from the common part, so it must be loaded and
    // have its curve.
    if (bf == nullptr || bf->common == nullptr || bf->common->loaded == 0 || bf->common->curve == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const bfCommonPars *common = bf->common;
    // Sizes in base 256 are byte counts. With n = 64 and m = 20 the octets take 64 + 20 + 4 * 64 =
    // 340 bytes after the structure.
    const std::uint32_t n = qxm_zSizeInBase(common->p, 256);
    const std::uint32_t m = qxm_zSizeInBase(common->q, 256);
    const std::uint32_t total = sizeof(ZkBFType1IBEParamsInfo) + n + m + 4 * n;
    ZkMemoryCtx *memory = ctx->memory;
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, total, ZK_MEM_FLAG_NONE, "CorxBuildIBEParamsFromBfCtx", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, total, memory);
    auto *info = reinterpret_cast<ZkBFType1IBEParamsInfo *>(block);
    unsigned char *at = block + sizeof(ZkBFType1IBEParamsInfo);
    info->p = ZkItem{at, n};
    info->q = ZkItem{at + n, m};
    at += n + m;
    // Every coordinate gets the full n bytes. Both points come out with x and y, which is the form
    // that CorxBFCanonicalParams needs.
    info->P.x = ZkItem{at, n};
    info->P.y = ZkItem{at + n, n};
    info->Ppub.x = ZkItem{at + 2 * n, n};
    info->Ppub.y = ZkItem{at + 3 * n, n};
    int status = qxm_zRawEncode(info->p.data, n, common->p);
    if (status == 0)
        status = qxm_zRawEncode(info->q.data, m, common->q);
    if (status == 0)
        status = qbr::qy::pointOctets(info->P.x.data, info->P.y.data, n, common->P);
    if (status == 0)
        status = qbr::qy::pointOctets(info->Ppub.x.data, info->Ppub.y.data, n, common->Ppub);
    if (status != 0) {
        // The items point into the block, so this one free drops everything written so far.
        qbr::tableFree(memory, block);
        return err.pass(status, __LINE__);
    }
    *out = info;
    return 0;
}

// Matches CorxBuildIBEParamsFromBfCtx, which puts the structure and its octets in a single block;
// the items must not be freed on their own.
void CorxDemolishIBEParams(ZkLibCtx *ctx, ZkBFType1IBEParamsInfo *params) { qbr::tableFree(ctx->memory, params); }

// ---------------------------------------------------------------------------
// The BF row of the cache's kind table.  Canonical form: p, q, P.x, P.y,
// Ppub.x, Ppub.y, each right-aligned in n = len(p) bytes.

int CorxBFCanonicalParams(ZkLibCtx *ctx, const ZkBFType1IBEParamsInfo *params, unsigned char **canonical,
                          std::uint32_t *length) {
    *canonical = nullptr;
    *length = 0;
    const std::uint32_t n = stripped(params->p).len;
    const ZkItem *parts[6] = {&params->p, &params->q, &params->P.x, &params->P.y, &params->Ppub.x, &params->Ppub.y};
    // All six parts are required, so a compressed point has no canonical form until its y has been
    // computed.
    for (const ZkItem *part : parts)
        if (part->data == nullptr || part->len == 0)
            return ZK_ERROR_INVALID_INPUT;
    // Keeps 6 * n within 32 bits: 6 * 0x0FFFFFFF is 0x5FFFFFFA.
    if (n == 0 || n > 0x0FFFFFFFu)
        return ZK_ERROR_INVALID_INPUT;
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(ctx->memory, 6 * n, ZK_MEM_FLAG_NONE, "CorxBFCanonicalParams", __LINE__));
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    for (int i = 0; i < 6; ++i) {
        // Right alignment makes equal numbers give equal bytes, however many leading zeros the
        // caller sent. With n = 64, a 20-byte q becomes 44 zero bytes followed by its 20. A part
        // too large for n bytes is refused.
        if (!putRight(block + i * n, n, parts[i]->data, parts[i]->len)) {
            qbr::tableFree(ctx->memory, block);
            return ZK_ERROR_INVALID_INPUT;
        }
    }
    *canonical = block;
    *length = 6 * n;
    return 0;
}

// Goes through the parameter structure, so a context and the parameters it was built from end in
// the same canonical form. The structure is freed whether or not the second step works.
int CorxBFCanonicalOfCtx(ZkLibCtx *ctx, void *context, unsigned char **canonical, std::uint32_t *length) {
    ZkBFType1IBEParamsInfo *params = nullptr;
    if (int status = CorxBuildIBEParamsFromBfCtx(ctx, static_cast<bfContext>(context), &params); status != 0)
        return status;
    const int status = CorxBFCanonicalParams(ctx, params, canonical, length);
    CorxDemolishIBEParams(ctx, params);
    return status;
}

// The reference is the four coordinates without p and q. For n = 64 the canonical form has 384
// bytes, and the reference starts at 128 and is 256 long.
void CorxBFReferenceOf(const unsigned char *, std::uint32_t length, std::uint32_t *offset,
                       std::uint32_t *referenceLength) {
    const std::uint32_t n = length / 6;
    *offset = 2 * n;
    *referenceLength = 4 * n;
}

int CorxBuildCacheElementBF(ZkLibCtx *ctx, void *context, const unsigned char *canonical,
                            std::uint32_t canonicalLength, unsigned char *buffer, std::uint32_t size,
                            std::uint32_t *length) {
    ErrorSite err(ctx, nullptr, kSource, "CorxBuildCacheElementBF");
    auto *bf = static_cast<bfContext>(context);
    // The element carries the doubling table of P: built here if the
    // parameters were loaded without it.
    const mul1Rec *table = nullptr;
    if (int status = xidBFcoreTable(&table, bf->common); status != 0)
        return err.pass(status, __LINE__);
    // A context without a table is written with a count of 0, which BuildBfCtxFromCacheEntry turns
    // back into a null table.
    const std::uint32_t m = table != nullptr && table->count > 0 ? static_cast<std::uint32_t>(table->count) : 0;
    // n is a sixth of the canonical length. The length of q is taken from the number itself, since
    // q is padded to n bytes in the canonical form.
    return qbr::ibe::writeTateElement(err, ctx, 0xF1, canonicalLength / 6, qxm_zSizeInBase(bf->common->q, 256),
                                      canonical, 4, &table, 1, m, buffer, size, length);
}

// The 4 coordinates and 1 table given here must agree with what CorxBuildCacheElementBF passes to
// the writer. Errors are reported under the name CorxSetIBECacheEntry.
int CorxReadCacheElementBF(ZkLibCtx *ctx, const unsigned char *element, std::uint32_t length,
                           unsigned char **canonical, std::uint32_t *canonicalLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxSetIBECacheEntry");
    return qbr::ibe::readTateElement(err, ctx, element, length, 4, 1, ~0ull, 0, canonical, canonicalLength);
}

int BuildBfCtxFromCacheEntry(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const unsigned char *element, std::uint32_t length,
                             void **context) {
    ErrorSite err(ctx, nullptr, kSource, "BuildBfCtxFromCacheEntry");
    *context = nullptr;
    // The lengths of p (t), of q (u) and the table count (m) are used as read, so the element must
    // have been checked against its length before this call.
    const std::uint32_t t = getU32(element + 2);
    const std::uint32_t u = getU32(element + 6);
    const std::uint32_t m = getU32(element + 10);
    const unsigned char *at = element + 14;
    // After the 14-byte header come p, q, four coordinates of t bytes each and then the table.
    // With t = 64 and u = 20, P.x starts at 14 + 84 = 98, Ppub.x at 226 and the table at 354.
    const unsigned char *x1 = at + t + u;
    const ZkBFType1IBECurveInfo params{ZkItem{const_cast<unsigned char *>(at), t},
                                       ZkItem{const_cast<unsigned char *>(at + t), u},
                                       ZkECPointInfo{0, ZkItem{const_cast<unsigned char *>(x1), t},
                                                     ZkItem{const_cast<unsigned char *>(x1 + t), t}}};
    const ZkECPointInfo Ppub{0, ZkItem{const_cast<unsigned char *>(x1 + 2 * t), t},
                             ZkItem{const_cast<unsigned char *>(x1 + 3 * t), t}};
    bfContext bf = nullptr;
    // Calls buildContext directly, so the cache is neither searched nor filled here. check is 0,
    // and the stored table is handed over so that it need not be computed again.
    if (int status = buildContext(err, ctx, mpCtx, &params, &Ppub, m, m > 0 ? x1 + 4 * t : nullptr, 0, &bf);
        status != 0)
        return status;
    // The points are rebuilt from x and the parity of y: a context whose
    // points differ from the element's (a y changed in transit) is refused.
    return qbr::ibe::keepRebuilt(err, ctx, bf, CorxBFDestroyCtx, CorxBFCanonicalOfCtx, CorxReadCacheElementBF,
                                 element, length, context);
}

// Gives bfDel the void pointer form that the code shared by all kinds works with.
void CorxBFDestroyCtx(void *context) { bfDel(static_cast<bfContext>(context)); }

// ---------------------------------------------------------------------------
// Parameter functions.

extern "C" ZK_EXPORT int ZkParameterParamBFType1IBEParams(ZkParameterObject *object, void *info, ZkU32 selector) {
    // check 1 asks for the checked import, and a cached context is then taken only if it has
    // passed the check as well.
    return paramsBody("ZkParameterParamBFType1IBEParams", object, info, selector, 1);
}

extern "C" ZK_EXPORT int ZkParameterParamBFParamsNoCheck(ZkParameterObject *object, void *info, ZkU32 selector) {
    // check 0 leaves out the checks of the import and accepts any cached context, but the form
    // tests in CorxCheckParams still apply.
    return paramsBody("ZkParameterParamBFParamsNoCheck", object, info, selector, 0);
}

extern "C" ZK_EXPORT int ZkParameterParamBFType1IBECurve(ZkParameterObject *object, void *info, ZkU32 selector) {
    // Names both the curve and the full kind, where paramsBody names just the full one.
    return qbr::ibe::paramFunction(kCurveSource, "ZkParameterParamBFType1IBECurve", object, info, selector,
                                   kCorxIBEKindBF, kCorxIBEParamCurve | kCorxIBEParamFull, [&](ErrorSite &err) {
                                       const auto *curve = static_cast<const ZkBFType1IBECurveInfo *>(info);
                                       if (CorxCheckCurve(qbr::header(object)->libCtx, curve) != 0)
                                           return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
                                       return setCurve(err, object, curve);
                                   });
}
