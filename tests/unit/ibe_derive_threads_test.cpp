// Derivation from several threads at once through two master-secret
// objects of one district (one set from the secret, one its clone): every
// BF key equals the model's, every BB1 and BBX key decrypts, and nothing
// the threads share is changed by a derivation (run under ThreadSanitizer
// in the threads stage).
#include <atomic>
#include <thread>

#include "support/data_file.h"
#include "unit/ibe_derive_support.h"

using namespace ibederive;

namespace {

constexpr int kThreads = 8;

Params cloneOf(ZkParameterObject *params) {
    ZkObject *made = nullptr;
    if (ZkCloneObject(params, &made) != 0)
        throw std::runtime_error("clone");
    return Params(static_cast<ZkParameterObject *>(made));
}

// The model's BF keys of the district's identities.
std::vector<std::pair<Bytes, Bytes>> bfModelKeys(const std::string &curve) {
    std::vector<std::pair<Bytes, Bytes>> out;
    for (const auto &line : qbr::test::readDataFile("tate/bf_keys.txt")) {
        const auto &f = line.fields;
        if (f[0] != curve || f[1] == "-")
            continue;
        const Bytes compressed = hexBytes(f[5]);
        out.emplace_back(hexBytes(f[1]), join({slice(compressed, 1, compressed.size() - 1), hexBytes(f[4])}));
    }
    return out;
}

TEST(IbeDeriveThreads, TwoMasterObjectsOfOneDistrict) {
    Env env;
    const BfDistrict bf = bfDistrict("p512q160");
    const BbDistrict bb = bbDistrict("p512q160");
    const BbxDistrict &bbx = bbxDistrict(2048);
    Params bfA = bfMaster(env, bf);
    Params bfB = cloneOf(bfA.get());
    Params bbA = bbMaster(env, bb, ZkParameterParamBBMasterSecretNoCheck);
    Params bbB = bbMaster(env, bb);
    Params bbxA = bbxMaster(env, bbx);
    Params bbxB = cloneOf(bbxA.get());
    const auto expected = bfModelKeys("p512q160");
    ASSERT_GE(expected.size(), 3u);

    std::atomic<int> failures{0};
    std::vector<std::vector<Bytes>> bbKeys(kThreads), bbxKeys(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            qyt::FreshRandom random(env.ctx());
            ZkBBXAlgorithmInfo digests = allDigests();
            ZkParameterObject *bfParams = (i % 2 == 0 ? bfA : bfB).get();
            ZkParameterObject *bbParams = (i % 2 == 0 ? bbA : bbB).get();
            ZkParameterObject *bbxParams = (i % 2 == 0 ? bbxA : bbxB).get();
            for (int round = 0; round < 4; ++round) {
                const auto &want = expected[static_cast<std::size_t>(i + round) % expected.size()];
                Bytes key;
                if (deriveData(ZkIBEKeyDeriveImplBfType1, nullptr, bfParams, nullptr, want.first, &key) != 0 ||
                    key != want.second)
                    ++failures;
                // The checked Impl on an object set unchecked: the first
                // derivations check the secret, all at once.
                if (deriveData(ZkIBEKeyDeriveImplBbType1, nullptr, bbParams, random.get(), kAlice, &key) != 0)
                    ++failures;
                else
                    bbKeys[static_cast<std::size_t>(i)].push_back(key);
                if (round < 2) {
                    if (deriveData(ZkIBEKeyDeriveImplBbx, &digests, bbxParams, random.get(), kAlice, &key) != 0)
                        ++failures;
                    else
                        bbxKeys[static_cast<std::size_t>(i)].push_back(key);
                }
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0) << env.trail();

    // Each BB1 and BBX key the threads derived opens a message to Alice.
    qyt::FreshRandom random(env.ctx());
    ZkBBXAlgorithmInfo digests = allDigests();
    struct Run {
        ZkAlgorithmImpl cipher;
        void *info;
        ZkKeyParam pub, priv;
        Params params;
        std::vector<std::vector<Bytes>> *keys;
    } runs[] = {{ZkAlgorithmImplBBType1IBE, nullptr, ZkKeyParamBBType1IBEPublic, ZkKeyParamBBType1IBEPrivate,
                 bbPublic(env, bb), &bbKeys},
                {ZkAlgorithmImplBBX, &digests, ZkKeyParamBBXPublic, ZkKeyParamBBXPrivate, bbxPublic(env, bbx),
                 &bbxKeys}};
    const Bytes message = hexBytes("00112233445566778899aabbccddeeff");
    for (Run &run : runs) {
        ZkAlgorithmObject *made = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(env.ctx(), run.cipher, run.info, &made), 0);
        Alg alg(made);
        Key pub = newKey(env);
        ZkIBEPublicKeyInfo pubInfo{run.params.get(), item(kAlice)};
        ASSERT_EQ(ZkSetKeyParam(pub.get(), run.pub, &pubInfo), 0);
        int opened = 0;
        for (const auto &perThread : *run.keys) {
            for (const Bytes &octets : perThread) {
                const std::size_t w = octets.size() / 4;
                Key key = newKey(env);
                const Bytes x1 = slice(octets, 0, w), y1 = slice(octets, w, w), x2 = slice(octets, 2 * w, w),
                            y2 = slice(octets, 3 * w, w);
                ZkIBEPrivateKeyInfo info{run.params.get(), item(kAlice), ZkECPointInfo{0, item(x1), item(y1)},
                                         ZkECPointInfo{0, item(x2), item(y2)}};
                ASSERT_EQ(ZkSetKeyParam(key.get(), run.priv, &info), 0) << env.trail();
                ASSERT_EQ(ZkEncryptInit(alg.get(), pub.get()), 0);
                ZkU32 needed = 0;
                ASSERT_EQ(ZkEncryptFinal(alg.get(), random.get(), message.data(), u32(message.size()), nullptr, 0,
                                         &needed),
                          ZK_ERROR_BUFFER_TOO_SMALL);
                Bytes ct(needed), pt(needed);
                ASSERT_EQ(ZkEncryptFinal(alg.get(), random.get(), message.data(), u32(message.size()), ct.data(),
                                         needed, &needed),
                          0);
                ASSERT_EQ(ZkDecryptInit(alg.get(), key.get()), 0);
                ZkU32 written = 0;
                ASSERT_EQ(ZkDecryptFinal(alg.get(), nullptr, ct.data(), u32(ct.size()), pt.data(), u32(pt.size()),
                                         &written),
                          0);
                pt.resize(written);
                EXPECT_EQ(pt, message);
                ++opened;
            }
        }
        EXPECT_GE(opened, kThreads * 2);
    }
}

} // namespace
