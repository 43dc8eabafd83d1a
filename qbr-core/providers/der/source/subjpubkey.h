// SubjectPublicKeyInfo (RFC 5280, section 4.1.2.7) for the key coders.
#ifndef QBR_PROVIDERS_DER_SOURCE_SUBJPUBKEY_H
#define QBR_PROVIDERS_DER_SOURCE_SUBJPUBKEY_H

#include "qbr-core/providers/der/source/asn1types.h"
#include "quiblumo/zk_types.h"

#include <cstdint>

// Builds and writes { { oid, params (absent when NULL or empty) }, BIT STRING
// keyBits (no unused bits) }.  *outLen receives the length; returns 0, 3, 8
// (outLen NULL, or oid or keyBits NULL with a length), ZK_ERROR_INVALID_INPUT or ZK_ERROR_BUFFER_TOO_SMALL
// (recorded).
int CorxEncodeSubjectPublicKeyDer(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *params,
                                  ZkU32 paramsLen, const std::uint8_t *keyBits, ZkU32 keyBitsLen, std::uint8_t *out,
                                  ZkU32 outSize, ZkU32 *outLen);

// Decodes exactly berLen bytes as one SubjectPublicKeyInfo into a new
// structure (free with Asn1SubjectPublicKey_free); *out is NULL after a
// failure.  Returns 0, ZK_ERROR_MEMORY, ZK_ERROR_NULL_ARG (out NULL) or ZK_ERROR_UNKNOWN_BER.
int CorxDecodeSubjPubKeyCreate(ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, Asn1SubjectPublicKey **out);

#endif
