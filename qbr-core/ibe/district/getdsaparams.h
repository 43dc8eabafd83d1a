// getdsaparams.h - the DSA domain parameters an identity signs with: those
// its district publishes, or the library's built-in 1024/160 set.
#pragma once

#include "qbr-core/ibe/district/district_layout.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_identity.h"

// The built-in DSA domain parameters (FIPS 186-2 sizes: a 1024-bit p, a
// 160-bit q), used when a district publishes none.  The items point into
// static storage.
const ZkDSAParamsInfo &CorxBuiltinDsaParams();

// Where the parameters of CorxGetDsaParamsCreate came from.
inline constexpr ZkU32 kDsaParamsFromDistrict = 1;
inline constexpr ZkU32 kDsaParamsBuiltin = 2;

// Creates a parameter object (ZkParameterImplMpCtx with mpCtx, NULL for the
// library context's) holding DSA domain parameters.  The district consulted
// is `district`, or when that is NULL the district of `identity` (it may
// have none).  When the district has DSA parameters those are taken and
// *source is kDsaParamsFromDistrict; otherwise the built-in parameters and
// kDsaParamsBuiltin.  The caller owns *params.
//
// Returns 0; ZK_ERROR_NULL_ARG for a NULL source or params, or for both
// identity and district NULL; ZK_ERROR_INVALID_DIST_OBJ for a district of
// another kind; ZK_ERROR_INVALID_ID_OBJ for an identity of another kind;
// ZK_ERROR_MEMORY; the parameter object's status, such as
// ZK_ERROR_INVALID_ASSOCIATED_INFO for district parameters of sizes a DSA
// parameter object does not take.  *source and *params are cleared first
// and stay 0 and NULL after a failure, with nothing left allocated.
int CorxGetDsaParamsCreate(ZkIdentityObject *identity, ZkDistrictObject *district, ZkMpIntCtx *mpCtx,
                           ZkU32 *source, ZkParameterObject **params);
