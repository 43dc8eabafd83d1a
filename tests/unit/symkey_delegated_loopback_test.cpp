// The delegated-secret transport's symmetric-key download against the
// loopback key server (tests/keyserver): the server checks every token a
// key request carries against the secret of the token's district
// (tests/keyserver/secrets.txt: "d1.localhost", which serves the qualified
// names "d1.localhost#..." as the client's lookup does) and answers the key only when at least one
// came and all check out (HTTP 401 otherwise, which a transport without
// user name and password reports as ZK_ERROR_NEED_USERNAME_PASSWORD).  Tokens of the transport's
// own are made here independently: HMAC-SHA1 (RFC 2104) over the
// lower-cased "common name:district:time", in Base64 (RFC 4648).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "https_keyserver.h"
#include "quiblumo/zk_transport_curl.h"
#include "symkey_support.h"

namespace symkey_delegated_loopback_test { // file-local names, distinct in a unity build
namespace {

using namespace qbr::test::symkey;
using qbr::test::KeyServer;

const std::string kDistrict = "d1.localhost#5";
const std::string kRegistered = "d1.localhost"; // serves every "d1.localhost#..."
const std::string kSecret = "delegated-secret-1";

std::string lowered(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The server refuses a token whose time is minutes away from its clock: the
// token carries the current UTC time, as the library's own tokens do, moved by
// `offsetSeconds` (well inside the server's window) where a test needs a second
// token of the same identity.
std::string tokenFor(const std::string &commonName, const std::string &district, const std::string &secret,
                     long offsetSeconds = 0) {
    const std::time_t now = std::time(nullptr) + offsetSeconds;
    char when[16] = {};
    std::strftime(when, sizeof when, "%Y%m%d%H%M%S", std::gmtime(&now)); // one thread here
    const std::string text = lowered(commonName + ":" + district + ":" + when);
    unsigned char mac[20];
    unsigned int macLength = 0;
    HMAC(EVP_sha1(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char *>(text.data()),
         text.size(), mac, &macLength);
    unsigned char base64[64] = {};
    const int n = EVP_EncodeBlock(base64, mac, int(macLength));
    return text + ":" + std::string(reinterpret_cast<const char *>(base64), std::size_t(n));
}

class SymKeyDelegatedLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        const std::string trust = server.trustFile();
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplDelegatedCurl, const_cast<char *>(trust.c_str()),
                                       &transport),
                  0);
    }
    void TearDown() override { ZkDestroyTransportCtx(&transport); }

    void identity(Identity &id, const std::string &stem) {
        name = KeyServer::unique(stem) + "@d1.localhost";
        ASSERT_EQ(makeIdentity(sc.ctx(), id, name, ZK_ID_ALG_AES_CBC, 128, kDistrict,
                               "keys.d1.localhost:" + std::to_string(server.port("good"))),
                  0);
    }
    void registerSecret(const std::string &secret) {
        ZkDelegatedSecretInfo info{kRegistered.c_str(), nullptr, reinterpret_cast<const unsigned char *>(secret.data()),
                                   ZkU32(secret.size())};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDelegatedSecret, &info), 0);
    }
    void ownToken(const std::string &token) {
        ZkTransportTokenInfo info{reinterpret_cast<const unsigned char *>(token.data()), ZkU32(token.size())};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamToken, &info), 0);
    }
    // The key from the server, not stored: what the store keeps with a
    // delegated transport is bound to the district's secret, which some
    // cases here do not register.
    int obtain(const Identity &id, Key &key) {
        const std::vector<ZkDerCoder> coders = symmetricCoders();
        return ZkObtainSymmetricKey(id.id, nullptr, 0x4, const_cast<ZkDerCoder *>(coders.data()),
                                    ZkU32(coders.size()), policy.p, storage.s, transport, key.key);
    }
    // The same through the key store (mode 0): the store's entry, else the
    // server's key stored back.
    int obtainStored(const Identity &id, Key &key) {
        const std::vector<ZkDerCoder> coders = symmetricCoders();
        return ZkObtainSymmetricKey(id.id, nullptr, 0, const_cast<ZkDerCoder *>(coders.data()), ZkU32(coders.size()),
                                    policy.p, storage.s, transport, key.key);
    }
    std::string trail() const {
        std::string text;
        for (const auto &e : sc.tc().lastEntries())
            text += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) + " " +
                    std::to_string(e.status) + (e.description ? std::string(" (") + e.description + ")" : "") + "\n";
        return text;
    }
    std::vector<std::string> requests(const Identity &id) const {
        return server.requests("\"symkey_id\": \"" + hex(id.encoding()) + "\"");
    }

    KeyServer &server = KeyServer::get();
    SymContext sc;
    Storage storage{sc.ctx()};
    Policy policy{sc.ctx(), 600, 7200};
    ZkTransportCtx *transport = nullptr;
    std::string name;
};

TEST_F(SymKeyDelegatedLoopback, TokensAsTheServerChecksThem) {
    struct Case {
        const char *what;
        const char *secret;    // registered for the district, or NULL
        int ownToken;          // 0 none, 1 a valid one, 2 one under another secret
        int status;
        std::size_t requests;  // key requests that reached the server
        const char *tokens;    // the request's token count
    } cases[] = {
        {"the district's secret", "delegated-secret-1", 0, 0, 1, "\"symkey_tokens\": 1"},
        {"another secret", "not-the-secret", 0, ZK_ERROR_NEED_USERNAME_PASSWORD, 1, "\"symkey_tokens\": 1"},
        {"no secret, the transport's own token", nullptr, 1, 0, 1, "\"symkey_tokens\": 1"},
        {"the secret's token and a bad own one", "delegated-secret-1", 2, ZK_ERROR_NEED_USERNAME_PASSWORD, 1,
         "\"symkey_tokens\": 2"},
        {"the secret's token and a good own one", "delegated-secret-1", 1, 0, 1, "\"symkey_tokens\": 2"},
        {"neither secret nor token", nullptr, 0, ZK_ERROR_NO_DISTRICT_SECRET, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Identity id;
        identity(id, "symkey-token-16");
        ZkU32 length = 0;
        ASSERT_EQ(ZkEncodeIdentity(id.id, 4, nullptr, nullptr, nullptr, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        if (c.secret != nullptr)
            registerSecret(c.secret);
        if (c.ownToken != 0)
            ownToken(tokenFor(name, kDistrict, c.ownToken == 1 ? kSecret : "another"));
        Key key(sc.ctx());
        EXPECT_EQ(obtain(id, key), c.status);
        const std::vector<std::string> seen = requests(id);
        ASSERT_EQ(seen.size(), c.requests);
        if (c.tokens != nullptr) {
            EXPECT_TRUE(qbr::test::contains(seen.front(), c.tokens)) << seen.front();
        }
        if (c.status == 0) {
            EXPECT_EQ(hex(key.bytes()), hex(serverKey(id.encoding(), 16)));
        } else {
            EXPECT_TRUE(key.bytes().empty());
        }
    }
}

// A secret registered for the district serves the identities its pattern
// names and no other.
TEST_F(SymKeyDelegatedLoopback, PatternOfTheSecret) {
    Identity id;
    identity(id, "symkey-token-16");
    ZkDelegatedSecretInfo other{kRegistered.c_str(), "*@elsewhere.example",
                                reinterpret_cast<const unsigned char *>(kSecret.data()), ZkU32(kSecret.size())};
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDelegatedSecret, &other), 0);
    Key key(sc.ctx());
    EXPECT_EQ(obtain(id, key), ZK_ERROR_NO_DISTRICT_SECRET);
    EXPECT_TRUE(requests(id).empty());
    ZkDelegatedSecretInfo domain{kRegistered.c_str(), "*@D1.localhost",
                                 reinterpret_cast<const unsigned char *>(kSecret.data()), ZkU32(kSecret.size())};
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDelegatedSecret, &domain), 0);
    ASSERT_EQ(obtain(id, key), 0);
    EXPECT_EQ(hex(key.bytes()), hex(serverKey(id.encoding(), 16)));
    EXPECT_EQ(requests(id).size(), 1u);
}

TEST_F(SymKeyDelegatedLoopback, NetworkOffAsksNothing) {
    Identity id;
    identity(id, "symkey-token-16");
    registerSecret(kSecret);
    ZkU32 off = 0;
    ASSERT_EQ(ZkSetLibCtxParam(sc.ctx(), ZkLibCtxParamNetAccess, &off), 0);
    Key key(sc.ctx());
    EXPECT_EQ(obtain(id, key), ZK_ERROR_UNKNOWN_DISTRICT);
    EXPECT_TRUE(requests(id).empty());
}

// A transport without a secret for the district stores the key its own
// token fetched under that token: found again without a request while the
// transport holds the token, never under another token or a secret.
TEST_F(SymKeyDelegatedLoopback, KeyOfTheTransportsTokenStoredUnderIt) {
    Identity id;
    identity(id, "symkey-token-16-store");
    const std::string first = tokenFor(name, kDistrict, kSecret);
    const std::string second = tokenFor(name, kDistrict, kSecret, 60);
    struct Step {
        const char *what;
        const std::string *token; // the transport's token now
        bool secret;              // the district's secret registered
        std::size_t requests;     // key requests so far
    } steps[] = {
        {"fetched with the first token and stored", &first, false, 1},
        {"found again under the first token", &first, false, 1},
        {"another token finds nothing: fetched again", &second, false, 2},
        {"found again under the second token", &second, false, 2},
        {"the first token's entry is still there", &first, false, 2},
        {"under the district's secret: another credential", &first, true, 3},
        {"found again under the secret", &first, true, 3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        ownToken(*step.token);
        if (step.secret)
            registerSecret(kSecret);
        Key key(sc.ctx());
        ASSERT_EQ(obtainStored(id, key), 0) << trail();
        EXPECT_EQ(hex(key.bytes()), hex(serverKey(id.encoding(), 16)));
        EXPECT_EQ(requests(id).size(), step.requests);
        if (step.secret) {
            ZkDelegatedSecretInfo remove{kRegistered.c_str(), nullptr, nullptr, 0};
            ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDelegatedSecret, &remove), 0);
        }
    }
}

// A token the server refuses stores nothing: the next call asks again.
TEST_F(SymKeyDelegatedLoopback, RefusedTokenStoresNothing) {
    Identity id;
    identity(id, "symkey-token-16-refused");
    ownToken(tokenFor(name, kDistrict, "another"));
    for (std::size_t round = 1; round <= 2; ++round) {
        Key key(sc.ctx());
        EXPECT_EQ(obtainStored(id, key), ZK_ERROR_NEED_USERNAME_PASSWORD);
        EXPECT_TRUE(key.bytes().empty());
        EXPECT_EQ(requests(id).size(), round);
    }
}

// Without a secret, a district worked out from an e-mail domain gets no
// token of the transport's: nothing to stand on, so nothing is asked and
// nothing stored.
TEST_F(SymKeyDelegatedLoopback, TokenKeptFromAnEmailDomainDistrict) {
    Identity id;
    identity(id, "symkey-token-16-email");
    ZkU32 length = 0;
    ASSERT_EQ(ZkEncodeIdentity(id.id, 4, nullptr, nullptr, nullptr, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    id.id->district->fromEmailDomain = 1;
    ownToken(tokenFor(name, kDistrict, kSecret));
    Key key(sc.ctx());
    EXPECT_EQ(obtainStored(id, key), ZK_ERROR_NO_DISTRICT_SECRET);
    EXPECT_TRUE(key.bytes().empty());
    EXPECT_TRUE(requests(id).empty());
}

} // namespace
} // namespace symkey_delegated_loopback_test
