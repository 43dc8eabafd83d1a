// The IETF-form wrapper of identity-based parameter sets:
// SEQUENCE { OBJECT IDENTIFIER, OCTET STRING (the inner set's DER) }.
#ifndef QBR_PROVIDERS_DER_SOURCE_IETFPARAMS_H
#define QBR_PROVIDERS_DER_SOURCE_IETFPARAMS_H

#include <cstdint>

#include "quiblumo/zk_types.h"

// Reads the wrapper at ber (berLen bytes): the outer SEQUENCE header (at
// most 4 length octets), the OBJECT IDENTIFIER (at most 2) and the OCTET
// STRING (at most 4).  Every content lies within the bytes given: the outer
// content within ber, the two inner elements within the outer content.
// *oid and *params point into ber at the two contents.  Returns 0;
// ZK_ERROR_NULL_ARG for a NULL output; ZK_ERROR_UNKNOWN_BER for NULL or empty
// input, another tag, or a content running past its bounds (not recorded:
// the next coder may take the bytes); the tag reader's
// ZK_ERROR_INVALID_INPUT_LENGTH or ZK_ERROR_INVALID_ENCODING for a malformed
// header (recorded).  The outputs are set only on success.
int CorxDecodeIETFParams(ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, const std::uint8_t **oid,
                         ZkU32 *oidLen, const std::uint8_t **params, ZkU32 *paramsLen);

// Writes the wrapper { oid, params } into a new block of ctx's memory table
// (*out, the caller frees it with ZkFree) of *outLen bytes.  Returns 0;
// ZK_ERROR_NULL_ARG for a missing argument; ZK_ERROR_MEMORY when a value
// cannot be set or the block allocated; ZK_ERROR_INVALID_INPUT when the DER
// comes out empty.  *out is NULL after a failure.
int CorxEncodeIETFParamsAlloc(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *params,
                              ZkU32 paramsLen, std::uint8_t **out, ZkU32 *outLen);

#endif
