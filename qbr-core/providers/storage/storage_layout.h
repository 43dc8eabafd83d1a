// storage_layout.h - the storage context's links, their provider slots, the
// entry records of the entry calls and the internal calls the providers share.
//
// A ZkStorageCtx is a chain of links, each one toolkit object carrying one
// provider: the slots of its ZkStorageProvider table, its flags, its access
// and key-purge words and its own state (localCtx).  The exported calls of
// the chain and of the entries are in qbr-core/ibe/api/storagectx and
// qbr-core/ibe/api/storage; the layout lives here so that the providers of
// this layer (memory store, file stores) can fill and read a link.
//
// Entry records (names and stored bytes) need identities, districts,
// certificates and policies, which belong to a higher layer: the chain code
// installs CorxStorageEntryCodec into every link before its provider runs,
// and the providers reach those objects only through it.
//
// Words that one thread may write while another reads them (the access
// words, the key-purge words, the special-purge status fields and the event
// counters) are relaxed atomics: each is a setting or a count on its own,
// ordered with nothing else.
#pragma once

#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/object/object_header.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_storage.h"
#include "quiblumo/zk_time.h"
#include "quiblumo/zk_types.h"

struct ZkTransportCtx;
struct ZkDistrictObject;
struct CorxAuthTokenList;

namespace qbr::storage {

// Provider ids of a link.
inline constexpr std::int32_t kProviderEmpty = 0;
inline constexpr std::int32_t kProviderNull = -2;

// Provider flags of a link.
inline constexpr std::uint32_t kFlagFileNames = 0x40;        // entry names are file paths
inline constexpr std::uint32_t kFlagPasswordManager = 0x400; // accepts a password manager
inline constexpr std::uint32_t kFlagExtraPassword = 0x800;   // tested by the extra-password parameters
inline constexpr std::uint32_t kFlagNullProvider = 0x4000;
inline constexpr std::uint32_t kFlagFreshHead = 0x8000;      // a head before its null provider
inline constexpr std::uint32_t kFlagsMemory = 0x800;
inline constexpr std::uint32_t kFlagsFile = 0x40;
inline constexpr std::uint32_t kFlagsFilePassword = 0x448;

// Operations of CorxCheckReferenceEntry.
inline constexpr std::uint32_t kOpStore = 1;
inline constexpr std::uint32_t kOpCount = 2;
inline constexpr std::uint32_t kOpRetrieve = 3;
inline constexpr std::uint32_t kOpDelete = 4;

// CorxCheckReferenceEntry's verdict "skip: answer 0 without the provider".
inline constexpr int kSkip = -1;

// Modes handed to the providers.  Types 1, 2, 3 and 11: the district
// involved carries a qualified name (1) or not (2); other types 0.
inline constexpr std::uint32_t kModeNone = 0;
inline constexpr std::uint32_t kModeQualified = 1;
inline constexpr std::uint32_t kModeUnqualified = 2;

// Key-purge methods and start modes.
inline constexpr std::uint32_t kPurgeOff = 0;
inline constexpr std::uint32_t kPurgeBySize = 1;
inline constexpr std::uint32_t kPurgeByAge = 2;
inline constexpr std::uint32_t kPurgeStartNow = 1;
inline constexpr std::uint32_t kPurgeStartAfterInterval = 2;

// Directions of CorxStorageEntryCodec::processAuth.
inline constexpr std::uint32_t kAuthWrap = 1;
inline constexpr std::uint32_t kAuthUnwrap = 2;

// The largest entry type a provider sees (88 stays with the entry calls).
inline constexpr std::uint32_t kLastProviderType = 13;

// Number of event counters; indices 1 to kStatisticCount.
inline constexpr std::uint32_t kStatisticCount = 15;

} // namespace qbr::storage

// ---------------------------------------------------------------------------
// Provider slots.  Every slot returns a status.

// Password handling of the password-protected store; value and info are
// the store's (random object, key-material record).
using CorxProcessPasswordSlot = int (*)(ZkStorageCtx *link, std::uint32_t selector, void *value, void *info,
                                        int *passFileExists);
// Adds the tokens stored for district to list; *added counts the new ones.
using CorxRetrieveNewAuthTokensSlot = int (*)(ZkStorageCtx *link, ZkDistrictObject *district, CorxAuthTokenList *list,
                                              std::uint32_t *added);
// No provider implements it: every one answers a failure status.
using CorxGetEnvelopeKeySlot = int (*)(ZkStorageCtx *link, void *info);
using CorxStoreEntrySlot = int (*)(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                                   void *entry, std::uint32_t mode, const ZkTime *time);
using CorxGetEntryCountSlot = int (*)(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type,
                                      void *reference, std::uint32_t mode, std::uint32_t *count);
using CorxRetrieveEntrySlot = int (*)(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type,
                                      std::uint32_t index, void *reference, void *entry, std::uint32_t mode,
                                      ZkTime *time);
using CorxDeleteEntrySlot = int (*)(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type,
                                    void *reference, std::uint32_t mode, std::uint32_t index);
using CorxPerformKeyPurgeSlot = int (*)(ZkStorageCtx *link);
using CorxStartSpecialPurgeSlot = int (*)(ZkLibCtx *ctx, ZkSpecialPurgeCtx *handle);
using CorxEndSpecialPurgeSlot = int (*)(ZkSpecialPurgeCtx *handle);

// The ten slots of a link, in this order.  An empty slot is never called.
struct ZkStorageProvider {
    CorxProcessPasswordSlot ProcessPassword;
    CorxRetrieveNewAuthTokensSlot RetrieveNewAuthTokens;
    CorxGetEnvelopeKeySlot GetEnvelopeKey;
    CorxStoreEntrySlot StoreEntry;
    CorxGetEntryCountSlot GetEntryCount;
    CorxRetrieveEntrySlot RetrieveEntry;
    CorxDeleteEntrySlot DeleteEntry;
    CorxPerformKeyPurgeSlot PerformKeyPurge;
    CorxStartSpecialPurgeSlot StartSpecialPurge;
    CorxEndSpecialPurgeSlot EndSpecialPurge;
};

// ---------------------------------------------------------------------------
// The entry codec: names and stored bytes of entries, and their way back.

struct CorxStorageEntryCodec {
    // CorxGetEntryByteArrayAlloc: the key array (the entry's name, when a
    // reference is given and key is not NULL) and the value array (its
    // record, when an entry is given and value is not NULL), both fresh
    // blocks of the link's library context, NUL-terminated (the NUL not
    // counted).  Outputs are cleared first; on failure nothing is left.
    int (*byteArrays)(ZkStorageCtx *link, std::uint32_t type, void *reference, void *entry, const unsigned char *auth,
                      std::uint32_t authLength, std::uint32_t mode, unsigned char **key, std::uint32_t *keyLength,
                      unsigned char **value, std::uint32_t *valueLength);
    // CorxStorageConstructEntry: fills the caller's entry object from a
    // stored record; *time (optional) receives a time the record carries.
    int (*construct)(ZkStorageCtx *link, std::uint32_t type, std::uint32_t reserved, void *reference, void *entry,
                     std::uint32_t mode, ZkTime *time, const unsigned char *value, std::uint32_t valueLength);
    // CorxGetAuthDataFromTransportCtxAlloc: the credential bytes of an
    // authenticated call for types 4, 5, 9 and 10 (ZK_ERROR_UNSUPPORTED for
    // the others); the block is wiped and freed by the caller.
    int (*authData)(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                    unsigned char **auth, std::uint32_t *authLength);
    // CorxProcessAuthContentsAlloc: wraps (kAuthWrap, with *time) or unwraps
    // (kAuthUnwrap, writing *time) a record under the credential.
    int (*processAuth)(ZkStorageCtx *link, std::uint32_t direction, const unsigned char *data, std::uint32_t length,
                       ZkTime *time, const unsigned char *auth, std::uint32_t authLength, unsigned char **out,
                       std::uint32_t *outLength);
};

// ---------------------------------------------------------------------------
// One link of a chain.

using CorxStorageLocalDestroy = void (*)(ZkStorageCtx *link, void *localCtx);

struct ZkStorageCtx {
    CorxObjectHeader header;
    std::int32_t providerId;    // kProviderEmpty, kProviderNull or the Impl's id
    std::uint32_t providerFlags;
    std::atomic<std::uint32_t> ibeCacheAccess;     // 1: keeps type-8 entries
    std::atomic<std::uint32_t> ktbAccess;          // 1: keeps type-12 entries
    std::atomic<std::uint32_t> merchantKeyAccess;  // 1: keeps type-13 entries
    std::uint32_t fileMode;                        // permission bits of created files
    std::atomic<std::uint32_t> purgeMethod;        // kPurgeOff, kPurgeBySize, kPurgeByAge
    std::atomic<std::uint32_t> purgeLimit;         // megabytes, or seconds of age
    std::atomic<std::uint32_t> purgeInterval;      // seconds between purges
    std::atomic<std::uint32_t> purgeStartMode;     // kPurgeStartNow or kPurgeStartAfterInterval
    std::atomic<ZkObject *> purgePolicy;           // the ZkPolicyCtx the age limit came from
    void *localCtx;                                // the provider's own state
    CorxStorageLocalDestroy localCtxDestroy;
    ZkPasswordManagerInfo passwordManager;         // installed once, password store only
    std::atomic<std::uint32_t> passwordAnswer;     // answer word of the password parameters
    std::atomic<std::uint32_t> extraPasswordAnswer;
    const CorxStorageEntryCodec *entryCodec;       // installed by the chain before the provider
    ZkStorageCtx *next;                            // NULL at the tail
    ZkStorageProvider slots;
};

static_assert(qbr::hasObjectLayout<ZkStorageCtx>());
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// ---------------------------------------------------------------------------
// Records of the entry calls.

// The handle of a special purge.  The first field is the library context
// (ZkGetSpecialPurgeError tests it); the purge thread alone writes the
// status fields, the ending call the stop flag.
struct ZkSpecialPurgeCtx {
    ZkLibCtx *libCtx;         // referenced
    ZkStorageCtx *storage;    // referenced
    ZkRandomObject *random;   // weakly seeded: samples files, not secret
    void *thread;             // the provider's thread record; NULL when none started
    std::atomic<std::int32_t> latestStatus;
    std::atomic<std::int32_t> latestFailure;
    std::atomic<std::uint32_t> successStreak;
    std::atomic<std::uint32_t> stop;
    ZkSpecialPurgeInfo info;  // the caller's record; the thread advances firstPurgeTime
};

// The authentication tokens of a district: count NUL-terminated strings,
// each and the array owned by the list.
struct CorxAuthTokenList {
    CorxObjectHeader header;
    std::uint32_t count;
    char **tokens;
};

static_assert(qbr::hasObjectLayout<CorxAuthTokenList>());

// ---------------------------------------------------------------------------
// Internal calls shared by the chain, the entry calls and the providers.

// The link of a chain that serves provider id: the head, unless the chain
// has more than one link and id >= 0, then the first link of that id (the
// head when none).  *link is NULL for a NULL storage.  Returns 0.
int CorxChooseStorageProvider(ZkStorageCtx *storage, std::int32_t id, ZkStorageCtx **link);

// Token lists.  CorxAddNewAuthToken: length 0 means NUL-terminated; an
// equal token (same length and bytes) gives its index and *added 0;
// otherwise the copy is appended (*added 1).  ZK_ERROR_MEMORY.
int CorxCreateAuthTokenListObject(ZkLibCtx *ctx, CorxAuthTokenList **list);
int CorxAddNewAuthToken(CorxAuthTokenList *list, const char *token, std::uint32_t length, std::uint32_t *index,
                        int *added);
int CorxDestroyAuthTokenListObject(CorxAuthTokenList **list);

// A token a store's RetrieveNewAuthTokens read, offered to the caller's list:
// added when the list (NULL: none) does not hold it yet; *count (NULL:
// none) grows by one for each token new to the list (every token when there
// is no list or no token).  ZK_ERROR_MEMORY.
int CorxOfferRetrievedAuthToken(CorxAuthTokenList *list, const char *token, std::uint32_t *count);

// The ProcessPassword slot of stores without passwords: clears *result;
// a NULL result answers ZK_ERROR_UNSUPPORTED.
int CorxNoProcessPassword(ZkStorageCtx *link, std::uint32_t selector, void *value, void *info, int *result);
// The special-purge pair of stores without special purge: both answer
// ZK_ERROR_UNSUPPORTED; the start records it, the end does not.
int CorxStartSpecialPurgeError(ZkLibCtx *ctx, ZkSpecialPurgeCtx *handle);
int CorxEndSpecialPurgeError(ZkSpecialPurgeCtx *handle);

// The reference and entry check of the entry calls: 0 (go on), kSkip or a
// failure status (recorded).  *mode receives the provider mode.
int CorxCheckReferenceEntry(ZkStorageCtx *link, std::uint32_t operation, std::uint32_t type, void *reference,
                            void *entry, std::uint32_t *mode);

// The entry calls on a chain (storage NULL: the library context's).
int CorxStoreEntry(ZkLibCtx *ctx, ZkTransportCtx *transport, std::uint32_t type, void *reference, void *entry,
                   ZkStorageCtx *storage);
int CorxRetrieveEntry(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport, std::uint32_t type,
                      std::uint32_t index, void *reference, void *entry, ZkTime *time);
int CorxGetEntryCount(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport, std::uint32_t type,
                      void *reference, std::uint32_t *count);
int CorxDeleteEntry(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport, std::uint32_t type,
                    void *reference, std::uint32_t index);

// The same on one given link: the check, then the link's slot.
int CorxCtxStoreEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference, void *entry);
int CorxCtxGetEntryCount(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                         std::uint32_t *count);
int CorxCtxRetrieveEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, std::uint32_t index,
                         void *reference, void *entry, ZkTime *time);
int CorxCtxDeleteEntry(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                       std::uint32_t index);

// The default entry codec the chain installs into every link.
const CorxStorageEntryCodec *CorxDefaultStorageEntryCodec();

// Event counters without recording (index outside 1..15: nothing happens).
void CorxIncrementStatistic(std::uint32_t index);
