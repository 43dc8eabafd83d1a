// fileio_rules.h - what the platforms' file work of the file store
// (fileio.cpp over POSIX calls, win32/fileio_win32.cpp over the wide Windows
// calls) shares: the path checks below a store root, the test hook's
// answer, the temporary's attempts, failure records and the listing's
// entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/storage/filestorage/fileio.h"
#include "qbr-core/providers/storage/filestorage/filenames.h"

namespace qbr::filestore {

// How many temporary names a write draws while the one drawn is taken.
inline constexpr int kTempAttempts = 8;

// What io's test hook answers for step (0 without a hook).
inline int hookSays(const CorxFileIo &io, int step) { return io.hook != nullptr ? io.hook(io.hookArg, step) : 0; }

// Draws temporary names beside `name` from io's byte source until one is
// not taken, kTempAttempts at most.  Each is handed to create(temp) unless
// io's hook refuses kStepCreateTemp; create makes the file exclusively and
// answers 0, or the system's error code, of which taken(code) tells a name
// already there.  Answers 0 with *code the last answer (0: the file is
// made), or the failure to draw a name, recorded against err.
template <class Code, class Create, class Taken>
int drawTemporary(const CorxFileIo &io, const ErrorSite &err, const std::string &name, Create create, Taken taken,
                  Code *code) {
    *code = 0;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        char *temp = nullptr;
        std::uint32_t tempLength = 0;
        if (int status = CorxFileTempNameAlloc(io.ctx, io.tempBytes, io.tempBytesArg, name.c_str(),
                                               static_cast<std::uint32_t>(name.size()), &temp, &tempLength);
            status != 0)
            return err.pass(status, __LINE__);
        *code = static_cast<Code>(hookSays(io, kStepCreateTemp));
        if (*code == 0)
            *code = create(temp);
        qbr::tableFree(io.ctx->memory, temp);
        if (*code == 0 || !taken(*code))
            break;
    }
    return 0;
}

// A path component the store may name anywhere: not empty, "." or "..".
bool isStoreComponent(const char *text, std::size_t length);

// Whether path (length bytes) is io.root itself (only with allowRoot) or
// lies below it: io.root, a separator, then components split by
// separators, each of which isComponent accepts (so none is empty).
// *lastStart receives the offset of the last component (length + 1 for the
// root itself).  Nothing is touched nor allocated.
bool isStorePath(const CorxFileIo &io, const char *path, std::size_t length, bool allowRoot,
                 bool (*isSeparator)(char), bool (*isComponent)(const char *, std::size_t),
                 std::size_t *lastStart);

// Records status with the platform's error code (errno, a Win32 error)
// when there is one, else as the library's own failure; answers status.
int failPath(const ErrorSite &err, int status, std::uint32_t sysErr, std::uint32_t line);

// Appends a listed file (its path, last write in seconds since 1970, size)
// to *list, made in ctx's memory on the first.  0 or a recorded status.
int listFile(ZkLibCtx *ctx, const ErrorSite &err, const std::string &path, std::int64_t writtenSeconds,
             std::uint32_t size, CorxFileList **list);

} // namespace qbr::filestore
