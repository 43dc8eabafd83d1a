// The public parameters of a stored identity-based key whose DER carries no
// parameter set: found through the district its encoded identity names.
// The lookup itself needs the identity and district objects, which sit above
// the coders; it is defined with them (qbr-core/ibe/district/
// key_district_params.cpp) and reached by the key coders through this
// declaration.
#ifndef QBR_PROVIDERS_DER_SOURCE_IBEPARAMLOOKUP_H
#define QBR_PROVIDERS_DER_SOURCE_IBEPARAMLOOKUP_H

#include <cstdint>

#include "quiblumo/zk_der.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_parameter.h"

// Decodes the identity DER (application and e-mail schemas) and gives a
// clone of its district's parameter set for the identity's algorithm in
// *params (the caller destroys it).  Decoding a key contacts no host it was
// not given: the parameters come from the key store of berInfo, or are
// downloaded through berInfo's transport only, never through the library
// context's; a district that the encoding does not name (one that would be
// worked out from an e-mail domain) is never looked up.  ietf 1 asks for
// the IETF form of the district's parameters.  Returns 0;
// ZK_ERROR_UNKNOWN_DISTRICT when no parameters are found that way; the
// statuses of the identity decoding, the store and the transport.  *params
// is NULL after a failure.
int CorxIBEParamsFromIdentity(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const std::uint8_t *identity, ZkU32 identityLen,
                              ZkU32 ietf, const ZkKeyBerInfo *berInfo, ZkParameterObject **params);

#endif
