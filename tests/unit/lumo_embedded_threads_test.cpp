// Eight threads on one embedded-API context, each with its own protection
// and access objects, beside one-call protections of the Lumo API: a
// bounded soak of round trips whose results must all invert and agree with
// the one-call form (zero mismatches).  Runs under ThreadSanitizer with the
// other threads suites.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumo_support.h"
#include "quiblumo/qj_api.h"

namespace lumo_embedded_threads_test {
namespace {

using qbr::test::lumo::localTestDir;

// Drives one shared library context from eight workers to check that sixteen-digit values survive
// protection and access, and that sampled ciphertexts equal those of the one-call form. The test
// creates the context, starts the workers, joins them, and only then reads the tally and destroys
// the context, since each worker uses the context through a plain pointer. The workers share that
// context and the atomic counters; objects, buffers and random generators belong to one thread.
const std::string kPolicy = std::string(QBR_TEST_DATA_DIR) + "/lumo/embedded_policy.xml";
constexpr char kSecret[] = "embedded-secret";
constexpr char kIdentity[] = "alice::localtest.qro#1";
constexpr int kThreads = 8;
constexpr int kRounds = 500;

// A failed object call leaves its round out of roundTrips, but a failed or differing one-call
// protection does not, so the three counts have to be checked together.
struct Tally {
    std::atomic<int> roundTrips{0};
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
};

// Sets exactly one of protect and access, and turns a nonzero status into null, which the caller
// has to test for.
QxFPEObject *makeObject(QjLibCtx *ctx, const char *format, bool protect) {
    QjFPEParams_v1 p = QjFPEParamsDefaults_v1;
    p.protect = protect ? 1 : 0;
    p.access = protect ? 0 : 1;
    p.format = format;
    p.identity = kIdentity;
    p.sharedSecret = kSecret;
    QxFPEObject *fpe = nullptr;
    return QjCreateFPE(ctx, &p, &fpe) == 0 ? fpe : nullptr;
}

void worker(QjLibCtx *ctx, int index, Tally &tally) {
    // Half the threads use the card format, half letters and numbers.
    const char *format = index % 2 == 0 ? "pre4FormatType=cc@" : "pre4FormatType=lettersnumbers@";
    const char *name = index % 2 == 0 ? "cc" : "lettersnumbers";
    QxFPEObject *protector = makeObject(ctx, format, true);
    QxFPEObject *accessor = makeObject(ctx, format, false);
    if (protector == nullptr || accessor == nullptr) {
        tally.failures.fetch_add(1);
        // One object may exist although the other could not be made, so both are handed back
        // before leaving.
        QjDestroyFPE(&protector);
        QjDestroyFPE(&accessor);
        return;
    }
    // The seeds 1000 to 1007 give the threads different values that repeat on every run.
    std::mt19937 random(1000u + static_cast<unsigned>(index));
    std::uniform_int_distribution<int> digit(0, 9);
    for (int round = 0; round < kRounds; ++round) {
        std::string plain(16, '0');
        for (char &c : plain)
            c = static_cast<char>('0' + digit(random));
        unsigned char cipher[32] = {};
        unsigned char back[32] = {};
        QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
        p.plaintext = reinterpret_cast<const unsigned char *>(plain.data());
        p.plaintextLen = 16;
        p.ciphertext = cipher;
        p.ciphertextBufferSize = sizeof cipher;
        QjAccessParams_v1 a = QjAccessParamsDefaults_v1;
        a.ciphertext = cipher;
        a.plaintext = back;
        a.plaintextBufferSize = sizeof back;
        if (QjProtect(protector, &p) != 0) {
            tally.failures.fetch_add(1);
            continue;
        }
        // The ciphertext length is known only once QjProtect has set it, so this field cannot be
        // filled with the others above.
        a.ciphertextLen = p.ciphertextLen;
        if (QjAccess(accessor, &a) != 0) {
            tally.failures.fetch_add(1);
            continue;
        }
        if (std::string(reinterpret_cast<char *>(back), a.plaintextLen) != plain)
            tally.mismatches.fetch_add(1);
        // Rounds 0, 10 and so on up to 490 give 50 comparisons per thread; they hold only because
        // the same identity, format, secret and plaintext must give the same ciphertext both ways.
        if (round % 10 == 0) {
            char one[32] = {};
            ZkU32 oneLength = 0;
            if (QxFPEProtect(ctx, kIdentity, name, nullptr, AUTH_METHOD_SHARED_SECRET, kSecret, plain.c_str(), one,
                             sizeof one, &oneLength) != 0)
                tally.failures.fetch_add(1);
            else if (std::string(one, oneLength) != std::string(reinterpret_cast<char *>(cipher), p.ciphertextLen))
                tally.mismatches.fetch_add(1);
        }
        tally.roundTrips.fetch_add(1);
    }
    QjDestroyFPE(&protector);
    QjDestroyFPE(&accessor);
}

TEST(LumoEmbeddedThreads, EightThreadsOwnObjectsOneContext) {
    ASSERT_FALSE(localTestDir().empty());
    QjLibCtx *ctx = nullptr;
    ASSERT_EQ(QxCreateLibCtx(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_NO_STORAGE | LIB_CTX_FILE_POLICY |
                                 LIB_CTX_KEEP_ON_ERROR,
                             CHARACTER_SET_ASCII, kPolicy.c_str(), nullptr, nullptr, nullptr, &ctx),
              0);
    Tally tally;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(worker, ctx, i, std::ref(tally));
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(tally.failures.load(), 0);
    EXPECT_EQ(tally.mismatches.load(), 0);
    // 8 * 500 = 4000; a worker that returned early would leave 500 missing here.
    EXPECT_EQ(tally.roundTrips.load(), kThreads * kRounds);
    EXPECT_EQ(QjDestroyLibCtx(&ctx), 0);
}

} // namespace
} // namespace lumo_embedded_threads_test
