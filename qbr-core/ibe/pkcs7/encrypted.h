// encrypted.h - the content-type contexts of the EncryptedData writer and
// reader, shared by their parameter functions.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/pkcs7/p7object.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"

namespace qbr::p7 {

inline constexpr ZkU32 kEncWriter = kWriter | kGroupEncrypted;             // 0x820000
inline constexpr ZkU32 kEncReaderBody = kReader | kGroupEncrypted | kContent; // 0x421000
inline constexpr ZkU32 kEncWaitKey = kEncReaderBody | 0x09;               // 0x421009
inline constexpr ZkU32 kIvLength = 16;
// A plain AES-CBC identifier (RFC 3565): 30 1D 06 09 <aes-n-cbc> 04 10 <IV>.
inline constexpr ZkU32 kPlainAlgIdLength = 31;
inline constexpr ZkU32 kPlainIvOffset = 15;

} // namespace qbr::p7

struct CorxP7EncWriteCtx {
    ZkAlgorithmObject *cipher;   // owned
    std::uint8_t *algId;         // the identifier written (owned)
    ZkU32 algIdLength;
    ZkU32 ivOffset;              // of the IV inside a plain identifier
    ZkDerCoder coder;            // of an identity-bound identifier, else NULL
    ZkKeyObject *contentKey;     // a plain cipher's key (owned)
    ZkU32 keyBits;
    ZkU32 blockSize;
    ZkU32 identityKey;           // 1: identity-bound cipher
    ZkU32 fixedVector;           // 1: the caller gave the vector at EncSymFromId
    ZkU32 keyGiven;              // 1: ZkPkcs7ParamSpecifiedSymKey was set
    std::uint8_t iv[qbr::p7::kIvLength]; // a plain cipher's IV of this message
    ZkU32 started;               // the cipher runs for this message
    ZkU32 headerDone;
    ZkU32 heldBack;
    std::uint64_t encryptedLength;
    ZkU32 headerLength;
    ZkU32 prefixDropped;
};

struct CorxP7EncReadCtx {
    ZkAlgorithmObject *cipher;   // owned, kept across messages
    std::uint8_t *givenKey;      // owned, wiped
    ZkU32 givenKeyLength;
    std::uint8_t *lastAlgId;     // the identifier of the last message (owned)
    ZkU32 lastAlgIdLength;
    ZkU32 keyReady;
    ZkU32 decrypting;            // the cipher is started for this message
    std::uint64_t encryptedLeft;   // ciphertext not yet decrypted
    std::uint64_t encryptedTotal;
    std::uint64_t encryptedTaken;  // ciphertext reported as consumed
    std::uint64_t plainTotal;    // plaintext made so far
    ZkU32 finalDone;             // DecryptFinal ran
    ZkU32 finalCall;             // inside ZkPkcs7ReadFinal
    std::uint8_t *buffer;        // decrypted bytes not yet taken by the inner reader (owned, wiped)
    ZkU32 bufferSize;
    ZkU32 held;
    ZkU32 heldStart;
    ZkDerCoder *coders;
    ZkU32 coderCount;
    ZkIdentitySchemaDecode *decoders;
    ZkU32 decoderCount;
    std::uint64_t stageLeft;
    std::uint64_t eciLength;     // content length of the EncryptedContentInfo
    std::uint8_t innerOid[qbr::p7::kOidContentLength];
};

// The writer's and reader's context of an object, or NULL for any other.
CorxP7EncWriteCtx *CorxP7EncWriteCtxOf(ZkPkcs7Object *object);
CorxP7EncReadCtx *CorxP7EncReadCtxOf(ZkPkcs7Object *object);

// Re-encodes an identity-bound identifier into the writer's context.
int CorxP7EncEncodeAlgId(ZkPkcs7Object *object, CorxP7EncWriteCtx *context);

// Starts decryption of a reader stopped for its key: obtains the identity's
// key with the support objects (none given: the library context's).
int CorxP7EncStartWithId(ZkPkcs7Object *object, CorxP7EncReadCtx *context, struct ZkPolicyCtx *policy,
                         struct ZkStorageCtx *storage, struct ZkTransportCtx *transport);
