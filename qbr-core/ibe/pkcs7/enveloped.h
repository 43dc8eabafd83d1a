// enveloped.h - what the EnvelopedData writer, reader and parameters share:
// the content ciphers (AES-128/192/256-CBC and DES-EDE3-CBC through EVP, with
// PKCS #5 padding, RFC 8018 section 6.1.1), the writer and reader contexts
// and their internal calls.
//
// EnvelopedData (RFC 2315 section 10):
//   SEQUENCE { version INTEGER 0, recipientInfos SET OF RecipientInfo,
//              encryptedContentInfo SEQUENCE { contentType OID,
//                  contentEncryptionAlgorithm AlgorithmIdentifier,
//                  [0] IMPLICIT OCTET STRING encryptedContent } }
#pragma once

#include <openssl/evp.h>

#include <cstdint>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pkcs7/p7object.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"

namespace qbr::p7 {

// Outside input is bounded: at most this many recipient infos in one
// message or list (ZK_ERROR_UNSUPPORTED beyond).
inline constexpr ZkU32 kMaxRecipientInfos = 1024;

inline constexpr ZkU32 kEnvelopedWriterCreated = kWriter | kGroupEnveloped | kCreated; // 0x888000

// One content cipher: its identifier and EVP cipher.
struct ContentCipherKind {
    const char *evpName;
    const std::uint8_t *oid; // content octets of the OBJECT IDENTIFIER
    ZkU32 oidLength;
    ZkU32 keyBytes;
    ZkU32 blockBytes; // also the IV length
};

enum class ContentCipherId { Aes128, Aes192, Aes256, TripleDes };

const ContentCipherKind &contentCipherKind(ContentCipherId id) noexcept;

// The fetched cipher (once per process, never freed: OpenSSL's global
// clean-up is not ours to run); NULL when OpenSSL lacks it.
const EVP_CIPHER *contentEvpCipher(ContentCipherId id) noexcept;

// The AlgorithmIdentifier SEQUENCE { OID, OCTET STRING iv } of a cipher into
// out (room for 40 octets); its length.
ZkU32 writeContentAlgId(ContentCipherId id, const std::uint8_t *iv, std::uint8_t *out) noexcept;

// Parses a whole contentEncryptionAlgorithm element: its cipher and IV
// (pointing into der).  False for any other algorithm or form.
bool parseContentAlgId(const std::uint8_t *der, ZkU32 length, ContentCipherId &id, const std::uint8_t *&iv) noexcept;

// A CBC run over EVP without EVP's padding: the writer pads, the reader
// takes the padding off the last block in constant time.
class CbcRun {
public:
    CbcRun() noexcept = default;
    ~CbcRun() { reset(); }
    CbcRun(const CbcRun &) = delete;
    CbcRun &operator=(const CbcRun &) = delete;

    // False on any EVP failure (nothing kept then).
    bool start(ContentCipherId id, const std::uint8_t *key, const std::uint8_t *iv, bool encrypt) noexcept;
    // Whole blocks only: length a multiple of the block size.
    bool blocks(const std::uint8_t *in, ZkU32 length, std::uint8_t *out) noexcept;
    void reset() noexcept;
    bool active() const noexcept { return evp_ != nullptr; }
    ZkU32 blockBytes() const noexcept { return block_; }

private:
    EVP_CIPHER_CTX *evp_ = nullptr;
    ZkU32 block_ = 0;
};

// The PKCS #5 padding of the last block: pad 1..block; *clear receives the
// octets of the block that are content.  Constant time in the block's
// bytes; false when the padding is malformed (*clear is then 0).
bool unpadLastBlock(const std::uint8_t *block, ZkU32 blockBytes, ZkU32 *clear) noexcept;

// One recipient info of a writer or reader: its DER (owned).
struct EnvRecipientRecord {
    std::uint8_t *der;
    ZkU32 length;
};

// A record array grown by one entry, a copy of der, made beside the count
// records held: commit() puts it in their place (the old array freed), and
// one never committed is freed with its copy.  made() is false when memory
// ran out (nothing changes then).
class RecordGrowth {
public:
    RecordGrowth(ZkMemoryCtx *memory, const EnvRecipientRecord *records, ZkU32 count, const std::uint8_t *der,
                 ZkU32 length, const char *function) noexcept;
    ~RecordGrowth();
    RecordGrowth(const RecordGrowth &) = delete;
    RecordGrowth &operator=(const RecordGrowth &) = delete;
    bool made() const noexcept { return grown_ != nullptr && copy_ != nullptr; }
    void commit(EnvRecipientRecord *&records, ZkU32 &count) noexcept;

private:
    ZkMemoryCtx *memory_;
    ZkU32 count_;
    EnvRecipientRecord *grown_;
    std::uint8_t *copy_;
};

// Frees each record's DER and the array; both fields cleared.
void freeRecipientRecords(ZkMemoryCtx *memory, EnvRecipientRecord *&records, ZkU32 &count) noexcept;

struct CorxP7EnvWriteCtx {
    ZkIdentityList *recipients;       // clone of the caller's list (owned), or NULL
    void *recipientInfoList;          // the caller's recipient-info list (a reference), or NULL
    EnvRecipientRecord *records;
    ZkU32 recordCount;
    bool haveCipher;
    ContentCipherId cipher;
    std::uint8_t iv[16];
    bool ivGiven;                     // the caller's vector (kept as given)
    ZkRandomObject *random;           // the random object named by the cipher parameter (a reference), or NULL
    std::uint8_t *key;                // content key (wiped when freed), or NULL
    ZkU32 keyLength;
    std::uint8_t algId[40];
    ZkU32 algIdLength;
    std::uint64_t recipientInfosLength;
    std::uint64_t encryptedLength;
    ZkU32 headerLength;
    std::uint64_t prefixDropped;      // inner ContentInfo prefix bytes dropped so far
    ZkU32 innerPrefixLength;
    bool lengthsFixed;
    std::uint8_t held[16];            // input held back: not yet a whole block
    ZkU32 heldBytes;
    bool padded;                      // the last block is out
    CbcRun run;
    bool chooseById;                  // the key-encryption algorithm follows each identity's algorithm
    ZkAlgorithmObject *digests[5];    // FromId writer: SHA-1, SHA-224, SHA-256, SHA-384, SHA-512 (owned)
};

struct CorxP7EnvReadCtx {
    ZkDerCoder *coders;
    ZkU32 coderCount;
    ZkIdentitySchemaDecode *decoders;
    ZkU32 decoderCount;
    std::uint64_t stageLeft;
    // Recipient infos as read: their DER (owned) and identities.
    EnvRecipientRecord *infos;
    ZkU32 infoCount;
    ZkU32 infosSeen;                  // including those skipped
    ZkIdentityObject **identities;    // borrowed from `recipients`, index for index with infos
    ZkIdentityList *recipients;       // owned
    std::uint64_t setLeft;
    // The recipient chosen.
    ZkIdentityObject *chosen;         // borrowed, or the given one
    ZkIdentityObject *givenIdentity;  // clone (owned)
    ZkKeyObject *givenKey;            // a reference
    ZkKeyObject *ownedKey;            // obtained by ZkPkcs7ParamRecipientIndex
    std::uint8_t *contentKey;         // wiped when freed
    ZkU32 contentKeyLength;
    // Content.
    ZkU32 innerKind;
    std::uint8_t innerOid[9];
    std::uint8_t algId[64];
    ZkU32 algIdLength;
    ContentCipherId cipher;
    CbcRun run;
    std::uint64_t encryptedLeft;
    std::uint8_t partial[16];         // ciphertext of an incomplete block
    std::uint8_t chain[16];           // the last whole ciphertext block (first the IV): where CBC goes on
    ZkU32 partialBytes;
    std::uint8_t *clear;              // decrypted, not yet handed on (wiped when freed)
    ZkU32 clearCapacity;
    ZkU32 clearStart;
    ZkU32 clearEnd;
    std::uint64_t innerLeft;          // clear bytes the nested reader is still owed
    void *handedList;                 // the recipient-info list handed out (owned), or NULL
    bool lastBlockAlone;              // envReaderLastBlockAlone
};

inline constexpr ZkU32 kEnvelopedKind = kKindFixedReader | ZK_PKCS7_ENVELOPED_DATA;

inline bool isEnvelopedWriter(const ZkPkcs7Object *object) {
    return isWriter(object) && object->contentKind == ZK_PKCS7_ENVELOPED_DATA && object->contentCtx != nullptr &&
           (object->state & kGroupEnveloped) != 0;
}
inline bool isEnvelopedReader(const ZkPkcs7Object *object) {
    return isReader(object) && object->contentKind == kEnvelopedKind && object->contentCtx != nullptr;
}

// An EnvelopedData writer or reader (any object: checked first).
inline bool isEnvelopedObject(const ZkPkcs7Object *object) {
    return object != nullptr && isPkcs7(object) && (isEnvelopedWriter(object) || isEnvelopedReader(object));
}

// Reader state words.
inline constexpr ZkU32 kEnvVersion = 0x481001;
inline constexpr ZkU32 kEnvSetHeader = 0x481002;
inline constexpr ZkU32 kEnvRecipients = 0x481003;
inline constexpr ZkU32 kEnvChoose = 0x481004;
inline constexpr ZkU32 kEnvContentType = 0x481007;
inline constexpr ZkU32 kEnvContentAlg = 0x481008;
inline constexpr ZkU32 kEnvEncryptedHeader = 0x481009;
inline constexpr ZkU32 kEnvEncrypted = 0x48100A;
inline constexpr ZkU32 kEnvFeed = 0x48100B;
inline constexpr ZkU32 kEnvComplete = 0x48100C;

// Extra set-up of a writer made by an Impl other than the plain one: runs
// on the zeroed context before it is installed; a failure leaves the
// object without a context (the context's destroy runs on what was made).
using EnvWriterSetup = int (*)(ZkPkcs7Object *object, CorxP7EnvWriteCtx *context, void *info, const ErrorSite &err);

// The EnvelopedData writer Impls' common body: selector and object checks,
// the context, the writer record, state 0x888000 and kind 3.  Without a
// setup the info must be NULL (ZK_ERROR_INVALID_ASSOCIATED_INFO).
int envMakeWriter(const char *function, ZkPkcs7Object **object, void *info, ZkU32 selector, EnvWriterSetup setup);

// Adds one recipient info (its DER, copied) to a created EnvelopedData
// writer.  ZK_ERROR_UNSUPPORTED beyond kMaxRecipientInfos; ZK_ERROR_MEMORY.
int envAddRecipientRecord(ZkPkcs7Object *object, const std::uint8_t *der, ZkU32 length);

// Chooses the content cipher of a created writer; fresh IV drawn at
// WriteInit unless a vector is given later.
int envSetCipher(ZkPkcs7Object *object, ContentCipherId id, ZkRandomObject *random);

// Stores the content key of a writer (copied into wiping memory).
int envSetKey(ZkPkcs7Object *object, const std::uint8_t *key, ZkU32 length);

// Reader: the key of the recipient at index of its list, obtained through
// the key service; the identity given with a private key.
int envReaderUseKey(ZkPkcs7Object *object, ZkIdentityObject *identity, ZkKeyObject *key, bool owned);

// Reader: ReadUpdate decrypts the last block of the encrypted content in a
// step of its own, after the clear bytes before it have gone to the nested
// reader (and the call has returned once that produced output).  For a
// caller that parses the clear content as it comes: a fault in it is then
// met before the padding of the last block is judged, however the input
// was cut.  ReadFinal with the rest of the input decrypts it in one step;
// when the padding of the last block is bad, the clear bytes an Update
// would have handed on go to the nested reader first, and its fault, if
// any, is answered in place of ZK_ERROR_INVALID_PAD.
// An object that is no EnvelopedData reader: ZK_ERROR_INVALID_P7_OBJ.
int envReaderLastBlockAlone(ZkPkcs7Object *object);

} // namespace qbr::p7
