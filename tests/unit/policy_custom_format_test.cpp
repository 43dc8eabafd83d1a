// Custom FPE formats from a client policy: each kind the policy produces
// protects exactly like its format built directly with the same info and
// key; names match without regard to case and the last definition wins;
// the table name, card rules, the tokenization protection type and the
// policy's mask (on access only) reach the object; an object outlives its
// policy.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qbr-core/ibe/api/fpe_object.h"
#include "support/bytes.h"
#include "support/fpe_owners.h"
#include "support/test_context.h"
#include "quiblumo/quiblumo.h"

namespace policy_custom_format_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::FPEObject;
using qbr::test::KeyObject;

// A fixed 256-bit key (the bytes 0x00 .. 0x1f).
std::vector<unsigned char> keyBytes() {
    std::vector<unsigned char> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

std::string readPolicy(const std::string &name) {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/policy/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CustomFormat : public ::testing::Test {
protected:
    void SetUp() override {
        // The number formats of the policy use the library context's
        // multiple-precision context.
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        ASSERT_EQ(ZkSetLibCtxParam(tc_.ctx(), ZkLibCtxParamMpCtx, mp), 0);
        ZkDestroyMpIntCtx(&mp);
        text_ = readPolicy("custom_formats.xml");
        ASSERT_EQ(ZkCreatePolicyCtx(tc_.ctx(), ZkPolicyImplXmlBuffer, text_.data(), &policy_), 0);
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        key_.reset(key);
        std::vector<unsigned char> bytes = keyBytes();
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);
    }
    void TearDown() override { ZkDestroyPolicyCtx(&policy_); }

public:
    int makeCustom(const char *name, FPEObject *out, ZkU32 *type = nullptr, ZkPolicyCtx *policy = nullptr) {
        ZkFPECustomFormatInfo info{0, name, policy != nullptr ? policy : policy_};
        ZkFPEObject *object = nullptr;
        const int status = ZkCreateFPEObject(tc_.ctx(), ZkFPEImplCustomFormat, &info, &object);
        out->reset(object);
        if (type != nullptr)
            *type = info.formatType;
        return status;
    }

    FPEObject direct(ZkFPEImpl impl, void *info) {
        ZkFPEObject *object = nullptr;
        EXPECT_EQ(ZkCreateFPEObject(tc_.ctx(), impl, info, &object), 0);
        return FPEObject(object);
    }

    bool init(ZkFPEObject *object, bool encrypt) {
        const int status = encrypt ? ZkFPEncryptInitKey(object, ZK_FPE_ALG_FFX, key_.get(), 0, nullptr, nullptr,
                                                        nullptr, 0)
                                   : ZkFPDecryptInitKey(object, ZK_FPE_ALG_FFX, key_.get(), 0, nullptr, nullptr,
                                                        nullptr, 0);
        EXPECT_EQ(status, 0);
        return status == 0;
    }

    static int run(bool encrypt, ZkFPEObject *object, const std::string &text, std::string *out) {
        std::string output(text.size() + 64, '\0');
        ZkU32 length = 0;
        const auto *tweak = reinterpret_cast<const unsigned char *>("tweak");
        const int status = (encrypt ? ZkFPEncrypt : ZkFPDecrypt)(
            object, nullptr, tweak, 5, reinterpret_cast<const unsigned char *>(text.data()),
            static_cast<ZkU32>(text.size()), reinterpret_cast<unsigned char *>(output.data()),
            static_cast<ZkU32>(output.size()), &length);
        output.resize(status == 0 ? length : 0);
        *out = output;
        return status;
    }

    // Protects text with both objects and accesses the result again.
    void sameProtection(ZkFPEObject *custom, ZkFPEObject *reference, const std::string &text) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(init(custom, true) && init(reference, true));
        std::string a, b;
        ASSERT_EQ(run(true, custom, text, &a), 0);
        ASSERT_EQ(run(true, reference, text, &b), 0);
        EXPECT_EQ(a, b);
        EXPECT_NE(a, text);
        ASSERT_TRUE(init(custom, false));
        std::string back;
        ASSERT_EQ(run(false, custom, a, &back), 0);
        EXPECT_EQ(back, text);
    }

    qbr::test::TestContext tc_;
    std::string text_;
    ZkPolicyCtx *policy_ = nullptr;
    KeyObject key_;
};

struct KindCase {
    const char *name;
    ZkU32 kind;
    std::function<FPEObject(CustomFormat &)> reference;
    std::vector<std::string> values;
};

TEST_F(CustomFormat, EachKindProtectsLikeItsFormatBuiltDirectly) {
    static ZkFPENumbersInfo numbers{"0", "999999", nullptr};
    static ZkFPESpecifiedFormatInfo pattern{"DDD-UU-LLL"};
    static ZkFPESpecifiedCharactersInfo lower{"a-z", nullptr, ZK_FPE_SPEC_FIXED_LENGTH, 0, 0, nullptr};
    static ZkFPESpecifiedInputOutputInfo hex{"0-9", nullptr, "0-9A-F", ZK_FPE_SPEC_FIXED_LENGTH, 0, 0, nullptr};
    static ZkFPESocialSecurityNumbersInfo ssn{ZK_FPE_SSN_MODE_ALL};
    static ZkFPECreditCardsInfo card{6, 4, ZK_FPE_CC_LUHN_KEEP};
    const KindCase cases[] = {
        {"Amount", 1, [](CustomFormat &t) { return t.direct(ZkFPEImplNumbers, &numbers); }, {"123456", "42"}},
        {"PartCode", 3, [](CustomFormat &t) { return t.direct(ZkFPEImplSpecifiedFormat, &pattern); }, {"123-AB-xyz"}},
        {"Lower", 4, [](CustomFormat &t) { return t.direct(ZkFPEImplSpecifiedCharacters, &lower); },
         {"hello world", "abcdefgh"}},
        {"DigitsToHex", 8, [](CustomFormat &t) { return t.direct(ZkFPEImplSpecifiedInputOutput, &hex); },
         {"0123456789"}},
        {"Ssn", 7, [](CustomFormat &t) { return t.direct(ZkFPEImplSocialSecurityNumbers, &ssn); }, {"123-45-6789"}},
        {"Card", 9,
         [](CustomFormat &t) {
             FPEObject o = t.direct(ZkFPEImplCreditCardsEx, &card);
             ZkU32 minimum = 11;
             ZkFPECreditCardLengthSpecificSettings rule{16, 4, 4};
             EXPECT_EQ(ZkSetFPEParam(o.get(), ZkFPEParamCreditCardMinimumDigits, &minimum), 0);
             EXPECT_EQ(ZkSetFPEParam(o.get(), ZkFPEParamCreditCardLengthSpecificSettings, &rule), 0);
             return o;
         },
         {"4111 1111 1111 1111", "12345678901", "378282246310005"}},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.name);
        FPEObject custom;
        ZkU32 kind = 0;
        ASSERT_EQ(makeCustom(c.name, &custom, &kind), 0);
        EXPECT_EQ(kind, c.kind);
        FPEObject reference = c.reference(*this);
        ASSERT_TRUE(reference);
        for (const std::string &value : c.values)
            sameProtection(custom.get(), reference.get(), value);
    }
}

TEST_F(CustomFormat, DatesProtectLikeTheDateFormat) {
    FPEObject custom;
    ZkU32 kind = 0;
    ASSERT_EQ(makeCustom("birthday", &custom, &kind), 0);
    EXPECT_EQ(kind, 5u);
    ZkFPEDateInfo info{1900, 2100};
    FPEObject reference = direct(ZkFPEImplDate, &info);
    ASSERT_TRUE(init(custom.get(), true) && init(reference.get(), true));
    const ZkFPEDateRecord date{1987, 6, 5, -1, -1, -1, -1, -1, -1};
    ZkFPEDateRecord a{}, b{};
    ASSERT_EQ(ZkFPEncryptDate(custom.get(), nullptr, nullptr, 0, &date, &a), 0);
    ASSERT_EQ(ZkFPEncryptDate(reference.get(), nullptr, nullptr, 0, &date, &b), 0);
    EXPECT_EQ(std::make_tuple(a.year, a.month, a.day), std::make_tuple(b.year, b.month, b.day));
    ASSERT_TRUE(init(custom.get(), false));
    ZkFPEDateRecord back{};
    ASSERT_EQ(ZkFPDecryptDate(custom.get(), nullptr, nullptr, 0, &a, &back), 0);
    EXPECT_EQ(std::make_tuple(back.year, back.month, back.day), std::make_tuple(1987, 6, 5));
}

TEST_F(CustomFormat, NamesMatchWithoutCaseAndTheLastDefinitionWins) {
    for (const char *name : {"TWICE", "twice", "Twice"}) {
        FPEObject custom;
        ASSERT_EQ(makeCustom(name, &custom), 0) << name;
        ZkFPENumbersInfo wide{"0", "9999", nullptr};
        FPEObject reference = direct(ZkFPEImplNumbers, &wide);
        // 5000 is out of the first definition's range 0 .. 99.
        sameProtection(custom.get(), reference.get(), "5000");
    }
}

TEST_F(CustomFormat, Refusals) {
    FPEObject custom;
    EXPECT_EQ(makeCustom("NoSuchFormat", &custom), ZK_ERROR_CENTRALIZED_FORMAT_NOT_FOUND);
    EXPECT_FALSE(custom);
    EXPECT_EQ(makeCustom(nullptr, &custom), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkFPEObject *object = nullptr;
    EXPECT_EQ(ZkCreateFPEObject(tc_.ctx(), ZkFPEImplCustomFormat, nullptr, &object), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // No policy given and none in the library context.
    ZkFPECustomFormatInfo info{0, "Amount", nullptr};
    EXPECT_EQ(ZkCreateFPEObject(tc_.ctx(), ZkFPEImplCustomFormat, &info, &object), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // A policy without custom formats.
    ZkPolicyCtx *bare = nullptr;
    char document[] = "<clientPolicy version=\"1\"/>";
    ASSERT_EQ(ZkCreatePolicyCtx(tc_.ctx(), ZkPolicyImplXmlBuffer, document, &bare), 0);
    EXPECT_EQ(makeCustom("Amount", &custom, nullptr, bare), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDestroyPolicyCtx(&bare);
}

TEST_F(CustomFormat, TokenizationTypeIsMarkedUntilSuppressed) {
    FPEObject custom, plain;
    ASSERT_EQ(makeCustom("TokenSsn", &custom), 0);
    ASSERT_EQ(makeCustom("Ssn", &plain), 0);
    EXPECT_NE(custom->formatWord & qbr::fpe::kQlwProtectionType, 0u);
    EXPECT_EQ(plain->formatWord & qbr::fpe::kQlwProtectionType, 0u);
    ASSERT_EQ(ZkSetFPEParam(custom.get(), ZkFPEParamSuppressQLWProtectionType, nullptr), 0);
    EXPECT_EQ(custom->formatWord & qbr::fpe::kQlwProtectionType, 0u);
    ZkFPESocialSecurityNumbersInfo ssn{ZK_FPE_SSN_MODE_KEEP_LAST4};
    FPEObject reference = direct(ZkFPEImplSocialSecurityNumbers, &ssn);
    sameProtection(custom.get(), reference.get(), "123-45-6789");
}

TEST_F(CustomFormat, TableNameComesFromTheMapping) {
    FPEObject card, amount;
    ASSERT_EQ(makeCustom("card", &card), 0);
    ASSERT_EQ(makeCustom("amount", &amount), 0);
    void *name = nullptr;
    ASSERT_EQ(ZkGetFPEParam(card.get(), ZkFPEParamTableName, &name), 0);
    EXPECT_STREQ(static_cast<char *>(name), "CardKeys");
    ZkFree(tc_.ctx(), &name);
    EXPECT_EQ(ZkGetFPEParam(amount.get(), ZkFPEParamTableName, &name), ZK_ERROR_GET_INFO_UNAVAILABLE);
}

TEST_F(CustomFormat, ThePolicyMaskAppliesOnAccessOnly) {
    FPEObject custom;
    ASSERT_EQ(makeCustom("Amount", &custom), 0);
    ZkFPEMaskFormat usePolicy{};
    usePolicy.kind = ZK_FPE_MASK_POLICY;
    ASSERT_EQ(ZkSetFPEParam(custom.get(), ZkFPEParamMaskFormat, &usePolicy), 0);
    ASSERT_TRUE(init(custom.get(), true));
    std::string protectedText, back;
    ASSERT_EQ(run(true, custom.get(), "123456", &protectedText), 0);
    EXPECT_EQ(protectedText.find('*'), std::string::npos);
    ASSERT_TRUE(init(custom.get(), false));
    ASSERT_EQ(run(false, custom.get(), protectedText, &back), 0);
    EXPECT_EQ(back, "1****6");
}

TEST_F(CustomFormat, ObjectOutlivesItsPolicy) {
    FPEObject custom;
    ASSERT_EQ(makeCustom("Lower", &custom), 0);
    ASSERT_EQ(ZkDestroyPolicyCtx(&policy_), 0);
    ZkFPESpecifiedCharactersInfo lower{"a-z", nullptr, ZK_FPE_SPEC_FIXED_LENGTH, 0, 0, nullptr};
    FPEObject reference = direct(ZkFPEImplSpecifiedCharacters, &lower);
    sameProtection(custom.get(), reference.get(), "policy gone");
}

} // namespace
} // namespace policy_custom_format_test
