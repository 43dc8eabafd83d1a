// xec_fixed.cpp - the fixed-sequence multiplications and power
// (xec_fixed.h): Jacobian running sums in limbs with masked choices.
#include "qbr-core/crypto/qytk/xec/xec_fixed.h"

#include "qbr-core/crypto/qytk/qytk_progress.h"
#include "qbr-core/crypto/qytk/xbn/xbn_fp2.h"
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/qytk/xec/xec_jac_limbs.h"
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
        lNegWhere(m, sign, pick.value[1]);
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
        lNegWhere(m, sign, pick.value[1]);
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
            lNegWhere(m, minus, entry.value[1]);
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
