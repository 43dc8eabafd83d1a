// bbpriderive.cpp - BB type-1 private keys from the master secret (RFC 5091
// section 6.3.1, BBextractPriv): D0 = (alpha beta + r (alpha h + gamma)) P
// and D1 = r P with a fresh r, on the parameter object's own context that
// holds alpha, beta and gamma.
#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bb.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bb1.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/server/ibe/ibemastersecret.h"
#include "quiblumo/zk_status.h"

namespace {

// Derives a BB private key for an identity from the master secret in a parameter object and
// delivers it in one of two ways: as four coordinates in the caller's buffer when no key object is
// given, or set into the key object with a copy of the public parameters. Both exported functions
// share this path and differ in whether checkOnce runs before the secret is used. The outcome of
// that check is kept in the master secret's record, so later derivations on the same object skip
// it.
constexpr const char kSource[] = "qbr-core/server/ibe/bbpriderive";

using qbr::ErrorSite;

// The secret of an object set without checks, checked once against the
// parameters on a context made for the check alone (the object's own
// context may be in use by other derivations).
int checkOnce(const ErrorSite &err, ZkParameterObject *params, CorxIBEMasterSecretRecord *record,
              const CorxBBParamData *data) {
    // The acquire load pairs with the release store below. Two threads may both find 0 and both
    // run the check; that costs time but does no harm, as each works on its own context and stores
    // the same 1.
    if (record->checked.load(std::memory_order_acquire) != 0)
        return 0;
    ZkLibCtx *ctx = qbr::header(params)->libCtx;
    bb1Context bb = nullptr;
    bb1Pars pars = nullptr;
    unsigned char *v = nullptr;
    std::uint32_t vLength = 0;
    int status = bb1New(ctx, params->mpCtx, &bb);
    if (status == 0)
        status = bb1ParsNew(record->bb, &pars);
    // The parameters are exported from the object's context and imported into the new one, so the
    // secret is loaded against the same parameters that the derivation will use.
    if (status == 0)
        status = bb1ContextExportToQyPars(pars, &v, &vLength, record->bb, ctx);
    if (status == 0)
        status = bb1ContextImportFromQyPars(bb, pars, 1, v, vLength, 0, nullptr, nullptr, nullptr, 0, nullptr, 0,
                                            nullptr);
    if (status == 0)
        status = bb1RawLoadSecret(bb, data->masterSecret.data, data->masterSecret.len, 1, nullptr, 0, nullptr);
    // Each step runs only if the ones before it succeeded, and all paths meet here, so the
    // temporary objects are released once whichever step failed.
    qbr::tableFree(ctx->memory, v);
    bb1ParsDel(pars);
    bb1Del(bb);
    if (status != 0)
        return err.pass(status, __LINE__);
    // Reached only on success. A failed check leaves the flag at 0, and the next checked
    // derivation tries again.
    record->checked.store(1, std::memory_order_release);
    return 0;
}

int deriveBB(const ErrorSite &err, ZkParameterObject *params, ZkKeyObject *key, ZkRandomObject *random,
             const unsigned char *identity, ZkU32 identityLength, void *info, int check) {
    qbr::ibe::DeriveArgs args;
    if (int status = qbr::ibe::deriveArgs(err, key, info, false, &args); status != 0)
        return status;
    ZkLibCtx *ctx = qbr::header(params)->libCtx;
    ZkRandomObject *use = nullptr;
    if (int status = qbr::ibe::deriveRandom(err, ctx, random, &use); status != 0)
        return status;
    CorxIBEMasterSecretRecord *record = nullptr;
    void *held = nullptr;
    // The lookup asks for the BB kind, which is what makes the cast of held to CorxBBParamData
    // below valid.
    if (CorxIBEMasterSecretOf(params, kCorxIBEKindBB, &record, &held) != 0)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    auto *data = static_cast<CorxBBParamData *>(held);
    // The raw key holds one t-byte half for each of the two points. With k = 128, t is 64, the
    // delivered key is 4 * 64 = 256 bytes and the two compressed points take 2 * 65 = 130.
    const std::uint32_t k = bb1GetRawPrivateKeySize(record->bb);
    const std::uint32_t t = k / 2;
    if (t == 0)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    // The length is written before the size test, so a call with a null buffer learns what it
    // needs. With t = 64, a buffer of 200 bytes gets ZK_ERROR_BUFFER_TOO_SMALL and the length 256.
    // This comes before the secret check and the extraction, so asking for the size costs neither.
    if (key == nullptr) {
        *args.length = 4 * t;
        if (args.buffer == nullptr || args.size < 4 * t)
            return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    if (check != 0)
        if (int status = checkOnce(err, params, record, data); status != 0)
            return status;
    ZkSurrenderCtx *progress = qbr::ibe::deriveProgress(key, params);
    // Marks the start of the derivation; the matching report with 0 follows once the key is
    // computed. A nonzero answer to either one ends the call with that answer as its status.
    if (int answer = qbr::ibe::reportDerive(progress, ZK_PROGRESS_BB_KEY_DERIVE, 1); answer != 0)
        return err.raise(answer, __LINE__);

    ZkMemoryCtx *memory = ctx->memory;
    qbr::SecureBuffer raw(memory);
    qbr::SecureBuffer points(memory);
    qbr::SecureBuffer octets(memory);
    if (!raw.allocate(2 * t, "CorxPriKeyDeriveImplBb", __LINE__) ||
        !points.allocate(2 * (t + 1), "CorxPriKeyDeriveImplBb", __LINE__) ||
        !octets.allocate(4 * t, "CorxPriKeyDeriveImplBb", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t length = 0;
    int counter = 0;
    if (int status = bb1RawExtract(raw.data(), 2 * t, &length, identity, identityLength, use, progress,
                                   ZK_PROGRESS_BB_KEY_DERIVE, &counter, record->bb);
        status != 0)
        return err.pass(status, __LINE__);
    unsigned char *d0 = points.data();
    unsigned char *d1 = d0 + t + 1;
    // The raw key carries no x coordinates, so both points are rebuilt from it in compressed form,
    // each with one prefix byte before its x. The second starts t + 1 bytes after the first.
    if (int status = bb1PrivateKeyExportToPoints(d0, d1, &length, t + 1, raw.data(), 2 * t, record->bb); status != 0)
        return err.pass(status, __LINE__);
    // x1 | y1 | x2 | y2: the compressed points without their prefix and the
    // halves of the raw key (each point's y).
    unsigned char *out = octets.data();
    // With t = 64, x1 comes from points[1] and x2 from points[66], and the four parts land in out
    // at 0, 64, 128 and 192.
    memory->Memcpy(out, d0 + 1, t, memory);
    memory->Memcpy(out + t, raw.data(), t, memory);
    memory->Memcpy(out + 2 * t, d1 + 1, t, memory);
    memory->Memcpy(out + 3 * t, raw.data() + t, t, memory);

    ZkParameterObject *copy = nullptr;
    // Only a key object needs parameters, and it is given a copy of the public ones, not params,
    // which holds the master secret. From here on each exit has to destroy the copy.
    if (key != nullptr)
        if (int status =
                qbr::ibe::publicParamsCopy(err, params, ZkParameterParamBBType1IBEParamsFull, &data->info, &copy);
            status != 0)
            return status;
    if (int answer = qbr::ibe::reportDerive(progress, ZK_PROGRESS_BB_KEY_DERIVE, 0); answer != 0) {
        ZkDestroyParameterObject(&copy);
        return err.raise(answer, __LINE__);
    }
    // The caller's buffer is filled only after the last progress report, so a derivation stopped
    // there leaves it unwritten, although the length has already been set.
    if (key == nullptr) {
        memory->Memcpy(args.buffer, out, 4 * t, memory);
        return 0;
    }
    // The items only point into octets and the caller's identity. Both have to stay alive until
    // CorxSetDerivedBBPrivateKey returns.
    ZkIBEPrivateKeyInfo keyInfo{};
    keyInfo.params = copy;
    keyInfo.identity = ZkItem{const_cast<unsigned char *>(identity), identityLength};
    keyInfo.point1 = ZkECPointInfo{0, ZkItem{out, t}, ZkItem{out + t, t}};
    keyInfo.point2 = ZkECPointInfo{0, ZkItem{out + 2 * t, t}, ZkItem{out + 3 * t, t}};
    // D0 and D1 are multiples of P computed just above: their order needs no
    // second check.
    const int status = CorxSetDerivedBBPrivateKey(key, &keyInfo);
    // The local copy is destroyed whether or not the key was set, which is why the status is saved
    // first.
    ZkDestroyParameterObject(&copy);
    return err.pass(status, __LINE__);
}

// The name is passed in so that errors are reported under the exported function that was called. A
// null key is valid and selects the buffer form; a null identity is accepted only with length 0.
int CorxPriKeyDeriveImplBb(const char *name, ZkParameterObject *params, ZkKeyObject *key, ZkRandomObject *random,
                           const unsigned char *identity, ZkU32 identityLength, void *info, ZkU32 selector,
                           int check) {
    return qbr::Entry(kSource, name)
        .object(params, qbr::ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .check(selector == ZK_SEL_IBE_KEY_DERIVE, ZK_ERROR_INVALID_TYPE)
        .check(identity != nullptr || identityLength == 0, ZK_ERROR_NULL_ARG)
        .check(key == nullptr || qbr::isKind(key, qbr::ObjectKind::Key), ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](ErrorSite &err) {
            return deriveBB(err, params, key, random, identity, identityLength, info, check);
        });
}

} // namespace

extern "C" ZK_EXPORT int ZkIBEKeyDeriveImplBbType1(ZkParameterObject *params, ZkKeyObject *key,
                                                   ZkRandomObject *random, const unsigned char *identity,
                                                   ZkU32 identityLength, void *info, ZkU32 selector) {
    return CorxPriKeyDeriveImplBb("ZkIBEKeyDeriveImplBbType1", params, key, random, identity, identityLength, info,
                                  selector, 1);
}

// With check 0 checkOnce is not called and the record's checked flag stays as it was, so a later
// call of the checking variant still does its own check if none has succeeded before.
extern "C" ZK_EXPORT int ZkIBEKeyDeriveImplBbNoCheck(ZkParameterObject *params, ZkKeyObject *key,
                                                     ZkRandomObject *random, const unsigned char *identity,
                                                     ZkU32 identityLength, void *info, ZkU32 selector) {
    return CorxPriKeyDeriveImplBb("ZkIBEKeyDeriveImplBbNoCheck", params, key, random, identity, identityLength, info,
                                  selector, 0);
}
