// zqPairing.cpp - the pairing record, line placement, the Miller loops of
// the optimal ate and ate pairings over sextic twists and the plain final
// exponentiation.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"
#include "quiblumo/zk_object.h"

namespace {

// Builds pairings out of line functions: a Miller loop walks the bits of s below the top one,
// doubles or adds on the G2 side, places each line at the G1 point and multiplies it into an
// accumulator in GT. Its result is not yet reduced; the final exponentiation at the end raises it
// to (order of GT minus 1) / r. The exported loops wrap the internal ones, with progress reports
// for the optimal ate forms and none for the plain ate forms. A ZQPairing record carries the
// groups, r and T between these calls, and also a comb table for the G2 generator that is made at
// first use and lives until the record is destroyed.
constexpr const char *kSource = "qbr-core/crypto/zqtk/ecc/zqPairing";

using qbr::ErrorSite;
using qbr::zq::Chain;
using qbr::zq::ops;
using qbr::zq::Stage;
using qbr::zq::TempElement;
using qbr::zq::TempPoint;

inline ZQFieldElement *co(const ZQFieldElement *e, ZkU32 i) { return ops(e).getCoefficient(e, i); }

// A null stage counts as success, which lets the plain ate entries run the same loops without
// progress reports.
int report(Stage *stage) { return stage != nullptr ? stage->report() : 0; }

int bitOf(const ZQZ *s, ZkU32 i, ZkU32 &bit) { return ZQZGetBit(s, i, &bit); }

// One step of the product loop on the flat path (zq_ext.h): T = 2T (Q
// null) or T + Q with its line l, the line's report, then r = L g, L the
// line placed at P and g = f^2 (square) or f: the placement, the square and
// the product in one step, the values they give.  For fields
// flatLineProductTaken accepted.  Plain statements: the loop's share of
// the sanitizer build stays small.
int flatStep(ZQEllipticCurvePoint *T, const ZQEllipticCurvePoint *Q, ZQFieldElement *const *l,
             const ZQEllipticCurvePoint *P, const ZQFieldElement *f, bool square, ZQFieldElement *r, Stage *stage) {
    // T is both input and output, so after this line it has already moved on, even if the report
    // or the product below then fails.
    int status = Q == nullptr ? qbr::zq::doubleWithLine(T, T, l[0], l[1], l[2])
                              : qbr::zq::addWithLine(T, Q, T, l[0], l[1], l[2]);
    if (status == 0)
        status = report(stage);
    // The callers enter this path only after flatLineProductTaken agreed, so a refusal here has no
    // element-wise fallback and ends the loop as an error. r may be f itself: the addition steps
    // of the product loop pass the same element for both.
    if (status == 0 && !qbr::zq::flatLineProduct({f, l[0], l[1], l[2], P->X, P->Y, square, r}))
        status = ZK_ERROR_INVALID_INPUT;
    return status;
}

// Gives the flat loop a callback with an untyped argument. The pointer must be the Stage handed
// over beside it in FlatMillerIo, or null.
int millerReport(void *stage) { return report(static_cast<Stage *>(stage)); }

} // namespace

namespace qbr::zq {

// First half of the placement: clears L, then stores l1 in coefficient 1 of coefficient 1. The
// clearing has to come first, since it would wipe l1, and since placeLineFinish writes just two
// more slots and relies on the others being zero.
int placeLineStart(const ZQFieldElement *l1, ZQFieldElement *L) {
    Chain c;
    c([&] { return ops(L).setZero(L); })([&] {
        ZQFieldElement *c1 = co(L, 1);
        ZQFieldElement *c11 = co(c1, 1);
        return ops(c11).set(l1, c11);
    });
    return c.status;
}

// Second half, valid only on an L that placeLineStart prepared. Together they leave L[0][0] = l2 *
// yP, L[1][0] = l0 * xP, L[1][1] = l1 and zero elsewhere. The coordinates of P lie in a smaller
// field than the l values, hence subfieldMul in place of a full product.
int placeLineFinish(const ZQFieldElement *l0, const ZQFieldElement *l2, const ZQEllipticCurvePoint *p,
                    ZQFieldElement *L) {
    ZQFieldElement *c10 = co(co(L, 1), 0);
    ZQFieldElement *c00 = co(co(L, 0), 0);
    Chain c;
    c([&] { return ops(c10).subfieldMul(l0, p->X, c10); })([&] { return ops(c00).subfieldMul(l2, p->Y, c00); });
    return c.status;
}

// Both halves in a row, with no report between them; productMillerLoop calls the halves itself
// because it reports in the middle.
int placeLine(const ZQFieldElement *l0, const ZQFieldElement *l1, const ZQFieldElement *l2,
              const ZQEllipticCurvePoint *p, ZQFieldElement *L) {
    const int status = placeLineStart(l1, L);
    return status != 0 ? status : placeLineFinish(l0, l2, p, L);
}

// Copies a and negates the upper coefficient in place, so with a quadratic top step a0 + a1 w
// becomes a0 - a1 w. For an element of norm 1 over the half field this is also its inverse, at the
// price of a negation.
int conjugate(const ZQFieldElement *a, ZQFieldElement *r) {
    Chain c;
    c([&] { return ops(r).set(a, r); })([&] {
        ZQFieldElement *c1 = co(r, 1);
        return ops(c1).neg(c1, c1);
    });
    return c.status;
}

// Sets e to 0 + 1 w, the element that generates the top step of the tower. Clearing comes first,
// as it would otherwise erase the one.
int setGenerator(ZQFieldElement *e) {
    Chain c;
    c([&] { return ops(e).setZero(e); })([&] {
        ZQFieldElement *c1 = co(e, 1);
        return ops(c1).setOne(c1);
    });
    return c.status;
}

// Left-to-right double and add with f = 1 and T = Q at the start. For s = 13 (binary 1101, n = 4)
// the steps are i = 2, 1, 0 and T goes through 2Q, 3Q, 6Q, 12Q, 13Q. On success T is left at sQ,
// so a caller can carry on from it with further line steps.
int millerLoop(const ZQEllipticCurvePoint *P, const ZQEllipticCurvePoint *Q, const ZQPairing *pairing,
               const ZQZ *s, ZQEllipticCurvePoint *T, ZQFieldElement *result, Stage *stage) {
    int status = report(stage);
    if (status != 0)
        return status;
    ZQField *K = pairing->G2->field;
    ZQField *GT = pairing->GT;
    // The line coefficients live in the field of G2, while f, L and t live in GT.
    TempElement l0, l1, l2, f, L, t;
    ZkU32 n = 0;
    Chain c;
    // Whatever T held before is replaced by Q here; the caller only has to provide the point.
    c([&] { return l0.make(K); })([&] { return l1.make(K); })([&] { return l2.make(K); })(
        [&] { return f.make(GT); })([&] { return ops(GT).setOne(f); })([&] { return L.make(GT); })(
        [&] { return t.make(GT); })([&] { return ZQEllipticCurvePointSet(Q, T); })(
        [&] { return ZQZGetBitLength(s, &n); });
    const ZQFieldOps &g = ops(GT);
    // On the flat path the loop runs on one block (L and t are then not
    // written) as far as the block takes its steps; the element steps go on
    // from there (bit set: from the addition of the step it stopped in).
    std::uint32_t next = n >= 2 ? n - 1 : 0;
    bool resume = false; // at the addition of step next
    // The flat loop shares its state with the element loop through f and T, which is what allows
    // the loop below to take over in the middle.
    if (c.status == 0 && flatLineProductTaken(f, l0, P->X)) {
        int phase = 0;
        const FlatMillerIo io{P->X, P->Y, Q->X, Q->Y, Q->Z, T->X, T->Y, T->Z, f, s, millerReport, stage};
        c.status = flatMillerLoop(io, &next, &phase);
        resume = phase != 0;
    }
    // next counts the steps still to do, so a plain start has i = next - 1 first. When resuming,
    // the step numbered next is half done and i must start at next itself: with next = 1 and phase
    // set, i = 1 does only its addition and i = 0 is a full step.
    for (ZkU32 i = next + (resume ? 1 : 0); i-- > 0 && c.status == 0;) {
        // A resumed step is known to have its bit set, so the bit is not read again. Doubling
        // again here would square f and double T twice for one bit.
        ZkU32 bit = resume ? 1 : 0;
        // f becomes f^2 times the line of the doubling. The square goes to t so that the product
        // can be written to f from two other elements.
        if (!resume)
            c([&] { return report(stage); })([&] { return g.sqr(f, t); })(
                [&] { return doubleWithLine(T, T, l0, l1, l2); })([&] { return placeLine(l0, l1, l2, P, L); })(
                [&] { return g.mul(L, t, f); })([&] { return bitOf(s, i, bit); });
        // Only the first pass can be a resumed one; every later step needs its doubling.
        resume = false;
        // No squaring for an addition: f is multiplied by the line through T and Q, by way of t
        // and a copy back.
        if (c.status == 0 && bit != 0)
            c([&] { return addWithLine(T, Q, T, l0, l1, l2); })([&] { return placeLine(l0, l1, l2, P, L); })(
                [&] { return g.mul(L, f, t); })([&] { return g.set(t, f); });
    }
    // The value is gathered in f and reaches result only here.
    c([&] { return g.set(f, result); });
    return c.status;
}

// Computes the product of two Miller values with one shared accumulator: each bit gives f = f^2 *
// L1(P1) * L2(P2), so the squaring is paid once. For an s of 64 bits that is 63 squarings, against
// 126 for two separate loops. Both pairs must therefore use the same s. T1 and T2 end at s Q1 and
// s Q2.
int productMillerLoop(const ZQEllipticCurvePoint *P1, const ZQEllipticCurvePoint *Q1,
                      const ZQEllipticCurvePoint *P2, const ZQEllipticCurvePoint *Q2, const ZQPairing *pairing,
                      const ZQZ *s, ZQEllipticCurvePoint *T1, ZQEllipticCurvePoint *T2, ZQFieldElement *result,
                      Stage *stage) {
    ZQField *K = pairing->G2->field;
    ZQField *GT = pairing->GT;
    TempElement l0, l1, l2, f, L, t, u;
    ZkU32 n = 0;
    Chain c;
    c([&] { return l0.make(K); })([&] { return l1.make(K); })([&] { return l2.make(K); })(
        [&] { return f.make(GT); })([&] { return ops(GT).setOne(f); })([&] { return report(stage); })(
        [&] { return L.make(GT); })([&] { return t.make(GT); })([&] { return u.make(GT); })(
        [&] { return ZQEllipticCurvePointSet(Q1, T1); })([&] { return ZQEllipticCurvePointSet(Q2, T2); })(
        [&] { return ZQZGetBitLength(s, &n); });
    const ZQFieldOps &g = ops(GT);
    // The line of the last step placed at P, with a report between its halves.
    auto line = [&](const ZQEllipticCurvePoint *P) {
        Chain d;
        d([&] { return placeLineStart(l1, L); })([&] { return report(stage); })(
            [&] { return placeLineFinish(l0, l2, P, L); });
        return d.status;
    };
    // On the flat path each line's placement and product (and the square)
    // are one step after the line's report (L and t are then not written).
    const bool flat = c.status == 0 && flatLineProductTaken(f, l0, P1->X) && flatLineProductTaken(f, l0, P2->X);
    // One set of line coefficients serves both pairs. Each flatStep uses up its line before the
    // next one overwrites it, so the steps cannot be reordered or interleaved.
    ZQFieldElement *const l[] = {l0, l1, l2};
    // The flag in the condition selects this loop or the one after it; just one of them does any
    // steps.
    for (ZkU32 i = n >= 2 ? n - 1 : 0; i-- > 0 && c.status == 0 && flat;) {
        ZkU32 bit = 0;
        int status = report(stage);
        // The first pair carries the squaring and writes u; the second multiplies u by its line
        // without squaring and lands back in f. Squaring in both would square the first line as
        // well.
        if (status == 0)
            status = flatStep(T1, nullptr, l, P1, f, true, u, stage);
        if (status == 0)
            status = flatStep(T2, nullptr, l, P2, u, false, f, stage);
        if (status == 0)
            status = bitOf(s, i, bit);
        // Additions work in place on f, after both doublings of this bit.
        if (status == 0 && bit != 0)
            status = flatStep(T1, Q1, l, P1, f, false, f, stage);
        if (status == 0 && bit != 0)
            status = flatStep(T2, Q2, l, P2, f, false, f, stage);
        // Handing the status to the chain ends this loop and makes it the function's answer.
        c.status = status;
    }
    for (ZkU32 i = n >= 2 ? n - 1 : 0; i-- > 0 && c.status == 0 && !flat;) {
        ZkU32 bit = 0;
        // The accumulator goes f, t = f^2, u = L1 t, f = u L2. L is reused for the second line, so
        // the first product must be finished before line(P2).
        c([&] { return report(stage); })([&] { return g.sqr(f, t); })(
            [&] { return doubleWithLine(T1, T1, l0, l1, l2); })([&] { return line(P1); })(
            [&] { return g.mul(L, t, u); })([&] { return doubleWithLine(T2, T2, l0, l1, l2); })(
            [&] { return line(P2); })([&] { return g.mul(u, L, f); })([&] { return bitOf(s, i, bit); });
        // Two products bring the value from f to t and back to f, so the copy that millerLoop
        // needs after its single product is not needed.
        if (c.status == 0 && bit != 0)
            c([&] { return addWithLine(T1, Q1, T1, l0, l1, l2); })([&] { return line(P1); })(
                [&] { return g.mul(L, f, t); })([&] { return addWithLine(T2, Q2, T2, l0, l1, l2); })(
                [&] { return line(P2); })([&] { return g.mul(L, t, f); });
    }
    c([&] { return g.set(f, result); });
    return c.status;
}

// Accepts P only when it is an affine point of the group's own curve and of the subgroup of the
// group's order. A failed test gives ZK_ERROR_INVALID_INPUT; a failed computation gives its own
// status.
int checkGroupMember(const ZQEllipticCurveGroup *group, const ZQEllipticCurvePoint *P) {
    const ZQEllipticCurve *E = group->curve;
    ZQField *F = group->field;
    const ZQFieldOps &f = ops(F);
    // Curve and fields are compared as objects, not by value: an equal curve built separately is
    // refused. The arithmetic below uses the operations of F on these coordinates and depends on
    // this.
    if (P->curve != E || P->X->field != F || P->Y->field != F || P->Z->field != F)
        return ZK_ERROR_INVALID_INPUT;
    int one = 0;
    int status = f.isOne(P->Z, &one);
    if (status != 0)
        return status;
    // Z = 1 makes the plain affine equation below valid. It also turns away the point at infinity,
    // which has Z = 0.
    if (one == 0)
        return ZK_ERROR_INVALID_INPUT;
    TempElement lhs, rhs;
    int equal = 0;
    Chain c;
    // Compares y^2 with ((x^2 + a) x) + b, which is x^3 + a x + b with one multiplication besides
    // the squares. With a = 0 and b = 3 the point (1, 2) gives 4 on both sides.
    c([&] { return lhs.make(F); })([&] { return rhs.make(F); })([&] { return f.sqr(P->Y, lhs); })(
        [&] { return f.sqr(P->X, rhs); })([&] { return f.add(rhs, E->a, rhs); })(
        [&] { return f.mul(rhs, P->X, rhs); })([&] { return f.add(rhs, E->b, rhs); })(
        [&] { return f.equals(lhs, rhs, &equal); });
    if (c.status != 0)
        return c.status;
    if (equal == 0)
        return ZK_ERROR_INVALID_INPUT;
    int cofactorOne = 0;
    if ((status = ZQZIsOne(group->cofactor, &cofactorOne)) != 0)
        return status;
    // With cofactor 1 the whole curve is the group, so being on the curve is enough and the scalar
    // multiplication is saved.
    if (cofactorOne != 0)
        return 0;
    ZQEllipticCurvePoint *rP = nullptr;
    ZkU32 zero = 0;
    // On a larger curve a point belongs to the subgroup when order * P is infinity. The cast is
    // there because the create call takes a non-const group.
    c([&] { return ZQCreateEllipticCurvePointInGroup(const_cast<ZQEllipticCurveGroup *>(group), &rP); })(
        [&] { return ZQEllipticCurvePointScalarMul(group->order, P, rP); })(
        [&] { return ZQEllipticCurvePointIsZero(rP, &zero); });
    // Done before the status is looked at, so a failed multiplication does not leak the point.
    ZQDestroyEllipticCurvePoint(&rP);
    if (c.status != 0)
        return c.status;
    return zero != 0 ? 0 : ZK_ERROR_INVALID_INPUT;
}

// Answers the comb table of the G2 generator, building it on the first call. The table stays the
// property of the pairing: callers must not destroy it or use it after the pairing is gone.
int g2GeneratorComb(const ZQPairing *pairing, ZQPrecompTable **table) {
    // The slot is a cache inside an otherwise constant record, and being atomic it can be filled
    // while other threads read it.
    auto &slot = const_cast<ZQPairing *>(pairing)->g2Comb;
    // Acquire pairs with the release in the exchange below: a thread that sees the pointer also
    // sees the finished table.
    ZQPrecompTable *made = slot.load(std::memory_order_acquire);
    if (made == nullptr) {
        ZkU32 m = 0;
        int status = ZQZGetBitLength(pairing->r, &m);
        // Sized by the bit length of r, the range of scalars reduced modulo the group order.
        if (status == 0)
            status = ZQEllipticCurvePointBuildPrecompTableCombMethod(pairing->G2->generator, kG2CombWindow,
                                                                    static_cast<int>(m), &made);
        // The slot is still null after a failure, so a later call tries again.
        if (status != 0)
            return status;
        ZQPrecompTable *expected = nullptr;
        // No lock is held during the build, so two threads may both arrive here with a table. The
        // exchange lets one in; for the other it fails and loads the winner's pointer into
        // expected.
        if (!slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
            // another thread published its (equal) table first
            ZQEllipticCurvePointDestroyPrecompTableCombMethod(kG2CombWindow, &made);
            made = expected;
        }
    }
    *table = made;
    return 0;
}

void freeG2GeneratorComb(ZQPairing *pairing) {
    // Taking the pointer out and leaving null means a second call finds nothing to free. The
    // window passed to the destroy call must be the one the table was built with.
    ZQPrecompTable *table = pairing->g2Comb.exchange(nullptr, std::memory_order_acq_rel);
    if (table != nullptr)
        ZQEllipticCurvePointDestroyPrecompTableCombMethod(kG2CombWindow, &table);
}

} // namespace qbr::zq

extern "C" {

// Also cleans up a record that ZQCreatePairing could only partly fill. G1, G2 and GT are borrowed
// and are left alone. A null argument or an already cleared pointer is a successful no-op.
ZK_EXPORT int ZQDestroyPairing(ZQPairing **pairing) {
    if (pairing == nullptr || *pairing == nullptr)
        return 0;
    ZQPairing *e = *pairing;
    // Both contexts are copied out because they are needed after the record that holds them has
    // been freed.
    ZkMpIntCtx *mp = e->mpCtx;
    ZkLibCtx *lib = e->libCtx;
    qbr::zq::freeG2GeneratorComb(e);
    ZQZDestroy(&e->r);
    ZQZDestroy(&e->T);
    ZQZDestroy(&e->x);
    qbr::tableFree(lib->memory, e);
    *pairing = nullptr;
    // The references go last: the numbers above belong to mp, and lib->memory was needed to free
    // the record. The locals exist because the release call takes the address of a ZkObject
    // pointer.
    ZkObject *mpObject = mp;
    ZkObject *libObject = lib;
    ZkReleaseObjectReference(&mpObject);
    ZkReleaseObjectReference(&libObject);
    return 0;
}

// Makes a record that holds one reference each on the library and integer contexts, and its own
// copies of r and T. The groups and GT are stored as given, so they must outlive the pairing. x
// starts at zero and both function pointers at null, and the getters answer those until they are
// set.
ZK_EXPORT int ZQCreatePairing(ZQEllipticCurveGroup *G1, ZQEllipticCurveGroup *G2, ZQField *GT, const ZQZ *T,
                              ZQPairing **pairing) {
    return qbr::Entry(kSource, "ZQCreatePairing").notNull(G1, G2, GT, T, pairing).run([&](ErrorSite &err) {
        ZkMpIntCtx *mp = GT->characteristic->ctx;
        ZkLibCtx *lib = qbr::header(mp)->libCtx;
        err.setContext(lib);
        int status = ZkAcquireObjectReference(lib);
        if (status != 0)
            return err.pass(status, __LINE__);
        // Until the record exists nothing else remembers the references, so each early exit gives
        // back by hand those taken so far: one here, two after a failed allocation.
        if ((status = ZkAcquireObjectReference(mp)) != 0) {
            ZkObject *libObject = lib;
            ZkReleaseObjectReference(&libObject);
            return err.pass(status, __LINE__);
        }
        auto *e = static_cast<ZQPairing *>(
            qbr::tableAlloc(lib->memory, sizeof(ZQPairing), 0, "ZQCreatePairing", __LINE__));
        if (e == nullptr) {
            ZkObject *mpObject = mp;
            ZkObject *libObject = lib;
            ZkReleaseObjectReference(&mpObject);
            ZkReleaseObjectReference(&libObject);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        // Zeroing comes before the first step that can fail, so that ZQDestroyPairing finds null
        // and not garbage in the members not yet made. It also leaves the comb slot empty.
        std::memset(static_cast<void *>(e), 0, sizeof(*e));
        e->mpCtx = mp;
        e->libCtx = lib;
        e->G1 = G1;
        e->G2 = G2;
        e->GT = GT;
        Chain c;
        // r is taken from the order of G1. Copying it and T leaves the record independent of the
        // caller's numbers.
        c([&] { return ZQZCreate(mp, &e->r); })([&] { return ZQZQZToZQZ(G1->order, e->r); })(
            [&] { return ZQZCreate(mp, &e->x); })([&] { return ZQZSetZero(e->x); })(
            [&] { return ZQZCreate(mp, &e->T); })([&] { return ZQZQZToZQZ(T, e->T); });
        if (c.status != 0) {
            // From here on the record owns both references, so destroying it releases them too;
            // releasing them by hand as above would do it twice.
            ZQDestroyPairing(&e);
            return err.pass(c.status, __LINE__);
        }
        *pairing = e;
        return 0;
    });
}

// This getter and those below answer null for a null pairing and otherwise a pointer the record
// still holds; the caller must not destroy it.
ZK_EXPORT ZQEllipticCurveGroup *ZQPairingG1(const ZQPairing *pairing) {
    return pairing != nullptr ? pairing->G1 : nullptr;
}
ZK_EXPORT ZQEllipticCurveGroup *ZQPairingG2(const ZQPairing *pairing) {
    return pairing != nullptr ? pairing->G2 : nullptr;
}
ZK_EXPORT ZQField *ZQPairingGT(const ZQPairing *pairing) { return pairing != nullptr ? pairing->GT : nullptr; }
ZK_EXPORT const ZQZ *ZQPairingOrder(const ZQPairing *pairing) { return pairing != nullptr ? pairing->r : nullptr; }
ZK_EXPORT const ZQZ *ZQPairingFamilyParameter(const ZQPairing *pairing) {
    return pairing != nullptr ? pairing->x : nullptr;
}
// Null for a record fresh from ZQCreatePairing, so test it before calling through it.
ZK_EXPORT ZQPairingFunction ZQPairingGetFunction(const ZQPairing *pairing) {
    return pairing != nullptr ? pairing->pairing : nullptr;
}
ZK_EXPORT ZQProductPairingFunction ZQPairingGetProductFunction(const ZQPairing *pairing) {
    return pairing != nullptr ? pairing->product : nullptr;
}

// The caller supplies s and T, and finds sQ in T afterwards for the closing steps of an optimal
// ate pairing. The result still needs a final exponentiation.
ZK_EXPORT int ZQMillerLoopOptimalAtePairingDegreeSixExtension(const ZQEllipticCurvePoint *P,
                                                              const ZQEllipticCurvePoint *Q,
                                                              const ZQPairing *pairing, const ZQZ *s,
                                                              ZQEllipticCurvePoint *T, ZQFieldElement *result,
                                                              ZkSurrenderCtx *progress, ZkU32 code, int *stage) {
    return qbr::Entry(kSource, "ZQMillerLoopOptimalAtePairingDegreeSixExtension")
        .notNull(P, Q, pairing, s, T, result)
        .run([&](ErrorSite &err) {
            err.setContext(pairing->libCtx);
            Stage st(progress, code, stage);
            return err.pass(qbr::zq::millerLoop(P, Q, pairing, s, T, result, &st), __LINE__);
        });
}

// The same contract for two pairs: T1 and T2 come back as the multiples of Q1 and Q2, and result
// is the product of both values.
ZK_EXPORT int ZQProductMillerLoopOptimalAtePairingDegreeSixExtension(
    const ZQEllipticCurvePoint *P1, const ZQEllipticCurvePoint *Q1, const ZQEllipticCurvePoint *P2,
    const ZQEllipticCurvePoint *Q2, const ZQPairing *pairing, const ZQZ *s, ZQEllipticCurvePoint *T1,
    ZQEllipticCurvePoint *T2, ZQFieldElement *result, ZkSurrenderCtx *progress, ZkU32 code, int *stage) {
    return qbr::Entry(kSource, "ZQProductMillerLoopOptimalAtePairingDegreeSixExtension")
        .notNull(P1, Q1, P2, Q2, pairing, s, T1, T2, result)
        .run([&](ErrorSite &err) {
            err.setContext(pairing->libCtx);
            Stage st(progress, code, stage);
            return err.pass(qbr::zq::productMillerLoop(P1, Q1, P2, Q2, pairing, s, T1, T2, result, &st),
                            __LINE__);
        });
}

// The loop length is the T stored in the record. The running point is a temporary and is dropped,
// since the plain ate pairing needs no steps after the loop.
ZK_EXPORT int ZQMillerLoopAtePairingDegreeSixExtension(const ZQEllipticCurvePoint *P, const ZQEllipticCurvePoint *Q,
                                                       const ZQPairing *pairing, ZQFieldElement *result) {
    return qbr::Entry(kSource, "ZQMillerLoopAtePairingDegreeSixExtension")
        .notNull(P, Q, pairing, result)
        .run([&](ErrorSite &err) {
            err.setContext(pairing->libCtx);
            TempPoint T;
            Chain c;
            c([&] { return T.make(pairing->G2); })(
                [&] { return qbr::zq::millerLoop(P, Q, pairing, pairing->T, T, result, nullptr); });
            return err.pass(c.status, __LINE__);
        });
}

// Each pair gets its own running point: the loop advances both in turn and could not share one.
ZK_EXPORT int ZQProductMillerLoopAtePairingDegreeSixExtension(const ZQEllipticCurvePoint *P1,
                                                              const ZQEllipticCurvePoint *Q1,
                                                              const ZQEllipticCurvePoint *P2,
                                                              const ZQEllipticCurvePoint *Q2,
                                                              const ZQPairing *pairing, ZQFieldElement *result) {
    return qbr::Entry(kSource, "ZQProductMillerLoopAtePairingDegreeSixExtension")
        .notNull(P1, Q1, P2, Q2, pairing, result)
        .run([&](ErrorSite &err) {
            err.setContext(pairing->libCtx);
            TempPoint T1, T2;
            Chain c;
            c([&] { return T1.make(pairing->G2); })([&] { return T2.make(pairing->G2); })([&] {
                return qbr::zq::productMillerLoop(P1, Q1, P2, Q2, pairing, pairing->T, T1, T2, result, nullptr);
            });
            return err.pass(c.status, __LINE__);
        });
}

// Raises f to (order of GT minus 1) / r in a single power, without splitting the exponent, which
// maps Miller values into the elements whose r-th power is 1. In a field of 49 elements with r = 4
// the exponent is 48 / 4 = 12, and (f^12)^4 = f^48 = 1 for nonzero f. r must divide the order
// minus 1.
ZK_EXPORT int ZQGeneralFinalExponentiationAtePairing(const ZQFieldElement *f, const ZQPairing *pairing,
                                                     ZQFieldElement *result) {
    return qbr::Entry(kSource, "ZQGeneralFinalExponentiationAtePairing")
        .notNull(f, pairing, result)
        .run([&](ErrorSite &err) {
            err.setContext(pairing->libCtx);
            qbr::zq::TempZ e, rem;
            Chain c;
            c([&] { return e.make(pairing->mpCtx); })([&] { return rem.make(pairing->mpCtx); })(
                [&] { return ZQZDivide(pairing->GT->orderMinusOne, pairing->r, e, rem); })(
                [&] { return ops(result).pow(f, e, result); });
            return err.pass(c.status, __LINE__);
        });
}

} // extern "C"
