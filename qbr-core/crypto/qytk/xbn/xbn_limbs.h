// xbn_limbs.h - Fp and Fp2 in fixed limbs for the hot loops of the Tate
// pairing (Miller loops, powers): Montgomery values of the curve's prime in
// the limb kernels of the prime-field library, no allocation and no failure
// per operation.  Values come in from qxm_z integers in [0, p) and go back
// out to them; anything outside [0, p) stays with the qxm_z operations.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/qytk/xbn/xbn_kernels.h"
#include "qbr-core/crypto/qytk/xbn/xbn_qxmath.h"
#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"

struct fp2Rec;

namespace qbr::qy {

using u64 = std::uint64_t;
using qbr::zq::MontLimbs;

// The widest prime kept in limbs here (a 1024-bit p; wider ones stay with
// the integer operations).
inline constexpr std::uint32_t kFpLimbs = 16;
static_assert(kFpLimbs >= qbr::zq::kMaxLimbs, "an FpL holds every width the modulus's limbs can have");

// The limb constants kept with the modulus p, or NULL.
inline const MontLimbs *limbsOf(const qxm_zRec *p) { return p->modulus != nullptr ? p->modulus->limbs : nullptr; }

// ---- Fp ---------------------------------------------------------------------

// An element of Fp in Montgomery form, n limbs used.
struct FpL {
    u64 v[kFpLimbs];
};

// The Fp-operation trace of the tests: while a trace is set on this thread,
// every limb operation appends its letter (m multiply, s square, a add,
// b subtract, n negate, h halve, c conditional move, i inverse by divsteps).
struct FpTrace {
    char *ops;
    std::uint32_t size;
    std::uint32_t used;
    std::uint32_t dropped;
};
// Set and cleared by the tests only (no other thread computing meanwhile).
extern std::atomic<FpTrace *> gFpTrace;
void recordOp(FpTrace *trace, char op);
inline void traceOp(char op) {
    if (FpTrace *t = gFpTrace.load(std::memory_order_relaxed); t != nullptr)
        recordOp(t, op);
}

inline void lMul(const MontLimbs &m, const FpL &a, const FpL &b, FpL &r) {
    traceOp('m');
    m.mul(m, a.v, b.v, r.v);
}
inline void lSqr(const MontLimbs &m, const FpL &a, FpL &r) {
    traceOp('s');
    m.sqr(m, a.v, r.v);
}
inline void lAdd(const MontLimbs &m, const FpL &a, const FpL &b, FpL &r) {
    traceOp('a');
    if (m.n == 8 && kHaveAddSub8) // the 512-bit primes of the pairing's common curves
        modAdd8(m.p, a.v, b.v, r.v);
    else if (m.n == 8)
        qbr::zq::modAddT<8>(m.p, 8, a.v, b.v, r.v);
    else if (m.n == 16) // the 1024-bit ones
        modAdd16(m.p, a.v, b.v, r.v);
    else
        qbr::zq::modAdd(m, a.v, b.v, r.v);
}
inline void lSub(const MontLimbs &m, const FpL &a, const FpL &b, FpL &r) {
    traceOp('b');
    if (m.n == 8 && kHaveAddSub8)
        modSub8(m.p, a.v, b.v, r.v);
    else if (m.n == 8)
        qbr::zq::modSubT<8>(m.p, 8, a.v, b.v, r.v);
    else if (m.n == 16) // the 1024-bit ones
        modSub16(m.p, a.v, b.v, r.v);
    else
        qbr::zq::modSub(m, a.v, b.v, r.v);
}
inline void lNeg(const MontLimbs &m, const FpL &a, FpL &r) {
    traceOp('n');
    qbr::zq::modNeg(m, a.v, r.v);
}
// r = a/2 mod p.
inline void lHalf(const MontLimbs &m, const FpL &a, FpL &r) {
    traceOp('h');
    qbr::zq::modHalf(m, a.v, r.v);
}
inline bool lIsZero(const MontLimbs &m, const FpL &a) { return qbr::zq::zeroMask(a.v, m.n) != 0; }
inline void lCopy(const MontLimbs &m, const FpL &a, FpL &r) {
    for (std::uint32_t j = 0; j < m.n; ++j)
        r.v[j] = a.v[j];
}
inline void lSetOne(const MontLimbs &m, FpL &r) {
    for (std::uint32_t j = 0; j < m.n; ++j)
        r.v[j] = m.one[j];
}
inline void lSetZero(const MontLimbs &m, FpL &r) {
    for (std::uint32_t j = 0; j < m.n; ++j)
        r.v[j] = 0;
}
// r = a where mask is all ones, else r unchanged; no branch on mask.
inline void lMove(const MontLimbs &m, const FpL &a, u64 mask, FpL &r) {
    traceOp('c');
    for (std::uint32_t j = 0; j < m.n; ++j)
        r.v[j] = (r.v[j] & ~mask) | (a.v[j] & mask);
}
inline bool lEqual(const MontLimbs &m, const FpL &a, const FpL &b) {
    u64 d = 0;
    for (std::uint32_t j = 0; j < m.n; ++j)
        d |= a.v[j] ^ b.v[j];
    return d == 0;
}

// r = a^(p - 2): the inverse of a != 0, and 0 for a = 0 (Fermat).  A sliding
// window of width 5 over the bits of p - 2, so the sequence of products is
// that of p alone: no branch and no memory index depends on a.  r may be a.
void lInvert(const MontLimbs &m, const FpL &a, FpL &r);

// The same r as lInvert (a^-1, and 0 for a = 0) for a prime p, by Bernstein
// and Yang's divsteps (xbn_divsteps.cpp): a number of steps fixed by the
// width of p, each choice within made by masks, so nothing in its sequence
// depends on a either; several times faster than the power at 512 and 1024
// bits.  r may be a.
void lInvertDivsteps(const MontLimbs &m, const FpL &a, FpL &r);

// The plain value of a non-negative integer below 2^(64n) into n limbs
// (n <= 2*kFpLimbs), least significant first; false when it is negative or
// wider.
bool lPlain(const qxm_zRec *a, std::uint32_t n, u64 *r);

// a in [0, p) into Montgomery form: false (r untouched) for a value outside.
bool lLoad(const MontLimbs &m, const qxm_zRec *a, const qxm_zRec *p, FpL &r);
// The value of a into r; 0 or the integer provider's status.
int lStore(const MontLimbs &m, const FpL &a, qxm_z r);

// ---- Fp2 = Fp[i]/(i^2 + 1) --------------------------------------------------

struct Fp2L {
    FpL a;
    FpL b;
};

// r = x*y (three products); r may be x or y.
inline void l2Mul(const MontLimbs &m, const Fp2L &x, const Fp2L &y, Fp2L &r) {
    FpL t0, t1, t2, t3;
    lMul(m, x.a, y.a, t0);
    lMul(m, x.b, y.b, t1);
    lAdd(m, x.a, x.b, t2);
    lAdd(m, y.a, y.b, t3);
    lMul(m, t2, t3, t2);
    lSub(m, t0, t1, r.a);
    lSub(m, t2, t0, t2);
    lSub(m, t2, t1, r.b);
}
// r = x^2 (two products); r may be x.
inline void l2Sqr(const MontLimbs &m, const Fp2L &x, Fp2L &r) {
    FpL t0, t1;
    lSub(m, x.a, x.b, t0);
    lAdd(m, x.a, x.b, t1);
    lMul(m, x.a, x.b, r.b);
    lMul(m, t0, t1, r.a);
    lAdd(m, r.b, r.b, r.b);
}
// r = x^2 for x of norm 1 (a^2 + b^2 = 1): 2a^2 - 1 + ((a + b)^2 - 1)i, two
// squares where l2Sqr takes two products; r may be x.
inline void l2SqrUnitary(const MontLimbs &m, const Fp2L &x, Fp2L &r) {
    FpL t0, t1, one;
    lAdd(m, x.a, x.b, t1);
    lSqr(m, x.a, t0);
    lSqr(m, t1, t1);
    lAdd(m, t0, t0, t0);
    lSetOne(m, one);
    lSub(m, t0, one, r.a);
    lSub(m, t1, one, r.b);
}
// r = x*k for k in Fp.
inline void l2MulFp(const MontLimbs &m, const Fp2L &x, const FpL &k, Fp2L &r) {
    lMul(m, x.a, k, r.a);
    lMul(m, x.b, k, r.b);
}
inline void l2SetOne(const MontLimbs &m, Fp2L &r) {
    lSetOne(m, r.a);
    lSetZero(m, r.b);
}
inline void l2Copy(const MontLimbs &m, const Fp2L &x, Fp2L &r) {
    lCopy(m, x.a, r.a);
    lCopy(m, x.b, r.b);
}
inline void l2Move(const MontLimbs &m, const Fp2L &x, u64 mask, Fp2L &r) {
    lMove(m, x.a, mask, r.a);
    lMove(m, x.b, mask, r.b);
}

bool l2Load(const MontLimbs &m, const fp2Rec *x, const qxm_zRec *p, Fp2L &r);
int l2Store(const MontLimbs &m, const Fp2L &x, fp2Rec *r);

// Wipes limb values that held secrets.
void lWipe(void *data, std::size_t size);

// a = -a where mask is all ones, else a unchanged: the same operations
// either way (a sign chosen by a secret digit).
inline void lNegWhere(const MontLimbs &m, u64 mask, FpL &a) {
    FpL negated;
    lNeg(m, a, negated);
    lMove(m, negated, mask, a);
    lWipe(&negated, sizeof(negated));
}

} // namespace qbr::qy
