/*
 * zk_algorithms.h - the toolkit's own digest, MAC, encoder and password
 * derivation implementations.
 *
 * Each ZkAlgorithmImpl below turns a fresh algorithm object (one made by
 * ZkCreateAlgorithmObject, zk_algorithm.h) into a digest (class 1), a MAC
 * (class 3) or an encoder (class 4); the drivers of zk_algorithm.h then run
 * it.  Every implementation runs with (&object, info, 560) and returns:
 *   0 on success;
 *   ZK_ERROR_INVALID_TYPE (34) for a selector other than 560;
 *   ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for an info that is refused;
 *   ZK_ERROR_MEMORY (3) when the class context cannot be allocated.
 * After a failure the object has no class context; when the failure came
 * after the class checks the object is marked unusable (state 255) and no
 * driver accepts it.  Failures are recorded against the object (zk_error.h).
 * The class context, and the secrets in it (keyed HMAC states, buffered
 * input), belongs to the object and is wiped when the object is destroyed.
 */
#ifndef QUIBLUMO_ZK_ALGORITHMS_H
#define QUIBLUMO_ZK_ALGORITHMS_H

#include "zk_algorithm.h"
#include "zk_key.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* ------------------------------------------------------------------------
 * Digests: SHA-1, SHA-224, SHA-256, SHA-384, SHA-512 (FIPS 180-4) and MD5
 * (RFC 1321).  The info must be NULL (else ZK_ERROR_INVALID_ASSOCIATED_INFO (13)), except for
 * ZkAlgorithmImplGeneralSHA1.  An object that is already a MAC answers
 * ZK_ERROR_UNIMPLEMENTED (2), one of any other class ZK_ERROR_INVALID_ALG_OBJ
 * (26).  The digest ids are the ZK_DIGEST_ID_ values of zk_algorithm.h.
 *
 * SHA-256 and SHA-512 take an initial chaining value through
 * ZkAlgorithmParamDigestInitialState: a ZkItem of exactly 32 (SHA-256) or 64
 * (SHA-512) bytes, read as big-endian words (else ZK_ERROR_INVALID_ASSOCIATED_INFO (13)), used from the next
 * ZkDigestInit on by every later Init.  The others answer ZK_ERROR_INVALID_SET (12) to it.
 */
ZK_EXPORT int ZkAlgorithmImplSHA1(ZkAlgorithmObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkAlgorithmImplSHA224(ZkAlgorithmObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkAlgorithmImplSHA256(ZkAlgorithmObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkAlgorithmImplSHA384(ZkAlgorithmObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkAlgorithmImplSHA512(ZkAlgorithmObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkAlgorithmImplMD5(ZkAlgorithmObject **object, void *info, ZkU32 selector);

/* Variants of the general SHA-1. */
#define ZK_SHA1_VARIANT_HASH      180u /* SHA-1 of FIPS 180-4 */
#define ZK_SHA1_VARIANT_G         186u /* the G function of FIPS 186-2 appendix 3.3 */

/* The info of ZkAlgorithmImplGeneralSHA1. */
typedef struct ZkGeneralSHA1Info {
    ZkU32 variant;        /* ZK_SHA1_VARIANT_... */
    ZkItem initialValue;  /* exactly 20 bytes: five big-endian words */
} ZkGeneralSHA1Info;

/* SHA-1 under a caller's initial value, as a hash (variant 180) or as the
 * G function (variant 186: the input since Init, at most one 64-byte block,
 * zero-padded and compressed once, with no length block; more input answers
 * the status of the digest core).  ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info, an initial value
 * that is missing or not 20 bytes, or another variant.  The info is copied. */
ZK_EXPORT int ZkAlgorithmImplGeneralSHA1(ZkAlgorithmObject **object, void *info, ZkU32 selector);

/* ------------------------------------------------------------------------
 * HMAC (RFC 2104) over one of the digests above.
 */
typedef struct ZkHMACInfo {
    ZkAlgorithmImpl digestImpl; /* ZkAlgorithmImplSHA256, say */
    void *digestInfo;           /* its info: NULL but for the general SHA-1 */
} ZkHMACInfo;

/* ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info or digest implementation, or an implementation that
 * does not make one of the toolkit's own padded hashes (a G-function SHA-1,
 * an encoder); the digest implementation's status when it fails.  The MAC
 * length is the digest length.  ZkMACInit takes a key object holding an
 * HMAC key (type ZK_SYM_KEY_HMAC; ZK_ERROR_INVALID_KEY_OBJ (28) for any other or an empty key); keys
 * of any length are used as RFC 2104 section 2 says.  ZkKeyParamSymmetric
 * with this object loads such a key. */
ZK_EXPORT int ZkAlgorithmImplHMAC(ZkAlgorithmObject **object, void *info, ZkU32 selector);

/* The HMAC key parameter.  576: info is a ZkItem whose bytes (any length,
 * data present) are copied into the key as an HMAC key; ZK_ERROR_INVALID_SET (12) for a loaded key,
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL item or data.  584: *(ZkItem **)info receives the key's
 * own item (the key keeps it); ZK_ERROR_INVALID_GET (14) for a key that is not an HMAC key.
 * ZK_ERROR_INVALID_TYPE (34) for another selector. */
ZK_EXPORT int ZkKeyParamHMAC(ZkKeyObject *key, void *info, ZkU32 selector);

/* ------------------------------------------------------------------------
 * Base64 (RFC 4648 section 4; lines as RFC 2045 section 6.8).
 */
typedef struct ZkBase64Info {
    ZkU32 lineLength; /* characters per line: 56 to 76, a multiple of 4 */
    ZkU32 newline;    /* 0 none, 10 LF, 0x0D0A CR LF */
    ZkU32 strict;     /* 1: anything outside the alphabet fails decoding (ZK_ERROR_INVALID_ENCODING (20)); 0: skipped */
} ZkBase64Info;

/* info NULL means 64-character lines, LF, strict.  ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a line length,
 * newline or strict flag outside the values above (checked in that order);
 * ZK_ERROR_INVALID_SET (12) for an object that already has a class.  Every line, the last one
 * too, ends with the newline.  The decoder reads the standard and the
 * URL-safe alphabet (RFC 4648 section 5), skips CR and LF, and decodes
 * concatenated encodings one after the other. */
ZK_EXPORT int ZkAlgorithmImplBase64(ZkAlgorithmObject **object, void *info, ZkU32 selector);

/* ------------------------------------------------------------------------
 * PBKDF2 of PKCS #5 v2.0 (RFC 8018 section 5.2) with HMAC-SHA-1, for
 * ZkDeriveKeyDataFromPassword (zk_key.h).
 */
typedef struct ZkPkcs5v2Info {
    const unsigned char *salt;
    ZkU32 saltLength;           /* not 0 */
    ZkU32 iterations;           /* at least 2 */
    ZkAlgorithmImpl digestImpl; /* must make a SHA-1 (digest id 1) */
    void *digestInfo;           /* its info (NULL for ZkAlgorithmImplSHA1) */
} ZkPkcs5v2Info;

/* Runs with (ctx, request, 929) and fills request->output.  ZK_ERROR_INVALID_SET (12) for another
 * selector; ZK_ERROR_NULL_ARG (8) for a NULL context or request; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for
 * a NULL info, a missing or empty salt, fewer than 2 iterations, no digest implementation or one
 * that does not make SHA-1; the digest implementation's status. */
ZK_EXPORT int ZkPbeImplPkcs5v2(ZkLibCtx *ctx, ZkPBERequest *request, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_ALGORITHMS_H */
