// zqPairingAES192Opt.cpp - the Kachisa-Schaefer-Scott set of embedding degree 18
// (192-bit security level): its table of constants, creator, deep destroy, the
// optimal ate pairing on u = x / 7 with its two corrections, the product of two
// pairings and the final exponentiation.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"

extern "C" {

ZK_EXPORT extern const unsigned char zqPairingAES192Optp[] = {
    0x6d, 0xa0, 0xc8, 0x3a, 0x98, 0x42, 0xa8, 0x20, 0x97, 0x7c, 0x06, 0x46, 0x0a, 0xf7, 0xd0, 0x4f,
    0xe6, 0x94, 0x0b, 0x38, 0x95, 0xd1, 0xf5, 0x7c, 0xcc, 0x89, 0x37, 0x71, 0x23, 0x80, 0xaf, 0x98,
    0x46, 0xed, 0x5a, 0xfc, 0x9a, 0x20, 0x02, 0x1a, 0x1f, 0x1a, 0x42, 0x6e, 0x21, 0xcc, 0x28, 0xe6,
    0xb1, 0xda, 0x2e, 0x1e, 0x5d, 0x97, 0xff, 0x29, 0x1c, 0x41, 0xc8, 0xda, 0x3b, 0x34, 0x92, 0xeb,
    0x1d,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptpLen = 65;
ZK_EXPORT extern const ZkU32 zqPairingAES192Optbeta = 5;
ZK_EXPORT extern const ZkU32 zqPairingAES192Optb = 5;
ZK_EXPORT extern const unsigned char zqPairingAES192Optr[] = {
    0xf8, 0x0e, 0x9b, 0xbc, 0x72, 0xe0, 0x8b, 0x7e, 0x48, 0x7d, 0x3f, 0xc3, 0x98, 0xea, 0x57, 0xf2,
    0x06, 0x60, 0x88, 0x61, 0xa0, 0x3b, 0xa9, 0x4b, 0xea, 0x2c, 0x59, 0x7e, 0x58, 0xc8, 0x94, 0x70,
    0x0b, 0x14, 0x9a, 0xfc, 0xa0, 0x38, 0xb9, 0xbc, 0x1b, 0xc0, 0x94, 0x00, 0x00, 0x00, 0x00, 0x01,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptrLen = 48;
ZK_EXPORT extern const unsigned char zqPairingAES192OptT[] = {
    0x06, 0xda, 0xbd, 0x14, 0x5f, 0x7c, 0x53, 0xbb, 0xe8, 0xae, 0x8d, 0xaa, 0xce, 0x24, 0x48, 0x79,
    0xe3, 0x5f, 0x14, 0xa9, 0x3c, 0x80, 0x0a, 0x55, 0xc7, 0x5b, 0x08, 0x00, 0x00, 0x40, 0x04, 0x00,
    0x00,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptTLen = 33;
ZK_EXPORT extern const unsigned char zqPairingAES192Optx[] = {
    0x02, 0xa1, 0xc3, 0x80, 0x00, 0x1c, 0x01, 0xc0, 0x00,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptxLen = 9;
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG1Cofac[] = {
    0x71, 0x23, 0x6e, 0xee, 0x3c, 0x27, 0xe3, 0xa1, 0xa9, 0xe2, 0x14, 0x16, 0x3a, 0xf4, 0x8e, 0xeb,
    0x1d,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG1CofacLen = 17;
ZK_EXPORT extern const unsigned char zqPairingAES192OptG1Genx[] = {
    0x20, 0x2d, 0xdc, 0xac, 0x75, 0xe6, 0x56, 0x8f, 0x13, 0x9c, 0xed, 0xbf, 0xec, 0xf2, 0x6e, 0xad,
    0x58, 0x09, 0xb5, 0x50, 0x22, 0x5e, 0x10, 0x84, 0x69, 0x01, 0x6a, 0xf5, 0x2a, 0xdd, 0x34, 0x4b,
    0x24, 0x70, 0xbc, 0x1a, 0xc9, 0xdf, 0x8d, 0x0a, 0x89, 0x12, 0x9e, 0x7e, 0x54, 0x5f, 0xde, 0xb5,
    0x01, 0xfd, 0xd2, 0x25, 0x84, 0x2b, 0x96, 0x98, 0x19, 0x8d, 0x74, 0xbc, 0x9d, 0x21, 0xa7, 0x92,
    0x81,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG1GenxLen = 65;
ZK_EXPORT extern const unsigned char zqPairingAES192OptG1Geny[] = {
    0x66, 0x01, 0x54, 0x2b, 0x52, 0x89, 0x93, 0x57, 0x88, 0xe0, 0xff, 0x39, 0x4c, 0x7c, 0x4e, 0xda,
    0xfb, 0xae, 0x5b, 0xda, 0x34, 0x36, 0xaf, 0x0e, 0xfe, 0x55, 0xce, 0x42, 0x33, 0x97, 0xcb, 0x80,
    0x69, 0x25, 0x95, 0x63, 0x6c, 0xce, 0xac, 0xff, 0x70, 0xe3, 0x48, 0x23, 0xf0, 0x21, 0xab, 0xc8,
    0x28, 0xc1, 0x87, 0xf2, 0x07, 0x0c, 0x50, 0x11, 0x18, 0x90, 0xef, 0xa6, 0xd1, 0xdb, 0x73, 0xd6,
    0xf8,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG1GenyLen = 65;
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG2Cofac[] = {
    0x14, 0xbf, 0x74, 0x8e, 0xc2, 0x5a, 0x24, 0x1c, 0x16, 0x70, 0x29, 0x8f, 0xb9, 0x8e, 0xb5, 0x9e,
    0x51, 0xe4, 0x6a, 0x66, 0x3a, 0x00, 0x85, 0x0c, 0x9d, 0x6a, 0x6b, 0x98, 0xa7, 0x92, 0x23, 0x62,
    0x30, 0x73, 0x6a, 0xe6, 0x55, 0xca, 0x7e, 0x3d, 0xe6, 0xbe, 0x27, 0x6c, 0xe2, 0xec, 0x46, 0xd7,
    0x96, 0xfe, 0x35, 0xde, 0x20, 0xb6, 0xb9, 0xed, 0xd0, 0x0e, 0x7e, 0xe3, 0xae, 0x97, 0xa4, 0xb5,
    0x52, 0x37, 0x74, 0x24, 0x99, 0x48, 0x33, 0x51, 0x92, 0xe2, 0x49, 0x99, 0x1b, 0x4f, 0x44, 0xa7,
    0xed, 0xaf, 0x2e, 0x3c, 0x60, 0xcd, 0xeb, 0x86, 0x19, 0x96, 0xcd, 0xe0, 0xdf, 0x6e, 0x7f, 0x8d,
    0x10, 0x72, 0xbe, 0x50, 0x90, 0x2c, 0x5f, 0x0b, 0x87, 0x21, 0xca, 0x9b, 0x07, 0xf3, 0x2b, 0xfc,
    0x59, 0x44, 0x35, 0x2f, 0xb5, 0x0e, 0x55, 0x9b, 0x34, 0x35, 0x2d, 0x55, 0xbf, 0x40, 0x1e, 0x62,
    0xe7, 0x54, 0xaf, 0x77, 0xad, 0x3c, 0xd2, 0x8a, 0x38, 0x48, 0x41, 0x01, 0x4d, 0xe6, 0x0f, 0x45,
    0xc2, 0xcb, 0x6b,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG2CofacLen = 147;
ZK_EXPORT extern const unsigned char zqPairingAES192OptG2Genxc0[] = {
    0x16, 0xdb, 0xc3, 0x7f, 0xac, 0x1e, 0x6f, 0x3a, 0xc7, 0x89, 0x4c, 0x4c, 0x18, 0xf9, 0x7b, 0x84,
    0xa8, 0x43, 0x74, 0xb9, 0x23, 0x35, 0x4c, 0x63, 0x66, 0x93, 0x42, 0x8f, 0x1f, 0x1a, 0x5c, 0xd1,
    0x73, 0x9b, 0x02, 0x8d, 0x54, 0x66, 0x6d, 0x94, 0x57, 0x65, 0xa3, 0x53, 0xac, 0x40, 0xcc, 0x0a,
    0x4a, 0x25, 0xe1, 0xca, 0x85, 0x29, 0x13, 0x1f, 0x43, 0x31, 0xeb, 0x4a, 0x26, 0xe4, 0xda, 0x61,
    0x66,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG2Genxc0Len = 65;
ZK_EXPORT extern const unsigned char zqPairingAES192OptG2Genxc1[] = {
    0x1f, 0xa3, 0xf4, 0x3d, 0x00, 0xcc, 0x61, 0xbd, 0x84, 0x54, 0xae, 0xf7, 0xf6, 0x4f, 0x8f, 0xac,
    0x17, 0xd6, 0x4e, 0xcd, 0x4b, 0x9a, 0x64, 0x40, 0x90, 0x79, 0x47, 0x71, 0xea, 0x99, 0x19, 0x04,
    0x81, 0xa5, 0x21, 0x75, 0x32, 0xcd, 0x47, 0xd0, 0x86, 0x77, 0x62, 0xe9, 0x0e, 0x20, 0x40, 0x34,
    0xc9, 0xff, 0x0c, 0x6d, 0x12, 0x9e, 0x21, 0x55, 0x19, 0x51, 0x0a, 0x92, 0x6c, 0x4d, 0x42, 0x94,
    0xdb,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG2Genxc1Len = 65;
ZK_EXPORT extern const unsigned char zqPairingAES192OptG2Genxc2[] = {
    0x04, 0x4e, 0xfe, 0x4d, 0x8e, 0x8d, 0x51, 0xb4, 0x15, 0xa5, 0xee, 0x16, 0x00, 0x86, 0xc6, 0x74,
    0xba, 0xd8, 0x84, 0x71, 0x44, 0xd7, 0xe6, 0x25, 0xd4, 0xf3, 0x3b, 0xcf, 0x54, 0xb5, 0x98, 0xd0,
    0xaf, 0xa6, 0x62, 0xe7, 0x1e, 0x11, 0x99, 0x69, 0xe0, 0x4d, 0x60, 0x7c, 0x05, 0x27, 0xbf, 0xd8,
    0x1d, 0x59, 0x56, 0x7f, 0x7b, 0x84, 0xd2, 0x11, 0x30, 0xfb, 0x57, 0x93, 0xda, 0xd9, 0x10, 0xd6,
    0x4b,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG2Genxc2Len = 65;
ZK_EXPORT extern const unsigned char zqPairingAES192OptG2Genyc0[] = {
    0x43, 0x70, 0x6f, 0xb4, 0x37, 0x7c, 0x04, 0xdb, 0xda, 0x54, 0x96, 0xd9, 0x8c, 0x93, 0xa3, 0xf9,
    0x0e, 0x5e, 0xd9, 0xcf, 0xde, 0x7e, 0x76, 0x29, 0xbc, 0x9f, 0x0f, 0x8d, 0xa2, 0x88, 0xf4, 0xba,
    0xa8, 0x43, 0x1a, 0x01, 0x26, 0x1e, 0x34, 0x07, 0x4e, 0x7b, 0xc2, 0x61, 0x2b, 0x2f, 0x5a, 0xf5,
    0xaf, 0x37, 0x77, 0x50, 0xe6, 0x21, 0xc8, 0x00, 0x36, 0x85, 0x50, 0xa8, 0xe2, 0x6c, 0xe0, 0xfc,
    0x25,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG2Genyc0Len = 65;
ZK_EXPORT extern const unsigned char zqPairingAES192OptG2Genyc1[] = {
    0x4f, 0x9f, 0xcf, 0x72, 0x6c, 0x0b, 0xde, 0xa2, 0xc6, 0x62, 0x15, 0x99, 0xc0, 0x1a, 0x30, 0x7d,
    0xf6, 0x34, 0xfb, 0x87, 0x8a, 0xbb, 0xc2, 0x20, 0x8b, 0xdf, 0xfc, 0xb7, 0x3b, 0xcf, 0xc9, 0x58,
    0x8e, 0x6d, 0xcd, 0x3e, 0x8d, 0x8c, 0x53, 0x3c, 0x2e, 0x28, 0x86, 0x43, 0x26, 0x62, 0x10, 0xcf,
    0xfb, 0x66, 0xe8, 0x9a, 0xa5, 0x0a, 0xb5, 0xd8, 0x0a, 0xcc, 0x46, 0x94, 0x53, 0x7e, 0x72, 0x5a,
    0x89,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG2Genyc1Len = 65;
ZK_EXPORT extern const unsigned char zqPairingAES192OptG2Genyc2[] = {
    0x19, 0x00, 0xd4, 0xc5, 0x59, 0x6d, 0x51, 0x87, 0xe2, 0x6f, 0xc5, 0x34, 0x21, 0x4f, 0x99, 0xc8,
    0x2d, 0x2c, 0x90, 0x9e, 0x19, 0xc7, 0x9e, 0xb1, 0xab, 0x9b, 0xe4, 0x96, 0x4e, 0x7c, 0x19, 0x22,
    0x67, 0xb3, 0x05, 0x4e, 0x1f, 0x32, 0xf2, 0x75, 0x88, 0x69, 0x70, 0xb5, 0x41, 0xae, 0x00, 0x51,
    0x32, 0xef, 0x70, 0x1d, 0xe4, 0xc4, 0xab, 0xd3, 0x88, 0x3d, 0x15, 0x18, 0xff, 0xe8, 0xf6, 0x9c,
    0xd0,
};
ZK_EXPORT extern const ZkU32 zqPairingAES192OptG2Genyc2Len = 65;


} // extern "C"

namespace {

constexpr const char *kSource = "qbr-core/crypto/zqtk/ecc/zqPairingAES192Opt";

using qbr::ErrorSite;
using qbr::zq::Chain;
using qbr::zq::ops;
using qbr::zq::Stage;
using qbr::zq::TempElement;
using qbr::zq::TempPoint;
using qbr::zq::TempZ;

inline ZQFieldElement *co(const ZQFieldElement *e, ZkU32 i) { return ops(e).getCoefficient(e, i); }

int isZeroPoint(const ZQEllipticCurvePoint *p, bool &zero) {
    ZkU32 flag = 0;
    const int status = ZQEllipticCurvePointIsZero(p, &flag);
    zero = flag != 0;
    return status;
}

// The per-call constants: the loop scalar u = x / 7, an Fp18 element c for
// the line values, gamma1 and gamma3 (in Fp3) with w^p = gamma1 w and
// w^(p^3) = gamma3 w, and a working element t of Fp3.
struct Constants {
    TempZ u;
    TempElement c, gamma1, gamma3, t;
};

int makeConstants(const ZQPairing *pairing, Constants &k, Stage &st) {
    ZQField *GT = pairing->GT;
    ZQField *K = pairing->G2->field;
    int rem = 0;
    Chain c;
    c([&] { return k.u.make(pairing->mpCtx); })([&] { return st.report(); })(
        [&] { return ZQZDivideUI(pairing->x, 7, k.u, &rem); })([&] { return k.c.make(GT); })(
        [&] { return qbr::zq::setGenerator(k.c); })([&] { return ops(GT).frob(k.c, 1, k.c); })(
        [&] { return k.gamma1.make(K); })([&] { return ops(K).set(co(co(k.c, 1), 0), k.gamma1); })(
        [&] { return qbr::zq::setGenerator(k.c); })([&] { return st.report(); })(
        [&] { return ops(GT).frob(k.c, 3, k.c); })([&] { return k.gamma3.make(K); })(
        [&] { return ops(K).set(co(co(k.c, 1), 0), k.gamma3); })([&] { return k.t.make(K); });
    return c.status;
}

// dst = pi^power(src) = (X^(p^power) gamma^2, Y^(p^power) gamma^3, 1); a
// report after Z is set when stage is given.
int twistFrobenius(const ZQEllipticCurvePoint *src, int power, const ZQFieldElement *gamma, ZQFieldElement *t,
                   ZQEllipticCurvePoint *dst, Stage *stage) {
    const ZQFieldOps &k = ops(t);
    Chain c;
    c([&] { return k.frob(src->X, power, dst->X); })([&] { return k.frob(src->Y, power, dst->Y); })(
        [&] { return k.setOne(dst->Z); })([&] { return stage != nullptr ? stage->report() : 0; })(
        [&] { return k.sqr(gamma, t); })([&] { return k.mul(dst->X, t, dst->X); })(
        [&] { return k.mul(t, gamma, t); })([&] { return k.mul(dst->Y, t, dst->Y); });
    return c.status;
}

// The line of the last step at P into L, with a report after l1 is placed.
int lineAt(const ZQFieldElement *l0, const ZQFieldElement *l1, const ZQFieldElement *l2, const ZQEllipticCurvePoint *P,
           ZQFieldElement *L, Stage &st) {
    Chain c;
    c([&] { return qbr::zq::placeLineStart(l1, L); })([&] { return st.report(); })(
        [&] { return qbr::zq::placeLineFinish(l0, l2, P, L); });
    return c.status;
}

int pairingKSS(const ZQEllipticCurvePoint *P, const ZQEllipticCurvePoint *Q, const ZQPairing *pairing,
               ZQFieldElement *result, Stage &st) {
    bool pZero = false;
    bool qZero = false;
    Chain c;
    c([&] { return isZeroPoint(P, pZero); })([&] { return isZeroPoint(Q, qZero); });
    if (c.status != 0)
        return c.status;
    if (pZero || qZero)
        return ops(result).setOne(result);
    ZQField *GT = pairing->GT;
    ZQField *K = pairing->G2->field;
    const ZQFieldOps &g = ops(GT);
    TempPoint R1, R2, R3;
    Constants k;
    TempElement f, l0, l1, l2;
    c([&] { return R1.make(pairing->G2); })([&] { return R2.make(pairing->G2); })(
        [&] { return R3.make(pairing->G2); })([&] { return f.make(GT); })(
        [&] { return makeConstants(pairing, k, st); })(
        [&] { return qbr::zq::millerLoop(P, Q, pairing, k.u, R1, f, &st); })(
        [&] { return ZQEllipticCurvePointJacobianToAffine(R1, R2); })([&] { return g.frob(f, 3, result); })(
        [&] { return l0.make(K); })([&] { return l1.make(K); })([&] { return l2.make(K); })(
        [&] { return st.report(); });
    // result = f^(p^3) f^2 l_{[u]Q,[u]Q}(P)
    c([&] { return g.sqr(f, f); })([&] { return qbr::zq::doubleWithLine(R1, R1, l0, l1, l2); })(
        [&] { return qbr::zq::placeLine(l0, l1, l2, P, k.c); })([&] { return st.report(); })(
        [&] { return g.mul(f, k.c, f); })([&] { return g.mul(result, f, result); });
    // f = result l_{pi^3([u]Q), pi(Q)}(P)
    c([&] { return twistFrobenius(Q, 1, k.gamma1, k.t, R3, &st); })(
        [&] { return twistFrobenius(R2, 3, k.gamma3, k.t, R2, nullptr); })(
        [&] { return qbr::zq::addWithLine(R2, R3, R2, l0, l1, l2); })([&] { return lineAt(l0, l1, l2, P, k.c, st); })(
        [&] { return g.mul(k.c, result, f); })(
        [&] { return qbr::zq::finalPoweringAES192Opt(f, pairing->r, result, st); });
    return c.status;
}

int productKSS(const ZQEllipticCurvePoint *P1, const ZQEllipticCurvePoint *Q1, const ZQEllipticCurvePoint *P2,
               const ZQEllipticCurvePoint *Q2, const ZQPairing *pairing, ZQFieldElement *result, Stage &st) {
    bool z[4] = {};
    Chain c;
    c([&] { return isZeroPoint(P1, z[0]); })([&] { return isZeroPoint(Q1, z[1]); })(
        [&] { return isZeroPoint(P2, z[2]); })([&] { return isZeroPoint(Q2, z[3]); });
    if (c.status != 0)
        return c.status;
    if (z[0] || z[1])
        return z[2] || z[3] ? ops(result).setOne(result) : pairingKSS(P2, Q2, pairing, result, st);
    if (z[2] || z[3])
        return pairingKSS(P1, Q1, pairing, result, st);
    ZQField *GT = pairing->GT;
    ZQField *K = pairing->G2->field;
    const ZQFieldOps &g = ops(GT);
    TempPoint A1, A2, B, R;
    Constants k;
    TempElement f, l0, l1, l2;
    c([&] { return A1.make(pairing->G2); })([&] { return A2.make(pairing->G2); })(
        [&] { return B.make(pairing->G2); })([&] { return R.make(pairing->G2); })([&] { return l0.make(K); })(
        [&] { return l1.make(K); })([&] { return l2.make(K); })([&] { return f.make(GT); })(
        [&] { return makeConstants(pairing, k, st); })(
        [&] { return qbr::zq::productMillerLoop(P1, Q1, P2, Q2, pairing, k.u, A1, A2, f, &st); })(
        [&] { return g.frob(f, 3, result); })([&] { return g.sqr(f, f); })([&] { return st.report(); });
    // First pair: f = f^2 l_{[u]Q1,[u]Q1}(P1); result = F^(p^3) f; f = l_{pi^3([u]Q1), pi(Q1)}(P1) result.
    c([&] { return ZQEllipticCurvePointJacobianToAffine(A1, B); })(
        [&] { return qbr::zq::doubleWithLine(A1, A1, l0, l1, l2); })(
        [&] { return qbr::zq::placeLine(l0, l1, l2, P1, k.c); })([&] { return st.report(); })(
        [&] { return g.mul(f, k.c, f); })([&] { return g.mul(result, f, result); })(
        [&] { return twistFrobenius(Q1, 1, k.gamma1, k.t, R, &st); })(
        [&] { return twistFrobenius(B, 3, k.gamma3, k.t, B, &st); })(
        [&] { return qbr::zq::addWithLine(B, R, B, l0, l1, l2); })([&] { return lineAt(l0, l1, l2, P1, k.c, st); })(
        [&] { return g.mul(k.c, result, f); });
    // Second pair: f = f l_{[u]Q2,[u]Q2}(P2) l_{pi^3([u]Q2), pi(Q2)}(P2).
    c([&] { return st.report(); })([&] { return ZQEllipticCurvePointJacobianToAffine(A2, B); })(
        [&] { return qbr::zq::doubleWithLine(A2, A2, l0, l1, l2); })(
        [&] { return qbr::zq::placeLine(l0, l1, l2, P2, k.c); })([&] { return g.mul(k.c, f, f); })(
        [&] { return st.report(); })([&] { return twistFrobenius(Q2, 1, k.gamma1, k.t, R, &st); })(
        [&] { return twistFrobenius(B, 3, k.gamma3, k.t, B, &st); })(
        [&] { return qbr::zq::addWithLine(B, R, B, l0, l1, l2); })([&] { return lineAt(l0, l1, l2, P2, k.c, st); })(
        [&] { return g.mul(f, k.c, f); })(
        [&] { return qbr::zq::finalPoweringAES192Opt(f, pairing->r, result, st); });
    return c.status;
}


const qbr::zq::OctetMember kG2x[] = {{zqPairingAES192OptG2Genxc0, &zqPairingAES192OptG2Genxc0Len}, {zqPairingAES192OptG2Genxc1, &zqPairingAES192OptG2Genxc1Len}, {zqPairingAES192OptG2Genxc2, &zqPairingAES192OptG2Genxc2Len}};
const qbr::zq::OctetMember kG2y[] = {{zqPairingAES192OptG2Genyc0, &zqPairingAES192OptG2Genyc0Len}, {zqPairingAES192OptG2Genyc1, &zqPairingAES192OptG2Genyc1Len}, {zqPairingAES192OptG2Genyc2, &zqPairingAES192OptG2Genyc2Len}};
const int kDegrees[] = {3,3,2};

const qbr::zq::SetTable kTable = {
    kSource,
    "ZQCreateInitPairingAES192Opt",
    {zqPairingAES192Optp, &zqPairingAES192OptpLen},
    {zqPairingAES192Optr, &zqPairingAES192OptrLen},
    {zqPairingAES192OptT, &zqPairingAES192OptTLen},
    {zqPairingAES192Optx, &zqPairingAES192OptxLen},
    {zqPairingAES192OptG1Genx, &zqPairingAES192OptG1GenxLen},
    {zqPairingAES192OptG1Geny, &zqPairingAES192OptG1GenyLen},
    &zqPairingAES192Optbeta,
    &zqPairingAES192Optb,
    zqPairingAES192OptG1Cofac,
    &zqPairingAES192OptG1CofacLen,
    zqPairingAES192OptG2Cofac,
    &zqPairingAES192OptG2CofacLen,
    kG2x,
    kG2y,
    3,
    kDegrees,
    3,
    1,
    ZQReducedOptimalAtePairingAES192,
    ZQProductReducedOptimalAtePairingAES192,
};

} // namespace

extern "C" {

ZK_EXPORT int ZQCreateInitPairingAES192Opt(ZkMpIntCtx *ctx, ZQPairing **pairing) {
    return qbr::zq::createSet(ctx, kTable, pairing);
}

ZK_EXPORT int ZQDeepDestroyPairingAES192Opt(ZQPairing **pairing) { return qbr::zq::destroySet(pairing); }

ZK_EXPORT int ZQReducedOptimalAtePairingAES192(const ZQEllipticCurvePoint *P, const ZQEllipticCurvePoint *Q,
                                               const ZQPairing *pairing, ZQFieldElement *result,
                                               ZkSurrenderCtx *progress, ZkU32 code, int *stage) {
    return qbr::Entry(kSource, "ZQReducedOptimalAtePairingAES192")
        .notNull(P, Q, pairing, result)
        .run([&](ErrorSite &err) {
            err.setContext(pairing->libCtx);
            Stage st(progress, code, stage);
            return err.pass(pairingKSS(P, Q, pairing, result, st), __LINE__);
        });
}

ZK_EXPORT int ZQProductReducedOptimalAtePairingAES192(const ZQEllipticCurvePoint *P1,
                                                      const ZQEllipticCurvePoint *Q1,
                                                      const ZQEllipticCurvePoint *P2,
                                                      const ZQEllipticCurvePoint *Q2, const ZQPairing *pairing,
                                                      ZQFieldElement *result, ZkSurrenderCtx *progress,
                                                      ZkU32 code, int *stage) {
    return qbr::Entry(kSource, "ZQProductReducedOptimalAtePairingAES192")
        .notNull(P1, Q1, P2, Q2, pairing, result)
        .run([&](ErrorSite &err) {
            err.setContext(pairing->libCtx);
            Stage st(progress, code, stage);
            return err.pass(productKSS(P1, Q1, P2, Q2, pairing, result, st), __LINE__);
        });
}

} // extern "C"

namespace qbr::zq {

// f^((p^18 - 1) / r): the easy part (p^9 - 1)(p^3 + 1), then the hard part
// (p^6 - p^3 + 1) / r written in base p, lambda0 + lambda1 p + ... + lambda5
// p^5, scanned jointly: each bit costs one cyclotomic squaring, at most two
// multiplications by entries of the table of m^(k0 + k1 p + k2 p^2) and one
// p^3-Frobenius.
int finalPoweringAES192Opt(const ZQFieldElement *f, const ZQZ *r, ZQFieldElement *result, Stage &st) {
    const ErrorSite err = site(result->field->libCtx, kSource, "ZQFinalPoweringAES192Opt");
    ZQField *F = result->field;
    const ZQFieldOps &g = ops(F);
    ZkMpIntCtx *mp = r->ctx;
    TempElement table[6], A, B, C, fresh;
    TempZ e, q, p, lambda[6];
    Chain c;
    for (TempElement &t : table)
        c([&] { return t.make(F); });
    c([&] { return A.make(F); })([&] { return B.make(F); })([&] { return C.make(F); });
    if (f == result)
        c([&] { return fresh.make(F); });
    ZQFieldElement *acc = f == result ? fresh.get() : result;
    c([&] { return e.make(mp); })([&] { return q.make(mp); })([&] { return p.make(mp); });
    for (TempZ &l : lambda)
        c([&] { return l.make(mp); });
    // Easy part: m = C = f^((p^9 - 1)(p^3 + 1)).
    c([&] { return conjugate(f, A); })([&] { return st.report(); })([&] { return g.inv(f, C); })(
        [&] { return g.mul(A, C, B); })([&] { return g.frob(B, 3, A); })([&] { return g.mul(B, A, C); });
    const ZQFieldElement *m = C;
    c([&] { return g.frob(m, 1, table[0]); })([&] { return st.report(); })(
        [&] { return g.frob(table[0], 1, table[2]); })([&] { return g.mul(table[0], m, table[1]); })(
        [&] { return g.mul(table[2], m, table[3]); })([&] { return g.mul(table[2], table[0], table[4]); })(
        [&] { return g.mul(table[4], m, table[5]); })([&] { return st.report(); });
    // The digits.
    c([&] { return ZQZQZToZQZ(F->characteristic, p); })([&] { return ZQZExpUI(p, 6, e); })(
        [&] { return ZQZExpUI(p, 3, q); })([&] { return ZQZSubtract(e, q, e); })([&] { return ZQZAddUI(e, 1, e); })(
        [&] { return ZQZDivide(e, r, e, q); })([&] { return ZQZDivide(e, p, q, lambda[0]); })(
        [&] { return ZQZQZToZQZ(q, e); })([&] { return st.report(); });
    for (int i = 1; i <= 4; ++i)
        c([&] { return ZQZDivide(e, p, q, lambda[i]); })([&] { return ZQZQZToZQZ(q, e); });
    c([&] { return st.report(); })([&] { return ZQZModReduce(e, p, lambda[5]); });
    ZkU32 n = 0;
    c([&] { return ZQZGetBitLength(p, &n); })([&] { return g.setOne(acc); });
    auto digit = [&](int first, ZkU32 j, ZkU32 &k) {
        k = 0;
        for (int i = 2; i >= 0; --i) {
            ZkU32 bit = 0;
            const int status = ZQZGetBit(lambda[first + i], j, &bit);
            if (status != 0)
                return status;
            k = 2 * k + bit;
        }
        return 0;
    };
    for (ZkU32 j = n + 1; j-- > 0 && c.status == 0;) {
        ZkU32 k = 0;
        ZkU32 kHigh = 0;
        c([&] {
            return ZQFieldElementSquareUnitarySexticExtension(acc, B, st.surrender(), static_cast<int>(st.code()),
                                                              st.counter());
        })([&] { return digit(0, j, k); })([&] {
            return k >= 2 ? g.mul(B, table[k - 2], A) : k == 1 ? g.mul(B, m, A) : g.set(B, A);
        })([&] { return digit(3, j, kHigh); })([&] { return st.report(); })([&] {
            if (kHigh == 0)
                return g.set(A, acc);
            const int status = g.frob(kHigh >= 2 ? table[kHigh - 2].get() : m, 3, B);
            return status != 0 ? status : g.mul(B, A, acc);
        });
    }
    if (f == result)
        c([&] { return g.set(acc, result); });
    return c.status != 0 ? err.pass(c.status, __LINE__) : 0;
}

} // namespace qbr::zq

// ---- Miller lines of a fixed point of G2 ------------------------------------------

namespace qbr::zq {

// The loop on u, then the two lines after it: the doubling of [u]Q and the
// addition pi^3([u]Q) + pi(Q), as productKSS computes them for one pair.
int precomputeLinesKSS18(const ZQPairing *pairing, const ZQEllipticCurvePoint *Q, MillerLines **out) {
    Stage quiet(nullptr, 0, nullptr);
    Constants k;
    ZkU32 count = 0;
    int status = makeConstants(pairing, k, quiet);
    if (status == 0)
        status = loopLineCount(k.u, count);
    MillerLines *m = nullptr;
    if (status == 0)
        status = makeMillerLines(pairing, count + 2, &m);
    if (status != 0)
        return status;
    TempPoint A, B, R;
    ZkU32 at = 0;
    Chain c;
    c([&] { return A.make(pairing->G2); })([&] { return B.make(pairing->G2); })(
        [&] { return R.make(pairing->G2); })([&] { return loopLines(Q, k.u, A, m, at); })(
        [&] { return at + 2 == m->count ? 0 : ZK_ERROR_INVALID_INPUT; })(
        [&] { return ZQEllipticCurvePointJacobianToAffine(A, B); })(
        [&] { return doubleWithLine(A, A, m->l[3 * at], m->l[3 * at + 1], m->l[3 * at + 2]); })(
        [&] { return twistFrobenius(Q, 1, k.gamma1, k.t, R, nullptr); })(
        [&] { return twistFrobenius(B, 3, k.gamma3, k.t, B, nullptr); })(
        [&] { return addWithLine(B, R, B, m->l[3 * at + 3], m->l[3 * at + 4], m->l[3 * at + 5]); });
    // the running points held multiples of the secret point
    for (ZQEllipticCurvePoint *point : {A.get(), B.get(), R.get()})
        if (point != nullptr)
            ZQEllipticCurvePointSetZero(point);
    if (c.status != 0) {
        destroyMillerLines(&m);
        return c.status;
    }
    *out = m;
    return 0;
}

// productKSS with every line read from the lines of Q1 and Q2: the same
// products in the same order, the same reports.
int productWithLinesKSS18(const ZQEllipticCurvePoint *P1, const MillerLines *lines1, const ZQEllipticCurvePoint *P2,
                          const MillerLines *lines2, const ZQPairing *pairing, ZQFieldElement *result, Stage &st) {
    ZQField *GT = pairing->GT;
    const ZQFieldOps &g = ops(GT);
    TempZ u;
    TempElement f, L;
    int rem = 0;
    ZkU32 at = 0;
    Chain c;
    // the two reports of makeConstants, whose Frobenius constants the lines
    // already hold
    c([&] { return u.make(pairing->mpCtx); })([&] { return st.report(); })(
        [&] { return ZQZDivideUI(pairing->x, 7, u, &rem); })([&] { return st.report(); })(
        [&] { return f.make(GT); })([&] { return L.make(GT); })(
        [&] { return productLoopFromLines(P1, lines1, P2, lines2, u, f, &st, at); })(
        [&] { return at + 2 == lines1->count ? 0 : ZK_ERROR_INVALID_INPUT; })(
        [&] { return g.frob(f, 3, result); })([&] { return g.sqr(f, f); })([&] { return st.report(); });
    // First pair: f = f^2 l1(P1); result = F^(p^3) f; f = l2(P1) result;
    // the reports of the two Frobenius images.
    c([&] { return placeStoredLine(lines1, at, P1, L, nullptr); })([&] { return st.report(); })(
        [&] { return g.mul(f, L, f); })([&] { return g.mul(result, f, result); })([&] { return st.report(); })(
        [&] { return st.report(); })([&] { return placeStoredLine(lines1, at + 1, P1, L, &st); })(
        [&] { return g.mul(L, result, f); });
    // Second pair: f = f l1(P2) l2(P2).
    c([&] { return st.report(); })([&] { return placeStoredLine(lines2, at, P2, L, nullptr); })(
        [&] { return g.mul(L, f, f); })([&] { return st.report(); })([&] { return st.report(); })(
        [&] { return st.report(); })([&] { return placeStoredLine(lines2, at + 1, P2, L, &st); })(
        [&] { return g.mul(f, L, f); })([&] { return finalPoweringAES192Opt(f, pairing->r, result, st); });
    return c.status;
}

} // namespace qbr::zq
