// dsaparams.h - DSA domain parameters inside a parameter object, and their
// FIPS 186-2 generation.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/paramobj.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_surrender.h"

// Flags of a parameter object holding DSA parameters itself, and of one
// prepared for their generation.
inline constexpr std::uint32_t kCorxDsaParamsHeld = 0x80000A10u;
inline constexpr std::uint32_t kCorxDsaParamsPrepared = 0x410u;

// The parameter data: owned integers, then the infos whose items point at
// octet copies in the same block.
struct CorxDSAParameterData {
    ZkMpInt *p;
    ZkMpInt *q;
    ZkMpInt *g;
    ZkDSAParamsInfo info;
    ZkDSAParamsFipsInfo fips;
    bool generated; // seed, h and counter are known
};

// Stores p, q, g (taken over on success) as the object's parameter data,
// with the generation record when h and a seed are given.  ZK_ERROR_INVALID_PARAM_OBJ when data is
// present; ZK_ERROR_MEMORY.  Recorded.
int AddDSAParametersMpInt(ZkParameterObject *object, ZkMpInt *p, ZkMpInt *q, ZkMpInt *g, const ZkMpInt *h,
                          const unsigned char *seed, std::uint32_t seedLength, std::uint32_t counter);

// The held DSA parameter data of an object, or NULL.
const CorxDSAParameterData *CorxDsaParameterData(const ZkParameterObject *object);

// g = h^((p - 1) / q) mod p for h = 2, 3, ... (at most 41 values) until g
// does not fit a signed 32-bit integer (1 among them); h receives the h used.
// ZK_ERROR_NO_PRIME_FOUND when none does.  Recorded.
int CorxDsaFindGenerator(const ZkMpInt *p, const ZkMpInt *q, ZkMpInt *g, ZkMpInt *h);

// FIPS 186-2 appendix 2.2 with SHA-1 throughout, for the four sizes.  The
// integers are the caller's; seed holds ceil(N/8) bytes.  surrender gets
// (progressCode, 0, count) for each q and each counter; progressCount
// (optional) starts the count and receives the final one.
// ZK_ERROR_INVALID_PARAM_LENGTH for another size.  Recorded.
int CorxGeneratePQGFips186(ZkMpIntCtx *mpCtx, const ZkSurrenderCtx *surrender, int progressCode,
                           std::uint32_t *progressCount, std::uint32_t L, std::uint32_t N, ZkRandomObject *random,
                           ZkMpInt *p, ZkMpInt *q, ZkMpInt *g, ZkMpInt *h, unsigned char *seed,
                           std::uint32_t *seedLength, std::uint32_t *counter);
