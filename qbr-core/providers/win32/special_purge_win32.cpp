// special_purge_win32.cpp - the special purge of the file stores' KTB and
// merchant-key cache directories on Windows (the rules:
// filestorage/special_purge_rules.h): a thread of _beginthreadex that waits
// on a semaphore between passes.
//
// A file held open elsewhere (which Windows will not delete) is tried once
// and ends the count rule's pass.  The walk uses the wide calls, skips
// reparse points (links, junctions) and temporary names.  Ending the thread
// sets the stop flag and releases the semaphore, so a waiting thread ends at
// once.
#include <windows.h>

#include <process.h>

#include <cstring>
#include <new>
#include <string>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/storage/filestorage/special_purge_rules.h"
#include "qbr-core/providers/win32/fileio_win32.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_win32.h"

namespace qbr::filestore {

const char kPurgeSourceFile[] = "qbr-core/providers/storage/filestorage/specpurgewin";
const char kCachePurgeFunction[] = "CorxCachePurgeWin";
const char kPurgePathSeparator[] = "\\";

} // namespace qbr::filestore

namespace {

using qbr::ErrorSite;
namespace fs = qbr::filestore;

// The thread record of one purge session.
struct PurgeThread : fs::PurgeRecord {
    HANDLE thread = nullptr;
    HANDLE semaphore = nullptr;
};

PurgeThread *recordOf(ZkSpecialPurgeCtx *handle) { return static_cast<PurgeThread *>(fs::purgeRecordOf(handle)); }

// Walks dir (named prefix in UTF-8) and its subdirectories, counting the
// files and drawing the selection.
int selectFrom(ZkSpecialPurgeCtx *handle, fs::PurgeRecord *rec, const std::wstring &dir, const std::string &prefix) {
    WIN32_FIND_DATAW found{};
    HANDLE walk = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (walk == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : ZK_ERROR_INVALID_FILE_NAME;
    }
    int status = 0;
    do {
        const wchar_t *wname = found.cFileName;
        if (std::wcscmp(wname, L".") == 0 || std::wcscmp(wname, L"..") == 0)
            continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue; // neither followed nor deleted
        std::string name;
        if (!CorxWin32NameToUtf8(wname, &name))
            continue; // not a name the store made
        const std::string path = prefix + "\\" + name;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            status = selectFrom(handle, rec, dir + L"\\" + wname, path);
            continue;
        }
        status = fs::purgeNoteFile(handle, rec, name.c_str(), path);
    } while (status == 0 && FindNextFileW(walk, &found));
    FindClose(walk);
    return status;
}

unsigned __stdcall purgeThread(void *arg) {
    auto *handle = static_cast<ZkSpecialPurgeCtx *>(arg);
    PurgeThread *rec = recordOf(handle);
    int previous = 0;
    while (handle->stop.load(std::memory_order_acquire) == 0) {
        const std::uint32_t wait = fs::purgeRound(handle, &previous);
        // INFINITE is never asked for: a wait of about 49 days at most.
        const DWORD ms = wait >= (INFINITE - 1) / 1000 ? INFINITE - 1 : wait * 1000;
        WaitForSingleObjectEx(rec->semaphore, ms, TRUE);
    }
    // The thread's own toolkit and OpenSSL state goes with it, in a program
    // that links the library statically too (no DLL_THREAD_DETACH there).
    ZkWin32ManualThreadCleanup();
    return 0;
}

void freeRecord(PurgeThread *rec) {
    if (rec->semaphore != nullptr)
        CloseHandle(rec->semaphore);
    if (rec->thread != nullptr)
        CloseHandle(rec->thread);
    delete rec;
}

} // namespace

namespace qbr::filestore {

int purgeWalk(ZkSpecialPurgeCtx *handle, PurgeRecord *rec, const CorxFileIo &io, const char *,
              const std::string &dir, const ErrorSite &err, bool *present) {
    *present = false;
    CorxWin32StorePath p;
    if (int status = CorxWin32StorePathOf(io, dir.c_str(), false, &p); status != 0)
        return err.pass(status, __LINE__);
    const DWORD attributes = GetFileAttributesW(p.wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return 0; // no directory of ours
    *present = true;
    const int status = selectFrom(handle, rec, p.wide, dir);
    return status != 0 ? err.raise(status, __LINE__) : 0;
}

int purgeDelete(ZkStorageCtx *, const CorxFileIo &io, const std::string &path) {
    return CorxWin32FileIoDelete(io, path.c_str(), 1);
}

// No reparse point, still there.
bool purgeOlderThan(const CorxFileIo &io, const std::string &path, std::int64_t cutoff) {
    CorxWin32StorePath p;
    if (CorxWin32StorePathOf(io, path.c_str(), false, &p) != 0)
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(p.wide.c_str(), GetFileExInfoStandard, &data))
        return false;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return false;
    return CorxWin32UnixSeconds(data.ftLastWriteTime) < cutoff;
}

std::int64_t purgeSystemSeconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return CorxWin32UnixSeconds(now);
}

} // namespace qbr::filestore

int CorxStartSpecialPurgeThreadWin(ZkLibCtx *ctx, ZkSpecialPurgeCtx *handle) {
    ErrorSite err(ctx, nullptr, fs::kPurgeSourceFile, "CorxStartSpecialPurgeThreadWin");
    auto *rec = new (std::nothrow) PurgeThread;
    if (rec == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (int status = fs::preparePurgeRecord(ctx, handle, err, rec); status != 0) {
        delete rec;
        return status;
    }
    // Count 1: the first wait returns at once, so a second round follows
    // the first; the end adds one more release.
    rec->semaphore = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    if (rec->semaphore == nullptr) {
        const DWORD e = GetLastError();
        freeRecord(rec);
        return err.raiseExternal(ZK_ERROR_THREAD_START, e, __LINE__);
    }
    handle->thread = static_cast<fs::PurgeRecord *>(rec);
    unsigned id = 0;
    const std::uintptr_t started = _beginthreadex(nullptr, 0, purgeThread, handle, 0, &id);
    if (started == 0) {
        const DWORD e = GetLastError();
        handle->thread = nullptr;
        freeRecord(rec);
        return err.raiseExternal(ZK_ERROR_THREAD_START, e, __LINE__);
    }
    rec->thread = reinterpret_cast<HANDLE>(started);
    return 0;
}

int CorxEndSpecialPurgeThreadWin(ZkSpecialPurgeCtx *handle) {
    if (handle == nullptr || handle->libCtx == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (!qbr::isLibCtx(handle->libCtx))
        return ZK_ERROR_INVALID_LIB_CTX;
    PurgeThread *rec = recordOf(handle);
    if (rec == nullptr)
        return 0;
    handle->stop.store(1, std::memory_order_release);
    ReleaseSemaphore(rec->semaphore, 1, nullptr);
    // Alertable, as the thread's own wait: a queued call may wake it early.
    while (WaitForSingleObjectEx(rec->thread, INFINITE, TRUE) == WAIT_IO_COMPLETION) {
    }
    handle->thread = nullptr;
    freeRecord(rec);
    return 0;
}
