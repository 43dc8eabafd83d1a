// dsa_threads_test.cpp - threads signing and verifying at once on one
// library context, with shared keys and a shared random object (run under
// ThreadSanitizer with the other threads suites).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dsa_support.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace {

using namespace dsatest;

// Four threads sign and verify at once through one library context, one private key, one public
// key and one auto-seeded random object, while each thread keeps its own algorithm object, digest
// and signature buffer. The main thread builds the shared objects first and destroys them after
// joining. Threads report through an atomic counter, which is checked once at the end. The item
// helper wraps a byte vector without copying it, so the vector must outlive the item.
ZkItem item(const Bytes &b) { return ZkItem{const_cast<unsigned char *>(b.data()), static_cast<ZkU32>(b.size())}; }

TEST(DsaThreads, SignAndVerifyOnOneContext) {
    qbr::test::TestContext tc;
    MpCtx mp(tc.ctx());
    const auto lines = qbr::test::readDataFile("dsa/rfc6979_dsa.txt");
    const auto &f = lines[0].fields;
    const Bytes p = hexBytes(f[2]), q = hexBytes(f[3]), g = hexBytes(f[4]), x = hexBytes(f[5]);
    ZkKeyObject *pri = nullptr, *pub = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &pri), 0);
    // The fourth item, the public value, is left empty; the public info read back from this key
    // then sets up the verifying key.
    ZkDSAPrivateKeyInfo info{item(p), item(q), item(g), {nullptr, 0}, item(x)};
    ASSERT_EQ(ZkSetKeyParam(pri, ZkKeyParamDSAPrivate, &info), 0);
    ZkDSAPublicKeyInfo *pubInfo = nullptr;
    ASSERT_EQ(ZkGetKeyParam(pri, ZkKeyParamDSAPublic, reinterpret_cast<void **>(&pubInfo)), 0);
    ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &pub), 0);
    ASSERT_EQ(ZkSetKeyParam(pub, ZkKeyParamDSAPublic, pubInfo), 0);
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(tc.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);

    constexpr int kThreads = 4;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable t is copied because it changes while threads run; the rest is held by
        // reference and stays alive until the join.
        threads.emplace_back([&, t] {
            ZkSignatureForm form = (t & 1) != 0 ? ZK_SIGNATURE_FORM_RAW : ZK_SIGNATURE_FORM_DER;
            ZkAlgorithmObject *object = nullptr;
            if (ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplDSASignVerify, &form, &object) != 0) {
                ++failures;
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                // Each round of each thread gets its own fill byte, as i stays below 31: thread 1
                // starts at 31, thread 0 ends at 14.
                Bytes digest(20, static_cast<unsigned char>(t * 31 + i));
                Bytes sig(48);
                ZkU32 len = 0;
                int verified = 0;
                if (ZkSign(object, pri, random, ZK_DIGEST_ID_SHA1, digest.data(), 20, sig.data(), 48, &len) != 0 ||
                    ZkVerifySignature(object, pub, nullptr, ZK_DIGEST_ID_SHA1, digest.data(), 20, sig.data(), len,
                                      &verified) != 0 ||
                    verified != 1)
                    ++failures;
                // A changed digest must give status 0 with verified reset to 0: a mismatch is a
                // result, not an error.
                digest[0] ^= 1;
                if (ZkVerifySignature(object, pub, nullptr, ZK_DIGEST_ID_SHA1, digest.data(), 20, sig.data(), len,
                                      &verified) != 0 ||
                    verified != 0)
                    ++failures;
            }
            ZkDestroyAlgorithmObject(&object);
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    ZkDestroyRandomObject(&random);
    ZkDestroyKeyObject(&pub);
    ZkDestroyKeyObject(&pri);
}

} // namespace
