// quad_product.h - the product and square of Fp2 = Fp[X] / (X^2 - 2) at a
// constant limb count, written once for the two places that run them: the
// flat tower's first level (zqTowerFlat.cpp, through the field's kernel
// table) and the one-call 4-limb kernels (zqFpKernels.cpp, the kernels'
// asm inline).
#pragma once

#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"
#include "qbr-core/crypto/zqtk/fields/fp_wide.h"

namespace qbr::zq {

// c0 + c1 X = x y before its reduction (each 2 N words, below p R), with
// prod(a, b, r) the double-width product: u = x0 y0 + x1 y1 is formed while
// the third product runs, then c1 = (x0 + x1)(y0 + y1) - u and
// c0 = u + x1 y1 = x0 y0 + 2 x1 y1: one double-width operation less than
// the general form, and one less after the third product.  T (2 N words),
// sx and sy (N words each) scratch; none of c0, c1, T, sx, sy is x or y.
template <std::uint32_t N, typename Prod>
QBR_ZQ_INLINE void quadProductW(const u64 *p, const Prod &prod, const u64 *x, const u64 *y, u64 *c0, u64 *c1,
                                u64 *T, u64 *sx, u64 *sy) {
    prod(x, y, c0);
    prod(x + N, y + N, T);
    wideAddT<N>(p, N, c0, T, c0);
    modAddT<N>(p, N, x, x + N, sx);
    modAddT<N>(p, N, y, y + N, sy);
    prod(sx, sy, c1);
    wideSubT<N>(p, N, c1, c0, c1);
    wideAddT<N>(p, N, c0, T, c0);
}

// c = a^2 (2 N words, each coefficient below p), with mul(a, b, r) the
// Montgomery multiplication: v = a0 a1, u = (a0 + a1)(a0 + 2 a1) =
// a0^2 + 3 v + 2 a1^2, c1 = 2 v, c0 = u - v - c1 = a0^2 + 2 a1^2; five
// additions against the seven of the general form.  t 3 N words of
// scratch; c may be a (a is spent before c is written).
template <std::uint32_t N, typename Mul>
QBR_ZQ_INLINE void quadSquare(const u64 *p, const Mul &mul, const u64 *a, u64 *c, u64 *t) {
    u64 *v = t, *sa = t + N, *u = t + 2 * N;
    mul(a, a + N, v);
    modAddT<N>(p, N, a, a + N, sa);
    modAddT<N>(p, N, sa, a + N, u);
    mul(sa, u, u);
    modAddT<N>(p, N, v, v, c + N);
    modSubT<N>(p, N, u, v, u);
    modSubT<N>(p, N, u, c + N, c);
}

} // namespace qbr::zq
