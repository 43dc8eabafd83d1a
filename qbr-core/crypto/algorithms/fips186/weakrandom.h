// weakrandom.h - the fixed-seed generator: a FIPS 186 generator whose XKEY
// and seed come from a SHA-512 digest of fixed bytes and the addresses of a
// few objects.
//
// It is made for uses that need bytes which look random but are not secret:
// the pair-wise consistency tests of key generation and the timing of the
// key store's special purge.  Its output is predictable to anyone who can
// guess a handful of addresses, so it must never produce keys, nonces or
// anything else secret.  Every generator made here reports true from
// CorxFips186IsFixedSeed; a random object that holds one must never be
// accepted as a library context's default random object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/algorithms/fips186/fips186impl.h"

namespace qbr::fips186 {

// The two fixed byte values: the fill of the 64-byte work block and of the
// 16-byte block each address is written into.
inline constexpr unsigned char kFixedSeedWorkFill = 0x3C;
inline constexpr unsigned char kFixedSeedHandleFill = 0xC3;

inline constexpr std::size_t kFixedSeedMaterialBytes = 64;
inline constexpr std::size_t kFixedSeedHandleCount = 4;
inline constexpr std::size_t kFixedSeedHandleBlockBytes = 16;

// The seed material of four handles: SHA-512 over four 16-byte blocks, each
// the handle's pointer value in its first 8 bytes (in the machine's byte
// order) followed by 8 bytes of kFixedSeedHandleFill.  The same handles
// always give the same material.
void fixedSeedMaterial(const void *const handles[kFixedSeedHandleCount],
                       unsigned char material[kFixedSeedMaterialBytes]) noexcept;

} // namespace qbr::fips186

// A generator of the fixed-seed kind from 64 bytes of material: XKEY the
// first 32 bytes, no modulus, variant 2097, then seeded with the last 32.
// Returns 0, or the statuses of CorxFips186CreateCtx and CorxFips186Seed
// (ZK_ERROR_INSUFFICIENT_SEED when the two halves are equal).  *gen stays NULL on failure.
int CorxFips186CreateFromMaterial(ZkLibCtx *ctx, const unsigned char material[qbr::fips186::kFixedSeedMaterialBytes],
                                  CorxFips186Ctx **gen);

// The fixed-seed generator: the material of (the address of the 64-byte
// work block, the address of the digest's state, ctx, place), where place is
// the caller's slot for the random object that will hold the generator.
// Returns 0; ZK_ERROR_NULL_ARG; ZK_ERROR_NON_NULL_ARG; ZK_ERROR_INVALID_LIB_CTX; or the statuses of
// CorxFips186CreateFromMaterial.
// The work block, the handle block and the digest state are wiped on every
// path.  Failures are recorded under "CorxBuildWeakSeedRandom".
int CorxFips186CreateFixedSeed(ZkLibCtx *ctx, const void *place, CorxFips186Ctx **gen);
