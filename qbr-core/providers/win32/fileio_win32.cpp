// fileio_win32.cpp - the file store's own file work on Windows: whole-file
// reads, crash-safe replacing writes, deletions and listings below a store
// root (the contract of filestorage/fileio.h).
//
// Names arrive as UTF-8 and reach only the wide calls, after the whole path
// was converted (malformed text refused) and checked to lie below the root:
// a bad name touches no file.  Paths carry the "\\?\" prefix, so a name is
// taken as it is (no device names, no dropped trailing dots) and may exceed
// MAX_PATH.
//
// Below the root no reparse point (symbolic link, junction) is followed:
// each directory on the way is checked, files are opened with
// FILE_FLAG_OPEN_REPARSE_POINT, listings skip them.  Directories the store
// makes get an owner-only DACL, inherited by the files made in them.
//
// A write goes to an exclusive temporary (CREATE_NEW) beside the
// destination, named with 8 bytes of the system's generator, is flushed
// (FlushFileBuffers) and closed, then moved over the destination
// (MoveFileExW, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).  A
// writer ended at any step leaves the old file whole; its temporary is never
// listed nor read.  The pass file is placed without replacing.
//
// Another holder of a file without sharing makes the open, move and delete
// fail for a while (antivirus scanners do this to fresh files); those are
// tried a bounded number of times, 100 ms apart.
#include "qbr-core/providers/win32/fileio_win32.h"

#include <ntsecapi.h> // RtlGenRandom (SystemFunction036 of ADVAPI32)
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/win32/codepage_win32.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/win32/fileio_win32";
constexpr int kTries = 5;
constexpr DWORD kRetryPauseMs = 100;
constexpr DWORD kRenameWaitMs = 2000;

using qbr::ErrorSite;
namespace fs = qbr::filestore;
using fs::failPath;
using fs::hookSays;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
        h_ = h;
    }
    // Closes now, answering whether CloseHandle succeeded.
    bool close() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h == INVALID_HANDLE_VALUE || CloseHandle(h) != 0;
    }
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }
bool isBusy(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A component the store may name (fs::isStoreComponent) with no control
// character and none of <>:"|?* (a ':' would name a stream or a drive).
bool isPlainComponent(const char *text, std::size_t length) {
    if (!fs::isStoreComponent(text, length))
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr)
            return false;
    }
    return true;
}

// The root as "\\?\" + its absolute form, no trailing '\'.
int wideRoot(const CorxFileIo &io, const ErrorSite &err, std::wstring *out) {
    std::wstring given;
    if (int status = CorxWin32Utf8ToWide(io.ctx, err.function(), io.root.c_str(), given); status != 0)
        return status;
    if (given.empty() || io.root.size() != std::strlen(io.root.c_str()))
        return err.raise(ZK_ERROR_INVALID_FILE_NAME, __LINE__);
    std::wstring full;
    if (given.compare(0, 4, L"\\\\?\\") == 0) {
        full = given;
    } else {
        const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
        if (needed == 0)
            return err.raiseExternal(ZK_ERROR_INVALID_FILE_NAME, GetLastError(), __LINE__);
        std::wstring absolute(needed, L'\0');
        const DWORD got = GetFullPathNameW(given.c_str(), needed, &absolute[0], nullptr);
        if (got == 0 || got >= needed)
            return err.raiseExternal(ZK_ERROR_INVALID_FILE_NAME, GetLastError(), __LINE__);
        absolute.resize(got);
        if (absolute.compare(0, 2, L"\\\\") == 0)
            full = L"\\\\?\\UNC\\" + absolute.substr(2);
        else
            full = L"\\\\?\\" + absolute;
    }
    while (full.size() > 4 && full.back() == L'\\')
        full.pop_back();
    *out = std::move(full);
    return 0;
}

// The owner-only security attributes, made when first needed.
class OwnerOnly {
public:
    OwnerOnly() = default;
    ~OwnerOnly() {
        if (descriptor_ != nullptr)
            LocalFree(descriptor_);
    }
    OwnerOnly(const OwnerOnly &) = delete;
    OwnerOnly &operator=(const OwnerOnly &) = delete;
    DWORD get(SECURITY_ATTRIBUTES **out) {
        if (descriptor_ == nullptr) {
            if (DWORD e = CorxWin32OwnerOnlyDescriptor(&descriptor_); e != 0)
                return e;
            attributes_.nLength = sizeof attributes_;
            attributes_.lpSecurityDescriptor = descriptor_;
            attributes_.bInheritHandle = FALSE;
        }
        *out = &attributes_;
        return 0;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Makes the missing directories of the root (owner-only); the volume and
// share parts cannot be made, so only the root's own presence decides.
DWORD makeRoot(const std::wstring &root, OwnerOnly *owner) {
    SECURITY_ATTRIBUTES *sa = nullptr;
    if (DWORD e = owner->get(&sa); e != 0)
        return e;
    for (std::size_t at = root.find(L'\\', 4); at != std::wstring::npos; at = root.find(L'\\', at + 1)) {
        const std::wstring prefix = root.substr(0, at);
        if (GetFileAttributesW(prefix.c_str()) == INVALID_FILE_ATTRIBUTES)
            CreateDirectoryW(prefix.c_str(), sa);
    }
    if (!CreateDirectoryW(root.c_str(), sa) && GetLastError() != ERROR_ALREADY_EXISTS)
        return GetLastError();
    const DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError();
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
}

// Checks (and with create, makes) the root and the directories below it up
// to `end` (exclusive) of p.wide.  A reparse point or a file on the way:
// ZK_ERROR_FILE_ATTRIBUTES; missing without create:
// ZK_ERROR_FILE_DOES_NOT_EXIST; ZK_ERROR_FILE_CREATE_DIR; `other` for other
// failures; *sysErr receives the Win32 error.
int walkDirectories(const CorxWin32StorePath &p, std::size_t end, bool create, int other, DWORD *sysErr) {
    OwnerOnly owner;
    const std::wstring root = p.wide.substr(0, p.rootEnd);
    DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *sysErr = GetLastError();
        if (!isMissing(*sysErr))
            return other;
        if (!create)
            return ZK_ERROR_FILE_DOES_NOT_EXIST;
        if ((*sysErr = makeRoot(root, &owner)) != 0)
            return ZK_ERROR_FILE_CREATE_DIR;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *sysErr = ERROR_DIRECTORY;
        return ZK_ERROR_FILE_ATTRIBUTES;
    }
    std::size_t at = p.rootEnd;
    while (at < end) {
        std::size_t next = p.wide.find(L'\\', at + 1);
        if (next == std::wstring::npos || next > end)
            next = end;
        const std::wstring dir = p.wide.substr(0, next);
        attributes = GetFileAttributesW(dir.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            *sysErr = GetLastError();
            if (!isMissing(*sysErr))
                return other;
            if (!create)
                return ZK_ERROR_FILE_DOES_NOT_EXIST;
            SECURITY_ATTRIBUTES *sa = nullptr;
            if ((*sysErr = owner.get(&sa)) != 0)
                return ZK_ERROR_FILE_CREATE_DIR;
            if (!CreateDirectoryW(dir.c_str(), sa) && (*sysErr = GetLastError()) != ERROR_ALREADY_EXISTS)
                return ZK_ERROR_FILE_CREATE_DIR;
            attributes = GetFileAttributesW(dir.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                *sysErr = GetLastError();
                return ZK_ERROR_FILE_CREATE_DIR;
            }
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            *sysErr = 0;
            return ZK_ERROR_FILE_ATTRIBUTES;
        }
        at = next;
    }
    *sysErr = 0;
    return 0;
}

// CreateFileW, tried again while another holder keeps the file.
HANDLE openRetry(const std::wstring &name, DWORD access, DWORD share, DWORD disposition, DWORD flags, DWORD *error) {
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

bool isDirectory(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD writeAll(HANDLE file, const std::uint8_t *data, std::uint32_t length) {
    std::uint32_t done = 0;
    while (done < length) {
        DWORD wrote = 0;
        if (!WriteFile(file, data + done, length - done, &wrote, nullptr))
            return GetLastError();
        if (wrote == 0)
            return ERROR_WRITE_FAULT;
        done += wrote;
    }
    return 0;
}

// Appends the files of the directory `dir` (named prefix in UTF-8).
int listInto(ZkLibCtx *ctx, const ErrorSite &err, const std::wstring &dir, const std::string &prefix, int recurse,
             CorxFileList **list) {
    WIN32_FIND_DATAW found{};
    HANDLE walk = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (walk == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return isMissing(e) ? 0 : err.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, e, __LINE__);
    }
    int status = 0;
    do {
        const wchar_t *wname = found.cFileName;
        if (std::wcscmp(wname, L".") == 0 || std::wcscmp(wname, L"..") == 0)
            continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue; // a link or junction: neither listed nor followed
        std::string name;
        if (!CorxWin32NameToUtf8(wname, &name))
            continue;
        const std::string full = prefix + "\\" + name;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (recurse)
                status = listInto(ctx, err, dir + L"\\" + wname, full, recurse, list);
            continue;
        }
        if (!fs::isEntryName(name.c_str(), name.size()))
            continue;
        status = fs::listFile(ctx, err, full, CorxWin32UnixSeconds(found.ftLastWriteTime), found.nFileSizeLow, list);
    } while (status == 0 && FindNextFileW(walk, &found));
    if (status == 0) {
        const DWORD e = GetLastError();
        if (e != ERROR_NO_MORE_FILES)
            status = err.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, e, __LINE__);
    }
    FindClose(walk);
    return status;
}

} // namespace

int qbr::filestore::systemTempBytes(void *, std::uint8_t bytes[8]) { return RtlGenRandom(bytes, 8) ? 0 : 1; }

bool CorxWin32NameToUtf8(const wchar_t *wide, std::string *out) {
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1)
        return false;
    out->assign(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, &(*out)[0], needed, nullptr, nullptr) != needed)
        return false;
    out->resize(static_cast<std::size_t>(needed - 1));
    return true;
}

std::int64_t CorxWin32UnixSeconds(const FILETIME &when) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(when.dwHighDateTime) << 32) | when.dwLowDateTime;
    constexpr std::uint64_t kEpoch = 116444736000000000ull; // 1601-01-01 to 1970-01-01 in 100 ns
    return ticks < kEpoch ? 0 : static_cast<std::int64_t>((ticks - kEpoch) / 10000000ull);
}

DWORD CorxWin32OwnerOnlyDescriptor(PSECURITY_DESCRIPTOR *descriptor) {
    *descriptor = nullptr;
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return GetLastError();
    Handle holder(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return GetLastError();
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return GetLastError();
    wchar_t *sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid))
        return GetLastError();
    // Owner the user; a protected DACL (nothing inherited from above) with
    // one entry: the user, full control, inherited by files and directories.
    const std::wstring sddl = std::wstring(L"O:") + sid + L"D:P(A;OICI;FA;;;" + sid + L")";
    LocalFree(sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor, nullptr))
        return GetLastError();
    return 0;
}

int CorxWin32StorePathOf(const CorxFileIo &io, const char *path, bool allowRoot, CorxWin32StorePath *out) {
    const ErrorSite err(io.ctx, nullptr, kSource, "CorxWin32StorePathOf");
    if (path == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const std::size_t rootLength = io.root.size();
    const std::size_t length = std::strlen(path);
    // Every component is checked before anything is converted or touched.
    std::size_t lastStart = 0;
    if (!fs::isStorePath(io, path, length, allowRoot, isSeparator, isPlainComponent, &lastStart))
        return err.raise(ZK_ERROR_INVALID_FILE_NAME, __LINE__);
    CorxWin32StorePath result;
    if (int status = wideRoot(io, err, &result.wide); status != 0)
        return status;
    result.rootEnd = result.wide.size();
    result.lastSlash = result.rootEnd;
    if (length > rootLength) {
        std::wstring below;
        if (int status = CorxWin32Utf8ToWide(io.ctx, err.function(), path + rootLength + 1, below); status != 0)
            return status;
        for (wchar_t &c : below)
            if (c == L'/')
                c = L'\\';
        result.wide += L'\\';
        result.wide += below;
        result.lastSlash = result.wide.rfind(L'\\');
        result.name.assign(path + lastStart, length - lastStart);
    }
    *out = std::move(result);
    return 0;
}

int CorxFileIoRead(const CorxFileIo &io, const char *path, std::uint8_t **data, std::uint32_t *length) {
    ErrorSite err(io.ctx, nullptr, kSource, "CorxReadDataFromFileAlloc");
    *data = nullptr;
    *length = 0;
    CorxWin32StorePath p;
    if (int status = CorxWin32StorePathOf(io, path, false, &p); status != 0)
        return err.pass(status, __LINE__);
    DWORD sysErr = 0;
    if (int status = walkDirectories(p, p.lastSlash, false, ZK_ERROR_FILE_OPEN, &sysErr); status != 0)
        return status == ZK_ERROR_FILE_DOES_NOT_EXIST ? status : failPath(err, status, sysErr, __LINE__);
    Handle file;
    DWORD e = static_cast<DWORD>(hookSays(io, fs::kStepOpenRead));
    if (e == 0) {
        file.reset(openRetry(p.wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, &e));
    }
    if (!file.ok()) {
        if (isMissing(e))
            return ZK_ERROR_FILE_DOES_NOT_EXIST;
        if (isDirectory(p.wide))
            return err.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, e, __LINE__);
        return err.raiseExternal(ZK_ERROR_FILE_OPEN, e, __LINE__);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info))
        return err.raiseExternal(ZK_ERROR_FILE_READ, GetLastError(), __LINE__);
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return err.raise(ZK_ERROR_FILE_ATTRIBUTES, __LINE__);
    if (info.nFileSizeHigh != 0 || info.nFileSizeLow == 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_FILE_INVALID_SIZE, __LINE__);
    const std::uint32_t size = info.nFileSizeLow;
    auto *buffer =
        static_cast<std::uint8_t *>(qbr::tableAlloc(io.ctx->memory, size + 1, ZK_MEM_FLAG_NONE, __func__, __LINE__));
    if (buffer == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t got = 0;
    e = static_cast<DWORD>(hookSays(io, fs::kStepRead));
    while (e == 0 && got < size) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer + got, size - got, &n, nullptr))
            e = GetLastError();
        else if (n == 0)
            break; // shorter than it was: what is there
        got += n;
    }
    if (e != 0) {
        qbr::tableFree(io.ctx->memory, buffer);
        return err.raiseExternal(ZK_ERROR_FILE_READ, e, __LINE__);
    }
    buffer[got] = 0;
    *data = buffer;
    *length = got;
    return 0;
}

namespace {

int writeFile(const CorxFileIo &io, const char *path, const std::uint8_t *data, std::uint32_t length, bool exclusive) {
    ErrorSite err(io.ctx, nullptr, kSource, "CorxStoreDataToFile");
    CorxWin32StorePath p;
    if (int status = CorxWin32StorePathOf(io, path, false, &p); status != 0)
        return err.pass(status, __LINE__);
    DWORD sysErr = 0;
    if (int status = walkDirectories(p, p.lastSlash, true, ZK_ERROR_FILE_CREATE_DIR, &sysErr); status != 0)
        return failPath(err, status == ZK_ERROR_FILE_DOES_NOT_EXIST ? ZK_ERROR_FILE_CREATE_DIR : status, sysErr,
                        __LINE__);
    const std::wstring dir = p.wide.substr(0, p.lastSlash);
    std::wstring temp;
    Handle file;
    DWORD e = 0;
    int converted = 0;
    const auto create = [&](const char *drawn) -> DWORD {
        std::wstring wideName;
        if ((converted = CorxWin32Utf8ToWide(io.ctx, err.function(), drawn, wideName)) != 0)
            return ERROR_NO_UNICODE_TRANSLATION;
        temp = dir + L"\\" + wideName;
        file.reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        return file.ok() ? 0 : GetLastError();
    };
    const auto taken = [](DWORD code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; };
    if (int status = fs::drawTemporary(io, err, p.name, create, taken, &e); status != 0)
        return status;
    if (converted != 0)
        return err.pass(converted, __LINE__);
    if (!file.ok())
        return err.raiseExternal(ZK_ERROR_FILE_OPEN, e, __LINE__);
    // Whatever fails from here removes the temporary.
    auto fail = [&](int status, DWORD code, std::uint32_t line) {
        file.reset();
        DeleteFileW(temp.c_str());
        return err.raiseExternal(status, code, line);
    };
    // Written in two halves only for a hook, which may stop between them.
    const std::uint32_t half = io.hook != nullptr ? length / 2 : length;
    if ((e = static_cast<DWORD>(hookSays(io, fs::kStepWriteFirstHalf))) != 0 ||
        (e = writeAll(file.get(), data, half)) != 0)
        return fail(ZK_ERROR_FILE_WRITE, e, __LINE__);
    if ((e = static_cast<DWORD>(hookSays(io, fs::kStepWriteSecondHalf))) != 0 ||
        (e = writeAll(file.get(), data + half, length - half)) != 0)
        return fail(ZK_ERROR_FILE_WRITE, e, __LINE__);
    if ((e = static_cast<DWORD>(hookSays(io, fs::kStepSyncFile))) != 0 ||
        (!FlushFileBuffers(file.get()) && (e = GetLastError()) != 0))
        return fail(ZK_ERROR_FILE_WRITE, e, __LINE__);
    if (!file.close())
        return fail(ZK_ERROR_FILE_WRITE, GetLastError(), __LINE__);
    e = static_cast<DWORD>(hookSays(io, fs::kStepRename));
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (exclusive ? 0 : MOVEFILE_REPLACE_EXISTING);
    // A reader or another writer holding the destination makes the move
    // fail for as long as it holds it, which is short: retried with pauses
    // growing from 1 ms to 100 ms, for about two seconds at most.
    DWORD waited = 0;
    for (DWORD pause = 1; e == 0; pause = pause * 2 > kRetryPauseMs ? kRetryPauseMs : pause * 2) {
        if (MoveFileExW(temp.c_str(), p.wide.c_str(), flags))
            break;
        e = GetLastError();
        if (!isBusy(e) || waited >= kRenameWaitMs || isDirectory(p.wide))
            break;
        e = 0;
        Sleep(pause);
        waited += pause;
    }
    if (e != 0) {
        if (exclusive && (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)) {
            DeleteFileW(temp.c_str());
            return ZK_ERROR_SET_PASSWORD;
        }
        return fail(isDirectory(p.wide) ? ZK_ERROR_FILE_ATTRIBUTES : ZK_ERROR_FILE_RENAME, e, __LINE__);
    }
    // MOVEFILE_WRITE_THROUGH returns once the move is on the device: there
    // is no directory of its own to synchronise.
    if ((e = static_cast<DWORD>(hookSays(io, fs::kStepSyncDirectory))) != 0)
        return err.raiseExternal(ZK_ERROR_FILE_WRITE, e, __LINE__);
    return 0;
}

} // namespace

int CorxFileIoWrite(const CorxFileIo &io, const char *path, const std::uint8_t *data, std::uint32_t length) {
    return writeFile(io, path, data, length, false);
}

int CorxFileIoPlaceExclusive(const CorxFileIo &io, const char *path, const std::uint8_t *data, std::uint32_t length) {
    return writeFile(io, path, data, length, true);
}

int CorxWin32FileIoDelete(const CorxFileIo &io, const char *path, int tries) {
    ErrorSite err(io.ctx, nullptr, kSource, "CorxFileStoreDelete");
    CorxWin32StorePath p;
    if (int status = CorxWin32StorePathOf(io, path, false, &p); status != 0)
        return err.pass(status, __LINE__);
    DWORD sysErr = 0;
    if (int status = walkDirectories(p, p.lastSlash, false, ZK_ERROR_FILE_DELETE, &sysErr); status != 0)
        return status == ZK_ERROR_FILE_DOES_NOT_EXIST ? ZK_ERROR_ENTRY_NOT_FOUND
                                                      : failPath(err, status, sysErr, __LINE__);
    const DWORD attributes = GetFileAttributesW(p.wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        return isMissing(e) ? ZK_ERROR_ENTRY_NOT_FOUND : err.raiseExternal(ZK_ERROR_FILE_DELETE, e, __LINE__);
    }
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return err.raise(ZK_ERROR_FILE_ATTRIBUTES, __LINE__);
    DWORD e = static_cast<DWORD>(hookSays(io, fs::kStepDelete));
    for (int attempt = 0; e == 0; ++attempt) {
        if (DeleteFileW(p.wide.c_str()))
            break;
        e = GetLastError();
        if (!isBusy(e) || attempt + 1 >= tries)
            break;
        e = 0;
        Sleep(kRetryPauseMs);
    }
    if (isMissing(e))
        return ZK_ERROR_ENTRY_NOT_FOUND;
    if (e != 0)
        return err.raiseExternal(ZK_ERROR_FILE_DELETE, e, __LINE__);
    return 0;
}

int CorxFileIoDelete(const CorxFileIo &io, const char *path) { return CorxWin32FileIoDelete(io, path, kTries); }

// A named mutex of the session per store root: LockFileEx takes files
// only.  Its name holds the FNV-1a hash of the root's path, letters folded
// and '/' taken as '\\' (two spellings of one root that differ otherwise
// get two locks).  Exclusive for readers too.
int CorxFileIoLockRoot(const CorxFileIo &io, bool, bool, std::intptr_t *handle) {
    ErrorSite err(io.ctx, nullptr, kSource, "CorxFileIoLockRoot");
    *handle = -1;
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : io.root) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'Z')
            u = static_cast<unsigned char>(u - 'A' + 'a');
        if (u == '/')
            u = '\\';
        hash = (hash ^ u) * 1099511628211ull;
    }
    char name[48];
    std::snprintf(name, sizeof name, "Local\\qbr-store-%016llx", static_cast<unsigned long long>(hash));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr)
        return err.raiseExternal(ZK_ERROR_FILE_OPEN, GetLastError(), __LINE__);
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const DWORD e = GetLastError();
        CloseHandle(mutex);
        return err.raiseExternal(ZK_ERROR_FILE_OPEN, e, __LINE__);
    }
    *handle = reinterpret_cast<std::intptr_t>(mutex);
    return 0;
}

void CorxFileIoUnlockRoot(std::intptr_t handle) {
    if (handle == -1)
        return;
    HANDLE mutex = reinterpret_cast<HANDLE>(handle);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

int CorxFileIoExists(const CorxFileIo &io, const char *path) {
    CorxWin32StorePath p;
    if (CorxWin32StorePathOf(io, path, false, &p) != 0)
        return 0;
    DWORD sysErr = 0;
    if (walkDirectories(p, p.lastSlash, false, ZK_ERROR_FILE_OPEN, &sysErr) != 0)
        return 0;
    const DWORD attributes = GetFileAttributesW(p.wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0
               ? 1
               : 0;
}

int CorxFileIoList(const CorxFileIo &io, const char *dirPath, int recurse, CorxFileList **list) {
    ErrorSite err(io.ctx, nullptr, kSource, "CorxWin32GetFileListAlloc");
    *list = nullptr;
    CorxWin32StorePath p;
    if (int status = CorxWin32StorePathOf(io, dirPath, true, &p); status != 0)
        return err.pass(status, __LINE__);
    DWORD sysErr = 0;
    if (int status = walkDirectories(p, p.wide.size(), false, ZK_ERROR_FILE_ATTRIBUTES, &sysErr); status != 0)
        return status == ZK_ERROR_FILE_DOES_NOT_EXIST ? 0 : failPath(err, status, sysErr, __LINE__);
    const int status = listInto(io.ctx, err, p.wide, dirPath, recurse, list);
    if (status != 0)
        CorxFileListFree(io.ctx, list);
    return status;
}
