// special_purge.cpp - the special purge of the file stores' KTB and
// merchant-key cache directories over POSIX calls, on a thread of its own
// (the rules: special_purge_rules.h).
//
// Selection opens directories without following links, skips temporary
// names and vanished entries.  The thread sleeps on a condition variable,
// so ending it returns at once.
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/storage/filestorage/special_purge_rules.h"
#include "quiblumo/zk_status.h"

#include <dirent.h>
#include <fcntl.h>

namespace qbr::filestore {

const char kPurgeSourceFile[] = "qbr-core/providers/storage/filestorage/specpurgepth";
const char kCachePurgeFunction[] = "CorxCachePurgePTh";
const char kPurgePathSeparator[] = "/";

} // namespace qbr::filestore

namespace {

using qbr::ErrorSite;
namespace fs = qbr::filestore;

// The thread record of one handle.
struct PurgeThread : fs::PurgeRecord {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
};

PurgeThread *recordOf(ZkSpecialPurgeCtx *handle) { return static_cast<PurgeThread *>(fs::purgeRecordOf(handle)); }

int selectFrom(ZkSpecialPurgeCtx *handle, fs::PurgeRecord *rec, int dirFd, const std::string &prefix) {
    const int dupFd = ::dup(dirFd);
    if (dupFd < 0)
        return ZK_ERROR_INVALID_FILE_NAME;
    DIR *dir = ::fdopendir(dupFd);
    if (dir == nullptr) {
        ::close(dupFd);
        return ZK_ERROR_INVALID_FILE_NAME;
    }
    int status = 0;
    while (status == 0) {
        const dirent *entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        const std::string path = prefix + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            status = selectFrom(handle, rec, sub, path);
            ::close(sub);
            continue;
        }
        if (S_ISREG(st.st_mode))
            status = fs::purgeNoteFile(handle, rec, name, path);
    }
    ::closedir(dir);
    return status;
}

// Opens dir below the root without following links; -1 when missing.
int openCacheDir(const CorxFileIo &io, const char *sub) {
    const int root = ::open(io.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return -1;
    const int fd = ::openat(root, sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(root);
    return fd;
}

void purgeLoop(ZkSpecialPurgeCtx *handle) {
    PurgeThread *rec = recordOf(handle);
    int previous = 0;
    while (handle->stop.load(std::memory_order_acquire) == 0) {
        const std::uint32_t wait = fs::purgeRound(handle, &previous);
        std::unique_lock<std::mutex> lock(rec->mutex);
        rec->wake.wait_for(lock, std::chrono::seconds(wait),
                           [&] { return handle->stop.load(std::memory_order_acquire) != 0; });
    }
}

} // namespace

namespace qbr::filestore {

int purgeWalk(ZkSpecialPurgeCtx *handle, PurgeRecord *rec, const CorxFileIo &io, const char *sub,
              const std::string &dir, const ErrorSite &err, bool *present) {
    const int dirFd = openCacheDir(io, sub);
    *present = dirFd >= 0;
    if (dirFd < 0)
        return 0;
    const int status = selectFrom(handle, rec, dirFd, dir);
    ::close(dirFd);
    return status != 0 ? err.raise(status, __LINE__) : 0;
}

int purgeDelete(ZkStorageCtx *head, const CorxFileIo &, const std::string &path) {
    return CorxFileStoreDeletePath(head, path.c_str());
}

bool purgeOlderThan(const CorxFileIo &, const std::string &path, std::int64_t cutoff) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) < cutoff;
}

std::int64_t purgeSystemSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

} // namespace qbr::filestore

int CorxStartSpecialPurgeThreadPTh(ZkLibCtx *ctx, ZkSpecialPurgeCtx *handle) {
    ErrorSite err(ctx, nullptr, fs::kPurgeSourceFile, "CorxStartSpecialPurgeThreadPTh");
    auto *rec = new (std::nothrow) PurgeThread;
    if (rec == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (int status = fs::preparePurgeRecord(ctx, handle, err, rec); status != 0) {
        delete rec;
        return status;
    }
    try {
        handle->thread = static_cast<fs::PurgeRecord *>(rec);
        rec->thread = std::thread(purgeLoop, handle);
    } catch (const std::bad_alloc &) {
        handle->thread = nullptr;
        delete rec;
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    } catch (const std::system_error &e) {
        handle->thread = nullptr;
        delete rec;
        return err.raiseExternal(ZK_ERROR_THREAD_START, static_cast<std::uint32_t>(e.code().value()), __LINE__);
    }
    return 0;
}

int CorxEndSpecialPurgeThreadPTh(ZkSpecialPurgeCtx *handle) {
    if (handle == nullptr || handle->libCtx == nullptr || handle->thread == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (!qbr::isLibCtx(handle->libCtx))
        return ZK_ERROR_INVALID_LIB_CTX;
    PurgeThread *rec = recordOf(handle);
    {
        std::lock_guard<std::mutex> lock(rec->mutex);
        handle->stop.store(1, std::memory_order_release);
    }
    rec->wake.notify_all();
    if (rec->thread.joinable())
        rec->thread.join();
    handle->thread = nullptr;
    delete rec;
    return 0;
}
