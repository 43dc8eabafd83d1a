// Writing an AlgorithmIdentifier byte by byte and decoding one into an
// Asn1AlgorithmId (RFC 5280, section 4.1.1.2).
#ifndef QBR_PROVIDERS_DER_SOURCE_ALGID_H
#define QBR_PROVIDERS_DER_SOURCE_ALGID_H

#include "qbr-core/providers/der/source/asn1types.h"
#include "quiblumo/zk_types.h"

#include <cstdint>

// SEQUENCE { OBJECT IDENTIFIER oid, params }.  oid is the identifier's
// content octets; params, when given, is complete DER written as it is.
// With no params and nullParams non-zero the parameters are NULL (05 00).
// *outLen receives the total; returns 0, ZK_ERROR_NULL_ARG (outLen NULL, or oid NULL with a
// length), 17 (oid over 16 octets, length overflow; *outLen untouched) or 22
// (out missing or short, nothing written, not recorded).
int CorxEncodeAlgId(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *params,
                    ZkU32 paramsLen, ZkU32 nullParams, std::uint8_t *out, ZkU32 outSize, ZkU32 *outLen);

// Decodes exactly berLen bytes as one AlgorithmIdentifier into a new
// structure (free with Asn1AlgorithmId_free); *out is NULL after a failure.
// Returns 0, 3, 8 (out NULL) or 550 (does not decode, or bytes follow it).
int CorxDecodeAlgIdCreate(ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, Asn1AlgorithmId **out);

#endif
