// fpe_saveinfo.cpp - clearing and freeing the key-number save info.
#include "qbr-core/ibe/api/fpe_saveinfo.h"

#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_status.h"

namespace {

// Skips a slot that was never filled, and leaves the slot NULL whatever the release call did to
// it.
void releaseHeld(ZkObject **held) {
    if (*held != nullptr)
        ZkReleaseObjectReference(held);
    *held = nullptr;
}

constexpr const char kSource[] = "qbr-core/ibe/api/fpeobj";

// A copy of a NUL-terminated text through the memory table; false when it
// cannot be made.  NULL stays NULL.
bool copyText(ZkMemoryCtx *memory, const char *text, char **copy) {
    *copy = nullptr;
    if (text == nullptr)
        return true;
    *copy = qbr::tableCopyText(memory, text, static_cast<std::uint32_t>(std::strlen(text)), "CorxSetKeyNumSaveInfo",
                               __LINE__);
    return *copy != nullptr;
}

// The fields kept of one identity.  The table name marks the entry as
// present, so an identity that named no table keeps an empty one.
bool keepEntry(ZkMemoryCtx *memory, const CorxKeyNumGiven &given, CorxFPEKeyNumEntry &entry, char **commonName) {
    // An absent identity counts as success and leaves the entry untouched. The caller passes a
    // zeroed record, so tableName stays NULL and hasKeyNumEntry reports no entry.
    if (!given.present)
        return true;
    entry.algorithmWord = given.algorithm;
    entry.keyNumber = given.keyNumber;
    // Each copy lands directly in the record, so if the second one fails the caller's cleanup
    // still finds and frees the first.
    return copyText(memory, given.tableName != nullptr ? given.tableName : "", &entry.tableName) &&
           copyText(memory, given.commonName, commonName);
}

// The slot is written only once the reference is acquired, so a non-NULL slot means there is one
// reference to release. A NULL object is optional input and succeeds without one.
int hold(ZkObject *object, ZkObject **slot) {
    if (object == nullptr)
        return 0;
    if (int status = ZkAcquireObjectReference(object); status != 0)
        return status;
    *slot = object;
    return 0;
}

} // namespace

int CorxSetKeyNumSaveInfo(ZkLibCtx *ctx, ZkRandomObject *random, ZkMpIntCtx *mpCtx, ZkObject *policy,
                          ZkObject *storage, ZkObject *transport, const ZkDerCoder *coders, std::uint32_t coderCount,
                          const CorxKeyNumGiven &one, const CorxKeyNumGiven &two, CorxKeyNumSaveInfo **saveInfo) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "CorxSetKeyNumSaveInfo");
    ZkMemoryCtx *memory = ctx->memory;
    CorxKeyNumSaveInfo *info = *saveInfo;
    // Remembers who allocated the record, which decides whether a failure frees it or only empties
    // it.
    const bool made = info == nullptr;
    if (made) {
        info = static_cast<CorxKeyNumSaveInfo *>(
            qbr::tableAlloc(memory, sizeof(CorxKeyNumSaveInfo), 0, "CorxSetKeyNumSaveInfo", __LINE__));
        if (info == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        // The failure path may clear a half-filled record, so every pointer must start as NULL.
        memory->Memset(info, 0, sizeof *info, memory);
    } else {
        CorxClearKeyNumSaveInfo(ctx, info);
    }
    const auto fail = [&](int status, bool memoryShortage) {
        if (made)
            CorxFreeKeyNumSaveInfo(ctx, info);
        else
            CorxClearKeyNumSaveInfo(ctx, info);
        *saveInfo = nullptr;
        return memoryShortage ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
    };
    if (!keepEntry(memory, one, info->keyNum1, &info->commonName1) ||
        !keepEntry(memory, two, info->keyNum2, &info->commonName2))
        return fail(ZK_ERROR_MEMORY, true);

    // References are gathered in a local array, and each step runs only while status is 0. If
    // storage fails, for instance, slots 0 to 2 are filled and 3 to 6 stay NULL.
    ZkObject *held[7] = {};
    int status = hold(random, &held[0]);
    if (status == 0)
        status = hold(mpCtx, &held[1]);
    if (status == 0)
        status = hold(policy, &held[2]);
    if (status == 0)
        status = hold(storage, &held[3]);
    if (status == 0)
        status = hold(transport, &held[4]);
    if (status == 0 && one.present)
        status = hold(one.district, &held[5]);
    if (status == 0 && two.present)
        status = hold(two.district, &held[6]);
    // The slots move into the record before status is tested, because the failure path releases
    // only what the record holds. If policy fails, exactly random and mpCtx are released.
    info->random = static_cast<ZkRandomObject *>(held[0]);
    info->mpCtx = static_cast<ZkMpIntCtx *>(held[1]);
    info->policy = held[2];
    info->storage = held[3];
    info->transport = held[4];
    info->district1 = held[5];
    info->district2 = held[6];
    if (status != 0)
        return fail(status, false);

    if (coders != nullptr && coderCount != 0) {
        // Keeps the 32-bit byte count from wrapping: with 8-byte entries, 536870912 of them would
        // give a size of 0 and a far too small block.
        if (coderCount > UINT32_MAX / sizeof(ZkDerCoder))
            return fail(ZK_ERROR_MEMORY, true);
        const std::uint32_t size = coderCount * static_cast<std::uint32_t>(sizeof(ZkDerCoder));
        info->coders = static_cast<ZkDerCoder *>(qbr::tableAlloc(memory, size, 0, "CorxSetKeyNumSaveInfo", __LINE__));
        if (info->coders == nullptr)
            return fail(ZK_ERROR_MEMORY, true);
        std::memcpy(info->coders, coders, size);
        // Set only after the copy exists, so a nonzero count always comes with an array.
        info->coderCount = coderCount;
    }
    *saveInfo = info;
    return 0;
}

void CorxClearKeyNumSaveInfo(ZkLibCtx *ctx, CorxKeyNumSaveInfo *info) {
    if (ctx == nullptr || info == nullptr)
        return;
    ZkMemoryCtx *memory = ctx->memory;
    qbr::tableFree(memory, info->commonName1);
    qbr::tableFree(memory, info->commonName2);
    qbr::tableFree(memory, info->keyNum1.tableName);
    qbr::tableFree(memory, info->keyNum2.tableName);
    qbr::tableFree(memory, reinterpret_cast<void *>(info->coders));
    // This array holds copies of the pointers, so releaseHeld resets the copies and not the
    // record's own fields.
    ZkObject *held[] = {info->random,    info->mpCtx,     info->policy,   info->storage,
                        info->transport, info->district1, info->district2};
    for (ZkObject *&object : held)
        releaseHeld(&object);
    // Wipes the pointers just freed or released, so the record can be refilled, or cleared again
    // without releasing anything twice.
    memory->Memset(info, 0, sizeof *info, memory);
}

void CorxFreeKeyNumSaveInfo(ZkLibCtx *ctx, CorxKeyNumSaveInfo *info) {
    if (ctx == nullptr || info == nullptr)
        return;
    // Must come before the record is freed, since the clearing reads the owned pointers out of it.
    CorxClearKeyNumSaveInfo(ctx, info);
    qbr::tableFree(ctx->memory, info);
}
