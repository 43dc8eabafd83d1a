/*
 * zk_block_cipher.h - block ciphers: the block-cipher info, the feedback modes
 * CBC, CFB (1-bit, 8-bit, full block) and OFB of NIST SP 800-38A, PKCS#5
 * padding (RFC 8018 section 6.1.1), AES (FIPS 197), DES and triple DES.
 *
 * A cipher is made with ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAES,
 * &blockCipherInfo, &object); the drivers of zk_algorithm.h run it.
 */
#ifndef QUIBLUMO_ZK_BLOCK_CIPHER_H
#define QUIBLUMO_ZK_BLOCK_CIPHER_H

#include "zk_algorithm.h"
#include "zk_key.h"
#include "zk_random.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* The info of the block ciphers (AES, DES, triple DES).  The feedback and */
/* padding implementations are called as (object, &info, 569) and */
/* (object, &info, 572). */
typedef struct ZkBlockCipherInfo {
    void *cipherInfo;         /* NULL for AES; not read by DES and triple DES */
    ZkAlgorithmParam feedback; /* ZkFeedbackCBC, ZkFeedbackCFB, ZkFeedbackOFB or NULL (ECB) */
    void *feedbackInfo;       /* a ZkFeedbackInfo *, or NULL without feedback */
    ZkAlgorithmParam padding; /* ZkPaddingPkcs5 or NULL (no padding) */
    void *paddingInfo;        /* NULL for ZkPaddingPkcs5 */
} ZkBlockCipherInfo;

typedef struct ZkFeedbackInfo {
    ZkItem vector;      /* the block length exactly */
    ZkU32 feedbackBits; /* CFB only: 1, 8 or 8 times the block length */
} ZkFeedbackInfo;

ZK_EXPORT int ZkFeedbackCBC(ZkAlgorithmObject *object, void *info, ZkU32 selector);
ZK_EXPORT int ZkFeedbackCFB(ZkAlgorithmObject *object, void *info, ZkU32 selector);
ZK_EXPORT int ZkFeedbackOFB(ZkAlgorithmObject *object, void *info, ZkU32 selector);
ZK_EXPORT int ZkPaddingPkcs5(ZkAlgorithmObject *object, void *info, ZkU32 selector);

/* AES (FIPS 197) over OpenSSL's EVP interface.  Selector 560 builds the */
/* cipher from a ZkBlockCipherInfo *; 567 writes the block length (16) into */
/* the ZkU32 that info points to. */
ZK_EXPORT int ZkAlgorithmImplAES(ZkAlgorithmObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkAlgorithmImplAESOpenSSL(ZkAlgorithmObject **object, void *info, ZkU32 selector);
/* AES keys: 576 sets from a ZkItem * of 16, 24 or 32 bytes; 584 gets the */
/* key's ZkItem * (owned by the key). */
ZK_EXPORT int ZkKeyParamAES(ZkKeyObject *key, void *info, ZkU32 selector);

/* DES (FIPS 46-3) and three-key triple DES in EDE form (NIST SP 800-67 keying option 1, ANSI X9.52), the */
/* library's own code; block length 8.  Selector 560 builds the cipher on an empty algorithm object from a */
/* ZkBlockCipherInfo * (its cipherInfo is not read); unlike AES they do not answer the block-length query */
/* 567.  Returns 0; ZK_ERROR_INVALID_TYPE (34) for any other selector, 567 included; ZK_ERROR_NULL_ARG (8) */
/* for an object that is not an algorithm object; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) without info; */
/* ZK_ERROR_INVALID_SET (12) for an object already set up; ZK_ERROR_MEMORY (3); the feedback and padding */
/* failures of ZkFeedback... and ZkPaddingPkcs5 as ZK_ERROR_INVALID_ASSOCIATED_INFO (13).  After a failure */
/* the object is unusable (destroy it).  Init takes keys of type ZK_SYM_KEY_DES or ZK_SYM_KEY_TRIPLE_DES */
/* only (ZK_ERROR_INVALID_KEY_OBJ (28) for any other key or one whose bytes cannot be had). */
ZK_EXPORT int ZkAlgorithmImplDES(ZkAlgorithmObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkAlgorithmImpl3DESEDE(ZkAlgorithmObject **object, void *info, ZkU32 selector);
/* DES keys: 576 sets from a ZkItem * of exactly 8 bytes, triple-DES keys from exactly 24 (K1, K2, K3; a */
/* 16-byte two-key key fails with ZK_ERROR_INVALID_KEY_LENGTH (16)).  The key object keeps its own copy with */
/* every parity bit corrected to odd parity (FIPS 46-3 section 3); parity never changes the cipher, and the */
/* caller's bytes are not touched.  584 writes the key's own ZkItem * (owned by the key, valid while it is */
/* loaded) into the ZkItem * that info points to.  Returns 0; ZK_ERROR_NULL_ARG (8); */
/* ZK_ERROR_INVALID_KEY_OBJ (28) for an object that is not a key; ZK_ERROR_INVALID_TYPE (34) for another */
/* selector; ZK_ERROR_INVALID_SET (12) for a key already loaded; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) */
/* without item or data; ZK_ERROR_INVALID_KEY_LENGTH (16) for a wrong length; ZK_ERROR_MEMORY (3); on a get */
/* ZK_ERROR_GET_INFO_UNAVAILABLE (15) for an empty key and ZK_ERROR_INVALID_GET (14) for a key of another */
/* type.  Nothing changes on failure. */
ZK_EXPORT int ZkKeyParamDES(ZkKeyObject *key, void *info, ZkU32 selector);
ZK_EXPORT int ZkKeyParamTripleDES(ZkKeyObject *key, void *info, ZkU32 selector);

/* Runs one bit (the lowest bit of bit) through an object set up with 1-bit */
/* CFB between Init and Final; *result receives 0 or 1. */
ZK_EXPORT int ZkProcessCFBOneBit(ZkAlgorithmObject *object, ZkRandomObject *random, ZkU32 bit, ZkU32 *result);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_BLOCK_CIPHER_H */
