// Eight threads pairing through one BF context: every product takes its
// precomputations from the shared cache (lookups, additions, trims of the
// list beyond sixteen nodes, releases of copies) while reading one curve.
// Run under ThreadSanitizer by the threads stage.
#include <atomic>
#include <thread>

#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xec/xec_tatecache.h"
#include "unit/qytk_test_support.h"

namespace qytk_threads_test { // file-local names, distinct in a unity build
using namespace qyt;

namespace {
// Names that another file of a unity batch may bring in from a namespace
// of the same names: these are ours.
using qyt::Pt;
using qyt::Z;

TEST(QytkThreads, EightThreadsShareOnePrecomputationCache) {
    Bf b;
    Curves curves(b);
    ec1 e = curves["q1021"];
    // 24 first points (more than the sixteen the cache keeps) and one B.
    std::vector<Pt> points;
    for (std::uint32_t y = 2; points.size() < 25; ++y) {
        Pt P = newPt(b);
        Z zy = newZ(b);
        qxm_zSetUI(zy.get(), y);
        if (ec1MapToPoint(P.get(), zy.get(), e) != 0)
            continue;
        bool seen = false;
        for (const Pt &Q : points)
            seen = seen || pt1IsEqual(Q.get(), P.get());
        if (!seen)
            points.push_back(std::move(P));
    }
    Pt extra = std::move(points.back()); // added alone after the threads
    points.pop_back();
    Pt B = newPt(b);
    ec1Distort(B.get(), points[0].get(), e);
    // The single pairings, computed before the threads start.
    std::vector<std::string> single;
    for (const Pt &A : points) {
        F2 v = newF2(b);
        ASSERT_EQ(ec1TatePairing(v.get(), A.get(), B.get(), e, nullptr, 0, nullptr), 0);
        single.push_back(tokOf(v.get()));
    }
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            F2 out = newF2(b), want = newF2(b), other = newF2(b);
            for (int i = 0; i < 60; ++i) {
                const std::size_t i1 = static_cast<std::size_t>((t * 7 + i * 5) % 24);
                const std::size_t i2 = static_cast<std::size_t>((t * 3 + i * 11 + 1) % 24);
                if (ec1MultiTatePairing(out.get(), points[i1].get(), B.get(), points[i2].get(), B.get(), e, nullptr,
                                        0, nullptr) != 0) {
                    ++failures;
                    continue;
                }
                setF2(want.get(), single[i1]);
                setF2(other.get(), single[i2]);
                fp2Mul(want.get(), want.get(), other.get(), e->p);
                if (!fp2IsEqual(out.get(), want.get()))
                    ++mismatches;
                // A copy held across another thread's trims.
                ec1TatePrecomp held{};
                if (ec1TateSolinasDoPrecomp(&held, points[(i1 + 12) % 24].get(), e) != 0) {
                    ++failures;
                    continue;
                }
                if (!pt1IsEqual(held.doublings[0], points[(i1 + 12) % 24].get()))
                    ++mismatches;
                ec1DestroyTateSolinasPrecomp(&held);
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    // Two threads that miss the cache for one point at once both add a node,
    // and nodes beyond the sixteenth stay while a copy is live when another
    // addition trims: at most sixteen plus the three copies each thread holds.
    EXPECT_LE(CorxCountPrecomps(b.bf()), 16 + 8 * 3);
    EXPECT_GE(CorxCountPrecomps(b.bf()), 16);
    // With every copy released, the next addition trims back to sixteen.
    ec1TatePrecomp last{};
    ASSERT_EQ(ec1TateSolinasDoPrecomp(&last, extra.get(), e), 0);
    ec1DestroyTateSolinasPrecomp(&last);
    EXPECT_EQ(CorxCountPrecomps(b.bf()), 16);
}

} // namespace
} // namespace qytk_threads_test
