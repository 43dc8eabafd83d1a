// dsaparamtype.cpp - loading and reading DSA domain parameters, the record
// that holds them, and its copy for clones.
#include <cstdint>

#include "qbr-core/crypto/algorithms/dsa/dsa_common.h"
#include "qbr-core/crypto/algorithms/dsa/dsaparams.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Loads DSA domain parameters into a parameter object and hands them back as info structures. A
// load checks the octet strings, turns them into integers and passes them to
// AddDSAParametersMpInt, which also stores generated parameters and those of clones. That function
// builds one block with the record and its octet copies, then attaches it together with its
// destroy and copy hooks. Reads return pointers into that block, so they last no longer than the
// object keeps it. An object that already holds parameters refuses new ones.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/dsa/dsaparamtype";

using qbr::ErrorSite;

// The integers live outside the block and go first, because the pointers to them are inside it.
// The items need no release of their own: they point into the same block, which is wiped and freed
// as a whole.
int destroyData(ZkObject *object, void *block) {
    auto *data = static_cast<CorxDSAParameterData *>(block);
    if (data == nullptr)
        return 0;
    for (ZkMpInt **v : {&data->p, &data->q, &data->g})
        if (*v != nullptr)
            qbr::mpOps(*v).DestroyMpInt(v);
    qbr::wipeFree(qbr::memoryOf(object), data);
    return 0;
}

// Appends the minimal octets of a to the block at *at, pointing item at them.
int place(const ZkMpInt *a, unsigned char *&at, ZkItem &item) {
    // AddDSAParametersMpInt sized the block with the same octetLength, so a write of exactly len
    // octets fits. at moves on only after a successful write.
    std::uint32_t len = 0;
    if (int status = qbr::dsa::octetLength(a, &len); status != 0)
        return status;
    int negative = 0;
    ZkU32 written = 0;
    if (int status = qbr::mpOps(a).MpIntToOctetString(a, &negative, at, len, &written); status != 0)
        return status;
    item = ZkItem{at, len};
    at += len;
    return 0;
}

// Declared ahead because AddDSAParametersMpInt installs copyData as a hook, while copyData itself
// calls AddDSAParametersMpInt.
int copyData(ZkParameterObject *source, ZkParameterObject *clone);

} // namespace

const CorxDSAParameterData *CorxDsaParameterData(const ZkParameterObject *object) {
    // The whole flag word must match, not one bit of it, so an object that is only prepared for
    // generation (0x410) gives NULL.
    if (object->flags != kCorxDsaParamsHeld || object->data == nullptr)
        return nullptr;
    return static_cast<const CorxDSAParameterData *>(object->data);
}

int AddDSAParametersMpInt(ZkParameterObject *object, ZkMpInt *p, ZkMpInt *q, ZkMpInt *g, const ZkMpInt *h,
                          const unsigned char *seed, std::uint32_t seedLength, std::uint32_t counter) {
    ErrorSite err(nullptr, object, kSource, "AddDSAParametersMpInt");
    if (object->data != nullptr)
        return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
    const bool generated = h != nullptr && seed != nullptr && seedLength != 0;
    std::uint32_t lengths[4] = {};
    const ZkMpInt *values[4] = {p, q, g, h};
    // For 1024/160 with a full-length g the record is followed by 128 + 20 + 128 octets; generated
    // parameters add 1 for h (2 to 42) and 20 for a 20-octet seed, 297 in all.
    std::uint32_t total = sizeof(CorxDSAParameterData);
    for (int i = 0; i < (generated ? 4 : 3); ++i) {
        if (int status = qbr::dsa::octetLength(values[i], &lengths[i]); status != 0)
            return err.pass(status, __LINE__);
        total += lengths[i];
    }
    if (generated)
        total += seedLength;
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, total, ZK_MEM_FLAG_NONE, "AddDSAParametersMpInt", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Zeroing leaves generated false and h, seed and counter empty, the state that parameters
    // without a generation record keep.
    memory->Memset(block, 0, total, memory);
    auto *data = reinterpret_cast<CorxDSAParameterData *>(block);
    unsigned char *at = block + sizeof(CorxDSAParameterData);
    int status = place(p, at, data->info.p);
    if (status == 0)
        status = place(q, at, data->info.q);
    if (status == 0)
        status = place(g, at, data->info.g);
    data->fips.p = data->info.p;
    data->fips.q = data->info.q;
    data->fips.g = data->info.g;
    if (status == 0 && generated) {
        status = place(h, at, data->fips.h);
        for (std::uint32_t i = 0; i < seedLength; ++i)
            at[i] = seed[i];
        data->fips.seed = ZkItem{at, seedLength};
        data->fips.counter = counter;
        data->generated = true;
    }
    // The integers are not in the record yet, so freeing the block alone leaves p, q and g with
    // the caller, who still owns them after a failure.
    if (status != 0) {
        qbr::wipeFree(memory, block);
        return err.pass(status, __LINE__);
    }
    data->p = p;
    data->q = q;
    data->g = g;
    object->data = data;
    object->dataDestroy = destroyData;
    object->cloneData = copyData;
    object->flags = kCorxDsaParamsHeld;
    return 0;
}

namespace {

// The clone's own integers and record, from the source's octets.
int copyData(ZkParameterObject *source, ZkParameterObject *clone) {
    ErrorSite err(nullptr, source, kSource, "DSACopyParams");
    const CorxDSAParameterData *data = CorxDsaParameterData(source);
    // A source that holds no parameters, such as one only prepared, has nothing to copy, and that
    // counts as success.
    if (data == nullptr)
        return 0;
    qbr::MpScratch<4> t(clone->mpCtx);
    if (int status = t.status(); status != 0)
        return err.pass(status, __LINE__);
    const ZkItem *items[4] = {&data->info.p, &data->info.q, &data->info.g, &data->fips.h};
    // The fourth item, h, is filled in only for generated parameters. Otherwise NULL is passed on
    // for h below, which marks the clone as not generated too.
    for (int i = 0; i < (data->generated ? 4 : 3); ++i)
        if (int status = qbr::dsa::fromItem(*items[i], t[i]); status != 0)
            return err.pass(status, __LINE__);
    if (int status = AddDSAParametersMpInt(clone, t[0], t[1], t[2], data->generated ? t[3] : nullptr,
                                           data->fips.seed.data, data->fips.seed.len, data->fips.counter);
        status != 0)
        return err.pass(status, __LINE__);
    // The clone owns p, q and g now, so the scratch must let go of them or they would be destroyed
    // twice. h stays behind, since just its octets were stored.
    t.take(0);
    t.take(1);
    t.take(2);
    return 0;
}

// A set top bit makes the octet count exact: 128 octets starting with 0x80 or more are a 1024-bit
// number, while a leading 0x7F or 0x00 is refused. Empty items are turned away before data[0] is
// read.
bool topBitSet(const ZkItem &item) { return item.data != nullptr && item.len != 0 && (item.data[0] & 0x80) != 0; }

} // namespace

// A get returns a pointer to the info inside the object; a set builds the object's own integers
// from the caller's octets. The get rules tell an empty object (flags 0) from one of another kind
// or without the 0x800 bit, such as a prepared one.
extern "C" ZK_EXPORT int ZkParameterParamDSAParams(ZkParameterObject *object, void *info, ZkU32 selector) {
    if (selector == ZK_SEL_PARAMETER_PARAM_GET) {
        return qbr::Entry(kSource, "CorxParameterGetDsaParams")
            .object(object, qbr::ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
            .notNull(info)
            .clear(static_cast<ZkDSAParamsInfo **>(info))
            .rule([&] { return object->flags != 0; }, ZK_ERROR_GET_INFO_UNAVAILABLE)
            .rule([&] { return (object->flags & 0xFF) == ZK_KEY_KIND_DSA && (object->flags & 0x800) != 0; },
                  ZK_ERROR_INVALID_GET)
            .rule([&] { return CorxDsaParameterData(object) != nullptr; }, ZK_ERROR_GET_INFO_UNAVAILABLE)
            .run([&](ErrorSite &) {
                *static_cast<const ZkDSAParamsInfo **>(info) = &CorxDsaParameterData(object)->info;
                return 0;
            });
    }
    const auto *request = static_cast<const ZkDSAParamsInfo *>(info);
    return qbr::Entry(kSource, "ZkParameterParamDSAParams")
        .object(object, qbr::ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .check(selector == ZK_SEL_PARAMETER_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return object->flags == 0 && object->data == nullptr; }, ZK_ERROR_INVALID_SET)
        .rule(
            [&] {
                return request != nullptr && topBitSet(request->p) && topBitSet(request->q) &&
                       qbr::dsa::allowedByteSizes(request->p.len, request->q.len);
            },
            ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return object->mpCtx != nullptr; }, ZK_ERROR_INVALID_PARAM_OBJ)
        .run([&](ErrorSite &err) {
            qbr::MpScratch<3> t(object->mpCtx);
            if (int status = t.status(); status != 0)
                return err.pass(status, __LINE__);
            const ZkItem *items[3] = {&request->p, &request->q, &request->g};
            for (int i = 0; i < 3; ++i)
                if (int status = qbr::dsa::fromItem(*items[i], t[i]); status != 0)
                    return err.raise(status, __LINE__);
            if (int status = AddDSAParametersMpInt(object, t[0], t[1], t[2], nullptr, nullptr, 0, 0); status != 0)
                return err.pass(status, __LINE__);
            t.take(0);
            t.take(1);
            t.take(2);
            return 0;
        });
}

// Read only: the record comes from generation or from cloning generated parameters. Parameters set
// through ZkParameterParamDSAParams lack it, because that path passes no h or seed, and give
// ZK_ERROR_GET_INFO_UNAVAILABLE.
extern "C" ZK_EXPORT int ZkParameterParamDSAParamsFips(ZkParameterObject *object, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkParameterParamDSAParamsFips")
        .object(object, qbr::ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .check(selector != ZK_SEL_PARAMETER_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(selector == ZK_SEL_PARAMETER_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .notNull(info)
        .clear(static_cast<ZkDSAParamsFipsInfo **>(info))
        .rule([&] { return (object->flags & 0xFF) == ZK_KEY_KIND_DSA; }, ZK_ERROR_INVALID_GET)
        .rule(
            [&] {
                const CorxDSAParameterData *data = CorxDsaParameterData(object);
                return data != nullptr && data->generated;
            },
            ZK_ERROR_GET_INFO_UNAVAILABLE)
        .run([&](ErrorSite &) {
            *static_cast<const ZkDSAParamsFipsInfo **>(info) = &CorxDsaParameterData(object)->fips;
            return 0;
        });
}
