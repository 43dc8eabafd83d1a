// ibe_bf_threads_test.cpp - BF type-1 identity-based encryption through
// the toolkit objects from several threads: parameter sets and imports
// missing one library context's IBE cache at once, and encryption and
// decryption through a shared parameter object's context while its cache
// entries are exported, imported and deleted.  (The file is in the threads
// executable: ThreadSanitizer runs these; the single-thread cases are in
// ibe_bf_test.cpp.)
#include <atomic>
#include <thread>
#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_object.h"
#include "unit/ibe_bf_support.h"

namespace ibe_bf_threads_test {
namespace {

using namespace qyt;
IBEBF_TEST_NAMES;

// Holds each thread until all have arrived, so that they meet the cache at
// the same moment rather than one after the other as they are started.
class StartGate {
public:
    explicit StartGate(int count) : waiting_(count) {}
    void arriveAndWait() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0)
            std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

// Entry index of the context's cache exported into *out; no assertions, for
// use off the test's thread.
int exportEntry(const Env &env, ZkU32 index, Bytes *out) {
    ZkU32 length = 0;
    if (int status = ZkGetIBECacheElement(env.ctx(), index, nullptr, 0, &length); status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? -1 : status;
    out->assign(length, 0);
    return ZkGetIBECacheElement(env.ctx(), index, out->data(), length, &length);
}

// Parameter sets and imports of one curve missing the cache at once: one
// entry, which every parameter object shares (the later adds use it and
// free their own contexts).
TEST(IbeBf, ConcurrentMissLeavesOneEntry) {
    Bytes el; // what the importing threads bring, from another library context
    {
        Env source;
        Params params = loaded(source, "p512q160");
        el = element(source, 0);
    }
    Env env;
    const Curve c = curveOf("p512q160");
    std::vector<Params> made(6);
    std::vector<int> indices(2, -1);
    StartGate gate(static_cast<int>(made.size() + indices.size()));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (auto &slot : made) {
        threads.emplace_back([&env, &c, &slot, &failures, &gate] {
            slot = newParams(env);
            gate.arriveAndWait();
            if (setParams(slot.get(), c) != 0)
                ++failures;
        });
    }
    for (int &index : indices) {
        threads.emplace_back([&env, &el, &index, &failures, &gate] {
            gate.arriveAndWait();
            if (ZkSetIBECacheElement(env.ctx(), nullptr, el.data(), u32(el.size()), &index) != 0)
                ++failures;
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(env.count(), 1u);
    for (int index : indices)
        EXPECT_EQ(index, 0);
    for (auto &p : made)
        EXPECT_EQ(static_cast<CorxBFParamData *>(p->data)->bf, static_cast<CorxBFParamData *>(made[0]->data)->bf);
    EXPECT_EQ(element(env, 0), el);
    // Released by every object, the one entry goes.
    made.clear();
    EXPECT_EQ(ZkDeleteIBECacheElement(env.ctx(), 0), 0);
    EXPECT_EQ(env.count(), 0u);
}

// Eight threads encrypt and decrypt through one parameter object's context
// while others export its entry and import, export and delete another.
TEST(IbeBf, SharedContextUnderThreads) {
    Env env;
    Params params = loaded(env, "p512q160");
    Key pub = publicKey(env, params.get(), kAlice);
    Key pri = privateKey(env, params.get(), "p512q160", kAlice);
    const Bytes el = element(env, 0);
    // The entry of -P (another reference), which no object holds.
    Bytes other;
    {
        Params m = newParams(env);
        ASSERT_EQ(ibebf::setMinusP(m.get(), env, "p512q160"), 0) << env.trail();
        ASSERT_EQ(env.count(), 2u);
        other = element(env, 1);
        m.reset();
        ASSERT_EQ(ZkDeleteIBECacheElement(env.ctx(), 1), 0);
    }
    constexpr int kWorkers = 8;
    constexpr int kRounds = 3;
    StartGate gate(kWorkers + 2);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; ++t) {
        threads.emplace_back([&, t] {
            Alg alg = cipher(env, t % 2 == 1);
            FreshRandom random(env.ctx());
            gate.arriveAndWait();
            failures += ibecipher::roundTripFailures(alg.get(), pub.get(), pri.get(), random.get(), t, kRounds, decrypt);
        });
    }
    // The entry in use exports the same bytes all along and cannot go.
    threads.emplace_back([&] {
        gate.arriveAndWait();
        for (int i = 0; i < 2 * kRounds; ++i) {
            Bytes out;
            if (exportEntry(env, 0, &out) != 0 || out != el)
                ++failures;
            if (ZkDeleteIBECacheElement(env.ctx(), 0) != ZK_ERROR_INVALID_DELETE)
                ++failures;
        }
    });
    // The other one comes and goes behind it; importing the first again
    // finds it.
    threads.emplace_back([&] {
        gate.arriveAndWait();
        for (int i = 0; i < kRounds; ++i) {
            int index = -1;
            Bytes out;
            if (ZkSetIBECacheElement(env.ctx(), nullptr, other.data(), u32(other.size()), &index) != 0 ||
                index != 1 || exportEntry(env, 1, &out) != 0 || out != other ||
                ZkDeleteIBECacheElement(env.ctx(), 1) != 0)
                ++failures;
            index = -1;
            if (ZkSetIBECacheElement(env.ctx(), nullptr, el.data(), u32(el.size()), &index) != 0 || index != 0)
                ++failures;
        }
    });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(env.count(), 1u);
    EXPECT_EQ(element(env, 0), el);
}

} // namespace
} // namespace ibe_bf_threads_test
