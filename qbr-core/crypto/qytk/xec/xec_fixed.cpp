// xec_fixed.cpp - the fixed-sequence multiplications and power
// (xec_fixed.h): Jacobian running sums in limbs with masked choices.
#include "qbr-core/crypto/qytk/xec/xec_fixed.h"

#include "qbr-core/crypto/qytk/qytk_progress.h"
#include "qbr-core/crypto/qytk/xbn/xbn_fp2.h"
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kMulSource[] = "qbr-core/crypto/qytk/xec/xec_mul1";
constexpr const char kPowSource[] = "qbr-core/crypto/qytk/xbn/xbn_fp2";

using namespace qbr::qy;

constexpr std::uint32_t kWide = 2 * kFpLimbs; // limbs of a scalar or exponent

// All ones when a == b, else 0.
inline u64 equalMask(u64 a, u64 b) {
    const u64 d = a ^ b;
    return ((d | (0 - d)) >> 63) - 1;
}

// A point in Jacobian form; Z = 0 stands for O.
struct Jac {
    FpL X, Y, Z;
};

// a = 2a (curve coefficient 0): the doubling of ec1ProjDouble; a point with
// Y = 0 and O both come out with Z = 0.
void doubleJ(const MontLimbs &m, Jac &a) {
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
void sumJ(const MontLimbs &m, const Jac &a, const FpL &x, const FpL &y, Jac &s, FpL &W, FpL &R) {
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
void addJ(const MontLimbs &m, Jac &a, const FpL &x, const FpL &y) {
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
void addGeneralJ(const MontLimbs &m, Jac &a, const FpL &x, const FpL &y) {
    Jac s;
    FpL W, R;
    sumJ(m, a, x, y, s, W, R);
    a = s;
    lWipe(&s, sizeof(s));
    lWipe(&W, sizeof(W));
    lWipe(&R, sizeof(R));
}

// R = the affine form of a (O for Z = 0): the only point where the answer
// "O" shows.
int storeJ(const MontLimbs &m, const Jac &a, pt1 R) {
    const bool atInfinity = qbr::zq::zeroMask(a.Z.v, m.n) != 0;
    FpL zi, zi2, x, y;
    lInvert(m, a.Z, zi);
    lSqr(m, zi, zi2);
    lMul(m, a.X, zi2, x);
    lMul(m, zi2, zi, zi2);
    lMul(m, a.Y, zi2, y);
    int status = 0;
    if (atInfinity) {
        status = pt1Set0(R);
    } else {
        status = lStore(m, x, R->x->a);
        if (status == 0)
            status = lStore(m, y, R->y->a);
        if (status == 0)
            status = qxm_zSetUI(R->x->b, 0);
        if (status == 0)
            status = qxm_zSetUI(R->y->b, 0);
        if (status == 0)
            R->infinity = 0;
    }
    lWipe(&zi, sizeof(zi));
    lWipe(&zi2, sizeof(zi2));
    lWipe(&x, sizeof(x));
    lWipe(&y, sizeof(y));
    return status;
}

// The scalar made odd: kk = k, or k + q when k is even (chosen by mask);
// width limbs.  false when k is outside [0, q).
bool oddScalar(const qxm_zRec *k, const ec1Rec *E, std::uint32_t width, u64 *kk) {
    if (qxm_zSgn(k) < 0 || qxm_zCmp(k, E->q) >= 0)
        return false;
    u64 q[kWide];
    if (!lPlain(k, width, kk) || !lPlain(E->q, width, q))
        return false;
    const u64 even = (kk[0] & 1u) - 1; // all ones for an even k
    u64 carry = 0;
    for (std::uint32_t j = 0; j < width; ++j) {
        const unsigned __int128 s = static_cast<unsigned __int128>(kk[j]) + (q[j] & even) + carry;
        kk[j] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
    }
    return true;
}

inline unsigned bitOf(const u64 *v, std::uint32_t i) { return static_cast<unsigned>((v[i / 64] >> (i % 64)) & 1u); }

// Scoped wipe of a block of secrets.
template <class T>
struct Wiped {
    T value{};
    ~Wiped() { lWipe(&value, sizeof(value)); }
};

// Room for the signed digits of a scalar of kWide limbs.
using Digits = std::int64_t[2 * kWide * 64 / 4 + 2];

// Regular recoding of an odd kk (width limbs, consumed): count + 1 digits,
// odd in [-15, 15], kk = sum of digits[i]*16^i, the top one positive.
void regularDigits(u64 *kk, std::uint32_t width, std::uint32_t count, std::int64_t *digits) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto u = static_cast<std::int64_t>(kk[0] & 31u) - 16;
        digits[i] = u;
        // kk = (kk - u) / 16, exact
        const u64 minus = static_cast<u64>(-u);
        // -u as a two's-complement number across the width: its sign fills
        // the higher limbs.
        const u64 fill = 0 - (minus >> 63);
        unsigned __int128 carry = 0;
        for (std::uint32_t j = 0; j < width; ++j) {
            const unsigned __int128 s = static_cast<unsigned __int128>(kk[j]) + (j == 0 ? minus : fill) + carry;
            kk[j] = static_cast<u64>(s);
            carry = s >> 64;
        }
        for (std::uint32_t j = 0; j < width; ++j)
            kk[j] = (kk[j] >> 4) | (j + 1 < width ? kk[j + 1] << 60 : 0);
    }
    digits[count] = static_cast<std::int64_t>(kk[0]); // odd, 1 .. 15
}

// R = kk*P by the comb rows of T: kk (odd, width limbs, consumed) as
// windows + 1 signed digits of width 4, one mixed addition per digit of an
// entry chosen by mask among the 8 of its row (the row's index is public).
// Before digit t the sum is 16^(t+1)*V*P with 16V = sum over i > t of
// d_i*16^(i-t), so |16V| < 2^L/16^t + 16 < q/4 + 16 for t >= 1 and 16V -+
// d_t is odd: no equal or opposite points and no O there.  The top digit
// (into O) and digit 0 take the sum for every case.
int mulComb(const MontLimbs &m, u64 *kk, std::uint32_t width, std::uint32_t windows, const mul1Rec *T, pt1 R) {
    Wiped<Digits> digits;
    regularDigits(kk, width, windows, digits.value);
    Wiped<Jac> acc;
    Wiped<FpL[2]> pick;
    const std::uint32_t n = m.n;
    auto choose = [&](std::uint32_t row, std::int64_t digit) {
        const u64 sign = static_cast<u64>(digit >> 63); // all ones for a negative digit
        const u64 magnitude = (static_cast<u64>(digit) ^ sign) - sign;
        const u64 index = (magnitude - 1) / 2;
        const u64 *at = T->comb + static_cast<std::size_t>(row) * 16 * n;
        for (u64 j = 0; j < 8; ++j) {
            const u64 hit = equalMask(j, index);
            const u64 *x = at + 2 * j * n;
            for (std::uint32_t w = 0; w < n; ++w) {
                pick.value[0].v[w] = (pick.value[0].v[w] & ~hit) | (x[w] & hit);
                pick.value[1].v[w] = (pick.value[1].v[w] & ~hit) | (x[n + w] & hit);
            }
        }
        FpL negated;
        lNeg(m, pick.value[1], negated);
        lMove(m, negated, sign, pick.value[1]);
        lWipe(&negated, sizeof(negated));
    };
    lSetZero(m, acc.value.X);
    lSetOne(m, acc.value.Y);
    lSetZero(m, acc.value.Z); // O
    for (std::uint32_t i = windows + 1; i-- > 0;) {
        choose(i, digits.value[i]);
        if (i == windows || i == 0)
            addJ(m, acc.value, pick.value[0], pick.value[1]);
        else
            addGeneralJ(m, acc.value, pick.value[0], pick.value[1]);
    }
    return storeJ(m, acc.value, R);
}

} // namespace

namespace qbr::qy {

std::uint32_t combRowsFor(const ec1Rec *E, int count) {
    if (limbsOf(E->p) == nullptr || qxm_zCmpUI(E->q, 64) <= 0 || count < 2)
        return 0;
    const std::uint32_t L = qxm_zSizeInBase(E->q, 2) + 1;
    const std::uint32_t rows = (L + 3) / 4 + 1;
    // Row i needs the doubling table's entries 4i and 4i + 1.
    if (4 * (rows - 1) + 1 >= static_cast<std::uint32_t>(count))
        return 0;
    return rows;
}

void mul1FillComb(mul1Rec *T, const MontLimbs &m) {
    T->combReady = 0;
    if (T->comb == nullptr || T->combRows == 0 || T->limbsReady == 0 || T->limbsWidth != m.n ||
        4 * (T->combRows - 1) + 1 >= static_cast<std::uint32_t>(T->count))
        return;
    const std::uint32_t n = m.n;
    // Rows in chunks, one inversion for the Z of each chunk's sums
    // (Montgomery's trick); every entry but the first of a row is the one
    // before plus 2*16^i*P.
    constexpr std::uint32_t kChunk = 6;
    struct Scratch {
        FpL z[kChunk * 7];
        FpL prefix[kChunk * 7];
        FpL bx, by, dx, dy, inv, zi, zi2, W, R;
        Jac a, s;
    } scratch;
    Scratch *w = &scratch;
    auto load = [&](std::uint32_t entry, FpL &x, FpL &y) {
        const u64 *at = T->limbs + static_cast<std::size_t>(2 * entry) * n;
        for (std::uint32_t j = 0; j < n; ++j) {
            x.v[j] = at[j];
            y.v[j] = at[n + j];
        }
    };
    auto slot = [&](std::uint32_t row, std::uint32_t d) { return T->comb + (static_cast<std::size_t>(row) * 8 + d) * 2 * n; };
    for (std::uint32_t r0 = 0; r0 < T->combRows; r0 += kChunk) {
        const std::uint32_t r1 = r0 + kChunk < T->combRows ? r0 + kChunk : T->combRows;
        std::uint32_t k = 0;
        for (std::uint32_t i = r0; i < r1; ++i) {
            load(4 * i, w->bx, w->by);
            load(4 * i + 1, w->dx, w->dy);
            u64 *first = slot(i, 0);
            for (std::uint32_t j = 0; j < n; ++j) {
                first[j] = w->bx.v[j];
                first[n + j] = w->by.v[j];
            }
            w->a.X = w->bx;
            w->a.Y = w->by;
            lSetOne(m, w->a.Z);
            for (std::uint32_t d = 1; d < 8; ++d) {
                // (2d - 1)B + 2B: never equal or opposite points for q > 64
                sumJ(m, w->a, w->dx, w->dy, w->s, w->W, w->R);
                w->a = w->s;
                u64 *at = slot(i, d);
                for (std::uint32_t j = 0; j < n; ++j) {
                    at[j] = w->a.X.v[j];
                    at[n + j] = w->a.Y.v[j];
                }
                w->z[k++] = w->a.Z;
            }
        }
        w->prefix[0] = w->z[0];
        for (std::uint32_t j = 1; j < k; ++j)
            lMul(m, w->prefix[j - 1], w->z[j], w->prefix[j]);
        if (lIsZero(m, w->prefix[k - 1]))
            return;
        lInvert(m, w->prefix[k - 1], w->inv);
        for (std::uint32_t j = k; j-- > 0;) {
            if (j > 0) {
                lMul(m, w->inv, w->prefix[j - 1], w->zi);
                lMul(m, w->inv, w->z[j], w->inv);
            } else {
                w->zi = w->inv;
            }
            const std::uint32_t row = r0 + j / 7;
            u64 *at = slot(row, j % 7 + 1);
            FpL x, y;
            for (std::uint32_t c = 0; c < n; ++c) {
                x.v[c] = at[c];
                y.v[c] = at[n + c];
            }
            lSqr(m, w->zi, w->zi2);
            lMul(m, x, w->zi2, x);
            lMul(m, w->zi2, w->zi, w->zi2);
            lMul(m, y, w->zi2, y);
            for (std::uint32_t c = 0; c < n; ++c) {
                at[c] = x.v[c];
                at[n + c] = y.v[c];
            }
        }
    }
    T->combReady = 1;
}

} // namespace qbr::qy

int ec1PointMulFpFixed(pt1 R, const qxm_zRec *k, const pt1Rec *P, const ec1Rec *E) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kMulSource, "ec1PointMulFpFixed");
    const MontLimbs *lm = limbsOf(E->p);
    if (lm == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const MontLimbs &m = *lm;
    int special = 0;
    if (int status = ec1IsPointSpecial(&special, P, E); status != 0)
        return err.pass(status, __LINE__);
    if (special == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const std::uint32_t L = qxm_zSizeInBase(E->q, 2) + 1; // bits of k + q
    const std::uint32_t width = (L + 63) / 64 + 1;
    Wiped<u64[kWide]> kk;
    if (width > kWide || !oddScalar(k, E, width, kk.value))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // The odd multiples P, 3P, ..., 15P (public: P is).
    Wiped<FpL[8]> tx, ty;
    {
        qbr::qy::Temps<4> t(E->ctx->mpCtx); // x, y of 2P; x, y of the running odd multiple
        int status = t.status();
        if (status == 0)
            status = ec1fpPointDouble(t[0], t[1], P->x->a, P->y->a, E->p, E->ctx);
        if (status == 0)
            status = qxm_zSet(t[2], P->x->a);
        if (status == 0)
            status = qxm_zSet(t[3], P->y->a);
        for (int j = 0; j < 8 && status == 0; ++j) {
            if (j > 0)
                status = ec1fpPointAdd(t[2], t[3], t[2], t[3], t[0], t[1], E->p, E->ctx);
            if (status == 0 && (!lLoad(m, t[2], E->p, tx.value[j]) || !lLoad(m, t[3], E->p, ty.value[j])))
                status = ZK_ERROR_INVALID_INPUT;
        }
        if (status != 0)
            return err.pass(status, __LINE__);
    }
    // Regular recoding of the odd scalar: digits odd in [-15, 15], the top one
    // positive.
    const std::uint32_t count = (L + 3) / 4;
    Wiped<Digits> digits;
    regularDigits(kk.value, width, count, digits.value);
    Wiped<Jac> acc;
    Wiped<FpL[2]> pick; // x, y of the chosen entry
    auto choose = [&](std::int64_t digit) {
        const u64 sign = static_cast<u64>(digit >> 63); // all ones for a negative digit
        const u64 magnitude = (static_cast<u64>(digit) ^ sign) - sign;
        const u64 index = (magnitude - 1) / 2;
        for (u64 j = 0; j < 8; ++j) {
            const u64 hit = equalMask(j, index);
            lMove(m, tx.value[j], hit, pick.value[0]);
            lMove(m, ty.value[j], hit, pick.value[1]);
        }
        FpL negated;
        lNeg(m, pick.value[1], negated);
        lMove(m, negated, sign, pick.value[1]);
        lWipe(&negated, sizeof(negated));
    };
    lSetZero(m, acc.value.X);
    lSetOne(m, acc.value.Y);
    lSetZero(m, acc.value.Z); // O
    choose(digits.value[count]);
    addJ(m, acc.value, pick.value[0], pick.value[1]);
    for (std::uint32_t i = count; i-- > 0;) {
        for (int d = 0; d < 4; ++d)
            doubleJ(m, acc.value);
        choose(digits.value[i]);
        addJ(m, acc.value, pick.value[0], pick.value[1]);
    }
    return err.pass(storeJ(m, acc.value, R), __LINE__);
}

int ec1PointMulPostprocessFixed(pt1 R, const qxm_zRec *k, const mul1Rec *T, const ec1Rec *E) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kMulSource, "ec1PointMulPostprocessFixed");
    if (T->count > 1 && T->xs[1] == nullptr) {
        // A small table keeps only its base point.
        qbr::qy::PointTemps<1> base(E->ctx);
        int status = base.status();
        if (status == 0)
            status = qxm_zSet(base[0]->x->a, T->xs[0]);
        if (status == 0)
            status = qxm_zSet(base[0]->y->a, T->ys[0]);
        if (status == 0)
            status = ec1PointMulFpFixed(R, k, base[0], E);
        return err.pass(status, __LINE__);
    }
    const MontLimbs *lm = limbsOf(E->p);
    if (lm == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const MontLimbs &m = *lm;
    const std::uint32_t L = qxm_zSizeInBase(E->q, 2) + 1;
    const std::uint32_t width = (L + 63) / 64 + 1;
    Wiped<u64[kWide]> kk;
    if (width > kWide || static_cast<std::uint32_t>(T->count) < L || !oddScalar(k, E, width, kk.value))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const bool cached = T->limbsReady != 0 && T->limbs != nullptr && T->limbsWidth == m.n;
    const std::uint32_t windows = (L + 3) / 4;
    if (cached && T->combReady != 0 && T->comb != nullptr && T->combRows > windows)
        return err.pass(mulComb(m, kk.value, width, windows, T, R), __LINE__);
    // kk = 2^(L-1) + sum over i < L - 1 of (2*bit(i+1) - 1)*2^i.
    Wiped<Jac> acc;
    Wiped<FpL[2]> entry;
    lSetZero(m, acc.value.X);
    lSetOne(m, acc.value.Y);
    lSetZero(m, acc.value.Z);
    // The table's own limb form when it has one (public values, read by
    // public index).
    for (std::uint32_t i = L; i-- > 0;) {
        if (cached) {
            const u64 *at = T->limbs + static_cast<std::size_t>(2 * i) * m.n;
            for (std::uint32_t j = 0; j < m.n; ++j) {
                entry.value[0].v[j] = at[j];
                entry.value[1].v[j] = at[m.n + j];
            }
        } else if (!lLoad(m, T->xs[i], E->p, entry.value[0]) || !lLoad(m, T->ys[i], E->p, entry.value[1])) {
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        }
        if (i + 1 < L) {
            const u64 minus = static_cast<u64>(bitOf(kk.value, i + 1)) - 1; // all ones for a bit 0
            FpL negated;
            lNeg(m, entry.value[1], negated);
            lMove(m, negated, minus, entry.value[1]);
            lWipe(&negated, sizeof(negated));
        }
        // Before entry i the sum is 2^(i+1)*m*P with m odd and |m| <
        // 2^(L-1-i) <= 2q / 2^i: it can be O only for i = 0 and +-2^i*P
        // only for i <= 1 (q | 2m -+ 1).  The other entries, chosen by their
        // public index, take the general sum alone.
        if (i + 1 < L && i >= 2)
            addGeneralJ(m, acc.value, entry.value[0], entry.value[1]);
        else
            addJ(m, acc.value, entry.value[0], entry.value[1]);
    }
    return err.pass(storeJ(m, acc.value, R), __LINE__);
}

int fp2PowFixed(fp2 r, const fp2Rec *x, const qxm_zRec *e, std::uint32_t bits, const qxm_zRec *p) {
    qbr::ErrorSite err(x->ctx->libCtx, nullptr, kPowSource, "fp2PowFixed");
    const MontLimbs *lm = limbsOf(p);
    if (lm == nullptr || bits == 0 || bits > 64 * kWide)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const MontLimbs &m = *lm;
    const std::uint32_t width = (bits + 63) / 64;
    Wiped<u64[kWide]> ev;
    if (qxm_zSgn(e) < 0 || qxm_zSizeInBase(e, 2) > bits || !lPlain(e, width, ev.value))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    Wiped<Fp2L[16]> table;
    Wiped<Fp2L> acc;
    Wiped<Fp2L> pick;
    if (!l2Load(m, x, p, table.value[1]))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    l2SetOne(m, table.value[0]);
    for (int j = 2; j < 16; ++j)
        l2Mul(m, table.value[j - 1], table.value[1], table.value[j]);
    l2SetOne(m, acc.value);
    const std::uint32_t windows = (bits + 3) / 4;
    for (std::uint32_t w = windows; w-- > 0;) {
        for (int s = 0; s < 4; ++s)
            l2Sqr(m, acc.value, acc.value);
        u64 digit = 0;
        for (std::uint32_t b = 0; b < 4; ++b) {
            const std::uint32_t i = 4 * w + b;
            digit |= static_cast<u64>(i < 64 * width ? bitOf(ev.value, i) : 0u) << b;
        }
        for (u64 j = 0; j < 16; ++j)
            l2Move(m, table.value[j], equalMask(j, digit), pick.value);
        l2Mul(m, acc.value, pick.value, acc.value);
    }
    return err.pass(l2Store(m, acc.value, r), __LINE__);
}

namespace {

constexpr const char kSecretSource[] = "qbr-core/crypto/qytk/xec/xec_fixed";

// The window's odd multiples P .. 15P meet O for a q of 15 or less.
bool windowApplies(const ec1Rec *E) { return limbsOf(E->p) != nullptr && qxm_zCmpUI(E->q, 15) > 0; }

} // namespace

int ec1PointMulPostprocessSecret(pt1 R, const qxm_zRec *k, const mul1Rec *T, const ec1Rec *E,
                                 ZkSurrenderCtx *progress, int code, int *counter) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSecretSource, "ec1PointMulPostprocessSecret");
    qbr::qy::Progress steps(progress, code, counter);
    if (qxm_zSgn(k) <= 0 || qxm_zCmp(k, E->p) >= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const bool small = T->count < 2 || T->xs[1] == nullptr;
    if (small ? !windowApplies(E) : limbsOf(E->p) == nullptr)
        return err.pass(ec1PointMulPostprocess(R, k, T, E, progress, code, steps.counter()), __LINE__);
    if (int status = steps.step(); status != 0)
        return err.pass(status, __LINE__);
    qbr::qy::Temps<1> reduced(E->ctx->mpCtx);
    if (reduced.status() != 0)
        return err.pass(reduced.status(), __LINE__);
    const qxm_zRec *scalar = k;
    if (qxm_zCmp(k, E->q) >= 0) {
        if (int status = qxm_zMod(reduced[0], k, E->q); status != 0)
            return err.pass(status, __LINE__);
        scalar = reduced[0];
    }
    if (int status = ec1PointMulPostprocessFixed(R, scalar, T, E); status != 0)
        return err.pass(status, __LINE__);
    if (R->infinity != 0) // k*P = O: k is a multiple of P's order
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    return 0;
}

int ec1PointMulFpSecret(pt1 R, const qxm_zRec *k, const pt1Rec *P, const ec1Rec *E) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSecretSource, "ec1PointMulFpSecret");
    if (P->infinity != 0)
        return err.pass(pt1Set0(R), __LINE__);
    if (qxm_zSgn(k) < 0 || !windowApplies(E))
        return err.pass(ec1PointMulFp(R, k, P, E), __LINE__);
    qbr::qy::Temps<1> reduced(E->ctx->mpCtx);
    if (reduced.status() != 0)
        return err.pass(reduced.status(), __LINE__);
    const qxm_zRec *scalar = k;
    if (qxm_zCmp(k, E->q) >= 0) {
        if (int status = qxm_zMod(reduced[0], k, E->q); status != 0)
            return err.pass(status, __LINE__);
        scalar = reduced[0];
    }
    return err.pass(ec1PointMulFpFixed(R, scalar, P, E), __LINE__);
}

int fp2PowSecret(fp2 r, const fp2Rec *x, const qxm_zRec *e, const ec1Rec *E, ZkSurrenderCtx *progress, int code,
                 int *counter) {
    qbr::ErrorSite err(E->ctx->libCtx, nullptr, kSecretSource, "fp2PowSecret");
    qbr::qy::Progress steps(progress, code, counter);
    const MontLimbs *m = limbsOf(E->p);
    // The limb form holds x only when both parts lie in [0, p).
    const bool inField = qxm_zSgn(x->a) >= 0 && qxm_zSgn(x->b) >= 0 && qxm_zCmp(x->a, E->p) < 0 &&
                         qxm_zCmp(x->b, E->p) < 0;
    if (m == nullptr || qxm_zSgn(e) < 0 || qxm_zSizeInBase(e, 2) > 64 * kWide || !inField)
        return err.pass(fp2Pow(r, x, e, E->p, progress, code, steps.counter()), __LINE__);
    if (int status = steps.step(); status != 0)
        return err.pass(status, __LINE__);
    std::uint32_t bits = qxm_zSizeInBase(E->q, 2);
    if (const std::uint32_t own = qxm_zSizeInBase(e, 2); own > bits)
        bits = own;
    return err.pass(fp2PowFixed(r, x, e, bits, E->p), __LINE__);
}
