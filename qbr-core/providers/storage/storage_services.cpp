// storage_services.cpp - what the chain, the entry calls and every provider
// share: the choice of a link by provider id, the authentication-token list,
// the process-wide event counters and the slots of stores without passwords
// or special purge.
#include <array>
#include <atomic>
#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/storagectx";
constexpr const char kPurgeSource[] = "qbr-core/providers/storage/filestorage/specpurgeerr";

// Index 0 unused; counts may be lost under concurrent increments, never torn.
std::array<std::atomic<std::uint32_t>, qbr::storage::kStatisticCount + 1> gStatistics{};

bool statisticIndexOk(std::uint32_t index) { return index >= 1 && index <= qbr::storage::kStatisticCount; }

int destroyTokenList(ZkObject **object) {
    auto *list = static_cast<CorxAuthTokenList *>(*object);
    ZkMemoryCtx *memory = qbr::memoryOf(list);
    if (list->tokens != nullptr) {
        for (std::uint32_t i = 0; i < list->count; ++i)
            qbr::tableFree(memory, list->tokens[i]);
        qbr::tableFree(memory, list->tokens);
    }
    list->tokens = nullptr;
    list->count = 0;
    return CorxDestroyObject(object);
}

} // namespace

int CorxChooseStorageProvider(ZkStorageCtx *storage, std::int32_t id, ZkStorageCtx **link) {
    *link = storage;
    if (storage == nullptr || storage->next == nullptr || id < 0)
        return 0;
    for (ZkStorageCtx *l = storage; l != nullptr; l = l->next)
        if (l->providerId == id) {
            *link = l;
            return 0;
        }
    return 0;
}

int CorxCreateAuthTokenListObject(ZkLibCtx *ctx, CorxAuthTokenList **list) {
    ZkObject *object = nullptr;
    if (int status = CorxCreateObject(ctx, &object, sizeof(CorxAuthTokenList),
                                      qbr::kindWord(qbr::ObjectKind::AuthTokenList), destroyTokenList);
        status != 0)
        return status;
    *list = static_cast<CorxAuthTokenList *>(object);
    return 0;
}

int CorxAddNewAuthToken(CorxAuthTokenList *list, const char *token, std::uint32_t length, std::uint32_t *index,
                        int *added) {
    qbr::ErrorSite err(nullptr, list, kSource, "CorxAddNewAuthToken");
    *added = 0;
    if (length == 0)
        length = static_cast<std::uint32_t>(std::strlen(token));
    for (std::uint32_t i = 0; i < list->count; ++i)
        if (std::strlen(list->tokens[i]) == length && std::memcmp(list->tokens[i], token, length) == 0) {
            *index = i;
            return 0;
        }
    ZkMemoryCtx *memory = qbr::memoryOf(list);
    auto *copy = static_cast<char *>(qbr::tableAlloc(memory, length + 1, ZK_MEM_FLAG_NONE, __func__, __LINE__));
    auto **tokens = static_cast<char **>(
        qbr::tableAlloc(memory, (list->count + 1) * sizeof(char *), ZK_MEM_FLAG_NONE, __func__, __LINE__));
    if (copy == nullptr || tokens == nullptr) {
        qbr::tableFree(memory, copy);
        qbr::tableFree(memory, tokens);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    std::memcpy(copy, token, length);
    copy[length] = '\0';
    if (list->count != 0)
        std::memcpy(tokens, list->tokens, list->count * sizeof(char *));
    tokens[list->count] = copy;
    qbr::tableFree(memory, list->tokens);
    list->tokens = tokens;
    *index = list->count;
    ++list->count;
    *added = 1;
    return 0;
}

int CorxOfferRetrievedAuthToken(CorxAuthTokenList *list, const char *token, std::uint32_t *count) {
    int isNew = 1;
    if (list != nullptr && token != nullptr) {
        std::uint32_t index = 0;
        if (int status = CorxAddNewAuthToken(list, token, 0, &index, &isNew); status != 0)
            return status;
    }
    if (count != nullptr && isNew != 0)
        ++*count;
    return 0;
}

int CorxDestroyAuthTokenListObject(CorxAuthTokenList **list) {
    if (list == nullptr || *list == nullptr)
        return 0;
    ZkObject *object = *list;
    *list = nullptr;
    return CorxReleaseObjectReference(&object, nullptr);
}

int CorxNoProcessPassword(ZkStorageCtx *link, std::uint32_t, void *, void *, int *result) {
    if (result == nullptr)
        return qbr::ErrorSite(nullptr, link, "qbr-core/providers/storage/filestorage/defaultstorageprov",
                              "CorxNoProcessPassword")
            .raise(ZK_ERROR_UNSUPPORTED, __LINE__);
    *result = 0;
    return 0;
}

int CorxStartSpecialPurgeError(ZkLibCtx *ctx, ZkSpecialPurgeCtx *) {
    return qbr::ErrorSite(ctx, nullptr, kPurgeSource, "CorxStartSpecialPurgeError").raise(ZK_ERROR_UNSUPPORTED, __LINE__);
}

int CorxEndSpecialPurgeError(ZkSpecialPurgeCtx *) { return ZK_ERROR_UNSUPPORTED; }

void CorxIncrementStatistic(std::uint32_t index) {
    if (statisticIndexOk(index))
        gStatistics[index].fetch_add(1, std::memory_order_relaxed);
}

extern "C" ZK_EXPORT int ZkGetStatistic(ZkLibCtx *, ZkU32 index, ZkU32 *out) {
    if (!statisticIndexOk(index))
        return ZK_ERROR_INPUT_OUT_OF_RANGE;
    if (out == nullptr)
        return ZK_ERROR_NULL_ARG;
    *out = gStatistics[index].load(std::memory_order_relaxed);
    return 0;
}

extern "C" ZK_EXPORT int ZkIncrementStatistic(ZkLibCtx *, ZkU32 index, ZkU32) {
    if (!statisticIndexOk(index))
        return ZK_ERROR_INPUT_OUT_OF_RANGE;
    gStatistics[index].fetch_add(1, std::memory_order_relaxed);
    return 0;
}

extern "C" ZK_EXPORT int ZkResetStatistic(ZkLibCtx *, ZkU32 index) {
    if (!statisticIndexOk(index))
        return ZK_ERROR_INPUT_OUT_OF_RANGE;
    gStatistics[index].store(0, std::memory_order_relaxed);
    return 0;
}
