// zqFq2.cpp - quadratic extensions F = K[X]/(X^2 - beta) over any level of a
// tower: every coefficient operation goes through K's own slots, so one code
// path serves Fp2, Fp4, Fp12, Fp18 and Fp24 alike.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"

namespace qbr::zq {

namespace {

constexpr const char *kSource = "qbr-core/crypto/zqtk/fields/zqFq2";

// The pointer comes back non-const even for a const element, so the compiler won't catch a write
// through an operand; the code here uses co() on inputs for reading only.
inline ZQFieldElement *co(const ZQFieldElement *e, unsigned i) { return e->coefficients[i]; }

// 0/1 shortcuts of the products; true when r was written.
int shortcutMul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c, bool *done) {
    const ZQFieldOps &f = ops(c);
    int flag = 0;
    // b is tested only when a is not zero, so after both calls flag means that at least one factor
    // is zero. On an error return *done is left as it was, so the caller sets it to false
    // beforehand and looks at the status first.
    int status = f.isZero(a, &flag);
    if (status == 0 && flag == 0)
        status = f.isZero(b, &flag);
    if (status != 0)
        return status;
    if (flag != 0) {
        *done = true;
        return f.setZero(c);
    }
    if ((status = f.isOne(a, &flag)) != 0)
        return status;
    if (flag != 0) {
        *done = true;
        return f.set(b, c);
    }
    if ((status = f.isOne(b, &flag)) != 0)
        return status;
    if (flag != 0) {
        *done = true;
        return f.set(a, c);
    }
    *done = false;
    return 0;
}

// The slot version passes fixed = false, so products reached through the slots take the 0/1
// shortcuts and use K's own mul.
int fq2Mul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c) {
    return fq2MulCore(a, b, c, false);
}

int fq2Sqr(const ZQFieldElement *a, ZQFieldElement *c) { return fq2SqrCore(a, c, false); }

// c = a^-1 through the norm a0^2 - beta a1^2.
int fq2Inv(const ZQFieldElement *a, ZQFieldElement *c) {
    const ErrorSite err = site(c->field->libCtx, kSource, "ZQFq2ElementInv");
    ZQField *F = c->field;
    const ZQFieldOps &k = ops(F->subfield);
    Temps t;
    int status = t.takeScratch(F, 2);
    if (status != 0)
        return err.pass(status, __LINE__);
    // t[1] ends as the norm N and t[0] as 1/N, giving c = a0/N - (a1/N) X with a single inversion
    // in K. Coefficient 0 of c is written after the last read of a0, and a1 is read before
    // coefficient 1 is written, so c may be a itself. With p = 7, beta = 6 and a = 2 + 3X: N = 4 -
    // 6*9 = 6 mod 7, 1/N = 6, c = 5 + 3X. For a = 0 the norm is 0 and the outcome is whatever K's
    // inv reports for zero.
    if ((status = k.sqr(co(a, 1), t[0])) != 0 || (status = k.constantMul(F, t[0], t[1], 0)) != 0 ||
        (status = k.sqr(co(a, 0), t[0])) != 0 || (status = k.sub(t[0], t[1], t[1])) != 0 ||
        (status = k.inv(t[1], t[0])) != 0 || (status = k.mul(co(a, 0), t[0], co(c, 0))) != 0 ||
        (status = k.mul(co(a, 1), t[0], co(c, 1))) != 0 || (status = k.neg(co(c, 1), co(c, 1))) != 0)
        return err.pass(status, __LINE__);
    return 0;
}

// c = a times the non-residue of G, a field built on a's field.
int fq2ConstantMul(ZQField *G, const ZQFieldElement *a, ZQFieldElement *c, ZkU32) {
    ZQField *F = a->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq2ElementConstantMul");
    // With the flag clear, the non-residue is an arbitrary element and needs a full product. The
    // shorter path below is right only if the non-residue of G is X itself, since it computes (a0
    // + a1 X) X = beta a1 + a0 X.
    if (G->generatorFlag == 0)
        return err.pass(fq2Mul(G->nonResidue, a, c), __LINE__);
    const ZQFieldOps &k = ops(F->subfield);
    int status = 0;
    // With separate elements, both coefficients can be written straight away. For p = 7, beta = 6
    // and a = 2 + 3X, c becomes 4 + 2X, as 6*3 = 18 = 4 mod 7.
    if (a != c) {
        if ((status = k.constantMul(F, co(a, 1), co(c, 0), 0)) != 0 || (status = k.set(co(a, 0), co(c, 1))) != 0)
            return err.pass(status, __LINE__);
        return 0;
    }
    // In place, beta a1 has to be saved first: moving a0 into coefficient 1 destroys a1, and
    // writing coefficient 0 early would destroy a0.
    Temps t;
    if ((status = t.fresh(F->subfield, 1)) != 0 || (status = k.constantMul(F, co(a, 1), t[0], 0)) != 0 ||
        (status = k.set(co(c, 0), co(c, 1))) != 0 || (status = k.set(t[0], co(c, 0))) != 0)
        return err.pass(status, __LINE__);
    return 0;
}

// The norm a0^2 - beta a1^2 into n, with one temporary t.
int norm(const ZQFieldElement *a, ZQFieldElement *n, ZQFieldElement *t) {
    // n and t must be two different elements, neither of them a coefficient of a, because both are
    // overwritten before a0 is read.
    ZQField *F = a->field;
    const ZQFieldOps &k = ops(F->subfield);
    int status = k.sqr(co(a, 1), t);
    if (status == 0)
        status = k.constantMul(F, t, n, 0);
    if (status == 0)
        status = k.sqr(co(a, 0), t);
    if (status == 0)
        status = k.sub(t, n, n);
    return status;
}

int fq2IsSqr(const ZQFieldElement *a, int *flag) {
    const ErrorSite err = site(a->field->libCtx, kSource, "ZQFq2ElementIsSqr");
    *flag = 1;
    // The answer is preset to 1, so the early return below can leave it alone; after an error
    // status the flag carries no meaning.
    ZQField *F = a->field;
    const ZQFieldOps &k = ops(F->subfield);
    int zero = 0;
    // An a0 that is not a square in K is beta times a square, and beta = X^2, so it has a root in
    // F. Zero also takes this exit and counts as a square.
    int status = k.isZero(co(a, 1), &zero);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (zero != 0)
        return 0; // every element of K is a square in F
    // For a1 != 0, a is a square in F exactly when its norm is a square in K. With p = 7 and beta
    // = 6 the squares are 1, 2 and 4: 1 + X has norm 2 and is a square, 2 + 3X has norm 6 and is
    // not.
    Temps t;
    if ((status = t.fresh(F->subfield, 2)) != 0 || (status = norm(a, t[1], t[0])) != 0 ||
        (status = k.isSqr(t[1], flag)) != 0)
        return err.pass(status, __LINE__);
    return 0;
}

// F's non-square: the first of X, X + 1, X + 2, ... that is not a square,
// made once and published like the prime field's.
int fq2GenerateNonSquare(ZQFieldElement *out) {
    ZQField *F = out->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq2ElementGenerateNonSquare");
    // The acquire load makes sure that a thread seeing the pointer also sees the finished element
    // behind it, given a matching release where it is published.
    ZQFieldElement *cached = F->nonSquare.load(std::memory_order_acquire);
    if (cached == nullptr) {
        const ZQFieldOps &f = ops(F);
        OwnedElement n;
        Temps one;
        // Only coefficient 1 is set before the search, so starting at X depends on make()
        // delivering a zero coefficient 0.
        int status = n.make(F);
        if (status == 0)
            status = ops(F->subfield).setOne(co(n, 1));
        if (status == 0)
            status = one.fresh(F, 1);
        if (status == 0)
            status = f.setOne(one[0]);
        int square = 1;
        // Adding one changes only coefficient 0, so the candidates run through X + j. For p = 7
        // and beta = 6 their norms are 1, 2 and 5; 5 is the first non-square, so the result is X +
        // 2.
        while (status == 0 && (status = fq2IsSqr(n, &square)) == 0 && square != 0)
            status = f.add(n, one[0], n);
        if (status != 0)
            return err.pass(status, __LINE__);
        // The element to use is the one publishOnce returns, not n, since another thread may have
        // filled the slot since the load above.
        cached = publishOnce(F->nonSquare, n);
    }
    return err.pass(ops(F).set(cached, out), __LINE__);
}

// A square root of a square; ZK_ERROR_INVALID_INPUT for a non-square.
int fq2Sqroot(const ZQFieldElement *a, ZQFieldElement *c) {
    ZQField *F = c->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq2ElementSqroot");
    const ZQFieldOps &k = ops(F->subfield);
    int flag = 0;
    // Zero is handled apart from the general case, and the square test comes before any root is
    // taken, so a non-square is rejected with c untouched.
    int status = ops(F).isZero(a, &flag);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (flag != 0)
        return err.pass(ops(F).setZero(c), __LINE__);
    if ((status = fq2IsSqr(a, &flag)) != 0)
        return err.pass(status, __LINE__);
    if (flag == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    Temps t;
    if ((status = t.fresh(F->subfield, 3)) != 0 || (status = k.isZero(co(a, 1), &flag)) != 0)
        return err.pass(status, __LINE__);
    // In the second case a0 and beta are both non-squares of K, so a0 / beta is a square. With p =
    // 7, beta = 6 and a = 3: 3/6 = 4, whose root 2 gives 2X, and (2X)^2 = 4*6 = 3 mod 7.
    if (flag != 0) {
        // a = a0 in K: sqrt(a0) when a0 is a square of K, else sqrt(a0 / beta) X.
        if ((status = k.isSqr(co(a, 0), &flag)) != 0)
            return err.pass(status, __LINE__);
        if (flag != 0) {
            if ((status = k.sqroot(co(a, 0), co(c, 0))) != 0 || (status = k.setZero(co(c, 1))) != 0)
                return err.pass(status, __LINE__);
            return 0;
        }
        if ((status = k.inv(F->nonResidue, t[0])) != 0 || (status = k.mul(co(a, 0), t[0], t[1])) != 0 ||
            (status = k.sqroot(t[1], co(c, 1))) != 0 || (status = k.setZero(co(c, 0))) != 0)
            return err.pass(status, __LINE__);
        return 0;
    }
    // d = (a0 + sqrt(N)) / 2, never 0 when a1 is not.
    if ((status = norm(a, t[1], t[0])) != 0 || (status = k.sqroot(t[1], t[0])) != 0 ||
        (status = k.add(t[0], co(a, 0), t[1])) != 0 || (status = k.divByTwo(t[1], t[0])) != 0 ||
        (status = k.isSqr(t[0], &flag)) != 0)
        return err.pass(status, __LINE__);
    // d and its conjugate (a0 - sqrt(N)) / 2 multiply to beta a1^2 / 4, a non-square, so exactly
    // one of them is a square in K; if d is not, d / beta is. Which branch runs thus depends on
    // the root of N that K returns. For p = 7, beta = 6 and a = 1 + X, N = 2: root 3 gives d = 2
    // and, with y = 3, c = 3 + 6X; root 4 gives d = 6 and, with y = 1, c = 4 + X. Those are the
    // two roots, each the negative of the other.
    if (flag != 0) {
        // y = sqrt(d); c = y + a1 / (2 y) X
        if ((status = k.sqroot(t[0], t[1])) != 0 || (status = k.inv(t[1], t[2])) != 0 ||
            (status = k.mul(t[2], co(a, 1), t[0])) != 0 || (status = k.divByTwo(t[0], t[0])) != 0 ||
            (status = k.set(t[1], co(c, 0))) != 0 || (status = k.set(t[0], co(c, 1))) != 0)
            return err.pass(status, __LINE__);
        return 0;
    }
    // y = sqrt(d / beta); c = a1 / (2 y) + y X
    if ((status = k.inv(F->nonResidue, t[1])) != 0 || (status = k.mul(t[0], t[1], t[2])) != 0 ||
        (status = k.sqroot(t[2], t[1])) != 0 || (status = k.inv(t[1], t[0])) != 0 ||
        (status = k.mul(t[0], co(a, 1), t[2])) != 0 || (status = k.divByTwo(t[2], co(c, 0))) != 0 ||
        (status = k.set(t[1], co(c, 1))) != 0)
        return err.pass(status, __LINE__);
    return 0;
}

// F's Frobenius image X^p = gamma X, made once: gamma = -1 over the prime
// field (beta^((p-1)/2) = -1 for its non-residue), else beta^((p-1)/2).
int frobeniusImage(ZQField *F, const ZQFieldElement **image) {
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq2ElementFrobOnX");
    ZQFieldElement *cached = F->frobeniusImage.load(std::memory_order_acquire);
    if (cached == nullptr) {
        const ZQFieldOps &k = ops(F->subfield);
        OwnedElement made;
        int status = made.make(F);
        // Total degree 2 means K is the prime field, where the power is known and no
        // exponentiation is needed. In both branches only coefficient 1 is written, so coefficient
        // 0 has to come zeroed from make().
        if (status == 0 && F->totalDegree == 2) {
            status = k.setOne(co(made, 1));
            if (status == 0)
                status = k.neg(co(made, 1), co(made, 1));
        } else if (status == 0) {
            TempZ e;
            status = e.make(F->characteristic->ctx);
            if (status == 0)
                status = ZQZQZToZQZ(F->characteristic, e);
            // p is odd, so dropping its lowest bit gives (p - 1) / 2; for p = 7 the shift yields
            // 3.
            if (status == 0)
                status = ZQZShiftRightBits(e, 1);
            if (status == 0)
                status = k.pow(F->nonResidue, e, co(made, 1));
        }
        if (status != 0)
            return err.pass(status, __LINE__);
        cached = publishOnce(F->frobeniusImage, made);
    }
    *image = cached;
    return 0;
}

int fq2Frob(const ZQFieldElement *a, int i, ZQFieldElement *c) {
    ZQField *F = c->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq2ElementFrob");
    const int d = static_cast<int>(F->totalDegree);
    // Raising to p^d is the identity on F, so multiples of d need only a copy.
    if (i % d == 0)
        return err.pass(ops(F).set(a, c), __LINE__);
    int status = 0;
    if (flatFrob(a, i, c, &status))
        return err.pass(status, __LINE__);
    const ZQFieldOps &k = ops(F->subfield);
    Temps t;
    const ZQFieldElement *power = nullptr;
    // X^(p^i) has no constant part, so only its coefficient 1 is used below: the image of a0 + a1
    // X is Frob(a0) + Frob(a1) power[1] X. It is fetched before c is written, so c is still intact
    // if this fails.
    status = frobeniusPower(F, i, fq2FrobOnX, t, &power);
    if (status == 0)
        status = k.frob(co(a, 0), i, co(c, 0));
    if (status == 0)
        status = k.frob(co(a, 1), i, co(c, 1));
    if (status == 0)
        status = k.mul(co(c, 1), co(power, 1), co(c, 1));
    return err.pass(status, __LINE__);
}

} // namespace

int fq2MulCore(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c, bool fixed) {
    if (flatMul(a, b, c))
        return 0;
    ZQField *F = c->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq2ElementMul");
    int status = 0;
    // The 0/1 tests choose a path by the operands' values, so fixed skips them; the products in K
    // then go through mulFixed instead of K's slot.
    if (!fixed) {
        bool done = false;
        if ((status = shortcutMul(a, b, c, &done)) != 0 || done)
            return err.pass(status, __LINE__);
    }
    const ZQFieldOps &k = ops(F->subfield);
    auto mulK = fixed ? mulFixed : k.mul;
    Temps t;
    if ((status = t.takeScratch(F, 5)) != 0)
        return err.pass(status, __LINE__);
    // Karatsuba with three products in K: t[1] = (a0 + a1)(b0 + b1) - a0 b0 - a1 b1 is the X
    // coefficient, and c0 = a0 b0 + beta a1 b1. c is written only after the last read of a and b,
    // so it may be either of them. With p = 7 and beta = 6, (2 + 3X)(5 + 3X) gives t[0] = 3, t[2]
    // = 2, t[1] = 5*1 - 3 - 2 = 0 and c = 1.
    if ((status = mulK(co(a, 0), co(b, 0), t[0])) != 0 || (status = mulK(co(a, 1), co(b, 1), t[2])) != 0 ||
        (status = k.add(co(a, 0), co(a, 1), t[3])) != 0 || (status = k.add(co(b, 0), co(b, 1), t[4])) != 0 ||
        (status = mulK(t[3], t[4], t[1])) != 0 || (status = k.sub(t[1], t[0], t[1])) != 0 ||
        (status = k.sub(t[1], t[2], t[1])) != 0 ||
        (status = k.constantMul(F, t[2], co(c, 0), t.poolFlag())) != 0 ||
        (status = k.add(t[0], co(c, 0), co(c, 0))) != 0 || (status = k.set(t[1], co(c, 1))) != 0)
        return err.pass(status, __LINE__);
    return 0;
}

int fq2SqrCore(const ZQFieldElement *a, ZQFieldElement *c, bool fixed) {
    if (flatSqr(a, c))
        return 0;
    ZQField *F = c->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq2ElementSqr");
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
    auto mulK = fixed ? mulFixed : k.mul;
    Temps t;
    if ((status = t.takeScratch(F, 4)) != 0)
        return err.pass(status, __LINE__);
    const ZkU32 pool = t.poolFlag();
    // Two products in K suffice: (a0 + a1)(a0 + beta a1) less a0 a1 and beta a0 a1 leaves a0^2 +
    // beta a1^2, and c1 = 2 a0 a1. For p = 7, beta = 6 and a = 2 + 3X this gives 2 + 5X.
    if ((status = mulK(co(a, 0), co(a, 1), t[0])) != 0 || (status = k.add(co(a, 0), co(a, 1), t[2])) != 0 ||
        (status = k.constantMul(F, co(a, 1), t[1], pool)) != 0 || (status = k.add(co(a, 0), t[1], t[3])) != 0 ||
        (status = mulK(t[2], t[3], t[1])) != 0 || (status = k.sub(t[1], t[0], t[2])) != 0 ||
        (status = k.constantMul(F, t[0], t[1], pool)) != 0 || (status = k.sub(t[2], t[1], co(c, 0))) != 0 ||
        (status = k.add(t[0], t[0], co(c, 1))) != 0)
        return err.pass(status, __LINE__);
    return 0;
}

// X^(p^i) = gamma^(1 + p + ... + p^(k-1)) X, k = i mod the total degree.
int fq2FrobOnX(int i, ZQFieldElement *c) {
    ZQField *F = c->field;
    const ErrorSite err = site(F->libCtx, kSource, "ZQFq2ElementFrobOnX");
    const ZQFieldOps &k = ops(F->subfield);
    const ZQFieldElement *image = nullptr;
    int status = frobeniusImage(F, &image);
    if (status != 0)
        return err.pass(status, __LINE__);
    const int d = static_cast<int>(F->totalDegree);
    // The second remainder brings a negative i into 0..d-1: with d = 4, i = -1 becomes 3 and i = 6
    // becomes 2.
    const int steps = ((i % d) + d) % d;
    Temps t;
    if ((status = t.fresh(F->subfield, 2)) != 0 || (status = k.setOne(t[1])) != 0 ||
        (status = k.set(co(image, 1), t[0])) != 0)
        return err.pass(status, __LINE__);
    // t[0] holds gamma^(p^j) and t[1] the product so far. The Frobenius after the last factor is
    // skipped because nothing would use it. With zero steps t[1] stays 1 and the result is X.
    for (int j = 0; j < steps && status == 0; ++j) {
        status = k.mul(t[0], t[1], t[1]);
        if (status == 0 && j + 1 < steps)
            status = k.frob(t[0], 1, t[0]);
    }
    if (status == 0)
        status = k.setZero(co(c, 0));
    if (status == 0)
        status = k.set(t[1], co(c, 1));
    return err.pass(status, __LINE__);
}

void fillFq2Ops(ZQFieldOps &o) {
    fillExtensionCommonOps<2>(o);
    putSlots(o, kFq2ProductSlots);
    o.isSqr = fq2IsSqr;
    o.generateNonSquare = fq2GenerateNonSquare;
    o.sqroot = fq2Sqroot;
    o.inv = fq2Inv;
    o.pow = ZQFieldElementPowGen;
    o.frob = fq2Frob;
}

const ProductSlots kFq2ProductSlots{fq2Mul, fq2Sqr, fq2ConstantMul};

} // namespace qbr::zq

namespace {
// The constant of the same name above lives inside qbr::zq and can't be named unqualified from the
// C entry points.
constexpr const char *kSource = "qbr-core/crypto/zqtk/fields/zqFq2";
}

extern "C" {

ZK_EXPORT int ZQInitFq2Context(ZQFieldCtx *fieldCtx) {
    return qbr::Entry(kSource, "ZQInitFq2Context").notNull(fieldCtx).run([&](qbr::ErrorSite &) {
        qbr::zq::fillFq2Ops(fieldCtx->ops);
        return 0;
    });
}

ZK_EXPORT int ZQFq2ElementFrobOnX(int i, ZQFieldElement *result) {
    // The sign check belongs to this entry point alone; fq2FrobOnX itself reduces a negative i.
    return qbr::Entry(kSource, "ZQFq2ElementFrobOnX")
        .notNull(result)
        .check(i >= 0, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return qbr::zq::fq2FrobOnX(i, result); });
}

} // extern "C"
