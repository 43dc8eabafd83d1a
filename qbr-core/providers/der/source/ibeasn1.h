// The ASN.1 structures of identity-based parameters and private keys, as
// OpenSSL templates over the library's own leaf types (asn1types.h).
//
//   Asn1IBEParams      { version INTEGER OPTIONAL, oid, pubPoint, ecParams }
//   Asn1BFIETFParams   { ecParams, pubPoint }
//   Asn1BBParams       { ecParams, vValue [0] EXPLICIT OCTET STRING OPTIONAL,
//                        pubPointAlpha, pubPointBeta, pubPointGamma }
//   Asn1IETFParams     { oid, params OCTET STRING (inner structure's DER) }
//   Asn1BBXParams      { pubPointAlpha, pubPointGamma, vValue OCTET STRING }
//   Asn1IBEPrivateData { format OBJECT IDENTIFIER, value OCTET STRING }
//   Asn1IBEPrivateKey  { version INTEGER OPTIONAL, privateData,
//                        pubKey ANY OPTIONAL (an encoded identity),
//                        pubKeyDigest [0] EXPLICIT ANY OPTIONAL }
//
// The ecParams are ANSI X9.62 ECParameters with the prime field given as an
// INTEGER.  The private data value is wiped whenever OpenSSL frees it.
#ifndef QBR_PROVIDERS_DER_SOURCE_IBEASN1_H
#define QBR_PROVIDERS_DER_SOURCE_IBEASN1_H

#include "qbr-core/providers/der/source/asn1types.h"

struct Asn1IBEParams {
    ASN1_INTEGER *version;  // OPTIONAL
    Asn1ObjectId *oid;
    Asn1EcPoint *pubPoint;
    Asn1EcParameters *ecParams;
};
struct Asn1BFIETFParams {
    Asn1EcParameters *ecParams;
    Asn1EcPoint *pubPoint;
};
struct Asn1BBParams {
    Asn1EcParameters *ecParams;
    ASN1_OCTET_STRING *vValue;  // OPTIONAL
    Asn1EcPoint *pubPointAlpha;
    Asn1EcPoint *pubPointBeta;
    Asn1EcPoint *pubPointGamma;
};
struct Asn1IETFParams {
    Asn1ObjectId *oid;
    ASN1_OCTET_STRING *params;
};
struct Asn1BBXParams {
    Asn1EcPoint *pubPointAlpha;
    Asn1EcPoint *pubPointGamma;
    ASN1_OCTET_STRING *vValue;
};
struct Asn1IBEPrivateData {
    Asn1ObjectId *format;
    ASN1_OCTET_STRING *value;
};
struct Asn1IBEPrivateKey {
    ASN1_INTEGER *version;  // OPTIONAL
    Asn1IBEPrivateData *privateData;
    Asn1Encoded *pubKey;        // OPTIONAL
    Asn1Encoded *pubKeyDigest;  // OPTIONAL
};

DECLARE_ASN1_FUNCTIONS(Asn1IBEParams)
DECLARE_ASN1_FUNCTIONS(Asn1BFIETFParams)
DECLARE_ASN1_FUNCTIONS(Asn1BBParams)
DECLARE_ASN1_FUNCTIONS(Asn1IETFParams)
DECLARE_ASN1_FUNCTIONS(Asn1BBXParams)
DECLARE_ASN1_FUNCTIONS(Asn1IBEPrivateData)
DECLARE_ASN1_FUNCTIONS(Asn1IBEPrivateKey)

#endif
