// zq_pairing.h - the pairing record and what the pairing module and the
// parameter sets share: stage reporting, the line steps without their entry
// checks, line placement, the Miller loops, the generic set builder and the
// group membership check.
#pragma once

#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "quiblumo/zq_pairing.h"

struct ZQPairing {
    ZQEllipticCurveGroup *G1; // not owned
    ZQEllipticCurveGroup *G2; // not owned
    ZQField *GT;              // not owned
    ZQZ *r;
    ZQZ *T;
    ZQZ *x;
    ZQPairingFunction pairing;
    ZQProductPairingFunction product;
    ZkMpIntCtx *mpCtx; // referenced
    ZkLibCtx *libCtx;  // referenced
    // The comb table of G2's generator (window kG2CombWindow, r's bit
    // length), made on first need by g2GeneratorComb and freed with the
    // record.
    std::atomic<ZQPrecompTable *> g2Comb;
};

namespace qbr::zq {

// The stage counter of one pairing computation: starts from the caller's,
// each report adds one and asks the progress context; written back to the
// caller's counter when the object goes.
class Stage {
public:
    Stage(ZkSurrenderCtx *surrender, ZkU32 code, int *caller)
        : surrender_(surrender), code_(code), caller_(caller), count_(caller != nullptr ? *caller : 0) {}
    ~Stage() {
        if (caller_ != nullptr)
            *caller_ = count_;
    }
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;

    int report() {
        ++count_;
        if (surrender_ == nullptr || surrender_->surrender == nullptr)
            return 0;
        surrender_->progress.operation = static_cast<std::int32_t>(code_);
        surrender_->progress.detail = 0;
        surrender_->progress.stage = count_;
        return surrender_->surrender(surrender_->ctx, surrender_->appData, &surrender_->progress);
    }
    ZkSurrenderCtx *surrender() const { return surrender_; }
    ZkU32 code() const { return code_; }
    int *counter() { return &count_; }

private:
    ZkSurrenderCtx *surrender_;
    ZkU32 code_;
    int *caller_;
    int count_;
};

// Runs operations in order until one fails.
struct Chain {
    int status = 0;
    template <typename F>
    Chain &operator()(F &&f) {
        if (status == 0)
            status = f();
        return *this;
    }
};

// Owns a point for a scope.
class TempPoint {
public:
    TempPoint() = default;
    TempPoint(const TempPoint &) = delete;
    TempPoint &operator=(const TempPoint &) = delete;
    ~TempPoint() { ZQDestroyEllipticCurvePoint(&p_); }
    int make(ZQEllipticCurveGroup *group) { return ZQCreateEllipticCurvePointInGroup(group, &p_); }
    ZQEllipticCurvePoint *get() const { return p_; }
    operator ZQEllipticCurvePoint *() const { return p_; }
    ZQEllipticCurvePoint *operator->() const { return p_; }

private:
    ZQEllipticCurvePoint *p_ = nullptr;
};

// The line steps (zqECC.cpp), for checked arguments.
int doubleWithLine(const ZQEllipticCurvePoint *p, ZQEllipticCurvePoint *r, ZQFieldElement *l0,
                   ZQFieldElement *l1, ZQFieldElement *l2);
int addWithLine(const ZQEllipticCurvePoint *p1, const ZQEllipticCurvePoint *p2, ZQEllipticCurvePoint *r,
                ZQFieldElement *l0, ZQFieldElement *l1, ZQFieldElement *l2);

// L = l2 yP + l0 xP w + l1 v w in GT (P affine over Fp).
int placeLine(const ZQFieldElement *l0, const ZQFieldElement *l1, const ZQFieldElement *l2,
              const ZQEllipticCurvePoint *p, ZQFieldElement *L);
// The first half of placeLine: L = l1 v w; stage->report() after it when
// stage is given; then completeLine adds the terms at P.
int placeLineStart(const ZQFieldElement *l1, ZQFieldElement *L);
int placeLineFinish(const ZQFieldElement *l0, const ZQFieldElement *l2, const ZQEllipticCurvePoint *p,
                    ZQFieldElement *L);

// r = a with its coefficient 1 negated (a^(q^(k/2)) in a quadratic top level).
int conjugate(const ZQFieldElement *a, ZQFieldElement *r);
// e = the generator of its field (coefficient 1 set to one, the rest zero).
int setGenerator(ZQFieldElement *e);

// Miller loops with the stage counter of the caller's computation (NULL: no
// progress).
int millerLoop(const ZQEllipticCurvePoint *P, const ZQEllipticCurvePoint *Q, const ZQPairing *pairing,
               const ZQZ *s, ZQEllipticCurvePoint *T, ZQFieldElement *result, Stage *stage);
int productMillerLoop(const ZQEllipticCurvePoint *P1, const ZQEllipticCurvePoint *Q1,
                      const ZQEllipticCurvePoint *P2, const ZQEllipticCurvePoint *Q2, const ZQPairing *pairing,
                      const ZQZ *s, ZQEllipticCurvePoint *T1, ZQEllipticCurvePoint *T2, ZQFieldElement *result,
                      Stage *stage);

// One octet member of a set's table and its exported length.
struct OctetMember {
    const unsigned char *octets;
    const ZkU32 *length;
};

// What a parameter set's creator needs to build it.  The tower: Fp, then
// levels of the given degrees; the first is made with the small non-residue
// beta (generator flag 0), each later one with the generator of the level
// below (generator flag 1).  The twist field is level twistLevel (1 is the
// first extension); its Fp coefficients, in the order of the integer form,
// are G2x and G2y.
struct SetTable {
    const char *source;
    const char *creator;
    OctetMember p, r, T, x, g1x, g1y;
    const ZkU32 *beta;
    const ZkU32 *b;
    const ZkU32 *g1Cofac;
    const ZkU32 *g1CofacLength;
    const ZkU32 *g2Cofac;
    const ZkU32 *g2CofacLength;
    const OctetMember *g2x;
    const OctetMember *g2y;
    unsigned g2Coefficients;
    const int *degrees;
    unsigned levels;
    unsigned twistLevel;
    ZQPairingFunction pairing;
    ZQProductPairingFunction product;
};

// Builds a set; *out written only on success; every failure logged once
// against the table's source and creator.
int createSet(ZkMpIntCtx *ctx, const SetTable &table, ZQPairing **out);
// Frees a set: G1, G2, E', E, the fields from GT down, their contexts, then
// the record; clears *pairing.  Always 0.
int destroySet(ZQPairing **pairing);

// 0 when P is an affine point of E in the group (r P = O, not checked when
// the cofactor is 1); ZK_ERROR_INVALID_INPUT when it is not; an operation's
// status when one fails.
int checkGroupMember(const ZQEllipticCurveGroup *group, const ZQEllipticCurvePoint *P);

// result = f^((p^18 - 1) / r) for the KSS-18 set (f and r of that set).
int finalPoweringAES192Opt(const ZQFieldElement *f, const ZQZ *r, ZQFieldElement *result, Stage &stage);

// The line coefficients (l0, l1, l2 in the twist field) of every step of the
// optimal ate Miller loop on one fixed point Q of G2, then those of the
// set's steps after the loop (the two Frobenius additions of the
// Barreto-Naehrig sets; the doubling and the Frobenius addition of the
// KSS-18 set; none for BLS-24), in the order the pairing meets them: what
// the product pairing would compute from Q on every call.  Secret when Q
// is: the elements are cleared before they are freed.
struct MillerLines {
    ZkLibCtx *libCtx;
    const ZQPairing *pairing; // the set they were made for
    ZkU32 count;              // lines
    ZQFieldElement **l;       // 3 count elements
};

// The lines of Q for the set's pairing (*out written on success).
// ZK_ERROR_INVALID_INPUT for Q at infinity or a set whose product pairing
// is not one of the library's optimal ate pairings (BN, KSS-18, BLS-24).
int precomputeMillerLines(const ZQPairing *pairing, const ZQEllipticCurvePoint *Q, MillerLines **out);
// Clears and frees; NULL or *lines NULL does nothing.
void destroyMillerLines(MillerLines **lines);
// result = e(P1, Q1) e(P2, Q2) from the lines of Q1 and Q2, equal to the
// set's product function on (P1, Q1, P2, Q2) and with its progress reports;
// P1 and P2 affine and not at infinity, both lines made for this set
// (ZK_ERROR_INVALID_INPUT otherwise).
int productWithLines(const ZQEllipticCurvePoint *P1, const MillerLines *lines1, const ZQEllipticCurvePoint *P2,
                     const MillerLines *lines2, const ZQPairing *pairing, ZQFieldElement *result, Stage &stage);

// What the sets' line functions share (zqPairingLines.cpp).
// Lines of the loop on s: a doubling for each bit below the top one, an
// addition for each of those bits set.
int loopLineCount(const ZQZ *s, ZkU32 &count);
// A record of count lines of the set's twist field, all elements made.
int makeMillerLines(const ZQPairing *pairing, ZkU32 count, MillerLines **out);
// The loop of millerLoop on s from Q, its lines from *at on (at advanced);
// T ends as [s]Q in the loop's coordinates.
int loopLines(const ZQEllipticCurvePoint *Q, const ZQZ *s, ZQEllipticCurvePoint *T, MillerLines *m, ZkU32 &at);
// productMillerLoop from the lines at *at on (advanced), with its reports
// when stage is given: result = f_{s,Q1}(P1) f_{s,Q2}(P2).
int productLoopFromLines(const ZQEllipticCurvePoint *P1, const MillerLines *lines1, const ZQEllipticCurvePoint *P2,
                         const MillerLines *lines2, const ZQZ *s, ZQFieldElement *result, Stage *stage, ZkU32 &at);
// L = the line at index at of m placed at P, with the report of
// productMillerLoop between its halves when stage is given.
int placeStoredLine(const MillerLines *m, ZkU32 at, const ZQEllipticCurvePoint *P, ZQFieldElement *L, Stage *stage);

// The sets' own forms (their files), for checked arguments.
int precomputeLinesBN(const ZQPairing *pairing, const ZQEllipticCurvePoint *Q, MillerLines **out);
int productWithLinesBN(const ZQEllipticCurvePoint *P1, const MillerLines *lines1, const ZQEllipticCurvePoint *P2,
                       const MillerLines *lines2, const ZQPairing *pairing, ZQFieldElement *result, Stage &stage);
int precomputeLinesKSS18(const ZQPairing *pairing, const ZQEllipticCurvePoint *Q, MillerLines **out);
int productWithLinesKSS18(const ZQEllipticCurvePoint *P1, const MillerLines *lines1, const ZQEllipticCurvePoint *P2,
                          const MillerLines *lines2, const ZQPairing *pairing, ZQFieldElement *result, Stage &stage);
int precomputeLinesBLS24(const ZQPairing *pairing, const ZQEllipticCurvePoint *Q, MillerLines **out);
int productWithLinesBLS24(const ZQEllipticCurvePoint *P1, const MillerLines *lines1, const ZQEllipticCurvePoint *P2,
                          const MillerLines *lines2, const ZQPairing *pairing, ZQFieldElement *result, Stage &stage);

// The comb window of the table of G2's generator that the pairing record
// keeps for multiples by secret scalars.
inline constexpr int kG2CombWindow = 5;

// The comb table of G2's generator (kG2CombWindow, for r's bit length):
// built on the first call and published once, so that several threads may
// ask at the same time; the record owns it.
int g2GeneratorComb(const ZQPairing *pairing, ZQPrecompTable **table);
// Frees the table of g2GeneratorComb, if made (before G2's curve goes).
void freeG2GeneratorComb(ZQPairing *pairing);

} // namespace qbr::zq
