// Point operations take no memory from the library's table once the fields
// are warm: with the curve's scratch free, with its scratch lock held by
// another thread (the temporaries then lie on the operation's stack), and
// for points whose coordinates lie in another field than the curve's
// coefficients.  Shown on G2 of a BN parameter set (a curve over Fq2) and on
// P-256.  The answers are the same on every path, and the Jacobian results
// brought to affine form equal the affine operations' (two formula sets).
#include <openssl/bn.h>
#include <openssl/obj_mac.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/counting_memory.h"
#include "unit/zqtk_pairing_support.h"

namespace zqtk_point_scratch_test { // file-local names, distinct in a unity build
namespace {

using namespace zqt;

// Holds a curve's scratch lock in a thread of its own until destroyed.
class HeldElsewhere {
public:
    HeldElsewhere(ZQEllipticCurve *curve, ZkThreadCtx *threads) {
        thread_ = std::thread([this, curve, threads] {
            const bool taken = curve->scratch.tryTake(threads);
            std::unique_lock<std::mutex> lock(m_);
            taken_ = taken;
            ready_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return done_; });
            if (taken)
                curve->scratch.give(threads);
        });
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return ready_; });
    }
    ~HeldElsewhere() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool taken() const { return taken_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool ready_ = false;
    bool done_ = false;
    bool taken_ = false;
    std::thread thread_;
};

// A point of `curve` with coordinates over `field`, owned by the test.
struct Owned {
    ZQEllipticCurvePoint *p = nullptr;
    Owned(ZQEllipticCurve *curve, ZQField *field) {
        if (ZQCreateEllipticCurvePoint(curve, field, &p) != 0)
            throw std::runtime_error("point");
    }
    ~Owned() { ZQDestroyEllipticCurvePoint(&p); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    operator ZQEllipticCurvePoint *() const { return p; }
    ZQEllipticCurvePoint *operator->() const { return p; }
};

bool samePoint(const ZQEllipticCurvePoint *a, const ZQEllipticCurvePoint *b) {
    return equal(a->X, b->X) && equal(a->Y, b->Y) && equal(a->Z, b->Z);
}

// The operands: G affine, H = 2G affine, J = 2G in Jacobian form (Z != 1),
// all of one curve over one field.
struct Operands {
    Owned g, h, j;
    El l0, l1, l2; // line coefficients
    Operands(ZQEllipticCurve *curve, ZQField *field, const ZQEllipticCurvePoint *gen)
        : g(curve, field), h(curve, field), j(curve, field), l0(field), l1(field), l2(field) {
        const ZQFieldOps &o = field->ctx->ops;
        if (o.set(gen->X, g->X) != 0 || o.set(gen->Y, g->Y) != 0 || o.setOne(g->Z) != 0 ||
            ZQEllipticCurvePointJacobianDouble(g, j) != 0 || ZQEllipticCurvePointJacobianToAffine(j, h) != 0)
            throw std::runtime_error("operands");
    }
};

struct Op {
    const char *name;
    bool readsA; // affine doubling adds a: its coordinates must be of a's field
    std::function<int(const Operands &, ZQEllipticCurvePoint *)> run;
};

const std::vector<Op> &operations() {
    static const std::vector<Op> ops = {
        {"Jacobian double", false, [](const Operands &o, ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointJacobianDouble(o.j, r);
         }},
        {"Jacobian add", false, [](const Operands &o, ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointJacobianAdd(o.j, o.g, r);
         }},
        {"Jacobian add of equal points", false, [](const Operands &o, ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointJacobianAdd(o.j, o.h, r);
         }},
        {"Jacobian subtract", false, [](const Operands &o, ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointJacobianSubtract(o.j, o.g, r);
         }},
        {"to affine", false, [](const Operands &o, ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointJacobianToAffine(o.j, r);
         }},
        {"affine double", true, [](const Operands &o, ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointAffineDouble(o.h, r);
         }},
        {"affine add", false, [](const Operands &o, ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointAffineAdd(o.g, o.h, r);
         }},
        {"affine subtract", false, [](const Operands &o, ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointAffineSubtract(o.g, o.h, r);
         }},
        {"double with line", false, [](const Operands &o, ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointJacobianDoubleWithLine(o.j, r, o.l0, o.l1, o.l2);
         }},
        {"add with line", false, [](const Operands &o, ZQEllipticCurvePoint *r) {
             return ZQEllipticCurvePointJacobianAddWithLine(o.j, o.g, r, o.l0, o.l1, o.l2);
         }},
    };
    return ops;
}

// Runs every operation (that the operands' field allows) on the scratch
// path given, checks it allocates nothing on a warm run and returns the
// results in table order.
void runAll(const Operands &o, ZQEllipticCurve *curve, ZQField *field, bool mixed, bool held, ZkThreadCtx *threads,
            std::vector<std::unique_ptr<Owned>> &results) {
    auto &mem = qbr::test::countingMemory();
    std::unique_ptr<HeldElsewhere> holder;
    if (held) {
        holder = std::make_unique<HeldElsewhere>(curve, threads);
        ASSERT_TRUE(holder->taken());
    }
    for (const Op &op : operations()) {
        if (mixed && op.readsA)
            continue;
        SCOPED_TRACE(std::string(op.name) + (held ? ", scratch held by another thread" : ", scratch free"));
        auto r = std::make_unique<Owned>(curve, field);
        ASSERT_EQ(op.run(o, *r), 0); // warm: caches the fields make on first use
        const long before = mem.mallocCalls.load();
        const long liveBefore = mem.live.load();
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(op.run(o, *r), 0);
        EXPECT_EQ(mem.mallocCalls.load() - before, 0) << "allocations in three runs";
        EXPECT_EQ(mem.live.load(), liveBefore);
        results.push_back(std::move(r));
    }
}

// The Jacobian results in affine form equal the affine operations' results.
void checkFormulas(const Operands &o, ZQEllipticCurve *curve, ZQField *field, bool mixed) {
    Owned jac(curve, field), aff(curve, field);
    ASSERT_EQ(ZQEllipticCurvePointJacobianAdd(o.g, o.h, jac), 0);
    ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(jac, jac), 0);
    ASSERT_EQ(ZQEllipticCurvePointAffineAdd(o.g, o.h, aff), 0);
    EXPECT_TRUE(samePoint(jac, aff)) << "G + 2G";
    ASSERT_EQ(ZQEllipticCurvePointJacobianSubtract(o.g, o.h, jac), 0);
    ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(jac, jac), 0);
    ASSERT_EQ(ZQEllipticCurvePointAffineSubtract(o.g, o.h, aff), 0);
    EXPECT_TRUE(samePoint(jac, aff)) << "G - 2G";
    if (!mixed) {
        ASSERT_EQ(ZQEllipticCurvePointJacobianDouble(o.h, jac), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(jac, jac), 0);
        ASSERT_EQ(ZQEllipticCurvePointAffineDouble(o.h, aff), 0);
        EXPECT_TRUE(samePoint(jac, aff)) << "2 (2G)";
    }
}

// Runs the table with the scratch free and held elsewhere and compares.
void freeAndHeld(Arith &ar, ZQEllipticCurve *curve, ZQField *field, const ZQEllipticCurvePoint *gen, bool mixed) {
    Operands o(curve, field, gen);
    checkFormulas(o, curve, field, mixed);
    std::vector<std::unique_ptr<Owned>> free, held;
    runAll(o, curve, field, mixed, false, ar.ctx()->threads, free);
    runAll(o, curve, field, mixed, true, ar.ctx()->threads, held);
    ASSERT_EQ(free.size(), held.size());
    for (size_t i = 0; i < free.size(); ++i)
        EXPECT_TRUE(samePoint(*free[i], *held[i])) << "result " << i << " differs between the paths";
}

TEST(ZqPointScratch, TwistOverFq2AllocatesNothing) {
    qbr::test::countingMemory().reset();
    Arith ar(qbr::test::countingMemoryImpl);
    PairingSet e(ar, allSets()[1]); // AES128Opt: BN, G2 over Fq2
    ZQEllipticCurveGroup *g2 = e->G2;
    ASSERT_EQ(g2->field->degree, 2u);
    ASSERT_EQ(g2->curve->a->field, g2->field);
    freeAndHeld(ar, g2->curve, g2->field, g2->generator, false);
}

// Coordinates over Fq2 on the curve whose coefficients lie in Fp (a = 0 on
// both curves of the set, so the operations that do not add a give the
// twist's answers): the curve's Fp scratch must not serve them.
TEST(ZqPointScratch, PointsOverAnotherFieldThanTheCoefficients) {
    qbr::test::countingMemory().reset();
    Arith ar(qbr::test::countingMemoryImpl);
    PairingSet e(ar, allSets()[1]);
    ZQEllipticCurveGroup *g2 = e->G2;
    ZQEllipticCurve *fpCurve = e->G1->curve;
    ASSERT_NE(fpCurve->a->field, g2->field);
    freeAndHeld(ar, fpCurve, g2->field, g2->generator, true);
    // the same answers as on the twist
    Operands onTwist(g2->curve, g2->field, g2->generator);
    Operands onE(fpCurve, g2->field, g2->generator);
    for (const Op &op : operations()) {
        if (op.readsA)
            continue;
        SCOPED_TRACE(op.name);
        Owned want(g2->curve, g2->field), got(fpCurve, g2->field);
        ASSERT_EQ(op.run(onTwist, want), 0);
        ASSERT_EQ(op.run(onE, got), 0);
        EXPECT_TRUE(samePoint(want, got));
    }
}

TEST(ZqPointScratch, P256AllocatesNothing) {
    qbr::test::countingMemory().reset();
    Arith ar(qbr::test::countingMemoryImpl);
    const CurveParams cp = curveParams(NID_X9_62_prime256v1, "P-256");
    Curve c(ar, cp);
    freeAndHeld(ar, c.curve(), c.fp().field(), c.group()->generator, false);
}

} // namespace
} // namespace zqtk_point_scratch_test
