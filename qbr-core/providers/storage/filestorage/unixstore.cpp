// unixstore.cpp - the Unix key store's entry operations without
// authentication, exported from the Linux library for callers that drive a
// plain file store directly: the plain store's own operations with no
// transport context (no auth data enters names or records; reads take the
// plain load path), behind the storage API's reference and entry check.
#include "qbr-core/providers/storage/filestorage/filestore.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/storage/filestorage/unixstore";

namespace st = qbr::storage;

// The common checks: a storage context whose first link is a plain file
// store (ZkStorageFile).
qbr::Entry &plainStore(qbr::Entry &entry, ZkStorageCtx *link) {
    return entry.object(link, qbr::ObjectKind::StorageCtx, ZK_ERROR_INVALID_STORAGE_CTX)
        .rule([&] { return CorxIsPlainFileStoreLink(link); }, ZK_ERROR_INVALID_STORAGE_CTX);
}

// The storage API's check of the reference and entry for the operation:
// 0 with *mode set, st::kSkip, or the (recorded) failure status.
int checked(const qbr::ErrorSite &err, ZkStorageCtx *link, std::uint32_t operation, std::uint32_t type,
            void *reference, void *entry, std::uint32_t *mode) {
    const int verdict = CorxCheckReferenceEntry(link, operation, type, reference, entry, mode);
    return verdict > 0 ? err.pass(verdict, __LINE__) : verdict;
}

// The operation behind the check: 0 when the check skips it, the check's
// failure, else what slot(mode) answers.
template <typename Slot>
int throughCheck(const qbr::ErrorSite &err, ZkStorageCtx *link, std::uint32_t operation, std::uint32_t type,
                 void *reference, void *entry, Slot &&slot) {
    std::uint32_t mode = 0;
    const int verdict = checked(err, link, operation, type, reference, entry, &mode);
    if (verdict != 0)
        return verdict == st::kSkip ? 0 : verdict;
    return err.pass(slot(mode), __LINE__);
}

} // namespace

extern "C" {

ZK_EXPORT int CorxUnixStoreEntry(ZkStorageCtx *link, ZkTransportCtx *, ZkU32 type, void *reference, void *entry,
                                 ZkU32, const ZkTime *time) {
    qbr::Entry entry_(kSource, "CorxUnixStoreEntry");
    return plainStore(entry_, link).run([&](qbr::ErrorSite &err) {
        return throughCheck(err, link, st::kOpStore, type, reference, entry,
                            [&](std::uint32_t mode) {
                                return link->slots.StoreEntry(link, nullptr, type, reference, entry, mode, time);
                            });
    });
}

ZK_EXPORT int CorxUnixRetrieveEntry(ZkStorageCtx *link, ZkTransportCtx *, ZkU32 type, ZkU32 index, void *reference,
                                    void *entry, ZkU32, ZkTime *time) {
    qbr::Entry entry_(kSource, "CorxUnixRetrieveEntry");
    return plainStore(entry_, link).run([&](qbr::ErrorSite &err) {
        return throughCheck(err, link, st::kOpRetrieve, type, reference, entry,
                            [&](std::uint32_t mode) {
                                return link->slots.RetrieveEntry(link, nullptr, type, index, reference, entry, mode,
                                                                 time);
                            });
    });
}

ZK_EXPORT int CorxUnixDeleteEntry(ZkStorageCtx *link, ZkTransportCtx *, ZkU32 type, void *reference, ZkU32,
                                  ZkU32 index) {
    qbr::Entry entry_(kSource, "CorxUnixDeleteEntry");
    return plainStore(entry_, link).run([&](qbr::ErrorSite &err) {
        return throughCheck(err, link, st::kOpDelete, type, reference, nullptr,
                            [&](std::uint32_t mode) {
                                return link->slots.DeleteEntry(link, nullptr, type, reference, mode, index);
                            });
    });
}

ZK_EXPORT int CorxUnixGetEntryCount(ZkStorageCtx *link, ZkTransportCtx *, ZkU32 type, void *reference, ZkU32,
                                    ZkU32 *count) {
    qbr::Entry entry_(kSource, "CorxUnixGetEntryCount");
    return plainStore(entry_.notNull(count).clear(count), link).run([&](qbr::ErrorSite &err) {
        return throughCheck(err, link, st::kOpCount, type, reference, nullptr,
                            [&](std::uint32_t mode) {
                                return link->slots.GetEntryCount(link, nullptr, type, reference, mode, count);
                            });
    });
}

ZK_EXPORT int CorxUnixRetrieveNewAuthTokens(ZkStorageCtx *link, ZkDistrictObject *district, CorxAuthTokenList *list,
                                            ZkU32 *added) {
    qbr::Entry entry_(kSource, "CorxUnixRetrieveNewAuthTokens");
    entry_.clear(added);
    return plainStore(entry_, link)
        .object(district, qbr::ObjectKind::District, ZK_ERROR_INVALID_DIST_OBJ)
        .check(list == nullptr || qbr::isKind(list, qbr::ObjectKind::AuthTokenList),
               ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](qbr::ErrorSite &err) {
            // The tokens are those of the district's qualified name.
            std::uint32_t mode = 0;
            const int verdict = checked(err, link, st::kOpCount, 3, district, nullptr, &mode);
            if (verdict == st::kSkip || (verdict == 0 && mode != st::kModeQualified))
                return err.raise(ZK_ERROR_INVALID_STORAGE_REF, __LINE__);
            if (verdict != 0)
                return verdict;
            return err.pass(link->slots.RetrieveNewAuthTokens(link, district, list, added), __LINE__);
        });
}

} // extern "C"
