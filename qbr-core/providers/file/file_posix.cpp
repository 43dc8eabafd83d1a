// file_posix.cpp - the POSIX file provider.
//
// An open file is a C-library stream over a descriptor opened close-on-exec,
// kept in a record from the context's memory table together with its stdio
// buffer (so file data never sits in a block the library does not wipe) and
// the direction of its last transfer (ISO C wants a positioning call between
// a read and a following write and the other way round).
//
// Written data is flushed to the system by every write, and a file that was
// written is synchronised to its device when it is closed: the key store
// reports a file as stored once its close succeeded, so a full disk or an I/O
// error must show there and not vanish inside a buffer.
//
// Offsets are off_t, 64 bits wide on every platform this builds for.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/filectx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/file/file_call.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "qbr-core/providers/file/file_posix.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace {

constexpr const char kSource[] = "qbr-core/providers/file/file_posix";

using qbr::ErrorSite;

constexpr std::uint32_t kStreamMagic = 0x50464C45u;
constexpr std::uint32_t kStreamBufferSize = 4096;
constexpr std::uint64_t kMaxOffset = 0x7FFFFFFFFFFFFFFFull;

// Permission bits kept from the caller's word: no set-id or sticky bits.
constexpr mode_t kPermissionMask = 0777;
constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kTemporaryMode = 0600;

// Temporary files: directory + caller's prefix + letters + suffix.
constexpr const char kTemporaryDirectory[] = "/tmp/";
constexpr const char kTemporarySuffix[] = ".txt";
constexpr std::uint32_t kTemporaryLetters = 8;
// Names already taken are retried with fresh random letters this often;
// running out means someone is filling the directory on purpose.
constexpr int kTemporaryAttempts = 64;

enum class Transfer : unsigned char { None, Read, Write };

struct PosixStream {
    std::uint32_t magic;
    FILE *stream;
    Transfer last;
    bool written;   // synchronised to the device before it is closed
    bool anonymous; // a temporary file: its name is gone, nothing to keep
    char buffer[kStreamBufferSize];
};

// The optional provider data: where temporary files go and where their
// random letters come from.
struct PosixProviderData {
    char *directory; // ends in '/'; NULL for /tmp
    CorxTemporaryNameRandom random;
    void *randomArg;
};

// The last unique number handed out, as microseconds since the epoch.
std::atomic<std::uint64_t> g_lastUnique{0};

PosixStream *streamOf(void *handle) {
    auto *record = static_cast<PosixStream *>(handle);
    return record != nullptr && record->magic == kStreamMagic ? record : nullptr;
}

ZkMemoryCtx *memoryOf(ZkFileCtx *fileCtx) { return qbr::memoryOf(fileCtx); }

// A name through the character-set hook, the hook's copy freed at scope end.
class Name {
public:
    explicit Name(ZkFileCtx *fileCtx) : fileCtx_(fileCtx) {}
    ~Name() {
        if (allocated_ != nullptr)
            qbr::tableFree(memoryOf(fileCtx_), allocated_);
    }
    Name(const Name &) = delete;
    Name &operator=(const Name &) = delete;

    int convert(const char *name) {
        return CorxUTF8ConvertAlloc(fileCtx_, nullptr, 0, 0, name, -1, &allocated_, &text_, &length_);
    }
    const char *text() const { return text_; }
    std::uint32_t length() const { return length_; }

private:
    ZkFileCtx *fileCtx_;
    char *allocated_ = nullptr;
    const char *text_ = nullptr;
    std::uint32_t length_ = 0;
};

// A block from the context's memory table, freed (and so wiped) at scope end.
class Block {
public:
    Block(ZkFileCtx *fileCtx, std::uint32_t size, const char *function)
        : memory_(memoryOf(fileCtx)),
          data_(static_cast<char *>(qbr::tableAlloc(memory_, size, ZK_MEM_FLAG_OWNED_COPY, function, __LINE__))) {}
    ~Block() { qbr::tableFree(memory_, data_); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    char *data() const { return data_; }
    char *release() {
        char *kept = data_;
        data_ = nullptr;
        return kept;
    }

private:
    ZkMemoryCtx *memory_;
    char *data_;
};

// A descriptor closed at scope end unless released.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return fd_; }
    void reset(int fd) { fd_ = fd; }
    int release() {
        int kept = fd_;
        fd_ = -1;
        return kept;
    }

private:
    int fd_;
};

int openFailure(const ErrorSite &err, int error, std::uint32_t location) {
    return err.raiseExternal(error == ENOENT ? ZK_ERROR_FILE_DOES_NOT_EXIST : ZK_ERROR_FILE_OPEN,
                             static_cast<std::uint32_t>(error), location);
}

int defaultRandom(void *, unsigned char *bytes, std::uint32_t count) {
    std::uint32_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::getrandom(bytes + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno != 0 ? errno : EIO;
        }
        filled += static_cast<std::uint32_t>(got);
    }
    return 0;
}

// Creates a new file exclusively under a random name and takes the name away
// at once, so that the file lives exactly as long as its descriptor.  The
// exclusive creation never follows a symbolic link or reuses a file someone
// planted at the name; a taken name is retried with new letters a bounded
// number of times.  *fd receives the descriptor.
int createTemporary(const ErrorSite &err, ZkFileCtx *fileCtx, const char *prefix, std::uint32_t prefixLength,
                    int *fd) {
    for (std::uint32_t i = 0; i < prefixLength; ++i)
        if (prefix[i] == '/')
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "temporary name prefix holds a path separator");

    const auto *data = static_cast<const PosixProviderData *>(fileCtx->providerData);
    const char *directory = data != nullptr && data->directory != nullptr ? data->directory : kTemporaryDirectory;
    CorxTemporaryNameRandom random = data != nullptr && data->random != nullptr ? data->random : defaultRandom;
    void *randomArg = data != nullptr ? data->randomArg : nullptr;

    const std::uint32_t directoryLength = CorxNormalStringByteLen(qbr::header(fileCtx)->libCtx, directory);
    const std::uint32_t suffixLength = sizeof kTemporarySuffix - 1;
    const std::uint64_t total =
        std::uint64_t{directoryLength} + prefixLength + kTemporaryLetters + suffixLength + 1;
    if (total > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    Block path(fileCtx, static_cast<std::uint32_t>(total), "DefaultOpenFile");
    if (path.data() == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);

    ZkMemoryCtx *memory = memoryOf(fileCtx);
    char *cursor = path.data();
    memory->Memcpy(cursor, directory, directoryLength, memory);
    cursor += directoryLength;
    memory->Memcpy(cursor, prefix, prefixLength, memory);
    cursor += prefixLength;
    char *letters = cursor;
    memory->Memcpy(letters + kTemporaryLetters, kTemporarySuffix, suffixLength + 1, memory);

    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        unsigned char bytes[kTemporaryLetters] = {};
        if (int failure = random(randomArg, bytes, kTemporaryLetters); failure != 0)
            return err.raiseExternal(ZK_ERROR_NO_UNIQUE_NUMBER, static_cast<std::uint32_t>(failure), __LINE__);
        for (std::uint32_t i = 0; i < kTemporaryLetters; ++i)
            letters[i] = static_cast<char>('a' + bytes[i] % 26);

        const int made = ::open(path.data(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTemporaryMode);
        if (made < 0) {
            const int error = errno;
            if (error == EEXIST)
                continue;
            return openFailure(err, error, __LINE__);
        }
        Descriptor descriptor(made);
        if (::unlink(path.data()) != 0)
            return err.raiseExternal(ZK_ERROR_FILE_OPEN, static_cast<std::uint32_t>(errno), __LINE__);
        *fd = descriptor.release();
        return 0;
    }
    return err.raiseExternal(ZK_ERROR_FILE_OPEN, EEXIST, __LINE__); // no free name found
}

// The open(2) flags and stream mode of a code; false for an unknown code.
bool openFlags(std::uint32_t code, int *flags, const char **mode) {
    switch (code) {
    case qbr::kFileOpenRead:
        *flags = O_RDONLY;
        *mode = "rb";
        return true;
    case qbr::kFileOpenReadWrite:
        *flags = O_RDWR | O_CREAT;
        *mode = "r+b";
        return true;
    case qbr::kFileOpenCreate:
        *flags = O_RDWR | O_CREAT | O_TRUNC;
        *mode = "w+b";
        return true;
    case qbr::kFileOpenTemporary:
        *flags = O_RDWR;
        *mode = "w+b";
        return true;
    default:
        return false;
    }
}

int DefaultOpenFile(ZkFileCtx *fileCtx, void **handle, const char *name, std::uint32_t code,
                    std::uint32_t permissions) {
    const ErrorSite err(nullptr, fileCtx, kSource, "DefaultOpenFile");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (name == nullptr || handle == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (*handle != nullptr)
        return err.raise(ZK_ERROR_FILE_HANDLE_NOT_NULL, __LINE__);
    int flags = 0;
    const char *mode = nullptr;
    if (!openFlags(code, &flags, &mode))
        return err.raise(ZK_ERROR_FILE_MODE_UNKNOWN, __LINE__);
    Name converted(fileCtx);
    if (int status = converted.convert(name); status != 0)
        return err.pass(status, __LINE__);

    ZkMemoryCtx *memory = memoryOf(fileCtx);
    auto *record = static_cast<PosixStream *>(
        qbr::tableAlloc(memory, sizeof(PosixStream), ZK_MEM_FLAG_OWNED_COPY, "DefaultOpenFile", __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(record, 0, sizeof(PosixStream), memory);

    Descriptor descriptor;
    int status = 0;
    if (code == qbr::kFileOpenTemporary) {
        int fd = -1;
        status = createTemporary(err, fileCtx, converted.text(), converted.length(), &fd);
        descriptor.reset(fd);
        record->anonymous = true;
    } else {
        const int fd = ::open(converted.text(), flags | O_CLOEXEC, static_cast<mode_t>(permissions) & kPermissionMask);
        if (fd < 0)
            status = openFailure(err, errno, __LINE__);
        descriptor.reset(fd);
    }
    if (status == 0) {
        record->stream = ::fdopen(descriptor.get(), mode);
        if (record->stream == nullptr)
            status = err.raiseExternal(ZK_ERROR_FILE_OPEN, static_cast<std::uint32_t>(errno), __LINE__);
    }
    if (status != 0) {
        qbr::tableFree(memory, record);
        return status;
    }
    descriptor.release(); // the stream owns it now
    // Must precede any transfer; a refusal only leaves stdio's own buffer.
    ::setvbuf(record->stream, record->buffer, _IOFBF, sizeof record->buffer);
    record->magic = kStreamMagic;
    *handle = record;
    return 0;
}

int DefaultCloseFile(ZkFileCtx *fileCtx, void **handle) {
    const ErrorSite err(nullptr, fileCtx, kSource, "DefaultCloseFile");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (handle == nullptr || *handle == nullptr)
        return 0;
    PosixStream *record = streamOf(*handle);
    if (record == nullptr)
        return err.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);

    // fclose releases the stream even when it fails, so the record goes
    // whatever happens: keeping it would invite a second fclose.
    int error = 0;
    if (record->last == Transfer::Write && ::fflush(record->stream) != 0)
        error = errno;
    if (error == 0 && record->written && !record->anonymous && ::fsync(::fileno(record->stream)) != 0 &&
        errno != EINVAL) // EINVAL: a device or pipe that has nothing to synchronise
        error = errno;
    if (::fclose(record->stream) != 0 && error == 0)
        error = errno;
    record->magic = 0;
    record->stream = nullptr;
    qbr::tableFree(memoryOf(fileCtx), record);
    *handle = nullptr;
    if (error != 0)
        return err.raiseExternal(ZK_ERROR_FILE_CLOSE, static_cast<std::uint32_t>(error), __LINE__);
    return 0;
}

int DefaultGetFileSize(ZkFileCtx *fileCtx, void *handle, const char *name, std::uint64_t *size) {
    const ErrorSite err(nullptr, fileCtx, kSource, "DefaultGetFileSize");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (size == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *size = 0;
    if (handle == nullptr && name == nullptr)
        return err.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);

    struct stat info {};
    if (handle != nullptr) {
        PosixStream *record = streamOf(handle);
        if (record == nullptr)
            return err.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);
        // Writes are flushed as they happen, so the descriptor's size is the
        // stream's; the position is not touched.
        if (::fstat(::fileno(record->stream), &info) != 0)
            return err.raiseExternal(ZK_ERROR_FILE_POINTER, static_cast<std::uint32_t>(errno), __LINE__);
    } else {
        Name converted(fileCtx);
        if (int status = converted.convert(name); status != 0)
            return err.pass(status, __LINE__);
        Descriptor descriptor(::open(converted.text(), O_RDONLY | O_CLOEXEC));
        if (descriptor.get() < 0)
            return err.raiseExternal(ZK_ERROR_FILE_OPEN, static_cast<std::uint32_t>(errno), __LINE__);
        if (::fstat(descriptor.get(), &info) != 0)
            return err.raiseExternal(ZK_ERROR_FILE_POINTER, static_cast<std::uint32_t>(errno), __LINE__);
    }
    *size = static_cast<std::uint64_t>(info.st_size);
    return 0;
}

// Makes the stream ready for a transfer in the other direction than its last
// one: ISO C requires a positioning call in between.
int switchDirection(const ErrorSite &err, PosixStream *record, Transfer next) {
    if (record->last != Transfer::None && record->last != next &&
        ::fseeko(record->stream, 0, SEEK_CUR) != 0)
        return err.raiseExternal(ZK_ERROR_FILE_POINTER, static_cast<std::uint32_t>(errno), __LINE__);
    record->last = next;
    return 0;
}

int DefaultReadFile(ZkFileCtx *fileCtx, void *handle, std::uint32_t length, void *buffer,
                    std::uint32_t bufferLength, std::uint32_t *count) {
    const ErrorSite err(nullptr, fileCtx, kSource, "DefaultReadFile");
    PosixStream *record = nullptr;
    if (int status = qbr::file::openRecord(err, fileCtx, handle, streamOf, &record); status != 0)
        return status;
    if (count == nullptr || (buffer == nullptr && length != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *count = 0;
    if (::feof(record->stream))
        return err.raise(ZK_ERROR_FILE_END_OF_FILE, __LINE__);
    if (bufferLength < length)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    if (int status = switchDirection(err, record, Transfer::Read); status != 0)
        return status;
    if (length == 0)
        return 0;

    const std::size_t got = ::fread(buffer, 1, length, record->stream);
    if (got < length && ::ferror(record->stream)) {
        const int error = errno;
        ::clearerr(record->stream); // a later call may try again
        return err.raiseExternal(ZK_ERROR_FILE_READ, static_cast<std::uint32_t>(error), __LINE__);
    }
    if (got == 0)
        return err.raise(ZK_ERROR_FILE_END_OF_FILE, __LINE__);
    *count = static_cast<std::uint32_t>(got);
    return 0;
}

int DefaultWriteFile(ZkFileCtx *fileCtx, void *handle, const void *data, std::uint32_t length) {
    const ErrorSite err(nullptr, fileCtx, kSource, "DefaultWriteFile");
    PosixStream *record = nullptr;
    if (int status = qbr::file::openRecord(err, fileCtx, handle, streamOf, &record); status != 0)
        return status;
    if (data == nullptr && length != 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (length == 0)
        return 0;
    if (int status = switchDirection(err, record, Transfer::Write); status != 0)
        return status;

    record->written = true;
    if (::fwrite(data, 1, length, record->stream) != length || ::fflush(record->stream) != 0) {
        const int error = errno;
        ::clearerr(record->stream);
        return err.raiseExternal(ZK_ERROR_FILE_WRITE, static_cast<std::uint32_t>(error), __LINE__);
    }
    return 0;
}

int DefaultSeekFile(ZkFileCtx *fileCtx, void *handle, std::uint64_t offset, std::uint32_t code) {
    const ErrorSite err(nullptr, fileCtx, kSource, "DefaultSeekFile");
    PosixStream *record = nullptr;
    if (int status = qbr::file::openRecord(err, fileCtx, handle, streamOf, &record); status != 0)
        return status;
    int whence = 0;
    if (!qbr::file::seekOrigin<int>(code, SEEK_SET, SEEK_END, SEEK_CUR, &whence))
        return err.raise(ZK_ERROR_FILE_MOVE_METHOD, __LINE__);
    if (offset > kMaxOffset)
        return err.raiseExternal(ZK_ERROR_FILE_POINTER, EOVERFLOW, __LINE__);
    if (::fseeko(record->stream, static_cast<off_t>(offset), whence) != 0)
        return err.raiseExternal(ZK_ERROR_FILE_POINTER, static_cast<std::uint32_t>(errno), __LINE__);
    record->last = Transfer::None; // after a seek either direction may follow
    return 0;
}

int DefaultTellFile(ZkFileCtx *fileCtx, void *handle, std::uint64_t *position) {
    const ErrorSite err(nullptr, fileCtx, kSource, "DefaultTellFile");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (position == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *position = 0;
    PosixStream *record = streamOf(handle);
    if (record == nullptr)
        return err.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);
    const off_t at = ::ftello(record->stream);
    if (at < 0)
        return err.raiseExternal(ZK_ERROR_FILE_POINTER, static_cast<std::uint32_t>(errno), __LINE__);
    *position = static_cast<std::uint64_t>(at);
    return 0;
}

int DefaultDeleteFile(ZkFileCtx *fileCtx, void **handle, const char *name) {
    const ErrorSite err(nullptr, fileCtx, kSource, "DefaultDeleteFile");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (name == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    Name converted(fileCtx);
    if (int status = converted.convert(name); status != 0)
        return err.pass(status, __LINE__);
    if (handle != nullptr && *handle != nullptr)
        if (int status = fileCtx->CloseFile(fileCtx, handle); status != 0)
            return err.pass(status, __LINE__);
    if (::unlink(converted.text()) != 0) {
        const int error = errno;
        return err.raiseExternal(error == ENOENT ? ZK_ERROR_ENTRY_NOT_FOUND : ZK_ERROR_FILE_DELETE,
                                 static_cast<std::uint32_t>(error), __LINE__);
    }
    return 0;
}

// link(2) refuses an existing target, so a rename never replaces a file;
// the old name is removed only once the new one exists.  Should that removal
// fail, the new name is taken away again and the file keeps its old name.
int DefaultRenameFile(ZkFileCtx *fileCtx, const char *oldName, const char *newName) {
    const ErrorSite err(nullptr, fileCtx, kSource, "DefaultRenameFile");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (oldName == nullptr || newName == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (::link(oldName, newName) != 0)
        return err.raiseExternal(ZK_ERROR_FILE_RENAME, static_cast<std::uint32_t>(errno), __LINE__);
    if (::unlink(oldName) != 0) {
        const int error = errno;
        ::unlink(newName);
        return err.raiseExternal(ZK_ERROR_FILE_RENAME, static_cast<std::uint32_t>(error), __LINE__);
    }
    return 0;
}

int DefaultCreateDirectories(ZkFileCtx *fileCtx, const char *path) {
    const ErrorSite err(nullptr, fileCtx, kSource, "DefaultCreateDirectories");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (path == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    Name converted(fileCtx);
    if (int status = converted.convert(path); status != 0)
        return err.pass(status, __LINE__);
    const std::uint32_t length = converted.length();
    if (length == UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    Block copy(fileCtx, length + 1, "DefaultCreateDirectories");
    if (copy.data() == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkMemoryCtx *memory = memoryOf(fileCtx);
    memory->Memcpy(copy.data(), converted.text(), length, memory);
    copy.data()[length] = '\0';

    // Each prefix that ends before a '/' (a leading '/' excepted) is a
    // directory to have; what follows the last '/' is left alone.
    char *text = copy.data();
    for (std::uint32_t i = 1; i < length; ++i) {
        if (text[i] != '/')
            continue;
        text[i] = '\0';
        struct stat info {};
        if (::stat(text, &info) != 0 && ::mkdir(text, kDirectoryMode) != 0 && errno != EEXIST)
            return err.raiseExternal(ZK_ERROR_FILE_CREATE_DIR, static_cast<std::uint32_t>(errno), __LINE__);
        text[i] = '/';
    }
    return 0;
}

// Seconds and microseconds of the current time, moved on by a microsecond
// when the clock has not advanced since the last call in this process (or
// went back), so that two calls never give the same pair.
int CorxPosixGetUniqueNumber(ZkFileCtx *fileCtx, std::uint32_t *first, std::uint32_t *second) {
    const ErrorSite err(nullptr, fileCtx, kSource, "CorxPosixGetUniqueNumber");
    if (!qbr::isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (first == nullptr || second == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    struct timeval now {};
    if (::gettimeofday(&now, nullptr) != 0)
        return err.raiseExternal(ZK_ERROR_NO_UNIQUE_NUMBER, static_cast<std::uint32_t>(errno), __LINE__);
    constexpr std::uint64_t kMicro = 1000000;
    const std::uint64_t clock =
        static_cast<std::uint64_t>(now.tv_sec) * kMicro + static_cast<std::uint64_t>(now.tv_usec);
    const std::uint64_t value = qbr::file::uniqueReading(g_lastUnique, clock);
    *first = static_cast<std::uint32_t>(value / kMicro);
    *second = static_cast<std::uint32_t>(value % kMicro);
    return 0;
}

int DefaultGetDirectorySeparator(ZkFileCtx *fileCtx, char *buffer, std::uint32_t bufferLength,
                                 std::uint32_t *length) {
    const ErrorSite err(nullptr, fileCtx, kSource, "DefaultGetDirectorySeparator");
    return qbr::file::separatorAnswer(err, fileCtx, '/', buffer, bufferLength, length);
}

void DefaultFileCtxDestroy(ZkFileCtx *fileCtx, void *data) {
    auto *provider = static_cast<PosixProviderData *>(data);
    if (provider == nullptr)
        return;
    ZkMemoryCtx *memory = memoryOf(fileCtx);
    qbr::tableFree(memory, provider->directory);
    qbr::tableFree(memory, provider);
}

bool isPosixFileCtx(const ZkFileCtx *fileCtx) {
    return qbr::isFileCtx(fileCtx) && fileCtx->providerWord == qbr::kFileProviderPOSIX &&
           fileCtx->OpenFile == DefaultOpenFile && fileCtx->providerDataDestroy == DefaultFileCtxDestroy;
}

} // namespace

extern "C" ZK_EXPORT int ZkFileImplPOSIX(ZkFileCtx **fileCtx, void * /*info*/, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkFileImplPOSIX")
        .recordAgainst(fileCtx != nullptr ? *fileCtx : nullptr)
        .check(selector == ZK_SEL_FILE_IMPL, ZK_ERROR_INVALID_TYPE)
        .check(fileCtx != nullptr && qbr::isFileCtx(*fileCtx), ZK_ERROR_INVALID_FILE_CTX)
        .run([&](ErrorSite &) {
            ZkFileCtx *filling = *fileCtx;
            filling->providerData = nullptr;
            filling->providerDataDestroy = DefaultFileCtxDestroy;
            filling->providerWord = qbr::kFileProviderPOSIX;
            filling->OpenFile = DefaultOpenFile;
            filling->CloseFile = DefaultCloseFile;
            filling->GetFileSize = DefaultGetFileSize;
            filling->ReadFile = DefaultReadFile;
            filling->WriteFile = DefaultWriteFile;
            filling->SeekFile = DefaultSeekFile;
            filling->TellFile = DefaultTellFile;
            filling->DeleteFile = DefaultDeleteFile;
            filling->RenameFile = DefaultRenameFile;
            filling->CreateDirectories = DefaultCreateDirectories;
            filling->GetUniqueNumber = CorxPosixGetUniqueNumber;
            filling->GetDirectorySeparator = DefaultGetDirectorySeparator;
            return 0;
        });
}

int CorxPosixFileSetTemporarySource(ZkFileCtx *fileCtx, const char *directory, CorxTemporaryNameRandom random,
                                    void *arg) {
    const ErrorSite err(nullptr, fileCtx, kSource, "CorxPosixFileSetTemporarySource");
    if (fileCtx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!isPosixFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);

    ZkMemoryCtx *memory = memoryOf(fileCtx);
    char *copy = nullptr;
    if (directory != nullptr) {
        const std::uint32_t length = CorxNormalStringByteLen(qbr::header(fileCtx)->libCtx, directory);
        const bool addSeparator = length == 0 || directory[length - 1] != '/';
        if (length > UINT32_MAX - 2)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        Block block(fileCtx, length + 2, "CorxPosixFileSetTemporarySource");
        if (block.data() == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        memory->Memcpy(block.data(), directory, length, memory);
        if (addSeparator)
            block.data()[length] = '/';
        block.data()[length + (addSeparator ? 1 : 0)] = '\0';
        copy = block.release();
    }
    auto *data = static_cast<PosixProviderData *>(qbr::tableAlloc(
        memory, sizeof(PosixProviderData), ZK_MEM_FLAG_OWNED_COPY, "CorxPosixFileSetTemporarySource", __LINE__));
    if (data == nullptr) {
        qbr::tableFree(memory, copy);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    *data = PosixProviderData{copy, random, arg};
    DefaultFileCtxDestroy(fileCtx, fileCtx->providerData);
    fileCtx->providerData = data;
    return 0;
}

bool CorxFileAttributesKnown(const ZkFileCtx *fileCtx) {
    return fileCtx != nullptr && fileCtx->providerWord == qbr::kFileProviderPOSIX;
}

int CorxPosixFileAttributes(ZkFileHandle *handle, CorxFileAttributes *attributes) {
    const ErrorSite err(nullptr, nullptr, kSource, "CorxPosixFileAttributes");
    if (handle == nullptr || attributes == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (handle->magic != qbr::kFileHandleMagic || !isPosixFileCtx(handle->fileCtx))
        return err.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);
    const ErrorSite site(nullptr, handle->fileCtx, kSource, "CorxPosixFileAttributes");
    PosixStream *record = streamOf(handle->providerHandle);
    if (record == nullptr || record->stream == nullptr)
        return site.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);
    struct stat info {};
    if (::fstat(::fileno(record->stream), &info) != 0)
        return site.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, static_cast<std::uint32_t>(errno), __LINE__);
    attributes->regular = S_ISREG(info.st_mode) ? 1u : 0u;
    attributes->mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    return 0;
}
