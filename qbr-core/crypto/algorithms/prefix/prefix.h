// prefix.h - the prefix cipher's state and operations.
//
// The class-context block holds the CorxFPECipherHead followed by
// CorxPrefixOwn.  The tables of pi (prefixtables.h) either belong to the
// object or to a set of the library context's prefix cache (prefixcache.h);
// the encrypt table is built only when a first encryption needs it.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/algorithms/prefix/prefixcache.h"
#include "qbr-core/crypto/algorithms/prefix/prefixtables.h"
#include "quiblumo/zk_prefix.h"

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

// The decrypt table of the record's M under the object's key (its subkey
// with variant 1), built into *storage and stored in the record.
int CorxBuildPrefixDecryptTableRealloc(ZkLibCtx *ctx, ZkAlgorithmObject *object, CorxFPECtx *fpe,
                                       CorxPrefixTableRecord *record, std::uint32_t **storage);
// Releases the record's cache element if any and clears its table pointers.
int CorxReleasePrefixCipherTable(ZkLibCtx *ctx, ZkAlgorithmObject *object, CorxFPECtx *fpe,
                                 CorxPrefixTableRecord *record);
