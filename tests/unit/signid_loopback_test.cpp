// SignedData signers named by their identity, against the loopback key
// server (tests/keyserver, started by the ctest fixture), whose test CA
// certifies the PKCS#10 request of each new key pair: the message passes
// `openssl cms -verify` and `openssl smime -verify` under that CA; the next
// message of the identity uses the stored pair and sends no request;
// without a store each message has a new pair; a pair stored apart (entry
// types 5 and 6) is served and kept as one entry (10); refusals of the key
// server, a certificate of another key and a missing transport fail
// ZkPkcs7WriteInit and store nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "https_keyserver.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_transport_curl.h"
#include "signed_support.h"
#include "symkey_support.h"

namespace {

using qbr::test::KeyServer;
using qbr::test::signedtest::Random;
using Bytes = std::vector<unsigned char>;

constexpr ZkU32 kDsa = 0; // the writer's key kind: DSA, else an ECDSA size

const Bytes kPayload = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'b', 'y', ' ', 'i', 'd'};

class SignIdLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        ASSERT_TRUE(qbr::test::opensslAvailable()) << "no openssl command line";
        const std::string trust = server.trustFile();
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ZkUserPassInfo pair{"user", "password"};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
        ASSERT_EQ(random.status(), 0);
    }
    void TearDown() override { ZkDestroyTransportCtx(&transport); }

    // An identity of the district d1.localhost#5 whose key server is the
    // loopback server (or the address given); switch (e.g. "cert-c304-")
    // goes into its name.
    void identity(qbr::test::symkey::Identity &id, const std::string &switchText = "", std::string host = "") {
        const std::string name = KeyServer::unique("signer-" + switchText) + "@d1.localhost";
        if (host.empty())
            host = "keys.d1.localhost:" + std::to_string(server.port("good"));
        ASSERT_EQ(qbr::test::symkey::makeIdentity(sc.ctx(), id, name, ZK_ID_ALG_AES_CBC, 128, "d1.localhost#5", host),
                  0);
        ZkU32 length = 0;
        ASSERT_EQ(ZkEncodeIdentity(id.id, 4, nullptr, nullptr, nullptr, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
    }

    // One SignedData of the payload signed by identity through a writer of
    // kind (kDsa or an ECDSA size), in one Final call.
    int sign(const qbr::test::symkey::Identity &id, ZkU32 kind, ZkStorageCtx *storage, ZkTransportCtx *through,
             Bytes &out) {
        ZkU32 size = kind;
        qbr::test::p7::Pkcs7 writer(sc.ctx(), kind == kDsa ? ZkPkcs7ImplWriteSignedDSA : ZkPkcs7ImplWriteSignedECDSA,
                                    kind == kDsa ? nullptr : &size);
        if (writer.status() != 0)
            return writer.status();
        if (int status = ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerId, id.id); status != 0)
            return status;
        if (int status = ZkPkcs7WriteInit(writer, policy.p, storage, through, random); status != 0)
            return status;
        ZkU32 needed = 0;
        int status = ZkPkcs7WriteFinal(writer, random, kPayload.data(), ZkU32(kPayload.size()), nullptr, 0, &needed);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            return status == 0 ? -1 : status;
        out.assign(needed, 0);
        ZkU32 written = 0;
        status = ZkPkcs7WriteFinal(writer, random, kPayload.data(), ZkU32(kPayload.size()), out.data(), needed,
                                   &written);
        out.resize(written);
        return status;
    }

    // The requests the key server got for the identity.
    std::size_t requests(const qbr::test::symkey::Identity &id) const {
        return server.requests("\"cert_id\": \"" + qbr::test::symkey::hex(id.encoding()) + "\"").size();
    }

    // `openssl <tool> -verify` under the loopback CA: the content, and the
    // signer's certificate (PEM) in *cert.
    bool verifies(const std::string &tool, const Bytes &message, std::string *cert = nullptr) {
        const auto content = qbr::test::signedtest::opensslVerify(
            dir, tool, message, "-CAfile '" + server.signCaFile() + "' -purpose smimesign -signer signer.pem");
        if (!content || *content != kPayload)
            return false;
        if (cert != nullptr) {
            const Bytes pem = qbr::test::readFile(dir.file("signer.pem"));
            cert->assign(pem.begin(), pem.end());
        }
        return true;
    }

    KeyServer &server = KeyServer::get();
    qbr::test::symkey::SymContext sc;
    qbr::test::symkey::Storage storage{sc.ctx()};
    qbr::test::symkey::Policy policy{sc.ctx(), 600, 7200};
    Random random{sc.ctx(), false};
    qbr::test::cert::TempDir dir;
    ZkTransportCtx *transport = nullptr;
};

TEST_F(SignIdLoopback, FirstMessageEnrolsTheNextUsesTheStoredPair) {
    for (ZkU32 kind : {kDsa, ZkU32(ZK_ECDSA_P192), ZkU32(ZK_ECDSA_P224), ZkU32(ZK_ECDSA_P256)}) {
        SCOPED_TRACE(kind);
        qbr::test::symkey::Identity id;
        identity(id);
        Bytes first, second;
        ASSERT_EQ(sign(id, kind, storage.s, transport, first), 0);
        EXPECT_EQ(requests(id), 1u);
        std::string firstCert, secondCert;
        EXPECT_TRUE(verifies("cms", first, &firstCert));
        EXPECT_TRUE(verifies("smime", first));
        ASSERT_EQ(sign(id, kind, storage.s, transport, second), 0);
        EXPECT_EQ(requests(id), 1u) << "the stored key and certificate serve the second message";
        EXPECT_TRUE(verifies("cms", second, &secondCert));
        EXPECT_EQ(firstCert, secondCert);
        EXPECT_FALSE(firstCert.empty());
        // The pair is one entry of type 10.
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(sc.ctx(), ZkKeyImplMpCtx, nullptr, &key), 0);
        EXPECT_EQ(CorxRetrieveEntry(sc.ctx(), storage.s, transport, 10, 0, id.id, key, nullptr), 0);
        ZkDestroyKeyObject(&key);
    }
}

TEST_F(SignIdLoopback, WithoutAStoreEveryMessageHasANewPair) {
    qbr::test::symkey::Identity id;
    identity(id);
    Bytes first, second;
    ASSERT_EQ(sign(id, ZK_ECDSA_P256, nullptr, transport, first), 0);
    ASSERT_EQ(sign(id, ZK_ECDSA_P256, nullptr, transport, second), 0);
    EXPECT_EQ(requests(id), 2u);
    std::string firstCert, secondCert;
    EXPECT_TRUE(verifies("cms", first, &firstCert));
    EXPECT_TRUE(verifies("cms", second, &secondCert));
    EXPECT_NE(firstCert, secondCert);
}

// Key (entry 5) and certificate (entry 6) kept apart in another store: the
// pair is served without a request and written back as entry 10.  A stored
// certificate of another key is no pair: a new one is requested.
TEST_F(SignIdLoopback, KeyAndCertificateStoredApart) {
    qbr::test::symkey::Identity id, other;
    identity(id);
    identity(other);
    Bytes message;
    ASSERT_EQ(sign(id, ZK_ECDSA_P224, storage.s, transport, message), 0);
    ASSERT_EQ(sign(other, ZK_ECDSA_P224, storage.s, transport, message), 0);
    auto storedPair = [&](const qbr::test::symkey::Identity &who, ZkKeyObject **key, ZkCertObject **cert) {
        ASSERT_EQ(ZkCreateKeyObject(sc.ctx(), ZkKeyImplMpCtx, nullptr, key), 0);
        ASSERT_EQ(CorxRetrieveEntry(sc.ctx(), storage.s, transport, 10, 0, who.id, *key, nullptr), 0);
        void *partner = nullptr;
        ASSERT_EQ(ZkGetKeyParam(*key, ZkKeyParamPartnerCert, &partner), 0);
        *cert = static_cast<ZkCertObject *>(partner);
    };
    ZkKeyObject *key = nullptr, *otherKey = nullptr;
    ZkCertObject *cert = nullptr, *otherCert = nullptr;
    storedPair(id, &key, &cert);
    storedPair(other, &otherKey, &otherCert);

    const struct {
        const char *name;
        ZkCertObject *cert;
        std::size_t newRequests;
    } cases[] = {{"its own certificate", cert, 0}, {"another key's certificate", otherCert, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qbr::test::symkey::Storage apart{sc.ctx()};
        ASSERT_EQ(CorxStoreEntry(sc.ctx(), transport, 5, id.id, key, apart.s), 0);
        ASSERT_EQ(CorxStoreEntry(sc.ctx(), nullptr, 6, id.id, c.cert, apart.s), 0);
        const std::size_t before = requests(id);
        ASSERT_EQ(sign(id, ZK_ECDSA_P224, apart.s, transport, message), 0);
        EXPECT_EQ(requests(id), before + c.newRequests);
        EXPECT_TRUE(verifies("cms", message));
        ZkKeyObject *back = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(sc.ctx(), ZkKeyImplMpCtx, nullptr, &back), 0);
        EXPECT_EQ(CorxRetrieveEntry(sc.ctx(), apart.s, transport, 10, 0, id.id, back, nullptr), 0);
        ZkDestroyKeyObject(&back);
    }
    ZkDestroyKeyObject(&key);
    ZkDestroyKeyObject(&otherKey);
}

TEST_F(SignIdLoopback, RefusalsFailTheInitAndStoreNothing) {
    const struct {
        const char *name;
        const char *switchText;
        ZkU32 kind;
        int status;
    } cases[] = {
        {"the answer refuses", "cert-c304-", ZK_ECDSA_P256, ZK_ERROR_AUTHORIZATION_DENIED},
        {"no certificate in the answer", "cert-nocert-", ZK_ECDSA_P256, ZK_ERROR_INVALID_INPUT},
        {"a certificate of another key", "cert-otherkey-", ZK_ECDSA_P256, ZK_ERROR_UNMATCHED_KEY_PAIR},
        {"a certificate of another kind of key", "cert-otherkey-", kDsa, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qbr::test::symkey::Identity id;
        identity(id, c.switchText);
        Bytes message;
        EXPECT_EQ(sign(id, c.kind, storage.s, transport, message), c.status);
        EXPECT_EQ(requests(id), 1u);
        // Nothing was kept: the next message asks again.
        EXPECT_EQ(sign(id, c.kind, storage.s, transport, message), c.status);
        EXPECT_EQ(requests(id), 2u);
    }
}

// The key/certificate download builds its URL from the district's key-server
// address only when that is a host name (RFC 1123) with an optional port:
// anything else fails the init and asks no server.
TEST_F(SignIdLoopback, AKeyServerAddressThatIsNoHostNameIsRefused) {
    const std::string port = std::to_string(server.port("good"));
    for (const std::string &address :
         {"keys.d1.localhost:" + port + "/doc/x?", "user@keys.d1.localhost:" + port, std::string("keys.d1.localhost:"),
          "keys..d1.localhost:" + port, "-keys.d1.localhost:" + port, "keys-.d1.localhost:" + port,
          ".keys.d1.localhost:" + port, std::string(64, 'k') + ".d1.localhost:" + port}) {
        SCOPED_TRACE(address);
        qbr::test::symkey::Identity id;
        identity(id, "", address);
        Bytes message;
        EXPECT_EQ(sign(id, ZK_ECDSA_P256, storage.s, transport, message), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(requests(id), 0u);
    }
}

TEST_F(SignIdLoopback, WithoutATransportNothingIsRequested) {
    qbr::test::symkey::Identity id;
    identity(id);
    Bytes message;
    EXPECT_EQ(sign(id, ZK_ECDSA_P256, storage.s, nullptr, message), ZK_ERROR_NO_TRANSPORT_CTX);
    EXPECT_EQ(requests(id), 0u);
}

TEST_F(SignIdLoopback, SignerIdParameterChecks) {
    qbr::test::symkey::Identity id;
    identity(id);
    qbr::test::p7::Pkcs7 writer(sc.ctx(), ZkPkcs7ImplWriteSignedDSA);
    ASSERT_EQ(writer.status(), 0);
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerId, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerId, transport), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    void *out = nullptr;
    EXPECT_EQ(ZkGetPkcs7Param(writer, ZkPkcs7ParamSignerId, &out), ZK_ERROR_INVALID_GET);
    qbr::test::p7::Pkcs7 data(sc.ctx(), ZkPkcs7ImplWriteData);
    ASSERT_EQ(data.status(), 0);
    EXPECT_EQ(ZkSetPkcs7Param(data, ZkPkcs7ParamSignerId, id.id), ZK_ERROR_INVALID_P7_OBJ);
    ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerId, id.id), 0);
    ASSERT_EQ(ZkPkcs7WriteInit(writer, policy.p, storage.s, transport, random), 0);
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerId, id.id), ZK_ERROR_INVALID_CALL_ORDER);
}

} // namespace
