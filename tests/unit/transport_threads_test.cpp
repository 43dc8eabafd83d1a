// One transport shared by eight threads: four add trace entries while the
// others register, look up and remove delegated secrets.  Every entry
// arrives whole, and a lookup finds either no secret or a whole one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/test_context.h"
#include "transport_test_support.h"

namespace {

using namespace transport_test;

TEST(TransportThreads, TraceAndSecretsFromEightThreads) {
    qbr::test::TestContext tc;
    Transport t(tc.ctx(), kDelegatedFlags);
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamDownloadTrace, nullptr), 0);
    ASSERT_EQ(registerSecret(t.ctx, "stable.example", "*", "stable-secret"), 0);
    constexpr int kTracers = 4;
    constexpr int kAdds = 100;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kTracers; ++i)
        threads.emplace_back([&, i] {
            const std::string url = "https://keys" + std::to_string(i) + ".example/v1/enroll";
            for (int n = 0; n < kAdds; ++n)
                if (t.ctx->traceAdd(t.ctx, nullptr, 16, url.c_str(), "d", "d#1", nullptr, 200, 0) != 0)
                    ++failures;
        });
    for (int i = 0; i < 8 - kTracers; ++i)
        threads.emplace_back([&, i] {
            const std::string district = "moving" + std::to_string(i) + ".example";
            for (int n = 0; n < kAdds; ++n) {
                if (registerSecret(t.ctx, district.c_str(), "*", "moving-secret") != 0)
                    ++failures;
                for (const char *name : {"stable.example", district.c_str()}) {
                    unsigned char *secret = nullptr;
                    std::uint32_t length = 0;
                    const int status = CorxGetDistrictSecretAlloc(
                        t.ctx, name, reinterpret_cast<const unsigned char *>("a@b"), 3, &secret, &length);
                    const std::string expected = name == district.c_str() ? "moving-secret" : "stable-secret";
                    if (status != 0 || std::string(reinterpret_cast<char *>(secret), length) != expected)
                        ++failures;
                    CorxFreeSecret(t.ctx, &secret);
                }
                if (registerSecret(t.ctx, district.c_str(), "*", nullptr) != 0)
                    ++failures;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    const ZkDownloadTrace *trace = nullptr;
    ASSERT_EQ(ZkGetTransportParam(t.ctx, ZkTransportParamDownloadTrace, &trace), 0);
    ASSERT_EQ(trace->count, static_cast<ZkU32>(kTracers * kAdds));
    std::vector<int> perThread(kTracers, 0);
    for (ZkU32 i = 0; i < trace->count; ++i) {
        const char *url = trace->entries[i].text1;
        ASSERT_NE(url, nullptr);
        ++perThread[url[std::strlen("https://keys")] - '0'];
    }
    EXPECT_EQ(perThread, std::vector<int>(kTracers, kAdds));
    const auto *record = static_cast<const ZkDelegatedProviderCtx *>(t.ctx->providerCtx);
    EXPECT_EQ(record->count, 1u);
}

} // namespace
