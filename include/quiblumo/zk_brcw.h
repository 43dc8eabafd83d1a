/*
 * zk_brcw.h - the BRCW cipher: a format-preserving cipher for domains of 47
 * to 64 bits, built on three-key triple DES (EDE, NIST SP 800-67 keying
 * option 1) by cycle walking.
 *
 * A BRCW object is an algorithm object of the cipher class
 * (ZK_ALG_CLASS_CIPHER, subtype ZK_CIPHER_SUBTYPE_BRCW, variant byte 0x13)
 * made by ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBRCW, &info, &object).
 * A packer (zk_fpe_packing.h) turns the text of a value into an integer x
 * and the largest value M of its domain [0, M]; M must have 47 to 64 bits.
 *
 * W, the walk: x is written as one 8-byte big-endian block and encrypted
 * with triple DES; while the result, read back the same way, exceeds M it is
 * encrypted again.  W is a permutation of [0, M] (the cycle of the triple-DES
 * permutation through x, restricted to the domain); W^-1 walks back with
 * triple-DES decryption.  With a tweak T of 8 bytes, t = T (big-endian) mod
 * (M + 1) and
 *     E(x) = W((W(x) + t) mod (M + 1)),
 *     D(y) = W^-1((W^-1(y) - t) mod (M + 1)).
 * Without a tweak E = W.  M = 2^64 - 1 is the whole 64-bit domain: no walk
 * is needed and the tweak is added modulo 2^64.  A walk costs on average
 * 2^64 / (M + 1) block operations: fewer than 2^18 at 47 bits, about 1 at
 * 64 bits.
 *
 * Variant 0 encrypts with the caller's 24-byte triple-DES key.  Variant 1
 * derives the triple-DES key per value from the caller's key K and the
 * domain: the first 24 bytes of SHA-256 (FIPS 180-4) of
 *     0x00 || c || M || K,
 * where M is written big-endian without leading zero bytes (c = 1 .. 8 of
 * them, one byte as a single octet).  The key bytes are kept, wiped on
 * release, between Init and the destruction of the object.
 *
 * Each value runs in one call of ZkEncryptFinal or ZkDecryptFinal after
 * ZkEncryptInit or ZkDecryptInit with a triple-DES key
 * (ZkKeyParamTripleDES, 24 bytes); the output has as many symbols as the
 * input.  Both Inits copy the key's key number into the cipher's FPE
 * context; the encryption Init also copies its second key number.
 *
 * A BRCW object is used by one thread at a time; objects run in parallel.
 * Failures are recorded in the calling thread's error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_BRCW_H
#define QUIBLUMO_ZK_BRCW_H

#include "zk_algorithm.h"
#include "zk_fpe_packing.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* The info of ZkAlgorithmImplBRCW; copied at creation (the tweak bytes
 * too).  The prefix cipher takes a record of the same fields with AES. */
typedef struct ZkBRCWInfo {
    ZkAlgorithmImpl blockCipherImpl; /* must build triple DES EDE (subtype 19, block 8): ZkAlgorithmImpl3DESEDE */
    void *blockCipherInfo;           /* cipherInfo of the ZkBlockCipherInfo handed to it (ECB, no padding) */
    ZkFPEPacking packing;            /* the packer, e.g. ZkFPEPackingASCII */
    void *packingInfo;               /* handed to the packing function */
    const unsigned char *tweak;      /* initial tweak of 8 bytes; NULL: none */
    ZkU32 tweakLength;               /* 0 or 8 */
    ZkU32 variant;                   /* 0: the caller's key; 1: a key derived per domain */
} ZkBRCWInfo;

/*
 * Builds a BRCW cipher on a fresh algorithm object; selector
 * ZK_SEL_ALGORITHM_PARAM_SET (560) only.  The object owns an inner
 * triple-DES object made with blockCipherImpl in ECB mode without padding;
 * its required tweak length is 8.
 * Returns 0; ZK_ERROR_INVALID_TYPE (34) for another selector;
 * ZK_ERROR_NULL_ARG (8) without an object; ZK_ERROR_INVALID_ALG_OBJ (26) for
 * something that is not an algorithm object; ZK_ERROR_INVALID_SET (12) when
 * the object already has a class; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for
 * a NULL info, block-cipher implementation or packing function, a variant
 * other than 0 or 1, an inner cipher that is not triple DES or whose block
 * is not 8 bytes, a tweak length other than 0 or 8, or a NULL tweak with
 * length 8; ZK_ERROR_MEMORY (3); the status of the inner cipher's
 * implementation or of the packing function.  After a failure the object
 * has no class context and is unusable (state 255).
 *
 * Init: variant 0 keys the inner object (its statuses: ZK_ERROR_INVALID_KEY_OBJ (28) for a key that is
 * not a triple-DES key); variant 1 keeps a copy of the key bytes (the status
 * of ZkGetKeyParam with ZkKeyParamTripleDES; ZK_ERROR_MEMORY (3)).
 *
 * Per value (ZkEncryptFinal, ZkDecryptFinal): ZK_ERROR_INVALID_CALL_ORDER
 * (10) from the Update drivers (a value is processed whole, by Final only)
 * and before an Init; ZK_ERROR_FPE_INPUT_LENGTH_ZERO (76) for an empty
 * input; ZK_ERROR_INVALID_INPUT_LENGTH (18) for a domain of fewer than 47 or
 * more than 64 bits; ZK_ERROR_INVALID_INPUT (17) for a value above M;
 * ZK_ERROR_INVALID_IMPL (11) when the packer's lengths contradict
 * themselves; ZK_ERROR_MEMORY (3); the statuses of the packer, SHA-256, the key object and
 * triple DES.  ZK_ERROR_BUFFER_TOO_SMALL (22) (output too small) consumes nothing.
 */
ZK_EXPORT int ZkAlgorithmImplBRCW(ZkAlgorithmObject **object, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_BRCW_H */
