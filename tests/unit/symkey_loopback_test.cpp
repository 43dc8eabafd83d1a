// ZkObtainSymmetricKey through the HTTPS transport's own key download,
// against the loopback key server (tests/keyserver, started by the ctest
// fixture).  The server's key of an identity is HMAC-SHA256 of its DER
// under the server's test master, computed here on its own; the server
// logs every key request with the identity DER, so the requests are
// counted.  The common name carries the server's switch for the answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "https_keyserver.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_transport_curl.h"
#include "symkey_support.h"

namespace symkey_loopback_test { // file-local names, distinct in a unity build
namespace {

using namespace qbr::test::symkey;
using qbr::test::KeyServer;

constexpr std::uint64_t kT0 = 1798761600; // 2027-01-01 00:00:00 UTC

class SymKeyLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        sc.setClock(kT0);
        const std::string trust = server.trustFile();
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ZkUserPassInfo pair{"user", "password"};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
    }
    void TearDown() override { ZkDestroyTransportCtx(&transport); }

    std::string keyServer(const std::string &port = "good") const {
        return "keys.d1.localhost:" + std::to_string(server.port(port));
    }

    // An identity whose common name switches the server to mode.
    void identity(Identity &id, const std::string &mode, std::size_t keyLength, ZkU32 algorithm = ZK_ID_ALG_AES_CBC,
                  ZkU32 keySize = 128, const std::string &port = "good") {
        const std::string name =
            KeyServer::unique("symkey-" + mode + "-" + std::to_string(keyLength)) + "@d1.localhost";
        ASSERT_EQ(makeIdentity(sc.ctx(), id, name, algorithm, keySize, "d1.localhost#5", keyServer(port)), 0);
    }

    int obtain(Identity &id, ZkU32 flags, ZkKeyObject *key) {
        return ZkObtainSymmetricKey(id.id, nullptr, flags, coders.data(), ZkU32(coders.size()), policy.p, storage.s,
                                    transport, key);
    }

    // The key requests the server saw for this identity.
    std::vector<std::string> requests(const Identity &id) const {
        return server.requests("\"symkey_id\": \"" + hex(id.encoding()) + "\"");
    }

    bool stored(Identity &id) {
        Key k(sc.ctx());
        return ZkRetrieveEntryAuthenticated(sc.ctx(), storage.s, transport, 9, 0, id.id, k.key, nullptr) == 0;
    }

    KeyServer &server = KeyServer::get();
    SymContext sc;
    Storage storage{sc.ctx()};
    Policy policy{sc.ctx(), 600, 7200};
    ZkTransportCtx *transport = nullptr;
    std::vector<ZkDerCoder> coders = symmetricCoders();
};

TEST_F(SymKeyLoopback, FetchedStoredReusedWithoutRequest) {
    Identity id;
    identity(id, "key", 16);
    Key key(sc.ctx());
    ASSERT_EQ(obtain(id, 0, key.key), 0);
    ASSERT_FALSE(id.encoding().empty());
    EXPECT_EQ(key.bytes(), serverKey(id.encoding(), 16));
    EXPECT_EQ(requests(id).size(), 1u);
    // The key keeps the identity its portion named.
    ASSERT_NE(key.key->attached[0].data, nullptr);
    EXPECT_EQ(Bytes(key.key->attached[0].data, key.key->attached[0].data + key.key->attached[0].len), id.encoding());
    EXPECT_TRUE(stored(id));

    Key again(sc.ctx());
    ASSERT_EQ(obtain(id, 0, again.key), 0);
    EXPECT_EQ(again.bytes(), serverKey(id.encoding(), 16));
    EXPECT_EQ(requests(id).size(), 1u) << "the stored key serves";

    Key serverOnly(sc.ctx());
    ASSERT_EQ(obtain(id, ZK_OBTAIN_KEY_SERVER_ONLY, serverOnly.key), 0);
    EXPECT_EQ(requests(id).size(), 2u);
}

TEST_F(SymKeyLoopback, KeySizesAndAlgorithms) {
    struct Case {
        ZkU32 algorithm;
        ZkU32 keySize;
        std::size_t length;
    };
    for (const Case &c : std::vector<Case>{{ZK_ID_ALG_AES_CBC, 128, 16},
                                           {ZK_ID_ALG_AES_CBC, 192, 24},
                                           {ZK_ID_ALG_AES_CBC, 256, 32},
                                           {ZK_ID_ALG_AES_EMES, 128, 16},
                                           {ZK_ID_ALG_FPE, 128, 16},
                                           {ZK_ID_ALG_FPE, 256, 32}}) {
        SCOPED_TRACE(std::to_string(c.algorithm) + "/" + std::to_string(c.keySize));
        Identity id;
        identity(id, "key", c.length, c.algorithm, c.keySize);
        Key key(sc.ctx());
        ASSERT_EQ(obtain(id, 0, key.key), 0);
        EXPECT_EQ(key.bytes(), serverKey(id.encoding(), c.length));
    }
}

TEST_F(SymKeyLoopback, AnswersThatStoreNothing) {
    struct Case {
        const char *mode;
        int status;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"other", ZK_ERROR_IDENTITY_MISMATCH, 1},     // the portion names another identity
        {"otherhead", ZK_ERROR_IDENTITY_MISMATCH, 1}, // the header names another identity
        {"c304", ZK_ERROR_AUTHORIZATION_DENIED, 1},
        // The engine answers the challenge once with the transport's user
        // name and password.
        {"h401", ZK_ERROR_AUTHORIZATION_DENIED, 2},
        {"c201", ZK_ERROR_UNIMPLEMENTED, 1},          // browser activation is not available here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Identity id;
        identity(id, c.mode, 16);
        const Stats before = Stats::read(sc.ctx());
        Key key(sc.ctx());
        EXPECT_EQ(obtain(id, 0, key.key), c.status);
        const Stats after = Stats::read(sc.ctx());
        EXPECT_EQ(requests(id).size(), c.requests);
        EXPECT_FALSE(stored(id));
        EXPECT_EQ(key.key->typeWord, 0u) << "the key object is left empty";
        EXPECT_EQ(after.since(before, ZK_STAT_KEY_DOWNLOAD_FAILED), 1u);
        EXPECT_EQ(after.since(before, ZK_STAT_KEY_DOWNLOADED), 0u);
    }
}

TEST_F(SymKeyLoopback, ServerDownKeepsAKeyOnlyPastItsRefreshInterval) {
    for (const char *port : {"good", "refused"}) {
        SCOPED_TRACE(port);
        // A key stored at T0 for an identity whose server closes the
        // connection (or whose port refuses it).
        Identity id;
        identity(id, "down", 16, ZK_ID_ALG_AES_CBC, 128, port);
        Key fail(sc.ctx());
        EXPECT_NE(obtain(id, 0, fail.key), 0);
        Key seed(sc.ctx());
        const Bytes bytes(16, 0x5A);
        ZkItem item{const_cast<unsigned char *>(bytes.data()), 16};
        ASSERT_EQ(ZkSetKeyParam(seed.key, ZkKeyParamAES, &item), 0);
        sc.setClock(kT0);
        ASSERT_EQ(ZkStoreEntryAuthenticated(sc.ctx(), transport, 9, id.id, seed.key, storage.s), 0);

        sc.setClock(kT0 + 1000);
        const Stats before = Stats::read(sc.ctx());
        Key key(sc.ctx());
        EXPECT_EQ(obtain(id, 0, key.key), 0);
        const Stats after = Stats::read(sc.ctx());
        EXPECT_EQ(key.bytes(), bytes);
        EXPECT_EQ(after.since(before, ZK_STAT_KEY_PAST_REFRESH), 1u);
        EXPECT_EQ(after.since(before, ZK_STAT_KEY_DOWNLOAD_FAILED), 1u);
        ZkTime when{};
        Key check(sc.ctx());
        ASSERT_EQ(ZkRetrieveEntryAuthenticated(sc.ctx(), storage.s, transport, 9, 0, id.id, check.key, &when), 0);
        std::uint64_t seconds = 0;
        ASSERT_EQ(ZkConvertTimeToSeconds(nullptr, &when, &seconds), 0);
        EXPECT_EQ(seconds, kT0) << "kept, not stored again";

        // Past the hard expiration it is deleted before the server is asked,
        // and the failed download fails the call.
        sc.setClock(kT0 + 8000);
        Key late(sc.ctx());
        EXPECT_NE(obtain(id, 0, late.key), 0);
        EXPECT_FALSE(stored(id));
        sc.setClock(kT0);
    }
}

TEST_F(SymKeyLoopback, AKeyServerAddressThatIsNoHostNameIsRefused) {
    for (const std::string &address : {std::string("keys.d1.localhost:") + std::to_string(server.port("good")) +
                                          "/doc/x?",
                                      std::string("user@keys.d1.localhost"), std::string("keys.d1.localhost:"),
                                      std::string("keys.d1.localhost:80x")}) {
        SCOPED_TRACE(address);
        Identity id;
        const std::string name = KeyServer::unique("symkey-key-16") + "@d1.localhost";
        ASSERT_EQ(makeIdentity(sc.ctx(), id, name, ZK_ID_ALG_AES_CBC, 128, "d1.localhost#5", address), 0);
        Key key(sc.ctx());
        EXPECT_EQ(obtain(id, 0, key.key), ZK_ERROR_INVALID_INPUT);
        EXPECT_TRUE(requests(id).empty());
    }
}

TEST_F(SymKeyLoopback, NetworkOffAsksNoServer) {
    Identity id;
    identity(id, "key", 16);
    ZkU32 off = 0;
    ASSERT_EQ(ZkSetLibCtxParam(sc.ctx(), ZkLibCtxParamNetAccess, &off), 0);
    Key key(sc.ctx());
    EXPECT_EQ(obtain(id, 0, key.key), ZK_ERROR_UNKNOWN_DISTRICT);
    EXPECT_TRUE(requests(id).empty());
    ZkU32 on = 1;
    ASSERT_EQ(ZkSetLibCtxParam(sc.ctx(), ZkLibCtxParamNetAccess, &on), 0);
    EXPECT_EQ(obtain(id, 0, key.key), 0);
    EXPECT_EQ(requests(id).size(), 1u);
}

TEST_F(SymKeyLoopback, TheTransportsTokenOnlyWhereItsCredentialsMayGo) {
    const std::string token = "transport-token";
    ZkTransportTokenInfo info{reinterpret_cast<const unsigned char *>(token.data()), ZkU32(token.size())};
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamToken, &info), 0);
    Identity own;
    identity(own, "key", 16);
    Key key(sc.ctx());
    ASSERT_EQ(obtain(own, ZK_OBTAIN_KEY_NO_STORE, key.key), 0);
    ASSERT_EQ(requests(own).size(), 1u);
    EXPECT_TRUE(qbr::test::contains(requests(own)[0], "\"symkey_tokens\": 1")) << requests(own)[0];

    // A district worked out from an e-mail domain is outside data: its key
    // server gets none of the transport's credentials.
    Identity derived;
    identity(derived, "key", 16);
    derived.id->district->fromEmailDomain = 1;
    Key other(sc.ctx());
    ASSERT_EQ(obtain(derived, ZK_OBTAIN_KEY_NO_STORE, other.key), 0);
    ASSERT_EQ(requests(derived).size(), 1u);
    EXPECT_TRUE(qbr::test::contains(requests(derived)[0], "\"symkey_tokens\": 0")) << requests(derived)[0];
    EXPECT_FALSE(qbr::test::contains(requests(derived)[0], "\"scheme\": \"Basic\"")) << requests(derived)[0];
}

} // namespace
} // namespace symkey_loopback_test
