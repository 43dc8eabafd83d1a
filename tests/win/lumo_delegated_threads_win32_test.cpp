// lumo_delegated_threads_win32_test.cpp - one delegated WinHTTP transport,
// made by the Lumo layer for a shared secret, used by eight threads at once
// against the loopback key server (tests/win/winhttp_tests.cmake starts it
// and trusts its CA in the prefix).  Each thread asks for a key of an
// identity all threads share and for one of its own; every key must be the
// server's key of that identity (HMAC-SHA256 of its DER under the server's
// test master, computed here), and each thread's own identity is asked for
// exactly once (then it comes from the store).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quiblumo/quiblumo.h"
#include "unit/https_keyserver.h"
#include "unit/lumo_support.h"
#include "unit/symkey_support.h"

namespace lumo_delegated_threads_win32_test {
namespace {

using qbr::test::KeyServer;
using qbr::test::lumo::Lumo;
using namespace qbr::test::symkey;

constexpr char kSecret[] = "delegated-secret-1"; // the server's secret of d1.localhost
constexpr int kThreads = 8;
constexpr int kRounds = 3;

TEST(LumoDelegatedThreadsWin32, EightThreadsOnOneDelegatedTransport) {
    KeyServer &server = KeyServer::get();
    ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_MEMORY_STORAGE, CHARACTER_SET_ASCII, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    ZkLibCtx *ctx = lumo.zk();
    Storage storage(ctx);
    Policy policy(ctx, 600, 7200);
    const std::vector<ZkDerCoder> coders = symmetricCoders();
    // Wine resolves no name under localhost: the key server by its port.
    const std::string host = "localhost:" + std::to_string(server.port("good"));
    const std::string district = "d1.localhost#5";
    auto identityText = [](const std::string &stem) {
        return KeyServer::unique("symkey-token-16-" + stem) + "@d1.localhost";
    };
    const std::string shared = identityText("shared");

    Identity first;
    ASSERT_EQ(makeIdentity(ctx, first, shared, ZK_ID_ALG_AES_CBC, 128, district, host), 0);
    ZkTransportCtx *transport = nullptr;
    ASSERT_EQ(QxCreateTransportCtxWithAuth(lumo.ctx, first.id, "SharedSecret", kSecret, &transport), 0);
    ASSERT_NE(transport->flags & ZK_TRANSPORT_FLAG_DELEGATED, 0u);

    std::atomic<int> failures{0};
    std::vector<Bytes> ownDer(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Identity common, own;
            if (makeIdentity(ctx, common, shared, ZK_ID_ALG_AES_CBC, 128, district, host) != 0 ||
                makeIdentity(ctx, own, identityText("t" + std::to_string(t)), ZK_ID_ALG_AES_CBC, 128, district,
                             host) != 0) {
                ++failures;
                return;
            }
            for (int round = 0; round < kRounds; ++round)
                for (Identity *id : {&common, &own}) {
                    Key key(ctx);
                    const int status =
                        ZkObtainSymmetricKey(id->id, nullptr, 0, const_cast<ZkDerCoder *>(coders.data()),
                                             ZkU32(coders.size()), policy.p, storage.s, transport, key.key);
                    if (status != 0 || key.bytes() != serverKey(id->encoding(), 16)) {
                        ADD_FAILURE() << "thread " << t << " round " << round << " status " << status;
                        ++failures;
                    }
                }
            ownDer[t] = own.encoding();
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(server.requests("\"symkey_id\": \"" + hex(ownDer[t]) + "\"").size(), 1u) << "thread " << t;
    ZkDestroyTransportCtx(&transport);
}

} // namespace
} // namespace lumo_delegated_threads_win32_test
