// special_purge_win32.cpp - the special purge of the file stores' KTB and
// merchant-key cache directories on Windows: a thread of _beginthreadex
// that waits on a semaphore between passes.
//
// At the first purge time and then at every whole interval after it, the
// thread samples the cache directory at random (a file is chosen with
// probability sample size / files seen by the previous selection), deletes
// the sampled files while the directory holds more files than allowed, and
// deletes sampled files older than the maximum age.  The count rule repeats
// only while a round deletes something: a file held open elsewhere (which
// Windows will not delete) ends the pass instead of spinning on it.  The
// walk uses the wide calls, skips reparse points (links, junctions) and
// temporary names.  Ending the thread sets the stop flag and releases the
// semaphore, so a waiting thread ends at once.
#include <windows.h>

#include <process.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/providers/storage/filestorage/filestore.h"
#include "qbr-core/providers/win32/fileio_win32.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_win32.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/storage/filestorage/specpurgewin";
constexpr std::uint32_t kDefaultSampleSize = 1000;

using qbr::ErrorSite;

// The thread record of one purge session.
struct PurgeThread {
    HANDLE thread = nullptr;
    HANDLE semaphore = nullptr;
    std::vector<std::string> selection; // ring of chosen paths (UTF-8), capacity = sample size
    std::uint32_t capacity = 0;
    std::uint32_t selected = 0;
    std::uint32_t position = 0;
    std::uint32_t found = 0;
    std::uint32_t filesSeenBefore = 0;
    std::atomic<std::uint32_t> nextPurge{0}; // seconds since 1970
};

PurgeThread *recordOf(ZkSpecialPurgeCtx *handle) { return static_cast<PurgeThread *>(handle->thread); }

int nowSeconds(ZkLibCtx *ctx, std::uint32_t *seconds) {
    ZkTime now{};
    if (int status = ZkGetTime(ctx, &now); status != 0)
        return status;
    return CorxConvertTimeToSeconds(ctx, &now, seconds);
}

std::int64_t systemSeconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return CorxWin32UnixSeconds(now);
}

// CorxRandomSelect: a file is chosen with probability capacity / seen (one
// in two when either is 0: the first pass knows no count yet).
int randomSelect(ZkSpecialPurgeCtx *handle, std::uint32_t capacity, std::uint32_t seen, int *chosen) {
    *chosen = 1;
    if (capacity == 0 || seen == 0) {
        capacity = 1;
        seen = 2;
    }
    std::uint32_t r = 0;
    if (int status = ZkGenerateRandomBytes(handle->random, reinterpret_cast<unsigned char *>(&r), sizeof r);
        status != 0)
        return status;
    if (r % seen >= capacity)
        *chosen = 0;
    return 0;
}

// Walks dir (named prefix in UTF-8) and its subdirectories, counting the
// files and drawing the selection.
int selectFrom(ZkSpecialPurgeCtx *handle, PurgeThread *rec, const std::wstring &dir, const std::string &prefix,
               std::uint32_t seenBefore) {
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
            status = selectFrom(handle, rec, dir + L"\\" + wname, path, seenBefore);
            continue;
        }
        if (qbr::filestore::isTemporaryName(name.c_str(), name.size()))
            continue;
        ++rec->found;
        int chosen = 0;
        if ((status = randomSelect(handle, rec->capacity, seenBefore, &chosen)) != 0 || !chosen)
            continue;
        rec->selection[rec->position] = path;
        rec->position = (rec->position + 1) % rec->capacity;
        if (rec->selected < rec->capacity)
            ++rec->selected;
    } while (status == 0 && FindNextFileW(walk, &found));
    FindClose(walk);
    return status;
}

// Whether a selected file was last written before cutoff (no reparse
// point, still there).
bool olderThan(const CorxFileIo &io, const std::string &path, std::int64_t cutoff) {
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

// CorxCachePurgeWin: one entry kind's directory.
int cachePurge(ZkSpecialPurgeCtx *handle, std::uint32_t type) {
    ErrorSite err(handle->libCtx, nullptr, kSource, "CorxCachePurgeWin");
    PurgeThread *rec = recordOf(handle);
    ZkStorageCtx *head = nullptr;
    CorxChooseStorageProvider(handle->storage, -1, &head);
    CorxFileIo io;
    if (int status = CorxFileStoreIoOf(head, &io); status != 0)
        return err.pass(status, __LINE__);
    const char *sub = type == 12 ? "ktbcacheentry" : type == 13 ? "merchkeycacheentry" : nullptr;
    if (sub == nullptr)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
    const std::string prefix = io.root + "\\" + sub;
    CorxWin32StorePath dir;
    if (int status = CorxWin32StorePathOf(io, prefix.c_str(), false, &dir); status != 0)
        return err.pass(status, __LINE__);
    for (;;) {
        rec->selected = 0;
        rec->found = 0;
        rec->position = 0;
        const DWORD attributes = GetFileAttributesW(dir.wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return 0; // no directory of ours: nothing selected
        const int status = selectFrom(handle, rec, dir.wide, prefix, rec->filesSeenBefore);
        rec->filesSeenBefore = rec->found;
        if (status != 0)
            return err.raise(status, __LINE__);
        const std::uint32_t maxCount = handle->info.maxFileCount;
        if (maxCount != 0 && rec->found > maxCount) {
            std::uint32_t deleted = 0;
            for (std::uint32_t i = 0; i < rec->selected; ++i)
                if (CorxWin32FileIoDelete(io, rec->selection[i].c_str(), 1) == 0)
                    ++deleted;
            if (deleted != 0)
                continue; // again while a round deletes something
        }
        break;
    }
    if (handle->info.maxAge != 0) {
        const std::int64_t cutoff = systemSeconds() - handle->info.maxAge;
        for (std::uint32_t i = 0; i < rec->selected; ++i)
            if (olderThan(io, rec->selection[i], cutoff))
                CorxWin32FileIoDelete(io, rec->selection[i].c_str(), 1);
    }
    return 0;
}

unsigned __stdcall purgeThread(void *arg) {
    auto *handle = static_cast<ZkSpecialPurgeCtx *>(arg);
    PurgeThread *rec = recordOf(handle);
    int previous = 0;
    while (handle->stop.load(std::memory_order_acquire) == 0) {
        std::uint32_t now = 0;
        int status = nowSeconds(handle->libCtx, &now);
        if (status == 0 && now >= rec->nextPurge.load(std::memory_order_relaxed))
            status = CorxPerformSpecialPurge(handle);
        if (previous != 0)
            handle->latestFailure.store(previous, std::memory_order_relaxed);
        handle->successStreak.fetch_add(1, std::memory_order_relaxed);
        handle->latestStatus.store(status, std::memory_order_relaxed);
        if (status != 0)
            handle->successStreak.store(0, std::memory_order_relaxed);
        previous = status;
        const std::uint32_t interval = handle->info.interval;
        std::uint32_t wait = interval;
        if (nowSeconds(handle->libCtx, &now) == 0) {
            std::uint32_t next = rec->nextPurge.load(std::memory_order_relaxed);
            while (next <= now)
                next += interval;
            rec->nextPurge.store(next, std::memory_order_relaxed);
            wait = next - now;
        }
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

int CorxPerformSpecialPurge(ZkSpecialPurgeCtx *handle) {
    int first = 0;
    if ((handle->info.kinds & 1) != 0)
        first = cachePurge(handle, 12);
    if ((handle->info.kinds & 2) != 0) {
        const int status = cachePurge(handle, 13);
        if (first == 0)
            first = status;
    }
    return first;
}

std::uint32_t CorxSpecialPurgeNextTime(ZkSpecialPurgeCtx *handle) {
    PurgeThread *rec = handle != nullptr ? recordOf(handle) : nullptr;
    return rec != nullptr ? rec->nextPurge.load(std::memory_order_relaxed) : 0;
}

int CorxStartSpecialPurgeThreadWin(ZkLibCtx *ctx, ZkSpecialPurgeCtx *handle) {
    ErrorSite err(ctx, nullptr, kSource, "CorxStartSpecialPurgeThreadWin");
    std::uint32_t first = 0;
    if (int status = CorxConvertTimeToSeconds(ctx, &handle->info.firstPurgeTime, &first); status != 0)
        return err.pass(status, __LINE__);
    auto *rec = new (std::nothrow) PurgeThread;
    if (rec == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    try {
        rec->capacity = handle->info.sampleSize != 0 ? handle->info.sampleSize : kDefaultSampleSize;
        rec->selection.resize(rec->capacity);
    } catch (const std::bad_alloc &) {
        delete rec;
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    rec->nextPurge.store(first, std::memory_order_relaxed);
    // Count 1: the first wait returns at once, so a second round follows
    // the first; the end adds one more release.
    rec->semaphore = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    if (rec->semaphore == nullptr) {
        const DWORD e = GetLastError();
        freeRecord(rec);
        return err.raiseExternal(ZK_ERROR_THREAD_START, e, __LINE__);
    }
    handle->thread = rec;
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
