// PrivateKeyInfo (RFC 5208, section 5) for the key coders.
#ifndef QBR_PROVIDERS_DER_SOURCE_PRIKEYINFO_H
#define QBR_PROVIDERS_DER_SOURCE_PRIKEYINFO_H

#include "qbr-core/providers/der/source/asn1types.h"
#include "quiblumo/zk_types.h"

#include <cstdint>

// A bare identity-based private key (ibeasn1.h).
struct Asn1IBEPrivateKey;

// Builds and writes { version 0, { oid, params }, OCTET STRING keyData }.
// *outLen receives the length; returns 0, ZK_ERROR_MEMORY, ZK_ERROR_NULL_ARG (outLen NULL, or oid or
// keyData NULL with a length), ZK_ERROR_INVALID_INPUT or ZK_ERROR_BUFFER_TOO_SMALL (recorded).  The
// structure's copy of keyData is wiped when it is freed.
int CorxEncodePrivateKeyInfoDer(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *params,
                                ZkU32 paramsLen, const std::uint8_t *keyData, ZkU32 keyDataLen, std::uint8_t *out,
                                ZkU32 outSize, ZkU32 *outLen);

// Decodes exactly berLen bytes as one PrivateKeyInfo (*pkiOut set, *ibeOut
// NULL when given); failing that, and when ibeOut is given, as one bare
// Asn1IBEPrivateKey (*ibeOut set, *pkiOut NULL; freed by the caller with
// Asn1IBEPrivateKey_free).  Both outputs are NULL when neither decodes.  Returns 0, ZK_ERROR_MEMORY,
// ZK_ERROR_NULL_ARG (pkiOut NULL) or ZK_ERROR_UNKNOWN_BER (not recorded: callers go on to try other
// forms).  The private key octets are wiped when the structure is freed.
int CorxDecodePriKeyInfoCreate(ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, Asn1PrivateKeyInfo **pkiOut,
                               Asn1IBEPrivateKey **ibeOut);

#endif
