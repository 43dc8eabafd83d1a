// xbn_fp2.h - the quadratic extension Fp2 = Fp[i]/(i^2 + 1), p = 3 mod 4.
//
// Every computing operation reduces both parts into [0, p) and reads all its
// operands before it writes its result, so a result may be any operand.
#pragma once

#include "qbr-core/crypto/qytk/qytk_context.h"
#include "qbr-core/crypto/qytk/xbn/xbn_qxmath.h"
#include "quiblumo/zk_surrender.h"

struct fp2Rec {
    qxm_z a;       // real part
    qxm_z b;       // imaginary part
    bfContext ctx; // borrowed
};
typedef fp2Rec *fp2;

// *x = 0 + 0i; ZK_ERROR_MEMORY; *x untouched on failure.
int fp2New(bfContext bf, fp2 *x);
void fp2Del(fp2 x); // NULL accepted
int fp2Set(fp2 r, const fp2Rec *x);
int fp2Set0(fp2 r);
int fp2Set1(fp2 r);
int fp2IsEqual(const fp2Rec *x, const fp2Rec *y); // 0 for NULL
int fp2IsZero(const fp2Rec *x);                   // 0 for NULL

int fp2Add(fp2 r, const fp2Rec *x, const fp2Rec *y, const qxm_zRec *p);
int fp2Sub(fp2 r, const fp2Rec *x, const fp2Rec *y, const qxm_zRec *p);
int fp2Negate(fp2 r, const fp2Rec *x, const qxm_zRec *p);
int fp2MulZ(fp2 r, const fp2Rec *x, const qxm_zRec *k, const qxm_zRec *p);
int fp2Mul(fp2 r, const fp2Rec *x, const fp2Rec *y, const qxm_zRec *p);
int fp2Sqr(fp2 r, const fp2Rec *x, const qxm_zRec *p);
// As fp2Sqr with the caller's scratch integers (overwritten).
int fp2SqrGivenScratch(fp2 r, const fp2Rec *x, const qxm_zRec *p, qxm_z s1, qxm_z s2);
// r = x / y; ZK_ERROR_NO_INVERSE for y = 0.
int fp2Div(fp2 r, const fp2Rec *x, const fp2Rec *y, const qxm_zRec *p);
// r = x^e (e >= 0) by a width-4 sliding window, offering progress.
int fp2Pow(fp2 r, const fp2Rec *x, const qxm_zRec *e, const qxm_zRec *p, ZkSurrenderCtx *progress, int code,
           int *counter);
// fp2Pow for an x of norm 1 (x*conj(x) = 1, as f^(p - 1) = conj(f)/f has):
// the same r, its squarings done as squarings of norm-1 elements.  Any
// other x gives a wrong r.
int fp2PowUnitary(fp2 r, const fp2Rec *x, const qxm_zRec *e, const qxm_zRec *p, ZkSurrenderCtx *progress, int code,
                  int *counter);
// r = (-1 - i*sqrt(3))/2 with sqrt(3) = 3^((p+1)/4); ZK_ERROR_INVALID_INPUT
// unless p = 3 mod 4.
int fp2SetCubeRootOne(fp2 r, const qxm_zRec *p);

namespace qbr::qy {

// Fp2 elements deleted when they go out of scope.
template <int N>
class Fp2Temps {
public:
    explicit Fp2Temps(bfContext bf) noexcept {
        for (int i = 0; i < N && status_ == 0; ++i)
            status_ = fp2New(bf, &x_[i]);
    }
    ~Fp2Temps() {
        for (int i = 0; i < N; ++i)
            fp2Del(x_[i]);
    }
    Fp2Temps(const Fp2Temps &) = delete;
    Fp2Temps &operator=(const Fp2Temps &) = delete;
    int status() const noexcept { return status_; }
    fp2 operator[](int i) const noexcept { return x_[i]; }

private:
    fp2 x_[N] = {};
    int status_ = 0;
};

} // namespace qbr::qy
