// EnvelopedData opened with the private key the key-server client obtains
// (ZkPkcs7ParamRecipientIndex, CorxPkcs7ParamRecipientId) offline: the
// local test transport over the files of tools/make-ksinfo, whose
// private-key step derives BF keys from the master secret of the model
// district p512q160.  Shown: the key fetched once, then taken from the key
// store (no second download); the key server's refusal returned with the
// reader still waiting for its recipient; an index out of range 547; an
// identity that is no recipient 561.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localtest_support.h"
#include "pkcs7_support.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_recipinfo.h"
#include "unit/ibe_derive_support.h"

namespace pkcs7_enveloped_keyserver_test {
namespace {

using qbr::test::localtest::generatedDir;
using qbr::test::localtest::LocalContext;
using qbr::test::localtest::Transport;
using qbr::test::p7::Pkcs7;
using qbr::test::p7::writeAll;
using Bytes = std::vector<unsigned char>;

// File scope, because the download slots below are plain functions with no argument to carry
// fixture state. SetUp fills it with both halves of the district: the public parameters that
// envelope() encrypts under and the master secret that issuingSlot derives from. It is valid only
// between SetUp and TearDown.
ZkParameterObject *gMaster = nullptr;

// Takes the place of the transport's download step and answers without any network: the private
// key is derived on the spot from the identity it is asked about and written into the key object
// supplied by the library.
int issuingSlot(ZkTransportCtx *, ZkIdentityObject *identity, ZkPolicyCtx *, ZkStorageCtx *, void *certRequest,
                ZkCertObject *cert, ZkKeyObject *key, std::uint32_t) {
    // Only a plain private-key request is served. A call that brings a certificate request or
    // wants a certificate back, or has no key object to fill, gets an error instead of a partial
    // answer.
    if (certRequest != nullptr || cert != nullptr || key == nullptr)
        return ZK_ERROR_UNIMPLEMENTED;
    // Derivation runs over the encoded identity, byte for byte. The key opens the message only if
    // these bytes equal identityDer_, which envelope() used for the public key; another encoding
    // of the same e-mail identity would give a different key.
    return ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, gMaster, nullptr, identity->encoding.data,
                          identity->encoding.len, key);
}

// Has the same signature as issuingSlot so that credentials() can exchange the two on a live
// transport. It touches none of its arguments, so the key object stays as it was.
int denyingSlot(ZkTransportCtx *, ZkIdentityObject *, ZkPolicyCtx *, ZkStorageCtx *, void *, ZkCertObject *,
                ZkKeyObject *, std::uint32_t) {
    return ZK_ERROR_AUTHORIZATION_DENIED;
}

class EnvelopeKeyServer : public ::testing::Test {
protected:
    // The order matters: the coder tables go in before anything is encoded or decoded, the integer
    // context before gMaster, which is built over it, and identityDer_, random_ and gMaster before
    // envelope(), which uses all three.
    void SetUp() override {
        ASSERT_FALSE(generatedDir().empty()) << "tools/make-ksinfo failed";
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &coders), 0);
        ZkLibCtxFunctionList decoders{2, reinterpret_cast<ZkLibCtxListFunction *>(schemaDecoders_)};
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamSchemaDecodeArray, &decoders), 0);
        const ibederive::BfDistrict district = ibederive::bfDistrict("p512q160");
        ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        ASSERT_EQ(ZkCreateParameterObject(ctx(), ZkParameterImplMpCtx, mp_, &gMaster), 0);
        ZkBFType1IBEParamsInfo info = district.info();
        ASSERT_EQ(ZkSetParameterParam(gMaster, ZkParameterParamBFType1IBEParams, &info), 0);
        ZkItem secret{const_cast<unsigned char *>(district.secret.data()), static_cast<ZkU32>(district.secret.size())};
        ASSERT_EQ(ZkSetParameterParam(gMaster, ZkParameterParamBFType1IBEMasterSecret, &secret), 0);
        // The key store lives in memory and is made anew for each test, so no key from an earlier
        // test can hide a download.
        ASSERT_EQ(ZkCreateStorageCtx(ctx(), ZkStorageImplBasic, nullptr, &storage_), 0);
        ASSERT_EQ(ZkAddStorageProvider(storage_, ZkStorageMemory, nullptr), 0);
        identityDer_ = qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/ibe_server/id_email.der");
        ASSERT_FALSE(identityDer_.empty());
        ASSERT_EQ(ZkCreateRandomObject(ctx(), ZkRandomImplOpenSSLAutoSeed, nullptr, &random_), 0);
        // envelope() reports a writer failure by returning no bytes, so the emptiness check that
        // follows is what stops the test body from running on a missing message.
        message_ = envelope();
        ASSERT_FALSE(message_.empty());
    }
    // gMaster is destroyed before mp_, the integer context it was created over. The library
    // context itself belongs to the member local and so outlives everything released here.
    void TearDown() override {
        ZkDestroyRandomObject(&random_);
        ZkDestroyStorageCtx(&storage_);
        ZkDestroyParameterObject(&gMaster);
        ZkDestroyMpIntCtx(&mp_);
    }
    ZkLibCtx *ctx() const { return local.ctx(); }

    // Returns a new object decoded from identityDer_; the caller owns it and must destroy it. The
    // checks are EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    ZkIdentityObject *identity() {
        ZkIdentityObject *made = nullptr;
        EXPECT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplMpCtx, mp_, &made), 0);
        EXPECT_EQ(ZkDecodeIdentity(identityDer_.data(), static_cast<ZkU32>(identityDer_.size()), nullptr, 0, nullptr,
                                   made),
                  0);
        return made;
    }

    // An AES-128 envelope of payload_ to the identity, wrapped under BF.
    Bytes envelope() {
        ZkIdentityObject *id = identity();
        ZkRecipientInfoObject *object = nullptr;
        ZkKeyObject *pub = nullptr;
        EXPECT_EQ(ZkCreateRecipientInfoObject(ctx(), ZkRecipientInfoImplMpCtx, mp_, &object), 0);
        // The same 16 bytes are wrapped in the recipient info here and later given to the writer
        // as its content key. If the two differed, the recipient would unwrap a key that does not
        // decrypt the content.
        ZkItem keyItem{key_.data(), static_cast<ZkU32>(key_.size())};
        EXPECT_EQ(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIdObject, id), 0);
        EXPECT_EQ(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIBEAlgorithm,
                                          reinterpret_cast<void *>(ZkDerCoderBFType1IBE)),
                  0);
        EXPECT_EQ(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamSymmetricKey, &keyItem), 0);
        EXPECT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplMpCtx, mp_, &pub), 0);
        // The public key is formed from the district parameters and the encoded identity, the
        // counterpart of the derivation in issuingSlot.
        ZkIBEPublicKeyInfo info{gMaster, ZkItem{identityDer_.data(), static_cast<ZkU32>(identityDer_.size())}};
        EXPECT_EQ(ZkSetKeyParam(pub, ZkKeyParamBFType1IBEPublic, &info), 0);
        Bytes der(2048);
        ZkU32 length = 0;
        EXPECT_EQ(CorxEncodeRecipientInfoWithKey(object, 4, pub, random_, der.data(), static_cast<ZkU32>(der.size()),
                                                 &length),
                  0);
        der.resize(length);
        ZkDestroyKeyObject(&pub);
        ZkDestroyRecipientInfoObject(&object);
        ZkDestroyIdentityObject(&id);
        Pkcs7 writer(ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
        Bytes out;
        // The chain stops at the first failure. The cipher, the content key and the finished
        // recipient record are all set before ZkPkcs7WriteInit, and any error empties the result
        // so that SetUp notices it.
        if (ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES128CBC, random_) != 0 ||
            ZkSetPkcs7Param(writer, ZkPkcs7ParamSpecifiedSymKey, &keyItem) != 0 ||
            qbr::p7::envAddRecipientRecord(writer, der.data(), static_cast<ZkU32>(der.size())) != 0 ||
            ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, random_) != 0 ||
            writeAll(writer, payload_, {}, out, false) != 0)
            out.clear();
        return out;
    }

    // The statistic is a running total for the context, so callers compare two readings rather
    // than one value.
    static ZkU32 downloads(ZkLibCtx *ctx) {
        ZkU32 value = 0;
        ZkGetStatistic(ctx, ZK_STAT_KEY_DOWNLOADED, &value);
        return value;
    }
    // Can be called again on the same transport to change how the server behaves; the refusal test
    // does so between two attempts. Taking the slot type from issuingSlot makes the compiler
    // reject a function with another signature.
    static void credentials(ZkTransportCtx *t, decltype(issuingSlot) *slot) {
        ZkUserPassInfo pair{"tester", "local secret"};
        ZkSetTransportParam(t, ZkTransportParamUserPass, &pair);
        t->DownloadKeyAndCert = slot;
    }

    // Reads the message to the recipient stop; *consumed the bytes taken.
    int toTheStop(ZkPkcs7Object *reader, ZkU32 *consumed) {
        // The whole message is offered at once, yet the reader is expected to stop partway, so
        // consumed must be kept for rest() to continue from. The output is dropped, as no
        // recipient key has been given yet.
        EXPECT_EQ(ZkPkcs7ReadInit(reader), 0);
        ZkU32 written = 0;
        Bytes out(message_.size());
        return ZkPkcs7ReadUpdate(reader, message_.data(), static_cast<ZkU32>(message_.size()), consumed, out.data(),
                                 static_cast<ZkU32>(out.size()), &written);
    }
    // Continues at the first byte the reader has not taken. A buffer as long as the message is
    // enough, because the encrypted content inside it is never shorter than the plain content.
    Bytes rest(ZkPkcs7Object *reader, ZkU32 consumed, int *status) {
        Bytes out(message_.size());
        ZkU32 taken = 0, written = 0;
        *status = ZkPkcs7ReadFinal(reader, message_.data() + consumed, static_cast<ZkU32>(message_.size() - consumed),
                                   &taken, out.data(), static_cast<ZkU32>(out.size()), &written);
        out.resize(written);
        return out;
    }

    LocalContext local;
    ZkMpIntCtx *mp_ = nullptr;
    ZkStorageCtx *storage_ = nullptr;
    ZkRandomObject *random_ = nullptr;
    Bytes identityDer_;
    Bytes key_ = Bytes(16, 0x5A);
    // Not a multiple of the 16-byte block: 300 is 18 blocks and 12 bytes, so the last block mixes
    // content and padding and the ciphertext is 304 bytes.
    Bytes payload_ = Bytes(300, 0x61);
    Bytes message_;
    // SetUp passes the length of this array as a literal 2; change both together.
    ZkIdentitySchemaDecode schemaDecoders_[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
};

TEST_F(EnvelopeKeyServer, KeyFetchedOnceThenStored) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    credentials(transport.t, issuingSlot);
    // Each round has a new reader, while storage_ and the transport carry over, so a key found
    // without a download can only come from the store. Rounds 0 and 1 choose the recipient by
    // index, round 2 by identity, which shows that both ways reach the same stored key.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const ZkU32 before = downloads(ctx());
        Pkcs7 reader(ctx(), ZkPkcs7ImplReadEnvelopedData);
        ZkU32 consumed = 0;
        ASSERT_EQ(toTheStop(reader, &consumed), ZK_ERROR_CHOOSE_RECIPIENT);
        if (round < 2) {
            ZkPkcs7RecipientIndexInfo index{0, nullptr, storage_, transport.t};
            ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipientIndex, &index), 0);
        } else {
            ZkIdentityObject *id = identity();
            ZkPkcs7RecipientIdInfo byId{id, nullptr, storage_, transport.t};
            // The status is held back until the identity is destroyed, since a failing ASSERT
            // leaves the function at once and would leak it.
            const int status = ZkSetPkcs7Param(reader, CorxPkcs7ParamRecipientId, &byId);
            ZkDestroyIdentityObject(&id);
            ASSERT_EQ(status, 0);
        }
        int status = 0;
        EXPECT_EQ(rest(reader, consumed, &status), payload_);
        EXPECT_EQ(status, 0);
        // The counter rises by 1 in round 0 and by 0 in rounds 1 and 2.
        EXPECT_EQ(downloads(ctx()) - before, round == 0 ? 1u : 0u);
    }
}

TEST_F(EnvelopeKeyServer, RefusalsLeaveTheReaderWaiting) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    credentials(transport.t, denyingSlot);
    Pkcs7 reader(ctx(), ZkPkcs7ImplReadEnvelopedData);
    ZkU32 consumed = 0;
    ASSERT_EQ(toTheStop(reader, &consumed), ZK_ERROR_CHOOSE_RECIPIENT);
    // The message has one recipient, so 0 is the only valid index and 1 is the first beyond it.
    // The denying slot is already installed, so getting the index error rather than the denial
    // shows that the range is checked before a key is requested.
    ZkPkcs7RecipientIndexInfo beyond{1, nullptr, storage_, transport.t};
    EXPECT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipientIndex, &beyond), ZK_ERROR_NO_ID_AT_INDEX);
    ZkPkcs7RecipientIndexInfo index{0, nullptr, storage_, transport.t};
    EXPECT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipientIndex, &index), ZK_ERROR_AUTHORIZATION_DENIED);
    ZkIdentityObject *other = nullptr;
    ASSERT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplMpCtx, mp_, &other), 0);
    const Bytes otherDer = qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/identity/goldens/email_v1.der");
    ASSERT_EQ(ZkDecodeIdentity(otherDer.data(), static_cast<ZkU32>(otherDer.size()), nullptr, 0, nullptr, other), 0);
    ZkPkcs7RecipientIdInfo byId{other, nullptr, storage_, transport.t};
    // Again not the denial: an identity absent from the message is turned away before the key
    // server is asked.
    EXPECT_EQ(ZkSetPkcs7Param(reader, CorxPkcs7ParamRecipientId, &byId), ZK_ERROR_ENTRY_NOT_FOUND);
    ZkDestroyIdentityObject(&other);
    // Still waiting: the next call stops again and takes nothing.
    ZkU32 taken = 0, written = 0;
    EXPECT_EQ(ZkPkcs7ReadUpdate(reader, nullptr, 0, &taken, nullptr, 0, &written), ZK_ERROR_CHOOSE_RECIPIENT);
    // Then the key server issues the key and the message opens.
    credentials(transport.t, issuingSlot);
    // The same reader and the same index structure are used again; only the slot has changed. The
    // consumed count from the first stop still holds, because the refused calls were given no
    // message bytes.
    ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipientIndex, &index), 0);
    int status = 0;
    EXPECT_EQ(rest(reader, consumed, &status), payload_);
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace pkcs7_enveloped_keyserver_test
