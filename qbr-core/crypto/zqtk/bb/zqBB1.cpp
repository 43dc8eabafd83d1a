// zqBB1.cpp - Boneh-Boyen (BB1) identity-based encryption and key
// encapsulation over the optimal ate pairings: the context with its public
// values and caches, the records, setup, extraction, verification, the
// encryption and decryption cores, IBE and KEM.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/zqtk/bb/zq_bb1_comb.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zq_bb1.h"

// The Miller lines of a prepared private key.
struct ZQBB1KeyLines {
    qbr::zq::MillerLines *K0;
    qbr::zq::MillerLines *K1;
};

namespace {

constexpr const char *kSource = "qbr-core/crypto/zqtk/bb/zqBB1";

using qbr::ErrorSite;
using qbr::SecureBuffer;
using qbr::zq::Chain;
using qbr::zq::ops;
using qbr::zq::Stage;
using qbr::zq::TempElement;
using qbr::zq::TempPoint;
using qbr::zq::TempZ;

ZkMemoryCtx *memoryOf(const ZQBB1Ctx *ctx) { return ctx->libCtx->memory; }

void releaseRefs(ZkLibCtx *lib, ZkMpIntCtx *mp) {
    if (mp != nullptr) {
        ZkObject *o = mp;
        ZkReleaseObjectReference(&o);
    }
    if (lib != nullptr) {
        ZkObject *o = lib;
        ZkReleaseObjectReference(&o);
    }
}

// A zero-filled block of the context's table; NULL when there is none.
void *allocRecord(const ZQBB1Ctx *ctx, std::uint64_t size, const char *function, std::uint32_t line) {
    void *block =
        qbr::tableAlloc(memoryOf(ctx), static_cast<std::uint32_t>(size), ZK_MEM_FLAG_OWNED_COPY, function, line);
    if (block != nullptr)
        std::memset(block, 0, static_cast<std::size_t>(size));
    return block;
}

// The security level's KEM key length (level / 8 bytes).
ZkU32 keyLength(const ZQBB1Ctx *ctx) { return static_cast<ZkU32>(ctx->level) / 8; }

// Overwrites a point's coordinates before it is freed (private keys).
void wipePoint(ZQEllipticCurvePoint *p) {
    if (p == nullptr)
        return;
    ops(p->X).setZero(p->X);
    ops(p->Y).setZero(p->Y);
    ops(p->Z).setZero(p->Z);
}

// ---- Records with inline bytes ----------------------------------------------

template <typename R>
int createBytesRecord(const unsigned char *data, ZkU32 n, ZQBB1Ctx *ctx, R **out, const char *function,
                      const ErrorSite &err) {
    const std::uint64_t size = sizeof(R) + std::uint64_t{n} + 1;
    if (size > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    auto *r = static_cast<R *>(allocRecord(ctx, size, function, __LINE__));
    if (r == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    r->length = n;
    r->data = reinterpret_cast<unsigned char *>(r + 1);
    if (data != nullptr && n != 0)
        std::memcpy(r->data, data, n);
    r->ctx = ctx;
    *out = r;
    return 0;
}

template <typename R>
int destroyBytesRecord(R **record) {
    if (record == nullptr || *record == nullptr)
        return 0;
    qbr::wipeFree(memoryOf((*record)->ctx), *record);
    *record = nullptr;
    return 0;
}

// ---- Caches ------------------------------------------------------------------

void freePointCache(ZQBB1PointCache &c) {
    if (c.table != nullptr) {
        if (c.combWindow != 0)
            ZQEllipticCurvePointDestroyPrecompTableCombMethod(static_cast<int>(c.combWindow), &c.table);
        else if (c.nafWindow != 0)
            ZQEllipticCurvePointDestroyPrecompTableNAFw(static_cast<int>(c.nafWindow), &c.table);
    }
    c = ZQBB1PointCache{};
}

void freeFieldCache(ZQBB1FieldCache &c) {
    if (c.table != nullptr) {
        if (c.combWindow != 0)
            ZQFieldElementDestroyPrecompTableCombMethod(c.combWindow, &c.table);
        else if (c.slidingWindow != 0)
            ZQFieldElementDestroyPrecompTableSlidingWindow(static_cast<int>(c.slidingWindow), &c.table);
    }
    c = ZQBB1FieldCache{};
}

void freeAllCaches(ZQBB1Ctx *ctx) {
    freePointCache(ctx->cacheP);
    freePointCache(ctx->cacheP1);
    freePointCache(ctx->cacheP3);
    freeFieldCache(ctx->cachev);
}

int buildPointComb(ZQBB1Ctx *ctx, const ZQEllipticCurvePoint *p, ZkU32 w, ZQBB1PointCache &c,
                   const ErrorSite &err) {
    freePointCache(c);
    if (w >= 31)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZQPrecompTable *table = nullptr;
    const int status = ZQEllipticCurvePointBuildPrecompTableCombMethod(p, static_cast<int>(w),
                                                                      static_cast<int>(ctx->rBits), &table);
    if (status != 0)
        return err.pass(status, __LINE__);
    c.combWindow = w;
    c.nafWindow = 0;
    c.count = (1u << w) - 2;
    c.table = table;
    return 0;
}

int buildPointNAFw(const ZQEllipticCurvePoint *p, ZkU32 w, ZQBB1PointCache &c, const ErrorSite &err) {
    freePointCache(c);
    if (w >= 31)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZQPrecompTable *table = nullptr;
    const int status = ZQEllipticCurvePointBuildPrecompTableNAFw(p, static_cast<int>(w), &table);
    if (status != 0)
        return err.pass(status, __LINE__);
    c.nafWindow = w;
    c.combWindow = 0;
    c.count = (1u << (w - 2)) - 1;
    c.table = table;
    return 0;
}

// ---- Arithmetic of the scheme --------------------------------------------------

// A random scalar in [1, r): draws below r, a zero draw thrown away.
int drawNonZero(ZkRandomObject *random, const ZQZ *r, ZQZ *out) {
    for (;;) {
        const int status = ZQZRandomMod(random, r, out);
        if (status != 0)
            return status;
        int zero = 0;
        if (ZQZIsZero(out, &zero) != 0 || zero == 0)
            return 0;
    }
}

// result = k P for a secret k and an affine point P of G1 other than
// infinity, by the fixed-sequence ladder; result is affine.
int secretMulG1(const ZQBB1Ctx *ctx, const ZQZ *k, const ZQEllipticCurvePoint *p, ZQEllipticCurvePoint *result) {
    return qbr::zq::scalarMulConstTime(k, ctx->pairing->G1, p, result);
}

// The comb window of a cache the fixed-sequence comb serves, else 0.
int fixedCombWindow(const ZQBB1PointCache &c) {
    return c.combWindow >= 2 && c.combWindow <= 8 && c.table != nullptr ? static_cast<int>(c.combWindow) : 0;
}

// result = k B for a secret k and a fixed base B (P, P1 or P3) with its
// cache: the fixed-sequence comb over a comb table, else the ladder.
int secretMulFixedBase(const ZQBB1Ctx *ctx, const ZQZ *k, const ZQEllipticCurvePoint *base,
                       const ZQBB1PointCache &cache, ZQEllipticCurvePoint *result) {
    const int w = fixedCombWindow(cache);
    if (w == 0)
        return secretMulG1(ctx, k, base, result);
    return qbr::zq::combMulFixedSequence(ctx->pairing->G1, w, static_cast<int>(ctx->rBits), k, base, cache.table,
                                         nullptr, nullptr, nullptr, result);
}

// result = u P1 + s P3 for secret u, s: one comb pass over both tables when
// both are comb tables of one window, else two multiples and an addition.
int secretC1(const ZQBB1Ctx *ctx, const ZQZ *u, const ZQZ *s, ZQEllipticCurvePoint *result,
             ZQEllipticCurvePoint *scratch) {
    const int w1 = fixedCombWindow(ctx->cacheP1);
    if (w1 != 0 && w1 == fixedCombWindow(ctx->cacheP3))
        return qbr::zq::combMulFixedSequence(ctx->pairing->G1, w1, static_cast<int>(ctx->rBits), u, ctx->P1,
                                             ctx->cacheP1.table, s, ctx->P3, ctx->cacheP3.table, result);
    int status = secretMulFixedBase(ctx, u, ctx->P1, ctx->cacheP1, result);
    if (status == 0)
        status = secretMulFixedBase(ctx, s, ctx->P3, ctx->cacheP3, scratch);
    if (status == 0)
        status = ZQEllipticCurvePointAffineAdd(result, scratch, result);
    return status;
}

// result = k Q for a secret k and an affine point Q of G2, affine: for G2's
// generator the fixed-sequence comb over the pairing record's table of it
// (k reduced below r first), for any other point the fixed-sequence ladder.
int mulG2(const ZQBB1Ctx *ctx, const ZQZ *k, const ZQEllipticCurvePoint *q, ZQEllipticCurvePoint *result) {
    const ZQPairing *pairing = ctx->pairing;
    if (q != pairing->G2->generator)
        return qbr::zq::mulFixedSequence(pairing->G2, k, q, result);
    ZQPrecompTable *table = nullptr;
    int status = qbr::zq::g2GeneratorComb(pairing, &table);
    if (status != 0)
        return status;
    TempZ reduced;
    if ((status = reduced.make(ctx->mpCtx)) != 0 || (status = ZQZModReduce(k, ctx->r, reduced)) != 0)
        return status;
    status = qbr::zq::combMulFixedSequence(pairing->G2, qbr::zq::kG2CombWindow, static_cast<int>(ctx->rBits),
                                           reduced, q, table, nullptr, nullptr, nullptr, result);
    ZQZSetZero(reduced);
    return status;
}

// V = v^s for a secret s: the fixed-sequence comb over v's comb table when
// the cache holds one (window 2 to 8), else the fixed-sequence windowed
// power, where the tower allows them; else the general power.
int secretPowV(const ZQBB1Ctx *ctx, const ZQZ *s, ZQFieldElement *V) {
    const ZQField *GT = ctx->v->field;
    if (!qbr::zq::isLimbTower(GT) || !qbr::zq::isSexticLayout(GT))
        return ZQFieldElementPowGen(ctx->v, s, V);
    const ZQBB1FieldCache &c = ctx->cachev;
    if (c.combWindow >= 2 && c.combWindow <= 8 && c.table != nullptr && c.count == (1u << c.combWindow) - 2) {
        int done = 0;
        const int status = qbr::zq::powCombUnitaryFixedSequence(&done, ctx->v, s, static_cast<int>(c.combWindow),
                                                                static_cast<int>(ctx->rBits), c.table, V);
        if (status != 0 || done != 0)
            return status;
    }
    return qbr::zq::powUnitaryFixedSequence(ctx->v, s, ctx->r, V);
}

// 0 when p is an affine point of G1 other than infinity.
int checkG1(const ZQBB1Ctx *ctx, const ZQEllipticCurvePoint *p) {
    return qbr::zq::checkGroupMember(ctx->pairing->G1, p);
}

// 0 when P1 and P3 are set (not at infinity), as every encryption needs.
int checkPublicPoints(const ZQBB1Ctx *ctx) {
    ZkU32 zero1 = 1;
    ZkU32 zero3 = 1;
    int status = ZQEllipticCurvePointIsZero(ctx->P1, &zero1);
    if (status == 0)
        status = ZQEllipticCurvePointIsZero(ctx->P3, &zero3);
    if (status != 0)
        return status;
    return zero1 == 0 && zero3 == 0 ? 0 : ZK_ERROR_INVALID_INPUT;
}

// The fixed-width octets of a point (a buffer of 2 L + 1 bytes; infinity
// is the single byte 0 followed by zeros).
int pointOctets(const ZQEllipticCurvePoint *p, unsigned char *buffer, ZkU32 size) {
    ZkU32 written = 0;
    return ZQEllipticCurvePointToOctetStringXY(p, buffer, size, &written);
}

// Compares the octet forms of two field elements or of two points in
// constant time; *same is 1 when they are equal.
int sameElement(const ZQFieldElement *a, const ZQFieldElement *b, ZkMemoryCtx *memory, int *same) {
    ZkU32 length = 0;
    int status = ZQFieldElementOctetLength(a, &length);
    if (status != 0)
        return status;
    SecureBuffer buf(memory);
    if (!buf.allocate(2 * length, "ZQBB1IBEDecrypt", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return ZK_ERROR_MEMORY;
    ZkU32 written = 0;
    if ((status = ZQFieldElementToOctetString(a, buf.data(), length, &written)) != 0 ||
        (status = ZQFieldElementToOctetString(b, buf.data() + length, length, &written)) != 0)
        return status;
    *same = CRYPTO_memcmp(buf.data(), buf.data() + length, length) == 0 ? 1 : 0;
    return 0;
}

int samePoint(const ZQEllipticCurvePoint *a, const ZQEllipticCurvePoint *b, ZkMemoryCtx *memory, int *same) {
    const ZkU32 coordinate = 0;
    (void)coordinate;
    ZkU32 length = 0;
    int status = ZQFieldElementOctetLength(a->X, &length);
    if (status != 0)
        return status;
    const ZkU32 size = 2 * length + 1;
    SecureBuffer buf(memory);
    if (!buf.allocate(2 * size, "ZQBB1IBEDecrypt", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return ZK_ERROR_MEMORY;
    if ((status = pointOctets(a, buf.data(), size)) != 0 || (status = pointOctets(b, buf.data() + size, size)) != 0)
        return status;
    *same = CRYPTO_memcmp(buf.data(), buf.data() + size, size) == 0 ? 1 : 0;
    return 0;
}

// The encryption core: C0 = s P, C1 = (s h) P1 + s P3, V = v^s into the
// given outputs (written only on success).
int encryptCore(const ZQBB1Ctx *ctx, const ZQZ *h, const ZQZ *s, ZQEllipticCurvePoint *C0,
                ZQEllipticCurvePoint *C1, ZQFieldElement *V, Stage &stage, const ErrorSite &err) {
    int status = checkPublicPoints(ctx);
    if (status != 0)
        return err.pass(status, __LINE__);
    TempZ reduced;
    TempZ u;
    struct Wipe {
        TempZ &a;
        TempZ &b;
        ~Wipe() {
            if (a.get() != nullptr)
                ZQZSetZero(a);
            if (b.get() != nullptr)
                ZQZSetZero(b);
        }
    } wipe{reduced, u};
    int zero = 0;
    if ((status = reduced.make(ctx->mpCtx)) != 0 || (status = u.make(ctx->mpCtx)) != 0 ||
        (status = ZQZModReduce(s, ctx->r, reduced)) != 0 || (status = ZQZIsZero(reduced, &zero)) != 0)
        return err.pass(status, __LINE__);
    // s = 0 would publish the mask: C0 at infinity and V = 1.
    if (zero != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    ZQEllipticCurveGroup *G1 = ctx->pairing->G1;
    TempPoint c0, a, b;
    TempElement v;
    if ((status = c0.make(G1)) != 0 || (status = a.make(G1)) != 0 || (status = b.make(G1)) != 0 ||
        (status = v.make(ctx->v->field)) != 0)
        return err.pass(status, __LINE__);
    if ((status = stage.report()) != 0)
        return err.pass(status, __LINE__);
    if ((status = secretMulFixedBase(ctx, reduced, ctx->P, ctx->cacheP, c0)) != 0)
        return err.pass(status, __LINE__);
    if ((status = ZQZMultiply(reduced, h, u)) != 0 || (status = ZQZModReduce(u, ctx->r, u)) != 0)
        return err.pass(status, __LINE__);
    if ((status = stage.report()) != 0)
        return err.pass(status, __LINE__);
    if ((status = secretC1(ctx, u, reduced, a, b)) != 0)
        return err.pass(status, __LINE__);
    if ((status = stage.report()) != 0)
        return err.pass(status, __LINE__);
    if ((status = secretPowV(ctx, reduced, v)) != 0)
        return err.pass(status, __LINE__);
    Chain c;
    c([&] { return ZQEllipticCurvePointSet(c0, C0); })([&] { return ZQEllipticCurvePointSet(a, C1); })(
        [&] { return ops(V).set(v, V); });
    return err.pass(c.status, __LINE__);
}

// The decryption core: checks C0 and C1, then V = e(C0, K0) e(-C1, K1).
int decryptCore(const ZQBB1Ctx *ctx, const ZQEllipticCurvePoint *C0, const ZQEllipticCurvePoint *C1,
                const ZQBB1PrivateKeyID *key, ZQFieldElement *V, Stage &stage, const ErrorSite &err) {
    int status = checkG1(ctx, C0);
    if (status == 0)
        status = checkG1(ctx, C1);
    if (status != 0)
        return status == ZK_ERROR_INVALID_INPUT ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
    TempPoint n;
    TempElement w;
    if ((status = n.make(ctx->pairing->G1)) != 0 || (status = w.make(V->field)) != 0 ||
        (status = ZQEllipticCurvePointNeg(C1, n)) != 0)
        return err.pass(status, __LINE__);
    if (key->lines != nullptr)
        status = qbr::zq::productWithLines(C0, key->lines->K0, n, key->lines->K1, ctx->pairing, w, stage);
    else
        status = ctx->pairing->product(C0, key->K0, n, key->K1, ctx->pairing, w, stage.surrender(), stage.code(),
                                       stage.counter());
    if (status != 0)
        return err.pass(status, __LINE__);
    return err.pass(ops(V).set(w, V), __LINE__);
}

int hashIdentity(const ZQBB1Identity *identity, ZkAlgorithmObject *digest, ZQZ *h) {
    const ZQBB1Ctx *ctx = identity->ctx;
    return ZQHashMod(identity->length != 0 ? identity->data : nullptr, identity->length, ctx->r,
                     static_cast<ZkU32>(ctx->level), digest, h);
}

int generation(const ZQBB1MasterSecretKey *msk, const ZQZ *t, const ZQZ *h, ZQBB1PrivateKeyID *key, Stage &stage,
               const ErrorSite &err) {
    const ZQBB1Ctx *ctx = msk->ctx;
    TempZ a, b, c, tr;
    int zero = 0;
    int status = 0;
    if ((status = a.make(ctx->mpCtx)) != 0 || (status = b.make(ctx->mpCtx)) != 0 ||
        (status = c.make(ctx->mpCtx)) != 0 || (status = tr.make(ctx->mpCtx)) != 0 ||
        (status = ZQZModReduce(t, ctx->r, tr)) != 0 || (status = ZQZIsZero(tr, &zero)) != 0)
        return err.pass(status, __LINE__);
    // t = 0 gives K0 = alpha beta Q, K1 at infinity: a key to every identity.
    if (zero != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if ((status = stage.report()) != 0)
        return err.pass(status, __LINE__);
    Chain ch;
    ch([&] { return ZQZMultiply(msk->alpha, h, a); })([&] { return ZQZAdd(a, msk->gamma, a); })(
        [&] { return ZQZMultiply(a, tr, b); })([&] { return ZQZMultiply(msk->alpha, msk->beta, a); })(
        [&] { return ZQZAdd(a, b, a); })([&] { return ZQZModReduce(a, ctx->r, c); });
    if (ch.status != 0)
        return err.pass(ch.status, __LINE__);
    ZQEllipticCurveGroup *G2 = ctx->pairing->G2;
    TempPoint k0, k1;
    if ((status = k0.make(G2)) != 0 || (status = k1.make(G2)) != 0)
        return err.pass(status, __LINE__);
    if ((status = stage.report()) != 0 || (status = mulG2(ctx, c, ctx->Q, k0)) != 0 || (status = stage.report()) != 0 ||
        (status = mulG2(ctx, tr, ctx->Q, k1)) != 0) {
        wipePoint(k0);
        wipePoint(k1);
        return err.pass(status, __LINE__);
    }
    ch([&] { return ZQEllipticCurvePointSet(k0, key->K0); })([&] { return ZQEllipticCurvePointSet(k1, key->K1); });
    wipePoint(k0);
    wipePoint(k1);
    ZQZSetZero(a);
    ZQZSetZero(b);
    ZQZSetZero(c);
    ZQZSetZero(tr);
    return err.pass(ch.status, __LINE__);
}

// Runs body with a stage counter over (progress, code, stage).
template <typename F>
int withStage(ZkSurrenderCtx *progress, int code, int *stage, F &&body) {
    Stage s(progress, static_cast<ZkU32>(code), stage);
    return body(s);
}

} // namespace

extern "C" {

// ---- Context ---------------------------------------------------------------------

ZK_EXPORT int ZQDestroyBB1Ctx(ZQBB1Ctx **ctx) {
    if (ctx == nullptr || *ctx == nullptr)
        return 0;
    ZQBB1Ctx *c = *ctx;
    freeAllCaches(c);
    ZQDestroyEllipticCurvePoint(&c->P1);
    ZQDestroyEllipticCurvePoint(&c->P3);
    if (c->v != nullptr)
        ops(c->v).destroy(&c->v);
    ZkLibCtx *lib = c->libCtx;
    ZkMpIntCtx *mp = c->mpCtx;
    qbr::wipeFree(lib->memory, c);
    releaseRefs(lib, mp);
    *ctx = nullptr;
    return 0;
}

ZK_EXPORT int ZQCreateBB1Ctx(int level, ZQPairing *pairing, ZQBB1Ctx **ctx) {
    return qbr::Entry(kSource, "ZQCreateBB1Ctx").notNull(pairing, ctx).run([&](ErrorSite &err) {
        ZkLibCtx *lib = pairing->libCtx;
        ZkMpIntCtx *mp = pairing->mpCtx;
        err.setContext(lib);
        int status = ZkAcquireObjectReference(lib);
        if (status != 0)
            return err.pass(status, __LINE__);
        if ((status = ZkAcquireObjectReference(mp)) != 0) {
            releaseRefs(lib, nullptr);
            return err.pass(status, __LINE__);
        }
        auto *c = static_cast<ZQBB1Ctx *>(
            qbr::tableAlloc(lib->memory, sizeof(ZQBB1Ctx), ZK_MEM_FLAG_OWNED_COPY, "ZQCreateBB1Ctx", __LINE__));
        if (c == nullptr) {
            releaseRefs(lib, mp);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        std::memset(static_cast<void *>(c), 0, sizeof(*c));
        c->level = level;
        c->pairing = pairing;
        c->r = pairing->r;
        c->P = pairing->G1->generator;
        c->Q = pairing->G2->generator;
        c->mpCtx = mp;
        c->libCtx = lib;
        Chain ch;
        ch([&] { return ZQZGetBitLength(pairing->r, &c->rBits); })(
            [&] { return ZQCreateEllipticCurvePointInGroup(pairing->G1, &c->P1); })(
            [&] { return ZQCreateEllipticCurvePointInGroup(pairing->G1, &c->P3); })(
            [&] { return ops(pairing->GT).create(pairing->GT, &c->v); });
        if (ch.status != 0) {
            ZQDestroyBB1Ctx(&c);
            return err.pass(ch.status, __LINE__);
        }
        *ctx = c;
        return 0;
    });
}

// ---- Records -----------------------------------------------------------------------

ZK_EXPORT int ZQCreateBB1Identity(const unsigned char *data, ZkU32 n, ZQBB1Ctx *ctx, ZQBB1Identity **out) {
    return qbr::Entry(kSource, "ZQCreateBB1Identity")
        .notNull(ctx, out)
        .check(data != nullptr || n == 0, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) {
            err.setContext(ctx->libCtx);
            return createBytesRecord(data, n, ctx, out, "ZQCreateBB1Identity", err);
        });
}

ZK_EXPORT int ZQCreateBB1Message(const unsigned char *data, ZkU32 n, ZQBB1Ctx *ctx, ZQBB1Message **out) {
    return qbr::Entry(kSource, "ZQCreateBB1Message")
        .notNull(ctx, out)
        .check(data != nullptr || n == 0, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) {
            err.setContext(ctx->libCtx);
            return createBytesRecord(data, n, ctx, out, "ZQCreateBB1Message", err);
        });
}

ZK_EXPORT int ZQCreateBB1SessionKey(ZQBB1Ctx *ctx, ZkU32 n, ZQBB1SessionKey **out) {
    return qbr::Entry(kSource, "ZQCreateBB1SessionKey").notNull(ctx, out).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        return createBytesRecord(nullptr, n, ctx, out, "ZQCreateBB1SessionKey", err);
    });
}

ZK_EXPORT int ZQDestroyBB1Identity(ZQBB1Identity **record) { return destroyBytesRecord(record); }
ZK_EXPORT int ZQDestroyBB1Message(ZQBB1Message **record) { return destroyBytesRecord(record); }
ZK_EXPORT int ZQDestroyBB1SessionKey(ZQBB1SessionKey **record) { return destroyBytesRecord(record); }

ZK_EXPORT int ZQDestroyBB1CipherText(ZQBB1CipherText **record) {
    if (record == nullptr || *record == nullptr)
        return 0;
    ZQBB1CipherText *r = *record;
    ZQDestroyEllipticCurvePoint(&r->C0);
    ZQDestroyEllipticCurvePoint(&r->C1);
    ZQZDestroy(&r->y);
    qbr::wipeFree(memoryOf(r->ctx), r);
    *record = nullptr;
    return 0;
}

ZK_EXPORT int ZQCreateBB1CipherText(ZQBB1Ctx *ctx, ZkU32 n, ZQBB1CipherText **out) {
    return qbr::Entry(kSource, "ZQCreateBB1CipherText").notNull(ctx, out).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        const std::uint64_t size = sizeof(ZQBB1CipherText) + std::uint64_t{n} + 1;
        if (size > 0xFFFFFFFFu)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        auto *r = static_cast<ZQBB1CipherText *>(allocRecord(ctx, size, "ZQCreateBB1CipherText", __LINE__));
        if (r == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        r->length = n;
        r->body = reinterpret_cast<unsigned char *>(r + 1);
        r->ctx = ctx;
        Chain ch;
        ch([&] { return ZQCreateEllipticCurvePointInGroup(ctx->pairing->G1, &r->C0); })(
            [&] { return ZQCreateEllipticCurvePointInGroup(ctx->pairing->G1, &r->C1); })(
            [&] { return ZQZCreate(ctx->mpCtx, &r->y); });
        if (ch.status != 0) {
            ZQDestroyBB1CipherText(&r);
            return err.pass(ch.status, __LINE__);
        }
        *out = r;
        return 0;
    });
}

ZK_EXPORT int ZQDestroyBB1PublicKeyID(ZQBB1PublicKeyID **record) {
    if (record == nullptr || *record == nullptr)
        return 0;
    ZQZDestroy(&(*record)->h);
    qbr::wipeFree(memoryOf((*record)->ctx), *record);
    *record = nullptr;
    return 0;
}

ZK_EXPORT int ZQCreateBB1PublicKeyID(ZQBB1Ctx *ctx, ZQBB1PublicKeyID **out) {
    return qbr::Entry(kSource, "ZQCreateBB1PublicKeyID").notNull(ctx, out).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        auto *r = static_cast<ZQBB1PublicKeyID *>(
            allocRecord(ctx, sizeof(ZQBB1PublicKeyID), "ZQCreateBB1PublicKeyID", __LINE__));
        if (r == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        r->ctx = ctx;
        const int status = ZQZCreate(ctx->mpCtx, &r->h);
        if (status != 0) {
            ZQDestroyBB1PublicKeyID(&r);
            return err.pass(status, __LINE__);
        }
        *out = r;
        return 0;
    });
}

ZK_EXPORT int ZQDestroyBB1EncapsulatedKey(ZQBB1EncapsulatedKey **record) {
    if (record == nullptr || *record == nullptr)
        return 0;
    ZQDestroyEllipticCurvePoint(&(*record)->C0);
    ZQDestroyEllipticCurvePoint(&(*record)->C1);
    qbr::wipeFree(memoryOf((*record)->ctx), *record);
    *record = nullptr;
    return 0;
}

ZK_EXPORT int ZQCreateBB1EncapsulatedKey(ZQBB1Ctx *ctx, ZQBB1EncapsulatedKey **out) {
    return qbr::Entry(kSource, "ZQCreateBB1EncapsulatedKey").notNull(ctx, out).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        auto *r = static_cast<ZQBB1EncapsulatedKey *>(
            allocRecord(ctx, sizeof(ZQBB1EncapsulatedKey), "ZQCreateBB1EncapsulatedKey", __LINE__));
        if (r == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        r->ctx = ctx;
        Chain ch;
        ch([&] { return ZQCreateEllipticCurvePointInGroup(ctx->pairing->G1, &r->C0); })(
            [&] { return ZQCreateEllipticCurvePointInGroup(ctx->pairing->G1, &r->C1); });
        if (ch.status != 0) {
            ZQDestroyBB1EncapsulatedKey(&r);
            return err.pass(ch.status, __LINE__);
        }
        *out = r;
        return 0;
    });
}

ZK_EXPORT int ZQDestroyBB1PrivateKeyID(ZQBB1PrivateKeyID **record) {
    if (record == nullptr || *record == nullptr)
        return 0;
    if ((*record)->lines != nullptr) {
        ZQBB1KeyLines *lines = (*record)->lines;
        qbr::zq::destroyMillerLines(&lines->K0);
        qbr::zq::destroyMillerLines(&lines->K1);
        qbr::wipeFree(memoryOf((*record)->ctx), lines);
        (*record)->lines = nullptr;
    }
    wipePoint((*record)->K0);
    wipePoint((*record)->K1);
    ZQDestroyEllipticCurvePoint(&(*record)->K0);
    ZQDestroyEllipticCurvePoint(&(*record)->K1);
    qbr::wipeFree(memoryOf((*record)->ctx), *record);
    *record = nullptr;
    return 0;
}

ZK_EXPORT int ZQCreateBB1PrivateKeyID(ZQBB1Ctx *ctx, ZQBB1PrivateKeyID **out) {
    return qbr::Entry(kSource, "ZQCreateBB1PrivateKeyID").notNull(ctx, out).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        auto *r = static_cast<ZQBB1PrivateKeyID *>(
            allocRecord(ctx, sizeof(ZQBB1PrivateKeyID), "ZQCreateBB1PrivateKeyID", __LINE__));
        if (r == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        r->ctx = ctx;
        Chain ch;
        ch([&] { return ZQCreateEllipticCurvePointInGroup(ctx->pairing->G2, &r->K0); })(
            [&] { return ZQCreateEllipticCurvePointInGroup(ctx->pairing->G2, &r->K1); });
        if (ch.status != 0) {
            ZQDestroyBB1PrivateKeyID(&r);
            return err.pass(ch.status, __LINE__);
        }
        *out = r;
        return 0;
    });
}

ZK_EXPORT int ZQDestroyBB1MasterSecretKey(ZQBB1MasterSecretKey **record) {
    if (record == nullptr || *record == nullptr)
        return 0;
    ZQBB1MasterSecretKey *r = *record;
    ZQZ **secrets[3] = {&r->alpha, &r->beta, &r->gamma};
    for (ZQZ **z : secrets) {
        if (*z != nullptr)
            ZQZSetZero(*z);
        ZQZDestroy(z);
    }
    qbr::wipeFree(memoryOf(r->ctx), r);
    *record = nullptr;
    return 0;
}

ZK_EXPORT int ZQCreateBB1MasterSecretKey(ZQBB1Ctx *ctx, ZQBB1MasterSecretKey **out) {
    return qbr::Entry(kSource, "ZQCreateBB1MasterSecretKey").notNull(ctx, out).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        auto *r = static_cast<ZQBB1MasterSecretKey *>(
            allocRecord(ctx, sizeof(ZQBB1MasterSecretKey), "ZQCreateBB1MasterSecretKey", __LINE__));
        if (r == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        r->ctx = ctx;
        r->Q = ctx->Q;
        // The comb table of Q that key generation multiplies from, made
        // here (once per pairing) so that no generation builds it.
        ZQPrecompTable *table = nullptr;
        Chain ch;
        ch([&] { return ZQZCreate(ctx->mpCtx, &r->alpha); })([&] { return ZQZCreate(ctx->mpCtx, &r->beta); })(
            [&] { return ZQZCreate(ctx->mpCtx, &r->gamma); })(
            [&] { return qbr::zq::g2GeneratorComb(ctx->pairing, &table); });
        if (ch.status != 0) {
            ZQDestroyBB1MasterSecretKey(&r);
            return err.pass(ch.status, __LINE__);
        }
        *out = r;
        return 0;
    });
}

// ---- Keys ----------------------------------------------------------------------------

ZK_EXPORT int ZQBB1Setup(ZkRandomObject *random, ZQBB1MasterSecretKey *msk, ZQBB1Ctx *ctx,
                         ZkSurrenderCtx *progress, int code, int *stage) {
    return qbr::Entry(kSource, "ZQBB1Setup").notNull(msk, ctx).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        if (msk->ctx != ctx)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        return withStage(progress, code, stage, [&](Stage &st) {
            TempZ alpha, beta, gamma;
            ZQEllipticCurveGroup *G1 = ctx->pairing->G1;
            TempPoint p1, p3, t;
            TempElement v;
            int status = 0;
            if ((status = alpha.make(ctx->mpCtx)) != 0 || (status = beta.make(ctx->mpCtx)) != 0 ||
                (status = gamma.make(ctx->mpCtx)) != 0 || (status = p1.make(G1)) != 0 ||
                (status = p3.make(G1)) != 0 || (status = t.make(G1)) != 0 || (status = v.make(ctx->v->field)) != 0)
                return err.pass(status, __LINE__);
            auto wipe = [&] {
                ZQZSetZero(alpha);
                ZQZSetZero(beta);
                ZQZSetZero(gamma);
                wipePoint(t);
            };
            if ((status = drawNonZero(random, ctx->r, alpha)) != 0 || (status = drawNonZero(random, ctx->r, beta)) != 0 ||
                (status = drawNonZero(random, ctx->r, gamma)) != 0) {
                wipe();
                return err.pass(status, __LINE__);
            }
            Chain ch;
            ch([&] { return st.report(); })([&] { return secretMulG1(ctx, alpha, ctx->P, p1); })(
                [&] { return st.report(); })([&] { return secretMulG1(ctx, gamma, ctx->P, p3); })(
                [&] { return st.report(); })([&] { return secretMulG1(ctx, beta, p1, t); })([&] {
                return ctx->pairing->pairing(t, ctx->Q, ctx->pairing, v, st.surrender(), st.code(), st.counter());
            });
            if (ch.status == 0)
                ch([&] { return ZQZQZToZQZ(alpha, msk->alpha); })([&] { return ZQZQZToZQZ(beta, msk->beta); })(
                    [&] { return ZQZQZToZQZ(gamma, msk->gamma); });
            wipe();
            if (ch.status != 0)
                return err.pass(ch.status, __LINE__);
            ch([&] { return ZQEllipticCurvePointSet(p1, ctx->P1); })(
                [&] { return ZQEllipticCurvePointSet(p3, ctx->P3); })([&] { return ops(v).set(v, ctx->v); });
            freeAllCaches(ctx);
            return err.pass(ch.status, __LINE__);
        });
    });
}

ZK_EXPORT int ZQBB1HashIdentityToPubKey(const ZQBB1Identity *identity, ZkAlgorithmObject *digest,
                                        ZQBB1PublicKeyID *h) {
    return qbr::Entry(kSource, "ZQBB1HashIdentityToPubKey").notNull(identity, digest, h).run([&](ErrorSite &err) {
        err.setContext(identity->ctx->libCtx);
        return err.pass(hashIdentity(identity, digest, h->h), __LINE__);
    });
}

ZK_EXPORT int ZQBB1Generation(const ZQBB1MasterSecretKey *msk, const ZQZ *t, const ZQBB1PublicKeyID *h,
                              ZQBB1PrivateKeyID *key, ZkSurrenderCtx *progress, int code, int *stage) {
    return qbr::Entry(kSource, "ZQBB1Generation").notNull(msk, t, h, key).run([&](ErrorSite &err) {
        err.setContext(msk->ctx->libCtx);
        if (key->ctx != msk->ctx)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        return withStage(progress, code, stage, [&](Stage &st) { return generation(msk, t, h->h, key, st, err); });
    });
}

ZK_EXPORT int ZQBB1Extract(ZkRandomObject *random, ZkAlgorithmObject *digest, const ZQBB1Identity *identity,
                           const ZQBB1MasterSecretKey *msk, ZQBB1PrivateKeyID *key, ZkSurrenderCtx *progress,
                           int code, int *stage) {
    return qbr::Entry(kSource, "ZQBB1Extract").notNull(digest, identity, msk, key).run([&](ErrorSite &err) {
        const ZQBB1Ctx *ctx = msk->ctx;
        err.setContext(ctx->libCtx);
        if (key->ctx != ctx || identity->ctx != ctx)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        return withStage(progress, code, stage, [&](Stage &st) {
            int status = st.report();
            if (status != 0)
                return err.pass(status, __LINE__);
            TempZ t, h;
            if ((status = t.make(ctx->mpCtx)) != 0 || (status = h.make(ctx->mpCtx)) != 0)
                return err.pass(status, __LINE__);
            if ((status = drawNonZero(random, ctx->r, t)) != 0 || (status = hashIdentity(identity, digest, h)) != 0 ||
                (status = generation(msk, t, h, key, st, err)) != 0) {
                ZQZSetZero(t);
                return err.pass(status, __LINE__);
            }
            ZQZSetZero(t);
            return 0;
        });
    });
}

ZK_EXPORT int ZQBB1Verification(const ZQBB1PublicKeyID *h, const ZQBB1PrivateKeyID *key, ZkU32 *flag,
                                ZkSurrenderCtx *progress, int code, int *stage) {
    return qbr::Entry(kSource, "ZQBB1Verification").notNull(h, key, flag).run([&](ErrorSite &err) {
        const ZQBB1Ctx *ctx = key->ctx;
        err.setContext(ctx->libCtx);
        return withStage(progress, code, stage, [&](Stage &st) {
            // A key whose points are not affine points of G2 is a bad key.
            int status = qbr::zq::checkGroupMember(ctx->pairing->G2, key->K0);
            if (status == 0)
                status = qbr::zq::checkGroupMember(ctx->pairing->G2, key->K1);
            if (status == ZK_ERROR_INVALID_INPUT || h->ctx != ctx) {
                *flag = 0;
                return 0;
            }
            if (status != 0)
                return err.pass(status, __LINE__);
            TempPoint t;
            TempElement w;
            int equal = 0;
            Chain ch;
            ch([&] { return t.make(ctx->pairing->G1); })([&] { return w.make(ctx->v->field); })([&] {
                return ZQEllipticCurvePointScalarMulPrecompCombMethod(
                    h->h, ctx->cacheP1.combWindow >= 2 ? static_cast<int>(ctx->cacheP1.combWindow) : 0,
                    static_cast<int>(ctx->rBits), ctx->P1, ctx->cacheP1.table, t);
            })([&] { return ZQEllipticCurvePointJacobianToAffine(t, t); })(
                [&] { return ZQEllipticCurvePointAffineAdd(t, ctx->P3, t); })(
                [&] { return ZQEllipticCurvePointNeg(t, t); })([&] {
                return ctx->pairing->product(ctx->P, key->K0, t, key->K1, ctx->pairing, w, st.surrender(),
                                             st.code(), st.counter());
            })([&] { return ops(w).equals(w, ctx->v, &equal); });
            if (ch.status != 0)
                return err.pass(ch.status, __LINE__);
            *flag = equal != 0 ? 1 : 0;
            return 0;
        });
    });
}

// ---- Encryption cores ----------------------------------------------------------------

ZK_EXPORT int ZQBB1Encryption(const ZQBB1PublicKeyID *h, const ZQZ *s, ZQBB1EncapsulatedKey *ek,
                              ZQFieldElement *V, ZkSurrenderCtx *progress, int code, int *stage) {
    return qbr::Entry(kSource, "ZQBB1Encryption").notNull(h, s, ek, V).run([&](ErrorSite &err) {
        const ZQBB1Ctx *ctx = ek->ctx;
        err.setContext(ctx->libCtx);
        if (h->ctx != ctx || V->field != ctx->v->field)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        return withStage(progress, code, stage,
                         [&](Stage &st) { return encryptCore(ctx, h->h, s, ek->C0, ek->C1, V, st, err); });
    });
}

ZK_EXPORT int ZQBB1Decryption(const ZQBB1EncapsulatedKey *ek, const ZQBB1PrivateKeyID *key, ZQFieldElement *V,
                              ZkSurrenderCtx *progress, int code, int *stage) {
    return qbr::Entry(kSource, "ZQBB1Decryption").notNull(ek, key, V).run([&](ErrorSite &err) {
        const ZQBB1Ctx *ctx = ek->ctx;
        err.setContext(ctx->libCtx);
        if (key->ctx != ctx || V->field != ctx->v->field)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        return withStage(progress, code, stage,
                         [&](Stage &st) { return decryptCore(ctx, ek->C0, ek->C1, key, V, st, err); });
    });
}

// ---- IBE -------------------------------------------------------------------------------

ZK_EXPORT int ZQBB1IBEEncrypt(ZkRandomObject *random, ZkAlgorithmObject *digest, const ZQBB1Identity *identity,
                              const ZQBB1Message *message, ZQBB1CipherText *ct, ZkSurrenderCtx *progress,
                              int code, int *stage) {
    return qbr::Entry(kSource, "ZQBB1IBEEncrypt").notNull(digest, identity, message, ct).run([&](ErrorSite &err) {
        const ZQBB1Ctx *ctx = ct->ctx;
        err.setContext(ctx->libCtx);
        if (identity->ctx != ctx || message->ctx != ctx)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        if (ct->length != message->length)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        const ZkU32 n = message->length;
        return withStage(progress, code, stage, [&](Stage &st) {
            TempZ s, w, h;
            int status = 0;
            if ((status = s.make(ctx->mpCtx)) != 0 || (status = w.make(ctx->mpCtx)) != 0 ||
                (status = h.make(ctx->mpCtx)) != 0)
                return err.pass(status, __LINE__);
            struct Wipe {
                ZQZ *s;
                ~Wipe() { ZQZSetZero(s); }
            } wipeS{s};
            if ((status = st.report()) != 0)
                return err.pass(status, __LINE__);
            if ((status = drawNonZero(random, ctx->r, s)) != 0 || (status = hashIdentity(identity, digest, h)) != 0)
                return err.pass(status, __LINE__);
            ZQEllipticCurveGroup *G1 = ctx->pairing->G1;
            TempPoint c0, c1;
            TempElement V;
            SecureBuffer mask(ctx->libCtx->memory);
            SecureBuffer body(ctx->libCtx->memory);
            if ((status = c0.make(G1)) != 0 || (status = c1.make(G1)) != 0 || (status = V.make(ctx->v->field)) != 0)
                return err.pass(status, __LINE__);
            if (!mask.allocate(n, "ZQBB1IBEEncrypt", __LINE__, ZK_MEM_FLAG_OWNED_COPY) ||
                !body.allocate(n, "ZQBB1IBEEncrypt", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            if ((status = st.report()) != 0)
                return err.pass(status, __LINE__);
            if ((status = encryptCore(ctx, h, s, c0, c1, V, st, err)) != 0)
                return status;
            if (n > 0x7FFFFFFFu)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            if ((status = ZQHashFiniteFieldElement(V, static_cast<ZkU32>(ctx->level), static_cast<int>(n), digest,
                                                   mask.data())) != 0)
                return err.pass(status, __LINE__);
            if ((status = st.report()) != 0)
                return err.pass(status, __LINE__);
            for (ZkU32 i = 0; i < n; ++i)
                body.data()[i] = static_cast<unsigned char>(message->data[i] ^ mask.data()[i]);
            if ((status = ZQHashPreCipherText(digest, V, body.data(), n, c0, c1, static_cast<ZkU32>(ctx->level),
                                              ctx->r, w)) != 0)
                return err.pass(status, __LINE__);
            if ((status = st.report()) != 0)
                return err.pass(status, __LINE__);
            if ((status = ZQZAdd(s, w, w)) != 0 || (status = ZQZModReduce(w, ctx->r, w)) != 0)
                return err.pass(status, __LINE__);
            Chain ch;
            ch([&] { return ZQEllipticCurvePointSet(c0, ct->C0); })(
                [&] { return ZQEllipticCurvePointSet(c1, ct->C1); })([&] { return ZQZQZToZQZ(w, ct->y); });
            if (ch.status != 0)
                return err.pass(ch.status, __LINE__);
            if (n != 0)
                std::memcpy(ct->body, body.data(), n);
            return 0;
        });
    });
}

ZK_EXPORT int ZQBB1IBEDecrypt(const ZQBB1CipherText *ct, const ZQBB1PrivateKeyID *key, ZQBB1Message *message,
                              ZkAlgorithmObject *digest, ZkSurrenderCtx *progress, int code, int *stage) {
    return qbr::Entry(kSource, "ZQBB1IBEDecrypt").notNull(ct, key, message, digest).run([&](ErrorSite &err) {
        const ZQBB1Ctx *ctx = ct->ctx;
        err.setContext(ctx->libCtx);
        if (key->ctx != ctx || message->ctx != ctx)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        const ZkU32 n = ct->length;
        if (message->length < n)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        if (n > 0x7FFFFFFFu)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        return withStage(progress, code, stage, [&](Stage &st) {
            TempElement V, V2;
            TempPoint T;
            TempZ w, s;
            SecureBuffer mask(ctx->libCtx->memory);
            int status = 0;
            if ((status = V.make(ctx->v->field)) != 0 || (status = V2.make(ctx->v->field)) != 0 ||
                (status = T.make(ctx->pairing->G1)) != 0 || (status = w.make(ctx->mpCtx)) != 0 ||
                (status = s.make(ctx->mpCtx)) != 0)
                return err.pass(status, __LINE__);
            struct Wipe {
                ZQZ *s;
                ~Wipe() { ZQZSetZero(s); }
            } wipeS{s};
            if (!mask.allocate(n, "ZQBB1IBEDecrypt", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            if ((status = st.report()) != 0)
                return err.pass(status, __LINE__);
            if ((status = decryptCore(ctx, ct->C0, ct->C1, key, V, st, err)) != 0)
                return status;
            if ((status = ZQHashPreCipherText(digest, V, n != 0 ? ct->body : nullptr, n, ct->C0, ct->C1,
                                              static_cast<ZkU32>(ctx->level), ctx->r, w)) != 0)
                return err.pass(status, __LINE__);
            if ((status = st.report()) != 0)
                return err.pass(status, __LINE__);
            if ((status = ZQZSubtract(ct->y, w, s)) != 0 || (status = ZQZModReduce(s, ctx->r, s)) != 0)
                return err.pass(status, __LINE__);
            if ((status = secretPowV(ctx, s, V2)) != 0)
                return err.pass(status, __LINE__);
            if ((status = st.report()) != 0)
                return err.pass(status, __LINE__);
            if ((status = secretMulFixedBase(ctx, s, ctx->P, ctx->cacheP, T)) != 0)
                return err.pass(status, __LINE__);
            int sameV = 0;
            int sameP = 0;
            if ((status = sameElement(V, V2, ctx->libCtx->memory, &sameV)) != 0 ||
                (status = samePoint(T, ct->C0, ctx->libCtx->memory, &sameP)) != 0)
                return status == ZK_ERROR_MEMORY ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
            if ((sameV & sameP) == 0)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            if ((status = ZQHashFiniteFieldElement(V, static_cast<ZkU32>(ctx->level), static_cast<int>(n), digest,
                                                   mask.data())) != 0)
                return err.pass(status, __LINE__);
            for (ZkU32 i = 0; i < n; ++i)
                message->data[i] = static_cast<unsigned char>(ct->body[i] ^ mask.data()[i]);
            message->length = n;
            return 0;
        });
    });
}

// ---- KEM -------------------------------------------------------------------------------

ZK_EXPORT int ZQBB1KEMEncapsulate(ZkRandomObject *random, ZkAlgorithmObject *digest,
                                  const ZQBB1Identity *identity, ZQBB1SessionKey *key, ZQBB1EncapsulatedKey *ek) {
    return qbr::Entry(kSource, "ZQBB1KEMEncapsulate").notNull(digest, identity, key, ek).run([&](ErrorSite &err) {
        const ZQBB1Ctx *ctx = ek->ctx;
        err.setContext(ctx->libCtx);
        if (identity->ctx != ctx || key->ctx != ctx)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        const ZkU32 m = keyLength(ctx);
        if (key->length < m)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        Stage st(nullptr, 0, nullptr);
        TempZ s, h;
        int status = 0;
        if ((status = s.make(ctx->mpCtx)) != 0 || (status = h.make(ctx->mpCtx)) != 0)
            return err.pass(status, __LINE__);
        struct Wipe {
            ZQZ *s;
            ~Wipe() { ZQZSetZero(s); }
        } wipeS{s};
        if ((status = drawNonZero(random, ctx->r, s)) != 0 || (status = hashIdentity(identity, digest, h)) != 0)
            return err.pass(status, __LINE__);
        ZQEllipticCurveGroup *G1 = ctx->pairing->G1;
        TempPoint c0, c1;
        TempElement V;
        unsigned char out[64] = {};
        if ((status = c0.make(G1)) != 0 || (status = c1.make(G1)) != 0 || (status = V.make(ctx->v->field)) != 0)
            return err.pass(status, __LINE__);
        if ((status = encryptCore(ctx, h, s, c0, c1, V, st, err)) != 0)
            return status;
        if (m > sizeof(out))
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        if ((status = ZQHashFiniteFieldElement(V, static_cast<ZkU32>(ctx->level), static_cast<int>(m), digest,
                                               out)) != 0)
            return err.pass(status, __LINE__);
        Chain ch;
        ch([&] { return ZQEllipticCurvePointSet(c0, ek->C0); })([&] { return ZQEllipticCurvePointSet(c1, ek->C1); });
        if (ch.status == 0)
            std::memcpy(key->data, out, m);
        OPENSSL_cleanse(out, sizeof(out));
        return err.pass(ch.status, __LINE__);
    });
}

ZK_EXPORT int ZQBB1KEMDecapsulate(const ZQBB1EncapsulatedKey *ek, const ZQBB1PrivateKeyID *key,
                                  ZQBB1SessionKey *sessionKey, ZkAlgorithmObject *digest,
                                  ZkSurrenderCtx *progress, int code, int *stage) {
    return qbr::Entry(kSource, "ZQBB1KEMDecapsulate").notNull(ek, key, sessionKey, digest).run([&](ErrorSite &err) {
        const ZQBB1Ctx *ctx = ek->ctx;
        err.setContext(ctx->libCtx);
        if (key->ctx != ctx || sessionKey->ctx != ctx)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        const ZkU32 m = keyLength(ctx);
        if (sessionKey->length < m)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        if (m > 64)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        return withStage(progress, code, stage, [&](Stage &st) {
            TempElement V;
            unsigned char out[64] = {};
            int status = V.make(ctx->v->field);
            if (status != 0)
                return err.pass(status, __LINE__);
            if ((status = decryptCore(ctx, ek->C0, ek->C1, key, V, st, err)) != 0)
                return status;
            if ((status = ZQHashFiniteFieldElement(V, static_cast<ZkU32>(ctx->level), static_cast<int>(m), digest,
                                                   out)) != 0)
                return err.pass(status, __LINE__);
            std::memcpy(sessionKey->data, out, m);
            OPENSSL_cleanse(out, sizeof(out));
            return 0;
        });
    });
}

// ---- Caches ----------------------------------------------------------------------------

ZK_EXPORT int ZQInitCachePCombMethod(ZkU32 w, ZQBB1Ctx *ctx) {
    return qbr::Entry(kSource, "ZQInitCachePCombMethod").notNull(ctx).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        return buildPointComb(ctx, ctx->P, w, ctx->cacheP, err);
    });
}

ZK_EXPORT int ZQInitCacheP1CombMethod(ZkU32 w, ZQBB1Ctx *ctx) {
    return qbr::Entry(kSource, "ZQInitCacheP1CombMethod").notNull(ctx).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        return buildPointComb(ctx, ctx->P1, w, ctx->cacheP1, err);
    });
}

ZK_EXPORT int ZQInitCacheP3CombMethod(ZkU32 w, ZQBB1Ctx *ctx) {
    return qbr::Entry(kSource, "ZQInitCacheP3CombMethod").notNull(ctx).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        return buildPointComb(ctx, ctx->P3, w, ctx->cacheP3, err);
    });
}

ZK_EXPORT int ZQInitCacheP1P3CombMethod(ZkU32 w, ZQBB1Ctx *ctx) {
    return qbr::Entry(kSource, "ZQInitCacheP1P3CombMethod").notNull(ctx).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        int status = buildPointComb(ctx, ctx->P1, w, ctx->cacheP1, err);
        if (status == 0)
            status = buildPointComb(ctx, ctx->P3, w, ctx->cacheP3, err);
        if (status != 0) {
            freePointCache(ctx->cacheP1);
            freePointCache(ctx->cacheP3);
        }
        return status;
    });
}

ZK_EXPORT int ZQInitCachePNAFw(ZkU32 w, ZQBB1Ctx *ctx) {
    return qbr::Entry(kSource, "ZQInitCachePNAFw").notNull(ctx).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        return buildPointNAFw(ctx->P, w, ctx->cacheP, err);
    });
}

ZK_EXPORT int ZQInitCacheP1NAFw(ZkU32 w, ZQBB1Ctx *ctx) {
    return qbr::Entry(kSource, "ZQInitCacheP1NAFw").notNull(ctx).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        return buildPointNAFw(ctx->P1, w, ctx->cacheP1, err);
    });
}

ZK_EXPORT int ZQInitCacheP3NAFw(ZkU32 w, ZQBB1Ctx *ctx) {
    return qbr::Entry(kSource, "ZQInitCacheP3NAFw").notNull(ctx).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        return buildPointNAFw(ctx->P3, w, ctx->cacheP3, err);
    });
}

ZK_EXPORT int ZQInitCachevCombMethod(ZkU32 w, ZQBB1Ctx *ctx) {
    return qbr::Entry(kSource, "ZQInitCachevCombMethod").notNull(ctx).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        freeFieldCache(ctx->cachev);
        if (w >= 31)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        ZQFieldPrecompEntry *table = nullptr;
        const int status =
            ZQFieldElementBuildPrecompTableCombMethodUnitarySexticExtension(ctx->v, w, ctx->rBits, &table);
        if (status != 0)
            return err.pass(status, __LINE__);
        ctx->cachev.combWindow = w;
        ctx->cachev.slidingWindow = 0;
        ctx->cachev.count = (1u << w) - 2;
        ctx->cachev.table = table;
        return 0;
    });
}

ZK_EXPORT int ZQInitCachevSlidingWindow(ZkU32 w, ZQBB1Ctx *ctx) {
    return qbr::Entry(kSource, "ZQInitCachevSlidingWindow").notNull(ctx).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        freeFieldCache(ctx->cachev);
        if (w >= 31)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        ZQFieldPrecompEntry *table = nullptr;
        const int status = ZQFieldElementBuildPrecompTableSlidingWindow(ctx->v, static_cast<int>(w), &table);
        if (status != 0)
            return err.pass(status, __LINE__);
        ctx->cachev.slidingWindow = w;
        ctx->cachev.combWindow = 0;
        ctx->cachev.count = (1u << (w - 1)) - 1;
        ctx->cachev.table = table;
        return 0;
    });
}

ZK_EXPORT int ZQFreeCacheP(ZQBB1Ctx *ctx) {
    if (ctx != nullptr)
        freePointCache(ctx->cacheP);
    return 0;
}
ZK_EXPORT int ZQFreeCacheP1(ZQBB1Ctx *ctx) {
    if (ctx != nullptr)
        freePointCache(ctx->cacheP1);
    return 0;
}
ZK_EXPORT int ZQFreeCacheP3(ZQBB1Ctx *ctx) {
    if (ctx != nullptr)
        freePointCache(ctx->cacheP3);
    return 0;
}
ZK_EXPORT int ZQFreeCacheP1P3(ZQBB1Ctx *ctx) {
    if (ctx != nullptr) {
        freePointCache(ctx->cacheP1);
        freePointCache(ctx->cacheP3);
    }
    return 0;
}
ZK_EXPORT int ZQFreeCachev(ZQBB1Ctx *ctx) {
    if (ctx != nullptr)
        freeFieldCache(ctx->cachev);
    return 0;
}

ZK_EXPORT int ZQBB1CheckPublicValues(const ZQBB1Ctx *ctx) {
    return qbr::Entry(kSource, "ZQBB1CheckPublicValues").notNull(ctx).run([&](ErrorSite &err) {
        err.setContext(ctx->libCtx);
        int status = checkG1(ctx, ctx->P1);
        if (status == 0)
            status = checkG1(ctx, ctx->P3);
        if (status != 0)
            return status == ZK_ERROR_INVALID_INPUT ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
        TempElement t;
        int one = 0;
        int vOne = 0;
        Chain ch;
        ch([&] { return t.make(ctx->v->field); })([&] { return ZQFieldElementPowGen(ctx->v, ctx->r, t); })(
            [&] { return ops(t).isOne(t, &one); })([&] { return ops(ctx->v).isOne(ctx->v, &vOne); });
        if (ch.status != 0)
            return err.pass(ch.status, __LINE__);
        return one != 0 && vOne == 0 ? 0 : err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    });
}

} // extern "C"

namespace qbr::zq {

int bb1PrepareKeyLines(ZQBB1PrivateKeyID *key) {
    const ZQBB1Ctx *ctx = key->ctx;
    MillerLines *l0 = nullptr;
    MillerLines *l1 = nullptr;
    int status = precomputeMillerLines(ctx->pairing, key->K0, &l0);
    if (status == 0)
        status = precomputeMillerLines(ctx->pairing, key->K1, &l1);
    ZQBB1KeyLines *lines = nullptr;
    if (status == 0) {
        lines = static_cast<ZQBB1KeyLines *>(
            allocRecord(ctx, sizeof(ZQBB1KeyLines), "ZQBB1PrepareKeyLines", __LINE__));
        if (lines == nullptr)
            status = ZK_ERROR_MEMORY;
    }
    if (status != 0) {
        destroyMillerLines(&l0);
        destroyMillerLines(&l1);
        return status;
    }
    if (key->lines != nullptr) {
        destroyMillerLines(&key->lines->K0);
        destroyMillerLines(&key->lines->K1);
        qbr::wipeFree(ctx->libCtx->memory, key->lines);
    }
    lines->K0 = l0;
    lines->K1 = l1;
    key->lines = lines;
    return 0;
}

} // namespace qbr::zq
