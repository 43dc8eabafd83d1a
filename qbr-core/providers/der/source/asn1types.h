// The library's own ASN.1 leaf types, written as OpenSSL "extern" items, the
// EC-parameter templates, and the AlgorithmIdentifier, SubjectPublicKeyInfo
// and PrivateKeyInfo templates built on them.
//
//   Asn1ObjectId          an OBJECT IDENTIFIER kept as its raw content octets
//   Asn1Encoded           any complete DER element kept raw (ASN.1 ANY)
//   Asn1EcPoint           an EC point as an OCTET STRING (SEC 1, section 2.3.3)
//   Asn1EncryptedContent  an OCTET STRING encrypted on encode and decrypted
//                         on decode through a cipher algorithm object
//
// Values are allocated with OpenSSL's allocator; released buffers are wiped
// before they are freed.  A value marked borrowed (Asn1SetObjectCopyFlag on a
// fresh value) points into the caller's input or data instead of copying it:
// the caller keeps that memory alive and unchanged while the value is used.
// A decoded EC point records coordLen = its coordinate length, so that it
// encodes again.  An encoder that cannot encode answers -1, which fails the
// whole i2d (a 0 would make OpenSSL leave the field out silently).
#ifndef QBR_PROVIDERS_DER_SOURCE_ASN1TYPES_H
#define QBR_PROVIDERS_DER_SOURCE_ASN1TYPES_H

#include <openssl/asn1.h>
#include <openssl/asn1t.h>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_types.h"

#include <cstdint>

inline constexpr ZkU32 kAsn1FlagLocked = 0x1000;    // set by every set, encode and decode
inline constexpr ZkU32 kAsn1FlagBorrowed = 0x8000;  // data points into memory the value does not own

// Asn1ObjectId and Asn1Encoded.
struct Asn1CommonValue {
    ZkU32 length;
    ZkU32 reserved1;
    std::uint8_t *data;
    void *reserved2;
    ZkU32 flags;
};
using Asn1ObjectId = Asn1CommonValue;
using Asn1Encoded = Asn1CommonValue;

struct Asn1EcPoint {
    Asn1CommonValue common;
    ZkU32 format;     // 0 uncompressed; 2 or 3 compressed (the leading octet)
    ZkU32 coordLen;   // octets per coordinate in the encoding
    std::uint8_t *x;
    ZkU32 xLen;
    std::uint8_t *y;  // absent for a decoded compressed point
    ZkU32 yLen;
};

struct Asn1EncryptedContent {
    Asn1CommonValue common;  // data holds the clear content
    ZkU32 state;             // low nibble 1 set, 2 encrypting, 4 decrypting; 0x40 owns algorithm; 0x80 owns key
    ZkAlgorithmObject *algorithm;
    ZkKeyObject *key;
    ZkRandomObject *random;
};

DECLARE_ASN1_ITEM(Asn1ObjectId)
DECLARE_ASN1_ITEM(Asn1Encoded)
DECLARE_ASN1_ITEM(Asn1EcPoint)
DECLARE_ASN1_ITEM(Asn1EncryptedContent)

Asn1ObjectId *Asn1ObjectId_new();
void Asn1ObjectId_free(Asn1ObjectId *value);
int i2d_Asn1ObjectId(const Asn1ObjectId *value, unsigned char **out);
Asn1ObjectId *d2i_Asn1ObjectId(Asn1ObjectId **value, const unsigned char **in, long len);
int Asn1ObjectId_set(Asn1ObjectId *value, const std::uint8_t *data, ZkU32 len);

Asn1Encoded *Asn1Encoded_new();
void Asn1Encoded_free(Asn1Encoded *value);
int i2d_Asn1Encoded(const Asn1Encoded *value, unsigned char **out);
Asn1Encoded *d2i_Asn1Encoded(Asn1Encoded **value, const unsigned char **in, long len);
int Asn1Encoded_set(Asn1Encoded *value, const std::uint8_t *data, ZkU32 len);
int Asn1Encoded_setCreate(Asn1Encoded **slot, const std::uint8_t *data, ZkU32 len);

void Asn1SetObjectCopyFlag(void *value, int borrow);
void Asn1Memcpy(void *dst, const void *src, int len);
void Asn1Memset(void *dst, int value, int len);

Asn1EcPoint *Asn1EcPoint_new();
void Asn1EcPoint_free(Asn1EcPoint *value);
int i2d_Asn1EcPoint(const Asn1EcPoint *value, unsigned char **out);
Asn1EcPoint *d2i_Asn1EcPoint(Asn1EcPoint **value, const unsigned char **in, long len);
int Asn1EcPoint_set(Asn1EcPoint *value, int compress, ZkU32 coordLen, const std::uint8_t *x, ZkU32 xLen,
                    const std::uint8_t *y, ZkU32 yLen);

Asn1EncryptedContent *Asn1EncryptedContent_new();
void Asn1EncryptedContent_free(Asn1EncryptedContent *value);
int i2d_Asn1EncryptedContent(const Asn1EncryptedContent *value, unsigned char **out);
Asn1EncryptedContent *d2i_Asn1EncryptedContent(Asn1EncryptedContent **value, const unsigned char **in, long len);
int Asn1EncryptedContent_set(Asn1EncryptedContent *value, ZkLibCtx *ctx, ZkAlgorithmImpl algImpl, void *algInfo,
                             ZkKeyParam keyParam, void *keyInfo, ZkRandomObject *random, const std::uint8_t *data,
                             ZkU32 len);

// Decodes exactly len bytes at der as one value of item into a new value
// (*out, NULL on failure).  Returns 1; 0 when the value cannot be allocated;
// -1 when the bytes do not decode or bytes follow the value.  Leaves
// OpenSSL's error queue as it found it.
int Asn1DecodeExact(const ASN1_ITEM *item, const std::uint8_t *der, ZkU32 len, ASN1_VALUE **out);

// As Asn1DecodeExact, and the bytes must be the value's DER (X.690 10):
// definite lengths in their shortest form, so that the value written back
// is byte for byte what was read.  BER that decodes answers -1.
int Asn1DecodeDer(const ASN1_ITEM *item, const std::uint8_t *der, ZkU32 len, ASN1_VALUE **out);

// EC parameters (ANSI X9.62 ECParameters with a prime field as an INTEGER).
struct Asn1IBEFieldId {
    Asn1ObjectId *oid;
    ASN1_INTEGER *prime;
};
struct Asn1EcCurve {
    Asn1ObjectId *oid;  // OPTIONAL
    ASN1_OCTET_STRING *coeffA;
    ASN1_OCTET_STRING *coeffB;
    ASN1_BIT_STRING *seed;  // OPTIONAL
};
struct Asn1EcParameters {
    ASN1_INTEGER *version;
    Asn1IBEFieldId *fieldId;
    Asn1EcCurve *curve;
    Asn1EcPoint *basePoint;
    ASN1_INTEGER *subprime;
    ASN1_INTEGER *cofactor;  // OPTIONAL
};
DECLARE_ASN1_FUNCTIONS(Asn1IBEFieldId)
DECLARE_ASN1_FUNCTIONS(Asn1EcCurve)
DECLARE_ASN1_FUNCTIONS(Asn1EcParameters)

// AlgorithmIdentifier, SubjectPublicKeyInfo (RFC 5280) and PrivateKeyInfo
// (RFC 5208).  params keeps the complete DER of whatever follows the
// identifier.
struct Asn1AlgorithmId {
    Asn1ObjectId *oid;
    Asn1Encoded *params;  // OPTIONAL
};
struct Asn1SubjectPublicKey {
    Asn1AlgorithmId *algId;
    ASN1_BIT_STRING *encodedKey;
};
struct Asn1PrivateKeyInfo {
    ASN1_INTEGER *version;
    Asn1AlgorithmId *algId;
    ASN1_OCTET_STRING *encodedKey;
    Asn1Encoded *attributes;  // OPTIONAL
};
DECLARE_ASN1_FUNCTIONS(Asn1AlgorithmId)
DECLARE_ASN1_FUNCTIONS(Asn1SubjectPublicKey)
DECLARE_ASN1_FUNCTIONS(Asn1PrivateKeyInfo)

#endif
