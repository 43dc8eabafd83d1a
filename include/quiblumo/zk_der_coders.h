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

ZK_EXTERN_C_END

#endif
