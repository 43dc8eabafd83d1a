/*
 * zk_fpechoose.h - the FPE-choose cipher: the general-purpose
 * format-preserving cipher, which picks per value the member cipher that
 * fits the value's domain.
 *
 * An FPE-choose object is an algorithm object of the cipher class
 * (ZK_ALG_CLASS_CIPHER, subtype ZK_CIPHER_SUBTYPE_FPE_CHOOSE, variant byte
 * 0x92) made by ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplFPEChoose, &info,
 * &object) with a ZkLRFCInfo (zk_lrfc.h).  It owns three member ciphers
 * built from that info, each with its own packer:
 *   - LRFC (zk_lrfc.h), for domains of 21 .. 127 bits (from the minimum set
 *     with ZkAlgorithmParamAlternateLRFCMin, which reaches this member);
 *   - the long-string cipher EME* (zk_fpelong.h), for 128 .. 131072 bits;
 *   - the prefix cipher (zk_prefix.h), for 8 .. 20 bits (1 .. 20 with
 *     ZK_LIBCTX_FLAG_FPE_ALL_BITS).
 * Packing-scheme and range-list parameters set on the choose object reach
 * all three members.
 *
 * Keys: from the caller's AES key K (at most 32 bytes; the members accept
 * 16, 24 or 32) each member's key is the first |K| bytes of SHA-256
 * (FIPS 180-4) over K || label, the labels being the ASCII bytes
 * "LRFCSubkey", "EMESSubkey" and "PrefixCipherSubkey"; each member key
 * carries K's key number.  Tweaks: with a 16-byte tweak T on the choose
 * object (given at creation or set with ZkAlgorithmParamVector), the chosen
 * member runs under the first 16 bytes of SHA-256(T || label), the labels
 * "LRFCSubtweak", "EMESSubtweak" and "PrefixCipherSubtweak"; without a tweak
 * the member runs without one.
 *
 * Each value runs in one ZkEncryptFinal or ZkDecryptFinal after
 * ZkEncryptInit or ZkDecryptInit with an AES key (the object's key
 * parameter is ZkKeyParamAES); the Update drivers answer
 * ZK_ERROR_INVALID_CALL_ORDER (10).  The Final's output-size step offers the
 * value to LRFC; LRFC's ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG (78) moves it to
 * EME*, its ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT (77) to the prefix cipher.
 * The member that took it then runs alone under its own tweak.
 *
 * An FPE-choose object is used by one thread at a time; objects run in
 * parallel.  Failures are recorded in the calling thread's error record
 * (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_FPECHOOSE_H
#define QUIBLUMO_ZK_FPECHOOSE_H

#include "zk_algorithm.h"
#include "zk_lrfc.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/*
 * Builds an FPE-choose cipher on a fresh algorithm object; info is a
 * ZkLRFCInfo (copied; the tweak bytes too); selector
 * ZK_SEL_ALGORITHM_PARAM_SET (560) only.  The object owns its three members
 * and a SHA-256 object; its key parameter is the LRFC member's
 * (ZkKeyParamAES).
 * Returns 0; ZK_ERROR_INVALID_TYPE (34) for another selector;
 * ZK_ERROR_NULL_ARG (8) for a NULL object; ZK_ERROR_INVALID_ALG_OBJ (26)
 * for another kind; ZK_ERROR_INVALID_SET (12) when the object already has a
 * class; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info or
 * block-cipher implementation, and whatever the members refuse of the info;
 * ZK_ERROR_MEMORY (3); the statuses of the member and SHA-256
 * implementations.  After a failure the object has no class context and is
 * unusable (state 255).
 *
 * At Init (ZkEncryptInit, ZkDecryptInit): ZK_ERROR_INVALID_KEY_LENGTH (16)
 * for a key longer than 32 bytes; the members' and the key objects'
 * statuses.
 * Per value: ZK_ERROR_INVALID_CALL_ORDER (10) for a mode other than
 * encryption or decryption; the chosen member's statuses, among them
 * ZK_ERROR_FPE_INPUT_LENGTH_ZERO (76), ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT (77) and
 * ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG (78) when the member chosen refuses the domain too (a domain of at
 * most 7 bits without ZK_LIBCTX_FLAG_FPE_ALL_BITS answers ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT (77)).
 * Key numbers (ZkRetrieveKeyNum): asks the LRFC, EME* and prefix members in
 * that order; ZK_ERROR_INVALID_INPUT_LENGTH (18) when no member can.
 * Random data (the FPE object's random values): a uniform value of the
 * template's domain written in the template's format through the LRFC
 * member's packer; ZK_ERROR_INVALID_OBJ (25) for a NULL random object or
 * one without a generator; ZK_ERROR_NULL_ARG (8) for a NULL or empty
 * template; ZK_ERROR_BUFFER_TOO_SMALL (22) with the length needed.
 */
ZK_EXPORT int ZkAlgorithmImplFPEChoose(ZkAlgorithmObject **object, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_FPECHOOSE_H */
