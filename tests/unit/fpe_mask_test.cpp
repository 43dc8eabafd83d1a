// Tests of the mask formats and of ZkBuildFPEMask.
//
// A mask format overwrites characters of a decrypted value; the cases
// (tests/data/fpe/mask_apply.txt) run through the mask step alone and, where
// the value is long enough for the cipher, through a whole protect and
// access.  ZkBuildFPEMask answers which positions a format protects
// (tests/data/fpe/mask_build.txt).  Then the parameter's copies, the
// 22 protocol and the error paths; a byte-keeping format of this file feeds
// the UTF-8 checks with characters letters-and-numbers never keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "qbr-core/ibe/api/fpeobj.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fpe_cases.h"
#include "support/test_context.h"

namespace fpe_mask_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::bytesOf;
using qbr::test::caseWhere;
using qbr::test::casesOf;
using qbr::test::DataLine;
using qbr::test::TestContext;
using qbr::test::textOf;

// Each row holds six fields: the format, the mask kind, the mask character, the arguments, the
// clear text and the expected masked text. maskOf reads the middle three, starting at field 1.
constexpr char kApplyFile[] = "fpe/mask_apply.txt";
// Each row holds five fields: the format name, the minimum, the maximum, the text and the expected
// mask. The two bounds are used for "numbers" rows alone.
constexpr char kBuildFile[] = "fpe/mask_build.txt";

// An FPE object released at scope end.
class Fpe {
public:
    Fpe() = default;
    // The destroy call takes the address of the pointer, and it also runs when a test leaves early
    // through a failed ASSERT.
    ~Fpe() { ZkDestroyFPEObject(&object_); }
    // Copying is forbidden because two wrappers holding one pointer would both destroy the same
    // object.
    Fpe(const Fpe &) = delete;
    Fpe &operator=(const Fpe &) = delete;
    // Hands the slot to ZkCreateFPEObject, which fills it. Use it once per wrapper, as a second
    // create would overwrite the pointer to the first object.
    ZkFPEObject **out() { return &object_; }
    ZkFPEObject *get() const { return object_; }

private:
    ZkFPEObject *object_ = nullptr;
};

// Owns a key object in the same way as Fpe owns its object. It also lends tests an object of the
// wrong type, cast to ZkFPEObject, for the type checks.
class Key {
public:
    Key() = default;
    ~Key() { ZkDestroyKeyObject(&key_); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    // Creates the key object and then gives it the AES bytes, returning the first status that is
    // not 0. The object is stored in key_ before the bytes are set, so the destructor releases it
    // even if the second step fails. Call it once per Key.
    int loadAES(ZkLibCtx *ctx, std::vector<unsigned char> bytes) {
        if (int status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key_); status != 0)
            return status;
        // The item points into the by-value vector, which lives until this method returns and so
        // outlasts the set call.
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        return ZkSetKeyParam(key_, ZkKeyParamAES, &item);
    }
    ZkKeyObject *get() const { return key_; }

private:
    ZkKeyObject *key_ = nullptr;
};

// A mask record built from a row's kind, character and arguments, with the
// storage its position list points into.
struct MaskRow {
    // For a position list, u.positions points into the vector below. Moving a MaskRow keeps that
    // pointer good because the vector hands over its buffer; a copy would still point at the
    // source's buffer.
    ZkFPEMaskFormat record{};
    // Must live as long as the record is in use; it stays empty for the other kinds.
    std::vector<ZkU32> positions;
};

// Turns a comma-separated field into numbers, so "0,5,99" gives {0, 5, 99}. A lone "-" stands for
// no arguments. Text that is not a number makes std::stoul throw, which fails the test rather than
// passing over a bad row.
std::vector<ZkU32> numberList(const std::string &field) {
    std::vector<ZkU32> values;
    if (field == "-")
        return values;
    std::stringstream in(field);
    std::string item;
    while (std::getline(in, item, ','))
        values.push_back(static_cast<ZkU32>(std::stoul(item)));
    return values;
}

// From the kind field on: kind, mask character, arguments.
MaskRow maskOf(const DataLine &line, std::size_t first) {
    MaskRow row;
    row.record.kind = static_cast<std::uint16_t>(std::stoul(line.fields[first]));
    // at(0) throws on an empty field, so a row must name a mask character even when its kind has
    // no use for one.
    row.record.maskCharacter = static_cast<unsigned char>(line.fields[first + 1].at(0));
    const std::vector<ZkU32> arguments = numberList(line.fields[first + 2]);
    // The kind decides which union member is filled. Any kind other than edges or positions leaves
    // the union zeroed and ignores the arguments.
    if (row.record.kind == ZK_FPE_MASK_EDGES) {
        // at() throws when a row of this kind gives fewer than two numbers, in the order leading,
        // trailing.
        row.record.u.edges.leading = static_cast<std::uint16_t>(arguments.at(0));
        row.record.u.edges.trailing = static_cast<std::uint16_t>(arguments.at(1));
    } else if (row.record.kind == ZK_FPE_MASK_POSITIONS) {
        // The list moves to storage that leaves with the row; the local arguments vector is gone
        // once the function returns.
        row.positions = arguments;
        // An empty list is passed as a null pointer with a count of 0, which is a different case
        // from the null pointer with a count of 2 that ParameterErrors expects to be refused.
        row.record.u.positions = row.positions.empty() ? nullptr : row.positions.data();
        row.record.positionCount = static_cast<ZkU32>(row.positions.size());
    }
    return row;
}

// Builds a record that leaves the given number of characters clear at each end. For "AB12-CD34",
// edges('x', 2, 0) gives "ABxx-xxxx" and edges('*', 0, 4) gives "****-CD34"; the separator stays
// as it is.
ZkFPEMaskFormat edges(unsigned char character, std::uint16_t leading, std::uint16_t trailing) {
    ZkFPEMaskFormat record{};
    record.maskCharacter = character;
    record.kind = ZK_FPE_MASK_EDGES;
    record.u.edges.leading = leading;
    record.u.edges.trailing = trailing;
    return record;
}

// CorxApplyMaskFormat of text on object, as a string.
int applyMask(ZkFPEObject *object, const std::string &text, std::string *masked) {
    // The output has exactly the size of the input, since masking replaces characters and does not
    // change the length.
    std::string output(text.size(), '\0');
    const int status = CorxApplyMaskFormat(nullptr, object, bytesOf(text), static_cast<std::uint32_t>(text.size()),
                                           reinterpret_cast<unsigned char *>(&output[0]));
    // On failure the caller's string keeps its earlier value, so check the status before reading
    // it.
    if (status == 0)
        *masked = output;
    return status;
}

int buildMask(ZkFPEObject *object, const std::string &text, std::string *mask) {
    // The '?' filler is neither '0' nor '1', so a position that the call counts but does not write
    // shows up in the comparison. The 16 spare bytes keep the size check out of the way;
    // BuildAnswers22WithTheLength tests that on its own.
    std::string output(text.size() + 16, '?');
    ZkU32 length = 0;
    const int status = ZkBuildFPEMask(object, bytesOf(text), static_cast<ZkU32>(text.size()),
                                      reinterpret_cast<unsigned char *>(&output[0]),
                                      static_cast<ZkU32>(output.size()), &length);
    // Cuts the buffer to the length the call reported, so a wrong length also fails the comparison
    // with the expected mask.
    if (status == 0)
        *mask = output.substr(0, length);
    return status;
}

// ---------------------------------------------------------------------------
// A format that keeps every byte except '-' (multi-byte UTF-8 sequences
// included), so that ZkBuildFPEMask meets distilled bytes of any value.

struct KeepCtx {
    // The index in text of each distilled byte. For the bytes c3 a9 2d 41 it is {0, 1, 3}, as 2d
    // is '-' and is left out.
    std::vector<std::uint32_t> positions;
    // The whole input of the last distill, from which keepReformat takes the length and the bytes
    // that were not distilled.
    std::string text;
};

// Copies every byte except '-' to a new block and records where each came from, so that
// keepReformat can put replacements back. A distill must therefore come before a reformat on the
// same object.
int keepDistill(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t, std::uint32_t, const unsigned char *text,
                std::uint32_t length, unsigned char **distilled, std::uint32_t *count, std::uint32_t *capacity) {
    auto *keep = static_cast<KeepCtx *>(object->formatCtx);
    keep->text.assign(reinterpret_cast<const char *>(text), length);
    // The context lives as long as the object, so positions left from an earlier call would shift
    // the output index used below.
    keep->positions.clear();
    void *block = nullptr;
    // One byte more than the text keeps the request above zero even for an empty input. The block
    // is handed to the caller through distilled and is not freed here.
    if (int status = ZkMalloc(ctx, length + 1, 0, &block); status != 0)
        return status;
    auto *out = static_cast<unsigned char *>(block);
    for (std::uint32_t i = 0; i < length; ++i)
        if (text[i] != '-') {
            // The number of positions so far is also the next free output index, so the byte must
            // be stored before its position is added.
            out[keep->positions.size()] = text[i];
            keep->positions.push_back(i);
        }
    *distilled = out;
    *count = static_cast<std::uint32_t>(keep->positions.size());
    *capacity = length + 1;
    return 0;
}

// Rebuilds a text of the original length: first the background, then the distilled bytes at their
// recorded positions. With positions {0, 1, 3}, a fill of '0' and the two distilled bytes "11",
// the result is "1100", because the third position gets no byte and keeps the fill.
int keepReformat(ZkLibCtx *, ZkFPEObject *object, std::uint32_t, unsigned char fill, const unsigned char *distilled,
                 std::uint32_t count, unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength) {
    const auto *keep = static_cast<const KeepCtx *>(object->formatCtx);
    *outputLength = static_cast<std::uint32_t>(keep->text.size());
    // The needed length is stored before this check, so a caller with a null or short buffer still
    // learns it.
    if (output == nullptr || outputSize < keep->text.size())
        return ZK_ERROR_BUFFER_TOO_SMALL;
    // A fill other than 0 replaces every byte, '-' included; a fill of 0 restores the original
    // text as the background.
    for (std::size_t i = 0; i < keep->text.size(); ++i)
        output[i] = fill != 0 ? fill : static_cast<unsigned char>(keep->text[i]);
    // Both bounds matter: count may be smaller than the number of recorded positions, as it is
    // when characters rather than bytes are counted.
    for (std::uint32_t i = 0; i < count && i < keep->positions.size(); ++i)
        output[keep->positions[i]] = distilled[i];
    return 0;
}

// This format derives no tweak of its own and reports success with a null pointer and length 0.
int keepTweak(ZkLibCtx *, ZkFPEObject *, std::uint32_t, const unsigned char *, std::uint32_t, const unsigned char *,
              std::uint32_t, unsigned char **tweak, std::uint32_t *tweakLength) {
    *tweak = nullptr;
    *tweakLength = 0;
    return 0;
}

// Pairs with the new in keepBytesImpl; the context comes from new, so it is released with delete
// and not through the library's memory functions.
int keepCtxDestroy(ZkFPEObject *, void *formatCtx) {
    delete static_cast<KeepCtx *>(formatCtx);
    return 0;
}

// The implementation passed to ZkCreateFPEObject. It installs the three format functions and a
// context on the object that is being created.
int keepBytesImpl(ZkFPEObject **object, void *, ZkU32 selector) {
    // Setting is the one request this format answers; any other selector is refused before the
    // object is touched.
    if (selector != ZK_SEL_FPE_PARAM_SET)
        return ZK_ERROR_INVALID_TYPE;
    ZkFPEObject *self = *object;
    self->Distill = keepDistill;
    self->Reformat = keepReformat;
    self->DeriveTweak = keepTweak;
    // The object holds the context from here on, and formatCtxDestroy must be set with it so that
    // it can be released.
    self->formatCtx = new KeepCtx;
    self->formatCtxDestroy = keepCtxDestroy;
    return 0;
}

// ---------------------------------------------------------------------------

class MaskTest : public ::testing::Test {
protected:
    // The numbers format takes this big-number context in its info. If creation fails, the ASSERT
    // ends SetUp and the test body is skipped.
    void SetUp() override { ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0); }
    // Runs after the test body, whose FPE objects are already destroyed, and before tc_ is
    // destructed, so the context is released while the library context still exists.
    void TearDown() override { ZkDestroyMpIntCtx(&mp_); }

    ZkLibCtx *ctx() const { return tc_.ctx(); }

    // The helpers with ASSERT return void because the macro leaves the function with a plain
    // return.
    void makeLetters(Fpe &fpe) { ASSERT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplLettersNumbers, nullptr, fpe.out()), 0); }

    // "letters", or "numbers/<minimum>/<maximum>".
    void makeFormat(const std::string &field, Fpe &fpe) {
        if (field == "letters") {
            makeLetters(fpe);
            return;
        }
        // For "numbers/0/999" the slashes are at 7 and 9, so the minimum is the one character at 8
        // and the maximum is everything from 10 on.
        const std::size_t first = field.find('/');
        const std::size_t second = field.find('/', first + 1);
        ASSERT_EQ(field.substr(0, first), "numbers");
        // Catches a field without both slashes. For a bare "numbers" the first search gives npos,
        // npos + 1 wraps to 0, and the second search finds nothing either.
        ASSERT_NE(second, std::string::npos);
        const std::string minimum = field.substr(first + 1, second - first - 1);
        const std::string maximum = field.substr(second + 1);
        // The info borrows the characters of the two local strings, so they must stay alive until
        // the create call returns.
        ZkFPENumbersInfo info{minimum.c_str(), maximum.c_str(), mp_};
        ASSERT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplNumbers, &info, fpe.out()), 0);
    }

    // A letters-and-numbers object keyed with the FFX key of these tests.
    void makeKeyed(Fpe &fpe, bool encrypting) {
        makeLetters(fpe);
        // The key object is destroyed when this helper returns, while the FPE object goes on being
        // used. The tests thus rely on the init call leaving the object independent of the
        // caller's key object.
        Key key;
        ASSERT_EQ(key.loadAES(ctx(), qbr::test::fromHex("2b7e151628aed2a6abf7158809cf4f3c")), 0);
        const int status = encrypting
                               ? ZkFPEncryptInitKey(fpe.get(), ZK_FPE_ALG_FFX, key.get(), 0, nullptr, nullptr, nullptr, 0)
                               : ZkFPDecryptInitKey(fpe.get(), ZK_FPE_ALG_FFX, key.get(), 0, nullptr, nullptr, nullptr, 0);
        ASSERT_EQ(status, 0);
    }

    // Protects or accesses input with one fixed tweak, ten bytes long. Both directions must pass
    // the same tweak, or the round trip would not return the clear value. The output string is
    // written on success alone.
    int run(bool encrypting, ZkFPEObject *object, const std::string &input, std::string *output) {
        std::string buffer(input.size() + 16, '\0');
        ZkU32 length = 0;
        auto call = encrypting ? ZkFPEncrypt : ZkFPDecrypt;
        const int status = call(object, nullptr, bytesOf(std::string("mask tweak")), 10, bytesOf(input),
                                static_cast<ZkU32>(input.size()), reinterpret_cast<unsigned char *>(&buffer[0]),
                                static_cast<ZkU32>(buffer.size()), &length);
        if (status == 0)
            *output = buffer.substr(0, length);
        return status;
    }

    // Declared before mp_ and destructed after TearDown, so it outlives whatever the tests create
    // from its context.
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
};

TEST_F(MaskTest, AppliesEveryCaseOfTheTable) {
    for (const DataLine &line : casesOf(kApplyFile)) {
        SCOPED_TRACE(caseWhere(kApplyFile, line));
        ASSERT_EQ(line.fields.size(), 6u);
        Fpe fpe;
        makeFormat(line.fields[0], fpe);
        // Field 0 is the format, so the mask description starts at field 1.
        MaskRow row = maskOf(line, 1);
        ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &row.record), 0);
        const std::string text = textOf(line.fields[4]);
        std::string masked;
        ASSERT_EQ(applyMask(fpe.get(), text, &masked), 0);
        EXPECT_EQ(masked, textOf(line.fields[5]));
    }
}

// The same cases through a whole protect and access: the mask acts on the
// decrypted value only, so the protected text is what an object without a
// mask makes, and the masked value is the clear value masked.
TEST_F(MaskTest, DecryptionMasksAndEncryptionDoesNot) {
    // One pair without a mask gives the reference values; maskedEncrypt shows whether a mask has
    // any effect on protecting.
    Fpe plainEncrypt, maskedEncrypt, plainDecrypt;
    makeKeyed(plainEncrypt, true);
    makeKeyed(maskedEncrypt, true);
    makeKeyed(plainDecrypt, false);
    // With nothing left clear at either end this is the widest edges mask, so any influence on
    // encryption would be plain in the protected text.
    ZkFPEMaskFormat everything = edges('*', 0, 0);
    ASSERT_EQ(ZkSetFPEParam(maskedEncrypt.get(), ZkFPEParamMaskFormat, &everything), 0);

    int pipelineRows = 0;
    for (const DataLine &line : casesOf(kApplyFile)) {
        const std::string clear = textOf(line.fields[4]);
        // Letters and numbers only, and long enough values: the others are
        // left to the table above.
        if (line.fields[0] != "letters" || clear.size() < 8)
            continue;
        SCOPED_TRACE(caseWhere(kApplyFile, line));
        ++pipelineRows;
        std::string protectedText, again, roundTrip, masked;
        ASSERT_EQ(run(true, plainEncrypt.get(), clear, &protectedText), 0);
        ASSERT_EQ(run(true, maskedEncrypt.get(), clear, &again), 0);
        EXPECT_EQ(again, protectedText);
        ASSERT_EQ(run(false, plainDecrypt.get(), protectedText, &roundTrip), 0);
        EXPECT_EQ(roundTrip, clear);

        // A new object per row, so that no mask from an earlier row can affect this one.
        Fpe maskedDecrypt;
        makeKeyed(maskedDecrypt, false);
        MaskRow row = maskOf(line, 1);
        ASSERT_EQ(ZkSetFPEParam(maskedDecrypt.get(), ZkFPEParamMaskFormat, &row.record), 0);
        ASSERT_EQ(run(false, maskedDecrypt.get(), protectedText, &masked), 0);
        EXPECT_EQ(masked, textOf(line.fields[5]));
    }
    // Keeps the test from passing without work: at least four rows of the table must get past the
    // filter above.
    EXPECT_GT(pipelineRows, 3);
}

TEST_F(MaskTest, PolicyKindUsesThePolicyRecord) {
    Fpe fpe;
    makeLetters(fpe);
    ZkFPEMaskFormat usePolicy{};
    usePolicy.kind = ZK_FPE_MASK_POLICY;
    usePolicy.maskCharacter = '#';
    // The set succeeds although no policy record is held; the missing record is reported when the
    // mask is applied.
    ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &usePolicy), 0);
    std::string masked;
    EXPECT_EQ(applyMask(fpe.get(), "AB12-CD34", &masked), ZK_ERROR_UNSUPPORTED_MASK_SETTING);

    // The character comes from the policy record too: the result shows 'x' and not the '#' of the
    // record that points to the policy.
    ZkFPEMaskFormat policy = edges('x', 2, 0);
    ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamPolicyMaskFormat, &policy), 0);
    ASSERT_EQ(applyMask(fpe.get(), "AB12-CD34", &masked), 0);
    EXPECT_EQ(masked, "ABxx-xxxx");

    // A policy record that itself says "policy" masks nothing rather than
    // looping.
    ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamPolicyMaskFormat, &usePolicy), 0);
    ASSERT_EQ(applyMask(fpe.get(), "AB12-CD34", &masked), 0);
    EXPECT_EQ(masked, "AB12-CD34");
}

TEST_F(MaskTest, DecryptionFailsWhenThePolicyRecordIsMissing) {
    Fpe encrypt, decrypt;
    makeKeyed(encrypt, true);
    makeKeyed(decrypt, false);
    std::string protectedText, clear;
    ASSERT_EQ(run(true, encrypt.get(), "AB12-CD34", &protectedText), 0);
    ZkFPEMaskFormat usePolicy{};
    usePolicy.kind = ZK_FPE_MASK_POLICY;
    ASSERT_EQ(ZkSetFPEParam(decrypt.get(), ZkFPEParamMaskFormat, &usePolicy), 0);
    // The failed mask step is the result of the whole access, so the caller gets an error and no
    // unmasked value.
    EXPECT_EQ(run(false, decrypt.get(), protectedText, &clear), ZK_ERROR_UNSUPPORTED_MASK_SETTING);

    ZkFPEMaskFormat policy = edges('*', 0, 4);
    ASSERT_EQ(ZkSetFPEParam(decrypt.get(), ZkFPEParamPolicyMaskFormat, &policy), 0);
    // The same object and key work again once the policy record is there, so the earlier failure
    // did not spoil the object.
    ASSERT_EQ(run(false, decrypt.get(), protectedText, &clear), 0);
    EXPECT_EQ(clear, "****-CD34");
}

TEST_F(MaskTest, ApplyRefusesNullArguments) {
    Fpe fpe;
    makeLetters(fpe);
    unsigned char out[4];
    const unsigned char text[] = "AB12";
    // Each of the three calls has one null argument and is otherwise complete, so the error can
    // come from that argument alone.
    EXPECT_EQ(CorxApplyMaskFormat(ctx(), nullptr, text, 4, out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxApplyMaskFormat(ctx(), fpe.get(), nullptr, 4, out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxApplyMaskFormat(ctx(), fpe.get(), text, 4, nullptr), ZK_ERROR_NULL_ARG);
}

// ---------------------------------------------------------------------------
// The parameter.

TEST_F(MaskTest, SetKeepsItsOwnCopyAndGetLendsIt) {
    Fpe fpe;
    makeLetters(fpe);
    // Starts as a non-null value, so that reading nullptr afterwards proves the get call wrote it.
    void *out = reinterpret_cast<void *>(1);
    ASSERT_EQ(ZkGetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &out), 0);
    EXPECT_EQ(out, nullptr); // nothing held yet

    std::vector<ZkU32> positions = {0, 5, 99};
    ZkFPEMaskFormat record{};
    record.kind = ZK_FPE_MASK_POSITIONS;
    record.maskCharacter = '*';
    record.u.positions = positions.data();
    record.positionCount = 3;
    ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &record), 0);
    positions.assign({7, 7, 7}); // the caller's list may change afterwards

    ASSERT_EQ(ZkGetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &out), 0);
    const auto *held = static_cast<const ZkFPEMaskFormat *>(out);
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, &record);
    EXPECT_EQ(held->kind, ZK_FPE_MASK_POSITIONS);
    EXPECT_EQ(held->maskCharacter, '*');
    // Has to be an ASSERT, because the comparison below reads three elements from the held list.
    ASSERT_EQ(held->positionCount, 3u);
    EXPECT_NE(held->u.positions, positions.data());
    EXPECT_EQ(std::vector<ZkU32>(held->u.positions, held->u.positions + 3), (std::vector<ZkU32>{0, 5, 99}));

    // The policy record is a separate slot.
    ASSERT_EQ(ZkGetFPEParam(fpe.get(), ZkFPEParamPolicyMaskFormat, &out), 0);
    EXPECT_EQ(out, nullptr);

    // Replacing: positions by edges by positions by none; every old record
    // and list is freed (the sanitizer build sees a leak or a double free).
    ZkFPEMaskFormat second = edges('#', 1, 2);
    ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &second), 0);
    ASSERT_EQ(ZkGetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &out), 0);
    // Fetched again because the set replaced the record that the old pointer referred to.
    held = static_cast<const ZkFPEMaskFormat *>(out);
    EXPECT_EQ(held->kind, ZK_FPE_MASK_EDGES);
    EXPECT_EQ(held->u.edges.leading, 1);
    EXPECT_EQ(held->u.edges.trailing, 2);
    ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &record), 0);
    // The same record goes into both slots, and each must hold its own list for both to be freed
    // without a double free.
    ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamPolicyMaskFormat, &record), 0);
    ZkFPEMaskFormat none{};
    ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &none), 0);
    ASSERT_EQ(ZkGetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &out), 0);
    // Setting "none" stores a record of that kind; the slot does not go back to the null pointer
    // that it gave before the first set.
    EXPECT_EQ(static_cast<const ZkFPEMaskFormat *>(out)->kind, ZK_FPE_MASK_NONE);
}

TEST_F(MaskTest, ParameterErrors) {
    Fpe fpe;
    makeLetters(fpe);
    ZkFPEMaskFormat record = edges('*', 0, 4);
    // The parameter functions are called directly here to choose the selector. A null record is
    // bad associated info for a set, but a null argument for a get, where the pointer is the place
    // for the answer.
    EXPECT_EQ(ZkFPEParamMaskFormat(fpe.get(), nullptr, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkFPEParamPolicyMaskFormat(fpe.get(), nullptr, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkFPEParamMaskFormat(fpe.get(), nullptr, ZK_SEL_FPE_PARAM_GET), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkFPEParamMaskFormat(fpe.get(), &record, 946), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFPEParamMaskFormat(nullptr, &record, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_NULL_ARG);
    Key key;
    ASSERT_EQ(key.loadAES(ctx(), std::vector<unsigned char>(16, 1)), 0);
    // A live object of another type must be recognised as such and refused, not treated as an FPE
    // object.
    EXPECT_EQ(ZkFPEParamMaskFormat(reinterpret_cast<ZkFPEObject *>(key.get()), &record, ZK_SEL_FPE_PARAM_SET),
              ZK_ERROR_INVALID_FPE_OBJ);

    // A position list that is not there is refused, and the held record
    // stays.
    ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &record), 0);
    // Zeroed, so the position pointer is null while the count claims two entries.
    ZkFPEMaskFormat missing{};
    missing.kind = ZK_FPE_MASK_POSITIONS;
    missing.positionCount = 2;
    EXPECT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &missing), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    void *out = nullptr;
    ASSERT_EQ(ZkGetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &out), 0);
    EXPECT_EQ(static_cast<const ZkFPEMaskFormat *>(out)->kind, ZK_FPE_MASK_EDGES);
}

// Every allocation of a set may fail: the set answers 3, the record held
// before stays, and nothing is left behind once the object is gone.
TEST(MaskMemoryTest, FailedSetKeepsTheHeldRecord) {
    auto &memory = qbr::test::countingMemory();
    std::vector<ZkU32> positions = {1, 2, 3, 4};
    ZkFPEMaskFormat listed{};
    listed.kind = ZK_FPE_MASK_POSITIONS;
    listed.maskCharacter = '*';
    listed.u.positions = positions.data();
    listed.positionCount = 4;
    // The set of a position list is expected to make at least two allocations; the loop fails the
    // first one and then the second.
    for (long failAt = 1; failAt <= 2; ++failAt) {
        SCOPED_TRACE(failAt);
        memory.reset();
        {
            // The inner scope destroys the FPE object and then the context before the live blocks
            // are counted below.
            TestContext tc(true, qbr::test::countingMemoryImpl);
            Fpe fpe;
            ASSERT_EQ(ZkCreateFPEObject(tc.ctx(), ZkFPEImplLettersNumbers, nullptr, fpe.out()), 0);
            ZkFPEMaskFormat first = edges('#', 0, 1);
            ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &first), 0);
            // failAt is compared with the running total of allocations, so the offset is added to
            // the calls made so far: after 10 calls, offset 2 fails call 12.
            memory.failAt = memory.mallocCalls.load() + failAt;
            EXPECT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &listed), ZK_ERROR_MEMORY);
            // Turns the failure off, so that the following calls can allocate again.
            memory.failAt = -1;
            void *out = nullptr;
            ASSERT_EQ(ZkGetFPEParam(fpe.get(), ZkFPEParamMaskFormat, &out), 0);
            const auto *held = static_cast<const ZkFPEMaskFormat *>(out);
            EXPECT_EQ(held->kind, ZK_FPE_MASK_EDGES);
            EXPECT_EQ(held->maskCharacter, '#');
            // A set with a list still works after the failed one, and it gives the object a list
            // to free on destruction.
            ASSERT_EQ(ZkSetFPEParam(fpe.get(), ZkFPEParamPolicyMaskFormat, &listed), 0);
        }
        EXPECT_EQ(memory.live.load(), 0);
    }
}

// ---------------------------------------------------------------------------
// ZkBuildFPEMask.

TEST_F(MaskTest, BuildsTheMaskOfEveryCase) {
    for (const DataLine &line : casesOf(kBuildFile)) {
        SCOPED_TRACE(caseWhere(kBuildFile, line));
        ASSERT_EQ(line.fields.size(), 5u);
        Fpe fpe;
        if (line.fields[0] == "letters") {
            makeLetters(fpe);
        } else {
            ASSERT_EQ(line.fields[0], "numbers");
            // The bounds have their own fields here, so no splitting is needed; the info borrows
            // the strings of the row.
            ZkFPENumbersInfo info{line.fields[1].c_str(), line.fields[2].c_str(), mp_};
            ASSERT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplNumbers, &info, fpe.out()), 0);
        }
        std::string mask;
        ASSERT_EQ(buildMask(fpe.get(), textOf(line.fields[3]), &mask), 0);
        EXPECT_EQ(mask, line.fields[4]);
    }
}

TEST_F(MaskTest, BuildAnswers22WithTheLength) {
    Fpe fpe;
    makeLetters(fpe);
    const std::string text = "AB-12/c";
    ZkU32 length = 0;
    // A null output asks for the length, and the claimed size of 100 does not change the answer.
    EXPECT_EQ(ZkBuildFPEMask(fpe.get(), bytesOf(text), 7, nullptr, 100, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 7u);
    // One byte longer than the mask, so that the last one shows a write past the end.
    unsigned char out[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    length = 0;
    EXPECT_EQ(ZkBuildFPEMask(fpe.get(), bytesOf(text), 7, out, 6, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(out[0], '?'); // nothing written
    // A buffer of exactly seven bytes is enough, as no terminating zero is added. The letters and
    // digits of "AB-12/c" give 1 and the two separators give 0.
    ASSERT_EQ(ZkBuildFPEMask(fpe.get(), bytesOf(text), 7, out, 7, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), length), "1101101");
    EXPECT_EQ(out[7], '?');
}

TEST_F(MaskTest, BuildErrors) {
    Fpe letters, empty;
    makeLetters(letters);
    // Created without an implementation, so it is a valid object that has no format to distill
    // with.
    ASSERT_EQ(ZkCreateFPEObject(ctx(), nullptr, nullptr, empty.out()), 0);
    const std::string text = "AB12";
    unsigned char out[16];
    ZkU32 length = 0;
    struct Case {
        const char *what;
        ZkFPEObject *object;
        const unsigned char *input;
        ZkU32 inputLength;
        ZkU32 *outputLength;
        int status;
    } cases[] = {
        {"no object", nullptr, bytesOf(text), 4, &length, ZK_ERROR_NULL_ARG},
        {"no input", letters.get(), nullptr, 4, &length, ZK_ERROR_NULL_ARG},
        {"empty input", letters.get(), bytesOf(text), 0, &length, ZK_ERROR_NULL_ARG},
        {"no length pointer", letters.get(), bytesOf(text), 4, nullptr, ZK_ERROR_NULL_ARG},
        {"object without format", empty.get(), bytesOf(text), 4, &length, ZK_ERROR_INVALID_FPE_OBJ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZkBuildFPEMask(c.object, c.input, c.inputLength, out, sizeof out, c.outputLength), c.status);
    }

    Key key;
    ASSERT_EQ(key.loadAES(ctx(), std::vector<unsigned char>(16, 1)), 0);
    EXPECT_EQ(ZkBuildFPEMask(reinterpret_cast<ZkFPEObject *>(key.get()), bytesOf(text), 4, out, sizeof out, &length),
              ZK_ERROR_INVALID_FPE_OBJ);

    // A date object has no mask.
    letters.get()->formatWord |= qbr::fpe::kDateFormat;
    EXPECT_EQ(ZkBuildFPEMask(letters.get(), bytesOf(text), 4, out, sizeof out, &length), ZK_ERROR_INVALID_FPE_OBJ);
}

// Distilled characters are counted as UTF-8: one '1' per character, and
// bytes that cannot start one (or a sequence cut short) are refused.
TEST_F(MaskTest, BuildCountsUtf8Characters) {
    Fpe fpe;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), keepBytesImpl, nullptr, fpe.out()), 0);
    struct Case {
        const char *hex;
        int status;
        // The mask has one digit per input byte, though the 1s count characters: the four bytes f0
        // 9f 98 80 are one character and give "1000".
        const char *mask;
    } cases[] = {
        {"41", 0, "1"},
        {"c3a92d41", 0, "1100"},         // é - A: two characters (this format puts the 1s first)
        {"f09f9880", 0, "1000"},         // one four-byte character
        {"f888808080", 0, "10000"},      // five-byte form
        {"fc8480808080", 0, "100000"},   // six-byte form
        {"80", ZK_ERROR_INVALID_INPUT, ""},       // continuation byte in lead position
        {"41fe", ZK_ERROR_INVALID_INPUT, ""},     // 1111111x
        {"41c3", ZK_ERROR_INVALID_INPUT, ""},     // sequence longer than the bytes left
        {"e282", ZK_ERROR_INVALID_INPUT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        // The "x:" prefix makes textOf read the rest as hex, which allows bytes that are not valid
        // text.
        const std::string text = textOf(std::string("x:") + c.hex);
        std::string mask;
        ASSERT_EQ(buildMask(fpe.get(), text, &mask), c.status);
        // On failure buildMask leaves mask empty, so there is nothing to compare.
        if (c.status == 0) {
            EXPECT_EQ(mask, c.mask);
        }
    }
}

} // namespace
} // namespace fpe_mask_test
