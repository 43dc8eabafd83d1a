// fpe_format_pattern_test.cpp - the specified format pattern: pattern
// compilation, Distill and Reformat against the tables under
// tests/data/fpe/format_pattern_*.txt, the class of every printable
// character against the independent pattern checker, the slots' error paths,
// and round trips of random texts through the FPE object with FFX under an
// AES key, each protected text checked by tests/support/fpe_pattern_checker.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/ibe/api/fpeobj.h"
#include "qbr-core/ibe/fpe/fpeascii.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fpe_owners.h"
#include "support/fpe_cases.h"
#include "support/fpe_pattern_checker.h"
#include "support/test_context.h"

// The install from a UTF-8 pattern, without the character-set step.
int CorxFPEImplSpecifiedFormat(ZkFPEObject **object, void *info, ZkU32 selector);

namespace {

using qbr::test::bytesOf;
using qbr::test::caseWhere;
using qbr::test::casesOf;
using qbr::test::checkPatternFormat;
using qbr::test::checkPatternText;
using qbr::test::TestContext;
using qbr::test::textOf;

// Mode that the distill helper uses by default; the Distill table test replaces it with the mode
// given in its row.
constexpr std::uint32_t kEncrypt = kFPEDistillEncrypt;

using qbr::test::FPEObject;
using Key = qbr::test::KeyObject;

using qbr::test::Distilled;

// Fixture that builds FPE objects from a pattern and calls their Distill and Reformat slots
// directly, with no key or cipher involved. The objects share tc_, whose recorded statuses let the
// tests check that a refusal was also reported to the context.
class PatternFormatTest : public ::testing::Test {
protected:
    // Without a status pointer a failed creation is itself a test failure. With one, the caller
    // judges the result, as the install table does for patterns that must be refused. The pattern
    // travels as a C string, so a NUL inside it would end it.
    FPEObject make(const std::string &pattern, int *status = nullptr) {
        ZkFPESpecifiedFormatInfo info{pattern.c_str()};
        // The start value is a deliberately bogus non-null pointer: the null check after a failed
        // creation then proves that the call cleared the output, not that it was null all along.
        ZkFPEObject *object = reinterpret_cast<ZkFPEObject *>(1);
        const int result = ZkCreateFPEObject(tc_.ctx(), ZkFPEImplSpecifiedFormat, &info, &object);
        if (status != nullptr)
            *status = result;
        else
            EXPECT_EQ(result, 0) << pattern;
        if (result != 0) {
            EXPECT_EQ(object, nullptr);
        }
        // On failure the owner is built empty, so the bogus pointer can never reach a destroy call
        // even if the check above has failed.
        return FPEObject(result == 0 ? object : nullptr);
    }

    // Calls the slot as the object carries it and returns its raw status. Data, count and capacity
    // land in *out, so a test can inspect what a refused call left there.
    int distill(ZkFPEObject *object, const std::string &text, Distilled *out, std::uint32_t mode = kEncrypt,
                std::uint32_t keyNumberFlag = 0) {
        return object->Distill(tc_.ctx(), object, mode, keyNumberFlag, bytesOf(text),
                               static_cast<std::uint32_t>(text.size()), &out->data, &out->count, &out->capacity);
    }

    // With fill 0 Reformat puts the kept characters back into the text of the last Distill on this
    // object, so that call must come first. With a nonzero fill it needs no earlier text: the kept
    // characters go to the protected positions and the fill character to the others.
    int reformat(ZkFPEObject *object, const std::string &kept, std::string *out, unsigned char fill = 0,
                 std::uint32_t outputSize = 256, std::uint32_t *length = nullptr) {
        // The real buffer has 256 bytes whatever outputSize claims. A test may announce a smaller
        // size to provoke a refusal, but must not announce a larger one.
        std::string output(256, '\0');
        std::uint32_t written = 0;
        const int status =
            object->Reformat(tc_.ctx(), object, 1 | kFPEReformatCipher1, fill, bytesOf(kept),
                             static_cast<std::uint32_t>(kept.size()), reinterpret_cast<unsigned char *>(output.data()),
                             outputSize, &written);
        // The length is handed out on failure too, because a refusal for size reports the size
        // needed.
        if (length != nullptr)
            *length = written;
        // A failed call gives an empty string, so a result from an earlier call cannot be mistaken
        // for this one's.
        if (out != nullptr)
            *out = status == 0 ? output.substr(0, written) : std::string();
        return status;
    }

    TestContext tc_;
};

// ---------------------------------------------------------------------------
// Install.

TEST_F(PatternFormatTest, PatternsFollowTheTable) {
    // The fields of a row are the pattern, the expected install status, the text length the
    // pattern describes and its number of protected positions. The last two are read for accepted
    // patterns alone.
    const std::string file = "fpe/format_pattern_installs.txt";
    for (const auto &row : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, row));
        const std::string pattern = textOf(row.fields[0]);
        int status = -1;
        FPEObject object = make(pattern, &status);
        ASSERT_EQ(status, std::stoi(row.fields[1]));
        // The independent checker refuses exactly the patterns the format does.
        EXPECT_EQ(checkPatternText(pattern, std::string()).rfind("bad pattern", 0) == 0, status != 0);
        if (status != 0) {
            // The newest status recorded in the context has to be the one the call returned.
            EXPECT_EQ(tc_.lastStatuses().back(), static_cast<ZkU32>(status));
            continue;
        }
        // No format word, alphabet or packer: the ciphers keep the ASCII
        // packer of their identifiers.
        EXPECT_EQ(object->formatWord, 0u);
        EXPECT_EQ(object->packingScheme, nullptr);
        EXPECT_EQ(object->rangeBlock.inputRangeCount, 0u);
        EXPECT_EQ(object->maximumLength, 0u);
        EXPECT_EQ(object->characterSet, nullptr);
        EXPECT_EQ(object->DeriveTweak, CorxSimpleDeriveTweakAlloc);

        // The text length shows in what Distill refuses for its length alone,
        // the protected positions in the count Reformat requires.
        const std::uint32_t length = static_cast<std::uint32_t>(std::stoul(row.fields[2]));
        Distilled d(tc_.ctx());
        // The zeros need not fit the pattern, since a U position takes no digit. The length error
        // expected here therefore also shows that length is judged before the characters are.
        EXPECT_EQ(distill(object.get(), std::string(length + 1, '0'), &d), ZK_ERROR_INVALID_INPUT_LENGTH);
        // A row's length must be at least 1, because the unsigned subtraction would wrap at 0.
        EXPECT_EQ(distill(object.get(), std::string(length - 1, '0'), &d), ZK_ERROR_INVALID_INPUT_LENGTH);
        const std::uint32_t protectedCount = static_cast<std::uint32_t>(std::stoul(row.fields[3]));
        // The '.' fill matters here: both Distill calls above were refused, so a fill of 0 would
        // fail for want of a text and say nothing about the count.
        EXPECT_EQ(reformat(object.get(), std::string(protectedCount + 1, '1'), nullptr, '.'),
                  ZK_ERROR_INVALID_INPUT_LENGTH);
        std::string filled;
        // Exactly protectedCount characters are accepted, and the output has the full text length.
        // With DDD-DD-DDDD, nine characters go in and eleven come out.
        ASSERT_EQ(reformat(object.get(), std::string(protectedCount, '1'), &filled, '.'), 0);
        EXPECT_EQ(filled.size(), length);
    }
}

TEST_F(PatternFormatTest, InstallRefusals) {
    // An object created without a format gives the install functions a target on which nothing has
    // been set yet, so they can be called directly with bad arguments.
    ZkFPEObject *bare = nullptr;
    ASSERT_EQ(ZkCreateFPEObject(tc_.ctx(), nullptr, nullptr, &bare), 0);
    FPEObject object(bare);
    ZkFPESpecifiedFormatInfo info{"DDD-DD-DDDD"};
    ZkFPESpecifiedFormatInfo noPattern{nullptr};
    // Both entry points have to refuse the same way, the public one with its character-set step
    // and the one taking a UTF-8 pattern directly.
    for (ZkFPEImpl impl : {ZkFPEImplSpecifiedFormat, CorxFPEImplSpecifiedFormat}) {
        EXPECT_EQ(impl(&bare, &info, ZK_SEL_FPE_PARAM_GET), ZK_ERROR_INVALID_TYPE);
        EXPECT_EQ(impl(&bare, nullptr, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_EQ(impl(&bare, &noPattern, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_EQ(impl(nullptr, &info, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_NULL_ARG);
        // The object must still be without a context after the refusals. The successful install
        // further down relies on this, because an object that already has one answers
        // ZK_ERROR_INVALID_SET.
        EXPECT_EQ(bare->formatCtx, nullptr);
    }
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    Key keyOwner(key);
    // A live key object passed off as an FPE object: the pointer is valid, so the refusal has to
    // come from the kind of object found behind it.
    auto *notFpe = reinterpret_cast<ZkFPEObject *>(key);
    EXPECT_EQ(ZkFPEImplSpecifiedFormat(&notFpe, &info, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_FPE_OBJ);

    // A second install would leak the first context.
    ASSERT_EQ(ZkFPEImplSpecifiedFormat(&bare, &info, ZK_SEL_FPE_PARAM_SET), 0);
    void *first = bare->formatCtx;
    EXPECT_EQ(ZkFPEImplSpecifiedFormat(&bare, &info, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_SET);
    // The refused install must leave the existing context in place, neither replaced nor cleared.
    EXPECT_EQ(bare->formatCtx, first);
}

// ---------------------------------------------------------------------------
// Distill and Reformat.

TEST_F(PatternFormatTest, DistillFollowsTheTable) {
    // The fields of a row are the pattern, the text, the mode, the key number flag, the expected
    // status and, for accepted texts, the characters Distill hands on.
    const std::string file = "fpe/format_pattern_distill.txt";
    for (const auto &row : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, row));
        const std::string pattern = textOf(row.fields[0]);
        const std::string text = textOf(row.fields[1]);
        FPEObject object = make(pattern);
        ASSERT_TRUE(object);
        Distilled d(tc_.ctx());
        const int expected = std::stoi(row.fields[4]);
        const int status = distill(object.get(), text, &d, static_cast<std::uint32_t>(std::stoul(row.fields[2])),
                                   static_cast<std::uint32_t>(std::stoul(row.fields[3])));
        ASSERT_EQ(status, expected);
        if (status != 0) {
            // A refused Distill must hand out no block, so the caller has nothing to free on that
            // path.
            EXPECT_EQ(d.data, nullptr);
            EXPECT_EQ(tc_.lastStatuses().back(), static_cast<ZkU32>(status));
            // A refused text leaves nothing to rebuild.
            EXPECT_EQ(reformat(object.get(), std::string(d.capacity, '1'), nullptr), ZK_ERROR_INVALID_INPUT_LENGTH);
            continue;
        }
        EXPECT_EQ(d.kept(), textOf(row.fields[5]));
        // The block has one place per protected character and no spare room: 123-45-6789 under
        // DDD-DD-DDDD gives nine of each.
        EXPECT_EQ(d.capacity, d.count);
        // The mode-1 texts pass the independent checker's view of the pattern.
        EXPECT_EQ(checkPatternText(pattern, text), "");
        // The unchanged characters rebuild the text.
        std::string back;
        // This has to run on the same object as the Distill above, because the characters between
        // the protected ones come from the text that object remembers.
        ASSERT_EQ(reformat(object.get(), d.kept(), &back), 0);
        EXPECT_EQ(back, text);
    }
}

TEST_F(PatternFormatTest, ReformatFollowsTheTable) {
    // The fields of a row are the pattern, the text to distill, the fill byte in hexadecimal, the
    // characters to put at the protected positions and the expected output.
    const std::string file = "fpe/format_pattern_reformat.txt";
    for (const auto &row : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, row));
        FPEObject object = make(textOf(row.fields[0]));
        ASSERT_TRUE(object);
        Distilled d(tc_.ctx());
        // Distill runs for each row, whatever its fill, since a row with fill 00 rebuilds from
        // this text.
        ASSERT_EQ(distill(object.get(), textOf(row.fields[1]), &d), 0);
        std::string out;
        ASSERT_EQ(reformat(object.get(), textOf(row.fields[3]), &out,
                           static_cast<unsigned char>(std::stoul(row.fields[2], nullptr, 16))),
                  0);
        EXPECT_EQ(out, textOf(row.fields[4]));
    }
}

// The order of the steps matters: first an object that has distilled nothing, then the refusals
// that follow a Distill, then a rebuild showing that those refusals did not lose the distilled
// text.
TEST_F(PatternFormatTest, ReformatRefusals) {
    FPEObject object = make("DDD-DD-DDDD");
    ASSERT_TRUE(object);
    // Nothing distilled yet: no text to rebuild; a fill needs none.
    EXPECT_EQ(reformat(object.get(), "123456789", nullptr), ZK_ERROR_INVALID_INPUT_LENGTH);
    std::string out;
    ASSERT_EQ(reformat(object.get(), "111111111", &out, '0'), 0);
    // The ones fill the nine D positions and the '0' fill lands on the two hyphens, at indexes 3
    // and 6: 111, 0, 11, 0, 1111.
    EXPECT_EQ(out, "11101101111");

    Distilled d(tc_.ctx());
    ASSERT_EQ(distill(object.get(), "123-45-6789", &d), 0);
    std::uint32_t length = 0;
    // Ten bytes are one short of the eleven the text needs. The refusal still reports 11, so a
    // caller can size its buffer from it.
    EXPECT_EQ(reformat(object.get(), "987654321", nullptr, 0, 10, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 11u);
    // Reset so that the next check cannot pass on the 11 left by the previous call.
    length = 0;
    // A null output is treated as too small even though the size given, 100, would be enough.
    EXPECT_EQ(object->Reformat(tc_.ctx(), object.get(), 1, 0, bytesOf("987654321"), 9, nullptr, 100, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(reformat(object.get(), "98765432", nullptr), ZK_ERROR_INVALID_INPUT_LENGTH);
    EXPECT_EQ(reformat(object.get(), "9876543210", nullptr), ZK_ERROR_INVALID_INPUT_LENGTH);
    // Eleven bytes are exactly enough, so no room for a terminating NUL is asked for.
    ASSERT_EQ(reformat(object.get(), "987654321", &out, 0, 11), 0);
    EXPECT_EQ(out, "987-65-4321");

    // The slots refuse an object of another format.
    ZkFPEObject *other = nullptr;
    ASSERT_EQ(ZkCreateFPEObject(tc_.ctx(), ZkFPEImplLettersNumbers, nullptr, &other), 0);
    FPEObject letters(other);
    Distilled wrong(tc_.ctx());
    // The slot pointer comes from the pattern object and the object argument from the other
    // format. A slot must check the object it is given before using that object's context as its
    // own.
    EXPECT_EQ(object->Distill(tc_.ctx(), letters.get(), kEncrypt, 0, bytesOf("123-45-6789"), 11, &wrong.data,
                              &wrong.count, &wrong.capacity),
              ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(object->Reformat(tc_.ctx(), letters.get(), 1, 0, bytesOf("987654321"), 9,
                               reinterpret_cast<unsigned char *>(out.data()), 11, &length),
              ZK_ERROR_INVALID_FPE_OBJ);
}

// Every byte at every kind of position, against the independent checker's
// class table: Distill accepts exactly what the checker accepts.
TEST_F(PatternFormatTest, EveryByteAtEveryPositionKind) {
    // The position under test comes first and is followed by plain digits. The kinds are D, U, L,
    // C, A, the free position ?, an ordinary literal x and the escaped literal /D.
    const std::string patterns[] = {"DD", "UD", "LD", "CD", "AD", "?DD", "xDD", "/DDD"};
    for (const std::string &pattern : patterns) {
        FPEObject object = make(pattern);
        ASSERT_TRUE(object);
        // The tail keeps the text at the pattern's length. The two-character patterns need one
        // digit and the others two; /DDD has four characters but describes three, a literal D and
        // two digits.
        const std::string tail = pattern.size() == 2 ? "0" : "00";
        // Byte 0 is covered as well: the text carries its length separately, so a leading NUL does
        // not shorten it.
        for (int c = 0; c < 256; ++c) {
            const std::string text = std::string(1, static_cast<char>(c)) + tail;
            SCOPED_TRACE(pattern + " byte " + std::to_string(c));
            Distilled d(tc_.ctx());
            const int status = distill(object.get(), text, &d);
            const bool checkerAccepts = checkPatternText(pattern, text).empty();
            EXPECT_EQ(status == 0, checkerAccepts);
            if (status != 0) {
                // Length and tail fit, so the first byte is the sole reason for a refusal and the
                // status must be the character error, not the length error.
                EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT);
            }
        }
    }
}

// Makes one allocation after another fail during a full create, Distill, Reformat and destroy
// sequence, and checks after each failure that the number of live blocks is back where it was.
TEST(PatternFormatMemoryTest, FailedAllocationsLeaveNothingBehind) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        // The context lives in an inner scope so that its own blocks are released before the final
        // count of live blocks is compared with zero.
        TestContext tc(true, qbr::test::countingMemoryImpl);
        // One complete use of a pattern object that returns the first failing status. It cleans up
        // on each path, so blocks still live afterwards were left by the library.
        auto run = [&]() {
            ZkFPESpecifiedFormatInfo info{"UU/D?D-DDD"};
            ZkFPEObject *object = nullptr;
            int status = ZkCreateFPEObject(tc.ctx(), ZkFPEImplSpecifiedFormat, &info, &object);
            if (status == 0) {
                const std::string text = "ABD#7-123";
                unsigned char *d = nullptr;
                std::uint32_t count = 0;
                std::uint32_t capacity = 0;
                status = object->Distill(tc.ctx(), object, kEncrypt, 0, bytesOf(text),
                                         static_cast<std::uint32_t>(text.size()), &d, &count, &capacity);
                if (status == 0) {
                    std::string out(16, '\0');
                    std::uint32_t length = 0;
                    status = object->Reformat(tc.ctx(), object, 1, 0, d, count,
                                              reinterpret_cast<unsigned char *>(out.data()), 16, &length);
                    void *block = d;
                    // The block from Distill belongs to the caller and is freed whether or not
                    // Reformat succeeded. After a failed Distill there is none to free.
                    ZkFree(tc.ctx(), &block);
                }
            }
            // Also reached when creation failed, with object then null.
            ZkDestroyFPEObject(&object);
            return status;
        };
        // The thread's error record stays with the context: fill it before
        // counting.
        ASSERT_EQ(run(), 0);
        // failAt is compared with the running call count, so adding 1 picks the very next
        // allocation; setting it to -1 switches the failures off.
        memory.failAt = memory.mallocCalls.load() + 1;
        EXPECT_NE(run(), 0);
        memory.failAt = -1;
        int status = -1;
        // n moves the failure one allocation further per round until a run gets through with
        // status 0. The limit of 100 stops a loop that would otherwise not end.
        for (long n = 1; n < 100 && status != 0; ++n) {
            // Error records take memory from the same counter. They are cleared before the live
            // count is sampled and again before it is compared, so a record kept by the context
            // does not look like a leak.
            ZkClearErrorCtx(tc.errors());
            const long live = memory.live.load();
            memory.failAt = memory.mallocCalls.load() + n;
            status = run();
            memory.failAt = -1;
            if (status != 0) {
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "failing allocation " << n;
            }
            ZkClearErrorCtx(tc.errors());
            EXPECT_EQ(memory.live.load(), live) << "failing allocation " << n;
        }
        // Shows that the loop ended because a run succeeded, not because n reached its limit.
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(memory.live.load(), 0);
}

// ---------------------------------------------------------------------------
// Through the FPE object.

class PatternRoundTripTest : public PatternFormatTest {
protected:
    // Sets a 128-bit AES key from the fixture's generator. These draws come before those for the
    // texts, so changing the key size would also change the texts that follow.
    void SetUp() override {
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        key_.reset(key);
        std::vector<unsigned char> bytes(16);
        for (auto &b : bytes)
            b = static_cast<unsigned char>(rng_());
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        ASSERT_EQ(ZkSetKeyParam(key_.get(), ZkKeyParamAES, &item), 0);
    }

    // Two objects for one pattern, since each is initialised for a single direction.
    struct Pair {
        FPEObject encrypt;
        FPEObject decrypt;
    };

    // Both objects get the same key and algorithm, so one undoes the other. If creation fails the
    // owners come back empty, which is why callers assert both before use.
    Pair pair(const std::string &pattern) {
        Pair p{make(pattern), make(pattern)};
        EXPECT_TRUE(p.encrypt && p.decrypt);
        if (p.encrypt && p.decrypt) {
            EXPECT_EQ(ZkFPEncryptInitKey(p.encrypt.get(), ZK_FPE_ALG_FFX, key_.get(), 0, nullptr, nullptr, nullptr, 0),
                      0);
            EXPECT_EQ(ZkFPDecryptInitKey(p.decrypt.get(), ZK_FPE_ALG_FFX, key_.get(), 0, nullptr, nullptr, nullptr, 0),
                      0);
        }
        return p;
    }

    using Call = int (*)(ZkFPEObject *, ZkRandomObject *, const unsigned char *, ZkU32, const unsigned char *, ZkU32,
                         unsigned char *, ZkU32, ZkU32 *);
    // Runs ZkFPEncrypt or ZkFPDecrypt, which share a signature, with the tweak given per call. An
    // empty tweak is passed as NULL with length 0.
    int run(Call call, ZkFPEObject *object, const std::string &text, std::string *out,
            const std::string &tweak = "tweak") {
        // The 16 spare bytes keep the output size from being the cause of a refusal, and the
        // reported length cuts them off again.
        std::string output(text.size() + 16, '\0');
        std::uint32_t length = 0;
        const int status = call(object, nullptr, tweak.empty() ? nullptr : bytesOf(tweak),
                                static_cast<ZkU32>(tweak.size()), bytesOf(text), static_cast<ZkU32>(text.size()),
                                reinterpret_cast<unsigned char *>(output.data()), static_cast<ZkU32>(output.size()),
                                &length);
        output.resize(status == 0 ? length : 0);
        *out = output;
        return status;
    }

    // A random text that the pattern describes, with real digits and letters
    // at its protected positions.
    std::string randomText(const std::string &pattern) {
        const std::string digits = "0123456789";
        const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        const std::string lower = "abcdefghijklmnopqrstuvwxyz";
        const auto pick = [&](const std::string &from) {
            return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng_)];
        };
        std::string text;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            // Mirrors the pattern syntax one position at a time: UU/D?D can give ABD#7, where D is
            // the escaped literal and # the free character.
            switch (pattern[i]) {
            case 'D': text += pick(digits); break;
            case 'U': text += pick(upper); break;
            case 'L': text += pick(lower); break;
            case 'C': text += pick(upper + lower); break;
            case 'A': text += pick(digits + upper + lower); break;
            // The free position takes any printable ASCII character, space to tilde, and passes
            // through the cipher unchanged.
            case '?': text += static_cast<char>(std::uniform_int_distribution<int>(32, 126)(rng_)); break;
            // The slash consumes the next pattern character and emits it as it stands, so //
            // yields a single slash. A pattern must not end in a lone slash.
            case '/': text += pattern[++i]; break;
            default: text += pattern[i]; break;
            }
        }
        return text;
    }

    // The fixed seed gives the same key bytes on each run. The texts can still differ between
    // standard libraries, because the distribution's algorithm is left to the implementation.
    std::mt19937 rng_{20261214};
    Key key_;
};

TEST_F(PatternRoundTripTest, RandomTextsKeepTheirPattern) {
    // The patterns mix classes, escapes, free positions and a long run. The smallest domain is D?L
    // with 10 * 26 = 260 values, still enough for FFX, unlike the 100 values of DD in
    // RefusedTexts.
    const std::string patterns[] = {"DDD-DD-DDDD",         "UU/D?D",         "AAAA-AAAA-AAAA", "CCCLLLUUU",
                                    "Order #DDDDDD/?/D??", "?D?D?D?D?D?D?D", "LLLL LLLL",      "/A/C/D/L/U/?//DDDD",
                                    "UUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUU", "D?L", "DDD"};
    for (const std::string &pattern : patterns) {
        SCOPED_TRACE(pattern);
        Pair p = pair(pattern);
        ASSERT_TRUE(p.encrypt && p.decrypt);
        int moved = 0;
        constexpr int kTexts = 25;
        for (int i = 0; i < kTexts; ++i) {
            const std::string clear = randomText(pattern);
            SCOPED_TRACE(clear);
            std::string prot;
            std::string again;
            std::string back;
            ASSERT_EQ(run(ZkFPEncrypt, p.encrypt.get(), clear, &prot), 0);
            EXPECT_EQ(checkPatternFormat(pattern, clear, prot), "");
            // Repeating the call on the same object shows that the result depends on the inputs
            // alone and not on state left by the previous value.
            ASSERT_EQ(run(ZkFPEncrypt, p.encrypt.get(), clear, &again), 0);
            EXPECT_EQ(again, prot);
            ASSERT_EQ(run(ZkFPDecrypt, p.decrypt.get(), prot, &back), 0);
            EXPECT_EQ(back, clear);
            moved += prot != clear ? 1 : 0;
        }
        // A permutation may map a value to itself, so a single unchanged text is no error. More
        // than 12 of the 25 have to differ.
        EXPECT_GT(moved, kTexts / 2);
    }
}

// Random data in the format of a text keeps its pattern as a protected text
// does: the same slots decide what is replaced.
TEST_F(PatternRoundTripTest, RandomDataKeepsThePattern) {
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(tc_.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    // The destroy function takes the address of the pointer, so the deleter passes the address of
    // its own copy.
    std::unique_ptr<ZkRandomObject, void (*)(ZkRandomObject *)> owner(
        random, [](ZkRandomObject *r) { ZkDestroyRandomObject(&r); });
    const std::string patterns[] = {"DDD-DD-DDDD", "UU/D?D", "Order #AAAA/?/D??"};
    for (const std::string &pattern : patterns) {
        SCOPED_TRACE(pattern);
        // No key is set on this object: generating random data needs just the format and the
        // random source.
        FPEObject object = make(pattern);
        ASSERT_TRUE(object);
        int moved = 0;
        for (int i = 0; i < 10; ++i) {
            const std::string clear = randomText(pattern);
            std::string output(clear.size(), '\0');
            std::uint32_t length = 0;
            ASSERT_EQ(ZkFPGenerateRandomData(object.get(), random, bytesOf(clear), static_cast<ZkU32>(clear.size()),
                                             reinterpret_cast<unsigned char *>(output.data()),
                                             static_cast<ZkU32>(output.size()), &length),
                      0)
                << clear;
            // The output buffer is exactly as long as the text, and the result must fill it
            // completely.
            ASSERT_EQ(length, clear.size());
            EXPECT_EQ(checkPatternFormat(pattern, clear, output), "") << clear << " -> " << output;
            moved += output != clear ? 1 : 0;
        }
        // At least 6 of the 10 outputs must differ, which leaves room for random data that happens
        // to equal the text.
        EXPECT_GT(moved, 5);
    }
}

TEST_F(PatternRoundTripTest, TweakBindsTheResult) {
    Pair p = pair("AAAA-AAAA-AAAA");
    ASSERT_TRUE(p.encrypt && p.decrypt);
    // Twelve letters and digits allow about 3.2e21 values, so two tweaks giving the same result by
    // chance is not a practical concern for the checks below.
    const std::string clear = "a1B2-c3D4-e5F6";
    std::string first;
    std::string other;
    std::string none;
    std::string back;
    ASSERT_EQ(run(ZkFPEncrypt, p.encrypt.get(), clear, &first, "tweak"), 0);
    ASSERT_EQ(run(ZkFPEncrypt, p.encrypt.get(), clear, &other, "other"), 0);
    ASSERT_EQ(run(ZkFPEncrypt, p.encrypt.get(), clear, &none, ""), 0);
    EXPECT_NE(first, other);
    EXPECT_NE(first, none);
    // Decryption must be given the tweak used to encrypt. The empty tweak counts as a tweak of its
    // own and has to round-trip too.
    ASSERT_EQ(run(ZkFPDecrypt, p.decrypt.get(), other, &back, "other"), 0);
    EXPECT_EQ(back, clear);
    ASSERT_EQ(run(ZkFPDecrypt, p.decrypt.get(), none, &back, ""), 0);
    EXPECT_EQ(back, clear);
}

TEST_F(PatternRoundTripTest, RefusedTexts) {
    Pair p = pair("DDD-DD-DDDD");
    ASSERT_TRUE(p.encrypt && p.decrypt);
    std::string out;
    // This text and the next have the right length of 11 and fail on a character: first a slash
    // where the hyphen belongs, then a hyphen at a digit position. The two after them are 10 and
    // 12 long.
    EXPECT_EQ(run(ZkFPEncrypt, p.encrypt.get(), "123/45/6789", &out), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(run(ZkFPEncrypt, p.encrypt.get(), "12-345-6789", &out), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(run(ZkFPEncrypt, p.encrypt.get(), "123-45-678", &out), ZK_ERROR_INVALID_INPUT_LENGTH);
    EXPECT_EQ(run(ZkFPDecrypt, p.decrypt.get(), "123-45-67890", &out), ZK_ERROR_INVALID_INPUT_LENGTH);
    // The output size comes back for a NULL output.
    std::uint32_t length = 0;
    EXPECT_EQ(ZkFPEncrypt(p.encrypt.get(), nullptr, nullptr, 0, bytesOf("123-45-6789"), 11, nullptr, 0, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 11u);
    // The object serves the next value after a refusal.
    ASSERT_EQ(run(ZkFPEncrypt, p.encrypt.get(), "123-45-6789", &out), 0);
    EXPECT_EQ(checkPatternFormat("DDD-DD-DDDD", "123-45-6789", out), "");

    // Pattern UU/D?D: the literal D stays, the fourth character passes.
    Pair q = pair("UU/D?D");
    ASSERT_TRUE(q.encrypt && q.decrypt);
    ASSERT_EQ(run(ZkFPEncrypt, q.encrypt.get(), "ABD#7", &out), 0);
    EXPECT_EQ(checkPatternFormat("UU/D?D", "ABD#7", out), "");
    // Indexes 2 and 3 are the literal D and the free character, both outside the protected
    // positions.
    EXPECT_EQ(out.substr(2, 2), "D#");
    // The length fits, but X stands where the pattern demands the literal D.
    EXPECT_EQ(run(ZkFPEncrypt, q.encrypt.get(), "ABX#7", &out), ZK_ERROR_INVALID_INPUT);

    // Two digits are a pattern, but a domain of 100 values is below what FFX
    // protects: the cipher refuses the value rather than handing it back.
    Pair two = pair("DD");
    ASSERT_TRUE(two.encrypt && two.decrypt);
    EXPECT_EQ(run(ZkFPEncrypt, two.encrypt.get(), "42", &out), ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT);
}

// '[' has the digit bit of the class table, so Distill takes it at a D
// position; the cipher's ASCII packer knows digits and letters only and
// refuses it, while the mask marks the position as protected.
TEST_F(PatternRoundTripTest, DigitClassCharacterThatNoCipherTakes) {
    Pair p = pair("DDD-DD-DDDD");
    ASSERT_TRUE(p.encrypt && p.decrypt);
    const std::string text = "12[-45-6789";
    Distilled d(tc_.ctx());
    // Called directly, Distill succeeds and keeps the bracket among its nine characters, which
    // places the later refusal in the cipher step.
    ASSERT_EQ(distill(p.encrypt.get(), text, &d), 0);
    EXPECT_EQ(d.kept(), "12[456789");
    std::string out;
    EXPECT_EQ(run(ZkFPEncrypt, p.encrypt.get(), text, &out), ZK_ERROR_INVALID_INPUT);
    // The independent checker must report the same limit, so the text is compared with itself just
    // to obtain that message.
    EXPECT_EQ(checkPatternFormat("DDD-DD-DDDD", text, text).find("cannot be protected") != std::string::npos, true);

    std::string mask(16, '\0');
    std::uint32_t length = 0;
    ASSERT_EQ(ZkBuildFPEMask(p.encrypt.get(), bytesOf(text), static_cast<ZkU32>(text.size()),
                             reinterpret_cast<unsigned char *>(mask.data()), static_cast<ZkU32>(mask.size()), &length),
              0);
    mask.resize(length);
    // Ones mark protected positions and zeros the hyphens. Index 2, where the bracket stands, is a
    // one although encryption refuses the text.
    EXPECT_EQ(mask, "11101101111");
}

} // namespace
