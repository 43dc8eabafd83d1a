// memstore_test.cpp - the memory store through the entry calls: a replace
// that runs out of memory at any allocation keeps the old entry, caches it
// does not keep, and the key purge run by the store path.
#include <gtest/gtest.h>

#include "qbr-core/providers/storage/memstore.h"
#include "qbr-core/providers/time/clock_seam.h"
#include "storage_fixtures.h"
#include "support/counting_memory.h"

#include <fstream>
#include <sstream>

#include "qbr-core/providers/policy/policyctx_layout.h"

namespace memstore_test { // file-local names, distinct in a unity build
namespace {

using namespace qbr::test::storage;
using qbr::test::countingMemory;

std::uint64_t byteTotal(ZkStorageCtx *s, std::uint64_t *sizes = nullptr) {
    std::uint64_t total = 0;
    std::uint64_t sum = 0;
    EXPECT_EQ(0, CorxMemInspect(
                     s, [](std::uint32_t, const CorxMemElement *e, void *d) { *static_cast<std::uint64_t *>(d) += e->size; },
                     &sum, &total));
    if (sizes != nullptr)
        *sizes = sum;
    return total;
}

TEST(MemoryStore, ReplaceFailingAtEveryAllocationKeepsTheOldEntry) {
    countingMemory().reset();
    {
        StoreTest tc(qbr::test::countingMemoryImpl);
        Storage st(tc.ctx(), 1);
        Identity id(tc.ctx(), encodingOf(symKeyRecord()));
        Key oldKey(tc.ctx(), symKeyRecord());
        Key newKey(tc.ctx(), symKeyRecordFor(0x6f, 0x55));
        ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 9, id.id, oldKey.key, st.s));
        const std::uint64_t before = byteTotal(st.s);
        int failures = 0;
        for (long n = 1;; ++n) {
            countingMemory().failAt.store(countingMemory().mallocCalls.load() + n);
            const int status = ZkStoreEntry(tc.ctx(), 9, id.id, newKey.key, st.s);
            countingMemory().failAt.store(-1);
            if (status == 0)
                break;
            ++failures;
            ASSERT_EQ(ZK_ERROR_MEMORY, status) << "allocation " << n;
            ZkU32 count = 0;
            ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 9, id.id, &count));
            EXPECT_EQ(1u, count) << "allocation " << n;
            Key out(tc.ctx());
            ASSERT_EQ(0, ZkRetrieveEntry(tc.ctx(), st.s, 9, 0, id.id, out.key, nullptr)) << "allocation " << n;
            EXPECT_EQ(oldKey.bytes(), out.bytes()) << "allocation " << n;
            EXPECT_EQ(before, byteTotal(st.s)) << "allocation " << n;
            ASSERT_LT(n, 200);
        }
        EXPECT_GT(failures, 2);
        Key out(tc.ctx());
        ASSERT_EQ(0, ZkRetrieveEntry(tc.ctx(), st.s, 9, 0, id.id, out.key, nullptr));
        EXPECT_EQ(newKey.bytes(), out.bytes());
        std::uint64_t sizes = 0;
        EXPECT_EQ(byteTotal(st.s, &sizes), sizes);
        EXPECT_EQ(before, byteTotal(st.s)); // same name and record lengths
    }
    EXPECT_EQ(0, countingMemory().live.load());
}

TEST(MemoryStore, ListGrowthFailureKeepsTheList) {
    countingMemory().reset();
    StoreTest tc(qbr::test::countingMemoryImpl);
    Storage st(tc.ctx(), 1);
    // Eight identities fill the first list block; the ninth store grows it.
    std::vector<std::unique_ptr<Identity>> ids;
    std::vector<std::unique_ptr<Key>> keys;
    for (unsigned char i = 0; i < 9; ++i) {
        const auto record = symKeyRecordFor(static_cast<unsigned char>(0x40 + i), i);
        ids.push_back(std::make_unique<Identity>(tc.ctx(), encodingOf(record)));
        keys.push_back(std::make_unique<Key>(tc.ctx(), record));
    }
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 9, ids[i]->id, keys[i]->key, st.s));
    int failures = 0;
    for (long n = 1;; ++n) {
        countingMemory().failAt.store(countingMemory().mallocCalls.load() + n);
        const int status = ZkStoreEntry(tc.ctx(), 9, ids[8]->id, keys[8]->key, st.s);
        countingMemory().failAt.store(-1);
        if (status == 0)
            break;
        ++failures;
        ZkU32 count = 0;
        ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 9, ids[0]->id, &count));
        EXPECT_EQ(1u, count);
        ASSERT_LT(n, 200);
    }
    EXPECT_GT(failures, 2);
    ZkU32 all = 0;
    for (int i = 0; i < 9; ++i) {
        ZkU32 count = 0;
        ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 9, ids[i]->id, &count));
        all += count;
    }
    EXPECT_EQ(9u, all);
}

TEST(MemoryStore, CachesAreNotKeptAndUnknownTypesRefused) {
    StoreTest tc;
    Storage st(tc.ctx(), 1);
    ZkIBECacheCtx *cache = nullptr;
    ASSERT_EQ(0, ZkCreateIBECacheCtx(tc.ctx(), ZkIBECacheCtxImplBasic, nullptr, &cache));
    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZkItem ref{bytes, 8};
    // The memory store keeps IBE cache entries on its access word, but
    // stores nothing for them.
    EXPECT_EQ(0, ZkStoreEntry(tc.ctx(), 8, &ref, cache, st.s));
    ZkU32 count = 9;
    EXPECT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 8, nullptr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(ZK_ERROR_ENTRY_NOT_FOUND, ZkRetrieveEntry(tc.ctx(), st.s, 8, 0, nullptr, cache, nullptr));
    // KTB entries: access word 0 on the memory store.
    ZkItem value{bytes, 8};
    EXPECT_EQ(0, ZkStoreEntry(tc.ctx(), 12, &ref, &value, st.s));
    EXPECT_EQ(ZK_ERROR_ENTRY_NOT_FOUND, ZkRetrieveEntry(tc.ctx(), st.s, 12, 0, &ref, &value, nullptr));
    std::uint64_t sizes = 0;
    EXPECT_EQ(0u, byteTotal(st.s, &sizes));
    ZkDestroyIBECacheCtx(&cache);
}

TEST(MemoryStore, StorePathRunsTheAgePurge) {
    StoreTest tc;
    ZkTime start{2026, 1, 1, 0, 0, 0};
    ASSERT_EQ(0, CorxSetLibCtxClock(tc.ctx(), &start));
    Storage st(tc.ctx(), 1);
    Identity oldId(tc.ctx(), encodingOf(symKeyRecordFor(0x41, 1)));
    Key oldKey(tc.ctx(), symKeyRecordFor(0x41, 1));
    ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 9, oldId.id, oldKey.key, st.s));
    // Method 2, seven days, interval one hour, start after the interval.
    st.s->purgeMethod.store(2);
    st.s->purgeLimit.store(604800);
    st.s->purgeInterval.store(3600);
    st.s->purgeStartMode.store(2);
    ASSERT_EQ(0, CorxMoveLibCtxClock(tc.ctx(), 8 * 86400));
    Identity newId(tc.ctx(), encodingOf(symKeyRecordFor(0x42, 2)));
    Key newKey(tc.ctx(), symKeyRecordFor(0x42, 2));
    ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 9, newId.id, newKey.key, st.s));
    ZkU32 count = 0;
    ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 9, oldId.id, &count));
    EXPECT_EQ(0u, count);
    ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 9, newId.id, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(2u, st.s->purgeStartMode.load());
}

int emptyPolicyImpl(ZkPolicyCtx **, void *, ZkU32) { return 0; }

TEST(MemoryStore, ClientPolicyRoundTrip) {
    StoreTest tc;
    Storage st(tc.ctx(), 1);
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/policy/full.xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    ASSERT_FALSE(xml.empty());
    ZkPolicyCtx *policy = nullptr, *empty = nullptr;
    ASSERT_EQ(0, ZkCreatePolicyCtx(tc.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(xml.c_str()), &policy));
    ASSERT_EQ(0, ZkCreatePolicyCtx(tc.ctx(), emptyPolicyImpl, nullptr, &empty));
    char name[] = "https://policy.example/client";
    ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 7, name, policy, st.s));
    ZkTime when{};
    ASSERT_EQ(0, ZkRetrieveEntry(tc.ctx(), st.s, 7, 0, name, empty, &when));
    ASSERT_NE(nullptr, empty->xmlText);
    EXPECT_EQ(xml, std::string(empty->xmlText));
    EXPECT_NE(0, when.month);
    // The context now holds a policy: a second retrieve into it is refused.
    EXPECT_EQ(ZK_ERROR_INVALID_STORAGE_ENTRY, ZkRetrieveEntry(tc.ctx(), st.s, 7, 0, name, empty, nullptr));
    ZkDestroyPolicyCtx(&policy);
    ZkDestroyPolicyCtx(&empty);
}

TEST(MemoryStore, CurrentDistrictRoundTrip) {
    StoreTest tc;
    ZkTime now{2026, 6, 1, 12, 0, 0};
    ASSERT_EQ(0, CorxSetLibCtxClock(tc.ctx(), &now));
    Storage st(tc.ctx(), 1);
    char name[] = "example.com";
    District full(tc.ctx(), "example.com#7");
    full.d->validityStart = ZkTime{2026, 1, 1, 0, 0, 0};
    full.d->validityEnd = ZkTime{2027, 1, 1, 0, 0, 0};
    ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 1, name, full.d, st.s));
    District out(tc.ctx());
    ZkTime when{};
    ASSERT_EQ(0, ZkRetrieveEntry(tc.ctx(), st.s, 1, 0, name, out.d, &when));
    ASSERT_NE(nullptr, out.d->domainName.data);
    EXPECT_EQ(std::string(name), std::string(reinterpret_cast<char *>(out.d->domainName.data)));
    ASSERT_NE(nullptr, out.d->qualifiedName.data);
    EXPECT_EQ("example.com#7", std::string(reinterpret_cast<char *>(out.d->qualifiedName.data)));
    EXPECT_EQ(2026, when.year);
    EXPECT_EQ(6, when.month);
    // A district made from a qualified name only is not stored.
    District derived(tc.ctx(), "other.com#1");
    derived.d->domainDerived = 1;
    char other[] = "other.com";
    ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 1, other, derived.d, st.s));
    ZkU32 count = 0;
    ASSERT_EQ(0, ZkGetEntryCount(tc.ctx(), st.s, 1, other, &count));
    EXPECT_EQ(0u, count);
    // Past its validity the record still names the domain, not the district.
    ZkTime later{2027, 6, 1, 0, 0, 0};
    ASSERT_EQ(0, CorxSetLibCtxClock(tc.ctx(), &later));
    District late(tc.ctx());
    ASSERT_EQ(0, ZkRetrieveEntry(tc.ctx(), st.s, 1, 0, name, late.d, nullptr));
    EXPECT_NE(nullptr, late.d->domainName.data);
    EXPECT_EQ(nullptr, late.d->qualifiedName.data);
}

} // namespace
} // namespace memstore_test
