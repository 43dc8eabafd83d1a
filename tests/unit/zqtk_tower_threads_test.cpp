// Eight threads share one BN Fq12 and one BLS-24 Fq24: products, squares,
// inverses, Frobenius powers and exponentiations give the single-thread
// results whether a thread finds the scratch pools free or held, and the
// first uses of the Frobenius image and the non-square race safely.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "unit/zqtk_tower_support.h"

namespace zqtk_tower_threads_test { // file-local names, distinct in a unity build
namespace {

using namespace zqt;

// Counts inputs as well as threads: thread i works on as[i], bs[i] and es[i] and is checked
// against want[i].
constexpr int kThreads = 8;

// Each coefficient takes 96 generator draws, keeping the low byte of each, and the resulting
// 768-bit number is reduced mod p. A fixed seed and call order therefore give the same
// coefficients on each run.
std::vector<Bn> randomCoefficients(std::mt19937_64 &gen, const BIGNUM *p, ZkU32 count) {
    std::vector<Bn> c;
    for (ZkU32 i = 0; i < count; ++i) {
        unsigned char buf[96];
        for (auto &b : buf)
            b = static_cast<unsigned char>(gen());
        Bn v(BN_bin2bn(buf, sizeof buf, nullptr));
        BN_CTX *ctx = BN_CTX_new();
        BN_mod(v.get(), v.get(), p, ctx);
        BN_CTX_free(ctx);
        c.push_back(std::move(v));
    }
    return c;
}

// Everything one thread computes from one input, as flat hex strings.
struct Results {
    // Strings hold no reference to the field, so results from one tower can outlive it and be
    // compared with results from another.
    std::string mul, sqr, inv, frob1, frobHalf, unitarySqr, pow, naf, fixed, nonSquare;
};

// Runs the whole sequence without stopping at a failed call. Any nonzero status clears ok, which
// is never set back to true here, so the caller must pass it in as true.
Results compute(ZQField *F, Arith &ar, const ZQFieldElement *a, const ZQFieldElement *b, const ZQZ *e,
                const ZQZ *order, bool &ok) {
    const ZQFieldOps &o = F->ctx->ops;
    El r(F), m(F), t(F);
    Results out;
    auto step = [&](int status) {
        if (status != 0)
            ok = false;
    };
    step(o.mul(a, b, r));
    out.mul = flatHex(r, ar);
    step(o.sqr(a, r));
    out.sqr = flatHex(r, ar);
    step(o.inv(a, r));
    out.inv = flatHex(r, ar);
    step(o.frob(a, 1, r));
    out.frob1 = flatHex(r, ar);
    const int d = static_cast<int>(F->totalDegree);
    // With q = p^(d/6), d/2 Frobenius steps raise to q^3. For d = 12 that is q = p^2 and six
    // steps; for d = 24, q = p^4 and twelve steps.
    step(o.frob(a, d / 2, t));
    out.frobHalf = flatHex(t, ar);
    // a unitary element: a^((q^3 - 1)(q + 1))
    step(o.inv(a, r));
    // Now t = a^(q^3) * a^-1 = a^(q^3 - 1). The next two lines raise it to q and multiply by t
    // again, which supplies the factor q + 1.
    step(o.mul(t, r, t));
    step(o.frob(t, d / 6, m));
    step(o.mul(m, t, m));
    step(ZQFieldElementSquareUnitarySexticExtension(m, r, nullptr, 0, nullptr));
    out.unitarySqr = flatHex(r, ar);
    // Squares a copy with input and output the same element, which must match the result written
    // to a separate one. m itself stays unchanged as the base for the two unitary powers below.
    step(o.set(m, t));
    step(ZQFieldElementSquareUnitarySexticExtension(t, t, nullptr, 0, nullptr));
    if (flatHex(t, ar) != out.unitarySqr)
        ok = false;
    step(ZQFieldElementPowGen(a, e, r));
    out.pow = flatHex(r, ar);
    step(ZQFieldElementPowNAFwUnitarySexticExtension(e, 3, m, r, nullptr, 0, nullptr));
    out.naf = flatHex(r, ar);
    step(qbr::zq::powUnitaryFixedSequence(m, e, order, r));
    out.fixed = flatHex(r, ar);
    step(o.generateNonSquare(r));
    out.nonSquare = flatHex(r, ar);
    return out;
}

// A field added to Results must be added here too, or a wrong value in it would go unnoticed.
bool operator==(const Results &x, const Results &y) {
    return x.mul == y.mul && x.sqr == y.sqr && x.inv == y.inv && x.frob1 == y.frob1 && x.frobHalf == y.frobHalf &&
           x.unitarySqr == y.unitarySqr && x.pow == y.pow && x.naf == y.naf && x.fixed == y.fixed &&
           x.nonSquare == y.nonSquare;
}

void runShared(const std::string &family) {
    Arith ar;
    Bn p = bnHex(towerPrime(family));
    // The seed is the length of the name, 2 for "bn" and 5 for "bls24", so each family has
    // repeatable inputs.
    std::mt19937_64 gen(family.size());
    // inputs and single-thread answers from a tower of its own
    std::vector<std::vector<Bn>> as, bs;
    std::vector<Bn> es;
    Bn order(BN_new());
    // order is 2^255, one more than the largest exponent drawn below.
    BN_set_bit(order.get(), 255);
    for (int i = 0; i < kThreads; ++i) {
        as.push_back(randomCoefficients(gen, p.get(), family == "bn" ? 12 : 24));
        bs.push_back(randomCoefficients(gen, p.get(), family == "bn" ? 12 : 24));
        unsigned char buf[32];
        for (auto &x : buf)
            x = static_cast<unsigned char>(gen());
        // BN_bin2bn reads the first byte as the most significant, so clearing its top bit keeps
        // the exponent below 2^255 and hence below order.
        buf[0] &= 0x7f;
        es.push_back(Bn(BN_bin2bn(buf, sizeof buf, nullptr)));
    }
    Z zorder(ar.mp(), order.get());
    std::vector<Results> want;
    {
        // A separate tower is used so that computing the expected answers does not warm up
        // anything in the shared one.
        Tower alone(ar, p.get(), towerShape(family));
        for (int i = 0; i < kThreads; ++i) {
            El a(alone.top()), b(alone.top());
            size_t at = 0;
            setFlat(a, ar, as[i], at);
            at = 0;
            setFlat(b, ar, bs[i], at);
            Z ze(ar.mp(), es[i].get());
            bool ok = true;
            want.push_back(compute(alone.top(), ar, a, b, ze, zorder, ok));
            ASSERT_TRUE(ok);
        }
    }
    // the shared tower: its Frobenius images and non-squares still unmade,
    // so the threads race to make them
    Tower shared(ar, p.get(), towerShape(family));
    ZQField *F = shared.top();
    // Workers only count mismatches, at most two each, and the main thread asserts once after
    // joining them.
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    // Captures by reference, so all the locals it uses must stay alive until the joins. The input
    // and answer vectors are only read while workers run.
    auto work = [&](int i) {
        El a(F), b(F);
        size_t at = 0;
        setFlat(a, ar, as[i], at);
        at = 0;
        setFlat(b, ar, bs[i], at);
        Z ze(ar.mp(), es[i].get());
        {
            std::unique_lock<std::mutex> lock(mu);
            // Counted while holding mu, which is released only inside the wait. Once the main
            // thread has seen all eight and taken mu, every worker is already waiting.
            ++ready;
            cv.wait(lock, [&] { return go; });
        }
        // The second round repeats the work after this thread's own first uses are over, so later
        // uses are compared as well.
        for (int round = 0; round < 2; ++round) {
            bool ok = true;
            const Results got = compute(F, ar, a, b, ze, zorder, ok);
            if (!ok || !(got == want[static_cast<size_t>(i)]))
                ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(work, i);
    // Holding the start until all inputs are built makes the computations overlap instead of being
    // staggered by setup.
    while (ready.load() < kThreads)
        std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(mu);
        go = true;
    }
    cv.notify_all();
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ZqTowerThreads, EightThreadsShareOneBnFq12) { runShared("bn"); }

TEST(ZqTowerThreads, EightThreadsShareOneBls24Fq24) { runShared("bls24"); }

TEST(ZqTowerThreads, ProductsWhileAnotherThreadHoldsThePools) {
    Arith ar;
    Bn p = bnHex(towerPrime("bn"));
    Tower t(ar, p.get(), towerShape("bn"));
    ZQField *F = t.top();
    std::mt19937_64 gen(3);
    El a(F), b(F), mul(F), sqr(F), inv(F), usqr(F), r(F);
    size_t at = 0;
    setFlat(a, ar, randomCoefficients(gen, p.get(), 12), at);
    at = 0;
    setFlat(b, ar, randomCoefficients(gen, p.get(), 12), at);
    const ZQFieldOps &o = F->ctx->ops;
    ASSERT_EQ(o.mul(a, b, mul), 0);
    ASSERT_EQ(o.sqr(a, sqr), 0);
    ASSERT_EQ(o.inv(a, inv), 0);
    // a unitary element and its square
    El m(F), u(F);
    // Same construction as in compute, with d = 12: six Frobenius steps and the inverse give
    // a^(p^6 - 1), then two steps and a product give the factor p^2 + 1.
    ASSERT_EQ(o.frob(a, 6, u), 0);
    ASSERT_EQ(o.mul(u, inv, u), 0);
    ASSERT_EQ(o.frob(u, 2, m), 0);
    ASSERT_EQ(o.mul(m, u, m), 0);
    // The general squaring provides the reference value for the unitary squaring checked later.
    ASSERT_EQ(o.sqr(m, usqr), 0);
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false, done = false;
    // Takes the pools of all three levels on a second thread and keeps them until done is set, so
    // the main thread's operations run while they are held.
    std::thread holder([&] {
        std::vector<ZQField *> held;
        for (const char *level : {"Fq2", "Fq6", "Fq12"}) {
            ZQField *f = t.field(level);
            if (f->scratch.tryTake(ar.ctx()->threads))
                held.push_back(f);
        }
        std::unique_lock<std::mutex> lock(mu);
        holding = held.size() == 3;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
        // Given back by the thread that took them, after the main thread has finished its
        // comparisons.
        for (ZQField *f : held)
            f->scratch.give(ar.ctx()->threads);
    });
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return holding || done; });
    }
    EXPECT_TRUE(holding);
    ASSERT_EQ(o.mul(a, b, r), 0);
    EXPECT_EQ(flatHex(r, ar), flatHex(mul, ar));
    ASSERT_EQ(o.sqr(a, r), 0);
    EXPECT_EQ(flatHex(r, ar), flatHex(sqr, ar));
    ASSERT_EQ(o.inv(a, r), 0);
    EXPECT_EQ(flatHex(r, ar), flatHex(inv, ar));
    ASSERT_EQ(ZQFieldElementSquareUnitarySexticExtension(m, r, nullptr, 0, nullptr), 0);
    EXPECT_EQ(flatHex(r, ar), flatHex(usqr, ar));
    // r starts as a copy of m so that squaring in place is also covered while the pools are held.
    ASSERT_EQ(o.set(m, r), 0);
    ASSERT_EQ(ZQFieldElementSquareUnitarySexticExtension(r, r, nullptr, 0, nullptr), 0);
    EXPECT_EQ(flatHex(r, ar), flatHex(usqr, ar));
    {
        // Setting done under mu means the holder cannot check it, miss the change and then sleep
        // through the notification.
        std::lock_guard<std::mutex> lock(mu);
        done = true;
    }
    cv.notify_all();
    holder.join();
}

} // namespace
} // namespace zqtk_tower_threads_test
