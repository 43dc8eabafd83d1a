// ZkObtainSymmetricKey from 8 threads through one local test transport and
// one memory store: each thread asks, again and again, for the key of an
// identity all threads share (its own object of the same fields), for one
// of its own, and for one served only by the server side (not stored);
// every key is HMAC-SHA-256 (OpenSSL's HMAC()) under the generator's master
// key over the identity's DER.  The district parameters come through the
// transport on every identity's first encoding.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "localtest_support.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/zk_symkey.h"

namespace {

using namespace qbr::test::localtest;

Bytes expectedKey(const Bytes &masterKey, const ZkIdentityObject *identity, std::size_t length) {
    unsigned char mac[32];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), masterKey.data(), int(masterKey.size()), identity->encoding.data, identity->encoding.len, mac,
         &macLength);
    return Bytes(mac, mac + length);
}

TEST(LocalTestThreads, EightThreadsOneTransportOneStore) {
    ASSERT_FALSE(generatedDir().empty());
    LocalContext local;
    Transport transport(local.ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    ZkUserPassInfo pair{"tester", "local secret"};
    ASSERT_EQ(ZkSetTransportParam(transport.t, ZkTransportParamUserPass, &pair), 0);
    ZkStorageCtx *storage = nullptr;
    ASSERT_EQ(ZkCreateStorageCtx(local.ctx(), ZkStorageImplBasic, nullptr, &storage), 0);
    ASSERT_EQ(ZkAddStorageProvider(storage, ZkStorageMemory, nullptr), 0);
    std::vector<ZkDerCoder> coders{ZkDerCoderAES128CBC, ZkDerCoderAES256CBC, ZkDerCoderFPEChoose};
    const Bytes fpeMaster = qbr::test::fromHex(masterKeyHex(24));
    const Bytes aesMaster = qbr::test::fromHex(masterKeyHex(22));

    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    std::atomic<int> failures{0};
    std::atomic<int> obtained{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            struct Want {
                ZkIdentityObject *id;
                const Bytes *master;
                std::size_t length;
                ZkU32 flags;
            };
            std::vector<Want> wants;
            auto make = [&](const std::string &name, ZkU32 algorithm, ZkU32 keySize, const Bytes &master,
                            ZkU32 flags) {
                ZkIdentityObject *id = nullptr;
                ZkAppIdInfo info{};
                info.commonName = name.c_str();
                info.time = ZkTime{2026, 1, 1, 0, 0, 0};
                info.district = "localtest.qro#1";
                info.application = "fpe";
                info.algorithm = algorithm;
                info.keySize = keySize;
                if (ZkCreateIdentityObject(local.ctx(), ZkIdentityImplBasic, nullptr, &id) != 0 ||
                    ZkSetIdentityParam(id, ZkIdentityParamAppId, &info) != 0) {
                    ++failures;
                    ZkDestroyIdentityObject(&id);
                    return;
                }
                wants.push_back({id, &master, keySize / 8, flags});
            };
            make("shared-card-numbers", 31, 256, fpeMaster, 0);
            make("thread-" + std::to_string(t), 21, 128, aesMaster, 0);
            make("server-only-" + std::to_string(t % 2), 31, 128, fpeMaster,
                 ZK_OBTAIN_KEY_SERVER_ONLY | ZK_OBTAIN_KEY_NO_STORE);
            for (int round = 0; round < kRounds; ++round) {
                for (const Want &want : wants) {
                    ZkKeyObject *key = nullptr;
                    if (ZkCreateKeyObject(local.ctx(), ZkKeyImplDefault, nullptr, &key) != 0) {
                        ++failures;
                        continue;
                    }
                    const int status = ZkObtainSymmetricKey(want.id, nullptr, want.flags, coders.data(),
                                                            ZkU32(coders.size()), nullptr, storage, transport.t, key);
                    ZkItem *bytes = nullptr;
                    if (status != 0 ||
                        ZkGetKeyParam(key, ZkKeyParamSymmetricData, reinterpret_cast<void **>(&bytes)) != 0 ||
                        Bytes(bytes->data, bytes->data + bytes->len) != expectedKey(*want.master, want.id, want.length))
                        ++failures;
                    else
                        ++obtained;
                    ZkDestroyKeyObject(&key);
                }
            }
            for (Want &want : wants)
                ZkDestroyIdentityObject(&want.id);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(obtained.load(), kThreads * kRounds * 3);
    ZkDestroyStorageCtx(&storage);
}

} // namespace
