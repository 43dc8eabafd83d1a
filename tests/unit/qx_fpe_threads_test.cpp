// qx_fpe_threads_test.cpp - eight threads on one QX::LibraryContext, each
// with QX::FPE objects of its own and the context's one-call form: every
// result equals what one thread alone computes, and access gives the value
// back.  Run under ThreadSanitizer with the threads label.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lumo_support.h"
#include "quiblumo/qx_fpe.h"
#include "quiblumo/qx_fpe_class.hpp"
#include "quiblumo/qx_library_context.hpp"
#include "quiblumo/zk_transport.h"

namespace qx_fpe_threads_test {
namespace {

constexpr char kIdentity[] = "alice::localtest.qro#1";
constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "unused-by-the-local-transport";

// The number after the 4 has 15 digits, which makes 16 in all: card(1) is 4100000000007919. Steps
// of 7919 keep the values distinct.
std::string card(int i) {
    std::string digits = "4" + std::to_string(100000000000000LL + i * 7919LL);
    return digits.substr(0, 16);
}

TEST(QxOfflineThreads, OwnFpeObjectsOnOneLibraryContext) {
    qbr::test::lumo::localTestDir();
    const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_fpe/policy.xml";
    QX::LibraryContext ctx(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY, 0u, policy,
                           "", "", "");
    void *own = nullptr;
    // Fetches the transport context that belongs to the library context, so the credentials below
    // reach each FPE object made on ctx.
    ASSERT_EQ(ZkGetLibCtxParam(QxGetZkLibCtx(ctx.GetLibCtx()), ZkLibCtxParamTransportCtx, &own), 0);
    ZkUserPassInfo credentials{"lumo", "local test"};
    // Set once, before any thread exists, so no thread has to change the shared transport.
    ASSERT_EQ(ZkSetTransportParam(static_cast<ZkTransportCtx *>(own), ZkTransportParamUserPass, &credentials), 0);

    constexpr int kValues = 40;
    std::vector<std::string> expected;
    {
        // This object is gone before the threads start. From then on expected is only read, so it
        // needs no lock.
        QX::FPE enc(ctx, 0u, kIdentity, "cc", "", kMethod, kSecret, QX::LibraryContext::MODE_PROTECT);
        for (int i = 0; i < kValues; ++i)
            expected.push_back(enc.Protect(card(i)));
    }
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while threads are still starting; the
    // rest is shared by reference and outlives them.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // An exception that left the thread function would end the whole program, so it is
            // counted and ends this thread's rounds.
            try {
                QX::FPE enc(ctx, 0u, kIdentity, "cc", "", kMethod, kSecret, QX::LibraryContext::MODE_PROTECT);
                QX::FPE dec(ctx, 0u, kIdentity, "cc", "", kMethod, kSecret, QX::LibraryContext::MODE_ACCESS);
                for (int round = 0; round < 3; ++round)
                    for (int k = 0; k < kValues; ++k) {
                        // Each thread starts five values further on (thread 7 at 35, wrapping to 0
                        // after five steps), so different values are in work at the same time.
                        const int i = (k + t * 5) % kValues;
                        const std::string out = enc.Protect(card(i));
                        // The checks stop at the first that fails, so one pass adds at most one
                        // mismatch.
                        if (out != expected[i] || dec.Access(out) != card(i) ||
                            ctx.FPEProtect(kIdentity, "cc", "", kMethod, kSecret, card(i)) != expected[i] ||
                            enc.GetFullIdentity().empty())
                            ++mismatches;
                    }
            } catch (const QX::Exception &) {
                ++failures;
            }
        });
    // All threads must end before the counters are judged and before ctx and expected are
    // destroyed.
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace qx_fpe_threads_test
