// xbn_invert.cpp - the inverse in the limb form of Fp by Fermat's little
// theorem (xbn_limbs.h).
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"

namespace qbr::qy {

void lInvert(const MontLimbs &m, const FpL &a, FpL &r) {
    u64 e[kFpLimbs]; // p - 2, public
    u64 borrow = 2;
    for (std::uint32_t j = 0; j < m.n; ++j) {
        e[j] = m.p[j] - borrow;
        borrow = m.p[j] < borrow ? 1 : 0;
    }
    auto bit = [&](long i) { return static_cast<unsigned>((e[i / 64] >> (i % 64)) & 1u); };
    struct Scratch { // a, a^3, ..., a^31, then a^2 and the running power
        FpL odd[16];
        FpL square;
        FpL acc;
        ~Scratch() { lWipe(this, sizeof(*this)); }
    } s;
    lSetOne(m, s.acc);
    lCopy(m, a, s.odd[0]);
    lSqr(m, a, s.square);
    for (int k = 1; k < 16; ++k)
        lMul(m, s.odd[k - 1], s.square, s.odd[k]);
    long i = 64 * static_cast<long>(m.n) - 1;
    while (i > 0 && bit(i) == 0)
        --i;
    bool started = false; // acc is still 1: its squarings are left out
    while (i >= 0) {
        if (bit(i) == 0) {
            if (started)
                lSqr(m, s.acc, s.acc);
            --i;
            continue;
        }
        long low = i - 4 > 0 ? i - 4 : 0;
        while (bit(low) == 0)
            ++low;
        unsigned d = 0;
        for (long j = i; j >= low; --j) {
            d = 2 * d + bit(j);
            if (started)
                lSqr(m, s.acc, s.acc);
        }
        if (started)
            lMul(m, s.acc, s.odd[d / 2], s.acc);
        else
            lCopy(m, s.odd[d / 2], s.acc);
        started = true;
        i = low - 1;
    }
    lCopy(m, s.acc, r);
}

} // namespace qbr::qy
