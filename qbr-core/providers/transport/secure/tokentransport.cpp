// tokentransport.cpp - the delegated-secret registry of the delegated
// transport: registration and removal per district and identity pattern,
// the lookup of the secret for an identity, and the record's destruction.
//
// Registration and lookups take the record's recursive lock.  Secrets are
// overwritten before their blocks are released and never recorded.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Keeps the secrets registered for a delegated transport as an ordered array of entries, each
// tying a district name and an identity pattern to secret bytes. The exported parameter call
// converts its texts to UTF-8 and hands them to the inner one, which adds or removes an entry
// under the record's lock. A lookup takes the same lock, scans in registration order, and returns
// copies the caller owns. Stored names are folded to lower case once, at registration, and the
// comparisons count on that. The record must exist before registration or lookup, and its
// destruction releases whatever entries remain.
constexpr const char kSource[] = "qbr-core/providers/transport/secure/tokentransport";
constexpr std::uint32_t kGrowBy = 5;

using qbr::ErrorSite;
using qbr::ObjectKind;

// Folds ASCII letters only, whatever the locale, so 'Q' becomes 'q' and bytes outside 'A' to 'Z'
// come back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The cast is unchecked. An HTTPS transport's providerCtx points to a plain ZkHttpsProviderCtx,
// which has no entries or lock, so call this only once delegated() has answered true.
ZkDelegatedProviderCtx *recordOf(ZkTransportCtx *transport) {
    return static_cast<ZkDelegatedProviderCtx *>(transport->providerCtx);
}

bool delegated(const ZkTransportCtx *transport) {
    return (transport->flags.load(std::memory_order_relaxed) & ZK_TRANSPORT_FLAG_DELEGATED) != 0 &&
           transport->providerCtx != nullptr;
}

// Holds the record's lock for a scope.
class RecordLock {
public:
    // A failed acquisition is only remembered in status_. The holder must test status() before
    // touching the record, and the destructor then skips the release of a lock that was never
    // taken.
    RecordLock(ZkLibCtx *ctx, ZkLock *lock) : threads_(ctx->threads), lock_(lock) {
        status_ = threads_->AcquireLock(threads_, lock_);
    }
    ~RecordLock() {
        if (status_ == 0)
            threads_->ReleaseLock(threads_, lock_);
    }
    // A copied holder would release the same lock a second time, so copying is ruled out.
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;
    int status() const { return status_; }

private:
    ZkThreadCtx *threads_;
    ZkLock *lock_;
    int status_;
};

// Also takes an entry that addEntry could only fill in part, whose missing texts are still NULL.
// The secret goes through the wiping release, and so does the entry itself.
void freeEntry(ZkMemoryCtx *memory, ZkDelegatedSecretEntry *entry) {
    if (entry == nullptr)
        return;
    qbr::tableFree(memory, entry->district);
    qbr::tableFree(memory, entry->identityPattern);
    qbr::wipeFree(memory, entry->secret);
    qbr::wipeFree(memory, entry);
}


// The length test comes first, and memcmp is skipped for two empty texts because their pointers
// may be NULL: a lookup accepts a NULL identity name of length 0.
bool equalBytes(const char *a, std::uint32_t aLength, const char *b, std::uint32_t bLength) {
    return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

// Whether a stored district name equals the first length bytes of a given
// one.  Stored names are lower-cased up to their first '#'; the given name
// is compared the same way, its letters before its first '#' in either
// case.
bool sameDistrict(const ZkDelegatedSecretEntry &entry, const char *district, std::uint32_t length) {
    // Equal lengths are required first, which also keeps the index below within the stored name.
    // The given name need not end at length, since lookups pass shortened prefixes of one string.
    if (entry.districtLength != length)
        return false;
    bool afterHash = false;
    for (std::uint32_t i = 0; i < length; ++i) {
        // With "example.com#Ab" stored, "EXAMPLE.com#Ab" matches but "example.com#AB" does not:
        // what follows the first '#' is compared byte for byte.
        const char given = afterHash ? district[i] : lower(district[i]);
        if (entry.district[i] != given)
            return false;
        afterHash = afterHash || district[i] == '#';
    }
    return true;
}

// Whether a stored pattern matches an identity name or its '@' part.
bool patternMatches(const ZkDelegatedSecretEntry &entry, const unsigned char *name, std::uint32_t nameLength,
                    const char *domain, std::uint32_t domainLength) {
    const char *pattern = entry.identityPattern;
    std::uint32_t patternLength = entry.identityPatternLength;
    // A lone "*" accepts any identity, including one without an '@' part.
    if (patternLength == 1 && pattern[0] == '*')
        return true;
    if (patternLength > 0 && pattern[0] == '*') {
        ++pattern;
        --patternLength;
    }
    return equalBytes(pattern, patternLength, reinterpret_cast<const char *>(name), nameLength) ||
           equalBytes(pattern, patternLength, domain, domainLength);
}

// Appends copies of the district, pattern and secret, so the caller keeps its own buffers. The
// caller must hold the record's lock. No search for an equal entry is made: with two registrations
// of the same pair, lookups keep finding the earlier one.
int addEntry(const ErrorSite &err, ZkTransportCtx *transport, ZkDelegatedProviderCtx *record, const char *district,
             const char *pattern, const unsigned char *secret, std::uint32_t secretLength) {
    ZkMemoryCtx *memory = transport->header.libCtx->memory;
    // A new record has count and capacity 0, so the first registration allocates the array.
    // Capacity then runs 5, 10, 15, growing only when every place is taken.
    if (record->count == record->capacity) {
        const std::uint32_t capacity = record->capacity + kGrowBy;
        auto *grown = static_cast<ZkDelegatedSecretEntry **>(qbr::tableAlloc(
            memory, capacity * static_cast<std::uint32_t>(sizeof(void *)), ZK_MEM_FLAG_NONE, err.function(),
            __LINE__));
        if (grown == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::memset(grown, 0, capacity * sizeof(void *));
        // Before the first growth entries is NULL, and memcpy must not be given a NULL source even
        // for zero bytes.
        if (record->count != 0)
            std::memcpy(grown, record->entries, record->count * sizeof(void *));
        qbr::tableFree(memory, record->entries);
        // The array is swapped only after the copy succeeded. If a later allocation fails, the
        // record stays consistent, with count unchanged and the free places left for the next
        // registration.
        record->entries = grown;
        record->capacity = capacity;
    }
    auto *entry = static_cast<ZkDelegatedSecretEntry *>(
        qbr::tableAlloc(memory, sizeof(ZkDelegatedSecretEntry), ZK_MEM_FLAG_NONE, err.function(), __LINE__));
    if (entry == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Zeroing leaves every pointer NULL until its copy is made, which freeEntry relies on when a
    // copy fails.
    std::memset(entry, 0, sizeof *entry);
    entry->districtLength = static_cast<std::uint32_t>(std::strlen(district));
    entry->identityPatternLength = static_cast<std::uint32_t>(std::strlen(pattern));
    entry->district = qbr::tableCopyText(memory, district, entry->districtLength, err.function(), __LINE__);
    entry->identityPattern = qbr::tableCopyText(memory, pattern, entry->identityPatternLength, err.function(), __LINE__);
    entry->secret = reinterpret_cast<unsigned char *>(qbr::tableCopyText(memory, secret, secretLength, err.function(),
                                                                __LINE__));
    entry->secretLength = secretLength;
    // The three copies are tested together, so one failure path releases whichever of them
    // succeeded.
    if (entry->district == nullptr || entry->identityPattern == nullptr || entry->secret == nullptr) {
        freeEntry(memory, entry);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    // Folding works in place on the copy and stops at the first '#': "Example.COM#Ab1" is stored
    // as "example.com#Ab1". This has to agree with sameDistrict, which folds the given name over
    // the same stretch.
    for (std::uint32_t i = 0; i < entry->districtLength && entry->district[i] != '#'; ++i)
        entry->district[i] = lower(entry->district[i]);
    for (std::uint32_t i = 0; i < entry->identityPatternLength; ++i)
        entry->identityPattern[i] = lower(entry->identityPattern[i]);
    // Published last, so the array holds only complete entries. The growth step above guarantees
    // the free place.
    record->entries[record->count++] = entry;
    return 0;
}

// Removes at most one entry, the first that matches, and does nothing when none does; the caller
// gets no sign of which it was. The record's lock must be held.
void removeEntry(ZkTransportCtx *transport, ZkDelegatedProviderCtx *record, const char *district,
                 const char *pattern) {
    const auto districtLength = static_cast<std::uint32_t>(std::strlen(district));
    const auto patternLength = static_cast<std::uint32_t>(std::strlen(pattern));
    for (std::uint32_t i = 0; i < record->count; ++i) {
        const ZkDelegatedSecretEntry *entry = record->entries[i];
        if (equalBytes(entry->district, entry->districtLength, district, districtLength) &&
            equalBytes(entry->identityPattern, entry->identityPatternLength, pattern, patternLength)) {
            // The later entries move up one place: lookups take the first
            // match, so the order of registration is kept.
            freeEntry(transport->header.libCtx->memory, record->entries[i]);
            // With three entries and i = 0, entries 1 and 2 move to places 0 and 1, count drops to
            // 2, and the vacated place 2 is cleared.
            for (std::uint32_t j = i + 1; j < record->count; ++j)
                record->entries[j - 1] = record->entries[j];
            record->entries[--record->count] = nullptr;
            return;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The record.

int CorxNewDelegatedProviderCtx(ZkTransportCtx *transport, const char *trustStore, ZkDelegatedProviderCtx **record) {
    const ErrorSite err(nullptr, transport, kSource, "CorxNewDelegatedProviderCtx");
    ZkLibCtx *lib = transport->header.libCtx;
    ZkMemoryCtx *memory = lib->memory;
    *record = nullptr;
    auto *made = static_cast<ZkDelegatedProviderCtx *>(
        qbr::tableAlloc(memory, sizeof(ZkDelegatedProviderCtx), ZK_MEM_FLAG_NONE, err.function(), __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // The zeroes are the valid empty state: no entries, capacity 0, no lock, and HTTPS fields
    // unset.
    std::memset(made, 0, sizeof *made);
    if (trustStore != nullptr &&
        (made->https.trustStore = qbr::tableCopyText(memory, trustStore, static_cast<std::uint32_t>(std::strlen(trustStore)),
                                            err.function(), __LINE__)) == nullptr) {
        qbr::tableFree(memory, made);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    // The lock is made last, so no failure path here has to destroy one. The caller's pointer is
    // set only after this step and stays NULL on every failure.
    if (int status = lib->threads->CreateLock(lib->threads, &made->lock); status != 0) {
        qbr::tableFree(memory, made->https.trustStore);
        qbr::tableFree(memory, made);
        return err.pass(status, __LINE__);
    }
    *record = made;
    return 0;
}

// Takes no lock, and destroys the one in the record, so no registration or lookup may still be
// running on this transport.
void LocalTokenTransCtxDestroy(ZkTransportCtx *transport, void *providerCtx) {
    auto *record = static_cast<ZkDelegatedProviderCtx *>(providerCtx);
    if (record == nullptr)
        return;
    ZkLibCtx *lib = transport->header.libCtx;
    ZkMemoryCtx *memory = lib->memory;
    for (std::uint32_t i = 0; i < record->count; ++i)
        freeEntry(memory, record->entries[i]);
    qbr::tableFree(memory, record->entries);
    // The HTTPS fields are embedded in the record, so what they own has to be released before the
    // record's own block.
    CorxFreeEncryptedKeyDistricts(memory, &record->https);
    qbr::tableFree(memory, record->https.trustStore);
    qbr::tableFree(memory, record->https.extraHeader);
    if (record->lock != nullptr)
        lib->threads->DestroyLock(lib->threads, &record->lock);
    qbr::tableFree(memory, record);
}

// ---------------------------------------------------------------------------
// Registration.

int CorxTransportParamDelegatedSecret(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    const auto *given = static_cast<const ZkDelegatedSecretInfo *>(info);
    // The conditions that read through transport or given are passed as lambdas. Written as plain
    // arguments they would be evaluated at once, dereferencing a pointer that an earlier condition
    // had refused.
    return qbr::Entry(kSource, "CorxTransportParamDelegatedSecret")
        .object(transport, ObjectKind::TransportCtx, ZK_ERROR_INVALID_TRANSPORT_CTX)
        .check(selector == ZK_SEL_PARAM_SET || selector == ZK_SEL_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .check(selector != ZK_SEL_PARAM_GET, ZK_ERROR_INVALID_GET)
        .rule([&] { return delegated(transport); }, ZK_ERROR_INVALID_SET)
        .rule([&] { return given != nullptr && given->district != nullptr; }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return given->secret == nullptr || given->secretLength != 0; }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkDelegatedProviderCtx *record = recordOf(transport);
            // A missing pattern means "*" for registration and removal alike, so an entry
            // registered without a pattern is also removed without one.
            const char *pattern = given->identityPattern != nullptr ? given->identityPattern : "*";
            RecordLock lock(transport->header.libCtx, record->lock);
            if (lock.status() != 0)
                return err.pass(lock.status(), __LINE__);
            // A NULL secret is the request to remove. It succeeds even when nothing was registered
            // for the pair.
            if (given->secret == nullptr) {
                removeEntry(transport, record, given->district, pattern);
                return 0;
            }
            return addEntry(err, transport, record, given->district, pattern, given->secret, given->secretLength);
        });
}

extern "C" ZK_EXPORT int ZkTransportParamDelegatedSecret(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkTransportParamDelegatedSecret")
        .recordAgainst(transport, ObjectKind::TransportCtx)
        .run([&](ErrorSite &err) {
            const auto *given = static_cast<const ZkDelegatedSecretInfo *>(info);
            // Requests that cannot be converted go straight to the inner call, which picks the
            // error for a wrong object, selector or NULL info.
            if (!qbr::isKind(transport, ObjectKind::TransportCtx) || selector != ZK_SEL_PARAM_SET || given == nullptr)
                return err.pass(CorxTransportParamDelegatedSecret(transport, info, selector), __LINE__);
            ZkMemoryCtx *memory = qbr::memoryOf(transport);
            char *allocated[3] = {nullptr, nullptr, nullptr};
            ZkDelegatedSecretInfo utf8 = *given;
            const char *secretText = reinterpret_cast<const char *>(given->secret);
            std::uint32_t secretLength = given->secretLength;
            // The length is cast to int below. A larger value would turn negative, and 0xFFFFFFFF
            // would become -1, the length passed for the district and pattern texts.
            if (given->secretLength > static_cast<std::uint32_t>(INT32_MAX))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            int status = 0;
            std::uint32_t length = 0;
            if (utf8.district != nullptr)
                status = CorxUTF8ConvertAlloc(transport, nullptr, 0, 0, given->district, -1, &allocated[0],
                                              &utf8.district, &length);
            if (status == 0 && utf8.identityPattern != nullptr)
                status = CorxUTF8ConvertAlloc(transport, nullptr, 0, 0, given->identityPattern, -1, &allocated[1],
                                              &utf8.identityPattern, &length);
            // An empty secret is not converted. It reaches the inner call with its pointer and
            // length 0 and is refused there.
            if (status == 0 && secretText != nullptr && secretLength != 0)
                status = CorxUTF8ConvertAlloc(transport, nullptr, 0, 0, secretText, static_cast<int>(secretLength),
                                              &allocated[2], &secretText, &secretLength);
            if (status == 0) {
                utf8.secret = reinterpret_cast<const unsigned char *>(secretText);
                utf8.secretLength = secretLength;
                // The converted length replaces the given one, as the two may differ. The inner
                // call stores copies, so the blocks can be released as soon as it returns.
                status = CorxTransportParamDelegatedSecret(transport, &utf8, selector);
            }
            // Runs after success and failure alike. Slots whose conversion was not needed or not
            // reached are still NULL.
            for (char *block : allocated)
                qbr::wipeFree(memory, block);
            return err.pass(status, __LINE__);
        });
}

// ---------------------------------------------------------------------------
// Lookup.

int CorxGetSecretFromTransAlloc(ZkTransportCtx *transport, std::uint32_t /*reserved*/, const char *district,
                                const unsigned char *identityName, std::uint32_t identityNameLength,
                                unsigned char **secret, std::uint32_t *secretLength, char **registeredDistrict,
                                std::uint32_t *registeredDistrictLength) {
    const ErrorSite err(nullptr, transport, kSource, "CorxGetSecretFromTransAlloc");
    *secret = nullptr;
    *secretLength = 0;
    if (registeredDistrict != nullptr)
        *registeredDistrict = nullptr;
    if (registeredDistrictLength != nullptr)
        *registeredDistrictLength = 0;
    if (!delegated(transport))
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (district == nullptr || (identityName == nullptr && identityNameLength != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);

    // The identity's part from the '@' on, or "*" without one.
    const char *domain = "*";
    std::uint32_t domainLength = 1;
    // The first '@' decides, so "a@b@c" yields "@b@c". The result points into identityName and is
    // not NUL-terminated.
    for (std::uint32_t i = 0; i < identityNameLength; ++i)
        if (identityName[i] == '@') {
            domain = reinterpret_cast<const char *>(identityName) + i;
            domainLength = identityNameLength - i;
            break;
        }

    ZkDelegatedProviderCtx *record = recordOf(transport);
    ZkMemoryCtx *memory = transport->header.libCtx->memory;
    RecordLock lock(transport->header.libCtx, record->lock);
    if (lock.status() != 0)
        return err.pass(lock.status(), __LINE__);
    auto length = static_cast<std::uint32_t>(std::strlen(district));
    const ZkDelegatedSecretEntry *match = nullptr;
    // Every entry is tried at one length before the name is shortened, so an entry for
    // "example.com#1234" beats an earlier one for "example.com".
    for (;;) {
        for (std::uint32_t i = 0; i < record->count && match == nullptr; ++i) {
            const ZkDelegatedSecretEntry *entry = record->entries[i];
            if (sameDistrict(*entry, district, length) &&
                patternMatches(*entry, identityName, identityNameLength, domain, domainLength))
                match = entry;
        }
        if (match != nullptr)
            break;
        // Finds the last '#' within the current length. For "example.com#1234", length 16, cut
        // stops at 12 and length becomes 11, leaving "example.com". Each round shortens the name,
        // so the loop ends; cut reaches 0 once no '#' is left.
        std::uint32_t cut = length;
        while (cut > 0 && district[cut - 1] != '#')
            --cut;
        if (cut == 0)
            return err.raise(ZK_ERROR_NO_DISTRICT_SECRET, __LINE__);
        length = cut - 1;
    }
    // Copied while the lock is held: once it is released, another thread may remove the entry and
    // free its secret.
    auto *copy = reinterpret_cast<unsigned char *>(
        qbr::tableCopyText(memory, match->secret, match->secretLength, err.function(), __LINE__));
    if (copy == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // The optional name is copied before any output is set, so a failure here wipes the secret's
    // copy and leaves the outputs NULL and 0. The name's length is reported only when the name
    // itself is asked for.
    if (registeredDistrict != nullptr) {
        char *name = qbr::tableCopyText(memory, match->district, match->districtLength, err.function(), __LINE__);
        if (name == nullptr) {
            qbr::wipeFree(memory, copy);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        *registeredDistrict = name;
        if (registeredDistrictLength != nullptr)
            *registeredDistrictLength = match->districtLength;
    }
    *secret = copy;
    *secretLength = match->secretLength;
    return 0;
}

int CorxGetDistrictSecretAlloc(ZkTransportCtx *transport, const char *district, const unsigned char *identityName,
                               std::uint32_t identityNameLength, unsigned char **secret, std::uint32_t *secretLength) {
    return CorxGetSecretFromTransAlloc(transport, 0, district, identityName, identityNameLength, secret, secretLength,
                                       nullptr, nullptr);
}

// The secret must come from a lookup on a transport of the same library context, because it is
// released to that context's memory table.
void CorxFreeSecret(ZkTransportCtx *transport, unsigned char **secret) {
    if (secret == nullptr)
        return;
    qbr::wipeFree(transport->header.libCtx->memory, *secret);
    *secret = nullptr;
}
