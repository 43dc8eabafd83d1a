// fileio_win32.h - what the Windows form of the file store's file work
// (fileio_win32.cpp, the contract of filestorage/fileio.h) shares with the
// Windows special purge and the tests.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "qbr-core/providers/storage/filestorage/fileio.h"

// A store path as the wide calls take it: "\\?\" and the root made absolute
// (no name is reinterpreted: no device names, no trailing dots dropped, no
// MAX_PATH limit), then the components below the root joined with '\'.
struct CorxWin32StorePath {
    std::wstring wide;
    std::size_t rootEnd = 0;  // wide.substr(0, rootEnd) is the root
    std::size_t lastSlash = 0; // the '\' before the last component (rootEnd for a file in the root)
    std::string name;          // the last component, UTF-8
};

// The wide form of path, which must be io.root itself (allowRoot) or lie
// below it: root, '\' or '/', then components none of which is empty, "."
// or "..", or holds a control character or one of <>:"|?* (so that no
// stream, drive or device is reached).  ZK_ERROR_INVALID_FILE_NAME
// otherwise; ZK_ERROR_UNICODE_TRANSLATION for malformed UTF-8 (recorded):
// both before any file is touched.
int CorxWin32StorePathOf(const CorxFileIo &io, const char *path, bool allowRoot, CorxWin32StorePath *out);

// CorxFileIoDelete with at most `tries` calls of DeleteFileW, 100 ms apart,
// retried only while another holder keeps the file (sharing violation,
// access denied).  The special purge tries once: a file held open elsewhere
// stays, and the pass goes on without it.
int CorxWin32FileIoDelete(const CorxFileIo &io, const char *path, int tries);

// The security descriptor store directories are made with: owned by the
// calling user (the thread's token when it impersonates), a protected DACL
// granting that user alone full control, inherited by everything below
// (as mode 0700 on Linux).  Freed with LocalFree.  0 or the Win32 error.
DWORD CorxWin32OwnerOnlyDescriptor(PSECURITY_DESCRIPTOR *descriptor);

// A name a directory walk found, as UTF-8, without a record: false for a
// name with no UTF-8 form (an unpaired surrogate), which the store cannot
// have made; walks skip such names.
bool CorxWin32NameToUtf8(const wchar_t *wide, std::string *out);

// Seconds since 1970 (UTC) of a FILETIME; 0 before 1970.
std::int64_t CorxWin32UnixSeconds(const FILETIME &when);
