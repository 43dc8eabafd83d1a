// filestore_win32.cpp - what the file store asks of Windows: the root of the
// key store under the user's application-data folder, and the list of files
// under a directory.  Names go through the wide calls, so a user folder
// outside the ANSI code page is found as it is.
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <new>
#include <string>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/storage/filestorage/filenames.h"
#include "qbr-core/providers/win32/codepage_win32.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_time.h"

namespace {

// Finds the per-user root directory of the key store and lists the files below a directory,
// handing both results back in memory from the library context's table. Two inner functions do the
// work with C++ strings, and the public pair at the end wraps them so that a failed string
// allocation becomes ZK_ERROR_MEMORY instead of an exception. Paths are UTF-8 at the interface and
// UTF-16 towards Windows, converted on the way. Output pointers receive a result only once the
// whole job has succeeded.
constexpr const char kSource[] = "qbr-core/providers/storage/filestorage/win32filestore";
constexpr const char kFolderName[] = "Corvane";

// Builds the root from the application-data folder, a backslash and kFolderName. For "D:\Data"
// that gives "D:\Data\Corvane", so *rootLength is 15 and 16 bytes are allocated, the terminator
// not being counted. The caller frees *root through the same memory table; on failure neither
// output is written.
int qyDirectory(ZkLibCtx *ctx, char **root, std::uint32_t *rootLength) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "CorxWin32GetQyDirectoryAlloc");
    if (root == nullptr || rootLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    wchar_t folder[MAX_PATH + 1] = {};
    const HRESULT result = SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    if (FAILED(result))
        return err.raiseExternal(ZK_ERROR_ENTRY_NOT_FOUND, static_cast<std::uint32_t>(result), __LINE__);
    std::string base;
    if (int status = CorxWin32WideToUtf8(ctx, "CorxWin32GetQyDirectoryAlloc", folder, base); status != 0)
        return status;
    // This has to precede base.back(), which is undefined on an empty string.
    if (base.empty())
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    // A folder that is a drive root, such as "D:\", already ends in a backslash and must not get a
    // second.
    if (base.back() != '\\')
        base += '\\';
    base += kFolderName;
    const auto length = static_cast<std::uint32_t>(base.size());
    auto *text = static_cast<char *>(qbr::tableAlloc(ctx->memory, length + 1, 0, "CorxWin32GetQyDirectoryAlloc", __LINE__));
    if (text == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(text, base.c_str(), length + 1);
    *root = text;
    *rootLength = length;
    return 0;
}

// The result stays in UTC; a value FileTimeToSystemTime refuses becomes an all-zero time, not an
// error.
ZkTime utcOf(const FILETIME &when) {
    SYSTEMTIME broken{};
    if (!FileTimeToSystemTime(&when, &broken))
        return ZkTime{};
    return ZkTime{broken.wYear, broken.wMonth, broken.wDay, broken.wHour, broken.wMinute, broken.wSecond};
}

// Returns 0 with *list null when the directory cannot be opened, but a list with no names when it
// is merely empty, so callers must test for null.
int fileList(ZkLibCtx *ctx, const char *path, int recurse, CorxFileList **list) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "CorxWin32GetFileListAlloc");
    if (list == nullptr || path == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *list = nullptr;
    std::wstring pattern;
    if (int status = CorxWin32Utf8ToWide(ctx, "CorxWin32GetFileListAlloc", path, pattern); status != 0)
        return status;
    pattern += L"\\*";
    WIN32_FIND_DATAW found{};
    HANDLE walk = FindFirstFileW(pattern.c_str(), &found);
    if (walk == INVALID_HANDLE_VALUE)
        return 0; // a directory that cannot be opened lists nothing
    auto *result = static_cast<CorxFileList *>(
        qbr::tableAlloc(ctx->memory, sizeof(CorxFileList), 0, "CorxWin32GetFileListAlloc", __LINE__));
    if (result == nullptr) {
        FindClose(walk);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    std::memset(result, 0, sizeof(CorxFileList));
    int status = 0;
    for (;;) {
        const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A reparse point (a link or junction) is neither listed nor followed.
        const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // Windows reports "." and ".." among the names; with recurse set, entering "." would list
        // the same directory over and over.
        const bool dots = std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0;
        if (!link && !dots && (!directory || recurse)) {
            std::string name;
            status = CorxWin32WideToUtf8(ctx, "CorxWin32GetFileListAlloc", found.cFileName, name);
            if (status != 0)
                break;
            const std::string full = std::string(path) + "\\" + name;
            if (directory) {
                // A subdirectory is listed on its own and merged into this result, so its files
                // appear but the directory itself does not. inner stays null when the subdirectory
                // cannot be opened, which counts as empty.
                CorxFileList *inner = nullptr;
                status = fileList(ctx, full.c_str(), recurse, &inner);
                if (status == 0 && inner != nullptr)
                    status = CorxCopyFileList(ctx, inner, result);
                CorxFileListFree(ctx, &inner);
            } else {
                const ZkTime created = utcOf(found.ftCreationTime);
                status = CorxAddNameToNameList(ctx, full.c_str(), static_cast<std::uint32_t>(full.size()), &created,
                                               found.nFileSizeLow, result);
            }
            if (status != 0)
                break;
        }
        if (!FindNextFileW(walk, &found)) {
            // Running out of names is the normal end. Another error means the walk stopped early,
            // and the partial list is thrown away below, not passed off as complete.
            const DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_FILES)
                status = err.raiseExternal(ZK_ERROR_FILE_READ, error, __LINE__);
            break;
        }
    }
    FindClose(walk);
    if (status != 0) {
        CorxFileListFree(ctx, &result);
        return status;
    }
    *list = result;
    return 0;
}

} // namespace

int CorxWin32GetQyDirectoryAlloc(ZkLibCtx *ctx, char **root, std::uint32_t *rootLength) {
    try {
        return qyDirectory(ctx, root, rootLength);
    } catch (const std::bad_alloc &) {
        return qbr::ErrorSite(ctx, nullptr, kSource, "CorxWin32GetQyDirectoryAlloc").raise(ZK_ERROR_MEMORY, __LINE__);
    }
}

int CorxWin32GetFileListAlloc(ZkLibCtx *ctx, const char *path, int recurse, CorxFileList **list) {
    try {
        return fileList(ctx, path, recurse, list);
    } catch (const std::bad_alloc &) {
        return qbr::ErrorSite(ctx, nullptr, kSource, "CorxWin32GetFileListAlloc").raise(ZK_ERROR_MEMORY, __LINE__);
    }
}
