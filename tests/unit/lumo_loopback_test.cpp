// The Lumo API's per-call transports and client identifier against the
// loopback key server (tests/keyserver).  The server checks each token of a
// key request with its own HMAC-SHA1 (RFC 2104) under the district secrets
// of tests/keyserver/secrets.txt, and logs the scheme and user name of any
// Authorization header and the form of every key request.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "https_keyserver.h"
#include "lumo_support.h"
#include "quiblumo/qx_auth.h"
#include "quiblumo/qx_clientid.h"
#include "symkey_support.h"

namespace {

using namespace qbr::test::symkey;
using qbr::test::KeyServer;
using qbr::test::contains;
using qbr::test::lumo::Lumo;

const std::string kDistrict = "d1.localhost#5";
const std::string kSecret = "delegated-secret-1"; // the server's secret of d1.localhost

// The request document of a logged key request (its form field, which the
// transport sends in Base64).
std::string requestDocument(const std::string &line) {
    const std::string key = "\"request\": [\"";
    const auto at = line.find(key);
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size();
    const std::string base64 = line.substr(start, line.find('"', start) - start);
    std::vector<unsigned char> out(base64.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(base64.data()),
                                  static_cast<int>(base64.size()));
    return n < 0 ? std::string() : std::string(out.begin(), out.begin() + n);
}

// A token "text:Base64(HMAC-SHA1(secret, text))" checked with OpenSSL's
// HMAC (RFC 2104), apart from the library's token code.
bool tokenChecks(const std::string &token, const std::string &secret) {
    const auto colon = token.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string text = token.substr(0, colon);
    unsigned char mac[20];
    unsigned int macLength = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char *>(text.data()), text.size(), mac, &macLength);
    unsigned char base64[64] = {};
    const int n = EVP_EncodeBlock(base64, mac, static_cast<int>(macLength));
    return token.substr(colon + 1) == std::string(reinterpret_cast<const char *>(base64), static_cast<std::size_t>(n));
}

std::string tokenOf(const std::string &document) {
    const std::string key = "<qx:authToken value=\"";
    const auto at = document.find(key);
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size();
    return document.substr(start, document.find('"', start) - start);
}

class LumoLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        const std::string trust = server.trustFile();
        ASSERT_EQ(QxCreateLibCtx(LIB_CTX_NO_POLICY | LIB_CTX_MEMORY_STORAGE, 0, nullptr, nullptr, nullptr,
                                 trust.c_str(), &lumo),
                  0);
    }
    void TearDown() override { QxDestroyLibCtx(&lumo); }
    ZkLibCtx *zk() const { return QxGetZkLibCtx(lumo); }

    void identity(Identity &id, const std::string &mode) {
        const std::string name = KeyServer::unique("symkey-" + mode + "-16") + "@d1.localhost";
        ASSERT_EQ(makeIdentity(zk(), id, name, ZK_ID_ALG_AES_CBC, 128, kDistrict,
                               "keys.d1.localhost:" + std::to_string(server.port("good"))),
                  0);
    }
    // The key through a transport of the call's own credentials.
    int obtain(const Identity &id, const char *method, const char *info, Key &key) {
        ZkTransportCtx *transport = nullptr;
        int status = QxCreateTransportCtxWithAuth(lumo, id.id, method, info, &transport);
        if (status == 0) {
            const std::vector<ZkDerCoder> coders = symmetricCoders();
            Policy policy(zk(), 600, 7200);
            status = ZkObtainSymmetricKey(id.id, nullptr, ZK_OBTAIN_KEY_NO_STORE, const_cast<ZkDerCoder *>(coders.data()),
                                          ZkU32(coders.size()), policy.p, nullptr, transport, key.key);
        }
        ZkDestroyTransportCtx(&transport);
        return status;
    }
    std::vector<std::string> requests(const Identity &id) const {
        return server.requests("\"symkey_id\": \"" + hex(id.encoding()) + "\"");
    }

    KeyServer &server = KeyServer::get();
    QjLibCtx *lumo = nullptr;
};

TEST_F(LumoLoopback, SharedSecretTokensPassTheServersCheck) {
    Identity id;
    identity(id, "token");
    Key key(zk());
    ASSERT_EQ(obtain(id, AUTH_METHOD_SHARED_SECRET, kSecret.c_str(), key), 0);
    const auto seen = requests(id);
    ASSERT_EQ(seen.size(), 1u);
    // The server answers "token" requests only when every token checks out;
    // the token checks here too, lower-cased common name and district.
    EXPECT_TRUE(contains(seen[0], "\"symkey_tokens\": 1")) << seen[0];
    const std::string token = tokenOf(requestDocument(seen[0]));
    EXPECT_TRUE(tokenChecks(token, kSecret)) << token;
    EXPECT_FALSE(tokenChecks(token, "not-the-secret")) << token;
    EXPECT_TRUE(contains(token, ":d1.localhost#5:")) << token;
    EXPECT_EQ(hex(key.bytes()), hex(serverKey(id.encoding(), 16)));
    // Another secret makes tokens the server refuses.
    Identity other;
    identity(other, "token");
    Key refused(zk());
    EXPECT_NE(obtain(other, AUTH_METHOD_SHARED_SECRET, "not-the-secret", refused), 0);
    ASSERT_EQ(requests(other).size(), 1u);
    EXPECT_TRUE(refused.bytes().empty());
}

// The key server asks (HTTP 401) and the transport answers with the pair;
// the server logs the user name of the Basic credentials (RFC 7617), never
// the password.
TEST_F(LumoLoopback, UserPasswordSendsBasicCredentials) {
    Identity id;
    identity(id, "h401");
    Key key(zk());
    EXPECT_NE(obtain(id, AUTH_METHOD_USER_PASSWORD, "alice:open\\:se:same", key), 0);
    const auto seen = requests(id);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(contains(seen[0], "\"authorization\": null")) << seen[0];
    EXPECT_TRUE(contains(seen[1], "\"scheme\": \"Basic\"")) << seen[1];
    EXPECT_TRUE(contains(seen[1], "\"user\": \"alice\"")) << seen[1];
    for (const std::string &line : seen)
        EXPECT_FALSE(contains(line, "se:same")) << line;
}

// A district worked out from an e-mail domain is outside the credential
// rule: its key server sees no Authorization, even when it asks.
TEST_F(LumoLoopback, ServerOutsideTheRuleSeesNoCredentials) {
    Identity derived;
    identity(derived, "h401");
    derived.id->district->fromEmailDomain = 1;
    Key key(zk());
    EXPECT_NE(obtain(derived, AUTH_METHOD_USER_PASSWORD, "alice:secret", key), 0);
    const auto seen = requests(derived);
    ASSERT_FALSE(seen.empty());
    for (const std::string &line : seen)
        EXPECT_TRUE(contains(line, "\"authorization\": null")) << line;
}

// Every key request carries the client identifier current when its
// transport was made.
TEST_F(LumoLoopback, KeyRequestsCarryTheClientIdentifier) {
    ASSERT_EQ(QxSetClientIdField(lumo, CLIENT_ID_PRODUCT, "LoopbackApp", "7.1"), 0);
    ASSERT_EQ(QxSetClientIdField(lumo, CLIENT_ID_DEVICE, "bench device", nullptr), 0);
    char *text = nullptr;
    ASSERT_EQ(QxTestHook__getFormattedClientIdString(lumo, &text), 0);
    const std::string expected(text);
    QxTestHook__QxFree(lumo, reinterpret_cast<void **>(&text));
    ASSERT_EQ(expected.rfind("LoopbackApp/7.1 ", 0), 0u) << expected;
    for (const char *method : {AUTH_METHOD_USER_PASSWORD, AUTH_METHOD_SHARED_SECRET}) {
        SCOPED_TRACE(method);
        Identity id;
        identity(id, std::string(method) == AUTH_METHOD_USER_PASSWORD ? "key" : "token");
        Key key(zk());
        const std::string info = std::string(method) == AUTH_METHOD_USER_PASSWORD ? "u:p" : kSecret;
        EXPECT_EQ(obtain(id, method, info.c_str(), key), 0);
        const auto seen = requests(id);
        ASSERT_EQ(seen.size(), 1u);
        const std::string document = requestDocument(seen[0]);
        EXPECT_TRUE(contains(document, "<qx:client version=\"" + expected + "\"/>")) << document;
    }
}

} // namespace
