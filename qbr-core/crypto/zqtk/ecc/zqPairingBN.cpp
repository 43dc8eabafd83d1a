// zqPairingBN.cpp - the reduced optimal ate pairing of Barreto-Naehrig
// curves (embedding degree 12, sextic twist over Fq2): the Miller loop on
// 6x + 2, the two Frobenius corrections and the final exponentiation.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"

namespace {

// Failures are recorded against the pairing module, which these functions
// belong to.
constexpr const char *kSource = "qbr-core/crypto/zqtk/ecc/zqPairing";

using qbr::ErrorSite;
using qbr::zq::Chain;
using qbr::zq::ops;
using qbr::zq::Stage;
using qbr::zq::TempElement;
using qbr::zq::TempPoint;
using qbr::zq::TempZ;

// The result is a pointer to a coefficient of e, read in place: makeFrobenius nests three calls to
// walk down the tower and releases nothing on the way.
inline ZQFieldElement *co(const ZQFieldElement *e, ZkU32 i) { return ops(e).getCoefficient(e, i); }

// zero is assigned even when the call fails, so a caller must look at the status before it uses
// the flag. pairingBN and productBN therefore return on a bad status first.
int isZeroPoint(const ZQEllipticCurvePoint *p, bool &zero) {
    ZkU32 flag = 0;
    const int status = ZQEllipticCurvePointIsZero(p, &flag);
    zero = flag != 0;
    return status;
}

// Raises a to x with a routine for unitary elements, so a must already be past the easy part of
// the final exponentiation. finalPowering passes the conjugate of m or a power of it. The stage's
// progress data goes along, so that a long power can report from inside.
int powX(const ZQFieldElement *a, const ZQZ *x, ZQFieldElement *r, Stage &st) {
    return ZQFieldElementPowNAFwUnitarySexticExtension(x, 3, a, r, st.surrender(), static_cast<int>(st.code()),
                                                       st.counter());
}

// Squares an element under the same unitary condition as powX. The calls in finalPowering write to
// an element other than the operand, and its slot plan is built around that.
int sqrU(const ZQFieldElement *a, ZQFieldElement *r, Stage &st) {
    return ZQFieldElementSquareUnitarySexticExtension(a, r, st.surrender(), static_cast<int>(st.code()),
                                                      st.counter());
}

// The constants of one pairing call: w (an Fq12 element, reused for the line
// values), g1 = gamma with w^p = gamma w, and g2.
struct Frobenius {
    // g1 keeps gamma for the whole call. g2 is working state: it enters corrections as gamma^2 and
    // leaves as gamma^6, so it must be squared afresh from g1 before another pair is handled. w
    // loses its first meaning as soon as a line is placed in it.
    TempElement w, g1, g2;
};

// Applies the p-power Frobenius to the generator w in place, which leaves gamma w. The coefficient
// of w, taken down to its lowest base field part, is gamma; this relies on gamma lying in Fp. It
// is copied to g1 because w is overwritten later, and g2 is left at gamma^2, as corrections
// expects.
int makeFrobenius(const ZQPairing *pairing, Frobenius &fr, Stage &st) {
    ZQField *GT = pairing->GT;
    ZQField *Fp = pairing->G1->field;
    Chain c;
    c([&] { return fr.w.make(GT); })([&] { return qbr::zq::setGenerator(fr.w); })(
        [&] { return ops(GT).frob(fr.w, 1, fr.w); })([&] { return st.report(); })(
        [&] { return fr.g1.make(Fp); })([&] {
            const ZQFieldElement *gamma = co(co(co(fr.w, 1), 0), 0);
            return ops(Fp).set(gamma, fr.g1);
        })([&] { return fr.g2.make(Fp); })([&] { return ops(Fp).sqr(fr.g1, fr.g2); });
    return c.status;
}

// The corrections of one pair after the loop, R = [6x + 2]Q:
// f = f l_{R, pi(Q)}(P) l_{R + pi(Q), -pi^2(Q)}(P), with g2 = gamma^2 on
// entry.  Reports before each addition, and with `extra` also at the start,
// after each Frobenius image and after the last line.
int corrections(const ZQEllipticCurvePoint *P, const ZQEllipticCurvePoint *Q, ZQEllipticCurvePoint *R,
                ZQEllipticCurvePoint *Q1, Frobenius &fr, ZQFieldElement *f, ZQFieldElement *l0, ZQFieldElement *l1,
                ZQFieldElement *l2, Stage &st, bool extra) {
    // Three fields are in play: k for the twist coordinates and line values, fp for the powers of
    // gamma, and g for f. Only X and Y of Q are read and Z of the image is set to one, so Q must
    // be given in affine form.
    const ZQFieldOps &k = ops(Q->X);
    // fp steps g2 through the powers of gamma: 2 on entry, 3 for the first Y, then 4 for the
    // second X and, after two more products, 6 for the second Y. Since gamma lies in Fp, applying
    // the first map twice gives gamma^2 gamma^2 = gamma^4 on X and gamma^3 gamma^3 = gamma^6 on Y.
    // Moving one of these products shifts the factors that follow it.
    const ZQFieldOps &fp = ops(fr.g1.get());
    const ZQFieldOps &g = ops(f);
    Chain c;
    // With extra set there are five reports in total, without it two. productWithLinesBN repeats
    // the five, so a change here has to be made there as well.
    if (extra)
        c([&] { return st.report(); });
    // Q1 = pi(Q) = (X^p gamma^2, Y^p gamma^3).
    c([&] { return k.frob(Q->X, 1, Q1->X); })([&] { return k.frob(Q->Y, 1, Q1->Y); })(
        [&] { return k.setOne(Q1->Z); })([&] { return k.subfieldMul(Q1->X, fr.g2, Q1->X); })(
        [&] { return fp.mul(fr.g2, fr.g1, fr.g2); })([&] { return k.subfieldMul(Q1->Y, fr.g2, Q1->Y); });
    if (extra)
        c([&] { return st.report(); });
    // The addition moves R on to R + pi(Q) in place while it yields the line coefficients. Placing
    // the line at P overwrites fr.w, which is why gamma had to be taken out of w beforehand.
    c([&] { return st.report(); })([&] { return qbr::zq::addWithLine(R, Q1, R, l0, l1, l2); })(
        [&] { return qbr::zq::placeLine(l0, l1, l2, P, fr.w); })([&] { return g.mul(fr.w, f, f); });
    // Q1 = -pi^2(Q) = (X^(p^2) gamma^4, -Y^(p^2) gamma^6).
    c([&] { return fp.mul(fr.g2, fr.g1, fr.g2); })([&] { return k.frob(Q->X, 2, Q1->X); })(
        [&] { return k.frob(Q->Y, 2, Q1->Y); })([&] { return k.setOne(Q1->Z); })(
        [&] { return k.subfieldMul(Q1->X, fr.g2, Q1->X); })([&] { return fp.mul(fr.g2, fr.g1, fr.g2); })(
        [&] { return fp.mul(fr.g2, fr.g1, fr.g2); })([&] { return k.subfieldMul(Q1->Y, fr.g2, Q1->Y); })(
        [&] { return k.neg(Q1->Y, Q1->Y); });
    // This addition needs the R left by the first one, so the two cannot be swapped. The sum
    // itself is not used afterwards; what counts is the line through R + pi(Q) and -pi^2(Q).
    c([&] { return st.report(); })([&] { return qbr::zq::addWithLine(R, Q1, R, l0, l1, l2); })(
        [&] { return qbr::zq::placeLine(l0, l1, l2, P, fr.w); })([&] { return g.mul(fr.w, f, f); });
    if (extra)
        c([&] { return st.report(); });
    return c.status;
}

// Computes s = 6x + 2, the multiplier of the Miller loop. For x = 3 this is 20, binary 10100: four
// doublings and one addition after the leading bit.
int loopScalar(const ZQPairing *pairing, TempZ &s) {
    Chain c;
    c([&] { return s.make(pairing->mpCtx); })([&] { return ZQZMultiplyUI(pairing->x, 6, s); })(
        [&] { return ZQZAddUI(s, 2, s); });
    return c.status;
}

// Ten Fq12 elements, each reused once its value is spent:
//   e[0] a, the Frobenius images, D
//   e[1] b, J, y6
//   e[2] m, y0
//   e[3] y1    e[4] A, T0    e[5] y3    e[6] B = y5
//   e[7] y2    e[8] y4       e[9] C, T1
int finalPowering(const ZQFieldElement *f, const ZQZ *x, ZQFieldElement *result, Stage &st) {
    // result is written by the last product, after the final read of f, so both may be the same
    // element. f is inverted in the easy part and must not be zero.
    ZQField *F = result->field;
    const ZQFieldOps &g = ops(F);
    TempElement e[10];
    Chain c;
    // The slots are created up front in the field of result; the names below are plain pointers
    // into them, and e releases them on return.
    for (TempElement &t : e)
        c([&] { return t.make(F); });
    ZQFieldElement *a = e[0], *b = e[1], *m = e[2], *y1 = e[3], *A = e[4], *y3 = e[5], *B = e[6], *y2 = e[7],
                   *y4 = e[8], *C = e[9];
    // These names share storage with earlier ones, so the order of the steps below is binding. For
    // example y0 replaces m and may be written only once the last power of m has been taken, and
    // y6 replaces J only after y4 has used it.
    ZQFieldElement *J = b, *y6 = b, *y5 = B, *y0 = m, *D = a, *T0 = A, *T1 = C;
    // Easy part: m = f^((p^6 - 1)(p^2 + 1)).
    c([&] { return st.report(); })([&] { return qbr::zq::conjugate(f, a); })([&] { return g.inv(f, b); })(
        [&] { return g.mul(a, b, b); })([&] { return g.frob(b, 2, a); })([&] { return g.mul(b, a, m); });
    // Hard part (p^4 - p^2 + 1) / r.
    c([&] { return qbr::zq::conjugate(m, y1); })([&] { return st.report(); })(
        [&] { return powX(y1, x, A, st); })([&] { return g.frob(A, 1, y3); })(
        [&] { return powX(A, x, B, st); })([&] { return g.frob(B, 2, a); })(
        [&] { return qbr::zq::conjugate(a, y2); })([&] { return g.frob(B, 1, J); })(
        [&] { return g.mul(A, J, y4); });
    // B still holds m^(-x^2), so one more power gives A = m^(-x^3) and y6 = A A^p. The chain
    // starts from the conjugate of m, which is its inverse for a unitary element; this is where
    // the minus signs come from without a further inversion.
    c([&] { return st.report(); })([&] { return powX(B, x, A, st); })([&] { return g.frob(A, 1, a); })(
        [&] { return g.mul(A, a, y6); });
    // y0 = m^(p + p^2 + p^3): D = m^p, A = m^(p^2), C = D A.
    c([&] { return g.frob(m, 1, D); })([&] { return g.frob(D, 1, A); })([&] { return g.mul(D, A, C); })(
        [&] { return g.frob(A, 1, D); })([&] { return g.mul(C, D, y0); });
    // The rest evaluates y0 y1^2 y2^6 y3^12 y4^18 y5^30 y6^36 by a short addition chain. After
    // this step T0 = y6^2 y4 y5 and T1 = y6^2 y4 y5^2 y3. A and C are free for T0 and T1 by now,
    // because y0 has been formed.
    c([&] { return st.report(); })([&] { return sqrU(y6, T0, st); })([&] { return g.mul(T0, y4, T0); })(
        [&] { return g.mul(T0, y5, T0); })([&] { return g.mul(y3, y5, T1); })(
        [&] { return g.mul(T1, T0, T1); });
    // T1 = T1^2 T0, then squared again: the second square lands in a,
    // which stands for T1 from there on.
    c([&] { return g.mul(T0, y2, T0); })([&] { return st.report(); })([&] { return sqrU(T1, a, st); })(
        [&] { return g.mul(a, T0, T1); })([&] { return sqrU(T1, a, st); });
    // Here a = y2^2 y3^4 y4^6 y5^10 y6^12. T0 = a y1 is squared and multiplied by T1 = a y0, so
    // the factor a enters three times: y6 ends at 3 * 12 = 36 and y5 at 3 * 10 = 30, while y1 gets
    // 2 and y0 gets 1.
    c([&] { return g.mul(a, y1, T0); })([&] { return g.mul(a, y0, T1); })([&] { return st.report(); })(
        [&] { return sqrU(T0, a, st); })([&] { return g.mul(T1, a, result); });
    return c.status;
}

// Computes one pairing: Miller loop, corrections, then final exponentiation. The loop leaves [6x +
// 2]Q in R and its value in f, and both are inputs of the corrections.
int pairingBN(const ZQEllipticCurvePoint *P, const ZQEllipticCurvePoint *Q, const ZQPairing *pairing,
              ZQFieldElement *result, Stage &st) {
    bool pZero = false;
    bool qZero = false;
    Chain c;
    c([&] { return isZeroPoint(P, pZero); })([&] { return isZeroPoint(Q, qZero); });
    if (c.status != 0)
        return c.status;
    // A pairing with the point at infinity is one, so the answer is set directly and the loop
    // never sees such a point.
    if (pZero || qZero)
        return ops(result).setOne(result);
    TempPoint R, Q1;
    TempZ s;
    TempElement f, l0, l1, l2;
    Frobenius fr;
    ZQField *K = pairing->G2->field;
    // makeFrobenius has to come before corrections, which takes g2 = gamma^2 from it; with one
    // pair no reset of g2 is needed. The line elements l0 to l2 belong to the field of G2, f to
    // GT.
    c([&] { return R.make(pairing->G2); })([&] { return Q1.make(pairing->G2); })([&] { return st.report(); })(
        [&] { return loopScalar(pairing, s); })([&] { return f.make(pairing->GT); })(
        [&] { return makeFrobenius(pairing, fr, st); })(
        [&] { return qbr::zq::millerLoop(P, Q, pairing, s, R, f, &st); })([&] { return l0.make(K); })(
        [&] { return l1.make(K); })([&] { return l2.make(K); })([&] { return st.report(); })(
        [&] { return corrections(P, Q, R, Q1, fr, f, l0, l1, l2, st, false); })(
        [&] { return finalPowering(f, pairing->x, result, st); });
    return c.status;
}

// Computes e(P1, Q1) e(P2, Q2) with one shared Miller loop and one final exponentiation, instead
// of two full pairings multiplied together.
int productBN(const ZQEllipticCurvePoint *P1, const ZQEllipticCurvePoint *Q1, const ZQEllipticCurvePoint *P2,
              const ZQEllipticCurvePoint *Q2, const ZQPairing *pairing, ZQFieldElement *result, Stage &st) {
    bool z[4] = {};
    Chain c;
    c([&] { return isZeroPoint(P1, z[0]); })([&] { return isZeroPoint(Q1, z[1]); })(
        [&] { return isZeroPoint(P2, z[2]); })([&] { return isZeroPoint(Q2, z[3]); });
    if (c.status != 0)
        return c.status;
    // A pair containing infinity contributes the factor one and is dropped. If P1 is infinity and
    // the second pair is not degenerate, the result is the single pairing of P2 and Q2; if both
    // pairs are degenerate, it is one.
    if (z[0] || z[1])
        return z[2] || z[3] ? ops(result).setOne(result) : pairingBN(P2, Q2, pairing, result, st);
    if (z[2] || z[3])
        return pairingBN(P1, Q1, pairing, result, st);
    // R1 and R2 carry the running point of each pair out of the loop. W holds the Frobenius images
    // and is shared, as the pairs are corrected one after the other.
    TempPoint R1, R2, W;
    TempZ s;
    TempElement f, l0, l1, l2;
    Frobenius fr;
    ZQField *K = pairing->G2->field;
    ZQField *Fp = pairing->G1->field;
    // g2 is set to gamma^2 ahead of each call of corrections, since a call leaves gamma^6 behind;
    // without this the second pair would be given wrong images of Q2. Both calls multiply into the
    // same f, so a single final exponentiation serves the product.
    c([&] { return R1.make(pairing->G2); })([&] { return R2.make(pairing->G2); })(
        [&] { return W.make(pairing->G2); })([&] { return st.report(); })([&] { return loopScalar(pairing, s); })(
        [&] { return f.make(pairing->GT); })([&] { return makeFrobenius(pairing, fr, st); })(
        [&] { return qbr::zq::productMillerLoop(P1, Q1, P2, Q2, pairing, s, R1, R2, f, &st); })(
        [&] { return l0.make(K); })([&] { return l1.make(K); })([&] { return l2.make(K); })(
        [&] { return ops(Fp).sqr(fr.g1, fr.g2); })(
        [&] { return corrections(P1, Q1, R1, W, fr, f, l0, l1, l2, st, true); })(
        [&] { return ops(Fp).sqr(fr.g1, fr.g2); })(
        [&] { return corrections(P2, Q2, R2, W, fr, f, l0, l1, l2, st, true); })(
        [&] { return finalPowering(f, pairing->x, result, st); });
    return c.status;
}

} // namespace

extern "C" {

// progress and stage are left out of the null check: a Stage can be built from null pointers, as
// precomputeLinesBN does. The pairing must be checked before the body runs, because its library
// context is read there to record errors.
ZK_EXPORT int ZQReducedOptimalAtePairingBN(const ZQEllipticCurvePoint *P, const ZQEllipticCurvePoint *Q,
                                           const ZQPairing *pairing, ZQFieldElement *result,
                                           ZkSurrenderCtx *progress, ZkU32 code, int *stage) {
    return qbr::Entry(kSource, "ZQReducedOptimalAtePairingBN").notNull(P, Q, pairing, result).run([&](ErrorSite &err) {
        err.setContext(pairing->libCtx);
        Stage st(progress, code, stage);
        return err.pass(pairingBN(P, Q, pairing, result, st), __LINE__);
    });
}

// The address of this function also marks a BN set: familyOf compares the product member of a
// pairing with it before lines are precomputed or used.
ZK_EXPORT int ZQProductReducedOptimalAtePairingBN(const ZQEllipticCurvePoint *P1, const ZQEllipticCurvePoint *Q1,
                                                  const ZQEllipticCurvePoint *P2, const ZQEllipticCurvePoint *Q2,
                                                  const ZQPairing *pairing, ZQFieldElement *result,
                                                  ZkSurrenderCtx *progress, ZkU32 code, int *stage) {
    return qbr::Entry(kSource, "ZQProductReducedOptimalAtePairingBN")
        .notNull(P1, Q1, P2, Q2, pairing, result)
        .run([&](ErrorSite &err) {
            err.setContext(pairing->libCtx);
            Stage st(progress, code, stage);
            return err.pass(productBN(P1, Q1, P2, Q2, pairing, result, st), __LINE__);
        });
}

// Runs the final exponentiation alone on a Miller value. x is the curve parameter itself, not 6x +
// 2. With no pairing argument, the error context comes from the field of result.
ZK_EXPORT int ZQFinalPoweringBN(const ZQFieldElement *f, const ZQZ *x, ZQFieldElement *result,
                                ZkSurrenderCtx *progress, ZkU32 code, int *stage) {
    return qbr::Entry(kSource, "ZQFinalPoweringBN").notNull(f, x, result).run([&](ErrorSite &err) {
        err.setContext(result->field->libCtx);
        Stage st(progress, code, stage);
        return err.pass(finalPowering(f, x, result, st), __LINE__);
    });
}

ZK_EXPORT int ZQDeepDestroyPairingBN(ZQPairing **pairing) { return qbr::zq::destroySet(pairing); }

} // extern "C"

// ---- Miller lines of a fixed point of G2 ------------------------------------------

namespace {

// The lines of the corrections of one pair: R = [6x + 2]Q on entry; the
// points of `corrections` without the evaluation at P.
int correctionLines(const ZQEllipticCurvePoint *Q, ZQEllipticCurvePoint *R, ZQEllipticCurvePoint *Q1,
                    Frobenius &fr, ZQFieldElement *const *first, ZQFieldElement *const *second) {
    // Follows the same point steps as corrections, in the same order, so that the stored lines
    // equal those computed there. It needs g2 = gamma^2 on entry too, and Q in affine form.
    const ZQFieldOps &k = ops(Q->X);
    const ZQFieldOps &fp = ops(fr.g1.get());
    Chain c;
    c([&] { return k.frob(Q->X, 1, Q1->X); })([&] { return k.frob(Q->Y, 1, Q1->Y); })(
        [&] { return k.setOne(Q1->Z); })([&] { return k.subfieldMul(Q1->X, fr.g2, Q1->X); })(
        [&] { return fp.mul(fr.g2, fr.g1, fr.g2); })([&] { return k.subfieldMul(Q1->Y, fr.g2, Q1->Y); })(
        [&] { return qbr::zq::addWithLine(R, Q1, R, first[0], first[1], first[2]); });
    // g2 stands at gamma^3 here and goes on to gamma^4 and gamma^6. R is already R + pi(Q), so the
    // second triple depends on the first addition.
    c([&] { return fp.mul(fr.g2, fr.g1, fr.g2); })([&] { return k.frob(Q->X, 2, Q1->X); })(
        [&] { return k.frob(Q->Y, 2, Q1->Y); })([&] { return k.setOne(Q1->Z); })(
        [&] { return k.subfieldMul(Q1->X, fr.g2, Q1->X); })([&] { return fp.mul(fr.g2, fr.g1, fr.g2); })(
        [&] { return fp.mul(fr.g2, fr.g1, fr.g2); })([&] { return k.subfieldMul(Q1->Y, fr.g2, Q1->Y); })(
        [&] { return k.neg(Q1->Y, Q1->Y); })(
        [&] { return qbr::zq::addWithLine(R, Q1, R, second[0], second[1], second[2]); });
    return c.status;
}

} // namespace

namespace qbr::zq {

// Builds the record of lines for Q: those of the loop on 6x + 2, then the two corrections. With 6x
// + 2 = 20 the loop gives 5 lines, so the record has 7 lines or 21 field elements.
int precomputeLinesBN(const ZQPairing *pairing, const ZQEllipticCurvePoint *Q, MillerLines **out) {
    TempZ s;
    ZkU32 count = 0;
    int status = loopScalar(pairing, s);
    if (status == 0)
        status = loopLineCount(s, count);
    MillerLines *m = nullptr;
    if (status == 0)
        status = makeMillerLines(pairing, count + 2, &m);
    if (status != 0)
        return status;
    TempPoint T, Q1;
    Frobenius fr;
    // makeFrobenius expects a Stage; this one has no progress context, code or stage pointer
    // behind it.
    Stage quiet(nullptr, 0, nullptr);
    ZkU32 at = 0;
    Chain c;
    // The check that exactly two lines remain guards the writes at 3 * at and 3 * at + 3, which
    // would otherwise miss their places or run past the array. loopLines also leaves T = [6x +
    // 2]Q, the point the corrections start from.
    c([&] { return T.make(pairing->G2); })([&] { return Q1.make(pairing->G2); })(
        [&] { return loopLines(Q, s, T, m, at); })([&] { return makeFrobenius(pairing, fr, quiet); })(
        [&] { return at + 2 == m->count ? 0 : ZK_ERROR_INVALID_INPUT; })(
        [&] { return correctionLines(Q, T, Q1, fr, &m->l[3 * at], &m->l[3 * at + 3]); });
    // the running points held multiples of the secret point
    if (T.get() != nullptr)
        ZQEllipticCurvePointSetZero(T);
    // Both points are cleared before the status is looked at, so the failing path clears them as
    // well.
    if (Q1.get() != nullptr)
        ZQEllipticCurvePointSetZero(Q1);
    // On failure the record is destroyed here and *out stays as it was; on success it passes to
    // the caller.
    if (c.status != 0) {
        destroyMillerLines(&m);
        return c.status;
    }
    *out = m;
    return 0;
}

// Gives the product of two pairings from stored lines, so no arithmetic on G2 points is done. The
// caller has to make sure that both records have the same number of lines, since one index serves
// both.
int productWithLinesBN(const ZQEllipticCurvePoint *P1, const MillerLines *lines1, const ZQEllipticCurvePoint *P2,
                       const MillerLines *lines2, const ZQPairing *pairing, ZQFieldElement *result, Stage &st) {
    ZQField *GT = pairing->GT;
    const ZQFieldOps &g = ops(GT);
    TempZ s;
    TempElement f, L;
    ZkU32 at = 0;
    Chain c;
    // the reports of the product function: its entry, the Frobenius
    // constants, then those of the loop
    c([&] { return st.report(); })([&] { return loopScalar(pairing, s); })([&] { return f.make(GT); })(
        [&] { return L.make(GT); })([&] { return st.report(); })(
        [&] { return productLoopFromLines(P1, lines1, P2, lines2, s, f, &st, at); })(
        [&] { return at + 2 == lines1->count ? 0 : ZK_ERROR_INVALID_INPUT; });
    // the corrections, with the reports of `corrections` (extra)
    for (int pair = 0; pair < 2 && c.status == 0; ++pair) {
        // at is not advanced between the pairs: each reads its corrections at at and at + 1 of its
        // own record.
        const MillerLines *m = pair == 0 ? lines1 : lines2;
        const ZQEllipticCurvePoint *P = pair == 0 ? P1 : P2;
        // Three reports come first because corrections reports at its start, after the image and
        // before the addition. placeStoredLine gets a null stage so that it adds none of its own.
        c([&] { return st.report(); })([&] { return st.report(); })([&] { return st.report(); })(
            [&] { return placeStoredLine(m, at, P, L, nullptr); })([&] { return g.mul(L, f, f); })(
            [&] { return st.report(); })([&] { return placeStoredLine(m, at + 1, P, L, nullptr); })(
            [&] { return g.mul(L, f, f); })([&] { return st.report(); });
    }
    c([&] { return finalPowering(f, pairing->x, result, st); });
    return c.status;
}

} // namespace qbr::zq
