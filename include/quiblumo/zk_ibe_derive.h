/*
 * zk_ibe_derive.h - the key-server side of identity-based encryption: a
 * district's master secret attached to its public parameters, and the
 * private key of an identity derived from it, for BF type 1 (RFC 5091
 * section 5.3.1 BFextractPriv: s*Q_id), BB type 1 (RFC 5091 section 6.3.1
 * BBextractPriv) and BBX (BB1 over the optimal ate pairings of
 * zq_pairing.h).
 *
 * A master secret is set into a parameter object (zk_parameter.h) that holds
 * the public parameters of the same scheme (zk_ibe.h) and nothing else yet.
 * The object then keeps a copy of the secret in memory that is wiped when
 * released, and a math context of its own, built when the secret is set,
 * outside the library context's IBE cache: the secret is never loaded into a
 * context that the cache shares, never written into a portable cache
 * element, and leaves memory with the object.  A clone of the object
 * (ZkCloneObject) keeps the secret and can derive; the parameters that a
 * derived key keeps hold the public parameters only.
 *
 * Derivation does not change the master-secret object: several threads may
 * derive through one object at the same time, provided none of them changes
 * it (sets, clones or destroys it) meanwhile and no progress callback is
 * installed on it.
 *
 * Failures are recorded in the calling thread's error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_IBE_DERIVE_H
#define QUIBLUMO_ZK_IBE_DERIVE_H

#include "zk_ibe.h"
#include "zk_key.h"
#include "zk_parameter.h"
#include "zk_random.h"
#include "zk_selectors.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* Progress codes (ZkSurrenderProgress.operation) of the derivations; the
 * stage is 1 before the work and 0 after it. */
#define ZK_PROGRESS_BF_KEY_DERIVE  24
#define ZK_PROGRESS_BB_KEY_DERIVE  25
#define ZK_PROGRESS_BBX_KEY_DERIVE 26

/*
 * The master secret of BB1 and BBX: the three integers alpha, beta and gamma
 * of the scheme, unsigned big-endian, each n or n + 1 bytes long (n the byte
 * length of q for BB1, of the group order r for BBX: 28, 32, 48 and 65 bytes
 * for the sizes 2048, 3072, 7680 and 15360).  A value of n + 1 bytes is the
 * same number as its last n bytes when its first byte is zero.
 */
typedef struct ZkBBMasterSecretInfo {
    ZkItem alpha;
    ZkItem beta;
    ZkItem gamma;
} ZkBBMasterSecretInfo;

/*
 * Master-secret parameter functions (ZkParameterParam): selector
 * ZK_SEL_PARAMETER_PARAM_SET (608) sets from the info, ZK_SEL_PARAMETER_PARAM_GET
 * (616) writes a pointer to the object's own record (valid while the object
 * lives and holds the secret; the octets are the secret itself: copy them
 * only into memory that is wiped).  Any other selector: ZK_ERROR_INVALID_TYPE
 * (34).  A NULL object or one that is not a parameter object:
 * ZK_ERROR_INVALID_PARAM_OBJ (29).
 *
 * BF: info is a ZkItem of exactly len(p) bytes; the get answers the stored
 * ZkItem.  ZkParameterParamBFType1IBEMasterSecret checks the secret
 * thoroughly; both forms check that the secret times P is Ppub.
 * BB1: info is a ZkBBMasterSecretInfo; ZkParameterParamBBType1IBEMasterSecret
 * checks that alpha*P = P1, beta*P = P2 and gamma*P = P3;
 * ZkParameterParamBBMasterSecretNoCheck does not.  BBX: info is a
 * ZkBBMasterSecretInfo; ZkParameterParamBBXMasterSecret checks each value is
 * below r.  The BB1 and BBX gets answer a ZkBBMasterSecretInfo whose three
 * values are n + 1 bytes each.
 *
 * Set statuses: ZK_ERROR_INVALID_PARAM_OBJ (29) when the object does not hold
 * public parameters of the scheme (set with the scheme's parameter function,
 * held in the object), or, for BB1 and BBX, already holds a master secret;
 * ZK_ERROR_INVALID_SET (12) for a BF object that already holds one;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) without info, for a BF secret that is
 * not len(p) bytes, or a BB1 or BBX value missing or not n or n + 1 bytes;
 * ZK_ERROR_INVALID_INPUT (17) for a secret that does not belong to the
 * parameters (checked as above); ZK_ERROR_MEMORY (3).  A failed set leaves the
 * object as it was (public parameters, no secret).
 *
 * Get statuses: ZK_ERROR_NULL_ARG (8) without info; ZK_ERROR_GET_INFO_UNAVAILABLE
 * (15) when the object holds no parameters of the scheme or no secret.
 */
ZK_EXPORT int ZkParameterParamBFType1IBEMasterSecret(ZkParameterObject *object, void *info, ZkU32 selector);
ZK_EXPORT int ZkParameterParamBFMasterSecretNoCheck(ZkParameterObject *object, void *info, ZkU32 selector);
ZK_EXPORT int ZkParameterParamBBType1IBEMasterSecret(ZkParameterObject *object, void *info, ZkU32 selector);
ZK_EXPORT int ZkParameterParamBBMasterSecretNoCheck(ZkParameterObject *object, void *info, ZkU32 selector);
ZK_EXPORT int ZkParameterParamBBXMasterSecret(ZkParameterObject *object, void *info, ZkU32 selector);

/*
 * Where a derived key goes when no key object is given: algorithmInfo as
 * below, the caller's buffer and its size (a NULL buffer counts as size 0)
 * and where the length is stored.
 */
typedef struct ZkIBEKeyDeriveOutput {
    void *algorithmInfo;
    unsigned char *buffer;
    ZkU32 size;
    ZkU32 *length;
} ZkIBEKeyDeriveOutput;

/*
 * A derive implementation: derives the private key of the encoded identity
 * (identity, identityLength) from the master secret held in params.  With a
 * key object, info is the algorithm info (NULL for BF and BB1, the
 * ZkBBXAlgorithmInfo of zk_ibe.h for BBX) and the key receives the private
 * key; without one, info is a ZkIBEKeyDeriveOutput.  selector must be
 * ZK_SEL_IBE_KEY_DERIVE (588).  Called through ZkDeriveIBEKey and
 * ZkDeriveIBEKeyData below.
 */
typedef int (*ZkIBEKeyDeriveImpl)(ZkParameterObject *params, ZkKeyObject *key, ZkRandomObject *random,
                                  const unsigned char *identity, ZkU32 identityLength, void *info, ZkU32 selector);

/*
 * The derive implementations.
 *
 * ZkIBEKeyDeriveImplBfType1: BF; the same identity gives the same key on
 * every call; random is not used.  Output without a key object: 2 len(p)
 * bytes, x of the private point then its y (its raw form), each
 * right-aligned in len(p) bytes.  A key object receives a
 * ZkKeyParamBFType1IBEPrivate key with point1 = {0, x, y}.
 *
 * ZkIBEKeyDeriveImplBbType1 (the secret's stored form checked against the
 * parameters once, before the first derivation of an object whose secret was
 * set without checks) and ZkIBEKeyDeriveImplBbNoCheck: BB1; each call draws a
 * fresh exponent from random, else the library context's random object.
 * Output: 4 len(p) bytes, x of D0, y of D0, x of D1, y of D1.  A key object
 * receives a ZkKeyParamBBType1IBEPrivate key.
 *
 * ZkIBEKeyDeriveImplBbx: BBX; info (or the output's algorithmInfo) is the
 * ZkBBXAlgorithmInfo whose digest of the size's slot hashes the identity
 * (SHA-224, SHA-256, SHA-384, SHA-512 for 2048, 3072, 7680, 15360).  Fresh
 * exponent per call as for BB1.  Output: 4w bytes, x1, y1 of K0 and x2, y2
 * of K1, each the octet form of a twist-field element right-aligned in w
 * bytes (w = 56, 64, 195, 324 for the four sizes).  A key object receives a
 * ZkKeyParamBBXPrivate key.
 *
 * Statuses: ZK_ERROR_INVALID_TYPE (34) for another selector;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for info that breaks the rules above
 * (BF and BB1 with algorithm info, BBX without, an output without its length
 * pointer, a BBX info without the size's digest);
 * ZK_ERROR_GET_INFO_UNAVAILABLE (15) when params holds no parameters of the
 * scheme or no master secret; ZK_ERROR_NO_RANDOM_OBJECT (35) and
 * ZK_ERROR_INVALID_RANDOM_OBJ (57) (BB1, BBX); ZK_ERROR_BUFFER_TOO_SMALL (22)
 * with the length stored when the buffer is short (nothing else written); a
 * progress callback's non-zero answer; ZK_ERROR_MEMORY (3).  After a failure
 * the key object holds no key and nothing is written into the buffer.
 */
ZK_EXPORT int ZkIBEKeyDeriveImplBfType1(ZkParameterObject *params, ZkKeyObject *key, ZkRandomObject *random,
                                        const unsigned char *identity, ZkU32 identityLength, void *info,
                                        ZkU32 selector);
ZK_EXPORT int ZkIBEKeyDeriveImplBbType1(ZkParameterObject *params, ZkKeyObject *key, ZkRandomObject *random,
                                        const unsigned char *identity, ZkU32 identityLength, void *info,
                                        ZkU32 selector);
ZK_EXPORT int ZkIBEKeyDeriveImplBbNoCheck(ZkParameterObject *params, ZkKeyObject *key, ZkRandomObject *random,
                                          const unsigned char *identity, ZkU32 identityLength, void *info,
                                          ZkU32 selector);
ZK_EXPORT int ZkIBEKeyDeriveImplBbx(ZkParameterObject *params, ZkKeyObject *key, ZkRandomObject *random,
                                    const unsigned char *identity, ZkU32 identityLength, void *info,
                                    ZkU32 selector);

/*
 * Derives the private key of an identity into an empty key object (made with
 * ZkKeyImplMpCtx).  impl, params, identity (identityLength > 0) and key must
 * be given, params a parameter object and key a key object:
 * ZK_ERROR_NULL_ARG (8) otherwise; a key object that already holds a key:
 * ZK_ERROR_INVALID_KEY_OBJ (28), before any work.  Then the statuses of the
 * implementation.  The key keeps its own copy of the public parameters
 * (never the master secret), the identity and the private points.
 */
ZK_EXPORT int ZkDeriveIBEKey(ZkIBEKeyDeriveImpl impl, void *algorithmInfo, ZkParameterObject *params,
                             ZkRandomObject *random, const unsigned char *identity, ZkU32 identityLength,
                             ZkKeyObject *key);

/*
 * Derives the private key of an identity as octets (forms above) into
 * output.  impl, params, identity (identityLength > 0) and length must be
 * given and params a parameter object: ZK_ERROR_NULL_ARG (8) otherwise.
 * *length receives the length of the key; a NULL output or a size below it
 * answers ZK_ERROR_BUFFER_TOO_SMALL (22) and writes nothing.  The caller
 * should wipe the key octets when done with them.
 */
ZK_EXPORT int ZkDeriveIBEKeyData(ZkIBEKeyDeriveImpl impl, void *algorithmInfo, ZkParameterObject *params,
                                 ZkRandomObject *random, const unsigned char *identity, ZkU32 identityLength,
                                 unsigned char *output, ZkU32 size, ZkU32 *length);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_IBE_DERIVE_H */
