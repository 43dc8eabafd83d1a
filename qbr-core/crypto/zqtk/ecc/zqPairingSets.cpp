// zqPairingSets.cpp - building a pairing parameter set from its table of
// constants (tower, curve and twist, groups, pairing record) and freeing it.
#include <vector>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"

namespace qbr::zq {

namespace {

// Turns a table of constants into a working pairing set and later takes that set apart. A build
// climbs the field tower from Fp, puts E over Fp and its twist over a chosen level, makes a group
// on each, and ties them to a pairing record. Objects are collected in one Built along the way, so
// a failed build can release whatever exists so far. The finished record does not own its groups
// or fields, so freeing a set first recovers them from the record into a Built and then uses the
// same teardown. Slot 0 is Fp, which leaves four slots for extensions: a table's levels must not
// exceed 4.
inline constexpr unsigned kMaxLevels = 5;

// What a set owns, in the order it is made.
struct Built {
    // Index i is tower level i, and field[i] is created on ctx[i]. Slots start null, so after a
    // partial build the unreached ones are still null at teardown. There is no destructor: letting
    // a Built go out of scope frees nothing.
    ZQFieldCtx *ctx[kMaxLevels] = {};
    ZQField *field[kMaxLevels] = {};
    ZQEllipticCurve *E = nullptr;
    ZQEllipticCurve *twist = nullptr;
    ZQEllipticCurveGroup *G1 = nullptr;
    ZQEllipticCurveGroup *G2 = nullptr;
};

// G1, G2, E', E, the fields from the top down, their contexts in the same
// order.
void destroyBuilt(Built &b) {
    ZQDestroyEllipticCurveGroup(&b.G1);
    ZQDestroyEllipticCurveGroup(&b.G2);
    ZQDestroyEllipticCurve(&b.twist);
    ZQDestroyEllipticCurve(&b.E);
    for (unsigned i = kMaxLevels; i-- > 0;)
        ZQDestroyField(&b.field[i]);
    for (unsigned i = kMaxLevels; i-- > 0;)
        ZQDestroyFieldCtx(&b.ctx[i]);
}

int fromOctets(const OctetMember &m, ZQZ *z) { return ZQOctetStringToZQZ(0, m.octets, *m.length, z); }

// The cofactor words: the low octet of each, most significant first.
int fromWords(const ZkU32 *words, ZkU32 count, ZQZ *z) {
    // Words 0x12, 0x34 become octets 12 34 and so the integer 0x1234 = 4660; bits above the low
    // eight of a word are dropped.
    std::vector<unsigned char> octets(count);
    for (ZkU32 i = 0; i < count; ++i)
        octets[i] = static_cast<unsigned char>(words[i] & 0xff);
    return ZQOctetStringToZQZ(0, octets.data(), count, z);
}

// The prime-field coefficients of e in the order of its integer form.
void leaves(ZQFieldElement *e, std::vector<ZQFieldElement *> &out) {
    // Depth first, coefficient 0 before 1: a quadratic level over a cubic one over Fp gives six
    // leaves, the first three from the lower half. The pointers refer into e and are valid only
    // while e lives.
    if (e->field->subfield == nullptr) {
        out.push_back(e);
        return;
    }
    for (ZkU32 i = 0; i < e->field->degree; ++i)
        leaves(ops(e).getCoefficient(e, i), out);
}

int setCoordinate(ZQFieldElement *e, const OctetMember *members, unsigned count, ZQZ *scratch) {
    std::vector<ZQFieldElement *> fp;
    leaves(e, fp);
    // Checked before a member is read, so a table whose coefficient count disagrees with the twist
    // field's degree over Fp is refused with e untouched.
    if (fp.size() != count)
        return ZK_ERROR_INVALID_INPUT;
    Chain c;
    for (unsigned i = 0; i < count; ++i)
        c([&] { return fromOctets(members[i], scratch); })([&] { return ops(fp[i]).fromZQZ(scratch, fp[i]); });
    return c.status;
}

// Each step is a lambda that runs only while the status is 0, so handles such as g1 are
// dereferenced only after the step that creates them. On failure the caller must tear b down; *out
// is written only at the very end.
int build(ZkMpIntCtx *mp, const SetTable &t, Built &b, ZQPairing **out) {
    ZkLibCtx *lib = header(mp)->libCtx;
    TempZ p, r, T, x, h1, h2, coord;
    Chain c;
    c([&] { return p.make(mp); })([&] { return fromOctets(t.p, p); });
    // The tower.
    c([&] { return ZQCreateFieldCtx(lib, &b.ctx[0]); })([&] { return ZQInitFpContext(b.ctx[0]); })(
        [&] { return ZQCreateField(b.ctx[0], p, nullptr, 1, 1, nullptr, &b.field[0]); });
    for (unsigned i = 1; i <= t.levels && c.status == 0; ++i) {
        TempElement nr;
        // degrees[0] belongs to level 1, since Fp has no entry. A degree other than 2 takes the
        // cubic context.
        const int degree = t.degrees[i - 1];
        c([&] { return ZQCreateFieldCtx(lib, &b.ctx[i]); })(
            [&] { return degree == 2 ? ZQInitFq2Context(b.ctx[i]) : ZQInitFq3Context(b.ctx[i]); })(
            [&] { return nr.make(b.field[i - 1]); })(
            [&] { return i == 1 ? ops(nr).setUI(*t.beta, nr) : setGenerator(nr); })([&] {
                return ZQCreateField(b.ctx[i], p, b.field[i - 1], degree, i == 1 ? 0 : 1, nr, &b.field[i]);
            });
    }
    c([&] { return r.make(mp); })([&] { return fromOctets(t.r, r); })([&] { return T.make(mp); })(
        [&] { return fromOctets(t.T, T); })([&] { return x.make(mp); })([&] { return fromOctets(t.x, x); });
    // The raw field pointers are read next, and they are usable only if the whole tower was made.
    if (c.status != 0)
        return c.status;
    ZQField *Fp = b.field[0];
    ZQField *K = b.field[t.twistLevel];
    // E: y^2 = x^3 + b over Fp; E': y^2 = x^3 + b / g over K, g K's generator.
    {
        // a2 serves twice: it first holds the generator g as the divisor that turns b2 = b into b
        // / g, then is zeroed to become the twist's coefficient a. The division must therefore
        // precede the second setZero.
        TempElement a, bb, a2, b2;
        c([&] { return a.make(Fp); })([&] { return bb.make(Fp); })([&] { return ops(Fp).setZero(a); })(
            [&] { return ops(Fp).setUI(*t.b, bb); })([&] { return ZQCreateEllipticCurve(a, bb, &b.E); })(
            [&] { return a2.make(K); })([&] { return b2.make(K); })([&] { return ops(K).setZero(b2); })(
            [&] { return ops(K).setUI(*t.b, b2); })([&] { return setGenerator(a2); })(
            [&] { return ops(K).div(b2, a2, b2); })([&] { return ops(K).setZero(a2); })(
            [&] { return ZQCreateEllipticCurve(a2, b2, &b.twist); });
    }
    // The groups.
    {
        ZQEllipticCurvePoint *g1 = nullptr;
        ZQEllipticCurvePoint *g2 = nullptr;
        // coord is overwritten for each coordinate, so a load must be followed by its conversion
        // into the field before the next load. Setting Z to one makes both generators affine.
        c([&] { return h1.make(mp); })([&] { return fromWords(t.g1Cofac, *t.g1CofacLength, h1); })(
            [&] { return coord.make(mp); })([&] { return ZQCreateEllipticCurvePoint(b.E, Fp, &g1); })(
            [&] { return fromOctets(t.g1x, coord); })([&] { return ops(Fp).fromZQZ(coord, g1->X); })(
            [&] { return fromOctets(t.g1y, coord); })([&] { return ops(Fp).fromZQZ(coord, g1->Y); })(
            [&] { return ops(Fp).setOne(g1->Z); })(
            [&] { return ZQCreateEllipticCurveGroup(b.E, Fp, r, h1, g1, &b.G1); })(
            [&] { return h2.make(mp); })([&] { return fromWords(t.g2Cofac, *t.g2CofacLength, h2); })(
            [&] { return ZQCreateEllipticCurvePoint(b.twist, K, &g2); })(
            [&] { return setCoordinate(g2->X, t.g2x, t.g2Coefficients, coord); })(
            [&] { return setCoordinate(g2->Y, t.g2y, t.g2Coefficients, coord); })(
            [&] { return ops(K).setOne(g2->Z); })(
            [&] { return ZQCreateEllipticCurveGroup(b.twist, K, r, h2, g2, &b.G2); });
        // Reached whether or not the chain failed, so the temporary generators are released on
        // both paths.
        ZQDestroyEllipticCurvePoint(&g1);
        ZQDestroyEllipticCurvePoint(&g2);
    }
    // The elements the fields make on first use (Frobenius images of the
    // generators, non-squares), made now so that the finished set is only
    // read.
    for (unsigned i = 0; i <= t.levels && c.status == 0; ++i) {
        TempElement g, n;
        c([&] { return g.make(b.field[i]); })([&] { return n.make(b.field[i]); })(
            [&] { return ops(n).generateNonSquare(n); });
        // Level 0 is left out because a generator is coefficient 1 set to one, and a prime field
        // has no such coefficient.
        if (i > 0)
            c([&] { return setGenerator(g); })([&] { return ops(g).frob(g, 1, g); });
    }
    if (c.status != 0)
        return c.status;
    ZQPairing *e = nullptr;
    c([&] { return ZQCreatePairing(b.G1, b.G2, b.field[t.levels], T, &e); })(
        [&] { return ZQZQZToZQZ(x, e->x); });
    if (c.status != 0) {
        // Only the record goes here; the groups and fields are still held by b, which the caller
        // destroys.
        ZQDestroyPairing(&e);
        return c.status;
    }
    e->pairing = t.pairing;
    e->product = t.product;
    *out = e;
    return 0;
}

} // namespace

int createSet(ZkMpIntCtx *ctx, const SetTable &table, ZQPairing **out) {
    return qbr::Entry(table.source, table.creator).notNull(ctx, out).run([&](ErrorSite &err) {
        err.setContext(header(ctx)->libCtx);
        Built b;
        // On success b is simply dropped: its objects live on, reachable through the record's G1,
        // G2 and GT.
        const int status = build(ctx, table, b, out);
        if (status != 0) {
            destroyBuilt(b);
            return err.pass(status, __LINE__);
        }
        return 0;
    });
}

int destroySet(ZQPairing **pairing) {
    if (pairing == nullptr || *pairing == nullptr)
        return 0;
    ZQPairing *e = *pairing;
    // Has to precede the teardown, because the table must be freed while G2's curve still exists.
    freeG2GeneratorComb(e);
    Built b;
    b.G1 = e->G1;
    b.G2 = e->G2;
    // The curves are reachable only through their groups, so they are noted before the groups are
    // destroyed.
    b.E = e->G1 != nullptr ? e->G1->curve : nullptr;
    b.twist = e->G2 != nullptr ? e->G2->curve : nullptr;
    // The subfield chain runs from the top down while Built counts from Fp up, so the depth is
    // needed first. With three extensions n is 4: GT lands in slot 3 and Fp in slot 0.
    unsigned n = 0;
    for (ZQField *f = e->GT; f != nullptr && n < kMaxLevels; f = f->subfield)
        ++n;
    unsigned i = n;
    for (ZQField *f = e->GT; f != nullptr && i > 0; f = f->subfield) {
        --i;
        b.field[i] = f;
        // Taken now, since the context cannot be read from a field once that field is destroyed.
        b.ctx[i] = f->ctx;
    }
    destroyBuilt(b);
    return ZQDestroyPairing(pairing);
}

} // namespace qbr::zq
