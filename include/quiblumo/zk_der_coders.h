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

/*
 * Identity-based ciphers (zk_ibe.h), below the organisation arc: BF
 * ({arc}.1.1.2.1, type 1; the first BF identifier {arc}.1.1.1 is read and
 * matched too, never written), BB1 (.1.1.2.5, type 2), BF hashing with
 * SHA-256 (.1.1.2.6, type 3) and BBX (.1.1.2.7, type 4), each written as an
 * AlgorithmIdentifier with NULL parameters.
 * Encode (800): ZK_ERROR_NON_NULL_ARG (9) for an object argument or an object
 * in the form; ZK_ERROR_NULL_ARG (8) without info or outLen;
 * ZK_ERROR_BUFFER_TOO_SMALL (22) with the length in *outLen.
 * Decode (801, kind ZK_DER_DECODE_ALGORITHM_ID) replaces the object in the
 * caller's slot with a new cipher object (BF with SHA-256 gets SHA-256 as its
 * digest, BBX the four SHA-2 digests) that holds the OpenSSL binding for its
 * life; the identifier's parameters are not read.  ZK_ERROR_NULL_ARG (8)
 * without info, slot or object in it; ZK_ERROR_INVALID_ALG_OBJ (26) for a slot
 * holding something else; ZK_ERROR_UNKNOWN_BER (550) for another kind or
 * identifier; the statuses of creating the object.  On failure the slot keeps
 * its object.
 * Match (803): the type code, no parameter function, no Impl;
 * ZK_ERROR_NON_NULL_ARG (9) for an object argument, ZK_ERROR_NULL_ARG (8)
 * without typeCode or oid, ZK_ERROR_UNKNOWN_BER (550) for another identifier.
 * Accepts (804) and other selectors: ZK_ERROR_UNKNOWN_BER (550).
 */
ZK_EXPORT int ZkDerCoderBFType1IBE(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderBBType1IBE(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderBFType1IBEwSHA256(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderBBX(ZkDerCoderInfo *info, void *object, ZkU32 selector);

/*
 * Identity-based parameter sets (zk_ibe.h), one coder per form:
 *   ZkDerCoderBFType1IBEParams      BF as { version OPTIONAL, {arc}.1.1.1.1,
 *                                   Ppub, ECParameters }
 *   ZkDerCoderBFType1IBEParamsIETF  BF as { ECParameters, Ppub }
 *   ZkDerCoderBBType1IBEParams      BB1 as { ECParameters, [0] v OPTIONAL,
 *                                   P1, P2, P3 }
 *   ZkDerCoderBBType1IBEParamsIETF  the BB1 structure inside
 *                                   { {arc}.1.2.8.n, OCTET STRING } with
 *                                   n = 2, 3, 4 for len(p) 64, 128, 192
 *   ZkDerCoderBBXParamsIETF         BBX { P1, P3, v OCTET STRING } inside the
 *                                   same wrapper, n = 8 to 11 for the sizes
 *                                   2048, 3072, 7680, 15360
 * ECParameters are those of ANSI X9.62 for y^2 = x^3 + 1 over the prime
 * field (a = 0, b = 1 in len(p) octets, base point P, order q, no cofactor);
 * points are uncompressed, coordinates right-aligned in len(p) octets (BBX:
 * the size's coordinate length).
 * Encode (800): the parameter object in the form.  ZK_ERROR_NON_NULL_ARG (9)
 * for an object argument; ZK_ERROR_NULL_ARG (8) without info, outLen or
 * object; ZK_ERROR_INVALID_PARAM_OBJ (29) for anything but a loaded parameter
 * object of the coder's scheme, or parameters held elsewhere without a fetch
 * callback; ZK_ERROR_GET_INFO_UNAVAILABLE (15) for an object marked read-only
 * that has no stored encoding; ZK_ERROR_INVALID_INPUT (17) for a coordinate
 * longer than its field; ZK_ERROR_UNKNOWN_BER (550) for a prime length or
 * size without an IETF identifier; ZK_ERROR_MEMORY (3);
 * ZK_ERROR_BUFFER_TOO_SMALL (22) with the length in *outLen.  The first
 * encode keeps the structure as the object's stored encoding (the BF slot
 * always holds the first form: the BF IETF coder writes its form afresh);
 * later encodes reuse it, the IETF coders wrapping it anew.
 * Decode (801, kind ZK_DER_DECODE_PARAMETERS): loads an empty parameter
 * object from the ZkBerInfo's bytes, unchecked (ZkParameterParamBFParamsNoCheck,
 * ZkParameterParamBBParamsNoCheck; BBX through ZkParameterParamBBXParams).
 * ZK_ERROR_UNKNOWN_BER (550) for bytes of another form (the next coder may
 * take them); ZK_ERROR_MEMORY (3); the wrapper's header statuses
 * (ZK_ERROR_INVALID_INPUT_LENGTH (18), ZK_ERROR_INVALID_ENCODING (20)); the
 * parameter function's status (the object stays empty).
 * Match (803): {arc}.1.1.1.1 (BF) and {arc}.1.2.8.1 (BF IETF) give 33; both
 * BB1 coders take any {arc}.1.2.8.n: 42 for n = 3, 43 for 4, else 41; the
 * BBX coder 36, 37, 38 for n = 9, 10, 11, else 35.  Statuses as the cipher
 * coders above.
 * Accepts (804): 0 for a parameter object of the coder's scheme, else 550.
 */
ZK_EXPORT int ZkDerCoderBFType1IBEParams(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderBFType1IBEParamsIETF(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderBBType1IBEParams(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderBBType1IBEParamsIETF(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderBBXParamsIETF(ZkDerCoderInfo *info, void *object, ZkU32 selector);

/*
 * Identity-based private keys: a PrivateKeyInfo (RFC 5208) with the
 * algorithm {arc}.1.2.5 (BF, type 32769), {arc}.1.2.7 (BB1, 32776) or
 * {arc}.1.2.10 (BBX, 32782), the parameter set as the algorithm's
 * parameters (BF and BB1: the parameter object's stored encoding; BBX: its
 * IETF form) and the key structure
 *   { version, { format, OCTET STRING private data }, encoded identity }
 * as the private key octets.  Private data: BF 04 || x || y (format
 * {arc}.1.2.1.2), BB1 and BBX x1 || y1 || x2 || y2 (.1.2.1.3, .1.2.1.4),
 * each coordinate right-aligned in t octets: len(p) for BF and BB1; for BBX
 * 56, 64, 195 and 324 at the sizes 2048, 3072, 7680 and 15360.
 * Encode (800): the private key in the form.  ZK_ERROR_NON_NULL_ARG (9) for
 * an object argument; ZK_ERROR_NULL_ARG (8) without info, outLen or key;
 * ZK_ERROR_INVALID_KEY_OBJ (28) for something else; the key function's
 * status for a key of another scheme or without a private part;
 * ZK_ERROR_GET_INFO_UNAVAILABLE (15) for a read-only key without a stored
 * encoding; ZK_ERROR_INVALID_INPUT (17) for a coordinate wider than t or an
 * identity that is not one DER element; ZK_ERROR_MEMORY (3);
 * ZK_ERROR_BUFFER_TOO_SMALL (22) with the length.  The key structure is made
 * once and kept as the key's stored encoding (wiped when the key goes).
 * Decode (801): kind ZK_DER_DECODE_PRIVATE_KEY with the coder's algorithm,
 * or kind ZK_DER_DECODE_IBE_PRIVATE (a bare key structure) with the format
 * BF {arc}.1.2.1.1 (t octets: y alone; t + 1: a compressed x), BB1
 * {arc}.1.2.1.3 or BBX {arc}.1.2.1.4.  The parameters come from the
 * PrivateKeyInfo (more than two octets), else from the district its
 * identity names: read from the ZkKeyBerInfo's store, or downloaded through
 * the ZkKeyBerInfo's transport only (never the library context's, never
 * for a district worked out from an e-mail domain):
 * ZK_ERROR_UNKNOWN_DISTRICT (568) otherwise.  ZK_ERROR_UNKNOWN_BER (550) for
 * another kind, identifier or format, private data of the wrong length, or
 * neither parameters nor identity (the next coder may try);
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for parameters without an identity;
 * the statuses of the parameter coders and the key function.  A failed
 * decode leaves the key as it was.
 * Match (803), accepts (804: a private key of the coder's scheme) and other
 * selectors as the parameter coders.  ZkDerCoderBBWrappedPrivateKey holds the
 * place of a wrapped BB1 key form and answers 550 to everything.
 */
ZK_EXPORT int ZkDerCoderBFType1IBEPrivateKey(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderBBType1IBEPrivateKey(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderBBXPrivateKey(ZkDerCoderInfo *info, void *object, ZkU32 selector);
ZK_EXPORT int ZkDerCoderBBWrappedPrivateKey(ZkDerCoderInfo *info, void *object, ZkU32 selector);

ZK_EXTERN_C_END

#endif
