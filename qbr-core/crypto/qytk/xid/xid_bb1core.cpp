// xid_bb1core.cpp - BB1 common parameters and master secret: records,
// loading with their checks, identity hashing and extraction.
#include <openssl/crypto.h>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/qytk/qytk_progress.h"
#include "qbr-core/crypto/qytk/xbn/xbn_fp.h"
#include "qbr-core/crypto/qytk/xbn/xbn_z.h"
#include "qbr-core/crypto/qytk/xcr/xcr_hash.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xec/xec_fixed.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xid/xid_bb1.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/crypto/qytk/xid/xid_bb1core";

// A scalar in [2, q) drawn until it is neither 0 nor 1.
int drawScalar(qxm_z k, const qxm_zRec *q, ZkRandomObject *random) {
    // With k = 0 extraction would give D1 = O and D0 = [alpha*beta]P with nothing mixed in, so 0
    // and 1 are thrown away and the draw repeats. A failing draw leaves the loop at once with its
    // status.
    do {
        if (int status = zRandomRange(k, q, random); status != 0)
            return status;
    } while (qxm_zCmpUI(k, 1) <= 0);
    return 0;
}
} // namespace

// Builds an empty record tied to ctx: the points and v exist but hold no parameters, loaded is 0
// and the table pointers are NULL until xidBB1coreLoadCommonParams fills them. *slot is written
// only on success; a half-built record goes to bb1commonDel.
int bb1commonNew(bb1CommonPars **slot, bb1Context ctx) {
    bfContext bf = ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "bb1commonNew");
    ZkMemoryCtx *memory = bf->libCtx->memory;
    auto *c = static_cast<bb1CommonPars *>(qbr::tableAlloc(memory, sizeof(bb1CommonPars), 0, "bb1commonNew",
                                                           __LINE__));
    if (c == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // After a failure at one of the steps below, bb1commonDel then finds NULL, not stray bytes, in
    // the members that were not created yet.
    memory->Memset(c, 0, sizeof(bb1CommonPars), memory);
    // Must come before the first step that can fail, because bb1commonDel finds the allocator
    // through c->ctx.
    c->ctx = ctx;
    int status = pt1New(&c->P, bf);
    if (status == 0)
        status = pt1New(&c->P1, bf);
    if (status == 0)
        status = pt1New(&c->P2, bf);
    if (status == 0)
        status = pt1New(&c->P3, bf);
    if (status == 0)
        status = fp2New(bf, &c->v);
    if (status != 0) {
        bb1commonDel(c);
        return err.pass(status, __LINE__);
    }
    *slot = c;
    return 0;
}

// Frees the points, v and the tables of P1 and P3, which belong to this record. The curve, p, q
// and tableP are borrowed from the BF parameters of the inner context and are left alone.
void bb1commonDel(bb1CommonPars *c) {
    if (c == nullptr)
        return;
    pt1Del(c->P);
    pt1Del(c->P1);
    pt1Del(c->P2);
    pt1Del(c->P3);
    fp2Del(c->v);
    mul1Del(c->tableP1);
    mul1Del(c->tableP3);
    qbr::tableFree(c->ctx->inner->libCtx->memory, c);
}

// Creates the three scalars without values; the record counts as unloaded until
// xidBB1coreLoadMasterSecret succeeds. Zeroing and setting ctx come first for the same reasons as
// in bb1commonNew, since bb1secretDel cleans up a partial record.
int bb1secretNew(bb1MasterSecret **out, bb1Context ctx) {
    bfContext bf = ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "bb1secretNew");
    ZkMemoryCtx *memory = bf->libCtx->memory;
    auto *s = static_cast<bb1MasterSecret *>(qbr::tableAlloc(memory, sizeof(bb1MasterSecret), 0, "bb1secretNew",
                                                             __LINE__));
    if (s == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(s, 0, sizeof(bb1MasterSecret), memory);
    s->ctx = ctx;
    int status = qxm_zNew(bf->mpCtx, &s->alpha);
    if (status == 0)
        status = qxm_zNew(bf->mpCtx, &s->beta);
    if (status == 0)
        status = qxm_zNew(bf->mpCtx, &s->gamma);
    if (status != 0) {
        bb1secretDel(s);
        return err.pass(status, __LINE__);
    }
    *out = s;
    return 0;
}

// The common parameters are only borrowed by the secret and are not freed here. The context must
// still exist, since the allocator is reached through it.
void bb1secretDel(bb1MasterSecret *secret) {
    if (secret == nullptr)
        return;
    qxm_zDel(secret->alpha); // wiped as they go back
    qxm_zDel(secret->beta);
    qxm_zDel(secret->gamma);
    qbr::tableFree(secret->ctx->inner->libCtx->memory, secret);
}

// Decodes v as two halves of equal width, a first and then b, and accepts it only as an element of
// order q. The curve of the inner BF parameters must be loaded, as p and q come from it.
int bb1LoadV(fp2 v, const unsigned char *bytes, std::uint32_t length, bb1Context ctx) {
    bfContext bf = ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "bb1LoadV");
    const ec1Rec *E = bf->common != nullptr ? bf->common->curve : nullptr;
    if (E == nullptr || bytes == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // An odd length cannot be split into two coordinates, and below 2 a half would be empty. A
    // length of 128 gives two halves of 64 bytes.
    if (length < 2 || length % 2 != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const std::uint32_t half = length / 2;
    qbr::qy::Fp2Temps<2> t(bf);
    if (t.status() != 0)
        return err.pass(t.status(), __LINE__);
    int status = qxm_zRawDecode(t[0]->a, bytes, half);
    if (status == 0)
        status = qxm_zRawDecode(t[0]->b, bytes + half, half);
    if (status != 0)
        return err.pass(status, __LINE__);
    // Both coordinates must be reduced: a value and the same value plus p would otherwise be two
    // encodings of one element.
    if (qxm_zCmp(t[0]->a, E->p) >= 0 || qxm_zCmp(t[0]->b, E->p) >= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // A pairing value lies in the subgroup of order q and is not 1.
    if ((status = fp2Set1(t[1])) != 0)
        return err.pass(status, __LINE__);
    // The power test below would let 1 through, since 1^q = 1, so it has to be refused on its own.
    if (fp2IsEqual(t[0], t[1]))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // t[1] is reused for t[0]^q, which must be 1, that is a = 1 and b = 0. An all-zero input fails
    // here, because 0^q is 0.
    if ((status = fp2Pow(t[1], t[0], E->q, E->p, nullptr, 0, nullptr)) != 0)
        return err.pass(status, __LINE__);
    if (!qxm_zIsZero(t[1]->b) || qxm_zCmpUI(t[1]->a, 1) != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // v is written only after all the checks, so a refused encoding leaves the old value in place.
    return err.pass(fp2Set(v, t[0]), __LINE__);
}

// Loads the public points on top of BF parameters that are already loaded in the same context,
// then obtains v and the tables of P1 and P3. The points are checked before any is copied, and v
// is settled before the costlier tables are built.
int xidBB1coreLoadCommonParams(bb1CommonPars *common, const pt1Rec *P1, const pt1Rec *P2, const pt1Rec *P3,
                               const unsigned char *v, std::uint32_t vLength, int sanity, int count,
                               const unsigned char *table1, const unsigned char *table3, std::uint32_t tableLength,
                               int small, ZkSurrenderCtx *progress, int code, int *counter) {
    bb1Context ctx = common->ctx;
    bfContext bf = ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBB1coreLoadCommonParams");
    qbr::qy::Progress steps(progress, code, counter);
    const bfCommonPars *inner = bf->common;
    if (inner == nullptr || inner->curve == nullptr || inner->loaded == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const ec1Rec *E = inner->curve;
    // Cleared before anything changes and set again only at the very end, so a load that fails
    // halfway leaves a record that encryption, decryption and the master secret's load refuse.
    common->loaded = 0;
    for (const pt1Rec *point : {P1, P2, P3}) {
        int ok = 0;
        if (int status = qbr::qy::checkSubgroup(&ok, point, E); status != 0)
            return err.pass(status, __LINE__);
        // A non-zero status means the check could not be carried out; ok = 0 means it ran and the
        // point is unfit.
        if (ok == 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    // BB1 borrows the table of P and builds its tables of P1 and P3 at
    // load as well: the table of P is built now when it was not read.
    const mul1Rec *tableP = nullptr;
    // The table stays owned by the BF parameters, so it lasts only until their next load or
    // deletion. After reloading them, these parameters must be loaded again too.
    if (int status = xidBFcoreTable(&tableP, inner); status != 0)
        return err.pass(status, __LINE__);
    common->curve = E;
    common->p = E->p;
    common->q = E->q;
    common->tableP = tableP;
    int status = pt1Set(common->P, inner->P);
    if (status == 0)
        status = pt1Set(common->P1, P1);
    if (status == 0)
        status = pt1Set(common->P2, P2);
    if (status == 0)
        status = pt1Set(common->P3, P3);
    if (status != 0)
        return err.pass(status, __LINE__);
    // A supplied v is checked for its order only, unless sanity asks for the pairing to be
    // recomputed and compared. Without bytes v is computed from P1 and P2, so sanity has nothing
    // to add in that branch.
    if (v != nullptr && vLength != 0) {
        if ((status = bb1LoadV(common->v, v, vLength, ctx)) != 0)
            return err.pass(status, __LINE__);
        if (sanity != 0) {
            qbr::qy::Fp2Temps<1> t(bf);
            if (t.status() != 0)
                return err.pass(t.status(), __LINE__);
            if ((status = ec1TatePairingModified(t[0], P1, P2, E, progress, code, steps.counter())) != 0)
                return err.pass(status, __LINE__);
            if (!fp2IsEqual(t[0], common->v))
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        }
    } else if ((status = ec1TatePairingModified(common->v, P1, P2, E, progress, code, steps.counter())) != 0) {
        return err.pass(status, __LINE__);
    }
    // Tables of an earlier load go first. The pointers are reset at once, so that a failure before
    // the new ones are made does not leave bb1commonDel with freed tables.
    mul1Del(common->tableP1);
    mul1Del(common->tableP3);
    common->tableP1 = nullptr;
    common->tableP3 = nullptr;
    // The small form ignores any table bytes that were passed and returns early with its own
    // loaded mark.
    if (small != 0) {
        status = mul1NewSmall(&common->tableP1, E, bf);
        if (status == 0)
            status = mul1NewSmall(&common->tableP3, E, bf);
        if (status == 0)
            status = ec1PointMulPreprocessSmall(common->tableP1, P1, E);
        if (status == 0)
            status = ec1PointMulPreprocessSmall(common->tableP3, P3, E);
        if (status != 0)
            return err.pass(status, __LINE__);
        common->loaded = 1;
        return 0;
    }
    status = mul1New(&common->tableP1, E, bf);
    if (status == 0)
        status = mul1New(&common->tableP3, E, bf);
    if (status != 0)
        return err.pass(status, __LINE__);
    const std::uint32_t len = qxm_zSizeInBase(E->p, 256);
    const int wanted = static_cast<int>(qxm_zSizeInBase(E->p, 2)) + 1;
    // Both tables share one count and one length, so each must have tableLength bytes. For a
    // 512-bit p, len is 64 and wanted is 513, giving 513 * 2 * 64 = 65664 bytes. A missing table
    // or a size that does not match is no error: both tables are then computed. The product is
    // taken in 64 bits so it cannot wrap.
    if (table1 != nullptr && table3 != nullptr && count == wanted &&
        tableLength == static_cast<std::uint64_t>(count) * 2 * len) {
        // Once the sizes match, a table that does not stand for its point fails the load; there is
        // no fallback to computing it.
        status = qbr::qy::loadTableBytes(common->tableP1, P1, table1, len, E);
        if (status == 0)
            status = qbr::qy::loadTableBytes(common->tableP3, P3, table3, len, E);
    } else {
        status = ec1PointMulPreprocess(common->tableP1, P1, E);
        if (status == 0)
            status = ec1PointMulPreprocess(common->tableP3, P3, E);
    }
    if (status != 0)
        return err.pass(status, __LINE__);
    common->loaded = 1;
    return 0;
}

// Stores the three master scalars, on request after proving that they belong to the loaded common
// parameters. The checks use common's tables, its points and v, so common must be fully loaded
// first.
int xidBB1coreLoadMasterSecret(bb1MasterSecret *secret, bb1CommonPars *common, const qxm_zRec *alpha,
                               const qxm_zRec *beta, const qxm_zRec *gamma, int check, ZkSurrenderCtx *progress,
                               int code, int *counter) {
    bfContext bf = common->ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBB1coreLoadMasterSecret");
    qbr::qy::Progress steps(progress, code, counter);
    const ec1Rec *E = common->curve;
    if (E == nullptr || common->loaded == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    secret->loaded = 0;
    // With check equal to 0 the scalars are copied as they come, without even the range test.
    if (check != 0) {
        for (const qxm_zRec *k : {alpha, beta, gamma}) {
            // Each scalar must lie in [1, q - 1].
            if (qxm_zSgn(k) <= 0 || qxm_zCmp(k, E->q) >= 0)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        }
        const std::uint32_t len = qxm_zSizeInBase(E->p, 256);
        qbr::qy::PointTemps<2> T(bf);
        if (T.status() != 0)
            return err.pass(T.status(), __LINE__);
        struct Pair {
            const qxm_zRec *k;
            const mul1Rec *table;
            const pt1Rec *want;
        };
        // The public points are multiples of the same P, so one table serves all three products.
        const Pair pairs[] = {{alpha, common->tableP, common->P1},
                              {beta, common->tableP, common->P2},
                              {gamma, common->tableP, common->P3}};
        for (const Pair &pair : pairs) {
            int equal = 0;
            int status = ec1PointMulPostprocessSecret(T[0], pair.k, pair.table, E, progress, code, steps.counter());
            if (status == 0)
                status = qbr::qy::pointsEqualCT(&equal, T[0], pair.want, len, bf);
            if (status == ZK_ERROR_INVALID_INPUT)
                return err.raise(status, __LINE__);
            if (status != 0)
                return err.pass(status, __LINE__);
            if (equal == 0)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        }
        // [gamma]P1 = [alpha]P3 and v = e(P1, phi(P2)).
        int equal = 0;
        // Both sides are [alpha*gamma]P: with alpha = 2 and gamma = 5, [5](2P) and [2](5P) are
        // both 10P. The points themselves have passed by now, so what this adds is a test of the
        // tables of P1 and P3.
        int status = ec1PointMulPostprocessSecret(T[0], gamma, common->tableP1, E, progress, code, steps.counter());
        if (status == 0)
            status = ec1PointMulPostprocessSecret(T[1], alpha, common->tableP3, E, progress, code, steps.counter());
        if (status == 0)
            status = qbr::qy::pointsEqualCT(&equal, T[0], T[1], len, bf);
        if (status != 0)
            return err.pass(status, __LINE__);
        if (equal == 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        qbr::qy::Fp2Temps<1> t(bf);
        if (t.status() != 0)
            return err.pass(t.status(), __LINE__);
        // This matters most when v was read from bytes without sanity, since only its order was
        // checked then.
        if ((status = ec1TatePairingModified(t[0], common->P1, common->P2, E, progress, code, steps.counter())) != 0)
            return err.pass(status, __LINE__);
        if (!fp2IsEqual(t[0], common->v))
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    int status = qxm_zSet(secret->alpha, alpha);
    if (status == 0)
        status = qxm_zSet(secret->beta, beta);
    if (status == 0)
        status = qxm_zSet(secret->gamma, gamma);
    if (status != 0)
        return err.pass(status, __LINE__);
    // The pointer is borrowed, so common must outlive the secret.
    secret->common = common;
    secret->loaded = 1;
    return 0;
}

// Maps an identity string to the scalar h that extraction and encryption take. Both sides must use
// the same digest, or their h will differ and the key will not open the message. Only q is needed,
// so the curve is tested and not the loaded mark.
int xidBB1coreGetPubl(qxm_z h, const unsigned char *identity, std::uint32_t length, const bb1CommonPars *common,
                      ZkAlgorithmObject *digest) {
    bfContext bf = common->ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBB1coreGetPubl");
    if (common->curve == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    return err.pass(xcrHashToRangeObject(h, identity, length, common->q, digest, bf), __LINE__);
}

// Computes D0 = [r(h*alpha + gamma) + alpha*beta]P and D1 = [r]P for a fresh r, so repeated calls
// for one identity normally give different keys. With q = 101, h = 3, alpha = 4, beta = 6, gamma =
// 5 and r = 2: 12, then 17, then 34, plus 24 makes 58, so D0 = 58P and D1 = 2P.
int xidBB1coreExtract(pt1 D0, pt1 D1, const qxm_zRec *h, const bb1MasterSecret *secret, ZkRandomObject *random,
                      ZkSurrenderCtx *progress, int code, int *counter) {
    bfContext bf = secret->ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBB1coreExtract");
    qbr::qy::Progress steps(progress, code, counter);
    const bb1CommonPars *common = secret->common;
    if (common == nullptr || common->curve == nullptr || secret->loaded == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const ec1Rec *E = common->curve;
    const qxm_zRec *q = E->q;
    qbr::qy::Temps<2> t(bf->mpCtx); // r, t then y
    if (t.status() != 0)
        return err.pass(t.status(), __LINE__);
    int status = drawScalar(t[0], q, random);
    if (status == 0)
        status = fpMul(t[1], h, secret->alpha, q);
    if (status == 0)
        status = fpAdd(t[1], t[1], secret->gamma, q);
    if (status == 0)
        status = fpMul(t[1], t[1], t[0], q);
    if (status != 0)
        return err.pass(status, __LINE__);
    {
        // The product alpha*beta is kept in a temporary of its own that ends with this block,
        // before the long multiplications start.
        qbr::qy::Temps<1> ab(bf->mpCtx);
        if (ab.status() != 0)
            return err.pass(ab.status(), __LINE__);
        status = fpMul(ab[0], secret->alpha, secret->beta, q);
        if (status == 0)
            status = fpAdd(t[1], t[1], ab[0], q);
        if (status != 0)
            return err.pass(status, __LINE__);
    }
    // D0 is already written if the second product fails, so the pair may be used only when the
    // status is 0.
    status = ec1PointMulPostprocessSecret(D0, t[1], common->tableP, E, progress, code, steps.counter());
    if (status == 0)
        status = ec1PointMulPostprocessSecret(D1, t[0], common->tableP, E, progress, code, steps.counter());
    return err.pass(status, __LINE__);
}
