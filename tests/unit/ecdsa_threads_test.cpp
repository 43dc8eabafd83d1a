// ecdsa_threads_test.cpp - threads signing and verifying on one library
// context: one multiple-precision context, one random object and the same
// public keys for all, private keys and algorithm objects per thread.  Runs
// under ThreadSanitizer with the other suites labelled threads.
#include <atomic>
#include <thread>

#include "unit/ecdsa_support.h"

namespace {

using namespace ecdsat;

// One curve's key: size is the curve selector compared with ZK_ECDSA_P192 and the like, not a byte
// count; d is the private scalar, qx and qy the public point.
struct TestKey {
    int size;
    Bytes d, qx, qy;
};

std::vector<TestKey> testKeys() {
    std::vector<TestKey> out;
    for (const auto &line : qbr::test::readDataFile("ecdsa/rfc6979_a2.txt"))
        if (line.fields[0] == "key")
            out.push_back({std::stoi(line.fields[1]), hex(line.fields[2]), hex(line.fields[3]), hex(line.fields[4])});
    return out;
}

TEST(EcdsaThreads, SignAndVerifyOnOneContext) {
    Lib lib;
    const auto keys = testKeys();
    std::vector<Key> shared;
    for (const auto &k : keys) {
        shared.push_back(newKey(lib));
        // Public keys are set before the first thread starts and the vector does not change
        // afterwards, so workers index it without a lock.
        ASSERT_EQ(setPublic(shared.back().get(), k.size, {k.qx, k.qy}), 0);
    }
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(lib.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; everything else is a
        // reference to a local of the test.
        threads.emplace_back([&, t] {
            // Threads share keys round robin: with three keys, threads 0, 3 and 6 take key 0.
            const size_t which = size_t(t) % keys.size();
            const TestKey &k = keys[which];
            Key priv = newKey(lib);
            if (setPrivate(priv.get(), k.size, k.d) != 0) {
                ++failures;
                return;
            }
            Alg signer = newSigner(lib, ZK_SIGNATURE_FORM_DER);
            Alg verifier = newSigner(lib, ZK_SIGNATURE_FORM_DER);
            const ZkU32 kind = k.size == ZK_ECDSA_P192 ? 1 : k.size == ZK_ECDSA_P224 ? 224 : 256;
            for (int round = 0; round < kRounds; ++round) {
                // Rounds stay below 16, so each thread and round gets its own fill byte; the
                // largest is 7 * 16 + 5 = 117.
                Bytes digest(kind == 1 ? 20 : kind == 224 ? 28 : 32, static_cast<unsigned char>(t * 16 + round));
                // Room for the longest DER signature with 256-bit r and s: 2 + 2 * (2 + 33) = 72
                // bytes.
                Bytes sig(72);
                ZkU32 length = 0;
                if (ZkSign(signer.get(), priv.get(), random, kind, digest.data(), ZkU32(digest.size()), sig.data(),
                           ZkU32(sig.size()), &length) != 0) {
                    ++failures;
                    continue;
                }
                int ok = 0;
                if (ZkVerifySignature(verifier.get(), shared[which].get(), nullptr, kind, digest.data(),
                                      ZkU32(digest.size()), sig.data(), length, &ok) != 0 ||
                    ok != 1)
                    ++failures;
                // With one bit flipped the call must still return 0 but set ok to 0; a stale 1
                // from the check above counts as a failure.
                digest[0] ^= 1;
                if (ZkVerifySignature(verifier.get(), shared[which].get(), nullptr, kind, digest.data(),
                                      ZkU32(digest.size()), sig.data(), length, &ok) != 0 ||
                    ok != 0)
                    ++failures;
            }
            // And a key pair made on the same context.
            Key pub = newKey(lib), made = newKey(lib);
            std::int32_t word = k.size;
            if (ZkGenerateKeyPair(ZkKeyPairGenECDSA, &word, random, pub.get(), made.get()) != 0)
                ++failures;
        });
    }
    // Joining comes before the count is read and the random object destroyed, as workers use both.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    ZkDestroyRandomObject(&random);
}

} // namespace
