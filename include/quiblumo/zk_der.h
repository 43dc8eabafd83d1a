/*
 * zk_der.h - DER coders: the protocol between the generic DER operations and
 * the coder of each algorithm identifier, key format and parameter format.
 *
 * A coder (ZkDerCoder) knows one object identifier, or a small family of
 * them.  It is asked through one record (ZkDerCoderInfo) and a selector:
 *
 *   ZK_SEL_DER_ENCODE  (800)  write the identifier (with its parameters), or
 *                             the whole key or parameter structure, of the
 *                             object in info->encode;
 *   ZK_SEL_DER_DECODE  (801)  build or fill an object from decoded DER
 *                             (info->decode);
 *   ZK_SEL_DER_MATCH   (803)  say whether an identifier is this coder's and
 *                             what it names (info->match);
 *   ZK_SEL_DER_ACCEPTS (804)  say whether this coder can encode an object.
 *
 * ZK_ERROR_UNKNOWN_BER (550) is a coder's refusal: the request is not its
 * own.  Every walk of a coder list moves on to the next coder on 550 and
 * stops at the first other answer; only ZkFindDerCoder looks for the first 0.
 *
 * Object identifiers travel as their DER content octets (X.690, section
 * 8.19) with a separate length.  AlgorithmIdentifier, SubjectPublicKeyInfo
 * and PrivateKeyInfo are those of RFC 5280 (section 4.1.1.2), RFC 5280
 * (section 4.1.2.7) and RFC 5208 (section 5).
 *
 * Every encode follows the library's output rule: the full length goes into
 * *outLen first; a missing or short buffer answers ZK_ERROR_BUFFER_TOO_SMALL
 * (22) with nothing written, and a second call with a buffer of that length
 * succeeds.
 */
#ifndef QUIBLUMO_ZK_DER_H
#define QUIBLUMO_ZK_DER_H

#include "zk_algorithm.h"
#include "zk_key.h"
#include "zk_parameter.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef union ZkDerCoderInfo ZkDerCoderInfo;

/* The key or parameter function a match names, stored as a generic function
 * pointer: the caller converts it back to ZkKeyParam (zk_key.h) or
 * ZkParameterParam (zk_parameter.h), which the type code tells apart. */
typedef void (*ZkDerParamFunction)(void);

/* A coder: (info, object argument, selector) -> status.  The object
 * argument is NULL for encode and match, the address of the caller's
 * algorithm-object slot for a decode of kind ZK_DER_DECODE_ALGORITHM_ID, the
 * key or parameter object for the other decode kinds, and the object to test
 * for accepts. */
typedef int (*ZkDerCoder)(ZkDerCoderInfo *info, void *object, ZkU32 selector);

/* What a decode request carries (the first word of the decode form). */
#define ZK_DER_DECODE_ALGORITHM_ID   807u /* an Asn1AlgorithmId */
#define ZK_DER_DECODE_PUBLIC_KEY     808u /* an Asn1SubjectPublicKey */
#define ZK_DER_DECODE_PRIVATE_KEY    809u /* an Asn1PrivateKeyInfo */
#define ZK_DER_DECODE_IBE_PRIVATE    810u /* a bare identity-based private key */
#define ZK_DER_DECODE_PARAMETERS     811u /* nothing: the coder reads the caller's BER */
#define ZK_DER_DECODE_PKCS7_CONTENT  812u /* a PKCS #7 content type */

/* The encode form (selector 800). */
typedef struct ZkDerEncodeForm {
    ZkLibCtx *libCtx;   /* library context of the call */
    void *object;       /* object to encode; NULL for fixed identifiers */
    unsigned char *out; /* output, may be NULL to measure */
    ZkU32 outSize;      /* its size (0 when out is NULL) */
    ZkU32 *outLen;      /* receives the length written or needed */
} ZkDerEncodeForm;

/* The decode form (selector 801). */
typedef struct ZkDerDecodeForm {
    ZkU32 kind;         /* ZK_DER_DECODE_... */
    void *decoded;      /* the decoded structure of that kind, or NULL */
    void *berInfo;      /* the caller's ZkBerInfo or ZkKeyBerInfo */
} ZkDerDecodeForm;

/* The match form (selector 803). */
typedef struct ZkDerMatchForm {
    ZkLibCtx *libCtx;          /* its compare function is used */
    const unsigned char *oid;  /* identifier content octets */
    ZkU32 oidLen;
    ZkU32 position;            /* 2 to 5: where the identifier sat in the BER */
    ZkU32 *typeCode;           /* receives ZK_DER_TYPE_... (zk_der_type_codes.h) */
    ZkDerParamFunction *paramFn; /* receives the key or parameter function, or NULL */
    ZkAlgorithmImpl *implFn;   /* receives an Impl that needs no info, or NULL */
} ZkDerMatchForm;

/* One record, three forms, chosen by the selector. */
union ZkDerCoderInfo {
    ZkDerEncodeForm encode;
    ZkDerDecodeForm decode;
    ZkDerMatchForm match;
};

/* A list of coders, asked first to last. */
typedef struct ZkDerCoderArray {
    ZkU32 count;
    ZkDerCoder *coders;
} ZkDerCoderArray;

/* The info of ZkAlgorithmImplAlgId and ZkParameterParamBer. */
typedef struct ZkBerInfo {
    ZkDerCoder *coders;        /* NULL: the library context's list */
    ZkU32 count;               /* 0: the library context's list */
    const unsigned char *ber;  /* required */
    ZkU32 berLen;              /* required, not 0 */
} ZkBerInfo;

/* The info of ZkKeyParamBer: a ZkBerInfo, then the support contexts the
 * identity-based private-key coders use to find a key's public parameters
 * (each may be NULL). */
typedef struct ZkKeyBerInfo {
    ZkBerInfo ber;
    struct ZkPolicyCtx *policy;
    struct ZkStorageCtx *storage;
    struct ZkTransportCtx *transport;
} ZkKeyBerInfo;

ZK_EXTERN_C_END

#endif
