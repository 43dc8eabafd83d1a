/*
 * zk_file.h - the file context and the toolkit file functions.
 *
 * Every file the toolkit touches is reached through a file context
 * (ZkFileCtx): a toolkit object whose operations a file provider fills in.
 * The library context keeps a default file context (ZkLibCtxParamFileCtx);
 * the file functions below take a file context or, when given NULL, use that
 * default, and answer ZK_ERROR_NO_FILE_CTX (609) when there is neither.
 *
 * An open file is known by a ZkFileHandle, made by ZkOpenFile and released by
 * ZkCloseFile.  Every function that takes a handle checks its magic word and
 * answers ZK_ERROR_FILE_INVALID_HANDLE (525) when it is wrong.  A handle holds
 * a reference on its file context; one thread uses a handle at a time.  A
 * file context may be shared between threads.
 *
 * Sizes and positions are 64-bit.  The 32-bit forms answer
 * ZK_ERROR_PRECISION (73) for a value that does not fit 32 bits, leaving
 * their output untouched.  Failures of the platform are recorded with its
 * error code (errno) as the entry's errorType (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_FILE_H
#define QUIBLUMO_ZK_FILE_H

#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkFileCtx ZkFileCtx;
typedef struct ZkFileHandle ZkFileHandle;

/* A file provider: fills the operations of the file context being made.
 * Runs with the selector ZK_SEL_FILE_IMPL (384). */
typedef int (*ZkFileImpl)(ZkFileCtx **fileCtx, void *info, ZkU32 selector);
/* A file-context parameter, run with the selector ZK_SEL_FILE_IMPL (384). */
typedef int (*ZkFileParam)(ZkFileCtx *fileCtx, void *info, ZkU32 selector);

/* Open types of ZkOpenFile. */
#define ZK_FILE_OPEN_READ       1u /* an existing file, read only */
#define ZK_FILE_OPEN_READ_WRITE 2u /* read and write; a missing file is created, an existing one kept */
#define ZK_FILE_OPEN_CREATE     4u /* read and write; created, or truncated when it exists */

/* Permission bits for a file that only its owner may read and write. */
#define ZK_FILE_MODE_OWNER_ONLY 0600u

/* Origins of ZkSetFilePosition; offsets are unsigned. */
#define ZK_FILE_FROM_START   1u /* offset from the start of the file */
#define ZK_FILE_FROM_END     2u /* the end of the file; the offset must be 0 */
#define ZK_FILE_FROM_CURRENT 4u /* offset forward from the current position */

/*
 * Creates a file context in ctx into *fileCtx (which must be NULL) and runs
 * impl with (&new context, info, 384), e.g.
 * ZkCreateFileCtx(ctx, ZkFileImplPOSIX, NULL, &files).  Returns 0;
 * ZK_ERROR_NO_IMPL (69) without impl; ZK_ERROR_NULL_ARG (8) for a NULL out pointer;
 * ZK_ERROR_NON_NULL_ARG (9) when *fileCtx is set; ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_MEMORY (3); or
 * the provider's status.  After a failure *fileCtx stays NULL and nothing is left allocated.  The caller
 * owns the context; load it as the default with ZkLibCtxParamFileCtx.  The context
 * can be cloned (ZkCloneObject): the clone runs the same provider again.
 */
ZK_EXPORT int ZkCreateFileCtx(ZkLibCtx *ctx, ZkFileImpl impl, void *info, ZkFileCtx **fileCtx);

/* Releases the caller's reference and clears *fileCtx.  A NULL pointer or
 * NULL context answers 0; ZK_ERROR_INVALID_FILE_CTX (616) for another kind
 * (the pointer is kept). */
ZK_EXPORT int ZkDestroyFileCtx(ZkFileCtx **fileCtx);

/* Runs param with (fileCtx, info, 384).  ZK_ERROR_NULL_ARG (8) for a NULL context or parameter,
 * ZK_ERROR_INVALID_FILE_CTX (616) for another kind, or the parameter's status. */
ZK_EXPORT int ZkSetFileParam(ZkFileCtx *fileCtx, ZkFileParam param, void *info);

/*
 * The POSIX file provider.  Selector other than 384: ZK_ERROR_INVALID_TYPE
 * (34); NULL or not a file context: ZK_ERROR_INVALID_FILE_CTX (616).  info is not used.  Files are
 * opened close-on-exec.  Notes on its operations:
 * - a file opened for reading and writing is never truncated unless
 *   ZK_FILE_OPEN_CREATE asks for it (one open(2), O_RDWR|O_CREAT);
 * - data written is handed to the system before the write returns, and a
 *   file that was written is synchronised to its device (fsync(2)) when it
 *   is closed, so that a failure shows in the status of the write or close;
 * - renaming refuses an existing target (link(2) then unlink(2));
 * - directories are created with mode 0700;
 * - temporary files are created exclusively, never through a symbolic link,
 *   with mode 0600 under a random name in /tmp, and are removed from the
 *   directory at once: they vanish when closed.
 */
ZK_EXPORT int ZkFileImplPOSIX(ZkFileCtx **fileCtx, void *info, ZkU32 selector);

/*
 * Opens name (UTF-8) with an open type above into *handle (which must be
 * NULL), creating a missing file with the given permission bits (of which
 * the provider keeps 0777; the process umask applies).  Returns 0; ZK_ERROR_NO_FILE_CTX (609);
 * ZK_ERROR_INVALID_FILE_CTX (616); ZK_ERROR_NULL_ARG (8) for a NULL name or handle pointer;
 * ZK_ERROR_NON_NULL_ARG (9) when *handle is set; ZK_ERROR_FILE_MODE_UNKNOWN (520) for another type;
 * ZK_ERROR_MEMORY (3); ZK_ERROR_FILE_DOES_NOT_EXIST (593) for a missing file opened for reading
 * (or a missing directory); ZK_ERROR_FILE_OPEN (514) for any other failure.
 * After a failure *handle stays NULL.
 */
ZK_EXPORT int ZkOpenFile(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *name, ZkU32 type, ZkU32 permissions,
                         ZkFileHandle **handle);

/* Closes the file and frees the handle, clearing *handle.  A NULL pointer or
 * NULL handle answers 0; ZK_ERROR_FILE_INVALID_HANDLE (525).  A failure of the close
 * (ZK_ERROR_FILE_CLOSE, 515: written data could not be flushed or
 * synchronised) is returned; the handle is freed all the same unless the
 * provider kept its file open, in which case *handle stays set and the call
 * can be repeated. */
ZK_EXPORT int ZkCloseFile(ZkFileHandle **handle);

/*
 * Reads up to length bytes into buffer (which holds at least length bytes).
 * *count receives the number read, fewer than length only at the end of the
 * file; *atEnd receives 1 when the position is then at the end of the file,
 * else 0.  Returns 0; ZK_ERROR_NULL_ARG (8) for any NULL argument; ZK_ERROR_FILE_INVALID_HANDLE (525);
 * ZK_ERROR_FILE_END_OF_FILE (596) with *count 0 and *atEnd 1 when nothing
 * is left to read (a call that already reached the end answers ZK_ERROR_FILE_END_OF_FILE (596) until the
 * position is set again); ZK_ERROR_FILE_READ (516).
 */
ZK_EXPORT int ZkReadFile(ZkFileHandle *handle, ZkU32 length, void *buffer, ZkU32 *count, int *atEnd);

/* Writes all length bytes at the current position.  data may be NULL only
 * with length 0 (nothing is written).  Returns 0; ZK_ERROR_NULL_ARG (8); ZK_ERROR_FILE_INVALID_HANDLE (525);
 * ZK_ERROR_FILE_WRITE (517). */
ZK_EXPORT int ZkWriteFile(ZkFileHandle *handle, const void *data, ZkU32 length);

/* The size of the open file; its position is kept.  ZK_ERROR_NULL_ARG (8);
 * ZK_ERROR_FILE_INVALID_HANDLE (525); ZK_ERROR_FILE_POINTER (527); ZK_ERROR_PRECISION (73) in the 32-bit
 * form. */
ZK_EXPORT int ZkGetFileSize64(ZkFileHandle *handle, uint64_t *size);
ZK_EXPORT int ZkGetFileSize(ZkFileHandle *handle, ZkU32 *size);

/* Moves the position by origin and offset (a position past the end is
 * allowed: a later write leaves a gap that reads as zeros).  ZK_ERROR_NULL_ARG (8);
 * ZK_ERROR_FILE_INVALID_HANDLE (525); ZK_ERROR_INVALID_INPUT (17) for another origin or a non-zero offset
 * with ZK_FILE_FROM_END; ZK_ERROR_FILE_POINTER (527) when the position cannot be set (a result beyond
 * 2^63 - 1 among them). */
ZK_EXPORT int ZkSetFilePosition64(ZkFileHandle *handle, ZkU32 origin, uint64_t offset);
ZK_EXPORT int ZkSetFilePosition(ZkFileHandle *handle, ZkU32 origin, ZkU32 offset);

/* The current position.  ZK_ERROR_NULL_ARG (8); ZK_ERROR_FILE_INVALID_HANDLE (525);
 * ZK_ERROR_FILE_POINTER (527); ZK_ERROR_PRECISION (73) in the 32-bit form. */
ZK_EXPORT int ZkGetFilePosition64(ZkFileHandle *handle, uint64_t *position);
ZK_EXPORT int ZkGetFilePosition(ZkFileHandle *handle, ZkU32 *position);

/* Deletes the named file.  A NULL name answers 0 and does nothing.  ZK_ERROR_NO_FILE_CTX (609);
 * ZK_ERROR_INVALID_FILE_CTX (616); ZK_ERROR_ENTRY_NOT_FOUND (561) for a missing file;
 * ZK_ERROR_FILE_DELETE (518) for any other failure. */
ZK_EXPORT int ZkDeleteFile(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *name);

/* Creates every missing directory of path (mode 0700).  Only directories
 * followed by a '/' are made: "a/b/c" makes a and a/b, "a/b/c/" makes c as
 * well.  ZK_ERROR_NULL_ARG (8) for a NULL path; ZK_ERROR_NO_FILE_CTX (609);
 * ZK_ERROR_INVALID_FILE_CTX (616); ZK_ERROR_FILE_CREATE_DIR (523). */
ZK_EXPORT int ZkCreateDirectories(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *path);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_FILE_H */
