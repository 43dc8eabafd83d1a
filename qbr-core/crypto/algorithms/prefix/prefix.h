// prefix.h - the prefix cipher's state, its tables and its shared table
// cache.
//
// The class-context block holds the CorxFPECipherHead followed by
// CorxPrefixOwn.  The permutation pi of [0, M] is kept twice: the decrypt
// table (entry k = the value of rank k, pi^-1) and the encrypt table
// (pi), built only when a first encryption needs it.  Tables either belong
// to the object or to an element of the library context's prefix cache.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/prefixcachectx.h"
#include "quiblumo/zk_prefix.h"

namespace qbr::prefix {

constexpr std::uint32_t kDigestLength = 32;
constexpr std::uint32_t kBlockLength = 16;
constexpr std::uint32_t kTweakLength = 16;
constexpr std::uint32_t kMaxBits = 20;
constexpr std::uint32_t kMinBits = 8;

} // namespace qbr::prefix

// One table set of the cache.  It is found again by a fingerprint of its key
// (SHA-256 over a domain-separated encoding of key and M), so the cache keeps
// no copy of any key.
struct CorxPrefixCacheElement {
    unsigned char fingerprint[qbr::prefix::kDigestLength];
    std::uint32_t keyLength;
    std::uint32_t largest;         // M
    std::uint32_t *decryptTable;   // pi^-1, M + 1 entries
    std::uint32_t *encryptTable;   // pi, built on first encryption under the lock
    std::uint32_t referenceCount;  // cipher objects holding the element
    std::uint32_t removed;         // 1 once unlinked from the list
    CorxLocalPrefixCacheCtx *owner;
    CorxPrefixCacheElement *previous;
    CorxPrefixCacheElement *next;
};

struct CorxPrefixTableRecord {
    std::uint32_t value;            // the packed input
    std::uint32_t largest;          // M
    std::uint32_t *encryptTable;
    std::uint32_t *decryptTable;
    CorxPrefixCacheElement *element; // NULL when the tables are the object's own
};

// The cipher's own fields behind its CorxFPECipherHead.
struct CorxPrefixOwn {
    std::uint32_t blockLength; // 16; first, as every FPE cipher's
    ZkAlgorithmObject *aes;
    ZkAlgorithmObject *sha256;
    std::uint32_t digestLength;
    unsigned char *keyCopy; // the caller's key bytes, kept from Init
    std::uint32_t keyLength;
    unsigned char subkey[qbr::prefix::kDigestLength];
    std::uint32_t subkeyLength; // 0 while no subkey is in use
    unsigned char scratch[qbr::prefix::kDigestLength];
    CorxPrefixTableRecord record;
    std::uint32_t *ownEncrypt;
    std::uint32_t *ownDecrypt;
    std::uint32_t variant;
};

// Cipher slots.
int PrefixCipherEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
                                    ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random);
int PrefixCipherInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int PrefixCipherUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                       unsigned char *output, ZkU32 *written);
int PrefixCipherClassCtxDestroy(ZkObject *object, void *classCtx);

// Builds pi^-1 of [0, largest] under the AES key (16, 24 or 32 bytes) into
// *storage, (re)allocated from memory to largest + 1 entries.  The order is
// that of the full 16-byte outputs AES_K(i), i as a 16-byte big-endian
// counter.  Returns 0, 3, 17 for a bad key length, 1 when AES fails; on
// failure *storage is freed and NULL.
int CorxBuildPrefixDecryptTable(ZkMemoryCtx *memory, const unsigned char *key, std::uint32_t keyLength,
                                std::uint32_t largest, std::uint32_t **storage);
// The object's form: builds into *storage and stores it in the record.
int CorxBuildPrefixDecryptTableRealloc(ZkLibCtx *ctx, ZkAlgorithmObject *object, CorxFPECtx *fpe,
                                       CorxPrefixTableRecord *record, std::uint32_t **storage);
// (Re)allocates *storage to largest + 1 entries and sets enc[dec[i]] = i.
int CorxBuildPrefixEncryptTableRealloc(ZkLibCtx *ctx, std::uint32_t largest, const std::uint32_t *decryptTable,
                                       std::uint32_t **storage);
// Releases the record's cache element if any and clears its table pointers.
int CorxReleasePrefixCipherTable(ZkLibCtx *ctx, ZkAlgorithmObject *object, CorxFPECtx *fpe,
                                 CorxPrefixTableRecord *record);

// The cache slots are declared with the cache object (prefixcachectx.h),
// whose basic implementation installs them.

// Builds an element's encrypt table under the lock when it is missing.
int CorxBuildPrefixCacheEncryptTable(ZkLibCtx *ctx, CorxPrefixCacheElement *element);
