// lumo_fpe_threads_test.cpp - Lumo FPE objects of eight threads on one
// library context: each thread protects and accesses with an object of its
// own and in one call, and every result equals what one thread alone
// computes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lumo_support.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qx_fpe.h"

namespace lumo_fpe_threads_test {
namespace {

using qbr::test::lumo::Lumo;

constexpr char kIdentity[] = "alice::localtest.qro#1";
constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "unused-by-the-local-transport";

// Gives sixteen digits for each index used here: card(2) is 4100000000015838, since 2 * 7919 =
// 15838.
std::string card(int i) {
    std::string digits = "4" + std::to_string(100000000000000LL + i * 7919LL);
    return digits.substr(0, 16);
}

TEST(LumoFpeThreads, OwnObjectsAndOneCallsOnOneContext) {
    qbr::test::lumo::localTestDir();
    const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_fpe/policy.xml";
    Lumo lumo(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY, CHARACTER_SET_ASCII,
              policy.c_str(), nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    // The transport belongs to the context, so its credentials are set once here, before the first
    // object is made.
    void *own = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamTransportCtx, &own), 0);
    ZkUserPassInfo credentials{"lumo", "local test"};
    ASSERT_EQ(ZkSetTransportParam(static_cast<ZkTransportCtx *>(own), ZkTransportParamUserPass, &credentials), 0);

    constexpr int kValues = 40;
    // One object on the main thread fixes the expected texts before another thread runs. It is
    // destroyed at the end of the block, so the threads cannot share it.
    std::vector<std::string> expected;
    {
        QxFPEObject *obj = nullptr;
        ASSERT_EQ(QxCreateFPEObject(lumo.ctx, 0, kIdentity, "cc", nullptr, kMethod, kSecret, QX_FPE_MODE_PROTECT,
                                    &obj),
                  0);
        for (int i = 0; i < kValues; ++i) {
            char out[32];
            ZkU32 len = 0;
            ASSERT_EQ(QxFPEObjectProtect(obj, card(i).c_str(), out, sizeof out, &len), 0);
            expected.emplace_back(out, len);
        }
        QxDestroyFPEObject(&obj);
    }
    // All threads add to the same two counters, so these are atomic; expected is only read while
    // the threads run.
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Both pointers start as null because the destroy calls also run when a creation
            // failed.
            QxFPEObject *enc = nullptr;
            QxFPEObject *dec = nullptr;
            if (QxCreateFPEObject(lumo.ctx, 0, kIdentity, "cc", nullptr, kMethod, kSecret, QX_FPE_MODE_PROTECT,
                                  &enc) != 0 ||
                QxCreateFPEObject(lumo.ctx, 0, kIdentity, "cc", nullptr, kMethod, kSecret, QX_FPE_MODE_ACCESS,
                                  &dec) != 0) {
                ++failures;
            } else {
                // Three rounds of 40 cards make 120 one-call protections per thread, 960 over the
                // eight, running beside the object calls.
                for (int round = 0; round < 3; ++round)
                    for (int k = 0; k < kValues; ++k) {
                        // The threads start five cards apart: thread 1 begins at card 5, thread 7
                        // at 35 and wraps to 0 at k = 5. Each round still covers every card once.
                        const int i = (k + t * 5) % kValues;
                        char out[32], back[32], one[32];
                        ZkU32 len = 0, backLen = 0, oneLen = 0;
                        if (QxFPEObjectProtect(enc, card(i).c_str(), out, sizeof out, &len) != 0 ||
                            QxFPEObjectAccess(dec, out, back, sizeof back, &backLen) != 0 ||
                            QxFPEProtect(lumo.ctx, kIdentity, "cc", nullptr, kMethod, kSecret, card(i).c_str(), one,
                                         sizeof one, &oneLen) != 0) {
                            ++failures;
                            // After a failed call the buffers may be unset, so they are not
                            // compared.
                            continue;
                        }
                        // expected is indexed by the card and not by the step, because of the
                        // shifted start. A card counts as one mismatch however many of its three
                        // texts are wrong.
                        if (std::string(out, len) != expected[i] || std::string(back, backLen) != card(i) ||
                            std::string(one, oneLen) != expected[i])
                            ++mismatches;
                    }
            }
            QxDestroyFPEObject(&enc);
            QxDestroyFPEObject(&dec);
        });
    // The threads hold lumo, expected and the counters by reference, so the joins must come before
    // those are judged or go out of scope.
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace lumo_fpe_threads_test
