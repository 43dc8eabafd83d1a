// Allocation failure in the writers that take their recipients or their
// key from identities: the EnvelopedData writer given an identity list
// (each recipient's public key built over its district's BF parameters,
// RFC 5091) or a recipient-info list, and the EncryptedData writer and
// reader under an identity's symmetric key from the local test transport
// (the files of tools/make-ksinfo).  Each allocation of the counted steps
// is made to fail in turn (for the identity list, whose two BF encryptions
// make thousands in the pairing arithmetic, the first 300 and then about a
// hundred spread over the rest): every run ends with the message
// written (and read back) or with ZK_ERROR_MEMORY (3), and no block stays
// allocated once the objects are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ibe_pubkey_support.h"
#include "localtest_support.h"
#include "pkcs7_support.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "quiblumo/zk_identity_list.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_recipinfo.h"
#include "support/counting_memory.h"
#include "support/fixture_sample.h"

namespace pkcs7_envelope_id_memory_test {
namespace {

using namespace qbr::test::ri;
using qbr::test::p7::writeAll;

// Runs body in a fresh counted world: setup (not counted) makes what the
// steps need, steps is the counted part and answers its status.  A run
// without failure counts the allocations; then each allocation up to
// `dense` fails in turn and every `stride`-th after it (stride 0: about a
// hundred more, spread evenly over the rest).  A sanitizer build takes
// every sanitizerStride-th of those points, dense and spread alike
// (fixture_sample.h), for a world whose every point is costly to make;
// the normal build takes them all.
template <typename World>
void sweep(long dense, long stride, int sanitizerStride = 1) {
    auto &memory = qbr::test::countingMemory();
    const long sample = qbr::test::fixtureStride(sanitizerStride);
    long total = 0;
    for (long failAt = 0; failAt == 0 || failAt <= total; failAt += failAt < dense ? sample : stride) {
        memory.reset();
        int status = 0;
        long calls = 0;
        {
            World world;
            ASSERT_TRUE(world.ready());
            const long base = memory.mallocCalls.load();
            memory.failAt = failAt == 0 ? -1 : base + failAt;
            status = world.steps();
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            if (status != 0)
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt << "\n" << world.trail();
            else
                EXPECT_TRUE(world.complete()) << "allocation " << failAt;
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        if (failAt == 0) {
            ASSERT_EQ(status, 0);
            total = calls;
            if (stride <= 0)
                stride = total > dense ? std::max(1L, (total - dense) / 100) : 1;
            stride *= sample;
            failAt = 1 - sample; // the first point is allocation 1
        }
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(total, 0);
    ::testing::Test::RecordProperty("allocations", std::to_string(total));
}

std::string trailOf(const qbr::test::TestContext &tc) {
    std::string text;
    for (const auto &e : tc.lastEntries())
        text += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) + " " +
                std::to_string(e.status) + "\n";
    return text;
}

Bytes payloadOf(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(i * 31 + 5);
    return out;
}

// A policy allowing BF identity-based encryption (bit 0) and nothing else.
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

struct IdListDel {
    void operator()(ZkIdentityList *l) const { ZkDestroyIdentityList(&l); }
};
struct RiListDel {
    void operator()(ZkRecipientInfoList *l) const { ZkDestroyRecipientInfoList(&l); }
};
struct RiObjectDel {
    void operator()(ZkRecipientInfoObject *o) const { ZkDestroyRecipientInfoObject(&o); }
};
struct PolicyDel {
    void operator()(ZkPolicyCtx *p) const { ZkDestroyPolicyCtx(&p); }
};

// Writes payload with a fresh EnvelopedData writer: configure sets its
// recipients (and cipher), then WriteInit and the whole payload.
int envelope(const Env &env, ZkPolicyCtx *policy, const std::function<int(ZkPkcs7Object *)> &configure,
             const Bytes &payload, Bytes &message) {
    ZkPkcs7Object *writer = nullptr;
    int status = ZkCreatePkcs7Object(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose, nullptr, &writer);
    if (status == 0)
        status = configure(writer);
    if (status == 0)
        status = ZkPkcs7WriteInit(writer, policy, nullptr, nullptr, env.random());
    if (status == 0)
        status = writeAll(writer, payload, {}, message, false);
    ZkDestroyPkcs7Object(&writer);
    return status;
}

// Two identities (an e-mail and an application identity) whose districts
// hold the BF parameters of the model district p512q160, in a list.
struct IdentityListWorld {
    Env env{qbr::test::countingMemoryImpl};
    std::vector<Identity> identities;
    std::unique_ptr<ZkIdentityList, IdListDel> list;
    std::unique_ptr<ZkPolicyCtx, PolicyDel> policy;
    const Bytes payload = payloadOf(700);
    Bytes message;
    bool made = false;

    IdentityListWorld() {
        const Scheme bf = scheme("bf", "p512q160");
        ZkIdentityList *l = nullptr;
        if (ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &l) != 0)
            return;
        list.reset(l);
        for (const char *name : {"email_v1", "app_serial128"}) {
            identities.push_back(env.identity(golden(name)));
            ibepub::giveDistrictParams(env, bf, identities.back().get());
            const ZkItem schemas[] = {
                {const_cast<unsigned char *>(qbr::oid::kSchemaEmail.data()), ZkU32(qbr::oid::kSchemaEmail.size())},
                {const_cast<unsigned char *>(qbr::oid::kSchemaAppId.data()), ZkU32(qbr::oid::kSchemaAppId.size())}};
            ZkU32 index = 0;
            if (CorxDistrictSetKeySchemas(identities.back()->district, schemas, 2) != 0 ||
                ZkAddIdObjectToIdentityList(list.get(), identities.back().get(), &index) != 0)
                return;
        }
        ZkPolicyCtx *p = nullptr;
        if (ZkCreatePolicyCtx(env.ctx(), bfPolicy, nullptr, &p) != 0)
            return;
        policy.reset(p);
        made = true;
    }
    bool ready() const { return made && !::testing::Test::HasFatalFailure(); }
    int steps() {
        return envelope(
            env, policy.get(),
            [&](ZkPkcs7Object *writer) {
                int status = ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES128CBC, env.random());
                if (status == 0)
                    status = ZkSetPkcs7Param(writer, ZkPkcs7ParamRecipientList, list.get());
                return status;
            },
            payload, message);
    }
    // Both recipients listed, the content encrypted whole.
    bool complete() {
        ZkIdentityList *listed = nullptr;
        if (ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &listed) != 0)
            return false;
        ZkU32 kind = 0, algLength = 0, encLength = 0, count = 0, last = 0;
        const unsigned char *alg = nullptr, *enc = nullptr;
        const bool ok = ZkGetPkcs7EnvelopedDataElements(env.ctx(), message.data(), ZkU32(message.size()), nullptr, 0,
                                                        &kind, listed, &alg, &algLength, &enc, &encLength) == 0 &&
                        ZkGetIdentityListCount(listed, &count, &last) == 0 && count == 2 &&
                        encLength == (payload.size() / 16 + 1) * 16;
        ZkDestroyIdentityList(&listed);
        return ok;
    }
    std::string trail() const { return trailOf(env.tc()); }
};

// Each point makes its world afresh, and making one (the BF contexts of the
// two identities' district parameters, built and checked in a library
// context of its own) costs far more than the steps: under the sanitizers
// every fourth point runs.
TEST(Pkcs7EnvelopeIdMemory, IdentityListWriterEveryAllocationFails) { sweep<IdentityListWorld>(300, 0, 4); }

// A recipient-info list of two BF recipients (their infos encoded under
// the model district's public parameters, the content key 16 octets for
// aes128-CBC, RFC 3565), both active.
struct RecipientInfoListWorld {
    Env env{qbr::test::countingMemoryImpl};
    std::unique_ptr<ZkRecipientInfoList, RiListDel> list;
    const Bytes payload = payloadOf(3000);
    Bytes message;
    bool made = false;

    RecipientInfoListWorld() {
        const Bytes key(16, 0x5A);
        const Bytes iv(16, 0x33);
        const Bytes aesOid{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
        Bytes algId{0x30, 0x1D, 0x06, 0x09};
        algId.insert(algId.end(), aesOid.begin(), aesOid.end());
        algId.push_back(0x04);
        algId.push_back(0x10);
        algId.insert(algId.end(), iv.begin(), iv.end());
        ZkRecipientInfoList *l = nullptr;
        if (ZkCreateRecipientInfoList(env.ctx(), ZkRecipientInfoListImplMpCtx, env.mp(), &l) != 0)
            return;
        list.reset(l);
        ZkRecipientInfoSymAlgInfo alg{nullptr, 0, algId.data(), ZkU32(algId.size())};
        if (ZkSetRecipientInfoListParam(list.get(), ZkRecipientInfoListParamSymmetricAlgorithm, &alg) != 0)
            return;
        std::uint32_t kind = 0;
        ZkParameterObject *params = ibepub::publicParams(env, scheme("bf", "p512q160"), &kind);
        if (params == nullptr)
            return;
        bool good = true;
        for (const char *name : {"email_v1", "app_serial128"}) {
            const Bytes der = golden(name);
            Identity id = env.identity(der);
            ZkRecipientInfoObject *object = nullptr;
            ZkKeyObject *publicKey = nullptr;
            ZkItem keyItem{const_cast<unsigned char *>(key.data()), 16};
            ZkIBEPublicKeyInfo info{params, ZkItem{const_cast<unsigned char *>(der.data()), ZkU32(der.size())}};
            ZkU32 length = 0, index = 0;
            good = good && ZkCreateRecipientInfoObject(env.ctx(), ZkRecipientInfoImplMpCtx, env.mp(), &object) == 0;
            std::unique_ptr<ZkRecipientInfoObject, RiObjectDel> owned(object);
            good = good && ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIdObject, id.get()) == 0 &&
                   ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIBEAlgorithm,
                                           reinterpret_cast<void *>(ZkDerCoderBFType1IBE)) == 0 &&
                   ZkSetRecipientInfoParam(object, ZkRecipientInfoParamSymmetricKey, &keyItem) == 0 &&
                   ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &publicKey) == 0 &&
                   ZkSetKeyParam(publicKey, ZkKeyParamBFType1IBEPublic, &info) == 0 &&
                   CorxEncodeRecipientInfoWithKey(object, 255, publicKey, env.random(), nullptr, 0, &length) ==
                       ZK_ERROR_BUFFER_TOO_SMALL &&
                   ZkAddRecipientInfoToList(list.get(), object, &index) == 0;
            ZkDestroyKeyObject(&publicKey);
        }
        ZkDestroyParameterObject(&params);
        made = good;
    }
    bool ready() const { return made; }
    int steps() {
        return envelope(
            env, nullptr,
            [&](ZkPkcs7Object *writer) { return ZkSetPkcs7Param(writer, ZkPkcs7ParamRecipientInfoList, list.get()); },
            payload, message);
    }
    bool complete() {
        ZkIdentityList *listed = nullptr;
        if (ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &listed) != 0)
            return false;
        ZkU32 kind = 0, algLength = 0, encLength = 0, count = 0, last = 0;
        const unsigned char *alg = nullptr, *enc = nullptr;
        const bool ok = ZkGetPkcs7EnvelopedDataElements(env.ctx(), message.data(), ZkU32(message.size()), nullptr, 0,
                                                        &kind, listed, &alg, &algLength, &enc, &encLength) == 0 &&
                        ZkGetIdentityListCount(listed, &count, &last) == 0 && count == 2 &&
                        encLength == (payload.size() / 16 + 1) * 16;
        ZkDestroyIdentityList(&listed);
        return ok;
    }
    std::string trail() const { return trailOf(env.tc()); }
};

TEST(Pkcs7EnvelopeIdMemory, RecipientInfoListWriterEveryAllocationFails) {
    sweep<RecipientInfoListWorld>(100000, 1);
}

// EncryptedData under the symmetric key of an AES-128 application identity
// of the generator's district: written through the local test transport,
// read back with the key it fetches again at the reader's stop (538).
struct IdentityKeyWorld {
    qbr::test::localtest::LocalContext local{true, qbr::test::countingMemoryImpl};
    std::unique_ptr<qbr::test::localtest::Transport> transport;
    ZkIdentityObject *identity = nullptr;
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    const Bytes payload = payloadOf(1500);
    Bytes back;
    bool made = false;

    IdentityKeyWorld() {
        const std::string &dir = qbr::test::localtest::generatedDir();
        if (dir.empty())
            return;
        const ZkDerCoderArray coders = CorxDefaultDerCoders();
        ZkLibCtxFunctionList list{coders.count, reinterpret_cast<ZkLibCtxListFunction *>(coders.coders)};
        ZkLibCtxFunctionList schemas{2, reinterpret_cast<ZkLibCtxListFunction *>(decoders)};
        if (ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &list) != 0 ||
            ZkSetLibCtxParam(ctx(), ZkLibCtxParamSchemaDecodeArray, &schemas) != 0)
            return;
        transport = std::make_unique<qbr::test::localtest::Transport>(ctx(), dir);
        if (transport->status != 0)
            return;
        ZkAppIdInfo info{};
        info.commonName = "payroll-files";
        info.time = ZkTime{2026, 1, 1, 0, 0, 0};
        info.district = "localtest.qro#1";
        info.application = "aes";
        info.algorithm = 21;
        info.keySize = 128;
        if (ZkCreateIdentityObject(ctx(), ZkIdentityImplBasic, nullptr, &identity) != 0 ||
            ZkSetIdentityParam(identity, ZkIdentityParamAppId, &info) != 0)
            return;
        // The district is worked out once, outside the counted steps.
        ZkU32 length = 0;
        if (ZkEncodeIdentity(identity, ZK_ID_VERSION_DEFAULT, nullptr, nullptr, transport->t, nullptr, 0, &length) !=
            ZK_ERROR_BUFFER_TOO_SMALL)
            return;
        made = true;
    }
    ~IdentityKeyWorld() {
        ZkDestroyIdentityObject(&identity);
        transport.reset();
    }
    ZkLibCtx *ctx() const { return local.ctx(); }
    bool ready() const { return made; }
    int steps() {
        ZkPkcs7Object *writer = nullptr, *reader = nullptr;
        Bytes message;
        ZkPkcs7EncSymFromIdInfo info{identity, nullptr, 0, nullptr, 0};
        int status = ZkCreatePkcs7Object(ctx(), ZkPkcs7ImplWriteEncryptedData, nullptr, &writer);
        if (status == 0)
            status = ZkSetPkcs7Param(writer, ZkPkcs7ParamEncSymFromId, &info);
        if (status == 0)
            status = ZkPkcs7WriteInit(writer, nullptr, nullptr, transport->t, nullptr);
        if (status == 0)
            status = writeAll(writer, payload, {}, message, false);
        if (status == 0)
            status = ZkCreatePkcs7Object(ctx(), ZkPkcs7ImplReadEncryptedData, nullptr, &reader);
        if (status == 0)
            status = ZkPkcs7ReadInit(reader);
        ZkU32 consumed = 0, written = 0, used = 0, got = 0;
        if (status == 0) {
            status = ZkPkcs7ReadFinal(reader, message.data(), ZkU32(message.size()), &consumed, nullptr, 0, &written);
            if (status == ZK_ERROR_CHOOSE_RECIPIENT)
                status = 0;
            else if (status == 0)
                status = ZK_ERROR_GENERAL; // the stop for the key is missing
        }
        ZkPkcs7RecipientIndexInfo index{0, nullptr, nullptr, transport->t};
        if (status == 0)
            status = ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipientIndex, &index);
        back.assign(payload.size() + 16, 0);
        if (status == 0)
            status = ZkPkcs7ReadFinal(reader, message.data() + consumed, ZkU32(message.size() - consumed), &used,
                                      back.data(), ZkU32(back.size()), &got);
        back.resize(status == 0 ? got : 0);
        ZkDestroyPkcs7Object(&reader);
        ZkDestroyPkcs7Object(&writer);
        return status;
    }
    bool complete() const { return back == payload; }
    std::string trail() const { return trailOf(local.tc()); }
};

TEST(Pkcs7EnvelopeIdMemory, EncryptedDataUnderIdentityKeyEveryAllocationFails) {
    sweep<IdentityKeyWorld>(100000, 1);
}

} // namespace
} // namespace pkcs7_envelope_id_memory_test
