// fpe_caller_text_test.cpp - a format keeps no pointer to the caller's text.
//
// Distill and Reformat of one value are two calls on one object.  Between
// them the text Distill was handed may be gone (the caller freed it, or it
// was a conversion block of an earlier call); Reformat must rebuild the
// value from what the object holds itself.  Each case distils a text held in
// a block of its own, wipes and frees that block, and reformats the
// unchanged characters: the result is the text as it was.  Under
// AddressSanitizer a format that reads the freed text fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "qbr-core/ibe/api/fpeobj.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"
#include "support/fpe_owners.h"
#include "support/test_context.h"

namespace fpe_caller_text_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::Distilled;
using qbr::test::FPEObject;
using qbr::test::TestContext;

// The card, social-security, alphabet and pattern infos of the cases.
ZkFPESocialSecurityNumbersInfo gSsnAll{ZK_FPE_SSN_MODE_ALL};
ZkFPECreditCardsSimpleInfo gCardSimple{6, ZK_FPE_CC_NO_CHECK_DIGIT};
ZkFPECreditCardsSimpleInfo gCardLuhn{6, ZK_FPE_CC_LUHN_KEEP};
ZkFPECreditCardsInfo gCardSettings{4, 4, ZK_FPE_CC_NO_CHECK_DIGIT};
ZkFPESpecifiedCharactersInfo gAlphabet{"a-f0-3", nullptr, ZK_FPE_SPEC_FIXED_LENGTH, 0, 0, nullptr};
ZkFPESpecifiedInputOutputInfo gInputOutput{"0-9", nullptr, "0-9A-F", ZK_FPE_SPEC_FIXED_LENGTH, 0, 0, nullptr};
ZkFPESpecifiedFormatInfo gPattern{"DD.UU-??"};

struct Case {
    const char *name;
    ZkFPEImpl impl;
    void *info;
    std::uint32_t mode;  // Distill mode
    std::uint32_t flags; // Reformat flags
    const char *text;
};

constexpr std::uint32_t kEncrypt = kFPEDistillEncrypt;
constexpr std::uint32_t kEncryptedByCipher1 = kFPEDistillEncrypt | kFPEReformatCipher1;

const Case kCases[] = {
    {"letters and numbers", ZkFPEImplLettersNumbers, nullptr, kEncrypt, kEncryptedByCipher1, "AB-12 cd/9"},
    {"social security", ZkFPEImplSocialSecurityNumbers, &gSsnAll, kEncrypt, kEncryptedByCipher1, "123-45-6789"},
    {"card", ZkFPEImplCreditCards, &gCardSimple, kEncrypt, kEncryptedByCipher1, "4111 1111 1111 1111"},
    {"card with Luhn", ZkFPEImplCreditCards, &gCardLuhn, kEncrypt, kEncryptedByCipher1, "4111-1111-1111-1111"},
    {"card with settings", ZkFPEImplCreditCardsEx, &gCardSettings, kEncrypt, kEncryptedByCipher1,
     "5500 0000 0000 0004"},
    {"specified characters", ZkFPEImplSpecifiedCharacters, &gAlphabet, kEncrypt, kEncryptedByCipher1, "fa-c3 z01"},
    {"specified input/output", ZkFPEImplSpecifiedInputOutput, &gInputOutput, kEncrypt, kEncryptedByCipher1,
     "12-34 56"},
    {"specified format", ZkFPEImplSpecifiedFormat, &gPattern, kEncrypt, kEncryptedByCipher1, "12.AB-x!"},
    // A mask distils the decrypted text again: the output buffer of the
    // decryption, which the caller owns.
    {"letters and numbers, mask", ZkFPEImplLettersNumbers, nullptr, kFPEDistillMask, kFPEReformatApplyMask,
     "ZZ-99 zz"},
};

TEST(FpeCallerText, ReformatNeedsNoCallerTextAfterDistill) {
    TestContext tc;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        ZkFPEObject *made = nullptr;
        ASSERT_EQ(ZkCreateFPEObject(tc.ctx(), c.impl, c.info, &made), 0);
        FPEObject object(made);

        const std::string expected = c.text;
        const auto length = static_cast<std::uint32_t>(expected.size());
        // The caller's text, in a block of its own so that freeing it is
        // seen by the sanitizer.
        std::unique_ptr<unsigned char[]> text(new unsigned char[length]);
        std::memcpy(text.get(), expected.data(), length);

        Distilled distilled(tc.ctx());
        ASSERT_EQ(made->Distill(tc.ctx(), made, c.mode, 0, text.get(), length, &distilled.data, &distilled.count,
                                &distilled.capacity),
                  0);
        ASSERT_GT(distilled.count, 0u);

        // The caller overwrites and frees its text before the second call.
        std::memset(text.get(), '#', length);
        text.reset();

        std::string output(length + 8, '\0');
        std::uint32_t written = 0;
        ASSERT_EQ(made->Reformat(tc.ctx(), made, c.flags, 0, distilled.data, distilled.count,
                                 reinterpret_cast<unsigned char *>(&output[0]),
                                 static_cast<std::uint32_t>(output.size()), &written),
                  0);
        EXPECT_EQ(output.substr(0, written), expected);
    }
}

// The same through the public calls: one object protects two values in
// turn, the caller's first text is freed between the calls, and each result
// reads back to its own value.
TEST(FpeCallerText, SecondValueIsNotBuiltFromTheFirstText) {
    TestContext tc;
    ZkFPEObject *made = nullptr;
    ASSERT_EQ(ZkCreateFPEObject(tc.ctx(), ZkFPEImplLettersNumbers, nullptr, &made), 0);
    FPEObject object(made);
    unsigned char out[32];
    ZkU32 length = 0;

    const std::string first = "AB-12 cd";
    std::unique_ptr<unsigned char[]> text(new unsigned char[first.size()]);
    std::memcpy(text.get(), first.data(), first.size());
    ASSERT_EQ(ZkBuildFPEMask(made, text.get(), static_cast<ZkU32>(first.size()), out, sizeof out, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), length), "11011011");
    text.reset();

    const std::string second = "x-9";
    ASSERT_EQ(ZkBuildFPEMask(made, reinterpret_cast<const unsigned char *>(second.data()),
                             static_cast<ZkU32>(second.size()), out, sizeof out, &length),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), length), "101");
}

} // namespace
} // namespace fpe_caller_text_test
