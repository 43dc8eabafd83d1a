// The qy string helpers: wildcard matching against a model and the stated
// cases, trimming, concatenation, replacement, Base64 against the openssl
// command line, and every allocation failed in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/providers/qylib/source/qyutils.h"
#include "qy_test_support.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::test::readDataFile;
using qytest::CountingContext;
using qytest::eachAllocationFails;
using qytest::unescape;

// Checks the qy string helpers by comparing their status and output with rows from data files,
// literal tables, generated bytes and, where it can be run, the openssl command. Data file fields
// pass through unescape, and cstr turns an absent one into a null pointer, so a NULL field reaches
// the helper as a null argument. That pointer borrows from the optional, which has to outlive the
// call. Strings that a helper may reallocate or free are made by owned and released by freeString
// through the same context. The allocation test instead hands setup, attempt, check and cleanup
// steps to eachAllocationFails, which repeats them with a later allocation failing each round.
const char *cstr(const std::optional<std::string> &s) { return s ? s->c_str() : nullptr; }

// ---------------------------------------------------------------------------
// Wildcard matching.

TEST(QyPatimat, AgreesWithTheRegularExpressionModel) {
    qbr::test::TestContext context;
    const auto lines = readDataFile("qy/patimat_model.txt");
    // Without a floor on the row count, an empty or truncated model file would let the loop pass
    // having compared little or nothing.
    ASSERT_GT(lines.size(), 1000u);
    for (const auto &line : lines) {
        ASSERT_EQ(line.fields.size(), 3u) << "line " << line.lineNumber;
        const auto pattern = unescape(line.fields[0]);
        const auto text = unescape(line.fields[1]);
        EXPECT_EQ(qyPatimat(cstr(pattern), cstr(text), context.ctx()), std::stoi(line.fields[2]))
            << "line " << line.lineNumber << ": " << *pattern << " / " << *text;
    }
}

TEST(QyPatimat, XstricmpsafeCases) {
    qbr::test::TestContext context;
    for (const auto &line : readDataFile("qy/xstricmpsafe.txt")) {
        ASSERT_EQ(line.fields.size(), 3u) << "line " << line.lineNumber;
        const auto pattern = unescape(line.fields[0]);
        const auto text = unescape(line.fields[1]);
        EXPECT_EQ(qyXstricmpsafe(cstr(pattern), cstr(text), context.ctx()), std::stoi(line.fields[2]))
            << "line " << line.lineNumber;
    }
}

TEST(QyPatimat, ManyStarsAgainstALongTextAnswerAtOnce) {
    // The recursive form backtracks exponentially here; the iterative one
    // backs up to the last star only.  (The test's time limit bounds it.)
    qbr::test::TestContext context;
    // With no 'b' in the text, a pattern ending in 'b' can only be refused after the last star has
    // been tried along the whole text. Changing the final letter to 'a', or adding one 'b' to the
    // text, turns the answer to 1. In the last pattern each '?' takes any one character, which
    // still cannot supply the 'b'.
    const std::string text(100000, 'a');
    EXPECT_EQ(qyPatimat("*a*a*a*a*a*a*b", text.c_str(), context.ctx()), 0);
    EXPECT_EQ(qyPatimat("*a*a*a*a*a*a*a", text.c_str(), context.ctx()), 1);
    EXPECT_EQ(qyPatimat("*a*a*a*a*a*a*b", (text + "b").c_str(), context.ctx()), 1);
    EXPECT_EQ(qyPatimat("*?*?*?*?*?*?*b", text.c_str(), context.ctx()), 0);
}

TEST(QyStringHelpers, LowerAndIsLower) {
    qbr::test::TestContext context;
    // The escape ends at C9 because 'Z' is not a hex digit, so the buffer holds the byte 0xC9
    // followed by 'Z'. That byte has to come through unchanged while the ASCII letters around it
    // are lowered.
    char buffer[] = "MiXeD 123 \xC9Z";
    EXPECT_EQ(qyStringlower(buffer, context.ctx()), 0);
    EXPECT_STREQ(buffer, "mixed 123 \xC9z");
    // Callers rely on the answer 1 for every string.
    for (const char *s : {"abc", "ABC", "", "x Y"})
        EXPECT_EQ(qyIsStringlower(s, context.ctx()), 1);
}

// ---------------------------------------------------------------------------
// Trim, copy, concatenation.

TEST(QyStringHelpers, TrimCases) {
    qbr::test::TestContext context;
    for (const auto &line : readDataFile("qy/trim.txt")) {
        ASSERT_EQ(line.fields.size(), 3u) << "line " << line.lineNumber;
        const auto input = unescape(line.fields[0]);
        const auto output = unescape(line.fields[2]);
        // qyTrim edits its argument in place, so it gets a writable copy; the + 1 takes the
        // terminator along. For a NULL field the vector stays empty and a null pointer is passed
        // instead.
        std::vector<char> buffer;
        if (input)
            buffer.assign(input->c_str(), input->c_str() + input->size() + 1);
        EXPECT_EQ(qyTrim(input ? buffer.data() : nullptr, context.ctx()), std::stoi(line.fields[1]))
            << "line " << line.lineNumber;
        if (input) {
            EXPECT_EQ(std::string(buffer.data()), *output) << "line " << line.lineNumber;
        }
    }
}

TEST(QyStringHelpers, SafeStrncpyAlwaysTerminates) {
    qbr::test::TestContext context;
    // (source, n, result)
    const struct {
        // n counts the terminator, so at most n - 1 characters are kept: with n = 4, "abcdef" and
        // "abcd" both become "abc", while "abc" just fits. With n = 1 only the terminator is left
        // room.
        const char *source;
        std::uint32_t n;
        const char *result;
    } cases[] = {{"abcdef", 4, "abc"}, {"ab", 4, "ab"}, {"abc", 4, "abc"}, {"abcd", 4, "abc"}, {"x", 1, ""}};
    for (const auto &c : cases) {
        char buffer[8];
        // The filler makes a stray write visible: the largest n is 4, so buffer[c.n] stays inside
        // the 8 bytes and must still be 'Z'.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(qySafeStrncpy(buffer, c.source, c.n, context.ctx()), 0);
        EXPECT_STREQ(buffer, c.result);
        EXPECT_EQ(buffer[c.n], 'Z'); // nothing past n
    }
    // A zero size, a null source, a null destination and a null context each answer 0 rather than
    // an error, and the buffer keeps its old text.
    char untouched[4] = "abc";
    EXPECT_EQ(qySafeStrncpy(untouched, "x", 0, context.ctx()), 0);
    EXPECT_EQ(qySafeStrncpy(untouched, nullptr, 3, context.ctx()), 0);
    EXPECT_EQ(qySafeStrncpy(nullptr, "x", 3, context.ctx()), 0);
    EXPECT_EQ(qySafeStrncpy(untouched, "x", 3, nullptr), 0);
    EXPECT_STREQ(untouched, "abc");
}

// Appending to a null pointer makes qyStrcatalloc allocate the copy from ctx, so the helper under
// test may reallocate or free it. Null text gives null, which stands for having no old string.
char *owned(ZkLibCtx *ctx, const char *text) {
    if (text == nullptr)
        return nullptr;
    char *copy = nullptr;
    EXPECT_EQ(qyStrcatalloc(&copy, text, ctx), 0);
    return copy;
}

// ZkFree takes the address of a void pointer, so the block goes through a local one and s is
// cleared by hand. After a failed concatenation s is already null, and this is still called.
void freeString(ZkLibCtx *ctx, char *&s) {
    void *block = s;
    ZkFree(ctx, &block);
    s = nullptr;
}

TEST(QyStringHelpers, ConcatenationCases) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    // (old string, added text, appended, prepended)
    const struct {
        const char *old;
        const char *added;
        const char *appended;
        const char *prepended;
    } cases[] = {{"abc", "de", "abcde", "deabc"}, {nullptr, "de", "de", "de"}, {"abc", nullptr, "abc", "abc"},
                 {nullptr, nullptr, "", ""},      {"", "", "", ""}};
    for (const auto &c : cases) {
        char *s = owned(ctx, c.old);
        ASSERT_EQ(qyStrcatalloc(&s, c.added, ctx), 0);
        EXPECT_STREQ(s, c.appended);
        freeString(ctx, s);
        // The first call changed the old string, so prepending starts from a fresh copy.
        s = owned(ctx, c.old);
        ASSERT_EQ(qyStrprependalloc(&s, c.added, ctx), 0);
        EXPECT_STREQ(s, c.prepended);
        freeString(ctx, s);
    }
    EXPECT_EQ(qyStrcatalloc(nullptr, "x", ctx), ZK_ERROR_NULL_ARG);
}

TEST(QyStringHelpers, ReplacementCases) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    for (const auto &line : readDataFile("qy/strrepl.txt")) {
        ASSERT_EQ(line.fields.size(), 5u) << "line " << line.lineNumber;
        // The temporary from unescape lives until the end of this statement, long enough for owned
        // to copy its text.
        char *s = owned(ctx, unescape(line.fields[0])->c_str());
        const auto search = unescape(line.fields[1]);
        const auto replacement = unescape(line.fields[2]);
        EXPECT_EQ(qyStrrepl(&s, cstr(search), cstr(replacement), ctx), std::stoi(line.fields[3]))
            << "line " << line.lineNumber;
        // The result is compared whatever the status was, so each row also states what the string
        // holds after a call that did not answer 0.
        EXPECT_EQ(std::string(s), *unescape(line.fields[4])) << "line " << line.lineNumber;
        freeString(ctx, s);
    }
    char *s = owned(ctx, "abc");
    EXPECT_EQ(qyStrrepl(&s, nullptr, "x", ctx), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(qyStrrepl(&s, "b", nullptr, ctx), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(qyStrrepl(nullptr, "b", "x", ctx), ZK_ERROR_NULL_ARG);
    EXPECT_STREQ(s, "abc");
    freeString(ctx, s);
}

TEST(QyStringHelpers, EachAllocationFailsAsStated) {
    CountingContext counting;
    ZkLibCtx *ctx = counting.ctx();
    char *s = nullptr;
    // Concatenation: a failure frees the old string and clears the pointer.
    for (bool prepend : {false, true}) {
        // Setup builds a new string each round, since a failed attempt has already freed the old
        // one. It runs before the failure is armed, so the allocation made by owned is not
        // counted.
        eachAllocationFails(
            counting.context(), [&] { s = owned(ctx, "abc"); },
            [&] { return prepend ? qyStrprependalloc(&s, "de", ctx) : qyStrcatalloc(&s, "de", ctx); },
            [&](int status) {
                if (status != 0)
                    EXPECT_EQ(s, nullptr);
                else
                    EXPECT_STREQ(s, prepend ? "deabc" : "abcde");
            },
            [&] { freeString(ctx, s); });
    }
    // Replacement: a failure leaves the string as far as it was rewritten.
    const char *expected[] = {"a+b+c", "a%2Bb+c"};
    // Indexes expected, as check runs once per failed round in order. Failing the first allocation
    // leaves "a+b+c"; failing the second leaves the first '+' already replaced, "a%2Bb+c". If
    // qyStrrepl comes to allocate more often, expected needs an entry for each further failure.
    int failures = 0;
    const long made = eachAllocationFails(
        counting.context(), [&] { s = owned(ctx, "a+b+c"); }, [&] { return qyStrrepl(&s, "+", "%2B", ctx); },
        [&](int status) {
            if (status != 0)
                EXPECT_STREQ(s, expected[failures++]);
            else
                EXPECT_STREQ(s, "a%2Bb%2Bc");
        },
        [&] { freeString(ctx, s); });
    // One allocation for each of the two '+' signs replaced.
    EXPECT_EQ(made, 2);
    // Base64 both ways (the algorithm object's own allocations included).
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    char *text = nullptr;
    std::uint32_t length = 0;
    eachAllocationFails(
        counting.context(), [&] { text = nullptr; },
        [&] { return qyBase64Encode(&text, &length, bytes, sizeof bytes, 1, ctx); },
        [&](int status) {
            if (status != 0)
                EXPECT_EQ(text, nullptr);
            else
                EXPECT_STREQ(text, "AQIDBAU=");
        },
        [&] { freeString(ctx, text); });
    unsigned char *decoded = nullptr;
    eachAllocationFails(
        counting.context(), [&] { decoded = nullptr; },
        [&] { return qyBase64Decode(&decoded, &length, "AQIDBAU=", -1, ctx); },
        [&](int status) {
            if (status != 0) {
                EXPECT_EQ(decoded, nullptr);
            } else {
                ASSERT_EQ(length, 5u);
                EXPECT_EQ(std::memcmp(decoded, bytes, 5), 0);
            }
        },
        [&] {
            // freeString takes a char pointer, so the unsigned bytes are freed through a local
            // pointer; the next round's setup clears decoded.
            void *block = decoded;
            ZkFree(ctx, &block);
        });
}

// ---------------------------------------------------------------------------
// Base64.

TEST(QyBase64, RoundTripsAndMatchesOpenssl) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    // The fixed seed repeats the same bytes on each run, so a failing length can be reproduced.
    std::mt19937 rng(300);
    const bool openssl = qbr::test::opensslAvailable();
    // These lengths cover every remainder modulo 3 as well as the line limits: 48 bytes fill one
    // line of 64 characters, 49 spill into a second, and 300 give 400 characters, six full lines
    // and one of 16.
    for (std::uint32_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        const std::vector<unsigned char> data = qbr::test::randomBytes(rng, n);
        for (int noBreak : {1, 0}) {
            char *text = nullptr;
            // Starts at a wrong value so that n = 0 shows the length is really written.
            std::uint32_t length = 99;
            ASSERT_EQ(qyBase64Encode(&text, &length, data.data(), n, noBreak, ctx), 0);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::strlen(text), length);
            const std::string encoded(text, length);
            if (noBreak) {
                // Integer division rounds up to whole groups of three bytes: n = 4 gives 6 / 3 * 4
                // = 8 characters, and n = 0 gives 0.
                EXPECT_EQ(length, (n + 2) / 3 * 4);
                EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
                // Each comparison starts a process, so only lengths 0 to 7 and the multiples of 37
                // are sent to the command. Where openssl is not available the other checks still
                // run.
                if (openssl && (n % 37 == 0 || n < 8)) {
                    qbr::test::TempFile file;
                    ASSERT_TRUE(qbr::test::writeFile(file.path(), data));
                    int status = 0;
                    std::string out = qbr::test::runCommand("openssl base64 -A -in " + file.path(), status);
                    ASSERT_EQ(status, 0);
                    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
                        out.pop_back();
                    EXPECT_EQ(encoded, out);
                }
            } else {
                // Lines of 64 characters, each (the last too) ended by CR LF.
                std::size_t at = 0;
                std::string joined;
                while (at < encoded.size()) {
                    const std::size_t end = encoded.find("\r\n", at);
                    ASSERT_NE(end, std::string::npos);
                    const std::size_t lineLength = end - at;
                    // Text after this CR LF means another line follows, so this one must be full;
                    // only the last may be shorter.
                    if (end + 2 < encoded.size())
                        EXPECT_EQ(lineLength, 64u);
                    else
                        EXPECT_LE(lineLength, 64u);
                    joined += encoded.substr(at, lineLength);
                    at = end + 2;
                }
                EXPECT_EQ(joined.size(), (n + 2) / 3 * 4);
            }
            // Back, with the length given and measured.
            for (std::int32_t given : {static_cast<std::int32_t>(length), -1}) {
                unsigned char *bytes = nullptr;
                std::uint32_t count = 99;
                ASSERT_EQ(qyBase64Decode(&bytes, &count, text, given, ctx), 0);
                // Even n = 0 must yield a block, since it holds the terminating byte that count
                // leaves out.
                ASSERT_NE(bytes, nullptr);
                ASSERT_EQ(count, n);
                EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + count), data);
                EXPECT_EQ(bytes[count], 0); // the extra terminating byte
                void *block = bytes;
                ZkFree(ctx, &block);
            }
            freeString(ctx, text);
        }
    }
}

TEST(QyBase64, ThreeBytesGiveFourCharacters) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    const unsigned char abc[] = {'a', 'b', 'c'};
    char *text = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(qyBase64Encode(&text, &length, abc, 3, 1, ctx), 0);
    EXPECT_STREQ(text, "YWJj");
    EXPECT_EQ(length, 4u);
    unsigned char *bytes = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(qyBase64Decode(&bytes, &count, text, -1, ctx), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::memcmp(bytes, "abc", 4), 0); // with the 0 byte after them
    void *block = bytes;
    ZkFree(ctx, &block);
    freeString(ctx, text);
    // A success leaves no recorded error behind (the measuring call's
    // "buffer too small" is expected, not a failure).
    EXPECT_EQ(context.lastError(), nullptr);
}

// Lenient decoding: line breaks and other characters outside the alphabet
// are skipped and a missing '=' is supplied, but a single symbol left over
// (six bits, no byte) means the text was cut.
TEST(QyBase64, LenientDecodingAndATextCutShort) {
    qbr::test::TestContext context;
    ZkLibCtx *ctx = context.ctx();
    struct Case {
        const char *text;
        int status;
        std::vector<unsigned char> bytes;
    };
    // Each symbol carries six bits and only whole bytes come out: "AQA" has 18 bits and gives two
    // bytes, "AQ" has 12 and gives one. "AQAID" is a full group of four plus one symbol, and so is
    // the last case once its line breaks are skipped.
    const Case cases[] = {
        {"AQAI", 0, {0x01, 0x00, 0x08}},
        {"AQA", 0, {0x01, 0x00}},
        {"AQ", 0, {0x01}},
        {"AQ==", 0, {0x01}},
        {"AQ\r\nAI", 0, {0x01, 0x00, 0x08}},
        {"", 0, {}},
        {"A", ZK_ERROR_INVALID_ENCODING, {}},
        {"AQAID", ZK_ERROR_INVALID_ENCODING, {}},
        {"AQAI\r\nD\r\n", ZK_ERROR_INVALID_ENCODING, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char *bytes = nullptr;
        std::uint32_t count = 99;
        ASSERT_EQ(qyBase64Decode(&bytes, &count, c.text, -1, ctx), c.status);
        // A refused text must leave the pointer null, so there is nothing to free before the next
        // case.
        if (c.status != 0) {
            EXPECT_EQ(bytes, nullptr);
            continue;
        }
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + count), c.bytes);
        void *block = bytes;
        ZkFree(ctx, &block);
    }
}

} // namespace
