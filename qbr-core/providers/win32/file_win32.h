// file_win32.h - what the Windows file provider (ZkFileImplWin32) shares
// with the rest of the Windows library.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qbr-core/crypto/object/filectx.h"

// Whether fileCtx is a file context filled by ZkFileImplWin32.
bool CorxWin32IsFileCtx(const ZkFileCtx *fileCtx);

// The system handle of an open file of ZkFileImplWin32, owned by the file
// record (never closed by the caller); INVALID_HANDLE_VALUE for NULL, a
// closed handle or another provider's file.
HANDLE CorxWin32FileSystemHandle(const ZkFileHandle *handle);

// What everybody may do with a file whose security descriptor has the
// owner and the DACL given (dacl NULL: no DACL, which grants everything to
// everyone), as the permission bits a POSIX system gives "others": 04 read
// (FILE_READ_DATA), 02 write (FILE_WRITE_DATA, FILE_APPEND_DATA, WRITE_DAC
// or WRITE_OWNER: content, or the right to give oneself that), 01 execute
// (FILE_EXECUTE).  "Everybody" is any member of the groups every user
// belongs to (Everyone, Authenticated Users, Users, Interactive, Domain
// Users and their like); a group owning the file may change its DACL, so
// such an owner counts as writing.
std::uint32_t CorxWin32OthersMode(const void *owner, const ACL *dacl);
