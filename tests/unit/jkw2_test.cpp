// The carrier utilities (zk_jkw2.h):
//   - the cases of tests/data/jkw2/cases.txt: tag formatting, tag finding
//     and the split around "${MessageData}";
//   - tags formatted and found again for random versions, prefixes, comment
//     marks, trailing text, surrounding text and letter case, and refused
//     outside their version range;
//   - the message identifier against the bytes of an identically seeded
//     generator, its suffixes, the random object's failure;
//   - CorxDetermineBase64InputSize against brute force: for every budget 0 to
//     5,000 the largest input whose output, as the Base64 encoder itself
//     writes it, fits, under several line lengths, newlines and bytes the
//     encoder already holds;
//   - CorxJKW2ExpandTemplate over an HTML carrier (tests/data/jkw2), string
//     values escaped and a stream value copied, and its failures;
//   - allocation failures answer ZK_ERROR_MEMORY and leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_jkw2.h"
#include "quiblumo/zk_tarnix.h"
#include "quiblumo/zk_template.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace jkw2_test {
namespace {

using qbr::test::TestContext;

// A text field of cases.txt: "." empty, NULL none, %XX a byte.
struct Text {
    // Keeps a null argument apart from an empty string, which the functions under test may treat
    // differently.
    bool null = false;
    std::string value;
    // The pointer leads into value, so the Text must stay alive while it is used.
    const char *get() const { return null ? nullptr : value.c_str(); }
};

// Only a whole field of "NULL" or "." is special. Elsewhere "%41" becomes 'A', and a '%' without
// two hex digits behind it stays as it is.
Text decode(const std::string &field) {
    Text t;
    if (field == "NULL") {
        t.null = true;
        return t;
    }
    if (field == ".")
        return t;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound makes sure both digits exist: in "a%4" the '%' is at 1, 1 + 2 is not below 3,
        // and the character is taken literally.
        if (field[i] == '%' && i + 2 < field.size() && std::isxdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(field[i + 2]))) {
            t.value += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own increment skips the '%'.
            i += 2;
        } else {
            t.value += field[i];
        }
    }
    return t;
}

std::string readTextFile(const std::string &name) {
    // Binary mode keeps line endings as they are in the file, since carriers are compared byte for
    // byte.
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The deleter carries the context because a block must go back to the one that allocated it.
// ZkFree wants the address of a pointer, hence the local copy.
struct Freed {
    ZkLibCtx *ctx;
    void operator()(char *p) const {
        void *block = p;
        ZkFree(ctx, &block);
    }
};
using Owned = std::unique_ptr<char, Freed>;

// The destroy functions take the address of the handle, here that of the deleter's own parameter.
// Owners of this kind must be declared after the TestContext they depend on, so that they are
// destroyed before it.
struct StreamDel {
    void operator()(ZkStreamObject *s) const { ZkDestroyStreamObject(&s); }
};
using Stream = std::unique_ptr<ZkStreamObject, StreamDel>;
struct NodeDel {
    void operator()(ZkDataNodeObject *n) const { ZkDestroyDataNodeObject(&n); }
};
using Node = std::unique_ptr<ZkDataNodeObject, NodeDel>;
struct AlgDel {
    void operator()(ZkAlgorithmObject *a) const { ZkDestroyAlgorithmObject(&a); }
};
using Alg = std::unique_ptr<ZkAlgorithmObject, AlgDel>;
struct RandomDel {
    void operator()(ZkRandomObject *r) const { ZkDestroyRandomObject(&r); }
};
using Random = std::unique_ptr<ZkRandomObject, RandomDel>;

// Formats a tag and returns it as a string, with the status passed back through the last argument.
// On failure it also checks that no pointer came back, so callers need to look at the status
// alone.
std::string format(ZkLibCtx *ctx, const char *prefix, const char *suffix, const char *trailing, ZkU32 version,
                   int comment, int *status) {
    char *tag = nullptr;
    *status = CorxJKW2FormatMessageTag(ctx, prefix, suffix, trailing, version, comment, &tag);
    if (*status != 0) {
        EXPECT_EQ(tag, nullptr);
        return {};
    }
    // The owner frees the block at the end of the function, after the returned string has been
    // copied from it.
    Owned owned(tag, Freed{ctx});
    return std::string(tag);
}

// Copies the stream's whole buffer, which the stream goes on owning. A size of 0 is answered
// without touching the pointer, which may then be null.
std::string streamText(ZkStreamObject *stream) {
    void *buffer = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(ZkStreamGetBuffer(stream, &buffer, &size), 0);
    return size == 0 ? std::string() : std::string(static_cast<const char *>(buffer), size);
}

// ---------------------------------------------------------------------------
// The case table.

TEST(Jkw2Cases, TableOfFormatFindAndSplit) {
    // Runs each row by its first field: "format" builds a tag, "find" searches a buffer for one
    // and "split" cuts a carrier around the message data. Rows whose expected outcome is no result
    // are shorter than the others.
    TestContext tc;
    int cases = 0;
    for (const auto &line : qbr::test::readDataFile("jkw2/cases.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE("cases.txt line " + std::to_string(line.lineNumber));
        ++cases;
        if (f[0] == "format") {
            // The fields after the kind are prefix, suffix, trailing text, version, comment flag
            // and the expected tag.
            ASSERT_EQ(f.size(), 7u);
            const Text prefix = decode(f[1]), suffix = decode(f[2]), trailing = decode(f[3]);
            int status = -1;
            const std::string tag = format(tc.ctx(), prefix.get(), suffix.get(), trailing.get(),
                                           ZkU32(std::stoul(f[4])), std::stoi(f[5]), &status);
            ASSERT_EQ(status, 0);
            EXPECT_EQ(tag, decode(f[6]).value);
        } else if (f[0] == "find") {
            // Fields 4 and 5 are the version range and field 6 the expected answer. The three
            // further fields, version, start and end, are there only when a tag is expected.
            ASSERT_TRUE(f.size() == 7u || f.size() == 10u);
            const Text prefix = decode(f[1]), suffix = decode(f[2]), buffer = decode(f[3]);
            // The odd starting value shows whether the finder wrote to an output: when nothing is
            // found, all three must be left as they were.
            ZkU32 version = 0xEEEEEEEE, start = 0xEEEEEEEE, end = 0xEEEEEEEE;
            // The buffer is handed over without a terminator behind it.
            std::vector<char> bytes(buffer.value.begin(), buffer.value.end());
            bytes.reserve(1); // a real pointer also for an empty buffer
            const int found = CorxJKW2FindMessageTag(tc.ctx(), prefix.get(), suffix.get(), bytes.data(),
                                                     ZkU32(bytes.size()), ZkU32(std::stoul(f[4])),
                                                     ZkU32(std::stoul(f[5])), &version, &start, &end);
            ASSERT_EQ(found, std::stoi(f[6]));
            if (found == 1) {
                EXPECT_EQ(version, ZkU32(std::stoul(f[7])));
                EXPECT_EQ(start, ZkU32(std::stoul(f[8])));
                EXPECT_EQ(end, ZkU32(std::stoul(f[9])));
            } else {
                EXPECT_EQ(version, 0xEEEEEEEEu);
                EXPECT_EQ(start, 0xEEEEEEEEu);
                EXPECT_EQ(end, 0xEEEEEEEEu);
            }
        } else if (f[0] == "split") {
            // Three fields for a refusal, five when the expected head and tail follow the status.
            ASSERT_TRUE(f.size() == 3u || f.size() == 5u);
            const std::string carrier = decode(f[1]).value;
            std::vector<char> bytes(carrier.begin(), carrier.end());
            const char *head = nullptr, *tail = nullptr;
            // On failure the two pointers must be null while the lengths keep this 99, so callers
            // must not read a length without checking the status.
            ZkU32 headLength = 99, tailLength = 99;
            const int status = CorxJKW2FindMessageDataInTemplate(tc.ctx(), bytes.data(), ZkU32(bytes.size()), &head,
                                                                 &headLength, &tail, &tailLength);
            ASSERT_EQ(status, std::stoi(f[2]));
            if (status == 0) {
                // The head is a view into the carrier, not a copy, so the result is valid only as
                // long as the carrier's buffer.
                EXPECT_EQ(head, bytes.data());
                EXPECT_EQ(std::string(head, headLength), decode(f[3]).value);
                EXPECT_EQ(std::string(tail, tailLength), decode(f[4]).value);
                // The parts and the variable between them are the template.
                EXPECT_EQ(headLength + 14 + tailLength, bytes.size());
                // The 14 is the length of "${MessageData}": two characters to open, eleven for the
                // name and one to close.
                EXPECT_EQ(tail, bytes.data() + headLength + 14);
            } else {
                EXPECT_EQ(head, nullptr);
                EXPECT_EQ(tail, nullptr);
                EXPECT_EQ(headLength, 99u);
                EXPECT_EQ(tailLength, 99u);
            }
        } else {
            ADD_FAILURE() << "unknown case kind " << f[0];
        }
    }
    // Without this, an empty table would pass as a success.
    EXPECT_GT(cases, 0);
}

// ---------------------------------------------------------------------------
// Tags.

struct TagPieces {
    // A tag is the prefix, the version in decimal and the suffix, so these two strings define one
    // kind of tag.
    const char *prefix;
    const char *suffix;
};

// The trials below pick rows with % 4, so that number has to follow any change in the number of
// rows.
const TagPieces kTagPieces[] = {
    {CorxJKW2MessageBlockStartTagPrefix, CorxJKW2MessageBlockStartTagSuffix},
    {CorxJKW2MessageBlockEndTagPrefix, CorxJKW2MessageBlockEndTagSuffix},
    {CorxJKW2SecureBlockStartTagPrefix, CorxJKW2SecureBlockStartTagSuffix},
    {CorxJKW2SecureBlockEndTagPrefix, CorxJKW2SecureBlockEndTagSuffix},
};

// Changes the case of about half the letters and leaves digits and punctuation alone. The
// generator is asked only for letters, because && stops at the first false operand.
std::string flipCase(std::string text, std::mt19937 &rng) {
    for (char &c : text)
        if (std::isalpha(static_cast<unsigned char>(c)) && (rng() & 1))
            c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
    return text;
}

TEST(Jkw2Tags, FormattedTagsAreFoundAgain) {
    TestContext tc;
    // A fixed seed makes a failing trial repeat with the same number.
    std::mt19937 rng(46126);
    // Holds the characters of comment marks, digits and some capital letters, so that the text
    // around a tag looks partly like one. The sizeof less one used below leaves out the
    // terminator.
    const char filler[] = "abcxyz <>!-\r\n\t0123456789VBEGIN";
    for (int trial = 0; trial < 400; ++trial) {
        const TagPieces &pieces = kTagPieces[trial % 4];
        ZkU32 version = 0;
        // Covers one digit, up to three digits, the top of the nine-digit range and, in the last
        // two cases, anything below 1000000000. As 4 and 5 share no factor, every kind of tag
        // meets every case within 20 trials.
        switch (trial % 5) {
        case 0: version = rng() % 10; break;
        case 1: version = rng() % 1000; break;
        case 2: version = 999999999u - rng() % 5; break;
        default: version = rng() % 1000000000u; break;
        }
        const int comment = int(rng() % 2);
        std::string trailing;
        for (std::uint32_t i = rng() % 4; i > 0; --i)
            trailing += filler[rng() % (sizeof(filler) - 1)];
        SCOPED_TRACE("trial " + std::to_string(trial) + " version " + std::to_string(version));
        int status = -1;
        const std::string tag = format(tc.ctx(), pieces.prefix, pieces.suffix, trailing.c_str(), version, comment,
                                       &status);
        ASSERT_EQ(status, 0);
        // Independent form: the pieces in order.
        const std::string bare = std::string(pieces.prefix) + std::to_string(version) + pieces.suffix;
        // The comment marks enclose the tag but not the trailing text: prefix P, version 12,
        // suffix S and trailing "x" give "<!--P12S-->x".
        ASSERT_EQ(tag, (comment ? "<!--" + bare + "-->" : bare) + trailing);

        // Text around it that holds no prefix.
        std::string before, after;
        // Only the first 20 characters of the filler are used, up to the digit 5, which leaves out
        // the capital letters.
        for (std::uint32_t i = rng() % 40; i > 0; --i)
            before += filler[rng() % 20];
        // Text behind the tag may use the whole filler, since the search has met the tag by then.
        for (std::uint32_t i = rng() % 40; i > 0; --i)
            after += filler[rng() % (sizeof(filler) - 1)];
        const std::string buffer = before + flipCase(tag, rng) + after;
        // The position reported is that of the prefix, so an opening "<!--" adds 4 to the length
        // of the text before.
        const ZkU32 start = ZkU32(before.size() + (comment ? 4 : 0));
        ZkU32 v = 0, s = 0, e = 0;
        // The range holds just the one version, which shows that both of its ends are included.
        // The letter case was changed above, so a match also shows that case is ignored.
        ASSERT_EQ(CorxJKW2FindMessageTag(tc.ctx(), pieces.prefix, pieces.suffix, buffer.data(), ZkU32(buffer.size()),
                                         version, version, &v, &s, &e),
                  1);
        EXPECT_EQ(v, version);
        EXPECT_EQ(s, start);
        // The end is one past the suffix and counts neither the closing comment mark nor the
        // trailing text.
        EXPECT_EQ(e, start + bare.size());
        ASSERT_EQ(CorxJKW2FindMessageTag(tc.ctx(), pieces.prefix, pieces.suffix, buffer.data(), ZkU32(buffer.size()),
                                         0, 999999999u, &v, &s, &e),
                  1);
        // Outside the range, or with another prefix, there is no tag.
        if (version > 0) {
            // Version 0 is left out because version - 1 would wrap to the largest 32-bit number
            // and the range would then contain the tag.
            EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), pieces.prefix, pieces.suffix, buffer.data(),
                                             ZkU32(buffer.size()), 0, version - 1, &v, &s, &e),
                      0);
        }
        // The largest version tried is 999999999, so adding 1 cannot overflow.
        EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), pieces.prefix, pieces.suffix, buffer.data(), ZkU32(buffer.size()),
                                         version + 1, 0xFFFFFFFFu, &v, &s, &e),
                  0);
        // The next kind of tag, wrapping from the last row to the first. Its range admits any
        // version, so only the differing text can make the search fail.
        const TagPieces &other = kTagPieces[(trial + 1) % 4];
        EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), other.prefix, other.suffix, buffer.data(), ZkU32(buffer.size()),
                                         0, 0xFFFFFFFFu, &v, &s, &e),
                  0);
        // Cut short anywhere inside the tag, it is not found.
        const ZkU32 cut = start + ZkU32(rng() % bare.size());
        // The cut falls between the tag's first character and its last, so at least one character
        // of the suffix is always missing.
        EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), pieces.prefix, pieces.suffix, buffer.data(), cut, 0, 0xFFFFFFFFu,
                                         &v, &s, &e),
                  0);
    }
}

TEST(Jkw2Tags, LargeVersionsFormatButAreNoTags) {
    TestContext tc;
    // 10 digits: formatted as asked, but a finder reading 32 bits would wrap
    // 4294967295 to a small number, so no tag is found.
    int status = -1;
    const std::string tag = format(tc.ctx(), "<V>", "</>", nullptr, 4294967295u, 0, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(tag, "<V>4294967295</>");
    // The outputs start at 7 to show that a failed search leaves the version alone.
    ZkU32 v = 7, s = 7, e = 7;
    EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), "<V>", "</>", tag.data(), ZkU32(tag.size()), 0, 0xFFFFFFFFu, &v, &s, &e),
              0);
    EXPECT_EQ(v, 7u);
}

TEST(Jkw2Tags, RefusalsAndNullArguments) {
    TestContext tc;
    char *tag = reinterpret_cast<char *>(&tc);
    EXPECT_EQ(CorxJKW2FormatMessageTag(nullptr, "a", "b", nullptr, 1, 0, &tag), ZK_ERROR_NULL_ARG);
    // Set back to null by hand, so that the null checked after the next call does not rest on what
    // the call without a context did.
    tag = nullptr;
    EXPECT_EQ(CorxJKW2FormatMessageTag(tc.ctx(), nullptr, "b", nullptr, 1, 0, &tag), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(tag, nullptr);
    EXPECT_EQ(CorxJKW2FormatMessageTag(tc.ctx(), "a", nullptr, nullptr, 1, 0, &tag), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJKW2FormatMessageTag(tc.ctx(), "a", "b", nullptr, 1, 0, nullptr), ZK_ERROR_NULL_ARG);
    // Zeroed memory that is no context but can be read like one, so the library can examine it and
    // refuse it with a status.
    int notContext[16] = {};
    EXPECT_EQ(CorxJKW2FormatMessageTag(reinterpret_cast<ZkLibCtx *>(notContext), "a", "b", nullptr, 1, 0, &tag),
              ZK_ERROR_INVALID_LIB_CTX);

    const char buffer[] = "<V>1</>";
    ZkU32 v = 0, s = 0, e = 0;
    const ZkU32 n = sizeof(buffer) - 1;
    // The same call with good arguments finds the tag, so each 0 below is due to the one argument
    // that was changed.
    ASSERT_EQ(CorxJKW2FindMessageTag(tc.ctx(), "<V>", "</>", buffer, n, 0, 9, &v, &s, &e), 1);
    // The finder has no error status: bad arguments give the same 0 as a buffer without a tag, and
    // a caller cannot tell them apart.
    EXPECT_EQ(CorxJKW2FindMessageTag(nullptr, "<V>", "</>", buffer, n, 0, 9, &v, &s, &e), 0);
    EXPECT_EQ(CorxJKW2FindMessageTag(reinterpret_cast<ZkLibCtx *>(notContext), "<V>", "</>", buffer, n, 0, 9, &v, &s,
                                     &e),
              0);
    EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), nullptr, "</>", buffer, n, 0, 9, &v, &s, &e), 0);
    EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), "<V>", nullptr, buffer, n, 0, 9, &v, &s, &e), 0);
    EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), "<V>", "</>", nullptr, n, 0, 9, &v, &s, &e), 0);
    EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), "<V>", "</>", buffer, n, 0, 9, nullptr, &s, &e), 0);
    EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), "<V>", "</>", buffer, n, 0, 9, &v, nullptr, &e), 0);
    EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), "<V>", "</>", buffer, n, 0, 9, &v, &s, nullptr), 0);
    // Not finding a tag is an answer, not a failure: nothing is recorded.
    ZkErrorStack *before = tc.lastError();
    EXPECT_EQ(CorxJKW2FindMessageTag(tc.ctx(), "<X>", "</>", buffer, n, 0, 9, &v, &s, &e), 0);
    // Comparing the context's last error before and after shows that the search added no entry.
    EXPECT_EQ(tc.lastError(), before);
}

// ---------------------------------------------------------------------------
// Message identifiers.

Random fips186(ZkLibCtx *ctx) {
    // Makes a generator from a fixed key and a fixed seed, so two made this way give the same
    // bytes in the same order.
    const std::vector<unsigned char> xkey(32, 0x5A);
    // The seed bytes run 1, 8, 15 and so on up to 31 * 7 + 1 = 218, which still fits in a byte.
    std::vector<unsigned char> seed(32);
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<unsigned char>(i * 7 + 1);
    ZkFips186PrngInfo info{xkey.data(), 32, nullptr, 0, nullptr, ZK_FIPS186_VARIANT_GENERAL};
    ZkRandomObject *made = nullptr;
    EXPECT_EQ(ZkCreateRandomObject(ctx, ZkRandomImplFips186Prng, &info, &made), 0);
    Random random(made);
    // Without this step the generator would answer ZK_ERROR_INSUFFICIENT_SEED, as
    // RandomFailureAndArguments shows.
    EXPECT_EQ(ZkSeedRandom(random.get(), seed.data(), ZkU32(seed.size())), 0);
    return random;
}

// Writes the high half of a byte first, so 0xA5 gives "A5". It is kept apart from the library so
// that the expected identifier does not come from the code under test.
std::string upperHex(const unsigned char *bytes, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] / 16];
        out += digits[bytes[i] % 16];
    }
    return out;
}

TEST(Jkw2MessageID, DigitsAreTheGeneratorsBytes) {
    TestContext tc;
    // Two equal generators: one gives the expected bytes and the other feeds the identifier.
    Random a = fips186(tc.ctx());
    Random b = fips186(tc.ctx());
    for (const char *suffix : {"", "@example.org", "-x"}) {
        // Each identifier must draw exactly these 16 bytes. If it took more or fewer, the two
        // generators would fall out of step and the next suffix in the loop would fail.
        unsigned char bytes[16] = {};
        ASSERT_EQ(ZkGenerateRandomBytes(a.get(), bytes, sizeof(bytes)), 0);
        char *id = nullptr;
        ASSERT_EQ(CorxJKW2GenerateMessageID(tc.ctx(), b.get(), &id, suffix), 0);
        Owned owned(id, Freed{tc.ctx()});
        EXPECT_EQ(std::string(id), upperHex(bytes, sizeof(bytes)) + suffix);
    }
}

TEST(Jkw2MessageID, EmptyAndDefaultSuffix) {
    TestContext tc;
    ZkRandomObject *made = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(tc.ctx(), ZkRandomImplAutoSeed, nullptr, &made), 0);
    Random random(made);
    std::vector<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        char *id = nullptr;
        ASSERT_EQ(CorxJKW2GenerateMessageID(tc.ctx(), random.get(), &id, ""), 0);
        Owned owned(id, Freed{tc.ctx()});
        const std::string text(id);
        // Sixteen random bytes make 32 digits, and the empty suffix adds nothing.
        ASSERT_EQ(text.size(), 32u);
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
        seen.push_back(text);
    }
    // Sorting brings equal identifiers together; unique then returns the end only when no two were
    // the same.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());

    char *id = nullptr;
    // A null suffix asks for the default one, unlike the empty string above, which asks for none.
    ASSERT_EQ(CorxJKW2GenerateMessageID(tc.ctx(), random.get(), &id, nullptr), 0);
    Owned owned(id, Freed{tc.ctx()});
    const std::string text(id);
    const std::string suffix = ZK_JKW2_DEFAULT_MESSAGE_ID_SUFFIX;
    ASSERT_EQ(text.size(), 32u + suffix.size());
    EXPECT_EQ(text.substr(32), suffix);
    EXPECT_EQ(suffix[0], '@');
    EXPECT_EQ(text.substr(0, 32).find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(Jkw2MessageID, RandomFailureAndArguments) {
    TestContext tc;
    // A FIPS 186 generator without seed answers ZK_ERROR_INSUFFICIENT_SEED,
    // which comes back unchanged, with no identifier.
    const std::vector<unsigned char> xkey(32, 0x11);
    ZkFips186PrngInfo info{xkey.data(), 32, nullptr, 0, nullptr, ZK_FIPS186_VARIANT_GENERAL};
    ZkRandomObject *made = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(tc.ctx(), ZkRandomImplFips186Prng, &info, &made), 0);
    Random unseeded(made);
    // Starts as some non-null address, so the null expected after the failure shows that the
    // function cleared it.
    char *id = reinterpret_cast<char *>(&tc);
    EXPECT_EQ(CorxJKW2GenerateMessageID(tc.ctx(), unseeded.get(), &id, ""), ZK_ERROR_INSUFFICIENT_SEED);
    EXPECT_EQ(id, nullptr);
    // Something that is no random object.
    int notObject[16] = {};
    // Readable memory that is no random object, so the call must notice this by looking at its
    // contents.
    EXPECT_EQ(CorxJKW2GenerateMessageID(tc.ctx(), reinterpret_cast<ZkRandomObject *>(notObject), &id, ""),
              ZK_ERROR_INVALID_RANDOM_OBJ);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(CorxJKW2GenerateMessageID(nullptr, unseeded.get(), &id, ""), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJKW2GenerateMessageID(tc.ctx(), unseeded.get(), nullptr, ""), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJKW2GenerateMessageID(reinterpret_cast<ZkLibCtx *>(notObject), unseeded.get(), &id, ""),
              ZK_ERROR_INVALID_LIB_CTX);
}

// ---------------------------------------------------------------------------
// Base64 budgets.

struct Geometry {
    // The line length and newline configure the encoder; held is the number of bytes it is given
    // before the budget is asked for.
    ZkU32 line, newline, held;
};

// Makes a started encoder that already holds g.held bytes. What it wrote while taking them goes to
// heldOutput, which is left untouched when nothing is held.
Alg base64Encoder(ZkLibCtx *ctx, const Geometry &g, std::vector<unsigned char> *heldOutput) {
    ZkBase64Info info{g.line, g.newline, 1};
    ZkAlgorithmObject *made = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBase64, &info, &made), 0);
    Alg alg(made);
    EXPECT_EQ(ZkEncodeInit(alg.get()), 0);
    if (g.held > 0) {
        const std::vector<unsigned char> lead(g.held, 0xA5);
        std::vector<unsigned char> out(4 * g.held + 16);
        ZkU32 written = 0;
        EXPECT_EQ(ZkEncodeUpdate(alg.get(), nullptr, lead.data(), g.held, out.data(), ZkU32(out.size()), &written), 0);
        heldOutput->assign(out.begin(), out.begin() + written);
    }
    return alg;
}

// First records what the real encoder writes for each input length, then walks all the budgets and
// compares the calculated answer with that record.
TEST(Jkw2Base64Budget, EveryBudgetUpTo5000AgainstTheEncoder) {
    TestContext tc;
    constexpr std::uint64_t kBudgets = 5000;
    std::vector<Geometry> geometries;
    // The newline column is read with base 0, so it may be written in decimal or, with 0x, in hex.
    for (const auto &line : qbr::test::readDataFile("jkw2/base64_geometries.txt"))
        geometries.push_back({ZkU32(std::stoul(line.fields[0])), ZkU32(std::stoul(line.fields[1], nullptr, 0)),
                              ZkU32(std::stoul(line.fields[2]))});
    ASSERT_FALSE(geometries.empty());
    for (const Geometry &g : geometries) {
        SCOPED_TRACE("line " + std::to_string(g.line) + " newline " + std::to_string(g.newline) + " held " +
                     std::to_string(g.held));
        // written[n]: what a final call with n more bytes writes, counted on
        // the encoder's own output, for n until it passes the largest budget.
        std::vector<std::uint64_t> written;
        std::vector<unsigned char> input;
        std::vector<unsigned char> out;
        // Every length gets a new encoder, so each count starts from the same held bytes and none
        // follows an earlier final call.
        for (std::uint64_t n = 0;; ++n) {
            std::vector<unsigned char> lead;
            Alg alg = base64Encoder(tc.ctx(), g, &lead);
            // If the encoder had already written something, the count of the final call would miss
            // those characters and the record would be too small.
            ASSERT_TRUE(lead.empty()); // the held bytes wait for more
            input.assign(n, 0x3C);
            // Twice the input plus 100 leaves room for the growth of Base64 by a third, the
            // padding and the newlines.
            out.assign(2 * (n + g.held) + 100, 0);
            ZkU32 count = 0;
            ASSERT_EQ(ZkEncodeFinal(alg.get(), nullptr, input.data(), ZkU32(n), out.data(), ZkU32(out.size()), &count),
                      0);
            // The last entry is always above the largest budget, so the walk below meets a length
            // that does not fit before the record ends.
            written.push_back(count);
            if (count > kBudgets)
                break;
        }
        std::vector<unsigned char> lead;
        // One encoder answers all 5,001 budgets, so asking must not change what it holds.
        Alg alg = base64Encoder(tc.ctx(), g, &lead);
        std::uint64_t expected = 0;
        for (std::uint64_t budget = 0; budget <= kBudgets; ++budget) {
            // The budgets only rise, so expected never has to move back. If inputs of 1 to 3 bytes
            // write 4 characters and 4 bytes write 8, the budgets 4 to 7 all answer 3.
            while (expected + 1 < written.size() && written[expected + 1] <= budget)
                ++expected;
            // Longer inputs never write less, so the first too long is the end.
            std::uint64_t answer = 0xDEAD;
            ASSERT_EQ(CorxDetermineBase64InputSize(tc.ctx(), alg.get(), budget, &answer), 0) << budget;
            // When the held bytes alone need more than the budget, not even an empty input fits;
            // the answer is then 0 as well, with a status of success.
            const std::uint64_t want = written[0] <= budget ? expected : 0;
            ASSERT_EQ(answer, want) << "budget " << budget;
        }
        // Proves on the measured sizes what the walk above takes for granted, that a longer input
        // never writes less.
        for (std::size_t n = 1; n < written.size(); ++n)
            ASSERT_LE(written[n - 1], written[n]) << n;
    }
}

TEST(Jkw2Base64Budget, ZeroBudgetAndExactFits) {
    TestContext tc;
    // Lines of 64 characters, which carry 48 input bytes, ended by character 10, a line feed.
    ZkBase64Info info{64, 10, 1};
    ZkAlgorithmObject *made = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplBase64, &info, &made), 0);
    Alg alg(made);
    std::uint64_t answer = 7;
    // No budget is no failure: the answer is 0 with status 0.
    ASSERT_EQ(CorxDetermineBase64InputSize(tc.ctx(), alg.get(), 0, &answer), 0);
    EXPECT_EQ(answer, 0u);
    // A budget of exactly the size of n bytes answers n, or the longest
    // input of that same size (padding: 1, 2 and 3 bytes all take 4
    // characters; lines of 48 bytes give 64 characters and a newline).
    auto sizeOf = [&](std::uint64_t n) {
        // Asking for a size without a buffer answers ZK_ERROR_BUFFER_TOO_SMALL even when it works;
        // the size itself comes back through the pointer.
        std::uint64_t size = 0;
        EXPECT_EQ(CorxBase64GetEncodeDecodeSize(alg.get(), ZK_ENCODE_SIZE_ENCODE_FINAL, n, &size),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        return size;
    };
    struct Fit {
        std::uint64_t n, answer;
    };
    // Each answer is n rounded up to a multiple of 3, because padding fills the last group of four
    // characters: 1000 goes to 1002, while 999 is a multiple already. For 2^20 the remainder is 1,
    // which adds 2.
    for (const Fit fit : {Fit{1, 3}, Fit{3, 3}, Fit{47, 48}, Fit{48, 48}, Fit{49, 51}, Fit{96, 96}, Fit{1000, 1002},
                          Fit{999, 999}, Fit{std::uint64_t(1) << 20, (std::uint64_t(1) << 20) + 2}}) {
        ASSERT_EQ(CorxDetermineBase64InputSize(tc.ctx(), alg.get(), sizeOf(fit.n), &answer), 0);
        EXPECT_EQ(answer, fit.answer) << fit.n;
    }
    // Budgets of 64 bits: answers stop at 2^63, whose size still fits.
    ASSERT_EQ(CorxDetermineBase64InputSize(tc.ctx(), alg.get(), UINT64_MAX, &answer), 0);
    // With a newline for every 64 characters, 2^63 bytes grow by 4/3 * 65/64, or about 1.35, and
    // stay below 2^64.
    EXPECT_EQ(answer, std::uint64_t(1) << 63);
    // 2^62 leaves 16 when divided by 48, so taking 16 away gives whole lines and the size has no
    // partial group in it.
    const std::uint64_t big = (std::uint64_t(1) << 62) - 16 + 48 * 12345; // whole lines of 48 bytes
    ASSERT_EQ(CorxDetermineBase64InputSize(tc.ctx(), alg.get(), sizeOf(big), &answer), 0);
    EXPECT_EQ(answer, big);
    ASSERT_EQ(CorxDetermineBase64InputSize(tc.ctx(), alg.get(), sizeOf(big) - 1, &answer), 0);
    // One character less no longer holds the last group of four, which costs its three input
    // bytes.
    EXPECT_EQ(answer, big - 3);
}

TEST(Jkw2Base64Budget, EncoderThatIsNotBase64) {
    TestContext tc;
    ZkAlgorithmObject *made = nullptr;
    // The copy algorithm is a valid object but has no Base64 size to report, so the failure comes
    // from the size function and not from an argument check.
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplCopy, nullptr, &made), 0);
    Alg copy(made);
    std::uint64_t answer = 7;
    EXPECT_EQ(CorxDetermineBase64InputSize(tc.ctx(), copy.get(), 100, &answer), ZK_ERROR_INVALID_ALG_OBJ);
    EXPECT_EQ(answer, 0u); // the low bound when the size function failed
    EXPECT_EQ(CorxDetermineBase64InputSize(tc.ctx(), nullptr, 100, &answer), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxDetermineBase64InputSize(tc.ctx(), copy.get(), 100, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxDetermineBase64InputSize(nullptr, copy.get(), 100, &answer), ZK_ERROR_NULL_ARG);
}

// ---------------------------------------------------------------------------
// The message-data split: arguments.

TEST(Jkw2MessageData, Arguments) {
    TestContext tc;
    const char *head = nullptr, *tail = nullptr;
    ZkU32 h = 0, t = 0;
    // A null template of length 0 is an empty one, which lacks the variable; only a null with a
    // length above 0 is an argument error.
    EXPECT_EQ(CorxJKW2FindMessageDataInTemplate(tc.ctx(), nullptr, 0, &head, &h, &tail, &t),
              ZK_ERROR_NO_MESSAGE_DATA_VAR);
    EXPECT_EQ(CorxJKW2FindMessageDataInTemplate(tc.ctx(), nullptr, 14, &head, &h, &tail, &t), ZK_ERROR_NULL_ARG);
    const char carrier[] = "${MessageData}";
    EXPECT_EQ(CorxJKW2FindMessageDataInTemplate(nullptr, carrier, 14, &head, &h, &tail, &t), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJKW2FindMessageDataInTemplate(tc.ctx(), carrier, 14, nullptr, &h, &tail, &t), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJKW2FindMessageDataInTemplate(tc.ctx(), carrier, 14, &head, nullptr, &tail, &t), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJKW2FindMessageDataInTemplate(tc.ctx(), carrier, 14, &head, &h, nullptr, &t), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJKW2FindMessageDataInTemplate(tc.ctx(), carrier, 14, &head, &h, &tail, nullptr), ZK_ERROR_NULL_ARG);
    // The length given is the template: a variable past it is not seen.
    EXPECT_EQ(CorxJKW2FindMessageDataInTemplate(tc.ctx(), carrier, 13, &head, &h, &tail, &t),
              ZK_ERROR_NO_MESSAGE_DATA_VAR);
    // Unlike a tag that is not found, a missing variable is a failure and is recorded in the
    // context.
    EXPECT_EQ(tc.lastStatuses().front(), ZkU32(ZK_ERROR_NO_MESSAGE_DATA_VAR));
}

// ---------------------------------------------------------------------------
// Template expansion.

// The carrier's tree: Charset, Subject (markup, to be escaped), Header with
// Version and Sender, the two tags, and MessageData a stream of prepared
// markup made of the exported input-field pieces.
Node carrierTree(ZkLibCtx *ctx) {
    ZkDataNodeObject *made = nullptr;
    EXPECT_EQ(ZkCreateDataNodeObject(ctx, CorxJKW2RootAttributeName, &made), 0);
    Node root(made);
    // Creates the nodes on the path as needed and sets the last one. A dot in the path goes one
    // level down, which is how Version and Sender come to lie under Header. An ASSERT here leaves
    // the lambda only, and the tree goes on being built.
    auto set = [&](const std::string &path, const std::string &value) {
        ZkDataNodeObject *node = nullptr;
        ASSERT_EQ(ZkDataNodeResolveChild(root.get(), path.c_str(), 1, &node), 0) << path;
        ASSERT_EQ(ZkDataNodeSetStringValue(node, value.c_str()), 0) << path;
    };
    set(CorxJKW2CharSetVariableName, CorxJKW2DefaultCharacterSet);
    set(CorxJKW2SubjectAttributeName, "<b>Tom & Jerry's \"deal\"</b>");
    set(std::string(CorxJKW2HeaderVariableName) + "." + CorxJKW2VersionAttributeName, "2");
    set(std::string(CorxJKW2HeaderVariableName) + "." + CorxJKW2SenderAttributeName, "alice@example.com");
    int status = -1;
    set(CorxJKW2MessageStartTagVariableName, format(ctx, CorxJKW2MessageBlockStartTagPrefix,
                                                    CorxJKW2MessageBlockStartTagSuffix, nullptr, 1, 0, &status));
    set(CorxJKW2MessageEndTagVariableName, format(ctx, CorxJKW2MessageBlockEndTagPrefix,
                                                  CorxJKW2MessageBlockEndTagSuffix, nullptr, 1, 0, &status));
    // Two input fields, numbered 0 and 1, with a newline between them. They are finished markup,
    // so they must reach the output as they are.
    const std::string fields = std::string(CorxJKW2InputFieldTagPrefix1) + "0" + CorxJKW2InputFieldTagPrefix2 +
                               "QUJDRA==" + CorxJKW2InputFieldTagSuffix + "\n" + CorxJKW2InputFieldTagPrefix1 + "1" +
                               CorxJKW2InputFieldTagPrefix2 + "RUZH" + CorxJKW2InputFieldTagSuffix;
    // No buffer is given, so the stream starts empty and takes its memory as it is written.
    ZkMemoryStreamInfo info{nullptr, 0, ZK_STREAM_OPEN_READ_WRITE, ZK_MEMORY_STREAM_OPEN | ZK_MEMORY_STREAM_AUTO_OPEN};
    ZkStreamObject *stream = nullptr;
    EXPECT_EQ(ZkCreateStreamObject(ctx, ZkStreamImplMemory, &info, &stream), 0);
    EXPECT_EQ(ZkStreamWrite(stream, fields.data(), fields.size()), 0);
    ZkDataNodeObject *data = nullptr;
    EXPECT_EQ(ZkDataNodeResolveChild(root.get(), CorxJKW2MessageDataVariableName, 1, &data), 0);
    // A stream value is copied into the output unescaped, where a string value such as Subject is
    // escaped. Nothing here destroys the stream after this call, so it is left to the node that
    // received it.
    EXPECT_EQ(ZkDataNodeSetStreamValue(data, stream, 1), 0);
    return root;
}

TEST(Jkw2ExpandTemplate, HtmlCarrier) {
    TestContext tc;
    const std::string carrier = readTextFile("jkw2/carrier.html");
    const std::string expected = readTextFile("jkw2/carrier_expected.html");
    Node tree = carrierTree(tc.ctx());
    // The second round must give the same text, although the first has already read the stream
    // under MessageData to its end.
    for (int round = 0; round < 2; ++round) { // the tree is not used up
        ZkStreamObject *made = nullptr;
        ASSERT_EQ(CorxJKW2ExpandTemplate(tc.ctx(), carrier.data(), ZkU32(carrier.size()), tree.get(), &made), 0);
        Stream out(made);
        // The new stream must be returned at its start, so that a caller can read it without
        // rewinding.
        std::uint64_t position = 99;
        ASSERT_EQ(ZkStreamGetPosition(out.get(), &position), 0);
        EXPECT_EQ(position, 0u);
        // Read through the stream from its start, as a caller would.
        std::string text(expected.size() + 10, '\0');
        std::uint64_t got = 0;
        // The buffer is 10 bytes longer than the expected text, so surplus output would be read
        // and would fail the comparison.
        ASSERT_EQ(ZkStreamRead(out.get(), text.data(), text.size(), &got), 0);
        text.resize(got);
        EXPECT_EQ(text, expected);
        // The buffer must still hold everything after the read, whatever the position.
        EXPECT_EQ(streamText(out.get()), expected);
    }
    // The expanded carrier still splits around the data the tree put in.
    const char *head = nullptr, *tail = nullptr;
    // Expansion has replaced the variable, so the split finds none in the output. The unexpanded
    // carrier does split, and its tail starts with the newline right behind the variable.
    ZkU32 h = 0, t = 0;
    EXPECT_EQ(CorxJKW2FindMessageDataInTemplate(tc.ctx(), expected.data(), ZkU32(expected.size()), &head, &h, &tail,
                                                &t),
              ZK_ERROR_NO_MESSAGE_DATA_VAR);
    ASSERT_EQ(CorxJKW2FindMessageDataInTemplate(tc.ctx(), carrier.data(), ZkU32(carrier.size()), &head, &h, &tail, &t),
              0);
    EXPECT_EQ(std::string(tail, 1), "\n");
}

TEST(Jkw2ExpandTemplate, EmptyTemplateGivesAnEmptyStream) {
    TestContext tc;
    Node tree = carrierTree(tc.ctx());
    ZkStreamObject *made = nullptr;
    // A null template is accepted because its length is 0; the same null with length 1 is refused
    // in the next test. The result is a real stream without content, not a null.
    ASSERT_EQ(CorxJKW2ExpandTemplate(tc.ctx(), nullptr, 0, tree.get(), &made), 0);
    Stream out(made);
    std::uint64_t size = 9;
    ASSERT_EQ(ZkStreamGetSize(out.get(), &size), 0);
    EXPECT_EQ(size, 0u);
}

TEST(Jkw2ExpandTemplate, FailuresReturnNoStream) {
    TestContext tc;
    Node tree = carrierTree(tc.ctx());
    // The cases fail for different reasons: a name the tree lacks, a child asked of a string, an
    // index out of range, a variable left open, a character no name may have, and a template
    // comment that is never closed. In the first five "<p>" comes before the fault, so output may
    // already have begun.
    struct Case {
        const char *carrier;
        int status;
    } cases[] = {
        {"<p>${Missing}</p>", ZK_ERROR_DATA_NODE_NOT_FOUND},
        {"<p>${Subject.x}</p>", ZK_ERROR_DATA_NODE_WRONG_TYPE},
        {"<p>${Header[7]}</p>", ZK_ERROR_DATA_NODE_INDEX_OUT_OF_BOUNDS},
        {"<p>${Subject", ZK_ERROR_DATA_NODE_INVALID_EXPRESSION},
        {"<p>${Sub/ject}</p>", ZK_ERROR_DATA_NODE_INVALID_EXPRESSION},
        {"<#-- open", ZK_ERROR_DATA_NODE_INVALID_EXPRESSION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.carrier);
        // Starts as a non-null address, so the null expected below shows that the output was
        // cleared and no half-written stream was handed over.
        ZkStreamObject *out = reinterpret_cast<ZkStreamObject *>(&tc);
        EXPECT_EQ(CorxJKW2ExpandTemplate(tc.ctx(), c.carrier, ZkU32(std::strlen(c.carrier)), tree.get(), &out),
                  c.status);
        EXPECT_EQ(out, nullptr);
    }
    ZkStreamObject *out = nullptr;
    EXPECT_EQ(CorxJKW2ExpandTemplate(tc.ctx(), "x", 1, nullptr, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJKW2ExpandTemplate(tc.ctx(), "x", 1, tree.get(), nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJKW2ExpandTemplate(tc.ctx(), nullptr, 1, tree.get(), &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJKW2ExpandTemplate(nullptr, "x", 1, tree.get(), &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(out, nullptr);
}

// ---------------------------------------------------------------------------
// Allocation failures: each allocation in turn fails; the call answers
// ZK_ERROR_MEMORY (or, for the template, the stream's write failure) and
// leaves no block behind.

template <typename Call, typename Release>
void failEachAllocation(const char *what, Call call, Release release, std::initializer_list<int> statuses) {
    auto &memory = qbr::test::countingMemory();
    // Runs the call again and again with the first allocation failing, then the second, and so on.
    // Once n is larger than the number of allocations the call makes, nothing fails, the status is
    // 0 and the loop ends.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(std::string(what) + " allocation " + std::to_string(n));
        // Taken anew before each call, so a block lost by one round is reported in that round.
        const long live = memory.live.load();
        // The failing allocation is given by its number since counting began: with 50 made so far
        // and n at 3, the 53rd fails.
        memory.failAt = memory.mallocCalls.load() + n;
        const int status = call();
        // Switched off before anything else runs, so that the release and the checks cannot hit
        // the failure.
        memory.failAt = -1;
        if (status == 0) {
            // A successful call leaves its result with the caller, which must go before the live
            // count can match.
            release();
            EXPECT_EQ(memory.live.load(), live);
            break;
        }
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), status), statuses.end()) << status;
        EXPECT_EQ(memory.live.load(), live);
        // Ends the loop if the call never succeeds; without it such a call would keep the test
        // running for ever.
        ASSERT_LT(n, 200);
    }
}

TEST(Jkw2Memory, EveryAllocationFailureLeavesNothing) {
    // The context must allocate through the counting memory, or the failure set above would never
    // reach the calls under test.
    TestContext counted(false, qbr::test::countingMemoryImpl);
    ZkLibCtx *ctx = counted.ctx();
    // Made before any failure is set, so its own allocations succeed and are part of the live
    // count at the start of each round.
    Random random = fips186(ctx);
    char *text = nullptr;
    // The release builds a temporary owner, which frees the text as soon as the statement ends.
    failEachAllocation(
        "identifier", [&] { return CorxJKW2GenerateMessageID(ctx, random.get(), &text, "@x"); },
        [&] { Owned(text, Freed{ctx}); }, {ZK_ERROR_MEMORY});
    // Trailing text and comment marks are both asked for, so the call runs through all the pieces
    // a tag can have.
    failEachAllocation(
        "tag", [&] { return CorxJKW2FormatMessageTag(ctx, "<V>", "</>", "\n", 12, 1, &text); },
        [&] { Owned(text, Freed{ctx}); }, {ZK_ERROR_MEMORY});
    // One tree serves every round, so an expansion that fails midway must leave it fit for the
    // next.
    Node tree = carrierTree(ctx);
    const std::string carrier = readTextFile("jkw2/carrier.html");
    ZkStreamObject *out = nullptr;
    // The release ends in reset() because Stream(out) alone would be read as the declaration of a
    // new variable named out and would free nothing.
    failEachAllocation(
        "expansion",
        [&] { return CorxJKW2ExpandTemplate(ctx, carrier.data(), ZkU32(carrier.size()), tree.get(), &out); },
        [&] { Stream(out).reset(); }, {ZK_ERROR_MEMORY, ZK_ERROR_STREAM_WRITE});
}

} // namespace
} // namespace jkw2_test
