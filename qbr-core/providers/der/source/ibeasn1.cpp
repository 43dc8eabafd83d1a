// ibeasn1.cpp - the templates of the identity-based parameter and private
// key structures (see ibeasn1.h).
#include "qbr-core/providers/der/source/ibeasn1.h"

#include <openssl/crypto.h>

#include <cstddef>

// These tables drive OpenSSL's ASN.1 template engine: each maps a C structure to a SEQUENCE, and
// the IMPLEMENT_ASN1_FUNCTIONS lines that close the code turn each table into its new, free, d2i
// and i2d functions. Entries stand in encoding order, so moving one changes the octets written and
// what decodes. An optional field left out of the input is NULL after a decode. Freeing an
// Asn1IBEPrivateKey frees its nested Asn1IBEPrivateData through that type's own template, callback
// included.
ASN1_SEQUENCE(Asn1IBEParams) = {
    ASN1_OPT(Asn1IBEParams, version, ASN1_INTEGER),
    ASN1_SIMPLE(Asn1IBEParams, oid, Asn1ObjectId),
    ASN1_SIMPLE(Asn1IBEParams, pubPoint, Asn1EcPoint),
    ASN1_SIMPLE(Asn1IBEParams, ecParams, Asn1EcParameters),
} ASN1_SEQUENCE_END(Asn1IBEParams)

ASN1_SEQUENCE(Asn1BFIETFParams) = {
    ASN1_SIMPLE(Asn1BFIETFParams, ecParams, Asn1EcParameters),
    ASN1_SIMPLE(Asn1BFIETFParams, pubPoint, Asn1EcPoint),
} ASN1_SEQUENCE_END(Asn1BFIETFParams)

ASN1_SEQUENCE(Asn1BBParams) = {
    ASN1_SIMPLE(Asn1BBParams, ecParams, Asn1EcParameters),
    ASN1_EXP_OPT(Asn1BBParams, vValue, ASN1_OCTET_STRING, 0),
    ASN1_SIMPLE(Asn1BBParams, pubPointAlpha, Asn1EcPoint),
    ASN1_SIMPLE(Asn1BBParams, pubPointBeta, Asn1EcPoint),
    ASN1_SIMPLE(Asn1BBParams, pubPointGamma, Asn1EcPoint),
} ASN1_SEQUENCE_END(Asn1BBParams)

ASN1_SEQUENCE(Asn1IETFParams) = {
    ASN1_SIMPLE(Asn1IETFParams, oid, Asn1ObjectId),
    ASN1_SIMPLE(Asn1IETFParams, params, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(Asn1IETFParams)

ASN1_SEQUENCE(Asn1BBXParams) = {
    ASN1_SIMPLE(Asn1BBXParams, pubPointAlpha, Asn1EcPoint),
    ASN1_SIMPLE(Asn1BBXParams, pubPointGamma, Asn1EcPoint),
    ASN1_SIMPLE(Asn1BBXParams, vValue, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(Asn1BBXParams)

namespace {

// The private point octets are wiped before OpenSSL frees them (every free,
// the one after a failed decode included).
int privateDataCallback(int operation, ASN1_VALUE **pval, const ASN1_ITEM *, void *) {
    // OpenSSL calls this for other operations too; only at FREE_PRE are the fields about to go yet
    // still attached.
    if (operation == ASN1_OP_FREE_PRE && pval != nullptr && *pval != nullptr) {
        ASN1_OCTET_STRING *value = reinterpret_cast<Asn1IBEPrivateData *>(*pval)->value;
        // The field may be NULL in a partly built structure, and an empty string may have no data
        // pointer to wipe.
        if (value != nullptr && ASN1_STRING_length(value) > 0)
            OPENSSL_cleanse(const_cast<unsigned char *>(ASN1_STRING_get0_data(value)),
                            static_cast<std::size_t>(ASN1_STRING_length(value)));
    }
    // 1 lets OpenSSL carry on: 0 would fail a create, decode or encode, and 2 at FREE_PRE would
    // make it skip its own free.
    return 1;
}

} // namespace

// The _cb form is what ties the wipe to this type; with plain ASN1_SEQUENCE the callback would not
// run.
ASN1_SEQUENCE_cb(Asn1IBEPrivateData, privateDataCallback) = {
    ASN1_SIMPLE(Asn1IBEPrivateData, format, Asn1ObjectId),
    ASN1_SIMPLE(Asn1IBEPrivateData, value, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END_cb(Asn1IBEPrivateData, Asn1IBEPrivateData)

ASN1_SEQUENCE(Asn1IBEPrivateKey) = {
    ASN1_OPT(Asn1IBEPrivateKey, version, ASN1_INTEGER),
    ASN1_SIMPLE(Asn1IBEPrivateKey, privateData, Asn1IBEPrivateData),
    ASN1_OPT(Asn1IBEPrivateKey, pubKey, Asn1Encoded),
    ASN1_EXP_OPT(Asn1IBEPrivateKey, pubKeyDigest, Asn1Encoded, 0),
} ASN1_SEQUENCE_END(Asn1IBEPrivateKey)

IMPLEMENT_ASN1_FUNCTIONS(Asn1IBEParams)
IMPLEMENT_ASN1_FUNCTIONS(Asn1BFIETFParams)
IMPLEMENT_ASN1_FUNCTIONS(Asn1BBParams)
IMPLEMENT_ASN1_FUNCTIONS(Asn1IETFParams)
IMPLEMENT_ASN1_FUNCTIONS(Asn1BBXParams)
IMPLEMENT_ASN1_FUNCTIONS(Asn1IBEPrivateData)
IMPLEMENT_ASN1_FUNCTIONS(Asn1IBEPrivateKey)
