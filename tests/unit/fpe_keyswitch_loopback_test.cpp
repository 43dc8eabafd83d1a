// The FPE object's move to the key number a protected value carries,
// against the loopback key server (tests/keyserver; its key of an identity
// is HMAC-SHA256 of the identity DER under the test master, computed here
// independently).
//
// The decrypting object is initialised with a key-number identity of the
// client policy's table; a value of another key number rebuilds the
// identity for that number through the table.  Shown here: one fetch for
// the first value of a new number and none for the next; a number the
// table lacks is refused before any request; a switch the server refuses
// leaves the object on its old key number and never decrypts the value
// under the old key; the saved common name is tried only when the table's
// entry names no identity and there is a name to try.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "https_keyserver.h"
#include "qbr-core/ibe/api/fpe_object.h"
#include "qbr-core/ibe/api/fpe_saveinfo.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_transport_curl.h"
#include "symkey_support.h"

namespace {

using namespace qbr::test::symkey;
using qbr::test::KeyServer;

struct Fpe {
    ZkFPEObject *o = nullptr;
    Fpe() = default;
    Fpe(const Fpe &) = delete;
    Fpe &operator=(const Fpe &) = delete;
    ~Fpe() { ZkDestroyFPEObject(&o); }
};

const std::string kDistrict = "d1.localhost#5";

// A key-number identity of table `table` in district: common name (empty:
// left to the table) and key number.
int keyNumberIdentity(ZkLibCtx *ctx, Identity &id, ZkDistrictObject *district, const char *table,
                      const std::string &commonName, ZkU32 keyNumber) {
    int status = ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &id.id);
    ZkFPEKeyNumInfo info{};
    info.fields.commonName = commonName.empty() ? nullptr : commonName.c_str();
    info.formatName = table;
    info.keyNumber = keyNumber;
    if (status == 0)
        status = ZkSetIdentityParam(id.id, ZkIdentityParamFPEKeyNum, &info);
    if (status == 0)
        status = ZkSetIdentityParam(id.id, ZkIdentityParamDistrict, district);
    return status;
}

class FpeKeySwitchLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        for (std::string *name : {&n2, &n3, &n4, &n7, &na})
            *name = KeyServer::unique(name == &n4 ? "symkey-h401-16" : "symkey-key-16") + "@d1.localhost";
        const std::string entry =
            "application=\"payroll\" algorithm=\"FFX\" keySize=\"128\" time=\"20260101000000Z\"";
        const std::string xml =
            "<clientPolicy version=\"2\"><keyRefresh reauthIntervalSecs=\"600\" hardExpirationSecs=\"7200\"/>"
            "<keyNumberConfig>"
            "<keyNumberTable name=\"cards\" currentNumber=\"2\" maxExpectedNumber=\"9\">"
            "<keyNumber number=\"2\" commonName=\"" + n2 + "\" " + entry + "/>"
            "<keyNumber number=\"3\" commonName=\"" + n3 + "\" " + entry + "/>"
            "<keyNumber number=\"4\" commonName=\"" + n4 + "\" " + entry + "/>"
            "<keyNumber number=\"7\" " + entry + "/>"
            "</keyNumberTable>"
            "<keyNumberTable name=\"accounts\" currentNumber=\"1\" maxExpectedNumber=\"9\">"
            "<keyNumber number=\"1\" " + entry + "/>"
            "<keyNumber number=\"2\" application=\"payroll2\" algorithm=\"FFX\" keySize=\"128\" "
            "time=\"20260101000000Z\"/>"
            "</keyNumberTable>"
            "</keyNumberConfig></clientPolicy>";
        ASSERT_EQ(ZkCreatePolicyCtx(sc.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(xml.c_str()), &policy), 0);

        const std::string trust = server.trustFile();
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ZkUserPassInfo pair{"user", "password"};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);

        // The identities' district: its parameters at hand, its key server
        // the loopback one.
        ASSERT_EQ(makeIdentity(sc.ctx(), model, "model@d1.localhost", ZK_ID_ALG_FFX, 128, kDistrict,
                               "keys.d1.localhost:" + std::to_string(server.port("good"))),
                  0);
    }
    void TearDown() override {
        ZkDestroyTransportCtx(&transport);
        ZkDestroyPolicyCtx(&policy);
    }

    void ssn(Fpe &f) {
        ZkFPESocialSecurityNumbersInfo all{ZK_FPE_SSN_MODE_ALL};
        ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplSocialSecurityNumbers, &all, &f.o), 0);
    }
    // An encrypting object for the identity of table / commonName / keyNumber
    // (its own store); *der receives the completed identity's DER.
    void encrypter(Fpe &f, const char *table, const std::string &commonName, ZkU32 keyNumber, Bytes *der) {
        ZkFPESocialSecurityNumbersInfo all{ZK_FPE_SSN_MODE_ALL};
        ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplSocialSecurityNumbers, &all, &f.o), 0);
        Identity id;
        ASSERT_EQ(keyNumberIdentity(sc.ctx(), id, model.id->district, table, commonName, keyNumber), 0);
        ASSERT_EQ(ZkFPEncryptInit(f.o, id.id, nullptr, nullptr, policy, encStore.s, transport, nullptr, 0), 0);
        *der = id.encoding();
    }
    int decryptInit(Fpe &f, const char *table, const std::string &commonName, ZkU32 keyNumber) {
        ZkFPESocialSecurityNumbersInfo all{ZK_FPE_SSN_MODE_ALL};
        EXPECT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplSocialSecurityNumbers, &all, &f.o), 0);
        Identity id;
        EXPECT_EQ(keyNumberIdentity(sc.ctx(), id, model.id->district, table, commonName, keyNumber), 0);
        return ZkFPDecryptInit(f.o, id.id, nullptr, nullptr, policy, decStore.s, transport, nullptr, 0);
    }
    std::string protect(ZkFPEObject *o, const std::string &text) {
        std::vector<unsigned char> out(64);
        ZkU32 length = 0;
        EXPECT_EQ(ZkFPEncrypt(o, nullptr, nullptr, 0, reinterpret_cast<const unsigned char *>(text.data()),
                              ZkU32(text.size()), out.data(), ZkU32(out.size()), &length),
                  0);
        return std::string(reinterpret_cast<const char *>(out.data()), length);
    }
    int access(ZkFPEObject *o, const std::string &text, std::string *clear, ZkU32 keyNumber = 0) {
        std::vector<unsigned char> out(64);
        ZkU32 length = 0;
        const int status =
            ZkFPDecrypt_withKeyNum(o, nullptr, nullptr, 0, reinterpret_cast<const unsigned char *>(text.data()),
                                   ZkU32(text.size()), out.data(), ZkU32(out.size()), &length, keyNumber);
        *clear = status == 0 ? std::string(reinterpret_cast<const char *>(out.data()), length) : std::string();
        return status;
    }
    std::size_t requests(const Bytes &der) const {
        return server.requests("\"symkey_id\": \"" + hex(der) + "\"").size();
    }
    static ZkU32 current(const ZkFPEObject *o) {
        return o->keyNumSaveInfo != nullptr ? qbr::fpe::currentKeyNumber(*o->keyNumSaveInfo) : 0;
    }

    KeyServer &server = KeyServer::get();
    SymContext sc;
    Identity model;
    Storage encStore{sc.ctx()};
    Storage decStore{sc.ctx()};
    ZkPolicyCtx *policy = nullptr;
    ZkTransportCtx *transport = nullptr;
    std::string n2, n3, n4, n7, na;
};

const std::vector<std::string> kNumbers = {"123-45-6789", "987-65-4320", "555-01-0100"};

TEST_F(FpeKeySwitchLoopback, AnotherKeyNumberCostsOneFetchThenNone) {
    Fpe enc2, enc3;
    Bytes der2, der3;
    encrypter(enc2, "cards", "", 2, &der2);
    encrypter(enc3, "cards", "", 3, &der3);
    ASSERT_FALSE(der2.empty());
    ASSERT_FALSE(der3.empty());
    // Independently: the server's key of the completed identity under key
    // number 3 protects exactly like the identity path.
    Key key3(sc.ctx());
    Bytes bytes = serverKey(der3, 16);
    ZkItem item{bytes.data(), ZkU32(bytes.size())};
    ASSERT_EQ(ZkSetKeyParam(key3.key, ZkKeyParamAES, &item), 0);
    ZkU32 three = 3;
    ASSERT_EQ(ZkSetKeyParam(key3.key, ZkKeyParamKeyNum, &three), 0);
    Fpe byKey;
    ssn(byKey);
    ASSERT_EQ(ZkFPEncryptInitKey(byKey.o, ZK_FPE_ALG_FFX, key3.key, 0, nullptr, nullptr, nullptr, 0), 0);

    Fpe dec;
    ASSERT_EQ(decryptInit(dec, "cards", "", 0), 0); // the table's current number
    EXPECT_EQ(current(dec.o), 2u);
    const std::size_t before3 = requests(der3);
    const std::size_t before2 = requests(der2);
    std::string clear;
    for (const std::string &text : kNumbers) {
        const std::string v3 = protect(enc3.o, text);
        EXPECT_EQ(v3, protect(byKey.o, text));
        ASSERT_EQ(access(dec.o, v3, &clear), 0) << v3;
        EXPECT_EQ(clear, text);
        EXPECT_EQ(current(dec.o), 3u);
    }
    EXPECT_EQ(requests(der3) - before3, 1u) << "the first value of number 3 fetched its key, the others none";
    // Back to number 2: its key is in the decrypting store.
    ASSERT_EQ(access(dec.o, protect(enc2.o, kNumbers[0]), &clear), 0);
    EXPECT_EQ(clear, kNumbers[0]);
    EXPECT_EQ(current(dec.o), 2u);
    EXPECT_EQ(requests(der2), before2);
    // The caller may name the number; the object's own decrypts at once.
    ASSERT_EQ(access(dec.o, protect(enc2.o, kNumbers[1]), &clear, 2), 0);
    EXPECT_EQ(clear, kNumbers[1]);
}

TEST_F(FpeKeySwitchLoopback, UnlistedNumberIsRefusedWithoutRequest) {
    Fpe enc2;
    Bytes der2;
    encrypter(enc2, "cards", "", 2, &der2);
    Fpe dec;
    ASSERT_EQ(decryptInit(dec, "cards", "", 2), 0);
    // A value under key number 5, which the table does not list.
    Key key5(sc.ctx());
    Bytes bytes(16, 0x55);
    ZkItem item{bytes.data(), ZkU32(bytes.size())};
    ASSERT_EQ(ZkSetKeyParam(key5.key, ZkKeyParamAES, &item), 0);
    ZkU32 five = 5;
    ASSERT_EQ(ZkSetKeyParam(key5.key, ZkKeyParamKeyNum, &five), 0);
    Fpe enc5;
    ssn(enc5);
    ASSERT_EQ(ZkFPEncryptInitKey(enc5.o, ZK_FPE_ALG_FFX, key5.key, 0, nullptr, nullptr, nullptr, 0), 0);
    const std::string v5 = protect(enc5.o, kNumbers[0]);

    const Stats before = Stats::read(sc.ctx());
    std::string clear;
    EXPECT_EQ(access(dec.o, v5, &clear), ZK_ERROR_KEYNUM_NOT_YET_DEFINED);
    EXPECT_EQ(access(dec.o, v5, &clear, 5), ZK_ERROR_KEYNUM_NOT_YET_DEFINED);
    const Stats after = Stats::read(sc.ctx());
    EXPECT_EQ(after.since(before, ZK_STAT_KEY_DOWNLOADED), 0u);
    EXPECT_EQ(after.since(before, ZK_STAT_KEY_DOWNLOAD_FAILED), 0u);
    EXPECT_EQ(current(dec.o), 2u);
    // The object still decrypts its own number.
    ASSERT_EQ(access(dec.o, protect(enc2.o, kNumbers[1]), &clear), 0);
    EXPECT_EQ(clear, kNumbers[1]);
}

TEST_F(FpeKeySwitchLoopback, FailedSwitchDecryptsNothingUnderTheOldKey) {
    // The value under key number 4: the server refuses that identity's key,
    // so it is made under the server's key computed here.
    Fpe enc2;
    Bytes der2;
    encrypter(enc2, "cards", "", 2, &der2);
    Fpe dec;
    ASSERT_EQ(decryptInit(dec, "cards", "", 2), 0);
    Key key4(sc.ctx());
    Bytes bytes(16, 0x44);
    ZkItem item{bytes.data(), ZkU32(bytes.size())};
    ASSERT_EQ(ZkSetKeyParam(key4.key, ZkKeyParamAES, &item), 0);
    ZkU32 four = 4;
    ASSERT_EQ(ZkSetKeyParam(key4.key, ZkKeyParamKeyNum, &four), 0);
    Fpe enc4;
    ssn(enc4);
    ASSERT_EQ(ZkFPEncryptInitKey(enc4.o, ZK_FPE_ALG_FFX, key4.key, 0, nullptr, nullptr, nullptr, 0), 0);
    const std::string v4 = protect(enc4.o, kNumbers[2]);
    std::string clear;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(access(dec.o, v4, &clear), ZK_ERROR_AUTHORIZATION_DENIED);
        EXPECT_EQ(clear, "");
        EXPECT_EQ(current(dec.o), 2u);
        EXPECT_NE(dec.o->cipher1, nullptr);
    }
    // Naming the number changes nothing.
    EXPECT_EQ(access(dec.o, v4, &clear, 4), ZK_ERROR_AUTHORIZATION_DENIED);
    // The old key still serves its own values, from the store.
    const std::size_t before2 = requests(der2);
    ASSERT_EQ(access(dec.o, protect(enc2.o, kNumbers[0]), &clear), 0);
    EXPECT_EQ(clear, kNumbers[0]);
    EXPECT_EQ(requests(der2), before2);
}

TEST_F(FpeKeySwitchLoopback, SavedCommonNameOnlyWhenTheEntryNamesNoIdentity) {
    // "accounts" names no identity: the decrypting identity gives its name,
    // which the second try of the switch gives again.
    Fpe encA2;
    Bytes derA2;
    encrypter(encA2, "accounts", na, 2, &derA2);
    Fpe dec;
    ASSERT_EQ(decryptInit(dec, "accounts", na, 1), 0);
    std::string clear;
    const std::size_t before = requests(derA2);
    ASSERT_EQ(access(dec.o, protect(encA2.o, kNumbers[0]), &clear), 0);
    EXPECT_EQ(clear, kNumbers[0]);
    EXPECT_EQ(current(dec.o), 2u);
    EXPECT_EQ(requests(derA2) - before, 1u);

    // "cards" entry 7 names no identity either, and the decrypting identity
    // of "cards" gave no name: nothing else to try.
    Fpe enc7;
    Bytes der7;
    encrypter(enc7, "cards", n7, 7, &der7);
    Fpe decCards;
    ASSERT_EQ(decryptInit(decCards, "cards", "", 2), 0);
    EXPECT_EQ(access(decCards.o, protect(enc7.o, kNumbers[1]), &clear), ZK_ERROR_CENTRALIZED_FORMAT_NO_IDENTITY);
    EXPECT_EQ(current(decCards.o), 2u);
    EXPECT_EQ(requests(der7), 1u) << "only the encrypting identity's own fetch";
}

TEST_F(FpeKeySwitchLoopback, InitRefusals) {
    // A format that takes no key numbers.
    Fpe letters;
    ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplLettersNumbers, nullptr, &letters.o), 0);
    Identity id;
    ASSERT_EQ(keyNumberIdentity(sc.ctx(), id, model.id->district, "cards", "", 2), 0);
    EXPECT_EQ(ZkFPDecryptInit(letters.o, id.id, nullptr, nullptr, policy, decStore.s, transport, nullptr, 0),
              ZK_ERROR_INVALID_ID_OBJ);
    // An unlisted number at init: no request either.
    const Stats before = Stats::read(sc.ctx());
    Fpe dec;
    EXPECT_EQ(decryptInit(dec, "cards", "", 5), ZK_ERROR_KEYNUM_NOT_YET_DEFINED);
    EXPECT_EQ(Stats::read(sc.ctx()).since(before, ZK_STAT_KEY_DOWNLOADED), 0u);
    EXPECT_EQ(dec.o->keyNumSaveInfo, nullptr);
    // The protection type a policy's custom format marks its object with
    // refuses both identity inits, after the argument checks and before any
    // key is asked for, until it is suppressed.
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt);
        Fpe marked;
        ssn(marked);
        marked.o->formatWord |= qbr::fpe::kQlwProtectionType;
        auto init = encrypt ? ZkFPEncryptInit : ZkFPDecryptInit;
        Identity plain;
        ASSERT_EQ(makeIdentity(sc.ctx(), plain, KeyServer::unique("symkey-key-16") + "@d1.localhost", ZK_ID_ALG_FFX,
                               128, kDistrict, "keys.d1.localhost:" + std::to_string(server.port("good"))),
                  0);
        EXPECT_EQ(init(marked.o, nullptr, nullptr, nullptr, policy, decStore.s, transport, nullptr, 0),
                  ZK_ERROR_NULL_ARG);
        const Stats beforeMarked = Stats::read(sc.ctx());
        EXPECT_EQ(init(marked.o, plain.id, nullptr, nullptr, policy, decStore.s, transport, nullptr, 0),
                  ZK_ERROR_INVALID_PROTECTION_TYPE);
        EXPECT_EQ(Stats::read(sc.ctx()).since(beforeMarked, ZK_STAT_KEY_DOWNLOADED), 0u);
        EXPECT_EQ(marked.o->cipher1, nullptr);
        ASSERT_EQ(ZkSetFPEParam(marked.o, ZkFPEParamSuppressQLWProtectionType, nullptr), 0);
        EXPECT_EQ(init(marked.o, plain.id, nullptr, nullptr, policy, decStore.s, transport, nullptr, 0), 0);
    }
    // An encrypting init keeps no save info.
    Fpe enc;
    Bytes der;
    encrypter(enc, "cards", "", 2, &der);
    EXPECT_EQ(enc.o->keyNumSaveInfo, nullptr);
}

} // namespace
