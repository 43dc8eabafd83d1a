/*
 * zk_block_cipher.h - block ciphers: the block-cipher info, the feedback modes
 * CBC, CFB (1-bit, 8-bit, full block) and OFB of NIST SP 800-38A, PKCS#5
 * padding (RFC 8018 section 6.1.1), and AES (FIPS 197).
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

/* The info of ZkAlgorithmImplAES.  The feedback and padding implementations */
/* are called as (object, &info, 569) and (object, &info, 572). */
typedef struct ZkBlockCipherInfo {
    void *cipherInfo;         /* NULL from callers of ZkAlgorithmImplAES */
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

/* DES (FIPS 46-3) and triple DES in EDE form (NIST SP 800-67), the */
/* library's own code.  Selector 560 builds the cipher from a */
/* ZkBlockCipherInfo *; 567 writes the block length (8). */
ZK_EXPORT int ZkAlgorithmImplDES(ZkAlgorithmObject **object, void *info, ZkU32 selector);
ZK_EXPORT int ZkAlgorithmImpl3DESEDE(ZkAlgorithmObject **object, void *info, ZkU32 selector);
/* DES keys: 576 sets from a ZkItem * of 8 bytes, triple-DES keys from 24 */
/* bytes (parity bits are ignored); 584 gets the key's ZkItem *. */
ZK_EXPORT int ZkKeyParamDES(ZkKeyObject *key, void *info, ZkU32 selector);
ZK_EXPORT int ZkKeyParamTripleDES(ZkKeyObject *key, void *info, ZkU32 selector);

/* Runs one bit (the lowest bit of bit) through an object set up with 1-bit */
/* CFB between Init and Final; *result receives 0 or 1. */
ZK_EXPORT int ZkProcessCFBOneBit(ZkAlgorithmObject *object, ZkRandomObject *random, ZkU32 bit, ZkU32 *result);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_BLOCK_CIPHER_H */
