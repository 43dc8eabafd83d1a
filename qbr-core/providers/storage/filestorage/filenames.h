// filenames.h - where the file store keeps its entries: the store root, the
// subdirectory of each file kind, hashed file names, the fan-out paths of
// the large caches, and directory listings.
//
// Every text and list handed out comes from the library context's memory
// table and belongs to the caller (ZkFree, or CorxFileListFree for lists).
#pragma once

#include <cstdint>

#include "quiblumo/zk_file.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_time.h"

// A directory listing: three parallel arrays of full paths, times (seconds
// since 1970 UTC, 0 when the time did not convert) and sizes (low 32 bits).
struct CorxFileList {
    std::uint32_t capacity;
    std::uint32_t count;
    char **names;
    std::uint32_t *times;
    std::uint32_t *sizes;
};

// The default store root: (ctx, &root, &rootLength); the root is not
// NUL-terminated by contract (the length is authoritative).
using CorxDirectoryFunction = int (*)(ZkLibCtx *ctx, char **root, std::uint32_t *rootLength);
// Lists one directory: (ctx, path, recurse, &list).
using CorxFileListFunction = int (*)(ZkLibCtx *ctx, const char *path, int recurse, CorxFileList **list);

// What the naming functions need of a file-store link.
struct CorxFileStoreNaming {
    ZkLibCtx *ctx;
    ZkFileCtx *fileCtx;            // asked for the directory separator
    const char *directory;         // the configured root, or NULL
    std::uint32_t directoryLength;
    std::uint32_t providerFlags;   // bit 0x40: entries are files named by paths
    CorxDirectoryFunction directoryFunction; // NULL: CorxUnixGetQyDirectoryAlloc
    CorxFileListFunction fileListFunction;   // NULL: CorxUnixGetFileListAlloc
};

namespace qbr::filestore {

inline constexpr std::uint32_t kHashedNameLength = 28;
inline constexpr std::uint32_t kProviderFlagFiles = 0x40;

// File kinds (CorxStorageFileKind).
inline constexpr std::uint32_t kKindIbeKeys = 1;
inline constexpr std::uint32_t kKindIbeTokens = 2;
inline constexpr std::uint32_t kKindSignKeys = 257;
inline constexpr std::uint32_t kKindKeyAndCert = 261;
inline constexpr std::uint32_t kKindSymKeys = 337;
inline constexpr std::uint32_t kKindSignCerts = 513;
inline constexpr std::uint32_t kKindCurrentDistrict = 769;
inline constexpr std::uint32_t kKindParams = 770;
inline constexpr std::uint32_t kKindIetfParams = 774;
inline constexpr std::uint32_t kKindPolicyXml = 1281;
inline constexpr std::uint32_t kKindIbeCacheEntry = 1537;
inline constexpr std::uint32_t kKindKtbCache = 1793;
inline constexpr std::uint32_t kKindMerchKeyCache = 1809;
inline constexpr std::uint32_t kKindPassFile = 4097;
inline constexpr std::uint32_t kKindPurgeFile = 4609;
inline constexpr std::uint32_t kKindIdList = 1041;
inline constexpr std::uint32_t kKindDefaultRootTokens = 162;
inline constexpr std::uint32_t kPasswordStoreBit = 0x20;

struct FileKind {
    std::uint32_t kind;
    const char *subdirectory; // NULL: the file lies in the root
    bool extra;               // carries the district (or other) component
};

// The row of a kind, or NULL for a kind the store does not know.
const FileKind *findFileKind(std::uint32_t kind);

// A qualified district name that may become one path component: not empty,
// not "." or "..", no '/', '\\' or NUL.
bool isPathComponent(const char *text, std::uint32_t length);

// Standard Base64 of 20 digest bytes with '/' written '^' and the padding
// '=' written 'E': 28 characters into out (no NUL).
void hashedNameOfDigest(const std::uint8_t digest[20], char out[kHashedNameLength]);

} // namespace qbr::filestore

// The hashed name of first (and second with the name label between them
// when secondLength is non-zero): 28 characters and a NUL; *nameLength = 28.
// ZK_ERROR_NULL_ARG without outputs; ZK_ERROR_MEMORY.
int CorxGetNameFromStringsAlloc(ZkLibCtx *ctx, const std::uint8_t *first, std::uint32_t firstLength,
                                const std::uint8_t *second, std::uint32_t secondLength, char **name,
                                std::uint32_t *nameLength);

// The entry key of stores that are not file based: prefix, then (when
// valueLength is non-zero) the raw SHA-1 of value and the name label; a NUL
// after it.  Missing outputs: 0 and nothing done.
int CorxGetNameFromStringsCatAlloc(ZkLibCtx *ctx, const std::uint8_t *prefix, std::uint32_t prefixLength,
                                   const std::uint8_t *value, std::uint32_t valueLength, std::uint8_t **name,
                                   std::uint32_t *nameLength);

// base, then separator + s for each present string (NULL skips it);
// NUL-terminated.
int CorxCombineStringsForPathAlloc(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *base, std::uint32_t baseLength,
                                   const char *s1, std::uint32_t l1, const char *s2, std::uint32_t l2, const char *s3,
                                   std::uint32_t l3, char **out, std::uint32_t *outLength);

// The default root: HOME when set and not empty, else the home directory of
// the real user's password entry; then "/" (unless the base ends in one) and
// ".Corvane".  A relative base, or no home at all: ZK_ERROR_INVALID_FILE_NAME.
// The result is NUL-terminated as well (not counted).
int CorxUnixGetQyDirectoryAlloc(ZkLibCtx *ctx, char **root, std::uint32_t *rootLength);

// Lists path: status 0 and no list when it cannot be opened.  Symbolic
// links are neither listed nor followed; an entry gone before it could be
// examined is skipped; subdirectories are listed (recurse) or skipped.
// Times are last-access times.  ZK_ERROR_FILE_ATTRIBUTES when an entry's
// attributes cannot be read for another reason; ZK_ERROR_MEMORY.
int CorxUnixGetFileListAlloc(ZkLibCtx *ctx, const char *path, int recurse, CorxFileList **list);

#ifdef _WIN32
// The Windows forms (qbr-core/providers/win32/filestore_win32.cpp): the
// application-data folder followed by "\Corvane", and a directory walk over
// the wide Find calls, with the contracts of the Unix forms above.
int CorxWin32GetQyDirectoryAlloc(ZkLibCtx *ctx, char **root, std::uint32_t *rootLength);
int CorxWin32GetFileListAlloc(ZkLibCtx *ctx, const char *path, int recurse, CorxFileList **list);
inline constexpr CorxDirectoryFunction kPlatformDirectoryFunction = CorxWin32GetQyDirectoryAlloc;
inline constexpr CorxFileListFunction kPlatformFileListFunction = CorxWin32GetFileListAlloc;
#else
inline constexpr CorxDirectoryFunction kPlatformDirectoryFunction = CorxUnixGetQyDirectoryAlloc;
inline constexpr CorxFileListFunction kPlatformFileListFunction = CorxUnixGetFileListAlloc;
#endif

// Appends a copy of name with the time (converted to seconds; 0 when it does
// not convert) and size.  ZK_ERROR_MEMORY leaves the list unchanged.
int CorxAddNameToNameList(ZkLibCtx *ctx, const char *name, std::uint32_t nameLength, const ZkTime *time,
                          std::uint32_t size, CorxFileList *list);
// Appends copies of every entry of src (NULL or empty: nothing).
int CorxCopyFileList(ZkLibCtx *ctx, const CorxFileList *src, CorxFileList *dst);
void CorxFileListFree(ZkLibCtx *ctx, CorxFileList **list);

// Lists root/sub of a link.
int CorxGetStorageFileListAlloc(const CorxFileStoreNaming *link, const char *sub, std::uint32_t subLength,
                                int recurse, CorxFileList **list);

// The path of one entry of a file kind.  List mode: the index-th listed
// path (ZK_ERROR_ENTRY_NOT_FOUND past the end).  Name mode: root /
// subdirectory / extra / hashed name, absent parts skipped.
// ZK_ERROR_INVALID_INPUT for an unknown kind; ZK_ERROR_INVALID_STORAGE_REF for an
// extra component that cannot be one path component.
int CorxGetFileNameCombinedAlloc(const CorxFileStoreNaming *link, const char *extra, std::uint32_t extraLength,
                                 const std::uint8_t *name, std::uint32_t nameLength, const std::uint8_t *value,
                                 std::uint32_t valueLength, int listMode, std::uint32_t index, std::uint32_t kind,
                                 char **path, std::uint32_t *pathLength);

// Files (flag 0x40): the combined path in name mode; otherwise the entry key
// of CorxGetNameFromStringsCatAlloc.
int CorxGetFileNameFromValueAlloc(const CorxFileStoreNaming *link, const char *extra, std::uint32_t extraLength,
                                  const std::uint8_t *name, std::uint32_t nameLength, const std::uint8_t *value,
                                  std::uint32_t valueLength, std::uint32_t kind, char **path,
                                  std::uint32_t *pathLength);

// The combined path without value; list mode when name is absent.
int CorxGetFileNameValIndexAlloc(const CorxFileStoreNaming *link, const char *extra, std::uint32_t extraLength,
                                 const std::uint8_t *name, std::uint32_t nameLength, std::uint32_t index,
                                 std::uint32_t kind, char **path, std::uint32_t *pathLength);

// The name of an IBE cache entry: the first and third quarter of the
// reference, hashed with value.
int CorxGetCacheEntryFileNameAlloc(const CorxFileStoreNaming *link, std::uint32_t kind, const std::uint8_t *reference,
                                   std::uint32_t referenceLength, const std::uint8_t *value,
                                   std::uint32_t valueLength, char **path, std::uint32_t *pathLength);

// The two-level fan-out path of a KTB (entry type 12) or merchant-key
// (entry type 13) cache entry: .../c1c2/c3c4/c5...c28.
int CorxDetermineKtbCacheFilenameAlloc(const CorxFileStoreNaming *link, const std::uint8_t *reference,
                                       std::uint32_t referenceLength, std::uint32_t entryType, char **path,
                                       std::uint32_t *pathLength);

// The size of the files directly in each named subdirectory of the root, in
// megabytes (2^20 bytes), at least 1 when any byte is there; a zero total
// leaves *megabytes untouched.  A listing failure is returned at once.
int CorxGetStorageSize(const CorxFileStoreNaming *link, const char *const *names, const std::uint32_t *lengths,
                       std::uint32_t count, std::uint32_t *megabytes);
