/*
 * zk_fpelong.h - the long-string format-preserving cipher ("FPE long"):
 * the wide-block mode EME* (S. Halevi, "EME*: extending EME to handle
 * arbitrary-length messages with associated data", INDOCRYPT 2004; EME2 of
 * IEEE Std 1619.2) with AES (FIPS 197) over a packed value of 128 to 131072
 * bits.
 *
 * An FPE long object is an algorithm object of the cipher class
 * (ZK_ALG_CLASS_CIPHER, subtype ZK_CIPHER_SUBTYPE_FPE_LONG, variant byte
 * 146) made by ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplFPELongEMES,
 * &info, &object) with a ZkLRFCInfo (zk_lrfc.h).  A packer
 * (zk_fpe_packing.h) turns the text of a value into an integer X and the
 * largest value Mx of its domain, of bit length k.  X is encrypted as a
 * k-bit string with EME* and encrypted again while the result exceeds Mx
 * (cycle walking), so every value of [0, Mx] maps to one of [0, Mx] and back.
 *
 * Keys: from the caller's AES key K (16, 24 or 32 bytes) the AES key, the
 * mask L and the tweak key R are the first |K|, 16 and 16 bytes of
 * SHA-256 (FIPS 180-4) of K || "AESKey" || D, K || "ParameterL" || D and
 * K || "ParameterR" || D; D is empty with variant 0 and, with variant 1,
 * the byte 00, the byte length of Mx as 32 bits big-endian and Mx's bytes.
 * The tweak is empty or one 16-byte block: the creation tweak, or one set
 * between values with ZkAlgorithmParamNewTweakVector; each value runs under
 * the tweak the object holds at that moment (none after a clear).
 *
 * Each value runs in one ZkEncryptFinal or ZkDecryptFinal after
 * ZkEncryptInit or ZkDecryptInit; the Update drivers are refused (ZK_ERROR_INVALID_CALL_ORDER (10)).
 * An object is used by one thread at a time; objects run in parallel.
 * Failures are recorded in the calling thread's error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_FPELONG_H
#define QUIBLUMO_ZK_FPELONG_H

#include "zk_algorithm.h"
#include "zk_lrfc.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/*
 * Builds an FPE long cipher on a fresh algorithm object; info is a
 * ZkLRFCInfo (copied; the tweak bytes too); selector
 * ZK_SEL_ALGORITHM_PARAM_SET (560) only.  The block-cipher implementation
 * must build AES with 16-byte blocks and the digest implementation SHA-256;
 * the rounds themselves run on OpenSSL's AES.  The object holds a reference
 * on the multiple-precision context.
 * Returns 0; ZK_ERROR_INVALID_TYPE (34) for another selector;
 * ZK_ERROR_INVALID_SET (12) when the object already has a class;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info, block-cipher or
 * digest implementation or packing function, no multiple-precision context,
 * a variant other than 0 or 1, a cipher that is not AES, a digest that is
 * not SHA-256, or a tweak length other than 0 or 16; ZK_ERROR_MEMORY (3);
 * the statuses of the implementations, of the reference and of the packing
 * function.  After a failure the object has no class context (state 255).
 *
 * Per value: ZK_ERROR_INVALID_KEY_LENGTH (16) at Init for a key that is not
 * 16, 24 or 32 bytes; ZK_ERROR_INVALID_CALL_ORDER (10) for an Update driver
 * or a Final against the initialised direction;
 * ZK_ERROR_INVALID_INPUT_LENGTH (18) for a domain of fewer than 128 or more
 * than 131072 bits; the packer's statuses; ZK_ERROR_MEMORY (3).
 */
ZK_EXPORT int ZkAlgorithmImplFPELongEMES(ZkAlgorithmObject **object, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_FPELONG_H */
