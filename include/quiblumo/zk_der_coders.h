/*
 * zk_der_coders.h - the DER coders of the library, one per identifier or
 * identifier family.  Each is a ZkDerCoder (zk_der.h); callers put them in
 * lists and let the generic operations of zk_der.h ask them in turn.
 */
#ifndef QUIBLUMO_ZK_DER_CODERS_H
#define QUIBLUMO_ZK_DER_CODERS_H

#include "zk_der.h"

ZK_EXTERN_C_BEGIN

/* Digests and HMAC (identifiers without a variable part).  Encode writes the
 * AlgorithmIdentifier with NULL parameters; decode builds the digest or HMAC
 * object; they never accept an object for ZkFindDerCoder. */
ZK_EXPORT int ZkDerCoderSHA1(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderSHA224(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderSHA256(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderSHA512(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderMD5(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderHMACwSHA1(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderHMACwMD5(ZkDerCoderInfo *info, void *object, ZkU32 selector);

/* Key-derivation key kinds: encode and match only. */
ZK_EXPORT int ZkDerCoderRUXKDF(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderDUKPTBDK(ZkDerCoderInfo *info, void *object, ZkU32 selector);

/* Block ciphers (NIST AES identifiers, DES-CBC, DES-EDE3-CBC). */
ZK_EXPORT int ZkDerCoderAES128ECB(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAES128CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderPkcs7AES128CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAES128OFB(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAES128CFB(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAES192ECB(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAES192CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderPkcs7AES192CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAES192OFB(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAES192CFB(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAES256ECB(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAES256CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderPkcs7AES256CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAES256OFB(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAES256CFB(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderDESwCBCPad(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoder3DESEDEwCBCPad(ZkDerCoderInfo *info, void *object, ZkU32 selector);

/* Format-preserving ciphers, below the organisation arc: LRFC
 * ({arc}.4.1.1), BRCW (.4.1.2), the prefix cipher (.4.1.3), the long-string
 * cipher EME* (.4.1.4, built by ZkDerCoderAESEMES), FPE choose (.4.1.5),
 * FFX (.4.1.7) and FFX over numbers (.4.1.8); both FFX coders report type
 * 148.  The parameters carry the cipher's variant and initial tweak in DER
 * (ITU-T X.690):
 * NULL (05 00) for variant 0 without a tweak, otherwise
 *   SEQUENCE { BIT STRING 03 02 07 80, present for variant 1 only,
 *              OCTET STRING tweak, present when the tweak is not empty },
 * every length one octet (a tweak of at most 121 octets with the variant
 * bit, 125 without).
 * Encode (800) writes the identifier of the cipher object in the encode
 * form: ZK_ERROR_NON_NULL_ARG (9) for an object argument; ZK_ERROR_NULL_ARG (8) without info or outLen;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) (ZK_ERROR_INVALID_ASSOCIATED_INFO) for no object, an object of
 * another cipher (class, subtype and variant byte compared), or a tweak too long
 * for the parameters; ZK_ERROR_MEMORY (3); ZK_ERROR_BUFFER_TOO_SMALL (22) with the needed length in *outLen.
 * Decode (801, kind ZK_DER_DECODE_ALGORITHM_ID only) replaces the object in
 * the caller's slot with a new cipher of the identifier's variant and tweak,
 * with the ranges packer ZkFPEPackingASCII over the library context's
 * multiple-precision context (one made for the call when it keeps none);
 * the new cipher holds the OpenSSL binding referenced for its life.
 * Absent parameters read as none; ZK_ERROR_INVALID_ENCODING (20) for
 * malformed ones; ZK_ERROR_UNKNOWN_BER (550) for another kind or identifier; ZK_ERROR_NULL_ARG (8) without
 * info, slot or object in it; ZK_ERROR_INVALID_ALG_OBJ (26) for a slot holding something else; the
 * statuses of building the cipher (ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a tweak length the cipher
 * refuses).  On failure the slot keeps its object.
 * Match (803): the type code, ZkKeyParamTripleDES for BRCW and
 * ZkKeyParamAES for the others, no Impl; ZK_ERROR_NON_NULL_ARG (9) for an object argument,
 * ZK_ERROR_NULL_ARG (8) without typeCode or oid, ZK_ERROR_UNKNOWN_BER (550) for another identifier.
 * Accepts (804) and any other selector: ZK_ERROR_UNKNOWN_BER (550).  Every non-zero answer is
 * recorded under the coder's name. */
ZK_EXPORT int ZkDerCoderLRFC(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderBRCW(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderPrefixCipher(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderAESEMES(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderFPEChoose(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderFFX(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderFFXNum(ZkDerCoderInfo *info, void *object, ZkU32 selector);

ZK_EXTERN_C_END

#endif
