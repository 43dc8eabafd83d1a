// Identities used from eight threads over one library context: each thread
// builds, encodes, clones and decodes identities of its own, and every
// thread's encodings agree with the ones made on the main thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "identity_fixture.h"

namespace {

using qbr::test::bothDecoders;
using qbr::test::encodeIdentity;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::timeOf;
using Bytes = std::vector<unsigned char>;

constexpr int kThreads = 8;
constexpr int kRounds = 40;

// The encodings of round r: an e-mail identity (version 1 and 2) and an
// application identity.
std::vector<Bytes> encodingsOf(const IdentityContext &ic, int thread, int round) {
    std::vector<Bytes> out;
    const std::string address = "user" + std::to_string(thread) + "." + std::to_string(round) + "@example.com";
    const std::string district = "acme#" + std::to_string(round);
    IdentityHandle email;
    if (ic.email(email, address.c_str(), timeOf("20240310120000Z"), district.c_str()) != 0)
        return {};
    for (ZkU32 version : {ZK_ID_VERSION_1, ZK_ID_VERSION_2}) {
        Bytes der;
        if (encodeIdentity(email.id, version | ZK_ID_FLAG_NO_PARAMS, der) != 0)
            return {};
        out.push_back(der);
    }
    ZkAppIdInfo info{};
    const std::string cn = "svc-" + std::to_string(thread);
    info.commonName = cn.c_str();
    info.time = timeOf("20240101000000Z");
    info.district = district.c_str();
    info.application = "payroll";
    info.algorithm = ZK_ID_ALG_AES_CBC;
    info.keySize = 128 + 64 * static_cast<ZkU32>(round % 3);
    IdentityHandle app;
    if (ic.app(app, info) != 0)
        return {};
    ZkObject *copy = nullptr;
    if (ZkCloneObject(app.id, &copy) != 0)
        return {};
    IdentityHandle clone;
    clone.id = static_cast<ZkIdentityObject *>(copy);
    Bytes der;
    if (encodeIdentity(clone.id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, der) != 0)
        return {};
    // Decoded again, the identity gives the same bytes.
    IdentityHandle decoded;
    auto decoders = bothDecoders();
    if (ic.create(decoded) != 0 ||
        ZkDecodeIdentity(der.data(), static_cast<ZkU32>(der.size()), decoders.data(), 2, nullptr, decoded.id) != 0)
        return {};
    Bytes again;
    if (encodeIdentity(decoded.id, ZK_ID_VERSION_4 | ZK_ID_FLAG_NO_PARAMS, again) != 0 || again != der)
        return {};
    out.push_back(der);
    return out;
}

TEST(IdentityThreadsTest, EightThreadsOverOneContext) {
    IdentityContext ic;
    std::vector<std::vector<std::vector<Bytes>>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRounds; ++r) {
            expected[t].push_back(encodingsOf(ic, t, r));
            ASSERT_EQ(expected[t].back().size(), 3u);
        }
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r)
                if (encodingsOf(ic, t, r) != expected[t][r])
                    ++mismatches[t];
        });
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
