// bench_ibe_derive.cpp - IBE private-key derivation from master secrets
// (ZkDeriveIBEKeyData) for BF 512/160 and 1024/160, BB1 512/160 and
// 1024/160 and BBX at its four sizes, BB1 also into a key object and the
// same key's points set from outside, each next to one pairing of the same
// set in the same run: the Tate pairing e(P, phi(Ppub)) for BF and BB1, the
// optimal ate pairing e(P1, Q) for BBX.  Sets are generated once per run.
#include <benchmark/benchmark.h>

#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xbn/xbn_qxmath.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bb1.h"
#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "qbr-core/crypto/zqtk/ecc/zq_pairing.h"
#include "qbr-core/crypto/zqtk/fields/zq_field.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_ibe_derive.h"
#include "ibe_bench_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The argument is nearly always the call that does the work, so the macro has to evaluate it in
// every build. It is defined after the includes, so no header sees it; being a macro, it ignores
// the namespace and holds to the end of the file.
#define check(ok) QBR_BENCH_CHECK(ok)

// A non-owning view: the item holds the vector's own pointer and size, so the vector must outlive
// every use of it and must not be resized meanwhile. The non-const reference keeps temporaries
// from being passed.
ZkItem item(Bytes &b) { return ZkItem{b.data(), static_cast<ZkU32>(b.size())}; }

// A library context with an IBE cache (as a key server keeps one) and a
// random object.
struct Common {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    // Created empty by open(); the setup function of each scheme then loads the public parameters
    // and after them the master secret, both of which derive() works from.
    ZkParameterObject *master = nullptr;
    Bytes id = {'a', 'l', 'i', 'c', 'e', '@', 'x', '.', 'o', 'r', 'g'};
    // Scratch output shared by all derive() calls on a setup; each call overwrites the last
    // result, so the timed loops allocate nothing here.
    Bytes out = Bytes(2048);
    // Has to run before anything else in a setup, because the scheme contexts and the parameter
    // object are all built from ctx and mp.
    void open() {
        qbr::bench::openIbeContext(&ctx, &mp);
        check(ZkCreateRandomObject(ctx, qbr::bench::randBytesRandomImpl, nullptr, &random) == 0);
        check(ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, mp, &master) == 0);
    }
    // Derives the key of the fixed id into out. info is the scheme's extra input: null for BF and
    // BB1, the digest table for BBX. The length written is not kept, since only the time matters.
    void derive(ZkIBEKeyDeriveImpl impl, void *info) {
        ZkU32 length = 0;
        check(ZkDeriveIBEKeyData(impl, info, master, random, id.data(), static_cast<ZkU32>(id.size()), out.data(),
                                 static_cast<ZkU32>(out.size()), &length) == 0);
    }
};

// ---------------------------------------------------------------------------
// BF.

struct BfSetup : Common {
    bfContext server = nullptr;
};

// Builds the set on first use and returns the same one afterwards, so a benchmark that is entered
// several times pays for generation once and outside its timed loop. 512 takes slot 0 and any
// other value slot 1, so a third size would need its own slot. Sets stay alive until the process
// ends.
BfSetup &bf(int bits) {
    static BfSetup *sets[2] = {nullptr, nullptr};
    BfSetup *&slot = sets[bits == 512 ? 0 : 1];
    if (slot != nullptr)
        return *slot;
    auto *s = new BfSetup;
    s->open();
    check(bfNew(s->ctx, s->mp, &s->server) == 0);
    check(bfRandomSetup(s->server, s->random, nullptr, 0, nullptr, bits, 160) == 0);
    ZkBFType1IBEParamsInfo *info = nullptr;
    check(CorxBuildIBEParamsFromBfCtx(s->ctx, s->server, &info) == 0);
    check(ZkSetParameterParam(s->master, ZkParameterParamBFParamsNoCheck, info) == 0);
    // The info is released straight after the set call, so from here on the parameters are reached
    // through the master object only.
    CorxDemolishIBEParams(s->ctx, info);
    Bytes secret(s->server->pBytes);
    std::uint32_t length = 0;
    check(bfRawDumpSecret(secret.data(), static_cast<std::uint32_t>(secret.size()), &length, s->server) == 0);
    ZkItem secretItem = item(secret);
    check(ZkSetParameterParam(s->master, ZkParameterParamBFType1IBEMasterSecret, &secretItem) == 0);
    // The slot is filled last, once parameters and secret are both loaded, so a filled slot means
    // a complete set.
    slot = s;
    return *s;
}

void BM_BF_Tate_Pairing(benchmark::State &state) { qbr::bench::tatePairingLoop(state, bf(static_cast<int>(state.range(0))).server); }
BENCHMARK(BM_BF_Tate_Pairing)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_BF_DeriveKeyData(benchmark::State &state) {
    BfSetup &s = bf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        s.derive(ZkIBEKeyDeriveImplBfType1, nullptr);
}
BENCHMARK(BM_BF_DeriveKeyData)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// BB1.

struct BbSetup : Common {
    bb1Context server = nullptr;
};

// Same caching as bf(), but with two contexts: server generates the curve and the secrets and is
// kept for the pairing benchmark, while loaded is a temporary context that receives the exported
// parameters and supplies the public info.
BbSetup &bb(int bits) {
    static BbSetup *sets[2] = {nullptr, nullptr};
    BbSetup *&slot = sets[bits == 512 ? 0 : 1];
    if (slot != nullptr)
        return *slot;
    auto *s = new BbSetup;
    s->open();
    check(bb1New(s->ctx, s->mp, &s->server) == 0);
    check(xidBB1corePickEC(s->server->common, bits, 160, nullptr, 0, nullptr, s->random) == 0);
    check(xidBB1corePickParams(s->server->common, s->server->master, s->random, nullptr, 0, nullptr) == 0);
    bb1Pars pars = nullptr;
    check(bb1ParsNew(s->server, &pars) == 0);
    unsigned char *v = nullptr;
    std::uint32_t vLength = 0;
    check(bb1ContextExportToQyPars(pars, &v, &vLength, s->server, s->ctx) == 0);
    // The export allocates v through the library context's memory object, so it goes back through
    // the same object; its content is not used here.
    s->ctx->memory->Free(v, s->ctx->memory);
    bb1Context loaded = nullptr;
    check(bb1New(s->ctx, s->mp, &loaded) == 0);
    check(bb1ContextImportFromQyPars(loaded, pars, 1, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0,
                                     nullptr) == 0);
    bb1ParsDel(pars);
    ZkBBType1IBEParamsInfo *info = nullptr;
    check(CorxBuildIBEParamsFromBbCtx(s->ctx, loaded, &info) == 0);
    check(ZkSetParameterParam(s->master, ZkParameterParamBBParamsNoCheck, info) == 0);
    CorxDemolishBBIBEParams(s->ctx, info);
    // Copied out before loaded is deleted, because the three secret buffers below are sized from
    // it.
    const std::uint32_t lq = loaded->qBytesPlusOne;
    bb1Del(loaded);
    Bytes alpha(lq), beta(lq), gamma(lq);
    // The secrets come from server, which generated them; loaded was filled from the exported
    // parameters. Each is encoded into a buffer of exactly lq bytes, so the three items have equal
    // length.
    check(qxm_zRawEncode(alpha.data(), lq, s->server->master->alpha) == 0);
    check(qxm_zRawEncode(beta.data(), lq, s->server->master->beta) == 0);
    check(qxm_zRawEncode(gamma.data(), lq, s->server->master->gamma) == 0);
    ZkBBMasterSecretInfo secret{item(alpha), item(beta), item(gamma)};
    check(ZkSetParameterParam(s->master, ZkParameterParamBBType1IBEMasterSecret, &secret) == 0);
    slot = s;
    return *s;
}

// Passes the context nested in the BB1 one, so that BB1 and BF are measured by the same pairing
// loop.
void BM_BB_Tate_Pairing(benchmark::State &state) { qbr::bench::tatePairingLoop(state, bb(static_cast<int>(state.range(0))).server->inner); }
BENCHMARK(BM_BB_Tate_Pairing)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_BB_DeriveKeyData(benchmark::State &state) {
    BbSetup &s = bb(static_cast<int>(state.range(0)));
    for (auto _ : state)
        s.derive(ZkIBEKeyDeriveImplBbType1, nullptr);
}
BENCHMARK(BM_BB_DeriveKeyData)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// ZkDeriveIBEKey into a new key object: the derivation, the parameter copy
// the key keeps and the key set.
void BM_BB_DeriveKey(benchmark::State &state) {
    BbSetup &s = bb(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new key object is needed in each pass, so its creation and destruction are part of the
        // measured time, unlike in BM_BB_DeriveKeyData.
        ZkKeyObject *key = nullptr;
        check(ZkCreateKeyObject(s.ctx, ZkKeyImplMpCtx, s.mp, &key) == 0);
        check(ZkDeriveIBEKey(ZkIBEKeyDeriveImplBbType1, nullptr, s.master, s.random, s.id.data(),
                             static_cast<ZkU32>(s.id.size()), key) == 0);
        ZkDestroyKeyObject(&key);
    }
}
BENCHMARK(BM_BB_DeriveKey)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The same points set from outside (ZkSetKeyParam, every check of a BB
// private point: on the curve, below p, of order q) into a new key object.
void BM_BB_SetPrivateKey(benchmark::State &state) {
    BbSetup &s = bb(static_cast<int>(state.range(0)));
    ZkKeyObject *derived = nullptr;
    check(ZkCreateKeyObject(s.ctx, ZkKeyImplMpCtx, s.mp, &derived) == 0);
    check(ZkDeriveIBEKey(ZkIBEKeyDeriveImplBbType1, nullptr, s.master, s.random, s.id.data(),
                         static_cast<ZkU32>(s.id.size()), derived) == 0);
    void *view = nullptr;
    check(ZkGetKeyParam(derived, ZkKeyParamBBType1IBEPrivate, &view) == 0);
    // A shallow copy: the struct is duplicated but its items still point where the view's did.
    // That is why derived is destroyed only after the loop.
    const ZkIBEPrivateKeyInfo info = *static_cast<const ZkIBEPrivateKeyInfo *>(view);
    for (auto _ : state) {
        ZkKeyObject *key = nullptr;
        check(ZkCreateKeyObject(s.ctx, ZkKeyImplMpCtx, s.mp, &key) == 0);
        check(ZkSetKeyParam(key, ZkKeyParamBBType1IBEPrivate, const_cast<ZkIBEPrivateKeyInfo *>(&info)) == 0);
        ZkDestroyKeyObject(&key);
    }
    ZkDestroyKeyObject(&derived);
}
BENCHMARK(BM_BB_SetPrivateKey)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// BBX.

struct BbxSetup : Common {
    ZQPairing *pairing = nullptr;
    ZQBB1Ctx *server = nullptr;
    // Handed to derive() as the info of the BBX derivation.
    ZkBBXAlgorithmInfo digests{{{ZkAlgorithmImplSHA224, nullptr},
                                {ZkAlgorithmImplSHA256, nullptr},
                                {ZkAlgorithmImplSHA384, nullptr},
                                {ZkAlgorithmImplSHA512, nullptr}}};
};

// Asks for the encoded length first, then encodes into a buffer of that size.
Bytes octets(const ZQFieldElement *e) {
    ZkU32 n = 0;
    check(ZQFieldElementOctetLength(e, &n) == 0);
    Bytes out(n);
    check(ZQFieldElementToOctetString(e, out.data(), n, &n) == 0);
    return out;
}

// The first call passes no buffer and only fetches the size; the second writes the bytes and may
// lower n, hence the final resize. The sign is read but not returned. The length depends on the
// value, so callers that need a fixed width go through padded().
Bytes integer(const ZQZ *z) {
    ZkU32 sign = 0, n = 0;
    ZQZQZToOctetString(z, &sign, nullptr, 0, &n);
    Bytes out(n);
    check(ZQZQZToOctetString(z, &sign, out.data(), n, &n) == 0);
    out.resize(n);
    return out;
}

struct Size {
    int size;
    int level;
    int (*create)(ZkMpIntCtx *, ZQPairing **);
    std::uint32_t rLength;
};

// rLength is listed and not computed from level: the first three rows equal level / 8 * 2 (112
// gives 28), but the last has 65 where that would give 64. The sets array in bbx() runs parallel
// to this table, so a new row needs a new slot there.
const Size kSizes[] = {
    {2048, 112, ZQCreateInitPairingAES112Opt, 28},
    {3072, 128, ZQCreateInitPairingAES128Opt, 32},
    {7680, 192, ZQCreateInitPairingAES192Opt, 48},
    {15360, 256, ZQCreateInitPairingAES256Opt, 65},
};

// A value right-aligned in the order's byte length.
Bytes padded(Bytes value, std::uint32_t n) {
    // Surplus leading zeros go first, then missing ones are added. With n = 28, a 29-byte value
    // starting with 0 loses that byte and a 27-byte value gains one. The value must fit in n bytes
    // once its leading zeros are gone, or the subtraction below would wrap.
    while (value.size() > n && value.front() == 0)
        value.erase(value.begin());
    value.insert(value.begin(), n - value.size(), 0);
    return value;
}

// size must be one of those in kSizes, as the search ends only on a match; 7680 stops at i = 2,
// which selects both the table row and the cache slot.
BbxSetup &bbx(int size) {
    static BbxSetup *sets[4] = {};
    int i = 0;
    while (kSizes[i].size != size)
        ++i;
    if (sets[i] != nullptr)
        return *sets[i];
    const Size &z = kSizes[i];
    auto *s = new BbxSetup;
    s->open();
    check(z.create(s->mp, &s->pairing) == 0);
    check(ZQCreateBB1Ctx(z.level, s->pairing, &s->server) == 0);
    ZQBB1MasterSecretKey *msk = nullptr;
    check(ZQCreateBB1MasterSecretKey(s->server, &msk) == 0);
    check(ZQBB1Setup(s->random, msk, s->server, nullptr, 0, nullptr) == 0);
    // Named vectors, because the info below only points into them; they have to live until the
    // parameters are set.
    Bytes p1x = octets(s->server->P1->X), p1y = octets(s->server->P1->Y), p3x = octets(s->server->P3->X),
          p3y = octets(s->server->P3->Y), v = octets(s->server->v);
    ZkBBXParamsInfo info{size, ZkECPointInfo{0, item(p1x), item(p1y)}, ZkECPointInfo{0, item(p3x), item(p3y)},
                         item(v)};
    check(ZkSetParameterParam(s->master, ZkParameterParamBBXParams, &info) == 0);
    Bytes alpha = padded(integer(msk->alpha), z.rLength), beta = padded(integer(msk->beta), z.rLength),
          gamma = padded(integer(msk->gamma), z.rLength);
    ZkBBMasterSecretInfo secret{item(alpha), item(beta), item(gamma)};
    check(ZkSetParameterParam(s->master, ZkParameterParamBBXMasterSecret, &secret) == 0);
    // The secret key object can go now that its three integers have been encoded and loaded into
    // the master object.
    ZQDestroyBB1MasterSecretKey(&msk);
    sets[i] = s;
    return *s;
}

void BM_BBX_Ate_Pairing(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    ZQFieldElement *out = nullptr;
    ZQField *gt = ZQPairingGT(s.pairing);
    // One target-field element is created before the loop and overwritten by each pairing, which
    // keeps its allocation out of the timing.
    check(gt->ctx->ops.create(gt, &out) == 0);
    ZQPairingFunction e = ZQPairingGetFunction(s.pairing);
    for (auto _ : state)
        check(e(s.server->P1, s.server->Q, s.pairing, out, nullptr, 0, nullptr) == 0);
    CorxZQDestroyFieldElement(&out);
}
BENCHMARK(BM_BBX_Ate_Pairing)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMicrosecond);

void BM_BBX_DeriveKeyData(benchmark::State &state) {
    BbxSetup &s = bbx(static_cast<int>(state.range(0)));
    for (auto _ : state)
        s.derive(ZkIBEKeyDeriveImplBbx, &s.digests);
}
BENCHMARK(BM_BBX_DeriveKeyData)->Arg(2048)->Arg(3072)->Arg(7680)->Arg(15360)->Unit(benchmark::kMicrosecond);

} // namespace
