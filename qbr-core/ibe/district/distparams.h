// distparams.h - the district parameters the library uses internally: the
// UTF-8 forms of the text parameters (the Zk forms of zk_district.h pass the
// caller's character set through the hook and call these), the supported
// IBE scheme mask, and the choice of a parameter object.
//
// The parameter functions here trust their district (the entry that called
// them checked it) and check their selector: 640 set, 648 get, any other
// ZK_ERROR_INVALID_TYPE.  A get with a NULL out location answers
// ZK_ERROR_INVALID_ASSOCIATED_INFO.  Failures are recorded against the
// district.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/district/district_layout.h"

// Texts in UTF-8; a get hands out the district's own text.
int CorxDistrictParamQualifiedName(ZkDistrictObject *district, void *info, ZkU32 selector);
int CorxDistrictParamDomainName(ZkDistrictObject *district, void *info, ZkU32 selector);
int CorxDistrictParamBase64Params(ZkDistrictObject *district, void *info, ZkU32 selector);
// Get only: the text of the key-server extension, else the host derived
// from the qualified name (mQyDistrictToServerAlloc); cached in the district.
int CorxDistrictParamKeyServer(ZkDistrictObject *district, void *info, ZkU32 selector);
// Get only: the text of the JKT-server extension (no fallback); cached.
int CorxDistrictParamJKTServer(ZkDistrictObject *district, void *info, ZkU32 selector);
int CorxDistrictParamURL(ZkDistrictObject *district, void *info, ZkU32 selector);

// Get only: *out receives a pointer to the ZkU32 mask of supported IBE
// schemes (ZK_DISTRICT_IBE_...).  Without the schemes extension the mask is
// ZK_DISTRICT_IBE_BF; with it, one bit for each scheme identifier the
// extension's SEQUENCE lists.  A value that is not one DER SEQUENCE of
// well-formed elements answers ZK_ERROR_INVALID_ENCODING and leaves the mask
// unread, so that the next get reads it again.
int CorxDistrictParamSupportedIBE(ZkDistrictObject *district, void *info, ZkU32 selector);

// The first parameter object whose kind (the low byte of its flags word) and
// size in bits are these, without a new reference; ZK_ERROR_GET_INFO_UNAVAILABLE
// when there is none.
int CorxGetParamObjectFromDistrict(ZkDistrictObject *district, std::uint32_t kind, std::uint32_t bits,
                                   ZkParameterObject **out);

// The district's half of choosing an identity's parameters: the parameter
// set serving an identity of algorithmId with keySize bits, which becomes the
// district's current parameter object and goes to *out (no new reference).
//   - no district, or one without parameter objects: ZK_ERROR_INVALID_ID_OBJ;
//   - algorithm ids: 1 BF -> kind 1; 2 BB -> 4; 3 BBX -> 8; 21 AES-CBC -> 65;
//     23 triple-DES-CBC -> 66; 25, 26, 27, 29, 30, 31 (the FPE ciphers and
//     AES-EMES) -> 67; 41 RUX-KDF -> 68; 42 DUKPT-BDK -> 69; any other:
//     ZK_ERROR_ALG_UNSUPPORTED_BY_DIST;
//   - kinds 4 and 8 take the first object of the kind and keySize bits, the
//     others the first object of the kind;
//   - none found: kinds 1 and 4 answer ZK_ERROR_ALG_UNSUPPORTED_BY_DIST, the
//     others take the district's first parameter object.
int CorxGetDistrictAlgParams(ZkDistrictObject *district, std::uint32_t algorithmId, std::uint32_t keySize,
                             ZkParameterObject **out);
