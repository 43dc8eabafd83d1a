// ibemastersecret.cpp - master secrets of IBE districts: the parameter
// functions that attach a BF, BB1 or BBX master secret to a parameter object
// holding the district's public parameters, the copy operations of such
// objects, and the master-secret record of the pairing library for BBX.
//
// The secret is loaded once, when it is set, into a context that the object
// builds for itself from its public parameters (never the context the IBE
// cache shares between objects and threads); the context goes with the
// object.  The octets stay in the parameter record (wiped when released) so
// that a clone can set them again.
#include <cstdint>
#include <new>

#include "qbr-core/crypto/algorithms/ibe/ibe_paramcommon.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bb1.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bf.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/server/ibe/ibemastersecret.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Attaches master secrets to parameter objects, reads them back and carries them along when an
// object is cloned. A secret lives in two linked places: its octets in the object's parameter
// record, and a CorxIBEMasterSecretRecord hung on the object as a special. The set functions need
// public parameters already held in the object, prepare the octets and the record on the side, and
// let install attach both as the last step. Installing also switches the object's clone function
// to one that copies the public parameters first and then sets the secret again through the
// parameter functions. For BBX no loaded context is kept, so its secret key object is rebuilt from
// the stored values when needed.
constexpr const char kSource[] = "qbr-core/server/ibe/ibemastersecret";

using qbr::ErrorSite;

// ---------------------------------------------------------------------------
// The record, hung on the object as a special.

void destroyRecord(ZkLibCtx *ctx, CorxIBEMasterSecretRecord *record) {
    if (record == nullptr)
        return;
    // The record came from placement new in a table block, so its destructor is called by hand
    // before the block is wiped and freed. The contexts go first because the record is what points
    // to them.
    bfDel(record->bf);
    bb1Del(record->bb);
    record->~CorxIBEMasterSecretRecord();
    qbr::wipeFree(ctx->memory, record);
}

// Besides releasing the record, this function's address serves as the tag by which findRecord
// knows its node, so it must not be used as the cleanup of any other special.
void recordCleanup(ZkLibCtx *ctx, CorxSpecialNode *node) {
    destroyRecord(ctx, static_cast<CorxIBEMasterSecretRecord *>(node->data));
    node->data = nullptr;
}

// Takes over the pointer as it is, without a copy. Once the special is loaded, the object owns the
// record.
int recordSetup(ZkLibCtx *, CorxSpecialNode *node, void *info) {
    node->data = info;
    return 0;
}

// Walks the object's specials and returns the first node tagged with recordCleanup, whatever its
// kind. Callers that care about the kind compare it themselves, as CorxIBEMasterSecretOf does.
CorxIBEMasterSecretRecord *findRecord(ZkParameterObject *object) {
    for (CorxSpecialNode *node = qbr::header(object)->specials; node != nullptr; node = node->next)
        if (node->cleanup == recordCleanup)
            return static_cast<CorxIBEMasterSecretRecord *>(node->data);
    return nullptr;
}

// Until install succeeds the caller owns the new record and has to pass it to destroyRecord on
// every failure.
int newRecord(const ErrorSite &err, ZkLibCtx *ctx, int kind, int checked, CorxIBEMasterSecretRecord **out) {
    void *block = qbr::tableAlloc(ctx->memory, sizeof(CorxIBEMasterSecretRecord), ZK_MEM_FLAG_OWNED_COPY,
                                  "CorxParameterParamMasterSecret", __LINE__);
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    auto *record = new (block) CorxIBEMasterSecretRecord{};
    record->kind = kind;
    // Relaxed order is enough because no other thread can see the record yet.
    record->checked.store(checked, std::memory_order_relaxed);
    *out = record;
    return 0;
}

// The object's parameter record when it holds public parameters of kind in
// the object itself (what a master secret can be set into).
void *publicRecord(ZkParameterObject *object, int kind) {
    // The low byte of flags holds the kind, and the other two tests ask for complete parameters
    // kept in this object. Null means that one of these conditions fails, and callers turn it into
    // their own error code.
    const std::uint32_t flags = object->flags;
    if (object->data == nullptr || (flags & 0xFFu) != static_cast<std::uint32_t>(kind) ||
        (flags & kCorxIBEParamFull) == 0 || !qbr::ibe::paramHeldInObject(flags))
        return nullptr;
    return object->data;
}

// ---------------------------------------------------------------------------
// Contexts of the object's own, outside the cache: the public context's
// parameters exported to the flat record and loaded into a new context.

int ownBfContext(const ErrorSite &err, ZkParameterObject *object, bfContext publicCtx, int check, bfContext *out) {
    *out = nullptr;
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (publicCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
    bfContext bf = nullptr;
    bfQyPars pars = nullptr;
    int status = bfNew(ctx, object->mpCtx, &bf);
    // Export and import run as a chain that stops at the first error. The flat record is only a
    // carrier and is deleted on both outcomes, while the new context survives only on success.
    if (status == 0)
        status = bfQyParsNew(publicCtx, &pars);
    if (status == 0)
        status = bfContextExportToQyPars(pars, publicCtx);
    if (status == 0)
        status = bfContextImportFromQyPars(bf, pars, 0, nullptr, 0, check, nullptr, 0, nullptr);
    bfQyParsDel(pars);
    if (status != 0) {
        bfDel(bf);
        return err.pass(status, __LINE__);
    }
    *out = bf;
    return 0;
}

// Works as ownBfContext does, with one more item: the export also hands back an octet string
// allocated from ctx, which the import reads and which is freed here afterwards.
int ownBbContext(const ErrorSite &err, ZkParameterObject *object, bb1Context publicCtx, int check, bb1Context *out) {
    *out = nullptr;
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (publicCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
    bb1Context bb = nullptr;
    bb1Pars pars = nullptr;
    unsigned char *v = nullptr;
    std::uint32_t vLength = 0;
    int status = bb1New(ctx, object->mpCtx, &bb);
    if (status == 0)
        status = bb1ParsNew(publicCtx, &pars);
    if (status == 0)
        status = bb1ContextExportToQyPars(pars, &v, &vLength, publicCtx, ctx);
    if (status == 0)
        status = bb1ContextImportFromQyPars(bb, pars, check, v, vLength, 0, nullptr, nullptr, nullptr, 0, nullptr, 0,
                                            nullptr);
    qbr::tableFree(ctx->memory, v);
    bb1ParsDel(pars);
    if (status != 0) {
        bb1Del(bb);
        return err.pass(status, __LINE__);
    }
    *out = bb;
    return 0;
}

// Hangs the record on the object and stores the octets in the parameter
// record; on failure the record and the octets are released and the object
// is as it was.
template <class Data>
int install(const ErrorSite &err, ZkParameterObject *object, Data *data, CorxIBEMasterSecretRecord *record,
            unsigned char *octets, std::uint32_t length, CorxParameterClone copy) {
    // Ownership of record and octets passes to this function at the call, which is why the failure
    // branch releases both and callers simply return its result.
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (int status = CorxLoadSpecial(object, recordSetup, recordCleanup, record); status != 0) {
        destroyRecord(ctx, record);
        qbr::wipeFree(ctx->memory, octets);
        return err.pass(status, __LINE__);
    }
    // The octets are stored only after the special is in place, so a failed load leaves
    // masterSecret untouched. From here on, cloning the object also copies the secret.
    data->masterSecret = ZkItem{octets, length};
    object->cloneData = copy;
    return 0;
}

// ---------------------------------------------------------------------------
// BF.

int setBF(const ErrorSite &err, ZkParameterObject *object, const ZkItem *secret, int check) {
    // Builds everything aside, in the order octets, record, context, loaded secret, and touches
    // the object only in install. The value of check is passed to both the context import and the
    // secret load, and is remembered in the record.
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    auto *data = static_cast<CorxBFParamData *>(publicRecord(object, kCorxIBEKindBF));
    if (data == nullptr || data->bf == nullptr)
        return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
    // A secret can be set only once per object. Either trace of an earlier one, the octets or the
    // record, is enough to refuse.
    if (data->masterSecret.data != nullptr || findRecord(object) != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    const std::uint32_t t = data->bf->pBytes;
    // The length must match the context's pBytes exactly; shorter values are not padded here,
    // unlike the BB1 and BBX ones.
    if (secret == nullptr || secret->data == nullptr || t == 0 || secret->len != t)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    qbr::SecureBuffer octets(ctx->memory);
    if (!octets.allocate(t, "CorxParameterParamBFMasterSecret", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ctx->memory->Memcpy(octets.data(), secret->data, t, ctx->memory);
    CorxIBEMasterSecretRecord *record = nullptr;
    if (int status = newRecord(err, ctx, kCorxIBEKindBF, check, &record); status != 0)
        return status;
    int status = ownBfContext(err, object, data->bf, check, &record->bf);
    if (status == 0)
        status = err.pass(bfRawLoadSecret(record->bf, octets.data(), t, check, nullptr, 0, nullptr), __LINE__);
    if (status != 0) {
        destroyRecord(ctx, record);
        // A length error from the load is reported as bad associated info, the same code the
        // length test above gives.
        return status == ZK_ERROR_INVALID_INPUT_LENGTH ? ZK_ERROR_INVALID_ASSOCIATED_INFO : status;
    }
    // release ends the buffer's hold on the octets, so they are not wiped when this function
    // returns.
    return install(err, object, data, record, static_cast<unsigned char *>(octets.release()), t, BFType1IBECopyParamsAndMasterSecret);
}

// Hands out a pointer to the item inside the parameter record, not a copy, so it is valid only as
// long as the object keeps that record.
int getBF(const ErrorSite &err, ZkParameterObject *object, void *info) {
    if (info == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto *data = static_cast<CorxBFParamData *>(publicRecord(object, kCorxIBEKindBF));
    if (data == nullptr || data->masterSecret.data == nullptr || findRecord(object) == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    *static_cast<ZkItem **>(info) = &data->masterSecret;
    return 0;
}

// ---------------------------------------------------------------------------
// BB1 and BBX: three values of n or n + 1 bytes, stored in n + 1 each.

int storeValues(const ErrorSite &err, ZkLibCtx *ctx, const ZkBBMasterSecretInfo *info, std::uint32_t n,
                qbr::SecureBuffer &octets, ZkBBMasterSecretInfo *view) {
    if (info == nullptr || n == 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const ZkItem *values[3] = {&info->alpha, &info->beta, &info->gamma};
    // Both lengths are needed: callers may pass n bytes, while a clone passes the stored view,
    // whose items are n + 1 bytes long.
    for (const ZkItem *value : values)
        if (value->data == nullptr || (value->len != n && value->len != n + 1))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const std::uint32_t lq = n + 1;
    if (!octets.allocate(3 * lq, "CorxParameterParamBBMasterSecret", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkItem *slots[3] = {&view->alpha, &view->beta, &view->gamma};
    // Values are aligned to the right end of their field. With n = 32 and lq = 33 the fields start
    // at 0, 33 and 66; a 32-byte value goes one byte into its field, a 33-byte value fills it.
    for (int i = 0; i < 3; ++i) {
        unsigned char *field = octets.data() + i * lq;
        ctx->memory->Memcpy(field + (lq - values[i]->len), values[i]->data, values[i]->len, ctx->memory);
        *slots[i] = ZkItem{field, lq};
    }
    return 0;
}

// Follows the same path as setBF, but loads the three values as one block of 3 * lq bytes, so the
// order alpha, beta, gamma laid down by storeValues matters.
int setBB(const ErrorSite &err, ZkParameterObject *object, const ZkBBMasterSecretInfo *info, int check) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    auto *data = static_cast<CorxBBParamData *>(publicRecord(object, kCorxIBEKindBB));
    if (data == nullptr || data->bb == nullptr || data->masterSecret.data != nullptr || findRecord(object) != nullptr)
        return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
    // The context already counts the extra byte, hence lq - 1 is passed as n to storeValues.
    const std::uint32_t lq = data->bb->qBytesPlusOne;
    qbr::SecureBuffer octets(ctx->memory);
    ZkBBMasterSecretInfo view{};
    if (int status = storeValues(err, ctx, info, lq - 1, octets, &view); status != 0)
        return status;
    CorxIBEMasterSecretRecord *record = nullptr;
    if (int status = newRecord(err, ctx, kCorxIBEKindBB, check, &record); status != 0)
        return status;
    int status = ownBbContext(err, object, data->bb, check, &record->bb);
    if (status == 0)
        status =
            err.pass(bb1RawLoadSecret(record->bb, octets.data(), 3 * lq, check, nullptr, 0, nullptr), __LINE__);
    if (status != 0) {
        destroyRecord(ctx, record);
        return status;
    }
    // The view points into the octets buffer. It stays usable after release because the same block
    // becomes masterSecret, so the view must not outlive those octets.
    record->view = view;
    return install(err, object, data, record, static_cast<unsigned char *>(octets.release()), 3 * lq, CorxCopyBBParamsAndMasterSecret);
}

// There is no unchecked variant: each set, also the one made while cloning, tests the values, and
// the record is marked as checked.
int setBBX(const ErrorSite &err, ZkParameterObject *object, const ZkBBMasterSecretInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    auto *data = static_cast<CorxBBXParamData *>(publicRecord(object, kCorxIBEKindBBX));
    if (data == nullptr || data->bbx == nullptr || data->bbx->bb1 == nullptr || data->masterSecret.data != nullptr ||
        findRecord(object) != nullptr)
        return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
    const std::uint32_t lq = data->rLength + 1;
    qbr::SecureBuffer octets(ctx->memory);
    ZkBBMasterSecretInfo view{};
    if (int status = storeValues(err, ctx, info, data->rLength, octets, &view); status != 0)
        return status;
    ZQBB1MasterSecretKey *msk = nullptr;
    // The key object is built only to have the three values range-checked and is destroyed at
    // once. deriveBBX builds its own from the record's view for each derivation.
    if (int status = CorxBuildBBXMasterSecretObject(ctx, data->bbx->bb1, &view, &msk); status != 0)
        return err.pass(status, __LINE__);
    ZQDestroyBB1MasterSecretKey(&msk);
    CorxIBEMasterSecretRecord *record = nullptr;
    if (int status = newRecord(err, ctx, kCorxIBEKindBBX, 1, &record); status != 0)
        return status;
    record->view = view;
    return install(err, object, data, record, static_cast<unsigned char *>(octets.release()), 3 * lq, CorxCopyBBXParamsAndMasterSecret);
}

// Serves BB1 and BBX alike. The caller receives a pointer to the record's own view, whose items
// refer to the octets stored in the object, so nothing is copied and nothing is to be freed.
int getBB(const ErrorSite &err, ZkParameterObject *object, int kind, void *info) {
    if (info == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    CorxIBEMasterSecretRecord *record = nullptr;
    void *data = nullptr;
    if (CorxIBEMasterSecretOf(object, kind, &record, &data) != 0)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    *static_cast<ZkBBMasterSecretInfo **>(info) = &record->view;
    return 0;
}

// The body of the five parameter functions.
template <class Body>
int secretParam(const char *name, ZkParameterObject *object, ZkU32 selector, Body body) {
    // Only the set and get selectors pass the check, so the flag given to the body being false
    // always means get.
    return qbr::Entry(kSource, name)
        .object(object, qbr::ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .check(selector == ZK_SEL_PARAMETER_PARAM_SET || selector == ZK_SEL_PARAMETER_PARAM_GET,
               ZK_ERROR_INVALID_TYPE)
        .run([&](ErrorSite &err) { return body(err, selector == ZK_SEL_PARAMETER_PARAM_SET); });
}

// Copies the public parameters through fn, then the secret through secretFn.
template <class Data>
int copyWithSecret(const char *name, ZkParameterObject *source, ZkParameterObject *clone, int kind,
                   ZkParameterParam fn, ZkParameterParam secretFn) {
    // The secret can be set only into an object that has its public parameters, so fn has to run
    // before secretFn. When a step fails, what was already set in the clone is not undone here.
    ErrorSite err(nullptr, source, kSource, name);
    clone->fetch = source->fetch;
    // An object without parameters is cloned as empty and counts as success.
    if (source->data == nullptr)
        return 0;
    auto *data = static_cast<Data *>(publicRecord(source, kind));
    if (data == nullptr)
        return err.raise(ZK_ERROR_INVALID_GET, __LINE__);
    if (int status = fn(clone, &data->info, ZK_SEL_PARAMETER_PARAM_SET); status != 0)
        return err.pass(status, __LINE__);
    CorxIBEMasterSecretRecord *record = findRecord(source);
    // Without a secret in the source, the public parameters alone make a complete copy.
    if (data->masterSecret.data == nullptr || record == nullptr)
        return 0;
    // The set functions expect different types: BF takes the stored item itself, the others the
    // view of three values. Both already have lengths that the set functions accept.
    void *secret = kind == kCorxIBEKindBF ? static_cast<void *>(&data->masterSecret) : &record->view;
    if (int status = secretFn(clone, secret, ZK_SEL_PARAMETER_PARAM_SET); status != 0)
        return err.pass(status, __LINE__);
    // The unchecked functions used for BF and BB1 mark the clone's record 0, so the source's state
    // is carried over: a source that was checked gives a clone marked as checked.
    if (CorxIBEMasterSecretRecord *copied = findRecord(clone); copied != nullptr)
        copied->checked.store(record->checked.load(std::memory_order_acquire), std::memory_order_release);
    return 0;
}

} // namespace

// The unchecked parameter functions are used because the values come from an object that already
// accepted them; the checked mark then follows the source.
int CorxCopyBBParamsAndMasterSecret(ZkParameterObject *source, ZkParameterObject *clone) {
    return copyWithSecret<CorxBBParamData>("BBType1IBECopyParamsAndMasterSecret", source, clone, kCorxIBEKindBB,
                                           ZkParameterParamBBParamsNoCheck, ZkParameterParamBBMasterSecretNoCheck);
}

// Uses the ordinary functions, so the range checks on the secret are run again for each clone.
int CorxCopyBBXParamsAndMasterSecret(ZkParameterObject *source, ZkParameterObject *clone) {
    return copyWithSecret<CorxBBXParamData>("BBXCopyParamsAndMasterSecret", source, clone, kCorxIBEKindBBX,
                                            ZkParameterParamBBXParams, ZkParameterParamBBXMasterSecret);
}

int BFType1IBECopyParamsAndMasterSecret(ZkParameterObject *source, ZkParameterObject *clone) {
    if (int status = copyWithSecret<CorxBFParamData>("BFType1IBECopyParamsAndMasterSecret", source, clone,
                                                     kCorxIBEKindBF, ZkParameterParamBFParamsNoCheck,
                                                     ZkParameterParamBFMasterSecretNoCheck);
        status != 0)
        return status;
    // install sets the clone function only when a secret was copied. Setting it here as well
    // covers a clone that received public parameters alone.
    if (clone->data != nullptr)
        clone->cloneData = BFType1IBECopyParamsAndMasterSecret;
    return 0;
}

// Succeeds only when the parameters, the octets and a record of the same kind are all present. It
// returns a bare status without raising it, and both outputs stay null on failure; on success they
// are borrowed from the object.
int CorxIBEMasterSecretOf(ZkParameterObject *object, int kind, CorxIBEMasterSecretRecord **record, void **data) {
    *record = nullptr;
    *data = nullptr;
    void *held = publicRecord(object, kind);
    if (held == nullptr)
        return ZK_ERROR_GET_INFO_UNAVAILABLE;
    const ZkItem *secret = nullptr;
    switch (kind) {
    case kCorxIBEKindBF:
        secret = &static_cast<CorxBFParamData *>(held)->masterSecret;
        break;
    case kCorxIBEKindBB:
        secret = &static_cast<CorxBBParamData *>(held)->masterSecret;
        break;
    // Any kind other than BF and BB1 is read as BBX, so a new kind needs its own case here.
    default:
        secret = &static_cast<CorxBBXParamData *>(held)->masterSecret;
        break;
    }
    CorxIBEMasterSecretRecord *found = findRecord(object);
    if (secret->data == nullptr || found == nullptr || found->kind != kind)
        return ZK_ERROR_GET_INFO_UNAVAILABLE;
    *record = found;
    *data = held;
    return 0;
}

// Turns three octet strings into a secret key object that the caller owns and must destroy. setBBX
// uses it as a check, deriveBBX as input to the extraction.
int CorxBuildBBXMasterSecretObject(ZkLibCtx *ctx, ZQBB1Ctx *bb1, const ZkBBMasterSecretInfo *values,
                                   ZQBB1MasterSecretKey **out) {
    ErrorSite err(ctx, nullptr, kSource, "CorxBuildBBXMasterSecretObject");
    *out = nullptr;
    ZQBB1MasterSecretKey *msk = nullptr;
    if (int status = ZQCreateBB1MasterSecretKey(bb1, &msk); status != 0)
        return err.pass(status, __LINE__);
    const ZkItem *items[3] = {&values->alpha, &values->beta, &values->gamma};
    ZQZ *targets[3] = {msk->alpha, msk->beta, msk->gamma};
    for (int i = 0; i < 3; ++i) {
        int status = ZQOctetStringToZQZ(0, items[i]->data, items[i]->len, targets[i]);
        int zero = 0;
        int order = 0;
        if (status == 0)
            status = ZQZIsZero(targets[i], &zero);
        if (status == 0)
            status = ZQZCompare(targets[i], bb1->r, &order);
        // Each value must lie between 1 and r - 1. With r = 13, for example, 12 is accepted while
        // 0 and 13 are refused.
        if (status == 0 && (zero != 0 || order >= 0))
            status = ZK_ERROR_INVALID_INPUT;
        if (status != 0) {
            // Destroying the object also drops values loaded in earlier rounds, so no partly
            // filled key reaches the caller.
            ZQDestroyBB1MasterSecretKey(&msk);
            return status == ZK_ERROR_INVALID_INPUT ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
        }
    }
    *out = msk;
    return 0;
}

// ---------------------------------------------------------------------------
// Parameter functions.

extern "C" ZK_EXPORT int ZkParameterParamBFType1IBEMasterSecret(ZkParameterObject *object, void *info,
                                                                ZkU32 selector) {
    // The trailing 1 asks for checks during the set; the NoCheck counterpart passes 0 and
    // otherwise runs the same code. Reading back does not depend on the variant.
    return secretParam("ZkParameterParamBFType1IBEMasterSecret", object, selector, [&](ErrorSite &err, bool set) {
        return set ? setBF(err, object, static_cast<const ZkItem *>(info), 1) : getBF(err, object, info);
    });
}

// BFType1IBECopyParamsAndMasterSecret hands this function to copyWithSecret, which calls it with
// the set selector on the clone.
extern "C" ZK_EXPORT int ZkParameterParamBFMasterSecretNoCheck(ZkParameterObject *object, void *info,
                                                               ZkU32 selector) {
    return secretParam("ZkParameterParamBFMasterSecretNoCheck", object, selector, [&](ErrorSite &err, bool set) {
        return set ? setBF(err, object, static_cast<const ZkItem *>(info), 0) : getBF(err, object, info);
    });
}

// On set, info points to the three values; on get, it is the address of a pointer that receives
// the stored view.
extern "C" ZK_EXPORT int ZkParameterParamBBType1IBEMasterSecret(ZkParameterObject *object, void *info,
                                                                ZkU32 selector) {
    return secretParam("ZkParameterParamBBType1IBEMasterSecret", object, selector, [&](ErrorSite &err, bool set) {
        return set ? setBB(err, object, static_cast<const ZkBBMasterSecretInfo *>(info), 1)
                   : getBB(err, object, kCorxIBEKindBB, info);
    });
}

// Skips the checks in the context import and the secret load, but the length tests of storeValues
// still apply.
extern "C" ZK_EXPORT int ZkParameterParamBBMasterSecretNoCheck(ZkParameterObject *object, void *info,
                                                               ZkU32 selector) {
    return secretParam("ZkParameterParamBBMasterSecretNoCheck", object, selector, [&](ErrorSite &err, bool set) {
        return set ? setBB(err, object, static_cast<const ZkBBMasterSecretInfo *>(info), 0)
                   : getBB(err, object, kCorxIBEKindBB, info);
    });
}

// Serves both callers and the clone path, since setBBX takes no check flag.
extern "C" ZK_EXPORT int ZkParameterParamBBXMasterSecret(ZkParameterObject *object, void *info, ZkU32 selector) {
    return secretParam("ZkParameterParamBBXMasterSecret", object, selector, [&](ErrorSite &err, bool set) {
        return set ? setBBX(err, object, static_cast<const ZkBBMasterSecretInfo *>(info))
                   : getBB(err, object, kCorxIBEKindBBX, info);
    });
}
