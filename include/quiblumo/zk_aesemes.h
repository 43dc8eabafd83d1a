/*
 * zk_aesemes.h - AES-EMES: a byte string of 16 bytes or more encrypted as
 * one wide block with EME* (S. Halevi, INDOCRYPT 2004; EME2 of IEEE Std
 * 1619.2) over AES (FIPS 197), with the key derivation of the long-string
 * cipher (zk_fpelong.h, variant 0: AES key, L and R from SHA-256 of the key
 * and the labels "AESKey", "ParameterL", "ParameterR").  The ciphertext has
 * the plaintext's length and every byte of it depends on every plaintext
 * byte.
 *
 * An AES-EMES object is an algorithm object of the cipher class
 * (ZK_ALG_CLASS_CIPHER, subtype ZK_CIPHER_SUBTYPE_AES, variant byte 0x38,
 * or 0x98 with padding) made by ZkCreateAlgorithmObject(ctx,
 * ZkAlgorithmImplAESEMES, &info, &object).  It runs through the ordinary
 * drivers: ZkEncryptInit / ZkDecryptInit with an AES key (ZkKeyParamAES,
 * 16, 24 or 32 bytes), any number of Updates, which write nothing and keep
 * the bytes, then a Final, which transforms the whole message.  It takes no
 * packer.
 *
 * Padding (variant 1): a message of 1 to 15 bytes gets 16 - length bytes of
 * that value (16 bytes in all); a longer message one byte 01.  Decryption
 * checks and strips it.  Without padding messages have 16 bytes or more.
 *
 * The tweak is empty or 16 bytes: the creation tweak, or one set between
 * messages with ZkAlgorithmParamNewTweakVector; each message runs under the
 * tweak the object holds at its Final.
 *
 * An object is used by one thread at a time; objects run in parallel.
 * Failures are recorded in the calling thread's error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_AESEMES_H
#define QUIBLUMO_ZK_AESEMES_H

#include "zk_algorithm.h"
#include "zk_mpint.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* The info of ZkAlgorithmImplAESEMES; copied at creation (the tweak too). */
typedef struct ZkAESEMESInfo {
    const unsigned char *tweak; /* initial tweak; NULL: none */
    ZkU32 tweakLength;          /* 0 or 16; read only when tweak is not NULL */
    ZkU32 variant;              /* 0: no padding; 1: padding */
    ZkMpIntCtx *mpCtx;          /* NULL: the library context's default */
} ZkAESEMESInfo;

/*
 * Builds an AES-EMES cipher on a fresh algorithm object; selector
 * ZK_SEL_ALGORITHM_PARAM_SET (560) only.  The object holds a reference on
 * the multiple-precision context.
 * Returns 0; ZK_ERROR_INVALID_TYPE (34) for another selector;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info, a variant above 1,
 * a tweak length other than 0 or 16, or no multiple-precision context;
 * ZK_ERROR_INVALID_SET (12) when the object already has a class;
 * ZK_ERROR_MEMORY (3); the reference's status.  After a failure the object
 * has no class context.
 *
 * Per message: ZK_ERROR_INVALID_KEY_LENGTH (16) at Init for a key that is
 * not 16, 24 or 32 bytes; ZK_ERROR_INVALID_CALL_ORDER (10) for a call
 * against the initialised direction; ZK_ERROR_INVALID_INPUT_LENGTH (18) at
 * Final for an empty message, fewer than 16 bytes without padding, a
 * ciphertext shorter than 16 bytes or more than 536870910 bytes;
 * ZK_ERROR_INVALID_PAD (21) when the decrypted padding does not check out
 * (nothing of the message is returned then); ZK_ERROR_MEMORY (3).
 */
ZK_EXPORT int ZkAlgorithmImplAESEMES(ZkAlgorithmObject **object, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_AESEMES_H */
