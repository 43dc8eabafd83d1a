// Memory exhaustion in the client-policy reader: every allocation of
// parsing a document that uses each element kind fails in turn.  A failed
// parse answers ZK_ERROR_MEMORY (never ZK_ERROR_INVALID_INPUT, which means
// the document itself is malformed), hands out no record and leaves no
// block behind; the parse that finally succeeds gives a record.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qbr-core/providers/policy/localdefault/QXClientPolicyXMLLib.h"
#include "qy_test_support.h"

namespace policy_parse_memory_test { // file-local names, distinct in a unity build
namespace {

std::string readData(const std::string &name) {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Together these fixtures hold every element the reader knows: the root's
// values, lists, texts and pairs, client settings, key-number and BDK
// tables, RUX card formats, the tokenization identity, the encryption
// settings with custom formats of every input type, masks, card rules and
// tokenization mappings, and repeated elements that replace earlier ones.
TEST(PolicyParseMemory, EveryAllocationFailureAnswersMemory) {
    for (const char *name : {"policy/full.xml", "policy/fpe_config.xml", "policy/custom_formats.xml",
                             "policy/repeats.xml", "policy/keynum_tables.xml", "lumo/embedded_policy.xml"}) {
        SCOPED_TRACE(name);
        const std::string text = readData(name);
        ASSERT_FALSE(text.empty());
        qytest::CountingContext counting;
        ClientPolicy *policy = nullptr;
        const long allocations = qytest::eachAllocationFails(
            counting.context(), [] {}, [&] { return qx_cp_new(text.c_str(), &policy, counting.ctx()); },
            [&](int status) {
                if (status == 0)
                    EXPECT_NE(policy, nullptr);
                else
                    EXPECT_EQ(policy, nullptr);
            },
            [&] {
                qx_cp_free(policy, counting.ctx());
                policy = nullptr;
            });
        EXPECT_GT(allocations, 20);
    }
}

} // namespace
} // namespace policy_parse_memory_test
