// The Lumo API's status names and error texts: names against the documented
// list, golden texts of scripted error stacks, accumulation until a success,
// the PreAlloc copies, the string helpers and the versions.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "c/src/errors/qj_error_text.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/qj_version.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/lumo_context.h"

namespace {

using qbr::test::LumoContext;

// Checks the status names, error texts, string helpers and version calls of the Lumo API, partly
// by writing failure records straight into a context and comparing the text read back. recordSteps
// writes records oldest first and qj_GetErrorDetails renders them newest first, so expected texts
// run in the opposite order to the steps. Records build up in a context, which is why each golden
// case starts from a fresh LumoContext. The memory tests share one counting allocator: they reset
// it first, may arm a failure by call number, and count live blocks after the context is gone.
constexpr const char kNoDetails[] =
    "(No error details to report. Always call QjGetErrorDetails immediately after any failure.)";
// Ends in a single newline; the blank line that follows it in a full text belongs to the Status
// block, so the golden texts add a newline before each Status.
constexpr const char kHead[] = "C API error stack from Lumo API 4.2.1:\n";

// A repeated value would overwrite the earlier entry, so the size check in the caller also notices
// duplicate rows. A row without two fields throws from at().
std::map<int, std::string> documentedNames() {
    std::map<int, std::string> names;
    for (const auto &line : qbr::test::readDataFile("lumo_status_names.txt"))
        names[std::stoi(line.fields.at(0))] = line.fields.at(1);
    return names;
}

// One failure record as a function of the library would write it.
struct Step {
    ZkU32 status;
    ZkU32 external;
    // True where the failure starts, false where a function passes it on. When true, a nonzero
    // external code selects the EXTERNAL flag and zero selects NEW; when false the flags are 0.
    bool arises;
    // Null is printed as unknown-file, and a null function leaves its name out, as in "In:
    // unknown-file(3)".
    const char *source;
    const char *function;
    ZkU32 location;
    const char *description;
};

void recordSteps(ZkLibCtx *zk, std::initializer_list<Step> steps) {
    for (const Step &s : steps)
        CorxLogErrorInfo(zk, nullptr, s.status, s.external,
                         s.arises ? (s.external != 0 ? ZK_ERROR_FLAG_EXTERNAL : ZK_ERROR_FLAG_NEW) : 0u, s.source,
                         s.function, s.location, s.description);
}

TEST(LumoStatusNames, EveryValueReadsItsDocumentedName) {
    const auto names = documentedNames();
    ASSERT_EQ(names.size(), 334u);
    // Walking the whole range, not just the listed values, catches a name the list lacks as well
    // as a missing one. The two lookups differ only for unnamed values: fixed words from one, null
    // from the other.
    for (int status = -5; status <= 2100; ++status) {
        const auto found = names.find(status);
        if (found == names.end()) {
            EXPECT_STREQ(qj_GetLumoAPIErrorCodeString(status), "Unknown error") << status;
            EXPECT_EQ(qj_GetLumoAPIErrorCodeStringOrNull(status), nullptr) << status;
        } else {
            EXPECT_EQ(qj_GetLumoAPIErrorCodeString(status), found->second) << status;
            EXPECT_EQ(qj_GetLumoAPIErrorCodeStringOrNull(status), found->second) << status;
        }
    }
    EXPECT_STREQ(qj_GetLumoAPIErrorCodeString(99999), "Unknown error");
    EXPECT_STREQ(qj_GetLumoAPIErrorCodeString(-2147483647 - 1), "Unknown error");
}

TEST(LumoStatusNames, EnumerationHoldsEachNameOnceAndTheToolkitKeepsItsOwnWords) {
    // One name fewer than values agrees with the check below that 1602 and 20 read the same name.
    EXPECT_EQ(QJ_ERROR_VALUE_COUNT, 334);
    EXPECT_EQ(QJ_ERROR_NAME_COUNT, 333);
    EXPECT_EQ(QJ_ERROR_INVALID_ENCODING, 20);
    EXPECT_EQ(QJ_ERROR_NUMERIC_CONVERSION, 654);
    EXPECT_EQ(QJ_ERROR_LOGIC, 1500);
    EXPECT_EQ(QJ_ERROR_INSUFFICIENT_BUFFER_SIZE, 1606);
    EXPECT_EQ(QJ_ERROR_NO_IDENTITY_OBJECT, 1900);
    EXPECT_STREQ(qj_GetLumoAPIErrorCodeString(1602), qj_GetLumoAPIErrorCodeString(20));
    // The toolkit's own names are untouched by the Lumo rows.
    EXPECT_STREQ(ZkGetErrorAsString(nullptr, 0), "No Error");
    // 1500 is a Lumo status, so the toolkit answers with its own wording, which has a capital E
    // where the Lumo text has a small one.
    EXPECT_STREQ(ZkGetErrorAsString(nullptr, 1500), "Unknown Error");
    EXPECT_STREQ(ZkGetErrorAsString(nullptr, 20), "ZK_ERROR_INVALID_ENCODING");
}

// The steps member only refers to its elements. That holds here because the cases array is
// brace-initialised in place, which keeps the backing arrays alive as long as cases; copying a
// case into a container that outlives the array would leave its list dangling.
struct GoldenCase {
    const char *name;
    std::initializer_list<Step> steps;
    std::string expected;
};

TEST(LumoErrorText, ScriptedStacksGiveTheirGoldenTexts) {
    // Sources are shortened by rules in order: from qbr- on, else from the src after c/, else from
    // the src after c/product/. So /r/c/src/v/qbr-k/z.c prints as qbr-k/z.c, and
    // /r/c/product/src/c/src/w.c as src/w.c and not src/c/src/w.c. Both slash directions match,
    // and a path fitting no rule, such as /y/other/q.c, stays whole. In these texts a Status line
    // appears only when the status differs from that of the newer entry above it.
    const GoldenCase cases[] = {
        {"a status repeated through three functions prints one Status line",
         {{17, 0, true, "/build/qbr-core/crypto/a.cpp", "Inner", 11, nullptr},
          {17, 0, false, "/build/c/src/utils/b.cpp", "Middle", 22, nullptr},
          {17, 0, false, "plain.cpp", "Outer", 33, nullptr}},
         std::string(kHead) + "\nStatus: 17 QJ_ERROR_INVALID_INPUT\n" + "In: Outer plain.cpp(33)\n" +
             "In: Middle src/utils/b.cpp(22)\n" + "In: Inner qbr-core/crypto/a.cpp(11)\n"},
        {"external code and description, a status change, no function and no path",
         {{600, 13, true, "C:\\w\\qbr-core\\file.c", "ReadPass", 1, nullptr},
          {600, 0, false, "C:\\w\\c\\src\\lib.c", "Open", 2, "Failed to open."},
          {31, 0, true, nullptr, nullptr, 3, nullptr}},
         std::string(kHead) + "\nStatus: 31 QJ_ERROR_INVALID_PARAMS\n" + "In: unknown-file(3)\n" +
             "\nStatus: 600 QJ_ERROR_NO_PASSWORD\n" + "Description: Failed to open.\n" + "In: Open src\\lib.c(2)\n" +
             "\nExternal error code: 13\n" + "In: ReadPass qbr-core\\file.c(1)\n"},
        {"a repeated status with a description writes a blank line before it",
         {{8, 0, true, "/x/c/product/src/p.c", "A", 4, "Encountered NULL."},
          {8, 0, false, "/y/other/q.c", "B", 5, nullptr}},
         std::string(kHead) + "\nStatus: 8 QJ_ERROR_NULL_ARG\n" + "In: B /y/other/q.c(5)\n" +
             "\nDescription: Encountered NULL.\n" + "In: A src/p.c(4)\n"},
        {"the first matching path rule wins",
         {{24, 0, true, "/r/c/src/v/qbr-k/z.c", "P", 9, nullptr},
          {24, 0, false, "/r/c/product/src/c/src/w.c", "Q", 10, nullptr}},
         std::string(kHead) + "\nStatus: 24 QJ_ERROR_INVALID_LIB_CTX_PARAM\n" + "In: Q src/w.c(10)\n" + "In: P qbr-k/z.c(9)\n"},
        {"a Lumo status and an unnamed one",
         {{1606, 0, true, "/a/c/src/qjapi/w.c", "qj_FPEProtect", 7, "Insufficient buffer size for ciphertext."},
          {99999, 0, true, "/a/qbr-x/y.c", "Z", 8, nullptr}},
         std::string(kHead) + "\nStatus: 99999 Unknown error\n" + "In: Z qbr-x/y.c(8)\n" +
             "\nStatus: 1606 QJ_ERROR_INSUFFICIENT_BUFFER_SIZE\n" +
             "Description: Insufficient buffer size for ciphertext.\n" + "In: qj_FPEProtect src/qjapi/w.c(7)\n"},
        {"an out-of-memory failure keeps no passing-on entry, and a later failure is added behind it",
         {{3, 0, true, "/r/c/src/a.c", "Alloc", 1, nullptr},
          {3, 0, false, "/r/c/src/b.c", "Dropped", 2, "not kept"},
          {17, 0, true, "/r/c/src/a.c", "Inner", 3, nullptr},
          {17, 0, false, "/r/c/src/b.c", "Outer", 4, "Failed again."}},
         std::string(kHead) + "\nStatus: 17 QJ_ERROR_INVALID_INPUT\n" + "Description: Failed again.\n" +
             "In: Outer src/b.c(4)\n" + "In: Inner src/a.c(3)\n" + "\nStatus: 3 QJ_ERROR_MEMORY\n" +
             "In: Alloc unknown-file(1)\n"},
        {"an out-of-memory failure is recorded without allocating: it replaces what was there",
         {{17, 0, true, "/r/c/src/a.c", "Earlier", 1, nullptr},
          {3, 0, true, "/r/c/src/a.c", "First", 2, nullptr},
          {3, 0, true, "/r/c/src/a.c", "Second", 3, nullptr},
          {3, 0, false, "/r/c/src/b.c", "Passing", 4, nullptr}},
         std::string(kHead) + "\nStatus: 3 QJ_ERROR_MEMORY\n" + "In: Second unknown-file(3)\n"},
    };
    for (const auto &c : cases) {
        LumoContext lumo;
        recordSteps(lumo.zk(), c.steps);
        EXPECT_EQ(qj_GetErrorDetails(lumo.ctx()), c.expected) << c.name;
    }
}

TEST(LumoErrorText, ALongStackIsCutAtFiveHundredBytesPerEntryAndAHundred) {
    for (ZkU32 entries : {1u, 2u, 3u}) {
        LumoContext lumo;
        const std::string long_(2000, 'd');
        for (ZkU32 i = 0; i < entries; ++i)
            recordSteps(lumo.zk(), {{17, 0, i == 0, "/q/qbr-core/f.c", "F", i, long_.c_str()}});
        const std::string text = qj_GetErrorDetails(lumo.ctx());
        // One less than 500 bytes per entry plus 100: 599 for one entry, 1099 for two, 1599 for
        // three. The 2000-byte descriptions make sure the limit and not the content sets the
        // length.
        EXPECT_EQ(text.size(), entries * 500u + 99u) << entries;
        EXPECT_EQ(text.rfind(kHead, 0), 0u);
    }
}

TEST(LumoErrorText, RecordsOfFailingCallsAccumulateUntilASuccess) {
    LumoContext lumo;
    EXPECT_STREQ(qj_GetErrorDetails(lumo.ctx()), kNoDetails);
    unsigned char out[64];
    ZkU32 length = 0;
    EXPECT_EQ(QxDigest(lumo.ctx(), 3, nullptr, out, 1, out, sizeof out, &length), 1);
    int value = 0;
    EXPECT_EQ(QxStringToInt(lumo.ctx(), "4x", &value), 1);
    const std::string both = qj_GetErrorDetails(lumo.ctx());
    const auto later = both.find("In: QxStringToInt ");
    const auto earlier = both.find("In: QxDigest ");
    ASSERT_NE(later, std::string::npos) << both;
    ASSERT_NE(earlier, std::string::npos) << both;
    EXPECT_LT(later, earlier) << both;
    EXPECT_NE(both.find("Description: Failed to create digest algorithm object.\n"), std::string::npos);
    EXPECT_NE(both.find("Description: Found a non-digit character when expecting a digit.\n"), std::string::npos);
    // 22 is never recorded: the earlier text stays.
    EXPECT_EQ(QxDigest(lumo.ctx(), 8, nullptr, out, 1, out, 31, &length), 22);
    // The 31-byte buffer is one short, yet length still receives the 32 bytes the digest needs.
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(qj_GetErrorDetails(lumo.ctx()), both);
    // A success clears.
    EXPECT_EQ(QxDigest(lumo.ctx(), 8, nullptr, out, 1, out, sizeof out, &length), 0);
    EXPECT_STREQ(qj_GetErrorDetails(lumo.ctx()), kNoDetails);
    // And the same through the Qx names.
    const char *through = nullptr;
    // The macro takes its second operand by reference, so through is compared after the call has
    // filled it.
    EXPECT_EQ(QxGetLastError(lumo.ctx(), &through), through);
    EXPECT_STREQ(through, kNoDetails);
}

TEST(LumoErrorText, ClearingDiscardsTheThreadsRecords) {
    LumoContext lumo;
    recordSteps(lumo.zk(), {{17, 0, true, "f.c", "F", 1, nullptr}});
    EXPECT_STRNE(qj_GetErrorDetails(lumo.ctx()), kNoDetails);
    qj_clearErrorStack(lumo.ctx());
    EXPECT_STREQ(qj_GetErrorDetails(lumo.ctx()), kNoDetails);
    qj_clearErrorStack(nullptr); // no-op
}

TEST(LumoErrorText, ContextsThatCannotGiveATextSayWhy) {
    EXPECT_STREQ(qj_GetErrorDetails(nullptr), "(GetErrorDetails: NULL QjLibCtx passed.)");
    // The casts below present this struct as a QjLibCtx, so its members must keep the order and
    // sizes the library reads; otherwise zk would not be found and the expected messages would not
    // come up.
    struct {
        std::uint32_t magic = 0x38C0DAB7u, type = 1;
        ZkLibCtx *zk = nullptr;
    } empty;
    EXPECT_STREQ(qj_GetErrorDetails(reinterpret_cast<QjLibCtx *>(&empty)),
                 "(GetErrorDetails: NULL ZkLibCtx in QjLibCtx.)");
    // A toolkit context without the error-text store.
    ZkLibCtx *zk = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &zk), 0);
    empty.zk = zk;
    EXPECT_STREQ(qj_GetErrorDetails(reinterpret_cast<QjLibCtx *>(&empty)),
                 "(GetErrorDetails: No threadLocalKeyForError in ZkLibCtx.)");
    // With the store but no error context.
    ASSERT_EQ(qj_CreateErrorTextKey(zk), 0);
    // A second store is refused, and the first one stays in place: the next text gets past the
    // missing-key message.
    EXPECT_EQ(qj_CreateErrorTextKey(zk), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_STREQ(qj_GetErrorDetails(reinterpret_cast<QjLibCtx *>(&empty)), "(Failed to get errorCtx.)");
    // Must run while zk still exists; the text then falls back to the missing-key message.
    qj_DestroyErrorTextKey(zk);
    EXPECT_STREQ(qj_GetErrorDetails(reinterpret_cast<QjLibCtx *>(&empty)),
                 "(GetErrorDetails: No threadLocalKeyForError in ZkLibCtx.)");
    ZkDestroyLibCtx(&zk);
}

TEST(LumoErrorText, PreAllocCopiesWhatFitsAndWritesNothingAtFourBytes) {
    LumoContext lumo;
    recordSteps(lumo.zk(), {{17, 0, true, "f.c", "F", 1, nullptr}});
    const std::string text = qj_GetErrorDetails(lumo.ctx());
    char buffer[600];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(qj_GetErrorDetailsPreAlloc(lumo.ctx(), buffer, 4), 0);
    EXPECT_EQ(std::string(buffer, 4), "####");
    EXPECT_EQ(qj_GetErrorDetailsPreAlloc(lumo.ctx(), buffer, 5), 0);
    // Five bytes hold the four characters "C AP" and the terminator; the '#' after them shows that
    // nothing was written past the given size.
    EXPECT_EQ(std::string(buffer, 5), std::string("C API\0", 5).substr(0, 4) + '\0');
    EXPECT_EQ(buffer[5], '#');
    // A size equal to the text length leaves no room for the terminator, so the last character,
    // the newline, is lost; one byte more below holds the full text.
    EXPECT_EQ(QxGetLastErrorPreAlloc(lumo.ctx(), buffer, static_cast<ZkU32>(text.size())), 0);
    EXPECT_EQ(std::string(buffer), text.substr(0, text.size() - 1));
    EXPECT_EQ(qj_GetErrorDetailsPreAlloc(lumo.ctx(), buffer, static_cast<ZkU32>(text.size() + 1)), 0);
    EXPECT_EQ(std::string(buffer), text);
    // Without a context the call still answers 0 and puts FAIL, exactly five bytes with its
    // terminator, in the buffer.
    EXPECT_EQ(qj_GetErrorDetailsPreAlloc(nullptr, buffer, 5), 0);
    EXPECT_STREQ(buffer, "FAIL");
}

TEST(LumoErrorText, OutOfMemoryGivesAFixedTextAndLeavesNothing) {
    // Every allocation of the text in turn made to fail: the answer is one of
    // the fixed texts or the whole text, and every block comes back.
    auto &memory = qbr::test::countingMemory();
    for (long failAt = 1; failAt < 40; ++failAt) {
        memory.reset();
        {
            LumoContext lumo(qbr::test::countingMemoryImpl);
            recordSteps(lumo.zk(), {{17, 0, true, "f.c", "F", 1, "secret-free text"}});
            // The allocator's failAt is an absolute call number. Setting it after the context and
            // the record exist aims the failure at the text call alone: with 20 calls made and a
            // loop value of 3, the 23rd fails.
            memory.failAt = memory.mallocCalls.load() + failAt;
            const std::string text = qj_GetErrorDetails(lumo.ctx());
            memory.failAt = -1;
            EXPECT_TRUE(text.rfind(kHead, 0) == 0 || text.front() == '(') << failAt << ": " << text;
            // A later call without failures gives the whole text.
            EXPECT_EQ(std::string(qj_GetErrorDetails(lumo.ctx())).rfind(kHead, 0), 0u);
        }
        EXPECT_EQ(memory.live.load(), 0) << failAt;
    }
}

TEST(LumoStrings, BoundedAppendsStopAtTheEndAndWriteNoTerminator) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    char *cursor = buffer;
    qj_strSafeAppend(&cursor, buffer + 5, "abc");
    // Three characters are in and two places are left before the end, so -42 is cut to -4. The
    // cursor stops at the end, and the '#' from index 5 on shows that no terminator is added.
    qj_strSafeAppendInt(&cursor, buffer + 5, -42);
    EXPECT_EQ(cursor, buffer + 5);
    EXPECT_EQ(std::string(buffer, 8), "abc-4###");
    const struct {
        int value;
        const char *text;
    } ints[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
    for (const auto &c : ints) {
        // Zeroed because the append adds no terminator; ending at out + 15 keeps the last byte
        // zero. The longest value, -2147483648, takes 11 characters.
        char out[16] = {};
        char *at = out;
        qj_strSafeAppendInt(&at, out + 15, c.value);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(LumoStrings, CopiesThroughTheContextsMemory) {
    LumoContext lumo;
    // A non-null start value proves that a null source makes the call store null. An empty source
    // differs: it gives a real block holding just the terminator.
    char *copy = reinterpret_cast<char *>(1);
    EXPECT_EQ(qj_Strdup(lumo.ctx(), &copy, nullptr), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(qj_Strdup(lumo.ctx(), &copy, ""), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], '\0');
    qj_Free(lumo.ctx(), copy);
    EXPECT_EQ(qj_Strdup(lumo.ctx(), &copy, "abc"), 0);
    EXPECT_STREQ(copy, "abc");
    qj_Free(lumo.ctx(), copy);
    void *bytes = nullptr;
    const unsigned char source[3] = {0, 1, 2};
    EXPECT_EQ(qj_DupBytes(lumo.ctx(), &bytes, source, 3), 0);
    EXPECT_EQ(std::memcmp(bytes, source, 3), 0);
    qj_Free(lumo.ctx(), bytes);
    qj_Free(lumo.ctx(), nullptr);
    qj_Free(nullptr, nullptr);
    EXPECT_EQ(qj_Strdup(nullptr, &copy, "x"), ZK_ERROR_NULL_ARG);
}

TEST(LumoStrings, FreedBlocksAreWipedWhole) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        LumoContext lumo(qbr::test::countingMemoryImpl);
        char *copy = nullptr;
        ASSERT_EQ(qj_Strdup(lumo.ctx(), &copy, "user:secret"), 0);
        const long wipedBefore = memory.wipedFrees.load();
        qj_Free(lumo.ctx(), copy);
        EXPECT_EQ(memory.wipedFrees.load(), wipedBefore + 1);
    }
    EXPECT_EQ(memory.live.load(), 0);
}

TEST(LumoStrings, CopiesFailWithMemoryAndLeaveTheOutputAlone) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        LumoContext lumo(qbr::test::countingMemoryImpl);
        char *copy = nullptr;
        void *bytes = nullptr;
        memory.failAt = memory.mallocCalls.load() + 1;
        EXPECT_EQ(qj_Strdup(lumo.ctx(), &copy, "abc"), ZK_ERROR_MEMORY);
        EXPECT_EQ(copy, nullptr);
        memory.failAt = memory.mallocCalls.load() + 1;
        EXPECT_EQ(qj_DupBytes(lumo.ctx(), &bytes, "abc", 3), ZK_ERROR_MEMORY);
        EXPECT_EQ(bytes, nullptr);
        // Switched off before the block ends, so that destroying the context does not meet an
        // armed failure.
        memory.failAt = -1;
    }
    EXPECT_EQ(memory.live.load(), 0);
}

TEST(LumoVersion, TextNumberAndPreallocLengths) {
    EXPECT_STREQ(QjGetVersion(), "Lumo API 4.2.1");
    EXPECT_STREQ(QxGetLumoAPIStringVersion(), "Lumo API 4.2.1");
    // This is 4.2.1 as 4 * 1000000 + 2 * 10000 + 1 * 100.
    EXPECT_EQ(QjGetVersionNumber(), 4020100);
    EXPECT_EQ(QxGetLumoAPINumericVersion(), 4020100);
    EXPECT_STREQ(QjVersionString, "Corvane Ferrow Lumo API version 4.2.1");
    EXPECT_EQ(_LumoAPIRefreshRate, 86400u);
    int number = 0;
    const char *text = nullptr;
    EXPECT_STREQ(QxGetLumoAPIVersionNumber(&number, &text), "Lumo API 4.2.1");
    EXPECT_EQ(number, 4020100);
    EXPECT_STREQ(text, "Lumo API 4.2.1");
    number = 0;
    text = nullptr;
    EXPECT_EQ(QxGetToolkitVersionNumber(nullptr, nullptr, &number, &text), 0);
    EXPECT_EQ(number, 4020100);
    EXPECT_STREQ(text, "Lumo API 4.2.1");

    // The length goes in as the buffer size and comes out as the number of characters without the
    // terminator. 15 just holds the 14 characters of the text; 2 leaves room for L alone; 1 holds
    // only the terminator; 0 writes nothing.
    const struct {
        ZkU32 length;
        const char *expected; // NULL: nothing written
        ZkU32 lengthAfter;
    } cases[] = {{0, nullptr, 0}, {1, "", 0}, {2, "L", 1}, {15, "Lumo API 4.2.1", 14}, {64, "Lumo API 4.2.1", 14}};
    for (const auto &c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        ZkU32 length = c.length;
        EXPECT_EQ(QxGetLumoAPIStringVersionPrealloc(buffer, &length), 0) << c.length;
        EXPECT_EQ(length, c.lengthAfter) << c.length;
        if (c.expected == nullptr)
            EXPECT_EQ(buffer[0], '#');
        else
            EXPECT_STREQ(buffer, c.expected) << c.length;
    }
    ZkU32 length = 4;
    EXPECT_EQ(QxGetLumoAPIStringVersionPrealloc(nullptr, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(QxGetLumoAPIStringVersionPrealloc(nullptr, nullptr), ZK_ERROR_NULL_ARG);
}

} // namespace
