// cubic_product.h - the double-width product of a cubic extension by
// Karatsuba, written once for the representations that run it: the tower's
// lazy levels (zqTowerFlat.cpp, modular double-width values below p R) and
// the first level of an exact tower (zqFpAddSub.cpp, plain integers).
#pragma once

#include <cstddef>

#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"

namespace qbr::zq {

// c = a b before its reduction, a = a0 + a1 v + a2 v^2 (b alike) over a
// level whose elements take w words and whose double-width values take W:
//   c0 = a0 b0 + nr ((a1 + a2)(b1 + b2) - a1 b1 - a2 b2),
//   c1 = (a0 + a1)(b0 + b1) - a0 b0 - a1 b1 + nr a2 b2,
//   c2 = (a0 + a2)(b0 + b2) - (a0 b0 + a2 b2 - a1 b1),
// each cross product less the sum of the plain products formed before it,
// so that one operation follows it.  The operations: prod(x, y, r) (r double
// width), add(x, y, r) on operands, addW and subW on double-width values,
// nrW(x, r) = the non-residue times x (r is not x).  t holds 5 W + 2 w
// words of scratch; c (3 W words) is neither a nor b.
template <typename Prod, typename Add, typename AddW, typename SubW, typename NrW>
inline void cubicProductW(std::size_t w, std::size_t W, const Prod &prod, const Add &add, const AddW &addW,
                          const SubW &subW, const NrW &nrW, const u64 *a, const u64 *b, u64 *c, u64 *t) {
    u64 *T0 = t, *T1 = t + W, *T2 = t + 2 * W, *U = t + 3 * W, *V = t + 4 * W, *sa = t + 5 * W, *sb = t + 5 * W + w;
    const u64 *a0 = a, *a1 = a + w, *a2 = a + 2 * w;
    const u64 *b0 = b, *b1 = b + w, *b2 = b + 2 * w;
    u64 *c0 = c, *c1 = c + W, *c2 = c + 2 * W;
    prod(a0, b0, T0);
    prod(a1, b1, T1);
    prod(a2, b2, T2);
    // c1
    addW(T0, T1, V);
    add(a0, a1, sa);
    add(b0, b1, sb);
    prod(sa, sb, c1);
    subW(c1, V, c1);
    nrW(T2, V);
    addW(c1, V, c1);
    // c2
    addW(T0, T2, V);
    subW(V, T1, V);
    add(a0, a2, sa);
    add(b0, b2, sb);
    prod(sa, sb, c2);
    subW(c2, V, c2);
    // c0
    addW(T1, T2, V);
    add(a1, a2, sa);
    add(b1, b2, sb);
    prod(sa, sb, U);
    subW(U, V, U);
    nrW(U, V);
    addW(T0, V, c0);
}

} // namespace qbr::zq
