// Tests of the file context, the toolkit file functions and the POSIX file
// provider.  Every test works in a fresh directory of its own, removed
// afterwards; temporary files of the provider are pointed there too.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/object/filectx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/providers/file/file_posix.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace file_test { // file-local names, distinct in a unity build
namespace {

namespace fs = std::filesystem;
using qbr::test::TestContext;

// The first value that no longer fits a 32-bit size or position. Tests add small offsets to it, so
// kFourGiB + 10 needs the 64-bit calls.
constexpr std::uint64_t kFourGiB = 0x100000000ull;

// Opens the file by itself, so it sees only bytes that have already reached the system, not ones
// still held back in a handle. A file that cannot be opened also gives "", so an empty result does
// not prove that the file exists; tests that care ask fs::exists as well.
std::string readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the file or replaces its content. The stream is flushed and closed when it goes out of
// scope, so the bytes are in the file once the function returns.
void writeWhole(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Uses lstat, so a symbolic link would be described itself rather than its target. The mask drops
// the file type and keeps the permission bits together with set-user-id, set-group-id and sticky,
// so a comparison with 0600 also proves those three are off.
mode_t permissionsOf(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Bare names without "." and "..", with links listed by their own name even when they dangle. The
// set removes the order in which the system lists them, so two snapshots of an unchanged directory
// compare equal.
std::set<std::string> entriesOf(const std::string &directory) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Open descriptors of this process.
int openDescriptors() {
    // The listing itself holds a descriptor open while it runs, and that one is counted too. It
    // adds the same amount to each call, so compare two results and do not rely on the absolute
    // number.
    int count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A directory of its own under the system's temporary directory.
class ScratchDirectory {
public:
    ScratchDirectory() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable string
        // of its own. The path is stored only after success; if the constructor throws, the
        // destructor does not run and nothing is removed.
        std::string pattern = (fs::temp_directory_path() / "quiblumo-file-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDirectory() {
        // The overload with an error code keeps a failed removal from throwing out of a
        // destructor. Links inside the directory are removed as links, so their targets elsewhere
        // stay.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, possibly while the first owner still
    // uses it.
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    const std::string &path() const { return path_; }
    // A plain join that keeps the name as it stands, so "a/b" reaches into a subdirectory and a
    // trailing slash survives. CreateDirectories depends on that slash.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Gives each test its own library context, scratch directory and POSIX file context. Handles
// opened through open() or openOk() are registered in open_, and TearDown closes them before it
// destroys the file context they came from. A test that calls ZkOpenFile directly has to close the
// handle or register it itself.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZkCreateFileCtx(ctx(), ZkFileImplPOSIX, nullptr, &files_), 0);
        // Points temporary files into the scratch directory. The null source leaves the default
        // random numbers in place; tests that need known names call this again with a
        // ScriptedRandom.
        ASSERT_EQ(CorxPosixFileSetTemporarySource(files_, dir_.path().c_str(), nullptr, nullptr), 0);
    }
    void TearDown() override {
        // Entries that close() has set to null may stay in the list, because closing a null handle
        // succeeds and does nothing. The loop takes references since ZkCloseFile wants the address
        // of the pointer.
        for (ZkFileHandle *&handle : open_)
            ZkCloseFile(&handle);
        EXPECT_EQ(ZkDestroyFileCtx(&files_), 0);
    }

    ZkLibCtx *ctx() const { return context_.ctx(); }
    std::string path(const std::string &name) const { return dir_ / name; }
    std::vector<ZkU32> recorded() const { return context_.lastStatuses(); }
    // Entry 0 belongs to the function where the failure began; the callers follow, as in
    // DefaultOpenFile, CorxOpenFile, ZkOpenFile. There must be a recorded error, so use this only
    // after a call that failed.
    const ZkErrorStackEntry &innermost() const { return context_.lastError()->entries[0]; }

    // Opens through the test's file context; the handle is closed at the end
    // of the test unless the test closes it.
    int open(const std::string &name, ZkU32 type, ZkFileHandle **handle, ZkU32 permissions = 0600) {
        // The name goes to the library unchanged and is not joined to dir_, so callers pass
        // path("x") or another full path.
        int status = ZkOpenFile(ctx(), files_, name.c_str(), type, permissions, handle);
        if (status == 0)
            open_.push_back(*handle);
        return status;
    }
    // Uses EXPECT because a function that returns a value cannot contain ASSERT. After a failure
    // the test goes on with a null handle.
    ZkFileHandle *openOk(const std::string &name, ZkU32 type) {
        ZkFileHandle *handle = nullptr;
        EXPECT_EQ(open(name, type, &handle), 0) << name;
        return handle;
    }
    // Forgets the handle before closing it, since TearDown would otherwise close a freed record
    // again. The search has to come first: a successful ZkCloseFile sets the caller's pointer to
    // null, and the value to compare with is then gone.
    void close(ZkFileHandle *&handle) {
        for (ZkFileHandle *&kept : open_)
            if (kept == handle)
                kept = nullptr;
        EXPECT_EQ(ZkCloseFile(&handle), 0);
    }
    // Reads from the current position to the end. The 7-byte buffer makes longer content take
    // several calls: "still here" arrives as 7 bytes and then 3, the second time with atEnd set.
    // Afterwards the handle stands at the end, so set the position before reading again.
    std::string readAll(ZkFileHandle *handle) {
        std::string content;
        for (;;) {
            char buffer[7];
            ZkU32 count = 0;
            int atEnd = 0;
            int status = ZkReadFile(handle, sizeof buffer, buffer, &count, &atEnd);
            // A normal way to finish, not a failure: an empty file answers this on the first call,
            // before any byte arrives.
            if (status == ZK_ERROR_FILE_END_OF_FILE)
                return content;
            EXPECT_EQ(status, 0);
            // EXPECT does not leave the loop, so a lasting error has to be caught here or the loop
            // would never end.
            if (status != 0)
                return content;
            content.append(buffer, count);
            if (atEnd)
                return content;
        }
    }
    void write(ZkFileHandle *handle, const std::string &data) {
        EXPECT_EQ(ZkWriteFile(handle, data.data(), static_cast<ZkU32>(data.size())), 0);
    }

    // Declared first and therefore destroyed last, after the scratch directory and the handle
    // list.
    TestContext context_;
    ScratchDirectory dir_;
    ZkFileCtx *files_ = nullptr;
    // Handles that TearDown still has to close; a null entry is one the test has closed already.
    std::vector<ZkFileHandle *> open_;
};

// ---------------------------------------------------------------------------
// Opening.

TEST_F(FileTest, OpenTypeTable) {
    // One open and what it must leave behind. For a refused open the loop stops before it looks at
    // contentAfter and writable, so their values do not matter in those rows.
    struct Case {
        ZkU32 type;
        bool exists;     // the file holds "old" before the open
        int status;
        bool fileAfter;  // the file exists afterwards
        const char *contentAfter;
        bool writable;
    };
    const Case cases[] = {
        {ZK_FILE_OPEN_READ, false, ZK_ERROR_FILE_DOES_NOT_EXIST, false, nullptr, false},
        {ZK_FILE_OPEN_READ, true, 0, true, "old", false},
        {ZK_FILE_OPEN_READ_WRITE, false, 0, true, "", true},
        {ZK_FILE_OPEN_READ_WRITE, true, 0, true, "old", true}, // never truncated
        {ZK_FILE_OPEN_CREATE, false, 0, true, "", true},
        {ZK_FILE_OPEN_CREATE, true, 0, true, "", true}, // truncated
        {0, false, ZK_ERROR_FILE_MODE_UNKNOWN, false, nullptr, false},
        {3, true, ZK_ERROR_FILE_MODE_UNKNOWN, true, "old", false},
        {8, false, ZK_ERROR_FILE_MODE_UNKNOWN, false, nullptr, false},
        {3074, false, ZK_ERROR_FILE_MODE_UNKNOWN, false, nullptr, false}, // provider codes are not types
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        // Each case has a file name of its own, so none sees what an earlier one left. The
        // increment comes after the trace has used the index, which keeps the trace number and the
        // file name equal.
        const std::string name = path("open" + std::to_string(index++));
        if (c.exists)
            writeWhole(name, "old");
        ZkFileHandle *handle = nullptr;
        EXPECT_EQ(open(name, c.type, &handle), c.status);
        EXPECT_EQ(fs::exists(name), c.fileAfter);
        if (c.status != 0) {
            EXPECT_EQ(handle, nullptr);
            EXPECT_EQ(recorded().front(), static_cast<ZkU32>(c.status));
            continue;
        }
        // Looks at the file before the handle has read or written anything, so the result shows
        // the effect of the open alone: "old" kept, or truncated to "".
        EXPECT_EQ(readWhole(name), c.contentAfter);
        EXPECT_EQ(readAll(handle), c.contentAfter);
        // Only a file made by this open is checked. One made by writeWhole has whatever mode the
        // process's umask allowed.
        if (!c.exists) {
            EXPECT_EQ(permissionsOf(name), 0600u);
        }
        // Moves to the end so that the write appends: "old" becomes "old+" and an empty file
        // becomes "+". On a handle opened for reading the write must fail and "old" must stay as
        // it was.
        ASSERT_EQ(ZkSetFilePosition(handle, ZK_FILE_FROM_END, 0), 0);
        EXPECT_EQ(ZkWriteFile(handle, "+", 1), c.writable ? 0 : ZK_ERROR_FILE_WRITE);
        close(handle);
        EXPECT_EQ(readWhole(name), std::string(c.contentAfter) + (c.writable ? "+" : ""));
    }
}

TEST_F(FileTest, ReadWriteOpenKeepsWhatAnotherWriterPutThere) {
    // Type 2 on an existing file must never cost its content: one writer
    // creates it, a second opens it for update and appends.
    ZkFileHandle *first = openOk(path("shared"), ZK_FILE_OPEN_READ_WRITE);
    write(first, "first");
    ZkFileHandle *second = openOk(path("shared"), ZK_FILE_OPEN_READ_WRITE);
    // A fresh handle starts at position 0. Without this step the seven bytes of "+second" would
    // overwrite "first" instead of following it.
    ASSERT_EQ(ZkSetFilePosition(second, ZK_FILE_FROM_END, 0), 0);
    write(second, "+second");
    close(second);
    close(first);
    EXPECT_EQ(readWhole(path("shared")), "first+second");
}

TEST_F(FileTest, OpenFailureRecordsTheSystemErrorCode) {
    ZkFileHandle *handle = nullptr;
    EXPECT_EQ(open(path("missing"), ZK_FILE_OPEN_READ, &handle), ZK_ERROR_FILE_DOES_NOT_EXIST);
    // One entry for each layer the failure passed through, all with the same status. Only the
    // innermost is checked for the system's errno, which it carries in errorType together with the
    // external flag.
    ASSERT_EQ(recorded(), (std::vector<ZkU32>{593, 593, 593}));
    const ZkErrorStack *record = context_.lastError();
    EXPECT_EQ(record->entries[0].errorType, static_cast<ZkU32>(ENOENT));
    EXPECT_EQ(record->entries[0].flags & ZK_ERROR_FLAG_EXTERNAL, ZK_ERROR_FLAG_EXTERNAL);
    EXPECT_STREQ(record->entries[0].functionName, "DefaultOpenFile");
    EXPECT_STREQ(record->entries[1].functionName, "CorxOpenFile");
    EXPECT_STREQ(record->entries[2].functionName, "ZkOpenFile");

    // A missing directory on the way: also "does not exist", for every type.
    EXPECT_EQ(open(path("no/such/file"), ZK_FILE_OPEN_CREATE, &handle), ZK_ERROR_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(ENOENT));

    // Any other failure: 514 with its own code.
    EXPECT_EQ(open(dir_.path(), ZK_FILE_OPEN_READ_WRITE, &handle), ZK_ERROR_FILE_OPEN);
    // The system refuses to open a directory for writing. Opening one for reading succeeds, as
    // ReadingADirectoryRecordsTheSystemError shows, which is why read-write is used here.
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(EISDIR));
    ::chmod(dir_.path().c_str(), 0500);
    if (::geteuid() != 0) { // root ignores the directory's mode
        EXPECT_EQ(open(path("denied"), ZK_FILE_OPEN_CREATE, &handle), ZK_ERROR_FILE_OPEN);
        EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(EACCES));
    }
    ::chmod(dir_.path().c_str(), 0700);
    // One check covers all the failed opens above, since they share this variable and none may
    // store anything in it.
    EXPECT_EQ(handle, nullptr);
}

TEST_F(FileTest, OpenArgumentChecks) {
    ZkFileHandle *handle = nullptr;
    EXPECT_EQ(ZkOpenFile(ctx(), files_, nullptr, ZK_FILE_OPEN_CREATE, 0600, &handle), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkOpenFile(ctx(), files_, path("a").c_str(), ZK_FILE_OPEN_CREATE, 0600, nullptr), ZK_ERROR_NULL_ARG);
    // A target that already holds a handle is refused, so that an open handle is not overwritten
    // and lost. Any non-null value serves for this; the pointer does not refer to a real handle.
    auto *set = reinterpret_cast<ZkFileHandle *>(&handle);
    EXPECT_EQ(ZkOpenFile(ctx(), files_, path("a").c_str(), ZK_FILE_OPEN_CREATE, 0600, &set), ZK_ERROR_NON_NULL_ARG);
    // The refused calls asked for creation, so a check made after the file was opened would have
    // left "a" behind.
    EXPECT_FALSE(fs::exists(path("a")));

    // No file context and no default.
    EXPECT_EQ(ZkOpenFile(ctx(), nullptr, path("a").c_str(), ZK_FILE_OPEN_CREATE, 0600, &handle),
              ZK_ERROR_NO_FILE_CTX);
    // A single entry, unlike the three of a failed provider open: the call ends before it goes
    // down to another layer.
    EXPECT_EQ(recorded(), std::vector<ZkU32>{ZK_ERROR_NO_FILE_CTX});
    EXPECT_EQ(ZkOpenFile(nullptr, nullptr, path("a").c_str(), ZK_FILE_OPEN_CREATE, 0600, &handle),
              ZK_ERROR_NO_FILE_CTX);
    // An object of another kind.
    auto *foreign = reinterpret_cast<ZkFileCtx *>(context_.errors());
    EXPECT_EQ(ZkOpenFile(ctx(), foreign, path("a").c_str(), ZK_FILE_OPEN_CREATE, 0600, &handle),
              ZK_ERROR_INVALID_FILE_CTX);
    EXPECT_EQ(handle, nullptr);

    // The library context's default serves when none is given.
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamFileCtx, files_), 0);
    ASSERT_EQ(ZkOpenFile(ctx(), nullptr, path("a").c_str(), ZK_FILE_OPEN_CREATE, 0600, &handle), 0);
    // The handle records the context that really served the open, here the default, although the
    // caller passed null.
    EXPECT_EQ(handle->fileCtx, files_);
    EXPECT_EQ(ZkCloseFile(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(ZkDeleteFile(ctx(), nullptr, path("a").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("a")));
    // Takes the default back, so the library context no longer names files_ when TearDown destroys
    // it.
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamFileCtx, nullptr), 0);
}

TEST_F(FileTest, FailedAllocationLeavesNoHandleAndNoDescriptor) {
    auto &memory = qbr::test::countingMemory();
    // The counters outlive a single test, so they start from zero here. The inner block makes the
    // counted context end before the last check, which then expects every allocation to have been
    // returned.
    memory.reset();
    {
        TestContext counted(true, qbr::test::countingMemoryImpl);
        ZkFileCtx *files = nullptr;
        ASSERT_EQ(ZkCreateFileCtx(counted.ctx(), ZkFileImplPOSIX, nullptr, &files), 0);
        const std::string name = path("alloc");
        ZkFileHandle *handle = nullptr;
        // Warm up the thread's error record, then fail each allocation of
        // an open in turn (the handle record, then the stream record).
        EXPECT_EQ(ZkOpenFile(counted.ctx(), files, nullptr, 1, 0, &handle), ZK_ERROR_NULL_ARG);
        ZkClearErrorCtx(counted.errors());
        // The baselines are taken after the warm-up, when the error record already exists.
        // Otherwise the first failure would allocate it and look like a leak.
        const long live = memory.live.load();
        const int descriptors = openDescriptors();
        for (long n = 1; n <= 2; ++n) {
            // failAt is an absolute call number, so it is worked out anew in each round. With 40
            // allocations so far, n = 1 makes the 41st fail and n = 2 the 42nd.
            memory.failAt = memory.mallocCalls.load() + n;
            EXPECT_EQ(ZkOpenFile(counted.ctx(), files, name.c_str(), ZK_FILE_OPEN_CREATE, 0600, &handle),
                      ZK_ERROR_MEMORY);
            // Switches the forced failure off before anything else can allocate.
            memory.failAt = -1;
            EXPECT_EQ(handle, nullptr);
            ZkClearErrorCtx(counted.errors());
            EXPECT_EQ(memory.live.load(), live);
            // An open can fail after the system has already opened the file. The descriptor must
            // then be closed again, which the memory count alone would not show.
            EXPECT_EQ(openDescriptors(), descriptors);
        }
        // The same open without a forced failure: the earlier ones have left the context usable.
        // The file may exist by now, which is no obstacle because this type truncates.
        ASSERT_EQ(ZkOpenFile(counted.ctx(), files, name.c_str(), ZK_FILE_OPEN_CREATE, 0600, &handle), 0);
        EXPECT_EQ(ZkCloseFile(&handle), 0);
        EXPECT_EQ(memory.live.load(), live);
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_EQ(ZkDestroyFileCtx(&files), 0);
    }
    EXPECT_EQ(memory.live.load(), 0);
}

// ---------------------------------------------------------------------------
// Reading and the end of the file.

TEST_F(FileTest, EndOfFileSemantics) {
    writeWhole(path("empty"), "");
    writeWhole(path("four"), "abcd");
    char buffer[16];
    // Starts with a value no call should leave there, so the 0 checked below must have been
    // written by the failing read.
    ZkU32 count = 99;
    int atEnd = 0;

    ZkFileHandle *empty = openOk(path("empty"), ZK_FILE_OPEN_READ);
    EXPECT_EQ(ZkReadFile(empty, 10, buffer, &count, &atEnd), ZK_ERROR_FILE_END_OF_FILE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(atEnd, 1);

    ZkFileHandle *four = openOk(path("four"), ZK_FILE_OPEN_READ);
    EXPECT_EQ(ZkReadFile(four, 2, buffer, &count, &atEnd), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(atEnd, 0);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(ZkReadFile(four, 2, buffer, &count, &atEnd), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(atEnd, 1); // exactly at the end, though no read has hit it yet
    EXPECT_EQ(ZkReadFile(four, 10, buffer, &count, &atEnd), ZK_ERROR_FILE_END_OF_FILE);
    EXPECT_EQ(count, 0u);

    ASSERT_EQ(ZkSetFilePosition(four, ZK_FILE_FROM_START, 0), 0);
    count = 99;
    atEnd = 0;
    // Asking for more than is left is no error: 10 bytes are requested, 4 arrive, and the status
    // is 0 with atEnd set. The end-of-file status is kept for reads that start at the end or
    // follow one that met it.
    EXPECT_EQ(ZkReadFile(four, 10, buffer, &count, &atEnd), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(atEnd, 1);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // Once a read met the end, the next one answers 596 even for 0 bytes,
    // until the position is set again.
    EXPECT_EQ(ZkReadFile(four, 0, buffer, &count, &atEnd), ZK_ERROR_FILE_END_OF_FILE);
    // Setting the position clears the remembered end. With three bytes still ahead, a read of 0
    // bytes then succeeds and leaves atEnd at 0.
    ASSERT_EQ(ZkSetFilePosition(four, ZK_FILE_FROM_START, 1), 0);
    EXPECT_EQ(ZkReadFile(four, 0, buffer, &count, &atEnd), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(atEnd, 0);

    EXPECT_EQ(ZkReadFile(four, 1, nullptr, &count, &atEnd), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkReadFile(four, 1, buffer, nullptr, &atEnd), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkReadFile(four, 1, buffer, &count, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkReadFile(nullptr, 1, buffer, &count, &atEnd), ZK_ERROR_NULL_ARG);
}

TEST_F(FileTest, ReadSlotRefusesAShortBufferBeforeReading) {
    writeWhole(path("f"), "abcdef");
    ZkFileHandle *handle = openOk(path("f"), ZK_FILE_OPEN_READ);
    // Seven marks and the terminator fill the array exactly, so a single stored byte would make
    // the string comparison fail.
    char buffer[8] = "#######";
    std::uint32_t count = 9;
    // Calls the provider directly, where the wanted count (4) and the buffer size (3) are separate
    // arguments. ZkReadFile takes only one size and cannot express this case.
    EXPECT_EQ(files_->ReadFile(files_, handle->providerHandle, 4, buffer, 3, &count), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(buffer, "#######");
    std::uint64_t position = 1;
    EXPECT_EQ(ZkGetFilePosition64(handle, &position), 0);
    EXPECT_EQ(position, 0u); // nothing consumed
}

TEST_F(FileTest, ReadingADirectoryRecordsTheSystemError) {
    // Opening a directory for reading succeeds; the system only objects to the read itself.
    ZkFileHandle *handle = openOk(dir_.path(), ZK_FILE_OPEN_READ);
    char buffer[4];
    ZkU32 count = 0;
    int atEnd = 0;
    EXPECT_EQ(ZkReadFile(handle, 4, buffer, &count, &atEnd), ZK_ERROR_FILE_READ);
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(EISDIR));
}

// ---------------------------------------------------------------------------
// Writing.

TEST_F(FileTest, WritesReachTheSystemBeforeTheCallReturns) {
    ZkFileHandle *handle = openOk(path("w"), ZK_FILE_OPEN_CREATE);
    write(handle, "visible");
    // Another reader sees the bytes while the handle is still open.
    EXPECT_EQ(readWhole(path("w")), "visible");
    // A null buffer is accepted when there is nothing to write and refused as soon as one byte is
    // wanted.
    EXPECT_EQ(ZkWriteFile(handle, nullptr, 0), 0);
    EXPECT_EQ(ZkWriteFile(handle, nullptr, 1), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkWriteFile(nullptr, "a", 1), ZK_ERROR_NULL_ARG);
}

TEST_F(FileTest, AFullDeviceFailsTheWriteWithItsCode) {
    ZkFileHandle *handle = nullptr;
    if (ZkOpenFile(ctx(), files_, "/dev/full", ZK_FILE_OPEN_READ_WRITE, 0600, &handle) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    // Opened directly so that a missing device skips the test, so it is registered here for
    // TearDown to close.
    open_.push_back(handle);
    // The device accepts the open and refuses the data. The error has to come from this call, not
    // from a later close, because writes are passed to the system before the call returns.
    EXPECT_EQ(ZkWriteFile(handle, "data", 4), ZK_ERROR_FILE_WRITE);
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(ENOSPC));
    EXPECT_EQ(innermost().flags & ZK_ERROR_FLAG_EXTERNAL, ZK_ERROR_FLAG_EXTERNAL);
}

TEST_F(FileTest, ReadsAndWritesInterleave) {
    // C streams need a positioning call between a read and a following write, and the other way
    // round. The steps below leave it out on purpose. They go: "abc", back to 0, read 'a', write
    // "Z" at 1, read 'c' at 2, write "d" at 3, which makes "aZcd".
    ZkFileHandle *handle = openOk(path("mix"), ZK_FILE_OPEN_CREATE);
    write(handle, "abc");
    // Reading straight after a write: at the end.
    char buffer[4];
    ZkU32 count = 0;
    int atEnd = 0;
    EXPECT_EQ(ZkReadFile(handle, 1, buffer, &count, &atEnd), ZK_ERROR_FILE_END_OF_FILE);
    ASSERT_EQ(ZkSetFilePosition(handle, ZK_FILE_FROM_START, 0), 0);
    ASSERT_EQ(ZkReadFile(handle, 1, buffer, &count, &atEnd), 0);
    EXPECT_EQ(buffer[0], 'a');
    // Writing straight after a read lands at the read position.
    write(handle, "Z");
    ASSERT_EQ(ZkReadFile(handle, 1, buffer, &count, &atEnd), 0);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_EQ(atEnd, 1);
    write(handle, "d");
    std::uint64_t size = 0;
    ASSERT_EQ(ZkGetFileSize64(handle, &size), 0);
    EXPECT_EQ(size, 4u);
    close(handle);
    EXPECT_EQ(readWhole(path("mix")), "aZcd");
}

// ---------------------------------------------------------------------------
// Sizes and positions past 4 GiB.

TEST_F(FileTest, SparseFileBeyondFourGiB) {
    // The file is lengthened by name while the handle is open, so the size must be asked from the
    // system and not remembered from the open.
    const std::string name = path("sparse");
    ZkFileHandle *handle = openOk(name, ZK_FILE_OPEN_CREATE);
    // A hole, not 4 GiB of data.
    ASSERT_EQ(::truncate(name.c_str(), static_cast<off_t>(kFourGiB + 10)), 0);

    std::uint64_t size64 = 0;
    ASSERT_EQ(ZkGetFileSize64(handle, &size64), 0);
    EXPECT_EQ(size64, kFourGiB + 10);
    // A pattern that must survive: the 32-bit calls report ZK_ERROR_PRECISION and leave the result
    // alone. They do not store the low half, which would be 10 here.
    ZkU32 size32 = 0x5A5A5A5A;
    EXPECT_EQ(ZkGetFileSize(handle, &size32), ZK_ERROR_PRECISION);
    EXPECT_EQ(size32, 0x5A5A5A5Au);
    EXPECT_EQ(recorded(), std::vector<ZkU32>{ZK_ERROR_PRECISION});

    // Write past 4 GiB and read it back.
    ASSERT_EQ(ZkSetFilePosition64(handle, ZK_FILE_FROM_START, kFourGiB + 2), 0);
    write(handle, "xyz");
    std::uint64_t position64 = 0;
    ASSERT_EQ(ZkGetFilePosition64(handle, &position64), 0);
    // The write began at kFourGiB + 2 and moved the position by its three bytes.
    EXPECT_EQ(position64, kFourGiB + 5);
    ZkU32 position32 = 0x5A5A5A5A;
    EXPECT_EQ(ZkGetFilePosition(handle, &position32), ZK_ERROR_PRECISION);
    EXPECT_EQ(position32, 0x5A5A5A5Au);

    ASSERT_EQ(ZkSetFilePosition64(handle, ZK_FILE_FROM_START, kFourGiB), 0);
    char buffer[8] = {};
    ZkU32 count = 0;
    int atEnd = 0;
    ASSERT_EQ(ZkReadFile(handle, 8, buffer, &count, &atEnd), 0);
    EXPECT_EQ(count, 8u);
    // Bytes 0 and 1 and bytes 5 to 7 come from the hole and read as zero, with "xyz" between them.
    // The explicit length is needed because the literal starts with a zero byte. Reading stops two
    // bytes before the end, so atEnd is 0.
    EXPECT_EQ(std::string(buffer, 8), std::string("\0\0xyz\0\0\0", 8));
    EXPECT_EQ(atEnd, 0);

    // Forward from the current position, and to the end.
    ASSERT_EQ(ZkSetFilePosition64(handle, ZK_FILE_FROM_START, 1), 0);
    ASSERT_EQ(ZkSetFilePosition64(handle, ZK_FILE_FROM_CURRENT, kFourGiB), 0);
    ASSERT_EQ(ZkGetFilePosition64(handle, &position64), 0);
    EXPECT_EQ(position64, kFourGiB + 1);
    // The 32-bit call can reach a position above 4 GiB because only the distance has to fit, and
    // that is 0. Just the 32-bit question for the position would fail afterwards.
    ASSERT_EQ(ZkSetFilePosition(handle, ZK_FILE_FROM_END, 0), 0);
    ASSERT_EQ(ZkGetFilePosition64(handle, &position64), 0);
    EXPECT_EQ(position64, kFourGiB + 10);
    EXPECT_EQ(ZkReadFile(handle, 1, buffer, &count, &atEnd), ZK_ERROR_FILE_END_OF_FILE);
}

TEST_F(FileTest, ThirtyTwoBitOffsetsAreUnsigned) {
    const std::string name = path("edge");
    ZkFileHandle *handle = openOk(name, ZK_FILE_OPEN_CREATE);
    // 0xFFFFFFFF is the last 32-bit position, not -1.
    ASSERT_EQ(ZkSetFilePosition(handle, ZK_FILE_FROM_START, 0xFFFFFFFFu), 0);
    ZkU32 position = 0;
    ASSERT_EQ(ZkGetFilePosition(handle, &position), 0);
    EXPECT_EQ(position, 0xFFFFFFFFu);
    // Starts at 1 so that the 0 below must come from the call. Moving past the end does not
    // lengthen the file; the write that follows does.
    ZkU32 size = 1;
    ASSERT_EQ(ZkGetFileSize(handle, &size), 0);
    EXPECT_EQ(size, 0u);
    write(handle, "!"); // the file is now exactly 4 GiB long
    EXPECT_EQ(ZkGetFileSize(handle, &size), ZK_ERROR_PRECISION);
    EXPECT_EQ(ZkGetFilePosition(handle, &position), ZK_ERROR_PRECISION);
    std::uint64_t size64 = 0;
    ASSERT_EQ(ZkGetFileSize64(handle, &size64), 0);
    EXPECT_EQ(size64, kFourGiB);
}

TEST_F(FileTest, SeekOriginChecks) {
    writeWhole(path("s"), "0123456789");
    ZkFileHandle *handle = openOk(path("s"), ZK_FILE_OPEN_READ);
    // A position other than 0, so that a refused call that rewinds the file would be noticed in
    // the loop.
    ASSERT_EQ(ZkSetFilePosition(handle, ZK_FILE_FROM_START, 3), 0);

    struct Case {
        ZkU32 origin;
        std::uint64_t offset;
        int status;
    };
    // From the end, only offset 0 is accepted. Offsets are unsigned but positions must fit a
    // signed 64-bit value: 2^63 is refused, and so is 2^64 - 1 from the current position, which
    // must not be taken as -1 and move from 3 to 2.
    const Case refused[] = {
        {ZK_FILE_FROM_END, 5, ZK_ERROR_INVALID_INPUT},
        {3, 0, ZK_ERROR_INVALID_INPUT},
        {0, 0, ZK_ERROR_INVALID_INPUT},
        {8, 1, ZK_ERROR_INVALID_INPUT},
        {3082, 0, ZK_ERROR_INVALID_INPUT}, // a provider code is not an origin
        {ZK_FILE_FROM_START, 0x8000000000000000ull, ZK_ERROR_FILE_POINTER},
        {ZK_FILE_FROM_CURRENT, 0xFFFFFFFFFFFFFFFFull, ZK_ERROR_FILE_POINTER},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE("origin " + std::to_string(c.origin) + " offset " + std::to_string(c.offset));
        EXPECT_EQ(ZkSetFilePosition64(handle, c.origin, c.offset), c.status);
        std::uint64_t position = 0;
        ASSERT_EQ(ZkGetFilePosition64(handle, &position), 0);
        EXPECT_EQ(position, 3u); // unmoved
    }
    EXPECT_EQ(ZkSetFilePosition(handle, ZK_FILE_FROM_END, 5), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(ZkSetFilePosition(handle, 3, 0), ZK_ERROR_INVALID_INPUT);

    // The provider refuses a seek code it does not know.
    EXPECT_EQ(files_->SeekFile(files_, handle->providerHandle, 0, 3085), ZK_ERROR_FILE_MOVE_METHOD);
    EXPECT_EQ(files_->SeekFile(files_, handle->providerHandle, 0, ZK_FILE_FROM_START), ZK_ERROR_FILE_MOVE_METHOD);

    // Counts from 3, where all the refused calls have left the position, so the result is 7.
    ASSERT_EQ(ZkSetFilePosition(handle, ZK_FILE_FROM_CURRENT, 4), 0);
    ZkU32 position = 0;
    ASSERT_EQ(ZkGetFilePosition(handle, &position), 0);
    EXPECT_EQ(position, 7u);
    ASSERT_EQ(ZkSetFilePosition(handle, ZK_FILE_FROM_END, 0), 0);
    ASSERT_EQ(ZkGetFilePosition(handle, &position), 0);
    EXPECT_EQ(position, 10u);
    EXPECT_EQ(ZkSetFilePosition(nullptr, ZK_FILE_FROM_START, 0), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetFilePosition(handle, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetFileSize64(handle, nullptr), ZK_ERROR_NULL_ARG);
}

TEST_F(FileTest, SizeOfANamedFileThroughTheProvider) {
    writeWhole(path("named"), "12345");
    std::uint64_t size = 9;
    // With a null handle the provider measures the named file; with a handle the name may be null,
    // as the temporary file test does.
    ASSERT_EQ(files_->GetFileSize(files_, nullptr, path("named").c_str(), &size), 0);
    EXPECT_EQ(size, 5u);
    // A missing file is reported here as a failed open, not with the "does not exist" status of
    // ZkOpenFile. The size is set to 0, whereas a precision failure of the 32-bit calls leaves the
    // result untouched.
    EXPECT_EQ(files_->GetFileSize(files_, nullptr, path("gone").c_str(), &size), ZK_ERROR_FILE_OPEN);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(ENOENT));
    EXPECT_EQ(files_->GetFileSize(files_, nullptr, nullptr, &size), ZK_ERROR_FILE_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------
// The handle's magic word.

TEST_F(FileTest, EveryHandleFunctionChecksTheMagicWord) {
    ZkFileHandle *handle = openOk(path("magic"), ZK_FILE_OPEN_CREATE);
    // Flipping one bit makes the word wrong, and flipping it again further down restores it, so
    // the test need not know the value.
    handle->magic ^= 1;
    char buffer[4];
    ZkU32 count = 0, value32 = 0;
    std::uint64_t value64 = 0;
    int atEnd = 0;
    EXPECT_EQ(ZkReadFile(handle, 1, buffer, &count, &atEnd), ZK_ERROR_FILE_INVALID_HANDLE);
    EXPECT_EQ(ZkWriteFile(handle, "a", 1), ZK_ERROR_FILE_INVALID_HANDLE);
    EXPECT_EQ(ZkGetFileSize(handle, &value32), ZK_ERROR_FILE_INVALID_HANDLE);
    EXPECT_EQ(ZkGetFileSize64(handle, &value64), ZK_ERROR_FILE_INVALID_HANDLE);
    EXPECT_EQ(ZkSetFilePosition(handle, ZK_FILE_FROM_START, 0), ZK_ERROR_FILE_INVALID_HANDLE);
    EXPECT_EQ(ZkSetFilePosition64(handle, ZK_FILE_FROM_START, 0), ZK_ERROR_FILE_INVALID_HANDLE);
    EXPECT_EQ(ZkGetFilePosition(handle, &value32), ZK_ERROR_FILE_INVALID_HANDLE);
    EXPECT_EQ(ZkGetFilePosition64(handle, &value64), ZK_ERROR_FILE_INVALID_HANDLE);
    // The close gets a copy, so the comparison below can show that a refused close leaves the
    // caller's pointer alone.
    ZkFileHandle *kept = handle;
    EXPECT_EQ(ZkCloseFile(&kept), ZK_ERROR_FILE_INVALID_HANDLE);
    EXPECT_EQ(kept, handle);
    EXPECT_EQ(readWhole(path("magic")), ""); // nothing was written
    // The word must be right again before the close, or the record and its descriptor would not be
    // released.
    handle->magic ^= 1;
    close(handle);
    EXPECT_EQ(handle, nullptr);

    // A record that never was a handle.
    ZkFileHandle fake{0x12345678u, files_, nullptr};
    EXPECT_EQ(ZkWriteFile(&fake, "a", 1), ZK_ERROR_FILE_INVALID_HANDLE);
    EXPECT_EQ(ZkCloseFile(nullptr), 0);
    ZkFileHandle *none = nullptr;
    EXPECT_EQ(ZkCloseFile(&none), 0);
}

TEST_F(FileTest, AHandleWhoseFileWasClosedByDeleteIsInvalid) {
    ZkFileHandle *handle = openOk(path("del"), ZK_FILE_OPEN_CREATE);
    // The provider's delete closes the handle it is given.
    ASSERT_EQ(files_->DeleteFile(files_, &handle->providerHandle, path("del").c_str()), 0);
    EXPECT_EQ(handle->providerHandle, nullptr);
    EXPECT_FALSE(fs::exists(path("del")));
    // The magic word is still intact here. The call is refused because the handle no longer has a
    // provider handle.
    EXPECT_EQ(ZkWriteFile(handle, "a", 1), ZK_ERROR_FILE_INVALID_HANDLE);
    close(handle); // the record is still freed
}

TEST_F(FileTest, ProviderHandleRecordIsChecked) {
    ZkFileHandle *handle = openOk(path("p"), ZK_FILE_OPEN_CREATE);
    // Readable memory without the mark of a provider record, so the check can look at it and turn
    // it away.
    std::uint64_t notAStream[4] = {};
    EXPECT_EQ(files_->WriteFile(files_, notAStream, "a", 1), ZK_ERROR_FILE_INVALID_HANDLE);
    EXPECT_EQ(files_->WriteFile(files_, nullptr, "a", 1), ZK_ERROR_FILE_INVALID_HANDLE);
    void *provider = notAStream;
    EXPECT_EQ(files_->CloseFile(files_, &provider), ZK_ERROR_FILE_INVALID_HANDLE);
    // A copy of a live provider handle. The slot must refuse a target that is not null before it
    // opens anything; "q" not existing afterwards proves that order.
    void *fresh = handle->providerHandle;
    EXPECT_EQ(files_->OpenFile(files_, &fresh, path("q").c_str(), qbr::kFileOpenCreate, 0600),
              ZK_ERROR_FILE_HANDLE_NOT_NULL);
    EXPECT_FALSE(fs::exists(path("q")));
    // Every operation answers 616 without a file context.
    EXPECT_EQ(files_->WriteFile(nullptr, handle->providerHandle, "a", 1), ZK_ERROR_INVALID_FILE_CTX);
    EXPECT_EQ(files_->RenameFile(nullptr, "a", "b"), ZK_ERROR_INVALID_FILE_CTX);
    std::uint32_t a = 0, b = 0;
    EXPECT_EQ(files_->GetUniqueNumber(nullptr, &a, &b), ZK_ERROR_INVALID_FILE_CTX);
}

// ---------------------------------------------------------------------------
// Names: delete, rename, directories.

TEST_F(FileTest, DeleteFiles) {
    writeWhole(path("d"), "x");
    EXPECT_EQ(ZkDeleteFile(ctx(), files_, path("d").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("d")));

    // Deleting a missing file has a status of its own, 561, different from the 593 of opening one,
    // although both carry ENOENT.
    EXPECT_EQ(ZkDeleteFile(ctx(), files_, path("d").c_str()), ZK_ERROR_ENTRY_NOT_FOUND);
    ASSERT_EQ(recorded(), (std::vector<ZkU32>{561, 561, 561}));
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(ENOENT));
    EXPECT_STREQ(innermost().functionName, "DefaultDeleteFile");

    fs::create_directory(path("sub"));
    EXPECT_EQ(ZkDeleteFile(ctx(), files_, path("sub").c_str()), ZK_ERROR_FILE_DELETE);
    // The answer Linux gives when unlink meets a directory. Directories are not removed by this
    // call, not even empty ones.
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(EISDIR));
    EXPECT_TRUE(fs::exists(path("sub")));

    // A null name counts as nothing to delete and succeeds, in contrast to ZkOpenFile, which
    // refuses it.
    EXPECT_EQ(CorxDeleteFile(ctx(), files_, nullptr), 0);
    EXPECT_EQ(ZkDeleteFile(ctx(), files_, nullptr), 0);
    EXPECT_EQ(ZkDeleteFile(ctx(), nullptr, path("x").c_str()), ZK_ERROR_NO_FILE_CTX);
    EXPECT_EQ(CorxDeleteFile(ctx(), nullptr, path("x").c_str()), ZK_ERROR_NO_FILE_CTX);
}

TEST_F(FileTest, RenameRefusesAnExistingTarget) {
    writeWhole(path("a"), "A");
    writeWhole(path("b"), "B");
    // The system's plain rename would replace "b" without a word. Here an existing target is an
    // error, and both files must keep their content.
    EXPECT_EQ(files_->RenameFile(files_, path("a").c_str(), path("b").c_str()), ZK_ERROR_FILE_RENAME);
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(EEXIST));
    EXPECT_EQ(readWhole(path("a")), "A");
    EXPECT_EQ(readWhole(path("b")), "B");

    ASSERT_EQ(files_->RenameFile(files_, path("a").c_str(), path("c").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("a")));
    EXPECT_EQ(readWhole(path("c")), "A");

    // "a" was moved to "c" just above, so this time the source is missing and the target must not
    // appear.
    EXPECT_EQ(files_->RenameFile(files_, path("a").c_str(), path("e").c_str()), ZK_ERROR_FILE_RENAME);
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(ENOENT));
    EXPECT_FALSE(fs::exists(path("e")));
    EXPECT_EQ(files_->RenameFile(files_, nullptr, path("e").c_str()), ZK_ERROR_NULL_ARG);
}

TEST_F(FileTest, RenameThatCannotRemoveTheOldNameKeepsOnlyTheOldName) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores directory modes";
    fs::create_directory(path("locked"));
    writeWhole(path("locked/f"), "F");
    ::chmod(path("locked").c_str(), 0500); // no unlink inside, reading allowed
    // The new name could be made in the scratch directory, but the old one cannot be taken out of
    // a directory without write permission. A rename that stopped half-way would leave the file
    // under both names.
    EXPECT_EQ(files_->RenameFile(files_, path("locked/f").c_str(), path("moved").c_str()), ZK_ERROR_FILE_RENAME);
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(EACCES));
    ::chmod(path("locked").c_str(), 0700);
    EXPECT_EQ(readWhole(path("locked/f")), "F");
    EXPECT_FALSE(fs::exists(path("moved")));
}

TEST_F(FileTest, CreateDirectories) {
    // Only the parts that end in a slash are created. "a/b/c" makes "a" and "a/b" and treats "c"
    // as a file name; with a slash at the end, as below, "c" becomes a directory too.
    ASSERT_EQ(ZkCreateDirectories(ctx(), files_, path("a/b/c").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(path("a")));
    EXPECT_TRUE(fs::is_directory(path("a/b")));
    EXPECT_FALSE(fs::exists(path("a/b/c")));
    EXPECT_EQ(permissionsOf(path("a")), 0700u);
    EXPECT_EQ(permissionsOf(path("a/b")), 0700u);

    ASSERT_EQ(ZkCreateDirectories(ctx(), files_, path("a/b/c/").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    EXPECT_EQ(permissionsOf(path("a/b/c")), 0700u);
    // Again: everything exists already.
    EXPECT_EQ(ZkCreateDirectories(ctx(), files_, path("a/b/c/").c_str()), 0);
    EXPECT_EQ(ZkCreateDirectories(ctx(), files_, path("x//y/").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(path("x/y")));
    // Without a slash there is no directory part, so the call succeeds and does nothing. The name
    // is relative to the working directory, not to the scratch directory.
    EXPECT_EQ(ZkCreateDirectories(ctx(), files_, "noslash"), 0);
    EXPECT_FALSE(fs::exists("noslash"));

    // A file in the way.
    writeWhole(path("file"), "");
    EXPECT_EQ(ZkCreateDirectories(ctx(), files_, path("file/sub/").c_str()), ZK_ERROR_FILE_CREATE_DIR);
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(ENOTDIR));

    EXPECT_EQ(ZkCreateDirectories(ctx(), files_, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkCreateDirectories(ctx(), nullptr, path("z/").c_str()), ZK_ERROR_NO_FILE_CTX);
    // The same arguments that would work through ZkCreateDirectories are refused by this variant,
    // and "z" must not appear.
    EXPECT_EQ(CorxCreateDirectories(ctx(), files_, path("z/").c_str()), ZK_ERROR_UNIMPLEMENTED);
    EXPECT_FALSE(fs::exists(path("z")));
}

// ---------------------------------------------------------------------------
// Temporary files.

// A scripted random source: call n fills every byte with the value n, so
// that call n names the file with eight letters 'a' + n.
struct ScriptedRandom {
    // Counts the calls that delivered bytes; one refused through fail is not counted. Tests use it
    // to see how many names were tried.
    std::atomic<int> calls{0};
    bool repeat = false; // always the value 0
    // Makes fill return EIO, which must then turn up as the innermost errorType.
    bool fail = false;

    // Static so that it fits the provider's callback; arg brings the object back. It returns 0 for
    // success or an errno value.
    static int fill(void *arg, unsigned char *bytes, std::uint32_t count) {
        auto *self = static_cast<ScriptedRandom *>(arg);
        if (self->fail)
            return EIO;
        const int call = self->calls++;
        // With repeat set, the bytes stay 0 while calls still goes up, so each attempt yields the
        // same name and the attempts can be counted.
        std::memset(bytes, self->repeat ? 0 : call, count);
        return 0;
    }
    // The file name the provider is expected to build from call n: nameOf("tmp", 3) is
    // "tmpdddddddd.txt". After 26 calls the letters start again at 'a'.
    static std::string nameOf(const std::string &prefix, int call) {
        return prefix + std::string(8, static_cast<char>('a' + call % 26)) + ".txt";
    }
};

TEST_F(FileTest, TemporaryFilesNeverFollowPlantedLinks) {
    ScriptedRandom random;
    ASSERT_EQ(CorxPosixFileSetTemporarySource(files_, dir_.path().c_str(), ScriptedRandom::fill, &random), 0);
    // The victim lies in another directory, so the listings of dir_ contain only what was planted
    // there.
    ScratchDirectory outside;
    const std::string victim = outside / "victim";
    writeWhole(victim, "precious");
    // The first ten candidate names are taken: nine links to the victim and
    // one regular file.
    constexpr int kPlanted = 10;
    for (int call = 0; call < kPlanted - 1; ++call)
        ASSERT_EQ(::symlink(victim.c_str(), path(ScriptedRandom::nameOf("tmp", call)).c_str()), 0);
    writeWhole(path(ScriptedRandom::nameOf("tmp", kPlanted - 1)), "planted");
    const auto before = entriesOf(dir_.path());

    void *provider = nullptr;
    ASSERT_EQ(files_->OpenFile(files_, &provider, "tmp", qbr::kFileOpenTemporary, 0777), 0);
    // Calls 0 to 9 met the ten planted names and call 10 found a free one, so eleven calls in all:
    // one for each name tried.
    EXPECT_EQ(random.calls.load(), kPlanted + 1);
    const std::string secret = "scratch data";
    ASSERT_EQ(files_->WriteFile(files_, provider, secret.data(), static_cast<std::uint32_t>(secret.size())), 0);

    // Nothing planted was touched, and the new file has no name left.
    EXPECT_EQ(readWhole(victim), "precious");
    EXPECT_EQ(readWhole(path(ScriptedRandom::nameOf("tmp", kPlanted - 1))), "planted");
    for (int call = 0; call < kPlanted - 1; ++call)
        EXPECT_TRUE(fs::is_symlink(path(ScriptedRandom::nameOf("tmp", call))));
    // The new file is missing from the listing while it is still open, so its name was removed
    // right after the open. It lives on through its descriptor alone and disappears when closed.
    EXPECT_EQ(entriesOf(dir_.path()), before);

    // The file itself works.
    ASSERT_EQ(files_->SeekFile(files_, provider, 0, qbr::kFileSeekStart), 0);
    char buffer[32] = {};
    std::uint32_t count = 0;
    ASSERT_EQ(files_->ReadFile(files_, provider, sizeof buffer, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), secret);
    EXPECT_EQ(files_->CloseFile(files_, &provider), 0);
    EXPECT_EQ(entriesOf(dir_.path()), before);
}

TEST_F(FileTest, TemporaryFileGivesUpAfterBoundedRetries) {
    ScriptedRandom random;
    random.repeat = true;
    ASSERT_EQ(CorxPosixFileSetTemporarySource(files_, dir_.path().c_str(), ScriptedRandom::fill, &random), 0);
    ScratchDirectory outside;
    writeWhole(outside / "victim", "precious");
    // The source repeats itself, so this one link takes the only name the provider will ever try.
    ASSERT_EQ(::symlink((outside / "victim").c_str(), path(ScriptedRandom::nameOf("t", 0)).c_str()), 0);

    void *provider = nullptr;
    EXPECT_EQ(files_->OpenFile(files_, &provider, "t", qbr::kFileOpenTemporary, 0600), ZK_ERROR_FILE_OPEN);
    EXPECT_EQ(provider, nullptr);
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(EEXIST));
    // More than one call proves that a taken name is tried again, and the upper limit proves that
    // the tries end. The exact number is left open.
    EXPECT_GT(random.calls.load(), 1);
    EXPECT_LE(random.calls.load(), 1000);
    EXPECT_EQ(readWhole(outside / "victim"), "precious");
    EXPECT_EQ(entriesOf(dir_.path()).size(), 1u);
}

TEST_F(FileTest, TemporaryNamePrefixMustNotLeaveTheDirectory) {
    ScriptedRandom random;
    ASSERT_EQ(CorxPosixFileSetTemporarySource(files_, dir_.path().c_str(), ScriptedRandom::fill, &random), 0);
    for (const char *prefix : {"../escape", "a/b", "/abs"}) {
        SCOPED_TRACE(prefix);
        void *provider = nullptr;
        EXPECT_EQ(files_->OpenFile(files_, &provider, prefix, qbr::kFileOpenTemporary, 0600), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(provider, nullptr);
    }
    // The prefixes with a slash are refused before a random number is drawn.
    EXPECT_EQ(random.calls.load(), 0);

    random.fail = true;
    void *provider = nullptr;
    EXPECT_EQ(files_->OpenFile(files_, &provider, "x", qbr::kFileOpenTemporary, 0600), ZK_ERROR_NO_UNIQUE_NUMBER);
    EXPECT_EQ(innermost().errorType, static_cast<ZkU32>(EIO));
    EXPECT_TRUE(entriesOf(dir_.path()).empty());
}

TEST_F(FileTest, TemporaryFilesFromTheSystemRandomSourceAreSeparate) {
    // The default source; the directory is still the test's own.
    void *first = nullptr;
    void *second = nullptr;
    ASSERT_EQ(files_->OpenFile(files_, &first, "", qbr::kFileOpenTemporary, 0600), 0);
    ASSERT_EQ(files_->OpenFile(files_, &second, "", qbr::kFileOpenTemporary, 0600), 0);
    ASSERT_EQ(files_->WriteFile(files_, first, "one", 3), 0);
    ASSERT_EQ(files_->WriteFile(files_, second, "two!", 4), 0);
    std::uint64_t size = 0;
    ASSERT_EQ(files_->GetFileSize(files_, first, nullptr, &size), 0);
    EXPECT_EQ(size, 3u);
    ASSERT_EQ(files_->GetFileSize(files_, second, nullptr, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(entriesOf(dir_.path()).empty());
    EXPECT_EQ(files_->CloseFile(files_, &first), 0);
    EXPECT_EQ(files_->CloseFile(files_, &second), 0);
}

TEST_F(FileTest, TemporarySourceOnlyForThePosixProvider) {
    EXPECT_EQ(CorxPosixFileSetTemporarySource(nullptr, "/tmp", nullptr, nullptr), ZK_ERROR_NULL_ARG);
    auto *foreign = reinterpret_cast<ZkFileCtx *>(context_.errors());
    EXPECT_EQ(CorxPosixFileSetTemporarySource(foreign, "/tmp", nullptr, nullptr), ZK_ERROR_INVALID_FILE_CTX);
}

// ---------------------------------------------------------------------------
// Unique numbers and the separator.

TEST_F(FileTest, UniqueNumbersDifferFromCallToCall) {
    std::uint32_t lastFirst = 0, lastSecond = 0;
    ASSERT_EQ(files_->GetUniqueNumber(files_, &lastFirst, &lastSecond), 0);
    EXPECT_LT(lastSecond, 1000000u);
    for (int i = 0; i < 1000; ++i) {
        std::uint32_t first = 0, second = 0;
        ASSERT_EQ(files_->GetUniqueNumber(files_, &first, &second), 0);
        // The two numbers are compared as a pair, the first one leading. (5, 999999) followed by
        // (6, 0) is an increase although the second number falls.
        EXPECT_TRUE(first > lastFirst || (first == lastFirst && second > lastSecond));
        lastFirst = first;
        lastSecond = second;
    }
    std::uint32_t a = 0;
    EXPECT_EQ(files_->GetUniqueNumber(files_, &a, nullptr), ZK_ERROR_NULL_ARG);
}

TEST_F(FileTest, UniqueNumbersDifferAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 2000;
    // One list for each worker, all made before the threads start. A worker appends only to its
    // own list, so no lock is needed.
    std::vector<std::vector<std::uint64_t>> seen(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                std::uint32_t first = 0, second = 0;
                // Packs the pair into one value with the first number in the upper half. A failed
                // call adds nothing and so makes the final count too small.
                if (files_->GetUniqueNumber(files_, &first, &second) == 0)
                    seen[t].push_back((std::uint64_t{first} << 32) | second);
            }
        });
    for (auto &worker : workers)
        worker.join();
    std::set<std::uint64_t> all;
    for (const auto &values : seen)
        all.insert(values.begin(), values.end());
    // Duplicates collapse in the set, so only 4 * 2000 different values reach 8000.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST_F(FileTest, DirectorySeparator) {
    char buffer[3] = {'#', '#', '#'};
    std::uint32_t length = 0;
    // With no room the call still reports the length it needs and leaves the buffer alone.
    EXPECT_EQ(files_->GetDirectorySeparator(files_, buffer, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], '#');
    length = 0;
    ASSERT_EQ(files_->GetDirectorySeparator(files_, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], '/');
    // Only the separator is stored, with no terminator after it, so the result must be used
    // together with its length.
    EXPECT_EQ(buffer[1], '#');
    EXPECT_EQ(files_->GetDirectorySeparator(files_, nullptr, 1, nullptr), 0);
}

// ---------------------------------------------------------------------------
// The file context object.

int g_paramCalls = 0;
ZkU32 g_paramSelector = 0;
// Stands in for a provider function and notes how it was called. info points to the status it
// should return; null means success. The globals carry the result because the signature offers no
// other way out.
int recordingParam(ZkFileCtx *, void *info, ZkU32 selector) {
    ++g_paramCalls;
    g_paramSelector = selector;
    return info != nullptr ? *static_cast<int *>(info) : 0;
}

// Lets the real provider finish its setup and then reports failure, so the creation has to undo a
// complete context and not just an empty one. A status from the provider itself is passed on
// first.
int failingImpl(ZkFileCtx **fileCtx, void *info, ZkU32 selector) {
    int status = ZkFileImplPOSIX(fileCtx, info, selector);
    return status != 0 ? status : ZK_ERROR_GENERAL;
}

// Reports success with one operation missing. The creation must look at the slots itself instead
// of trusting the status.
int incompleteImpl(ZkFileCtx **fileCtx, void *info, ZkU32 selector) {
    int status = ZkFileImplPOSIX(fileCtx, info, selector);
    (*fileCtx)->RenameFile = nullptr;
    return status;
}

TEST_F(FileTest, CreationChecks) {
    ZkFileCtx *made = nullptr;
    EXPECT_EQ(ZkCreateFileCtx(ctx(), nullptr, nullptr, &made), ZK_ERROR_NO_IMPL);
    EXPECT_EQ(ZkCreateFileCtx(ctx(), ZkFileImplPOSIX, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    ZkFileCtx *set = files_;
    EXPECT_EQ(ZkCreateFileCtx(ctx(), ZkFileImplPOSIX, nullptr, &set), ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(ZkCreateFileCtx(nullptr, ZkFileImplPOSIX, nullptr, &made), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(made, nullptr);

    // Called directly with a selector it does not serve. It must leave files_ as it is, since the
    // checks below read it and TearDown destroys it.
    EXPECT_EQ(ZkFileImplPOSIX(&files_, nullptr, ZK_SEL_FILE_IMPL + 1), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFileImplPOSIX(nullptr, nullptr, ZK_SEL_FILE_IMPL), ZK_ERROR_INVALID_FILE_CTX);
    ZkFileCtx *none = nullptr;
    EXPECT_EQ(ZkFileImplPOSIX(&none, nullptr, ZK_SEL_FILE_IMPL), ZK_ERROR_INVALID_FILE_CTX);

    EXPECT_EQ(files_->providerWord, qbr::kFileProviderPOSIX);
    EXPECT_TRUE(qbr::hasFlag(files_, qbr::kFlagShared));
    EXPECT_TRUE(qbr::isKind(files_, qbr::ObjectKind::FileCtx));
    // The flag bits vary with how the object was made, so they are masked out before the rest of
    // the word is compared.
    EXPECT_EQ(qbr::header(files_)->typeWord & ~qbr::kObjectFlagMask, 0x14860025u);
}

TEST_F(FileTest, FailedProvidersLeaveNothingBehind) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        TestContext counted(true, qbr::test::countingMemoryImpl);
        ZkFileCtx *warm = nullptr;
        // Fails on purpose so that the thread's error record is allocated before the baseline is
        // taken.
        EXPECT_EQ(ZkCreateFileCtx(counted.ctx(), nullptr, nullptr, &warm), ZK_ERROR_NO_IMPL);
        ZkClearErrorCtx(counted.errors());
        const long live = memory.live.load();

        ZkFileCtx *made = nullptr;
        EXPECT_EQ(ZkCreateFileCtx(counted.ctx(), failingImpl, nullptr, &made), ZK_ERROR_GENERAL);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(ZkCreateFileCtx(counted.ctx(), incompleteImpl, nullptr, &made), ZK_ERROR_INVALID_IMPL);
        EXPECT_EQ(made, nullptr);
        memory.failAt = memory.mallocCalls.load() + 1;
        EXPECT_EQ(ZkCreateFileCtx(counted.ctx(), ZkFileImplPOSIX, nullptr, &made), ZK_ERROR_MEMORY);
        memory.failAt = -1;
        EXPECT_EQ(made, nullptr);
        ZkClearErrorCtx(counted.errors());
        EXPECT_EQ(memory.live.load(), live);

        // The provider data of the temporary source goes with the context.
        ASSERT_EQ(ZkCreateFileCtx(counted.ctx(), ZkFileImplPOSIX, nullptr, &made), 0);
        ASSERT_EQ(CorxPosixFileSetTemporarySource(made, "/somewhere", nullptr, nullptr), 0);
        // Replaces the source that was just set. The live count below would show it if the data of
        // the first call were left over.
        ASSERT_EQ(CorxPosixFileSetTemporarySource(made, "/elsewhere/", nullptr, nullptr), 0);
        EXPECT_EQ(ZkDestroyFileCtx(&made), 0);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(memory.live.load(), live);
    }
    EXPECT_EQ(memory.live.load(), 0);
}

TEST_F(FileTest, DestroyChecks) {
    EXPECT_EQ(ZkDestroyFileCtx(nullptr), 0);
    ZkFileCtx *none = nullptr;
    EXPECT_EQ(ZkDestroyFileCtx(&none), 0);
    auto *foreign = reinterpret_cast<ZkFileCtx *>(context_.errors());
    // A copy for the call, so the comparison shows that a refused destroy does not clear the
    // pointer.
    ZkFileCtx *kept = foreign;
    EXPECT_EQ(ZkDestroyFileCtx(&kept), ZK_ERROR_INVALID_FILE_CTX);
    EXPECT_EQ(kept, foreign);
}

TEST_F(FileTest, CloneRunsTheSameProvider) {
    ZkObject *clone = nullptr;
    ASSERT_EQ(ZkCloneObject(files_, &clone), 0);
    auto *copy = static_cast<ZkFileCtx *>(clone);
    EXPECT_NE(copy, files_);
    EXPECT_TRUE(qbr::isFileCtx(copy));
    EXPECT_EQ(copy->impl, ZkFileImplPOSIX);
    EXPECT_EQ(copy->OpenFile, files_->OpenFile);
    EXPECT_EQ(qbr::header(copy)->libCtx, ctx());
    ZkFileHandle *handle = nullptr;
    // Opening a file shows that the clone works by itself and does not merely compare equal. The
    // handle is closed before the clone is destroyed.
    ASSERT_EQ(ZkOpenFile(ctx(), copy, path("c").c_str(), ZK_FILE_OPEN_CREATE, 0600, &handle), 0);
    EXPECT_EQ(ZkCloseFile(&handle), 0);
    EXPECT_EQ(ZkDestroyFileCtx(&copy), 0);

    EXPECT_EQ(CorxCloneFileCtx(nullptr, &clone), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxCloneFileCtx(context_.errors(), &clone), ZK_ERROR_INVALID_FILE_CTX);
}

TEST_F(FileTest, SetParamRunsTheParameter) {
    g_paramCalls = 0;
    int answer = 0;
    EXPECT_EQ(ZkSetFileParam(files_, recordingParam, &answer), 0);
    EXPECT_EQ(g_paramCalls, 1);
    EXPECT_EQ(g_paramSelector, ZK_SEL_FILE_IMPL);
    // The parameter's own status must come back from ZkSetFileParam unchanged.
    answer = ZK_ERROR_INVALID_TYPE;
    EXPECT_EQ(ZkSetFileParam(files_, recordingParam, &answer), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkSetFileParam(nullptr, recordingParam, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSetFileParam(files_, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSetFileParam(reinterpret_cast<ZkFileCtx *>(context_.errors()), recordingParam, nullptr),
              ZK_ERROR_INVALID_FILE_CTX);
    // Still 2: the calls with null or foreign arguments were refused without running the
    // parameter.
    EXPECT_EQ(g_paramCalls, 2);
}

TEST_F(FileTest, AnOpenHandleKeepsItsFileContext) {
    ZkFileCtx *own = nullptr;
    ASSERT_EQ(ZkCreateFileCtx(ctx(), ZkFileImplPOSIX, nullptr, &own), 0);
    ZkFileHandle *handle = nullptr;
    ASSERT_EQ(ZkOpenFile(ctx(), own, path("k").c_str(), ZK_FILE_OPEN_CREATE, 0600, &handle), 0);
    // Gives up the caller's reference only. The open handle holds one of its own, so its calls can
    // still reach the provider.
    ASSERT_EQ(ZkDestroyFileCtx(&own), 0);
    // The caller's reference is gone; the handle still works.
    write(handle, "still here");
    EXPECT_EQ(ZkSetFilePosition(handle, ZK_FILE_FROM_START, 0), 0);
    EXPECT_EQ(readAll(handle), "still here");
    EXPECT_EQ(ZkCloseFile(&handle), 0);
    EXPECT_EQ(readWhole(path("k")), "still here");
}

// Handles of one shared file context on several threads at once.
TEST_F(FileTest, ThreadsShareAFileContext) {
    constexpr int kThreads = 4;
    std::vector<std::thread> workers;
    // The workers only count what went wrong, from several threads at once, and the total is
    // checked after they have all been joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            const std::string name = path("thread" + std::to_string(t));
            // Length and letter depend on the thread: thread 2 writes 1002 times 'c'. Data that
            // strayed from another handle would therefore differ in size or content.
            const std::string content(1000 + t, static_cast<char>('a' + t));
            for (int round = 0; round < 20; ++round) {
                ZkFileHandle *handle = nullptr;
                if (ZkOpenFile(ctx(), files_, name.c_str(), ZK_FILE_OPEN_CREATE, 0600, &handle) != 0) {
                    ++failures;
                    // Ends this worker only, since without a handle the rest of the round has
                    // nothing to work on.
                    return;
                }
                if (ZkWriteFile(handle, content.data(), static_cast<ZkU32>(content.size())) != 0 ||
                    ZkSetFilePosition(handle, ZK_FILE_FROM_START, 0) != 0)
                    ++failures;
                std::string back(content.size(), '\0');
                ZkU32 count = 0;
                int atEnd = 0;
                // Asks for exactly the bytes that were written, so atEnd must be 1 although no
                // read has gone past the last byte.
                if (ZkReadFile(handle, static_cast<ZkU32>(back.size()), back.data(), &count, &atEnd) != 0 ||
                    back != content || atEnd != 1)
                    ++failures;
                if (ZkCloseFile(&handle) != 0)
                    ++failures;
            }
        });
    for (auto &worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace file_test
