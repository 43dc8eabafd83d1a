/*
 * zk_dsa.h - the Digital Signature Algorithm (FIPS 186-2, with the larger
 * sizes of FIPS 186-3/4) and the prime search under it.
 *
 * Sizes (L bits of p, N bits of q): (1024, 160), (2048, 224), (2048, 256),
 * (3072, 256); in bytes p 128 with q 20, p 256 with q 28 or 32, p 384 with
 * q 32.  Integers travel as ZkItems of unsigned big-endian octets.
 *
 * Domain parameters live in a parameter object (zk_parameter.h), keys in key
 * objects (zk_key.h), signers and verifiers in algorithm objects
 * (zk_algorithm.h).  The caller hashes the message and hands the digest to
 * ZkSign / ZkVerifySignature with its digest id (ZK_DIGEST_ID_SHA1, _SHA224,
 * _SHA256); the first min(|q|, digest length) bytes are signed, as FIPS 186
 * prescribes.
 *
 * Progress callbacks (zk_surrender.h): operation 256 parameter generation,
 * 257 key-pair generation, 258 signing, 259 verification; a non-zero answer
 * stops the operation with that value as its status.
 *
 * None of these objects is locked: one thread uses an object at a time.
 * Failures are recorded in the calling thread's error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_DSA_H
#define QUIBLUMO_ZK_DSA_H

#include "zk_algorithm.h"
#include "zk_der.h"
#include "zk_key.h"
#include "zk_mpint.h"
#include "zk_parameter.h"
#include "zk_random.h"
#include "zk_surrender.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* ------------------------------------------------------------------------
 * Primes.
 */

/*
 * Finds a random prime of exactly bitLength bits into prime.  Candidates are
 * drawn from random (ceil(bitLength/8) bytes), given their top bit (topBits
 * 1) or top two bits (any other value) and bit 0, sieved 1,000 odd
 * candidates at a time by the odd primes up to 547, and tested with `rounds`
 * Miller-Rabin rounds.  incremental non-zero continues each window where
 * the previous one ended instead of drawing a fresh start.  surrender
 * (optional) is called with (progressCode, 0, count) before each window and
 * each tested candidate; its non-zero answer stops the search with that
 * status.  progressCount (optional) gives the starting count and receives
 * the final one.  publicExponent (optional): candidates p with
 * p mod e = 1 are skipped.  Returns 0; ZK_ERROR_INVALID_INPUT_LENGTH (18) for bitLength <= 32;
 * ZK_ERROR_NO_PRIME_FOUND (41) after 101 windows; ZK_ERROR_MEMORY (3); the random object's or the
 * integer operations' status.  prime holds a tested prime only after 0.
 */
ZK_EXPORT int CorxGeneratePrimeRabinMiller(ZkU32 bitLength, ZkU32 topBits, ZkU32 rounds, int incremental,
                                           ZkRandomObject *random, ZkSurrenderCtx *surrender, int progressCode,
                                           ZkU32 *progressCount, ZkMpInt *publicExponent, ZkMpInt *prime);

/*
 * *relativelyPrime = 0 when p mod e = 1 (so that e divides p - 1), else 1.
 * quotient and remainder are the caller's scratch integers.  All integers of
 * mpCtx.  Returns 0; ZK_ERROR_NULL_ARG (8); ZK_ERROR_DIVIDE_BY_ZERO (52) for e = 0; the integer operations' status.
 */
ZK_EXPORT int CorxCheckRelativePrime(ZkMpIntCtx *mpCtx, ZkMpInt *e, ZkMpInt *p, ZkMpInt *quotient,
                                     ZkMpInt *remainder, int *relativelyPrime);

/* ------------------------------------------------------------------------
 * Domain parameters.
 */

typedef struct ZkDSAParamsInfo {
    ZkItem p;
    ZkItem q;
    ZkItem g;
} ZkDSAParamsInfo;

/* Generated parameters: the FIPS 186-2 SEED and counter, and the h that
 * gave g = h^((p-1)/q) mod p. */
typedef struct ZkDSAParamsFipsInfo {
    ZkItem p;
    ZkItem q;
    ZkItem g;
    ZkItem seed;
    ZkItem h;
    ZkU32 counter;
} ZkDSAParamsFipsInfo;

typedef struct ZkDSAParamGenInfo {
    ZkU32 L; /* bits of p */
    ZkU32 N; /* bits of q */
} ZkDSAParamGenInfo;

/*
 * Set (608, info a ZkDSAParamsInfo *) or get (616, *out a ZkDSAParamsInfo *
 * owned by the object) DSA domain parameters.  Set: ZK_ERROR_INVALID_SET (12) when the object
 * holds or prepares parameters; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info, a (p, q)
 * byte-length pair outside the sizes above, or a first byte of p or q
 * without its top bit; g is taken as given.  Get: ZK_ERROR_GET_INFO_UNAVAILABLE (15) for an empty
 * object; ZK_ERROR_INVALID_GET (14) for parameters of another kind.  ZK_ERROR_INVALID_TYPE (34) for another selector.
 */
ZK_EXPORT int ZkParameterParamDSAParams(ZkParameterObject *object, void *info, ZkU32 selector);

/* Get only: *out a ZkDSAParamsFipsInfo * of generated parameters.  ZK_ERROR_INVALID_SET (12) to a
 * set; ZK_ERROR_INVALID_TYPE (34) to another selector; ZK_ERROR_INVALID_GET (14) when the object holds no DSA
 * parameters; ZK_ERROR_GET_INFO_UNAVAILABLE (15) for parameters that were loaded, not generated. */
ZK_EXPORT int ZkParameterParamDSAParamsFips(ZkParameterObject *object, void *info, ZkU32 selector);

/*
 * Generators for ZkGenerateParameters.  ZkParamGenImplDSAPrimeSubprime takes
 * a ZkDSAParamGenInfo *, ZkParamGenImplDSAParams a ZkU32 * L (1024 -> 160,
 * 2048 -> 224, 3072 -> 256).  Generation follows FIPS 186-2 appendix 2.2
 * (SHA-1, offset from 2, counter up to 4095), extended to the larger sizes
 * with SHA-1: candidate p takes floor(L/160)+1 digests of SEED + offset + k
 * and the offset grows by floor(L/N) + 1 per counter.  g = h^((p-1)/q) mod p
 * for h = 2, 3, 4, ... (at most 41 values) until g is not 1 and does not fit
 * 32 bits; the h used is kept.  ZK_ERROR_INVALID_SET (12) for an object that is not empty;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info or another size; ZK_ERROR_INVALID_TYPE (34) for another
 * selector.  The generation itself answers ZK_ERROR_NO_RANDOM_OBJECT (35) without a random object
 * (given or the library context's), ZK_ERROR_INVALID_RANDOM_OBJ (57), ZK_ERROR_NO_PRIME_FOUND (41) when no h gives a
 * g, or the random object's or progress callback's status.
 */
ZK_EXPORT int ZkParamGenImplDSAPrimeSubprime(ZkParameterObject *object, void *info, ZkU32 selector,
                                             ZkRandomObject *random);
ZK_EXPORT int ZkParamGenImplDSAParams(ZkParameterObject *object, void *info, ZkU32 selector,
                                      ZkRandomObject *random);

/* ------------------------------------------------------------------------
 * Keys.
 */

typedef struct ZkDSAPublicKeyInfo {
    ZkItem p;
    ZkItem q;
    ZkItem g;
    ZkItem y;
} ZkDSAPublicKeyInfo;

/* Its first four items are laid out as a ZkDSAPublicKeyInfo. */
typedef struct ZkDSAPrivateKeyInfo {
    ZkItem p;
    ZkItem q;
    ZkItem g;
    ZkItem y; /* may be empty on set: y = g^x mod p is computed when asked */
    ZkItem x;
} ZkDSAPrivateKeyInfo;

/*
 * Key parameters: set (576, info a ZkDSAPublicKeyInfo * / ZkDSAPrivateKeyInfo
 * *) or get (584, *out an info owned by the key).  Set: ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL
 * info, missing p or q or a length pair outside the sizes; ZK_ERROR_INVALID_KEY_OBJ (28) for a key
 * without a multiple-precision context (ZkKeyImplMpCtx); ZK_ERROR_INVALID_SET (12) for a key that is
 * loaded or prepared; ZK_ERROR_NULL_ARG (8) for NULL g, y (public) or x data; ZK_ERROR_INVALID_INPUT_LENGTH (18) for
 * an empty one.  Get: ZK_ERROR_GET_INFO_UNAVAILABLE (15) for a key without that part.  A private key
 * answers the public get too.  ZK_ERROR_INVALID_TYPE (34) for another selector.
 */
ZK_EXPORT int ZkKeyParamDSAPublic(ZkKeyObject *key, void *info, ZkU32 selector);
ZK_EXPORT int ZkKeyParamDSAPrivate(ZkKeyObject *key, void *info, ZkU32 selector);

/*
 * Key-pair generators for ZkGenerateKeyPair (selector 576, else
 * ZK_ERROR_INVALID_TYPE (34)).  ZkKeyPairGenDSA takes a parameter object
 * holding DSA parameters; ZkKeyPairGenDSAAndParams a ZkU32 * L (1024, 2048,
 * 3072) and generates the parameters as ZkParamGenImplDSAParams does.
 * x = (c mod (q - 1)) + 1 from |q| + 8 random bytes c (FIPS 186-4 B.1.1),
 * y = g^x mod p; the pair is then checked by signing and verifying a random
 * digest (ZK_ERROR_UNMATCHED_KEY_PAIR (47) when that fails).  ZK_ERROR_INVALID_SET (12) for a prepared or
 * loaded key; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info, an object without DSA parameters or
 * another size; ZK_ERROR_INVALID_KEY_OBJ (28) for a key without a multiple-precision context.
 */
ZK_EXPORT int ZkKeyPairGenDSA(ZkKeyObject *key, void *info, ZkU32 selector, ZkRandomObject *random,
                              ZkKeyObject *privateKey);
ZK_EXPORT int ZkKeyPairGenDSAAndParams(ZkKeyObject *key, void *info, ZkU32 selector, ZkRandomObject *random,
                                       ZkKeyObject *privateKey);

/* ------------------------------------------------------------------------
 * Signatures.
 */

#ifndef ZK_SIGNATURE_FORM_DEFINED
#define ZK_SIGNATURE_FORM_DEFINED
/* The form of DSA and ECDSA signatures: r || s, each right-aligned in the
 * byte length of the group order (raw), or the DER SEQUENCE { r INTEGER,
 * s INTEGER } of RFC 3279 section 2.2.2. */
typedef ZkU32 ZkSignatureForm;
#define ZK_SIGNATURE_FORM_RAW 1u
#define ZK_SIGNATURE_FORM_DER 2u
#endif

/*
 * Algorithm implementations (selector 560, info a ZkSignatureForm *): a
 * signer, a verifier, or both.  ZK_ERROR_INVALID_TYPE (34) for another selector; ZK_ERROR_INVALID_SET (12) for
 * an object that already has a class; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a missing or unknown
 * form; ZK_ERROR_MEMORY (3).
 *
 * Signing draws |q| + 8 random bytes c per attempt, k = (c mod (q - 1)) + 1,
 * r = (g^k mod p) mod q, s = k^-1 (z + x r) mod q (the exponentiation and
 * the inversion run in time independent of k); ZK_ERROR_SIGNATURE_COMPUTATION (48) after 100
 * attempts without r, s != 0.  The DER form is written minimal and is at
 * most 2 |q| + 8 bytes.  ZK_ERROR_INVALID_INPUT (17) for a digest id other than SHA-1, SHA-224,
 * SHA-256; ZK_ERROR_INVALID_INPUT_LENGTH (18) for a digest of another length than its id;
 * ZK_ERROR_INVALID_KEY_OBJ (28) for a key that is not a DSA key of the needed part;
 * ZK_ERROR_NO_RANDOM_OBJECT (35) / ZK_ERROR_INVALID_RANDOM_OBJ (57) as for generation.
 *
 * Verification answers status 0 with *verified 0 for any signature that
 * does not verify (r or s outside 1..q-1 included); a raw signature of
 * another length than 2 |q| answers ZK_ERROR_INVALID_INPUT_LENGTH (18), a DER signature that
 * is not SEQUENCE { INTEGER, INTEGER } with one-byte lengths and integers
 * of at most |q| + 1 bytes ZK_ERROR_INVALID_INPUT (17).  Integers of a DER signature are read
 * as unsigned numbers (leading zero bytes accepted).
 */
ZK_EXPORT int ZkAlgorithmImplDSASign(ZkAlgorithmObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkAlgorithmImplDSAVerify(ZkAlgorithmObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkAlgorithmImplDSASignVerify(ZkAlgorithmObject **object, void *info, ZkU32 selector);

/* ------------------------------------------------------------------------
 * DER coders (zk_der.h).
 *
 * ZkDerCoderDSAwSHA1, ...SHA224, ...SHA256: the signature identifiers
 * dsa-with-sha1 (1.2.840.10040.4.3, RFC 3279 section 2.2.2), dsa-with-sha224
 * and dsa-with-sha256 (2.16.840.1.101.3.4.3.1 and .2, RFC 5758 section 3.1),
 * parameters absent.  Encode (800) writes the constant identifier:
 * ZK_ERROR_NON_NULL_ARG (9) for an object argument, an object in the form or a missing outLen;
 * ZK_ERROR_BUFFER_TOO_SMALL (22) with the length.  Decode (801, kind 807 only) replaces the object
 * in the caller's slot with a DSA sign-and-verify object (DER signatures)
 * bound to the identifier's digest, which the digest id of ZkSign and
 * ZkVerifySignature then no longer changes; ZkDerCoderDSAwSHA1 also takes
 * id-dsa (1.2.840.10040.4.1).  ZK_ERROR_UNKNOWN_BER (550) for another kind or identifier, no slot or
 * an empty one.  Match (803) reports the type code and the digest Impl.
 *
 * ZkDerCoderDSAParams: Dss-Parms SEQUENCE { p, q, g } of a parameter object
 * (encode 800, decode kind 811 from the ZkBerInfo's BER, match of the
 * library's identifier {arc}.1.3.2.9 with type 48, accepts 804 for DSA
 * parameter objects).  ZK_ERROR_INVALID_PARAM_OBJ (29) to encode another object; ZK_ERROR_GET_INFO_UNAVAILABLE (15) for a
 * read-only object without a stored encoding.
 *
 * ZkDerCoderDSAPublicKey: SubjectPublicKeyInfo { id-dsa with Dss-Parms,
 * BIT STRING { INTEGER y } } (RFC 3279 section 2.3.2); decode kind 808 also
 * reads the form without parameters whose key bits hold SEQUENCE { y, p, q,
 * g }.  ZkDerCoderDSAPrivateKey: PrivateKeyInfo { 0, id-dsa with Dss-Parms,
 * OCTET STRING { INTEGER x } } (RFC 5208); decode kind 809, parameters
 * required.  Match (803) of id-dsa at position 3 (public, type 32818) or 5
 * (private, type 32817); accepts (804) DSA keys with the public or private
 * part.  Encodes write minimal DER; a structure that does not decode
 * answers ZK_ERROR_UNKNOWN_BER (550); the key parameters' statuses are passed on.
 */
ZK_EXPORT int ZkDerCoderDSAwSHA1(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderDSAwSHA224(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderDSAwSHA256(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderDSAParams(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderDSAPublicKey(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderDSAPrivateKey(ZkDerCoderInfo *info, void *object, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_DSA_H */
