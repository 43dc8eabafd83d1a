// zqFq3.cpp - cubic extensions F = K[X]/(X^3 - xi) over any level of a
// tower: every coefficient operation goes through K's own slots, so one code
// path serves Fp3, Fp6, Fp9 and Fp12 alike.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"

namespace qbr::zq {

namespace {

constexpr const char *kSource = "qbr-core/crypto/zqtk/fields/zqFq3";

// As in the quadratic case, constness is not carried over to the coefficients, so code using co()
// on an operand must take care not to write to it.
inline ZQFieldElement *co(const ZQFieldElement *e, unsigned i) { return e->coefficients[i]; }

int fq3Mul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c) {
    return fq3MulCore(a, b, c, false);
}

int fq3Sqr(const ZQFieldElement *a, ZQFieldElement *c) { return fq3SqrCore(a, c, false); }

// c = a^-1 from the cofactors A, B, C and the norm N.
int fq3Inv(const ZQFieldElement *a, ZQFieldElement *c) {
    ZQField *F = c->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq3ElementInv");
    const ZQFieldOps &k = ops(F->subfield);
    Temps t;
    int status = t.takeScratch(F, 6);
    if (status != 0)
        return err.pass(status, __LINE__);
    const ZkU32 pool = t.poolFlag();
    const ZQFieldElement *a0 = co(a, 0), *a1 = co(a, 1), *a2 = co(a, 2);
    // With a0, a1, a2 the steps build A = a0^2 - xi a1 a2 in t[3], B = xi a2^2 - a0 a1 in t[4] and
    // C = a1^2 - a0 a2 in t[5], while t[1] collects N = a0 A + xi (a2 B + a1 C). The temporaries
    // t[0] and t[2] are reused throughout, so the order of steps matters. c is written only at the
    // end and may be a. With p = 7, xi = 2 and a = 1 + X: A = 1, B = -1, C = 1, N = 3, 1/N = 5, so
    // c = 5 + 2X + 5X^2.
    if ((status = k.constantMul(F, a2, t[0], pool)) != 0 || (status = k.mul(a1, t[0], t[1])) != 0 ||
        (status = k.neg(t[1], t[3])) != 0 || (status = k.sqr(a0, t[0])) != 0 ||
        (status = k.add(t[0], t[3], t[3])) != 0 ||                                  // A
        (status = k.sub(t[3], t[1], t[0])) != 0 || (status = k.sub(t[0], t[1], t[0])) != 0 ||
        (status = k.mul(a0, t[0], t[1])) != 0 || (status = k.mul(a0, a1, t[0])) != 0 ||
        (status = k.sqr(a2, t[2])) != 0 || (status = k.constantMul(F, t[2], t[4], pool)) != 0 ||
        (status = k.constantMul(F, t[4], t[2], pool)) != 0 || (status = k.sub(t[4], t[0], t[4])) != 0 || // B
        (status = k.mul(a2, t[2], t[0])) != 0 || (status = k.add(t[1], t[0], t[1])) != 0 ||
        (status = k.sqr(a1, t[0])) != 0 || (status = k.mul(a2, a0, t[2])) != 0 ||
        (status = k.sub(t[0], t[2], t[5])) != 0 || // C
        (status = k.mul(a1, t[0], t[2])) != 0 || (status = k.constantMul(F, t[2], t[0], pool)) != 0 ||
        (status = k.add(t[1], t[0], t[1])) != 0 || // N
        (status = k.inv(t[1], t[0])) != 0 || (status = k.mul(t[3], t[0], co(c, 0))) != 0 ||
        (status = k.mul(t[4], t[0], co(c, 1))) != 0 || (status = k.mul(t[5], t[0], co(c, 2))) != 0)
        return err.pass(status, __LINE__);
    return 0;
}

// c = a times the non-residue of G, a field built on a's field.
int fq3ConstantMul(ZQField *G, const ZQFieldElement *a, ZQFieldElement *c, ZkU32) {
    ZQField *F = a->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq3ElementConstantMul");
    // Only a set flag permits the shift below, which is a product by X: (a0 + a1 X + a2 X^2) X =
    // xi a2 + a0 X + a1 X^2. Any other non-residue takes the full product.
    if (G->generatorFlag == 0)
        return err.pass(fq3Mul(G->nonResidue, a, c), __LINE__);
    const ZQFieldOps &k = ops(F->subfield);
    int status = 0;
    // For p = 7, xi = 2 and a = 1 + 2X + 3X^2, the separate-output case yields 6 + X + 2X^2.
    if (a != c) {
        if ((status = k.constantMul(F, co(a, 2), co(c, 0), 0)) != 0 || (status = k.set(co(a, 0), co(c, 1))) != 0 ||
            (status = k.set(co(a, 1), co(c, 2))) != 0)
            return err.pass(status, __LINE__);
        return 0;
    }
    // In place, the coefficients must move from the top down: xi a2 is saved, then a1 goes to
    // place 2 and a0 to place 1. The other order would copy a0 over a1 before a1 had moved.
    Temps t;
    if ((status = t.fresh(F->subfield, 1)) != 0 || (status = k.constantMul(F, co(a, 2), t[0], 0)) != 0 ||
        (status = k.set(co(c, 1), co(c, 2))) != 0 || (status = k.set(co(c, 0), co(c, 1))) != 0 ||
        (status = k.set(t[0], co(c, 0))) != 0)
        return err.pass(status, __LINE__);
    return 0;
}

// flag = K's square test of the norm a0^3 + xi a1^3 + xi^2 a2^3 - 3 xi a0 a1 a2
// (F has odd degree over K).
int fq3IsSqr(const ZQFieldElement *a, int *flag) {
    ZQField *F = a->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq3ElementIsSqr");
    *flag = 1;
    int zero = 0;
    // Zero counts as a square, and fq3Sqroot relies on handling it before it gets here.
    int status = ops(F).isZero(a, &zero);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (zero != 0)
        return 0;
    const ZQFieldOps &k = ops(F->subfield);
    const ZQFieldElement *a0 = co(a, 0), *a1 = co(a, 1), *a2 = co(a, 2);
    Temps t;
    // The norm is a^(1 + q + q^2) with q the size of K. That exponent is odd, so the norm is a
    // square in K exactly when a is one in F. t[0] gathers the sum, and xi a0 a1 a2 is subtracted
    // three times in place of a product by 3. With p = 7, xi = 2 and a = 1 + X the norm is 1 + 2 =
    // 3, not among the squares 1, 2, 4, so a is a non-square.
    if ((status = t.fresh(F->subfield, 4)) != 0 || (status = k.constantMul(F, a2, t[0], 0)) != 0 ||
        (status = k.sqr(t[0], t[1])) != 0 || (status = k.mul(a2, t[1], t[0])) != 0 ||
        (status = k.constantMul(F, a1, t[1], 0)) != 0 || (status = k.mul(a0, a2, t[2])) != 0 ||
        (status = k.mul(t[1], t[2], t[3])) != 0 || (status = k.sub(t[0], t[3], t[0])) != 0 ||
        (status = k.sub(t[0], t[3], t[0])) != 0 || (status = k.sub(t[0], t[3], t[0])) != 0 ||
        (status = k.sqr(a1, t[2])) != 0 || (status = k.mul(t[1], t[2], t[3])) != 0 ||
        (status = k.add(t[0], t[3], t[0])) != 0 || (status = k.sqr(a0, t[2])) != 0 ||
        (status = k.mul(a0, t[2], t[3])) != 0 || (status = k.add(t[0], t[3], t[0])) != 0 ||
        (status = k.isSqr(t[0], flag)) != 0)
        return err.pass(status, __LINE__);
    return 0;
}

// F's non-square (n, 0, 0), n K's non-square (a non-square of K stays one
// in an extension of odd degree); made once, published like the prime
// field's.
int fq3GenerateNonSquare(ZQFieldElement *out) {
    ZQField *F = out->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq3ElementGenerateNonSquare");
    ZQFieldElement *cached = F->nonSquare.load(std::memory_order_acquire);
    if (cached == nullptr) {
        // The element is completed in a private copy before it is published, so an error on the
        // way leaves the cache empty and a later call can try again.
        OwnedElement n;
        int status = n.make(F);
        if (status == 0)
            status = ops(F).setZero(n);
        if (status == 0)
            status = ops(F->subfield).generateNonSquare(co(n, 0));
        if (status != 0)
            return err.pass(status, __LINE__);
        cached = publishOnce(F->nonSquare, n);
    }
    return err.pass(ops(F).set(cached, out), __LINE__);
}

// Tonelli-Shanks in F; ZK_ERROR_INVALID_INPUT for a non-square, tested
// first, and should the search for m find none below r.
int fq3Sqroot(const ZQFieldElement *a, ZQFieldElement *c) {
    ZQField *F = c->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq3ElementSqroot");
    const ZQFieldOps &f = ops(F);
    int flag = 0;
    // Zero can't go through the main algorithm: b would be 0 and never reach 1, and the search for
    // m would end in an error.
    int status = f.isZero(a, &flag);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (flag != 0)
        return err.pass(f.setZero(c), __LINE__);
    if ((status = fq3IsSqr(a, &flag)) != 0)
        return err.pass(status, __LINE__);
    if (flag == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    OwnedElement g, y, x, b, t;
    TempZ q, e;
    // The non-square g is needed to make an element whose order is the full power of two dividing
    // the group order; a square would give a smaller order and the loop could not correct every b.
    if ((status = g.make(F)) != 0 || (status = y.make(F)) != 0 || (status = x.make(F)) != 0 ||
        (status = b.make(F)) != 0 || (status = t.make(F)) != 0 || (status = q.make(F->characteristic->ctx)) != 0 ||
        (status = e.make(F->characteristic->ctx)) != 0 || (status = fq3GenerateNonSquare(g)) != 0 ||
        (status = ZQZQZToZQZ(F->orderMinusOne, q)) != 0)
        return err.pass(status, __LINE__);
    ZkU32 s = 0;
    ZkU32 bit = 0;
    // s counts the trailing zero bits of the group order, so orderMinusOne = 2^s q with q odd. The
    // loop ends because orderMinusOne is not zero. For p = 13, 13^3 - 1 = 2196 = 4 * 549, so s = 2
    // and q = 549.
    while ((status = ZQZGetBit(q, s, &bit)) == 0 && bit == 0)
        ++s;
    // q is odd, so the shift makes e = (q - 1) / 2, 274 for q = 549. One power x = a^e then serves
    // twice: b = a x^2 = a^q and x = a x = a^((q+1)/2). b has to be computed first, since it needs
    // the old x. From here on x^2 = a b.
    if (status != 0 || (status = ZQZShiftRightBits(q, s)) != 0 || (status = ZQZQZToZQZ(q, e)) != 0 ||
        (status = ZQZShiftRightBits(e, 1)) != 0 || (status = f.pow(g, q, g)) != 0 || (status = f.set(g, y)) != 0 ||
        (status = f.pow(a, e, x)) != 0 || (status = f.sqr(x, b)) != 0 || (status = f.mul(a, b, b)) != 0 ||
        (status = f.mul(a, x, x)) != 0)
        return err.pass(status, __LINE__);
    // The loop keeps x^2 = a b, with y of order 2^r and b of an order dividing 2^(r-1) for a
    // square a. Each round makes r smaller, so it ends with b = 1 and x a root of a. When s = 1,
    // as for p = 7 (342 = 2 * 171), b is 1 at once and no round runs.
    ZkU32 r = s;
    int one = 0;
    while ((status = f.isOne(b, &one)) == 0 && one == 0) {
        ZkU32 m = 1;
        if ((status = f.sqr(b, t)) != 0)
            break;
        // Finds the least m with b^(2^m) = 1 by squaring a copy of b. The bound is tested before
        // each further squaring, which also keeps the search finite if no such m exists.
        while ((status = f.isOne(t, &one)) == 0 && one == 0) {
            if (++m >= r)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            if ((status = f.sqr(t, t)) != 0)
                break;
        }
        if (status != 0)
            break;
        // The inner loop doesn't run when b^2 is already 1, so m = 1 has not yet been compared
        // with r; with r = 1 it is rejected here.
        if (m >= r)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        if ((status = f.set(y, t)) != 0)
            break;
        // Squares r - m - 1 times, giving t = y^(2^(r-m-1)); written as a sum, the bound involves
        // no unsigned subtraction.
        for (ZkU32 j = 0; j + m + 1 < r && status == 0; ++j)
            status = f.sqr(t, t);
        // x takes t and b takes t^2, which preserves x^2 = a b, and t^2, of order 2^m, becomes the
        // next y. For r = 2 and b = -1: m = 1, no squaring is done, t = y, the new y is y^2 = -1,
        // and b becomes 1.
        if (status != 0 || (status = f.sqr(t, y)) != 0 || (status = f.mul(t, x, x)) != 0 ||
            (status = f.mul(b, y, b)) != 0)
            break;
        r = m;
    }
    // c receives the root only on success and after the last use of a, so it may be a and is
    // unchanged when an error is returned.
    if (status == 0)
        status = f.set(x, c);
    return err.pass(status, __LINE__);
}

// F's Frobenius image, made once: gamma X with gamma = xi^((p-1)/3) for
// p = 1 mod 3, gamma X^2 with gamma = xi^((p-2)/3) for p = 2 mod 3.  rho is
// p mod 3, read off the image's shape once it is made.
int frobeniusImage(ZQField *F, const ZQFieldElement **image, int *rho) {
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq3ElementFrobOnX");
    int status = 0;
    ZQFieldElement *cached = F->frobeniusImage.load(std::memory_order_acquire);
    if (cached == nullptr) {
        OwnedElement made;
        TempZ e;
        int rem = 0;
        // Here *rho serves as the scratch value p mod 3, picking both the exponent and the
        // coefficient to fill. X^p = X^(3e) X^(p mod 3) = xi^e X^(p mod 3): p = 7 gives e = 2 and
        // xi^2 X, p = 5 gives e = 1 and xi X^2. The subtraction makes the division by 3 exact. The
        // coefficients not written here must come zeroed from make().
        if ((status = ZQZModReduceUI(F->characteristic, 3, rho)) != 0 || (status = made.make(F)) != 0 ||
            (status = e.make(F->characteristic->ctx)) != 0 ||
            (status = ZQZSubtractUI(F->characteristic, *rho == 1 ? 1 : 2, e)) != 0 ||
            (status = ZQZDivideUI(e, 3, e, &rem)) != 0 ||
            (status = ops(F->subfield).pow(F->nonResidue, e, co(made, *rho == 1 ? 1 : 2))) != 0)
            return err.pass(status, __LINE__);
        cached = publishOnce(F->frobeniusImage, made);
    }
    // A cached image carries no record of p mod 3, so it is recovered from the shape: a power of
    // xi is never zero, hence a zero coefficient 1 means the X^2 form.
    int zero = 0;
    if ((status = ops(F->subfield).isZero(co(cached, 1), &zero)) != 0)
        return err.pass(status, __LINE__);
    *rho = zero != 0 ? 2 : 1;
    *image = cached;
    return 0;
}

// A0 + e A1 X + e^2 A2 X^2 for X^(p^i) = e X, A0 + xi e^2 A2 X + e A1 X^2 for
// X^(p^i) = e X^2, with Aj the images of the coefficients in K.
int fq3Frob(const ZQFieldElement *a, int i, ZQFieldElement *c) {
    ZQField *F = c->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq3ElementFrob");
    const int d = static_cast<int>(F->totalDegree);
    if (i % d == 0)
        return err.pass(ops(F).set(a, c), __LINE__);
    int status = 0;
    if (flatFrob(a, i, c, &status))
        return err.pass(status, __LINE__);
    const ZQFieldOps &k = ops(F->subfield);
    Temps t;
    const ZQFieldElement *power = nullptr;
    // The power has a single nonzero coefficient. Its place, not i, tells which of the two forms
    // applies, and it is fetched before c changes.
    status = frobeniusPower(F, i, fq3FrobOnX, t, &power);
    int onX = 0;
    if (status == 0)
        status = k.isZero(co(power, 2), &onX);
    for (unsigned j = 0; j < 3 && status == 0; ++j)
        status = k.frob(co(a, j), i, co(c, j));
    if (status != 0)
        return err.pass(status, __LINE__);
    // Coefficient 2 is multiplied by e twice because X^2 maps to the square of the image of X.
    const ZQFieldElement *e = co(power, onX != 0 ? 1 : 2);
    if ((status = k.mul(co(c, 1), e, co(c, 1))) != 0 || (status = k.mul(co(c, 2), e, co(c, 2))) != 0 ||
        (status = k.mul(co(c, 2), e, co(c, 2))) != 0)
        return err.pass(status, __LINE__);
    // In the X^2 form, the image of X^2 is e^2 X^4 = xi e^2 X, so coefficients 1 and 2 trade
    // places and the one arriving at X gains xi. s[0] holds it while coefficient 1 moves up. For p
    // = 5, where X^5 = xi X^2, the input X^2 ends as xi^3 X, which is X^10.
    if (onX == 0) {
        Temps s;
        if ((status = s.fresh(F->subfield, 1)) != 0 || (status = k.constantMul(F, co(c, 2), s[0], 0)) != 0 ||
            (status = k.set(co(c, 1), co(c, 2))) != 0 || (status = k.set(s[0], co(c, 1))) != 0)
            return err.pass(status, __LINE__);
    }
    return 0;
}

} // namespace

int fq3MulCore(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c, bool fixed) {
    if (flatMul(a, b, c))
        return 0;
    ZQField *F = c->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq3ElementMul");
    const ZQFieldOps &f = ops(F);
    int status = 0;
    // These tests are skipped for fixed, since they would let the values of a and b decide how
    // much work is done.
    if (!fixed) {
        int flag = 0;
        if ((status = f.isZero(a, &flag)) == 0 && flag == 0)
            status = f.isZero(b, &flag);
        if (status != 0)
            return err.pass(status, __LINE__);
        if (flag != 0)
            return err.pass(f.setZero(c), __LINE__);
        if ((status = f.isOne(a, &flag)) != 0)
            return err.pass(status, __LINE__);
        if (flag != 0)
            return err.pass(f.set(b, c), __LINE__);
        if ((status = f.isOne(b, &flag)) != 0)
            return err.pass(status, __LINE__);
        if (flag != 0)
            return err.pass(f.set(a, c), __LINE__);
    }
    const ZQFieldOps &k = ops(F->subfield);
    auto mulK = fixed ? mulFixed : k.mul;
    Temps t;
    if ((status = t.takeScratch(F, 8)) != 0)
        return err.pass(status, __LINE__);
    const ZkU32 pool = t.poolFlag();
    const ZQFieldElement *a0 = co(a, 0), *a1 = co(a, 1), *a2 = co(a, 2);
    const ZQFieldElement *b0 = co(b, 0), *b1 = co(b, 1), *b2 = co(b, 2);
    // Six products in K instead of nine: three of matching coefficients, three of sums from which
    // the matching ones are subtracted. t[5] = a0 b1 + a1 b0, t[6] = a0 b2 + a2 b0 + a1 b1 and
    // t[7] = a1 b2 + a2 b1; X^3 = xi folds t[7] into c0 and t[2] into c1. a and b are no longer
    // read once c is written, so c may be either. With p = 7 and xi = 2, (1 + X)(5 + 2X + 5X^2)
    // has t[7] = 5 and t[0] = 5, so c0 = 15 = 1, and c1 = c2 = 0.
    if ((status = mulK(a0, b0, t[0])) != 0 || (status = mulK(a1, b1, t[1])) != 0 ||
        (status = mulK(a2, b2, t[2])) != 0 || (status = k.add(a0, a1, t[3])) != 0 ||
        (status = k.add(b0, b1, t[4])) != 0 || (status = mulK(t[3], t[4], t[5])) != 0 ||
        (status = k.sub(t[5], t[0], t[5])) != 0 || (status = k.sub(t[5], t[1], t[5])) != 0 ||
        (status = k.add(a0, a2, t[3])) != 0 || (status = k.add(b0, b2, t[4])) != 0 ||
        (status = mulK(t[3], t[4], t[6])) != 0 || (status = k.sub(t[6], t[0], t[6])) != 0 ||
        (status = k.sub(t[6], t[2], t[6])) != 0 || (status = k.add(t[6], t[1], t[6])) != 0 ||
        (status = k.add(a1, a2, t[3])) != 0 || (status = k.add(b1, b2, t[4])) != 0 ||
        (status = mulK(t[3], t[4], t[7])) != 0 || (status = k.sub(t[7], t[1], t[7])) != 0 ||
        (status = k.sub(t[7], t[2], t[7])) != 0 || (status = k.constantMul(F, t[7], co(c, 0), pool)) != 0 ||
        (status = k.add(t[0], co(c, 0), co(c, 0))) != 0 || (status = k.constantMul(F, t[2], co(c, 1), pool)) != 0 ||
        (status = k.add(t[5], co(c, 1), co(c, 1))) != 0 || (status = k.set(t[6], co(c, 2))) != 0)
        return err.pass(status, __LINE__);
    return 0;
}

int fq3SqrCore(const ZQFieldElement *a, ZQFieldElement *c, bool fixed) {
    if (flatSqr(a, c))
        return 0;
    ZQField *F = c->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq3ElementSqr");
    const ZQFieldOps &f = ops(F);
    int status = 0;
    if (!fixed) {
        int flag = 0;
        if ((status = f.isZero(a, &flag)) != 0)
            return err.pass(status, __LINE__);
        if (flag != 0)
            return err.pass(f.setZero(c), __LINE__);
        if ((status = f.isOne(a, &flag)) != 0)
            return err.pass(status, __LINE__);
        if (flag != 0)
            return err.pass(f.setOne(c), __LINE__);
    }
    const ZQFieldOps &k = ops(F->subfield);
    // Unlike the quadratic square, this one also needs squarings in K, so both operations have to
    // be switched for fixed.
    auto mulK = fixed ? mulFixed : k.mul;
    auto sqrK = fixed ? sqrFixed : k.sqr;
    Temps t;
    if ((status = t.takeScratch(F, 5)) != 0)
        return err.pass(status, __LINE__);
    const ZkU32 pool = t.poolFlag();
    const ZQFieldElement *a0 = co(a, 0), *a1 = co(a, 1), *a2 = co(a, 2);
    // c2 = a1^2 + 2 a0 a2 comes from (a0 + a1 + a2)^2 by taking away the four terms already
    // computed, so a1^2 and a0 a2 are never formed. c2 doubles as the accumulator; by then a has
    // been read for the last time, so c may be a. With p = 7, xi = 2 and a = 1 + 2X + 3X^2:
    // t[0..3] = 1, 5, 2, 4, the sum is 6, and c = 4 + X + 3X^2.
    if ((status = sqrK(a0, t[0])) != 0 || (status = mulK(a1, a2, t[1])) != 0 ||
        (status = k.add(t[1], t[1], t[1])) != 0 || (status = sqrK(a2, t[2])) != 0 ||
        (status = mulK(a0, a1, t[3])) != 0 || (status = k.add(t[3], t[3], t[3])) != 0 ||
        (status = k.add(a0, a1, t[4])) != 0 || (status = k.add(t[4], a2, t[4])) != 0 ||
        (status = sqrK(t[4], co(c, 2))) != 0 || (status = k.sub(co(c, 2), t[0], co(c, 2))) != 0 ||
        (status = k.sub(co(c, 2), t[1], co(c, 2))) != 0 || (status = k.sub(co(c, 2), t[2], co(c, 2))) != 0 ||
        (status = k.sub(co(c, 2), t[3], co(c, 2))) != 0 || (status = k.constantMul(F, t[1], co(c, 0), pool)) != 0 ||
        (status = k.add(co(c, 0), t[0], co(c, 0))) != 0 || (status = k.constantMul(F, t[2], co(c, 1), pool)) != 0 ||
        (status = k.add(co(c, 1), t[3], co(c, 1))) != 0)
        return err.pass(status, __LINE__);
    return 0;
}

// X^(p^i), k = i mod the total degree.  p = 1 mod 3: gamma^(1 + p + ... +
// p^(k-1)) X.  p = 2 mod 3: each p-th power of e X^j is Frob_K(e) (gamma X^2)^j,
// with X^4 = xi X, so the power alternates between X^2 and X.
int fq3FrobOnX(int i, ZQFieldElement *c) {
    ZQField *F = c->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq3ElementFrobOnX");
    const ZQFieldOps &k = ops(F->subfield);
    const ZQFieldElement *image = nullptr;
    int rho = 0;
    int status = frobeniusImage(F, &image, &rho);
    if (status != 0)
        return err.pass(status, __LINE__);
    const int d = static_cast<int>(F->totalDegree);
    const int steps = ((i % d) + d) % d;
    Temps t;
    if ((status = t.fresh(F->subfield, 2)) != 0 || (status = k.setOne(t[1])) != 0)
        return err.pass(status, __LINE__);
    // power is the exponent of X in the running value t[1] X^power, which starts as 1 X; with zero
    // steps that is the result.
    int power = 1;
    if (rho == 1) {
        if ((status = k.set(co(image, 1), t[0])) != 0)
            return err.pass(status, __LINE__);
        // t[0] runs through gamma, gamma^p, gamma^(p^2) and so on, each multiplied into t[1]; the
        // final Frobenius is left out because its value would go unused.
        for (int j = 0; j < steps && status == 0; ++j) {
            status = k.mul(t[0], t[1], t[1]);
            if (status == 0 && j + 1 < steps)
                status = k.frob(t[0], 1, t[0]);
        }
    } else {
        const ZQFieldElement *gamma = co(image, 2);
        for (int j = 0; j < steps && status == 0; ++j) {
            // The old coefficient must be raised to p before gamma is multiplied in, or gamma
            // would be raised as well.
            status = k.frob(t[1], 1, t[1]);
            if (status == 0)
                status = k.mul(t[1], gamma, t[1]);
            // From X^2 the step yields gamma^2 X^4 = gamma^2 xi X, hence a second gamma and one
            // factor xi. For p = 5, with gamma = xi in the prime field, the first step gives xi
            // X^2 and the second xi^5 xi^2 xi X = xi^8 X, which is X^25.
            if (status == 0 && power == 2) {
                status = k.mul(t[1], gamma, t[1]);
                if (status == 0)
                    status = k.constantMul(F, t[1], t[0], 0);
                if (status == 0)
                    status = k.set(t[0], t[1]);
            }
            // Swaps 1 and 2, so an odd number of steps ends on X^2 and an even number on X.
            power = 3 - power;
        }
    }
    // All three places are cleared first because the place of the one nonzero coefficient is known
    // only at run time.
    for (unsigned j = 0; j < 3 && status == 0; ++j)
        status = k.setZero(co(c, j));
    if (status == 0)
        status = k.set(t[1], co(c, power));
    return err.pass(status, __LINE__);
}

// Installing these slots is what makes a field cubic to the generic code: levels built on top
// reach the functions here only through the table, as this file reaches K's.
void fillFq3Ops(ZQFieldOps &o) {
    fillExtensionCommonOps<3>(o);
    putSlots(o, kFq3ProductSlots);
    o.isSqr = fq3IsSqr;
    o.generateNonSquare = fq3GenerateNonSquare;
    o.sqroot = fq3Sqroot;
    o.inv = fq3Inv;
    o.pow = ZQFieldElementPowGen;
    o.frob = fq3Frob;
}

const ProductSlots kFq3ProductSlots{fq3Mul, fq3Sqr, fq3ConstantMul};

} // namespace qbr::zq

namespace {
constexpr const char *kSource = "qbr-core/crypto/zqtk/fields/zqFq3";
}

extern "C" {

ZK_EXPORT int ZQInitFq3Context(ZQFieldCtx *fieldCtx) {
    return qbr::Entry(kSource, "ZQInitFq3Context").notNull(fieldCtx).run([&](qbr::ErrorSite &) {
        qbr::zq::fillFq3Ops(fieldCtx->ops);
        return 0;
    });
}

ZK_EXPORT int ZQFq3ElementFrobOnX(int i, ZQFieldElement *result) {
    // A null result or a negative i is turned away here; the core relies on a valid result element
    // but could reduce a negative i itself.
    return qbr::Entry(kSource, "ZQFq3ElementFrobOnX")
        .notNull(result)
        .check(i >= 0, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return qbr::zq::fq3FrobOnX(i, result); });
}

} // extern "C"
