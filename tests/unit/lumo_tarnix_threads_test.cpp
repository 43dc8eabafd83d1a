// Eight threads creating and reading secure files of their own on one Lumo
// context (run under ThreadSanitizer by the threads stage): every file
// reads back to its own data with the signer report, whatever the others
// do meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lumo_tarnix_support.h"

namespace lumo_tarnix_threads_test {
namespace {

using namespace lumotarnix;

constexpr int kThreads = 8;

struct Outcome {
    int created = -1;
    int read = -1;
    int listed = -1;
    bool same = false;
    std::string report;
};

TEST(LumoTarnixThreads, EightThreadsOnOneContext) {
    qbr::test::lumo::localTestDir();
    ASSERT_TRUE(material().ok) << "openssl could not make the test keys";
    const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_tarnix/policy.xml";
    auto lumo = std::make_unique<Lumo>(kFlags, CHARACTER_SET_ASCII, policy.c_str(), nullptr, nullptr);
    ASSERT_EQ(lumo->status, 0);
    ZkCertVerifyCtx *vctx = nullptr;
    ASSERT_TRUE(prepareContext(lumo->ctx, true, &vctx)) << trail(lumo->ctx);
    TempDir work;
    QjLibCtx *ctx = lumo->ctx;

    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Outcome &o = outcomes[t];
            const std::string tag = std::to_string(t);
            const std::string in = work.file("in" + tag), secure = work.file("f" + tag + ".tnx"),
                              out = work.file("out" + tag);
            const Bytes data = payload(20000 + 4099 * t, static_cast<unsigned>(t));
            if (!qbr::test::writeFile(in, data))
                return;
            const ZkU32 version = t % 2 == 0 ? TARNIX_VERSION_1 : TARNIX_VERSION_2;
            const std::string reader = "reader" + tag + "@localtest.qro";
            const char *recipients[] = {kReader, reader.c_str()};
            char path[512];
            char signer[128] = "";
            ZkU32 len = 0, reportLen = 0;
            o.created = QxCreateTarnix(ctx, version, in.c_str(), secure.c_str(), recipients, 2, kSender,
                                       "SharedSecret", "unused", path, sizeof path, &len);
            if (o.created != 0)
                return;
            o.read = QxReadTarnix(ctx, version, secure.c_str(), out.c_str(), reader.c_str(), 0, "SharedSecret",
                                  "unused", signer, sizeof signer, &reportLen, path, sizeof path, &len);
            o.report = signer;
            o.same = qbr::test::readFile(out) == data;
            char names[3][64];
            char *list[] = {names[0], names[1], names[2]};
            ZkU32 count = 0;
            o.listed = QxGetTarnixAccessList(ctx, version, secure.c_str(), list, 3, 64, &count);
            if (o.listed == 0 && count != 3)
                o.listed = -2;
        });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(outcomes[t].created, 0);
        EXPECT_EQ(outcomes[t].read, 0);
        EXPECT_TRUE(outcomes[t].same);
        EXPECT_EQ(outcomes[t].report, std::string("1:") + kSenderName + ":" + kDomain);
        EXPECT_EQ(outcomes[t].listed, 0);
    }
    lumo.reset();
    ZkDestroyCertVerifyCtx(&vctx);
}

} // namespace
} // namespace lumo_tarnix_threads_test
