// recipinfo_list.cpp - recipient-info lists: creation, clone, destruction,
// entries and their statuses, the identity list kept in step, and the
// list's parameters.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object_plumbing.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/identity/idlist.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "qbr-core/ibe/pkcs7/recipinfo_plumbing.h"
#include "qbr-core/providers/der/source/algorithmid.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_status.h"

namespace {

// Builds, copies, fills and tears down lists of recipient infos whose clear content keys must
// agree. makeList serves both creation and cloning, and destroyList undoes a finished or
// half-built list. An added object is first cloned, then appendEntry stores the clone and puts a
// reference on its identity into a parallel identity list. The status call uses one index for both
// lists, so they must grow together and in the same order. Entries are switched inactive here
// rather than taken out, which keeps the indices already handed out valid.
constexpr const char kSource[] = "qbr-core/ibe/api/recipinfo";
constexpr const char kParamSource[] = "qbr-core/ibe/pkcs7/recipinfo/rlistparams";
// Slots added each time the table is full: capacity goes 0, 5, 10 and so on. With the limit of
// 1024 entries the last growth happens at 1020 and gives 1025 slots, so the byte size computed
// from it cannot overflow.
constexpr std::uint32_t kGrowth = 5;

using qbr::ErrorSite;
using qbr::ObjectKind;
using qbr::recipinfo::copyItem;
using qbr::recipinfo::copyItems;
using qbr::recipinfo::dropItem;
using qbr::recipinfo::sameKey;

// Teardown for a list, also used on one that makeList or cloneList could not finish, so entries,
// identities and items may still be empty here. The memory context is fetched first because the
// items and the table are freed through it, and the list object itself goes last.
int destroyList(ZkObject **made) {
    auto *list = static_cast<ZkRecipientInfoList *>(*made);
    ZkMemoryCtx *memory = qbr::memoryOf(list);
    dropItem(memory, list->secret, true);
    dropItem(memory, list->symAlgId, false);
    dropItem(memory, list->symKey, true);
    if (list->entries != nullptr) {
        for (std::uint32_t i = 0; i < list->count; ++i) {
            // The back pointer is cleared before the reference is dropped, so an entry that
            // something else still refers to does not point at a list that is gone.
            list->entries[i]->owner = nullptr;
            ZkDestroyRecipientInfoObject(&list->entries[i]);
        }
        qbr::tableFree(memory, list->entries);
        list->entries = nullptr;
    }
    list->count = list->capacity = 0;
    // The identity list was created on the list's multiple-precision context, so it is let go
    // before that context is.
    ZkDestroyIdentityList(&list->identities);
    list->implInfo = nullptr;
    // A failure to release the context does not stop the teardown: the object is still destroyed,
    // and the earlier of the two failures is the one returned.
    const int released = ZkDestroyMpIntCtx(&list->mpCtx);
    const int destroyed = CorxDestroyObject(made);
    return released != 0 ? released : destroyed;
}

int cloneList(ZkObject *object, ZkObject **clone);

// Creates an empty list together with its identity list. The fallback context is null for a new
// list and the source's context for a clone. The out pointer is written only when both parts
// exist.
int makeList(const ErrorSite &err, ZkLibCtx *ctx, ZkRecipientInfoListImpl impl, void *info, ZkMpIntCtx *fallback,
             ZkRecipientInfoList **out) {
    ZkRecipientInfoList *fresh = nullptr;
    if (int status = qbr::recipinfo::makeWithMpCtx(err, ctx, destroyList, cloneList, impl, info, fallback, &fresh);
        status != 0)
        return status;
    // The identity list works on the same multiple-precision context as the recipient-info list.
    if (int status = err.pass(
            ZkCreateIdentityList(ctx, ZkIdentityListImplMpCtx, fresh->mpCtx, &fresh->identities), __LINE__);
        status != 0) {
        // Releasing the only reference runs the teardown, which copes with a list that has no
        // entries and no identity list yet.
        ZkObject *made = fresh;
        ZkReleaseObjectReference(&made);
        return status;
    }
    *out = fresh;
    return 0;
}

// Appends `entry` (taken over by the list on success) and a reference on
// its identity to the identity list.  On failure the list is as it was and
// the entry still the caller's.
int appendEntry(const ErrorSite &err, ZkRecipientInfoList *list, ZkRecipientInfoObject *entry, ZkU32 *index) {
    // The limit counts inactive entries too, since they keep their slots.
    if (list->count >= qbr::recipinfo::kMaxRecipients)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "too many recipient infos");
    ZkMemoryCtx *memory = qbr::memoryOf(list);
    // The table grows before anything else changes. If a later step fails, the list merely has
    // spare slots, while its count and entries are the same.
    if (list->count == list->capacity) {
        const std::uint32_t slots = list->capacity + kGrowth;
        auto *grown = static_cast<ZkRecipientInfoObject **>(qbr::tableAlloc(
            memory, slots * static_cast<std::uint32_t>(sizeof(ZkRecipientInfoObject *)), ZK_MEM_FLAG_NONE,
            err.function(), __LINE__));
        if (grown == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        // Slots beyond the count start out null; the copy below fills only those in use.
        std::memset(grown, 0, slots * sizeof(ZkRecipientInfoObject *));
        if (list->entries != nullptr) {
            std::memcpy(grown, list->entries, list->count * sizeof(ZkRecipientInfoObject *));
            qbr::tableFree(memory, list->entries);
        }
        list->entries = grown;
        list->capacity = slots;
    }
    // The identity list shares the entry's identity object instead of copying it, so it needs a
    // reference of its own, taken before the identity is handed over.
    if (int status = ZkAcquireObjectReference(entry->identity); status != 0)
        return err.pass(status, __LINE__);
    std::uint32_t at = 0;
    if (int status = CorxAddIdObjectReference(list->identities, entry->identity, &at); status != 0) {
        // The reference taken above was not handed over, so it is given back. A local pointer is
        // passed so that the entry's own identity field is left alone.
        ZkObject *identity = entry->identity;
        ZkReleaseObjectReference(&identity);
        return err.pass(status, __LINE__);
    }
    // Nothing from here on can make the append fail, so the entry now belongs to the list.
    entry->owner = list;
    list->entries[list->count] = entry;
    if (index != nullptr)
        *index = list->count;
    ++list->count;
    // Carries an inactive entry's status over to the identity list. Both callers in this file set
    // the status to 1 before appending.
    if (entry->status == 0)
        ZkSetEntryStatusInIdentityList(list->identities, at, 0);
    return 0;
}

// Clones a list by making an empty one and appending a clone of each source entry in order, so an
// index means the same entry in both. The copy reaches the caller only when everything succeeded.
int cloneList(ZkObject *object, ZkObject **clone) {
    const ErrorSite err(nullptr, object, kSource, "CorxCloneRecipientInfoList");
    if (!qbr::isKind(object, ObjectKind::RecipientInfoList))
        return err.raise(ZK_ERROR_INVALID_RECIP_INFO_LIST, __LINE__);
    auto *source = static_cast<ZkRecipientInfoList *>(object);
    ZkRecipientInfoList *copy = nullptr;
    if (int status = makeList(err, qbr::header(source)->libCtx, source->impl, source->implInfo, source->mpCtx, &copy);
        status != 0)
        return status;
    // Kept as a base-class pointer for the failure path, where one release frees the copy with
    // whatever it has gathered so far.
    ZkObject *half = copy;
    ZkMemoryCtx *memory = qbr::memoryOf(source);
    int status = copyItems(err, memory,
                           {{source->secret, copy->secret, true},
                            {source->symAlgId, copy->symAlgId, false},
                            {source->symKey, copy->symKey, true}});
    // The coder and type code belong to the algorithm identifier copied above and have to travel
    // with it.
    copy->symCoder = source->symCoder;
    copy->symTypeCode = source->symTypeCode;
    for (std::uint32_t i = 0; status == 0 && i < source->count; ++i) {
        ZkObject *made = nullptr;
        status = err.pass(ZkCloneObject(source->entries[i], &made), __LINE__);
        if (status != 0)
            break;
        auto *entry = static_cast<ZkRecipientInfoObject *>(made);
        // The object clone carries the source's status, and this overrides it: each entry of the
        // new list starts active, even where the source entry is inactive.
        entry->status = 1;
        status = appendEntry(err, copy, entry, nullptr);
        // appendEntry did not take the entry, so it is destroyed here. Entries appended earlier go
        // with the half-built copy below.
        if (status != 0)
            ZkDestroyRecipientInfoObject(&entry);
    }
    if (status != 0) {
        ZkReleaseObjectReference(&half);
        return status;
    }
    *clone = copy;
    return 0;
}

// Common start of the calls that work on an existing list: the null check stands before the kind
// check, and callers chain further checks before run.
qbr::Entry listEntry(const char *function, ZkRecipientInfoList *list) {
    qbr::Entry entry(kSource, function);
    entry.recordAgainst(list, ObjectKind::RecipientInfoList)
        .notNull(list)
        .object(list, ObjectKind::RecipientInfoList, ZK_ERROR_INVALID_RECIP_INFO_LIST);
    return entry;
}

qbr::Entry paramEntry(const char *function, ZkRecipientInfoList *list, ZkU32 selector) {
    return qbr::recipinfo::paramEntry(kParamSource, function, list, selector);
}

} // namespace

extern "C" ZK_EXPORT int ZkCreateRecipientInfoList(ZkLibCtx *ctx, ZkRecipientInfoListImpl impl, void *info,
                                                   ZkRecipientInfoList **list) {
    return qbr::recipinfo::createEntry(kSource, "ZkCreateRecipientInfoList", ctx, list).run([&](ErrorSite &err) {
        return makeList(err, ctx, impl, info, nullptr, list);
    });
}

extern "C" ZK_EXPORT int ZkRecipientInfoListImplMpCtx(ZkRecipientInfoList **list, void *info, ZkU32 selector) {
    return qbr::recipinfo::implMpCtx(kSource, "ZkRecipientInfoListImplMpCtx", list, info, selector,
                                     ZkRecipientInfoListImplMpCtx);
}

// Gives up the caller's reference; the entries and keys are freed by destroyList once the object
// is really destroyed.
extern "C" ZK_EXPORT int ZkDestroyRecipientInfoList(ZkRecipientInfoList **list) {
    return qbr::releaseCallerReference(kSource, "ZkDestroyRecipientInfoList", list, ObjectKind::RecipientInfoList,
                                       ZK_ERROR_INVALID_RECIP_INFO_LIST, __LINE__);
}

extern "C" ZK_EXPORT int ZkSetRecipientInfoListParam(ZkRecipientInfoList *list, ZkRecipientInfoListParam param,
                                                     void *info) {
    return qbr::recipinfo::setParamCall(kSource, "ZkSetRecipientInfoListParam", list, param, info);
}

extern "C" ZK_EXPORT int ZkGetRecipientInfoListParam(ZkRecipientInfoList *list, ZkRecipientInfoListParam param,
                                                     void **out) {
    return qbr::recipinfo::getParamCall(kSource, "ZkGetRecipientInfoListParam", list, param, out);
}

extern "C" ZK_EXPORT int ZkRecipientInfoListParamSecretValue(ZkRecipientInfoList *list, void *info, ZkU32 selector) {
    return paramEntry("ZkRecipientInfoListParamSecretValue", list, selector).run([&](ErrorSite &err) {
        return qbr::recipinfo::wipedItemParam(err, qbr::memoryOf(list), list->secret, info,
                                              selector == ZK_SEL_RECIP_INFO_LIST_PARAM_GET);
    });
}

// Set only. The caller supplies a BER algorithm identifier and may supply the coders to recognise
// it with. The list keeps a copy of the bytes, the matching coder and its type code.
extern "C" ZK_EXPORT int ZkRecipientInfoListParamSymmetricAlgorithm(ZkRecipientInfoList *list, void *info,
                                                                    ZkU32 selector) {
    return paramEntry("ZkRecipientInfoListParamSymmetricAlgorithm", list, selector)
        .check(selector == ZK_SEL_RECIP_INFO_LIST_PARAM_SET, ZK_ERROR_INVALID_GET)
        .run([&](ErrorSite &err) {
            const auto *given = static_cast<const ZkRecipientInfoSymAlgInfo *>(info);
            if (given == nullptr || given->ber == nullptr || given->berLen == 0)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            ZkLibCtx *ctx = qbr::header(list)->libCtx;
            ZkDerCoder *coders = given->coders;
            ZkU32 count = given->count;
            // Coders without a count, or a count without coders, are treated as none given. Both
            // are reset before the library context's own set is asked for.
            if (coders == nullptr || count == 0) {
                coders = nullptr;
                count = 0;
                if (int status = CorxCheckSupportObjects(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         &coders, &count, nullptr, nullptr);
                    status != 0)
                    return err.pass(status, __LINE__);
            }
            ZkU32 typeCode = ZK_DER_TYPE_NONE;
            ZkU32 at = 0;
            if (int status = CorxGetAlgorithmFromBer(ctx, given->ber, given->berLen, coders, count, &typeCode, &at);
                status != 0)
                return err.pass(status, __LINE__);
            // Type codes 102 and 255 are accepted, 101 and 256 are not. The position is checked as
            // well because it indexes the coder array below.
            if (typeCode < 102 || typeCode > 255 || at >= count)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            if (!copyItem(qbr::memoryOf(list), given->ber, given->berLen, list->symAlgId, false, err.function(),
                          __LINE__))
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // Written after the copy has succeeded, so a failed allocation does not leave a new
            // coder beside an identifier that was not stored.
            list->symCoder = coders[at];
            list->symTypeCode = typeCode;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkRecipientInfoListParamSymmetricAlgId(ZkRecipientInfoList *list, void *info,
                                                                ZkU32 selector) {
    return paramEntry("ZkRecipientInfoListParamSymmetricAlgId", list, selector)
        .check(selector == ZK_SEL_RECIP_INFO_LIST_PARAM_GET, ZK_ERROR_INVALID_SET)
        .run([&](ErrorSite &err) { return qbr::recipinfo::itemOut(err, list->symAlgId, info); });
}

// Get only: the key is not set directly but taken by ZkAddRecipientInfoToList from the first added
// object that carries a clear one.
extern "C" ZK_EXPORT int ZkRecipientInfoListParamSymmetricKey(ZkRecipientInfoList *list, void *info,
                                                              ZkU32 selector) {
    return paramEntry("ZkRecipientInfoListParamSymmetricKey", list, selector)
        .check(selector == ZK_SEL_RECIP_INFO_LIST_PARAM_GET, ZK_ERROR_INVALID_SET)
        .run([&](ErrorSite &err) { return qbr::recipinfo::itemOut(err, list->symKey, info); });
}

// Adds a clone, so the caller keeps the object and later changes to it do not reach the list. The
// object needs an identity and a clear or an encrypted content key. Its fields are read inside
// lambdas, not while the chain is built, when the pointer has not yet been checked.
extern "C" ZK_EXPORT int ZkAddRecipientInfoToList(ZkRecipientInfoList *list, ZkRecipientInfoObject *object,
                                                  ZkU32 *index) {
    return qbr::Entry(kSource, "ZkAddRecipientInfoToList")
        .recordAgainst(list, ObjectKind::RecipientInfoList)
        .notNull(list, object)
        .object(list, ObjectKind::RecipientInfoList, ZK_ERROR_INVALID_RECIP_INFO_LIST)
        .rule([&] { return qbr::isKind(object, ObjectKind::RecipientInfo); }, ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .rule([&] { return object->identity != nullptr; }, ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .rule([&] { return object->symKey.data != nullptr || object->encryptedKey.data != nullptr; },
              ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .run([&](ErrorSite &err) {
            // The first clear key becomes the list's. If A brings key K, the list takes K; B with
            // another clear key is then refused, while C with only an encrypted key is accepted
            // and changes nothing.
            const bool takeKey = list->symKey.data == nullptr && object->symKey.data != nullptr;
            if (list->symKey.data != nullptr && object->symKey.data != nullptr && !sameKey(list->symKey, object->symKey))
                return err.raise(ZK_ERROR_MISMATCHED_KEYS, __LINE__);
            ZkObject *made = nullptr;
            if (int status = ZkCloneObject(object, &made); status != 0)
                return err.pass(status, __LINE__);
            auto *entry = static_cast<ZkRecipientInfoObject *>(made);
            entry->status = 1;
            ZkItem key{nullptr, 0};
            // The key is copied before the append because allocation can fail. After the append
            // only an assignment is left, so entry and key arrive together or not at all.
            if (takeKey && !copyItem(qbr::memoryOf(list), object->symKey.data, object->symKey.len, key, true,
                                     err.function(), __LINE__)) {
                ZkDestroyRecipientInfoObject(&entry);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            if (int status = appendEntry(err, list, entry, index); status != 0) {
                // The entry is still ours after a failed append. The key is the empty item when
                // none was taken.
                dropItem(qbr::memoryOf(list), key, true);
                ZkDestroyRecipientInfoObject(&entry);
                return status;
            }
            if (takeKey)
                list->symKey = key;
            return 0;
        });
}

// Counts active entries and reports the index of the last one. With statuses 1, 0, 1, 0 the count
// is 2 and the last index 2, so a caller walks indices 0 to 2 and must expect gaps. With none
// active both are 0, so the count has to be looked at first.
extern "C" ZK_EXPORT int ZkGetRecipientInfoListCount(ZkRecipientInfoList *list, ZkU32 *count, ZkU32 *lastIndex) {
    return listEntry("ZkGetRecipientInfoListCount", list).notNull(count, lastIndex).run([&](ErrorSite &) {
        ZkU32 active = 0, last = 0;
        for (std::uint32_t i = 0; i < list->count; ++i)
            if (list->entries[i]->status == 1) {
                ++active;
                last = i;
            }
        *count = active;
        *lastIndex = last;
        return 0;
    });
}

// Hands out the list's own entry without adding a reference, so it is valid only as long as the
// list keeps it. An inactive entry gives the same error as an index past the end.
extern "C" ZK_EXPORT int ZkGetRecipientInfoListEntry(ZkRecipientInfoList *list, ZkU32 index,
                                                     ZkRecipientInfoObject **object) {
    return listEntry("ZkGetRecipientInfoListEntry", list).notNull(object).clear(object).run([&](ErrorSite &err) {
        if (index >= list->count || list->entries[index]->status != 1)
            return err.raise(ZK_ERROR_NO_ID_AT_INDEX, __LINE__);
        *object = list->entries[index];
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkSetEntryStatusInRecipientInfoList(ZkRecipientInfoList *list, ZkU32 index, ZkU32 status) {
    return listEntry("ZkSetEntryStatusInRecipientInfoList", list).run([&](ErrorSite &err) {
        // The entry's present status does not matter here, so an inactive entry can be made active
        // again.
        if (index >= list->count)
            return err.raise(ZK_ERROR_NO_ID_AT_INDEX, __LINE__);
        if (status > 1)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        // The identity list is changed first: if that fails, the entry keeps its old status and
        // the two still agree.
        if (int failed = ZkSetEntryStatusInIdentityList(list->identities, index, status); failed != 0)
            return err.pass(failed, __LINE__);
        list->entries[index]->status = status;
        return 0;
    });
}

// Returns null for a null pointer or an object of another kind. No reference is added for the
// caller.
ZkIdentityList *CorxRecipientInfoListIdentities(ZkRecipientInfoList *list) {
    return list != nullptr && qbr::isKind(list, ObjectKind::RecipientInfoList) ? list->identities : nullptr;
}
