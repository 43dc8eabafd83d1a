// qx_aes_threads_test.cpp - eight threads on one QX::LibraryContext, each
// with QX::AES objects of its own beside the context's one-call and list
// forms: every deterministic message equals what one thread alone makes,
// and every message reads back.  Run under ThreadSanitizer with the
// threads label.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lumo_support.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/qx_aes_class.hpp"
#include "quiblumo/qx_library_context.hpp"
#include "quiblumo/zk_transport.h"

namespace qx_aes_threads_test {
namespace {

constexpr char kIdentity[] = "alice";
constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "unused-by-the-local-transport";

// Byte k is i * 7 + k, so value(2) starts 14, 15, 16. The first bytes for i from 0 to 19 run from
// 0 to 133 without repeating, which keeps the values distinct. The Data must own a copy, as b ends
// with the function.
QX::Data value(int i) {
    std::vector<unsigned char> b(48);
    for (std::size_t k = 0; k < b.size(); ++k)
        b[k] = static_cast<unsigned char>(i * 7 + k);
    return QX::Data(b.data(), static_cast<uint32_t>(b.size()), true);
}
std::string bytesOf(const QX::Data &d) {
    return std::string(reinterpret_cast<const char *>(d.GetData()), d.GetLength());
}

TEST(QxOfflineAesThreads, OwnAesObjectsOnOneLibraryContext) {
    qbr::test::lumo::localTestDir();
    const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_aes/policy.xml";
    QX::LibraryContext ctx(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY, 0u, policy,
                           "", "", "");
    void *own = nullptr;
    // The credentials are set once, before any thread exists, so the threads never change the
    // transport's parameters themselves.
    ASSERT_EQ(ZkGetLibCtxParam(QxGetZkLibCtx(ctx.GetLibCtx()), ZkLibCtxParamTransportCtx, &own), 0);
    ZkUserPassInfo credentials{"lumo", "local test"};
    ASSERT_EQ(ZkSetTransportParam(static_cast<ZkTransportCtx *>(own), ZkTransportParamUserPass, &credentials), 0);

    constexpr int kValues = 20;
    // Filled by this thread alone and only read once the others run, so it needs no lock.
    std::vector<std::string> expected;
    {
        QX::AES enc(ctx, kIdentity, 1, kSecret, "", "", QX_QJ_IBSE_AES_EMES, QX::LibraryContext::MODE_PROTECT);
        for (int i = 0; i < kValues; ++i)
            expected.push_back(bytesOf(enc.Protect(value(i))));
    }
    // The threads only count, and the assertions follow after the join.
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // An exception leaving a thread function would end the whole program, so a
            // QX::Exception is turned into a count.
            try {
                // The three objects are local to the thread; the context is the only QX object
                // shared between threads.
                QX::AES emes(ctx, kIdentity, 1, kSecret, "", "", QX_QJ_IBSE_AES_EMES, QX::LibraryContext::MODE_PROTECT);
                QX::AES cbc(ctx, kIdentity, kMethod, kSecret, QX_QJ_IBSE_AES_CBC, QX::Data(),
                            QX::LibraryContext::MODE_PROTECT);
                QX::AES dec(ctx, kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, QX::Data(),
                            QX::LibraryContext::MODE_ACCESS);
                for (int round = 0; round < 2; ++round)
                    for (int k = 0; k < kValues; ++k) {
                        // Each thread starts at another value, thread 1 at 3 and thread 7 at 21 %
                        // 20 = 1, and still covers all 20 in a round.
                        const int i = (k + t * 3) % kValues;
                        const QX::Data plain = value(i);
                        const QX::Data m = emes.Protect(plain);
                        const QX::Data oneCall =
                            ctx.AESProtect(kIdentity, kMethod, kSecret, QX_IBSE_AES_EMES, QX::Data(), plain);
                        const std::vector<QX::Data> list =
                            ctx.AESAccessList(kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, {oneCall, m});
                        // The CBC message is only read back: its fresh vector makes it differ each
                        // time, so there are no expected bytes.
                        if (bytesOf(m) != expected[i] || bytesOf(oneCall) != expected[i] ||
                            bytesOf(dec.Access(cbc.Protect(plain))) != bytesOf(plain) ||
                            bytesOf(list[0]) != bytesOf(plain) || bytesOf(list[1]) != bytesOf(plain))
                            ++mismatches;
                    }
            } catch (const QX::Exception &) {
                ++failures;
            }
        });
    // The threads hold references to locals of this test, and the counters are final only once all
    // have ended.
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace qx_aes_threads_test
