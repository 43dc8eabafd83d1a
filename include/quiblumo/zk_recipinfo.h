/*
 * zk_recipinfo.h - recipient infos that carry an identity, lists of them and
 * the recipient-info block.
 *
 * A recipient info is one addressee of an identity-based envelope (the
 * RecipientInfo of PKCS #7, RFC 2315 section 10.2): the content-encryption
 * key encrypted with an identity-based scheme (BF, BF with SHA-256, BB1,
 * BBX; zk_ibe.h) under the public key of the recipient's identity, with
 * that identity in place of a certificate issuer:
 *
 *   RecipientInfo ::= SEQUENCE {
 *     version                INTEGER (0),
 *     issuerAndSerialNumber  SEQUENCE {
 *       issuer   SEQUENCE { SET { SEQUENCE {
 *                  OBJECT IDENTIFIER 2.5.4.41 (name),
 *                  PrintableString   Base64 (RFC 4648, padded, one line)
 *                                    of the identity's DER; read also
 *                                    as a UTF8String when the issuer
 *                                    holds no PrintableString } } },
 *       serialNumber INTEGER (1) },
 *     keyEncryptionAlgorithm SEQUENCE { OBJECT IDENTIFIER, NULL },
 *     encryptedKey           OCTET STRING (the scheme's ciphertext) }
 *
 * with the key-encryption identifiers {arc}.1.1.2.1 (BF), .2.6 (BF with
 * SHA-256), .2.5 (BB1) and .2.7 (BBX).  Every length is definite DER in
 * its shortest form.
 *
 * A list holds recipient infos that share one content key.  Encoded as
 * type 1 it is a SEQUENCE OF the recipient infos of its active entries;
 * encoded as type 2 it is the recipient-info block:
 *
 *   RecipientInfoBlock ::= SEQUENCE {
 *     ibcsVersion     INTEGER (the encoding version),
 *     recipientInfos  SEQUENCE OF RecipientInfo,
 *     symAlgId        AlgorithmIdentifier of the content cipher,
 *     keyProtectAlgId AlgorithmIdentifier OPTIONAL (aes128-CBC with IV),
 *     symKey          OCTET STRING }
 *
 * in which symKey is the content key encrypted with AES-128-CBC and PKCS #5
 * padding (RFC 8018 section 6.1.1) under the block key: the first 16 bytes
 * of SHA-1 over the DER of the recipientInfos element followed by the
 * list's secret value.  This library writes a block only under a secret
 * value; blocks that carry the key in the clear (four elements) are still
 * read.  CBC carries no integrity: a wrong secret is caught by the padding
 * and the key length of symAlgId, not by a check value.
 *
 * Outside input is bounded: at most 1,024 recipient infos per list or block
 * (ZK_ERROR_UNSUPPORTED (75) beyond), every element inside its parent
 * (ZK_ERROR_INVALID_ENCODING (20) otherwise).
 *
 * Objects are reference-counted toolkit objects (zk_object.h); the caller
 * owns what it creates and destroys it.  Keys, secret values and decrypted
 * keys are kept in memory that is wiped when freed.  An object or list has
 * no lock: one thread uses it at a time.  Every failure is recorded in the
 * calling thread's error record (zk_error.h), ZK_ERROR_BUFFER_TOO_SMALL (22)
 * never; 22 comes back with the needed length and nothing written.
 */
#ifndef QUIBLUMO_ZK_RECIPINFO_H
#define QUIBLUMO_ZK_RECIPINFO_H

#include "zk_der.h"
#include "zk_identity.h"
#include "zk_identity_list.h"
#include "zk_mpint.h"
#include "zk_random.h"
#include "zk_selectors.h"
#include "zk_surrender.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

struct ZkPolicyCtx;
struct ZkStorageCtx;
struct ZkTransportCtx;

typedef struct ZkRecipientInfoObject ZkRecipientInfoObject;
typedef struct ZkRecipientInfoList ZkRecipientInfoList;

/* Implementations: called once at creation with selector
 * ZK_SEL_RECIP_INFO_PARAM_SET (420) for an object and
 * ZK_SEL_RECIP_INFO_LIST_PARAM_SET (422) for a list. */
typedef int (*ZkRecipientInfoImpl)(ZkRecipientInfoObject **object, void *info, ZkU32 selector);
typedef int (*ZkRecipientInfoListImpl)(ZkRecipientInfoList **list, void *info, ZkU32 selector);

/* Parameter functions: (object, info or out, selector 420/421 or 422/423).
 * A selector other than the kind's two: ZK_ERROR_INVALID_TYPE (34); a set
 * of a get-only parameter ZK_ERROR_INVALID_SET (12); a get of a set-only
 * one ZK_ERROR_INVALID_GET (14).  A failed set changes nothing. */
typedef int (*ZkRecipientInfoParam)(ZkRecipientInfoObject *object, void *info, ZkU32 selector);
typedef int (*ZkRecipientInfoListParam)(ZkRecipientInfoList *list, void *info, ZkU32 selector);

/* ------------------------------------------------------------------------
 * Recipient-info objects.
 */

/* Creates an empty recipient info in *object (required, set to NULL first).
 * impl (may be NULL) runs with info and selector 420; its failure destroys
 * the object and is returned.  Without a multiple-precision context from
 * impl the object takes the library context's: none there gives
 * ZK_ERROR_INVALID_SET (12).  ZK_ERROR_NULL_ARG (8) for a NULL ctx or
 * object; ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_MEMORY (3).  After a
 * failure *object is NULL and nothing is left allocated. */
ZK_EXPORT int ZkCreateRecipientInfoObject(ZkLibCtx *ctx, ZkRecipientInfoImpl impl, void *info,
                                          ZkRecipientInfoObject **object);

/* The implementation: info is a ZkMpIntCtx or NULL for the library
 * context's; the object takes a reference.  ZK_ERROR_INVALID_TYPE (34) for
 * another selector; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for an info that
 * is no multiple-precision context or when none is available. */
ZK_EXPORT int ZkRecipientInfoImplMpCtx(ZkRecipientInfoObject **object, void *info, ZkU32 selector);

/* Releases the caller's reference and sets *object to NULL; the last
 * release frees the identity, the encodings and (wiped) the content key.
 * NULL or a NULL *object: 0.  Another kind: ZK_ERROR_INVALID_RECIP_INFO_OBJ
 * (535), nothing released. */
ZK_EXPORT int ZkDestroyRecipientInfoObject(ZkRecipientInfoObject **object);

/* Runs param(object, info, 420) or param(object, out, 421); a get sets *out
 * to NULL first.  ZK_ERROR_NULL_ARG (8) for a NULL object, param or (get)
 * out; ZK_ERROR_INVALID_RECIP_INFO_OBJ (535) for another kind.  Gets hand
 * out pointers into the object (valid while it lives and the value is not
 * replaced), never new references. */
ZK_EXPORT int ZkSetRecipientInfoParam(ZkRecipientInfoObject *object, ZkRecipientInfoParam param, void *info);
ZK_EXPORT int ZkGetRecipientInfoParam(ZkRecipientInfoObject *object, ZkRecipientInfoParam param, void **out);

/* The identity (ZkIdentityObject).  Set: the object keeps a clone (NULL or
 * another kind: 13; an identity already there: 12).  Get: the object's own
 * identity (15 when none). */
ZK_EXPORT int ZkRecipientInfoParamIdObject(ZkRecipientInfoObject *object, void *info, ZkU32 selector);

/* Set: a ZkEmailValidityInfo; makes the identity (ZkIdentityImplMpCtx over
 * the object's context) with ZkIdentityParam822EmailValidity (12 when an
 * identity exists; the identity parameter's failure is returned).  Get: the
 * identity's ZkEmailValidityInfo (15 without identity). */
ZK_EXPORT int ZkRecipientInfoParam822EmailValidity(ZkRecipientInfoObject *object, void *info, ZkU32 selector);

/* Set only: the key-encryption algorithm, as a ZkDerCoder
 * (ZkRecipientInfoParamIBEAlgorithm) or the address of one
 * (ZkRecipientInfoParamIBEAlgorithmNew): ZkDerCoderBFType1IBE,
 * ZkDerCoderBFType1IBEwSHA256, ZkDerCoderBBType1IBE or ZkDerCoderBBX.  NULL
 * coder: 13; a coder or identifier already set: 12; a coder whose
 * identifier is not of the identity-based group: 13; a coder's own failure
 * as it is. */
ZK_EXPORT int ZkRecipientInfoParamIBEAlgorithm(ZkRecipientInfoObject *object, void *info, ZkU32 selector);
ZK_EXPORT int ZkRecipientInfoParamIBEAlgorithmNew(ZkRecipientInfoObject *object, void *info, ZkU32 selector);

/* Get only: the DER AlgorithmIdentifier of the key-encryption algorithm, as
 * a ZkItem * owned by the object (15 when none). */
ZK_EXPORT int ZkRecipientInfoParamIBEAlgId(ZkRecipientInfoObject *object, void *info, ZkU32 selector);

/* The content key.  Set: a ZkItem with data and a non-zero length (13
 * otherwise), copied into wiping memory; 12 when a key is set.  Get: a
 * ZkItem * owned by the object (15 when none). */
ZK_EXPORT int ZkRecipientInfoParamSymmetricKey(ZkRecipientInfoObject *object, void *info, ZkU32 selector);

/* Set only: a ZkSurrenderCallback (zk_surrender.h), installed on the object
 * and passed on to the IBE cipher of every encryption and decryption, which
 * reports with operation codes 1/2 (BF), 8/9 (BB1) and 10/11 (BBX).  Get:
 * 14; a second installation: ZK_ERROR_INVALID_SURRENDER_SET (54). */
ZK_EXPORT int ZkRecipientInfoParamSurrenderCallback(ZkRecipientInfoObject *object, void *info, ZkU32 selector);

/* Writes the DER recipient info of the object: identity, content key and
 * key-encryption algorithm are required (ZK_ERROR_INVALID_RECIP_INFO_OBJ
 * (535) otherwise).  The identity is encoded with `version` (1, 2, 4 or
 * 255 for the district's default; ZkEncodeIdentity) and its IBE public key
 * built from the district's parameters; policy, storage and transport left
 * NULL are the library context's.  random (or the library context's; none:
 * ZK_ERROR_NO_RANDOM_OBJECT (35)) feeds the encryption.  The result is
 * cached: a second call with the same version (or, for a decoded object,
 * 255 or the identity's own version) hands out the same bytes without a
 * new encryption.  output may be NULL (size 0): *outLength always receives
 * the length; 22 when it does not fit (the cache stays, nothing written).
 * ZK_ERROR_NULL_ARG (8) for NULL object or outLength; ZK_ERROR_GENERAL (1)
 * when the identity's encoding query answers 0; the statuses of identity
 * encoding, key building and the scheme; ZK_ERROR_MEMORY (3).  After a
 * failure other than 22 nothing is written and no new cache is kept. */
ZK_EXPORT int ZkEncodeRecipientInfo(ZkRecipientInfoObject *object, ZkU32 version, struct ZkPolicyCtx *policy,
                                    struct ZkStorageCtx *storage, struct ZkTransportCtx *transport,
                                    ZkRandomObject *random, unsigned char *output, ZkU32 outputSize,
                                    ZkU32 *outLength);

/* Reads one DER recipient info (der, length) into an empty object (one with
 * an identity, encoding, key or coder: 535).  The identity is the Base64
 * text of the first PrintableString met in the issuerAndSerialNumber
 * (headers stepped over, constructed elements entered, primitive contents
 * skipped), or of its first UTF8String when it holds no PrintableString,
 * decoded with the schema
 * decoders (NULL/0: the library context's); *schemaIndex (may be NULL)
 * receives the decoder that took it.  The key-encryption algorithm is named
 * by the DER coders (NULL/0: the library context's); *typeCode (may be
 * NULL) receives its ZK_DER_TYPE_ code, or 0xFFFF when no coder knows it
 * (the object then decodes but cannot be decrypted).  The whole input is
 * kept as the object's encoding (version 0).  ZK_ERROR_NULL_ARG (8) for
 * NULL object or der; ZK_ERROR_INVALID_ENCODING (20) for DER that is no
 * recipient info or an element outside its parent; ZK_ERROR_UNKNOWN_BER
 * (550) when no such string names an identity; the Base64 decoder's and
 * ZkDecodeIdentity's statuses; a keyEncryptionAlgorithm whose own DER does
 * not read (the DER tag reader's ZK_ERROR_INVALID_ENCODING (20) or
 * ZK_ERROR_INVALID_INPUT_LENGTH (18)); ZK_ERROR_MEMORY (3).  After a
 * failure the object is empty again. */
ZK_EXPORT int ZkDecodeRecipientInfo(const unsigned char *der, ZkU32 length, ZkIdentitySchemaDecode *schemaDecoders,
                                    ZkU32 schemaCount, ZkU32 *schemaIndex, ZkDerCoder *coders, ZkU32 coderCount,
                                    ZkU32 *typeCode, ZkRecipientInfoObject *object);

/* Decrypts the content key of a decoded object with the identity's IBE
 * private key, obtained through the key-server client
 * (ZkObtainPrivateKeysAndCert; policy, storage, transport left NULL are the
 * library context's).  An object that holds its key already: 0 at once.
 * ZK_ERROR_NULL_ARG (8); 535 for another kind or an object without
 * identity, encrypted key, algorithm identifier or known coder;
 * ZK_ERROR_INVALID_INPUT (17) for a ciphertext that does not decrypt under
 * the key (too short included); ZK_ERROR_MISMATCHED_KEYS (666) when the
 * object belongs to a list whose content key differs (the decrypted key is
 * discarded); the key-server client's statuses; ZK_ERROR_MEMORY (3).  After
 * a failure the object holds no key. */
ZK_EXPORT int ZkDecryptRecipientInfo(ZkRecipientInfoObject *object, struct ZkPolicyCtx *policy,
                                     struct ZkStorageCtx *storage, struct ZkTransportCtx *transport);

/* ------------------------------------------------------------------------
 * Lists.
 */

/* As ZkCreateRecipientInfoObject, selector 422; the list also makes the
 * identity list that mirrors its entries and their statuses. */
ZK_EXPORT int ZkCreateRecipientInfoList(ZkLibCtx *ctx, ZkRecipientInfoListImpl impl, void *info,
                                        ZkRecipientInfoList **list);
ZK_EXPORT int ZkRecipientInfoListImplMpCtx(ZkRecipientInfoList **list, void *info, ZkU32 selector);

/* As ZkDestroyRecipientInfoObject; another kind: ZK_ERROR_INVALID_RECIP_INFO_LIST
 * (536).  The last release destroys every entry and wipes the secret value
 * and content key. */
ZK_EXPORT int ZkDestroyRecipientInfoList(ZkRecipientInfoList **list);

/* As the object's parameter calls, selectors 422/423; 536 for another kind. */
ZK_EXPORT int ZkSetRecipientInfoListParam(ZkRecipientInfoList *list, ZkRecipientInfoListParam param, void *info);
ZK_EXPORT int ZkGetRecipientInfoListParam(ZkRecipientInfoList *list, ZkRecipientInfoListParam param, void **out);

/* The application's secret that protects the content key of a block.  Set:
 * a ZkItem with data and length (13 otherwise), copied into wiping memory;
 * 12 when set.  Get: ZkItem * owned by the list (15 when none). */
ZK_EXPORT int ZkRecipientInfoListParamSecretValue(ZkRecipientInfoList *list, void *info, ZkU32 selector);

/* The info of ZkRecipientInfoListParamSymmetricAlgorithm. */
typedef struct ZkRecipientInfoSymAlgInfo {
    ZkDerCoder *coders;       /* NULL or count 0: the library context's */
    ZkU32 count;
    const unsigned char *ber; /* the content cipher's AlgorithmIdentifier */
    ZkU32 berLen;
} ZkRecipientInfoSymAlgInfo;

/* Set only: the content algorithm (replaces one held before).  NULL info,
 * identifier or length: 13; an identifier that no coder knows as a
 * symmetric cipher (type codes 102 to 255): 13 (a coder's own failure as
 * it is). */
ZK_EXPORT int ZkRecipientInfoListParamSymmetricAlgorithm(ZkRecipientInfoList *list, void *info, ZkU32 selector);

/* Get only: the content AlgorithmIdentifier and the content key, as
 * ZkItem * owned by the list (15 when none). */
ZK_EXPORT int ZkRecipientInfoListParamSymmetricAlgId(ZkRecipientInfoList *list, void *info, ZkU32 selector);
ZK_EXPORT int ZkRecipientInfoListParamSymmetricKey(ZkRecipientInfoList *list, void *info, ZkU32 selector);

/* Adds a clone of object as an active entry; *index (may be NULL) receives
 * its index.  ZK_ERROR_NULL_ARG (8); 536 for a list of another kind; 535
 * for an object of another kind, without identity, or with neither a
 * content key nor an encrypted key; ZK_ERROR_MISMATCHED_KEYS (666) when
 * list and object hold different content keys; ZK_ERROR_UNSUPPORTED (75)
 * beyond 1,024 entries; ZK_ERROR_MEMORY (3).  A list without key takes the
 * object's.  After a failure the list is as it was. */
ZK_EXPORT int ZkAddRecipientInfoToList(ZkRecipientInfoList *list, ZkRecipientInfoObject *object, ZkU32 *index);

/* *count = active entries, *lastIndex = index of the last active one (0
 * when none).  ZK_ERROR_NULL_ARG (8); 536. */
ZK_EXPORT int ZkGetRecipientInfoListCount(ZkRecipientInfoList *list, ZkU32 *count, ZkU32 *lastIndex);

/* *object = the entry at index, owned by the list (no new reference).
 * ZK_ERROR_NO_ID_AT_INDEX (547) beyond the entries or for an inactive
 * entry; 8; 536. */
ZK_EXPORT int ZkGetRecipientInfoListEntry(ZkRecipientInfoList *list, ZkU32 index, ZkRecipientInfoObject **object);

/* Switches an entry active (1) or inactive (0), in the identity list too.
 * 547 beyond the entries; 13 for a status above 1; 8; 536. */
ZK_EXPORT int ZkSetEntryStatusInRecipientInfoList(ZkRecipientInfoList *list, ZkU32 index, ZkU32 status);

/* Encodes the active entries, each with ZkEncodeRecipientInfo(version, the
 * contexts, random): type 1 as a SEQUENCE OF, type 2 as a recipient-info
 * block, which needs the content algorithm, the content key and the secret
 * value (536 otherwise).  The block's IV comes from random (or the library
 * context's; none: ZK_ERROR_NO_RANDOM_OBJECT (35)).  output may be NULL
 * (size 0); *outLength receives the length; 22 when it does not fit.
 * ZK_ERROR_NULL_ARG (8); 536 for another kind or no active entry;
 * ZK_ERROR_INVALID_INPUT (17) for another type; the entries' statuses.
 * Nothing is written after a failure. */
ZK_EXPORT int ZkEncodeRecipientInfoList(ZkRecipientInfoList *list, ZkU32 type, ZkU32 version,
                                        struct ZkPolicyCtx *policy, struct ZkStorageCtx *storage,
                                        struct ZkTransportCtx *transport, ZkRandomObject *random,
                                        unsigned char *output, ZkU32 outputSize, ZkU32 *outLength);

/* Reads a type-1 SEQUENCE OF recipient infos or a recipient-info block into
 * an empty list (536 when it has entries; 536 for a block when it holds a
 * content algorithm).  Decoders and coders as ZkDecodeRecipientInfo.  A
 * block with keyProtectAlgId needs the list's secret value (536); its key
 * is decrypted under the block key and given to the list and to every
 * entry: ZK_ERROR_INVALID_PAD (21) when it does not unpad or is not of the
 * content algorithm's key length (a wrong secret).  A block without
 * keyProtectAlgId gives its clear key to the list only.  8; 20 for DER that
 * is neither form or an element outside its parent; 75 beyond 1,024
 * recipient infos; the entries' statuses.  After a failure the entries
 * read so far stay in the list; no content key is kept. */
ZK_EXPORT int ZkDecodeRecipientInfoList(const unsigned char *der, ZkU32 length, ZkIdentitySchemaDecode *schemaDecoders,
                                        ZkU32 schemaCount, ZkDerCoder *coders, ZkU32 coderCount,
                                        ZkRecipientInfoList *list);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_RECIPINFO_H */
