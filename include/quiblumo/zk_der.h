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
 * own.  Every walk of a coder list moves on to the next coder on ZK_ERROR_UNKNOWN_BER (550) and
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

/* ------------------------------------------------------------------------
 * Generic operations over coders and coder lists.
 *
 * A list given as (coders, count) is only read during the call.  Where a
 * list may be left out (coders NULL or count 0) the library context's list
 * is used: the one set with ZkLibCtxParamDERCoderArray (zk_libctx.h).
 */

/* Asks one coder to write the AlgorithmIdentifier of object (selector 800,
 * object in the encode form, object argument NULL).  libCtx, coder and
 * outLen are required (ZK_ERROR_NULL_ARG (8)); libCtx must be a library context
 * (ZK_ERROR_INVALID_LIB_CTX (23)).  out may be NULL to measure: outSize then counts as 0.  Returns the
 * coder's answer:
 * 0 with *outLen bytes written, or ZK_ERROR_BUFFER_TOO_SMALL (22) with the
 * needed length in *outLen and nothing written; the status of taking the
 * OpenSSL reference held for the call.  The caller owns out; nothing is
 * kept. */
ZK_EXPORT int ZkDerEncodeAlgId(ZkLibCtx *libCtx, ZkDerCoder coder, void *object, unsigned char *out, ZkU32 outSize,
                               ZkU32 *outLen);

/* The same as ZkDerEncodeAlgId, for a parameter object's and a key object's
 * coder (the coder writes the whole parameter or key structure). */
ZK_EXPORT int ZkDerEncodeParams(ZkLibCtx *libCtx, ZkDerCoder coder, void *object, unsigned char *out,
                                ZkU32 outSize, ZkU32 *outLen);
ZK_EXPORT int ZkDerEncodeKey(ZkLibCtx *libCtx, ZkDerCoder coder, void *object, unsigned char *out, ZkU32 outSize,
                             ZkU32 *outLen);

/* Finds the first coder of the list that can encode object (selector 804):
 * 0 with its position in *index.  Every other answer, ZK_ERROR_UNKNOWN_BER (550) or not, moves on
 * to the next coder; ZK_ERROR_UNKNOWN_BER (550) when none answers 0.
 * object must be a toolkit object (ZK_ERROR_NULL_ARG (8) for NULL, ZK_ERROR_INVALID_OBJ (25) otherwise);
 * coders NULL, count 0 or index NULL answer ZK_ERROR_NULL_ARG (8) (no library-context list here).  *index is
 * 0 after any failure past the argument checks.  The object keeps the
 * toolkit's OpenSSL binding referenced for its life (attached once). */
ZK_EXPORT int ZkFindDerCoder(void *object, ZkDerCoder *coders, ZkU32 count, ZkU32 *index);

/* Names the algorithm, key or parameter kind of a piece of BER without
 * building anything: the first OBJECT IDENTIFIER in it (SEQUENCEs entered,
 * other elements skipped) goes to each coder with selector 803 while they
 * answer ZK_ERROR_UNKNOWN_BER (550).  The identifier's position field is 3 when it is the third
 * element counted (a SubjectPublicKeyInfo, RFC 5280 section 4.1.2.7), 5 for
 * the fifth (a PrivateKeyInfo, RFC 5208 section 5, whose version INTEGER
 * counts twice) and 4 for the fourth, else 2 (an AlgorithmIdentifier).
 * libCtx, ber and typeCode are required and berLen must not be 0 (ZK_ERROR_NULL_ARG (8));
 * ZK_ERROR_INVALID_LIB_CTX (23) for something that is not a library context; ZK_ERROR_NO_DER_CODERS (614)
 * without a list given or kept by the context.  *typeCode is 0xFFFF
 * (ZK_DER_TYPE_NONE) unless a coder knew the identifier: then 0 and its
 * ZK_DER_TYPE_ code.  ZK_ERROR_UNKNOWN_BER (550) when no coder knows the identifier, when there is
 * none before the BER ends, or when an element runs past the end; the
 * status of the tag reader (ZK_ERROR_INVALID_INPUT_LENGTH (18), ZK_ERROR_INVALID_ENCODING (20)) for a
 * malformed tag or length; the failure of a coder that answered otherwise. */
ZK_EXPORT int ZkGetAlgorithmFromBer(ZkLibCtx *libCtx, const unsigned char *ber, ZkU32 berLen, ZkDerCoder *coders,
                                    ZkU32 count, ZkU32 *typeCode);

/* An algorithm implementation (zk_algorithm.h) whose info is a ZkBerInfo
 * holding a DER AlgorithmIdentifier (RFC 5280, section 4.1.1.2):
 * ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAlgId, &berInfo, &object)
 * yields a ready object of whatever algorithm the identifier names, built by
 * the first coder of the list that knows it (decode kind 807).  That coder
 * replaces the object in the slot with its own, so the object handed out is
 * not the one first allocated.  ZK_ERROR_INVALID_TYPE (34) for a selector other than 560 or an
 * object that already has a class; ZK_ERROR_NULL_ARG (8) for no slot or an empty one;
 * ZK_ERROR_INVALID_ALG_OBJ (26) for something that is not an algorithm object;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) without info, BER or BER length; ZK_ERROR_NO_DER_CODERS (614)
 * without a list; ZK_ERROR_UNKNOWN_BER (550) when the BER is no AlgorithmIdentifier or no coder
 * knows it; ZK_ERROR_MEMORY (3); a coder's failure.  On failure the slot keeps its object
 * with its class byte 0 (ZkCreateAlgorithmObject then destroys it). */
ZK_EXPORT int ZkAlgorithmImplAlgId(ZkAlgorithmObject **object, void *info, ZkU32 selector);

/* A key parameter (zk_key.h) whose info is a ZkKeyBerInfo:
 * ZkSetKeyParam(key, ZkKeyParamBer, &keyBerInfo) loads an empty key object
 * from a DER PrivateKeyInfo (RFC 5208, section 5) or SubjectPublicKeyInfo
 * (RFC 5280, section 4.1.2.7), tried in this order, through the first coder
 * of the list that takes it (decode kind 809 or 808); the key remembers
 * that coder.  ZK_ERROR_INVALID_GET (14) to a get (584); ZK_ERROR_INVALID_TYPE (34) to another selector;
 * ZK_ERROR_NULL_ARG (8) for a NULL key, ZK_ERROR_INVALID_KEY_OBJ (28) for something that is not a key object;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) without info, BER or BER length; ZK_ERROR_INVALID_SET (12) for a
 * key that already holds a key (the BER is not read); ZK_ERROR_NO_DER_CODERS (614) without a list;
 * ZK_ERROR_UNKNOWN_BER (550) when the BER is neither structure or no coder takes it; ZK_ERROR_MEMORY (3);
 * a coder's failure.  On failure the key stays empty, so the call may be repeated with other BER or other
 * coders. */
ZK_EXPORT int ZkKeyParamBer(ZkKeyObject *key, void *info, ZkU32 selector);

/* A parameter-object parameter (zk_parameter.h) whose info is a ZkBerInfo:
 * ZkSetParameterParam(params, ZkParameterParamBer, &berInfo) loads an empty
 * parameter object through the first coder of the list that takes the BER
 * (decode kind 811; the coder reads the BER itself).  ZK_ERROR_INVALID_TYPE (34) to any selector
 * but 608 (a get included) and for an object that already holds
 * parameters; ZK_ERROR_NULL_ARG (8) for a NULL object, ZK_ERROR_INVALID_PARAM_OBJ (29) for something that
 * is not a parameter object; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) without info, BER or BER length;
 * ZK_ERROR_NO_DER_CODERS (614) without a list (also when the context's list is empty);
 * ZK_ERROR_UNKNOWN_BER (550) when no coder takes the BER; a coder's failure.  On failure the object stays
 * empty. */
ZK_EXPORT int ZkParameterParamBer(ZkParameterObject *params, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif
