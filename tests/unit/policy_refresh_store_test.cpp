// A downloaded policy and its store, over a transport whose download slot
// installs scripted texts: a storage context without provider (560) is
// tolerated; a stored text that is no client policy is refused with 17 and
// nothing is downloaded; a store that fails keeps the old policy with its
// times; a policy stored through one context answers a second context over
// the same file store without a download.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "policy_refresh_support.h"
#include "qbr-core/providers/time/clock_seam.h"
#include "quiblumo/zk_file.h"
#include "quiblumo/zk_filestore.h"

namespace policy_refresh_store_test {
namespace {

namespace fs = std::filesystem;
using namespace policy_refresh;

// A fresh directory under /tmp, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/qbr-policy-store-XXXXXX";
        const char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made != nullptr ? made : "";
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A storage context over a plain file store rooted at directory (POSIX
// files).
struct FileStore {
    ZkFileCtx *files = nullptr;
    ZkStorageCtx *storage = nullptr;
    FileStore(ZkLibCtx *ctx, const std::string &directory) {
        EXPECT_EQ(ZkCreateFileCtx(ctx, ZkFileImplPOSIX, nullptr, &files), 0);
        EXPECT_EQ(ZkCreateStorageCtx(ctx, ZkStorageImplBasic, nullptr, &storage), 0);
        ZkStorageFileInfo info{files, directory.c_str(), nullptr};
        EXPECT_EQ(ZkAddStorageProvider(storage, ZkStorageFile, &info), 0);
    }
    ~FileStore() {
        ZkDestroyStorageCtx(&storage);
        ZkDestroyFileCtx(&files);
    }
};

class PolicyStore : public ::testing::Test {
protected:
    void SetUp() override {
        Script::get().downloads = 0;
        ASSERT_EQ(CorxSetLibCtxClock(tc.ctx(), &start), 0);
    }
    qbr::test::TestContext tc;
    const ZkTime start{2026, 6, 1, 12, 0, 0};
};

TEST_F(PolicyStore, NoStorageProviderIsTolerated) {
    ZkStorageCtx *empty = nullptr;
    ASSERT_EQ(ZkCreateStorageCtx(tc.ctx(), ZkStorageImplBasic, nullptr, &empty), 0);
    {
        ScriptedPolicy scripted(tc, empty);
        ASSERT_EQ(scripted.status, 0);
        EXPECT_EQ(Script::get().downloads.load(), 1u);
        EXPECT_EQ(keyRefresh(scripted.policy), kVersionA.keyRefresh);
        EXPECT_EQ(CorxDoPolicyDownload(scripted.policy), 0);
        EXPECT_EQ(keyRefresh(scripted.policy), kVersionB.keyRefresh);
    }
    ZkDestroyStorageCtx(&empty);
}

TEST_F(PolicyStore, RejectedStoredTextGivesInvalidInputWithoutDownload) {
    ZkStorageCtx *memory = nullptr;
    ASSERT_EQ(ZkCreateStorageCtx(tc.ctx(), ZkStorageImplBasic, nullptr, &memory), 0);
    ASSERT_EQ(ZkAddStorageProvider(memory, ZkStorageMemory, nullptr), 0);
    // The store keeps a policy's text: store one whose text is no policy.
    ZkPolicyCtx *made = nullptr;
    std::string good = Script::get().a;
    ASSERT_EQ(ZkCreatePolicyCtx(tc.ctx(), ZkPolicyImplXmlBuffer, good.data(), &made), 0);
    std::string bad = "<notAPolicy/>";
    char *kept = made->xmlText;
    made->xmlText = bad.data();
    const int stored = ZkStoreEntry(tc.ctx(), ZK_STORAGE_ENTRY_POLICY_XML, const_cast<char *>(kPolicyUrl), made,
                                    memory);
    made->xmlText = kept;
    ZkDestroyPolicyCtx(&made);
    ASSERT_EQ(stored, 0);
    {
        ScriptedPolicy scripted(tc, memory);
        EXPECT_EQ(scripted.status, ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(scripted.policy, nullptr);
        EXPECT_EQ(Script::get().downloads.load(), 0u);
    }
    ZkDestroyStorageCtx(&memory);
}

TEST_F(PolicyStore, FailedStoreKeepsTheOldPolicyAndItsTimes) {
    TempDir dir;
    const std::string root = dir.path + "/store";
    FileStore store(tc.ctx(), root);
    ScriptedPolicy scripted(tc, store.storage);
    ASSERT_EQ(scripted.status, 0);
    ZkPolicyCtx *policy = scripted.policy;
    ASSERT_EQ(keyRefresh(policy), kVersionA.keyRefresh);
    const ZkTime policyTime = policy->policyTime;
    const ZkTime lastDownload = policy->downloadInfo->lastDownload;
    // The store's root becomes a plain file: no entry can be written below it.
    fs::remove_all(root);
    std::ofstream(root) << "not a directory";
    ASSERT_EQ(CorxMoveLibCtxClock(tc.ctx(), 100), 0);
    EXPECT_NE(CorxDoPolicyDownload(policy), 0);
    EXPECT_EQ(Script::get().downloads.load(), 2u);
    EXPECT_EQ(keyRefresh(policy), kVersionA.keyRefresh);
    EXPECT_EQ(std::memcmp(&policy->policyTime, &policyTime, sizeof(ZkTime)), 0);
    EXPECT_EQ(std::memcmp(&policy->downloadInfo->lastDownload, &lastDownload, sizeof(ZkTime)), 0);
}

TEST_F(PolicyStore, StoredThroughOneContextAnswersASecondOffline) {
    TempDir dir;
    {
        FileStore store(tc.ctx(), dir.path);
        ScriptedPolicy first(tc, store.storage);
        ASSERT_EQ(first.status, 0);
        ASSERT_EQ(CorxDoPolicyDownload(first.policy), 0); // B is stored
        EXPECT_EQ(Script::get().downloads.load(), 2u);
    }
    FileStore again(tc.ctx(), dir.path);
    ZkU32 off = 0;
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamNetAccess, &off), 0);
    ScriptedPolicy second(tc, again.storage);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(keyRefresh(second.policy), kVersionB.keyRefresh);
    EXPECT_EQ(Script::get().downloads.load(), 2u);
}

} // namespace
} // namespace policy_refresh_store_test
