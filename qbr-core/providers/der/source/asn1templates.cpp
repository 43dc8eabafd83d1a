// asn1templates.cpp - the SEQUENCE templates built on the own ASN.1 types:
// the EC parameters that the identity-based parameter formats embed (ANSI
// X9.62 ECParameters with the prime field given as an INTEGER), and
// AlgorithmIdentifier and SubjectPublicKeyInfo (RFC 5280) and PrivateKeyInfo
// (RFC 5208) as the key and parameter coders read and write them.
#include "qbr-core/providers/der/source/asn1types.h"

#include <openssl/crypto.h>

#include <cstddef>

ASN1_SEQUENCE(Asn1IBEFieldId) = {
    ASN1_SIMPLE(Asn1IBEFieldId, oid, Asn1ObjectId),
    ASN1_SIMPLE(Asn1IBEFieldId, prime, ASN1_INTEGER),
} ASN1_SEQUENCE_END(Asn1IBEFieldId)

ASN1_SEQUENCE(Asn1EcCurve) = {
    ASN1_OPT(Asn1EcCurve, oid, Asn1ObjectId),
    ASN1_SIMPLE(Asn1EcCurve, coeffA, ASN1_OCTET_STRING),
    ASN1_SIMPLE(Asn1EcCurve, coeffB, ASN1_OCTET_STRING),
    ASN1_OPT(Asn1EcCurve, seed, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(Asn1EcCurve)

ASN1_SEQUENCE(Asn1EcParameters) = {
    ASN1_SIMPLE(Asn1EcParameters, version, ASN1_INTEGER),
    ASN1_SIMPLE(Asn1EcParameters, fieldId, Asn1IBEFieldId),
    ASN1_SIMPLE(Asn1EcParameters, curve, Asn1EcCurve),
    ASN1_SIMPLE(Asn1EcParameters, basePoint, Asn1EcPoint),
    ASN1_SIMPLE(Asn1EcParameters, subprime, ASN1_INTEGER),
    ASN1_OPT(Asn1EcParameters, cofactor, ASN1_INTEGER),
} ASN1_SEQUENCE_END(Asn1EcParameters)

// params keeps whatever follows the identifier as complete DER (05 00, a
// parameter SEQUENCE, ...).
ASN1_SEQUENCE(Asn1AlgorithmId) = {
    ASN1_SIMPLE(Asn1AlgorithmId, oid, Asn1ObjectId),
    ASN1_OPT(Asn1AlgorithmId, params, Asn1Encoded),
} ASN1_SEQUENCE_END(Asn1AlgorithmId)

ASN1_SEQUENCE(Asn1SubjectPublicKey) = {
    ASN1_SIMPLE(Asn1SubjectPublicKey, algId, Asn1AlgorithmId),
    ASN1_SIMPLE(Asn1SubjectPublicKey, encodedKey, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(Asn1SubjectPublicKey)

namespace {

// The private key octets are wiped before OpenSSL frees them (every free,
// including the one after a failed decode).
int privateKeyInfoCallback(int operation, ASN1_VALUE **pval, const ASN1_ITEM *, void *) {
    if (operation == ASN1_OP_FREE_PRE && pval != nullptr && *pval != nullptr) {
        ASN1_OCTET_STRING *key = reinterpret_cast<Asn1PrivateKeyInfo *>(*pval)->encodedKey;
        if (key != nullptr && ASN1_STRING_length(key) > 0)
            OPENSSL_cleanse(const_cast<unsigned char *>(ASN1_STRING_get0_data(key)),
                            static_cast<std::size_t>(ASN1_STRING_length(key)));
    }
    return 1;
}

} // namespace

// attributes ([0] IMPLICIT SET OF Attribute in RFC 5208) is kept raw.
ASN1_SEQUENCE_cb(Asn1PrivateKeyInfo, privateKeyInfoCallback) = {
    ASN1_SIMPLE(Asn1PrivateKeyInfo, version, ASN1_INTEGER),
    ASN1_SIMPLE(Asn1PrivateKeyInfo, algId, Asn1AlgorithmId),
    ASN1_SIMPLE(Asn1PrivateKeyInfo, encodedKey, ASN1_OCTET_STRING),
    ASN1_OPT(Asn1PrivateKeyInfo, attributes, Asn1Encoded),
} ASN1_SEQUENCE_END_cb(Asn1PrivateKeyInfo, Asn1PrivateKeyInfo)

IMPLEMENT_ASN1_FUNCTIONS(Asn1IBEFieldId)
IMPLEMENT_ASN1_FUNCTIONS(Asn1EcCurve)
IMPLEMENT_ASN1_FUNCTIONS(Asn1EcParameters)
IMPLEMENT_ASN1_FUNCTIONS(Asn1AlgorithmId)
IMPLEMENT_ASN1_FUNCTIONS(Asn1SubjectPublicKey)
IMPLEMENT_ASN1_FUNCTIONS(Asn1PrivateKeyInfo)
