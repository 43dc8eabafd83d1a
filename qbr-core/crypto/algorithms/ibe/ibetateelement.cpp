// ibetateelement.cpp - the portable cache element shared by the BF and BB
// kinds of the IBE cache: writing, the size rule and canonical form of an
// element read back, and the check of a context rebuilt from one (kept
// or destroyed).
#include "qbr-core/crypto/algorithms/ibe/ibe_paramcommon.h"

#include "qbr-core/crypto/qytk/xbn/xbn_qxmath.h"
#include "qbr-core/crypto/qytk/xec/xec_mul1.h"

namespace qbr::ibe {

// The element is a 14-byte head (0x0B, tag, t, u, m), then p in t bytes, q in u bytes, the
// coordinates of t bytes each, and for each table m points as x then y. With t = 64, u = 20, two
// coordinates and one table of 3 points the total is 14 + 20 + 192 + 384 = 610 bytes.
int writeTateElement(const qbr::ErrorSite &err, ZkLibCtx *ctx, unsigned char tag, std::uint32_t t, std::uint32_t u,
                     const unsigned char *numbers, std::uint32_t coordinates, const mul1Rec *const *tables,
                     int tableCount, std::uint32_t m, unsigned char *buffer, std::uint32_t size,
                     std::uint32_t *length) {
    const std::uint64_t total =
        14 + std::uint64_t(u) + (1ull + coordinates) * t + 2ull * static_cast<std::uint64_t>(tableCount) * t * m;
    // A q wider than t would make the source offset 2 * t - u below start inside p's field.
    if (total > 0xFFFFFFFFu || u > t)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    *length = static_cast<std::uint32_t>(total);
    // The length is already set here, so a call with a null buffer asks for the size. This status
    // is returned without being recorded.
    if (buffer == nullptr || size < total)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    ZkMemoryCtx *memory = ctx->memory;
    buffer[0] = 0x0B;
    buffer[1] = tag;
    putU32(buffer + 2, t);
    putU32(buffer + 6, u);
    putU32(buffer + 10, m);
    unsigned char *at = buffer + 14;
    memory->Memcpy(at, numbers, t, memory);
    at += t;
    // In numbers, q sits right-aligned in the second t-byte field, so its last u bytes are copied.
    // With t = 64 and u = 20 they start at offset 108.
    memory->Memcpy(at, numbers + 2 * t - u, u, memory);
    at += u;
    memory->Memcpy(at, numbers + 2 * t, coordinates * t, memory);
    at += coordinates * t;
    for (int k = 0; k < tableCount; ++k) {
        for (std::uint32_t i = 0; i < m; ++i) {
            int status = qxm_zRawEncode(at, t, tables[k]->xs[i]);
            if (status == 0)
                status = qxm_zRawEncode(at + t, t, tables[k]->ys[i]);
            if (status != 0) {
                // Clears the whole element, so a failed table point leaves no half-written one for
                // the caller to store.
                memory->Memset(buffer, 0, *length, memory);
                return err.pass(status, __LINE__);
            }
            at += 2 * t;
        }
    }
    return 0;
}

// Checks an element's lengths and rebuilds the fixed-width form: head bytes, then p, q and the
// coordinates in n bytes each. Table points count towards the length check but are not carried
// into this form. On success the caller owns the block.
int readTateElement(const qbr::ErrorSite &err, ZkLibCtx *ctx, const unsigned char *element, std::uint32_t length,
                    std::uint32_t coordinates, std::uint32_t tableCount, std::uint64_t tLimit, std::uint32_t head,
                    unsigned char **canonical, std::uint32_t *canonicalLength) {
    if (length < 14)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    const std::uint64_t t = getU32(element + 2);
    const std::uint64_t u = getU32(element + 6);
    const std::uint64_t m = getU32(element + 10);
    // The three lengths in the head must account for every byte, which is what lets the later
    // reads index by t and u.
    if (14 + u + (1ull + coordinates) * t + 2ull * tableCount * t * m != length)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    // p fills its field (t is its length), q is not wider than p.
    if (t == 0 || u == 0 || u > t || t > tLimit || element[14] == 0 || element[14 + t] == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const std::uint32_t n = static_cast<std::uint32_t>(t);
    const std::uint32_t total = head + (2 + coordinates) * n;
    auto *block =
        static_cast<unsigned char *>(qbr::tableAlloc(ctx->memory, total, ZK_MEM_FLAG_NONE, "CorxSetIBECacheEntry", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    const unsigned char *at = element + 14;
    // Only a four-byte head carries the field length n.
    if (head == 4)
        putU32(block, n);
    putRight(block + head, n, at, n);
    // Widens q from u to n bytes, restoring the right-aligned field the writer took it from.
    putRight(block + head + n, n, at + n, static_cast<std::uint32_t>(u));
    ctx->memory->Memcpy(block + head + 2 * n, at + n + u, coordinates * n, ctx->memory);
    *canonical = block;
    *canonicalLength = total;
    return 0;
}

// Compares two canonical forms, one made from the rebuilt context and one from the element it was
// built from. A difference gives ZK_ERROR_INVALID_INPUT; the context itself is left alone either
// way.
int checkRebuilt(ZkLibCtx *ctx, void *context,
                 int (*canonicalOfCtx)(ZkLibCtx *, void *, unsigned char **, std::uint32_t *),
                 int (*readElement)(ZkLibCtx *, const unsigned char *, std::uint32_t, unsigned char **,
                                    std::uint32_t *),
                 const unsigned char *element, std::uint32_t length) {
    unsigned char *mine = nullptr;
    std::uint32_t mineLength = 0;
    unsigned char *theirs = nullptr;
    std::uint32_t theirsLength = 0;
    int status = canonicalOfCtx(ctx, context, &mine, &mineLength);
    if (status == 0)
        status = readElement(ctx, element, length, &theirs, &theirsLength);
    // The context's form may be the longer one: only the first theirsLength bytes are compared.
    // The length test comes first so Memcmp does not read past mine.
    if (status == 0 &&
        (mineLength < theirsLength || ctx->memory->Memcmp(mine, theirs, theirsLength, ctx->memory) != 0))
        status = ZK_ERROR_INVALID_INPUT;
    // Both blocks are released here on success and failure alike; theirs is still null when the
    // first callback failed.
    qbr::tableFree(ctx->memory, mine);
    qbr::tableFree(ctx->memory, theirs);
    return status;
}

// Takes over built: on a mismatch it is destroyed and *context stays untouched, on success it
// passes to the caller through *context.
int keepRebuilt(const qbr::ErrorSite &err, ZkLibCtx *ctx, void *built, void (*destroy)(void *),
                int (*canonicalOfCtx)(ZkLibCtx *, void *, unsigned char **, std::uint32_t *),
                int (*readElement)(ZkLibCtx *, const unsigned char *, std::uint32_t, unsigned char **,
                                   std::uint32_t *),
                const unsigned char *element, std::uint32_t length, void **context) {
    if (int status = checkRebuilt(ctx, built, canonicalOfCtx, readElement, element, length); status != 0) {
        destroy(built);
        return err.raise(status, __LINE__);
    }
    *context = built;
    return 0;
}

} // namespace qbr::ibe
