// file_win32.cpp - the Windows file provider (ZkFileImplWin32).
//
// An open file is a Win32 HANDLE kept in a record from the context's memory
// table.  Names arrive as UTF-8 and every call is the wide one: the name is
// converted to UTF-16 first, refusing malformed text, so that a bad name
// never reaches another file (the ANSI calls would read UTF-8 in the
// system's code page and miss files under a non-ASCII folder).
//
// Writes go straight to the system (no buffer of our own); a file that was
// written is flushed to its device (FlushFileBuffers) when it is closed, as
// the POSIX provider synchronises it: the key store reports a file as stored
// once its close succeeded.
//
// Another process holding a file without sharing makes CreateFileW and
// DeleteFileW fail with ERROR_SHARING_VIOLATION or ERROR_ACCESS_DENIED for a
// while; both are retried a bounded number of times, 100 ms apart.
#include <windows.h>

#include <ntsecapi.h> // RtlGenRandom (SystemFunction036 of ADVAPI32)

#include <atomic>
#include <cstdint>
#include <string>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/filectx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/file/file_call.h"
#include "qbr-core/providers/win32/codepage_win32.h"
#include "qbr-core/providers/win32/file_win32.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_win32.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/file/winfile";

using qbr::ErrorSite;

constexpr std::uint32_t kHandleMagic = 0x57464C45u; // "WFLE"

// CreateFileW and DeleteFileW: tries, and the pause before each retry.
constexpr int kTries = 5;
constexpr DWORD kRetryPauseMs = 100;

// Temporary files: GetTempPathW + caller's prefix + letters + suffix.
constexpr std::uint32_t kTemporaryLetters = 8;
constexpr const wchar_t kTemporarySuffix[] = L".txt";
// A taken name is retried with fresh letters this often; running out means
// someone is filling the directory on purpose.
constexpr int kTemporaryAttempts = 64;

struct Win32File {
    std::uint32_t magic;
    HANDLE file;
    bool written; // flushed to the device before it is closed
};

// The last unique number handed out (milliseconds of GetTickCount64).
std::atomic<std::uint64_t> g_lastUnique{0};

Win32File *fileOf(void *handle) {
    auto *record = static_cast<Win32File *>(handle);
    if (record == nullptr || record->magic != kHandleMagic)
        return nullptr;
    if (record->file == INVALID_HANDLE_VALUE || record->file == nullptr)
        return nullptr;
    return record;
}

ZkMemoryCtx *memoryOf(ZkFileCtx *fileCtx) { return qbr::memoryOf(fileCtx); }
ZkLibCtx *libCtxOf(ZkFileCtx *fileCtx) { return qbr::header(fileCtx)->libCtx; }

int systemFailure(const ErrorSite &err, int status, DWORD error, std::uint32_t location) {
    return err.raiseExternal(status, static_cast<std::uint32_t>(error), location);
}

bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_DRIVE ||
           error == ERROR_INVALID_NAME;
}

bool isBusy(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

// CreateFileW, tried again while another holder keeps the file.  *error
// receives the last error of a failure.
HANDLE createRetry(const std::wstring &name, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                   DWORD *error) {
    for (int attempt = 0;; ++attempt) {
        HANDLE made = CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
        if (made != INVALID_HANDLE_VALUE)
            return made;
        *error = GetLastError();
        if (attempt + 1 >= kTries || !isBusy(*error))
            return INVALID_HANDLE_VALUE;
        Sleep(kRetryPauseMs);
    }
}

// Refuses a temporary-name prefix that could leave the temporary directory
// or name a stream or a drive.
bool isPlainPrefix(const std::wstring &prefix) {
    return prefix.find_first_of(L"\\/:") == std::wstring::npos;
}

// Creates a new file exclusively (CREATE_NEW) under a name with random
// letters in the system's temporary directory, deleted by the system when
// its handle is closed.  A taken name is retried with new letters a bounded
// number of times.
int createTemporary(const ErrorSite &err, const std::wstring &prefix, HANDLE *file) {
    if (!isPlainPrefix(prefix))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "temporary name prefix holds a path separator");
    wchar_t directory[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH)
        return systemFailure(err, ZK_ERROR_TEMP_FILE, GetLastError(), __LINE__);

    std::wstring path(directory, length);
    path += prefix;
    const std::size_t letters = path.size();
    path.append(kTemporaryLetters, L'a');
    path += kTemporarySuffix;

    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        unsigned char bytes[kTemporaryLetters] = {};
        if (!RtlGenRandom(bytes, sizeof bytes))
            return systemFailure(err, ZK_ERROR_NO_UNIQUE_NUMBER, GetLastError(), __LINE__);
        for (std::uint32_t i = 0; i < kTemporaryLetters; ++i)
            path[letters + i] = static_cast<wchar_t>(L'a' + bytes[i] % 26);
        HANDLE made = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (made != INVALID_HANDLE_VALUE) {
            *file = made;
            return 0;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            continue;
        return err.raiseExternal(ZK_ERROR_FILE_OPEN, error, __LINE__);
    }
    return err.raiseExternal(ZK_ERROR_FILE_OPEN, ERROR_FILE_EXISTS, __LINE__); // no free name found
}

int Win32OpenFile(ZkFileCtx *fileCtx, void **handle, const char *name, std::uint32_t code,
                  std::uint32_t /*permissions*/) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32OpenFile");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (name == nullptr || handle == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (*handle != nullptr)
        return err.raise(ZK_ERROR_FILE_HANDLE_NOT_NULL, __LINE__);
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD share = 0;
    DWORD disposition = 0;
    switch (code) {
    case qbr::kFileOpenRead:
        access = GENERIC_READ;
        share = FILE_SHARE_READ;
        disposition = OPEN_EXISTING;
        break;
    case qbr::kFileOpenReadWrite: // created when missing, never truncated
        disposition = OPEN_ALWAYS;
        break;
    case qbr::kFileOpenCreate:
        disposition = CREATE_ALWAYS;
        break;
    case qbr::kFileOpenTemporary:
        break;
    default:
        return err.raise(ZK_ERROR_FILE_MODE_UNKNOWN, __LINE__);
    }
    std::wstring wide;
    if (int status = CorxWin32Utf8ToWide(libCtxOf(fileCtx), "Win32OpenFile", name, wide); status != 0)
        return err.pass(status, __LINE__);
    if (code != qbr::kFileOpenTemporary && wide.empty())
        return err.raise(ZK_ERROR_FILE_DOES_NOT_EXIST, __LINE__);

    ZkMemoryCtx *memory = memoryOf(fileCtx);
    auto *record = static_cast<Win32File *>(
        qbr::tableAlloc(memory, sizeof(Win32File), ZK_MEM_FLAG_OWNED_COPY, "Win32OpenFile", __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);

    HANDLE file = INVALID_HANDLE_VALUE;
    int status = 0;
    if (code == qbr::kFileOpenTemporary) {
        status = createTemporary(err, wide, &file);
    } else {
        DWORD error = 0;
        file = createRetry(wide, access, share, disposition, FILE_ATTRIBUTE_NORMAL, &error);
        if (file == INVALID_HANDLE_VALUE)
            status = systemFailure(err, isMissing(error) ? ZK_ERROR_FILE_DOES_NOT_EXIST : ZK_ERROR_FILE_OPEN, error,
                                   __LINE__);
    }
    if (status != 0) {
        qbr::tableFree(memory, record);
        return status;
    }
    *record = Win32File{kHandleMagic, file, false};
    *handle = record;
    return 0;
}

// The record goes whatever CloseHandle answers: the handle is invalid after
// the call either way, and keeping the record would invite a second close.
int Win32CloseFile(ZkFileCtx *fileCtx, void **handle) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32CloseFile");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (handle == nullptr || *handle == nullptr)
        return 0;
    Win32File *record = fileOf(*handle);
    if (record == nullptr)
        return err.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);
    DWORD error = 0;
    if (record->written && !FlushFileBuffers(record->file))
        error = GetLastError();
    if (!CloseHandle(record->file) && error == 0)
        error = GetLastError();
    record->magic = 0;
    record->file = INVALID_HANDLE_VALUE;
    qbr::tableFree(memoryOf(fileCtx), record);
    *handle = nullptr;
    if (error != 0)
        return systemFailure(err, ZK_ERROR_FILE_CLOSE, error, __LINE__);
    return 0;
}

int sizeOf(const ErrorSite &err, HANDLE file, std::uint64_t *size) {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(file, &value))
        return systemFailure(err, ZK_ERROR_FILE_INVALID_SIZE, GetLastError(), __LINE__);
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return 0;
}

int Win32GetFileSize(ZkFileCtx *fileCtx, void *handle, const char *name, std::uint64_t *size) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32GetFileSize");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (size == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *size = 0;
    if (handle == nullptr && name == nullptr)
        return err.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);
    if (handle != nullptr) {
        Win32File *record = fileOf(handle);
        if (record == nullptr)
            return err.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);
        return sizeOf(err, record->file, size);
    }
    std::wstring wide;
    if (int status = CorxWin32Utf8ToWide(libCtxOf(fileCtx), "Win32GetFileSize", name, wide); status != 0)
        return err.pass(status, __LINE__);
    if (wide.empty())
        return err.raise(ZK_ERROR_FILE_DOES_NOT_EXIST, __LINE__);
    DWORD error = 0;
    HANDLE file = createRetry(wide, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &error);
    if (file == INVALID_HANDLE_VALUE)
        return systemFailure(err, isMissing(error) ? ZK_ERROR_FILE_DOES_NOT_EXIST : ZK_ERROR_FILE_OPEN, error,
                             __LINE__);
    const int status = sizeOf(err, file, size);
    CloseHandle(file);
    return status;
}

int Win32ReadFile(ZkFileCtx *fileCtx, void *handle, std::uint32_t length, void *buffer,
                  std::uint32_t bufferLength, std::uint32_t *count) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32ReadFile");
    Win32File *record = nullptr;
    if (int status = qbr::file::openRecord(err, fileCtx, handle, fileOf, &record); status != 0)
        return status;
    if (count == nullptr || (buffer == nullptr && length != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *count = 0;
    if (bufferLength < length)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    if (length == 0)
        return 0;
    // ReadFile may stop short of length (a pipe, a device): read on until
    // the end or length bytes, as fread does for the POSIX provider.
    std::uint32_t got = 0;
    while (got < length) {
        DWORD read = 0;
        if (!ReadFile(record->file, static_cast<unsigned char *>(buffer) + got, length - got, &read, nullptr))
            return systemFailure(err, ZK_ERROR_FILE_READ, GetLastError(), __LINE__);
        if (read == 0)
            break;
        got += read;
    }
    if (got == 0)
        return err.raise(ZK_ERROR_FILE_END_OF_FILE, __LINE__);
    *count = got;
    return 0;
}

int Win32WriteFile(ZkFileCtx *fileCtx, void *handle, const void *data, std::uint32_t length) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32WriteFile");
    Win32File *record = nullptr;
    if (int status = qbr::file::openRecord(err, fileCtx, handle, fileOf, &record); status != 0)
        return status;
    if (data == nullptr && length != 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (length == 0)
        return 0;
    record->written = true;
    std::uint32_t put = 0;
    while (put < length) {
        DWORD wrote = 0;
        if (!WriteFile(record->file, static_cast<const unsigned char *>(data) + put, length - put, &wrote, nullptr))
            return systemFailure(err, ZK_ERROR_FILE_WRITE, GetLastError(), __LINE__);
        if (wrote == 0)
            return err.raise(ZK_ERROR_FILE_WRITE, __LINE__); // a full device that reports no error
        put += wrote;
    }
    return 0;
}

int Win32SeekFile(ZkFileCtx *fileCtx, void *handle, std::uint64_t offset, std::uint32_t code) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32SeekFile");
    Win32File *record = nullptr;
    if (int status = qbr::file::openRecord(err, fileCtx, handle, fileOf, &record); status != 0)
        return status;
    DWORD method = 0;
    if (!qbr::file::seekOrigin<DWORD>(code, FILE_BEGIN, FILE_END, FILE_CURRENT, &method))
        return err.raise(ZK_ERROR_FILE_MOVE_METHOD, __LINE__);
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return err.raiseExternal(ZK_ERROR_FILE_POINTER, ERROR_NEGATIVE_SEEK, __LINE__);
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(record->file, distance, nullptr, method))
        return systemFailure(err, ZK_ERROR_FILE_POINTER, GetLastError(), __LINE__);
    return 0;
}

int Win32TellFile(ZkFileCtx *fileCtx, void *handle, std::uint64_t *position) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32TellFile");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (position == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *position = 0;
    Win32File *record = fileOf(handle);
    if (record == nullptr)
        return err.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);
    LARGE_INTEGER zero{};
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(record->file, zero, &at, FILE_CURRENT))
        return systemFailure(err, ZK_ERROR_FILE_POINTER, GetLastError(), __LINE__);
    *position = static_cast<std::uint64_t>(at.QuadPart);
    return 0;
}

int Win32DeleteFile(ZkFileCtx *fileCtx, void **handle, const char *name) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32DeleteFile");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (name == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    std::wstring wide;
    if (int status = CorxWin32Utf8ToWide(libCtxOf(fileCtx), "Win32DeleteFile", name, wide); status != 0)
        return err.pass(status, __LINE__);
    if (handle != nullptr && *handle != nullptr)
        if (int status = fileCtx->CloseFile(fileCtx, handle); status != 0)
            return err.pass(status, __LINE__);
    if (wide.empty())
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    for (int attempt = 0;; ++attempt) {
        if (DeleteFileW(wide.c_str()))
            return 0;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return systemFailure(err, ZK_ERROR_ENTRY_NOT_FOUND, error, __LINE__);
        if (attempt + 1 >= kTries || !isBusy(error))
            return systemFailure(err, ZK_ERROR_FILE_DELETE, error, __LINE__);
        Sleep(kRetryPauseMs);
    }
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces a file: an
// existing new name answers ZK_ERROR_FILE_RENAME, as link(2) does for the
// POSIX provider.  MOVEFILE_WRITE_THROUGH returns only once the move is on
// the device.
int Win32RenameFile(ZkFileCtx *fileCtx, const char *oldName, const char *newName) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32RenameFile");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (oldName == nullptr || newName == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    std::wstring from;
    std::wstring to;
    if (int status = CorxWin32Utf8ToWide(libCtxOf(fileCtx), "Win32RenameFile", oldName, from); status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxWin32Utf8ToWide(libCtxOf(fileCtx), "Win32RenameFile", newName, to); status != 0)
        return err.pass(status, __LINE__);
    if (from.empty() || to.empty())
        return err.raise(ZK_ERROR_FILE_RENAME, __LINE__);
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return systemFailure(err, ZK_ERROR_FILE_RENAME, GetLastError(), __LINE__);
    return 0;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Every directory of a file path, its last component left alone.  A drive
// prefix ("C:\") is skipped; so are the server and share of a UNC path
// ("\\server\share\"), which cannot be created.
int Win32CreateDirectories(ZkFileCtx *fileCtx, const char *path) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32CreateDirectories");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (path == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    std::wstring wide;
    if (int status = CorxWin32Utf8ToWide(libCtxOf(fileCtx), "Win32CreateDirectories", path, wide); status != 0)
        return err.pass(status, __LINE__);

    std::size_t start = 0;
    if (wide.size() >= 2 && isSeparator(wide[0]) && isSeparator(wide[1])) {
        // \\server\share\ : past the separator after the share.
        std::size_t separators = 0;
        start = 2;
        while (start < wide.size() && separators < 2) {
            if (isSeparator(wide[start]))
                ++separators;
            ++start;
        }
    } else if (wide.size() >= 3 && wide[1] == L':' && isSeparator(wide[2])) {
        start = 3;
    } else if (!wide.empty() && isSeparator(wide[0])) {
        start = 1;
    }
    for (std::size_t i = start; i < wide.size(); ++i) {
        if (!isSeparator(wide[i]) || i == 0 || isSeparator(wide[i - 1]))
            continue;
        const wchar_t kept = wide[i];
        wide[i] = L'\0';
        const BOOL made = CreateDirectoryW(wide.c_str(), nullptr);
        const DWORD error = made ? 0 : GetLastError();
        wide[i] = kept;
        if (!made && error != ERROR_ALREADY_EXISTS)
            return systemFailure(err, ZK_ERROR_FILE_CREATE_DIR, error, __LINE__);
    }
    return 0;
}

// The tick count in milliseconds, moved on by one when it has not advanced
// since the last call in this process, and the calling thread's id: two
// calls never give the same pair.
int Win32GetUniqueNumber(ZkFileCtx *fileCtx, std::uint32_t *first, std::uint32_t *second) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32GetUniqueNumber");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (first == nullptr || second == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const std::uint64_t clock = GetTickCount64();
    const std::uint64_t value = qbr::file::uniqueReading(g_lastUnique, clock);
    *first = static_cast<std::uint32_t>(value);
    *second = static_cast<std::uint32_t>(GetCurrentThreadId());
    return 0;
}

int Win32GetDirectorySeparator(ZkFileCtx *fileCtx, char *buffer, std::uint32_t bufferLength,
                               std::uint32_t *length) {
    const ErrorSite err(nullptr, fileCtx, kSource, "Win32GetDirectorySeparator");
    return qbr::file::separatorAnswer(err, fileCtx, '\\', buffer, bufferLength, length);
}

// The provider keeps no data of its own.
void Win32FileCtxDestroy(ZkFileCtx *, void *) {}

} // namespace

extern "C" ZK_EXPORT int ZkFileImplWin32(ZkFileCtx **fileCtx, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkFileImplWin32")
        .recordAgainst(fileCtx != nullptr ? *fileCtx : nullptr)
        .check(selector == ZK_SEL_FILE_IMPL, ZK_ERROR_INVALID_TYPE)
        .check(fileCtx != nullptr && qbr::isFileCtx(*fileCtx), ZK_ERROR_INVALID_FILE_CTX)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &) {
            ZkFileCtx *filling = *fileCtx;
            filling->providerData = nullptr;
            filling->providerDataDestroy = Win32FileCtxDestroy;
            filling->providerWord = 0;
            filling->OpenFile = Win32OpenFile;
            filling->CloseFile = Win32CloseFile;
            filling->GetFileSize = Win32GetFileSize;
            filling->ReadFile = Win32ReadFile;
            filling->WriteFile = Win32WriteFile;
            filling->SeekFile = Win32SeekFile;
            filling->TellFile = Win32TellFile;
            filling->DeleteFile = Win32DeleteFile;
            filling->RenameFile = Win32RenameFile;
            filling->CreateDirectories = Win32CreateDirectories;
            filling->GetUniqueNumber = Win32GetUniqueNumber;
            filling->GetDirectorySeparator = Win32GetDirectorySeparator;
            return 0;
        });
}

bool CorxWin32IsFileCtx(const ZkFileCtx *fileCtx) {
    return qbr::isFileCtx(fileCtx) && fileCtx->OpenFile == Win32OpenFile &&
           fileCtx->providerDataDestroy == Win32FileCtxDestroy;
}

HANDLE CorxWin32FileSystemHandle(const ZkFileHandle *handle) {
    if (handle == nullptr || handle->magic != qbr::kFileHandleMagic || !CorxWin32IsFileCtx(handle->fileCtx))
        return INVALID_HANDLE_VALUE;
    const Win32File *record = fileOf(handle->providerHandle);
    return record != nullptr ? record->file : INVALID_HANDLE_VALUE;
}
