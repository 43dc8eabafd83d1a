// reqstore_win32.cpp - the request-information store of the Windows
// library (ZkArbitraryStorageImplRequestInfo): pending key requests kept as
// small files under the user's key store, so that a download can be
// completed later, also by another process.
//
// An entry is named by the caller's key: the store directory
// "<key store>\reqinfo", the entry path that directory plus the hashed name
// of the key.  While a handle is open the entry path itself is held open
// without sharing, so no other process opens the same entry.  Each request
// is an item file "<entry path>.XXXX" (four capitals, reqinfo_record.h)
// holding the DER of the request protected by DPAPI for the current user
// (CryptProtectData, description "CorvaneStore", no extra entropy, no
// prompt, flags 0, as the readers of existing stores expect).  Any other
// name in the directory is not an item.
//
// An item is written to a temporary created exclusively beside it, flushed,
// and then moved to its name with MoveFileExW, which never replaces a file:
// a crash leaves either no item or a whole one.  The DER and the unprotected
// bytes are wiped before their memory goes back.
#include <windows.h>

#include <dpapi.h>
#include <ntsecapi.h> // RtlGenRandom (SystemFunction036 of ADVAPI32)

#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/filectx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/storage/arbitrary/arbitrarystore.h"
#include "qbr-core/providers/storage/arbitrary/reqinfo_record.h"
#include "qbr-core/providers/storage/filestorage/filenames.h"
#include "qbr-core/providers/win32/codepage_win32.h"
#include "quiblumo/zk_file.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_time.h"
#include "quiblumo/zk_win32.h"

namespace {

// Fills an arbitrary-storage object with five calls that keep sealed request records as numbered
// item files, one set per caller key. Opening a handle derives the entry path, opens that file and
// lists the existing items into a ReqInfoEntry; store, retrieve and delete then work on this list
// and the disk together, and release frees it. The items stay sorted by number, which both the
// numbering of new items and the caller's indexes rest on. The handles of an object share the file
// context in ReqInfoCtx, so they must be released before the object is destroyed.
constexpr const char kSource[] = "qbr-core/providers/arbitrary/requestinfotype";
constexpr wchar_t kDescription[] = L"CorvaneStore";
constexpr char kStoreDirectory[] = "reqinfo";
// A protected request is a few kilobytes; a larger item file is not ours.
constexpr std::uint64_t kLargestItem = 16u << 20;
// Temporaries: "<entry path>.new" and eight random letters; a taken name
// is retried with new letters this often.
constexpr char kTemporaryMark[] = ".new";
constexpr int kTemporaryAttempts = 16;

using qbr::ErrorSite;

struct ReqInfoCtx {
    ZkFileCtx *files;
};

// The item owns record and name, the full path of its file. Items move between slots by plain
// copy, so just one slot may own these pointers at a time.
struct ReqInfoItem {
    char *name;
    std::uint32_t number;
    CorxReqInfoRecord *record; // decoded on first retrieval
};

// A handle's implData points to this. The first count slots are in use, and their numbers may have
// gaps where items were deleted, so an index is not a number.
struct ReqInfoEntry {
    char *path;
    std::uint32_t pathLength;
    void *entryFile; // held open without sharing while the handle lives
    std::uint32_t count;
    std::uint32_t capacity;
    ReqInfoItem *items; // in the order of their numbers
};

ZkLibCtx *ctxOf(CorxArbitraryStorageObject *object) { return object->header.libCtx; }
ZkMemoryCtx *memoryOf(CorxArbitraryStorageObject *object) { return ctxOf(object)->memory; }
ZkFileCtx *filesOf(CorxArbitraryStorageObject *object) { return static_cast<ReqInfoCtx *>(object->localCtx)->files; }

void freeText(ZkLibCtx *ctx, char *text) { qbr::tableFree(ctx->memory, text); }

void freeItem(ZkLibCtx *ctx, ReqInfoItem &item) {
    freeText(ctx, item.name);
    CorxFreeReqInfoRecord(ctx, item.record);
    item = ReqInfoItem{};
}

// Also takes a half-built entry: getEntryHandle zeroes it first, so a step not reached leaves a
// null pointer or a zero count. Closing entryFile lets others open the entry again; the item files
// stay on disk.
void freeEntry(CorxArbitraryStorageObject *object, ReqInfoEntry *entry) {
    if (entry == nullptr)
        return;
    ZkLibCtx *ctx = ctxOf(object);
    if (entry->entryFile != nullptr)
        filesOf(object)->CloseFile(filesOf(object), &entry->entryFile);
    for (std::uint32_t i = 0; i < entry->count; ++i)
        freeItem(ctx, entry->items[i]);
    qbr::tableFree(ctx->memory, entry->items);
    freeText(ctx, entry->path);
    qbr::tableFree(ctx->memory, entry);
}

// Room for one more item, so that an item once written is always listed.
bool reserveItem(CorxArbitraryStorageObject *object, ReqInfoEntry *entry) {
    if (entry->count < entry->capacity)
        return true;
    // Capacity goes 4, 8, 16 and so on, and stops growing once the slots cover all possible item
    // numbers.
    if (entry->capacity >= qbr::reqinfo::kSuffixCount)
        return false;
    const std::uint32_t capacity = entry->capacity == 0 ? 4 : entry->capacity * 2;
    auto *items = static_cast<ReqInfoItem *>(
        qbr::tableAlloc(memoryOf(object), capacity * sizeof(ReqInfoItem), 0, "CorxReqInfoStoreEntry", __LINE__));
    if (items == nullptr)
        return false;
    std::memset(items, 0, capacity * sizeof(ReqInfoItem));
    if (entry->count > 0)
        std::memcpy(items, entry->items, entry->count * sizeof(ReqInfoItem));
    // Only the old array is freed, not what its items point to, because the copies in the new
    // array now own those pointers.
    qbr::tableFree(memoryOf(object), entry->items);
    entry->items = items;
    entry->capacity = capacity;
    return true;
}

// Inserts in number order (the listing comes in the file system's order).
void insertItem(ReqInfoEntry *entry, const ReqInfoItem &item) {
    // Shifts larger numbers up one slot until the place is free. With numbers 0, 3, 7 and a new 5,
    // the 7 moves from slot 2 to slot 3 and the 5 lands in slot 2. reserveItem must have succeeded
    // first, as room is not checked here.
    std::uint32_t at = entry->count;
    while (at > 0 && entry->items[at - 1].number > item.number) {
        entry->items[at] = entry->items[at - 1];
        --at;
    }
    entry->items[at] = item;
    ++entry->count;
}

// Derives two paths from the key: the store directory, returned in *storeDir for the caller to
// free even when a later step fails, and the entry path, which entry owns and freeEntry frees.
int entryPathOf(const ErrorSite &err, CorxArbitraryStorageObject *object, const ZkItem *key, char **storeDir,
                std::uint32_t *storeDirLength, ReqInfoEntry *entry) {
    ZkLibCtx *ctx = ctxOf(object);
    char *root = nullptr;
    std::uint32_t rootLength = 0;
    if (int status = CorxWin32GetQyDirectoryAlloc(ctx, &root, &rootLength); status != 0)
        return err.pass(status, __LINE__);
    int status = CorxCombineStringsForPathAlloc(ctx, filesOf(object), root, rootLength, kStoreDirectory,
                                                sizeof kStoreDirectory - 1, nullptr, 0, nullptr, 0, storeDir,
                                                storeDirLength);
    freeText(ctx, root);
    if (status != 0)
        return err.pass(status, __LINE__);
    char *name = nullptr;
    std::uint32_t nameLength = 0;
    status = CorxGetNameFromStringsAlloc(ctx, key->data, key->len, nullptr, 0, &name, &nameLength);
    if (status == 0)
        status = CorxCombineStringsForPathAlloc(ctx, filesOf(object), *storeDir, *storeDirLength, name, nameLength,
                                                nullptr, 0, nullptr, 0, &entry->path, &entry->pathLength);
    freeText(ctx, name);
    return err.pass(status, __LINE__);
}

// Picks this entry's items out of a listing of the whole store directory, which also holds the
// files of other keys. The listing carries full paths, so itemNumber can match each one against
// entry->path and read the number from its suffix.
int listItems(const ErrorSite &err, CorxArbitraryStorageObject *object, const char *storeDir, ReqInfoEntry *entry) {
    ZkLibCtx *ctx = ctxOf(object);
    CorxFileList *list = nullptr;
    if (int status = CorxWin32GetFileListAlloc(ctx, storeDir, 0, &list); status != 0)
        return err.pass(status, __LINE__);
    int status = 0;
    for (std::uint32_t i = 0; list != nullptr && i < list->count && status == 0; ++i) {
        const char *name = list->names[i];
        const auto nameLength = static_cast<std::uint32_t>(std::strlen(name));
        ReqInfoItem item{};
        if (!qbr::reqinfo::itemNumber(entry->path, entry->pathLength, name, nameLength, &item.number))
            continue;
        item.name = qbr::tableCopyText(ctx->memory, name, nameLength, "CorxReqInfoGetEntryHandle", __LINE__);
        // The copied name has no owner until insertItem, so it is freed here when there is no slot
        // for it.
        if (item.name == nullptr || !reserveItem(object, entry)) {
            freeText(ctx, item.name);
            status = err.raise(ZK_ERROR_MEMORY, __LINE__);
            break;
        }
        insertItem(entry, item);
    }
    CorxFileListFree(ctx, &list);
    return status;
}

// The order matters: the directories must be there before the entry file is created, and the
// listing comes after the exclusive open, so that another process using this entry cannot add
// items between the listing and its use. On failure the handle is left as it came.
int getEntryHandle(CorxArbitraryStorageObject *object, void *requestInfo, CorxArbitraryHandle *handle) {
    const ErrorSite err(nullptr, object, kSource, "CorxReqInfoGetEntryHandle");
    const auto *key = static_cast<const ZkItem *>(requestInfo);
    if (key == nullptr || key->data == nullptr || key->len == 0)
        return err.raise(ZK_ERROR_INVALID_STORAGE_REF, __LINE__);
    ZkLibCtx *ctx = ctxOf(object);
    auto *entry = static_cast<ReqInfoEntry *>(
        qbr::tableAlloc(ctx->memory, sizeof(ReqInfoEntry), 0, "CorxReqInfoGetEntryHandle", __LINE__));
    if (entry == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memset(entry, 0, sizeof *entry);
    char *storeDir = nullptr;
    std::uint32_t storeDirLength = 0;
    ZkFileCtx *files = filesOf(object);
    int status = entryPathOf(err, object, key, &storeDir, &storeDirLength, entry);
    if (status == 0)
        status = err.pass(files->CreateDirectories(files, entry->path), __LINE__);
    if (status == 0)
        status = err.pass(files->OpenFile(files, &entry->entryFile, entry->path, qbr::kFileOpenCreate,
                                          ZK_FILE_MODE_OWNER_ONLY),
                          __LINE__);
    if (status == 0)
        status = listItems(err, object, storeDir, entry);
    freeText(ctx, storeDir);
    if (status != 0) {
        freeEntry(object, entry);
        return status;
    }
    handle->implData = entry;
    handle->entryCount = entry->count;
    return 0;
}

// Clearing implData makes a later store, retrieve or delete on this handle fail in entryOf instead
// of using freed memory. A second release does no harm, as freeEntry accepts null.
int releaseHandle(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle) {
    freeEntry(object, static_cast<ReqInfoEntry *>(handle->implData));
    handle->implData = nullptr;
    handle->entryCount = 0;
    return 0;
}

ReqInfoEntry *entryOf(const ErrorSite &err, CorxArbitraryHandle *handle, int *status) {
    auto *entry = static_cast<ReqInfoEntry *>(handle->implData);
    *status = entry == nullptr ? err.raise(ZK_ERROR_INVALID_STORAGE_HANDLE, __LINE__) : 0;
    return entry;
}

// Writes bytes to a new temporary beside the entry, created exclusively and
// flushed; *temporary receives its name.
int writeTemporary(const ErrorSite &err, CorxArbitraryStorageObject *object, const ReqInfoEntry *entry,
                   const BYTE *bytes, DWORD length, std::string &temporary) {
    ZkLibCtx *ctx = ctxOf(object);
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        unsigned char random[8] = {};
        if (!RtlGenRandom(random, sizeof random))
            return err.raiseExternal(ZK_ERROR_FILE_WRITE, GetLastError(), __LINE__);
        temporary.assign(entry->path, entry->pathLength);
        temporary += kTemporaryMark;
        // Each byte becomes a letter from a to z: 27 gives 27 % 26 = 1, so 'b'. The name need only
        // be unlikely to clash, since CREATE_NEW settles whether it is free.
        for (unsigned char byte : random)
            temporary += static_cast<char>('a' + byte % 26);
        std::wstring wide;
        if (int status = CorxWin32Utf8ToWide(ctx, "CorxReqInfoStoreEntry", temporary.c_str(), wide); status != 0)
            return err.pass(status, __LINE__);
        // CREATE_NEW checks for an existing file and creates the new one in a single step; share
        // mode 0 keeps others out while it is written.
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            return err.raiseExternal(ZK_ERROR_FILE_WRITE, error, __LINE__);
        }
        DWORD put = 0;
        DWORD error = 0;
        // WriteFile may take fewer bytes than asked, so the loop resumes at put: of 5000 bytes,
        // 4096 written first leave 904 for the next call. A success with zero bytes would loop
        // forever and is turned into an error.
        while (put < length && error == 0) {
            DWORD wrote = 0;
            if (!WriteFile(file, bytes + put, length - put, &wrote, nullptr))
                error = GetLastError();
            else if (wrote == 0)
                error = ERROR_HANDLE_DISK_FULL;
            put += wrote;
        }
        // Flushed before storeEntry renames the file, so that the item's name does not reach the
        // disk ahead of its contents.
        if (error == 0 && !FlushFileBuffers(file))
            error = GetLastError();
        // The close must come before DeleteFileW, which cannot remove a file held open without
        // sharing. The first error is kept; a failing close counts only when nothing failed before
        // it.
        if (!CloseHandle(file) && error == 0)
            error = GetLastError();
        if (error != 0) {
            DeleteFileW(wide.c_str());
            return err.raiseExternal(ZK_ERROR_FILE_WRITE, error, __LINE__);
        }
        return 0;
    }
    return err.raiseExternal(ZK_ERROR_FILE_WRITE, ERROR_FILE_EXISTS, __LINE__);
}

// Adds the record as a new item after the largest number. The number and the list slot are settled
// before anything is sealed or written, so once the rename has succeeded only insertItem is left,
// and that cannot fail.
int storeEntry(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, const ZkItem *data) {
    const ErrorSite err(nullptr, object, kSource, "CorxReqInfoStoreEntry");
    int status = 0;
    ReqInfoEntry *entry = entryOf(err, handle, &status);
    if (entry == nullptr)
        return status;
    // The bytes are read as a CorxReqInfoRecord below, so a shorter buffer would be read past its
    // end.
    if (data->data == nullptr || data->len < sizeof(CorxReqInfoRecord))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const auto *record = reinterpret_cast<const CorxReqInfoRecord *>(data->data);
    if (entry->count > 0 && record->statusIfPresent != 0)
        return static_cast<int>(record->statusIfPresent); // the caller's answer, not a failure
    // The next number after the largest; past "ZZZZ" nothing is written.
    const std::uint32_t number = entry->count == 0 ? 0 : entry->items[entry->count - 1].number + 1;
    // The items are sorted, so the last one holds the largest number: 0, 1 and 5 give 6, and the
    // gap is not filled. Once item 5 is deleted, the next number is 2.
    char letters[qbr::reqinfo::kSuffixLetters];
    if (!qbr::reqinfo::suffixOf(number, letters))
        return err.raise(ZK_ERROR_FILE_WRITE, __LINE__, "no item name is left after ZZZZ");
    if (!reserveItem(object, entry))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);

    ZkLibCtx *ctx = ctxOf(object);
    ZkTime now{};
    if (status = ZkGetTime(ctx, &now); status != 0)
        return err.pass(status, __LINE__);
    std::uint8_t *der = nullptr;
    std::uint32_t derLength = 0;
    if (status = CorxBuildReqInfoDerAlloc(ctx, record, &now, &der, &derLength); status != 0)
        return err.pass(status, __LINE__);
    DATA_BLOB clear{derLength, der};
    DATA_BLOB sealed{};
    const BOOL protectedOk = CryptProtectData(&clear, kDescription, nullptr, nullptr, nullptr, 0, &sealed);
    // Read before CorxFreeReqInfoDer, since calls made there could overwrite the last error. The
    // DER is freed before the result is examined, so it does not outlive this point on either
    // path.
    const DWORD protectError = protectedOk ? 0 : GetLastError();
    CorxFreeReqInfoDer(ctx, der, derLength);
    if (!protectedOk)
        return err.raiseExternal(ZK_ERROR_FILE_WRITE, protectError, __LINE__);

    std::string temporary;
    status = writeTemporary(err, object, entry, sealed.pbData, sealed.cbData, temporary);
    // DPAPI allocates its output itself, and it goes back through LocalFree, not through the
    // memory table.
    LocalFree(sealed.pbData);
    if (status != 0)
        return status;
    // record stays null: a later retrieval decodes the item from its file, and the caller's record
    // is not kept.
    ReqInfoItem item{};
    item.number = number;
    std::string name(entry->path, entry->pathLength);
    name += '.';
    name.append(letters, sizeof letters);
    item.name = qbr::tableCopyText(ctx->memory, name.data(), static_cast<std::uint32_t>(name.size()),
                                   "CorxReqInfoStoreEntry", __LINE__);
    ZkFileCtx *files = filesOf(object);
    if (item.name == nullptr)
        status = err.raise(ZK_ERROR_MEMORY, __LINE__);
    else if (int renamed = files->RenameFile(files, temporary.c_str(), name.c_str()); renamed != 0)
        status = err.raise(ZK_ERROR_FILE_WRITE, __LINE__, "the item could not be moved into place");
    // The temporary still exists whether the name copy or the move failed, so it is deleted in
    // both cases. The status of that deletion is ignored in favour of the first failure.
    if (status != 0) {
        files->DeleteFile(files, nullptr, temporary.c_str());
        freeText(ctx, item.name);
        return status;
    }
    insertItem(entry, item);
    handle->entryCount = entry->count;
    return 0;
}

int readItem(const ErrorSite &err, CorxArbitraryStorageObject *object, const char *name, CorxReqInfoRecord **record) {
    ZkLibCtx *ctx = ctxOf(object);
    ZkFileCtx *files = filesOf(object);
    void *file = nullptr;
    if (int status = files->OpenFile(files, &file, name, qbr::kFileOpenRead, 0); status != 0)
        return err.pass(status, __LINE__);
    std::uint64_t size = 0;
    int status = files->GetFileSize(files, file, nullptr, &size);
    // Checked before the allocation; the limit of 16777216 bytes also means that the casts to 32
    // bits below lose nothing.
    if (status == 0 && (size == 0 || size > kLargestItem))
        status = err.raise(ZK_ERROR_FILE_INVALID_SIZE, __LINE__);
    std::uint8_t *bytes = nullptr;
    if (status == 0) {
        bytes = static_cast<std::uint8_t *>(
            qbr::tableAlloc(ctx->memory, static_cast<std::uint32_t>(size), 0, "CorxReqInfoRetrieveEntry", __LINE__));
        if (bytes == nullptr)
            status = err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    std::uint32_t got = 0;
    if (status == 0)
        status = err.pass(files->ReadFile(files, file, static_cast<std::uint32_t>(size), bytes,
                                          static_cast<std::uint32_t>(size), &got),
                          __LINE__);
    if (status == 0 && got != size)
        status = err.raise(ZK_ERROR_FILE_READ, __LINE__);
    files->CloseFile(files, &file);
    if (status != 0) {
        qbr::tableFree(ctx->memory, bytes);
        return status;
    }
    DATA_BLOB sealed{got, bytes};
    DATA_BLOB clear{};
    // DPAPI ties the blob to the Windows user who sealed it, so an item of another user, or one
    // whose bytes were changed, fails here.
    const BOOL opened = CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, 0, &clear);
    const DWORD openError = opened ? 0 : GetLastError();
    qbr::tableFree(ctx->memory, bytes);
    if (!opened)
        return err.raiseExternal(ZK_ERROR_FILE_READ, openError, __LINE__);
    status = err.pass(CorxReadReqInfoDerAlloc(ctx, clear.pbData, clear.cbData, record), __LINE__);
    // The clear bytes are wiped whether or not decoding worked. OPENSSL_cleanse is used because a
    // compiler may drop a plain memset just before a free.
    OPENSSL_cleanse(clear.pbData, clear.cbData);
    LocalFree(clear.pbData);
    return status;
}

// Hands out the record held by the item, not a copy: the caller must not free it and may use it
// only until this item is deleted or the handle released. Storing or deleting other items moves
// slots but not records, so the pointer stays valid. Retrieving the same item again reads no file.
int retrieveEntry(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, std::uint32_t index,
                  ZkItem *out) {
    const ErrorSite err(nullptr, object, kSource, "CorxReqInfoRetrieveEntry");
    int status = 0;
    ReqInfoEntry *entry = entryOf(err, handle, &status);
    if (entry == nullptr)
        return status;
    if (out == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (index >= entry->count)
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    ReqInfoItem &item = entry->items[index];
    if (item.record == nullptr)
        if (status = readItem(err, object, item.name, &item.record); status != 0)
            return status;
    out->data = reinterpret_cast<unsigned char *>(item.record);
    out->len = sizeof(CorxReqInfoRecord);
    return 0;
}

// Deletes the file first; if that fails, the item stays in the list, so list and disk still agree.
// Later items move down: deleting index 1 of 3 turns index 2 into index 1, so indexes a caller
// kept from before no longer fit.
int deleteEntry(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, std::uint32_t index) {
    const ErrorSite err(nullptr, object, kSource, "CorxReqInfoDeleteEntry");
    int status = 0;
    ReqInfoEntry *entry = entryOf(err, handle, &status);
    if (entry == nullptr)
        return status;
    if (index >= entry->count)
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    ZkFileCtx *files = filesOf(object);
    if (status = files->DeleteFile(files, nullptr, entry->items[index].name); status != 0)
        return err.pass(status, __LINE__);
    freeItem(ctxOf(object), entry->items[index]);
    for (std::uint32_t i = index; i + 1 < entry->count; ++i)
        entry->items[i] = entry->items[i + 1];
    --entry->count;
    // After a shift the last slot still holds a copy of the item moved down; clearing it leaves a
    // single owner of the pointers.
    entry->items[entry->count] = ReqInfoItem{};
    handle->entryCount = entry->count;
    return 0;
}

void destroyLocal(CorxArbitraryStorageObject *object, void *local) {
    auto *record = static_cast<ReqInfoCtx *>(local);
    if (record == nullptr)
        return;
    ZkDestroyFileCtx(&record->files);
    qbr::tableFree(memoryOf(object), record);
}

} // namespace

// Fills in a storage object that already exists and takes no associated info. The kind of *object
// is checked before the body reads its header or sets its fields.
extern "C" ZK_EXPORT int ZkArbitraryStorageImplRequestInfo(CorxArbitraryStorageObject **object, void *info,
                                                           ZkU32 selector) {
    return qbr::Entry(kSource, "ZkArbitraryStorageImplRequestInfo")
        .check(selector == ZK_SEL_ARBITRARY_STORAGE_IMPL, ZK_ERROR_INVALID_TYPE)
        .check(object != nullptr && *object != nullptr &&
                   qbr::isKind(reinterpret_cast<const ZkObject *>(*object), qbr::ObjectKind::ArbitraryStore),
               ZK_ERROR_INVALID_ARB_STORE_OBJ)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            CorxArbitraryStorageObject *filling = *object;
            err.setObject(filling);
            auto *record = static_cast<ReqInfoCtx *>(qbr::tableAlloc(
                memoryOf(filling), sizeof(ReqInfoCtx), 0, "ZkArbitraryStorageImplRequestInfo", __LINE__));
            if (record == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            record->files = nullptr;
            if (int status = ZkCreateFileCtx(ctxOf(filling), ZkFileImplWin32, nullptr, &record->files);
                status != 0) {
                qbr::tableFree(memoryOf(filling), record);
                return err.pass(status, __LINE__);
            }
            // The object's fields are set only now that the file context exists, so a failure
            // above leaves no half-made localCtx for destroyLocal to find.
            filling->localCtx = record;
            filling->localCtxDestroy = destroyLocal;
            filling->GetEntryHandle = getEntryHandle;
            filling->ReleaseHandle = releaseHandle;
            filling->StoreEntry = storeEntry;
            filling->RetrieveEntry = retrieveEntry;
            filling->DeleteEntry = deleteEntry;
            return 0;
        });
}
