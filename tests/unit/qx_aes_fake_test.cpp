// qx_aes_fake_test.cpp - the AES members of the QX classes against the
// scripted Lumo stand-in: first sizes (plaintext + 32, ciphertext length,
// no buffer for the identity), one retry at the reported length + 1 and
// never a third call, the 16-byte vector and one-length list checks (18
// before any call), empty lists (std::out_of_range), the one reported
// length of a list's results with zero-filled tails, and what the
// constructors pass and release.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qx_fake_lumo_aes.h"
#include "quiblumo/qx_aes_class.hpp"
#include "quiblumo/qx_data.hpp"
#include "quiblumo/qx_exception.hpp"
#include "quiblumo/qx_library_context.hpp"

namespace qx_aes_fake_test {
namespace {
using namespace qx_fake;

// Copies by length rather than up to a NUL, so zero bytes inside or at the end of a result take
// part in the comparisons; the zero tails of list results depend on this.
std::string bytesOf(const QX::Data &d) {
    return std::string(reinterpret_cast<const char *>(d.GetData()), d.GetLength());
}
// The cast only satisfies the constructor's non-const pointer parameter. The overload taking a
// length passes a temporary string, so the Data returned has to stay usable after s is gone.
QX::Data dataOf(const std::string &s) {
    return QX::Data(reinterpret_cast<unsigned char *>(const_cast<char *>(s.data())), static_cast<uint32_t>(s.size()),
                    true);
}
QX::Data dataOf(uint32_t n, char fill = '7') { return dataOf(std::string(n, fill)); }
std::vector<std::string> bytesOf(const std::vector<QX::Data> &list) {
    std::vector<std::string> out;
    for (const QX::Data &d : list)
        out.push_back(bytesOf(d));
    return out;
}

// The single-value methods: their first size for an input of inputLength.
struct Method {
    // Only labels the trace of a failing case; the name matched against the recorded call is the
    // next field.
    const char *name;
    const char *function;
    uint32_t inputLength;
    // Buffer size the first call must offer: 10 + 32 = 42 and 1000 + 32 = 1032 for the protecting
    // methods, the plain input length (48, 64) for the accessing ones. The tests derive their
    // output lengths and retry sizes from it.
    uint32_t firstSize;
    // Gets both the fixture and the context, since the object methods run on the fixture's aes()
    // while the others are called on the context. Each entry uses just one of the two.
    std::function<QX::Data(QxFakeLumoAes &, QX::LibraryContext &)> run;
};

std::vector<Method> methods() {
    // Captured by value below, because the returned lambdas outlive this function's locals.
    const QX::Data noVector;
    return {
        {"AESProtect", "QxAESProtect", 10, 42,
         [noVector](QxFakeLumoAes &, QX::LibraryContext &c) {
             return c.AESProtect("id", "m", "i", 1, noVector, dataOf(10));
         }},
        {"AESAccess", "QxAESAccess", 48, 48,
         [](QxFakeLumoAes &, QX::LibraryContext &c) { return c.AESAccess("id", "m", "i", 2, dataOf(48)); }},
        {"AES::Protect", "QxAESObjectProtect", 1000, 1032,
         [](QxFakeLumoAes &t, QX::LibraryContext &) { return t.aes().Protect(dataOf(1000)); }},
        {"AES::Access", "QxAESObjectAccess", 64, 64,
         [](QxFakeLumoAes &t, QX::LibraryContext &) { return t.aes().Access(dataOf(64)); }},
    };
}

using QxAesFake = QxFakeLumoAes;

TEST_F(QxAesFake, OutputThatFitsTakesOneCallOfTheFirstSize) {
    for (const Method &m : methods()) {
        SCOPED_TRACE(m.name);
        // Called before the clear, so that a call recorded while the object is made is not counted
        // among those of the method under test. The answers are queued after it for the same
        // reason: they are meant for the method alone.
        aes();
        g.calls.clear();
        // Exactly as long as the first buffer, the largest output that must still fit: 42 bytes
        // into 42 for AESProtect. A size check that is off by one would show up here as a second
        // call.
        g.answers.push_back({kModel, std::string(m.firstSize, 'r')});
        EXPECT_EQ(bytesOf(m.run(*this, *ctx_)), std::string(m.firstSize, 'r'));
        ASSERT_EQ(g.calls.size(), 1u);
        EXPECT_EQ(g.calls[0].function, m.function);
        EXPECT_EQ(g.calls[0].size, m.firstSize);
    }
}

TEST_F(QxAesFake, LongerOutputIsRetriedOnceAtReportedPlusOne) {
    for (const Method &m : methods()) {
        SCOPED_TRACE(m.name);
        aes();
        g.calls.clear();
        // One byte too many for the first buffer, the smallest output that forces a retry.
        const std::string longer(m.firstSize + 1, 'L');
        // Queued twice because each call takes an answer of its own: the first is too long for its
        // buffer, the second fits.
        g.answers.push_back({kModel, longer});
        g.answers.push_back({kModel, longer});
        EXPECT_EQ(bytesOf(m.run(*this, *ctx_)), longer);
        // The reported length is firstSize + 1 and the retry adds one more. For AESProtect that
        // means 42 first, 43 reported, and 44 offered in the second call.
        EXPECT_EQ(sizes(), (std::vector<uint32_t>{m.firstSize, m.firstSize + 2}));
    }
}

TEST_F(QxAesFake, SecondTooSmallIsThrownWithoutAThirdCall) {
    for (const Method &m : methods()) {
        SCOPED_TRACE(m.name);
        aes();
        g.calls.clear();
        // The two reports differ, so the sizes tell which one was followed: 500 leads to a retry
        // with 501, while 900 must lead to no call and only its status 22 comes out.
        g.answers.push_back({22, "", 500});
        g.answers.push_back({22, "", 900});
        std::string description;
        EXPECT_EQ(thrownStatus([&] { m.run(*this, *ctx_); }, &description), 22);
        EXPECT_EQ(description, "QJ_ERROR_BUFFER_TOO_SMALL");
        EXPECT_EQ(sizes(), (std::vector<uint32_t>{m.firstSize, 501}));
    }
}

TEST_F(QxAesFake, FailureStatusIsThrownWithItsNameAfterOneCall) {
    for (const Method &m : methods()) {
        SCOPED_TRACE(m.name);
        aes();
        g.calls.clear();
        // Only status 22 asks for a larger buffer. With 21 a retry would be pointless, so the
        // method has to throw after the first call.
        g.answers.push_back({21, "", 0});
        std::string description;
        EXPECT_EQ(thrownStatus([&] { m.run(*this, *ctx_); }, &description), 21);
        EXPECT_EQ(description, "QJ_ERROR_INVALID_PAD");
        EXPECT_EQ(g.calls.size(), 1u);
    }
}

TEST_F(QxAesFake, OneCallsPassTheirTextsAndAlgorithm) {
    g.answers.push_back({kModel, "m"});
    // The default-constructed Data is the empty vector, which must be recorded as no vector at
    // all, unlike the empty texts beside it.
    ctx_->AESProtect("", "SharedSecret", "", 1, QX::Data(), dataOf(3));
    // Empty texts are passed as empty texts, not as absent ones.
    EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{"", "SharedSecret", ""}));
    EXPECT_EQ(gAes.algorithm, 1u);
    EXPECT_FALSE(gAes.iv.has_value());
    // The second half uses other texts and another algorithm, so values left over from the
    // protecting call cannot satisfy the checks.
    g.answers.push_back({kModel, "p"});
    ctx_->AESAccess("bob", "UserPassword", "u:p", 1002, dataOf(3));
    EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{"bob", "UserPassword", "u:p"}));
    EXPECT_EQ(gAes.algorithm, 1002u);
}

// The identity: a size query without buffer, then exactly the reported
// room (which counts the NUL); the result has no NUL.
TEST_F(QxAesFake, CiphertextIdentityAsksTheSizeThenFillsExactly) {
    // 150 characters are reported as 151 with the NUL. The second call must offer 151, not the 152
    // that the reported-plus-one rule of the other methods would give.
    const std::string name(150, 'n');
    g.answers.push_back({kModel, name});
    g.answers.push_back({kModel, name});
    EXPECT_EQ(ctx_->AESGetCiphertextIdentity(dataOf(40)), name);
    ASSERT_EQ(g.calls.size(), 2u);
    // The size query has to pass no buffer as well as size 0; the second call passes both.
    EXPECT_FALSE(g.calls[0].outputs);
    EXPECT_EQ(g.calls[0].size, 0u);
    EXPECT_TRUE(g.calls[1].outputs);
    EXPECT_EQ(g.calls[1].size, 151u);
}

TEST_F(QxAesFake, CiphertextIdentityQueryOutcomes) {
    // A query that succeeds: nothing to read, the empty text.
    g.answers.push_back({0, "", 0});
    EXPECT_EQ(ctx_->AESGetCiphertextIdentity(dataOf(40)), "");
    EXPECT_EQ(g.calls.size(), 1u);
    // A failed query is thrown at once.
    g.calls.clear();
    g.answers.push_back({1, "", 0});
    EXPECT_EQ(thrownStatus([&] { ctx_->AESGetCiphertextIdentity(dataOf(40)); }), 1);
    EXPECT_EQ(g.calls.size(), 1u);
    // A failure of the second call is thrown.
    g.calls.clear();
    // The first 22 is the expected reply to the size query and leads to a call with exactly 6. The
    // second 22 is a real failure, so its 9 is not followed by a third call.
    g.answers.push_back({22, "", 6});
    g.answers.push_back({22, "", 9});
    EXPECT_EQ(thrownStatus([&] { ctx_->AESGetCiphertextIdentity(dataOf(40)); }), 22);
    EXPECT_EQ(sizes(), (std::vector<uint32_t>{0, 6}));
}

// The vector: empty is no vector, 16 bytes are passed, any other length is
// 18 before the Lumo API is called, for each method that takes one.
TEST_F(QxAesFake, VectorIsEmptyOrSixteenBytes) {
    using Run = std::function<void(QX::LibraryContext &, const QX::Data &)>;
    const std::vector<std::pair<const char *, Run>> takers = {
        {"AESProtect",
         [](QX::LibraryContext &c, const QX::Data &iv) { c.AESProtect("id", "m", "i", 2, iv, dataOf(5)); }},
        {"AESProtectList",
         [](QX::LibraryContext &c, const QX::Data &iv) {
             // Both entries have the same length, so a status 18 can only come from the vector
             // check and not from the check on list entries.
             c.AESProtectList("id", "m", "i", 2, iv, {dataOf(5), dataOf(5)});
         }},
        {"AES constructor",
         [](QX::LibraryContext &c, const QX::Data &iv) { QX::AES a(c, "id", "m", "i", 2, iv, 0); }},
    };
    const std::string sixteen = "0123456789abcdef";
    for (const auto &taker : takers) {
        SCOPED_TRACE(taker.first);
        const Run &run = taker.second;
        // 15 and 17 are the nearest neighbours of the accepted length, and 32 shows that a
        // multiple of 16 is refused too. 0 is left out because an empty vector is valid and is
        // tried below.
        for (uint32_t length : {1u, 8u, 15u, 17u, 32u}) {
            g.calls.clear();
            EXPECT_EQ(thrownStatus([&] { run(*ctx_, dataOf(length, 'v')); }), 18) << length;
            EXPECT_TRUE(g.calls.empty()) << length;
        }
        g.calls.clear();
        // One answer serves all three takers. For the list the outputs become \"out0\" and
        // \"out1\", 4 bytes that fit the buffers of 5 + 1 = 6, so a single call is enough there as
        // well.
        g.answers.push_back({kModel, "out"});
        run(*ctx_, QX::Data());
        EXPECT_EQ(g.calls.size(), 1u);
        EXPECT_FALSE(gAes.iv.has_value());
        g.answers.push_back({kModel, "out"});
        run(*ctx_, dataOf(sixteen));
        // The calls are not cleared before this run, because only the vector recorded last matters
        // here: all 16 bytes must arrive unchanged.
        EXPECT_EQ(gAes.iv, sixteen);
    }
}

TEST_F(QxAesFake, EmptyListsThrowOutOfRangeBeforeAnyCall) {
    // The first pass runs the protecting method, the second the accessing one.
    for (int access = 0; access < 2; ++access) {
        try {
            if (access)
                ctx_->AESAccessList("id", "m", "i", 2, {});
            else
                ctx_->AESProtectList("id", "m", "i", 1, QX::Data(), {});
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range &e) {
            // The text is compared whole. The message of libstdc++'s own vector::at goes on with
            // the index and the size, so simply letting at() throw would not pass.
            EXPECT_STREQ(e.what(), "vector::_M_range_check");
        }
    }
    EXPECT_TRUE(g.calls.empty());
}

TEST_F(QxAesFake, ListEntriesOfAnotherLengthThrow18BeforeAnyCall) {
    // The odd entry comes second, last after two equal ones, and as an empty Data. So every entry
    // has to be compared with the first, and an empty one counts as length 0 instead of being
    // skipped.
    const std::vector<std::vector<QX::Data>> lists = {
        {dataOf(16), dataOf(17)},
        {dataOf(32), dataOf(32), dataOf(16)},
        {dataOf(5), QX::Data()},
    };
    for (const auto &list : lists) {
        EXPECT_EQ(thrownStatus([&] { ctx_->AESProtectList("id", "m", "i", 1, QX::Data(), list); }), 18);
        EXPECT_EQ(thrownStatus([&] { ctx_->AESAccessList("id", "m", "i", 1, list); }), 18);
    }
    EXPECT_TRUE(g.calls.empty());
}

// One input length (the first entry's), buffers of that + 1, every result
// of the one reported length; an entry whose output is shorter ends in
// zeros.
TEST_F(QxAesFake, ListResultsHaveTheOneReportedLengthWithZeroTails) {
    for (int access = 0; access < 2; ++access) {
        SCOPED_TRACE(access ? "access" : "protect");
        g.calls.clear();
        std::vector<QX::Data> in;
        // Eleven entries, so that the index the fake appends to each output reaches two digits:
        // \"ab0\" to \"ab9\" are 3 bytes long, \"ab10\" is 4. This gives outputs of unequal length
        // from inputs that are all 7 bytes.
        for (int i = 0; i < 11; ++i)
            in.push_back(dataOf("entry-" + std::string(1, char('a' + i))));
        g.answers.push_back({kModel, "ab"});
        const std::vector<QX::Data> out = access ? ctx_->AESAccessList("id", "m", "i", 2, in)
                                                 : ctx_->AESProtectList("id", "m", "i", 1, QX::Data(), in);
        ASSERT_EQ(g.calls.size(), 1u);
        EXPECT_EQ(g.calls[0].count, 11u);
        // 7 bytes of input plus one, for the protecting and the accessing method alike; the + 32
        // of the single-value methods does not apply to lists.
        EXPECT_EQ(g.calls[0].size, 8u);
        EXPECT_EQ(gAes.inputLength, 7u);
        // The eleventh input, which shows that the entries arrive complete and in order up to the
        // last.
        EXPECT_EQ(g.texts[10], "entry-k");
        ASSERT_EQ(out.size(), 11u);
        for (int i = 0; i < 11; ++i) {
            std::string expected = "ab" + std::to_string(i);
            // The one reported length is that of the longest output, 4, so \"ab3\" is expected
            // with one zero byte behind it while \"ab10\" fills its result.
            expected.resize(4, '\0');
            EXPECT_EQ(bytesOf(out[i]), expected) << i;
        }
    }
}

TEST_F(QxAesFake, ListRetriesOnceAtReportedPlusOneThenThrows) {
    const std::vector<QX::Data> in = {dataOf(2), dataOf(2)};
    // With the appended index each output has 21 bytes. The first buffers have 2 + 1 = 3, so the
    // retry offers 21 + 1 = 22.
    const std::string longer(20, 'x');
    g.answers.push_back({kModel, longer});
    g.answers.push_back({kModel, longer});
    EXPECT_EQ(bytesOf(ctx_->AESProtectList("id", "m", "i", 1, QX::Data(), in)),
              (std::vector<std::string>{longer + "0", longer + "1"}));
    EXPECT_EQ(sizes(), (std::vector<uint32_t>{3, 22}));
    g.calls.clear();
    g.answers.push_back({22, "", 40});
    g.answers.push_back({22, "", 60});
    EXPECT_EQ(thrownStatus([&] { ctx_->AESAccessList("id", "m", "i", 2, in); }), 22);
    EXPECT_EQ(sizes(), (std::vector<uint32_t>{3, 41}));
    g.calls.clear();
    // A status other than 22 ends the list call at once, without a retry.
    g.answers.push_back({686, "", 0});
    EXPECT_EQ(thrownStatus([&] { ctx_->AESAccessList("id", "m", "i", 2, in); }), 686);
    EXPECT_EQ(g.calls.size(), 1u);
}

TEST_F(QxAesFake, ConstructorsPassTheirArgumentsAndDestroyOnce) {
    g.answers.push_back({0});
    {
        // The inner scope ends the object's life before destroyedObjects is read, so the count
        // covers the destructor.
        QX::AES a(*ctx_, "alice", 2, "secret", "user", "pw", 1002u, 1u);
        ASSERT_EQ(g.calls.size(), 1u);
        EXPECT_EQ(g.calls[0].function, "qxAuth_BuildAESObject");
        // Only the identity is passed as a text of its own; the secret, user and password travel
        // in the record and are checked through authTexts.
        EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{"alice"}));
        EXPECT_EQ(g.auth.method, 2u);
        EXPECT_EQ(g.authTexts[0], "secret");
        EXPECT_EQ(g.authTexts[1], "user");
        EXPECT_EQ(g.authTexts[2], "pw");
        EXPECT_EQ(gAes.algorithm, 1002u);
        EXPECT_EQ(gAes.mode, 1u);
        EXPECT_FALSE(gAes.iv.has_value());
    }
    EXPECT_EQ(g.destroyedObjects, 1);
    g.answers.push_back({0});
    {
        QX::AES a(*ctx_, "", "SharedSecret", "", 2u, dataOf("0123456789abcdef"), 0u);
        EXPECT_EQ(g.texts, (std::vector<std::optional<std::string>>{"", "SharedSecret", ""}));
        EXPECT_EQ(gAes.iv, "0123456789abcdef");
        EXPECT_EQ(gAes.mode, 0u);
    }
    // The count runs on from the first object, so 2 means that each of the two was destroyed
    // exactly once.
    EXPECT_EQ(g.destroyedObjects, 2);
}

// Identity, method, information and the record's texts holding a NUL would
// reach the Lumo API cut short: 17 before any call or object.  The bytes
// to protect go with their length, so a zero byte there is data.
TEST_F(QxAesFake, TextsHoldingANulAreRefusedBeforeAnyCall) {
    using T = std::vector<std::string>;
    // The explicit length 3 keeps the bytes after the zero; built from the literal alone, the
    // string would end at \"a\".
    const QX::Data zeroByte = dataOf(std::string("a\0b", 3));
    // Equal lengths, so the list methods get past their check on entry lengths and a refusal can
    // only concern the texts.
    const std::vector<QX::Data> entries = {zeroByte, zeroByte};
    // Several of the lambdas hold references to zeroByte and entries, so the cases must be run
    // before these go out of scope. Each lambda takes its texts by position, in the order the case
    // lists them.
    const TextsCase cases[] = {
        {"AES, record", {"alice", "secret", "user", "pw"}, {{0}},
         [this](const T &t) { QX::AES a(*ctx_, t[0], 2, t[1], t[2], t[3], 1002u, 1u); }},
        {"AES, method and information", {"alice", "SharedSecret", "s"}, {{0}},
         [this](const T &t) { QX::AES a(*ctx_, t[0], t[1], t[2], 2u, QX::Data(), 0u); }},
        {"AESProtect", {"id", "m", "i"}, {{kModel, "c"}},
         [&](const T &t) { ctx_->AESProtect(t[0], t[1], t[2], 2, QX::Data(), zeroByte); }},
        {"AESAccess", {"id", "m", ""}, {{kModel, "p"}},
         [&](const T &t) { ctx_->AESAccess(t[0], t[1], t[2], 2, zeroByte); }},
        {"AESProtectList", {"id", "m", "i"}, {{kModel, "c"}},
         [&](const T &t) { ctx_->AESProtectList(t[0], t[1], t[2], 2, QX::Data(), entries); }},
        {"AESAccessList", {"id", "m", "i"}, {{kModel, "p"}},
         [&](const T &t) { ctx_->AESAccessList(t[0], t[1], t[2], 2, entries); }},
    };
    for (const TextsCase &c : cases)
        expectNulRefusedAtEachText(c);
}

TEST_F(QxAesFake, FailedConstructorThrowsAndLeavesNothing) {
    g.answers.push_back({17});
    EXPECT_EQ(thrownStatus([&] { QX::AES a(*ctx_, "id", "m", "i", 1u, QX::Data(), 2u); }), 17);
    // No object was handed back here, so there must be no destroy call either.
    EXPECT_EQ(g.destroyedObjects, 0);
    // An object handed back with a failure is released.
    g.answers.push_back({8, "", 0, 1});
    // The destructor does not run for an object whose constructor throws, so the constructor
    // itself has to release what it was handed before the exception leaves.
    EXPECT_EQ(thrownStatus([&] { QX::AES a(*ctx_, "id", 1, "s", "", "", 2u, 0u); }), 8);
    EXPECT_EQ(g.destroyedObjects, 1);
}

} // namespace
} // namespace qx_aes_fake_test
