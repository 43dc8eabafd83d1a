// Refreshes while eight threads ask: one downloaded policy context whose
// downloads alternate between two scripted policies, forced again and again
// by another thread, while eight threads ask for the key-number tables
// (513), the custom formats (775), the brand, the card format of a merchant
// and the key refresh interval, and build FPE objects from a custom format.
// Every answer must be one whole version of the policy and stay so until it
// is freed, whatever refreshes happen in between; ThreadSanitizer checks the
// rest.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "policy_refresh_support.h"
#include "qbr-core/ibe/api/policyctx.h"

namespace policy_refresh_threads_test {
namespace {

using namespace policy_refresh;

TEST(PolicyRefreshThreads, EightAskersAndARefresher) {
    qbr::test::TestContext tc;
    Script::get().downloads = 0;
    ScriptedPolicy scripted(tc);
    ZkPolicyCtx *policy = scripted.policy;
    ASSERT_NE(policy, nullptr);
    std::atomic<int> failures{0};
    std::atomic<int> askersLeft{8};
    std::atomic<bool> go{false};
    std::atomic<int> brandSeen{-1}; // the brand is kept from its first asking
    const auto fail = [&failures](const char *what) {
        ++failures;
        ADD_FAILURE() << what;
    };
    // The askers go on until the refresher has forced a few downloads, so
    // that refreshes fall among their questions however the threads are
    // scheduled.
    constexpr std::uint32_t kLeastRefreshes = 3;
    std::atomic<std::uint32_t> refreshes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 150 || refreshes.load() < kLeastRefreshes; ++i) {
                void *tables = nullptr;
                void *formats = nullptr;
                if (CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_KEY_NUM_TABLES, nullptr, &tables) != 0)
                    fail("513 refused");
                if (CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_CUSTOM_FORMATS, nullptr, &formats) != 0)
                    fail("775 refused");
                const Version *tablesVersion = versionOfTables(tables);
                const Version *formatsVersion = versionOfFormats(formats);
                if (tablesVersion == nullptr || formatsVersion == nullptr)
                    fail("an answer that is no whole version");
                ZkRuxCardFormatInfo *card = nullptr;
                if (ZkGetRuxCardFormatInfo(policy, (i + t) % 2 == 0 ? "4111" : "4999", &card) != 0 || card == nullptr)
                    fail("card format refused");
                const bool cardA = card != nullptr && card->retainLeading == kVersionA.retainLeading &&
                                   card->retainTrailing == kVersionA.retainTrailing;
                const bool cardB = card != nullptr && card->retainLeading == kVersionB.retainLeading &&
                                   card->retainTrailing == kVersionB.retainTrailing;
                if (!cardA && !cardB)
                    fail("a card format of neither version");
                void *brand = nullptr;
                if (ZkGetPolicyParam(policy, ZkPolicyParamBrand, &brand) != 0 || brand == nullptr) {
                    fail("brand refused");
                } else {
                    const std::string text = static_cast<const char *>(brand);
                    const int which = text == kVersionA.brand ? 0 : text == kVersionB.brand ? 1 : 2;
                    int expected = -1;
                    if (which == 2 || (!brandSeen.compare_exchange_strong(expected, which) && expected != which))
                        fail("the kept brand changed or is of neither version");
                }
                void *interval = nullptr;
                if (CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_KEY_REFRESH_INTERVAL, nullptr, &interval) != 0 ||
                    interval == nullptr) {
                    fail("1027 refused");
                } else {
                    const std::int32_t value = *static_cast<const std::int32_t *>(interval);
                    if (value != kVersionA.keyRefresh && value != kVersionB.keyRefresh)
                        fail("a key refresh interval of neither version");
                }
                CorxPolicyGetInfoFree(policy, interval);
                if (i % 25 == t) {
                    ZkFPECustomFormatInfo info{0, "Lower", policy};
                    ZkFPEObject *object = nullptr;
                    if (ZkCreateFPEObject(tc.ctx(), ZkFPEImplCustomFormat, &info, &object) != 0 ||
                        info.formatType != kCustomKindSpecifiedCharacters)
                        fail("custom format refused");
                    ZkDestroyFPEObject(&object);
                }
                // Whatever was refreshed meanwhile, the held answers are
                // what they were.
                std::this_thread::yield();
                if (versionOfTables(tables) != tablesVersion || versionOfFormats(formats) != formatsVersion)
                    fail("a held answer changed");
                if (card != nullptr && (card->retainLeading != (cardA ? kVersionA : kVersionB).retainLeading))
                    fail("a card format answer changed");
                CorxPolicyGetInfoFree(policy, tables);
                CorxPolicyGetInfoFree(policy, formats);
            }
            --askersLeft;
        });
    }
    threads.emplace_back([&] {
        while (!go.load())
            std::this_thread::yield();
        while (askersLeft.load() > 0) {
            if (CorxDoPolicyDownload(policy) != 0)
                fail("a forced download failed");
            ++refreshes;
            std::this_thread::yield();
        }
    });
    go.store(true);
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(refreshes.load(), kLeastRefreshes);
    EXPECT_EQ(Script::get().downloads.load(), refreshes.load() + 1);
}

} // namespace
} // namespace policy_refresh_threads_test
