// idlist.cpp - identity lists: creation, appending, entry status, lookup,
// the common-name sort, cloning and destruction.
#include "qbr-core/ibe/identity/idlist.h"

#include <cstring>
#include <utility>

#include "qbr-core/crypto/algorithms/openssl_access.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/object_plumbing.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/reciplist";
constexpr std::uint32_t kGrowth = 10; // slots added each time the array is full

using qbr::ErrorSite;
using qbr::ObjectKind;

ErrorSite listSite(const ZkObject *list, const char *function) {
    return ErrorSite(nullptr, qbr::isKind(list, ObjectKind::IdentityList) ? list : nullptr, kSource, function);
}

void releaseIdentity(ZkIdentityObject *&identity) {
    ZkObject *object = identity;
    ZkReleaseObjectReference(&object);
    identity = nullptr;
}

// Makes a list in ctx and runs impl on it.  Without a multiple-precision
// context afterwards it takes one on fallback, else on the library
// context's (none: ZK_ERROR_INVALID_SET).  A failure destroys the list.
int makeList(const ErrorSite &err, ZkLibCtx *ctx, ZkIdentityListImpl impl, void *info, ZkMpIntCtx *fallback,
             ZkIdentityList **out) {
    ZkObject *made = nullptr;
    if (int status = CorxCreateObject(ctx, &made, sizeof(ZkIdentityList), qbr::kindWord(ObjectKind::IdentityList),
                                      CorxDestroyIdentityList);
        status != 0)
        return err.pass(status, __LINE__);
    auto *fresh = static_cast<ZkIdentityList *>(made);
    qbr::header(fresh)->clone = CorxCloneIdentityList;

    int status = CorxLoadSpecial(made, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
    if (status == ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED)
        status = 0;
    err.pass(status, __LINE__);
    if (status == 0 && impl != nullptr) {
        ZkIdentityList *filling = fresh;
        status = err.pass(impl(&filling, info, ZK_SEL_IDENTITY_LIST), __LINE__);
    }
    if (status == 0)
        status = CorxSettleObjectMpCtx(err, ctx, fallback, &fresh->mpCtx);
    if (status != 0) {
        ZkReleaseObjectReference(&made);
        return status;
    }
    *out = fresh;
    return 0;
}

// The byte at i folded to lower case for 'A'-'Z'.
std::uint8_t folded(std::uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte; }

// The number of continuation bytes a UTF-8 lead byte announces: its leading
// one bits less one.
std::uint32_t continuationCount(std::uint8_t lead) {
    std::uint32_t ones = 0;
    for (std::uint8_t mask = 0x80; mask != 0 && (lead & mask) != 0; mask >>= 1)
        ++ones;
    return ones - 1;
}

struct SortName {
    const std::uint8_t *data;
    std::uint32_t length;
};

} // namespace

int CorxCompareCommonNames(const std::uint8_t *a, std::uint32_t aLength, const std::uint8_t *b,
                           std::uint32_t bLength) {
    const std::uint32_t shorter = aLength < bLength ? aLength : bLength;
    std::uint32_t i = 0;
    while (i < shorter) {
        const std::uint8_t x = folded(a[i]);
        const std::uint8_t y = folded(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        if ((x & 0x80) == 0)
            continue;
        // Equal lead bytes of a multi-byte sequence: its continuation bytes,
        // as far as both names hold them; a longer sequence than UTF-8 has
        // or one cut short ends the comparison as equal.
        const std::uint32_t need = continuationCount(x);
        if (need > 5 || need > aLength - i || need > bLength - i)
            return 0;
        for (std::uint32_t k = 0; k < need; ++k, ++i)
            if (a[i] != b[i])
                return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

int CorxAddIdObjectReference(ZkIdentityList *list, ZkIdentityObject *identity, std::uint32_t *index) {
    const ErrorSite err = listSite(list, "CorxAddIdObjectReference");
    if (list->usedCount == list->capacity) {
        // Sizes are checked before they are used: a count or a byte size that
        // does not fit answers ZK_ERROR_MEMORY.
        const std::uint64_t slots = std::uint64_t{list->capacity} + kGrowth;
        const std::uint64_t size = slots * sizeof(ZkIdentityListEntry);
        if (slots > 0xFFFFFFFFu || size > 0xFFFFFFFFu)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        ZkMemoryCtx *memory = qbr::memoryOf(list);
        auto *grown = static_cast<ZkIdentityListEntry *>(qbr::tableAlloc(
            memory, static_cast<std::uint32_t>(size), ZK_MEM_FLAG_NONE, err.function(), __LINE__));
        if (grown == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::memset(grown, 0, static_cast<std::size_t>(size));
        if (list->entries != nullptr) {
            std::memcpy(grown, list->entries, std::size_t{list->capacity} * sizeof(ZkIdentityListEntry));
            qbr::tableFree(memory, list->entries);
        }
        list->entries = grown;
        list->capacity = static_cast<std::uint32_t>(slots);
    }
    ZkIdentityListEntry &entry = list->entries[list->usedCount];
    entry.identity = identity;
    entry.status = 1;
    if (index != nullptr)
        *index = list->usedCount;
    ++list->usedCount;
    ++list->activeCount;
    return 0;
}

int CorxFindIdInList(ZkLibCtx *ctx, ZkIdentityObject *identity, ZkIdentityList *list, std::uint32_t *index) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxFindIdInList");
    const ZkItem &wanted = identity->encoding;
    if (wanted.data == nullptr || wanted.len == 0)
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__);
    for (std::uint32_t i = 0; i < list->usedCount; ++i) {
        const ZkIdentityListEntry &entry = list->entries[i];
        if (entry.status != 1 || entry.identity == nullptr)
            continue;
        const ZkItem &held = entry.identity->encoding;
        if (held.data != nullptr && held.len == wanted.len && std::memcmp(held.data, wanted.data, wanted.len) == 0) {
            *index = i;
            return 0;
        }
    }
    return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
}

int CorxDestroyIdentityList(ZkObject **object) {
    auto *list = static_cast<ZkIdentityList *>(*object);
    if (list->entries != nullptr) {
        for (std::uint32_t i = 0; i < list->capacity; ++i)
            if (list->entries[i].identity != nullptr)
                releaseIdentity(list->entries[i].identity);
        qbr::tableFree(qbr::memoryOf(list), list->entries);
        list->entries = nullptr;
    }
    list->capacity = list->usedCount = list->activeCount = 0;
    // The Impl info, when set, is the same reference as mpCtx.
    list->implInfo = nullptr;
    const int released = ZkDestroyMpIntCtx(&list->mpCtx);
    const int destroyed = CorxDestroyObject(object);
    return released != 0 ? released : destroyed;
}

int CorxCloneIdentityList(ZkObject *object, ZkObject **clone) {
    ErrorSite err = listSite(object, "CorxCloneIdentityList");
    if (!qbr::isKind(object, ObjectKind::IdentityList))
        return err.raise(ZK_ERROR_INVALID_ID_LIST_OBJ, __LINE__);
    auto *source = static_cast<ZkIdentityList *>(object);
    ZkIdentityList *copy = nullptr;
    if (int status = makeList(err, qbr::header(source)->libCtx, source->impl, source->implInfo, source->mpCtx, &copy);
        status != 0)
        return status;
    ZkObject *half = copy;
    int status = 0;
    for (std::uint32_t i = 0; status == 0 && i < source->usedCount; ++i) {
        const ZkIdentityListEntry &entry = source->entries[i];
        ZkObject *made = nullptr;
        status = err.pass(ZkCloneObject(entry.identity, &made), __LINE__);
        if (status != 0)
            break;
        auto *identity = static_cast<ZkIdentityObject *>(made);
        status = CorxAddIdObjectReference(copy, identity, nullptr);
        if (status != 0) {
            releaseIdentity(identity);
            break;
        }
        if (entry.status == 0) {
            copy->entries[i].status = 0;
            --copy->activeCount;
        }
    }
    if (status != 0) {
        ZkReleaseObjectReference(&half);
        return status;
    }
    *clone = copy;
    return 0;
}

extern "C" ZK_EXPORT int ZkCreateIdentityList(ZkLibCtx *ctx, ZkIdentityListImpl impl, void *info,
                                              ZkIdentityList **list) {
    return qbr::Entry(kSource, "ZkCreateIdentityList")
        .recordInto(ctx)
        .emptyPlace(list)
        .context(ctx)
        .run([&](ErrorSite &err) { return makeList(err, ctx, impl, info, nullptr, list); });
}

extern "C" ZK_EXPORT int ZkIdentityListImplBasic(ZkIdentityList **list, void *info, ZkU32 selector) {
    return qbr::defaultImplEntry(kSource, "ZkIdentityListImplBasic", list, ObjectKind::IdentityList, info, selector,
                                 ZK_SEL_IDENTITY_LIST)
        .run([](ErrorSite &) { return 0; });
}

extern "C" ZK_EXPORT int ZkIdentityListImplMpCtx(ZkIdentityList **list, void *info, ZkU32 selector) {
    return qbr::mpCtxImplEntry(kSource, "ZkIdentityListImplMpCtx", list, ObjectKind::IdentityList,
                               ZK_ERROR_INVALID_ID_LIST_OBJ, selector, ZK_SEL_IDENTITY_LIST)
        .run([&](ErrorSite &err) {
            if (int status = qbr::takeMpCtx(err, *list, info, __LINE__); status != 0)
                return status;
            (*list)->impl = ZkIdentityListImplMpCtx;
            (*list)->implInfo = (*list)->mpCtx;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkAddNewIdToIdentityList(ZkIdentityList *list, ZkIdentityParam param, void *info,
                                                  ZkU32 *index) {
    return qbr::Entry(kSource, "ZkAddNewIdToIdentityList")
        .object(list, ObjectKind::IdentityList, ZK_ERROR_INVALID_ID_LIST_OBJ)
        .notNull(param)
        .run([&](ErrorSite &err) {
            ZkIdentityObject *identity = nullptr;
            if (int status = ZkCreateIdentityObject(qbr::header(list)->libCtx, ZkIdentityImplMpCtx, list->mpCtx,
                                                    &identity);
                status != 0)
                return err.pass(status, __LINE__);
            int status = err.pass(ZkSetIdentityParam(identity, param, info), __LINE__);
            if (status == 0)
                status = CorxAddIdObjectReference(list, identity, index);
            if (status != 0)
                releaseIdentity(identity);
            return status;
        });
}

extern "C" ZK_EXPORT int ZkAddIdObjectToIdentityList(ZkIdentityList *list, ZkIdentityObject *identity,
                                                     ZkU32 *index) {
    return qbr::Entry(kSource, "ZkAddIdObjectToIdentityList")
        .notNull(list, identity)
        .object(list, ObjectKind::IdentityList, ZK_ERROR_INVALID_ID_LIST_OBJ)
        .rule([&] { return qbr::isIdentity(identity); }, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](ErrorSite &err) {
            ZkObject *made = nullptr;
            if (int status = ZkCloneObject(identity, &made); status != 0)
                return err.pass(status, __LINE__);
            auto *copy = static_cast<ZkIdentityObject *>(made);
            const int status = CorxAddIdObjectReference(list, copy, index);
            if (status != 0)
                releaseIdentity(copy);
            return status;
        });
}

extern "C" ZK_EXPORT int ZkGetIdentityListIdentity(ZkIdentityList *list, ZkU32 index, ZkIdentityObject **identity) {
    return qbr::Entry(kSource, "ZkGetIdentityListIdentity")
        .notNull(list, identity)
        .clear(identity)
        .object(list, ObjectKind::IdentityList, ZK_ERROR_INVALID_ID_LIST_OBJ)
        .run([&](ErrorSite &err) {
            if (index >= list->capacity || list->entries[index].status != 1 ||
                list->entries[index].identity == nullptr)
                return err.raise(ZK_ERROR_NO_ID_AT_INDEX, __LINE__);
            *identity = list->entries[index].identity;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkGetIdentityListCount(ZkIdentityList *list, ZkU32 *count, ZkU32 *lastIndex) {
    return qbr::Entry(kSource, "ZkGetIdentityListCount")
        .notNull(list, count, lastIndex)
        .object(list, ObjectKind::IdentityList, ZK_ERROR_INVALID_ID_LIST_OBJ)
        .run([&](ErrorSite &) {
            *count = list->activeCount;
            *lastIndex = 0;
            for (std::uint32_t i = list->usedCount; i > 1; --i)
                if (list->entries[i - 1].status == 1) {
                    *lastIndex = i - 1;
                    break;
                }
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkSetEntryStatusInIdentityList(ZkIdentityList *list, ZkU32 index, ZkU32 status) {
    return qbr::Entry(kSource, "ZkSetEntryStatusInIdentityList")
        .object(list, ObjectKind::IdentityList, ZK_ERROR_INVALID_ID_LIST_OBJ)
        .check(status == 0 || status == 1, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            if (index >= list->capacity || list->entries[index].identity == nullptr)
                return err.raise(ZK_ERROR_NO_ID_AT_INDEX, __LINE__);
            ZkIdentityListEntry &entry = list->entries[index];
            if (entry.status != status) {
                entry.status = status;
                if (status == 1)
                    ++list->activeCount;
                else
                    --list->activeCount;
            }
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkSortIdentityList(ZkIdentityList *list, ZkIdentityListSortImpl sortImpl, void *info) {
    return qbr::Entry(kSource, "ZkSortIdentityList")
        .notNull(list, sortImpl)
        .object(list, ObjectKind::IdentityList, ZK_ERROR_INVALID_ID_LIST_OBJ)
        .run([&](ErrorSite &err) {
            if (list->usedCount == 0)
                return 0;
            return err.pass(sortImpl(list, info, ZK_SEL_IDENTITY_LIST), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkIdentityListSortImplAlphaCommonName(ZkIdentityList *list, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkIdentityListSortImplAlphaCommonName")
        .recordAgainst(list, ObjectKind::IdentityList)
        .check(selector == ZK_SEL_IDENTITY_LIST, ZK_ERROR_INVALID_SET)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .object(list, ObjectKind::IdentityList, ZK_ERROR_INVALID_ID_LIST_OBJ)
        .run([&](ErrorSite &err) {
            const std::uint32_t used = list->usedCount;
            if (used == 0)
                return 0;
            const std::uint64_t size = std::uint64_t{used} * sizeof(SortName);
            if (size > 0xFFFFFFFFu)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            ZkMemoryCtx *memory = qbr::memoryOf(list);
            auto *names = static_cast<SortName *>(
                qbr::tableAlloc(memory, static_cast<std::uint32_t>(size), ZK_MEM_FLAG_NONE, err.function(), __LINE__));
            if (names == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // Every name first: a failure leaves the order as it was.
            for (std::uint32_t i = 0; i < used; ++i) {
                void *out = nullptr;
                if (int status = ZkGetIdentityParam(list->entries[i].identity, ZkIdentityParamCommonName, &out);
                    status != 0) {
                    qbr::tableFree(memory, names);
                    return err.pass(status, __LINE__);
                }
                const auto *item = static_cast<const ZkItem *>(out);
                names[i] = SortName{item->data, item->len};
            }
            // Bubble sort: only a name that sorts strictly after its
            // neighbour moves, so equal names keep their order.
            for (std::uint32_t bound = used - 1; bound > 0; --bound)
                for (std::uint32_t j = 0; j < bound; ++j)
                    if (CorxCompareCommonNames(names[j].data, names[j].length, names[j + 1].data,
                                               names[j + 1].length) > 0) {
                        std::swap(names[j], names[j + 1]);
                        std::swap(list->entries[j], list->entries[j + 1]);
                    }
            qbr::tableFree(memory, names);
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkDestroyIdentityList(ZkIdentityList **list) {
    if (list == nullptr || *list == nullptr || !qbr::isKind(*list, ObjectKind::IdentityList))
        return 0;
    return qbr::releaseCallerReference(kSource, "ZkDestroyIdentityList", list, ObjectKind::IdentityList,
                                       ZK_ERROR_INVALID_ID_LIST_OBJ, __LINE__);
}
