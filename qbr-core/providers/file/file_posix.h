// file_posix.h - internal calls of the POSIX file provider.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/filectx.h"

// Fills count bytes with random values; non-zero on failure.
using CorxTemporaryNameRandom = int (*)(void *arg, unsigned char *bytes, std::uint32_t count);

// Points the temporary files of a context filled by ZkFileImplPOSIX at
// directory (a '/' is added when it lacks one; NULL keeps /tmp) and takes
// the random letters of their names from random (NULL keeps getrandom(2)).
// Made for tests, which need a directory of their own and a predictable
// name source; set it before the context is shared between threads.
// Returns 0, ZK_ERROR_NULL_ARG for a NULL context, ZK_ERROR_INVALID_FILE_CTX when the context is not
// filled by the POSIX provider, ZK_ERROR_MEMORY.
int CorxPosixFileSetTemporarySource(ZkFileCtx *fileCtx, const char *directory, CorxTemporaryNameRandom random,
                                    void *arg);

// What the descriptor of an open file says of it (fstat(2)): so the answer
// is about the file actually opened, the target of a symbolic link
// included, and cannot change between the check and the read.
struct CorxFileAttributes {
    std::uint32_t regular; // 1 for a regular file
    std::uint32_t mode;    // the permission bits (07777)
};
// Whether CorxPosixFileAttributes can answer for the open files of fileCtx's
// provider: the POSIX provider's (on Windows: the Windows file provider's,
// whose mode holds the bits for others only, read from the file's DACL).
bool CorxFileAttributesKnown(const ZkFileCtx *fileCtx);
// ZK_ERROR_NULL_ARG; ZK_ERROR_FILE_INVALID_HANDLE for a handle that is not an
// open file of the POSIX provider (on Windows: of the Windows provider); ZK_ERROR_FILE_ATTRIBUTES when the system
// cannot tell.
int CorxPosixFileAttributes(ZkFileHandle *handle, CorxFileAttributes *attributes);
