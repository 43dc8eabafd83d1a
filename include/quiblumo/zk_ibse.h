/*
 * zk_ibse.h - identity-bound symmetric encryption: an AES cipher, CBC with
 * PKCS#5 padding (NIST SP 800-38A, RFC 8018 section 6.1.1) or AES-EMES
 * (zk_aesemes.h), whose key is the symmetric key the key server holds for
 * an application identity (zk_symkey.h).
 *
 * Calling order: ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplIBSE, &info,
 * &object) -> ZkEncryptInitId (or ZkDecryptInitId) -> the generic Update
 * and Final drivers (zk_algorithm.h), which run the inner cipher ->
 * ZkDestroyAlgorithmObject.  ZkEncryptInit and ZkDecryptInit refuse the
 * object (ZK_ERROR_INVALID_ALG_OBJ, 26): its key comes only through the
 * Id calls.  The first Id call obtains the key; later ones use it again.
 *
 * The object keeps its own clone of the identity and a copy of the IV; one
 * thread uses an object at a time.
 */
#ifndef QUIBLUMO_ZK_IBSE_H
#define QUIBLUMO_ZK_IBSE_H

#include "zk_algorithm.h"
#include "zk_der.h"
#include "zk_identity.h"
#include "zk_random.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

struct ZkPolicyCtx;
struct ZkStorageCtx;
struct ZkTransportCtx;

/* Info of ZkAlgorithmImplIBSE. */
typedef struct ZkIBSEInfo {
    ZkIdentityObject *identity; /* an application identity of AES-CBC (21) or AES-EMES (26) */
    const unsigned char *iv;    /* CBC: the 16-byte IV (required); EMES: the initial tweak or NULL */
    ZkU32 ivLength;             /* 0 or 16 */
} ZkIBSEInfo;

/* The implementation (selector 560; any other: ZK_ERROR_INVALID_TYPE, 34).
 * The identity's key size (0: 128; 128, 192 or 256) and algorithm choose
 * the cipher.  ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info, an
 * identity without application fields, another algorithm or key size, an
 * IV length other than 0 or 16, or AES-CBC without an IV (a cipher with an
 * implied IV would repeat ciphertexts); ZK_ERROR_MEMORY (3); the inner
 * cipher's status. */
ZK_EXPORT int ZkAlgorithmImplIBSE(ZkAlgorithmObject **object, void *info, ZkU32 selector);

/* Starts the object for encryption (decryption) under the identity's key,
 * obtained with ZkObtainSymmetricKey (flags 0; NULL contexts and random
 * object: the library context's) on the first call.  ZK_ERROR_NULL_ARG (8)
 * for a NULL object; ZK_ERROR_INVALID_CIPHER_OBJ (63) for an object that is
 * no identity-bound cipher; the key protocol's or the inner cipher's
 * status (the object then stays unstarted). */
ZK_EXPORT int ZkEncryptInitId(ZkAlgorithmObject *object, struct ZkPolicyCtx *policy, struct ZkStorageCtx *storage,
                              struct ZkTransportCtx *transport, ZkRandomObject *random);
ZK_EXPORT int ZkDecryptInitId(ZkAlgorithmObject *object, struct ZkPolicyCtx *policy, struct ZkStorageCtx *storage,
                              struct ZkTransportCtx *transport, ZkRandomObject *random);

/*
 * DER coders (zk_der.h) of the identity-bound ciphers' AlgorithmIdentifiers,
 * one per mode and key size, under the library's private-enterprise arc
 * 1.3.6.1.4.1.3131:
 *
 *   ZkDerCoderIBSEAES128CBC   .5.1.1   ZK_DER_TYPE_IBSE_AES128_CBC
 *   ZkDerCoderIBSEAES192CBC   .5.1.2   ZK_DER_TYPE_IBSE_AES192_CBC
 *   ZkDerCoderIBSEAES256CBC   .5.1.3   ZK_DER_TYPE_IBSE_AES256_CBC
 *   ZkDerCoderIBSEAES128EMES  .5.1.4   ZK_DER_TYPE_IBSE_AES128_EMES
 *   ZkDerCoderIBSEAES192EMES  .5.1.5   ZK_DER_TYPE_IBSE_AES192_EMES
 *   ZkDerCoderIBSEAES256EMES  .5.1.6   ZK_DER_TYPE_IBSE_AES256_EMES
 *
 * Parameters: SEQUENCE { vector OCTET STRING, id UTF8String }: the IV (an
 * empty OCTET STRING for an object without one) and the identity's
 * application-identity text (zk_appid.h).  The default coder list holds all
 * six.
 *
 *   800 encode: ZK_ERROR_NON_NULL_ARG (9) for an object argument;
 *       ZK_ERROR_NULL_ARG (8) without info or outLen;
 *       ZK_ERROR_INVALID_ASSOCIATED_INFO (13) unless the object is an
 *       identity-bound cipher of the coder's mode and key size;
 *       ZK_ERROR_MEMORY (3); ZK_ERROR_BUFFER_TOO_SMALL (22) with *outLen set
 *       for a missing or short buffer (nothing written).
 *   801 decode (kind ZK_DER_DECODE_ALGORITHM_ID only): ZK_ERROR_NULL_ARG (8)
 *       without info, slot or object in the slot; ZK_ERROR_INVALID_ALG_OBJ
 *       (26) for a slot holding something else; ZK_ERROR_UNKNOWN_BER (550)
 *       for another kind or identifier; ZK_ERROR_INVALID_ENCODING (20) or
 *       ZK_ERROR_INVALID_INPUT_LENGTH (18) for malformed parameters (absent
 *       parameters read as none); the identity's and ZkAlgorithmImplIBSE's
 *       statuses (ZK_ERROR_INVALID_ASSOCIATED_INFO (13) without an identity,
 *       or for an AES-CBC identity without a 16-octet IV).  The cipher built
 *       follows the identity's algorithm and key size, not the identifier.
 *       On success the slot's object is destroyed and replaced; on failure
 *       the slot keeps its object.
 *   803 match: ZK_ERROR_NON_NULL_ARG (9) for an object argument;
 *       ZK_ERROR_NULL_ARG (8) without info, typeCode or oid;
 *       ZK_ERROR_UNKNOWN_BER (550) for another identifier; else the type
 *       code, ZkKeyParamAES and no Impl.
 *   804 accepts: 0 for an identity-bound cipher of the coder's mode and key
 *       size, else ZK_ERROR_UNKNOWN_BER (550).
 *   Any other selector: ZK_ERROR_UNKNOWN_BER (550).
 */
ZK_EXPORT int ZkDerCoderIBSEAES128CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderIBSEAES192CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderIBSEAES256CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderIBSEAES128EMES(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderIBSEAES192EMES(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderIBSEAES256EMES(ZkDerCoderInfo *info, void *object, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_IBSE_H */
