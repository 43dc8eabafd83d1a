// dsa_common.cpp - sizes, random object, progress and octet helpers of DSA.
#include "qbr-core/crypto/algorithms/dsa/dsa_common.h"

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "quiblumo/zk_status.h"

namespace qbr::dsa {

// Shared helpers of the DSA code: they settle which sizes are accepted, which random object is
// used, how progress reaches the caller's callback, and how integers pass to and from big-endian
// octets. toFixed measures with octetLength before it writes, and newFromItem wraps fromItem in an
// integer of its own. Failures come back as plain status codes, so recording them is left to the
// caller.
bool allowedByteSizes(std::uint32_t pBytes, std::uint32_t qBytes) {
    return (pBytes == 128 && qBytes == 20) || (pBytes == 256 && (qBytes == 28 || qBytes == 32)) ||
           (pBytes == 384 && qBytes == 32);
}

bool allowedBitSizes(std::uint32_t L, std::uint32_t N) {
    return (L == 1024 && N == 160) || (L == 2048 && (N == 224 || N == 256)) || (L == 3072 && N == 256);
}

int report(const ZkSurrenderCtx *record, std::int32_t operation, std::int32_t detail, std::int32_t stage) {
    if (record == nullptr || record->surrender == nullptr)
        return 0;
    // The record is const to callers, yet its progress field is rewritten on each call because the
    // callback receives a pointer to it. The callback's return value goes back unchanged.
    auto *writable = const_cast<ZkSurrenderCtx *>(record);
    writable->progress = ZkSurrenderProgress{operation, detail, stage};
    return writable->surrender(writable->ctx, writable->appData, &writable->progress);
}

int resolveRandom(ZkLibCtx *ctx, ZkRandomObject *given, ZkRandomObject **random) {
    ZkRandomObject *chosen = given;
    if (chosen == nullptr && ctx != nullptr)
        chosen = static_cast<ZkRandomObject *>(CorxGetLibCtxInfo(ctx, infoKey(InfoKey::RandomObject)));
    if (chosen == nullptr)
        return ZK_ERROR_NO_RANDOM_OBJECT;
    // The context's default is tested just like an object passed in.
    if (!isRandomObject(chosen) || !isUsable(chosen))
        return ZK_ERROR_INVALID_RANDOM_OBJ;
    *random = chosen;
    return 0;
}

int fromItem(const ZkItem &item, ZkMpInt *value) {
    if (item.data == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (item.len == 0)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    return mpOps(value).OctetStringToMpInt(0, item.data, item.len, value);
}

int octetLength(const ZkMpInt *a, std::uint32_t *length) {
    int negative = 0;
    ZkU32 len = 0;
    // A size query: with no buffer the conversion may answer ZK_ERROR_BUFFER_TOO_SMALL and still
    // set len, so that status counts as success here.
    const int status = mpOps(a).MpIntToOctetString(a, &negative, nullptr, 0, &len);
    if (status != 0 && status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status;
    *length = len;
    return 0;
}

int toFixed(const ZkMpInt *a, unsigned char *out, std::uint32_t length) {
    std::uint32_t len = 0;
    if (int status = octetLength(a, &len); status != 0)
        return status;
    if (len > length)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    // With length 20 and a 18-byte value, two zero bytes go first and the value starts at out + 2.
    for (std::uint32_t i = 0; i < length - len; ++i)
        out[i] = 0;
    int negative = 0;
    ZkU32 written = 0;
    return mpOps(a).MpIntToOctetString(a, &negative, out + (length - len), len, &written);
}

int newFromItem(ZkMpIntCtx *ctx, const ZkItem &item, ZkMpInt **value) {
    ZkMpInt *made = nullptr;
    if (int status = ctx->ops.CreateMpInt(ctx, &made); status != 0)
        return status;
    if (int status = fromItem(item, made); status != 0) {
        // *value is set only on success, so a caller has nothing to destroy after a failure.
        ctx->ops.DestroyMpInt(&made);
        return status;
    }
    *value = made;
    return 0;
}

int reduceDraw(const unsigned char *c, std::uint32_t length, const ZkMpInt *q, ZkMpInt *t1, ZkMpInt *out) {
    const ZkMpIntOps &ops = mpOps(q);
    // The remainder lies in 0..q - 2, and adding 1 moves it to 1..q - 1, so zero can't come out.
    // With q = 11, c = 25 gives 25 mod 10 + 1 = 6, and c = 30 gives 1.
    if (int status = ops.SubtractUInt32(q, 1, t1); status != 0)
        return status;
    if (int status = ops.OctetStringToMpInt(0, c, length, out); status != 0)
        return status;
    if (int status = ops.ModReduce(out, t1, out); status != 0)
        return status;
    return ops.AddUInt32(out, 1, out);
}

} // namespace qbr::dsa
