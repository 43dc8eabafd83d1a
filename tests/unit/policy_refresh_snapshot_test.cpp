// A refresh never frees what an asker reads: answers that point into the
// parsed policy (key-number tables, custom formats, the card format of a
// merchant) and the kept brand stay whole and readable after the policy
// they came from was replaced twice, until they are freed; an FPE object
// built from a custom format protects as before after its policy was
// refreshed and the context destroyed.  Run under AddressSanitizer, a
// snapshot freed too early is a use after free here.
#include <gtest/gtest.h>

#include <string>

#include "policy_refresh_support.h"
#include "qbr-core/ibe/api/policyctx.h"
#include "support/fpe_owners.h"

namespace policy_refresh_snapshot_test {
namespace {

using namespace policy_refresh;

TEST(PolicyRefreshSnapshot, AnswersOutliveTheirPolicy) {
    qbr::test::TestContext tc;
    Script::get().downloads = 0;
    ScriptedPolicy scripted(tc);
    ZkPolicyCtx *policy = scripted.policy;
    ASSERT_NE(policy, nullptr);
    void *tables = nullptr;
    void *formats = nullptr;
    ASSERT_EQ(CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_KEY_NUM_TABLES, nullptr, &tables), 0);
    ASSERT_EQ(CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_CUSTOM_FORMATS, nullptr, &formats), 0);
    ZkRuxCardFormatInfo *card = nullptr;
    ASSERT_EQ(ZkGetRuxCardFormatInfo(policy, "4111", &card), 0);
    void *brand = nullptr;
    ASSERT_EQ(ZkGetPolicyParam(policy, ZkPolicyParamBrand, &brand), 0);
    EXPECT_EQ(versionOfTables(tables), &kVersionA);
    EXPECT_EQ(versionOfFormats(formats), &kVersionA);

    // B, then a fresh parse of A: the snapshot the answers came from is no
    // longer the context's.
    ASSERT_EQ(CorxDoPolicyDownload(policy), 0);
    void *newer = nullptr;
    ASSERT_EQ(CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_KEY_NUM_TABLES, nullptr, &newer), 0);
    EXPECT_EQ(versionOfTables(newer), &kVersionB);
    CorxPolicyGetInfoFree(policy, newer);
    ASSERT_EQ(CorxDoPolicyDownload(policy), 0);

    EXPECT_EQ(versionOfTables(tables), &kVersionA);
    EXPECT_EQ(versionOfFormats(formats), &kVersionA);
    EXPECT_EQ(card->retainLeading, kVersionA.retainLeading);
    EXPECT_EQ(card->retainTrailing, kVersionA.retainTrailing);
    EXPECT_EQ(std::string(static_cast<const char *>(brand)), kVersionA.brand);
    EXPECT_EQ(CorxPolicyGetInfoFree(policy, tables), 0);
    EXPECT_EQ(CorxPolicyGetInfoFree(policy, formats), 0);
    EXPECT_EQ(Script::get().downloads.load(), 3u);
}

// A fixed 256-bit key (the bytes 0x00 .. 0x1f) for FFX.
qbr::test::KeyObject aesKey(ZkLibCtx *ctx) {
    ZkKeyObject *key = nullptr;
    EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key), 0);
    unsigned char bytes[32];
    for (unsigned i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    ZkItem item{bytes, sizeof bytes};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);
    return qbr::test::KeyObject(key);
}

std::string protect(ZkFPEObject *object, ZkKeyObject *key, const std::string &text) {
    EXPECT_EQ(ZkFPEncryptInitKey(object, ZK_FPE_ALG_FFX, key, 0, nullptr, nullptr, nullptr, 0), 0);
    std::string output(text.size() + 64, '\0');
    ZkU32 length = 0;
    const auto *tweak = reinterpret_cast<const unsigned char *>("tweak");
    const int status = ZkFPEncrypt(object, nullptr, tweak, 5, reinterpret_cast<const unsigned char *>(text.data()),
                                   static_cast<ZkU32>(text.size()), reinterpret_cast<unsigned char *>(output.data()),
                                   static_cast<ZkU32>(output.size()), &length);
    EXPECT_EQ(status, 0);
    output.resize(status == 0 ? length : 0);
    return output;
}

TEST(PolicyRefreshSnapshot, CustomFormatObjectOutlivesARefreshedPolicy) {
    qbr::test::TestContext tc;
    qbr::test::KeyObject key = aesKey(tc.ctx());
    ZkFPEObject *custom = nullptr;
    {
        Script::get().downloads = 0;
        ScriptedPolicy scripted(tc);
        ASSERT_NE(scripted.policy, nullptr);
        ZkFPECustomFormatInfo info{0, "Lower", scripted.policy};
        ASSERT_EQ(ZkCreateFPEObject(tc.ctx(), ZkFPEImplCustomFormat, &info, &custom), 0);
        ASSERT_EQ(CorxDoPolicyDownload(scripted.policy), 0); // now "Lower" is digits
    } // the context is destroyed here
    qbr::test::FPEObject held(custom);
    ZkFPESpecifiedCharactersInfo lower{"a-z", nullptr, ZK_FPE_SPEC_FIXED_LENGTH, 0, 0, nullptr};
    ZkFPEObject *direct = nullptr;
    ASSERT_EQ(ZkCreateFPEObject(tc.ctx(), ZkFPEImplSpecifiedCharacters, &lower, &direct), 0);
    qbr::test::FPEObject reference(direct);
    const std::string a = protect(held.get(), key.get(), "hello world");
    EXPECT_EQ(a, protect(reference.get(), key.get(), "hello world"));
    EXPECT_NE(a, "hello world");
}

} // namespace
} // namespace policy_refresh_snapshot_test
