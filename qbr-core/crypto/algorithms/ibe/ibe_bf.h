// ibe_bf.h - Boneh-Franklin type-1 parameters, keys and the IBE context
// cache: the records the parameter and key objects keep, and the internal
// calls that the cipher, the cache and the DER coders build on.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/ibecachectx.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/qytk/qytk_context.h"
#include "quiblumo/zk_ibe.h"

// IBE kinds: the low byte of key and parameter words and the kind of cache
// entries.
inline constexpr int kCorxIBEKindBF = 1;
inline constexpr int kCorxIBEKindBB = 4;
inline constexpr int kCorxIBEKindBBX = 8;

// Parameter-object words: kind, 0x100 curve only, 0x200 full parameters,
// 0x800 a context attached, held in the object.
inline constexpr std::uint32_t kCorxIBEParamCurve = 0x100u;
inline constexpr std::uint32_t kCorxIBEParamFull = 0x200u;
inline constexpr std::uint32_t kCorxIBEParamContext = 0x800u;
inline constexpr std::uint32_t kCorxBFParamsWord = 0x80000a01u;
inline constexpr std::uint32_t kCorxBFCurveWord = 0x80000901u;

// What a parameter object keeps after a BF set.  info comes first so that a
// get hands out a pointer to it; the octets follow in the same block.
struct CorxBFParamData {
    ZkBFType1IBEParamsInfo info;
    ZkItem masterSecret; // filled by server-side derivation; wiped when freed
    bfContext bf;        // held: released through CorxReleaseBfCtx
};

struct CorxBFCurveData {
    ZkBFType1IBECurveInfo info;
    bfContext bf;
};

// The checks of the point forms (ZK_ERROR_INVALID_ASSOCIATED_INFO).
int CorxCheckCurve(ZkLibCtx *ctx, const ZkBFType1IBECurveInfo *curve);
int CorxCheckParams(ZkLibCtx *ctx, const ZkBFType1IBEParamsInfo *params);

// The context of parameters (p, q, P; Ppub or NULL for the curve alone).
// With Ppub and an IBE cache loaded, a cached context of the same public
// parameters is handed out; otherwise one is built (from tableCount table
// points when given) and, with Ppub, added to the cache.  The caller gives it
// back with CorxReleaseBfCtx.
int CorxGetBfCtxFromIBEParams(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkBFType1IBECurveInfo *params,
                              const ZkECPointInfo *Ppub, std::uint32_t tableCount, const unsigned char *table,
                              std::uint32_t check, bfContext *out);
// Gives a context back to the cache, or deletes it when the cache does not
// hold it; *bf ends NULL.  NULL and an empty pointer are ignored.
void CorxReleaseBfCtx(ZkLibCtx *ctx, bfContext *bf);

// The missing coordinate of a point, from p and q alone.  Outputs are
// len(p) bytes (22 with the length below that); ZK_ERROR_INVALID_INPUT for a
// zero y, a y not below p, a compressed x of the wrong length, off the curve
// or (y from x) not of order q.
int CorxGetXCoordFromY(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkBFType1IBEParamsInfo *params, std::uint32_t check,
                       const unsigned char *y, std::uint32_t yLength, unsigned char *x, std::uint32_t capacity,
                       std::uint32_t *length);
int CorxGetYCoordFromX(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, bfContext bf, const ZkBFType1IBEParamsInfo *params,
                       std::uint32_t check, const unsigned char *x, std::uint32_t xLength, unsigned char *y,
                       std::uint32_t capacity, std::uint32_t *length);

// The parameters of a loaded context, in one block: p and q right-aligned in
// their byte lengths, both coordinates of P and Ppub in len(p) bytes each.
int CorxBuildIBEParamsFromBfCtx(ZkLibCtx *ctx, bfContext bf, ZkBFType1IBEParamsInfo **out);
void CorxDemolishIBEParams(ZkLibCtx *ctx, ZkBFType1IBEParamsInfo *params);

// A private point in both coordinates, each in a new len(p)-byte buffer of
// wiped memory (the caller frees both with qbr::wipeFree).
int CorxBFCopyPoint(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkBFType1IBEParamsInfo *params, std::uint32_t check,
                    const ZkECPointInfo *source, ZkECPointInfo *target);

// The pair-wise test: 16 random bytes encrypted with the public key must
// decrypt with the private key (ZK_ERROR_UNMATCHED_KEY_PAIR otherwise).
// The random object is the caller's, else the library context's, else a new
// automatically seeded one.
int CorxTestKeyPairBF(ZkLibCtx *ctx, void *unused1, void *unused2, ZkKeyObject *publicKey, ZkKeyObject *privateKey,
                      ZkRandomObject *random);

// Views of IBE keys of a kind (BF, BB, BBX) held in the object: the public
// view of a public or private key (parameters and identity), and the
// private record of a private key.  ZK_ERROR_GET_INFO_UNAVAILABLE for any
// other key.
int CorxIBEKeyPublicView(ZkKeyObject *key, int kind, ZkIBEPublicKeyInfo **view);
int CorxIBEKeyPrivateView(ZkKeyObject *key, int kind, ZkIBEPrivateKeyInfo **view);
// The share of what decryption prepares from a private key of a kind held
// in the object (borrowed: CorxAcquireIBEKeyShare to keep it); NULL for
// any other key and for the kinds without one (BF, BB).
struct CorxIBEKeyShare;
CorxIBEKeyShare *CorxIBEKeyShareOf(ZkKeyObject *key, int kind);

// ---------------------------------------------------------------------------
// The IBE cache.

// The reference of parameters: the x and y of the two public points, each
// right-aligned in a slot of t = len(p) bytes (a point given by x alone has a
// zero y).  Empty (NULL, 0) when a point has neither coordinate.
int CorxBuildIBECacheRefAlloc(ZkLibCtx *ctx, const ZkBFType1IBEParamsInfo *bf, const void *bb, const void *bbx,
                              unsigned char **reference, std::uint32_t *length);
// *result 0 when the references match (a coordinate missing from one side
// is passed over), 1 otherwise.
int CorxCompareIBECacheReferences(ZkLibCtx *ctx, const unsigned char *a, std::uint32_t aLength,
                                  const unsigned char *b, std::uint32_t bLength, int *result);

// The full public parameters of a kind in one canonical byte string (every
// number right-aligned in len(p) bytes, the reference at its end), by which
// an entry is found; two parameter sets share a context only when these are
// equal.
int CorxBFCanonicalParams(ZkLibCtx *ctx, const ZkBFType1IBEParamsInfo *params, unsigned char **canonical,
                          std::uint32_t *length);

// The cache loaded in a library context (key 2, else the parked key 92).
ZkIBECacheCtx *CorxIBECacheOf(ZkLibCtx *ctx);

// Hands out the context of the entry of this kind whose parameters are
// canonical, with one use taken; ZK_ERROR_NO_ELEMENT_AT_INDEX when none.
int CorxIBECacheFind(ZkIBECacheCtx *cache, int kind, const unsigned char *canonical, std::uint32_t length,
                     void **context);
// Adds a context just built (one use taken).  When an entry of the same
// parameters came in meanwhile, *context is freed and replaced by that
// entry's; when an entry has the same reference but other parameters,
// nothing is added and *context stays the caller's (*added 0).
int CorxIBECacheAdd(ZkIBECacheCtx *cache, int kind, void **context, int *added);
// Gives a use back; *context is cleared when the cache held it.
int CorxIBECacheRelease(ZkIBECacheCtx *cache, void **context);

// One row of the cache's kind table: how entries of a kind convert back to
// parameters, are written as portable elements, read back and destroyed.
struct CorxIBECacheKindRow {
    int kind;
    std::uint16_t elementKind;
    // The canonical parameters of a context (the reverse conversion).
    int (*canonicalOf)(ZkLibCtx *ctx, void *context, unsigned char **canonical, std::uint32_t *length);
    // Where the reference lies in the canonical form, and its length.
    void (*referenceOf)(const unsigned char *canonical, std::uint32_t length, std::uint32_t *offset,
                        std::uint32_t *referenceLength);
    // The element of a context: *length receives the length needed; 22
    // when buffer is NULL or short.
    int (*writeElement)(ZkLibCtx *ctx, void *context, const unsigned char *canonical, std::uint32_t canonicalLength,
                        unsigned char *buffer, std::uint32_t size, std::uint32_t *length);
    // The size rule of an element (ZK_ERROR_INVALID_SET when broken) and its
    // canonical parameters.
    int (*readElement)(ZkLibCtx *ctx, const unsigned char *element, std::uint32_t length, unsigned char **canonical,
                       std::uint32_t *canonicalLength);
    // Builds the context of a checked element (not added).
    int (*buildFromElement)(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const unsigned char *element, std::uint32_t length,
                            void **context);
    void (*destroy)(void *context);
};

// The BF row's operations.
int CorxBFCanonicalOfCtx(ZkLibCtx *ctx, void *context, unsigned char **canonical, std::uint32_t *length);
void CorxBFReferenceOf(const unsigned char *canonical, std::uint32_t length, std::uint32_t *offset,
                       std::uint32_t *referenceLength);
int CorxBuildCacheElementBF(ZkLibCtx *ctx, void *context, const unsigned char *canonical,
                            std::uint32_t canonicalLength, unsigned char *buffer, std::uint32_t size,
                            std::uint32_t *length);
int CorxReadCacheElementBF(ZkLibCtx *ctx, const unsigned char *element, std::uint32_t length,
                           unsigned char **canonical, std::uint32_t *canonicalLength);
int BuildBfCtxFromCacheEntry(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const unsigned char *element, std::uint32_t length,
                             void **context);
void CorxBFDestroyCtx(void *context);

// How many contexts this process has built from parameters (a diagnostic
// for tests and benchmarks: a cache hit builds none).
std::uint64_t CorxBfContextBuildCount();
