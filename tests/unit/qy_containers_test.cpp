// The qy containers (string buffer, stack, table, string source) and the
// toolkit's element list: their cases, and every allocation of every
// operation failed in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/providers/qylib/source/CorxList.h"
#include "qbr-core/providers/qylib/source/qyInputStream.h"
#include "qbr-core/providers/qylib/source/qyStack.h"
#include "qbr-core/providers/qylib/source/qyStringBuffer.h"
#include "qbr-core/providers/qylib/source/qyTable.h"
#include "qy_test_support.h"
#include "quiblumo/zk_status.h"

namespace qy_containers_test { // file-local names, distinct in a unity build
namespace {

using qytest::CountingContext;
using qytest::eachAllocationFails;

// ---------------------------------------------------------------------------
// String buffer.

TEST(QyStringBuffer, DoublesAtTheEighthAppendAndStaysTerminated) {
    // One buffer runs through all the cases, so each growth starts from the contents the earlier
    // appends left behind.
    qbr::test::TestContext context;
    qyStringBuffer *buffer = nullptr;
    ASSERT_EQ(qyStringBufferCreate(&buffer, context.ctx()), 0);
    // The capacity counts the terminator: 8 bytes hold seven characters, and the eighth append
    // needs a ninth byte.
    EXPECT_EQ(buffer->capacity, 8u);
    EXPECT_EQ(buffer->length, 0u);
    EXPECT_STREQ(buffer->data, "");
    // (appends so far, capacity after the append)
    const struct {
        // A running total, not a number of further appends: going from the case of 1 to the case
        // of 7 appends six characters.
        std::uint32_t appended;
        std::uint32_t capacity;
    } cases[] = {{1, 8}, {7, 8}, {8, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 64}, {100, 128}};
    std::string expected;
    std::uint32_t done = 0;
    for (const auto &c : cases) {
        for (; done < c.appended; ++done) {
            const char ch = static_cast<char>('a' + done % 26);
            ASSERT_EQ(qyStringBufferAppend(buffer, ch, context.ctx()), 0);
            expected.push_back(ch);
            // Checked after each append, so a terminator missing between two cases is noticed as
            // well.
            ASSERT_EQ(buffer->data[buffer->length], '\0');
        }
        EXPECT_EQ(buffer->capacity, c.capacity) << c.appended << " appends";
        EXPECT_EQ(buffer->length, c.appended);
        EXPECT_EQ(std::string(buffer->data), expected);
        // The whole unused tail has to be zero, not just the terminator. After eight appends that
        // is bytes 8 to 15, which includes the part gained by doubling.
        for (std::uint32_t i = buffer->length; i < buffer->capacity; ++i)
            EXPECT_EQ(buffer->data[i], '\0') << "byte " << i;
    }
    // The free function takes the address of the pointer and sets it to NULL, which makes a second
    // call harmless; a NULL address is accepted too.
    qyStringBufferFree(&buffer, context.ctx());
    EXPECT_EQ(buffer, nullptr);
    qyStringBufferFree(&buffer, context.ctx());
    qyStringBufferFree(nullptr, context.ctx());
}

// The callbacks go to eachAllocationFails in the order set up, operation, check, clean up. The
// check gets the operation's status and has to cover both success and failure.
TEST(QyStringBuffer, EachAllocationFailsCleanly) {
    CountingContext counting;
    auto &context = counting.context();
    ZkLibCtx *ctx = counting.ctx();
    qyStringBuffer *buffer = nullptr;
    // Create.
    eachAllocationFails(
        context, [&] { buffer = nullptr; }, [&] { return qyStringBufferCreate(&buffer, ctx); },
        [&](int status) {
            // A failed create must leave NULL in the out pointer, since the clean-up passes that
            // pointer to the free function either way.
            if (status != 0) {
                EXPECT_EQ(buffer, nullptr);
            }
        },
        [&] { qyStringBufferFree(&buffer, ctx); });
    // The doubling append: the buffer keeps its seven characters.
    eachAllocationFails(
        context,
        [&] {
            // Seven characters and the terminator fill the 8 bytes, so the append of 'h' is the
            // one that must allocate. A failing ASSERT here leaves the lambda, not the test.
            ASSERT_EQ(qyStringBufferCreate(&buffer, ctx), 0);
            for (char c : std::string("abcdefg"))
                ASSERT_EQ(qyStringBufferAppend(buffer, c, ctx), 0);
        },
        [&] { return qyStringBufferAppend(buffer, 'h', ctx); },
        [&](int status) {
            // The old array has to survive a failed doubling: characters and capacity are both as
            // they were before the call.
            EXPECT_STREQ(buffer->data, status == 0 ? "abcdefgh" : "abcdefg");
            EXPECT_EQ(buffer->capacity, status == 0 ? 16u : 8u);
        },
        [&] { qyStringBufferFree(&buffer, ctx); });
}

// ---------------------------------------------------------------------------
// Stack.

qyXmlNode *fakeNode(std::uintptr_t n) { return reinterpret_cast<qyXmlNode *>(n * 16); }

// The nodes are made-up addresses, multiples of 16, so the stack may store and return them but
// must not read through them.
TEST(QyStack, PushPopTopAndEmpty) {
    qbr::test::TestContext context;
    qyStack *stack = nullptr;
    ASSERT_EQ(qyStackCreate(&stack, context.ctx()), 0);
    EXPECT_EQ(stack->capacity, 8u);
    // The out pointer starts as something other than NULL, so finding NULL after the refused call
    // proves that the call wrote it.
    qyXmlNode *node = fakeNode(99);
    // An empty stack: 17 and a NULL out, for pop and top alike.
    EXPECT_EQ(qyStackPop(stack, &node, context.ctx()), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(node, nullptr);
    // The refused pop cleared the pointer, so it is set again before top is tried.
    node = fakeNode(99);
    EXPECT_EQ(qyStackTop(stack, &node, context.ctx()), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(node, nullptr);
    // The refusal also leaves a record in the error context, unlike the refusals of CorxList
    // further down.
    EXPECT_EQ(context.lastStatuses(), std::vector<ZkU32>{ZK_ERROR_INVALID_INPUT});
    // Leaving out the out pointer does not turn popping an empty stack into a success.
    EXPECT_EQ(qyStackPop(stack, nullptr, context.ctx()), ZK_ERROR_INVALID_INPUT);

    for (std::uintptr_t i = 1; i <= 20; ++i) {
        ASSERT_EQ(qyStackPush(stack, fakeNode(i), context.ctx()), 0);
        ASSERT_EQ(qyStackTop(stack, &node, context.ctx()), 0);
        EXPECT_EQ(node, fakeNode(i));
    }
    EXPECT_EQ(stack->count, 20u);
    // All eight slots hold items, as there is no terminator: the ninth push doubles to 16 and the
    // seventeenth to 32, which covers the twenty.
    EXPECT_EQ(stack->capacity, 32u);
    // This drops node 20, which is why the loop below starts at 19.
    EXPECT_EQ(qyStackPop(stack, nullptr, context.ctx()), 0); // no out node
    for (std::uintptr_t i = 19; i >= 1; --i) {
        ASSERT_EQ(qyStackPop(stack, &node, context.ctx()), 0);
        EXPECT_EQ(node, fakeNode(i));
        // After a pop, count is the index of the slot just vacated, and that slot must no longer
        // hold the node.
        EXPECT_EQ(stack->items[stack->count], nullptr);
    }
    EXPECT_EQ(qyStackTop(stack, &node, context.ctx()), ZK_ERROR_INVALID_INPUT);
    qyStackFree(&stack, context.ctx());
    EXPECT_EQ(stack, nullptr);
    qyStackFree(&stack, context.ctx());
}

TEST(QyStack, EachAllocationFailsCleanly) {
    CountingContext counting;
    ZkLibCtx *ctx = counting.ctx();
    qyStack *stack = nullptr;
    eachAllocationFails(
        counting.context(), [&] { stack = nullptr; }, [&] { return qyStackCreate(&stack, ctx); },
        [&](int status) {
            // As with the buffer, a failed create hands back no half-built stack.
            if (status != 0) {
                EXPECT_EQ(stack, nullptr);
            }
        },
        [&] { qyStackFree(&stack, ctx); });
    // The ninth push doubles; a failed one leaves the eight items.
    eachAllocationFails(
        counting.context(),
        [&] {
            // Eight pushes use up the first array without growing it, so the push under test is
            // the first that has to allocate a larger one.
            ASSERT_EQ(qyStackCreate(&stack, ctx), 0);
            for (std::uintptr_t i = 1; i <= 8; ++i)
                ASSERT_EQ(qyStackPush(stack, fakeNode(i), ctx), 0);
        },
        [&] { return qyStackPush(stack, fakeNode(9), ctx); },
        [&](int status) {
            EXPECT_EQ(stack->count, status == 0 ? 9u : 8u);
            EXPECT_EQ(stack->capacity, status == 0 ? 16u : 8u);
            // Runs for both outcomes: the items are in push order whether they were moved to a new
            // array or left in the old one.
            for (std::uint32_t i = 0; i < stack->count; ++i)
                EXPECT_EQ(stack->items[i], fakeNode(i + 1));
        },
        [&] { qyStackFree(&stack, ctx); });
}

// ---------------------------------------------------------------------------
// Table.

std::vector<std::pair<std::string, std::string>> entries(const qyTable *table) {
    // The walk starts behind the head entry, whose name is NULL and could not be turned into a
    // std::string.
    std::vector<std::pair<std::string, std::string>> out;
    for (const qyTable *e = table->next; e != nullptr; e = e->next)
        out.emplace_back(e->name, e->value);
    return out;
}

TEST(QyTable, PutsReplaceAndKeepFirstOrder) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    // Each case: the puts, then the entries after the head, then gets.
    const struct {
        // Applied in order to a fresh table, so a repeated name tests replacement.
        std::vector<std::pair<const char *, const char *>> puts;
        // Expected in the order in which the names were first put. Putting a, b and a again leaves
        // a in front with its new value.
        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<std::pair<const char *, const char *>> gets; // name, value or NULL
        // The value the head entry ends up with; NULL where nothing was put under "".
        const char *headValue;
    } cases[] = {
        {{{"a", "1"}, {"b", "2"}, {"a", "3"}}, {{"a", "3"}, {"b", "2"}}, {{"a", "3"}, {"b", "2"}, {"c", nullptr}},
         nullptr},
        // Exact, case-sensitive names.
        {{{"A", "1"}, {"a", "2"}}, {{"A", "1"}, {"a", "2"}}, {{"A", "1"}, {"a", "2"}, {"aa", nullptr}}, nullptr},
        // "" lands on the head entry: no new entry, and gets of "" see it.
        {{{"", "x"}, {"k", "v"}, {"", "y"}}, {{"k", "v"}}, {{"", "y"}, {"k", "v"}}, "y"},
        {{}, {}, {{"", nullptr}, {"a", nullptr}}, nullptr},
        // Empty values are values.
        {{{"e", ""}}, {{"e", ""}}, {{"e", ""}}, nullptr},
    };
    for (const auto &c : cases) {
        qyTable *table = nullptr;
        ASSERT_EQ(qyTableCreate(&table, ctx), 0);
        // The head's name is NULL from the start and must still be NULL after the puts, even when
        // "" has given the head a value.
        EXPECT_EQ(table->name, nullptr);
        for (const auto &[name, value] : c.puts)
            ASSERT_EQ(qyTablePut(table, name, value, ctx), 0);
        EXPECT_EQ(entries(table), c.entries);
        EXPECT_EQ(table->name, nullptr);
        if (c.headValue == nullptr)
            EXPECT_EQ(table->value, nullptr);
        else
            EXPECT_STREQ(table->value, c.headValue);
        for (const auto &[name, value] : c.gets) {
            // A name that is not found is no error: the status is 0 and the out pointer becomes
            // NULL. The starting text tells a pointer set to NULL from one left alone.
            const char *got = "sentinel";
            EXPECT_EQ(qyTableGet(table, name, &got, ctx), 0);
            if (value == nullptr)
                EXPECT_EQ(got, nullptr) << name;
            else
                EXPECT_STREQ(got, value) << name;
        }
        qyTableFree(&table, ctx);
        EXPECT_EQ(table, nullptr);
    }
    qyTableFree(nullptr, ctx);
}

TEST(QyTable, EachAllocationFailsCleanly) {
    CountingContext counting;
    ZkLibCtx *ctx = counting.ctx();
    qyTable *table = nullptr;
    eachAllocationFails(
        counting.context(), [&] { table = nullptr; }, [&] { return qyTableCreate(&table, ctx); },
        [&](int status) {
            // The clean-up frees through this pointer after a failure too, so it must be NULL and
            // not point at a partly built head.
            if (status != 0) {
                EXPECT_EQ(table, nullptr);
            }
        },
        [&] { qyTableFree(&table, ctx); });
    // The state a failed put has to leave behind, for a new name and for a replaced value alike.
    const std::vector<std::pair<std::string, std::string>> before{{"a", "1"}, {"b", "2"}};
    // A new name (entry, name and value copies) and a replaced value.
    for (const auto &put : std::vector<std::pair<const char *, const char *>>{{"c", "3"}, {"a", "9"}}) {
        const char *name = put.first;
        const char *value = put.second;
        const long made = eachAllocationFails(
            counting.context(),
            [&] {
                // Rebuilt for each run of the operation, so a put that went through in one run
                // cannot affect the next.
                ASSERT_EQ(qyTableCreate(&table, ctx), 0);
                ASSERT_EQ(qyTablePut(table, "a", "1", ctx), 0);
                ASSERT_EQ(qyTablePut(table, "b", "2", ctx), 0);
            },
            [&] { return qyTablePut(table, name, value, ctx); },
            [&](int status) {
                // For the replacement this means that a still reads "1", so the old value may not
                // be given up before its new copy exists.
                if (status != 0) {
                    EXPECT_EQ(entries(table), before);
                }
            },
            [&] { qyTableFree(&table, ctx); });
        // A new name costs three allocations. Replacing the value of a costs one, because the
        // entry and its name stay and just the value is copied.
        EXPECT_EQ(made, std::string(name) == "c" ? 3 : 1);
    }
}

// ---------------------------------------------------------------------------
// String source.

std::string readAll(qyInputStream *stream, ZkLibCtx *ctx, std::uint32_t chunk) {
    // Reads to the end in steps of chunk bytes. A read of zero bytes counts as the end, so chunk
    // must be at least 1.
    std::string out;
    std::vector<char> buffer(chunk + 1);
    for (;;) {
        std::uint32_t got = 99;
        EXPECT_EQ(qyInputStreamRead(stream, buffer.data(), chunk, &got, ctx), 0);
        if (got == 0)
            return out;
        // Appending by length keeps a NUL inside the text, as in the case "a\0b"; treating the
        // buffer as a C string would cut it there.
        out.append(buffer.data(), got);
    }
}

TEST(QyInputStream, StringSourceCases) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    // (text, copy flag, bytes per read, blanks skipped first)
    const struct {
        // The texts include an empty one, one made of blanks alone, one with a NUL inside and one
        // that starts with a byte above 0x7F, which must not pass for a blank.
        std::string text;
        int flag;
        // Sizes from 1 to 100, so the text is read byte by byte, in uneven steps, and with one
        // request far larger than what is there.
        std::uint32_t chunk;
        std::uint32_t blanks;
    } cases[] = {
        {"", 1, 1, 0},         {"", 0, 4, 0},           {"abc", 1, 1, 0},          {"abc", 0, 2, 0},
        {"abc", 2, 100, 0},    {" \t\n\v\f\rx", 1, 1, 6}, {"    ", 0, 3, 4},         {std::string("a\0b", 3), 1, 2, 0},
        {"\x80xyz", 0, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A changeable copy, so the characters can be altered under the open stream while c.text
        // still holds the original.
        std::string source = c.text; // the caller's characters
        qyInputStream *stream = nullptr;
        ASSERT_EQ(qyInputStreamCreate(QYInputStreamImplString, source.data(), source.size(), c.flag, &stream, ctx),
                  0);
        std::uint32_t skipped = 99;
        // Blanks are space, tab, newline, vertical tab, form feed and carriage return. The case
        // with one of each before the x must report 6.
        ASSERT_EQ(qyInputStreamSkipWhitespace(stream, &skipped, ctx), 0);
        EXPECT_EQ(skipped, c.blanks);
        char peeked[4] = {};
        std::uint32_t got = 99;
        // Peeking must not move the position: readAll below still starts at the first byte peeked
        // here. With fewer than two bytes left, got is smaller and the status is still 0.
        ASSERT_EQ(qyInputStreamPeek(stream, peeked, 2, &got, ctx), 0);
        const std::string rest = c.text.substr(c.blanks);
        EXPECT_EQ(std::string(peeked, got), rest.substr(0, 2));
        // Copy flag 1 reads a private copy; any other flag the caller's
        // characters, so a change the caller makes now shows.
        if (!source.empty() && source.size() > c.blanks)
            source[c.blanks] = '#';
        // For "abc" with flag 0 the stream now yields "#bc", with flag 1 still "abc". Where blanks
        // were all there was, nothing was changed and nothing is left.
        const std::string expected = c.flag == 1 || rest.empty() ? rest : "#" + rest.substr(1);
        EXPECT_EQ(readAll(stream, ctx, c.chunk), expected);
        // At the end: reads, peeks and skips move nothing, status 0.
        got = 99;
        EXPECT_EQ(qyInputStreamRead(stream, peeked, 4, &got, ctx), 0);
        EXPECT_EQ(got, 0u);
        got = 99;
        EXPECT_EQ(qyInputStreamPeek(stream, peeked, 4, &got, ctx), 0);
        EXPECT_EQ(got, 0u);
        got = 99;
        // The skip is called through the stream's own function pointer, which takes no library
        // context.
        EXPECT_EQ(stream->skip(stream, 4, &got), 0);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(qyInputStreamSkipWhitespace(stream, &skipped, ctx), 0);
        EXPECT_EQ(skipped, 0u);
        qyInputStreamFree(&stream, ctx);
        EXPECT_EQ(stream, nullptr);
    }
    qyInputStreamFree(nullptr, ctx);
}

TEST(QyInputStream, SkipsPartly) {
    qbr::test::TestContext context;
    qyInputStream *stream = nullptr;
    // With flag 0 the stream reads the literal in place, which is fine here as nothing changes it
    // and it outlives the stream.
    ASSERT_EQ(qyInputStreamCreate(QYInputStreamImplString, "abcdef", 6, 0, &stream, context.ctx()), 0);
    std::uint32_t skipped = 0;
    EXPECT_EQ(stream->skip(stream, 4, &skipped), 0);
    EXPECT_EQ(skipped, 4u);
    // Two of the six characters are left, so a request for four skips two, reports 2 and still
    // succeeds.
    EXPECT_EQ(stream->skip(stream, 4, &skipped), 0);
    EXPECT_EQ(skipped, 2u);
    qyInputStreamFree(&stream, context.ctx());
}

TEST(QyInputStream, LengthAboveTheSignedRangeIsRefused) {
    qbr::test::TestContext context;
    const char text[] = "x";
    // (length, status): nothing is read for the refused lengths.
    const struct {
        // The first length is 2^31, one more than a signed 32-bit integer holds. The low 32 bits
        // of 2^40 are all zero, so a check made after narrowing would take that length for an
        // empty text.
        std::size_t length;
        int status;
    } cases[] = {{0x80000000u, ZK_ERROR_INVALID_INPUT},
                 {0xFFFFFFFFu, ZK_ERROR_INVALID_INPUT},
                 {std::size_t{1} << 40, ZK_ERROR_INVALID_INPUT}};
    for (const auto &c : cases) {
        qyInputStream *stream = nullptr;
        EXPECT_EQ(qyInputStreamCreate(QYInputStreamImplString, text, c.length, 0, &stream, context.ctx()), c.status);
        // The text is a single byte, so these lengths have to be turned down before anything is
        // copied or read.
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(context.lastStatuses(), std::vector<ZkU32>{ZK_ERROR_INVALID_INPUT});
    }
}

TEST(QyInputStream, EachAllocationFailsCleanly) {
    CountingContext counting;
    ZkLibCtx *ctx = counting.ctx();
    for (int flag : {0, 1}) {
        qyInputStream *stream = nullptr;
        const long made = eachAllocationFails(
            counting.context(), [&] { stream = nullptr; },
            [&] { return qyInputStreamCreate(QYInputStreamImplString, "abc", 3, flag, &stream, ctx); },
            [&](int status) {
                // On success the stream is read to its end, which shows that it works and not just
                // that it was created.
                if (status != 0) {
                    EXPECT_EQ(stream, nullptr);
                }
                else
                    EXPECT_EQ(readAll(stream, ctx, 2), "abc");
            },
            [&] { qyInputStreamFree(&stream, ctx); });
        // The private copy of flag 1 is the third allocation; reading the caller's characters in
        // place needs two.
        EXPECT_EQ(made, flag == 1 ? 3 : 2);
    }
}

// ---------------------------------------------------------------------------
// CorxList.

struct Destroyed {
    // Element numbers in the order in which their destroy functions ran.
    std::vector<std::uintptr_t> order;
    ZkLibCtx *ctxSeen = nullptr;
};
// A destroy function gets just a context and an element, so the place to record its calls has to
// be reached through a global.
Destroyed *g_destroyed = nullptr;

// Usable only while g_destroyed is set, that is, inside a CorxListTest; elsewhere it would write
// through NULL.
void recordDestroy(ZkLibCtx *ctx, void *element) {
    g_destroyed->order.push_back(reinterpret_cast<std::uintptr_t>(element));
    g_destroyed->ctxSeen = ctx;
}

// The number itself becomes the pointer value. It is compared and recorded but not dereferenced,
// and element(0) would equal NULL.
void *element(std::uintptr_t n) { return reinterpret_cast<void *>(n); }

std::vector<std::uintptr_t> elementsOf(const CorxList *list) {
    std::vector<std::uintptr_t> out;
    for (std::uint32_t i = 0; i < list->count; ++i)
        out.push_back(reinterpret_cast<std::uintptr_t>(list->elements[i].element));
    return out;
}

// Points g_destroyed at a record of its own while a test runs. GoogleTest builds a new fixture
// object for each test, so the record starts out empty.
class CorxListTest : public ::testing::Test {
protected:
    void SetUp() override { g_destroyed = &destroyed_; }
    void TearDown() override { g_destroyed = nullptr; }
    qbr::test::TestContext context_;
    Destroyed destroyed_;
};

TEST_F(CorxListTest, GrowsByFourKeepingPairsZeroed) {
    CorxList *list = nullptr;
    ASSERT_EQ(CorxCreateList(context_.ctx(), &list), 0);
    EXPECT_EQ(list->capacity, 4u);
    EXPECT_EQ(list->count, 0u);
    // The list keeps the context, because CorxDestroyList gets nothing but the list and still has
    // to hand a context to the destroy functions.
    EXPECT_EQ(list->ctx, context_.ctx());
    // (elements added so far, capacity)
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}, {13, 16}};
    // Runs on across the cases. The array grows by four pairs and does not double: the fifth
    // element makes it 8, the ninth 12, the thirteenth 16.
    std::uint32_t added = 0;
    for (const auto &[count, capacity] : cases) {
        for (; added < count; ++added)
            ASSERT_EQ(CorxAddListElement(list, element(added + 1), recordDestroy), 0);
        EXPECT_EQ(list->count, count);
        EXPECT_EQ(list->capacity, capacity);
        // The pairs not yet used have to be zero in the newly gained part of the array as well.
        for (std::uint32_t i = count; i < capacity; ++i) {
            EXPECT_EQ(list->elements[i].element, nullptr);
            EXPECT_EQ(list->elements[i].destroy, nullptr);
        }
    }
    // Destroying the list runs the destroy functions from the first element to the last, then sets
    // the caller's pointer to NULL.
    CorxDestroyList(&list);
    EXPECT_EQ(list, nullptr);
    std::vector<std::uintptr_t> all;
    for (std::uintptr_t i = 1; i <= 13; ++i)
        all.push_back(i);
    EXPECT_EQ(destroyed_.order, all);
    EXPECT_EQ(destroyed_.ctxSeen, context_.ctx());
}

TEST_F(CorxListTest, DeleteRunsOneDestroyAndKeepsTheOrder) {
    // (elements, index deleted, destroyed, left)
    const struct {
        std::uint32_t elements;
        // An index equal to the count, as in {3, 3} and {0, 0}, lies past the last element and
        // must change nothing.
        std::uint32_t index;
        std::vector<std::uintptr_t> destroyed;
        std::vector<std::uintptr_t> left;
    } cases[] = {
        {3, 0, {1}, {2, 3}}, {3, 1, {2}, {1, 3}}, {3, 2, {3}, {1, 2}},
        {3, 3, {}, {1, 2, 3}}, {0, 0, {}, {}},    {5, 0, {1}, {2, 3, 4, 5}},
    };
    for (const auto &c : cases) {
        destroyed_ = {};
        CorxList *list = nullptr;
        ASSERT_EQ(CorxCreateList(context_.ctx(), &list), 0);
        for (std::uint32_t i = 1; i <= c.elements; ++i)
            ASSERT_EQ(CorxAddListElement(list, element(i), recordDestroy), 0);
        CorxDeleteListElement(list, c.index);
        EXPECT_EQ(destroyed_.order, c.destroyed);
        EXPECT_EQ(elementsOf(list), c.left);
        // The later pairs move down by one, and the slot this frees at the end is zeroed. In all
        // these cases count stays below the capacity, so the slot exists.
        EXPECT_EQ(list->elements[list->count].element, nullptr);
        EXPECT_EQ(list->elements[list->count].destroy, nullptr);
        // Emptied so that the last check sees only the calls made by CorxDestroyList: the deleted
        // element must not be destroyed a second time.
        destroyed_ = {};
        CorxDestroyList(&list);
        EXPECT_EQ(destroyed_.order, c.left);
    }
    CorxDeleteListElement(nullptr, 0);
}

TEST_F(CorxListTest, NullDestroyFunctionsAreSkipped) {
    CorxList *list = nullptr;
    ASSERT_EQ(CorxCreateList(context_.ctx(), &list), 0);
    ASSERT_EQ(CorxAddListElement(list, element(1), nullptr), 0);
    ASSERT_EQ(CorxAddListElement(list, element(2), recordDestroy), 0);
    // A NULL element with a destroy function is still an element: the function runs for it and
    // records 0.
    ASSERT_EQ(CorxAddListElement(list, nullptr, recordDestroy), 0);
    CorxDeleteListElement(list, 0);
    EXPECT_TRUE(destroyed_.order.empty());
    CorxDestroyList(&list);
    // Element 1 left without a call, so 2 and the NULL element remain, in that order.
    EXPECT_EQ(destroyed_.order, (std::vector<std::uintptr_t>{2, 0}));
}

TEST_F(CorxListTest, BadArgumentsGive17WithNoRecord) {
    ZkClearErrorCtx(context_.errors());
    // Taken after the clearing and compared at the end, so a single record left by one of the
    // refusals in between would show.
    const ZkU32 before = qytest::errorCount(context_);
    CorxList *list = nullptr;
    EXPECT_EQ(CorxCreateList(nullptr, &list), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(CorxCreateList(context_.ctx(), nullptr), ZK_ERROR_INVALID_INPUT);
    // A pointer that is not NULL but leads to something other than a context is refused as well.
    int notAContext = 0;
    EXPECT_EQ(CorxCreateList(reinterpret_cast<ZkLibCtx *>(&notAContext), &list), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(CorxCreateList(context_.ctx(), &list), 0);
    // Creating into a pointer that is in use must not overwrite it, or the first list could no
    // longer be reached and freed.
    CorxList *held = list;
    EXPECT_EQ(CorxCreateList(context_.ctx(), &list), ZK_ERROR_INVALID_INPUT); // already holds a list
    EXPECT_EQ(list, held);
    EXPECT_EQ(CorxAddListElement(nullptr, element(1), nullptr), ZK_ERROR_INVALID_INPUT);
    // The array is taken away for one call and put back, since the list needs it again when it is
    // destroyed.
    CorxListPair *array = list->elements;
    list->elements = nullptr;
    EXPECT_EQ(CorxAddListElement(list, element(1), nullptr), ZK_ERROR_INVALID_INPUT);
    list->elements = array;
    list->count = 5; // above the capacity
    EXPECT_EQ(CorxAddListElement(list, element(1), nullptr), ZK_ERROR_INVALID_INPUT);
    // Set back before the list is destroyed: with a count of 5 the walk over the elements would
    // run past the four pairs.
    list->count = 0;
    EXPECT_EQ(qytest::errorCount(context_), before);
    CorxDestroyList(&list);
    CorxDestroyList(nullptr);
    CorxDestroyList(&list);
    // This list lives on the stack, so it must not be freed; the unchanged pointer shows that the
    // call left it alone.
    CorxList orphan{};
    CorxList *orphanPointer = &orphan;
    CorxDestroyList(&orphanPointer); // no library context: nothing
    EXPECT_EQ(orphanPointer, &orphan);
}

// Both calls of eachAllocationFails pass a closing false, which the other tests leave out;
// failures of this list are to leave no error record.
TEST(CorxListAllocation, EachAllocationFailsWithNoRecord) {
    CountingContext counting;
    ZkLibCtx *ctx = counting.ctx();
    CorxList *list = nullptr;
    eachAllocationFails(
        counting.context(), [&] { list = nullptr; }, [&] { return CorxCreateList(ctx, &list); },
        [&](int status) {
            if (status != 0) {
                EXPECT_EQ(list, nullptr);
            }
        },
        [&] { CorxDestroyList(&list); }, false);
    // The fifth element grows the array; a failure leaves the four.
    eachAllocationFails(
        counting.context(),
        [&] {
            // Four elements fill the first array exactly. They get no destroy function, because
            // g_destroyed is NULL outside the fixture.
            ASSERT_EQ(CorxCreateList(ctx, &list), 0);
            for (std::uintptr_t i = 1; i <= 4; ++i)
                ASSERT_EQ(CorxAddListElement(list, element(i), nullptr), 0);
        },
        [&] { return CorxAddListElement(list, element(5), nullptr); },
        [&](int status) {
            // After a failed growth the list is still usable, with its old array, capacity and
            // count; the fifth element is not half added.
            EXPECT_EQ(list->capacity, status == 0 ? 8u : 4u);
            EXPECT_EQ(elementsOf(list), status == 0 ? (std::vector<std::uintptr_t>{1, 2, 3, 4, 5})
                                                    : (std::vector<std::uintptr_t>{1, 2, 3, 4}));
        },
        [&] { CorxDestroyList(&list); }, false);
}

} // namespace
} // namespace qy_containers_test
