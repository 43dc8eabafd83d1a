/*
 * zk_key.h - key objects and password-based derivation of key bytes.
 *
 * A key of any algorithm lives in a key object (ZkKeyObject): symmetric keys
 * (AES, DES, triple DES, HMAC and the key-derivation keys) and the private
 * and public keys of the public-key schemes.  A key object is created empty,
 * then loaded once by a key parameter function (ZkSetKeyParam) or by one of
 * the generation calls below; a loaded key refuses a second load with
 * ZK_ERROR_INVALID_SET (12).  Algorithm objects take key objects in their
 * Init calls.
 *
 * Key bytes held in the object live in one block of the library context's
 * memory table that is wiped (OPENSSL_cleanse) before it is freed, when the
 * key is cleared or destroyed.  A key object is used by one thread at a time.
 *
 * Failures are recorded in the calling thread's error record (zk_error.h),
 * except those about a missing key or an object of another kind, which name
 * no library context to record into.
 */
#ifndef QUIBLUMO_ZK_KEY_H
#define QUIBLUMO_ZK_KEY_H

#include "zk_mpint.h"
#include "zk_random.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkKeyObject ZkKeyObject;

/* A key implementation: runs on the new key with (&key, info,
 * ZK_SEL_KEY_PARAM_SET (576)). */
typedef int (*ZkKeyImpl)(ZkKeyObject **key, void *info, ZkU32 selector);

/* A key parameter function: (key, info, 576) to set, (key, &out, 584) to
 * get. */
typedef int (*ZkKeyParam)(ZkKeyObject *key, void *info, ZkU32 selector);

/* A key generator: runs with (key, info, 576, random object, privateKey) and
 * installs on the key its type word and the generate callback that then makes
 * the key.  privateKey is NULL for a symmetric key and the key itself for a
 * key pair. */
typedef int (*ZkKeyGenerator)(ZkKeyObject *key, void *info, ZkU32 selector, ZkRandomObject *random,
                              ZkKeyObject *privateKey);

/*
 * The key type word (0 = empty key).
 *
 * Bit 31: the key is held in the object.  Bit 30: the key is held elsewhere
 * and fetched through a callback; bits 26-29 then name the holder (1 or 9).
 * Symmetric keys carry their type in bits 20-25 (a word with any bit of
 * ZK_KEY_SYMMETRIC_MASK is symmetric); a stored symmetric word always has
 * bit 31 as well, e.g. 0x81800000 for an AES key held in the object.
 * Asymmetric keys carry their kind in the low byte, and which halves are
 * present in ZK_KEY_PRIVATE_PART and ZK_KEY_PUBLIC_PART.
 */
#define ZK_KEY_HELD_IN_OBJECT   0x80000000u
#define ZK_KEY_HELD_ELSEWHERE   0x40000000u
#define ZK_KEY_HOLDER_MASK      0x3C000000u
#define ZK_KEY_HOLDER_SHIFT     26
#define ZK_KEY_SYMMETRIC_MASK   0x03000000u
#define ZK_KEY_SYM_TYPE_MASK    0x03F00000u
#define ZK_KEY_KIND_MASK        0x000000FFu
#define ZK_KEY_PRIVATE_PART     0x00001000u
#define ZK_KEY_PUBLIC_PART      0x00002000u

/* Symmetric key types (ZkSymKeyType). */
#define ZK_SYM_KEY_DES          0x01100000u
#define ZK_SYM_KEY_TRIPLE_DES   0x01300000u
#define ZK_SYM_KEY_AES          0x01800000u
#define ZK_SYM_KEY_HMAC         0x02200000u
#define ZK_SYM_KEY_RUX_KDF      0x03100000u
#define ZK_SYM_KEY_DUKPT_BDK    0x03200000u

/* Asymmetric key kinds (ZkKeyKind). */
#define ZK_KEY_KIND_BF          1u  /* Boneh-Franklin type-1 IBE */
#define ZK_KEY_KIND_BB          4u  /* Boneh-Boyen type-1 IBE */
#define ZK_KEY_KIND_BBX         8u
#define ZK_KEY_KIND_DSA         16u
#define ZK_KEY_KIND_ECDSA       64u

/* What ZkKeyParamKeyDetails reports of a key. */
typedef struct ZkKeyDetails {
    ZkU32 algorithm; /* ZK_KEY_ALG_...; 42 for symmetric type 0x02400000,
                        22 and 23 for asymmetric kinds 32 and 48 */
    ZkU32 flags;     /* 0 = not computed yet; else ZK_KEY_DETAILS_... */
    ZkU32 keyClass;  /* ZK_KEY_CLASS_... */
} ZkKeyDetails;

#define ZK_KEY_ALG_BF           1u
#define ZK_KEY_ALG_BB           3u
#define ZK_KEY_ALG_BBX          5u
#define ZK_KEY_ALG_DSA          21u
#define ZK_KEY_ALG_ECDSA        24u
#define ZK_KEY_ALG_DES          32u
#define ZK_KEY_ALG_TRIPLE_DES   33u
#define ZK_KEY_ALG_AES          34u
#define ZK_KEY_ALG_HMAC         41u

#define ZK_KEY_DETAILS_PUBLIC    0x1u
#define ZK_KEY_DETAILS_PRIVATE   0x2u
#define ZK_KEY_DETAILS_SYMMETRIC 0x4u

#define ZK_KEY_CLASS_IN_OBJECT   1u   /* held in the object */
#define ZK_KEY_CLASS_ELSEWHERE   100u /* held elsewhere, holder 1 */
#define ZK_KEY_CLASS_ELSEWHERE_9 101u /* held elsewhere, holder 9 */

/* The info of ZkKeyParamSymmetric. */
typedef struct ZkKeyParamSymmetricInfo {
    ZkObject *algorithm;      /* the algorithm object the key is for */
    const unsigned char *key; /* the key bytes */
    ZkU32 length;
} ZkKeyParamSymmetricInfo;

/*
 * Creates an empty key object in ctx into *key (which must be NULL), e.g.
 * ZkCreateKeyObject(ctx, ZkKeyImplDefault, NULL, &key).  With an
 * implementation, impl runs with (&key, info, 576).  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL
 * out pointer; ZK_ERROR_NON_NULL_ARG (9) when *key is set; ZK_ERROR_INVALID_LIB_CTX (23);
 * ZK_ERROR_MEMORY (3); or the implementation's status.  After a failure *key stays NULL and nothing is
 * left allocated.  The caller owns the key and releases it with
 * ZkDestroyKeyObject.
 */
ZK_EXPORT int ZkCreateKeyObject(ZkLibCtx *ctx, ZkKeyImpl impl, void *info, ZkKeyObject **key);

/* The implementation without settings: 576 with NULL info answers 0; another
 * selector ZK_ERROR_INVALID_TYPE (34); non-NULL info
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13). */
ZK_EXPORT int ZkKeyImplDefault(ZkKeyObject **key, void *info, ZkU32 selector);

/* The implementation for public-key keys: the key holds a reference on the
 * multiple-precision context given as info, or with NULL on the library
 * context's default (ZkLibCtxParamMpCtx).  ZK_ERROR_INVALID_TYPE (34) for a selector other than 576;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) when there is no context or info is not a multiple-precision context;
 * ZK_ERROR_INVALID_SET (12) when the key already holds one; the status of taking the reference. */
ZK_EXPORT int ZkKeyImplMpCtx(ZkKeyObject **key, void *info, ZkU32 selector);

/* Releases the caller's reference and clears *key; the last release clears
 * the key (its bytes are wiped) and frees it.  NULL or a NULL *key answers 0;
 * ZK_ERROR_INVALID_KEY_OBJ (28) for another kind (the pointer is kept). */
ZK_EXPORT int ZkDestroyKeyObject(ZkKeyObject **key);

/* Runs param with (key, info, 576).  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL key or
 * function; ZK_ERROR_INVALID_KEY_OBJ (28) for another kind; ZK_ERROR_INVALID_SET (12) for a read-only key
 * (type-word flag
 * 0x1000); or the function's status. */
ZK_EXPORT int ZkSetKeyParam(ZkKeyObject *key, ZkKeyParam param, void *info);

/* Clears *out, then runs param with (key, out, 584).  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL
 * key, function or out pointer; ZK_ERROR_INVALID_KEY_OBJ (28) for another kind; or the function's
 * status.  What *out receives belongs to the key: valid while the key is
 * neither cleared nor destroyed. */
ZK_EXPORT int ZkGetKeyParam(ZkKeyObject *key, ZkKeyParam param, void **out);

/*
 * Key parameters.  Each answers ZK_ERROR_INVALID_TYPE (34) to a selector
 * other than 576 and 584.
 */

/* Get only (a set answers ZK_ERROR_INVALID_SET (12)).  *out receives a pointer to the key's ZkItem
 * of key bytes.  ZK_ERROR_INVALID_KEY_OBJ (28) for a key that is not symmetric;
 * ZK_ERROR_GET_INFO_UNAVAILABLE (15) for an empty key; ZK_ERROR_INVALID_GET (14) for a key held elsewhere
 * without a fetch callback; or that callback's status. */
ZK_EXPORT int ZkKeyParamSymmetricData(ZkKeyObject *key, void *out, ZkU32 selector);

/* Set only (a get answers ZK_ERROR_INVALID_GET (14)).  info is a ZkKeyParamSymmetricInfo: the bytes
 * are loaded as the key the given algorithm object needs, through that
 * algorithm's key parameter function.  ZK_ERROR_INVALID_SET (12) for a loaded key;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info, algorithm or key bytes, an object that is not an
 * algorithm object, or an algorithm without a key parameter function; or that function's
 * status. */
ZK_EXPORT int ZkKeyParamSymmetric(ZkKeyObject *key, void *info, ZkU32 selector);

/* Set only (a get answers ZK_ERROR_INVALID_GET (14)).  info points to a ZkU32 key number, which must
 * not be 0 (ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for 0 or a NULL pointer).  The number survives a clear. */
ZK_EXPORT int ZkKeyParamKeyNum(ZkKeyObject *key, void *info, ZkU32 selector);

/* Get only (a set answers ZK_ERROR_INVALID_SET (12)).  *out receives a pointer to the key's
 * ZkKeyDetails, computed on the first get after a load and kept until the key
 * is cleared.  ZK_ERROR_GET_INFO_UNAVAILABLE (15) for an empty key, an
 * unknown holder, kind or symmetric type (RUX-KDF and DUKPT-BDK keys have no
 * algorithm code), or an asymmetric key with neither its private nor its
 * public half; the details then stay uncomputed and *out is not set. */
ZK_EXPORT int ZkKeyParamKeyDetails(ZkKeyObject *key, void *out, ZkU32 selector);

/* Installs a progress callback (zk_surrender.h) on the key: info is a
 * ZkSurrenderCallback; set selector 576 only, a get answers ZK_ERROR_INVALID_GET (14). */
ZK_EXPORT int ZkKeyParamSurrenderCallback(ZkKeyObject *key, void *info, ZkU32 selector);

/*
 * Generates a symmetric key into the empty key: generator runs with (key,
 * info, 576, random, NULL) and must leave a type word and a generate
 * callback, which then makes the key.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL key or
 * generator; ZK_ERROR_INVALID_KEY_OBJ (28) for another kind or a key that is not empty;
 * ZK_ERROR_BAD_KEY_GEN (46) when the generator left no type word or no
 * callback; or the generator's or the callback's status.  After a failure the
 * key is empty again.
 */
ZK_EXPORT int ZkGenerateSymmetricKey(ZkKeyGenerator generator, void *info, ZkRandomObject *random,
                                     ZkKeyObject *key);

/*
 * Generates a key pair into two empty keys: generator runs with (privateKey,
 * info, 576, random, privateKey) and must leave a type word and a generate
 * callback on the private key, which then fills both keys.  Returns 0; ZK_ERROR_NULL_ARG (8) for
 * a NULL key or generator; ZK_ERROR_INVALID_PRI_KEY_OBJ (60) /
 * ZK_ERROR_INVALID_PUB_KEY_OBJ (61) for a key of another kind, a key that is
 * not empty, or the same object given twice (ZK_ERROR_INVALID_PUB_KEY_OBJ (61)); ZK_ERROR_BAD_KEY_GEN (46)
 * as above; or the generator's or the callback's status.  After a failure both keys are empty
 * again.
 */
ZK_EXPORT int ZkGenerateKeyPair(ZkKeyGenerator generator, void *info, ZkRandomObject *random,
                                ZkKeyObject *publicKey, ZkKeyObject *privateKey);

/* What ZkDeriveKeyDataFromPassword hands to a derivation implementation. */
typedef struct ZkPBERequest {
    void *info;                    /* the caller's info for the implementation */
    const unsigned char *password;
    ZkU32 passwordLength;
    unsigned char *output;         /* to be filled with exactly outputLength bytes */
    ZkU32 outputLength;
} ZkPBERequest;

/* A password-based derivation implementation (PBKDF2 of RFC 8018, say): runs
 * with (ctx, request, ZK_SEL_PASSWORD_DERIVATION (929)). */
typedef int (*ZkPBEImpl)(ZkLibCtx *ctx, ZkPBERequest *request, ZkU32 selector);

/*
 * Fills output with outputLength bytes derived from the password by impl.
 * Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL context, implementation, password or output, or a
 * length of 0; ZK_ERROR_INVALID_LIB_CTX (23) for something that is not a library context; or the
 * implementation's status, in which case output is wiped.
 */
ZK_EXPORT int ZkDeriveKeyDataFromPassword(ZkLibCtx *ctx, ZkPBEImpl impl, void *info, const unsigned char *password,
                                          ZkU32 passwordLength, unsigned char *output, ZkU32 outputLength);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_KEY_H */
