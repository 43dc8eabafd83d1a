// Eight threads on one Lumo context, each with its own AES protection and
// access objects driven through QjProtect and QjAccess, beside one-call
// protections and accesses of the same context: every message must read
// back, and the one-call form must give the object's message for the same
// algorithm and vector (zero mismatches).  The keys come from the local
// test transport into one memory store that all threads share.  Runs
// under ThreadSanitizer with the other threads suites.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumo_support.h"
#include "quiblumo/qj_api.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/zk_transport.h"

namespace lumo_aes_threads_test {
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::lumo::localTestDir;

const std::string kPolicy = std::string(QBR_TEST_DATA_DIR) + "/lumo_aes/policy.xml";
constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "unused-by-the-local-transport";
constexpr int kThreads = 8;
// Eight threads of 120 rounds make 960 round trips. The one-call forms join in every eighth round,
// 15 times a thread.
constexpr int kRounds = 120;

// One instance is shared by reference between the threads, so the counters are atomic. The workers
// record results here and the main thread makes the assertions after the join. A round that hits a
// QjProtect or QjAccess failure is left out of roundTrips, while one with a mismatch still counts
// there.
struct Tally {
    std::atomic<int> roundTrips{0};
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
};

void worker(QjLibCtx *ctx, int index, Tally &tally) {
    // Even threads CBC, odd threads EMES, each with a vector of its own;
    // two identities shared by all threads.
    const ZkU32 algorithm = index % 2 == 0 ? QX_IBSE_AES_CBC : QX_IBSE_AES_EMES;
    // Threads 0, 1, 4 and 5 use alice, the others bob. Each identity is therefore used with both
    // algorithms at once, for example alice with CBC on thread 0 and EMES on thread 1.
    const std::string identity = index % 4 < 2 ? "alice" : "bob";
    Bytes iv(16);
    // The vectors differ in every byte: thread 1 gets 16 to 31, thread 7 gets 112 to 127, all
    // within an unsigned char.
    for (std::size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<unsigned char>(index * 16 + i);
    QxAESObject *protector = nullptr;
    QxAESObject *accessor = nullptr;
    // The accessor is built with a null vector, and QjAccess later receives just the ciphertext,
    // so the message itself has to carry what is needed to read it.
    if (QxBuildAESObject(ctx, identity.c_str(), kMethod, kSecret, algorithm, iv.data(), QX_AES_MODE_PROTECT,
                         &protector) != 0 ||
        QxBuildAESObject(ctx, identity.c_str(), kMethod, kSecret, algorithm, nullptr, QX_AES_MODE_ACCESS,
                         &accessor) != 0) {
        // When the first build fails the second is not attempted and accessor is still null; both
        // destroy calls run in either case.
        tally.failures.fetch_add(1);
        QxDestroyAESObject(&protector);
        QxDestroyAESObject(&accessor);
        return;
    }
    // A fixed seed per thread gives the same lengths and bytes on every run, whatever the
    // scheduling.
    std::mt19937 random(2000u + static_cast<unsigned>(index));
    for (int round = 0; round < kRounds; ++round) {
        // Lengths run from 1 to 200, so messages shorter than an AES block, whole multiples of 16
        // and odd tails all occur, but no empty one.
        Bytes plain(1 + random() % 200);
        for (unsigned char &b : plain)
            b = static_cast<unsigned char>(random());
        // The 600 spare bytes leave room for what protection adds to the plaintext; the buffer for
        // reading back has one AES block to spare.
        Bytes cipher(plain.size() + 600);
        Bytes back(plain.size() + 16);
        QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
        p.plaintext = plain.data();
        p.plaintextLen = ZkU32(plain.size());
        p.ciphertext = cipher.data();
        p.ciphertextBufferSize = ZkU32(cipher.size());
        if (QjProtect(protector, &p) != 0) {
            tally.failures.fetch_add(1);
            continue;
        }
        // The call replaces the buffer size with the real message length. Without this trim the
        // unused tail would be passed to QjAccess and spoil the comparison with the one-call
        // message.
        cipher.resize(p.ciphertextLen);
        QjAccessParams_v1 a = QjAccessParamsDefaults_v1;
        a.ciphertext = cipher.data();
        a.ciphertextLen = ZkU32(cipher.size());
        a.plaintext = back.data();
        a.plaintextBufferSize = ZkU32(back.size());
        if (QjAccess(accessor, &a) != 0) {
            tally.failures.fetch_add(1);
            continue;
        }
        // Comparing vectors checks the length as well as the bytes.
        if (Bytes(back.begin(), back.begin() + a.plaintextLen) != plain)
            tally.mismatches.fetch_add(1);
        // Rounds 0, 8 and so on up to 112.
        if (round % 8 == 0) {
            Bytes one(plain.size() + 600);
            ZkU32 oneLength = 0;
            // Equal messages here also show that the object starts from its given vector for each
            // message: by round 8 it has already protected eight others.
            if (QxAESProtect(ctx, identity.c_str(), kMethod, kSecret, algorithm, iv.data(), plain.data(),
                             ZkU32(plain.size()), one.data(), ZkU32(one.size()), &oneLength) != 0) {
                tally.failures.fetch_add(1);
            } else if (Bytes(one.begin(), one.begin() + oneLength) != cipher) {
                tally.mismatches.fetch_add(1);
            }
            Bytes read(cipher.size());
            ZkU32 readLength = 0;
            if (QxAESAccess(ctx, identity.c_str(), kMethod, kSecret, algorithm, cipher.data(), ZkU32(cipher.size()),
                            read.data(), ZkU32(read.size()), &readLength) != 0)
                tally.failures.fetch_add(1);
            else if (Bytes(read.begin(), read.begin() + readLength) != plain)
                tally.mismatches.fetch_add(1);
        }
        tally.roundTrips.fetch_add(1);
    }
    QxDestroyAESObject(&protector);
    QxDestroyAESObject(&accessor);
}

TEST(LumoAesThreads, EightThreadsOwnObjectsOneContext) {
    ASSERT_FALSE(localTestDir().empty());
    QjLibCtx *ctx = nullptr;
    ASSERT_EQ(QxCreateLibCtx(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY,
                             CHARACTER_SET_ASCII, kPolicy.c_str(), nullptr, nullptr, nullptr, &ctx),
              0);
    // The credentials go on the context's own transport before any thread starts, so the workers
    // find them in place and no thread writes them.
    void *own = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(QxGetZkLibCtx(ctx), ZkLibCtxParamTransportCtx, &own), 0);
    ZkUserPassInfo credentials{"lumo", "local test"};
    ASSERT_EQ(ZkSetTransportParam(static_cast<ZkTransportCtx *>(own), ZkTransportParamUserPass, &credentials), 0);
    Tally tally;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(worker, ctx, i, std::ref(tally));
    // All workers must finish before the tally is judged and before the context they use is
    // destroyed.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(tally.failures.load(), 0) << qj_GetErrorDetails(ctx);
    EXPECT_EQ(tally.mismatches.load(), 0);
    EXPECT_EQ(tally.roundTrips.load(), kThreads * kRounds);
    EXPECT_EQ(QxDestroyLibCtx(&ctx), 0);
}

} // namespace
} // namespace lumo_aes_threads_test
