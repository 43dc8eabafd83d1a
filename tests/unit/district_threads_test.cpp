// Districts on threads: eight threads share one library context (its memory
// table, error context, OpenSSL binding and multiple-precision context),
// each naming, filling, reading, cloning, clearing and destroying districts
// of its own.  Run under ThreadSanitizer by the threads build.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/district/distparams.h"
#include "support/test_context.h"
#include "unit/district_test_support.h"

namespace district_threads_test { // file-local names, distinct in a unity build
namespace {

using namespace qbr::test::district;
using qbr::test::TestContext;

constexpr int kThreads = 8;
constexpr int kRounds = 40;

// One round of one thread; answers the number of mismatches.
int oneRound(ZkLibCtx *ctx, int thread, int round) {
    int faults = 0;
    auto expect = [&](bool ok) { faults += ok ? 0 : 1; };
    const std::uint64_t serialValue = (static_cast<std::uint64_t>(thread) << 33) + static_cast<std::uint64_t>(round);
    const std::string domain = "d" + std::to_string(thread) + ".example";
    const std::string qualified = domain + "#" + std::to_string(serialValue);

    ZkDistrictObject *district = nullptr;
    if (ZkCreateDistrictObject(ctx, ZkDistrictImplMpCtx, nullptr, &district) != 0)
        return 1;
    expect(ZkSetDistrictParam(district, ZkDistrictParamQualifiedName, const_cast<char *>(qualified.c_str())) == 0);
    expect(addParams(district, ZK_KEY_KIND_BF, 1024, "bf" + std::to_string(thread)) == 0);
    expect(addParams(district, ZK_KEY_KIND_BB, 2048, "bb" + std::to_string(thread)) == 0);
    const std::string server = "keys" + std::to_string(thread);
    Bytes value = {0x16, static_cast<unsigned char>(server.size())};
    value.insert(value.end(), server.begin(), server.end());
    expect(addExtension(district, arcOid(1, 3, 2, 7), value) == 0);
    expect(addExtension(district, arcOid(1, 3, 2, 10), {0x02, 0x01, static_cast<unsigned char>(1 + thread % 3)}) ==
           0);

    ZkObject *made = nullptr;
    expect(ZkCloneObject(district, &made) == 0);
    auto *clone = static_cast<ZkDistrictObject *>(made);
    if (round % 2 == 0)
        CorxClearDistrictObject(district, 1);
    expect(ZkDestroyDistrictObject(&district) == 0);
    if (clone == nullptr)
        return faults + 1;

    void *out = nullptr;
    expect(ZkGetDistrictParam(clone, ZkDistrictParamDomainName, &out) == 0 && textOut(out) == domain);
    expect(ZkGetDistrictParam(clone, ZkDistrictParamKeyServer, &out) == 0 && textOut(out) == server);
    expect(ZkGetDistrictParam(clone, ZkDistrictParamJKWVersion, &out) == 0 &&
           *static_cast<ZkU32 *>(out) == static_cast<ZkU32>(1 + thread % 3));
    expect(ZkGetDistrictParam(clone, ZkDistrictParamSerialNumberFull, &out) == 0);
    if (out != nullptr) {
        const auto *serial = static_cast<ZkDistrictSerialNumber *>(out);
        expect(((static_cast<std::uint64_t>(serial->high) << 32) | serial->low) == serialValue);
    }
    expect(ZkGetDistrictParam(clone, ZkDistrictParamSerialNumber, &out) ==
           (thread == 0 ? 0 : ZK_ERROR_GET_INFO_UNAVAILABLE));
    ZkParameterObject *chosen = nullptr;
    expect(CorxGetDistrictAlgParams(clone, 2, 2048, &chosen) == 0 && tagOf(chosen) == "bb" + std::to_string(thread));
    expect(ZkDestroyDistrictObject(&clone) == 0);
    return faults;
}

TEST(DistrictThreads, EightThreadsEachWithTheirOwnDistricts) {
    TestContext test;
    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(test.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    ASSERT_EQ(ZkSetLibCtxParam(test.ctx(), ZkLibCtxParamMpCtx, mp), 0);

    std::atomic<int> faults{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round)
                faults += oneRound(test.ctx(), t, round);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(faults.load(), 0);

    ZkSetLibCtxParam(test.ctx(), ZkLibCtxParamMpCtx, nullptr);
    ZkDestroyMpIntCtx(&mp);
}

} // namespace
} // namespace district_threads_test
