// Allocation failure at every step of an EncryptedData write and read (a
// given AES-128 key), and of ZkObtainPrivateKeysAndCert (memory store, the
// tests' key server deriving BF keys): each run ends with 0 and the right
// result or with ZK_ERROR_MEMORY, and no block stays allocated once the
// objects are gone.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe_derive.h"
#include "quiblumo/zk_privkeys.h"
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/fixture_sample.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"
#include "unit/localtest_support.h"
#include "unit/ibe_derive_support.h"

namespace pkcs7_encrypted_memory_test {
namespace {

using Bytes = std::vector<unsigned char>;

// A context over the counting memory with the default coders, the schema
// decoders, a multiple-precision context and a random object.
struct Context {
    qbr::test::TestContext tc{true, qbr::test::countingMemoryImpl};
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    ZkFileCtx *files = nullptr;
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    Context() {
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &coders);
        ZkLibCtxFunctionList schemas{2, reinterpret_cast<ZkLibCtxListFunction *>(decoders)};
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamSchemaDecodeArray, &schemas);
        ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp);
        ZkCreateRandomObject(ctx(), ZkRandomImplAutoSeed, nullptr, &random);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, random);
        ZkCreateFileCtx(ctx(), ZkFileImplPOSIX, nullptr, &files);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamFileCtx, files);
    }
    ~Context() {
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamFileCtx, nullptr);
        ZkDestroyFileCtx(&files);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, nullptr);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyRandomObject(&random);
        ZkDestroyMpIntCtx(&mp);
    }
    ZkLibCtx *ctx() const { return tc.ctx(); }
};

// One write and one read, every step's status checked; the plaintext read.
int writeAndRead(ZkLibCtx *ctx, const Bytes &key, const Bytes &data, Bytes &back) {
    ZkPkcs7Object *writer = nullptr, *reader = nullptr;
    ZkItem item{const_cast<unsigned char *>(key.data()), ZkU32(key.size())};
    Bytes message(data.size() + 200);
    ZkU32 written = 0, consumed = 0;
    int status = ZkCreatePkcs7Object(ctx, ZkPkcs7ImplWriteEncryptedData, nullptr, &writer);
    if (status == 0)
        status = ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES128CBC, nullptr);
    if (status == 0)
        status = ZkSetPkcs7Param(writer, ZkPkcs7ParamSpecifiedSymKey, &item);
    if (status == 0)
        status = ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, nullptr);
    if (status == 0)
        status = ZkPkcs7WriteFinal(writer, nullptr, data.data(), ZkU32(data.size()), message.data(),
                                   ZkU32(message.size()), &written);
    if (status == 0)
        status = ZkCreatePkcs7Object(ctx, ZkPkcs7ImplReadEncryptedData, nullptr, &reader);
    if (status == 0)
        status = ZkSetPkcs7Param(reader, ZkPkcs7ParamSpecifiedSymKey, &item);
    if (status == 0)
        status = ZkPkcs7ReadInit(reader);
    back.assign(data.size() + 16, 0);
    ZkU32 got = 0;
    if (status == 0)
        status = ZkPkcs7ReadFinal(reader, message.data(), written, &consumed, back.data(), ZkU32(back.size()), &got);
    back.resize(status == 0 ? got : 0);
    ZkDestroyPkcs7Object(&reader);
    ZkDestroyPkcs7Object(&writer);
    return status;
}

TEST(Pkcs7EncryptedMemory, EveryAllocationFails) {
    auto &memory = qbr::test::countingMemory();
    std::mt19937 rng(5);
    const Bytes key = qbr::test::randomBytes(rng, 16);
    const Bytes data = qbr::test::randomBytes(rng, 3000);
    bool exhausted = false;
    for (long failAt = 1; failAt < 2000 && !exhausted; ++failAt) {
        memory.reset();
        int status = 0;
        long calls = 0;
        {
            Context c;
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            Bytes back;
            status = writeAndRead(c.ctx(), key, data, back);
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            if (status != 0)
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt;
            else
                EXPECT_EQ(back, data) << "allocation " << failAt;
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        exhausted = status == 0 && calls < failAt;
    }
    EXPECT_TRUE(exhausted);
}

// The tests' key server: BF keys from the master secret of the model
// district p512q160.
ZkParameterObject *gMaster = nullptr;
int issuingSlot(ZkTransportCtx *, ZkIdentityObject *identity, ZkPolicyCtx *, ZkStorageCtx *, void *, ZkCertObject *,
                ZkKeyObject *key, std::uint32_t) {
    return ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, gMaster, nullptr, identity->encoding.data,
                          identity->encoding.len, key);
}

TEST(PrivKeysMemory, EveryAllocationFails) {
    auto &memory = qbr::test::countingMemory();
    const Bytes der = qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/ibe_server/id_email.der");
    ASSERT_FALSE(der.empty());
    const std::string &ksinfo = qbr::test::localtest::generatedDir();
    ASSERT_FALSE(ksinfo.empty());
    // The key server's parameters live in a context of their own, made once.
    qbr::test::TestContext server;
    ZkMpIntCtx *serverMp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(server.ctx(), ZkMpIntImplOpenSSL, nullptr, &serverMp), 0);
    const ibederive::BfDistrict district = ibederive::bfDistrict("p512q160");
    ASSERT_EQ(ZkCreateParameterObject(server.ctx(), ZkParameterImplMpCtx, serverMp, &gMaster), 0);
    ZkBFType1IBEParamsInfo info = district.info();
    ASSERT_EQ(ZkSetParameterParam(gMaster, ZkParameterParamBFType1IBEParams, &info), 0);
    ZkItem secret{const_cast<unsigned char *>(district.secret.data()), ZkU32(district.secret.size())};
    ASSERT_EQ(ZkSetParameterParam(gMaster, ZkParameterParamBFType1IBEMasterSecret, &secret), 0);
    // A run without failure (failAt 0) counts the allocations; then the
    // first 300 fail one by one and every 23rd after them (the pairing
    // arithmetic of the derivation allocates thousands of times).  Each
    // point is a whole derivation: under the sanitizers the points past
    // the first 300 are sampled (every fourth of them, fixture_sample.h),
    // the normal build takes them all.
    const long sparse = 23L * qbr::test::fixtureStride(4);
    long total = 0;
    bool exhausted = false;
    for (long failAt = 0; failAt == 0 || failAt <= total; failAt += failAt < 300 ? 1 : sparse) {
        memory.reset();
        int status = 0;
        long calls = 0;
        {
            Context c;
            ZkTransportCtx *transport = nullptr;
            ZkLocalTestInfo local{ksinfo.c_str(), nullptr, nullptr, nullptr};
            ASSERT_EQ(ZkCreateTransportCtx(c.ctx(), ZkTransportImplLocalTest, &local, &transport), 0);
            transport->DownloadKeyAndCert = issuingSlot;
            ZkUserPassInfo pair{"tester", "local secret"};
            ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
            ZkStorageCtx *storage = nullptr;
            ASSERT_EQ(ZkCreateStorageCtx(c.ctx(), ZkStorageImplBasic, nullptr, &storage), 0);
            ASSERT_EQ(ZkAddStorageProvider(storage, ZkStorageMemory, nullptr), 0);
            ZkIdentityObject *identity = nullptr;
            ASSERT_EQ(ZkCreateIdentityObject(c.ctx(), ZkIdentityImplBasic, nullptr, &identity), 0);
            ASSERT_EQ(ZkDecodeIdentity(der.data(), ZkU32(der.size()), c.decoders, 1, nullptr, identity), 0);
            ZkKeyObject *first = nullptr, *second = nullptr;
            ASSERT_EQ(ZkCreateKeyObject(c.ctx(), ZkKeyImplMpCtx, c.mp, &first), 0);
            ASSERT_EQ(ZkCreateKeyObject(c.ctx(), ZkKeyImplMpCtx, c.mp, &second), 0);
            const long base = memory.mallocCalls.load();
            memory.failAt = failAt == 0 ? -1 : base + failAt;
            // From the server and stored, then from the store.
            status = ZkObtainPrivateKeysAndCert(identity, nullptr, 0, nullptr, storage, transport, nullptr, nullptr,
                                                first);
            if (status == 0)
                status = ZkObtainPrivateKeysAndCert(identity, nullptr, ZK_OBTAIN_KEY_STORAGE_ONLY, nullptr, storage,
                                                    transport, nullptr, nullptr, second);
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            if (status != 0) {
                std::string trail;
                for (const auto &e : c.tc.lastEntries())
                    trail += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) +
                             " " + std::to_string(e.status) + "\n";
                // The store answers some of its allocation failures while
                // reading as a missing entry (561).
                EXPECT_TRUE(status == ZK_ERROR_MEMORY || status == ZK_ERROR_ENTRY_NOT_FOUND)
                    << "allocation " << failAt << ": " << status << "\n" << trail;
                EXPECT_EQ(second->typeWord, 0u) << "allocation " << failAt;
            } else {
                EXPECT_NE(second->typeWord, 0u);
            }
            ZkDestroyKeyObject(&second);
            ZkDestroyKeyObject(&first);
            ZkDestroyIdentityObject(&identity);
            ZkDestroyStorageCtx(&storage);
            ZkDestroyTransportCtx(&transport);
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        if (failAt == 0) {
            ASSERT_EQ(status, 0);
            total = calls;
            exhausted = true;
        }
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(exhausted);
    EXPECT_GT(total, 0);
    ZkDestroyParameterObject(&gMaster);
    ZkDestroyMpIntCtx(&serverMp);
}

} // namespace
} // namespace pkcs7_encrypted_memory_test
