// The request-information store across processes: while one process holds
// an entry, a second wine process of the same prefix cannot open it (the
// file provider's retries run out) and can once it is released.  The
// second process is this program again, running the case
// ReqStoreOtherProcess.OpensTheEntry, which writes its status to the file
// QBR_REQSTORE_OUT names.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/providers/storage/arbitrary/arbitrarystore.h"
#include "qbr-core/providers/storage/filestorage/filenames.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_win32.h"
#include "support/test_context.h"
#include "win/other_process.h"
#include "win/reqstore_entry.h"
#include "win/win32_test_support.h"

namespace reqstore_process_win32_test {
namespace {

using qbr::test::TestContext;

using qbr::test::win32::OtherProcess;
using qbr::test::win32::ReqStoreEntry;
using qbr::test::win32::reqStoreEntryOf;
using qbr::test::win32::SharedFile;
using qbr::test::win32::widen;

// The status of opening the entry of key through a new store object.
int openEntry(ZkLibCtx *ctx, std::string key, bool keep) {
    CorxArbitraryStorageObject *store = nullptr;
    int status = CorxCreateArbitraryStorageObject(ctx, ZkArbitraryStorageImplRequestInfo, nullptr, &store);
    if (status != 0)
        return status;
    ZkItem item{reinterpret_cast<unsigned char *>(&key[0]), static_cast<ZkU32>(key.size())};
    CorxArbitraryHandle *handle = nullptr;
    status = CorxArbitraryGetEntryHandle(store, &item, &handle);
    if (status == 0 && !keep)
        CorxArbitraryReleaseHandle(store, &handle);
    CorxDestroyArbitraryStorageObject(&store);
    return status;
}

// Run by the case below as the second process.
TEST(ReqStoreOtherProcess, OpensTheEntry) {
    const char *key = std::getenv("QBR_REQSTORE_KEY");
    const char *out = std::getenv("QBR_REQSTORE_OUT");
    if (key == nullptr || out == nullptr)
        GTEST_SKIP() << "runs only as the process ReqStoreAcrossProcesses starts";
    TestContext tc;
    const ULONGLONG start = GetTickCount64();
    const int status = openEntry(tc.ctx(), key, false);
    std::ofstream(out) << status << ' ' << (GetTickCount64() - start) << '\n';
}

struct Answer {
    int status = -1;
    long long ms = -1;
};

// Runs this program as the second process on key.
Answer otherProcess(const std::string &key) {
    const SharedFile out(L"reqstore");
    OtherProcess second(L"ReqStoreOtherProcess.*",
                        {{L"QBR_REQSTORE_KEY", widen(key)}, {L"QBR_REQSTORE_OUT", out.path()}});
    Answer answer;
    if (second.wait() == 0) {
        std::istringstream in(out.read());
        in >> answer.status >> answer.ms;
    }
    return answer;
}

TEST(ReqStoreAcrossProcesses, AHeldEntryRefusesASecondProcessUntilReleased) {
    TestContext tc;
    const std::string key = "reqstore across processes " + std::to_string(GetCurrentProcessId()) + " " +
                            std::to_string(GetTickCount64());
    CorxArbitraryStorageObject *store = nullptr;
    ASSERT_EQ(CorxCreateArbitraryStorageObject(tc.ctx(), ZkArbitraryStorageImplRequestInfo, nullptr, &store), 0);
    std::string keyCopy = key;
    ZkItem item{reinterpret_cast<unsigned char *>(&keyCopy[0]), static_cast<ZkU32>(keyCopy.size())};
    CorxArbitraryHandle *handle = nullptr;
    ASSERT_EQ(CorxArbitraryGetEntryHandle(store, &item, &handle), 0);
    const Answer held = otherProcess(key);
    EXPECT_EQ(held.status, ZK_ERROR_FILE_OPEN);
    std::printf("the second process gave up after %lld ms\n", held.ms);
    ASSERT_EQ(CorxArbitraryReleaseHandle(store, &handle), 0);
    EXPECT_EQ(otherProcess(key).status, 0);
    CorxDestroyArbitraryStorageObject(&store);

    // The entry's files go.
    ReqStoreEntry entry;
    ASSERT_EQ(reqStoreEntryOf(tc.ctx(), key, &entry), 0);
    WIN32_FIND_DATAW found;
    HANDLE walk = FindFirstFileW(widen(entry.path() + "*").c_str(), &found);
    if (walk != INVALID_HANDLE_VALUE) {
        do
            DeleteFileW((widen(entry.directory + "\\") + found.cFileName).c_str());
        while (FindNextFileW(walk, &found));
        FindClose(walk);
    }
}

} // namespace
} // namespace reqstore_process_win32_test
