// ibe_bb.h - Boneh-Boyen BB1 parameters and keys over the Tate pairing: the
// record a parameter object keeps, its context (through the IBE cache) and
// the cache row of the kind.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/qytk/qytk_context.h"
#include "quiblumo/zk_ibe.h"

inline constexpr std::uint32_t kCorxBBParamsWord = 0x80000a04u;

// What a parameter object keeps after a BB set: the record (both
// coordinates of every point, x without prefix, len(p) bytes each, and v in
// 2 len(p) bytes), the master-secret area and the context.
struct CorxBBParamData {
    ZkBBType1IBEParamsInfo info;
    ZkItem masterSecret; // filled by server-side derivation; wiped when freed
    bb1Context bb;       // held: released through CorxReleaseBbCtx
};

// The context of complete parameters (every point with both coordinates).
// With an IBE cache, a cached context of the same parameters (and the same
// v when one is given) is handed out when check is 0; otherwise one is built
// (from count table points of P, P1 and P3 when given), with check 1 under
// the pairing consistency test, and added to the cache.  params NULL gives
// an empty context.  Given back with CorxReleaseBbCtx.
int CorxGetBbCtxFromIBEParams(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, std::uint32_t check,
                              const ZkBBType1IBEParamsInfo *params, std::uint32_t count, const unsigned char *tableP,
                              const unsigned char *tableP1, const unsigned char *tableP3, bb1Context *out);
void CorxReleaseBbCtx(ZkLibCtx *ctx, bb1Context *bb);

// A point in both coordinates, each in a new buffer of wiped memory (the
// caller frees both with qbr::wipeFree): width len(p) with BB parameters,
// the coordinates computed on the curve of p and q alone; without them
// (BBX) both coordinates must be given and fit the width of x.
int CorxBBCopyPoint(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, std::uint32_t check, const ZkBBType1IBEParamsInfo *bb,
                    const void *bbx, const ZkECPointInfo *source, ZkECPointInfo *target);

// The parameters of a loaded context in one block (p, q right-aligned in
// their byte lengths, every coordinate in len(p) bytes, v in 2 len(p)).
int CorxBuildIBEParamsFromBbCtx(ZkLibCtx *ctx, bb1Context bb, ZkBBType1IBEParamsInfo **out);
void CorxDemolishBBIBEParams(ZkLibCtx *ctx, ZkBBType1IBEParamsInfo *params);

// Canonical form of BB parameters: n = len(p) in 4 bytes, then p, q, x and
// y of P, P1, P2, P3, each right-aligned in n bytes, then v in 2n; the
// reference (P, P1) at 4 + 2n.  The first 4 + 10n bytes are what an element
// names.
int CorxBBCanonicalParams(ZkLibCtx *ctx, const ZkBBType1IBEParamsInfo *params, int withV, unsigned char **canonical,
                          std::uint32_t *length);

int CorxBBCanonicalOfCtx(ZkLibCtx *ctx, void *context, unsigned char **canonical, std::uint32_t *length);
void CorxBBReferenceOf(const unsigned char *canonical, std::uint32_t length, std::uint32_t *offset,
                       std::uint32_t *referenceLength);
int CorxBuildCacheElementBB(ZkLibCtx *ctx, void *context, const unsigned char *canonical,
                            std::uint32_t canonicalLength, unsigned char *buffer, std::uint32_t size,
                            std::uint32_t *length);
int CorxReadCacheElementBB(ZkLibCtx *ctx, const unsigned char *element, std::uint32_t length,
                           unsigned char **canonical, std::uint32_t *canonicalLength);
int BuildBbCtxFromCacheEntry(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const unsigned char *element, std::uint32_t length,
                             void **context);
void CorxBBDestroyCtx(void *context);

// Sets a BB private key from points a derivation of this process has just
// computed (D0 and D1 are multiples of P): as ZkKeyParamBBType1IBEPrivate
// with ZK_SEL_KEY_PARAM_SET, except that the points' order q is not checked
// again (their curve and coordinates below p still are).  Never for points
// from outside: a caller's set, a coder, the store or a key portion.
int CorxSetDerivedBBPrivateKey(ZkKeyObject *key, const ZkIBEPrivateKeyInfo *info);

// Pair-wise test of BB keys (see CorxTestKeyPairBF).
int CorxTestKeyPairBB(ZkLibCtx *ctx, void *unused1, void *unused2, ZkKeyObject *publicKey, ZkKeyObject *privateKey,
                      ZkRandomObject *random);


std::uint64_t CorxBbContextBuildCount();
