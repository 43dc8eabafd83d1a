// storage_chain_test.cpp - the storage context: the null provider, adding
// providers (also failing ones), access words, the entry walks over two
// links, the special-purge handle, token lists and the event counters.
#include <gtest/gtest.h>

#include "qbr-core/providers/storage/storage_layout.h"
#include "storage_fixtures.h"
#include "support/test_context.h"

namespace {

using qbr::test::TestContext;
using namespace qbr::test::storage;

// A provider Impl that writes into its link and then fails.
int failingProvider(ZkStorageCtx *link, void *, ZkU32, int id) {
    link->providerId = id;
    link->providerFlags = 0x800;
    link->slots.StoreEntry = nullptr;
    link->slots.GetEntryCount = nullptr;
    return ZK_ERROR_MEMORY;
}

int countLinks(const ZkStorageCtx *s) {
    int n = 0;
    for (; s != nullptr; s = s->next)
        ++n;
    return n;
}

TEST(StorageChain, NoProviderAnswers560ForEveryEntryOperation) {
    StoreTest tc;
    ZkStorageCtx *s = nullptr;
    ASSERT_EQ(0, ZkCreateStorageCtx(tc.ctx(), ZkStorageImplBasic, nullptr, &s));
    EXPECT_EQ(-2, s->providerId);
    EXPECT_EQ(0x4000u, s->providerFlags);
    EXPECT_NE(0u, s->header.typeWord & 0x2000u);
    EXPECT_EQ(1u, s->ibeCacheAccess.load());
    District d(tc.ctx(), "example.com#1");
    char token[] = "tok";
    ZkStorageTokenEntry out{};
    ZkU32 count = 99;
    EXPECT_EQ(ZK_ERROR_NO_STORAGE_PROVIDER_LOADED, ZkStoreEntry(tc.ctx(), 3, d.d, token, s));
    EXPECT_EQ(ZK_ERROR_NO_STORAGE_PROVIDER_LOADED, ZkGetEntryCount(tc.ctx(), s, 3, d.d, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(ZK_ERROR_NO_STORAGE_PROVIDER_LOADED, ZkRetrieveEntry(tc.ctx(), s, 3, 0, d.d, &out, nullptr));
    EXPECT_EQ(ZK_ERROR_NO_STORAGE_PROVIDER_LOADED, ZkDeleteEntry(tc.ctx(), s, 3, d.d, 0));
    // The null provider leaves its special-purge pair empty: never called.
    ZkSpecialPurgeInfo info{1, {}, 60, 0, 0, 0};
    ZkSpecialPurgeCtx *handle = nullptr;
    EXPECT_EQ(ZK_ERROR_NO_STORAGE_PROVIDER_LOADED, ZkStartSpecialPurge(tc.ctx(), s, &info, &handle));
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ(0, ZkDestroyStorageCtx(&s));
    EXPECT_EQ(nullptr, s);
}

TEST(StorageChain, FailingImplOnTheHeadLeavesTheNullProvider) {
    StoreTest tc;
    Storage st(tc.ctx(), 0);
    const ZkStorageProvider before = st.s->slots;
    EXPECT_EQ(ZK_ERROR_MEMORY, ZkAddStorageProvider(st.s, failingProvider, nullptr));
    EXPECT_EQ(-2, st.s->providerId);
    EXPECT_EQ(0x4000u, st.s->providerFlags);
    EXPECT_EQ(before.StoreEntry, st.s->slots.StoreEntry);
    EXPECT_EQ(1, countLinks(st.s));
    District d(tc.ctx(), "example.com#1");
    char token[] = "tok";
    EXPECT_EQ(ZK_ERROR_NO_STORAGE_PROVIDER_LOADED, ZkStoreEntry(tc.ctx(), 3, d.d, token, st.s));
    // A working provider then takes the head.
    ASSERT_EQ(0, ZkAddStorageProvider(st.s, ZkStorageMemory, nullptr));
    EXPECT_EQ(1, countLinks(st.s));
    EXPECT_EQ(0, ZkStoreEntry(tc.ctx(), 3, d.d, token, st.s));
    ZkU32 count = 0;
    EXPECT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 3, d.d, &count));
    EXPECT_EQ(1u, count);
}

TEST(StorageChain, FailingImplOnAnAppendedLinkLeavesTheChain) {
    StoreTest tc;
    Storage st(tc.ctx(), 1);
    District d(tc.ctx(), "example.com#1");
    char token[] = "tok";
    ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 3, d.d, token, st.s));
    EXPECT_EQ(ZK_ERROR_MEMORY, ZkAddStorageProvider(st.s, failingProvider, nullptr));
    EXPECT_EQ(1, countLinks(st.s));
    ZkU32 count = 0;
    EXPECT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 3, d.d, &count));
    EXPECT_EQ(1u, count);
    ASSERT_EQ(0, ZkAddStorageProvider(st.s, ZkStorageMemory, nullptr));
    EXPECT_EQ(2, countLinks(st.s));
    EXPECT_EQ(0, st.s->next->header.typeWord & 0x2000u);
    EXPECT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 3, d.d, &count));
    EXPECT_EQ(1u, count);
}

TEST(StorageChain, ContextArgumentsAndImpl) {
    StoreTest tc;
    ZkStorageCtx *s = nullptr;
    EXPECT_EQ(ZK_ERROR_NO_IMPL, ZkCreateStorageCtx(tc.ctx(), nullptr, nullptr, &s));
    int info = 0;
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkCreateStorageCtx(tc.ctx(), ZkStorageImplBasic, &info, &s));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(ZK_ERROR_INVALID_TYPE, ZkStorageImplBasic(&s, nullptr, ZK_SEL_STORAGE_PARAM_GET));
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkAddStorageProvider(nullptr, ZkStorageMemory, nullptr));
    Storage st(tc.ctx(), 0);
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkAddStorageProvider(st.s, nullptr, nullptr));
    District d(tc.ctx());
    EXPECT_EQ(ZK_ERROR_INVALID_STORAGE_CTX,
              ZkAddStorageProvider(reinterpret_cast<ZkStorageCtx *>(d.d), ZkStorageMemory, nullptr));
    EXPECT_EQ(ZK_ERROR_INVALID_STORAGE_CTX, ZkSetStorageParam(reinterpret_cast<ZkStorageCtx *>(d.d),
                                                               ZkStorageParamKTBAccess, &info));
    EXPECT_EQ(ZK_ERROR_INVALID_TYPE, ZkStorageMemory(st.s, nullptr, ZK_SEL_STORAGE_PARAM_GET, -1));
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkStorageMemory(st.s, &info, ZK_SEL_STORAGE_PARAM_SET, -1));
    ZkStorageCtx *none = nullptr;
    EXPECT_EQ(0, ZkDestroyStorageCtx(&none));
    EXPECT_EQ(0, ZkDestroyStorageCtx(nullptr));
    // No storage given and none in the library context.
    ZkU32 count = 0;
    EXPECT_EQ(ZK_ERROR_NO_STORAGE_CTX, ZkGetEntryCount(tc.ctx(), nullptr, 3, d.d, &count));
    EXPECT_EQ(ZK_ERROR_INVALID_ENTRY_TYPE, ZkGetEntryCount(tc.ctx(), st.s, 88, nullptr, &count));
    EXPECT_EQ(ZK_ERROR_INVALID_ENTRY_TYPE, ZkDeleteEntry(tc.ctx(), st.s, 88, nullptr, 0));
}

TEST(StorageChain, AccessWordsReachTheLinksAfter) {
    StoreTest tc;
    Storage st(tc.ctx(), 2);
    ZkStorageCtx *second = st.s->next;
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(0x800u, second->providerFlags);
    ZkU32 one = 1, zero = 0, two = 2;
    EXPECT_EQ(0, ZkSetStorageParam(st.s, ZkStorageParamKTBAccess, &one));
    EXPECT_EQ(1u, st.s->ktbAccess.load());
    EXPECT_EQ(1u, second->ktbAccess.load());
    EXPECT_EQ(0, ZkSetStorageParam(second, ZkStorageParamKTBAccess, &zero));
    EXPECT_EQ(1u, st.s->ktbAccess.load());
    EXPECT_EQ(0u, second->ktbAccess.load());
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkSetStorageParam(st.s, ZkStorageParamMerchantKeyCacheAccess, &two));
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkSetStorageParam(st.s, ZkStorageParamIBECacheAccess, nullptr));
    ZkU32 *word = nullptr;
    EXPECT_EQ(0, ZkGetStorageParam(st.s, ZkStorageParamIBECacheAccess, &word));
    ASSERT_NE(nullptr, word);
    EXPECT_EQ(1u, *word);
    EXPECT_EQ(ZK_ERROR_INVALID_TYPE, ZkStorageParamKTBAccess(st.s, &one, 999));
    // The chosen link by provider id.
    ZkStorageCtx *link = nullptr;
    EXPECT_EQ(0, CorxChooseStorageProvider(st.s, -1, &link));
    EXPECT_EQ(st.s, link);
    second->providerId = 7;
    EXPECT_EQ(0, CorxChooseStorageProvider(st.s, 7, &link));
    EXPECT_EQ(second, link);
    EXPECT_EQ(0, CorxChooseStorageProvider(st.s, 5, &link));
    EXPECT_EQ(st.s, link);
    EXPECT_EQ(0, CorxChooseStorageProvider(nullptr, 5, &link));
    EXPECT_EQ(nullptr, link);
}

// Two memory links, each holding symmetric keys of its own identities: an
// index walks the head's entries first, then the second link's.
TEST(StorageChain, WalksOverTwoLinks) {
    StoreTest tc;
    Storage st(tc.ctx(), 2);
    ZkStorageCtx *second = st.s->next;
    ASSERT_NE(nullptr, second);
    District none(tc.ctx());
    District named(tc.ctx(), "example.com#1");
    // Tokens of one district: two in the head, three in the second link.
    char t[5][4] = {"h0", "h1", "s0", "s1", "s2"};
    ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 3, named.d, t[0], st.s));
    ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 3, named.d, t[1], st.s));
    for (int i = 2; i < 5; ++i)
        ASSERT_EQ(0, CorxCtxStoreEntry(second, nullptr, 3, named.d, t[i]));
    ZkU32 count = 0;
    ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 3, named.d, &count));
    EXPECT_EQ(5u, count);
    const char *expected[] = {"h0", "h1", "s0", "s1", "s2"};
    for (ZkU32 i = 0; i < 5; ++i) {
        ZkStorageTokenEntry out{};
        ASSERT_EQ(0, ZkRetrieveEntry(tc.ctx(), st.s, 3, i, named.d, &out, nullptr)) << i;
        EXPECT_STREQ(expected[i], out.token) << i;
    }
    ZkStorageTokenEntry out{};
    EXPECT_EQ(ZK_ERROR_ENTRY_NOT_FOUND, ZkRetrieveEntry(tc.ctx(), st.s, 3, 5, named.d, &out, nullptr));
    // Index 2 = the head's count: entry 0 of the second link; delete it.
    ASSERT_EQ(0, ZkDeleteEntry(tc.ctx(), st.s, 3, named.d, 2));
    ASSERT_EQ(0, ZkRetrieveEntry(tc.ctx(), st.s, 3, 2, named.d, &out, nullptr));
    EXPECT_STREQ("s1", out.token);
    // An index beyond every entry deletes nothing and succeeds.
    EXPECT_EQ(0, ZkDeleteEntry(tc.ctx(), st.s, 3, named.d, 40));
    ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 3, named.d, &count));
    EXPECT_EQ(4u, count);
    // Index 0 reads the head directly; an empty head answers 561 for it even
    // though the second link holds entries.
    Storage other(tc.ctx(), 2);
    ASSERT_EQ(0, CorxCtxStoreEntry(other.s->next, nullptr, 3, named.d, t[2]));
    EXPECT_EQ(ZK_ERROR_ENTRY_NOT_FOUND, ZkRetrieveEntry(tc.ctx(), other.s, 3, 0, named.d, &out, nullptr));
    // A token district without a qualified name: mode 2, no name: 564.
    EXPECT_EQ(ZK_ERROR_INVALID_STORAGE_REF, ZkStoreEntry(tc.ctx(), 3, none.d, t[0], st.s));
}

TEST(StorageChain, SymmetricKeyRoundTripThroughTheEntryCalls) {
    StoreTest tc;
    Storage st(tc.ctx(), 1);
    Identity id(tc.ctx(), encodingOf(symKeyRecord()));
    Key key(tc.ctx(), symKeyRecord());
    ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 9, id.id, key.key, st.s));
    ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 9, id.id, key.key, st.s));
    ZkU32 count = 0;
    ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 9, id.id, &count));
    EXPECT_EQ(1u, count);
    Key out(tc.ctx());
    ZkTime when{};
    ASSERT_EQ(0, ZkRetrieveEntry(tc.ctx(), st.s, 9, 0, id.id, out.key, &when));
    EXPECT_EQ(key.bytes(), out.bytes());
    EXPECT_NE(0, when.month);
    // A filled key is refused as the entry of a retrieve.
    EXPECT_EQ(ZK_ERROR_INVALID_STORAGE_ENTRY, ZkRetrieveEntry(tc.ctx(), st.s, 9, 0, id.id, out.key, nullptr));
    Identity stranger(tc.ctx(), encodingOf(symKeyRecordFor(0x70, 1)));
    Key empty(tc.ctx());
    EXPECT_EQ(ZK_ERROR_ENTRY_NOT_FOUND, ZkRetrieveEntry(tc.ctx(), st.s, 9, 0, stranger.id, empty.key, nullptr));
    ASSERT_EQ(0, ZkDeleteEntry(tc.ctx(), st.s, 9, id.id, 0));
    ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 9, id.id, &count));
    EXPECT_EQ(0u, count);
    // Through the library context's storage.
    ASSERT_EQ(0, ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamStorageCtx, st.s));
    ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 9, id.id, key.key, nullptr));
    ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), nullptr, 9, id.id, &count));
    EXPECT_EQ(1u, count);
}

TEST(StorageChain, SpecialPurgeStartAndEnd) {
    StoreTest tc;
    Storage st(tc.ctx(), 1);
    ZkSpecialPurgeCtx *handle = nullptr;
    ZkSpecialPurgeInfo info{4, {}, 0, 0, 0, 0};
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkStartSpecialPurge(tc.ctx(), st.s, &info, &handle));
    info.kinds = 3;
    info.firstPurgeTime = ZkTime{2026, 2, 30, 0, 0, 0};
    EXPECT_EQ(ZK_ERROR_INVALID_TIME, ZkStartSpecialPurge(tc.ctx(), st.s, &info, &handle));
    info.firstPurgeTime = ZkTime{};
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkStartSpecialPurge(nullptr, st.s, &info, &handle));
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkStartSpecialPurge(tc.ctx(), st.s, nullptr, &handle));
    // Interval 0: a handle and no thread; it ends without the provider.
    ASSERT_EQ(0, ZkStartSpecialPurge(tc.ctx(), st.s, &info, &handle));
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(1000u, handle->info.sampleSize);
    EXPECT_EQ(nullptr, handle->thread);
    ZkSpecialPurgeCtx *second = handle;
    EXPECT_EQ(ZK_ERROR_NON_NULL_ARG, ZkStartSpecialPurge(tc.ctx(), st.s, &info, &second));
    int latest = -1, failure = -1;
    ZkU32 streak = 9;
    EXPECT_EQ(0, ZkGetSpecialPurgeError(handle, &latest, &failure, &streak));
    EXPECT_EQ(0, latest);
    EXPECT_EQ(0, failure);
    EXPECT_EQ(0u, streak);
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkGetSpecialPurgeError(handle, nullptr, &failure, &streak));
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkGetSpecialPurgeError(nullptr, &latest, &failure, &streak));
    EXPECT_EQ(0, ZkEndSpecialPurge(&handle));
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ(0, ZkEndSpecialPurge(&handle));
    // The memory store has no special purge.
    info.interval = 60;
    EXPECT_EQ(ZK_ERROR_UNSUPPORTED, ZkStartSpecialPurge(tc.ctx(), st.s, &info, &handle));
    EXPECT_EQ(nullptr, handle);
}

TEST(StorageChain, AuthTokenList) {
    StoreTest tc;
    CorxAuthTokenList *list = nullptr;
    ASSERT_EQ(0, CorxCreateAuthTokenListObject(tc.ctx(), &list));
    ZkU32 index = 9;
    int added = -1;
    ASSERT_EQ(0, CorxAddNewAuthToken(list, "abcdef", 0, &index, &added));
    EXPECT_EQ(0u, index);
    EXPECT_EQ(1, added);
    ASSERT_EQ(0, CorxAddNewAuthToken(list, "abc", 0, &index, &added));
    EXPECT_EQ(1u, index);
    EXPECT_EQ(1, added);
    ASSERT_EQ(0, CorxAddNewAuthToken(list, "abcdefXX", 6, &index, &added));
    EXPECT_EQ(0u, index);
    EXPECT_EQ(0, added);
    EXPECT_EQ(2u, list->count);
    EXPECT_STREQ("abc", list->tokens[1]);
    EXPECT_EQ(0, CorxDestroyAuthTokenListObject(&list));
    EXPECT_EQ(nullptr, list);
}

TEST(StorageChain, Statistics) {
    ZkU32 value = 7;
    EXPECT_EQ(ZK_ERROR_INPUT_OUT_OF_RANGE, ZkGetStatistic(nullptr, 0, &value));
    EXPECT_EQ(ZK_ERROR_INPUT_OUT_OF_RANGE, ZkGetStatistic(nullptr, 16, &value));
    EXPECT_EQ(ZK_ERROR_INPUT_OUT_OF_RANGE, ZkIncrementStatistic(nullptr, 16, 1));
    EXPECT_EQ(ZK_ERROR_INPUT_OUT_OF_RANGE, ZkResetStatistic(nullptr, 0));
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkGetStatistic(nullptr, 3, nullptr));
    ASSERT_EQ(0, ZkResetStatistic(nullptr, 14));
    ASSERT_EQ(0, ZkIncrementStatistic(nullptr, 14, 1));
    ASSERT_EQ(0, ZkIncrementStatistic(nullptr, 14, 1));
    ASSERT_EQ(0, ZkGetStatistic(nullptr, 14, &value));
    EXPECT_EQ(2u, value);
    ASSERT_EQ(0, ZkResetStatistic(nullptr, 14));
    ASSERT_EQ(0, ZkGetStatistic(nullptr, 14, &value));
    EXPECT_EQ(0u, value);
}

} // namespace
