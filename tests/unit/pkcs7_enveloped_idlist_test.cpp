// EnvelopedData written to an identity list (ZkPkcs7ParamRecipientList):
// the writer builds one recipient info per identity at WriteInit, each
// under the public key of its identity (ZkBuildIBEPublicKey over the
// district's public parameters), and the reader opens the message for
// each listed recipient with the private key derived from the model
// district's master secret, in one piece and in small ones; another
// identity's key opens nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ibe_pubkey_support.h"
#include "pkcs7_support.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "quiblumo/zk_identity_list.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_policy.h"

namespace pkcs7_enveloped_idlist_test {
namespace {

using namespace qbr::test::ri;
using qbr::test::p7::Pkcs7;
using qbr::test::p7::readPieces;
using qbr::test::p7::writeAll;

struct IdListDel {
    void operator()(ZkIdentityList *l) const { ZkDestroyIdentityList(&l); }
};

Bytes payloadOf(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(i * 31 + 5);
    return out;
}

// A policy answering the IBE algorithms allowed (bit 0: BF) and nothing else.
int ibeAnswer(ZkPolicyCtx *, std::uint32_t code, void *, void **answer) {
    if (code != ZK_POLICY_INFO_IBE_ALGORITHM)
        return ZK_ERROR_POLICY_NOT_SUPPORTED;
    *answer = new std::uint32_t(1);
    return 0;
}
int freeAnswer(ZkPolicyCtx *, void *answer) {
    delete static_cast<std::uint32_t *>(answer);
    return 0;
}
int bfPolicy(ZkPolicyCtx **policy, void *, ZkU32) {
    (*policy)->GetInfoAlloc = ibeAnswer;
    (*policy)->GetInfoFree = freeAnswer;
    return 0;
}

TEST(Pkcs7EnvelopedIdList, WrittenToAListOpenedByEachRecipient) {
    Env env;
    const Scheme bf = scheme("bf", "p512q160");
    District district(env, bf);
    const std::vector<std::string> names = {"email_v1", "app_serial128"};
    std::vector<Identity> identities;
    ZkIdentityList *made = nullptr;
    ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &made), 0);
    std::unique_ptr<ZkIdentityList, IdListDel> list(made);
    for (const std::string &name : names) {
        identities.push_back(env.identity(golden(name)));
        ASSERT_NO_FATAL_FAILURE(ibepub::giveDistrictParams(env, bf, identities.back().get()));
        // The district names both identity schemas (the writer encodes
        // each recipient for its district).
        const ZkItem schemas[] = {
            {const_cast<unsigned char *>(qbr::oid::kSchemaEmail.data()), ZkU32(qbr::oid::kSchemaEmail.size())},
            {const_cast<unsigned char *>(qbr::oid::kSchemaAppId.data()), ZkU32(qbr::oid::kSchemaAppId.size())}};
        ASSERT_EQ(CorxDistrictSetKeySchemas(identities.back()->district, schemas, 2), 0);
        ZkU32 index = 0;
        ASSERT_EQ(ZkAddIdObjectToIdentityList(list.get(), identities.back().get(), &index), 0) << name;
    }

    const Bytes payload = payloadOf(1000);
    Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
    ASSERT_EQ(writer.status(), 0);
    ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES128CBC, env.random()), 0);
    ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamRecipientList, list.get()), 0);
    // A policy allowing BF (SHA-1) identity-based encryption.
    ZkPolicyCtx *policy = nullptr;
    ASSERT_EQ(ZkCreatePolicyCtx(env.ctx(), bfPolicy, nullptr, &policy), 0);
    const int started = ZkPkcs7WriteInit(writer, policy, nullptr, nullptr, env.random());
    ZkDestroyPolicyCtx(&policy);
    std::string trail;
    for (const auto &e : env.tc().lastEntries())
        trail += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) + " " +
                 std::to_string(e.status) + "\n";
    ASSERT_EQ(started, 0) << trail;
    Bytes message;
    ASSERT_EQ(writeAll(writer, payload, {}, message, false), 0);
    ASSERT_FALSE(message.empty());

    // Every recipient is listed.
    ZkIdentityList *listed = nullptr;
    ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &listed), 0);
    std::unique_ptr<ZkIdentityList, IdListDel> listedOwner(listed);
    ZkU32 kind = 0, algLength = 0, encLength = 0, count = 0, last = 0;
    const unsigned char *alg = nullptr, *enc = nullptr;
    ASSERT_EQ(ZkGetPkcs7EnvelopedDataElements(env.ctx(), message.data(), static_cast<ZkU32>(message.size()), nullptr,
                                              0, &kind, listed, &alg, &algLength, &enc, &encLength),
              0);
    ASSERT_EQ(ZkGetIdentityListCount(listed, &count, &last), 0);
    EXPECT_EQ(count, names.size());
    EXPECT_EQ(encLength, (payload.size() / 16 + 1) * 16);

    // Each listed recipient (as the writer encoded it for its district)
    // opens the message with the private key of that encoding.
    for (ZkU32 i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        ZkIdentityObject *recipient = nullptr;
        ASSERT_EQ(ZkGetIdentityListIdentity(listed, i, &recipient), 0);
        ASSERT_NE(recipient->encoding.data, nullptr);
        const Bytes der(recipient->encoding.data, recipient->encoding.data + recipient->encoding.len);
        ibeobj::Key key = district.privateKey(der);
        for (std::size_t step : {std::size_t(0), std::size_t(97)}) {
            Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
            ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
            Identity id = env.identity(der);
            ZkPkcs7RecipientKeyInfo info{id.get(), key.get()};
            ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
            std::vector<std::size_t> cuts;
            for (std::size_t at = step; step != 0 && at < message.size(); at += step)
                cuts.push_back(at);
            const qbr::test::p7::ReadResult r = readPieces(reader, message, cuts);
            EXPECT_EQ(r.status, 0) << "step " << step;
            EXPECT_EQ(r.output, payload) << "step " << step;
        }
    }
    // The key of another identity opens nothing: the reader finds no
    // recipient for it.
    {
        const Bytes stranger = golden("app_serial0");
        ibeobj::Key key = district.privateKey(stranger);
        Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
        ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
        Identity id = env.identity(stranger);
        ZkPkcs7RecipientKeyInfo info{id.get(), key.get()};
        ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
        const qbr::test::p7::ReadResult r = readPieces(reader, message, {});
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(r.output.empty());
    }
}

// Recipients that already hold an encoding (decoded from it, as a reply
// takes them from a received message) are addressed by that encoding: the
// recipient info names exactly those bytes and the private key derived for
// them opens the message.  Re-encoding would name the recipient anew (a
// version-2 e-mail identity came back in version 1), under a key its owner
// does not hold.
TEST(Pkcs7EnvelopedIdList, HeldEncodingsAreKept) {
    Env env;
    const Scheme bf = scheme("bf", "p512q160");
    District district(env, bf);
    for (const std::string name : {"email_v2", "email_v1", "app_serial0", "app_serial128"}) {
        SCOPED_TRACE(name);
        const Bytes der = golden(name);
        Identity identity = env.identity(der);
        ASSERT_NO_FATAL_FAILURE(ibepub::giveDistrictParams(env, bf, identity.get()));
        const ZkItem schemas[] = {
            {const_cast<unsigned char *>(qbr::oid::kSchemaEmail.data()), ZkU32(qbr::oid::kSchemaEmail.size())},
            {const_cast<unsigned char *>(qbr::oid::kSchemaAppId.data()), ZkU32(qbr::oid::kSchemaAppId.size())}};
        ASSERT_EQ(CorxDistrictSetKeySchemas(identity->district, schemas, 2), 0);
        ZkIdentityList *made = nullptr;
        ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &made), 0);
        std::unique_ptr<ZkIdentityList, IdListDel> list(made);
        ZkU32 index = 0;
        ASSERT_EQ(ZkAddIdObjectToIdentityList(list.get(), identity.get(), &index), 0);

        const Bytes payload = payloadOf(100);
        Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
        ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES128CBC, env.random()), 0);
        ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamRecipientList, list.get()), 0);
        ZkPolicyCtx *policy = nullptr;
        ASSERT_EQ(ZkCreatePolicyCtx(env.ctx(), bfPolicy, nullptr, &policy), 0);
        const int started = ZkPkcs7WriteInit(writer, policy, nullptr, nullptr, env.random());
        ZkDestroyPolicyCtx(&policy);
        ASSERT_EQ(started, 0);
        Bytes message;
        ASSERT_EQ(writeAll(writer, payload, {}, message, false), 0);
        // The caller's identity keeps its encoding.
        ASSERT_NE(identity->encoding.data, nullptr);
        EXPECT_EQ(Bytes(identity->encoding.data, identity->encoding.data + identity->encoding.len), der);

        ZkIdentityList *listed = nullptr;
        ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &listed), 0);
        std::unique_ptr<ZkIdentityList, IdListDel> listedOwner(listed);
        ZkU32 kind = 0, algLength = 0, encLength = 0, count = 0, last = 0;
        const unsigned char *alg = nullptr, *enc = nullptr;
        ASSERT_EQ(ZkGetPkcs7EnvelopedDataElements(env.ctx(), message.data(), static_cast<ZkU32>(message.size()),
                                                  nullptr, 0, &kind, listed, &alg, &algLength, &enc, &encLength),
                  0);
        ASSERT_EQ(ZkGetIdentityListCount(listed, &count, &last), 0);
        ASSERT_EQ(count, 1u);
        ZkIdentityObject *recipient = nullptr;
        ASSERT_EQ(ZkGetIdentityListIdentity(listed, 0, &recipient), 0);
        ASSERT_NE(recipient->encoding.data, nullptr);
        EXPECT_EQ(Bytes(recipient->encoding.data, recipient->encoding.data + recipient->encoding.len), der);

        ibeobj::Key key = district.privateKey(der);
        Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
        ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
        Identity id = env.identity(der);
        ZkPkcs7RecipientKeyInfo info{id.get(), key.get()};
        ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
        const qbr::test::p7::ReadResult r = readPieces(reader, message, {});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, payload);
    }
}

} // namespace
} // namespace pkcs7_enveloped_idlist_test
