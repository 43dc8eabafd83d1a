// fpe_format_alphabet_test.cpp - the specified-characters and specified
// input/output formats: their range blocks, refusals, Distill, the index
// conversions of the variable-length mode, and protection round trips
// through the FPE object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/numberspack.h"
#include "qbr-core/ibe/api/fpeobj.h"
#include "qbr-core/ibe/fpe/fpealphabet.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fpe_cases.h"
#include "support/fpe_format_checker.h"
#include "support/test_context.h"

namespace {

using qbr::test::bytesOf;
using qbr::test::caseWhere;
using qbr::test::casesOf;
using qbr::test::checkFpeFormat;
using qbr::test::DataLine;
using qbr::test::FpeFormatDesc;
using qbr::test::TestContext;
using qbr::test::textOf;

// Parses with std::stoul, which throws on an empty or non-numeric field, so a malformed data row
// ends its test with an exception. Base 16 is used for the flag and format words, where "1f" gives
// 31.
std::uint32_t toU32(const std::string &field, int base = 10) {
    return static_cast<std::uint32_t>(std::stoul(field, nullptr, base));
}

// A data-file alphabet: "(null)" stands for NULL.
const char *alphabetOf(const std::string &text) { return text == "(null)" ? nullptr : text.c_str(); }

// The distinct characters of an alphabet in byte order (as the test writes
// them out, not through the library's expansion).
std::string sortedSet(const std::string &characters) {
    // Ordering by unsigned char puts bytes from 0x80 up after ASCII even where plain char is
    // signed, and the set drops duplicates. "xyz-" becomes "-xyz", because the hyphen (0x2D) sorts
    // before the letters.
    std::set<unsigned char> set(characters.begin(), characters.end());
    return std::string(set.begin(), set.end());
}

// A library context with the defaults the FPE object needs: a
// multiple-precision context, the DER coders and a random object.
class AlphabetFormat : public ::testing::Test {
protected:
    // Each default is created first and then registered in the library context, so creations that
    // pass no context of their own find it there. The fixture keeps the handles, because TearDown
    // has to destroy them itself.
    void SetUp() override {
        ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp_), 0);
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        // The context parameter takes a generic function list, so the coder array is passed as its
        // count plus a recast pointer to the same elements.
        ZkLibCtxFunctionList functions{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &functions), 0);
        ASSERT_EQ(ZkCreateRandomObject(ctx(), ZkRandomImplOpenSSLAutoSeed, nullptr, &random_), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, random_), 0);
    }
    // FPE objects go first, while the key, random object and multiple-precision context they may
    // refer to still exist. The library context in tc_ outlives them all, since members are
    // destroyed after TearDown. A handle that no test needed, such as key_, is passed as a pointer
    // to null.
    void TearDown() override {
        for (ZkFPEObject *&object : objects_)
            EXPECT_EQ(ZkDestroyFPEObject(&object), 0);
        ZkDestroyKeyObject(&key_);
        ZkDestroyRandomObject(&random_);
        ZkDestroyMpIntCtx(&mp_);
    }

    ZkLibCtx *ctx() const { return tc_.ctx(); }

    // Creates an object of a data row: kind mode min max alphabet output.
    int create(const std::vector<std::string> &f, ZkFPEObject **object) {
        *object = nullptr;
        // Any kind other than "chars" is treated as input/output, so a misspelt kind in a data
        // file does not stand out here. For "chars" the output field f[5] is not read.
        int status;
        if (f[0] == "chars") {
            // The alphabet pointers borrow from the strings in f, so info is usable only while f
            // lives. The last member is an optional multiple-precision context; null leaves
            // variable-length creation to rely on the one registered in SetUp.
            ZkFPESpecifiedCharactersInfo info{alphabetOf(f[4]), nullptr, toU32(f[1]), toU32(f[2]), toU32(f[3]),
                                              nullptr};
            status = ZkCreateFPEObject(ctx(), ZkFPEImplSpecifiedCharacters, &info, object);
        } else {
            ZkFPESpecifiedInputOutputInfo info{alphabetOf(f[4]), nullptr, alphabetOf(f[5]), toU32(f[1]),
                                               toU32(f[2]),      toU32(f[3]), nullptr};
            status = ZkCreateFPEObject(ctx(), ZkFPEImplSpecifiedInputOutput, &info, object);
        }
        // Every object handed out is recorded here and destroyed in TearDown, so callers must not
        // destroy it themselves. A refused creation leaves the pointer null and records nothing.
        if (*object != nullptr)
            objects_.push_back(*object);
        return status;
    }

    // Mode 1 is the fixed-length mode, where the tests pass 0 for min and max; mode 2 is variable
    // length and uses both as the allowed text lengths. A failed creation is a non-fatal failure
    // and returns null, so callers that go on to use the object check it first.
    ZkFPEObject *chars(const std::string &alphabet, std::uint32_t mode = 1, std::uint32_t min = 0,
                       std::uint32_t max = 0) {
        ZkFPEObject *object = nullptr;
        EXPECT_EQ(create({"chars", std::to_string(mode), std::to_string(min), std::to_string(max), alphabet, "-"},
                         &object),
                  0);
        return object;
    }

    // Builds the row with min and max at 0, as the input/output tests use only the fixed-length
    // mode. Like chars(), it returns null after a recorded failure.
    ZkFPEObject *io(const std::string &input, const std::string &output, std::uint32_t mode = 1) {
        ZkFPEObject *object = nullptr;
        EXPECT_EQ(create({"io", std::to_string(mode), "0", "0", input, output}, &object), 0);
        return object;
    }

    // Created on first use and then shared, so that an encrypting and a decrypting object get the
    // same key and a test that needs none pays nothing. The 32 hexadecimal digits give 16 key
    // bytes.
    ZkKeyObject *key() {
        if (key_ == nullptr) {
            EXPECT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &key_), 0);
            std::vector<unsigned char> bytes = qbr::test::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
            // The item only points into bytes, so the vector has to stay alive until ZkSetKeyParam
            // has returned.
            ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
            EXPECT_EQ(ZkSetKeyParam(key_, ZkKeyParamAES, &item), 0);
        }
        return key_;
    }

    // One value through an object initialised for the direction.
    int run(ZkFPEObject *object, bool encrypt, const std::string &input, std::string *output,
            const std::string &tweak = "tweak") {
        // The result can be longer than the input: in variable-length mode a 4-character text may
        // be protected into one of 30 characters. The 64 spare bytes cover that for the lengths
        // used in these tests.
        std::vector<unsigned char> buffer(input.size() + 64);
        ZkU32 length = 0;
        const auto *t = reinterpret_cast<const unsigned char *>(tweak.data());
        // Both calls take the same arguments, so the flag alone selects the direction. The object
        // must already have been initialised for that direction with the matching InitKey call.
        const int status =
            encrypt ? ZkFPEncrypt(object, nullptr, t, static_cast<ZkU32>(tweak.size()), bytesOf(input),
                                  static_cast<ZkU32>(input.size()), buffer.data(), static_cast<ZkU32>(buffer.size()),
                                  &length)
                    : ZkFPDecrypt(object, nullptr, t, static_cast<ZkU32>(tweak.size()), bytesOf(input),
                                  static_cast<ZkU32>(input.size()), buffer.data(), static_cast<ZkU32>(buffer.size()),
                                  &length);
        // The output is assigned only on success and by the returned length, not up to a
        // terminator. After a failure it still holds whatever the caller had in it, so the status
        // must be checked before it is read.
        if (status == 0)
            output->assign(reinterpret_cast<const char *>(buffer.data()), length);
        return status;
    }

    // An encrypting and a decrypting object of one format under one key.
    struct Pair {
        // Two objects are needed because an object is initialised for one direction at a time. The
        // pointers do not own anything: both objects are also in objects_, which TearDown empties
        // of live objects.
        ZkFPEObject *enc;
        ZkFPEObject *dec;
    };

    // Declared first and therefore destroyed last, so the library context is still there for
    // whatever is released before it.
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkRandomObject *random_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    // Raw pointers that the fixture owns. Code that creates an object without going through
    // create() has to add it here by hand, or it is not destroyed.
    std::vector<ZkFPEObject *> objects_;
};

// Groups are separated by '/' and hold seven decimal numbers each, in the member order of
// ZkFPERange. A lone "-" stands for a group without ranges and gives an empty vector.
std::vector<ZkFPERange> rangesOf(const std::string &field) {
    std::vector<ZkFPERange> ranges;
    if (field == "-")
        return ranges;
    std::stringstream groups(field);
    std::string one;
    while (std::getline(groups, one, '/')) {
        std::stringstream words(one);
        std::string word;
        std::vector<std::uint32_t> v;
        while (std::getline(words, word, ','))
            v.push_back(toU32(word));
        EXPECT_EQ(v.size(), 7u) << one;
        // The count check above is non-fatal, because a function that returns a value cannot use
        // ASSERT. Resizing keeps v[0] to v[6] in bounds after a short row; the missing numbers
        // become 0 and the extra ones are dropped.
        v.resize(7);
        ranges.push_back(ZkFPERange{v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
    }
    return ranges;
}

// Reads as many entries from actual as expected holds and has no bound of its own, so the caller
// must have compared the counts first. The range index in the trace tells which entry differs.
void expectRanges(const ZkFPERange *actual, const std::vector<ZkFPERange> &expected, const char *group) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string("group ") + group + " range " + std::to_string(i));
        const ZkFPERange &a = actual[i];
        const ZkFPERange &e = expected[i];
        EXPECT_EQ(a.firstChar, e.firstChar);
        EXPECT_EQ(a.lastChar, e.lastChar);
        EXPECT_EQ(a.firstIndex, e.firstIndex);
        EXPECT_EQ(a.lastIndex, e.lastIndex);
        EXPECT_EQ(a.offset, e.offset);
        EXPECT_EQ(a.zeroChar, e.zeroChar);
        EXPECT_EQ(a.radix, e.radix);
    }
}

// ---------------------------------------------------------------------------
// Creation.

TEST_F(AlphabetFormat, RangeBlocksAndFormatWords) {
    const std::string file = "fpe/format_alphabet_ranges.txt";
    for (const DataLine &line : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, line));
        std::vector<std::string> f = line.fields;
        // Fields 0 to 5 are the creation row, 6 to 8 the three expected range groups, and 9 and 10
        // the flags and the format word in hexadecimal.
        ASSERT_EQ(f.size(), 11u);
        // The decoded texts replace the fields in a copy of the row, because create() reads the
        // alphabets straight from positions 4 and 5.
        f[4] = textOf(f[4]);
        f[5] = textOf(f[5]);
        ZkFPEObject *object = nullptr;
        ASSERT_EQ(create(f, &object), 0);
        const auto a = rangesOf(f[6]), b = rangesOf(f[7]), c = rangesOf(f[8]);
        const ZkFPERangeList &block = object->rangeBlock;
        // These are fatal checks because the comparisons below index the block by these sizes; a
        // wrong count would make them read past its end or against the wrong group.
        ASSERT_EQ(block.inputRangeCount, a.size());
        ASSERT_EQ(block.finalRangeCount, b.size());
        ASSERT_EQ(block.otherRangeCount, c.size());
        EXPECT_EQ(block.rangeKind, ZK_FPE_RANGE_KIND_ALPHABET);
        EXPECT_EQ(block.rangeFlags, toU32(f[9], 16));
        EXPECT_EQ(object->formatWord, toU32(f[10], 16));
        // The three groups lie back to back in one array, so each starts where the one before it
        // ends. With three ranges in A and one in B, B starts at index 3 and C at index 4.
        expectRanges(block.ranges, a, "A");
        expectRanges(block.ranges + a.size(), b, "B");
        expectRanges(block.ranges + a.size() + b.size(), c, "C");
        EXPECT_NE(object->Distill, nullptr);
        EXPECT_EQ(object->Reformat, CorxFPEASCIIReformat);
        EXPECT_EQ(object->DeriveTweak, CorxSimpleDeriveTweakAlloc);
    }
}

TEST_F(AlphabetFormat, CreationRefusals) {
    const std::string file = "fpe/format_alphabet_create.txt";
    for (const DataLine &line : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, line));
        std::vector<std::string> f = line.fields;
        ASSERT_EQ(f.size(), 7u);
        f[4] = textOf(f[4]);
        f[5] = textOf(f[5]);
        ZkFPEObject *object = nullptr;
        // A row may also expect 0, so the table can list accepted alphabets next to refused ones.
        // The object must be null exactly when a refusal is expected.
        const int expected = static_cast<int>(toU32(f[6]));
        EXPECT_EQ(create(f, &object), expected);
        EXPECT_EQ(object == nullptr, expected != 0);
        if (expected != 0) {
            // The first recorded status has to be the one the call returned, so the error record
            // and the return value tell the same story. The emptiness check is fatal because
            // front() on an empty vector is undefined.
            const std::vector<ZkU32> statuses = tc_.lastStatuses();
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.front(), static_cast<ZkU32>(expected));
        }
    }
}

TEST_F(AlphabetFormat, ImplementationsRefuseOtherSelectorsAndNoInfo) {
    ZkFPEObject *object = nullptr;
    // An object made without an implementation gives the two implementation functions something to
    // be called on directly. That is how they can be handed a selector other than the one creation
    // uses.
    ASSERT_EQ(ZkCreateFPEObject(ctx(), nullptr, nullptr, &object), 0);
    objects_.push_back(object);
    ZkFPESpecifiedCharactersInfo chars{"ab", nullptr, 1, 0, 0, nullptr};
    ZkFPESpecifiedInputOutputInfo io{"0-9", nullptr, "0-9A-Z", 1, 0, 0, nullptr};
    // The object and the info are both well formed, so the selector is the only thing left to
    // refuse.
    EXPECT_EQ(ZkFPEImplSpecifiedCharacters(&object, &chars, ZK_SEL_FPE_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFPEImplSpecifiedInputOutput(&object, &io, ZK_SEL_FPE_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    // Starts as null and must still be null after each refusal, which shows that no half-built
    // object is handed out.
    ZkFPEObject *none = nullptr;
    EXPECT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplSpecifiedCharacters, nullptr, &none),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplSpecifiedInputOutput, nullptr, &none),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(none, nullptr);
}

TEST_F(AlphabetFormat, VariableLengthWithoutMultiplePrecisionContextIsRefused) {
    // This only unregisters the context that SetUp installed. mp_ itself stays alive, so the last
    // creation can pass it through the info, and TearDown still destroys it.
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr), 0);
    ZkFPEObject *object = nullptr;
    ZkFPESpecifiedCharactersInfo info{"ab", nullptr, 2, 2, 4, nullptr};
    EXPECT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplSpecifiedCharacters, &info, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // The fixed-length mode needs none; the info's context serves too.
    info = {"ab", nullptr, 1, 0, 0, nullptr};
    EXPECT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplSpecifiedCharacters, &info, &object), 0);
    // Recorded at once, because these objects bypass create() and the next creation overwrites the
    // pointer.
    objects_.push_back(object);
    info = {"ab", nullptr, 2, 2, 4, mp_};
    EXPECT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplSpecifiedCharacters, &info, &object), 0);
    objects_.push_back(object);
}

// ---------------------------------------------------------------------------
// Distill, and Reformat of what Distill kept.

TEST_F(AlphabetFormat, DistillCases) {
    const std::string file = "fpe/format_alphabet_distill.txt";
    for (const DataLine &line : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, line));
        std::vector<std::string> f = line.fields;
        // Fields 6 and 7 are passed on as the two numbers of the Distill call; 8 is the text, 9
        // the expected status and 10 the characters to be kept. The alphabets go to create() as
        // written, without textOf.
        ASSERT_EQ(f.size(), 11u);
        ZkFPEObject *object = nullptr;
        ASSERT_EQ(create(f, &object), 0);
        const std::string text = textOf(f[8]);
        unsigned char *kept = nullptr;
        ZkU32 count = 0, capacity = 0;
        const int expected = static_cast<int>(toU32(f[9]));
        ASSERT_EQ(object->Distill(ctx(), object, toU32(f[6]), toU32(f[7]), bytesOf(text),
                                  static_cast<ZkU32>(text.size()), &kept, &count, &capacity),
                  expected);
        // A refused text must not hand out a buffer. There is then nothing to free and nothing to
        // reformat, so the row ends here.
        if (expected != 0) {
            EXPECT_EQ(kept, nullptr);
            continue;
        }
        const std::string want = textOf(f[10]);
        // Compared by count, since nothing here relies on the kept characters being terminated.
        // The capacity may exceed the count but must not be below it.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(kept), count), want);
        EXPECT_GE(capacity, count);
        // Reformat puts the characters back where they were.
        std::vector<unsigned char> out(text.size() + 1);
        ZkU32 outLength = 0;
        // The call gets the kept characters but not the text, so the other characters and all
        // positions have to come from what Distill left behind. It must therefore run on the same
        // object, before another Distill. With unchanged characters the result is the original
        // text.
        EXPECT_EQ(object->Reformat(ctx(), object, 1, 0, kept, count, out.data(), static_cast<ZkU32>(out.size()),
                                   &outLength),
                  0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data()), outLength), text);
        // ZkFree takes the address of a void pointer, and the address of an unsigned char pointer
        // does not convert to that, hence the copy.
        void *block = kept;
        ZkFree(ctx(), &block);
    }
}

// At most 39455 protected characters per value (one fewer than letters and
// numbers); texts of at most 65535 bytes.
TEST_F(AlphabetFormat, KeptCharacterAndTextLengthLimits) {
    struct Format {
        ZkFPEObject *object;
        char kept;
    };
    // One object per format serves all cases, so each case also shows that an earlier refusal does
    // not disturb the next Distill. Each kept character belongs to its format's input alphabet,
    // and the '.' used as filler to neither.
    const std::vector<Format> formats{{chars("0-9A-F"), 'A'}, {io("0-9", "0-9A-Z"), '7'}};
    struct Case {
        std::uint32_t keptCount;
        std::uint32_t otherCount;
        int status;
    };
    // Each limit is tried at its value and one above. 39455 + 26080 = 65535 reaches both limits at
    // once and is still accepted, while 1 + 65535 = 65536 breaks only the text limit.
    const std::vector<Case> cases{{39455, 0, 0}, {39456, 0, ZK_ERROR_INVALID_INPUT_LENGTH},
                                  {39455, 26080, 0}, {1, 65534, 0},
                                  {1, 65535, ZK_ERROR_INVALID_INPUT_LENGTH}};
    for (const Format &format : formats)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.keptCount) + " kept, " + std::to_string(c.otherCount) + " other");
            const std::string text = std::string(c.otherCount, '.') + std::string(c.keptCount, format.kept);
            unsigned char *kept = nullptr;
            ZkU32 count = 0, capacity = 0;
            EXPECT_EQ(format.object->Distill(ctx(), format.object, 1, 0, bytesOf(text),
                                             static_cast<ZkU32>(text.size()), &kept, &count, &capacity),
                      c.status);
            if (c.status == 0) {
                EXPECT_EQ(count, c.keptCount);
            }
            void *block = kept;
            ZkFree(ctx(), &block);
        }
}

// ---------------------------------------------------------------------------
// Variable length: string <-> index.

std::string numberString(ZkLibCtx *ctx, ZkFPEObject *object, const std::string &text, int *status) {
    // The cast holds only for objects of the two alphabet formats, whose format context has this
    // type. Passing another kind of FPE object would read unrelated memory.
    auto *spec = static_cast<CorxFPESpecASCIICtx *>(object->formatCtx);
    char *decimal = nullptr;
    *status = CorxGetNumberStringAlloc(ctx, object, spec, nullptr, nullptr, bytesOf(text),
                                       static_cast<std::uint32_t>(text.size()), &decimal);
    // The text is copied before the library's buffer is freed. A null result becomes an empty
    // string, so callers tell failure from the status and not from the text.
    std::string result = decimal != nullptr ? decimal : "";
    void *block = decimal;
    ZkFree(ctx, &block);
    return result;
}

// The inverse of numberString: a decimal index goes in and the string at that place comes out. It
// follows the same rules for the cast, the copy and the empty result on failure.
std::string charString(ZkLibCtx *ctx, ZkFPEObject *object, const std::string &decimal, int *status) {
    auto *spec = static_cast<CorxFPESpecASCIICtx *>(object->formatCtx);
    char *string = nullptr;
    *status = CorxGetCharStringAlloc(ctx, object, spec, nullptr, decimal.c_str(), 0, &string);
    std::string result = string != nullptr ? string : "";
    void *block = string;
    ZkFree(ctx, &block);
    return result;
}

TEST_F(AlphabetFormat, VariableIndexKnownAnswers) {
    const std::string file = "fpe/format_alphabet_index.txt";
    for (const DataLine &line : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, line));
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 5u);
        // The row gives alphabet, min, max, string and index. One object is used in both
        // directions, so a known answer pins the encoding itself and not merely that the two
        // conversions undo each other.
        ZkFPEObject *object = chars(f[0], 2, toU32(f[1]), toU32(f[2]));
        ASSERT_NE(object, nullptr);
        int status = -1;
        EXPECT_EQ(numberString(ctx(), object, f[3], &status), f[4]);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(charString(ctx(), object, f[4], &status), f[3]);
        EXPECT_EQ(status, 0);
    }
}

// An independent model: every string of lengths min..max, enumerated
// shortest first and in byte order within a length, has its place in that
// enumeration as its index, and no index from the count on has a string.
TEST_F(AlphabetFormat, VariableIndexIsTheEnumerationOrder) {
    struct Case {
        std::string alphabet;
        std::string characters; // the alphabet written out
        std::uint32_t min, max;
    };
    // "ba" checks that the written order has no effect on the index. "x-z--" is the range x to z
    // followed by a hyphen written as "--", four characters that sort as "-xyz".
    const std::vector<Case> cases{{"ab", "ab", 2, 4}, {"ba", "ab", 2, 4}, {"0-2", "012", 2, 4},
                                  {"x-z--", "xyz-", 2, 3}, {"0-9", "0123456789", 2, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alphabet);
        ZkFPEObject *object = chars(c.alphabet, 2, c.min, c.max);
        ASSERT_NE(object, nullptr);
        const std::string symbols = sortedSet(c.characters);
        // Runs on across the lengths and is not reset. For ab at lengths 2 to 4, the 4 strings of
        // length 2 take 0 to 3, the 8 of length 3 take 4 to 11 and the 16 of length 4 take 12 to
        // 27, so "aaa" is 4.
        std::uint64_t index = 0;
        for (std::uint32_t length = c.min; length <= c.max; ++length) {
            std::vector<std::size_t> digit(length, 0);
            // The increment in the loop header also runs after the last string of a length. The
            // next length therefore starts at the right index, and after all lengths the index
            // equals the number of strings.
            for (bool more = true; more; ++index) {
                std::string s;
                for (std::size_t d : digit)
                    s += symbols[d];
                int status = -1;
                ASSERT_EQ(numberString(ctx(), object, s, &status), std::to_string(index)) << s;
                ASSERT_EQ(charString(ctx(), object, std::to_string(index), &status), s);
                // Odometer in base L, last position fastest.
                more = false;
                // A position that can still advance ends the carry; one that overflows goes back
                // to 0 and passes the carry to its left. With two symbols, {0,1} becomes {1,0}.
                // When every position overflows, more stays false and this length is finished.
                for (std::size_t p = length; p-- > 0;) {
                    if (++digit[p] < symbols.size()) {
                        more = true;
                        break;
                    }
                    digit[p] = 0;
                }
            }
        }
        int status = 0;
        charString(ctx(), object, std::to_string(index), &status);
        EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT) << "index " << index << " is the count of strings";
        // A second index well past the end, 199 for the 28 strings of ab, so that the check is not
        // tied to the first invalid value alone.
        charString(ctx(), object, std::to_string(index * 7 + 3), &status);
        EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT);
    }
}

TEST_F(AlphabetFormat, VariableIndexRefusals) {
    ZkFPEObject *object = chars("ab", 2, 2, 4);
    ASSERT_NE(object, nullptr);
    struct Case {
        const char *text;
        int status;
    };
    // The first two texts have valid characters but one too few or one too many. The last two have
    // an allowed length, so the alphabet is what refuses them; "AB" shows that upper and lower
    // case are distinct.
    for (const Case &c : {Case{"a", ZK_ERROR_INVALID_INPUT_LENGTH}, Case{"ababa", ZK_ERROR_INVALID_INPUT_LENGTH},
                          Case{"abc", ZK_ERROR_INVALID_INPUT}, Case{"AB", ZK_ERROR_INVALID_INPUT}}) {
        SCOPED_TRACE(c.text);
        int status = 0;
        numberString(ctx(), object, c.text, &status);
        EXPECT_EQ(status, c.status);
    }
    // 28 is the first index past the last string, and the next value lies far beyond it. The
    // others are not plain decimal numbers: empty, with a trailing letter, and with a sign.
    for (const char *decimal : {"28", "1000000000000", "", "1a", "-1"}) {
        SCOPED_TRACE(decimal);
        int status = 0;
        charString(ctx(), object, decimal, &status);
        EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT);
    }
}

// The inner object protects indices 0 .. B - 1: its largest value is the
// last string's index (bbbb, 27, of the 28 strings of ab at lengths 2..4),
// not the count of strings, which has no string.
TEST_F(AlphabetFormat, InnerObjectDomainIsTheStrings) {
    ZkFPEObject *object = chars("ab", 2, 2, 4);
    ASSERT_NE(object, nullptr);
    auto *spec = static_cast<CorxFPESpecASCIICtx *>(object->formatCtx);
    ASSERT_NE(spec->inner, nullptr);
    // Lengths 2, 3 and 4 go with two offsets, one fewer than the number of lengths.
    EXPECT_EQ(spec->offsetCount, 2u);
    const auto *numbers = static_cast<const CorxFPENumbersCtx *>(spec->inner->formatCtx);
    ASSERT_NE(numbers, nullptr);
    const ZkMpIntOps *ops = nullptr;
    ASSERT_EQ(ZkGetMpIntOps(mp_, &ops), 0);
    // Both start at values that differ from the expected ones, so a conversion that wrote nothing
    // would fail the comparisons below.
    ZkU32 minimum = 1, maximum = 0;
    EXPECT_EQ(ops->MpIntToUInt32(numbers->minimum, &minimum, 0), 0);
    EXPECT_EQ(ops->MpIntToUInt32(numbers->maximum, &maximum, 0), 0);
    EXPECT_EQ(minimum, 0u);
    EXPECT_EQ(maximum, 27u);
}

// ---------------------------------------------------------------------------
// Protection through the FPE object.
//
// Format preservation is judged by the independent checker of
// support/fpe_format_checker.h, written from the formats' contract alone.

class AlphabetProtection : public AlphabetFormat {
protected:
    void roundTrips(const std::string &alphabet, const std::string &characters, std::uint32_t algorithm,
                    std::uint32_t minCount, std::mt19937 &rng, std::uint32_t spread = 30);

    // Builds two objects from the same row and initialises them under the same algorithm and key,
    // one for each direction. The fixture destroys both.
    Pair pair(const std::vector<std::string> &row, std::uint32_t algorithm) {
        Pair p{nullptr, nullptr};
        EXPECT_EQ(create(row, &p.enc), 0);
        EXPECT_EQ(create(row, &p.dec), 0);
        // Both pointers are cleared when either creation fails, so callers need to test only one
        // of them before using the pair.
        if (p.enc == nullptr || p.dec == nullptr)
            return Pair{nullptr, nullptr};
        EXPECT_EQ(ZkFPEncryptInitKey(p.enc, algorithm, key(), 0, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(ZkFPDecryptInitKey(p.dec, algorithm, key(), 0, nullptr, nullptr, nullptr, 0), 0);
        return p;
    }

    // Random text: count characters of the alphabet with others between.
    std::string randomText(std::mt19937 &rng, const std::string &alphabet, const std::string &others,
                           std::uint32_t count) {
        std::string text;
        // The alphabet must not be empty: size() - 1 would wrap around to a huge upper bound.
        std::uniform_int_distribution<std::size_t> pickA(0, alphabet.size() - 1);
        // Without other characters the bound is 0 and the probability below is 0, so others is not
        // indexed when it is empty.
        std::uniform_int_distribution<std::size_t> pickO(0, others.empty() ? 0 : others.size() - 1);
        std::bernoulli_distribution other(others.empty() ? 0.0 : 0.25);
        // Only alphabet characters lower the count, so the text holds exactly that many and grows
        // by the others mixed in. The loop ends right after an alphabet character, so a non-empty
        // text does not end in a separator.
        while (count > 0) {
            if (other(rng)) {
                text += others[pickO(rng)];
            } else {
                text += alphabet[pickA(rng)];
                --count;
            }
        }
        return text;
    }
};

TEST_F(AlphabetProtection, FixedLengthRoundTrips) {
    struct Case {
        std::string alphabet;   // as given to the format
        std::string characters; // written out
        std::uint32_t algorithm;
        std::uint32_t minCount;
    };
    const std::string digits = "0123456789", upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                      lower = "abcdefghijklmnopqrstuvwxyz";
    // The minimum counts keep the smallest domain above one million values: 16^6 and 64^4 are both
    // 16,777,216, 26^6 is 308,915,776 and 2^20 is 1,048,576.
    const std::vector<Case> cases{
        {"0-9A-F", digits + "ABCDEF", ZK_FPE_ALG_FFX, 6},
        {"a-z", lower, ZK_FPE_ALG_FFX, 6},
        {"0-9A-Za-z--_", digits + upper + lower + "-_", ZK_FPE_ALG_FFX, 4},
        {"ab", "ab", ZK_FPE_ALG_FFX, 20},
    };
    // The fixed seed makes a failing text come up again on the next run. All cases draw from this
    // one generator, so adding or changing a case alters the texts of those after it.
    std::mt19937 rng(20261214);
    for (const Case &c : cases)
        roundTrips(c.alphabet, c.characters, c.algorithm, c.minCount, rng);
}

// FPE choose picks its member cipher by the domain: prefix, LRFC and the
// long-string cipher between them cover 3 to 63 hexadecimal digits.
TEST_F(AlphabetProtection, FixedLengthRoundTripsUnderFpeChoose) {
    std::mt19937 rng(31);
    // The spread of 60 carries the count from 3 up to 63. The smallest domain drawn is 16^3 = 4096
    // values.
    roundTrips("0-9A-F", "0123456789ABCDEF", ZK_FPE_ALG_FPE_CHOOSE, 3, rng, 60);
}

// The body of the fixed-length round trips: random texts of minCount to
// minCount + spread alphabet characters among all other printable ones.
void AlphabetProtection::roundTrips(const std::string &alphabet, const std::string &characters,
                                    std::uint32_t algorithm, std::uint32_t minCount, std::mt19937 &rng,
                                    std::uint32_t spread) {
    SCOPED_TRACE(alphabet + " under algorithm " + std::to_string(algorithm));
    const Pair p = pair({"chars", "1", "0", "0", alphabet, "-"}, algorithm);
    ASSERT_NE(p.enc, nullptr);
    std::string others;
    // Searches the written-out characters and not the alphabet, in which the hyphen of "0-9A-F" is
    // only notation. For that alphabet the hyphen thus counts as an other character, one of 79 out
    // of the 95 printable ones.
    for (char ch = ' '; ch <= '~'; ++ch)
        if (characters.find(ch) == std::string::npos)
            others += ch;
    std::uniform_int_distribution<std::uint32_t> count(minCount, minCount + spread);
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t n = count(rng);
        const std::string clear = randomText(rng, characters, others, n);
        SCOPED_TRACE(clear);
        std::string protectedText, back;
        ASSERT_EQ(run(p.enc, true, clear, &protectedText), 0);
        // The checker returns a description of what is wrong, so an empty string means the format
        // was kept. The round trip alone would not show a misplaced separator, because decryption
        // could undo it.
        EXPECT_EQ(checkFpeFormat(FpeFormatDesc::specifiedCharacters(alphabet), clear, protectedText), "");
        ASSERT_EQ(run(p.dec, false, protectedText, &back), 0);
        EXPECT_EQ(back, clear);
        // Another tweak comes back as well, and in a domain of 2^32 values
        // or more it gives another protected text.
        std::string other;
        ASSERT_EQ(run(p.enc, true, clear, &other, "another tweak"), 0);
        // In a small domain two tweaks may give the same text by chance, so the difference is
        // required only from 2^32 values on. That is 8 characters for hexadecimal, 6 for the
        // 64-character alphabet and 32 for "ab".
        if (std::pow(static_cast<double>(characters.size()), n) >= 4294967296.0) {
            EXPECT_NE(other, protectedText);
        }
        ASSERT_EQ(run(p.dec, false, other, &back, "another tweak"), 0);
        EXPECT_EQ(back, clear);
    }
}

// With one alphabet of r characters and no tweak, the FFX cipher (id 30)
// over a specified-characters object is FF1 of NIST SP 800-38G on the
// characters' ranks: the NIST samples and the independent model's cases
// with an empty tweak and a radix of at most 94, written in the printable
// characters from '!' on.
TEST_F(AlphabetProtection, FfxOverTheAlphabetIsFf1) {
    const std::string file = "fpe/ff1_vectors.txt";
    int used = 0;
    for (const DataLine &line : casesOf(file)) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 5u);
        const std::uint32_t radix = toU32(f[1]);
        // The printable characters from '!' (33) to '~' (126) number 94, which bounds the radix
        // that can be written this way. Rows with a tweak are left out as well.
        if (f[2] != "-" || radix > 94)
            continue;
        SCOPED_TRACE(caseWhere(file, line));
        ++used;
        // The alphabet in range notation, the hyphen written "--".
        std::string alphabet;
        // Character codes rise with k, so the rank of each character in the sorted alphabet equals
        // its numeral. The hyphen is numeral 12, since 33 + 12 = 45, and appears from radix 13 on.
        for (std::uint32_t k = 0; k < radix; ++k) {
            const char ch = static_cast<char>('!' + k);
            alphabet += ch == '-' ? std::string("--") : std::string(1, ch);
        }
        // Turns a comma-separated list of numerals into text by the same mapping: "0,1,33" becomes
        // '!', '"' and 'B'.
        const auto textOfNumerals = [](const std::string &numerals) {
            std::string text;
            std::stringstream in(numerals);
            std::string one;
            while (std::getline(in, one, ','))
                text += static_cast<char>('!' + std::stoul(one));
            return text;
        };
        const std::string clear = textOfNumerals(f[3]);
        const std::string expected = textOfNumerals(f[4]);

        // Each vector brings its own key, so the shared key() cannot be used here.
        ZkKeyObject *rowKey = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &rowKey), 0);
        std::vector<unsigned char> bytes = qbr::test::fromHex(f[0]);
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        ASSERT_EQ(ZkSetKeyParam(rowKey, ZkKeyParamAES, &item), 0);
        ZkFPEObject *enc = nullptr, *dec = nullptr;
        ASSERT_EQ(create({"chars", "1", "0", "0", alphabet, "-"}, &enc), 0);
        ASSERT_EQ(create({"chars", "1", "0", "0", alphabet, "-"}, &dec), 0);
        EXPECT_EQ(ZkFPEncryptInitKey(enc, ZK_FPE_ALG_FFX, rowKey, 0, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(ZkFPDecryptInitKey(dec, ZK_FPE_ALG_FFX, rowKey, 0, nullptr, nullptr, nullptr, 0), 0);
        // The key object is gone before the first value is processed, so the test also depends on
        // both FPE objects keeping what they need from the InitKey calls.
        ZkDestroyKeyObject(&rowKey);
        std::string protectedText, back;
        // The empty tweak has to be passed explicitly, because run() otherwise supplies one and
        // the result would no longer match the vector.
        ASSERT_EQ(run(enc, true, clear, &protectedText, ""), 0);
        EXPECT_EQ(protectedText, expected);
        // Decrypts the vector's text and not the one just produced, so decryption is checked
        // against the published value on its own, even if encryption went wrong.
        ASSERT_EQ(run(dec, false, expected, &back, ""), 0);
        EXPECT_EQ(back, clear);
    }
    // Without this check the test would pass having compared nothing, should the filter above skip
    // every row.
    EXPECT_GE(used, 3) << "the NIST samples with an empty tweak must be among the cases";
}

// The alphabet's written order plays no part: the same ranges, so the same
// protected text.
TEST_F(AlphabetProtection, WrittenOrderDoesNotChangeProtection) {
    const Pair sorted = pair({"chars", "1", "0", "0", "0-9A-F", "-"}, ZK_FPE_ALG_FFX);
    const Pair reversed = pair({"chars", "1", "0", "0", "FEDCBA9876543210", "-"}, ZK_FPE_ALG_FFX);
    ASSERT_NE(sorted.enc, nullptr);
    ASSERT_NE(reversed.enc, nullptr);
    // The texts mix in characters outside the alphabet: hyphens in the first, and in the second
    // the lower-case "dead", which leaves only BEEF00 to protect. The last repeats the highest
    // character.
    for (const std::string clear : {"0123-4567-89AB-CDEF", "deadBEEF00", "FFFFFFFFFFFF"}) {
        std::string a, b;
        ASSERT_EQ(run(sorted.enc, true, clear, &a), 0);
        ASSERT_EQ(run(reversed.enc, true, clear, &b), 0);
        EXPECT_EQ(a, b) << clear;
    }
}

TEST_F(AlphabetProtection, InputOutputRoundTrips) {
    struct Case {
        std::string input, output;       // as given to the format
        std::string inChars, outChars;   // written out
    };
    // The first two input alphabets are part of their output alphabet, which leaves 26 and 5
    // output-only characters. In the third the two alphabets share nothing, though both have ten
    // characters.
    const std::vector<Case> cases{
        {"0-9", "0-9A-Z", "0123456789", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"a-c", "a-eX-Z", "abc", "abcdeXYZ"},
        {"0-9", "A-J", "0123456789", "ABCDEFGHIJ"},
    };
    std::mt19937 rng(1214);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        const Pair p = pair({"io", "1", "0", "0", c.input, c.output}, ZK_FPE_ALG_FFX);
        ASSERT_NE(p.enc, nullptr);
        // Separators that are in neither alphabet.
        std::uniform_int_distribution<std::uint32_t> count(8, 30);
        for (int i = 0; i < 40; ++i) {
            const std::string clear = randomText(rng, c.inChars, " -/.", count(rng));
            SCOPED_TRACE(clear);
            std::string protectedText, back;
            ASSERT_EQ(run(p.enc, true, clear, &protectedText), 0);
            EXPECT_EQ(checkFpeFormat(FpeFormatDesc::specifiedInputOutput(c.input, c.output), clear, protectedText),
                      "");
            ASSERT_EQ(run(p.dec, false, protectedText, &back), 0);
            EXPECT_EQ(back, clear);
        }
    }
}

// Clear text cannot pass for protected text: without a character of the
// extra group at its end its decryption fails, and a text that already
// holds an output-only character is not protected again.
TEST_F(AlphabetProtection, InputOutputTellsClearFromProtected) {
    const Pair p = pair({"io", "1", "0", "0", "0-9", "0-9A-Z"}, ZK_FPE_ALG_FFX);
    ASSERT_NE(p.enc, nullptr);
    std::string out;
    for (const std::string clear : {"1234567890", "0000-0000", "4111111111111111"}) {
        SCOPED_TRACE(clear);
        // Only a failure is required, not a particular status, whereas the repeated protection
        // below must be refused with one exact status.
        EXPECT_NE(run(p.dec, false, clear, &out), 0);
        std::string protectedText;
        ASSERT_EQ(run(p.enc, true, clear, &protectedText), 0);
        EXPECT_EQ(run(p.enc, true, protectedText, &out), ZK_ERROR_INVALID_INPUT);
        // Protected text whose last letter is moved to the front is no
        // longer protected text.
        std::string moved = protectedText;
        // Moves the last character to the front, so "12A" becomes "A12": the same characters, but
        // with a different one at the end.
        std::rotate(moved.begin(), moved.end() - 1, moved.end());
        // If the new last character is again a letter, the text may still look protected, and
        // nothing is claimed about it. Only a digit at the end makes the refusal certain.
        if (moved.back() >= '0' && moved.back() <= '9') {
            EXPECT_NE(run(p.dec, false, moved, &out), 0) << moved;
        }
    }
}

// Variable length: every string of the allowed lengths is protected into a
// string of the allowed lengths, the protection is a permutation of them
// and decryption undoes it.  Exhaustive for small alphabets.
TEST_F(AlphabetProtection, VariableLengthProtectsEveryString) {
    struct Case {
        std::string alphabet;
        std::string characters; // written out
        std::uint32_t min, max;
        std::uint32_t algorithm;
        bool allBits; // the prefix cipher below 8 bits needs the context flag
    };
    const std::vector<Case> cases{
        {"ab", "ab", 2, 4, ZK_FPE_ALG_PREFIX, true},     // 28 strings
        {"abc", "abc", 2, 4, ZK_FPE_ALG_FFX, false},     // 117 strings, FFX over numbers
        {"0-2", "012", 3, 5, ZK_FPE_ALG_PREFIX, false},  // 351 strings, 9 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alphabet + " " + std::to_string(c.min) + ".." + std::to_string(c.max));
        if (c.allBits) {
            // The flag is passed as a pointer value, not as a pointer to a flag. It is set on the
            // fixture's context and not cleared in the loop, so the cases after this one run with
            // it as well.
            ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamFPEAllBitsizes, reinterpret_cast<void *>(1)), 0);
        }
        const Pair p = pair({"chars", "2", std::to_string(c.min), std::to_string(c.max), c.alphabet, "-"},
                            c.algorithm);
        ASSERT_NE(p.enc, nullptr);
        // Every string, written out by the test.
        const std::string symbols = sortedSet(c.characters);
        std::vector<std::string> all;
        for (std::uint32_t length = c.min; length <= c.max; ++length) {
            std::size_t total = 1;
            for (std::uint32_t i = 0; i < length; ++i)
                total *= symbols.size();
            // Reads n as a number in base L with its last digit in the last position. With the
            // symbols ab and length 3, n = 5 is 101 in base 2 and gives "bab". Counting to
            // L^length yields each string once.
            for (std::size_t n = 0; n < total; ++n) {
                std::string s(length, ' ');
                std::size_t v = n;
                for (std::uint32_t i = length; i-- > 0; v /= symbols.size())
                    s[i] = symbols[v % symbols.size()];
                all.push_back(s);
            }
        }
        std::set<std::string> valid(all.begin(), all.end());
        std::set<std::string> images;
        for (const std::string &clear : all) {
            SCOPED_TRACE(clear);
            std::string protectedText, back;
            ASSERT_EQ(run(p.enc, true, clear, &protectedText), 0);
            EXPECT_EQ(checkFpeFormat(FpeFormatDesc::specifiedCharacters(c.alphabet, 2, c.min, c.max), clear,
                                     protectedText),
                      "");
            EXPECT_EQ(valid.count(protectedText), 1u) << protectedText;
            images.insert(protectedText);
            ASSERT_EQ(run(p.dec, false, protectedText, &back), 0);
            EXPECT_EQ(back, clear);
        }
        // Every image was found among the valid strings above, so as many distinct images as
        // strings means that no two strings share one and none is left out.
        EXPECT_EQ(images.size(), all.size()) << "the protection must be a permutation of the strings";
        // Strings outside the lengths or the alphabet are refused.
        std::string out;
        // One character over the maximum and, as every minimum here is at least 2, a single
        // character under it. The last text has an allowed length but uses '#', which is in none
        // of the alphabets, so the status changes from length to input.
        EXPECT_EQ(run(p.enc, true, std::string(c.max + 1, symbols[0]), &out), ZK_ERROR_INVALID_INPUT_LENGTH);
        EXPECT_EQ(run(p.enc, true, std::string(1, symbols[0]), &out), ZK_ERROR_INVALID_INPUT_LENGTH);
        EXPECT_EQ(run(p.enc, true, std::string(c.min, '#'), &out), ZK_ERROR_INVALID_INPUT);
    }
}

TEST_F(AlphabetProtection, VariableLengthRandomRoundTrips) {
    const std::string characters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // With 36 characters and up to 30 of them, the domain is about 2^155 strings, so the indices
    // need multiple-precision numbers throughout, unlike the small domains enumerated above.
    const Pair p = pair({"chars", "2", "4", "30", "0-9A-Z", "-"}, ZK_FPE_ALG_FFX);
    ASSERT_NE(p.enc, nullptr);
    std::mt19937 rng(77);
    std::uniform_int_distribution<std::uint32_t> length(4, 30);
    for (int i = 0; i < 60; ++i) {
        // No separators are mixed in, because the variable-length mode refuses characters outside
        // its alphabet instead of carrying them through.
        const std::string clear = randomText(rng, characters, "", length(rng));
        SCOPED_TRACE(clear);
        std::string protectedText, back;
        ASSERT_EQ(run(p.enc, true, clear, &protectedText), 0);
        EXPECT_EQ(checkFpeFormat(FpeFormatDesc::specifiedCharacters("0-9A-Z", 2, 4, 30), clear, protectedText), "");
        ASSERT_EQ(run(p.dec, false, protectedText, &back), 0);
        EXPECT_EQ(back, clear);
    }
}

// ---------------------------------------------------------------------------
// Allocation failures: every allocation of a creation fails in turn; each
// failure is reported (no object is handed out) and leaves nothing behind.

TEST(AlphabetFormatMemory, EveryAllocationFailureOfACreationIsCleanedUp) {
    using qbr::test::countingMemory;
    // The counters are shared by the whole process, so they are cleared before the context makes
    // its first allocation. The final check for zero live blocks depends on this.
    countingMemory().reset();
    {
        // No error context: the thread's error record would keep blocks of
        // its own.
        TestContext tc(false, qbr::test::countingMemoryImpl);
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamMpCtx, mp), 0);

        // The two info types differ, so each is held as a void pointer next to the implementation
        // that knows how to read it. The three infos are locals that must outlive the loop.
        struct Case {
            ZkFPEImpl impl;
            void *info;
            const char *name;
        };
        ZkFPESpecifiedCharactersInfo fixed{"0-9A-F", nullptr, 1, 0, 0, nullptr};
        ZkFPESpecifiedCharactersInfo variable{"a-c", nullptr, 2, 2, 6, nullptr};
        ZkFPESpecifiedInputOutputInfo io{"0-9", nullptr, "0-9A-Z", 1, 0, 0, nullptr};
        for (const Case &c : {Case{ZkFPEImplSpecifiedCharacters, &fixed, "fixed"},
                              Case{ZkFPEImplSpecifiedCharacters, &variable, "variable"},
                              Case{ZkFPEImplSpecifiedInputOutput, &io, "input/output"}}) {
            SCOPED_TRACE(c.name);
            // A first creation fills the pools the later ones reuse.
            ZkFPEObject *object = nullptr;
            ASSERT_EQ(ZkCreateFPEObject(tc.ctx(), c.impl, c.info, &object), 0);
            ASSERT_EQ(ZkDestroyFPEObject(&object), 0);
            // Taken after the warm-up creation was destroyed, so blocks the context keeps for
            // reuse are part of the baseline and do not count as leaks.
            const long baseline = countingMemory().live.load();
            bool created = false;
            // Each round fails one allocation later than the round before, until n exceeds what a
            // creation allocates and it succeeds. The bound of 400 only stops a creation that
            // would keep failing.
            for (long n = 1; n < 400 && !created; ++n) {
                SCOPED_TRACE("allocation " + std::to_string(n));
                // The call counter keeps running across rounds, so the failure point is set
                // relative to its present value: after 120 calls and with n = 3, it is 123.
                countingMemory().failAt = countingMemory().mallocCalls.load() + n;
                const int status = ZkCreateFPEObject(tc.ctx(), c.impl, c.info, &object);
                // Switched off before anything else runs, so that the destruction and the test's
                // own calls cannot hit a failure point that the creation did not reach.
                countingMemory().failAt = -1;
                if (status == 0) {
                    created = true;
                    ASSERT_NE(object, nullptr);
                    ASSERT_EQ(ZkDestroyFPEObject(&object), 0);
                } else {
                    EXPECT_EQ(status, ZK_ERROR_MEMORY);
                    EXPECT_EQ(object, nullptr);
                }
                // Holds for both outcomes: after a failure the creation must have freed its
                // partial work, and after the success the object has just been destroyed.
                EXPECT_EQ(countingMemory().live.load(), baseline);
            }
            // Shows that the loop ended because a creation got through, so its allocation points
            // were all tried, and not because the bound ran out.
            EXPECT_TRUE(created);
        }
        // Must come before the end of the block, where tc is destroyed together with the context
        // that mp was created from.
        ZkDestroyMpIntCtx(&mp);
    }
    // Checked outside the block, once the context and its pools are gone, so here the count has to
    // be zero and not merely back at a baseline.
    EXPECT_EQ(countingMemory().live.load(), 0);
}

} // namespace
