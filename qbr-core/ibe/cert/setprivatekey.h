// setprivatekey.h - a key portion from a key server read back into an IBE
// private key object.
#pragma once

#include <cstdint>

#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_parameter.h"

// Loads the key portion der (SEQUENCE { [version INTEGER,] SEQUENCE { format
// OBJECT IDENTIFIER, value OCTET STRING }, ... }, exactly derLength bytes)
// into key with the district's parameters and the identity encoding:
//   {arc}.1.2.1.1  BF: the value is the private point's y (its x follows
//                  from the curve), set with ZkKeyParamBFType1IBEPrivate;
//   {arc}.1.2.1.3  BB1, {arc}.1.2.1.4 BBX: the value is four equal quarters,
//                  x and y of the first point then of the second, set with
//                  ZkKeyParamBBType1IBEPrivate or ZkKeyParamBBXPrivate.
// keyText (the server's message, or NULL) is kept with the key.
// ZK_ERROR_INVALID_ENCODING (20) for DER that does not read so, a format
// that is not 11 octets or not one of the three, an empty value, or BB1 or
// BBX data whose length is not a multiple of 4; ZK_ERROR_UNIMPLEMENTED (2)
// when encryptedEntry is given (the key came encrypted: it is never set as a
// plain key); the key parameter's status; ZK_ERROR_MEMORY.  On failure the
// key holds no key.
int CorxSetPrivateKeyObject(ZkLibCtx *ctx, ZkParameterObject *params, const std::uint8_t *identity,
                            std::uint32_t identityLength, const CorxEncryptedKeyDistrict *encryptedEntry,
                            const std::uint8_t *der, std::uint32_t derLength, const char *keyText, ZkKeyObject *key);
