// memstore_retrieve_memory_test.cpp - a retrieval from the memory store that
// runs out of memory at any allocation answers ZK_ERROR_MEMORY, never
// "entry not found" (a caller would take the entry for missing and fetch it
// again), leaves nothing behind and leaves the stored entry readable.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "qbr-core/providers/policy/policyctx_layout.h"
#include "qbr-core/providers/storage/memstore.h"
#include "qbr-core/providers/time/clock_seam.h"
#include "storage_fixtures.h"
#include "support/counting_memory.h"

namespace memstore_retrieve_memory_test {
namespace {

using namespace qbr::test::storage;
using qbr::test::countingMemory;

int emptyPolicyImpl(ZkPolicyCtx **, void *, ZkU32) { return 0; }

std::string policyXml() {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/policy/full.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The n-th allocation from now fails; armed by an attempt once its own
// objects exist, so that only the retrieval meets the failure.
struct Arm {
    long n;
    void operator()() const { countingMemory().failAt.store(countingMemory().mallocCalls.load() + n); }
};

// Runs attempt(arm) for n = 1, 2, ... until the retrieval succeeds; every
// failing one must answer 3 and leave the live block count where it was.
// Returns the number of failures.
int failEachAllocation(ZkLibCtx *ctx, const std::function<int(const Arm &)> &attempt) {
    // The thread's error records are the context's and stay between
    // attempts: made before the first, emptied after each.
    void *errors = nullptr;
    EXPECT_EQ(0, ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, &errors));
    ZkU32 count = 0;
    ZkGetErrorCtxCount(static_cast<ZkErrorCtx *>(errors), &count);
    int failures = 0;
    for (long n = 1;; ++n) {
        const long live = countingMemory().live.load();
        const long calls = countingMemory().mallocCalls.load();
        const int status = attempt(Arm{n});
        const long failAt = countingMemory().failAt.exchange(-1);
        const bool failed = failAt > calls && countingMemory().mallocCalls.load() >= failAt;
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
        if (!failed) {
            EXPECT_EQ(0, status) << "allocation " << n;
            break;
        }
        ++failures;
        EXPECT_EQ(ZK_ERROR_MEMORY, status) << "allocation " << n << " of " << countingMemory().mallocCalls.load() - calls;
        EXPECT_EQ(live, countingMemory().live.load()) << "allocation " << n;
        if (n > 20000) {
            ADD_FAILURE() << "the retrieval never succeeded";
            break;
        }
    }
    return failures;
}

TEST(MemoryStoreRetrieve, PolicyRetrievalOutOfMemoryAnswersMemory) {
    countingMemory().reset();
    {
        StoreTest tc(qbr::test::countingMemoryImpl);
        Storage st(tc.ctx(), 1);
        const std::string xml = policyXml();
        ASSERT_FALSE(xml.empty());
        ZkPolicyCtx *policy = nullptr;
        ASSERT_EQ(0, ZkCreatePolicyCtx(tc.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(xml.c_str()), &policy));
        char name[] = "https://policy.example/client";
        ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 7, name, policy, st.s));
        ZkDestroyPolicyCtx(&policy);
        std::string read;
        const int failures = failEachAllocation(tc.ctx(), [&](const Arm &arm) {
            ZkPolicyCtx *empty = nullptr;
            EXPECT_EQ(0, ZkCreatePolicyCtx(tc.ctx(), emptyPolicyImpl, nullptr, &empty));
            arm();
            const int status = ZkRetrieveEntry(tc.ctx(), st.s, 7, 0, name, empty, nullptr);
            if (status == 0 && empty->xmlText != nullptr)
                read = empty->xmlText;
            ZkDestroyPolicyCtx(&empty);
            return status;
        });
        EXPECT_GT(failures, 0);
        EXPECT_EQ(xml, read);
    }
    EXPECT_EQ(0, countingMemory().live.load());
    countingMemory().reset();
}

TEST(MemoryStoreRetrieve, KeyAndDistrictRetrievalOutOfMemoryAnswersMemory) {
    countingMemory().reset();
    {
        StoreTest tc(qbr::test::countingMemoryImpl);
        Storage st(tc.ctx(), 1);
        Identity id(tc.ctx(), encodingOf(symKeyRecord()));
        Key stored(tc.ctx(), symKeyRecord());
        ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 9, id.id, stored.key, st.s));
        std::vector<unsigned char> read;
        EXPECT_GT(failEachAllocation(tc.ctx(), [&](const Arm &arm) {
                      Key out(tc.ctx());
                      arm();
                      const int status = ZkRetrieveEntry(tc.ctx(), st.s, 9, 0, id.id, out.key, nullptr);
                      if (status == 0)
                          read = out.bytes();
                      return status;
                  }),
                  0);
        EXPECT_EQ(stored.bytes(), read);

        char domain[] = "example.com";
        ZkTime now{2026, 6, 1, 12, 0, 0};
        ASSERT_EQ(0, CorxSetLibCtxClock(tc.ctx(), &now));
        District full(tc.ctx(), "example.com#7");
        full.d->validityStart = ZkTime{2026, 1, 1, 0, 0, 0};
        full.d->validityEnd = ZkTime{2027, 1, 1, 0, 0, 0};
        ASSERT_EQ(0, ZkStoreEntry(tc.ctx(), 1, domain, full.d, st.s));
        std::string qualified;
        EXPECT_GT(failEachAllocation(tc.ctx(), [&](const Arm &arm) {
                      District out(tc.ctx());
                      arm();
                      const int status = ZkRetrieveEntry(tc.ctx(), st.s, 1, 0, domain, out.d, nullptr);
                      if (status == 0 && out.d->qualifiedName.data != nullptr)
                          qualified = reinterpret_cast<const char *>(out.d->qualifiedName.data);
                      return status;
                  }),
                  0);
        EXPECT_EQ("example.com#7", qualified);
    }
    EXPECT_EQ(0, countingMemory().live.load());
    countingMemory().reset();
}

} // namespace
} // namespace memstore_retrieve_memory_test
