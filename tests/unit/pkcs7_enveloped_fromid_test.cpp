// The EnvelopedData writer that follows each identity's algorithm
// (ZkPkcs7ImplWriteEnvelopeFromId): its digest objects (the caller's or
// the library's, each of the right SHA size of FIPS 180-4), a failure
// that leaves the object as it was, and the key-encryption algorithm per
// identity: BB for a BB identity whose district lists BB (the message
// opens with the BB private key derived from the model district's master
// secret), 557 when the district does not list it, BF as the plain writer
// for a BF identity.  Also the identity-list writer without a policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ibe_pubkey_support.h"
#include "pkcs7_support.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_identity_list.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_policy.h"

namespace pkcs7_enveloped_fromid_test {
namespace {

using namespace qbr::test::ri;
using qbr::test::p7::Pkcs7;
using qbr::test::p7::readPieces;
using qbr::test::p7::writeAll;

struct IdListDel {
    void operator()(ZkIdentityList *l) const { ZkDestroyIdentityList(&l); }
};
using IdList = std::unique_ptr<ZkIdentityList, IdListDel>;

int failingDigest(ZkAlgorithmObject **, void *, ZkU32) { return ZK_ERROR_MEMORY; }

qbr::p7::CorxP7EnvWriteCtx *contextOf(ZkPkcs7Object *object) {
    return static_cast<qbr::p7::CorxP7EnvWriteCtx *>(object->contentCtx);
}

// One row: which slots get which implementation, the selector, the status.
struct ImplCase {
    const char *name;
    int slot;              // -1: no info at all
    ZkAlgorithmImpl impl;  // for that slot
    ZkU32 selector;
    int status;
};

TEST(Pkcs7EnvelopedFromId, DigestObjectsAndRefusals) {
    Env env;
    const ImplCase cases[] = {
        {"no info", -1, nullptr, 416, 0},
        {"info of NULL implementations", 0, nullptr, 416, 0},
        {"SHA-256 given in its own slot", 2, ZkAlgorithmImplSHA256, 416, 0},
        {"SHA-256 in the SHA-1 slot", 0, ZkAlgorithmImplSHA256, 416, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"SHA-384 in the SHA-512 slot", 4, ZkAlgorithmImplSHA384, 416, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"an encoder in the SHA-224 slot", 1, ZkAlgorithmImplBase64, 416, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"an implementation that fails", 3, failingDigest, 416, ZK_ERROR_MEMORY},
        {"another selector", -1, nullptr, 417, ZK_ERROR_INVALID_TYPE},
    };
    const ZkU32 expectedIds[5] = {ZK_DIGEST_ID_SHA1, ZK_DIGEST_ID_SHA224, ZK_DIGEST_ID_SHA256, ZK_DIGEST_ID_SHA384,
                                  ZK_DIGEST_ID_SHA512};
    for (const ImplCase &c : cases) {
        SCOPED_TRACE(c.name);
        Pkcs7 bare(env.ctx(), nullptr);
        ASSERT_EQ(bare.status(), 0);
        ZkPkcs7Object *object = bare.get();
        ZkPkcs7EnvelopeFromIdInfo info{};
        if (c.slot >= 0)
            info.digests[c.slot].impl = c.impl;
        EXPECT_EQ(ZkPkcs7ImplWriteEnvelopeFromId(&object, c.slot >= 0 ? &info : nullptr, c.selector), c.status);
        if (c.status != 0) {
            // Nothing is left behind: the object takes another writer.
            EXPECT_EQ(bare.get()->contentCtx, nullptr);
            EXPECT_EQ(bare.get()->contentKind, 0u);
            EXPECT_EQ(ZkPkcs7ImplWriteEnvelopeIBEChoose(&object, nullptr, 416), 0);
            continue;
        }
        EXPECT_EQ(bare.get()->state, 0x888000u);
        EXPECT_EQ(bare.get()->contentKind, 3u);
        qbr::p7::CorxP7EnvWriteCtx *context = contextOf(bare.get());
        ASSERT_NE(context, nullptr);
        EXPECT_TRUE(context->chooseById);
        for (int i = 0; i < 5; ++i) {
            const CorxDigestClassCtx *digest = qbr::digestCtxOf(context->digests[i]);
            ASSERT_NE(digest, nullptr) << i;
            EXPECT_EQ(digest->digestId, expectedIds[i]) << i;
        }
        // A second writer on the same object is refused.
        EXPECT_EQ(ZkPkcs7ImplWriteEnvelopeFromId(&object, nullptr, 416), ZK_ERROR_INVALID_P7_OBJ);
    }
    // The plain writer takes no info.
    Pkcs7 bare(env.ctx(), nullptr);
    ZkPkcs7Object *object = bare.get();
    ZkPkcs7EnvelopeFromIdInfo info{};
    EXPECT_EQ(ZkPkcs7ImplWriteEnvelopeIBEChoose(&object, &info, 416), ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

// A policy allowing BF (SHA-1) only.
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

bool contains(const Bytes &haystack, const Bytes &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

template <typename Oid> Bytes oidElement(const Oid &oid) {
    Bytes out{0x06, static_cast<unsigned char>(oid.size())};
    out.insert(out.end(), oid.begin(), oid.end());
    return out;
}

// A writer over one identity of the scheme, its district listing `mask`.
struct OneRecipient {
    Env &env;
    Identity identity;
    IdList list;
    std::string trail;
    OneRecipient(Env &e, const Scheme &s, const std::string &golden_, ZkU32 mask) : env(e) {
        identity = env.identity(golden(golden_));
        ibepub::giveDistrictParams(env, s, identity.get());
        const ZkItem schemas[] = {
            {const_cast<unsigned char *>(qbr::oid::kSchemaEmail.data()), ZkU32(qbr::oid::kSchemaEmail.size())},
            {const_cast<unsigned char *>(qbr::oid::kSchemaAppId.data()), ZkU32(qbr::oid::kSchemaAppId.size())}};
        EXPECT_EQ(CorxDistrictSetKeySchemas(identity->district, schemas, 2), 0);
        // The district's schemes extension lists the schemes of the mask;
        // BF alone is a district without it.
        if (mask != ZK_DISTRICT_IBE_BF) {
            Bytes schemesList;
            const std::pair<ZkU32, Bytes> known[] = {{ZK_DISTRICT_IBE_BF, oidElement(qbr::oid::kIbeBf)},
                                                     {ZK_DISTRICT_IBE_BF_SHA256, oidElement(qbr::oid::kIbeBfSha256)},
                                                     {ZK_DISTRICT_IBE_BB, oidElement(qbr::oid::kIbeBb)},
                                                     {ZK_DISTRICT_IBE_BBX, oidElement(qbr::oid::kIbeBbx)}};
            for (const auto &k : known)
                if ((mask & k.first) != 0)
                    schemesList.insert(schemesList.end(), k.second.begin(), k.second.end());
            const Bytes value = element(0x30, schemesList);
            EXPECT_EQ(CorxDistrictAddExtension(identity->district, qbr::oid::kDistrictExtIbeSchemes.data(),
                                               ZkU32(qbr::oid::kDistrictExtIbeSchemes.size()), 0, value.data(),
                                               ZkU32(value.size())),
                      0);
        }
        ZkIdentityList *made = nullptr;
        EXPECT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &made), 0);
        list.reset(made);
        ZkU32 index = 0;
        EXPECT_EQ(ZkAddIdObjectToIdentityList(list.get(), identity.get(), &index), 0);
    }
    int start(ZkPkcs7Object *writer, bool withPolicy) {
        EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES128CBC, env.random()), 0);
        EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamRecipientList, list.get()), 0);
        ZkPolicyCtx *policy = nullptr;
        if (withPolicy) {
            EXPECT_EQ(ZkCreatePolicyCtx(env.ctx(), bfPolicy, nullptr, &policy), 0);
        }
        const int status = ZkPkcs7WriteInit(writer, policy, nullptr, nullptr, env.random());
        ZkDestroyPolicyCtx(&policy);
        if (status != 0)
            for (const auto &e : env.tc().lastEntries())
                trail += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) + " " +
                         std::to_string(e.status) + "\n";
        return status;
    }
};

TEST(Pkcs7EnvelopedFromId, BbIdentityGetsBbWhenItsDistrictListsIt) {
    Env env;
    const Scheme bb = scheme("bb", "p512q160");
    District district(env, bb);
    OneRecipient r(env, bb, "app_serial128", ZK_DISTRICT_IBE_BF | ZK_DISTRICT_IBE_BB);
    ASSERT_EQ(r.identity->algorithm, 2u);
    Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEnvelopeFromId);
    ASSERT_EQ(writer.status(), 0);
    ASSERT_EQ(r.start(writer, true), 0) << r.trail;
    Bytes payload(777);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<unsigned char>(i * 13 + 1);
    Bytes message;
    ASSERT_EQ(writeAll(writer, payload, {}, message, false), 0);
    EXPECT_TRUE(contains(message, oidElement(qbr::oid::kIbeBb)));
    EXPECT_FALSE(contains(message, oidElement(qbr::oid::kIbeBf)));

    // The recipient as the writer encoded it opens the message with its BB key.
    ZkIdentityList *listed = nullptr;
    ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &listed), 0);
    IdList listedOwner(listed);
    ZkU32 kind = 0, algLength = 0, encLength = 0;
    const unsigned char *alg = nullptr, *enc = nullptr;
    ASSERT_EQ(ZkGetPkcs7EnvelopedDataElements(env.ctx(), message.data(), ZkU32(message.size()), nullptr, 0, &kind,
                                              listed, &alg, &algLength, &enc, &encLength),
              0);
    ZkIdentityObject *recipient = nullptr;
    ASSERT_EQ(ZkGetIdentityListIdentity(listed, 0, &recipient), 0);
    const Bytes der(recipient->encoding.data, recipient->encoding.data + recipient->encoding.len);
    ibeobj::Key key = district.privateKey(der);
    Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
    ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
    Identity id = env.identity(der);
    ZkPkcs7RecipientKeyInfo info{id.get(), key.get()};
    ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
    const qbr::test::p7::ReadResult read = readPieces(reader, message, {100, 101, 555});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, payload);
}

// Which writer, which identity algorithm, which district mask: WriteInit's
// status and the key-encryption identifier it chose.
struct ChoiceCase {
    const char *name;
    bool fromId;
    const char *scheme;
    ZkU32 mask;
    int status;
    const char *chosen; // "bb", "bbx", "bf", "bf256" or nullptr
};

TEST(Pkcs7EnvelopedFromId, ChoiceByIdentityAndDistrict) {
    Env env;
    const ChoiceCase cases[] = {
        {"BB identity, district lists BF only", true, "bb", ZK_DISTRICT_IBE_BF, ZK_ERROR_INVALID_ALGORITHM, nullptr},
        {"BB identity, district lists BBX only", true, "bb", ZK_DISTRICT_IBE_BBX, ZK_ERROR_INVALID_ALGORITHM, nullptr},
        {"BB identity, district lists BB", true, "bb", ZK_DISTRICT_IBE_BB, 0, "bb"},
        {"BF identity, district without the extension", true, "bf", ZK_DISTRICT_IBE_BF, 0, "bf"},
        {"BF identity, district lists BF-SHA-256", true, "bf", ZK_DISTRICT_IBE_BF | ZK_DISTRICT_IBE_BF_SHA256, 0,
         "bf256"},
        {"choose writer ignores the identity's algorithm", false, "bb", ZK_DISTRICT_IBE_BB, 0, "bf"},
        {"BBX identity, district lists BBX", true, "bbx", ZK_DISTRICT_IBE_BBX, 0, "bbx"},
        {"BBX identity, district lists BB only", true, "bbx", ZK_DISTRICT_IBE_BB, ZK_ERROR_INVALID_ALGORITHM, nullptr},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Scheme s = scheme(c.scheme, std::string(c.scheme) == "bbx" ? "2048" : "p512q160");
        OneRecipient r(env, s, "app_serial128", c.mask);
        Pkcs7 writer(env.ctx(), c.fromId ? ZkPkcs7ImplWriteEnvelopeFromId : ZkPkcs7ImplWriteEnvelopeIBEChoose);
        ASSERT_EQ(writer.status(), 0);
        const int status = r.start(writer, true);
        // A BB identity given to the plain writer is wrapped with the BF
        // public key of a BB district, which cannot be built: only the
        // choice is looked at, not the recipient info.
        if (!c.fromId) {
            EXPECT_NE(status, ZK_ERROR_INVALID_ALGORITHM);
            continue;
        }
        ASSERT_EQ(status, c.status) << r.trail;
        if (c.status != 0) {
            EXPECT_EQ(writer.get()->state, 0x888000u);
            continue;
        }
        Bytes message;
        ASSERT_EQ(writeAll(writer, Bytes(20, 0x41), {}, message, false), 0);
        const std::string chosen = c.chosen;
        EXPECT_EQ(contains(message, oidElement(qbr::oid::kIbeBb)), chosen == "bb");
        EXPECT_EQ(contains(message, oidElement(qbr::oid::kIbeBf)), chosen == "bf");
        EXPECT_EQ(contains(message, oidElement(qbr::oid::kIbeBfSha256)), chosen == "bf256");
        EXPECT_EQ(contains(message, oidElement(qbr::oid::kIbeBbx)), chosen == "bbx");
    }
}

// An identity list whose district does not list BF-SHA-256 needs the
// policy's answer: without a policy context WriteInit answers 619 and the
// writer stays created.
TEST(Pkcs7EnvelopedFromId, IdentityListWithoutPolicyIs619) {
    Env env;
    const Scheme bf = scheme("bf", "p512q160");
    for (ZkPkcs7Impl impl : {ZkPkcs7ImplWriteEnvelopeFromId, ZkPkcs7ImplWriteEnvelopeIBEChoose}) {
        OneRecipient r(env, bf, "email_v1", ZK_DISTRICT_IBE_BF);
        Pkcs7 writer(env.ctx(), impl);
        ASSERT_EQ(writer.status(), 0);
        EXPECT_EQ(r.start(writer, false), ZK_ERROR_INVALID_POLICY_CTX);
        EXPECT_EQ(writer.get()->state, 0x888000u);
        EXPECT_EQ(contextOf(writer.get())->recordCount, 0u);
    }
}

} // namespace
} // namespace pkcs7_enveloped_fromid_test
