// zqPairingLines.cpp - the Miller lines of fixed points of G2: the record,
// the loop's lines and the product loop evaluated from them, and the choice
// of the set's own form (zqPairingBN.cpp, zqPairingAES192Opt.cpp,
// zqPairingAES256Opt.cpp) by its product pairing.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"

namespace {

using qbr::zq::Chain;
using qbr::zq::MillerLines;
using qbr::zq::ops;
using qbr::zq::Stage;
using qbr::zq::TempElement;

// As the flag is copied out whatever the status, callers test the status first.
int isZeroPoint(const ZQEllipticCurvePoint *p, bool &zero) {
    ZkU32 flag = 0;
    const int status = ZQEllipticCurvePointIsZero(p, &flag);
    zero = flag != 0;
    return status;
}

// A null stage means that no progress is wanted and counts as success, so the steps after it go
// on.
int report(Stage *stage) { return stage != nullptr ? stage->report() : 0; }

enum class Family { None, BN, KSS18, BLS24 };

// The curve family is recognised by the address of the set's product function. A pairing with
// another function there gives None, which both precomputeMillerLines and productWithLines refuse.
Family familyOf(const ZQPairing *pairing) {
    if (pairing->product == ZQProductReducedOptimalAtePairingBN)
        return Family::BN;
    if (pairing->product == ZQProductReducedOptimalAtePairingAES192)
        return Family::KSS18;
    if (pairing->product == ZQProductReducedOptimalAtePairingAES256)
        return Family::BLS24;
    return Family::None;
}

} // namespace

namespace qbr::zq {

// Also takes half-built records: l may be null, and so may single elements if makeMillerLines
// stopped partway. The caller's pointer is set to null, so a second call does nothing.
void destroyMillerLines(MillerLines **lines) {
    if (lines == nullptr || *lines == nullptr)
        return;
    MillerLines *m = *lines;
    if (m->l != nullptr) {
        for (ZkU32 i = 0; i < 3 * m->count; ++i)
            if (m->l[i] != nullptr) {
                // The values are cleared before release because they were derived from a point
                // that may be secret.
                ops(m->l[i]).setZero(m->l[i]);
                ops(m->l[i]).destroy(&m->l[i]);
            }
        qbr::tableFree(m->libCtx->memory, m->l);
    }
    qbr::tableFree(m->libCtx->memory, m);
    *lines = nullptr;
}

// Counts one line per doubling and one more per set bit, below the leading bit. For s = 20, binary
// 10100, the bits 0, 1, 0, 0 give 1 + 2 + 1 + 1 = 5. A scalar of fewer than two bits has no
// doubling and is refused.
int loopLineCount(const ZQZ *s, ZkU32 &count) {
    ZkU32 n = 0;
    int status = ZQZGetBitLength(s, &n);
    if (status != 0)
        return status;
    if (n < 2)
        return ZK_ERROR_INVALID_INPUT;
    count = 0;
    for (ZkU32 i = n - 1; i-- > 0;) {
        ZkU32 bit = 0;
        if ((status = ZQZGetBit(s, i, &bit)) != 0)
            return status;
        count += 1 + bit;
    }
    return 0;
}

int makeMillerLines(const ZQPairing *pairing, ZkU32 count, MillerLines **out) {
    ZkMemoryCtx *memory = pairing->libCtx->memory;
    // The bound keeps the byte count within 32 bits. With 8-byte pointers the largest count is
    // 33554431, and 3 * 8 * 33554431 = 805306344.
    if (count == 0 || count > 0x0FFFFFFFu / sizeof(ZQFieldElement *))
        return ZK_ERROR_INVALID_INPUT;
    auto *m = static_cast<MillerLines *>(
        qbr::tableAlloc(memory, sizeof(MillerLines), ZK_MEM_FLAG_OWNED_COPY, "ZQPrecomputeMillerLines", __LINE__));
    if (m == nullptr)
        return ZK_ERROR_MEMORY;
    // Zeroing comes first so that destroyMillerLines can be called at every later failure and
    // finds null where nothing was allocated yet.
    std::memset(static_cast<void *>(m), 0, sizeof(*m));
    m->libCtx = pairing->libCtx;
    // The pairing is borrowed, not owned. productWithLines compares this pointer to tell whether a
    // record belongs to the set in use.
    m->pairing = pairing;
    const auto bytes = static_cast<std::uint32_t>(3 * count * sizeof(ZQFieldElement *));
    m->l = static_cast<ZQFieldElement **>(
        qbr::tableAlloc(memory, bytes, ZK_MEM_FLAG_OWNED_COPY, "ZQPrecomputeMillerLines", __LINE__));
    if (m->l == nullptr) {
        destroyMillerLines(&m);
        return ZK_ERROR_MEMORY;
    }
    std::memset(static_cast<void *>(m->l), 0, bytes);
    // count is set once the pointer array has been zeroed, since destroyMillerLines uses it to
    // walk the array.
    m->count = count;
    ZQField *K = pairing->G2->field;
    int status = 0;
    for (ZkU32 i = 0; i < 3 * count && status == 0; ++i)
        status = ops(K).create(K, &m->l[i]);
    if (status != 0) {
        destroyMillerLines(&m);
        return status;
    }
    *out = m;
    return 0;
}

// Runs the double-and-add loop on T, starting at T = Q for the leading bit, and stores a line
// triple per step from index at on. At the end T = [s]Q, and at is the index of the first free
// triple.
int loopLines(const ZQEllipticCurvePoint *Q, const ZQZ *s, ZQEllipticCurvePoint *T, MillerLines *m, ZkU32 &at) {
    ZkU32 n = 0;
    Chain c;
    c([&] { return ZQEllipticCurvePointSet(Q, T); })([&] { return ZQZGetBitLength(s, &n); });
    for (ZkU32 i = n >= 2 ? n - 1 : 0; i-- > 0 && c.status == 0;) {
        ZkU32 bit = 0;
        // Checked before the write, so that a record too small for s is refused rather than
        // overrun.
        if (at + 1 > m->count)
            return ZK_ERROR_INVALID_INPUT;
        c([&] { return doubleWithLine(T, T, m->l[3 * at], m->l[3 * at + 1], m->l[3 * at + 2]); })(
            [&] { return ZQZGetBit(s, i, &bit); });
        ++at;
        // The addition line directly follows the doubling line of the same bit;
        // productLoopFromLines reads the triples in this order.
        if (c.status == 0 && bit != 0) {
            if (at + 1 > m->count)
                return ZK_ERROR_INVALID_INPUT;
            c([&] { return addWithLine(T, Q, T, m->l[3 * at], m->l[3 * at + 1], m->l[3 * at + 2]); });
            ++at;
        }
    }
    return c.status;
}

// The placement is split in two so that a progress report can fall between the halves. It starts
// from l1, which does not depend on P, and finishes with l0 and l2 together with P.
int placeStoredLine(const MillerLines *m, ZkU32 at, const ZQEllipticCurvePoint *P, ZQFieldElement *L, Stage *stage) {
    if (at >= m->count)
        return ZK_ERROR_INVALID_INPUT;
    Chain c;
    c([&] { return placeLineStart(m->l[3 * at + 1], L); })([&] { return report(stage); })(
        [&] { return placeLineFinish(m->l[3 * at], m->l[3 * at + 2], P, L); });
    return c.status;
}

namespace {

// What multiplying by stored lines needs: the line's two coefficients taken
// at P (in the twist field), and a placed line for a field without the
// sparse product.
struct LineScratch {
    TempElement x, y, L;
    LineScratch() = default;
    LineScratch(const LineScratch &) = delete;
    LineScratch &operator=(const LineScratch &) = delete;
    // the values of lines of a secret point
    ~LineScratch() {
        // An element is null if make failed before reaching it. The members are released after
        // this body, so their values can still be cleared here.
        for (TempElement *e : {&x, &y, &L})
            if (e->get() != nullptr)
                ops(e->get()).setZero(e->get());
    }
    int make(const ZQPairing *pairing) {
        Chain c;
        c([&] { return x.make(pairing->G2->field); })([&] { return y.make(pairing->G2->field); })(
            [&] { return L.make(pairing->GT); });
        return c.status;
    }
};

// f = f L, L the line at index at of m placed at P (l2 yP + l0 xP w + l1
// v w), with the report of productMillerLoop between the halves of the
// placement when stage is given.  By the sparse product when the field
// has it, else by placing the line and a general product.
int mulByStoredLine(const MillerLines *m, ZkU32 at, const ZQEllipticCurvePoint *P, ZQFieldElement *f,
                    LineScratch &s, Stage *stage) {
    if (at >= m->count)
        return ZK_ERROR_INVALID_INPUT;
    const ZQFieldElement *l0 = m->l[3 * at];
    const ZQFieldElement *l1 = m->l[3 * at + 1];
    const ZQFieldElement *l2 = m->l[3 * at + 2];
    const ZQFieldOps &k = ops(l0);
    Chain c;
    c([&] { return report(stage); })([&] { return k.subfieldMul(l2, P->Y, s.x); })(
        [&] { return k.subfieldMul(l0, P->X, s.y); });
    if (c.status != 0)
        return c.status;
    // s.x = l2 yP and s.y = l0 xP, so with l1 the line is complete without a full element of GT.
    // When the sparse product is not available, f must still be unchanged, because the general
    // product below uses it.
    if (flatMulByLine(f, s.x, s.y, l1, f))
        return 0;
    c([&] { return placeLine(l0, l1, l2, P, s.L); })([&] { return ops(f).mul(s.L, f, f); });
    return c.status;
}

} // namespace

int productLoopFromLines(const ZQEllipticCurvePoint *P1, const MillerLines *lines1, const ZQEllipticCurvePoint *P2,
                         const MillerLines *lines2, const ZQZ *s, ZQFieldElement *result, Stage *stage, ZkU32 &at) {
    // Both pairs share one f, so each bit costs one squaring instead of two: (f1 f2)^2 = f1^2
    // f2^2. The work is done in a local element, and result is written at the very end.
    ZQField *GT = result->field;
    const ZQFieldOps &g = ops(GT);
    TempElement f;
    LineScratch scratch;
    ZkU32 n = 0;
    Chain c;
    c([&] { return f.make(GT); })([&] { return g.setOne(f); })([&] { return report(stage); })(
        [&] { return scratch.make(lines1->pairing); })([&] { return ZQZGetBitLength(s, &n); });
    for (ZkU32 i = n >= 2 ? n - 1 : 0; i-- > 0 && c.status == 0;) {
        ZkU32 bit = 0;
        c([&] { return report(stage); })([&] { return g.sqr(f, f); })(
            [&] { return mulByStoredLine(lines1, at, P1, f, scratch, stage); })(
            [&] { return mulByStoredLine(lines2, at, P2, f, scratch, stage); })([&] { return ZQZGetBit(s, i, &bit); });
        // Advanced once per step, after both records have been read at the same index. When the
        // loop is done, at points to the first correction line, where the family's own code goes
        // on.
        ++at;
        if (c.status == 0 && bit != 0) {
            c([&] { return mulByStoredLine(lines1, at, P1, f, scratch, stage); })(
                [&] { return mulByStoredLine(lines2, at, P2, f, scratch, stage); });
            ++at;
        }
    }
    c([&] { return g.set(f, result); });
    return c.status;
}

int precomputeMillerLines(const ZQPairing *pairing, const ZQEllipticCurvePoint *Q, MillerLines **out) {
    const Family family = familyOf(pairing);
    if (family == Family::None)
        return ZK_ERROR_INVALID_INPUT;
    bool qZero = false;
    if (int status = isZeroPoint(Q, qZero); status != 0)
        return status;
    // Infinity is refused as there are no lines to store for it.
    if (qZero)
        return ZK_ERROR_INVALID_INPUT;
    switch (family) {
    case Family::BN:
        return precomputeLinesBN(pairing, Q, out);
    case Family::KSS18:
        return precomputeLinesKSS18(pairing, Q, out);
    case Family::BLS24:
        return precomputeLinesBLS24(pairing, Q, out);
    default:
        return ZK_ERROR_INVALID_INPUT;
    }
}

int productWithLines(const ZQEllipticCurvePoint *P1, const MillerLines *lines1, const ZQEllipticCurvePoint *P2,
                     const MillerLines *lines2, const ZQPairing *pairing, ZQFieldElement *result, Stage &stage) {
    const Family family = familyOf(pairing);
    // Both records must come from this very pairing object and be equally long, because the loop
    // walks them with a single index and the scalar of this set.
    if (family == Family::None || lines1->pairing != pairing || lines2->pairing != pairing ||
        lines1->count != lines2->count)
        return ZK_ERROR_INVALID_INPUT;
    bool z1 = false;
    bool z2 = false;
    Chain c;
    c([&] { return isZeroPoint(P1, z1); })([&] { return isZeroPoint(P2, z2); });
    if (c.status != 0)
        return c.status;
    // Unlike productBN, which drops a pair with a point at infinity, this path returns an error
    // for it.
    if (z1 || z2)
        return ZK_ERROR_INVALID_INPUT;
    switch (family) {
    case Family::BN:
        return productWithLinesBN(P1, lines1, P2, lines2, pairing, result, stage);
    case Family::KSS18:
        return productWithLinesKSS18(P1, lines1, P2, lines2, pairing, result, stage);
    case Family::BLS24:
        return productWithLinesBLS24(P1, lines1, P2, lines2, pairing, result, stage);
    default:
        return ZK_ERROR_INVALID_INPUT;
    }
}

} // namespace qbr::zq
