// coderlists.h - the library's two built-in coder lists.
//
// The default list is what the Lumo API installs into a library context
// (ZkLibCtxParamDERCoderArray) for every decode that names no list; the key
// list is what the key store hands to ZkKeyParamBer when it rebuilds a
// stored key.  Order matters: a walk stops at the first coder that answers,
// so where two coders share an identifier the earlier one wins.
#ifndef QBR_PROVIDERS_DER_SOURCE_CODERLISTS_H
#define QBR_PROVIDERS_DER_SOURCE_CODERLISTS_H

#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_ibse.h"
#include "quiblumo/zk_pkcs7.h"

// The coders of the PKCS #7 contents still to come go in at their place
// in this order as each is built.  The
// format-preserving cipher coders sit after the digests, FPE choose apart
// from the others behind the key-derivation key coders.  The size follows
// from the entries, so there is no empty slot.
inline constexpr ZkDerCoder CorxDefaultDerCoderList[] = {
    // The identity-based ciphers lead the list.
    ZkDerCoderBBX,
    ZkDerCoderBFType1IBEwSHA256,
    ZkDerCoderBFType1IBE,
    ZkDerCoderBBType1IBE,
    ZkDerCoderSHA1,
    ZkDerCoderECDSAwSHA1,
    ZkDerCoderECDSAwSHA224,
    ZkDerCoderECDSAwSHA256,
    ZkDerCoderHMACwSHA1,
    ZkDerCoderSHA224,
    ZkDerCoderSHA256,
    ZkDerCoderSHA512,
    ZkDerCoderHMACwMD5,
    ZkDerCoderMD5,
    // The identity-bound ciphers, CBC then EMES, each by key size.
    ZkDerCoderIBSEAES128CBC,
    ZkDerCoderIBSEAES192CBC,
    ZkDerCoderIBSEAES256CBC,
    ZkDerCoderIBSEAES128EMES,
    ZkDerCoderIBSEAES192EMES,
    ZkDerCoderIBSEAES256EMES,
    // The format-preserving ciphers but FPE choose.
    ZkDerCoderLRFC,
    ZkDerCoderAESEMES,
    ZkDerCoderBRCW,
    ZkDerCoderPrefixCipher,
    ZkDerCoderFFX,
    ZkDerCoderFFXNum,
    ZkDerCoderRUXKDF,
    ZkDerCoderDUKPTBDK,
    ZkDerCoderFPEChoose,
    ZkDerCoderAES128ECB,
    ZkDerCoderAES192ECB,
    ZkDerCoderAES256ECB,
    // Only the padded CBC coders: the unpadded ones share their identifiers,
    // so a decode through this list always yields the padded form.
    ZkDerCoderPkcs7AES128CBC,
    ZkDerCoderPkcs7AES192CBC,
    ZkDerCoderPkcs7AES256CBC,
    ZkDerCoderAES128OFB,
    ZkDerCoderAES192OFB,
    ZkDerCoderAES256OFB,
    ZkDerCoderAES128CFB,
    ZkDerCoderAES192CFB,
    ZkDerCoderAES256CFB,
    ZkDerCoderDESwCBCPad,
    ZkDerCoder3DESEDEwCBCPad,
    // The identity-based private keys (the wrapped form declines all).
    ZkDerCoderBFType1IBEPrivateKey,
    ZkDerCoderBBType1IBEPrivateKey,
    ZkDerCoderBBWrappedPrivateKey,
    ZkDerCoderBBXPrivateKey,
    ZkDerCoderDSAPrivateKey,
    ZkDerCoderECDSAPublicKey,
    ZkDerCoderECDSAPrivateKey,
    ZkDerCoderDSAPublicKey,
    // The identity-based parameter sets, each form apart.
    ZkDerCoderBFType1IBEParams,
    ZkDerCoderBFType1IBEParamsIETF,
    ZkDerCoderBBType1IBEParams,
    ZkDerCoderBBType1IBEParamsIETF,
    ZkDerCoderBBXParamsIETF,
    ZkDerCoderDSAParams,
    ZkDerCoderDSAwSHA1,
    ZkDerCoderDSAwSHA224,
    ZkDerCoderDSAwSHA256,
    // The PKCS #7 content coders end the list, in the order Data,
    // SignedData, EnvelopedData, DigestedData, EncryptedData (the two
    // others join with their readers).
    ZkDerCoderPkcs7Data,
    ZkDerCoderPkcs7SignedData,
    ZkDerCoderPkcs7DigestedData,
    ZkDerCoderPkcs7EncryptedData,
};

// The coders the key store passes to ZkKeyParamBer when it rebuilds a
// stored key.
inline constexpr ZkDerCoder CorxKeyDerCoderList[] = {
    ZkDerCoderBFType1IBEPrivateKey,
    ZkDerCoderBBXPrivateKey,
    ZkDerCoderBBType1IBEPrivateKey,
    ZkDerCoderBBWrappedPrivateKey,
    ZkDerCoderECDSAPrivateKey,
    ZkDerCoderDSAPrivateKey,
    ZkDerCoderECDSAPublicKey,
    ZkDerCoderDSAPublicKey,
};

// The lists as the records of zk_der.h carry them.  The walkers only read
// the entries (the records' array type is not const).  The empty key list
// has count 0 and no array, which every walker reads as "the library
// context's list" (ZK_ERROR_NO_DER_CODERS when the context keeps none).
ZkDerCoderArray CorxDefaultDerCoders();
ZkDerCoderArray CorxKeyDerCoders();

#endif
