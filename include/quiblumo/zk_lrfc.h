/*
 * zk_lrfc.h - the LRFC cipher: a format-preserving cipher for small domains,
 * a balanced Feistel network over AES (FIPS 197) with cycle walking.
 *
 * An LRFC object is an algorithm object of the cipher class
 * (ZK_ALG_CLASS_CIPHER, subtype ZK_CIPHER_SUBTYPE_LRFC, variant byte 0x92)
 * made by ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplLRFC, &info, &object).
 * A packer (zk_fpe_packing.h) turns the text of a value into an integer V
 * and the largest value Mx of its domain; LRFC permutes [0, N), N = Mx + 1,
 * and the packer turns the result back into text of the same format.
 *
 * The domain's bit count b (the bit length of Mx) must lie between the
 * minimum (21 by default, lowered to 8 .. 20 with
 * ZkAlgorithmParamAlternateLRFCMin) and 127.  V splits into a high half
 * V >> Q and a low half of Q = ceil(b/2) bits.  Each Feistel round XORs the
 * low-order Q bits of AES_K1(r || other half) into one half, r the round
 * number in the block's first byte and the other half right-aligned in the
 * remaining bytes; there are 128 rounds for b <= 35, 32 for b of 36 .. 39
 * and 8 for b >= 40.  A result at or above N is run through the network
 * again (cycle walking) until it lies below N.  Calling this walk W, with a
 * 16-byte tweak T (read as a big-endian integer):
 *   E(x) = W((W(x) + T) mod N),  D(y) = W^-1((W^-1(y) - T) mod N);
 * without a tweak E = W.
 *
 * K1 is the first k bytes of SHA-256 (FIPS 180-4) over "key11" (5 ASCII
 * bytes), then with variant 1 the bytes 0x00, (L mod 256) and the L bytes of
 * Mx as the packer gave them, then the caller's k-byte AES key (k = 16, 24
 * or 32).  Variant 0 derives K1 once at Init; variant 1 derives it again
 * for each value, since it depends on the value's Mx.
 *
 * Each value runs in one call of ZkEncryptFinal or ZkDecryptFinal after
 * ZkEncryptInit or ZkDecryptInit with an AES key (ZkKeyParamAES); the Update
 * drivers answer ZK_ERROR_INVALID_CALL_ORDER (10).  The tweak given at
 * creation stays until it is replaced between values through
 * ZkAlgorithmParamVector (16 bytes).
 *
 * An LRFC object is used by one thread at a time; objects run in parallel.
 * Failures are recorded in the calling thread's error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_LRFC_H
#define QUIBLUMO_ZK_LRFC_H

#include "zk_algorithm.h"
#include "zk_fpe_packing.h"
#include "zk_mpint.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* The bit counts LRFC takes: the default minimum, the range a lowered
 * minimum may have, and the maximum. */
#define ZK_LRFC_DEFAULT_MIN_BITS 21u
#define ZK_LRFC_LOWEST_MIN_BITS  8u
#define ZK_LRFC_MAX_BITS         127u

/* The info of ZkAlgorithmImplLRFC; copied at creation (the tweak bytes too). */
typedef struct ZkLRFCInfo {
    ZkAlgorithmImpl blockCipherImpl; /* must build AES (subtype 17): ZkAlgorithmImplAES */
    void *blockCipherInfo;           /* cipherInfo of the ZkBlockCipherInfo handed to it; NULL for AES */
    ZkAlgorithmImpl digestImpl;      /* must build SHA-256 (digest id 256): ZkAlgorithmImplSHA256 */
    void *digestInfo;                /* handed to digestImpl */
    ZkFPEPacking packing;            /* the packer, e.g. ZkFPEPackingASCII */
    void *packingInfo;               /* handed to the packing function */
    ZkMpIntCtx *mpCtx;               /* NULL: the library context's default */
    const unsigned char *tweak;      /* initial tweak; NULL: none */
    ZkU32 tweakLength;               /* 0 or 16; read only when tweak is not NULL */
    ZkU32 variant;                   /* 0, or 1 to bind K1 to the domain's largest value */
} ZkLRFCInfo;

/*
 * Builds an LRFC cipher on a fresh algorithm object; selector
 * ZK_SEL_ALGORITHM_PARAM_SET (560) only.  The object holds a reference on
 * the multiple-precision context and owns an inner AES object made with
 * blockCipherImpl (ECB, no padding) and a digest object made with
 * digestImpl.
 * Returns 0; ZK_ERROR_INVALID_TYPE (34) for another selector;
 * ZK_ERROR_NULL_ARG (8) for a NULL object; ZK_ERROR_INVALID_ALG_OBJ (26)
 * for another kind; ZK_ERROR_INVALID_SET (12) when the object already has a
 * class; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info,
 * block-cipher implementation, digest implementation or packing function,
 * no multiple-precision context, a variant other than 0 or 1, an inner
 * cipher that is not AES, a tweak length other than 0 and 16, or a digest
 * that is not SHA-256; ZK_ERROR_MEMORY (3); the status of the inner
 * implementations, of the reference or of the packing function.  After a
 * failure the object has no class context and is unusable (state 255).
 *
 * Per value (ZkEncryptFinal, ZkDecryptFinal):
 * ZK_ERROR_FPE_INPUT_LENGTH_ZERO (76) for an empty domain;
 * ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT (77) for a bit count below the
 * minimum; ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG (78) above 127;
 * ZK_ERROR_INVALID_INPUT (17) for a packed value above Mx;
 * ZK_ERROR_INVALID_IMPL (11) for a packer whose bit count disagrees with
 * its Mx;
 * ZK_ERROR_INVALID_CALL_ORDER (10) from the Update drivers;
 * ZK_ERROR_NO_KEY (19) before an Init; ZK_ERROR_MEMORY (3); ZK_ERROR_GENERAL (1) when
 * OpenSSL's AES fails; the packer's statuses.
 * At Init: ZK_ERROR_INVALID_KEY_LENGTH (16) for a key that is not 16, 24 or
 * 32 bytes; the key object's statuses.
 */
ZK_EXPORT int ZkAlgorithmImplLRFC(ZkAlgorithmObject **object, void *info, ZkU32 selector);

/*
 * The minimum bit count of an LRFC object (or of the LRFC member of an
 * FPE-choose object).  Set (ZK_SEL_ALGORITHM_PARAM_SET, 560): info points to
 * a ZkU32 of 8 .. 20, which becomes the minimum for the object's life.  Get
 * (ZK_SEL_ALGORITHM_PARAM_GET, 564): *(ZkU32 **)info receives a pointer to
 * the object's minimum (valid while the object lives).
 * Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL object; ZK_ERROR_INVALID_OBJ (25) for an object
 * that is not an LRFC or FPE-choose cipher (or an FPE-choose cipher without
 * an LRFC member); ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info or a value outside 8 .. 20 (21, the
 * default, included); ZK_ERROR_INVALID_TYPE (34) for another selector.  The minimum is unchanged
 * on failure.
 */
ZK_EXPORT int ZkAlgorithmParamAlternateLRFCMin(ZkAlgorithmObject *object, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_LRFC_H */
