// zqtk_pairing_threads_test.cpp - each pairing parameter set, created in one
// thread and handed at once to eight, computes pairings and products that
// equal the single-thread values (run under ThreadSanitizer in the threads
// stage).
#include <thread>

#include "unit/zqtk_pairing_support.h"

namespace zqtk_pairing_threads_test { // file-local names, distinct in a unity build
namespace {

using namespace zqt;

class ZqPairingThreads : public testing::TestWithParam<SetSpec> {};

TEST_P(ZqPairingThreads, OneSetSharedByEightThreads) {
    Arith ar;
    constexpr int kThreads = 8;
    std::vector<int> status(kThreads, -1);
    std::vector<std::string> single(kThreads), prod(kThreads);
    ZQPairing *shared = nullptr;
    // created in a thread of its own, then used at once by all
    std::thread maker([&] { ASSERT_EQ(GetParam().create(ar.mp(), &shared), 0); });
    maker.join();
    ASSERT_NE(shared, nullptr);
    auto hexOf = [&](const ZQFieldElement *e) {
        std::vector<Bn> c;
        flatten(e, ar, c);
        std::string s;
        for (auto &b : c)
            s += hex(b.get()) + ",";
        return s;
    };
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                try {
                    Pt P(shared->G1), Q(shared->G2);
                    multiple(ar, shared->G1, bnWord(static_cast<unsigned long>(t + 2)).get(), P);
                    multiple(ar, shared->G2, bnWord(static_cast<unsigned long>(3 * t + 1)).get(), Q);
                    El e(shared->GT), p(shared->GT);
                    int st = pair(shared, P, Q, e);
                    if (st == 0)
                        st = product(shared, P, Q, shared->G1->generator, shared->G2->generator, p);
                    status[t] = st;
                    single[t] = hexOf(e);
                    prod[t] = hexOf(p);
                } catch (const std::exception &) {
                    status[t] = -2;
                }
            });
        for (auto &th : threads)
            th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        ASSERT_EQ(status[t], 0);
        Pt P(shared->G1), Q(shared->G2);
        multiple(ar, shared->G1, bnWord(static_cast<unsigned long>(t + 2)).get(), P);
        multiple(ar, shared->G2, bnWord(static_cast<unsigned long>(3 * t + 1)).get(), Q);
        El e(shared->GT), p(shared->GT);
        ASSERT_EQ(pair(shared, P, Q, e), 0);
        ASSERT_EQ(product(shared, P, Q, shared->G1->generator, shared->G2->generator, p), 0);
        EXPECT_EQ(single[t], hexOf(e));
        EXPECT_EQ(prod[t], hexOf(p));
    }
    GetParam().destroy(&shared);
}

std::string setName(const testing::TestParamInfo<SetSpec> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Sets, ZqPairingThreads, testing::ValuesIn(allSets()), setName);

} // namespace
} // namespace zqtk_pairing_threads_test
