// fileio.cpp - the file store's file work below its root (see fileio.h).
#include "qbr-core/providers/storage/filestorage/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/file/file_trust.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/storage/filestorage/unixstore";

using qbr::ErrorSite;
namespace fs = qbr::filestore;
using fs::failPath;
using fs::hookSays;

bool isSlash(char c) { return c == '/'; }

// A file descriptor closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether path names something below the root: root, '/', then one or more
// components none of which is empty, "." or "..".  *lastSlash receives the
// offset of the '/' before the last component.  Nothing is allocated.
bool isBelowRoot(const CorxFileIo &io, const char *path, std::size_t length, std::size_t *lastSlash) {
    std::size_t lastStart = 0;
    if (!fs::isStorePath(io, path, length, false, isSlash, fs::isStoreComponent, &lastStart))
        return false;
    *lastSlash = lastStart - 1;
    return true;
}

// Whether an opened directory or file of the store is the user's own:
// neither its group nor others may write it and the user running the
// library owns it (qbr::file::untrustedBecause).  NULL when it is, else
// why not; a failing fstat(2) answers too.
const char *untrusted(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "its attributes cannot be read";
    return qbr::file::untrustedBecause(static_cast<std::uint32_t>(st.st_mode & 07777),
                                       qbr::file::kWritableByGroup | qbr::file::kWritableByOthers, true,
                                       static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(::geteuid()));
}

// What openRoot answers for a root that is not the user's own.
constexpr int kUntrustedRoot = -1;

// The components of path below the root; false when path is not below it.
bool componentsBelowRoot(const CorxFileIo &io, const char *path, std::vector<std::string> *parts) {
    const std::size_t length = std::strlen(path);
    std::size_t lastStart = 0;
    if (!fs::isStorePath(io, path, length, false, isSlash, fs::isStoreComponent, &lastStart))
        return false;
    for (std::size_t at = io.root.size() + 1; at <= length;) {
        std::size_t end = at;
        while (end < length && path[end] != '/')
            ++end;
        parts->emplace_back(path + at, end - at);
        at = end + 1;
    }
    return true;
}

// Makes every missing directory of the root (0700 for those made).
int makeRoot(const std::string &root) {
    std::string built;
    std::size_t at = 0;
    if (!root.empty() && root[0] == '/') {
        built = "/";
        at = 1;
    }
    while (at <= root.size()) {
        std::size_t end = root.find('/', at);
        if (end == std::string::npos)
            end = root.size();
        if (end > at) {
            if (!built.empty() && built.back() != '/')
                built += '/';
            built.append(root, at, end - at);
            if (::mkdir(built.c_str(), 0700) == 0)
                ::chmod(built.c_str(), 0700);
            else if (errno != EEXIST)
                return errno;
        }
        at = end + 1;
    }
    return 0;
}

// Opens the root directory; with create, makes it first when missing.
// kUntrustedRoot (nothing opened) when it is not the user's own.
int openRoot(const CorxFileIo &io, bool create, Fd *out) {
    int fd = ::open(io.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (int e = makeRoot(io.root); e != 0)
            return e;
        fd = ::open(io.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        return errno;
    Fd root(fd);
    if (untrusted(root.get()) != nullptr)
        return kUntrustedRoot;
    *out = std::move(root);
    return 0;
}

bool isLinkAt(int dirFd, const char *name) {
    struct stat st {};
    return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
}

// Walks the directory components parts[0, count) from the root without
// following links.  Answers a status: 0, ZK_ERROR_FILE_DOES_NOT_EXIST
// (missing, no create), ZK_ERROR_FILE_ATTRIBUTES (a link or a file on the
// way, or a directory, the root included, that is not the user's own:
// nothing in it is read or written), ZK_ERROR_FILE_CREATE_DIR, or `other`
// for other failures; *sysErr receives errno (0 for a directory not the
// user's own).
int walkDirectories(const CorxFileIo &io, const std::vector<std::string> &parts, std::size_t count, bool create,
                    int other, Fd *out, int *sysErr) {
    Fd dir;
    if (int e = openRoot(io, create, &dir); e != 0) {
        *sysErr = e == kUntrustedRoot ? 0 : e;
        if (e == kUntrustedRoot)
            return ZK_ERROR_FILE_ATTRIBUTES;
        return e == ENOENT ? ZK_ERROR_FILE_DOES_NOT_EXIST : create ? ZK_ERROR_FILE_CREATE_DIR : other;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const char *name = parts[i].c_str();
        int fd = ::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir.get(), name, 0700) == 0)
                ::fchmodat(dir.get(), name, 0700, 0);
            else if (errno != EEXIST) {
                *sysErr = errno;
                return ZK_ERROR_FILE_CREATE_DIR;
            }
            fd = ::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            *sysErr = errno;
            if (errno == ENOENT)
                return ZK_ERROR_FILE_DOES_NOT_EXIST;
            if (errno == ELOOP || errno == ENOTDIR || isLinkAt(dir.get(), name))
                return ZK_ERROR_FILE_ATTRIBUTES;
            return other;
        }
        dir.reset(fd);
        if (untrusted(dir.get()) != nullptr) {
            *sysErr = 0;
            return ZK_ERROR_FILE_ATTRIBUTES;
        }
    }
    *out = std::move(dir);
    return 0;
}

int readAll(int fd, std::uint8_t *buffer, std::uint64_t size, std::uint64_t *got) {
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    *got = done;
    return 0;
}

int writeAll(int fd, const std::uint8_t *data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

int qbr::filestore::systemTempBytes(void *, std::uint8_t bytes[8]) {
    std::size_t done = 0;
    while (done < 8) {
        const ssize_t n = ::getrandom(bytes + done, 8 - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {

// Appends the files of dirFd (named prefix/...) to list.
int listInto(ZkLibCtx *ctx, const ErrorSite &err, int dirFd, const std::string &prefix, int recurse,
             CorxFileList **list) {
    const int dupFd = ::dup(dirFd);
    if (dupFd < 0)
        return err.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, static_cast<std::uint32_t>(errno), __LINE__);
    DIR *dir = ::fdopendir(dupFd);
    if (dir == nullptr) {
        ::close(dupFd);
        return err.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, static_cast<std::uint32_t>(errno), __LINE__);
    }
    ::rewinddir(dir);
    int status = 0;
    while (status == 0) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // gone meanwhile
            status = err.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, static_cast<std::uint32_t>(errno), __LINE__);
            break;
        }
        const std::string full = prefix + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            if (!recurse)
                continue;
            Fd sub(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.ok())
                continue; // replaced or gone meanwhile: not ours to follow
            if (const char *why = untrusted(sub.get()); why != nullptr) {
                status = err.raise(ZK_ERROR_FILE_ATTRIBUTES, __LINE__, why);
                break;
            }
            status = listInto(ctx, err, sub.get(), full, recurse, list);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !fs::isEntryName(name, std::strlen(name)))
            continue;
        status = fs::listFile(ctx, err, full, static_cast<std::int64_t>(st.st_mtim.tv_sec),
                              static_cast<std::uint32_t>(st.st_size), list);
    }
    ::closedir(dir);
    return status;
}

} // namespace

int CorxFileIoRead(const CorxFileIo &io, const char *path, std::uint8_t **data, std::uint32_t *length) {
    ErrorSite err(io.ctx, nullptr, kSource, "CorxReadDataFromFileAlloc");
    *data = nullptr;
    *length = 0;
    std::size_t lastSlash = 0;
    if (!isBelowRoot(io, path, std::strlen(path), &lastSlash))
        return err.raise(ZK_ERROR_INVALID_FILE_NAME, __LINE__);
    // Walked component by component: the reasons of a failure told apart,
    // every directory on the way checked, links inside the root itself
    // allowed.
    Fd file;
    std::vector<std::string> parts;
    if (!componentsBelowRoot(io, path, &parts))
        return err.raise(ZK_ERROR_INVALID_FILE_NAME, __LINE__);
    Fd dir;
    int sysErr = 0;
    if (int status = walkDirectories(io, parts, parts.size() - 1, false, ZK_ERROR_FILE_OPEN, &dir, &sysErr);
        status != 0)
        return status == ZK_ERROR_FILE_DOES_NOT_EXIST ? status : failPath(err, status, sysErr, __LINE__);
    if (int injected = hookSays(io, fs::kStepOpenRead); injected != 0)
        errno = injected;
    else
        file.reset(::openat(dir.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.ok()) {
        const int e = errno;
        if (e == ENOENT)
            return ZK_ERROR_FILE_DOES_NOT_EXIST;
        if (e == ELOOP)
            return err.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, static_cast<std::uint32_t>(e), __LINE__);
        return err.raiseExternal(ZK_ERROR_FILE_OPEN, static_cast<std::uint32_t>(e), __LINE__);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return err.raiseExternal(ZK_ERROR_FILE_READ, static_cast<std::uint32_t>(errno), __LINE__);
    if (!S_ISREG(st.st_mode))
        return err.raise(ZK_ERROR_FILE_ATTRIBUTES, __LINE__);
    if (const char *why = untrusted(file.get()); why != nullptr)
        return err.raise(ZK_ERROR_FILE_ATTRIBUTES, __LINE__, why);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= 0xFFFFFFFFull)
        return err.raise(ZK_ERROR_FILE_INVALID_SIZE, __LINE__);
    auto *buffer = static_cast<std::uint8_t *>(
        qbr::tableAlloc(io.ctx->memory, static_cast<std::uint32_t>(size) + 1, ZK_MEM_FLAG_NONE, __func__, __LINE__));
    if (buffer == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint64_t got = 0;
    int e = hookSays(io, fs::kStepRead);
    if (e == 0)
        e = readAll(file.get(), buffer, size, &got);
    if (e != 0) {
        qbr::tableFree(io.ctx->memory, buffer);
        return err.raiseExternal(ZK_ERROR_FILE_READ, static_cast<std::uint32_t>(e), __LINE__);
    }
    buffer[got] = 0;
    *data = buffer;
    *length = static_cast<std::uint32_t>(got);
    return 0;
}

namespace {
int writeFile(const CorxFileIo &io, const char *path, const std::uint8_t *data, std::uint32_t length, bool exclusive);
}

int CorxFileIoWrite(const CorxFileIo &io, const char *path, const std::uint8_t *data, std::uint32_t length) {
    return writeFile(io, path, data, length, false);
}

int CorxFileIoPlaceExclusive(const CorxFileIo &io, const char *path, const std::uint8_t *data, std::uint32_t length) {
    return writeFile(io, path, data, length, true);
}

namespace {
int writeFile(const CorxFileIo &io, const char *path, const std::uint8_t *data, std::uint32_t length, bool exclusive) {
    ErrorSite err(io.ctx, nullptr, kSource, "CorxStoreDataToFile");
    const std::size_t pathLength = std::strlen(path);
    std::size_t lastSlash = 0;
    if (!isBelowRoot(io, path, pathLength, &lastSlash))
        return err.raise(ZK_ERROR_INVALID_FILE_NAME, __LINE__);
    const std::string name(path + lastSlash + 1, pathLength - lastSlash - 1);
    // The directory walked, every one on the way checked, and made where
    // missing.
    Fd dir;
    {
        std::vector<std::string> parts;
        if (!componentsBelowRoot(io, path, &parts))
            return err.raise(ZK_ERROR_INVALID_FILE_NAME, __LINE__);
        int sysErr = 0;
        if (int status = walkDirectories(io, parts, parts.size() - 1, true, ZK_ERROR_FILE_CREATE_DIR, &dir, &sysErr);
            status != 0)
            return failPath(err, status == ZK_ERROR_FILE_DOES_NOT_EXIST ? ZK_ERROR_FILE_CREATE_DIR : status, sysErr,
                            __LINE__);
    }
    std::string temp;
    Fd file;
    int e = 0;
    const auto create = [&](const char *drawn) {
        const int fd = ::openat(dir.get(), drawn, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        file.reset(fd);
        temp = drawn;
        return 0;
    };
    if (int status = fs::drawTemporary(io, err, name, create, [](int code) { return code == EEXIST; }, &e);
        status != 0)
        return status;
    if (!file.ok())
        return err.raiseExternal(ZK_ERROR_FILE_OPEN, static_cast<std::uint32_t>(e), __LINE__);
    // Whatever fails from here removes the temporary.
    auto fail = [&](int status, int code, std::uint32_t line) {
        file.reset();
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return err.raiseExternal(status, static_cast<std::uint32_t>(code), line);
    };
    if (::fchmod(file.get(), 0600) != 0)
        return fail(ZK_ERROR_FILE_OPEN, errno, __LINE__);
    // Written in two halves only for a hook, which may stop between them.
    const std::uint32_t half = io.hook != nullptr ? length / 2 : length;
    if ((e = hookSays(io, fs::kStepWriteFirstHalf)) != 0 || (e = writeAll(file.get(), data, half)) != 0)
        return fail(ZK_ERROR_FILE_WRITE, e, __LINE__);
    if ((e = hookSays(io, fs::kStepWriteSecondHalf)) != 0 ||
        (half < length && (e = writeAll(file.get(), data + half, length - half)) != 0))
        return fail(ZK_ERROR_FILE_WRITE, e, __LINE__);
    if ((e = hookSays(io, fs::kStepSyncFile)) != 0 || (::fsync(file.get()) != 0 && (e = errno) != 0))
        return fail(ZK_ERROR_FILE_WRITE, e, __LINE__);
    if (::close(file.release()) != 0)
        return fail(ZK_ERROR_FILE_WRITE, errno, __LINE__);
    if (exclusive) {
        if ((e = hookSays(io, fs::kStepRename)) != 0 ||
            (::linkat(dir.get(), temp.c_str(), dir.get(), name.c_str(), 0) != 0 && (e = errno) != 0)) {
            if (e == EEXIST) {
                file.reset();
                ::unlinkat(dir.get(), temp.c_str(), 0);
                return ZK_ERROR_SET_PASSWORD;
            }
            return fail(ZK_ERROR_FILE_RENAME, e, __LINE__);
        }
        ::unlinkat(dir.get(), temp.c_str(), 0);
    } else if ((e = hookSays(io, fs::kStepRename)) != 0 ||
        (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0 && (e = errno) != 0)) {
        if (e == EISDIR || e == ENOTDIR)
            return fail(ZK_ERROR_FILE_ATTRIBUTES, e, __LINE__);
        return fail(ZK_ERROR_FILE_RENAME, e, __LINE__);
    }
    if ((e = hookSays(io, fs::kStepSyncDirectory)) != 0 || (::fsync(dir.get()) != 0 && (e = errno) != 0))
        return err.raiseExternal(ZK_ERROR_FILE_WRITE, static_cast<std::uint32_t>(e), __LINE__);
    return 0;
}
} // namespace

int CorxFileIoDelete(const CorxFileIo &io, const char *path) {
    ErrorSite err(io.ctx, nullptr, kSource, "CorxFileStoreDelete");
    std::vector<std::string> parts;
    if (!componentsBelowRoot(io, path, &parts))
        return err.raise(ZK_ERROR_INVALID_FILE_NAME, __LINE__);
    Fd dir;
    int sysErr = 0;
    if (int status = walkDirectories(io, parts, parts.size() - 1, false, ZK_ERROR_FILE_DELETE, &dir, &sysErr);
        status != 0)
        return status == ZK_ERROR_FILE_DOES_NOT_EXIST ? ZK_ERROR_ENTRY_NOT_FOUND : failPath(err, status, sysErr, __LINE__);
    const char *name = parts.back().c_str();
    struct stat st {};
    if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return ZK_ERROR_ENTRY_NOT_FOUND;
        return err.raiseExternal(ZK_ERROR_FILE_DELETE, static_cast<std::uint32_t>(errno), __LINE__);
    }
    if (!S_ISREG(st.st_mode))
        return err.raise(ZK_ERROR_FILE_ATTRIBUTES, __LINE__);
    int e = hookSays(io, fs::kStepDelete);
    if (e == 0 && ::unlinkat(dir.get(), name, 0) != 0)
        e = errno;
    if (e == ENOENT)
        return ZK_ERROR_ENTRY_NOT_FOUND;
    if (e != 0)
        return err.raiseExternal(ZK_ERROR_FILE_DELETE, static_cast<std::uint32_t>(e), __LINE__);
    return 0;
}

int CorxFileIoLockRoot(const CorxFileIo &io, bool exclusive, bool create, std::intptr_t *handle) {
    ErrorSite err(io.ctx, nullptr, kSource, "CorxFileIoLockRoot");
    *handle = -1;
    Fd root;
    if (int e = openRoot(io, create, &root); e != 0) {
        if (e == ENOENT && !create)
            return 0;
        if (e == kUntrustedRoot)
            return err.raise(ZK_ERROR_FILE_ATTRIBUTES, __LINE__, "the store root is not the user's own");
        return err.raiseExternal(create ? ZK_ERROR_FILE_CREATE_DIR : ZK_ERROR_FILE_OPEN, static_cast<std::uint32_t>(e),
                                 __LINE__);
    }
    while (::flock(root.get(), exclusive ? LOCK_EX : LOCK_SH) != 0)
        if (errno != EINTR)
            return err.raiseExternal(ZK_ERROR_FILE_OPEN, static_cast<std::uint32_t>(errno), __LINE__);
    *handle = root.release();
    return 0;
}

void CorxFileIoUnlockRoot(std::intptr_t handle) {
    if (handle >= 0)
        ::close(static_cast<int>(handle)); // the lock goes with the descriptor
}

int CorxFileIoExists(const CorxFileIo &io, const char *path) {
    std::vector<std::string> parts;
    if (!componentsBelowRoot(io, path, &parts))
        return 0;
    Fd dir;
    int sysErr = 0;
    if (walkDirectories(io, parts, parts.size() - 1, false, ZK_ERROR_FILE_OPEN, &dir, &sysErr) != 0)
        return 0;
    struct stat st {};
    return ::fstatat(dir.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int CorxFileIoList(const CorxFileIo &io, const char *dirPath, int recurse, CorxFileList **list) {
    ErrorSite err(io.ctx, nullptr, kSource, "CorxUnixGetFileListAlloc");
    *list = nullptr;
    std::vector<std::string> parts;
    Fd dir;
    int sysErr = 0;
    if (std::strlen(dirPath) == io.root.size() && std::memcmp(dirPath, io.root.data(), io.root.size()) == 0) {
        if (int e = openRoot(io, false, &dir); e != 0) {
            if (e == kUntrustedRoot)
                return err.raise(ZK_ERROR_FILE_ATTRIBUTES, __LINE__, "the store root is not the user's own");
            return e == ENOENT ? 0 : err.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, static_cast<std::uint32_t>(e), __LINE__);
        }
    } else {
        if (!componentsBelowRoot(io, dirPath, &parts))
            return err.raise(ZK_ERROR_INVALID_FILE_NAME, __LINE__);
        if (int status = walkDirectories(io, parts, parts.size(), false, ZK_ERROR_FILE_ATTRIBUTES, &dir, &sysErr);
            status != 0)
            return status == ZK_ERROR_FILE_DOES_NOT_EXIST ? 0 : failPath(err, status, sysErr, __LINE__);
    }
    const int status = listInto(io.ctx, err, dir.get(), dirPath, recurse, list);
    if (status != 0)
        CorxFileListFree(io.ctx, list);
    return status;
}
