// Algorithm objects of one library context run on many threads at once, each
// thread with objects of its own: results stay those of one thread alone,
// and objects come and go while the others work.  Run under ThreadSanitizer
// too (label threads).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "support/test_context.h"
#include "toys/toy_cipher.h"
#include "toys/toy_digest.h"
#include "toys/toy_encoder.h"
#include "toys/toy_support.h"

namespace algorithm_threads_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::TestContext;
using namespace qbr::toy;

// Thread t starts t * 7 messages into the expected table. With 8 threads the starts are 0 to 49,
// all different and all below kRounds, so threads at the same round work on different messages.
constexpr int kThreads = 8;
constexpr int kRounds = 60;

// The bytes depend only on length and seed, so each thread rebuilds its input instead of sharing
// it. The cast keeps the low eight bits: seed 9 at i = 2 gives 289, stored as 33.
Bytes message(std::size_t length, unsigned seed) {
    Bytes out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(seed * 31 + i * 5);
    return out;
}

using Driver = int (*)(ZkAlgorithmObject *, ZkRandomObject *, const unsigned char *, ZkU32, unsigned char *, ZkU32,
                       ZkU32 *);

// Runs input through Updates of random sizes and a Final; false on any
// failure.
bool stream(ZkAlgorithmObject *object, Driver update, Driver final, const Bytes &input, std::mt19937 &random,
            Bytes &out) {
    out.clear();
    // Each call writes from the front, and its bytes move to out before the next call. The 64
    // spare bytes give Final room even when the input is empty.
    Bytes buffer(input.size() + 64);
    std::size_t at = 0;
    while (at < input.size()) {
        // Pieces are 0 to 39 bytes, so empty Updates occur too. The minimum cuts the last piece:
        // with 5 bytes left, a draw of 23 gives 5.
        const std::size_t size = std::min<std::size_t>(random() % 40, input.size() - at);
        ZkU32 written = 0;
        if (update(object, nullptr, input.data() + at, static_cast<ZkU32>(size), buffer.data(),
                   static_cast<ZkU32>(buffer.size()), &written) != 0)
            return false;
        out.insert(out.end(), buffer.begin(), buffer.begin() + written);
        at += size;
    }
    ZkU32 written = 0;
    // Final gets no input of its own; it only brings out what the object still held back.
    if (final(object, nullptr, nullptr, 0, buffer.data(), static_cast<ZkU32>(buffer.size()), &written) != 0)
        return false;
    out.insert(out.end(), buffer.begin(), buffer.begin() + written);
    return true;
}

struct Expected {
    Bytes plain;
    Bytes cipher;
    Bytes digest;
    Bytes mac;
    Bytes base64;
};

// The same key and IV everywhere make the results depend on the message alone, so threads can be
// compared.
const Bytes kKey(16, 0x42);
const Bytes kIv(16, 0x24);

// What one thread computes for message number n, on its own objects.
struct Worker {
    explicit Worker(ZkLibCtx *ctx)
        : cipher(makeAlgorithm(ctx, toyCipherImpl)), digest(makeAlgorithm(ctx, toyDigestImpl)),
          mac(makeAlgorithm(ctx, toyMacImpl)), encoder(makeAlgorithm(ctx, toyEncoderImpl)),
          aesKey(makeKey(ctx, toyKeyParamAES, kKey)), macKey(makeKey(ctx, toyKeyParamHMAC, kKey)) {}

    // Stops at the first failing step, which leaves out partly filled; callers use it only after
    // true.
    bool run(const Bytes &plain, std::mt19937 &random, Expected &out) {
        out.plain = plain;
        ZkItem iv{const_cast<unsigned char *>(kIv.data()), 16};
        if (ZkEncryptInit(cipher.get(), aesKey.get()) != 0 ||
            ZkSetAlgorithmParam(cipher.get(), ZkAlgorithmParamVector, &iv) != 0 ||
            !stream(cipher.get(), ZkEncryptUpdate, ZkEncryptFinal, plain, random, out.cipher))
            return false;
        Bytes back;
        // The same cipher object changes direction here and gets the IV again. Decryption draws
        // new piece sizes, so the round trip also shows that the splits do not matter.
        if (ZkDecryptInit(cipher.get(), aesKey.get()) != 0 ||
            ZkSetAlgorithmParam(cipher.get(), ZkAlgorithmParamVector, &iv) != 0 ||
            !stream(cipher.get(), ZkDecryptUpdate, ZkDecryptFinal, out.cipher, random, back) || back != plain)
            return false;
        out.digest.assign(32, 0);
        out.mac.assign(32, 0);
        ZkU32 length = 0;
        // The whole message goes into Final without an Update, unlike the streamed cipher and
        // encoder.
        if (ZkDigestInit(digest.get()) != 0 ||
            ZkDigestFinal(digest.get(), plain.data(), static_cast<ZkU32>(plain.size()), out.digest.data(), 32,
                          &length) != 0)
            return false;
        if (ZkMACInit(mac.get(), macKey.get()) != 0 ||
            ZkMACFinal(mac.get(), plain.data(), static_cast<ZkU32>(plain.size()), out.mac.data(), 32, &length) != 0)
            return false;
        if (ZkEncodeInit(encoder.get()) != 0 ||
            !stream(encoder.get(), ZkEncodeUpdate, ZkEncodeFinal, plain, random, out.base64))
            return false;
        // A refused call records into this thread's error record only.
        return ZkEncryptUpdate(cipher.get(), nullptr, plain.data(), 1, nullptr, 0, &length) ==
               ZK_ERROR_INVALID_CALL_ORDER;
    }

    // Members are destroyed in reverse order, so the keys go before the algorithm objects.
    AlgorithmPtr cipher, digest, mac, encoder;
    KeyPtr aesKey, macKey;
};

// The table is filled before the first thread starts and only read afterwards, so it needs no
// lock.
TEST(AlgorithmThreadsTest, SeparateObjectsInParallel) {
    TestContext context;
    ZkLibCtx *ctx = context.ctx();

    // The answers, worked out on this thread first.
    std::vector<Expected> expected(kRounds);
    {
        // This one worker serves all rounds, so starting again on used objects is covered here,
        // and fresh objects in the threads.
        Worker worker(ctx);
        std::mt19937 random(1);
        for (int n = 0; n < kRounds; ++n)
            ASSERT_TRUE(worker.run(message(static_cast<std::size_t>(n * 7 % 97), n), random, expected[n]));
    }

    // Threads only count; the totals are judged once all have ended.
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(100 + t);
            for (int n = 0; n < kRounds; ++n) {
                // Each round makes the thread's objects anew while the others work.
                Worker worker(ctx);
                // Thread 7 at round 20 takes message 69 % 60 = 9. Over kRounds rounds a thread
                // meets each message once.
                const int index = (n + t * 7) % kRounds;
                Expected got;
                if (!worker.run(message(static_cast<std::size_t>(index * 7 % 97), index), random, got)) {
                    ++failures;
                    continue;
                }
                const Expected &want = expected[index];
                if (got.cipher != want.cipher || got.digest != want.digest || got.mac != want.mac ||
                    got.base64 != want.base64)
                    ++mismatches;
                // The last call in run() was refused, so its status must be at the front of what
                // this thread reads back.
                if (context.lastStatuses().empty() || context.lastStatuses().front() != ZK_ERROR_INVALID_CALL_ORDER)
                    ++failures;
            }
        });
    // Joining comes before the checks and before the locals captured by reference go away.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace algorithm_threads_test
