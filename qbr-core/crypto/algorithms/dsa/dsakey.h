// dsakey.h - the key data of DSA key objects and the pair-wise key test.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/keyobj.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_surrender.h"

inline constexpr std::uint32_t kCorxDsaPublicMarker = 0x2000u;
inline constexpr std::uint32_t kCorxDsaPrivateMarker = 0x1000u;
inline constexpr std::uint32_t kCorxDsaPublicWord = 0x80006010u;
inline constexpr std::uint32_t kCorxDsaPrivateWord = 0x80005010u;
inline constexpr std::uint32_t kCorxDsaKeyGenWord = 0x410u;

struct CorxDSAKeyData {
    std::uint32_t marker;        // kCorxDsaPublicMarker or kCorxDsaPrivateMarker
    ZkDSAPrivateKeyInfo *cached; // built on the first get; one block, wiped when freed
    ZkMpInt *p;
    ZkMpInt *q;
    ZkMpInt *g;
    ZkMpInt *y;
    ZkMpInt *x; // private keys only
};

// The DSA key data a key object holds itself, or NULL.  wantPrivate asks for
// a private key; a public request is answered by either.
const CorxDSAKeyData *CorxDsaKeyDataOf(const ZkKeyObject *key, bool wantPrivate);

// Signs a random digest with the private key and verifies it with the
// public key.  ZK_ERROR_UNMATCHED_KEY_PAIR when it does not verify; the random object's or the
// signer's status.  Recorded.
int CorxTestDsaKeyPair(ZkLibCtx *ctx, const ZkSurrenderCtx *surrender, ZkKeyObject *publicKey,
                       ZkKeyObject *privateKey, ZkRandomObject *random);

// CorxTestDsaKeyPair with the random object given, else the context's, else
// a temporary automatically seeded one (never a fixed-seed generator: a
// signature under a predictable k gives x away).  ZK_ERROR_NO_RANDOM_OBJECT when none can be had.
int CorxTestKeyPairDSA(ZkLibCtx *ctx, const ZkSurrenderCtx *surrender, std::uint32_t unused,
                       ZkKeyObject *publicKey, ZkKeyObject *privateKey, ZkRandomObject *random);
