// xid_bfcore.cpp - Boneh-Franklin common parameters and master secret: the
// records, loading with their checks, identity hashing and extraction.
#include <openssl/crypto.h>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/qytk_progress.h"
#include "qbr-core/crypto/qytk/xcr/xcr_hash.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xec/xec_fixed.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xid/xid_bf.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/crypto/qytk/xid/xid_bfcore";
} // namespace

namespace qbr::qy {

int pointOctets(unsigned char *x, unsigned char *y, std::uint32_t len, const pt1Rec *P) {
    if (P->infinity != 0)
        return ZK_ERROR_INVALID_INPUT;
    int status = qxm_zRawEncode(x, len, P->x->a);
    if (status == 0)
        status = qxm_zRawEncode(y, len, P->y->a);
    return status;
}

int pointsEqualCT(int *equal, const pt1Rec *P, const pt1Rec *Q, std::uint32_t len, bfContext bf) {
    *equal = 0;
    if (P->infinity != 0 || Q->infinity != 0 || !qxm_zIsZero(P->x->b) || !qxm_zIsZero(P->y->b) ||
        !qxm_zIsZero(Q->x->b) || !qxm_zIsZero(Q->y->b))
        return 0;
    qbr::SecureBuffer work(bf->libCtx->memory);
    if (!work.allocate(4 * len, "pointsEqualCT", __LINE__))
        return ZK_ERROR_MEMORY;
    unsigned char *o = work.data();
    int status = pointOctets(o, o + len, len, P);
    if (status == 0)
        status = pointOctets(o + 2 * len, o + 3 * len, len, Q);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL) // a coordinate not below p
        return 0;
    if (status != 0)
        return status;
    *equal = CRYPTO_memcmp(o, o + 2 * len, 2 * len) == 0 ? 1 : 0;
    return 0;
}

int resolveRandom(ZkLibCtx *lib, ZkRandomObject *given, ZkRandomObject **out) {
    ZkRandomObject *chosen = given;
    if (chosen == nullptr && lib != nullptr)
        chosen = static_cast<ZkRandomObject *>(CorxGetLibCtxInfo(lib, infoKey(InfoKey::RandomObject)));
    if (chosen == nullptr)
        return ZK_ERROR_NO_RANDOM_OBJECT;
    if (!isRandomObject(chosen) || !isUsable(chosen))
        return ZK_ERROR_INVALID_RANDOM_OBJ;
    *out = chosen;
    return 0;
}

int checkSubgroup(int *ok, const pt1Rec *P, const ec1Rec *E) { return ec1IsInSubgroup(ok, P, E); }

int loadTableBytes(mul1 T, const pt1Rec *P, const unsigned char *bytes, std::uint32_t len, const ec1Rec *E) {
    if (T->count < 2 || T->xs[1] == nullptr)
        return ZK_ERROR_INVALID_INPUT;
    T->limbsReady = 0;
    T->combReady = 0;
    Temps<2> t(E->ctx->mpCtx); // the double of the entry before
    if (t.status() != 0)
        return t.status();
    for (int i = 0; i < T->count; ++i) {
        const unsigned char *entry = bytes + static_cast<std::size_t>(i) * 2 * len;
        int status = qxm_zRawDecode(T->xs[i], entry, len);
        if (status == 0)
            status = qxm_zRawDecode(T->ys[i], entry + len, len);
        if (status != 0)
            return status;
        if (qxm_zCmp(T->xs[i], E->p) >= 0 || qxm_zCmp(T->ys[i], E->p) >= 0)
            return ZK_ERROR_INVALID_INPUT;
        if (i == 0) {
            if (!qxm_zIsEqual(T->xs[0], P->x->a) || !qxm_zIsEqual(T->ys[0], P->y->a))
                return ZK_ERROR_INVALID_INPUT;
            continue;
        }
        // A point of odd order q > 2 never has y = 0, so every double exists.
        status = ec1fpPointDouble(t[0], t[1], T->xs[i - 1], T->ys[i - 1], E->p, E->ctx);
        if (status == ZK_ERROR_NO_INVERSE)
            return ZK_ERROR_INVALID_INPUT;
        if (status != 0)
            return status;
        if (!qxm_zIsEqual(t[0], T->xs[i]) || !qxm_zIsEqual(t[1], T->ys[i]))
            return ZK_ERROR_INVALID_INPUT;
    }
    mul1FillLimbs(T, E);
    return 0;
}

} // namespace qbr::qy

int commonNew(bfCommonPars **slot, bfContext bf) {
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "commonNew");
    ZkMemoryCtx *memory = bf->libCtx->memory;
    auto *c = static_cast<bfCommonPars *>(qbr::tableAlloc(memory, sizeof(bfCommonPars), 0, "commonNew", __LINE__));
    if (c == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(c, 0, sizeof(bfCommonPars), memory);
    c->bf = bf;
    int status = pt1New(&c->P, bf);
    if (status == 0)
        status = pt1New(&c->Ppub, bf);
    if (status == 0)
        status = pt1New(&c->phiP, bf);
    if (status == 0)
        status = pt1New(&c->phiPpub, bf);
    if (status == 0)
        status = fp2New(bf, &c->g);
    if (status != 0) {
        commonDel(c);
        return err.pass(status, __LINE__);
    }
    *slot = c;
    return 0;
}

void commonDel(bfCommonPars *c) {
    if (c == nullptr)
        return;
    fp2Del(c->g);
    pt1Del(c->P);
    pt1Del(c->Ppub);
    pt1Del(c->phiP);
    pt1Del(c->phiPpub);
    mul1Del(c->table.load(std::memory_order_acquire));
    ec1Del(c->curve);
    qbr::tableFree(c->bf->libCtx->memory, c);
}

int secretNew(bfMasterSecret **out, bfContext bf) {
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "secretNew");
    ZkMemoryCtx *memory = bf->libCtx->memory;
    auto *s = static_cast<bfMasterSecret *>(
        qbr::tableAlloc(memory, sizeof(bfMasterSecret), 0, "secretNew", __LINE__));
    if (s == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(s, 0, sizeof(bfMasterSecret), memory);
    s->bf = bf;
    if (int status = qxm_zNew(bf->mpCtx, &s->s); status != 0) {
        qbr::tableFree(memory, s);
        return err.pass(status, __LINE__);
    }
    *out = s;
    return 0;
}

void secretDel(bfMasterSecret *secret) {
    if (secret == nullptr)
        return;
    qxm_zDel(secret->s); // wiped as it goes back
    qbr::tableFree(secret->bf->libCtx->memory, secret);
}

int xidBFcoreLoadPlainEC(bfCommonPars *common, const qxm_zRec *q, const qxm_zRec *h) {
    bfContext bf = common->bf;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBFcoreLoadPlainEC");
    ec1 curve = nullptr;
    if (int status = ec1New(&curve, q, h, bf); status != 0)
        return err.pass(status, __LINE__);
    // The table of P comes with P (xidBFcoreLoadCommonParams).
    mul1Del(common->table.exchange(nullptr, std::memory_order_acq_rel));
    ec1Del(common->curve);
    common->curve = curve;
    common->p = curve->p;
    common->q = curve->q;
    common->loaded = 0;
    common->hasG = 0;
    return 0;
}

int xidBFcoreLoadCommonParams(bfCommonPars *common, const pt1Rec *P, const pt1Rec *Ppub, int count,
                              const unsigned char *table, std::uint32_t tableLength, int sanity,
                              ZkSurrenderCtx *progress, int code, int *counter) {
    bfContext bf = common->bf;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBFcoreLoadCommonParams");
    qbr::qy::Progress steps(progress, code, counter);
    const ec1Rec *E = common->curve;
    if (E == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    int ok = 0;
    if (int status = qbr::qy::checkSubgroup(&ok, P, E); status != 0)
        return err.pass(status, __LINE__);
    if (ok == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (int status = qbr::qy::checkSubgroup(&ok, Ppub, E); status != 0)
        return err.pass(status, __LINE__);
    if (ok == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    common->loaded = 0;
    common->hasG = 0;
    // The table of the previous P (if any) goes; a new one is read from the
    // bytes given, else built on first use (xidBFcoreTable).
    mul1Del(common->table.exchange(nullptr, std::memory_order_acq_rel));
    int status = pt1Set(common->P, P);
    if (status == 0)
        status = pt1Set(common->Ppub, Ppub);
    if (status != 0)
        return err.pass(status, __LINE__);
    const std::uint32_t len = qxm_zSizeInBase(E->p, 256);
    const int wanted = static_cast<int>(qxm_zSizeInBase(E->p, 2)) + 1;
    const bool fromBytes = table != nullptr && count == wanted &&
                           tableLength == static_cast<std::uint64_t>(count) * 2 * len;
    if (fromBytes) {
        mul1 read = nullptr;
        status = mul1New(&read, E, bf);
        if (status == 0)
            status = qbr::qy::loadTableBytes(read, P, table, len, E);
        if (status == 0)
            common->table.store(read, std::memory_order_release);
        else
            mul1Del(read);
    }
    if (status == 0)
        status = ec1Distort(common->phiP, P, E);
    if (status == 0)
        status = ec1Distort(common->phiPpub, Ppub, E);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (sanity != 0 && !fromBytes) {
        qbr::ErrorSite check(bf->libCtx, nullptr, kSource, "xidBFcoreSanityCheckCursive");
        qbr::qy::Fp2Temps<2> t(bf);
        if (t.status() != 0)
            return err.pass(check.pass(t.status(), __LINE__), __LINE__);
        status = ec1TatePairing(t[0], P, common->phiPpub, E, progress, code, steps.counter());
        if (status == 0)
            status = ec1TatePairing(t[1], Ppub, common->phiP, E, progress, code, steps.counter());
        if (status != 0)
            return err.pass(check.pass(status, __LINE__), __LINE__);
        if (!fp2IsEqual(t[0], t[1]))
            return err.pass(check.raise(ZK_ERROR_INVALID_INPUT, __LINE__), __LINE__);
        if ((status = fp2Set(common->g, t[0])) != 0)
            return err.pass(status, __LINE__);
        common->hasG = 1;
    }
    common->loaded = 1;
    return 0;
}

int xidBFcoreLoadCommonParamsSmall(bfCommonPars *common, const pt1Rec *P, const pt1Rec *Ppub) {
    bfContext bf = common->bf;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBFcoreLoadCommonParamsSmall");
    const ec1Rec *E = common->curve;
    if (E == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    for (const pt1Rec *point : {P, Ppub}) {
        int ok = 0;
        if (int status = qbr::qy::checkSubgroup(&ok, point, E); status != 0)
            return err.pass(status, __LINE__);
        if (ok == 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    common->loaded = 0;
    common->hasG = 0;
    // The small table only copies P: it is made here, not on first use.
    mul1 small = nullptr;
    if (int status = mul1NewSmall(&small, E, bf); status != 0)
        return err.pass(status, __LINE__);
    mul1Del(common->table.exchange(small, std::memory_order_acq_rel));
    int status = pt1Set(common->P, P);
    if (status == 0)
        status = pt1Set(common->Ppub, Ppub);
    if (status == 0)
        status = ec1PointMulPreprocessSmall(small, P, E);
    if (status == 0)
        status = ec1Distort(common->phiP, P, E);
    if (status == 0)
        status = ec1Distort(common->phiPpub, Ppub, E);
    if (status != 0)
        return err.pass(status, __LINE__);
    common->loaded = 1;
    return 0;
}

int xidBFcoreTable(const mul1Rec **table, const bfCommonPars *common) {
    *table = common->table.load(std::memory_order_acquire);
    if (*table != nullptr)
        return 0;
    bfContext bf = common->bf;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBFcoreTable");
    const ec1Rec *E = common->curve;
    if (E == nullptr || common->loaded == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    mul1 made = nullptr;
    if (int status = mul1New(&made, E, bf); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ec1PointMulPreprocess(made, common->P, E); status != 0) {
        mul1Del(made);
        return err.pass(status, __LINE__);
    }
    // Published once, complete: the first thread to finish stores its
    // table, a later one frees its own (equal) copy and takes the stored one.
    mul1Rec *expected = nullptr;
    if (common->table.compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
        *table = made;
        return 0;
    }
    mul1Del(made);
    *table = expected;
    return 0;
}

int xidBFcoreLoadMasterSecret(bfMasterSecret *secret, bfCommonPars *common, const qxm_zRec *s, int thorough,
                              ZkSurrenderCtx *progress, int code, int *counter) {
    bfContext bf = common->bf;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBFcoreLoadMasterSecret");
    qbr::qy::Progress steps(progress, code, counter);
    const ec1Rec *E = common->curve;
    if (E == nullptr || common->loaded == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // s in [2, q): 0 and 1 make Ppub public knowledge of P.
    if (qxm_zCmpUI(s, 1) <= 0 || qxm_zCmp(s, E->q) >= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const std::uint32_t len = qxm_zSizeInBase(E->p, 256);
    const mul1Rec *table = nullptr;
    if (int status = xidBFcoreTable(&table, common); status != 0)
        return err.pass(status, __LINE__);
    qbr::qy::PointTemps<1> T(bf);
    if (T.status() != 0)
        return err.pass(T.status(), __LINE__);
    int status = ec1PointMulPostprocessSecret(T[0], s, table, E, progress, code, steps.counter());
    int equal = 0;
    if (status == 0)
        status = qbr::qy::pointsEqualCT(&equal, T[0], common->Ppub, len, bf);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (equal == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (thorough != 0) {
        qbr::ErrorSite check(bf->libCtx, nullptr, kSource, "xidBFcoreSanityCheckThorough");
        if (common->hasG == 0)
            return err.pass(check.raise(ZK_ERROR_INVALID_INPUT, __LINE__), __LINE__);
        qbr::qy::Fp2Temps<1> t(bf);
        if (t.status() != 0)
            return err.pass(t.status(), __LINE__);
        status = ec1TatePairing(t[0], common->P, common->phiP, E, progress, code, steps.counter());
        if (status == 0)
            status = fp2PowSecret(t[0], t[0], s, E, progress, code, steps.counter());
        if (status != 0)
            return err.pass(check.pass(status, __LINE__), __LINE__);
        if (!fp2IsEqual(t[0], common->g))
            return err.pass(check.raise(ZK_ERROR_INVALID_INPUT, __LINE__), __LINE__);
    }
    if ((status = qxm_zSet(secret->s, s)) != 0)
        return err.pass(status, __LINE__);
    secret->common = common;
    secret->loaded = 1;
    return 0;
}

int xidBFcoreGetPubl(pt1 Q, const unsigned char *identity, std::uint32_t length, const bfCommonPars *common) {
    bfContext bf = common->bf;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBFcoreGetPubl");
    const ec1Rec *E = common->curve;
    if (E == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    ZkAlgorithmObject *sha1 = nullptr;
    if (int status = ZkCreateAlgorithmObject(bf->libCtx, ZkAlgorithmImplSHA1, nullptr, &sha1); status != 0)
        return err.pass(status, __LINE__);
    struct Guard {
        ZkAlgorithmObject *&o;
        ~Guard() { ZkDestroyAlgorithmObject(&o); }
    } guard{sha1};
    qbr::qy::Temps<1> y(bf->mpCtx);
    if (y.status() != 0)
        return err.pass(y.status(), __LINE__);
    int status = xcrHashToRangeObject(y[0], identity, length, E->q, sha1, bf);
    if (status == 0)
        status = ec1MapToPoint(Q, y[0], E);
    if (status != 0)
        return err.pass(status, __LINE__);
    int special = 0;
    if ((status = ec1IsPointSpecial(&special, Q, E)) != 0)
        return err.pass(status, __LINE__);
    if (special == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    return 0;
}

int xidBFcoreExtract(pt1 S, const pt1Rec *Q, const bfMasterSecret *secret) {
    bfContext bf = secret->bf;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBFcoreExtract");
    const bfCommonPars *common = secret->common;
    if (common == nullptr || common->curve == nullptr || secret->loaded == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const ec1Rec *E = common->curve;
    int special = 0;
    if (int status = ec1IsPointSpecial(&special, Q, E); status != 0)
        return err.pass(status, __LINE__);
    if (special == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (int status = ec1PointMulFpSecret(S, secret->s, Q, E); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ec1IsPointSpecial(&special, S, E); status != 0)
        return err.pass(status, __LINE__);
    if (special == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    return 0;
}
