// filectx.h - the file context's layout, the open-file record and the
// internal file calls.
//
// A file provider fills the twelve operations of a ZkFileCtx; the toolkit
// file functions (zk_file.h) and the toolkit's own users of files (the key
// store, the policy file, the local test key server) call them.  Every
// operation answers ZK_ERROR_INVALID_FILE_CTX for a NULL or foreign
// context and records its failures, those of the platform with the
// platform's error code.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/object.h"
#include "quiblumo/zk_file.h"

namespace qbr {

// Open codes of the OpenFile operation.
inline constexpr std::uint32_t kFileOpenRead = 3073;      // an existing file, read only
inline constexpr std::uint32_t kFileOpenReadWrite = 3074; // read-write; created when missing, never truncated
inline constexpr std::uint32_t kFileOpenCreate = 3075;    // read-write; created, or truncated when it exists
inline constexpr std::uint32_t kFileOpenTemporary = 3076; // a new temporary file, gone once closed

// Seek codes of the SeekFile operation; the offset is unsigned.
inline constexpr std::uint32_t kFileSeekStart = 3082;
inline constexpr std::uint32_t kFileSeekEnd = 3083;
inline constexpr std::uint32_t kFileSeekCurrent = 3084;

// The provider word of a file context filled by the POSIX provider.
inline constexpr std::uint32_t kFileProviderPOSIX = 1;

// The magic word of every live ZkFileHandle.
inline constexpr std::uint32_t kFileHandleMagic = 0x86140E56u;

} // namespace qbr

// The operations.  A provider handle is the provider's own record of an open
// file; the context is always the first argument.

// Opens or creates name with an open code into *handle, which must be NULL
// (ZK_ERROR_FILE_HANDLE_NOT_NULL, 519).  permissions apply when a file is
// created.  ZK_ERROR_FILE_DOES_NOT_EXIST for a missing file or directory, ZK_ERROR_FILE_OPEN otherwise,
// ZK_ERROR_FILE_MODE_UNKNOWN for an unknown code.  For kFileOpenTemporary name is the prefix of the new
// file's name (no path separator).
using CorxFileOpen = int (*)(ZkFileCtx *ctx, void **handle, const char *name, std::uint32_t code,
                             std::uint32_t permissions);
// Closes the file and clears *handle; a NULL pointer or handle answers 0.
// ZK_ERROR_FILE_CLOSE when written data could not be flushed or synchronised.  A provider
// that keeps its file open after a failure leaves *handle set.
using CorxFileClose = int (*)(ZkFileCtx *ctx, void **handle);
// The size of an open file (its position kept) or, without a handle, of the
// named file.  *size is 0 after a failure.
using CorxFileGetSize = int (*)(ZkFileCtx *ctx, void *handle, const char *name, std::uint64_t *size);
// Reads up to length bytes (bufferLength must not be below length, else ZK_ERROR_BUFFER_TOO_SMALL);
// fewer only at the end of the file.  ZK_ERROR_FILE_END_OF_FILE with *count 0 when nothing is left
// or an earlier read already reached the end.
using CorxFileRead = int (*)(ZkFileCtx *ctx, void *handle, std::uint32_t length, void *buffer,
                             std::uint32_t bufferLength, std::uint32_t *count);
// Writes all bytes, handing them to the system before it returns (ZK_ERROR_FILE_WRITE).
using CorxFileWrite = int (*)(ZkFileCtx *ctx, void *handle, const void *data, std::uint32_t length);
// Moves the position; ZK_ERROR_FILE_MOVE_METHOD for an unknown seek code, ZK_ERROR_FILE_POINTER when it
// fails.
using CorxFileSeek = int (*)(ZkFileCtx *ctx, void *handle, std::uint64_t offset, std::uint32_t code);
// The current position; ZK_ERROR_FILE_POINTER when it cannot be read.
using CorxFileTell = int (*)(ZkFileCtx *ctx, void *handle, std::uint64_t *position);
// Closes *handle when one is given and open (clearing it), then deletes the
// named file: ZK_ERROR_ENTRY_NOT_FOUND when it does not exist, ZK_ERROR_FILE_DELETE for another failure.
using CorxFileDelete = int (*)(ZkFileCtx *ctx, void **handle, const char *name);
// Gives a file a new name; ZK_ERROR_FILE_RENAME, also when the new name exists already.
using CorxFileRename = int (*)(ZkFileCtx *ctx, const char *oldName, const char *newName);
// Creates every missing directory of path up to its last separator; ZK_ERROR_FILE_CREATE_DIR.
using CorxFileCreateDirectories = int (*)(ZkFileCtx *ctx, const char *path);
// Two numbers that differ from those of the previous call; ZK_ERROR_NO_UNIQUE_NUMBER.
using CorxFileGetUniqueNumber = int (*)(ZkFileCtx *ctx, std::uint32_t *first, std::uint32_t *second);
// *length (when given) receives the separator's length; bufferLength 0 answers
// ZK_ERROR_BUFFER_TOO_SMALL; the separator is written when buffer is given.
using CorxFileGetDirectorySeparator = int (*)(ZkFileCtx *ctx, char *buffer, std::uint32_t bufferLength,
                                              std::uint32_t *length);
// Frees the provider's data when the context goes.
using CorxFileProviderDataDestroy = void (*)(ZkFileCtx *ctx, void *data);

struct ZkFileCtx {
    CorxObjectHeader header;
    ZkFileImpl impl;  // kept for cloning
    void *implInfo;   // kept for cloning
    void *providerData;
    CorxFileProviderDataDestroy providerDataDestroy;
    std::uint32_t providerWord; // qbr::kFileProviderPOSIX for the POSIX provider
    CorxFileOpen OpenFile;
    CorxFileClose CloseFile;
    CorxFileGetSize GetFileSize;
    CorxFileRead ReadFile;
    CorxFileWrite WriteFile;
    CorxFileSeek SeekFile;
    CorxFileTell TellFile;
    CorxFileDelete DeleteFile;
    CorxFileRename RenameFile;
    CorxFileCreateDirectories CreateDirectories;
    CorxFileGetUniqueNumber GetUniqueNumber;
    CorxFileGetDirectorySeparator GetDirectorySeparator;
};

static_assert(qbr::hasObjectLayout<ZkFileCtx>());

// The record an open file is known by, from the file context's memory table.
// It holds a reference on its file context until it is closed.
struct ZkFileHandle {
    std::uint32_t magic; // qbr::kFileHandleMagic while open
    ZkFileCtx *fileCtx;
    void *providerHandle;
};

namespace qbr {

inline bool isFileCtx(const ZkFileCtx *fileCtx) { return isKind(fileCtx, ObjectKind::FileCtx); }

} // namespace qbr

// The file context's destroy function: frees the provider's data, then the
// object.
int CorxDestroyFileCtx(ZkObject **object);

// The clone function: a new file context in the same library context, made
// by the same provider with the same info.  ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_FILE_CTX, or the
// creation's status.
int CorxCloneFileCtx(ZkObject *object, ZkObject **clone);

// ZkOpenFile without the name conversion: the name is used as given.
int CorxOpenFile(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *name, std::uint32_t type, std::uint32_t permissions,
                 ZkFileHandle **handle);

// ZkDeleteFile without the name conversion.  A NULL name answers 0.
int CorxDeleteFile(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *name);

// Not implemented: always ZK_ERROR_UNIMPLEMENTED.  ZkCreateDirectories is
// the working call.
int CorxCreateDirectories(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *path);
