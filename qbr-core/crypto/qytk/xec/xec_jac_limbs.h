// xec_jac_limbs.h - points of E(Fp) (curve coefficient a = 0) in Jacobian
// form (x = X/Z^2, y = Y/Z^3) on the limb form of p: the doubling and the
// mixed sums of the fixed-sequence multiplications and of the comb rows
// of a doubling table.  The same sequence of limb operations for every
// value; the temporaries are wiped.
#pragma once

#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"

namespace qbr::qy {

// A point in Jacobian form; Z = 0 stands for O.
struct Jac {
    FpL X, Y, Z;
};

// a = 2a (curve coefficient 0): the doubling of ec1ProjDouble; a point with
// Y = 0 and O both come out with Z = 0.
inline void doubleJ(const MontLimbs &m, Jac &a) {
    FpL M, T, S, U;
    lSqr(m, a.X, T);
    lAdd(m, T, T, M);
    lAdd(m, M, T, M);
    lMul(m, a.Z, a.Y, a.Z);
    lAdd(m, a.Z, a.Z, a.Z);
    lSqr(m, a.Y, T);
    lMul(m, a.X, T, S);
    lAdd(m, S, S, S);
    lAdd(m, S, S, S);
    lSqr(m, M, a.X);
    lSub(m, a.X, S, a.X);
    lSub(m, a.X, S, a.X);
    lSqr(m, T, U);
    lAdd(m, U, U, U);
    lAdd(m, U, U, U);
    lAdd(m, U, U, U);
    lSub(m, S, a.X, a.Y);
    lMul(m, a.Y, M, a.Y);
    lSub(m, a.Y, U, a.Y);
}

// s = a + (x, y) by the general mixed sum of ec1ProjAccu: right when a is
// finite and (x, y) is neither a nor -a (equal points give W = R = 0,
// opposite points Z = 0).
inline void sumJ(const MontLimbs &m, const Jac &a, const FpL &x, const FpL &y, Jac &s, FpL &W, FpL &R) {
    FpL A, B, T, M, V;
    lSqr(m, a.Z, A);
    lMul(m, x, A, B);
    lSub(m, a.X, B, W);
    lMul(m, A, a.Z, A);
    lMul(m, A, y, A);
    lSub(m, a.Y, A, R);
    lAdd(m, a.X, B, T);
    lAdd(m, a.Y, A, M);
    lMul(m, a.Z, W, s.Z);
    lSqr(m, W, A);
    lSqr(m, R, s.X);
    lMul(m, T, A, V);
    lSub(m, s.X, V, s.X);
    lSub(m, V, s.X, V);
    lSub(m, V, s.X, V);
    lMul(m, V, R, V);
    lMul(m, M, A, M);
    lMul(m, M, W, M);
    lSub(m, V, M, s.Y);
    lHalf(m, s.Y, s.Y);
}

// a += (x, y), a finite affine point, for every case: the sum of
// ec1ProjAccu, the double of a beside it for equal points (opposite points
// give Z = 0 in the sum itself), (x, y, 1) for a = O; chosen by masks.
inline void addJ(const MontLimbs &m, Jac &a, const FpL &x, const FpL &y) {
    const u64 accO = qbr::zq::zeroMask(a.Z.v, m.n);
    Jac d = a;
    doubleJ(m, d);
    Jac s;
    FpL W, R;
    sumJ(m, a, x, y, s, W, R);
    const u64 equal = qbr::zq::zeroMask(W.v, m.n) & qbr::zq::zeroMask(R.v, m.n) & ~accO;
    lMove(m, d.X, equal, s.X);
    lMove(m, d.Y, equal, s.Y);
    lMove(m, d.Z, equal, s.Z);
    FpL one;
    lSetOne(m, one);
    lMove(m, x, accO, s.X);
    lMove(m, y, accO, s.Y);
    lMove(m, one, accO, s.Z);
    a = s;
    lWipe(&d, sizeof(d));
    lWipe(&s, sizeof(s));
    lWipe(&W, sizeof(W));
    lWipe(&R, sizeof(R));
}

// a += (x, y) where neither can be O and they are never equal or
// opposite: the general sum alone.
inline void addGeneralJ(const MontLimbs &m, Jac &a, const FpL &x, const FpL &y) {
    Jac s;
    FpL W, R;
    sumJ(m, a, x, y, s, W, R);
    a = s;
    lWipe(&s, sizeof(s));
    lWipe(&W, sizeof(W));
    lWipe(&R, sizeof(R));
}

} // namespace qbr::qy
