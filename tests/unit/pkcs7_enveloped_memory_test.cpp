// Allocation failure at every step of writing and reading an EnvelopedData:
// each allocation made to fail in turn, every run ends with 0 and the
// message read back, or with ZK_ERROR_MEMORY (3), and no block stays
// allocated once the objects are destroyed.
//
// The cheap sweep wraps the content key with aes128-CBC under a key the
// reader is given with its identity (RFC 2315 section 10 recipient info
// built by the test), so every allocation can be tried; the sweep of a BF
// recipient (RFC 5091) steps over the pairing arithmetic's thousands of
// allocations after the first few hundred.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "pkcs7_enveloped_support.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_recipinfo.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace pkcs7_enveloped_memory_test {
namespace {

using Bytes = std::vector<unsigned char>;
using envtest::cat;
using envtest::tlv;

// A context over the counting memory with the default coders, the schema
// decoders, a multiple-precision context and a random object.
struct Context {
    qbr::test::TestContext tc{true, qbr::test::countingMemoryImpl};
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    Context() {
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        EXPECT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &coders), 0);
        ZkLibCtxFunctionList schemas{2, reinterpret_cast<ZkLibCtxListFunction *>(decoders)};
        EXPECT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamSchemaDecodeArray, &schemas), 0);
        EXPECT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        EXPECT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp), 0);
        EXPECT_EQ(ZkCreateRandomObject(ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
        EXPECT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, random), 0);
    }
    ~Context() {
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, nullptr);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyRandomObject(&random);
        ZkDestroyMpIntCtx(&mp);
    }
    ZkLibCtx *ctx() const { return tc.ctx(); }
};

Bytes aes128Cbc(const Bytes &key, const Bytes &iv, const Bytes &in) {
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int a = 0, b = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(c, out.data(), &a, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(c, out.data() + a, &b), 1);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

// A recipient info wrapping contentKey with aes128-CBC under kek.
Bytes aesRecipient(const Bytes &identityDer, const Bytes &kek, const Bytes &contentKey) {
    const Bytes iv(16, 0x33);
    const Bytes aesOid{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
    const Bytes algId = tlv(0x30, cat({tlv(0x06, aesOid), tlv(0x04, iv)}));
    return envtest::recipientInfo(identityDer, algId, aes128Cbc(kek, iv, contentKey));
}

// What one run writes and reads.
struct Case {
    Bytes contentKey;
    std::vector<Bytes> recipients; // recipient-info DER given to the writer
    Bytes readerIdentity;          // identity DER of the reader
    Bytes payload;
};

// Makes the reader's key in ctx (outside the counted steps).
using KeyMaker = int (*)(Context &c, const Bytes &identity, ZkKeyObject *key);

// Writes the payload for the run's recipients (an update then the final
// part), then reads it back in two parts and asks for the recipients' list;
// the status of the first step that fails, the content read in back.
int writeAndRead(Context &c, const Case &run, ZkKeyObject *key, Bytes &back) {
    ZkPkcs7Object *writer = nullptr, *reader = nullptr;
    ZkIdentityObject *identity = nullptr;
    ZkItem keyItem{const_cast<unsigned char *>(run.contentKey.data()), ZkU32(run.contentKey.size())};
    Bytes message(run.payload.size() + 4096 * run.recipients.size() + 512);
    ZkU32 written = 0, more = 0;
    const ZkU32 half = ZkU32(run.payload.size() / 2);
    int status = ZkCreatePkcs7Object(c.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose, nullptr, &writer);
    if (status == 0)
        status = ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES128CBC, nullptr);
    if (status == 0)
        status = ZkSetPkcs7Param(writer, ZkPkcs7ParamSpecifiedSymKey, &keyItem);
    for (const Bytes &r : run.recipients)
        if (status == 0)
            status = qbr::p7::envAddRecipientRecord(writer, r.data(), ZkU32(r.size()));
    if (status == 0)
        status = ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, c.random);
    ZkU32 dataLength = ZkU32(run.payload.size());
    if (status == 0)
        status = ZkSetPkcs7Param(writer, ZkPkcs7ParamDataLen, &dataLength);
    if (status == 0)
        status = ZkPkcs7WriteUpdate(writer, c.random, run.payload.data(), half, message.data(), ZkU32(message.size()),
                                    &written);
    if (status == 0)
        status = ZkPkcs7WriteFinal(writer, c.random, run.payload.data() + half, ZkU32(run.payload.size()) - half,
                                   message.data() + written, ZkU32(message.size()) - written, &more);
    written += more;

    if (status == 0)
        status = ZkCreatePkcs7Object(c.ctx(), ZkPkcs7ImplReadEnvelopedData, nullptr, &reader);
    if (status == 0)
        status = ZkCreateIdentityObject(c.ctx(), ZkIdentityImplMpCtx, c.mp, &identity);
    if (status == 0)
        status = ZkDecodeIdentity(run.readerIdentity.data(), ZkU32(run.readerIdentity.size()), c.decoders, 2, nullptr,
                                  identity);
    if (status == 0)
        status = ZkPkcs7ReadInit(reader);
    ZkPkcs7RecipientKeyInfo info{identity, key};
    if (status == 0)
        status = ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info);
    back.assign(run.payload.size() + 16, 0);
    ZkU32 consumed = 0, got = 0, rest = 0, restConsumed = 0;
    if (status == 0)
        status = ZkPkcs7ReadUpdate(reader, message.data(), written / 2, &consumed, back.data(), ZkU32(back.size()),
                                   &got);
    if (status == 0)
        status = ZkPkcs7ReadFinal(reader, message.data() + consumed, written - consumed, &restConsumed,
                                  back.data() + got, ZkU32(back.size()) - got, &rest);
    back.resize(status == 0 ? got + rest : 0);
    void *list = nullptr;
    if (status == 0)
        status = ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientInfoList, &list);
    if (status == 0) {
        ZkU32 count = 0, last = 0;
        status = ZkGetRecipientInfoListCount(static_cast<ZkRecipientInfoList *>(list), &count, &last);
        if (status == 0 && count != run.recipients.size())
            ADD_FAILURE() << "list of " << count;
    }
    ZkDestroyIdentityObject(&identity);
    ZkDestroyPkcs7Object(&reader);
    ZkDestroyPkcs7Object(&writer);
    return status;
}

// Runs the sweep: a run without failure counts the allocations, then each
// allocation up to `dense` fails in turn and every `stride`-th after it.
void sweep(const Case &run, KeyMaker makeKey, long dense, long stride) {
    auto &memory = qbr::test::countingMemory();
    long total = 0;
    for (long failAt = 0; failAt == 0 || failAt <= total; failAt += failAt < dense ? 1 : stride) {
        memory.reset();
        int status = 0;
        long calls = 0;
        Bytes back;
        {
            Context c;
            ZkKeyObject *key = nullptr;
            ASSERT_EQ(ZkCreateKeyObject(c.ctx(), ZkKeyImplMpCtx, c.mp, &key), 0);
            ASSERT_EQ(makeKey(c, run.readerIdentity, key), 0);
            const long base = memory.mallocCalls.load();
            memory.failAt = failAt == 0 ? -1 : base + failAt;
            status = writeAndRead(c, run, key, back);
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            if (status != 0) {
                std::string trail;
                for (const auto &e : c.tc.lastEntries())
                    trail += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) +
                             " " + std::to_string(e.status) + "\n";
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt << "\n" << trail;
            } else {
                EXPECT_EQ(back, run.payload) << "allocation " << failAt;
            }
            ZkDestroyKeyObject(&key);
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        if (failAt == 0) {
            ASSERT_EQ(status, 0);
            total = calls;
        }
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(total, 0);
    ::testing::Test::RecordProperty("allocations", std::to_string(total));
}

const Bytes kKek(16, 0x22);

int aesKek(Context &, const Bytes &, ZkKeyObject *key) {
    ZkItem item{const_cast<unsigned char *>(kKek.data()), 16};
    return ZkSetKeyParam(key, ZkKeyParamAES, &item);
}

TEST(Pkcs7EnvelopedMemory, AesWrappedEveryAllocationFails) {
    Case run;
    run.contentKey = Bytes(16, 0x47);
    run.readerIdentity = envtest::identityDer("email_v2");
    const Bytes other = envtest::identityDer("app_serial0");
    ASSERT_FALSE(run.readerIdentity.empty());
    ASSERT_FALSE(other.empty());
    run.recipients = {aesRecipient(other, Bytes(16, 0x55), run.contentKey),
                      aesRecipient(run.readerIdentity, kKek, run.contentKey)};
    run.payload.resize(3000);
    for (std::size_t i = 0; i < run.payload.size(); ++i)
        run.payload[i] = static_cast<unsigned char>(i * 7 + 3);
    sweep(run, aesKek, 100000, 1);
}

// The BF district's master secret and the reader's identity, for deriving
// the reader's key in each run's context.
ibeobj::Params *gMaster = nullptr;

int bfKey(Context &c, const Bytes &identity, ZkKeyObject *key) {
    return ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, gMaster->get(), c.random, identity.data(),
                          ZkU32(identity.size()), key);
}

TEST(Pkcs7EnvelopedMemory, BfRecipientEveryAllocationFails) {
    envtest::EnvCtx env;
    envtest::Districts districts(env);
    Case run;
    run.contentKey = Bytes(16, 0x5A);
    run.readerIdentity = envtest::identityDer("email_v1");
    ASSERT_FALSE(run.readerIdentity.empty());
    run.recipients = {districts.recipient(envtest::Scheme::Bf, run.readerIdentity, run.contentKey)};
    run.payload = Bytes(700, 0x6B);
    gMaster = &districts.master(envtest::Scheme::Bf);
    sweep(run, bfKey, 400, 29);
    gMaster = nullptr;
}

} // namespace
} // namespace pkcs7_enveloped_memory_test
