// Memory exhaustion: the n-th allocation of creating a policy context from
// a document, of a question and of a custom-format object fails in turn.
// A failed creation leaves nothing behind and no context; a failed question
// answers ZK_ERROR_MEMORY with no block; nothing leaks on any path.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qbr-core/ibe/api/policyctx.h"
#include "qy_test_support.h"
#include "support/counting_memory.h"

namespace policy_memory_test { // file-local names, distinct in a unity build
namespace {

std::string readPolicy(const std::string &name) {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/policy/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs attempt with the n-th allocation failing for n = 1, 2, ... until it
// makes no failing allocation; judge(status, failed) checks each run and
// cleans up.  The table holds the same blocks before and after each run.
long sweep(qytest::CountingContext &counting, const std::function<int()> &attempt,
           const std::function<void(int, bool)> &judge) {
    auto &memory = qbr::test::countingMemory();
    for (long n = 1; n < 200000; ++n) {
        qytest::settleErrors(counting.context());
        const long baseline = memory.live.load();
        memory.failAt = memory.mallocCalls.load() + n;
        const int status = attempt();
        const bool failed = memory.mallocCalls.load() >= memory.failAt.load();
        memory.failAt = -1;
        judge(status, failed);
        qytest::settleErrors(counting.context());
        EXPECT_EQ(memory.live.load(), baseline) << "allocation " << n;
        if (!failed)
            return n - 1;
    }
    ADD_FAILURE() << "never succeeded";
    return -1;
}

TEST(PolicyMemory, CreationFromADocument) {
    for (const char *name : {"full.xml", "fpe_config.xml", "custom_formats.xml"}) {
        SCOPED_TRACE(name);
        qytest::CountingContext counting;
        const std::string text = readPolicy(name);
        ZkPolicyCtx *policy = nullptr;
        const long allocations = sweep(
            counting,
            [&] {
                return ZkCreatePolicyCtx(counting.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(text.c_str()),
                                         &policy);
            },
            [&](int status, bool failed) {
                if (failed) {
                    // Out of memory is never reported as a malformed document.
                    EXPECT_EQ(status, ZK_ERROR_MEMORY);
                    EXPECT_EQ(policy, nullptr);
                } else {
                    EXPECT_EQ(status, 0);
                }
                ZkDestroyPolicyCtx(&policy);
            });
        EXPECT_GT(allocations, 50);
    }
}

TEST(PolicyMemory, Questions) {
    qytest::CountingContext counting;
    const std::string full = readPolicy("full.xml");
    const std::string formats = readPolicy("fpe_config.xml");
    ZkPolicyCtx *fullPolicy = nullptr;
    ZkPolicyCtx *formatPolicy = nullptr;
    ASSERT_EQ(ZkCreatePolicyCtx(counting.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(full.c_str()), &fullPolicy),
              0);
    ASSERT_EQ(ZkCreatePolicyCtx(counting.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(formats.c_str()),
                                &formatPolicy),
              0);
    for (ZkU32 code : {261u, 263u, 268u, 513u, 775u, 1282u, 1284u, 1296u, 1298u, 1795u, 2306u}) {
        SCOPED_TRACE(code);
        // The custom formats and tokenization mappings are in the second document.
        ZkPolicyCtx *policy = code == 775u || code == 2306u ? formatPolicy : fullPolicy;
        void *answer = nullptr;
        const long allocations = sweep(
            counting, [&] { return CorxPolicyGetInfoAlloc(policy, code, nullptr, &answer); },
            [&](int status, bool failed) {
                if (failed) {
                    EXPECT_EQ(status, ZK_ERROR_MEMORY);
                    EXPECT_EQ(answer, nullptr);
                } else {
                    EXPECT_EQ(status, 0);
                }
                CorxPolicyGetInfoFree(policy, answer);
                answer = nullptr;
            });
        EXPECT_GE(allocations, 1);
    }
    ZkDestroyPolicyCtx(&fullPolicy);
    ZkDestroyPolicyCtx(&formatPolicy);
}

TEST(PolicyMemory, CustomFormatObjects) {
    qytest::CountingContext counting;
    const std::string text = readPolicy("custom_formats.xml");
    ZkPolicyCtx *policy = nullptr;
    ASSERT_EQ(ZkCreatePolicyCtx(counting.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(text.c_str()), &policy), 0);
    for (const char *name : {"Card", "Lower", "PartCode"}) {
        SCOPED_TRACE(name);
        ZkFPEObject *object = nullptr;
        ZkFPECustomFormatInfo info{0, name, policy};
        const long allocations = sweep(
            counting, [&] { return ZkCreateFPEObject(counting.ctx(), ZkFPEImplCustomFormat, &info, &object); },
            [&](int status, bool failed) {
                if (failed) {
                    EXPECT_EQ(status, ZK_ERROR_MEMORY);
                    EXPECT_EQ(object, nullptr);
                } else {
                    EXPECT_EQ(status, 0);
                }
                ZkDestroyFPEObject(&object);
            });
        EXPECT_GE(allocations, 3);
    }
    ZkDestroyPolicyCtx(&policy);
}

} // namespace
} // namespace policy_memory_test
