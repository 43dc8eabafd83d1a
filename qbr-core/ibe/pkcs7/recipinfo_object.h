// recipinfo_object.h - the layouts of recipient-info objects and lists and
// the internal calls that the EnvelopedData writer and reader and the
// recipient-info files share.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/object.h"
#include "qbr-core/ibe/pkcs7/recipinfo.h"
#include "qbr-core/ibe/pkcs7/recipinfo_items.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_recipinfo.h"

struct ZkRecipientInfoObject {
    CorxObjectHeader header;
    ZkRecipientInfoImpl impl;  // kept for clones
    void *implInfo;
    ZkMpIntCtx *mpCtx;         // a reference
    ZkIdentityObject *identity; // owned
    std::uint32_t encodedVersion; // version of the cached encoding; 0 = read
    ZkItem encoding;           // cached DER of the whole recipient info
    ZkItem encryptedKey;       // content of encryptedKey
    ZkItem symKey;             // the clear content key (wiping memory)
    ZkItem ibeAlgId;           // DER of keyEncryptionAlgorithm
    ZkDerCoder ibeCoder;       // or NULL
    ZkRecipientInfoList *owner; // the list that holds this entry, not a reference
    std::uint32_t status;      // 1 active, 0 inactive
};

struct ZkRecipientInfoList {
    CorxObjectHeader header;
    ZkRecipientInfoListImpl impl;
    void *implInfo;
    ZkMpIntCtx *mpCtx;          // a reference
    ZkItem secret;              // wiping memory
    ZkDerCoder symCoder;
    std::uint32_t symTypeCode;  // ZK_DER_TYPE_ code of symAlgId
    ZkItem symAlgId;
    ZkItem symKey;              // wiping memory
    ZkRecipientInfoObject **entries; // owned clones
    std::uint32_t count;
    std::uint32_t capacity;
    ZkIdentityList *identities; // one reference on each entry's identity, in step with the entries
};

static_assert(qbr::hasObjectLayout<ZkRecipientInfoObject>());
static_assert(qbr::hasObjectLayout<ZkRecipientInfoList>());

namespace qbr::recipinfo {

// At most this many recipient infos are read from or kept in one list,
// block or SET OF.
inline constexpr std::uint32_t kMaxRecipients = 1024;

// The Base64 form of the identity: 76-character lines, no line breaks.
inline constexpr ZkU32 kBase64Line = 76;

// The key length a symmetric AlgorithmIdentifier's type code fixes, or 0
// when the code fixes none.
std::uint32_t keyLengthOfType(std::uint32_t typeCode);

} // namespace qbr::recipinfo

// The record of one recipient info being built.
struct CorxRecipientRecord {
    ZkIdentityObject *identity;       // borrowed
    ZkAlgorithmObject *algorithm;     // owned
    ZkKeyObject *publicKey;           // owned (NULL when the caller gave the key)
    Asn1RecipientInfo *recipientInfo; // owned
    ZkU32 derLength;
};

// Releases what a record owns and clears it.
void CorxFreeRecipientRecord(CorxRecipientRecord *record);

// Builds one recipient info for the object's identity (which must hold its
// DER encoding): Base64 of the identity with `base64`, the
// issuerAndSerialNumber, the coder's algorithm identifier, and the IBE
// ciphertext of the content key under the identity's public key (built
// from the district's parameters, CorxRecipInfoPublicKey), sized by the
// cipher's own length query.  On failure the record is empty.
int CorxBuildRecipientData(ZkRecipientInfoObject *object, struct ZkPolicyCtx *policy,
                                     struct ZkStorageCtx *storage, struct ZkTransportCtx *transport,
                                     ZkRandomObject *random, ZkAlgorithmObject *base64, ZkDerCoder coder,
                                     const unsigned char *key, ZkU32 keyLength, CorxRecipientRecord *record);

// The same with the IBE public key given (not kept by the record).
int CorxBuildRecipientDataWithKey(ZkRecipientInfoObject *object, ZkKeyObject *publicKey,
                                            ZkRandomObject *random, ZkAlgorithmObject *base64, ZkDerCoder coder,
                                            const unsigned char *key, ZkU32 keyLength,
                                            CorxRecipientRecord *record);

// ZkEncodeRecipientInfo with the recipient's IBE public key given instead
// of built from the district (the key's parameters are the district's).
int CorxEncodeRecipientInfoWithKey(ZkRecipientInfoObject *object, ZkU32 version, ZkKeyObject *publicKey,
                                             ZkRandomObject *random, unsigned char *output, ZkU32 outputSize,
                                             ZkU32 *outLength);

// Decodes one recipient info (der, length) into *out (a new structure the
// caller frees with Asn1RecipientInfo_free) and sets the identity from the
// first PrintableString of its issuerSerial.  ZK_ERROR_INVALID_ENCODING for
// DER the template refuses or that does not use up the input, or an
// element outside its parent; ZK_ERROR_UNKNOWN_BER when the issuerSerial
// ends before a PrintableString; the Base64 decoder's and
// ZkDecodeIdentity's statuses.
int CorxDecodeRecipInfoCreate(ZkIdentityObject *identity, const unsigned char *der, ZkU32 length,
                                        ZkAlgorithmObject *base64, ZkIdentitySchemaDecode *decoders, ZkU32 count,
                                        ZkU32 *schemaIndex, Asn1RecipientInfo **out);

// The block key: AES-128 of the first 16 bytes of SHA-1(covered || secret),
// in a new key object (*key, NULL on failure).  The digest is wiped.
int CorxDeriveRIBlockKey(ZkLibCtx *ctx, const unsigned char *secret, ZkU32 secretLength,
                                   const unsigned char *covered, ZkU32 coveredLength, ZkKeyObject **key);

// Adds the identity of every recipient info of a DER SET OF (der, length)
// to list.  ZK_ERROR_INVALID_INPUT for a SET whose length is not the input
// or an empty one; ZK_ERROR_UNSUPPORTED beyond 1,024 elements; the first
// failure of a recipient info ends the walk and is returned.
int CorxGetIdentitiesFromRecipInfo(ZkLibCtx *ctx, const unsigned char *der, ZkU32 length,
                                             ZkIdentitySchemaDecode *decoders, ZkU32 count, ZkIdentityList *list);

// Decrypts the object's content key with the given IBE private key (as
// ZkDecryptRecipientInfo after it obtained the key).
int CorxDecryptRecipientInfoWithKey(ZkRecipientInfoObject *object, ZkKeyObject *privateKey);

// The list's identity list, kept in step with the entries (owned by the
// list).
ZkIdentityList *CorxRecipientInfoListIdentities(ZkRecipientInfoList *list);

// The key-server steps that recipient infos use: the identity's IBE public
// key from its district's parameters (the identity encoded first when it
// holds no encoding) and its private key (ZkObtainPrivateKeysAndCert, mode
// 0, without signing key or certificate).
int CorxRecipInfoPublicKey(ZkIdentityObject *identity, struct ZkPolicyCtx *policy, struct ZkStorageCtx *storage,
                           struct ZkTransportCtx *transport, ZkKeyObject *key);
int CorxRecipInfoPrivateKey(ZkIdentityObject *identity, struct ZkPolicyCtx *policy, struct ZkStorageCtx *storage,
                            struct ZkTransportCtx *transport, ZkKeyObject *key);
