// xec_limbmul.cpp - public-scalar multiples and public-exponent powers on
// the limb kernels (xec_limbmul.h).
#include "qbr-core/crypto/qytk/xec/xec_limbmul.h"

#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/qytk/xec/xec_jac_limbs.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/qytk/xec/xec_limbmul";

using namespace qbr::qy;

constexpr std::uint32_t kWide = 2 * kFpLimbs; // limbs of a scalar

// The width-5 NAF of a positive k: odd digits in [-15, 15], at most one
// non-zero digit in any five, least significant first, the top one non-zero.
struct Naf5 {
    static constexpr std::uint32_t kMaxDigits = 64 * kWide + 1;
    signed char digits[kMaxDigits];
    std::uint32_t count;
};

// false for k <= 0 or a k wider than the limb form.
bool recodeNaf5(const qxm_zRec *k, Naf5 &out) {
    out.count = 0;
    if (qxm_zSgn(k) <= 0)
        return false;
    const std::uint32_t bits = qxm_zSizeInBase(k, 2);
    const std::uint32_t width = bits / 64 + 1; // room for the recoding's carry
    if (width > kWide)
        return false;
    u64 kk[kWide];
    if (!lPlain(k, width, kk))
        return false;
    for (;;) {
        bool zero = true;
        for (std::uint32_t j = 0; j < width; ++j)
            zero = zero && kk[j] == 0;
        if (zero)
            break;
        int d = 0;
        if ((kk[0] & 1u) != 0) {
            d = static_cast<int>(kk[0] & 31u);
            if (d >= 16)
                d -= 32;
            // kk -= d
            if (d > 0) {
                u64 borrow = static_cast<u64>(d);
                for (std::uint32_t j = 0; j < width && borrow != 0; ++j) {
                    const u64 before = kk[j];
                    kk[j] = before - borrow;
                    borrow = before < borrow ? 1 : 0;
                }
            } else {
                u64 carry = static_cast<u64>(-d);
                for (std::uint32_t j = 0; j < width && carry != 0; ++j) {
                    kk[j] += carry;
                    carry = kk[j] < carry ? 1 : 0;
                }
            }
        }
        out.digits[out.count++] = static_cast<signed char>(d);
        for (std::uint32_t j = 0; j < width; ++j)
            kk[j] = (kk[j] >> 1) | (j + 1 < width ? kk[j + 1] << 63 : 0);
    }
    return true;
}

// a += b for finite a, b with different x; false (a untouched) when their
// x agree (equal or opposite points).
bool addDistinctJ(const MontLimbs &m, Jac &a, const Jac &b, bool negate) {
    FpL Z1Z1, Z2Z2, U1, U2, S1, S2, H, R, HH, HHH, V, t;
    lSqr(m, a.Z, Z1Z1);
    lSqr(m, b.Z, Z2Z2);
    lMul(m, a.X, Z2Z2, U1);
    lMul(m, b.X, Z1Z1, U2);
    lSub(m, U2, U1, H);
    if (lIsZero(m, H))
        return false;
    lMul(m, a.Y, b.Z, S1);
    lMul(m, S1, Z2Z2, S1);
    lMul(m, b.Y, a.Z, S2);
    lMul(m, S2, Z1Z1, S2);
    if (negate)
        lNeg(m, S2, S2);
    lSub(m, S2, S1, R);
    lSqr(m, H, HH);
    lMul(m, H, HH, HHH);
    lMul(m, U1, HH, V);
    // X3 = R^2 - HHH - 2V; Y3 = R*(V - X3) - S1*HHH; Z3 = Z1*Z2*H.
    lSqr(m, R, t);
    lSub(m, t, HHH, t);
    lSub(m, t, V, t);
    lSub(m, t, V, a.X);
    lSub(m, V, a.X, V);
    lMul(m, R, V, V);
    lMul(m, S1, HHH, S1);
    lSub(m, V, S1, a.Y);
    lMul(m, a.Z, b.Z, a.Z);
    lMul(m, a.Z, H, a.Z);
    return true;
}

// a += (x, y), or a -= (x, y) with negate, for a finite a and an affine
// (x, y) with a different x: addDistinctJ with Z2 = 1; false (a untouched) when
// the x agree.
bool addMixedJ(const MontLimbs &m, Jac &a, const FpL &x, const FpL &y, bool negate) {
    FpL Z1Z1, U2, S2, H, R, HH, HHH, V, t;
    lSqr(m, a.Z, Z1Z1);
    lMul(m, x, Z1Z1, U2);
    lSub(m, U2, a.X, H);
    if (lIsZero(m, H))
        return false;
    lMul(m, a.Z, Z1Z1, S2);
    lMul(m, y, S2, S2);
    if (negate)
        lNeg(m, S2, S2);
    lSub(m, S2, a.Y, R);
    lSqr(m, H, HH);
    lMul(m, H, HH, HHH);
    lMul(m, a.X, HH, V);
    // X3 = R^2 - HHH - 2V; Y3 = R*(V - X3) - Y1*HHH; Z3 = Z1*H.
    lSqr(m, R, t);
    lSub(m, t, HHH, t);
    lSub(m, t, V, t);
    lSub(m, t, V, a.X);
    lSub(m, V, a.X, V);
    lMul(m, R, V, V);
    lMul(m, a.Y, HHH, t);
    lSub(m, V, t, a.Y);
    lMul(m, a.Z, H, a.Z);
    return true;
}

// a += b, or a -= b with negate, for any a and b, Z = 0 standing for O:
// the sums addDistinctJ declines are decided here, a doubling where the points are
// equal and O where they are opposite.  The values choose a branch only at
// O and at those sums, which multiples of a point of prime order meet only
// where the running sum reaches O.
void addAnyJ(const MontLimbs &m, Jac &a, const Jac &b, bool negate) {
    if (lIsZero(m, b.Z))
        return;
    if (lIsZero(m, a.Z)) {
        a = b;
        if (negate)
            lNeg(m, a.Y, a.Y);
        return;
    }
    if (addDistinctJ(m, a, b, negate))
        return;
    // Equal x: the points are equal when Y1*Z2^3 = (+-)Y2*Z1^3.
    FpL s1, s2, t;
    lSqr(m, b.Z, t);
    lMul(m, t, b.Z, t);
    lMul(m, a.Y, t, s1);
    lSqr(m, a.Z, t);
    lMul(m, t, a.Z, t);
    lMul(m, b.Y, t, s2);
    if (negate)
        lNeg(m, s2, s2);
    if (lEqual(m, s1, s2))
        doubleJ(m, a); // y = 0 doubles to Z = 0
    else
        lSetZero(m, a.Z);
}

} // namespace

namespace qbr::qy {

int ec1PointMulLimbs(int *done, pt1 R, const qxm_zRec *k, const pt1Rec *P, const ec1Rec *E) {
    *done = 0;
    const MontLimbs *lm = limbsOf(E->p);
    if (lm == nullptr || qxm_zSgn(k) <= 0 || P->infinity != 0)
        return 0;
    const MontLimbs &m = *lm;
    Naf5 naf;
    if (!recodeNaf5(k, naf))
        return 0;
    const signed char *digits = naf.digits;
    const std::uint32_t count = naf.count;
    // The point may be a private one (the subgroup check of a key):
    // everything derived from it is wiped on the way out.
    struct Scratch {
        Jac table[8];
        Jac twice;
        Jac acc;
        FpL tx[8], ty[8]; // the table with one Z, in the coordinates it scales
        FpL prefix[8], c, c2, zc;
        FpL zi, zi2, x, y;
        ~Scratch() { lWipe(this, sizeof(*this)); }
    } w;
    // The odd multiples P, 3P, ..., 15P, each the one before plus 2P: the
    // integer form builds the same table and fails where these sums meet
    // equal x or 2P meets y = 0.
    Jac *table = w.table;
    if (!lLoad(m, P->x->a, E->p, table[0].X) || !lLoad(m, P->y->a, E->p, table[0].Y))
        return 0;
    lSetOne(m, table[0].Z);
    if (lIsZero(m, table[0].Y))
        return 0;
    Jac &twice = w.twice;
    twice = table[0];
    doubleJ(m, twice);
    for (int j = 1; j < 8; ++j) {
        table[j] = table[j - 1];
        if (!addDistinctJ(m, table[j], twice, false))
            return 0;
    }
    // One Z for the whole table: with c_j the product of the other entries'
    // Z, entry j is (X_j c_j^2, Y_j c_j^3, Zc), Zc the product of all.  In
    // the coordinates Zc scales (x' = x Zc^2, y' = y Zc^3, on y^2 = x^3 +
    // b Zc^6, whose doubling and sums do not involve b) the entries are
    // affine, so the loop takes mixed sums; the sum's Z on E is then Z*Zc.
    w.prefix[0] = table[0].Z;
    for (int j = 1; j < 8; ++j)
        lMul(m, w.prefix[j - 1], table[j].Z, w.prefix[j]);
    w.zc = w.prefix[7];
    lSetOne(m, w.c2); // the product of the Z right of j
    for (int j = 8; j-- > 0;) {
        if (j > 0)
            lMul(m, w.prefix[j - 1], w.c2, w.c);
        else
            w.c = w.c2;
        lMul(m, w.c2, table[j].Z, w.c2);
        FpL c2, c3;
        lSqr(m, w.c, c2);
        lMul(m, c2, w.c, c3);
        lMul(m, table[j].X, c2, w.tx[j]);
        lMul(m, table[j].Y, c3, w.ty[j]);
    }
    Jac &acc = w.acc;
    std::uint32_t i = count;
    {
        const int d = digits[--i];
        const int j = (d < 0 ? -d : d) / 2;
        acc.X = w.tx[j];
        acc.Y = w.ty[j];
        lSetOne(m, acc.Z);
        if (d < 0)
            lNeg(m, acc.Y, acc.Y);
    }
    while (i-- > 0) {
        if (lIsZero(m, acc.Y))
            return 0;
        doubleJ(m, acc);
        const int d = digits[i];
        if (d != 0) {
            const int j = (d < 0 ? -d : d) / 2;
            if (!addMixedJ(m, acc, w.tx[j], w.ty[j], d < 0))
                return 0;
        }
    }
    lMul(m, acc.Z, w.zc, acc.Z);
    // The affine form: one inversion of Z.
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSource, "ec1PointMulLimbs");
    qbr::qy::Temps<2> t(E->ctx->mpCtx); // Z, 1/Z
    if (t.status() != 0)
        return err.pass(t.status(), __LINE__);
    int status = lStore(m, acc.Z, t[0]);
    if (status == 0)
        status = qxm_zInvert(t[1], t[0], E->p);
    if (status != 0)
        return err.pass(status, __LINE__);
    FpL &zi = w.zi, &zi2 = w.zi2, &x = w.x, &y = w.y;
    if (!lLoad(m, t[1], E->p, zi))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    lSqr(m, zi, zi2);
    lMul(m, acc.X, zi2, x);
    lMul(m, zi2, zi, zi2);
    lMul(m, acc.Y, zi2, y);
    status = pt1Set0(R);
    if (status == 0)
        status = lStore(m, x, R->x->a);
    if (status == 0)
        status = lStore(m, y, R->y->a);
    if (status != 0)
        return err.pass(status, __LINE__);
    R->infinity = 0;
    *done = 1;
    return 0;
}

bool ec1MultipleIsZeroLimbs(int *zero, const qxm_zRec *k, const pt1Rec *P, const ec1Rec *E) {
    const MontLimbs *lm = limbsOf(E->p);
    if (lm == nullptr || P->infinity != 0)
        return false;
    const MontLimbs &m = *lm;
    Naf5 naf;
    if (!recodeNaf5(k, naf))
        return false;
    // Key points come here (the check of a private key read from outside):
    // what is derived from the point is wiped on the way out.
    struct Scratch {
        Jac table[8];
        Jac twice;
        Jac acc;
        ~Scratch() { lWipe(this, sizeof(*this)); }
    } w;
    Jac *table = w.table;
    if (!lLoad(m, P->x->a, E->p, table[0].X) || !lLoad(m, P->y->a, E->p, table[0].Y))
        return false;
    lSetOne(m, table[0].Z);
    // P, 3P, ..., 15P, each the one before plus 2P; on a point of small
    // order some of them are O (Z = 0).
    w.twice = table[0];
    doubleJ(m, w.twice);
    for (int j = 1; j < 8; ++j) {
        table[j] = table[j - 1];
        addAnyJ(m, table[j], w.twice, false);
    }
    Jac &acc = w.acc;
    std::uint32_t i = naf.count;
    {
        const int d = naf.digits[--i];
        acc = table[(d < 0 ? -d : d) / 2];
        if (d < 0)
            lNeg(m, acc.Y, acc.Y);
    }
    while (i-- > 0) {
        doubleJ(m, acc); // O and points with y = 0 double to Z = 0
        const int d = naf.digits[i];
        if (d != 0)
            addAnyJ(m, acc, table[(d < 0 ? -d : d) / 2], d < 0);
    }
    *zero = lIsZero(m, acc.Z) ? 1 : 0;
    return true;
}

} // namespace qbr::qy
