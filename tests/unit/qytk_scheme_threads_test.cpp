// Eight threads share one loaded BF context and one loaded BB1 context:
// each extracts keys, encrypts and decrypts for several identities.  The
// contexts are read-only once loaded except the pairing's precomputation
// cache, which BB1 decryption fills and trims under the context's lock, and
// the BF doubling table of P, which the first encryption builds and
// publishes (two threads meet there).
// Run under ThreadSanitizer by the threads stage.
#include <atomic>
#include <thread>

#include "unit/qytk_scheme_support.h"

namespace qytk_scheme_threads_test { // file-local names, distinct in a unity build
using namespace qyt;

namespace {

constexpr int kThreads = 8;

TEST(QytkSchemeThreads, EightThreadsShareOneBfContext) {
    BfCtx c;
    ASSERT_EQ(loadBf(c.bf(), "p512q160", true), 0);
    bfContext bf = c.bf();
    const std::uint32_t L = bf->pBytes;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            FreshRandom random(c.lib());
            for (int round = 0; round < 3; ++round) {
                const std::string name = "user" + std::to_string(t) + "-" + std::to_string(round);
                const Bytes id(name.begin(), name.end());
                const Bytes m(37 + t, static_cast<unsigned char>(t));
                Bytes key(L), ct(bfGetRawEncryptedSize(u32(m.size()), bf)), back(m.size());
                std::uint32_t length = 0;
                int status = bfRawExtract(key.data(), L, &length, id.data(), u32(id.size()), nullptr, nullptr, bf);
                if (status == 0)
                    status = bfRawEncrypt(ct.data(), u32(ct.size()), &length, id.data(), u32(id.size()), m.data(),
                                          u32(m.size()), nullptr, 1, nullptr, random.get(), bf);
                if (status == 0)
                    status = bfRawDecrypt(back.data(), u32(back.size()), &length, key.data(), L, ct.data(),
                                          u32(ct.size()), nullptr, 2, nullptr, bf);
                if (status != 0 || back != m)
                    ++bad;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(bad.load(), 0);
}

// The same random bytes on every call, so that two encryptions of one
// message for one identity give one ciphertext.
int sameGenerate(ZkRandomObject *, unsigned char *out, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(0x5c + 7 * i);
    return 0;
}
int sameImpl(ZkRandomObject **object, void *, ZkU32) {
    (*object)->generate = sameGenerate;
    return 0;
}

// Two threads encrypt first under a context loaded without the doubling
// table of P: both build it, one publishes it, and both encrypt as one
// thread does under a context of its own.
TEST(QytkSchemeThreads, TwoThreadsEncryptFirstUnderAFreshContext) {
    const Bytes m(33, 0x71);
    const Bytes id = {'c', 'a', 'r', 'o', 'l'};
    auto encrypt = [&](bfContext bf, ZkRandomObject *random, Bytes &ct) {
        ct.assign(bfGetRawEncryptedSize(u32(m.size()), bf), 0);
        std::uint32_t length = 0;
        return bfRawEncrypt(ct.data(), u32(ct.size()), &length, id.data(), u32(id.size()), m.data(), u32(m.size()),
                            nullptr, 1, nullptr, random, bf);
    };
    Bytes want;
    {
        BfCtx one;
        ASSERT_EQ(loadBf(one.bf(), "p512q160", false), 0);
        ZkRandomObject *random = nullptr;
        ASSERT_EQ(ZkCreateRandomObject(one.lib(), sameImpl, nullptr, &random), 0);
        EXPECT_EQ(encrypt(one.bf(), random, want), 0);
        ZkDestroyRandomObject(&random);
    }
    BfCtx c;
    ASSERT_EQ(loadBf(c.bf(), "p512q160", false), 0);
    ASSERT_EQ(c.bf()->common->table.load(), nullptr);
    std::atomic<int> waiting{2};
    Bytes got[2];
    int status[2] = {-1, -1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            ZkRandomObject *random = nullptr;
            status[t] = ZkCreateRandomObject(c.lib(), sameImpl, nullptr, &random);
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            if (status[t] == 0)
                status[t] = encrypt(c.bf(), random, got[t]);
            ZkDestroyRandomObject(&random);
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(status[t], 0);
        EXPECT_EQ(hexStr(got[t]), hexStr(want));
    }
    EXPECT_NE(c.bf()->common->table.load(), nullptr);
    // And the ciphertext decrypts with the identity's key.
    BfCtx server;
    ASSERT_EQ(loadBf(server.bf(), "p512q160", true), 0);
    const std::uint32_t L = server.bf()->pBytes;
    Bytes key(L), back(m.size());
    std::uint32_t length = 0;
    ASSERT_EQ(bfRawExtract(key.data(), L, &length, id.data(), u32(id.size()), nullptr, nullptr, server.bf()), 0);
    ASSERT_EQ(bfRawDecrypt(back.data(), u32(back.size()), &length, key.data(), L, got[0].data(), u32(got[0].size()),
                           nullptr, 2, nullptr, c.bf()),
              0);
    EXPECT_EQ(back, m);
}

TEST(QytkSchemeThreads, EightThreadsShareOneBb1Context) {
    Bb1Ctx c;
    ASSERT_EQ(loadBb1(c.ctx(), "p512q160", true), 0);
    bb1Context ctx = c.ctx();
    const std::uint32_t L = ctx->pBytes;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            FreshRandom random(c.lib());
            DigestSet digests(c.lib());
            // 24 keys in all: more than the cache keeps, so it also trims.
            for (int round = 0; round < 3; ++round) {
                const std::string name = "user" + std::to_string(t) + "-" + std::to_string(round);
                const Bytes id(name.begin(), name.end());
                const Bytes m(41 + t, static_cast<unsigned char>(t));
                Bytes raw(2 * L), key(4 * L + 2), ct(bb1GetRawEncryptedSize(u32(m.size()), ctx)), back(m.size());
                std::uint32_t length = 0;
                int status = bb1RawExtract(raw.data(), 2 * L, &length, id.data(), u32(id.size()), random.get(),
                                           nullptr, 25, nullptr, ctx);
                std::copy(raw.begin(), raw.end(), key.begin());
                if (status == 0)
                    status = bb1PrivateKeyExportToPoints(key.data() + 2 * L, key.data() + 3 * L + 1, &length, L + 1,
                                                         raw.data(), 2 * L, ctx);
                if (status == 0)
                    status = bb1RawEncrypt(ct.data(), u32(ct.size()), &length, id.data(), u32(id.size()), m.data(),
                                           u32(m.size()), nullptr, 8, nullptr, random.get(), digests["sha1"], ctx);
                for (int again = 0; again < 2 && status == 0; ++again)
                    status = bb1RawDecrypt(back.data(), u32(back.size()), &length, key.data(), u32(key.size()),
                                           ct.data(), u32(ct.size()), nullptr, 9, nullptr, ctx);
                if (status != 0 || back != m)
                    ++bad;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
} // namespace qytk_scheme_threads_test
