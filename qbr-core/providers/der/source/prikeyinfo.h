// PrivateKeyInfo (RFC 5208, section 5) for the key coders.
#ifndef QBR_PROVIDERS_DER_SOURCE_PRIKEYINFO_H
#define QBR_PROVIDERS_DER_SOURCE_PRIKEYINFO_H

#include "qbr-core/providers/der/source/asn1types.h"
#include "quiblumo/zk_types.h"

#include <cstdint>

// A bare identity-based private key; its template comes with the
// identity-based key coders.
struct Asn1IBEPrivateKey;

// Builds and writes { version 0, { oid, params }, OCTET STRING keyData }.
// *outLen receives the length; returns 0, 3, 17 or 22.
int CorxEncodePrivateKeyInfoDer(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *params,
                                ZkU32 paramsLen, const std::uint8_t *keyData, ZkU32 keyDataLen, std::uint8_t *out,
                                ZkU32 outSize, ZkU32 *outLen);

// Decodes a PrivateKeyInfo (*pkiOut set, *ibeOut NULL); failing that, and
// when ibeOut is given, a bare identity-based private key.  Returns 0, 3 or
// 550.
int CorxDecodePriKeyInfoCreate(ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, Asn1PrivateKeyInfo **pkiOut,
                               Asn1IBEPrivateKey **ibeOut);

#endif
