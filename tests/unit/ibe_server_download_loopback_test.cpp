// The key-and-certificate request relayed as XML (ZkDownloadKeysAndCertXMLAlloc)
// against the loopback key server (tests/keyserver, started by the ctest
// fixture): the answer text handed back as the server sent it, HTTP
// statuses mapped, a PKCS#10 request made by `openssl req` arriving as its
// DER, a delegated token the server checks against its secrets file, and
// no request at all where a delegated token must not go.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "https_keyserver.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_ibe_server.h"
#include "quiblumo/zk_transport_curl.h"
#include "support/openssl_cli.h"
#include "symkey_support.h"

namespace {

using namespace qbr::test::symkey;
using qbr::test::KeyServer;

int localTestLike(ZkTransportCtx **transport, void *, ZkU32) {
    (*transport)->flags = ZK_TRANSPORT_FLAG_LOCAL_TEST;
    return 0;
}

std::string base64(const Bytes &bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes.data(), int(bytes.size()));
    out.resize(std::size_t(n));
    return out;
}

Bytes unbase64(std::string text) {
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ')
            clean += c;
    Bytes out(clean.size(), 0);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(clean.data()), int(clean.size()));
    if (n < 0)
        return {};
    std::size_t length = std::size_t(n);
    for (std::size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i)
        --length;
    out.resize(length);
    return out;
}

// The first JSON string after key in a log line (no escapes expected).
std::string jsonString(const std::string &line, const std::string &key) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t start = line.find('"', at + key.size());
    const std::size_t end = line.find('"', start + 1);
    return start == std::string::npos || end == std::string::npos ? std::string()
                                                                   : line.substr(start + 1, end - start - 1);
}

class IbeServerLoopback : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()) << "the loopback key server is not running"; }
    void TearDown() override { ZkDestroyTransportCtx(&transport); }

    void https() {
        const std::string trust = server.trustFile();
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
    }
    void delegated(const char *secret) {
        const std::string trust = server.trustFile();
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplDelegatedCurl, const_cast<char *>(trust.c_str()),
                                       &transport),
                  0);
        if (secret != nullptr) {
            ZkDelegatedSecretInfo info{"d1.localhost", nullptr, reinterpret_cast<const unsigned char *>(secret),
                                       ZkU32(std::strlen(secret))};
            ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDelegatedSecret, &info), 0);
        }
    }
    // The encoding of an identity of district d1.localhost#5, whose key
    // server is keys.d1.localhost.
    Bytes identity(const std::string &commonName) {
        Identity id;
        EXPECT_EQ(makeIdentity(sc.ctx(), id, commonName, ZK_ID_ALG_AES_CBC, 128, "d1.localhost#5", ""), 0);
        ZkU32 length = 0;
        EXPECT_EQ(ZkEncodeIdentity(id.id, 4, nullptr, nullptr, nullptr, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        return id.encoding();
    }
    std::string url(const std::string &host, const std::string &path) const { return server.url(host, "good", path); }

    int download(const std::string &address, const Bytes &id, const Bytes *request = nullptr) {
        ZkItem identityItem{const_cast<unsigned char *>(id.data()), ZkU32(id.size())};
        ZkItem requestItem{};
        if (request != nullptr)
            requestItem = ZkItem{const_cast<unsigned char *>(request->data()), ZkU32(request->size())};
        length = 99;
        return ZkDownloadKeysAndCertXMLAlloc(sc.ctx(), transport, nullptr, 10000, address.c_str(), &identityItem,
                                             request != nullptr ? &requestItem : nullptr, &response, &length);
    }
    void release() { ZkFree(sc.ctx(), reinterpret_cast<void **>(&response)); }

    KeyServer &server = KeyServer::get();
    SymContext sc;
    ZkTransportCtx *transport = nullptr;
    char *response = nullptr;
    ZkU32 length = 0;
};

TEST_F(IbeServerLoopback, HandsTheAnswerBackAsSent) {
    https();
    const std::string marker = KeyServer::unique("ibe-xml");
    const std::string text = "<doc%20answer=\"" + marker + "\">as%20sent</doc>";
    const Bytes id = identity("relay-" + marker);
    ASSERT_EQ(download(url("keys.d1.localhost", "/doc/" + marker + "?body=" + text), id), 0);
    ASSERT_NE(response, nullptr);
    const std::string expected = "<doc answer=\"" + marker + "\">as sent</doc>";
    EXPECT_EQ(std::string(response), expected);
    EXPECT_EQ(length, expected.size());
    release();
    const auto seen = server.requests(marker);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(qbr::test::contains(seen[0], "\"method\": \"POST\"")) << seen[0];
    EXPECT_FALSE(qbr::test::contains(seen[0], "\"body_length\": 0")) << seen[0];
}

// Statuses other than 200 fail the call with no answer handed out.  The
// libcurl engine answers a 401 itself: it offers the transport's user name
// and password where they may go (566 when the server refuses them again)
// and needs them otherwise (598).
TEST_F(IbeServerLoopback, MapsTheHttpStatus) {
    const struct {
        const char *path;
        bool userPass;
        int status;
    } cases[] = {
        {"/auth401/", true, ZK_ERROR_AUTHORIZATION_DENIED},
        {"/auth401/", false, ZK_ERROR_NEED_USERNAME_PASSWORD},
        {"/status/500/", false, ZK_ERROR_DOWNLOAD_FAILURE},
        {"/status/404/", false, ZK_ERROR_DOWNLOAD_FAILURE},
        {"/status/204/", false, ZK_ERROR_DOWNLOAD_FAILURE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.userPass ? " with user and password" : ""));
        TearDown();
        https();
        if (c.userPass) {
            ZkUserPassInfo pair{"relay-user", "relay-password"};
            ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
        }
        const std::string marker = KeyServer::unique("ibe-xml-status");
        EXPECT_EQ(download(url("keys.d1.localhost", c.path + marker), identity("relay")), c.status);
        EXPECT_EQ(response, nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(server.requests(marker).size(), c.userPass ? 2u : 1u);
    }
}

TEST_F(IbeServerLoopback, RefusesBeforeSendingAnything) {
    https();
    const Bytes id = identity("relay");
    const std::string marker = KeyServer::unique("ibe-xml-refused");
    const std::string address = url("keys.d1.localhost", "/doc/" + marker);

    // An out pointer that already points somewhere: 9, nothing touched.
    char sentinel[] = "kept";
    response = sentinel;
    length = 5;
    ZkItem identityItem{const_cast<unsigned char *>(id.data()), ZkU32(id.size())};
    ZkU32 untouched = 5;
    EXPECT_EQ(ZkDownloadKeysAndCertXMLAlloc(sc.ctx(), transport, nullptr, 0, address.c_str(), &identityItem, nullptr,
                                            &response, &untouched),
              ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(response, sentinel);
    EXPECT_EQ(untouched, 5u);
    response = nullptr;

    // Null arguments.
    EXPECT_EQ(ZkDownloadKeysAndCertXMLAlloc(sc.ctx(), transport, nullptr, 0, nullptr, &identityItem, nullptr,
                                            &response, &untouched),
              ZK_ERROR_NULL_ARG);
    ZkItem empty{nullptr, 0};
    EXPECT_EQ(ZkDownloadKeysAndCertXMLAlloc(sc.ctx(), transport, nullptr, 0, address.c_str(), &empty, nullptr,
                                            &response, &untouched),
              ZK_ERROR_NULL_ARG);

    // An identity or a PKCS#10 request that does not decode: 20.
    const Bytes notIdentity{0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(download(address, notIdentity), ZK_ERROR_INVALID_ENCODING);
    EXPECT_EQ(length, 0u);
    const Bytes notRequest{0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(download(address, id, &notRequest), ZK_ERROR_INVALID_ENCODING);
    EXPECT_EQ(response, nullptr);

    // A transport of another kind, and none at all.
    ZkTransportCtx *local = nullptr;
    ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), localTestLike, nullptr, &local), 0);
    std::swap(local, transport);
    EXPECT_EQ(download(address, id), ZK_ERROR_INVALID_TRANSPORT_CTX);
    std::swap(local, transport);
    ZkDestroyTransportCtx(&local);
    ZkTransportCtx *kept = transport;
    transport = nullptr;
    EXPECT_EQ(download(address, id), ZK_ERROR_NO_TRANSPORT_CTX);
    transport = kept;

    EXPECT_TRUE(server.requests(marker).empty()) << "no request left the library";
}

// A request made by `openssl req` (RFC 2986) arrives as its DER in the
// key-request document, and the server's certificate answer comes back.
TEST_F(IbeServerLoopback, APkcs10RequestArrivesAsItsDer) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    https();
    qbr::test::TempFile key;
    qbr::test::TempFile request;
    int status = 0;
    qbr::test::runCommand("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                              key.path() + " -subj /CN=relayed -outform DER -out " + request.path() + " 2>/dev/null",
                          status);
    ASSERT_EQ(status, 0);
    const Bytes der = qbr::test::readFile(request.path());
    ASSERT_FALSE(der.empty());
    const std::string marker = KeyServer::unique("ibe-xml-p10");
    const Bytes id = identity("relay-" + marker);
    ASSERT_EQ(download(url("keys.d1.localhost", "/v1/enroll"), id, &der), 0);
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(qbr::test::contains(response, "<qx:cert>")) << response;
    release();

    const auto seen = server.requests("\"cert_id\": \"" + hex(id) + "\"");
    ASSERT_EQ(seen.size(), 1u);
    const Bytes documentBytes = unbase64(jsonString(seen[0], "\"request\": ["));
    const std::string document(documentBytes.begin(), documentBytes.end());
    const std::size_t open = document.find("<qx:pkcs10>");
    const std::size_t close = document.find("</qx:pkcs10>");
    ASSERT_NE(open, std::string::npos) << document;
    ASSERT_NE(close, std::string::npos) << document;
    const Bytes sent = unbase64(document.substr(open + 11, close - open - 11));
    EXPECT_EQ(hex(sent), hex(der));
    EXPECT_TRUE(qbr::test::contains(document, base64(id).substr(0, 40))) << "the identity goes with it";
}

// A delegated transport's token for the identity, checked by the server
// against its secret of the district (tests/keyserver/secrets.txt).
TEST_F(IbeServerLoopback, TheServerAcceptsTheDelegatedToken) {
    const struct {
        const char *secret;
        int status;
    } cases[] = {
        {"delegated-secret-1", 0},
        {"not-the-secret", ZK_ERROR_NEED_USERNAME_PASSWORD}, // the 401: no credentials to offer
        {nullptr, ZK_ERROR_NO_DISTRICT_SECRET},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.secret != nullptr ? c.secret : "no secret");
        TearDown();
        delegated(c.secret);
        const Bytes id = identity(KeyServer::unique("symkey-token-16"));
        EXPECT_EQ(download(url("keys.d1.localhost", "/v1/enroll"), id), c.status);
        const auto seen = server.requests("\"symkey_id\": \"" + hex(id) + "\"");
        if (c.status == 0) {
            ASSERT_NE(response, nullptr);
            EXPECT_TRUE(qbr::test::contains(response, "code=\"100\"")) << response;
            release();
        } else {
            EXPECT_EQ(response, nullptr);
        }
        if (c.secret != nullptr) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_TRUE(qbr::test::contains(seen[0], "\"symkey_tokens\": 1")) << seen[0];
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
}

// A delegated token speaks for the identity's district: to any other host
// the call answers 566 and sends nothing.
TEST_F(IbeServerLoopback, ADelegatedTokenGoesToNoOtherHost) {
    delegated("delegated-secret-1");
    const Bytes id = identity("relay");
    for (const char *host : {"keys.d2.localhost", "127.0.0.1", "d1.localhost", "keys.d1.localhost.evil.localhost"}) {
        SCOPED_TRACE(host);
        const std::string marker = KeyServer::unique("ibe-xml-elsewhere");
        EXPECT_EQ(download(url(host, "/doc/" + marker), id), ZK_ERROR_AUTHORIZATION_DENIED);
        EXPECT_EQ(response, nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_TRUE(server.requests(marker).empty()) << "no request reached the server";
    }
    // The district's own key server gets it.
    const std::string marker = KeyServer::unique("ibe-xml-home");
    EXPECT_EQ(download(url("keys.d1.localhost", "/doc/" + marker), id), 0);
    release();
    EXPECT_EQ(server.requests(marker).size(), 1u);
}

// The district's key server named as the application knows it, and the
// library context's domain mapping taking the request to where it is
// served: the token goes with it, and the server accepts it.
TEST_F(IbeServerLoopback, TheDelegatedTokenFollowsADomainMapping) {
    delegated("delegated-secret-1");
    const std::string port = ":" + std::to_string(server.port("good"));
    ASSERT_EQ(ZkAddDomainMapping(sc.ctx(), "keys.d1.localhost", ("keys.d1.localhost" + port).c_str()), 0);
    const Bytes id = identity(KeyServer::unique("symkey-token-16"));
    ASSERT_EQ(download("https://keys.d1.localhost/v1/enroll", id), 0);
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(qbr::test::contains(response, "code=\"100\"")) << response;
    release();
    const auto seen = server.requests("\"symkey_id\": \"" + hex(id) + "\"");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(qbr::test::contains(seen[0], "\"symkey_tokens\": 1")) << seen[0];
}

} // namespace
