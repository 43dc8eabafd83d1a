/*
 * zk_prefix.h - the prefix cipher: a format-preserving cipher for the
 * smallest domains, after J. Black and P. Rogaway, "Ciphers with Arbitrary
 * Finite Domains" (CT-RSA 2002), section 3 (the prefix cipher).
 *
 * A prefix cipher object is an algorithm object of the cipher class
 * (ZK_ALG_CLASS_CIPHER, subtype ZK_CIPHER_SUBTYPE_PREFIX, variant byte 0x92)
 * made by ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplPrefixCipher, &info,
 * &object).  A packer (zk_fpe_packing.h) turns the text of a value into an
 * integer x and the largest value M of its domain, which must have 8 to 20
 * bits (1 to 20 bits when the library context has ZK_LIBCTX_FLAG_FPE_ALL_BITS).
 *
 * Every value 0..M is encrypted with AES (FIPS 197) as a 16-byte big-endian
 * counter; the values sorted by their 16-byte outputs (unsigned, big-endian)
 * give the permutation pi (pi(i) = rank of AES_K(i)).  With the tweak offset
 * t = (first four bytes of SHA-256(key || tweak), big-endian) mod (M + 1),
 * E(x) = pi((pi(x) + t) mod (M + 1)) and D inverts it.  Variant 1 encrypts
 * with the subkey SHA-256(0x00 || c || M as c big-endian bytes || key),
 * truncated to the key's length, so that each domain has its own AES key;
 * variant 0 with the key itself.
 *
 * Tables cost M + 1 AES blocks and a sort.  When the library context holds a
 * prefix cache (ZkLibCtxParamPrefixCacheCtx, zk_cache.h), objects with the
 * same key and M share one table set; without one each object builds its
 * own.  Each value runs in one ZkEncryptFinal or ZkDecryptFinal after
 * ZkEncryptInit or ZkDecryptInit with an AES key (ZkKeyParamAES, 16, 24 or
 * 32 bytes).  An object is used by one thread at a time; objects, and the
 * shared cache, may be used from many threads at once.  Failures are recorded
 * in the calling thread's error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_PREFIX_H
#define QUIBLUMO_ZK_PREFIX_H

#include "zk_algorithm.h"
#include "zk_brcw.h"
#include "zk_fpe_packing.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* The info of ZkAlgorithmImplPrefixCipher is the BRCW info (zk_brcw.h), read
 * as: blockCipherImpl must build AES with a 16-byte block
 * (ZkAlgorithmImplAES); the tweak, when not NULL, has 16 bytes (tweakLength
 * 0 or 16) and is copied at creation; variant 0 or 1 (1: the AES key is
 * bound to M). */
typedef ZkBRCWInfo ZkPrefixCipherInfo;

/*
 * Builds a prefix cipher on a fresh algorithm object; selector
 * ZK_SEL_ALGORITHM_PARAM_SET (560) only.  The object owns an inner AES object
 * (ECB) and a SHA-256 object.
 * Returns 0; ZK_ERROR_INVALID_TYPE (34) for another selector;
 * ZK_ERROR_INVALID_SET (12) when the object already has a class;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info, block-cipher
 * implementation or packing function, a variant other than 0 or 1, an inner
 * cipher that is not AES with a 16-byte block, or a tweak length other than
 * 0 or 16; ZK_ERROR_MEMORY (3); the statuses of the inner objects'
 * implementations and of the packing function.  After a failure the object
 * has no class context and is unusable.
 *
 * Per value: ZK_ERROR_INVALID_CALL_ORDER (10) for a mode other than a final
 * encryption or decryption (ZkEncryptUpdate, ZkDecryptUpdate);
 * ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT (77) for a domain of at most 7 bits
 * without ZK_LIBCTX_FLAG_FPE_ALL_BITS; ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG
 * (78) above 20 bits; ZK_ERROR_INVALID_INPUT (17) for a value above M or no
 * key; ZK_ERROR_INVALID_KEY_OBJ (28) for a variant-1 object without key
 * bytes; ZK_ERROR_MEMORY (3); the packer's, AES's and SHA-256's statuses.  A failed table build
 * leaves the object without tables; the next value tries again.
 */
ZK_EXPORT int ZkAlgorithmImplPrefixCipher(ZkAlgorithmObject **object, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_PREFIX_H */
