// The key-number tables of a client policy: question 513 answers the parsed
// tables (names, current and maximum numbers, every key-number record with
// its identity fields), and ZkGetKeyNumArray reads one table by name.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "qbr-core/ibe/api/policyctx.h"
#include "qbr-core/providers/policy/localdefault/client_policy.h"
#include "support/test_context.h"
#include "quiblumo/quiblumo.h"

namespace policy_keynum_test { // file-local names, distinct in a unity build
namespace {

// The stream is checked here so that a missing data file is reported by name, not as a puzzling
// parse result.
std::string readPolicy(const std::string &name) {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/policy/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every test starts with a context over keynum_tables.xml. TearDown checks the status of the
// destroy call, so a failing release counts as a test failure.
class PolicyKeyNum : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept in a member, so the buffer passed to the context stays valid until after TearDown.
        // Its data() also supplies the non-const pointer that the creation call takes.
        text_ = readPolicy("keynum_tables.xml");
        ASSERT_EQ(ZkCreatePolicyCtx(context_.ctx(), ZkPolicyImplXmlBuffer, text_.data(), &policy_), 0);
    }
    void TearDown() override { EXPECT_EQ(ZkDestroyPolicyCtx(&policy_), 0); }

    qbr::test::TestContext context_;
    std::string text_;
    ZkPolicyCtx *policy_ = nullptr;
};

// List elements are untyped, so the cast is right only for a list of key-number tables. The index
// is not checked, and callers assert the count first.
const CorxKeyNumTable *tableAt(const CorxList *list, std::uint32_t i) {
    return static_cast<const CorxKeyNumTable *>(list->elements[i].element);
}

const ZkFPEKeyNumInfo *recordAt(const CorxKeyNumTable *table, std::uint32_t i) {
    return static_cast<const ZkFPEKeyNumInfo *>(table->keyNumbers->elements[i].element);
}

// Turns a null field into "NULL", so a missing value shows up as a failed comparison and not as
// undefined behaviour when the string is built.
std::string text(const char *t) { return t == nullptr ? "NULL" : t; }

TEST_F(PolicyKeyNum, Question513AnswersTheTablesInDocumentOrder) {
    void *answer = nullptr;
    ASSERT_EQ(CorxPolicyGetInfoAlloc(policy_, ZK_POLICY_INFO_KEY_NUM_TABLES, nullptr, &answer), 0);
    ASSERT_NE(answer, nullptr);
    const auto *tables = static_cast<const CorxList *>(answer);
    // Fatal because the lookups below index up to table 3.
    ASSERT_EQ(tables->count, 4u);
    const CorxKeyNumTable *cards = tableAt(tables, 0);
    EXPECT_EQ(text(cards->name), "CardNumbers");
    EXPECT_EQ(cards->currentNumber, 7u);
    EXPECT_EQ(cards->maxExpectedNumber, 99u);
    ASSERT_EQ(cards->keyNumbers->count, 3u);
    const ZkFPEKeyNumInfo *first = recordAt(cards, 0);
    EXPECT_EQ(first->keyNumber, 5u);
    // Both sides are character pointers, so this compares addresses. Wrapping them in text() would
    // compare the characters and lose the check.
    EXPECT_EQ(first->formatName, cards->name); // the table's own name, not a copy
    EXPECT_EQ(text(first->fields.commonName), "cards");
    EXPECT_EQ(text(first->fields.district), "keys.example.com#1");
    EXPECT_EQ(text(first->fields.application), "fpe");
    EXPECT_EQ(text(first->fields.policy), "p1");
    EXPECT_EQ(first->fields.algorithm, 30u);
    EXPECT_EQ(first->fields.keySize, 256u);
    // The label is measured by its length field, which must be confirmed before memcmp reads three
    // bytes.
    ASSERT_EQ(first->fields.labelLength, 3u);
    EXPECT_EQ(std::memcmp(first->fields.label, "lbl", 3), 0);
    EXPECT_EQ(first->fields.time.year, 2014);
    EXPECT_EQ(first->fields.time.month, 1);
    EXPECT_EQ(recordAt(cards, 1)->fields.algorithm, 31u);
    EXPECT_EQ(recordAt(cards, 1)->fields.district, nullptr);
    EXPECT_EQ(recordAt(cards, 2)->fields.time.year, 2026);
    EXPECT_EQ(recordAt(cards, 2)->fields.time.second, 5);
    EXPECT_EQ(tableAt(tables, 3)->name, nullptr);
    // The tables, records and strings above are reached through the answer, so it is freed only
    // after the last of them has been read.
    EXPECT_EQ(CorxPolicyGetInfoFree(policy_, answer), 0);
}

TEST_F(PolicyKeyNum, Question2049AnswersOneUnnamedBdkTable) {
    void *answer = nullptr;
    ASSERT_EQ(CorxPolicyGetInfoAlloc(policy_, ZK_POLICY_INFO_BDK_TABLES, nullptr, &answer), 0);
    ASSERT_NE(answer, nullptr);
    const auto *tables = static_cast<const CorxList *>(answer);
    ASSERT_EQ(tables->count, 1u);
    const CorxKeyNumTable *bdk = tableAt(tables, 0);
    EXPECT_EQ(bdk->name, nullptr);
    ASSERT_EQ(bdk->keyNumbers->count, 2u);
    EXPECT_EQ(recordAt(bdk, 0)->fields.algorithm, 42u);
    EXPECT_EQ(recordAt(bdk, 1)->fields.algorithm, 0u); // unknown algorithm name
    EXPECT_EQ(CorxPolicyGetInfoFree(policy_, answer), 0);
}

TEST_F(PolicyKeyNum, NoKeyNumberConfigAnswersNothing) {
    ZkPolicyCtx *bare = nullptr;
    const char *document = "<clientPolicy version=\"1\"/>";
    ASSERT_EQ(ZkCreatePolicyCtx(context_.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(document), &bare), 0);
    // A non-null dummy value proves that the call clears the answer. A document without key
    // numbers is a success with nothing to return.
    void *answer = reinterpret_cast<void *>(1);
    EXPECT_EQ(CorxPolicyGetInfoAlloc(bare, ZK_POLICY_INFO_KEY_NUM_TABLES, nullptr, &answer), 0);
    EXPECT_EQ(answer, nullptr);
    ZkU32 count = 9;
    // The same document is an error here, because this call was asked for a table that does not
    // exist.
    EXPECT_EQ(ZkGetKeyNumArray(bare, nullptr, nullptr, 0, &count, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkDestroyPolicyCtx(&bare), 0);
}

// One call and its expected outcome. Count and current are expected on failures too, since a
// caller learns the needed size from them.
struct ArrayCase {
    const char *table;
    ZkU32 capacity;
    bool withArray;
    int status;
    ZkU32 count;
    ZkU32 current;
    std::vector<ZkU32> numbers;
};

TEST_F(PolicyKeyNum, GetKeyNumArrayCases) {
    // A null name reads the first table. Three numbers fit a capacity of 3, while 2 is too small
    // and still reports a count of 3 and current 7. An unknown name leaves both outputs at their
    // starting value of 99.
    const ArrayCase cases[] = {
        {nullptr, 8, true, 0, 3, 7, {5, 6, 7}},
        {"cardnumbers", 8, true, 0, 3, 7, {5, 6, 7}},   // the name without regard to case
        {"CARDNUMBERS", 3, true, 0, 3, 7, {5, 6, 7}},
        {"CardNumbers", 0, true, ZK_ERROR_BUFFER_TOO_SMALL, 3, 7, {}},
        {"CardNumbers", 2, true, ZK_ERROR_BUFFER_TOO_SMALL, 3, 7, {}},
        {"CardNumbers", 8, false, ZK_ERROR_NULL_ARG, 3, 7, {}},
        {"EMPTY", 8, true, 0, 1, 3, {42}}, // the first table of that name with numbers
        {"Missing", 8, true, ZK_ERROR_INVALID_ASSOCIATED_INFO, 99, 99, {}},
    };
    for (const ArrayCase &c : cases) {
        SCOPED_TRACE(c.table == nullptr ? "NULL" : c.table);
        // Eight entries match the largest capacity in the table, so a successful call cannot write
        // past the end.
        ZkU32 numbers[8] = {};
        ZkU32 count = 99;
        ZkU32 current = 99;
        EXPECT_EQ(ZkGetKeyNumArray(policy_, c.table, c.withArray ? numbers : nullptr, c.capacity, &count, &current),
                  c.status);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(current, c.current);
        // Rows that expect an error list no numbers, so the array contents are not checked for
        // them.
        for (std::size_t i = 0; i < c.numbers.size(); ++i)
            EXPECT_EQ(numbers[i], c.numbers[i]);
    }
}

TEST_F(PolicyKeyNum, GetKeyNumArrayArgumentChecks) {
    ZkU32 count = 0;
    ZkU32 numbers[4];
    EXPECT_EQ(ZkGetKeyNumArray(policy_, nullptr, numbers, 4, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetKeyNumArray(nullptr, nullptr, numbers, 4, &count, nullptr), ZK_ERROR_INVALID_POLICY_CTX);
    // Passes a pointer to something other than a policy context. It must be recognised as such and
    // give the same error as null.
    EXPECT_EQ(ZkGetKeyNumArray(reinterpret_cast<ZkPolicyCtx *>(context_.errors()), nullptr, numbers, 4, &count,
                               nullptr),
              ZK_ERROR_INVALID_POLICY_CTX);
}

} // namespace
} // namespace policy_keynum_test
