// qx_fake_lumo_test.cpp - the QX classes against a scripted stand-in for
// the Lumo C functions (the class layer's call table): the first size of
// every output buffer, the one retry at the reported length + 1 after
// status 22 and never a third call, the size query of the all-keys form,
// the key-number capacity of 500, the full identity's exact second buffer,
// list counts beyond the vector, the seed length of the FIPS 186 generator
// kind, the arguments that are absent when empty, and the descriptions of
// a failed constructor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qx_fake_lumo.h"
#include "quiblumo/qx_data.hpp"
#include "quiblumo/qx_exception.hpp"
#include "quiblumo/qx_fpe_class.hpp"
#include "quiblumo/qx_library_context.hpp"
#include "quiblumo/qx_version_class.hpp"

namespace qx_fake_lumo_test {
namespace {
using namespace qx_fake;

// ---------------------------------------------------------------------------
// The methods with an output: first size for an input of `inputLength`,
// and how they meet status 22.
enum class Retry { PlusOne, Exact, None };
// One row of the table that four tests below walk. Each test runs the same call but scripts
// different answers, so a new method with an output gets all four checks from a single row.
struct Method {
    const char *name;
    uint32_t inputLength;
    // The size the class must pass on its first call. It is the input length + 1 for the one-call
    // forms (16 gives 17), the input length + 100 for FPE::Protect (5 gives 105), and a fixed 100
    // for the full identity, which has no input.
    uint32_t firstSize;
    Retry retry;
    // Runs the method on an input of inputLength; returns its text result.
    std::function<std::string(QxFakeLumo &, QX::LibraryContext &)> run;
};

std::string input(uint32_t n) { return std::string(n, '7'); }
// Built from pointer and length, so a zero byte in the output would not cut the text short.
std::string bytesOf(const QX::Data &d) {
    return std::string(reinterpret_cast<const char *>(d.GetData()), d.GetLength());
}
// The vector dies when this function returns, so the Data is made with true; a borrowed one
// (false) would be left pointing at freed bytes.
QX::Data dataOf(uint32_t n) {
    std::vector<unsigned char> b(n, 0x37);
    return QX::Data(b.data(), n, true);
}

// The lambdas capture nothing and receive the fixture and context as arguments, so the table can
// be built anew in each test. The length inside a lambda and the firstSize beside it belong
// together: changing input(9) to input(10) moves FPEAccess from 10 to 11.
std::vector<Method> methods() {
    return {
        {"FPEProtect", 16, 17, Retry::PlusOne,
         [](QxFakeLumo &, QX::LibraryContext &c) { return c.FPEProtect("id", "cc", "", "m", "i", input(16)); }},
        {"FPEAccess", 9, 10, Retry::PlusOne,
         [](QxFakeLumo &, QX::LibraryContext &c) { return c.FPEAccess("id", "cc", "", "m", "i", input(9)); }},
        {"Digest", 3, 70, Retry::None,
         [](QxFakeLumo &, QX::LibraryContext &c) { return bytesOf(c.Digest(8, QX::Data(), dataOf(3))); }},
        {"Base64Encode", 10, 26, Retry::None,
         [](QxFakeLumo &, QX::LibraryContext &c) { return bytesOf(c.Base64Encode(1, dataOf(10))); }},
        {"Base64Decode", 12, 13, Retry::None,
         [](QxFakeLumo &, QX::LibraryContext &c) { return bytesOf(c.Base64Decode(1, dataOf(12))); }},
        {"FPE::Protect", 16, 116, Retry::PlusOne,
         [](QxFakeLumo &t, QX::LibraryContext &) { return t.fpe().Protect(input(16)); }},
        {"FPE::Protect__", 5, 105, Retry::PlusOne,
         [](QxFakeLumo &t, QX::LibraryContext &) {
             // An input of 5 beside the 16 of FPE::Protect shows that the first size follows the
             // input: 5 + 100 = 105, not a constant 116.
             return t.fpe().Protect__(input(5), 3);
         }},
        {"FPE::Access", 16, 17, Retry::PlusOne,
         [](QxFakeLumo &t, QX::LibraryContext &) { return t.fpe().Access(input(16)); }},
        {"FPE::GetFullIdentity", 0, 100, Retry::Exact,
         [](QxFakeLumo &t, QX::LibraryContext &) { return t.fpe().GetFullIdentity(); }},
    };
}

// An output that fits the first buffer: one call of the first size.
TEST_F(QxFakeLumo, OutputThatFitsTakesOneCallOfTheFirstSize) {
    for (const Method &m : methods()) {
        SCOPED_TRACE(m.name);
        // The FPE object is made before the answer is queued, because an FPE constructor takes an
        // answer too and would use up the one meant for the method.
        fpe();
        // Drops what the previous row recorded, so that sizes() reports this row alone.
        g.calls.clear();
        g.answers.push_back({kModel, "result"});
        EXPECT_EQ(m.run(*this, *ctx_), "result");
        EXPECT_EQ(sizes(), std::vector<uint32_t>{m.firstSize});
        // The queue outlives the row; an answer left in it would be handed to the next method.
        g.answers.clear();
    }
}

// A longer output: the retrying methods call once more at reported + 1
// (the full identity at exactly the reported length, which counts its
// NUL) and return it whole; the others throw 22 after one call.
TEST_F(QxFakeLumo, LongerOutputIsRetriedOnceOrThrown) {
    for (const Method &m : methods()) {
        SCOPED_TRACE(m.name);
        fpe();
        g.calls.clear();
        // Forty characters over the first size can never fit, whatever the row. For FPEProtect
        // that is 57 characters against a buffer of 17.
        const std::string longer(m.firstSize + 40, 'L');
        g.answers.push_back({kModel, longer});
        // One answer is enough here, as these methods must not call again.
        if (m.retry == Retry::None) {
            EXPECT_EQ(thrownStatus([&] { m.run(*this, *ctx_); }), 22);
            EXPECT_EQ(g.calls.size(), 1u);
            continue;
        }
        // The same text a second time: the retry has to find room for it, and the result is
        // compared whole to show that nothing was cut.
        g.answers.push_back({kModel, longer});
        EXPECT_EQ(m.run(*this, *ctx_), longer);
        // Worked through: FPEProtect reports 57 and must come back with 58, adding room for the
        // NUL. The full identity has 140 characters, reports 141 with the NUL counted, and must
        // come back with 141.
        const uint32_t reported = m.retry == Retry::Exact ? uint32_t(longer.size() + 1) : uint32_t(longer.size());
        const uint32_t second = m.retry == Retry::Exact ? reported : reported + 1;
        EXPECT_EQ(sizes(), (std::vector<uint32_t>{m.firstSize, second}));
    }
}

// A 22 on the retry is thrown as 22; no third call.
TEST_F(QxFakeLumo, SecondTooSmallIsThrownWithoutAThirdCall) {
    for (const Method &m : methods()) {
        if (m.retry == Retry::None)
            continue;
        SCOPED_TRACE(m.name);
        fpe();
        g.calls.clear();
        // The third value is the length reported with the status. 500 and 900 differ so that the
        // second size can be traced to the first report, and the 900 must not lead to another
        // call.
        g.answers.push_back({22, "", 500});
        g.answers.push_back({22, "", 900});
        std::string description;
        EXPECT_EQ(thrownStatus([&] { m.run(*this, *ctx_); }, &description), 22);
        EXPECT_EQ(description, "QJ_ERROR_BUFFER_TOO_SMALL");
        EXPECT_EQ(g.calls.size(), 2u);
        // Shows the retry used the first report: 500 as it stands for the full identity, 500 + 1
        // for the others.
        EXPECT_EQ(g.calls[1].size, m.retry == Retry::Exact ? 500u : 501u);
    }
}

// Any other failure is thrown with its status and name after one call.
TEST_F(QxFakeLumo, FailureStatusIsThrownWithItsName) {
    for (const Method &m : methods()) {
        SCOPED_TRACE(m.name);
        fpe();
        g.calls.clear();
        // Only 22 leads to a retry. Any row, retrying or not, must give up at once on another
        // status.
        g.answers.push_back({1711, "", 0});
        std::string description;
        EXPECT_EQ(thrownStatus([&] { m.run(*this, *ctx_); }, &description), 1711);
        EXPECT_EQ(description, "QJ_ERROR_EFPE_FORMAT_REQUIRED");
        EXPECT_EQ(g.calls.size(), 1u);
    }
}

// Protect is the same call as Protect__ with key number 0; the three recorded calls tell an
// explicit number, an explicit 0 and the plain form apart.
TEST_F(QxFakeLumo, ProtectUnderAKeyNumberPassesItAndZeroIsTheCurrentKey) {
    QX::FPE &f = fpe();
    g.answers = {{kModel, "a"}, {kModel, "b"}, {kModel, "c"}};
    f.Protect__("1234", 11);
    f.Protect__("1234", 0);
    f.Protect("1234");
    ASSERT_EQ(g.calls.size(), 3u);
    EXPECT_EQ(g.calls[0].keyNumber, 11);
    EXPECT_EQ(g.calls[1].keyNumber, 0);
    EXPECT_EQ(g.calls[2].keyNumber, 0);
}

// ---------------------------------------------------------------------------
// Lists.

TEST_F(QxFakeLumo, ListBuffersAreTheLongestValuePlusOneThenReportedPlusOne) {
    // The longest value stands in the middle, so a size taken from the first or the last entry
    // would show up as 3 or 5 instead of 7.
    const std::vector<std::string> values = {"12", "123456", "1234"};
    g.answers = {{kModel, std::string(20, 'x')}, {kModel, std::string(20, 'x')}};
    const std::vector<std::string> out = ctx_->FPEProtectList("id", "cc", "", "m", "i", values, 3);
    ASSERT_EQ(g.calls.size(), 2u);
    EXPECT_EQ(g.calls[0].size, 7u);
    EXPECT_EQ(g.calls[0].count, 3u);
    EXPECT_EQ(g.calls[1].size, 22u);  // the longest result, 21, + 1
    EXPECT_EQ(out, (std::vector<std::string>{std::string(20, 'x') + "0", std::string(20, 'x') + "1",
                                             std::string(20, 'x') + "2"}));
    // For a list, the recorded texts are its entries; their order must be kept, since results are
    // matched to values by position.
    EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{"12", "123456", "1234"}));
}

TEST_F(QxFakeLumo, ListWithASecondTooSmallThrowsAfterTwoCalls) {
    // The longest value has 1 character, so the first size is 2. The report of 30 gives 31, and
    // the report of 40 is not followed.
    g.answers = {{22, "", 30}, {22, "", 40}};
    EXPECT_EQ(thrownStatus([&] { ctx_->FPEAccessList("id", "cc", "", "m", "i", {"1", "2"}, 2); }), 22);
    EXPECT_EQ(sizes(), (std::vector<uint32_t>{2, 31}));
}

TEST_F(QxFakeLumo, ListCountBeyondTheVectorThrowsOutOfRangeBeforeAnyCall) {
    // Both list methods share one signature, so a pointer to member runs the same cases through
    // each.
    for (auto list : {&QX::LibraryContext::FPEProtectList, &QX::LibraryContext::FPEAccessList}) {
        // Covers an empty vector, a count one past the end for two sizes, and a count far beyond
        // it.
        const std::pair<std::size_t, unsigned int> sizeAndCount[] = {{0, 1}, {2, 3}, {3, 4}, {3, 1000}};
        for (const auto &[size, count] : sizeAndCount) {
            const std::vector<std::string> values(size, "1234");
            try {
                (ctx_.get()->*list)("id", "cc", "", "m", "i", values, count);
                ADD_FAILURE() << "no exception for count " << count;
            } catch (const std::out_of_range &e) {
                // The comparison is exact: callers see this bare text, with no index or size added
                // to it.
                EXPECT_STREQ(e.what(), "vector::_M_range_check");
            }
        }
    }
    // The range check has to come before the library is called, not while results are being
    // collected.
    EXPECT_TRUE(g.calls.empty());
}

TEST_F(QxFakeLumo, ListTakesOnlyTheFirstCountValues) {
    // The third value has 12 characters and would raise the size to 13 if the whole vector were
    // measured. With a count of 2 the longest is "22", and "r0" with its NUL fits in 3.
    g.answers = {{kModel, "r"}};
    const std::vector<std::string> out =
        ctx_->FPEProtectList("id", "cc", "", "m", "i", {"1", "22", "333333333333"}, 2);
    EXPECT_EQ(out, (std::vector<std::string>{"r0", "r1"}));
    ASSERT_EQ(g.calls.size(), 1u);
    EXPECT_EQ(g.calls[0].count, 2u);
    EXPECT_EQ(g.calls[0].size, 3u);  // the longest of the first two + 1
}

// Count 0 reaches the Lumo API with no entries (and arrays that are not
// NULL, which it would refuse) and gives an empty list.
TEST_F(QxFakeLumo, ListOfCountZeroCallsWithNoEntries) {
    g.answers = {{kModel, "r"}};
    EXPECT_TRUE(ctx_->FPEProtectList("id", "cc", "", "m", "i", {"123"}, 0).empty());
    ASSERT_EQ(g.calls.size(), 1u);
    EXPECT_EQ(g.calls[0].count, 0u);
    // No entry is measured, so the longest length is 0 and the size is 0 + 1.
    EXPECT_EQ(g.calls[0].size, 1u);
}

// ---------------------------------------------------------------------------
// All keys.

TEST_F(QxFakeLumo, AllKeysAsksTheSizesThenFillsOneBufferPerResult) {
    g.answers = {{kModel, "value-", 0, 12}, {kModel, "value-", 0, 12}};
    const std::vector<std::string> out = ctx_->FPEProtectWithAllKeys("id", "Card", "m", "i", "4111");
    ASSERT_EQ(g.calls.size(), 2u);
    // The query passes no output arrays and zero for both count and size; the class takes the real
    // numbers from what comes back.
    EXPECT_FALSE(g.calls[0].outputs);
    EXPECT_EQ(g.calls[0].count, 0u);
    EXPECT_EQ(g.calls[0].size, 0u);
    EXPECT_TRUE(g.calls[1].outputs);
    EXPECT_EQ(g.calls[1].count, 12u);
    // Unlike the other text outputs, the size passed here leaves out the NUL: 6 characters of
    // "value-" and 2 digits make 8.
    EXPECT_EQ(g.calls[1].size, 8u);  // "value-11", the longest; its buffer holds one more
    ASSERT_EQ(out.size(), 12u);
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], "value-" + std::to_string(i));
}

TEST_F(QxFakeLumo, AllKeysQueryThatSucceedsBecomesStatusOne) {
    // A query that reports success has filled nothing, so it is turned into an error of its own
    // and no second call follows, even though a count of 3 came back.
    g.answers = {{0, "", 0, 3}};
    std::string description;
    EXPECT_EQ(thrownStatus([&] { ctx_->FPEProtectWithAllKeys("id", "Card", "m", "i", "4111"); }, &description), 1);
    EXPECT_EQ(description, "QJ_ERROR_GENERAL");
    EXPECT_EQ(g.calls.size(), 1u);
}

TEST_F(QxFakeLumo, AllKeysQueryFailureAndSecondCallFailureAreThrown) {
    // Any other status of the query is passed on unchanged, without a second call.
    g.answers = {{31, "", 0, 0}};
    EXPECT_EQ(thrownStatus([&] { ctx_->FPEProtectWithAllKeys("id", "Card", "m", "i", "4111"); }), 31);
    EXPECT_EQ(g.calls.size(), 1u);
    g.calls.clear();
    // Here the query goes through and the filling call fails, so the status comes from the second
    // answer.
    g.answers = {{kModel, "v", 0, 2}, {1500, "", 0, 2}};
    EXPECT_EQ(thrownStatus([&] { ctx_->FPEProtectWithAllKeys("id", "Card", "m", "i", "4111"); }), 1500);
    EXPECT_EQ(g.calls.size(), 2u);
}

// ---------------------------------------------------------------------------
// Key numbers.

TEST_F(QxFakeLumo, KeyNumbersUpTo500AreListedAnd501Fail1606) {
    QX::FPE &f = fpe();
    // The capacity is tested on both sides of its edge. The same object serves all four rounds, so
    // each one starts with the list of the round before.
    for (std::size_t n : {std::size_t(1), std::size_t(4), std::size_t(500), std::size_t(501)}) {
        SCOPED_TRACE(n);
        g.keyNumbers.clear();
        for (std::size_t i = 0; i < n; ++i)
            g.keyNumbers.push_back(static_cast<ZkU32>(1000 + i * 3));
        // The current key number is the entry at index 1 (1000 + 3), except in the first round,
        // where the list holds 1000 alone.
        g.currentKeyNumber = 1003;
        g.calls.clear();
        g.answers = {{kModel}};
        if (n > 500) {
            std::string description;
            EXPECT_EQ(thrownStatus([&] { f.PrepGetKeyNumbers(); }, &description), 1606);
            EXPECT_EQ(description, "QJ_ERROR_INSUFFICIENT_BUFFER_SIZE");
            // The round before left 500 entries in this object, so the exception also shows that a
            // failed query discards the old list.
            EXPECT_THROW(f.GetKeyNumber(0), std::out_of_range);  // the list stays empty
        } else {
            EXPECT_EQ(f.PrepGetKeyNumbers(), static_cast<int>(n));
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(f.GetKeyNumber(static_cast<int>(i)), static_cast<int>(1000 + i * 3));
            EXPECT_THROW(f.GetKeyNumber(static_cast<int>(n)), std::out_of_range);
        }
        // Too many key numbers is final, whereas the text outputs would ask again with a larger
        // buffer.
        ASSERT_EQ(g.calls.size(), 1u);  // no retry
        EXPECT_EQ(g.calls[0].size, 500u);
    }
}

TEST_F(QxFakeLumo, KeyNumberListIsReplacedNotAppendedAndCurrentLeavesItAlone) {
    QX::FPE &f = fpe();
    g.keyNumbers = {7, 3, 5, 11};
    g.currentKeyNumber = 5;
    g.answers = {{kModel}, {kModel}, {kModel}};
    EXPECT_EQ(f.PrepGetKeyNumbers(), 4);
    // A second query that appended would return 8.
    EXPECT_EQ(f.PrepGetKeyNumbers(), 4);
    // Takes the third answer and must not touch the list: index 3 still gives 11 afterwards and
    // index 4 is still outside.
    EXPECT_EQ(f.GetCurrentKeyNumber(), 5);
    EXPECT_EQ(f.GetKeyNumber(3), 11);
    EXPECT_THROW(f.GetKeyNumber(4), std::out_of_range);
    // A failed query empties the list.
    g.answers = {{1704}};
    EXPECT_EQ(thrownStatus([&] { f.PrepGetKeyNumbers(); }), 1704);
    EXPECT_THROW(f.GetKeyNumber(0), std::out_of_range);
}

TEST_F(QxFakeLumo, KeyNumberOutsideTheListThrowsTheRangeCheckText) {
    QX::FPE &f = fpe();
    // PrepGetKeyNumbers has not been called, so the list is empty and even index 0 is outside. -1
    // must be refused too, not wrapped round to a valid position.
    for (int index : {-1, 0, 1, 2147483647}) {
        try {
            f.GetKeyNumber(index);
            ADD_FAILURE() << index;
        } catch (const std::out_of_range &e) {
            EXPECT_STREQ(e.what(), "vector::_M_range_check") << index;
        }
    }
    // GetKeyNumber reads the list already held and does not ask the library.
    EXPECT_TRUE(g.calls.empty());
}

// ---------------------------------------------------------------------------
// Full identity: 99 characters fit the first 100 bytes with their NUL; 150
// take a second buffer of exactly 151.

TEST_F(QxFakeLumo, FullIdentityOf99And150Characters) {
    QX::FPE &f = fpe();
    // The prefix has 21 characters, so the padding brings each text to the exact length in its
    // name.
    const std::string id99 = "alice::localtest.qro#" + std::string(99 - 21, 'a');
    const std::string id150 = "alice::localtest.qro#" + std::string(150 - 21, 'b');
    // The shortest identity that does not fit: 100 characters and the NUL need 101 bytes, one more
    // than the first buffer.
    const std::string id100 = "alice::localtest.qro#" + std::string(100 - 21, 'c');
    g.answers = {{kModel, id99}};
    EXPECT_EQ(f.GetFullIdentity(), id99);
    EXPECT_EQ(sizes(), std::vector<uint32_t>{100});
    g.calls.clear();
    g.answers = {{kModel, id150}, {kModel, id150}};
    EXPECT_EQ(f.GetFullIdentity(), id150);
    EXPECT_EQ(sizes(), (std::vector<uint32_t>{100, 151}));
    g.calls.clear();
    g.answers = {{kModel, id100}, {kModel, id100}};
    EXPECT_EQ(f.GetFullIdentity(), id100);
    EXPECT_EQ(sizes(), (std::vector<uint32_t>{100, 101}));
}

// ---------------------------------------------------------------------------
// The seed of the FIPS 186 generator kind: 20 bytes or the call is refused
// with 18 before the Lumo API, which would read 20 bytes whatever the length.

TEST_F(QxFakeLumo, GeneratorDigestRefusesASeedOfAnyLengthButTwenty) {
    // The buffer is as long as the longest length tried, so each Data below covers bytes that
    // exist.
    std::vector<unsigned char> seed(64, 0x5a);
    // 19 and 21 stand directly on either side of the one accepted length, and 0 shows that a
    // missing seed is refused as well.
    for (uint32_t length : {0u, 1u, 19u, 21u, 64u}) {
        std::string description;
        EXPECT_EQ(thrownStatus([&] { ctx_->Digest(64, QX::Data(seed.data(), length, true), dataOf(3)); },
                               &description),
                  18)
            << length;
        EXPECT_EQ(description, "QJ_ERROR_INVALID_INPUT_LENGTH");
    }
    EXPECT_TRUE(g.calls.empty());
    g.answers = {{kModel, std::string(20, 'g')}};
    // Kept in a variable because the next check compares addresses: the library must receive the
    // seed's own buffer.
    QX::Data twenty(seed.data(), 20, true);
    EXPECT_EQ(ctx_->Digest(64, twenty, dataOf(3)).GetLength(), 20u);
    EXPECT_EQ(g.seed, twenty.GetData());
    // The other kinds ignore the seed, of whatever length.
    g.calls.clear();
    g.answers = {{kModel, std::string(32, 'h')}};
    // 19 bytes would be refused for kind 64; kind 8 goes ahead with them.
    EXPECT_EQ(ctx_->Digest(8, QX::Data(seed.data(), 19, true), dataOf(3)).GetLength(), 32u);
    EXPECT_EQ(g.calls.size(), 1u);
}

// ---------------------------------------------------------------------------
// Construction.

TEST_F(QxFakeLumo, ConstructorAddsKeepOnErrorAndPassesEmptyTextsAsAbsent) {
    QX::LibraryContext c(0x41u, 0u, "", "/store", "", "dir:/trust");
    // The caller's 0x41 stays and 0x800 is added to it, giving 0x841.
    EXPECT_EQ(g.createFlags, 0x841u);
    // Empty texts arrive as null pointers, while the others keep their places in the argument
    // order.
    EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{std::nullopt, "/store", std::nullopt,
                                                                 "dir:/trust"}));
    EXPECT_NE(c.GetLibCtx(), nullptr);
}

TEST_F(QxFakeLumo, FailedConstructorWithAContextCarriesItsErrorTextAndDestroysIt) {
    g.createStatus = 597;
    // The library can hand back a context together with a failure, so that its error text can be
    // read.
    g.createMakesContext = true;
    g.details = "C API error stack from QxCreateLibCtx\nStatus: 597\nExternal error code: 0\n";
    std::string description;
    EXPECT_EQ(thrownStatus([&] { QX::LibraryContext c(0u, 0u, "p", "", "", ""); }, &description), 597);
    // The context's own text takes the place of the status name, so it must be read before the
    // context is destroyed.
    EXPECT_EQ(description, g.details);
    // C++ does not run the destructor of an object whose constructor threw, so the constructor
    // itself has to release the context.
    EXPECT_EQ(g.destroyedContexts, 1);
}

TEST_F(QxFakeLumo, FailedConstructorWithoutAContextCarriesTheStatusName) {
    g.createStatus = 8;
    // With no context there is no error text to read and nothing to destroy, so the description
    // falls back to the status name.
    g.createMakesContext = false;
    std::string description;
    EXPECT_EQ(thrownStatus([&] { QX::LibraryContext c(0u, 0u, "", "", "", ""); }, &description), 8);
    EXPECT_EQ(description, "QJ_ERROR_NULL_ARG");
    EXPECT_EQ(g.destroyedContexts, 0);
}

TEST_F(QxFakeLumo, FpeConstructorsPassTheirArguments) {
    g.answers = {{kModel}};
    {
        QX::FPE f(*ctx_, 0u, "", "ssn", "", 2, "", "user", "pw", QX::LibraryContext::MODE_ACCESS);
        // The empty identity and options become null; the format is passed as it is.
        EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{std::nullopt, "ssn", std::nullopt}));
        EXPECT_EQ(g.auth.method, 2u);
        // The record's texts are passed as characters even when empty.
        EXPECT_EQ(g.authTexts[0], "");
        EXPECT_EQ(g.authTexts[1], "user");
        EXPECT_EQ(g.authTexts[2], "pw");
        EXPECT_EQ(g.calls.back().count, 1u);  // the mode
    }
    // The object is released once, when f leaves its block.
    EXPECT_EQ(g.destroyedObjects, 1);
    g.answers = {{kModel}};
    {
        // This overload takes method and information as texts. The empty information stays an
        // empty text here, unlike an empty identity or empty options.
        QX::FPE f(*ctx_, 0u, "bob::d#1", "cc", "ignorefirst=6", "SharedSecret", "", 0);
        EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{"bob::d#1", "cc", "ignorefirst=6",
                                                                     "SharedSecret", ""}));
    }
    EXPECT_EQ(g.destroyedObjects, 2);
    // No object comes with this failure, so the count of destroyed objects must stay at 2.
    g.answers = {{17}};
    EXPECT_EQ(thrownStatus([&] { QX::FPE f(*ctx_, 0u, "bob::d#1", "cc", "", "SharedSecret", "", 5); }), 17);
    EXPECT_EQ(g.destroyedObjects, 2);  // nothing was made
    // An object handed back with a failure is not kept.
    g.answers = {{1500, "", 0, 1}};
    EXPECT_EQ(thrownStatus([&] { QX::FPE f(*ctx_, 0u, "bob::d#1", "cc", "", "SharedSecret", "", 0); }), 1500);
    EXPECT_EQ(g.destroyedObjects, 3);
}

TEST_F(QxFakeLumo, OneCallPassesIdentityAndOptionsAbsentWhenEmpty) {
    g.answers = {{kModel, "r"}, {kModel, "r"}};
    // Identity and options are optional and become null when empty; the empty information is
    // passed on as an empty text.
    ctx_->FPEProtect("", "cc", "", "SharedSecret", "", "4111");
    EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{std::nullopt, "cc", std::nullopt, "SharedSecret",
                                                                 "", "4111"}));
    ctx_->FPEAccess("id", "cc", "opt", "m", "i", "4111");
    EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{"id", "cc", "opt", "m", "i", "4111"}));
}

// The Lumo API reads every text up to its NUL: a text holding one would
// arrive as another (a shorter secret, identity, format or value), so each
// is refused with 17 before any call or object.
TEST_F(QxFakeLumo, TextsHoldingANulAreRefusedBeforeAnyCall) {
    // Makes the object before any case runs, so that the FPE::Access row does not spend its queued
    // answer on a constructor.
    fpe();
    using T = std::vector<std::string>;
    // Each row holds a name, texts that are accepted, the answers an accepted call uses up, and
    // the call. The all-keys row needs two answers, for query and fill; the LibraryContext row
    // needs none, as its outcome comes from g.createStatus.
    const TextsCase cases[] = {
        {"LibraryContext", {"policy", "/store", "pw", "dir:/trust"}, {},
         [](const T &t) { QX::LibraryContext c(0u, 0u, t[0], t[1], t[2], t[3]); }},
        {"SetClientIdField", {"name", "1.0"}, {{kModel}},
         [this](const T &t) { ctx_->SetClientIdField(1, t[0], t[1]); }},
        {"FPEProtect", {"id", "cc", "opt", "m", "i", "4111"}, {{kModel, "r"}},
         [this](const T &t) { ctx_->FPEProtect(t[0], t[1], t[2], t[3], t[4], t[5]); }},
        {"FPEAccess", {"id", "cc", "", "m", "", "4111"}, {{kModel, "r"}},
         [this](const T &t) { ctx_->FPEAccess(t[0], t[1], t[2], t[3], t[4], t[5]); }},
        {"FPEProtectList", {"id", "cc", "opt", "m", "i", "41", "42"}, {{kModel, "r"}},
         [this](const T &t) { ctx_->FPEProtectList(t[0], t[1], t[2], t[3], t[4], {t[5], t[6]}, 2); }},
        {"FPEAccessList", {"", "cc", "", "m", "i", "41", "42"}, {{kModel, "r"}},
         [this](const T &t) { ctx_->FPEAccessList(t[0], t[1], t[2], t[3], t[4], {t[5], t[6]}, 2); }},
        {"FPEProtectWithAllKeys", {"id", "cc", "m", "i", "4111"}, {{kModel, "r", 0, 2}, {kModel, "r", 0, 2}},
         [this](const T &t) { ctx_->FPEProtectWithAllKeys(t[0], t[1], t[2], t[3], t[4]); }},
        {"FPE, record", {"id", "cc", "opt", "s", "u", "p"}, {{kModel}},
         [this](const T &t) { QX::FPE f(*ctx_, 0u, t[0], t[1], t[2], 2, t[3], t[4], t[5], 0); }},
        {"FPE, method and information", {"", "cc", "", "SharedSecret", "s"}, {{kModel}},
         [this](const T &t) { QX::FPE f(*ctx_, 0u, t[0], t[1], t[2], t[3], t[4], 0); }},
        {"FPE::Access", {"4111"}, {{kModel, "r"}}, [this](const T &t) { fpe().Access(t[0]); }},
    };
    for (const TextsCase &c : cases)
        expectNulRefusedAtEachText(c);
    // Only the first count entries of a list are looked at.
    g.calls.clear();
    g.answers = {{kModel, "r"}};
    // The second entry holds a NUL but lies beyond the count of 1. Its length is given explicitly
    // because a plain literal would end at the NUL.
    EXPECT_EQ(ctx_->FPEProtectList("id", "cc", "", "m", "i", {"41", std::string("4\0x", 3)}, 1),
              (std::vector<std::string>{"r0"}));
    // A value passed with its length keeps its NUL as one of its characters.
    g.answers = {{kModel, "r"}};
    // FPE::Protect accepts the kind of text that FPE::Access and the one-call forms refuse.
    EXPECT_EQ(fpe().Protect(std::string("41\0x", 4)), "r");
}

TEST_F(QxFakeLumo, ClientIdFieldAndIdentityTimeCheckTheirStatus) {
    // The answers are used in order, one per call: each of the two methods succeeds first and then
    // fails with its own status.
    g.answers = {{kModel}, {18}, {kModel}, {8}};
    ctx_->SetClientIdField(2, "", "12");
    EXPECT_EQ(g.calls.back().count, 2u);
    EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{std::nullopt, "12"}));
    EXPECT_EQ(thrownStatus([&] { ctx_->SetClientIdField(1, "n", "v"); }), 18);
    ctx_->SetDefaultIdentityTime(2014, 6, 30, 0, 0, 0);
    EXPECT_EQ(thrownStatus([&] { ctx_->SetDefaultIdentityTime(2014, 6, 30, 0, 0, 0); }), 8);
}

TEST_F(QxFakeLumo, GetLastErrorCopiesTheText) {
    g.details = "C API error stack from a test\nStatus: 17\n";
    EXPECT_EQ(ctx_->GetLastError(), g.details);
}

TEST_F(QxFakeLumo, VersionsIgnoreTheLibrarySelector) {
    // Values outside any sensible range, such as -1 and 99, must give the same answer as the rest
    // and not an error.
    for (int selector : {-1, 0, 1, 2, 99}) {
        EXPECT_EQ(ctx_->GetToolkitVersionNumber(selector), 4020100);
        EXPECT_EQ(ctx_->GetToolkitVersionString(selector), "Lumo API 4.2.1");
    }
    EXPECT_EQ(ctx_->GetLumoAPINumericVersion(), 4020100);
    EXPECT_EQ(ctx_->GetLumoAPIVersionNumber(), 4020100);
    EXPECT_EQ(ctx_->GetLumoAPIStringVersion(), "Lumo API 4.2.1");
    EXPECT_EQ(ctx_->GetLumoAPIVersionString(), "Lumo API 4.2.1");
    QX::QjVersion v;
    EXPECT_EQ(v.GetVersionNumber(), 4020100);
    EXPECT_EQ(v.GetVersion(), "Lumo API 4.2.1");
}

} // namespace
} // namespace qx_fake_lumo_test
