// xbn_fp2pow.cpp - powers in Fp2 (width-4 sliding window) and the cube root
// of unity the curve's distortion map uses.
#include "qbr-core/crypto/qytk/qytk_progress.h"
#include "qbr-core/crypto/qytk/xbn/xbn_fp.h"
#include "qbr-core/crypto/qytk/xbn/xbn_fp2.h"
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/qytk/xbn/xbn_fp2";

using qbr::qy::Fp2L;
using qbr::qy::MontLimbs;

// The exponent's octets, big-endian, for the limb form of the power.
struct Exponent {
    static constexpr std::uint32_t kMaxOctets = 512;
    unsigned char octets[kMaxOctets];
    std::uint32_t length = 0; // octets used
    std::uint32_t bits = 0;   // qxm_zSizeInBase(e, 2)

    ~Exponent() { qbr::qy::lWipe(octets, sizeof(octets)); }
    // false when e is negative or too long for the buffer
    bool load(const qxm_zRec *e) {
        if (qxm_zSgn(e) < 0)
            return false;
        bits = qxm_zSizeInBase(e, 2);
        length = (bits + 7) / 8;
        if (length == 0 || length > kMaxOctets)
            return false;
        return qxm_zRawEncode(octets, length, e) == 0;
    }
    unsigned bit(long i) const {
        const auto at = static_cast<std::uint32_t>(i);
        return (octets[length - 1 - at / 8] >> (at % 8)) & 1u;
    }
    // The lowest set bit at or above start; bits when none.
    long scan1(long start) const {
        for (long i = start; i < static_cast<long>(bits); ++i)
            if (bit(i) != 0)
                return i;
        return static_cast<long>(bits);
    }
};

// fp2Pow's window in limbs: the same squarings, products and progress
// steps, in the same order.  unitary: x has norm 1, and so has every power
// of it, whose squares take the two Fp squares of l2SqrUnitary.
int powLimbs(const MontLimbs &m, Fp2L &acc, const Fp2L &x, const Exponent &e, qbr::qy::Progress &steps,
             bool unitary) {
    auto square = [&](const Fp2L &a, Fp2L &r) {
        if (unitary)
            qbr::qy::l2SqrUnitary(m, a, r);
        else
            qbr::qy::l2Sqr(m, a, r);
    };
    struct Table {
        Fp2L odd[8];
        Fp2L square;
        ~Table() { qbr::qy::lWipe(this, sizeof(*this)); }
    } t;
    qbr::qy::l2Copy(m, x, t.odd[0]);
    int status = steps.step();
    if (status != 0)
        return status;
    square(x, t.square);
    for (int k = 1; k < 8; ++k) {
        if ((status = steps.step()) != 0)
            return status;
        qbr::qy::l2Mul(m, t.odd[k - 1], t.square, t.odd[k]);
    }
    qbr::qy::l2SetOne(m, acc);
    bool one = true;
    auto sqr = [&]() {
        if (!one)
            square(acc, acc);
    };
    long j = static_cast<long>(e.bits) - 1;
    while (j >= 0) {
        if ((status = steps.step()) != 0)
            return status;
        if (e.bit(j) == 0) {
            sqr();
            --j;
            continue;
        }
        const long low = j - 3 > 0 ? j - 3 : 0;
        const long s0 = e.scan1(low);
        sqr();
        unsigned d = 1;
        for (long i = j - 1; i >= s0; --i) {
            if ((status = steps.step()) != 0)
                return status;
            sqr();
            d = 2 * d + e.bit(i);
        }
        if ((status = steps.step()) != 0)
            return status;
        if (one)
            qbr::qy::l2Copy(m, t.odd[d / 2], acc);
        else
            qbr::qy::l2Mul(m, acc, t.odd[d / 2], acc);
        one = false;
        j = s0 - 1;
    }
    return 0;
}

int powOf(fp2 r, const fp2Rec *x, const qxm_zRec *e, const qxm_zRec *p, ZkSurrenderCtx *progress, int code,
          int *counter, bool unitary) {
    qbr::ErrorSite err(x->ctx->libCtx, nullptr, kSource, "fp2Pow");
    qbr::qy::Progress steps(progress, code, counter);
    if (const MontLimbs *m = qbr::qy::limbsOf(p); m != nullptr) {
        Exponent bits;
        struct Values {
            Fp2L x, acc;
            ~Values() { qbr::qy::lWipe(this, sizeof(*this)); }
        } v;
        if (bits.load(e) && qbr::qy::l2Load(*m, x, p, v.x)) {
            int status = powLimbs(*m, v.acc, v.x, bits, steps, unitary);
            if (status == 0)
                status = qbr::qy::l2Store(*m, v.acc, r);
            return err.pass(status, __LINE__);
        }
    }
    qbr::qy::Fp2Temps<9> t(x->ctx); // t[0] = the power, t[1 + k] = x^(2k + 1), with t[8] reused for x^2 first
    qbr::qy::Temps<2> s(x->ctx->mpCtx);
    if (t.status() != 0 || s.status() != 0)
        return err.pass(t.status() != 0 ? t.status() : s.status(), __LINE__);
    fp2 odd[8];
    for (int k = 0; k < 8; ++k)
        odd[k] = t[1 + k];
    fp2 square = t[0]; // x^2 while the table is built; then the running power
    int status = fp2Set(odd[0], x);
    if (status == 0)
        status = steps.step();
    if (status == 0)
        status = fp2SqrGivenScratch(square, x, p, s[0], s[1]);
    for (int k = 1; k < 8 && status == 0; ++k) {
        status = steps.step();
        if (status == 0)
            status = fp2Mul(odd[k], odd[k - 1], square, p);
    }
    if (status == 0)
        status = fp2Set1(square);
    if (status != 0)
        return err.pass(status, __LINE__);
    fp2 acc = square;
    bool one = true; // acc is still 1: its squarings can be left out
    auto sqr = [&]() { return one ? 0 : fp2SqrGivenScratch(acc, acc, p, s[0], s[1]); };
    long j = static_cast<long>(qxm_zSizeInBase(e, 2)) - 1;
    while (j >= 0 && status == 0) {
        if ((status = steps.step()) != 0)
            break;
        if (qxm_zTestBit(e, static_cast<std::uint32_t>(j)) == 0) {
            status = sqr();
            --j;
            continue;
        }
        const long low = j - 3 > 0 ? j - 3 : 0;
        const long s0 = static_cast<long>(qxm_zScan1(e, static_cast<std::uint32_t>(low)));
        status = sqr();
        unsigned d = 1;
        for (long i = j - 1; i >= s0 && status == 0; --i) {
            if ((status = steps.step()) != 0)
                break;
            status = sqr();
            d = 2 * d + static_cast<unsigned>(qxm_zTestBit(e, static_cast<std::uint32_t>(i)));
        }
        if (status == 0)
            status = steps.step();
        if (status == 0) {
            status = one ? fp2Set(acc, odd[d / 2]) : fp2Mul(acc, acc, odd[d / 2], p);
            one = false;
        }
        j = s0 - 1;
    }
    if (status == 0)
        status = fp2Set(r, acc);
    return err.pass(status, __LINE__);
}

} // namespace

int fp2Pow(fp2 r, const fp2Rec *x, const qxm_zRec *e, const qxm_zRec *p, ZkSurrenderCtx *progress, int code,
           int *counter) {
    return powOf(r, x, e, p, progress, code, counter, false);
}

int fp2PowUnitary(fp2 r, const fp2Rec *x, const qxm_zRec *e, const qxm_zRec *p, ZkSurrenderCtx *progress, int code,
                  int *counter) {
    return powOf(r, x, e, p, progress, code, counter, true);
}

int fp2SetCubeRootOne(fp2 r, const qxm_zRec *p) {
    qbr::ErrorSite err(r->ctx->libCtx, nullptr, kSource, "fp2SetCubeRootOne");
    std::uint32_t m = 0;
    if (int status = qxm_zModUI(p, 4, &m); status != 0)
        return err.pass(status, __LINE__);
    if (m != 3)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    qbr::qy::Temps<3> t(r->ctx->mpCtx); // (p+1)/4, 3, (p-1)/2
    if (t.status() != 0)
        return err.pass(t.status(), __LINE__);
    int status = qxm_zAddUI(t[0], p, 1);
    if (status == 0)
        status = qxm_zFDiv2exp(t[0], t[0], 2);
    if (status == 0)
        status = qxm_zSubUI(t[2], p, 1);
    if (status == 0)
        status = qxm_zFDiv2exp(t[2], t[2], 1);
    if (status == 0)
        status = qxm_zSetUI(t[1], 3);
    if (status == 0)
        status = qxm_zPowM(t[1], t[1], t[0], p);
    if (status == 0)
        status = fpMul(r->b, t[1], t[2], p);
    if (status == 0)
        status = qxm_zSet(r->a, t[2]);
    return err.pass(status, __LINE__);
}
