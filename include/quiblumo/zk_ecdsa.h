/*
 * zk_ecdsa.h - ECDSA keys, key pairs, signatures and their DER coders on the
 * NIST prime curves P-192, P-224 and P-256 (FIPS 186-4 section 6 and
 * appendix D.1.2; SEC 2 secp192r1, secp224r1, secp256r1).
 *
 * A curve is named by a size word: ZK_ECDSA_P192 (1024), ZK_ECDSA_P224
 * (2048), ZK_ECDSA_P256 (3072).  Its coordinate length v (24, 28 or 32
 * bytes) is the byte length of the prime p and of the group order n.
 *
 * Keys live in key objects made with ZkKeyImplMpCtx (they need a
 * multiple-precision context).  A key is loaded once: a second set on a
 * loaded key answers ZK_ERROR_INVALID_SET (12).  Every point that comes from
 * outside is checked: coordinates of at most v bytes and below p, on the
 * curve, not the point at infinity; a private value d must lie in 1..n-1
 * (leading zero bytes are allowed); a point given with d must equal d G.
 * These curves have cofactor 1, so a point that passes lies in the group.
 *
 * Signatures (FIPS 186-4 section 6.4) run through ZkSign and
 * ZkVerifySignature (zk_algorithm.h) with a digest kind of 1 (SHA-1, 20
 * bytes), 224 (SHA-224, 28 bytes) or 256 (SHA-256, 32 bytes); the caller
 * hashes the message.  The first min(v, digest length) bytes of the digest
 * are signed.  Signing needs the digest that goes with the curve (SHA-1 with
 * P-192, SHA-224 with P-224, SHA-256 with P-256); verification takes any of
 * the three with any curve.  A signature that does not verify is answered
 * with status 0 and *verified = 0.
 *
 * Secret scalars (d and the per-signature k) are multiplied with a
 * constant-time Montgomery ladder; k is inverted by the multiple-precision
 * provider's constant-time inversion; random draws and scalars are wiped.
 *
 * Objects have no lock: one thread uses a key or algorithm object at a time;
 * separate objects on one library context run in parallel.
 */
#ifndef QUIBLUMO_ZK_ECDSA_H
#define QUIBLUMO_ZK_ECDSA_H

#include "zk_algorithm.h"
#include "zk_der.h"
#include "zk_key.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

#define ZK_ECDSA_P192 1024
#define ZK_ECDSA_P224 2048
#define ZK_ECDSA_P256 3072

#ifndef ZK_SIGNATURE_FORM_RAW
/* Signature forms (the info of the signature algorithm implementations, a
 * ZkU32): raw r || s, each right-aligned in v bytes; or DER
 * SEQUENCE { INTEGER r, INTEGER s } (RFC 3279 section 2.2.3). */
#define ZK_SIGNATURE_FORM_RAW 1u
#define ZK_SIGNATURE_FORM_DER 2u
#endif

#ifndef ZK_EC_POINT_INFO_DEFINED
#define ZK_EC_POINT_INFO_DEFINED
/* A curve point: flag 1 for the point at infinity (no coordinates), else 0;
 * x and y unsigned big-endian. */
typedef struct ZkECPointInfo {
    ZkU32 flag;
    ZkItem x;
    ZkItem y;
} ZkECPointInfo;
#endif

/* The info of ZkKeyParamECDSAPublic. */
typedef struct ZkECDSAPublicKeyInfo {
    int32_t size; /* ZK_ECDSA_P192, ZK_ECDSA_P224 or ZK_ECDSA_P256 */
    ZkECPointInfo Q;
} ZkECDSAPublicKeyInfo;

/* The info of ZkKeyParamECDSAPrivate: its first two fields are those of
 * ZkECDSAPublicKeyInfo, so it can be read as one. */
typedef struct ZkECDSAPrivateKeyInfo {
    int32_t size;
    ZkECPointInfo Q; /* may be empty on set: Q = d G is computed */
    ZkItem d;        /* on get: minimal big-endian */
} ZkECDSAPrivateKeyInfo;

/*
 * Key parameters (ZkSetKeyParam / ZkGetKeyParam).  Selectors other than
 * 576 and 584 answer ZK_ERROR_INVALID_TYPE (34).
 *
 * ZkKeyParamECDSAPublic: set loads Q, whose x and y must both be given;
 * get answers a pointer to the key's own ZkECDSAPublicKeyInfo (x and y of v
 * bytes each), valid while the key lives; a private key answers its private
 * info.  Set: ZK_ERROR_INVALID_SET (12) for a loaded key;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info, an unknown size, a
 * missing coordinate or a point that fails the checks above;
 * ZK_ERROR_INVALID_KEY_OBJ (28) without a multiple-precision context;
 * ZK_ERROR_MEMORY (3).  Get: ZK_ERROR_GET_INFO_UNAVAILABLE (15) for a key
 * that holds no ECDSA key.  Nothing changes on failure.
 */
ZK_EXPORT int ZkKeyParamECDSAPublic(ZkKeyObject *key, void *info, ZkU32 selector);

/* ZkKeyParamECDSAPrivate: set loads d, and Q when it is given (else
 * computes it); get answers the key's own ZkECDSAPrivateKeyInfo.  Statuses as
 * for the public key; d missing, 0, n or above, or a Q that is not d G, is
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13); a get on a key without its private
 * part is ZK_ERROR_GET_INFO_UNAVAILABLE (15). */
ZK_EXPORT int ZkKeyParamECDSAPrivate(ZkKeyObject *key, void *info, ZkU32 selector);

/* Get only: *out receives a pointer to the loaded ECDSA key's data, whose
 * first 32-bit word is its size word.  ZK_ERROR_INVALID_SET (12) for a set,
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL out pointer,
 * ZK_ERROR_GET_INFO_UNAVAILABLE (15) for anything but a loaded ECDSA key. */
ZK_EXPORT int ZkKeyParamECDSASecuritySize(ZkKeyObject *key, void *out, ZkU32 selector);

/*
 * Key-pair generator for ZkGenerateKeyPair; info points to a size word.
 * d = (c mod (n - 1)) + 1 from a draw c of v + 8 random bytes (FIPS 186-4
 * appendix B.4.1), Q = d G; the pair must then sign and verify (pair-wise
 * test).  The random object is the one given, else the library context's
 * default: ZK_ERROR_NO_RANDOM_OBJECT (35) without either,
 * ZK_ERROR_INVALID_RANDOM_OBJ (57) for something else.  Generator statuses:
 * ZK_ERROR_INVALID_TYPE (34) for a selector other than 576;
 * ZK_ERROR_INVALID_SET (12) for a key that is not empty;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info or an unknown size;
 * ZK_ERROR_INVALID_KEY_OBJ (28) without a multiple-precision context;
 * ZK_ERROR_MEMORY (3).  A failed pair-wise test is ZK_ERROR_UNMATCHED_KEY_PAIR
 * (47).  Progress: operation 257, stages 1, 2 and 0.
 */
ZK_EXPORT int ZkKeyPairGenECDSA(ZkKeyObject *key, void *info, ZkU32 selector, ZkRandomObject *random,
                                ZkKeyObject *privateKey);

/*
 * The ECDSA sign-and-verify implementation for ZkCreateAlgorithmObject;
 * info points to a ZkU32 signature form.  ZK_ERROR_INVALID_TYPE (34) for a
 * selector other than 560; ZK_ERROR_INVALID_SET (12) for an object that has a
 * class; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a missing or unknown form;
 * ZK_ERROR_MEMORY (3).
 *
 * ZkSign: the key must be a loaded ECDSA private key (else
 * ZK_ERROR_INVALID_KEY_OBJ (28)); digest kind other than 1, 224, 256:
 * ZK_ERROR_INVALID_INPUT (17); a digest of another length:
 * ZK_ERROR_INVALID_INPUT_LENGTH (18); a kind that does not go with the curve:
 * ZK_ERROR_INVALID_DIGEST_ALG (93); random object as for key generation (35,
 * 57).  The signature is 2 v bytes (raw) or at most 2 v + 8 (DER, minimal
 * integers).  ZK_ERROR_SIGNATURE_COMPUTATION (48) when 100 draws gave r = 0
 * or s = 0.  Progress: operation 258, stages 1, 2, 3.
 *
 * ZkVerifySignature: the key must be a loaded ECDSA key (28); digest checks
 * as for signing but any of the three kinds goes with any curve.  A raw
 * signature of another length than 2 v is ZK_ERROR_INVALID_INPUT_LENGTH (18);
 * DER that is not SEQUENCE { INTEGER, INTEGER } with short-form lengths,
 * integers of at most v + 1 bytes and nothing behind is
 * ZK_ERROR_INVALID_INPUT (17).  Zero bytes before an integer are accepted.
 * r or s outside 1..n-1 does not verify.  Progress: operation 259, stages 1,
 * 2, 3.
 */
ZK_EXPORT int ZkAlgorithmImplECDSASignVerify(ZkAlgorithmObject **object, void *info, ZkU32 selector);

/*
 * DER coders (zk_der.h).  The signature identifiers ecdsa-with-SHA1,
 * ecdsa-with-SHA224 and ecdsa-with-SHA256 (RFC 5758 section 3.2; parameters
 * absent) decode into a sign-and-verify object bound to that digest (DER
 * signatures).  ZkDerCoderECDSAPublicKey writes SubjectPublicKeyInfo with
 * id-ecPublicKey and a named curve (RFC 5480) and reads it also under
 * 1.2.840.10045.2.2 and with the curve bound to its signature identifier, and the
 * point also inside an OCTET STRING.  ZkDerCoderECDSAPrivateKey writes and
 * reads PrivateKeyInfo (RFC 5208) under the curve's signature identifier
 * with parameters SEQUENCE { curve OID, SEQUENCE { SEQUENCE { signature OID,
 * NULL } } } and private key octets ECPrivateKey { 1, d in v bytes } (RFC
 * 5915 without its optional fields).  Missing algorithm parameters and
 * anything else not understood answer ZK_ERROR_UNKNOWN_BER (550).
 */
ZK_EXPORT int ZkDerCoderECDSAwSHA1(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderECDSAwSHA224(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderECDSAwSHA256(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderECDSAPublicKey(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderECDSAPrivateKey(ZkDerCoderInfo *info, void *object, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_ECDSA_H */
