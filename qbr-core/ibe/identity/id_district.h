// id_district.h - what an identity needs of its district object.
//
// An identity owns one district object (a clone, never the caller's).  These
// are the only calls through which the identity code reaches a district;
// the district object itself lives with the district code.
#pragma once

#include <cstdint>

#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_parameter.h"
#include "quiblumo/zk_types.h"

struct ZkDistrictObject;

// A new district in ctx bound to mpCtx (NULL: the library context's).
// ZK_ERROR_MEMORY; ZK_ERROR_INVALID_SET without a multiple-precision context.
int CorxIdDistrictCreate(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, ZkDistrictObject **district);

// Releases the identity's reference and clears *district (NULL accepted).
void CorxIdDistrictDestroy(ZkDistrictObject **district);

// An independent copy (*copy must be NULL).
int CorxIdDistrictClone(ZkDistrictObject *district, ZkDistrictObject **copy);

// True for a district object (flag bits ignored).
bool CorxIdIsDistrict(const void *object);

// Sets the qualified name domain#digits (ZK_ERROR_INVALID_ASSOCIATED_INFO
// for a malformed one, ZK_ERROR_INVALID_SET when one is set already).
int CorxIdDistrictSetQualifiedName(ZkDistrictObject *district, const char *name);

// The qualified and the domain name, NULL when not set (the domain is
// derived from a qualified name).
const char *CorxIdDistrictQualifiedName(ZkDistrictObject *district);
const char *CorxIdDistrictDomainName(ZkDistrictObject *district);

// The serial number after '#' as 64 bits: ZK_ERROR_GET_INFO_UNAVAILABLE
// without a qualified name or for a serial past 2^64 - 1.
int CorxIdDistrictSerialFull(ZkDistrictObject *district, std::uint64_t *serial);

// The symmetric flag the parameter code reads.
void CorxIdDistrictSetSymmetric(ZkDistrictObject *district, std::uint32_t symmetric);

// The supported key schemas (OID content items).
void CorxIdDistrictSchemas(ZkDistrictObject *district, const ZkItem **schemas, std::uint32_t *count);

// True when the district holds a current parameter object.
bool CorxIdDistrictHasCurrent(ZkDistrictObject *district);

// The district's parameter set serving an identity of this algorithm and key
// size, made the current one (no new reference): ZK_ERROR_INVALID_ID_OBJ
// without parameter objects, ZK_ERROR_ALG_UNSUPPORTED_BY_DIST.
int CorxIdDistrictAlgParams(ZkDistrictObject *district, std::uint32_t algorithm, std::uint32_t keySize,
                            ZkParameterObject **params);
