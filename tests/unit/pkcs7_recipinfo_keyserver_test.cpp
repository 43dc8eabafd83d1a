// Tests of ZkDecryptRecipientInfo with the private key obtained through the
// key-server client (ZkObtainPrivateKeysAndCert) offline: the local test
// transport over the files of tools/make-ksinfo, whose private-key step is
// a key server deriving BF keys from the master secret of the model
// district p512q160.  Shown: a read recipient info unwrapped with the key
// fetched once and then taken from the store (no second download), the key
// server's refusal returned and the object left without a key, and a list
// entry whose unwrapped key is not the list's (666).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "localtest_support.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "recipinfo_support.h"
#include "quiblumo/zk_privkeys.h"

namespace pkcs7_recipinfo_keyserver_test {
namespace {

using qbr::test::localtest::generatedDir;
using qbr::test::localtest::LocalContext;
using qbr::test::localtest::Transport;
using qbr::test::toHex;
using Bytes = std::vector<unsigned char>;

// The key-server steps below are plain functions with no fixture argument, so the object holding
// the master secret has to be reachable from namespace scope. SetUp fills it before each test and
// TearDown destroys it.
ZkParameterObject *gMaster = nullptr;

// Derives the private key on the spot from gMaster and the identity's encoded bytes. written()
// encrypts to the same parameters and the same identity, which is why the derived key can unwrap
// its result.
int issuingSlot(ZkTransportCtx *, ZkIdentityObject *identity, ZkPolicyCtx *, ZkStorageCtx *, void *certRequest,
                ZkCertObject *cert, ZkKeyObject *key, std::uint32_t) {
    // Just a bare private key is served. A certificate request, a certificate object to fill or a
    // missing key object is answered with an error, so a test fails if the library starts asking
    // for more.
    if (certRequest != nullptr || cert != nullptr || key == nullptr)
        return ZK_ERROR_UNIMPLEMENTED;
    return ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, gMaster, nullptr, identity->encoding.data,
                          identity->encoding.len, key);
}

// Leaves the key object untouched and answers a code of its own, so the refusal test can tell that
// this very status came back through ZkDecryptRecipientInfo.
int denyingSlot(ZkTransportCtx *, ZkIdentityObject *, ZkPolicyCtx *, ZkStorageCtx *, void *, ZkCertObject *,
                ZkKeyObject *, std::uint32_t) {
    return ZK_ERROR_AUTHORIZATION_DENIED;
}

class RecipInfoKeyServer : public ::testing::Test {
protected:
    // The steps run in order of dependence: the library context gets its coder tables first, mp_
    // is needed to create gMaster, and gMaster needs its public parameters and secret before a key
    // can be issued. A failed assertion ends SetUp; the test body is then skipped, but TearDown
    // still runs.
    void SetUp() override {
        ASSERT_FALSE(generatedDir().empty()) << "tools/make-ksinfo failed";
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &coders), 0);
        // The count 2 must follow the size of schemaDecoders_. The array is a fixture member, so
        // it stays valid for the whole test and not just for this call.
        ZkLibCtxFunctionList decoders{2, reinterpret_cast<ZkLibCtxListFunction *>(schemaDecoders_)};
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamSchemaDecodeArray, &decoders), 0);
        district_ = ibederive::bfDistrict("p512q160");
        ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        ASSERT_EQ(ZkCreateParameterObject(ctx(), ZkParameterImplMpCtx, mp_, &gMaster), 0);
        ZkBFType1IBEParamsInfo info = district_.info();
        ASSERT_EQ(ZkSetParameterParam(gMaster, ZkParameterParamBFType1IBEParams, &info), 0);
        // Parameters and secret come from the same district_. With a secret from elsewhere,
        // issuingSlot would derive keys that do not match what written() encrypted.
        ZkItem secret{district_.secret.data(), static_cast<ZkU32>(district_.secret.size())};
        ASSERT_EQ(ZkSetParameterParam(gMaster, ZkParameterParamBFType1IBEMasterSecret, &secret), 0);
        ASSERT_EQ(ZkCreateStorageCtx(ctx(), ZkStorageImplBasic, nullptr, &storage_), 0);
        // The memory provider is where a fetched key can be kept between two decryptions that
        // share storage_.
        ASSERT_EQ(ZkAddStorageProvider(storage_, ZkStorageMemory, nullptr), 0);
        identityDer_ = qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/ibe_server/id_email.der");
        ASSERT_FALSE(identityDer_.empty());
    }
    // mp_ goes last because gMaster was created on top of it.
    void TearDown() override {
        ZkDestroyStorageCtx(&storage_);
        ZkDestroyParameterObject(&gMaster);
        ZkDestroyMpIntCtx(&mp_);
    }
    ZkLibCtx *ctx() const { return local.ctx(); }

    // The DER of a BF recipient info for the identity under key.
    Bytes written(const Bytes &key) {
        ZkIdentityObject *identity = nullptr;
        ZkRecipientInfoObject *object = nullptr;
        ZkKeyObject *pub = nullptr;
        // The checks here are the non-fatal kind because gtest's ASSERT macros return without a
        // value and cannot be used in a function that returns Bytes.
        EXPECT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplMpCtx, mp_, &identity), 0);
        EXPECT_EQ(ZkDecodeIdentity(identityDer_.data(), static_cast<ZkU32>(identityDer_.size()), nullptr, 0, nullptr,
                                   identity),
                  0);
        EXPECT_EQ(ZkCreateRecipientInfoObject(ctx(), ZkRecipientInfoImplMpCtx, mp_, &object), 0);
        // ZkItem holds a plain pointer, hence the const_cast. The item borrows the bytes of key
        // and does not own them.
        ZkItem keyItem{const_cast<unsigned char *>(key.data()), static_cast<ZkU32>(key.size())};
        EXPECT_EQ(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIdObject, identity), 0);
        EXPECT_EQ(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIBEAlgorithm,
                                          reinterpret_cast<void *>(ZkDerCoderBFType1IBE)),
                  0);
        EXPECT_EQ(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamSymmetricKey, &keyItem), 0);
        EXPECT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplMpCtx, mp_, &pub), 0);
        // An IBE public key is no more than the district parameters and the identity, so no key
        // has to be fetched for encrypting. The identity bytes are the same ones decoded into the
        // recipient info above.
        ZkIBEPublicKeyInfo info{gMaster, ZkItem{identityDer_.data(), static_cast<ZkU32>(identityDer_.size())}};
        EXPECT_EQ(ZkSetKeyParam(pub, ZkKeyParamBFType1IBEPublic, &info), 0);
        Bytes der(2048);
        ZkU32 length = 0;
        EXPECT_EQ(CorxEncodeRecipientInfoWithKey(object, 4, pub, nullptr, der.data(), static_cast<ZkU32>(der.size()),
                                                 &length),
                  0);
        der.resize(length);
        ZkDestroyKeyObject(&pub);
        ZkDestroyRecipientInfoObject(&object);
        ZkDestroyIdentityObject(&identity);
        return der;
    }
    // The caller owns the returned object and has to destroy it, also when the decoding check has
    // failed.
    ZkRecipientInfoObject *read(const Bytes &der) {
        ZkRecipientInfoObject *object = nullptr;
        EXPECT_EQ(ZkCreateRecipientInfoObject(ctx(), ZkRecipientInfoImplMpCtx, mp_, &object), 0);
        EXPECT_EQ(ZkDecodeRecipientInfo(der.data(), static_cast<ZkU32>(der.size()), nullptr, 0, nullptr, nullptr, 0,
                                        nullptr, object),
                  0);
        return object;
    }
    // Copies the key out, so the result outlives the object. An object without a key gives an
    // empty vector, which the tests below use as the sign that nothing was unwrapped.
    static Bytes keyOf(ZkRecipientInfoObject *object) {
        ZkItem *key = nullptr;
        if (ZkGetRecipientInfoParam(object, ZkRecipientInfoParamSymmetricKey, reinterpret_cast<void **>(&key)) != 0)
            return {};
        return Bytes(key->data, key->data + key->len);
    }
    // The statistic is a running count in the library context, so callers compare it before and
    // after a step instead of reading it as an absolute number.
    static ZkU32 downloads(ZkLibCtx *ctx) {
        ZkU32 value = 0;
        ZkGetStatistic(ctx, ZK_STAT_KEY_DOWNLOADED, &value);
        return value;
    }
    // Replaces just the private-key step of the transport; its other steps keep working over the
    // generated files. The decltype parameter makes the compiler check that each slot has the
    // signature of issuingSlot.
    static void credentials(ZkTransportCtx *t, decltype(issuingSlot) *slot) {
        ZkUserPassInfo pair{"tester", "local secret"};
        ZkSetTransportParam(t, ZkTransportParamUserPass, &pair);
        t->DownloadKeyAndCert = slot;
    }

    LocalContext local;
    ZkMpIntCtx *mp_ = nullptr;
    ZkStorageCtx *storage_ = nullptr;
    ibederive::BfDistrict district_;
    Bytes identityDer_;
    ZkIdentitySchemaDecode schemaDecoders_[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
};

TEST_F(RecipInfoKeyServer, UnwrappedWithTheKeyFetchedOnceThenStored) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    credentials(transport.t, issuingSlot);
    const Bytes key(16, 0x3C);
    const Bytes der = written(key);
    // Each round decodes a new object from the same DER, so no key can be carried over in the
    // object itself. The download count rises by 1 in round 0 and by 0 in round 1, which leaves
    // storage_ as the source of the second key.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const ZkU32 before = downloads(ctx());
        ZkRecipientInfoObject *object = read(der);
        ASSERT_EQ(ZkDecryptRecipientInfo(object, nullptr, storage_, transport.t), 0);
        EXPECT_EQ(toHex(keyOf(object)), toHex(key));
        EXPECT_EQ(downloads(ctx()) - before, round == 0 ? 1u : 0u);
        ZkDestroyRecipientInfoObject(&object);
    }
}

TEST_F(RecipInfoKeyServer, RefusalLeavesNoKey) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    credentials(transport.t, denyingSlot);
    ZkRecipientInfoObject *object = read(written(Bytes(16, 0x3C)));
    // The slot's own code must arrive unchanged, not replaced by a general failure to find a key.
    EXPECT_EQ(ZkDecryptRecipientInfo(object, nullptr, storage_, transport.t), ZK_ERROR_AUTHORIZATION_DENIED);
    EXPECT_TRUE(keyOf(object).empty());
    ZkDestroyRecipientInfoObject(&object);
}

TEST_F(RecipInfoKeyServer, ListEntryWithAnotherKeyIs666) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    credentials(transport.t, issuingSlot);
    ZkRecipientInfoList *list = nullptr;
    ASSERT_EQ(ZkCreateRecipientInfoList(ctx(), ZkRecipientInfoListImplMpCtx, mp_, &list), 0);
    // A clear block gives the list its key; the entry carries another.
    const Bytes info = written(Bytes(16, 0x77));
    // The SEQUENCE length 0x1D is 29: 11 bytes of object identifier, 2 bytes of OCTET STRING
    // header and the 16-byte IV.
    const Bytes algId = {0x30, 0x1D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02, 0x04, 0x10,
                         1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,   16};
    using qbr::test::ri::cat;
    using qbr::test::ri::element;
    // Four elements make a clear block: version, recipient infos, algorithm identifier and the key
    // itself. The list key becomes sixteen bytes of 0x3C, while the entry wraps sixteen bytes of
    // 0x77.
    const Bytes block =
        element(0x30, cat({Bytes{0x02, 0x01, 0x04}, element(0x30, info), algId, element(0x04, Bytes(16, 0x3C))}));
    ASSERT_EQ(ZkDecodeRecipientInfoList(block.data(), static_cast<ZkU32>(block.size()), nullptr, 0, nullptr, 0, list),
              0);
    ZkRecipientInfoObject *entry = nullptr;
    ASSERT_EQ(ZkGetRecipientInfoListEntry(list, 0, &entry), 0);
    // Download and unwrapping both work here; the failure comes from comparing the 0x77 key with
    // the list's 0x3C key. The entry must then stay without a key, so that a caller cannot pick up
    // the wrong one.
    EXPECT_EQ(ZkDecryptRecipientInfo(entry, nullptr, storage_, transport.t), ZK_ERROR_MISMATCHED_KEYS);
    EXPECT_TRUE(keyOf(entry).empty());
    // The entry was only looked up in the list, so it is not destroyed separately as the objects
    // of the other tests are.
    ZkDestroyRecipientInfoList(&list);
}

} // namespace
} // namespace pkcs7_recipinfo_keyserver_test
