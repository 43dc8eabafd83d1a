// xec_comb.cpp - the comb rows of a doubling table: for the fixed-sequence
// multiplication's signed windows of width 4, row i holds the odd
// multiples (2d + 1)*16^i*P, d = 0 .. 7, affine, from the table's entries
// 2^(4i)*P and 2^(4i+1)*P.  Public values only (the table's point).
#include "qbr-core/crypto/qytk/xec/xec_comb.h"

#include "qbr-core/crypto/qytk/xec/xec_jac_limbs.h"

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

bool combFill(const MontLimbs &m, const std::uint64_t *limbs, int count, std::uint64_t *comb, std::uint32_t rows) {
    if (comb == nullptr || rows == 0 || count < 2 || 4 * (rows - 1) + 1 >= static_cast<std::uint32_t>(count))
        return false;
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
        const u64 *at = limbs + static_cast<std::size_t>(2 * entry) * n;
        for (std::uint32_t j = 0; j < n; ++j) {
            x.v[j] = at[j];
            y.v[j] = at[n + j];
        }
    };
    auto slot = [&](std::uint32_t row, std::uint32_t d) { return comb + (static_cast<std::size_t>(row) * 8 + d) * 2 * n; };
    for (std::uint32_t r0 = 0; r0 < rows; r0 += kChunk) {
        const std::uint32_t r1 = r0 + kChunk < rows ? r0 + kChunk : rows;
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
            return false;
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
    return true;
}

} // namespace qbr::qy
