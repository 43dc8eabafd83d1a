// fpe_format_cc_test.cpp - the payment-card formats: the Luhn sum against
// known numbers and an independent ISO/IEC 7812-1 model, the install
// refusals, the layout Distill cuts (retained digits, adjust digit, lengths
// and minimum digits) from tables under tests/data/fpe/format_cc_*.txt, the
// card parameters, and round trips of random cards through the FPE object
// with FFX under an AES key, each protected number checked by the
// independent card checker (tests/support/fpe_card_checker.h).  Also the
// self-test of the independent checkers of the social-security and pattern
// formats.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/ibe/api/fpeobj.h"
#include "qbr-core/ibe/fpe/fpecc.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fpe_owners.h"
#include "support/fpe_card_checker.h"
#include "support/fpe_cases.h"
#include "support/fpe_pattern_checker.h"
#include "support/fpe_ssn_checker.h"
#include "support/test_context.h"

namespace {

using qbr::test::bytesOf;
using qbr::test::caseWhere;
using qbr::test::casesOf;
using qbr::test::CardCheck;
using qbr::test::CardFormatDesc;
using qbr::test::checkCardFormat;
using qbr::test::TestContext;
using qbr::test::textOf;

// Reads decimal only. std::stoul throws when no digits lead the field, so a malformed table row
// ends the test with an exception instead of passing as zero.
std::uint32_t u32Of(const std::string &field) { return static_cast<std::uint32_t>(std::stoul(field)); }
// Signed, unlike u32Of, because the library's status codes are compared as int.
int statusOf(const std::string &field) { return std::stoi(field); }

using qbr::test::FPEObject;
using Key = qbr::test::KeyObject;

using qbr::test::Distilled;

// A card format as the tables write it: the form, the retained digits and
// the flags.
struct CardLayout {
    // The defaults describe a settings-form card that retains nothing and has no check-digit rule,
    // so layoutOf and the brace lists only have to overwrite what a case names.
    bool settingsForm = true;
    std::uint32_t leading = 0;
    std::uint32_t trailing = 0;
    std::uint32_t flags = ZK_FPE_CC_NO_CHECK_DIGIT;

    // Translates the library's flags into the checker's own description, so the expected layout is
    // worked out without calling the library. The tweak-only flag has no counterpart here because
    // it changes which digits come out, not the shape of the number.
    CardFormatDesc desc() const {
        // The keep bit is tested first, so a layout with both Luhn bits would be described as
        // kept; a layout with neither gets no Luhn rule.
        const CardCheck check = (flags & ZK_FPE_CC_LUHN_KEEP) != 0    ? CardCheck::LuhnKept
                                : (flags & ZK_FPE_CC_LUHN_BREAK) != 0 ? CardCheck::LuhnBroken
                                                                       : CardCheck::None;
        // The simple form has no trailing count and no letter output, so both are dropped here
        // even if the layout carries them.
        if (!settingsForm)
            return CardFormatDesc::simple(leading, check);
        return CardFormatDesc::settings(leading, trailing, check, (flags & ZK_FPE_CC_LETTER_OUTPUT) != 0);
    }
};

// Fixture that owns the library context. The tests hold their objects as locals, so these are
// released before the context member is destroyed.
class CardTest : public ::testing::Test {
protected:
    // Creates the object by way of the installer that matches the layout's form. Without a status
    // pointer a refusal counts as a test failure; with one, the caller judges the code itself.
    // Either way the returned owner is null when creation left no object, so callers assert on it
    // before use.
    FPEObject make(const CardLayout &layout, int *status = nullptr) {
        ZkFPEObject *object = nullptr;
        int result;
        if (layout.settingsForm) {
            ZkFPECreditCardsInfo info{layout.leading, layout.trailing, layout.flags};
            result = ZkCreateFPEObject(tc_.ctx(), ZkFPEImplCreditCardsEx, &info, &object);
        } else {
            // The simple info block has no trailing field, so layout.trailing is ignored on this
            // path.
            ZkFPECreditCardsSimpleInfo info{layout.leading, layout.flags};
            result = ZkCreateFPEObject(tc_.ctx(), ZkFPEImplCreditCards, &info, &object);
        }
        if (status != nullptr)
            *status = result;
        else
            EXPECT_EQ(result, 0);
        return FPEObject(object);
    }

    // Reads the first four fields of a table row: form, leading, trailing, flags. The row must
    // have at least these four. Any form word other than "settings" selects the simple form, and
    // "-" in the trailing column stands for a count the form does not have.
    static CardLayout layoutOf(const std::vector<std::string> &f) {
        CardLayout layout;
        layout.settingsForm = f[0] == "settings";
        layout.leading = u32Of(f[1]);
        layout.trailing = f[2] == "-" ? 0 : u32Of(f[2]);
        layout.flags = u32Of(f[3]);
        return layout;
    }

    // Declared in the base class, so it outlives the members of derived fixtures, such as the key
    // of the round-trip tests.
    TestContext tc_;
};

// ---------------------------------------------------------------------------
// The Luhn sum.

TEST(CardChecksum, KnownNumbers) {
    // Each row holds a digit string and the sum expected for it.
    for (const auto &line : casesOf("fpe/format_cc_luhn.txt")) {
        SCOPED_TRACE(caseWhere("fpe/format_cc_luhn.txt", line));
        const std::string &digits = line.fields[0];
        EXPECT_EQ(computeChecksum(bytesOf(digits), static_cast<std::uint32_t>(digits.size())), u32Of(line.fields[1]));
    }
}

// Against the ISO/IEC 7812-1 model of the independent card checker.
TEST(CardChecksum, AgreesWithIndependentModel) {
    // The seed is fixed and the output of mt19937 is set by the standard, so a failing number
    // turns up again on the next run.
    std::mt19937 rng(7812);
    for (int i = 0; i < 5000; ++i) {
        // Lengths run from 1 to 50, odd and even alike, so the doubled positions fall on different
        // ends of the string. Fifty is also the longest card the formats accept.
        std::string digits(1 + rng() % 50, '0');
        for (auto &c : digits)
            c = static_cast<char>('0' + rng() % 10);
        ASSERT_EQ(static_cast<int>(computeChecksum(bytesOf(digits), static_cast<std::uint32_t>(digits.size()))),
                  qbr::test::luhnSum(digits))
            << digits;
    }
    // A null pointer yields 0 even with a nonzero length, so the digits are not read in that case.
    EXPECT_EQ(computeChecksum(nullptr, 5), 0u);
}

// ---------------------------------------------------------------------------
// Installing the formats.

TEST_F(CardTest, CreateTable) {
    // The status expected sits in the fifth column, after the four that layoutOf reads.
    for (const auto &line : casesOf("fpe/format_cc_create.txt")) {
        SCOPED_TRACE(caseWhere("fpe/format_cc_create.txt", line));
        int status = -1;
        FPEObject object = make(layoutOf(line.fields), &status);
        EXPECT_EQ(status, statusOf(line.fields[4]));
        // Ties the two results together: a refused creation must hand back no object, and a
        // successful one must hand one back.
        EXPECT_EQ(object != nullptr, status == 0);
    }
}

TEST_F(CardTest, InstallRefusals) {
    // Starts as null and is checked after each call, which shows that a refused creation does not
    // leave a pointer behind.
    ZkFPEObject *object = nullptr;
    EXPECT_EQ(ZkCreateFPEObject(tc_.ctx(), ZkFPEImplCreditCards, nullptr, &object), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(ZkCreateFPEObject(tc_.ctx(), ZkFPEImplCreditCardsEx, nullptr, &object), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(object, nullptr);

    // Any selector but the set, and a format installed twice.
    FPEObject card = make(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP});
    // A borrowed pointer for calling the installer directly on an object that already has its
    // format; card remains the owner.
    ZkFPEObject *raw = card.get();
    ZkFPECreditCardsInfo info{6, 4, ZK_FPE_CC_LUHN_KEEP};
    // The object is already installed here, yet the code is the one for a wrong selector, so the
    // selector is judged before the check for a second installation.
    EXPECT_EQ(ZkFPEImplCreditCardsEx(&raw, &info, ZK_SEL_FPE_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFPEImplCreditCardsEx(&raw, &info, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_SET);
    ZkFPECreditCardsSimpleInfo simple{6, ZK_FPE_CC_LUHN_KEEP};
    // Selector 0 is refused in the same way by the simple form, again ahead of any complaint about
    // the format already present.
    EXPECT_EQ(ZkFPEImplCreditCards(&raw, &simple, 0), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFPEImplCreditCards(nullptr, &simple, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_NULL_ARG);
}

// The format words and range blocks the ciphers are given.
TEST_F(CardTest, FormatWordsAndRanges) {
    FPEObject simple = make(CardLayout{false, 6, 0, ZK_FPE_CC_LUHN_KEEP});
    FPEObject digits = make(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP});
    FPEObject letters = make(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP | ZK_FPE_CC_LETTER_OUTPUT});
    ASSERT_TRUE(simple && digits && letters);
    // The three words differ in single bits: the settings form adds 0x08000000 to the simple word,
    // and letter output takes 0x00010000 away again.
    EXPECT_EQ(simple->formatWord, 0x00110000u);
    EXPECT_EQ(digits->formatWord, 0x08110000u);
    EXPECT_EQ(letters->formatWord, 0x08100000u);
    // The forms also differ in how the tweak is made. The simple form uses the shared derivation,
    // while the settings form has its own, which can take in the retained digits.
    EXPECT_EQ(simple->DeriveTweak, CorxSimpleDeriveTweakAlloc);
    EXPECT_EQ(digits->DeriveTweak, CorxCreditCardsDeriveTweakAlloc);

    // Compares a range with a plain list in the order first and last character, first and last
    // index, offset, zero character, radix. The list must have all seven values, since vectors of
    // different length are never equal.
    auto same = [](const ZkFPERange &r, std::vector<std::uint32_t> want) {
        return std::vector<std::uint32_t>{r.firstChar, r.lastChar, r.firstIndex, r.lastIndex, r.offset, r.zeroChar,
                                          r.radix} == want;
    };
    // The simple form and the settings form with digit output must give the ciphers identical
    // range blocks.
    for (ZkFPEObject *o : {simple.get(), digits.get()}) {
        const ZkFPERangeList &b = o->rangeBlock;
        EXPECT_EQ(b.inputRangeCount, 1u);
        EXPECT_EQ(b.rangeKind, 1u);
        EXPECT_EQ(b.finalRangeCount, 1u);
        EXPECT_EQ(b.otherRangeCount, 2u);
        EXPECT_EQ(b.rangeFlags, 0x21u);
        EXPECT_TRUE(same(b.ranges[0], {48, 57, 0, 9, 48, 48, 10}));
        EXPECT_TRUE(same(b.ranges[1], {65, 90, 0, 25, 65, 65, 26}));
        EXPECT_TRUE(same(b.ranges[2], {48, 57, 0, 9, 48, 48, 36}));
        // The index is the character code less the offset. For this range 'A' gives 65 - 55 = 10
        // and 'Z' gives 90 - 55 = 35, so the letters carry on after the digits 0 to 9 and together
        // they make up radix 36.
        EXPECT_TRUE(same(b.ranges[3], {65, 90, 10, 35, 55, 48, 36}));
    }
    // Letter output has one range in the last group instead of two: A-Z alone with index 0 to 25,
    // where the digit formats have the combined radix-36 pair.
    const ZkFPERangeList &b = letters->rangeBlock;
    EXPECT_EQ(b.otherRangeCount, 1u);
    EXPECT_EQ(b.rangeFlags, 0x111u);
    EXPECT_TRUE(same(b.ranges[2], {65, 90, 0, 25, 65, 65, 26}));
}

// ---------------------------------------------------------------------------
// Distill and Reformat.

TEST_F(CardTest, LayoutTable) {
    const std::string file = "fpe/format_cc_layout.txt";
    // Columns after the layout: minimum digits, Distill mode, text, expected status, expected
    // distilled characters, and the count the card context must hold.
    for (const auto &line : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, line));
        const auto &f = line.fields;
        FPEObject object = make(layoutOf(f));
        ASSERT_TRUE(object);
        // Rows with 12 leave the object untouched and so run on the starting minimum, which
        // ParameterTable also expects to be 12.
        if (u32Of(f[4]) != 12) {
            ASSERT_EQ(CorxFPECCSetMinimumDigits(object.get(), u32Of(f[4])), 0);
        }
        const std::uint32_t mode = u32Of(f[5]);
        const std::string text = textOf(f[6]);
        Distilled d(tc_.ctx());
        const int status = object->Distill(tc_.ctx(), object.get(), mode, 0, bytesOf(text),
                                           static_cast<std::uint32_t>(text.size()), &d.data, &d.count, &d.capacity);
        // Fatal on a mismatch, because everything below reads the output and state of a Distill
        // that succeeded. Rows that expect a refusal end here.
        ASSERT_EQ(status, statusOf(f[7]));
        if (status != 0)
            continue;
        // A dash stands for an empty result, meaning that no character is left to encrypt.
        const std::string want = f[8] == "-" ? std::string() : f[8];
        EXPECT_EQ(std::string(reinterpret_cast<char *>(d.data), d.count), want);
        // The cast is valid only because the object was created by one of the card installers;
        // other formats keep a different context behind this pointer.
        const auto *card = static_cast<const CorxFPECCCtx *>(object->formatCtx);
        EXPECT_EQ(card->ascii.count, u32Of(f[9]));
        EXPECT_LE(d.count, d.capacity);

        // Handing the same characters back rebuilds the text: the adjust
        // digit of the kept-Luhn mode comes out as it was.
        if ((u32Of(f[3]) & ZK_FPE_CC_LUHN_BREAK) != 0)
            continue;
        // Reformat has a flag of its own for masking, so the mask mode must be translated; other
        // modes are passed on with the same number.
        const std::uint32_t flags = mode == kFPEDistillMask ? kFPEReformatApplyMask : mode;
        std::string out(text.size(), '\0');
        std::uint32_t length = 0;
        ASSERT_EQ(object->Reformat(tc_.ctx(), object.get(), flags, 0, d.data, d.count,
                                   reinterpret_cast<unsigned char *>(out.data()),
                                   static_cast<std::uint32_t>(out.size()), &length),
                  0);
        // Separators and retained digits are put back as well, so the result is as long as the
        // input text and not just as long as the distilled part.
        EXPECT_EQ(length, text.size());
        EXPECT_EQ(out, text);
    }
}

// The order of the calls matters: Reformat relies on what the last Distill stored in the object,
// so the case without one has to come first.
TEST_F(CardTest, ReformatRefusals) {
    FPEObject object = make(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP});
    ASSERT_TRUE(object);
    unsigned char out[64];
    std::uint32_t length = 0;
    // Nothing distilled yet.
    EXPECT_EQ(object->Reformat(tc_.ctx(), object.get(), 1, 0, out, 0, out, sizeof out, &length),
              ZK_ERROR_INVALID_INPUT_LENGTH);

    // Sixteen digits and three spaces, 19 characters in all; the size checks below depend on that
    // length.
    const std::string text = "1234 5678 9012 3456";
    Distilled d(tc_.ctx());
    ASSERT_EQ(object->Distill(tc_.ctx(), object.get(), 1, 0, bytesOf(text), static_cast<std::uint32_t>(text.size()),
                              &d.data, &d.count, &d.capacity),
              0);
    // 16 digits less 6 leading, 4 trailing and 1 adjust digit leave 5.
    ASSERT_EQ(d.count, 5u);
    // Too small an output: the length needed, nothing written.
    out[0] = 0xAA;
    // A size of 18 is one short of the 19 characters needed, which pins the limit exactly.
    EXPECT_EQ(object->Reformat(tc_.ctx(), object.get(), 1, 0, d.data, d.count, out, 18, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, text.size());
    // The marker byte set before the call must survive, since a refused Reformat may not write
    // part of a number.
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(object->Reformat(tc_.ctx(), object.get(), 1, 0, d.data, d.count, nullptr, 64, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    // A count other than the one distilled.
    EXPECT_EQ(object->Reformat(tc_.ctx(), object.get(), 1, 0, d.data, d.count + 1, out, sizeof out, &length),
              ZK_ERROR_INVALID_INPUT_LENGTH);
    // One fewer is refused as well as one more, so the count must match the distilled one exactly.
    EXPECT_EQ(object->Reformat(tc_.ctx(), object.get(), 1, 0, d.data, d.count - 1, out, sizeof out, &length),
              ZK_ERROR_INVALID_INPUT_LENGTH);
    // Key numbers are carried: a Distill with the key-number flag takes
    // letters on access.
    const std::string keyed = "1234 56AB CDE0 3456";
    // A second Distill on the same object replaces the state left by the first. The text is split
    // as 123456, ABCDE, 0 and 3456, which places the adjust digit directly before the trailing
    // digits.
    Distilled k(tc_.ctx());
    ASSERT_EQ(object->Distill(tc_.ctx(), object.get(), 2, 1, bytesOf(keyed), static_cast<std::uint32_t>(keyed.size()),
                              &k.data, &k.count, &k.capacity),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(k.data), k.count), "ABCDE");
}

// The adjust digit: flag 2 keeps the Luhn sum, flag 4 moves it on protection
// and back on access, whatever weight the adjust digit has.
TEST_F(CardTest, AdjustDigit) {
    std::mt19937 rng(4242);
    for (std::uint32_t flags : {ZK_FPE_CC_LUHN_KEEP, ZK_FPE_CC_LUHN_BREAK}) {
        // The trailing count decides the weight of the adjust digit. With 0 or 4 digits after it
        // the digit counts once in the Luhn sum, with 1 or 5 it is doubled, so both cases of the
        // calculation are run.
        for (std::uint32_t trailing : {0u, 1u, 4u, 5u}) {
            FPEObject object = make(CardLayout{true, 2, trailing, flags});
            ASSERT_TRUE(object);
            for (int i = 0; i < 200; ++i) {
                // Lengths from 12 to 50, the whole range allowed under the default minimum. There
                // are no separators, which lets the code below cut the clear text by digit
                // position.
                std::string clear(12 + rng() % 39, '0');
                for (auto &c : clear)
                    c = static_cast<char>('0' + rng() % 10);
                SCOPED_TRACE(clear + " trailing " + std::to_string(trailing));
                Distilled d(tc_.ctx());
                ASSERT_EQ(object->Distill(tc_.ctx(), object.get(), 1, 0, bytesOf(clear),
                                          static_cast<std::uint32_t>(clear.size()), &d.data, &d.count, &d.capacity),
                          0);
                // Random digits are written over the distilled ones and take the place of a
                // cipher's output, so the test needs no key and looks at the adjust digit alone.
                for (std::uint32_t k = 0; k < d.count; ++k)
                    d.data[k] = static_cast<unsigned char>('0' + rng() % 10);
                std::string prot(clear.size(), '\0');
                std::uint32_t length = 0;
                // The cipher bit is combined with mode 1, the protection direction; the way back
                // below uses the same bit with mode 2.
                ASSERT_EQ(object->Reformat(tc_.ctx(), object.get(), 1 | kFPEReformatCipher1, 0, d.data, d.count,
                                           reinterpret_cast<unsigned char *>(prot.data()),
                                           static_cast<std::uint32_t>(prot.size()), &length),
                          0);
                // Both sums come from the independent checker, not from the library's
                // computeChecksum, so an error shared by the library's own code would still show.
                const int before = qbr::test::luhnSum(clear);
                const int after = qbr::test::luhnSum(prot);
                if (flags == ZK_FPE_CC_LUHN_KEEP)
                    EXPECT_EQ(after, before) << prot;
                else
                    EXPECT_NE(after, before) << prot;

                // Access: the clear digits come back, the adjust digit too.
                Distilled back(tc_.ctx());
                // Uses the same object again: the protected text becomes the stored state from
                // which the restored number is rebuilt.
                ASSERT_EQ(object->Distill(tc_.ctx(), object.get(), 2, 0, bytesOf(prot),
                                          static_cast<std::uint32_t>(prot.size()), &back.data, &back.count,
                                          &back.capacity),
                          0);
                // Cuts out the clear digits that a decryption would have returned. With 16 digits
                // and 4 trailing, back.count is 16 - 2 - 4 - 1 = 9, so digits 2 to 10 are taken
                // and the adjust digit at index 11 is left out.
                const std::string middle = clear.substr(2, back.count);
                std::string restored(clear.size(), '\0');
                ASSERT_EQ(object->Reformat(tc_.ctx(), object.get(), 2 | kFPEReformatCipher1, 0, bytesOf(middle),
                                           back.count, reinterpret_cast<unsigned char *>(restored.data()),
                                           static_cast<std::uint32_t>(restored.size()), &length),
                          0);
                // The adjust digit was not handed over, so equality shows that Reformat worked it
                // out again from the protected number.
                EXPECT_EQ(restored, clear);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Parameters.

TEST_F(CardTest, ParameterTable) {
    const std::string file = "fpe/format_cc_params.txt";
    for (const auto &line : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, line));
        const auto &f = line.fields;
        // The base layout is fixed at 6 leading and 4 trailing, and only the flags come from the
        // row; the expected values for refused settings below rely on these two numbers.
        FPEObject object = make(CardLayout{true, 6, 4, u32Of(f[0])});
        ASSERT_TRUE(object);
        // Two kinds of row share the table. A minimum row holds the value and the status; the
        // other kind holds a length, its leading and trailing counts, and the status.
        if (f[1] == "minimum") {
            ZkU32 value = u32Of(f[2]);
            EXPECT_EQ(ZkSetFPEParam(object.get(), ZkFPEParamCreditCardMinimumDigits, &value), statusOf(f[3]));
            const auto *card = static_cast<const CorxFPECCCtx *>(object->formatCtx);
            // A refused value must leave the starting minimum of 12 in place.
            EXPECT_EQ(card->minimumDigits, statusOf(f[3]) == 0 ? value : 12u);
        } else {
            ZkFPECreditCardLengthSpecificSettings s{u32Of(f[2]), u32Of(f[3]), u32Of(f[4])};
            EXPECT_EQ(ZkSetFPEParam(object.get(), ZkFPEParamCreditCardLengthSpecificSettings, &s), statusOf(f[5]));
            // The context's tables are indexed by card length. Rows may ask for a length above 50
            // to see it refused, and for those there is no entry to read.
            if (s.length <= 50) {
                const auto *card = static_cast<const CorxFPECCCtx *>(object->formatCtx);
                const bool stored = statusOf(f[5]) == 0;
                // A refused setting must leave the entry as creation filled it: nothing retained
                // below 12 digits, the layout's own counts from 12 on. For example, a refused row
                // for length 16 must still read 6 here and 4 for the trailing digits.
                EXPECT_EQ(card->leading[s.length], stored ? s.retainLeading : (s.length < 12 ? 0u : 6u));
                EXPECT_EQ(card->trailing[s.length], stored ? s.retainTrailing : (s.length < 12 ? 0u : 4u));
            }
        }
    }
}

TEST_F(CardTest, ParameterRefusals) {
    FPEObject settings = make(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP});
    FPEObject simple = make(CardLayout{false, 6, 0, ZK_FPE_CC_LUHN_KEEP});
    ZkFPEObject *letters = nullptr;
    // This format is installed without an info block. It serves as an object that is valid but not
    // a card.
    ASSERT_EQ(ZkCreateFPEObject(tc_.ctx(), ZkFPEImplLettersNumbers, nullptr, &letters), 0);
    // Takes ownership; the raw pointer stays in use below as a borrowed one.
    FPEObject lettersOwner(letters);
    ZkU32 minimum = 6;
    ZkFPECreditCardLengthSpecificSettings s{16, 6, 4};
    // Only cards with settings take them.
    EXPECT_EQ(ZkSetFPEParam(simple.get(), ZkFPEParamCreditCardMinimumDigits, &minimum), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkSetFPEParam(simple.get(), ZkFPEParamCreditCardLengthSpecificSettings, &s), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkSetFPEParam(letters, ZkFPEParamCreditCardMinimumDigits, &minimum), ZK_ERROR_INVALID_FPE_OBJ);
    // The internal setters are called directly too, since they make the same check on the kind of
    // object without the parameter layer in front of them.
    EXPECT_EQ(CorxFPECCSetMinimumDigits(letters, 6), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(CorxFPECCSetLengthSettings(simple.get(), 16, 6, 4), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(CorxFPECCSetLengthSettings(nullptr, 16, 6, 4), ZK_ERROR_INVALID_FPE_OBJ);
    // Set only; NULL info.
    void *out = nullptr;
    EXPECT_EQ(ZkGetFPEParam(settings.get(), ZkFPEParamCreditCardMinimumDigits, &out), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(ZkGetFPEParam(settings.get(), ZkFPEParamCreditCardLengthSpecificSettings, &out), ZK_ERROR_INVALID_GET);
    // A null value is refused on an object that otherwise accepts the parameter, so the error can
    // only come from the argument.
    EXPECT_EQ(ZkSetFPEParam(settings.get(), ZkFPEParamCreditCardMinimumDigits, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSetFPEParam(settings.get(), ZkFPEParamCreditCardLengthSpecificSettings, nullptr), ZK_ERROR_NULL_ARG);
}

// ---------------------------------------------------------------------------
// Through the FPE object: FFX (30) under an AES key.

class CardRoundTrip : public CardTest {
protected:
    // Gives each test an AES key. A fatal failure here keeps the test body from running, so the
    // tests can use key_ without checking it.
    void SetUp() override {
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        // Ownership is taken before the next assertion, so the key is released even if setting its
        // bytes fails.
        key_.reset(key);
        // Sixteen bytes select AES-128. They are the first values drawn from the seeded generator,
        // so each test works with the same key on each run.
        std::vector<unsigned char> bytes(16);
        for (auto &b : bytes)
            b = static_cast<unsigned char>(rng_());
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        ASSERT_EQ(ZkSetKeyParam(key_.get(), ZkKeyParamAES, &item), 0);
    }

    // Builds one object per direction from the same layout. The objects come back through pointers
    // because the ASSERT macros can only be used in a function returning void.
    void pair(const CardLayout &layout, FPEObject *encrypt, FPEObject *decrypt) {
        *encrypt = make(layout);
        *decrypt = make(layout);
        ASSERT_TRUE(*encrypt && *decrypt);
        init(encrypt->get(), decrypt->get());
    }

    // Kept apart from pair so that a test can set parameters between creation and initialization.
    // Both directions must get the same key and algorithm, or access would not undo protection.
    void init(ZkFPEObject *encrypt, ZkFPEObject *decrypt) {
        ASSERT_EQ(ZkFPEncryptInitKey(encrypt, ZK_FPE_ALG_FFX, key_.get(), 0, nullptr, nullptr, nullptr, 0), 0);
        ASSERT_EQ(ZkFPDecryptInitKey(decrypt, ZK_FPE_ALG_FFX, key_.get(), 0, nullptr, nullptr, nullptr, 0), 0);
    }

    using Call = int (*)(ZkFPEObject *, ZkRandomObject *, const unsigned char *, ZkU32, const unsigned char *, ZkU32,
                         unsigned char *, ZkU32, ZkU32 *);
    // Serves both directions, since ZkFPEncrypt and ZkFPDecrypt have the same signature. It
    // returns the status instead of asserting on it, so the refusal tests can use it too.
    int run(Call call, ZkFPEObject *object, const std::string &tweak, const std::string &text, std::string *out) {
        // The 16 spare bytes mean that a result longer than the input would show up as a wrong
        // length and not as a buffer error.
        out->assign(text.size() + 16, '\0');
        std::uint32_t length = 0;
        // An empty tweak is passed as a null pointer with length 0, which is the library's way of
        // being called without one.
        const int status = call(object, nullptr, tweak.empty() ? nullptr : bytesOf(tweak),
                                static_cast<ZkU32>(tweak.size()), bytesOf(text), static_cast<ZkU32>(text.size()),
                                reinterpret_cast<unsigned char *>(out->data()), static_cast<ZkU32>(out->size()),
                                &length);
        // Cuts the buffer to the reported length; after a failure the caller gets an empty string
        // and not leftover zero bytes.
        out->resize(status == 0 ? length : 0);
        return status;
    }
    // For calls that must succeed. A failure is recorded and an empty string returned, which the
    // checks in the callers then report as well.
    std::string protect(ZkFPEObject *object, const std::string &text, const std::string &tweak = std::string()) {
        std::string out;
        EXPECT_EQ(run(ZkFPEncrypt, object, tweak, text, &out), 0) << text;
        return out;
    }
    std::string access(ZkFPEObject *object, const std::string &text, const std::string &tweak = std::string()) {
        std::string out;
        EXPECT_EQ(run(ZkFPDecrypt, object, tweak, text, &out), 0) << text;
        return out;
    }

    // A random card of n digits written with random separators; valid by
    // Luhn about half the time.
    std::string randomCard(std::uint32_t n) {
        // Digits are drawn first and separators added afterwards, so the Luhn correction works on
        // the bare number.
        std::string digits(n, '0');
        for (auto &c : digits)
            c = static_cast<char>('0' + rng_() % 10);
        if (rng_() % 2 == 0) {
            const int sum = qbr::test::luhnSum(digits);
            // The last digit counts once in the sum, so lowering it by the sum modulo 10 brings
            // the sum to 0. With a last digit of 3 and a sum of 7, (3 + 10 - 7) % 10 = 6, which
            // raises the sum by 3 to 10.
            digits.back() = static_cast<char>('0' + (digits.back() - '0' + 10 - sum) % 10);
        }
        static const char separators[] = " -./";
        // The modulus is 4 and not the array size, which also counts the terminating zero. One
        // separator is chosen per card and used throughout.
        const char sep = separators[rng_() % 4];
        std::string text;
        for (std::uint32_t i = 0; i < n; ++i) {
            // A separator can stand only before every fourth digit and is left out about a third
            // of the time, so groups of uneven length occur. The number never starts or ends with
            // one.
            if (i > 0 && i % 4 == 0 && rng_() % 3 != 0)
                text.push_back(sep);
            text.push_back(digits[i]);
        }
        return text;
    }

    std::string randomTweak() {
        // About one tweak in three is empty; the others have 1 to 24 bytes.
        std::string tweak(rng_() % 3 == 0 ? 0 : 1 + rng_() % 24, '\0');
        // Any byte value can occur, zero included, which is why the length travels with the tweak
        // and no terminator is relied on.
        for (auto &c : tweak)
            c = static_cast<char>(rng_());
        return tweak;
    }

    // count random cards of lengths [minLength, maxLength] protected, checked
    // by the independent checker and accessed back.
    void roundTrips(const CardLayout &layout, int count, std::uint32_t minLength, std::uint32_t maxLength) {
        FPEObject encrypt, decrypt;
        pair(layout, &encrypt, &decrypt);
        const CardFormatDesc desc = layout.desc();
        // The final limit scales with the run: 101 unchanged numbers for 10000 cards, 4 for 300.
        int unchanged = 0;
        for (int i = 0; i < count; ++i) {
            // Both ends are included; with equal limits the modulus is 1 and the length is fixed.
            const std::string clear = randomCard(minLength + rng_() % (maxLength - minLength + 1));
            const std::string tweak = randomTweak();
            const std::string prot = protect(encrypt.get(), clear, tweak);
            // The checker returns an empty string for a sound pair and otherwise a description of
            // what is wrong, so the comparison prints the reason.
            ASSERT_EQ(checkCardFormat(desc, clear, prot), "") << clear << " -> " << prot;
            // Access must use the same tweak and give back the exact text, separators included.
            ASSERT_EQ(access(decrypt.get(), prot, tweak), clear) << prot;
            unchanged += prot == clear ? 1 : 0;
        }
        // At least five digits are encrypted: a number that comes back as it
        // was is a rare accident, not the rule.
        EXPECT_LE(unchanged, count / 100 + 1);
    }

    // A member of the fixture, so each test starts the sequence anew and its cards do not depend
    // on which tests ran before.
    std::mt19937 rng_{31082026};
    Key key_;
};

TEST_F(CardRoundTrip, LuhnKeptTenThousandCards) {
    // Sixteen digits with 6 and 4 retained and one adjust digit leave 5 digits for the cipher.
    roundTrips(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP}, 10000, 16, 16);
}

TEST_F(CardRoundTrip, LuhnBrokenTenThousandCards) {
    roundTrips(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_BREAK}, 10000, 16, 16);
}

TEST_F(CardRoundTrip, FormsAndLengths) {
    // Covers both forms, the three Luhn rules, layouts without retained digits, and the tweak-only
    // flag, which must not alter the shape of the result.
    const CardLayout layouts[] = {
        {true, 6, 4, ZK_FPE_CC_NO_CHECK_DIGIT},
        {true, 0, 4, ZK_FPE_CC_LUHN_KEEP},
        {true, 0, 0, ZK_FPE_CC_LUHN_KEEP},
        {true, 1, 1, ZK_FPE_CC_LUHN_BREAK},
        {true, 6, 4, ZK_FPE_CC_LUHN_KEEP | ZK_FPE_CC_TWEAK_ONLY},
        {false, 6, 0, ZK_FPE_CC_LUHN_KEEP},
        {false, 4, 0, ZK_FPE_CC_NO_CHECK_DIGIT},
        {false, 0, 0, ZK_FPE_CC_NO_CHECK_DIGIT},
    };
    for (const CardLayout &layout : layouts) {
        SCOPED_TRACE("form " + std::to_string(layout.settingsForm) + " " + std::to_string(layout.leading) + "+" +
                     std::to_string(layout.trailing) + " flags " + std::to_string(layout.flags));
        // The shortest card grows with the retained digits so that 12 always remain outside them:
        // the 6+4 layout starts at 22 digits, the 1+1 layout at 14.
        roundTrips(layout, 300, 12 + layout.leading + layout.trailing, 50);
    }
}

// Known answers made outside the library from FF1 (NIST SP 800-38G), SHA-256
// and the Luhn sum: layout, tweak binding and adjust digit together.
TEST_F(CardTest, KnownAnswers) {
    static const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                           0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    ZkKeyObject *raw = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &raw), 0);
    Key key(raw);
    // The item takes a pointer to non-const bytes, hence the cast on the constant key.
    ZkItem item{const_cast<unsigned char *>(kKey), 16};
    ASSERT_EQ(ZkSetKeyParam(key.get(), ZkKeyParamAES, &item), 0);
    const std::string file = "fpe/format_cc_vectors.txt";
    for (const auto &line : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, line));
        const auto &f = line.fields;
        // The columns are ordered differently here than in the other tables: flags first, then
        // leading and trailing, so layoutOf cannot be used. Minimum digits, tweak, clear text and
        // protected text follow.
        const CardLayout layout{true, u32Of(f[1]), u32Of(f[2]), u32Of(f[0])};
        FPEObject encrypt = make(layout), decrypt = make(layout);
        ASSERT_TRUE(encrypt && decrypt);
        // The minimum must be set on both objects, since the protected number is measured against
        // it again on access.
        for (ZkFPEObject *o : {encrypt.get(), decrypt.get()})
            ASSERT_EQ(CorxFPECCSetMinimumDigits(o, u32Of(f[3])), 0);
        ASSERT_EQ(ZkFPEncryptInitKey(encrypt.get(), ZK_FPE_ALG_FFX, key.get(), 0, nullptr, nullptr, nullptr, 0), 0);
        ASSERT_EQ(ZkFPDecryptInitKey(decrypt.get(), ZK_FPE_ALG_FFX, key.get(), 0, nullptr, nullptr, nullptr, 0), 0);
        const std::string tweak = f[4] == "-" ? std::string() : f[4];
        // The parameter is generic so that one body serves both directions. This test brings its
        // own key and therefore does not use the round-trip fixture and its run helper.
        const auto call = [&](auto fn, ZkFPEObject *o, const std::string &in) {
            std::string out(in.size() + 8, '\0');
            ZkU32 length = 0;
            EXPECT_EQ(fn(o, nullptr, tweak.empty() ? nullptr : bytesOf(tweak), static_cast<ZkU32>(tweak.size()),
                         bytesOf(in), static_cast<ZkU32>(in.size()), reinterpret_cast<unsigned char *>(out.data()),
                         static_cast<ZkU32>(out.size()), &length),
                      0);
            out.resize(length);
            return out;
        };
        EXPECT_EQ(call(ZkFPEncrypt, encrypt.get(), f[5]), f[6]);
        // Decryption starts from the table's protected text and not from the result above, so each
        // direction is checked on its own.
        EXPECT_EQ(call(ZkFPDecrypt, decrypt.get(), f[6]), f[5]);
    }
}

// Letter output: the encrypted digits become letters A-Z, the adjust digit
// stays a digit, access takes the letters back.
TEST_F(CardRoundTrip, LetterOutput) {
    // At 14 digits the 6+4 layout leaves only 4 positions to encrypt, or 3 when one is the adjust
    // digit. The limit on unchanged numbers still holds easily, because letters in those positions
    // can never equal the clear digits.
    roundTrips(CardLayout{true, 6, 4, ZK_FPE_CC_NO_CHECK_DIGIT | ZK_FPE_CC_LETTER_OUTPUT}, 500, 14, 30);
    roundTrips(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP | ZK_FPE_CC_LETTER_OUTPUT}, 500, 14, 30);
}

// Suppressing the letters of letter output: digits again.
TEST_F(CardRoundTrip, SuppressedLetterOutput) {
    const CardLayout layout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP | ZK_FPE_CC_LETTER_OUTPUT};
    FPEObject encrypt = make(layout), decrypt = make(layout);
    ASSERT_TRUE(encrypt && decrypt);
    // This parameter is a switch and is set with a null value, unlike the minimum and length
    // parameters, which refuse one. Both objects need it, as access must expect digits too.
    ASSERT_EQ(ZkSetFPEParam(encrypt.get(), ZkFPEParamSuppressObviouslyEncryptedMode, nullptr), 0);
    ASSERT_EQ(ZkSetFPEParam(decrypt.get(), ZkFPEParamSuppressObviouslyEncryptedMode, nullptr), 0);
    init(encrypt.get(), decrypt.get());
    // Written out by hand because layout.desc() would tell the checker to expect letters.
    const CardFormatDesc desc = CardFormatDesc::settings(6, 4, CardCheck::LuhnKept);
    for (int i = 0; i < 300; ++i) {
        const std::string clear = randomCard(16);
        const std::string prot = protect(encrypt.get(), clear);
        ASSERT_EQ(checkCardFormat(desc, clear, prot), "") << clear << " -> " << prot;
        ASSERT_EQ(access(decrypt.get(), prot), clear);
    }
}

// The tweak of the settings form binds the retained digits: the same
// encrypted digits under other retained ones encrypt differently, unless
// flag 8 leaves the tweak to the caller.
TEST_F(CardRoundTrip, TweakBindsRetainedDigits) {
    for (const bool tweakOnly : {false, true}) {
        FPEObject encrypt, decrypt;
        // Without a check digit all six middle digits are encrypted, so no adjust digit that
        // depends on the trailing digits can blur the comparison.
        pair(CardLayout{true, 6, 4, ZK_FPE_CC_NO_CHECK_DIGIT | (tweakOnly ? ZK_FPE_CC_TWEAK_ONLY : 0u)}, &encrypt,
             &decrypt);
        int differing = 0;
        const int rounds = 20;
        for (int i = 0; i < rounds; ++i) {
            const std::string a = "411111" "123456" "0000";
            // Differs from the first number only in the trailing digits, 1000 to 1019, while the
            // leading and the middle digits are the same.
            const std::string b = "411111" "123456" + std::to_string(1000 + i);
            const std::string pa = protect(encrypt.get(), a, "tweak");
            const std::string pb = protect(encrypt.get(), b, "tweak");
            // Compares the six encrypted digits alone; the retained ones differ by design.
            if (pa.substr(6, 6) != pb.substr(6, 6))
                ++differing;
            EXPECT_EQ(access(decrypt.get(), pb, "tweak"), b);
        }
        // With the caller's tweak alone both numbers encrypt alike in each round. When bound, two
        // middles can still agree by chance, about once in a million, and one such round is
        // allowed.
        if (tweakOnly)
            EXPECT_EQ(differing, 0);
        else
            EXPECT_GE(differing, rounds - 1);
    }
    // The caller's tweak counts too, in both forms.
    FPEObject encrypt, decrypt;
    pair(CardLayout{false, 6, 0, ZK_FPE_CC_NO_CHECK_DIGIT}, &encrypt, &decrypt);
    const std::string clear = "4111-1111-1111-1111";
    EXPECT_NE(protect(encrypt.get(), clear, "one"), protect(encrypt.get(), clear, "two"));
    // The same tweak gives the same result again, so the difference above comes from the tweak and
    // not from anything random in the call.
    EXPECT_EQ(protect(encrypt.get(), clear, "one"), protect(encrypt.get(), clear, "one"));
}

// The settings form's tweak derivation on its own.
TEST_F(CardTest, DeriveTweak) {
    FPEObject bound = make(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP});
    FPEObject only = make(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP | ZK_FPE_CC_TWEAK_ONLY});
    ASSERT_TRUE(bound && only);
    unsigned char digest[32];
    // Fills the digest with 32 distinct values, so a copy taken from the wrong place would not
    // match.
    for (int i = 0; i < 32; ++i)
        digest[i] = static_cast<unsigned char>(i * 7 + 1);
    unsigned char *tweak = nullptr;
    std::uint32_t length = 0;
    // Each of the two output pointers is required on its own.
    EXPECT_EQ(CorxCreditCardsDeriveTweakAlloc(tc_.ctx(), bound.get(), 1, digest, 32, nullptr, 0, nullptr, &length),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxCreditCardsDeriveTweakAlloc(tc_.ctx(), bound.get(), 1, digest, 32, nullptr, 0, &tweak, nullptr),
              ZK_ERROR_NULL_ARG);
    // Flag 8: the digest's first 16 bytes, none without a digest, 18 when
    // the digest is short.
    ASSERT_EQ(CorxCreditCardsDeriveTweakAlloc(tc_.ctx(), only.get(), 1, digest, 32, nullptr, 0, &tweak, &length), 0);
    ASSERT_EQ(length, 16u);
    EXPECT_EQ(std::vector<unsigned char>(tweak, tweak + 16), std::vector<unsigned char>(digest, digest + 16));
    // ZkFree takes the address of a void pointer, so the block is released by way of a copy and
    // tweak itself keeps the old address.
    void *block = tweak;
    ZkFree(tc_.ctx(), &block);
    ASSERT_EQ(CorxCreditCardsDeriveTweakAlloc(tc_.ctx(), only.get(), 1, nullptr, 0, nullptr, 0, &tweak, &length), 0);
    // Since tweak still held the freed address before the call, reading null shows that the call
    // wrote it.
    EXPECT_EQ(tweak, nullptr);
    EXPECT_EQ(length, 0u);
    // Twelve bytes are fewer than the 16 the tweak needs, and the derivation refuses them instead
    // of padding.
    EXPECT_EQ(CorxCreditCardsDeriveTweakAlloc(tc_.ctx(), only.get(), 1, digest, 12, nullptr, 0, &tweak, &length),
              ZK_ERROR_INVALID_INPUT_LENGTH);
    // Bound to the retained digits: a tweak even without a digest.
    ASSERT_EQ(CorxCreditCardsDeriveTweakAlloc(tc_.ctx(), bound.get(), 1, nullptr, 0, nullptr, 0, &tweak, &length), 0);
    EXPECT_EQ(length, 16u);
    EXPECT_NE(tweak, nullptr);
    block = tweak;
    ZkFree(tc_.ctx(), &block);
}

// Cards below 12 digits once the minimum allows them: no retained digits,
// no check-digit handling.
TEST_F(CardRoundTrip, ShortCardsAfterMinimum) {
    const CardLayout layout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP};
    FPEObject encrypt = make(layout), decrypt = make(layout);
    ASSERT_TRUE(encrypt && decrypt);
    init(encrypt.get(), decrypt.get());
    std::string out;
    // Eleven digits under the starting minimum of 12 are refused, which shows that the parameter
    // set next is what lets them through.
    EXPECT_EQ(run(ZkFPEncrypt, encrypt.get(), "", "12345678901", &out), ZK_ERROR_INVALID_INPUT_LENGTH);
    // Set after the key was initialized, so the parameter must take effect on an object already in
    // use.
    ZkU32 minimum = 11;
    ASSERT_EQ(ZkSetFPEParam(encrypt.get(), ZkFPEParamCreditCardMinimumDigits, &minimum), 0);
    ASSERT_EQ(ZkSetFPEParam(decrypt.get(), ZkFPEParamCreditCardMinimumDigits, &minimum), 0);
    CardFormatDesc desc = CardFormatDesc::settings(6, 4, CardCheck::LuhnKept);
    // The checker has to know the lower minimum as well. The 6+4 layout stays in the description
    // although it does not apply to cards this short.
    desc.minimumDigits = 11;
    for (int i = 0; i < 200; ++i) {
        const std::string clear = randomCard(11);
        const std::string prot = protect(encrypt.get(), clear);
        ASSERT_EQ(checkCardFormat(desc, clear, prot), "") << clear << " -> " << prot;
        ASSERT_EQ(access(decrypt.get(), prot), clear);
    }
    // Ten digits fall just below the new minimum, so the limit has moved by one and has not been
    // dropped.
    EXPECT_EQ(run(ZkFPEncrypt, encrypt.get(), "", "1234567890", &out), ZK_ERROR_INVALID_INPUT_LENGTH);
}

// Per-length settings change the layout of that length only.
TEST_F(CardRoundTrip, LengthSpecificSettings) {
    const CardLayout layout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP};
    FPEObject encrypt = make(layout), decrypt = make(layout);
    ASSERT_TRUE(encrypt && decrypt);
    // For 15 digits, 1 leading and 2 trailing digits are retained, which leaves 15 - 1 - 2 - 1 =
    // 11 to encrypt.
    ZkFPECreditCardLengthSpecificSettings s{15, 1, 2};
    ASSERT_EQ(ZkSetFPEParam(encrypt.get(), ZkFPEParamCreditCardLengthSpecificSettings, &s), 0);
    ASSERT_EQ(ZkSetFPEParam(decrypt.get(), ZkFPEParamCreditCardLengthSpecificSettings, &s), 0);
    init(encrypt.get(), decrypt.get());
    CardFormatDesc desc = CardFormatDesc::settings(6, 4, CardCheck::LuhnKept);
    desc.lengthSettings[15] = {1, 2};
    for (int i = 0; i < 300; ++i) {
        // Lengths 14 to 16 put a card on either side of the special one. These keep the 6+4 layout
        // and encrypt 3 and 5 digits.
        const std::string clear = randomCard(14 + rng_() % 3);
        const std::string prot = protect(encrypt.get(), clear);
        ASSERT_EQ(checkCardFormat(desc, clear, prot), "") << clear << " -> " << prot;
        ASSERT_EQ(access(decrypt.get(), prot), clear);
    }
}

// Random data in the card's layout: retained digits and separators kept,
// the Luhn rule of the format applied as to a protected number.
TEST_F(CardRoundTrip, RandomData) {
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(tc_.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    struct RandomFree {
        // The destroy call wants the address of the pointer; the parameter is a copy, so its
        // address will do.
        void operator()(ZkRandomObject *r) const { ZkDestroyRandomObject(&r); }
    };
    std::unique_ptr<ZkRandomObject, RandomFree> randomOwner(random);
    for (const std::uint32_t flags : {ZK_FPE_CC_LUHN_KEEP, ZK_FPE_CC_LUHN_BREAK, ZK_FPE_CC_NO_CHECK_DIGIT}) {
        const CardLayout layout{true, 6, 4, flags};
        // No key is set up: the random data comes from the random object, and the card object only
        // supplies the layout.
        FPEObject object = make(layout);
        ASSERT_TRUE(object);
        int unchanged = 0;
        for (int i = 0; i < 200; ++i) {
            const std::string clear = randomCard(16);
            std::string out(clear.size() + 8, '\0');
            ZkU32 length = 0;
            ASSERT_EQ(ZkFPGenerateRandomData(object.get(), random, bytesOf(clear), static_cast<ZkU32>(clear.size()),
                                             reinterpret_cast<unsigned char *>(out.data()),
                                             static_cast<ZkU32>(out.size()), &length),
                      0);
            out.resize(length);
            ASSERT_EQ(checkCardFormat(layout.desc(), clear, out), "") << clear << " -> " << out;
            unchanged += out == clear ? 1 : 0;
        }
        // At least five digits are drawn anew, so a match with the clear number has a chance of
        // about one in 100000; two in 200 is a generous limit.
        EXPECT_LE(unchanged, 2);
    }
}

// Letters in a clear number, too many digits.
TEST_F(CardRoundTrip, ProtectRefusals) {
    FPEObject encrypt, decrypt;
    pair(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP | ZK_FPE_CC_LETTER_OUTPUT}, &encrypt, &decrypt);
    std::string out;
    // Letter output does not make letters acceptable as clear input; they are valid only in a
    // protected number.
    EXPECT_EQ(run(ZkFPEncrypt, encrypt.get(), "", "4111 1111 1111 111X", &out), ZK_ERROR_INVALID_INPUT);
    // One digit above the maximum of 50.
    EXPECT_EQ(run(ZkFPEncrypt, encrypt.get(), "", std::string(51, '4'), &out), ZK_ERROR_INVALID_INPUT_LENGTH);
    EXPECT_EQ(run(ZkFPEncrypt, encrypt.get(), "", std::string(300, '4'), &out), ZK_ERROR_INVALID_INPUT_LENGTH);
    // Eleven digits, one below the minimum; the spaces do not count.
    EXPECT_EQ(run(ZkFPEncrypt, encrypt.get(), "", "4111 1111 111", &out), ZK_ERROR_INVALID_INPUT_LENGTH);
}

// Masks on access: kind 2 over all the digits of the card.
TEST_F(CardRoundTrip, MaskOnAccess) {
    FPEObject encrypt, decrypt;
    pair(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP}, &encrypt, &decrypt);
    // Value-initialized so that no field of the mask is left undefined when only some are set
    // below.
    ZkFPEMaskFormat mask{};
    mask.maskCharacter = '*';
    mask.kind = ZK_FPE_MASK_EDGES;
    mask.u.edges.leading = 0;
    mask.u.edges.trailing = 4;
    // The mask belongs to the accessing object alone, so protection gives a complete number that
    // can still be decrypted.
    ASSERT_EQ(ZkSetFPEParam(decrypt.get(), ZkFPEParamMaskFormat, &mask), 0);
    const std::string clear = "1234 5678 9012 3456";
    const std::string prot = protect(encrypt.get(), clear);
    // The mask also covers digits that were never encrypted, such as the six leading ones, while
    // the separators are left as they are.
    EXPECT_EQ(access(decrypt.get(), prot), "**** **** **** 3456");
}

// Which positions protection changes, the adjust digit included; every
// other position, separators too, reads '0'.
TEST_F(CardTest, BuildMask) {
    FPEObject luhn = make(CardLayout{true, 6, 4, ZK_FPE_CC_LUHN_KEEP});
    FPEObject plain = make(CardLayout{true, 6, 4, ZK_FPE_CC_NO_CHECK_DIGIT});
    ASSERT_TRUE(luhn && plain);
    const std::string clear = "1234 5678 9012 3456";
    // Both formats give the same mask. With Luhn kept, five encrypted digits and the adjust digit
    // change; without a check digit, six encrypted digits do. In either case these are the digits
    // 789012, at indexes 7, 8 and 10 to 13.
    for (const auto &[object, want] : {std::pair{luhn.get(), std::string("0000000110111100000")},
                                       std::pair{plain.get(), std::string("0000000110111100000")}}) {
        std::string out(clear.size(), '\0');
        std::uint32_t length = 0;
        ASSERT_EQ(ZkBuildFPEMask(object, bytesOf(clear), static_cast<ZkU32>(clear.size()),
                                 reinterpret_cast<unsigned char *>(out.data()), static_cast<ZkU32>(out.size()),
                                 &length),
                  0);
        EXPECT_EQ(out.substr(0, length), want);
    }
}

// Every allocation of creation, Distill and Reformat failing in turn: the
// failure is 3, nothing is left allocated, and every freed block was wiped
// (the card context and the distilled digits hold clear card digits).
TEST(CardMemory, EachAllocationFails) {
    auto &memory = qbr::test::countingMemory();
    const std::string text = "4111-1111-1111-1111";
    bool completed = false;
    // Each pass lets the failure come one allocation later, until a pass gets through without
    // meeting it. The limit of 40 only keeps the loop finite.
    for (long failAt = 1; failAt < 40 && !completed; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt));
        memory.reset();
        // The count of live blocks before the context exists, to which it must return once the
        // context is gone.
        const long baseline = memory.live.load();
        {
            TestContext tc(true, qbr::test::countingMemoryImpl);
            // Counted from the calls already made, so the context's own creation is never the one
            // to fail; failAt 1 hits the first allocation after it.
            memory.failAt = memory.mallocCalls.load() + failAt;
            int status = 0;
            {
                ZkFPECreditCardsInfo info{6, 4, ZK_FPE_CC_LUHN_KEEP};
                ZkFPEObject *raw = nullptr;
                status = ZkCreateFPEObject(tc.ctx(), ZkFPEImplCreditCardsEx, &info, &raw);
                // Owns the object from here on and may hold null when creation failed. It goes out
                // of scope before the context does.
                FPEObject object(raw);
                if (status == 0) {
                    Distilled d(tc.ctx());
                    status = object->Distill(tc.ctx(), object.get(), 1, 0, bytesOf(text),
                                             static_cast<std::uint32_t>(text.size()), &d.data, &d.count, &d.capacity);
                    std::string out(text.size(), '\0');
                    std::uint32_t length = 0;
                    if (status == 0)
                        status = object->Reformat(tc.ctx(), object.get(), 1, 0, d.data, d.count,
                                                  reinterpret_cast<unsigned char *>(out.data()),
                                                  static_cast<std::uint32_t>(out.size()), &length);
                    if (status == 0) {
                        EXPECT_EQ(out, text);
                    }
                }
            }
            // Turned off before the context is destroyed, so that nothing in its teardown can run
            // into the failure.
            memory.failAt = -1;
            EXPECT_TRUE(status == 0 || status == ZK_ERROR_MEMORY) << status;
            // Success means that the failing allocation was not reached, so every earlier one has
            // had its turn.
            completed = status == 0;
        }
        // The context's own blocks (error records among them) go with it.
        EXPECT_EQ(memory.live.load(), baseline);
        // Equal counts mean that each block freed in this pass had been wiped first.
        EXPECT_EQ(memory.frees.load(), memory.wipedFrees.load());
    }
    // Guards against a loop that merely ran out: without a successful pass, some later allocations
    // would not have been tried.
    EXPECT_TRUE(completed);
}

// ---------------------------------------------------------------------------
// The checkers of the social-security and pattern formats against a table
// of sound and broken pairs.

TEST(StructuredFormatCheckers, Table) {
    const std::string file = "fpe/format_checkers.txt";
    for (const auto &line : casesOf(file)) {
        SCOPED_TRACE(caseWhere(file, line));
        const auto &f = line.fields;
        std::string verdict;
        std::string want;
        // The first field names the checker; the meaning of the other columns depends on it. The
        // expected verdict always comes last.
        if (f[0] == "ssn") {
            qbr::test::SsnFormatDesc desc;
            desc.mode = u32Of(f[1]);
            desc.letterOutput = f[2] == "1";
            desc.keyNumberEmbedded = f[3] == "1";
            verdict = qbr::test::checkSsnFormat(desc, textOf(f[4]), textOf(f[5]));
            want = f[6];
        } else if (f[0] == "outer") {
            verdict = qbr::test::checkSsnOuterOnlyAccess(textOf(f[1]), textOf(f[2]));
            want = f[3];
        } else {
            // Any other name stops the test, so a misspelt row cannot be skipped unnoticed.
            ASSERT_EQ(f[0], "pattern");
            verdict = qbr::test::checkPatternFormat(f[1], textOf(f[2]), textOf(f[3]));
            if (verdict.empty()) {  // a sound pair: the clear text fits the pattern alone
                EXPECT_EQ(qbr::test::checkPatternText(f[1], textOf(f[2])), "");
            }
            want = f[4];
        }
        // "ok" stands for the empty verdict. Otherwise the table gives a piece of the expected
        // message, which must not be empty, since find locates an empty string in any text.
        if (want == "ok") {
            EXPECT_EQ(verdict, "");
        } else {
            EXPECT_NE(verdict.find(want), std::string::npos) << "verdict: \"" << verdict << "\"";
        }
    }
}

}  // namespace
