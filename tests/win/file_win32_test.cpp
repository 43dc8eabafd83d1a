// The Windows file provider (ZkFileImplWin32): its slots called directly and
// through the toolkit file API, in a directory of the test's own under the
// system's temporary directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/filectx.h"
#include "quiblumo/zk_file.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_win32.h"
#include "support/test_context.h"
#include "win/other_process.h"
#include "win/win32_test_support.h"

namespace {

using qbr::test::TestContext;

using qbr::test::win32::narrow;
using qbr::test::win32::OtherProcess;
using qbr::test::win32::variable;
using qbr::test::win32::widen;

// Names in a directory, as the system lists them (UTF-16).
std::set<std::wstring> listing(const std::wstring &directory, const std::wstring &pattern = L"*") {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE walk = FindFirstFileW((directory + L"\\" + pattern).c_str(), &found);
    // FindFirstFileW also fails when the pattern matches nothing, so a missing directory and an
    // empty match both come back as an empty set.
    if (walk == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        // Both entries must be left out, or removeTree would descend into the directory itself and
        // its parent.
        if (name != L"." && name != L"..")
            names.insert(name);
    } while (FindNextFileW(walk, &found));
    FindClose(walk);
    return names;
}

// GetTempPathW returns the length without the terminator and a path that ends in a backslash. That
// backslash is cut off because callers add their own. A failed call returns 0 and so gives an
// empty string.
std::wstring tempDirectory() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring dir(buffer, n);
    if (!dir.empty() && dir.back() == L'\\')
        dir.pop_back();
    return dir;
}

// Works depth first, because RemoveDirectoryW removes only empty directories. listing() has
// finished its walk and closed its search handle before the first deletion, so deleting does not
// disturb the enumeration.
void removeTree(const std::wstring &path) {
    for (const std::wstring &name : listing(path)) {
        const std::wstring full = path + L"\\" + name;
        const DWORD attributes = GetFileAttributesW(full.c_str());
        // A directory that is a reparse point, such as a junction, is not descended into, so what
        // it points to outside this tree keeps its content.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            removeTree(full);
        else
            DeleteFileW(full.c_str());
    }
    RemoveDirectoryW(path.c_str());
}

// Gives each test its own file context on the Win32 provider and its own empty directory. Tests
// reach files through the provider slots with narrow names and check the outcome with direct
// system calls on wide names.
class Win32FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZkCreateFileCtx(ctx(), ZkFileImplWin32, nullptr, &files_), 0);
        // Process id and tick count together keep concurrent or repeated runs apart.
        // CreateDirectoryW fails on an existing name, so the test starts in a directory it has
        // just made.
        dirWide_ = tempDirectory() + L"\\qbr-file-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(GetTickCount64());
        ASSERT_TRUE(CreateDirectoryW(dirWide_.c_str(), nullptr));
        dir_ = narrow(dirWide_);
    }
    void TearDown() override {
        // Closes what a test left open, for instance after a failed ASSERT. This comes before the
        // context is destroyed, since CloseFile needs it, and before removeTree, since open files
        // can block deletion. Null entries are harmless: CloseFile returns 0 for a null handle.
        for (void *&handle : open_)
            files_->CloseFile(files_, &handle);
        EXPECT_EQ(ZkDestroyFileCtx(&files_), 0);
        removeTree(dirWide_);
    }

    ZkLibCtx *ctx() const { return context_.ctx(); }
    std::string path(const std::string &name) const { return dir_ + "\\" + name; }
    // Same file as path(name), in the form the system calls take.
    std::wstring wpath(const std::string &name) const { return dirWide_ + L"\\" + widen(name); }

    // Takes the name as it stands, so callers wrap it in path() themselves; a temporary open
    // passes a bare prefix instead. The handle is nulled first, which lets tests check that a
    // refused open left it null. Successful opens are recorded for TearDown.
    int open(const std::string &name, std::uint32_t code, void **handle) {
        *handle = nullptr;
        const int status = files_->OpenFile(files_, handle, name.c_str(), code, 0600);
        if (status == 0)
            open_.push_back(*handle);
        return status;
    }
    void close(void *&handle) {
        // Clears the record first, so TearDown does not close the same handle twice. The
        // comparison has to come before CloseFile, which gets the address of the caller's variable
        // and may change it.
        for (void *&kept : open_)
            if (kept == handle)
                kept = nullptr;
        EXPECT_EQ(files_->CloseFile(files_, &handle), 0);
    }
    // Names inside the test's directory.
    void writeFile(const std::string &name, const std::string &content) {
        void *handle = nullptr;
        // An ASSERT in a helper returns only from the helper; the calling test goes on with the
        // failure recorded.
        ASSERT_EQ(open(path(name), qbr::kFileOpenCreate, &handle), 0) << name;
        ASSERT_EQ(files_->WriteFile(files_, handle, content.data(), static_cast<std::uint32_t>(content.size())), 0);
        close(handle);
    }
    // Any failed open, whatever its status, reads as "<missing>", which keeps a missing file apart
    // from an empty one.
    std::string readFile(const std::string &name) {
        void *handle = nullptr;
        if (open(path(name), qbr::kFileOpenRead, &handle) != 0)
            return "<missing>";
        std::string content;
        // Deliberately small, so longer content takes several reads: "OLD content" has 11 bytes
        // and arrives as 7, then 4, and the third read ends the loop with a nonzero status.
        char buffer[7];
        std::uint32_t count = 0;
        while (files_->ReadFile(files_, handle, sizeof buffer, buffer, sizeof buffer, &count) == 0)
            content.append(buffer, count);
        close(handle);
        return content;
    }

    TestContext context_;
    // Created on context_ and destroyed in TearDown, before the member context_ goes away.
    ZkFileCtx *files_ = nullptr;
    std::wstring dirWide_;
    std::string dir_;
    // Handles that open() obtained. An entry turns null once the handle has been closed or given
    // to DeleteFile, and entries are not erased.
    std::vector<void *> open_;
};

// Calls the provider's entry point directly with a selector, on a context that ZkCreateFileCtx has
// already set up with it.
TEST(Win32FileImpl, RequestChecks) {
    TestContext context;
    ZkFileCtx *files = nullptr;
    ASSERT_EQ(ZkCreateFileCtx(context.ctx(), ZkFileImplWin32, nullptr, &files), 0);
    EXPECT_EQ(files->providerWord, 0u);
    EXPECT_EQ(files->providerData, nullptr);
    ZkU32 info = 0;
    ZkFileCtx *none = nullptr;
    struct Case {
        ZkFileCtx **ctx;
        void *info;
        ZkU32 selector;
        int status;
    };
    // A null pointer to the context and a pointer to a null context get the same status.
    // Associated info must be null, even with the right selector. The first row repeats the setup
    // on a live context, which must still be destroyable afterwards.
    const Case cases[] = {
        {&files, nullptr, ZK_SEL_FILE_IMPL, 0},
        {&files, nullptr, ZK_SEL_FILE_IMPL + 1, ZK_ERROR_INVALID_TYPE},
        {nullptr, nullptr, ZK_SEL_FILE_IMPL, ZK_ERROR_INVALID_FILE_CTX},
        {&none, nullptr, ZK_SEL_FILE_IMPL, ZK_ERROR_INVALID_FILE_CTX},
        {&files, &info, ZK_SEL_FILE_IMPL, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZkFileImplWin32(c.ctx, c.info, c.selector), c.status) << c.selector;
    EXPECT_EQ(ZkDestroyFileCtx(&files), 0);
}

TEST_F(Win32FileTest, WriteSeekTellReadRoundTrip) {
    void *handle = nullptr;
    ASSERT_EQ(open(path("data.bin"), qbr::kFileOpenCreate, &handle), 0);
    const std::string content = "0123456789abcdef";
    ASSERT_EQ(files_->WriteFile(files_, handle, content.data(), 16), 0);
    // Starts at a value the file position cannot have here, so a call that succeeds without
    // writing the result is noticed.
    std::uint64_t position = 99;
    ASSERT_EQ(files_->SeekFile(files_, handle, 0, qbr::kFileSeekEnd), 0);
    ASSERT_EQ(files_->TellFile(files_, handle, &position), 0);
    EXPECT_EQ(position, 16u);
    std::uint64_t size = 0;
    // With a null name the size is that of the open handle; further down the same slot is asked by
    // name with a null handle.
    EXPECT_EQ(files_->GetFileSize(files_, handle, nullptr, &size), 0);
    EXPECT_EQ(size, 16u);

    struct Case {
        std::uint64_t offset;
        std::uint32_t origin;
        std::uint32_t want;
        std::string read;
        int status;
    };
    // The rows share one handle, so order matters. Row one reads bytes 4 to 7 and leaves the
    // position at 8; row two moves 2 on to 10 and reads "abcd". From 14, a request for 8 bytes
    // yields the 2 that are left and still succeeds. Only a read that wants bytes and gets none
    // reports end of file, so wanting 0 at the end succeeds.
    const Case cases[] = {
        {4, qbr::kFileSeekStart, 4, "4567", 0},
        {2, qbr::kFileSeekCurrent, 4, "abcd", 0},
        {0, qbr::kFileSeekEnd, 4, "", ZK_ERROR_FILE_END_OF_FILE},
        {14, qbr::kFileSeekStart, 8, "ef", 0},
        {0, qbr::kFileSeekCurrent, 1, "", ZK_ERROR_FILE_END_OF_FILE},
        {0, qbr::kFileSeekCurrent, 0, "", 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(files_->SeekFile(files_, handle, c.offset, c.origin), 0);
        char buffer[16] = {};
        // The provider has to set the count to 0 at end of file as well, because the string below
        // is built from it whatever the status.
        std::uint32_t count = 77;
        EXPECT_EQ(files_->ReadFile(files_, handle, c.want, buffer, sizeof buffer, &count), c.status) << c.offset;
        EXPECT_EQ(std::string(buffer, count), c.read) << c.offset;
    }
    EXPECT_EQ(files_->SeekFile(files_, handle, 0, 3085), ZK_ERROR_FILE_MOVE_METHOD);
    close(handle);
    // Through the named form as well, and the toolkit API sees the same.
    size = 0;
    EXPECT_EQ(files_->GetFileSize(files_, nullptr, path("data.bin").c_str(), &size), 0);
    EXPECT_EQ(size, 16u);
    ZkFileHandle *api = nullptr;
    ASSERT_EQ(ZkOpenFile(ctx(), files_, path("data.bin").c_str(), ZK_FILE_OPEN_READ, 0, &api), 0);
    char buffer[32] = {};
    ZkU32 count = 0;
    int atEnd = 0;
    // 32 bytes are asked of a 16-byte file: the short read is a success and the count tells how
    // much arrived.
    EXPECT_EQ(ZkReadFile(api, sizeof buffer, buffer, &count, &atEnd), 0);
    EXPECT_EQ(std::string(buffer, count), content);
    EXPECT_EQ(ZkCloseFile(&api), 0);
}

TEST_F(Win32FileTest, OpenCodes) {
    writeFile("kept.txt", "old content");
    void *handle = nullptr;
    // Read-write keeps an existing file and creates a missing one; create
    // truncates.
    ASSERT_EQ(open(path("kept.txt"), qbr::kFileOpenReadWrite, &handle), 0);
    // The file opens at position 0 and is not truncated, so 3 bytes replace "old" and the other 8
    // stay.
    ASSERT_EQ(files_->WriteFile(files_, handle, "OLD", 3), 0);
    close(handle);
    EXPECT_EQ(readFile("kept.txt"), "OLD content");
    ASSERT_EQ(open(path("fresh.txt"), qbr::kFileOpenReadWrite, &handle), 0);
    close(handle);
    EXPECT_EQ(readFile("fresh.txt"), "");
    ASSERT_EQ(open(path("kept.txt"), qbr::kFileOpenCreate, &handle), 0);
    close(handle);
    EXPECT_EQ(readFile("kept.txt"), "");

    struct Case {
        std::string name;
        std::uint32_t code;
        int status;
    };
    // A missing directory gives the same status as a missing file, for create too. An unknown code
    // is refused even though kept.txt exists.
    const Case cases[] = {
        {path("missing.txt"), qbr::kFileOpenRead, ZK_ERROR_FILE_DOES_NOT_EXIST},
        {path("no-dir\\missing.txt"), qbr::kFileOpenRead, ZK_ERROR_FILE_DOES_NOT_EXIST},
        {path("no-dir\\new.txt"), qbr::kFileOpenCreate, ZK_ERROR_FILE_DOES_NOT_EXIST},
        {path("kept.txt"), 3077, ZK_ERROR_FILE_MODE_UNKNOWN},
        {path("kept.txt"), 0, ZK_ERROR_FILE_MODE_UNKNOWN},
    };
    for (const Case &c : cases) {
        // The limit of 90 ms lies below the 100 ms gap between two tries, so even a single retry
        // would break it.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(open(c.name, c.code, &handle), c.status) << c.name << " " << c.code;
        EXPECT_EQ(handle, nullptr);
        // A missing file is not retried.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90)) << c.name;
    }
    // Closing nothing succeeds, whether the address or the handle behind it is null. TearDown
    // relies on the second form.
    EXPECT_EQ(files_->CloseFile(files_, nullptr), 0);
    void *empty = nullptr;
    EXPECT_EQ(files_->CloseFile(files_, &empty), 0);
    // The address of a local int is not a handle the provider gave out, and it must be recognised
    // as such before use.
    int notARecord = 0;
    void *foreign = &notARecord;
    EXPECT_EQ(files_->CloseFile(files_, &foreign), ZK_ERROR_FILE_INVALID_HANDLE);
    std::uint32_t count = 0;
    char buffer[4];
    EXPECT_EQ(files_->ReadFile(files_, foreign, 4, buffer, 4, &count), ZK_ERROR_FILE_INVALID_HANDLE);
    // Unlike close, write and size query refuse a null handle; the size query does so when no name
    // is given either.
    EXPECT_EQ(files_->WriteFile(files_, nullptr, "x", 1), ZK_ERROR_FILE_INVALID_HANDLE);
    std::uint64_t size = 5;
    EXPECT_EQ(files_->GetFileSize(files_, nullptr, nullptr, &size), ZK_ERROR_FILE_INVALID_HANDLE);
}

// Another process holding a file without sharing: this program again, on
// the case below, told the file and two events by name.  It opens the file
// for reading and writing with no sharing, signals "held", and closes it
// when "release" is signalled (after a minute at the latest).
class Holder {
public:
    // The process id and a running count give each Holder its own event names, so several in one
    // test do not signal each other.
    explicit Holder(const std::wstring &path) {
        static int count = 0;
        const std::wstring events = L"qbr-file-holder-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(++count);
        // Both events are manual-reset and start unset. They are created before the process
        // starts, because the other side only opens them. Manual reset keeps "release" signalled
        // even if it is set before the holder begins to wait.
        held_ = CreateEventW(nullptr, TRUE, FALSE, (events + L"-held").c_str());
        release_ = CreateEventW(nullptr, TRUE, FALSE, (events + L"-release").c_str());
        process_.reset(new OtherProcess(L"Win32FileOtherProcess.*", {{L"QBR_HOLD_FILE", path},
                                                                      {L"QBR_HOLD_EVENTS", events}}));
        if (held_ == nullptr || release_ == nullptr || !process_->started())
            return;
        // Held, or the holder ended without holding.
        const HANDLE either[] = {held_, process_->handle()};
        // Index 0 is the "held" event. The process ending first gives index 1 and a minute without
        // either gives a timeout; both leave holding_ false, so tests must check holding() before
        // they rely on the lock.
        holding_ = WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    // The order matters: the timer thread uses this object and release_, so it must have ended
    // before the events are closed, and the process is let go before that too.
    ~Holder() {
        release();
        if (timer_ != nullptr) {
            WaitForSingleObject(timer_, INFINITE);
            CloseHandle(timer_);
        }
        process_.reset();
        CloseHandle(held_);
        CloseHandle(release_);
    }

    bool holding() const { return holding_; }
    // Lets go and waits for the holder's end: true when it ended well.
    bool release() {
        // May be called more than once: the destructor calls it again after a test has, and
        // setting an event that is already set changes nothing.
        if (release_ != nullptr)
            SetEvent(release_);
        return process_ != nullptr && process_->wait() == 0;
    }
    // Signals "release" from a thread of this process after ms
    // milliseconds; the holder closes the file right after.
    void releaseAfter(DWORD ms) {
        // Stored before the thread is created, because the thread reads it through the pointer to
        // this object.
        releaseAfterMs_ = ms;
        timer_ = CreateThread(nullptr, 0, &Holder::releaseLater, this, 0, nullptr);
    }

private:
    // CreateThread takes a plain function, so the method is static and gets the object as its
    // argument. The object must stay at its address until the thread ends, which the destructor
    // waits for.
    static DWORD WINAPI releaseLater(void *self) {
        auto *holder = static_cast<Holder *>(self);
        Sleep(holder->releaseAfterMs_);
        SetEvent(holder->release_);
        return 0;
    }

    HANDLE held_ = nullptr;
    HANDLE release_ = nullptr;
    // Null unless releaseAfter() was called; the destructor then has no thread to wait for.
    HANDLE timer_ = nullptr;
    DWORD releaseAfterMs_ = 0;
    std::unique_ptr<OtherProcess> process_;
    bool holding_ = false;
};

// The body of the holder process, written as a test so that the same program can run it by filter.
// In an ordinary run the two variables are not set and it skips.
TEST(Win32FileOtherProcess, HoldsTheFile) {
    std::wstring file, events;
    if (!variable(L"QBR_HOLD_FILE", file) || !variable(L"QBR_HOLD_EVENTS", events))
        GTEST_SKIP() << "runs only as the process Win32FileTest's Holder starts";
    // OpenEventW does not create anything, so this fails if the Holder's events are gone. Each
    // handle asks only for the right it needs: setting one event, waiting on the other.
    const HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, (events + L"-held").c_str());
    const HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, (events + L"-release").c_str());
    ASSERT_NE(held, nullptr);
    ASSERT_NE(release, nullptr);
    // A share mode of 0 makes other opens of the file fail with a sharing violation, deletes
    // included, until this handle is closed.
    const HANDLE holding = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holding, INVALID_HANDLE_VALUE) << GetLastError();
    // Signalled only once the file is open, so when the Holder sees it the lock is already in
    // place.
    SetEvent(held);
    // EXPECT rather than ASSERT: after a timeout the test fails, but the file and the events are
    // still closed.
    EXPECT_EQ(WaitForSingleObject(release, 60000), WAIT_OBJECT_0);
    CloseHandle(holding);
    CloseHandle(held);
    CloseHandle(release);
}

// The provider's retries of an open or a delete that meets a sharing
// violation: 5 tries, 100 ms apart; and what may come on top of that on a
// loaded machine.
constexpr long long kRetryBudgetMs = 400;
// Added to upper bounds only, which makes them 400 + 4000 = 4400 ms.
constexpr long long kSlackMs = 4000;

long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A file another wine process holds without sharing is tried 5 times over
// about 400 ms, then refused: an open with 514, a delete with 518.  Once
// the holder has let go, both go through.
TEST_F(Win32FileTest, HeldByAnotherProcessIsRetriedThenRefused) {
    // writeFile has closed its own handle by the time the holder starts; an open one could make
    // the holder's unshared open fail.
    writeFile("held.txt", "x");
    Holder holder(wpath("held.txt"));
    ASSERT_TRUE(holder.holding());
    void *handle = nullptr;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open(path("held.txt"), qbr::kFileOpenRead, &handle), ZK_ERROR_FILE_OPEN);
    long long spent = msSince(start);
    EXPECT_EQ(handle, nullptr);
    // Five tries have four gaps of 100 ms, hence 400. The lower bound of 380 leaves room for
    // coarse timers and shows that all the gaps were waited out.
    EXPECT_GE(spent, kRetryBudgetMs - 20);
    EXPECT_LT(spent, kRetryBudgetMs + kSlackMs);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(files_->DeleteFile(files_, nullptr, path("held.txt").c_str()), ZK_ERROR_FILE_DELETE);
    spent = msSince(start);
    EXPECT_GE(spent, kRetryBudgetMs - 20);
    EXPECT_LT(spent, kRetryBudgetMs + kSlackMs);
    // release() waits for the process to end, so the file is certainly closed before the next
    // open.
    ASSERT_TRUE(holder.release());
    EXPECT_EQ(readFile("held.txt"), "x");
    EXPECT_EQ(files_->DeleteFile(files_, nullptr, path("held.txt").c_str()), 0);
}

// The holder lets go 250 ms into the provider's retries: the open or the
// delete goes through on a later try, within the budget.
TEST_F(Win32FileTest, ReleasedByAnotherProcessDuringTheRetries) {
    constexpr long long kReleaseMs = 250;
    // Closes at once on success, so that the next row can write the file anew and its holder can
    // open it without sharing.
    const auto openAndClose = [this](std::uint32_t code) {
        void *handle = nullptr;
        const int status = open(path("held.txt"), code, &handle);
        if (status == 0)
            close(handle);
        return status;
    };
    struct Case {
        const char *what;
        std::function<int()> run;
    };
    // The delete row stands last, which is why the file must be gone after the loop.
    const Case cases[] = {
        {"open for reading", [&] { return openAndClose(qbr::kFileOpenRead); }},
        {"open for reading and writing", [&] { return openAndClose(qbr::kFileOpenReadWrite); }},
        {"delete", [&] { return files_->DeleteFile(files_, nullptr, path("held.txt").c_str()); }},
    };
    for (const Case &c : cases) {
        writeFile("held.txt", "x");
        Holder holder(wpath("held.txt"));
        ASSERT_TRUE(holder.holding()) << c.what;
        // Taken before the timer starts, so the measured time includes the whole delay before the
        // release.
        const auto start = std::chrono::steady_clock::now();
        // With tries at about 0, 100, 200 and 300 ms and the release at 250, the first three fail
        // and the fourth goes through.
        holder.releaseAfter(static_cast<DWORD>(kReleaseMs));
        EXPECT_EQ(c.run(), 0) << c.what;
        const long long spent = msSince(start);
        // Without this bound the test would also pass if the call had not met the lock at all.
        EXPECT_GE(spent, kReleaseMs - 10) << c.what;
        EXPECT_LT(spent, kRetryBudgetMs + kSlackMs) << c.what;
        EXPECT_TRUE(holder.release()) << c.what;
    }
    EXPECT_EQ(listing(dirWide_).count(L"held.txt"), 0u);
}

TEST_F(Win32FileTest, DeleteAndRename) {
    writeFile("a.txt", "A");
    writeFile("b.txt", "B");
    struct Case {
        std::string from;
        std::string to;
        int status;
    };
    // The rows build on each other: the second moves a.txt away, so the third finds no source. An
    // existing target and a missing source give the same status.
    const Case renames[] = {
        {"a.txt", "b.txt", ZK_ERROR_FILE_RENAME}, // never replaces
        {"a.txt", "c.txt", 0},
        {"a.txt", "d.txt", ZK_ERROR_FILE_RENAME}, // gone already
    };
    for (const Case &c : renames)
        EXPECT_EQ(files_->RenameFile(files_, path(c.from).c_str(), path(c.to).c_str()), c.status) << c.from;
    EXPECT_EQ(readFile("b.txt"), "B");
    EXPECT_EQ(readFile("c.txt"), "A");
    EXPECT_EQ(readFile("a.txt"), "<missing>");

    // Delete closes a handle given with the name first.
    void *handle = nullptr;
    ASSERT_EQ(open(path("c.txt"), qbr::kFileOpenRead, &handle), 0);
    // DeleteFile closes this handle itself, so it is taken off the record by hand, as close()
    // would do; otherwise TearDown would close it a second time.
    for (void *&kept : open_)
        if (kept == handle)
            kept = nullptr;
    EXPECT_EQ(files_->DeleteFile(files_, &handle, path("c.txt").c_str()), 0);
    EXPECT_EQ(handle, nullptr);
    // For a delete, a missing file and a missing directory are the same status, and it differs
    // from the one a failed open gives.
    EXPECT_EQ(files_->DeleteFile(files_, nullptr, path("c.txt").c_str()), ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(files_->DeleteFile(files_, nullptr, path("no-dir\\x.txt").c_str()), ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(files_->DeleteFile(files_, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(listing(dirWide_), (std::set<std::wstring>{L"b.txt"}));
}

// Names beyond ASCII, one outside the Basic Multilingual Plane (a surrogate
// pair in UTF-16), reach the system as the UTF-16 of their UTF-8.
TEST_F(Win32FileTest, NonAsciiNames) {
    const std::string bmp = "\xC3\xA9t\xC3\xA9-\xD0\xB6.txt";          // été-ж.txt
    const std::string astral = "key-\xF0\x9F\x94\x91-\xE6\x97\xA5.txt"; // key-U+1F511-日.txt
    // The expected names are spelled out instead of being made with widen(), so the provider's
    // conversion is checked independently of the test helpers.
    const std::wstring bmpWide = L"\u00e9t\u00e9-\u0436.txt";
    // With 16-bit wchar_t, U+1F511 becomes the two units D83D DD11.
    const std::wstring astralWide = L"key-\U0001F511-\u65e5.txt";
    writeFile(bmp, "one");
    EXPECT_EQ(listing(dirWide_), (std::set<std::wstring>{bmpWide}));
    EXPECT_EQ(files_->RenameFile(files_, path(bmp).c_str(), path(astral).c_str()), 0);
    EXPECT_EQ(listing(dirWide_), (std::set<std::wstring>{astralWide}));
    EXPECT_EQ(readFile(astral), "one");
    std::uint64_t size = 0;
    EXPECT_EQ(files_->GetFileSize(files_, nullptr, path(astral).c_str(), &size), 0);
    EXPECT_EQ(size, 3u);
    // The last component counts as a file name, so the two directories are made and "f" is not.
    EXPECT_EQ(files_->CreateDirectories(files_, path("\xE6\x97\xA5\\\xF0\x9F\x94\x91\\f").c_str()), 0);
    EXPECT_NE(GetFileAttributesW((dirWide_ + L"\\\u65e5\\\U0001F511").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(files_->DeleteFile(files_, nullptr, path(astral).c_str()), 0);
    EXPECT_EQ(listing(dirWide_), (std::set<std::wstring>{L"\u65e5"}));
}

// Malformed UTF-8 is refused before any system call: nothing is created,
// renamed or deleted under another name.
TEST_F(Win32FileTest, MalformedNamesTouchNothing) {
    // A valid source for the renames below, so that only the target's name can be the reason for
    // the refusal.
    writeFile("keep.txt", "k");
    // Decoded carelessly, C0 AF would give 2F, ED A0 80 would give U+D800 and F4 90 80 80 would
    // give U+110000.
    const std::string bad[] = {
        "bad-\xC3.txt",                 // truncated sequence
        "bad-\xC0\xAF.txt",             // overlong '/'
        "bad-\xED\xA0\x80.txt",         // a surrogate encoded in UTF-8
        "bad-\xF4\x90\x80\x80.txt",     // above U+10FFFF
        "bad-\xFF.txt",
    };
    for (const std::string &name : bad) {
        void *handle = nullptr;
        EXPECT_EQ(open(path(name), qbr::kFileOpenCreate, &handle), ZK_ERROR_UNICODE_TRANSLATION) << name;
        EXPECT_EQ(open(path(name), qbr::kFileOpenReadWrite, &handle), ZK_ERROR_UNICODE_TRANSLATION) << name;
        EXPECT_EQ(files_->RenameFile(files_, path("keep.txt").c_str(), path(name).c_str()),
                  ZK_ERROR_UNICODE_TRANSLATION);
        EXPECT_EQ(files_->DeleteFile(files_, nullptr, path(name).c_str()), ZK_ERROR_UNICODE_TRANSLATION);
        // The added component makes the bad name a directory that would have to be created.
        EXPECT_EQ(files_->CreateDirectories(files_, path(name + "\\x").c_str()), ZK_ERROR_UNICODE_TRANSLATION);
        // Passed without path(), since a temporary open takes a prefix and refuses separators with
        // another status.
        EXPECT_EQ(open(name, qbr::kFileOpenTemporary, &handle), ZK_ERROR_UNICODE_TRANSLATION) << name;
    }
    EXPECT_EQ(listing(dirWide_), (std::set<std::wstring>{L"keep.txt"}));
}

TEST_F(Win32FileTest, TemporaryFiles) {
    const std::wstring temp = tempDirectory();
    // The process id in the prefix keeps the pattern from matching files of other runs in the
    // shared temporary directory.
    const std::string prefix = "qbrtmp" + std::to_string(GetCurrentProcessId()) + "-";
    const std::wstring pattern = widen(prefix) + L"*.txt";
    // The count of 2 below means something only if nothing matched beforehand.
    ASSERT_TRUE(listing(temp, pattern).empty());
    // Two in the same millisecond on the same thread get different names.
    void *first = nullptr;
    void *second = nullptr;
    ASSERT_EQ(open(prefix, qbr::kFileOpenTemporary, &first), 0);
    ASSERT_EQ(open(prefix, qbr::kFileOpenTemporary, &second), 0);
    const std::set<std::wstring> made = listing(temp, pattern);
    ASSERT_EQ(made.size(), 2u);
    for (const std::wstring &name : made) {
        // A name is the prefix, 8 letters from a to z and ".txt". With process id 1234 the prefix
        // has 11 characters and the name 23, the letters being at 11 to 18.
        ASSERT_EQ(name.size(), widen(prefix).size() + 8 + 4);
        for (std::size_t i = widen(prefix).size(); i < name.size() - 4; ++i)
            EXPECT_TRUE(name[i] >= L'a' && name[i] <= L'z');
    }
    ASSERT_EQ(files_->WriteFile(files_, first, "temp", 4), 0);
    // The write left the position at 4, the end of the file, so a read without this seek would
    // find nothing.
    ASSERT_EQ(files_->SeekFile(files_, first, 0, qbr::kFileSeekStart), 0);
    char buffer[8] = {};
    std::uint32_t count = 0;
    EXPECT_EQ(files_->ReadFile(files_, first, 8, buffer, 8, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "temp");
    close(first);
    close(second);
    EXPECT_TRUE(listing(temp, pattern).empty()); // gone once closed

    // A separator or a drive colon could lead the file out of the temporary directory, so such
    // prefixes are refused.
    const char *refused[] = {"a\\b", "a/b", "c:x", "..\\up"};
    for (const char *p : refused) {
        void *handle = nullptr;
        EXPECT_EQ(open(p, qbr::kFileOpenTemporary, &handle), ZK_ERROR_INVALID_INPUT) << p;
    }
}

TEST_F(Win32FileTest, CreateDirectories) {
    struct Case {
        std::string path;
        std::vector<std::string> directories; // must exist afterwards
        std::string notCreated;
    };
    // Only what stands before the last separator is created, so a trailing separator makes the
    // whole path a directory. Either kind of slash works, and the last row shows that directories
    // already there are no error.
    const Case cases[] = {
        {path("one\\two\\file.txt"), {"one", "one\\two"}, "one\\two\\file.txt"},
        {path("x/y/z"), {"x", "x\\y"}, "x\\y\\z"},
        {path("trail\\"), {"trail"}, ""},
        {path("one\\two\\again.txt"), {"one\\two"}, "one\\two\\again.txt"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(files_->CreateDirectories(files_, c.path.c_str()), 0) << c.path;
        for (const std::string &d : c.directories) {
            const DWORD attributes = GetFileAttributesW(wpath(d).c_str());
            EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) << d;
        }
        if (!c.notCreated.empty()) {
            EXPECT_EQ(GetFileAttributesW(wpath(c.notCreated).c_str()), INVALID_FILE_ATTRIBUTES) << c.notCreated;
        }
    }
    // A file in the way of a directory.
    writeFile("plain", "");
    // "plain" exists as a file, so "below" cannot be created under it.
    EXPECT_EQ(files_->CreateDirectories(files_, path("plain\\below\\f").c_str()), ZK_ERROR_FILE_CREATE_DIR);
    EXPECT_EQ(files_->CreateDirectories(files_, nullptr), ZK_ERROR_NULL_ARG);
}

TEST_F(Win32FileTest, SeparatorAndUniqueNumbers) {
    char separator = 0;
    std::uint32_t length = 0;
    // Capacity 0 reports the needed length, 1, and leaves the buffer alone. The separator is
    // counted without a terminator.
    EXPECT_EQ(files_->GetDirectorySeparator(files_, &separator, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(separator, 0);
    EXPECT_EQ(files_->GetDirectorySeparator(files_, &separator, 1, &length), 0);
    EXPECT_EQ(separator, '\\');
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (int i = 0; i < 200; ++i) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        ASSERT_EQ(files_->GetUniqueNumber(files_, &a, &b), 0);
        EXPECT_EQ(b, GetCurrentThreadId());
        // The second number is the thread id and stays the same throughout the loop, so the first
        // has to be new on each of the 200 calls, however quickly they follow one another.
        EXPECT_TRUE(seen.insert({a, b}).second) << i;
    }
    // Every slot refuses a missing or foreign context.
    EXPECT_EQ(files_->GetDirectorySeparator(nullptr, &separator, 1, &length), ZK_ERROR_INVALID_FILE_CTX);
    EXPECT_EQ(files_->CreateDirectories(nullptr, "a\\b"), ZK_ERROR_INVALID_FILE_CTX);
    void *handle = nullptr;
    EXPECT_EQ(files_->OpenFile(nullptr, &handle, "x", qbr::kFileOpenRead, 0), ZK_ERROR_INVALID_FILE_CTX);
}

} // namespace
